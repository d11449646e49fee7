// Zeros of a polynomial with real or complex coefficients: as eigenvalues of
// the balanced companion matrix (upper Hessenberg, LAPACK hseqr), or by
// Jenkins and Traub's three-stage variable-shift method (complex arithmetic,
// after their 1970 papers). Everything runs in double; float entries narrow
// the zeros at the end.
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdarg>
#include <limits>
#include <vector>

#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <lapacke.h>

#include <numlib/linsys.h>
#include <numlib/optimization.h>

#include "optim_entry.hpp"

namespace numlib {

namespace {

using C = std::complex<double>;
constexpr double kEps = std::numeric_limits<double>::epsilon();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const OptionRule kPolyOptions[] = {{NUMLIB_OPT_RETURN_USER, "a"}, {NUMLIB_OPT_EIGEN, ""}};

// p(z) = q(z) (z - s) + r: the quotient into q (degree one less), r returned.
C divide(const std::vector<C> &p, C s, std::vector<C> &q) {
    const size_t d = p.size() - 1;
    q.assign(d, C{});
    C b = p[d];
    for (size_t k = d; k-- > 0;) {
        q[k] = b;
        b = p[k] + s * b;
    }
    return b;
}

C horner(const std::vector<C> &p, C s) {
    C b = p.back();
    for (size_t k = p.size() - 1; k-- > 0;) b = b * s + p[k];
    return b;
}

// Bound on the rounding error of Horner's rule for p at s.
double rounding_bound(const std::vector<C> &p, C s) {
    const double as = std::abs(s);
    C b = p.back();
    double e = std::abs(b);
    for (size_t k = p.size() - 1; k-- > 0;) {
        b = b * s + p[k];
        e = e * as + std::abs(b);
    }
    return 4 * kEps * e;
}

// The positive zero of |p_d| x^d + ... + |p_1| x - |p_0|: a lower bound on
// the moduli of the zeros of p.
double cauchy_bound(const std::vector<C> &p) {
    const size_t d = p.size() - 1;
    std::vector<double> a(d + 1);
    for (size_t k = 0; k <= d; ++k) a[k] = std::abs(p[k]);
    auto f = [&](double x, double *df) {
        double v = a[d], dv = 0;
        for (size_t k = d; k-- > 0;) {
            dv = dv * x + v;
            v = v * x + (k == 0 ? -a[0] : a[k]);
        }
        *df = dv;
        return v;
    };
    double x = std::exp((std::log(a[0]) - std::log(a[d])) / static_cast<double>(d)), df;
    for (int i = 0; i < 2000 && f(x, &df) <= 0; ++i) x *= 2;
    for (int i = 0; i < 200; ++i) {
        const double v = f(x, &df);
        if (!(df > 0)) break;
        const double dx = v / df;
        x -= dx;
        if (std::fabs(dx) <= 1e-3 * std::fabs(x)) break;
    }
    return x;
}

// The next H polynomial for shift s, P(s) = ps and the quotients qp, qh of P
// and H by (z - s); normalised to a leading coefficient 1 where possible.
void next_h(std::vector<C> &h, const std::vector<C> &qp, const std::vector<C> &qh, C ps, C hs) {
    const size_t d = h.size();  // degree of P
    if (std::abs(hs) > 10 * kEps * std::abs(h.back())) {
        const C t = -ps / hs;
        for (size_t k = 0; k + 1 < d; ++k) h[k] = qp[k] + t * qh[k];
        h[d - 1] = qp[d - 1];
    } else {
        for (size_t k = 0; k + 1 < d; ++k) h[k] = qh[k];
        h[d - 1] = 0;
    }
}

// The correction -P(s) / H̄(s) with H̄ the monic H, or false when H(s) is
// negligible.
bool correction(const std::vector<C> &h, C ps, C hs, C &t) {
    const C lead = h.back();
    if (lead == C{} || !(std::abs(hs) > 10 * kEps * std::abs(lead))) return false;
    t = -ps * lead / hs;
    return true;
}

// Stage 3 from shift s: variable shifts until |P(s)| is at rounding level.
bool stage3(const std::vector<C> &p, std::vector<C> &h, C s, C &zero) {
    std::vector<C> qp, qh;
    for (int it = 0; it < 20; ++it) {
        const C ps = divide(p, s, qp);
        if (std::abs(ps) <= rounding_bound(p, s)) {
            zero = s;
            return true;
        }
        const C hs = divide(h, s, qh);
        next_h(h, qp, qh, ps, hs);
        C t;
        const C hs2 = horner(h, s);
        if (!correction(h, ps, hs2, t)) continue;
        if (!std::isfinite(t.real()) || !std::isfinite(t.imag())) return false;
        s += t;
    }
    return false;
}

// One zero of the monic polynomial p of degree d >= 2.
bool one_zero(const std::vector<C> &p, C &zero, double &angle) {
    const size_t d = p.size() - 1;
    // Stage 1: H from P' with no shift.
    std::vector<C> h(d), qh;
    for (size_t k = 0; k < d; ++k) h[k] = p[k + 1] * static_cast<double>(k + 1) / static_cast<double>(d);
    for (int it = 0; it < 5; ++it) {
        const C h0 = h[0];
        if (std::abs(h0) > 10 * kEps * std::abs(h.back())) {
            const C t = -h0 / p[0];
            for (size_t k = 0; k + 1 < d; ++k) h[k] = h[k + 1] + t * p[k + 1];
            h[d - 1] = t;
        } else {
            for (size_t k = 0; k + 1 < d; ++k) h[k] = h[k + 1];
            h[d - 1] = 0;
        }
        if (h.back() != C{})
            for (C &c : h) c /= h.back();
    }
    const std::vector<C> h_stage1 = h;
    // Shifts on the circle of the geometric mean of the zeros' moduli (never
    // inside the Cauchy bound): zeros of equal modulus are then taken near
    // the turning shift, spread out, which keeps the quotients well scaled.
    const double beta = std::max(cauchy_bound(p), std::pow(std::abs(p[0]), 1.0 / static_cast<double>(d)));
    std::vector<C> qp;
    for (int attempt = 1; attempt <= 20; ++attempt) {
        angle += 94.0 * M_PI / 180.0;
        const C s = std::polar(beta, angle);
        h = h_stage1;
        // Stage 2: a fixed shift until the corrections settle.
        const C ps = divide(p, s, qp);
        C t_old{}, t{};
        bool have_old = false, settled_once = false;
        const int limit = 10 * attempt;
        for (int it = 0; it < limit; ++it) {
            const C hs = divide(h, s, qh);
            next_h(h, qp, qh, ps, hs);
            C corr;
            if (!correction(h, ps, horner(h, s), corr)) {
                have_old = false;
                continue;
            }
            t = s + corr;
            const bool settled = have_old && std::abs(t - t_old) <= 0.5 * std::abs(t);
            if (settled && settled_once) {
                std::vector<C> h3 = h;
                if (stage3(p, h3, t, zero)) return true;
                settled_once = false;
            } else {
                settled_once = settled;
            }
            t_old = t;
            have_old = true;
        }
    }
    return false;
}

// Composite deflation (Peters and Wilkinson): the quotient's high
// coefficients by forward division, the low ones by backward division,
// joined where the terms |p_k s^k| peak.
void deflate(const std::vector<C> &p, C s, std::vector<C> &q) {
    const size_t d = p.size() - 1;
    if (s == C{}) {
        q.assign(p.begin() + 1, p.end());
        return;
    }
    const double as = std::abs(s);
    size_t j = 0;
    double best = -1, pw = 1;
    for (size_t k = 0; k <= d; ++k, pw *= as)
        if (std::abs(p[k]) * pw > best) best = std::abs(p[k]) * pw, j = k;
    q.assign(d, C{});
    // forward: q[k] for k >= j (k <= d - 1)
    C b = p[d];
    for (size_t k = d; k-- > 0;) {
        if (k < j) break;
        q[k] = b;
        b = p[k] + s * b;
    }
    // backward: q[k] for k < j
    C c = -p[0] / s;
    for (size_t k = 0; k < j && k < d; ++k) {
        q[k] = c;
        c = (c - p[k + 1]) / s;
    }
}

// All zeros of sum a_k z^k (a_d != 0) by the three-stage method; false when
// some are missing (those left NaN).
bool jenkins_traub(std::vector<C> a, std::vector<C> &zeros) {
    size_t d = a.size() - 1;
    zeros.assign(d, C{kNaN, kNaN});
    size_t found = 0;
    while (d > 0 && a[0] == C{}) {  // zeros at the origin
        zeros[found++] = 0;
        a.erase(a.begin());
        --d;
    }
    const C lead = a[d];
    for (C &c : a) c /= lead;
    double angle = 0.25 * M_PI;  // shift direction: 45 degrees, turned 94 degrees per attempt
    const std::vector<C> whole = a;  // zeros refined on it before each deflation
    std::vector<C> q, one(1);
    while (d > 0) {
        C z;
        if (d == 1) {
            z = -a[0];
        } else if (!one_zero(a, z, angle)) {
            return false;
        }
        zeros[found++] = z;
        deflate(a, z, q);
        a.swap(q);
        --d;
    }
    return true;
}

// The zeros as eigenvalues of the companion matrix: first row minus the
// lower coefficients over the leading one, ones below the diagonal.
bool companion_real(const std::vector<double> &a, std::vector<C> &zeros) {
    const lapack_int n = static_cast<lapack_int>(a.size() - 1);
    std::vector<double> m(static_cast<size_t>(n) * static_cast<size_t>(n), 0.0);  // column-major
    for (lapack_int j = 0; j < n; ++j) m[static_cast<size_t>(j) * n] = -a[static_cast<size_t>(n - 1 - j)] / a[n];
    for (lapack_int i = 1; i < n; ++i) m[static_cast<size_t>(i - 1) * n + i] = 1;
    lapack_int ilo = 1, ihi = n;
    std::vector<double> scale(static_cast<size_t>(n)), wr(static_cast<size_t>(n)), wi(static_cast<size_t>(n));
    LAPACKE_dgebal(LAPACK_COL_MAJOR, 'S', n, m.data(), n, &ilo, &ihi, scale.data());
    const lapack_int info =
        LAPACKE_dhseqr(LAPACK_COL_MAJOR, 'E', 'N', n, ilo, ihi, m.data(), n, wr.data(), wi.data(), nullptr, 1);
    zeros.resize(static_cast<size_t>(n));
    for (lapack_int i = 0; i < n; ++i) zeros[static_cast<size_t>(i)] = C{wr[static_cast<size_t>(i)], wi[static_cast<size_t>(i)]};
    // Unconverged eigenvalues ilo..info (1-based) are left out.
    if (info > 0)
        for (lapack_int i = ilo - 1; i < info; ++i) zeros[static_cast<size_t>(i)] = C{kNaN, kNaN};
    return info == 0;
}

bool companion_complex(const std::vector<C> &a, std::vector<C> &zeros) {
    const lapack_int n = static_cast<lapack_int>(a.size() - 1);
    std::vector<C> m(static_cast<size_t>(n) * static_cast<size_t>(n), C{});
    auto at = [&](lapack_int i, lapack_int j) -> C & { return m[static_cast<size_t>(j) * n + i]; };
    for (lapack_int j = 0; j < n; ++j) at(0, j) = -a[static_cast<size_t>(n - 1 - j)] / a[static_cast<size_t>(n)];
    for (lapack_int i = 1; i < n; ++i) at(i, i - 1) = 1;
    lapack_int ilo = 1, ihi = n;
    std::vector<double> scale(static_cast<size_t>(n));
    std::vector<C> w(static_cast<size_t>(n));
    LAPACKE_zgebal(LAPACK_COL_MAJOR, 'S', n, m.data(), n, &ilo, &ihi, scale.data());
    const lapack_int info = LAPACKE_zhseqr(LAPACK_COL_MAJOR, 'E', 'N', n, ilo, ihi, m.data(), n, w.data(), nullptr, 1);
    zeros = w;
    if (info > 0)
        for (lapack_int i = ilo - 1; i < info; ++i) zeros[static_cast<size_t>(i)] = C{kNaN, kNaN};
    return info == 0;
}

// Newton steps on the undeflated polynomial while |p| falls; for real
// coefficients the real part alone when it does no worse.
void polish(const std::vector<C> &a, bool real, std::vector<C> &zeros) {
    std::vector<C> da(a.size() - 1);
    for (size_t k = 1; k < a.size(); ++k) da[k - 1] = a[k] * static_cast<double>(k);
    for (C &z : zeros) {
        if (std::isnan(z.real())) continue;
        double pz = std::abs(horner(a, z));
        for (int it = 0; it < 5 && pz > 0; ++it) {
            const C d = horner(da, z);
            if (d == C{}) break;
            const C zn = z - horner(a, z) / d;
            const double pn = std::abs(horner(a, zn));
            if (!(pn < pz)) break;
            z = zn, pz = pn;
        }
        if (real && z.imag() != 0 && std::abs(horner(a, C{z.real(), 0})) <= pz) z = C{z.real(), 0};
    }
}

template <class R>
C widen1(const R &x) {
    return C{static_cast<double>(x), 0.0};
}
inline C widen1(const numlib_complex &x) { return C{x.re, x.im}; }
inline C widen1(const numlib_d_complex &x) { return C{x.re, x.im}; }

// Coefficient type In (real or complex of either precision), zeros Out.
template <class In, class Out, bool Complex>
Out *zeros_poly(const char *entry, int64_t ndeg, const In *coef, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 2, std::nullopt, ap, kPolyOptions);
    Out *user = nullptr;
    bool eigen = false;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_RETURN_USER) user = static_cast<Out *>(optim::option_address(o, "zeros"));
        if (o.code == NUMLIB_OPT_EIGEN) eigen = true;
    }
    const int64_t max_deg = Complex ? 50 : 100;
    const int64_t deg_code = Complex ? NUMLIB_MATH_POLYNOMIAL_DEGREE_50 : NUMLIB_MATH_POLYNOMIAL_DEGREE;
    if (ndeg < 1 || (!eigen && ndeg > max_deg)) {
        if (eigen)
            terminal(h, deg_code, "The degree of the polynomial is %lld; it must be at least 1.",
                     static_cast<long long>(ndeg));
        terminal(h, deg_code, "The degree of the polynomial is %lld; it must be from 1 to %lld.",
                 static_cast<long long>(ndeg), static_cast<long long>(max_deg));
    }
    if (ndeg > (int64_t{1} << 20))
        terminal(h, deg_code, "The degree of the polynomial is %lld; it is too large for the companion matrix.",
                 static_cast<long long>(ndeg));
    if (!coef) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The coefficients are a null pointer.");
    const size_t d = static_cast<size_t>(ndeg);
    std::vector<C> a(d + 1);
    for (size_t k = 0; k <= d; ++k) a[k] = widen1(coef[k]);
    for (const C &c : a)
        if (!std::isfinite(c.real()) || !std::isfinite(c.imag()))
            terminal(h, NUMLIB_MATH_ZERO_COEFF, "A coefficient of the polynomial is not finite.");
    if (a[d] == C{})
        terminal(h, NUMLIB_MATH_ZERO_COEFF, "The leading coefficient of the polynomial of degree %lld is zero.",
                 static_cast<long long>(ndeg));
    std::vector<C> zeros;
    bool all;
    if (!eigen) {
        all = jenkins_traub(a, zeros);
        polish(a, !Complex, zeros);
    } else if (Complex) {
        all = companion_complex(a, zeros);
    } else {
        std::vector<double> r(d + 1);
        for (size_t k = 0; k <= d; ++k) r[k] = a[k].real();
        all = companion_real(r, zeros);
    }
    Out *out = optim::result_array(user, ndeg);
    for (size_t k = 0; k < d; ++k) {
        out[k].re = static_cast<decltype(out[k].re)>(zeros[k].real());
        out[k].im = static_cast<decltype(out[k].im)>(zeros[k].imag());
    }
    if (!all) {
        int64_t missing = 0;
        for (const C &z : zeros) missing += std::isnan(z.real()) ? 1 : 0;
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_FEWER_ZEROS_FOUND,
              "Only %lld of the %lld zeros were found; the others are returned as NaN.",
              static_cast<long long>(ndeg - missing), static_cast<long long>(ndeg));
    }
    return optim::result_or_null(h, user, out);
}

