// The inverse Laplace transform by Weeks' method:
//   f(t) ~ e^(sigma t) sum_(k<N) a_k e^(-bt/2) L_k(bt),
// the a_k the Taylor coefficients of G(w) = b/(1-w) F(sigma + b/(1-w) - b/2),
// taken by the FFT from G on the circle |w| = r (midpoint angles, so w = 1
// is never sampled), with error estimates after Garbow, Giunta, Lyness and
// Murli (truncation from the next N coefficients at each t, discretisation
// from the aliasing factor r^(2N), conditioning from the rounding of G and
// of the Laguerre sum). N doubles up to the maximum until every point meets
// the pseudo-accuracy.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include <numlib/laplace.h>

#include "errors.hpp"
#include "fft.hpp"
#include "options.hpp"
#include "registry.hpp"

using namespace numlib;

namespace {

using cd = std::complex<double>;

// The letter tells what follows a code in the argument list: inverse_laplace takes "d" as a
// double, "i" as an integer and "a" as an address. A new scalar option needs a row here and a case
// in that function's switch, or it would be handled as an address.
const OptionRule kOptions[] = {
    {NUMLIB_OPT_RETURN_USER, "a"},     {NUMLIB_OPT_PSEUDO_ACCURACY, "d"}, {NUMLIB_OPT_SIGMA, "d"},
    {NUMLIB_OPT_BVALUE, "d"},          {NUMLIB_OPT_MAX_COEFFICIENTS, "i"}, {NUMLIB_OPT_ERROR_EST, "a"},
    {NUMLIB_OPT_DISC_ERROR, "a"},      {NUMLIB_OPT_TRUNC_ERROR, "a"},     {NUMLIB_OPT_COND_ERROR, "a"},
    {NUMLIB_OPT_SIGMA_USED, "a"},      {NUMLIB_OPT_BVALUE_USED, "a"},     {NUMLIB_OPT_N_COEFFICIENTS, "a"},
    {NUMLIB_OPT_LARGEST_COEF, "a"},    {NUMLIB_OPT_STATUS_ARRAY, "a"},
};

// Indicators per point.
enum Indicator : int32_t { kMet = 0, kAccuracy = 1, kRounding = 2, kSlowDecay = 3, kNoBounds = 4 };

// NaN in sigma and b stands for an option not given: comparisons with NaN are false, so
// inverse_laplace falls back to its defaults. eps has no initial value because its default depends
// on the precision of the entry.
struct Settings {
    void *result = nullptr;
    double eps;
    double sigma = std::numeric_limits<double>::quiet_NaN();
    double b = std::numeric_limits<double>::quiet_NaN();
    int64_t max_n = 512;
    // Indexed by option code minus NUMLIB_OPT_ERROR_EST, so the order must stay that of the local
    // array by at the end of inverse_laplace.
    void *by[8] = {};
    int32_t **status = nullptr;
};

// sum_(k<n) a_k e^(-x/2) L_k(x) by Clenshaw's recurrence, and an estimate
// of its rounding: eps times the sizes of the intermediate sums, scaled.
void laguerre_sum(const double *a, int64_t n, double x, double &sum, double &rounding) {
    double b1 = 0, b2 = 0, mass = 0;
    // Runs downwards on (k+1) L_(k+1) = (2k+1-x) L_k - k L_(k-1); since L_0 = 1, the last b0 is
    // the whole sum. With n = 2 and x = 1, k = 1 gives a_1, then k = 0 has alpha = 0 and gives
    // a_0, as L_1(1) = 0.
    for (int64_t k = n - 1; k >= 0; --k) {
        const double dk = static_cast<double>(k);
        const double alpha = (2 * dk + 1 - x) / (dk + 1), beta = -(dk + 1) / (dk + 2);
        const double b0 = a[k] + alpha * b1 + beta * b2;
        // Large intermediate sums that cancel raise the estimate even when the result is small.
        mass += std::fabs(b0);
        b2 = b1;
        b1 = b0;
    }
    const double e = std::exp(-0.5 * x);
    sum = b1 * e;
    rounding = DBL_EPSILON * mass * e;
}

// The coefficients a_0 .. a_(2N-1) from G at the 2N points of the circle;
// false when a value of F was not finite. gmax receives max |G|.
template <class C>
bool coefficients(C (*fcn)(C), double sigma, double b, int64_t N, double r, std::vector<double> &a, double &gmax) {
    using T = decltype(C{}.re);
    const int64_t M = 2 * N;
    std::vector<double> re(static_cast<size_t>(M)), im(static_cast<size_t>(M));
    gmax = 0;
    bool finite = true;
    // Points j and M-1-j are conjugate: F(conj s) = conj F(s) for a real f.
    for (int64_t j = 0; j < N; ++j) {
        // The half step keeps j < N strictly inside the upper half circle and makes M-1-j the
        // mirror image of j. For N = 8, j = 0 lies at pi/16 and j = 15 at 2 pi - pi/16.
        const double th = 2 * M_PI * (static_cast<double>(j) + 0.5) / static_cast<double>(M);
        const cd w = std::polar(r, th);
        const cd q = 1.0 / (1.0 - w);
        // For |w| = r < 1 the real part of q is at least 1/(1+r), above 1/2, so with b > 0 the
        // transform is sampled to the right of sigma, and so to the right of sigma0.
        const cd s = sigma + b * q - 0.5 * b;
        const C sv{static_cast<T>(s.real()), static_cast<T>(s.imag())};
        const C fv = call_user([&] { return fcn(sv); });
        const cd g = b * q * cd(static_cast<double>(fv.re), static_cast<double>(fv.im));
        finite = finite && std::isfinite(g.real()) && std::isfinite(g.imag());
        gmax = std::max(gmax, std::abs(g));
        re[static_cast<size_t>(j)] = g.real();
        im[static_cast<size_t>(j)] = g.imag();
        re[static_cast<size_t>(M - 1 - j)] = g.real();
        im[static_cast<size_t>(M - 1 - j)] = -g.imag();
    }
    if (!finite) return false;
    // c_k = sum_j G_j e^(-2 pi i jk/M) from two real transforms (packed r0, r1, i1, ...).
    fft::Plan plan(fft::Kind::RealForward, M);
    plan.apply(re.data());
    plan.apply(im.data());
    // Undoes the packing for one k, taking k above M/2 from its conjugate. For M = 16, k = 3 reads
    // x[5] and x[6], k = 13 reads the same pair and conjugates it, and k = 8 has the lone real
    // entry x[15].
    auto packed = [M](const std::vector<double> &x, int64_t k) -> cd {
        const bool upper = 2 * k > M;
        if (upper) k = M - k;
        cd v;
        if (k == 0)
            v = x[0];
        else if (2 * k == M)
            v = x[static_cast<size_t>(M - 1)];
        else
            v = cd(x[static_cast<size_t>(2 * k - 1)], x[static_cast<size_t>(2 * k)]);
        return upper ? std::conj(v) : v;
    };
    a.assign(static_cast<size_t>(M), 0.0);
    double rk = 1;
    for (int64_t k = 0; k < M; ++k) {
        const cd xr = packed(re, k), xi = packed(im, k);
        const cd c = xr + cd(0, 1) * xi;
        // a_k = Re(c_k e^(-i pi k/M)) / (M r^k)
        const double ph = -M_PI * static_cast<double>(k) / static_cast<double>(M);
        // The phase makes up for the half step in the angles, which the transform does not know
        // of. The result is real because the samples come in conjugate pairs.
        a[static_cast<size_t>(k)] = (c * std::polar(1.0, ph)).real() / (static_cast<double>(M) * rk);
        // The caller's r has r^M = 1/10, so the r^k divided by stays above that and rounding grows
        // less than tenfold.
        rk *= r;
    }
    return true;
}

template <class T, class C>
T *inverse_laplace(const char *name, C (*fcn)(C), T sigma0_in, int64_t n, const T *t, va_list ap) {
    const bool single = std::is_same_v<T, float>;
    Settings st;
    st.eps = single ? 1e-4 : 1e-8;
    OptionList opts;
    opts.read(Half::Math, name, 4, std::nullopt, ap, std::span<const OptionRule>(kOptions));
    for (const Option &o : opts) {
        // The scalar options continue with the next option; the rest share the null check and the
        // address handling below the switch.
        switch (o.code) {
        case NUMLIB_OPT_PSEUDO_ACCURACY: st.eps = o.v[0].d; continue;
        case NUMLIB_OPT_SIGMA: st.sigma = o.v[0].d; continue;
        case NUMLIB_OPT_BVALUE: st.b = o.v[0].d; continue;
        case NUMLIB_OPT_MAX_COEFFICIENTS: st.max_n = o.v[0].i; continue;
        default: break;
        }
        if (!o.v[0].a)
            terminal(Half::Math, NUMLIB_MATH_OPTIONAL_ARG_NULL_1, "The address after option %lld is null.",
                     static_cast<long long>(o.code));
        if (o.code == NUMLIB_OPT_RETURN_USER) st.result = o.v[0].a;
        if (o.code == NUMLIB_OPT_STATUS_ARRAY) st.status = static_cast<int32_t **>(o.v[0].a);
        if (o.code >= NUMLIB_OPT_ERROR_EST && o.code <= NUMLIB_OPT_LARGEST_COEF) st.by[o.code - NUMLIB_OPT_ERROR_EST] = o.v[0].a;
    }
    if (!fcn || !t) terminal(Half::Math, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "The %s is null.", !fcn ? "transform" : "array of points");
    if (n <= 0) terminal(Half::Math, NUMLIB_MATH_NUM_POINTS_NOT_POSITIVE, "The number of points n = %lld must be positive.",
                         static_cast<long long>(n));
    // Written as a negated comparison so that NaN is refused too.
    for (int64_t i = 0; i < n; ++i)
        if (!(t[i] >= 0))
            terminal(Half::Math, NUMLIB_MATH_TRANSFORM_POINTS_NEGATIVE, "t[%lld] = %.17g; every point must be at least 0.",
                     static_cast<long long>(i), static_cast<double>(t[i]));
    if (!(st.eps > 0))
        terminal(Half::Math, NUMLIB_MATH_PSEUDO_ACC_NOT_POSITIVE, "The pseudo-accuracy %.17g must be positive.", st.eps);
    if (!(st.eps < 1))
        terminal(Half::Math, NUMLIB_MATH_PSEUDO_ACC_GE_ONE, "The pseudo-accuracy %.17g must be below 1.", st.eps);
    // With N = 8, doubled and capped at max_n, this keeps N/2 whole where the tail is split into
    // halves.
    if (st.max_n < 8 || st.max_n % 4 != 0)
        terminal(Half::Math, NUMLIB_MATH_BAD_MAX_COEFFICIENTS,
                 "The largest number of coefficients %lld must be a multiple of 4 and at least 8.",
                 static_cast<long long>(st.max_n));
    const double sigma0 = static_cast<double>(sigma0_in);
    // An unusable sigma or b is replaced without a message. For sigma0 = 1 the default sigma is
    // 1.7; b must then be at least 1.4, and is 1.75 otherwise.
    const double sigma = st.sigma > sigma0 && std::isfinite(st.sigma) ? st.sigma : sigma0 + 0.7;
    const double b = st.b >= 2 * (sigma - sigma0) && std::isfinite(st.b) ? st.b : 2.5 * (sigma - sigma0);
    const double feps = single ? FLT_EPSILON : DBL_EPSILON;  // precision of F's values

    // The status block is handed over only when complete.
    struct Guard {
        int32_t *p = nullptr;
        // Gives the block back if the function is left early, as by an exception. On success p has
        // been cleared, so take_back is then called with null.
        ~Guard() { take_back(p); }
    } status;
    if (st.status) status.p = static_cast<int32_t *>(hand_out(static_cast<size_t>(n) * sizeof(int32_t)));
    T *out = st.result ? static_cast<T *>(st.result) : nullptr;
    struct OutGuard {
        T *p = nullptr;
        ~OutGuard() { take_back(p); }
    } own;
    // own.p is set just for a block made here, so an array supplied by the caller is never given
    // back.
    if (!out) out = own.p = static_cast<T *>(hand_out(static_cast<size_t>(n) * sizeof(T)));

    std::vector<double> a, f(static_cast<size_t>(n)), err(static_cast<size_t>(n)), tail(static_cast<size_t>(n)),
        rounding(static_cast<size_t>(n));
    // A pass reuses no earlier samples, as both the radius and the angles change with N. With the
    // default maximum of 512, the passes 8, 16, ..., 512 call the transform up to 1016 times.
    int64_t N = std::min<int64_t>(8, st.max_n);
    double ed = 0, ec = 0, amax = 0, q = 0;
    bool finite = true;
    while (true) {
        // About 0.866 for N = 8 and nearer to 1 as N grows, so r2n below is 10 at every N.
        const double r = std::pow(10.0, -1.0 / (2.0 * static_cast<double>(N)));  // r^(2N) = 1/10
        double gmax = 0;
        finite = coefficients(fcn, sigma, b, N, r, a, gmax);
        if (!finite) break;
        // A coefficient's rounding from F's values: feps max|G| r^-k; the
        // tail and its decay are measured above it.
        const double rn = std::pow(r, -static_cast<double>(N)), r2n = rn * rn;
        // Uses the largest factor, r^(-2N), for all k, so it is a cautious level for the lower
        // coefficients.
        const double noise = feps * gmax * r2n;
        double lo = 0, hi = 0, tsum = 0;
        amax = 0;
        for (int64_t k = 0; k < 2 * N; ++k) {
            const double ak = std::fabs(a[static_cast<size_t>(k)]);
            if (k < N) amax = std::max(amax, ak);
            const double above = std::max(0.0, ak - noise);
            if (k >= N) tsum += above;
            if (k >= N && k < N + N / 2) lo += above;
            if (k >= N + N / 2) hi += above;
        }
        // Compares the second half of the tail with the first: for N = 8, coefficients 12 to 15
        // with 8 to 11. Near 1 or above, more terms gain little.
        q = lo > 0 ? hi / lo : 0;
        ed = tsum / r2n;  // aliasing: r^(2N) times the tail
        // Conditioning: N independent roundings of about feps max|G| r^-k.
        ec = std::sqrt(static_cast<double>(N)) * feps * rn * gmax;
        const double tail_noise = std::sqrt(static_cast<double>(N)) * noise;
        bool all = true;
        for (int64_t i = 0; i < n; ++i) {
            const double x = b * static_cast<double>(t[i]);
            double s1, b1, s2, b2;
            laguerre_sum(a.data(), N, x, s1, b1);
            // The longer sum serves just to estimate the truncation; the value kept is the one
            // with N terms.
            laguerre_sum(a.data(), 2 * N, x, s2, b2);
            const size_t u = static_cast<size_t>(i);
            f[u] = s1;
            tail[u] = std::max(0.0, std::fabs(s2 - s1) - tail_noise);
            rounding[u] = b1;
            // This is the error before the factor e^(sigma t), and so is the pseudo-accuracy it is
            // held to. With sigma = 0.7 and t = 10 the factor is about 1100, so 1e-8 here allows
            // about 1.1e-5 in the result.
            err[u] = tail[u] + ed + ec + rounding[u];
            all = all && err[u] <= st.eps;
        }
        if (all || N >= st.max_n) break;
        N = std::min(2 * N, st.max_n);
    }

    bool r_acc = false, r_round = false, r_slow = false, r_slow2 = false;
    double worst = 0, worst_tail = 0;
    for (int64_t i = 0; i < n; ++i) {
        const size_t u = static_cast<size_t>(i);
        int32_t ind = kMet;
        if (!finite) {
            ind = kNoBounds;
            out[i] = std::numeric_limits<T>::quiet_NaN();
        } else {
            const double e = std::exp(sigma * static_cast<double>(t[i]));
            // A zero sum stays zero even if e has overflowed to infinity, where the product would
            // be NaN.
            out[i] = f[u] == 0 ? T(0) : static_cast<T>(e * f[u]);
            worst = std::max(worst, err[u]);
            worst_tail = std::max(worst_tail, tail[u]);
            if (!(err[u] <= st.eps)) {
                // Rounding is tested first and wins ties, since more coefficients would not reduce
                // it.
                if (rounding[u] >= std::max({tail[u], ed, ec}))
                    ind = kRounding;
                else if (q >= 0.5)
                    ind = kSlowDecay;
                else
                    ind = kAccuracy;
                if (ind == kSlowDecay && q >= 1) r_slow2 = true;
                if (ind == kSlowDecay && q < 1) r_slow = true;
                if (ind == kAccuracy) r_acc = true;
                if (ind == kRounding) r_round = true;
            }
        }
        if (status.p) status.p[i] = ind;
    }
    const struct {
        bool on;
        int64_t code;
        const char *text;
    } outcomes[] = {
        {!finite, NUMLIB_MATH_NO_BOUNDS_RETURNED,
         "The transform gave a value that is not finite on the contour; no values or bounds are returned."},
        {r_acc, NUMLIB_MATH_ACCURACY_EXCEEDED,
         "The pseudo-accuracy was not reached at some points with the largest number of coefficients."},
        {r_round, NUMLIB_MATH_LARGE_ERROR_BOUNDS,
         "The rounding bound of the Laguerre sum exceeds the pseudo-accuracy at some points (large b t)."},
        {r_slow, NUMLIB_MATH_DECAY_RATE_SMALL,
         "The coefficients decay slowly; the truncation estimate is unreliable at some points."},
        {r_slow2, NUMLIB_MATH_DECAY_RATE_SMALL_2,
         "The coefficients do not decay; the transform may have a singularity near sigma or f a jump."},
    };
    // Several warnings can come from one call, but one of each at most. Both blocks are still held
    // by their guards here.
    for (const auto &o : outcomes)
        if (o.on) raise(Half::Math, NUMLIB_WARNING, o.code, "%s", o.text);
    const double by[8] = {worst, ed, worst_tail, ec, sigma, b, static_cast<double>(N), amax};
    // After a value that is not finite the four error estimates become NaN, while sigma, b and the
    // N that failed are still reported. Everything is written as T, the count N included.
    for (int k = 0; k < 8; ++k)
        if (st.by[k]) *static_cast<T *>(st.by[k]) = static_cast<T>(k < 4 && !finite ? std::numeric_limits<double>::quiet_NaN() : by[k]);
    if (st.status) {
        *st.status = status.p;
        // Ownership has passed to the caller; without this the guard would take back a block the
        // caller now holds.
        status.p = nullptr;
    }
    own.p = nullptr;
    return out;
}

}  // namespace

extern "C" float *imsl_f_inverse_laplace(numlib_complex (*fcn)(numlib_complex), float sigma0, int64_t n, const float *t,
                                         ...) {
    // va_start and va_end must be paired in the same function, so the list is opened and closed
    // here and the lambda borrows it by reference.
    va_list ap;
    va_start(ap, t);
    float *r = run_entry<float *>(Half::Math, "imsl_f_inverse_laplace", nullptr, [&] {
        return inverse_laplace<float, numlib_complex>("imsl_f_inverse_laplace", fcn, sigma0, n, t, ap);
    });
    va_end(ap);
    return r;
}

extern "C" double *imsl_d_inverse_laplace(numlib_d_complex (*fcn)(numlib_d_complex), double sigma0, int64_t n,
                                          const double *t, ...) {
    va_list ap;
    va_start(ap, t);
    double *r = run_entry<double *>(Half::Math, "imsl_d_inverse_laplace", nullptr, [&] {
        return inverse_laplace<double, numlib_d_complex>("imsl_d_inverse_laplace", fcn, sigma0, n, t, ap);
    });
    va_end(ap);
    return r;
}