template <class In, class Out, bool Complex>
Out *zeros_poly_entry(const char *name, int64_t ndeg, const In *coef, va_list ap) {
    return run_entry(numlib::Half::Math, name, static_cast<Out *>(nullptr),
                     [&] { return zeros_poly<In, Out, Complex>(name, ndeg, coef, ap); });
}

}  // namespace

}  // namespace numlib

extern "C" numlib_complex *imsl_f_zeros_poly(int64_t ndeg, float *coef, ...) {
    va_list ap;
    va_start(ap, coef);
    numlib_complex *r = numlib::zeros_poly_entry<float, numlib_complex, false>("imsl_f_zeros_poly", ndeg, coef, ap);
    va_end(ap);
    return r;
}

extern "C" numlib_d_complex *imsl_d_zeros_poly(int64_t ndeg, double *coef, ...) {
    va_list ap;
    va_start(ap, coef);
    numlib_d_complex *r =
        numlib::zeros_poly_entry<double, numlib_d_complex, false>("imsl_d_zeros_poly", ndeg, coef, ap);
    va_end(ap);
    return r;
}

extern "C" numlib_complex *imsl_c_zeros_poly(int64_t ndeg, numlib_complex *coef, ...) {
    va_list ap;
    va_start(ap, coef);
    numlib_complex *r =
        numlib::zeros_poly_entry<numlib_complex, numlib_complex, true>("imsl_c_zeros_poly", ndeg, coef, ap);
    va_end(ap);
    return r;
}

extern "C" numlib_d_complex *imsl_z_zeros_poly(int64_t ndeg, numlib_d_complex *coef, ...) {
    va_list ap;
    va_start(ap, coef);
    numlib_d_complex *r =
        numlib::zeros_poly_entry<numlib_d_complex, numlib_d_complex, true>("imsl_z_zeros_poly", ndeg, coef, ap);
    va_end(ap);
    return r;
}
