// Polynomial regression by Forsythe's orthogonal polynomials (1957) on x
// mapped onto [-1, 1]: coefficients in the power basis, sequential and
// lack-of-fit sums of squares, pure error, and the polynomial record.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include <boost/math/distributions/fisher_f.hpp>

#include <numlib/regression.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "regression.hpp"

namespace numlib::reg {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Copies the bytes with memcpy, so off need not be aligned for T and no T object has to live
// there; a float is widened to double without loss.
template <class T>
double real_at(const char *base, int64_t off) {
    T v;
    std::memcpy(&v, base + off, sizeof v);
    return v;
}

}  // namespace

// Evaluates P_0(x) to P_d(x) into P, which must hold d + 1 values. It is the recurrence that
// poly_fit runs over its rows, so a and b have to come from the same fit as scale and offset. b[0]
// is never read. Example: x = 0, 1, 2 with unit weights gives scale 1, offset -1, a = {0, 0} and
// b[1] = 2/3, so P_2 = t*t - 2/3, which is 1/3 at x = 0 and -2/3 at x = 1.
void PolyModel::basis(double x, double *P) const {
    const double t = scale * x + offset;
    P[0] = 1;
    if (d >= 1) P[1] = t - a[0];
    for (int64_t j = 1; j < d; ++j) P[j + 1] = (t - a[j]) * P[j] - b[j] * P[j - 1];
}

// Rebuilds a PolyModel from the block poly_fit writes. The degree and the four stored addresses
// are checked first, and numbers are read only once these agree with the layout, since every
// offset depends on the degree.
PolyModel read_poly_record(Half half, const char *entry, const void *record, bool dbl) {
    if (!record) terminal(half, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: The polynomial record is null.", entry);
    const char *r = static_cast<const char *>(record);
    PolyModel m;
    // The degree sits in the 8 bytes just before the first array.
    std::memcpy(&m.d, r + poly_data(dbl) - 8, 8);
    const int64_t e = dbl ? 8 : 4, h = poly_header(dbl);
    // The bound keeps the byte offsets below, about 4 * d * e, far from int64 overflow even when
    // the degree is garbage.
    bool ok = m.d >= 0 && m.d <= (int64_t{1} << 40);
    if (ok) {
        const int64_t counts[4] = {m.d, m.d, m.d + 1, m.d + 1};
        int64_t off = poly_data(dbl);
        for (int i = 0; i < 4 && ok; ++i) {
            int64_t w;
            std::memcpy(&w, r + h + 4 * e + 8 * i, 8);
            // Each stored address must point at its array's place inside this very block, so a
            // byte-for-byte copy of a record at another address is rejected. With d = 0 the first
            // two arrays are empty and the first three addresses coincide.
            ok = w == static_cast<int64_t>(reinterpret_cast<intptr_t>(r + off));
            off += counts[i] * e;
        }
    }
    if (ok) {
        auto get = [&](int64_t off) { return dbl ? real_at<double>(r, off) : real_at<float>(r, off); };
        m.dfe = get(h);
        m.sse = get(h + e);
        m.scale = get(h + 2 * e);
        m.offset = get(h + 3 * e);
        // The order a, b, coef, norm and the lengths d, d, d + 1, d + 1 must match the order in
        // which poly_fit writes them.
        std::vector<double> *arr[4] = {&m.a, &m.b, &m.coef, &m.norm};
        const int64_t counts[4] = {m.d, m.d, m.d + 1, m.d + 1};
        int64_t off = poly_data(dbl);
        for (int i = 0; i < 4; ++i)
            for (int64_t j = 0; j < counts[i]; ++j, off += e) arr[i]->push_back(get(off));
        // A zero scale would map every x to one t, and poly_fit never produces one.
        ok = std::isfinite(m.dfe) && m.dfe >= 0 && std::isfinite(m.sse) && m.sse >= 0 && std::isfinite(m.scale) &&
             m.scale != 0 && std::isfinite(m.offset);
        // The norms are weighted sums of squares that serve as divisors in the fit, so zero,
        // negative, NaN and infinite values are all refused.
        for (double v : m.norm) ok = ok && v > 0 && std::isfinite(v);
    }
    if (!ok) terminal(half, NUMLIB_STAT_BAD_STRUCTURE_INPUT_1, "%s: The polynomial record is not valid.", entry);
    return m;
}

namespace {

// Each option carries one address, which poly_fit takes from v[0].a.
const OptionRule kPolyOptions[] = {
    {NUMLIB_OPT_REG_RETURN_USER, "a"}, {NUMLIB_OPT_REG_WEIGHTS, "a"},     {NUMLIB_OPT_POLY_SSQ_POLY, "a"},
    {NUMLIB_OPT_POLY_SSQ_LOF, "a"},    {NUMLIB_OPT_REG_ANOVA_TABLE, "a"}, {NUMLIB_OPT_REG_RESIDUAL, "a"},
    {NUMLIB_OPT_POLY_X_MEAN, "a"},     {NUMLIB_OPT_POLY_X_VARIANCE, "a"}, {NUMLIB_OPT_POLY_DF_PURE_ERROR, "a"},
    {NUMLIB_OPT_POLY_SS_PURE_ERROR, "a"}, {NUMLIB_OPT_POLY_INFO, "a"},
};

// Upper tail probability of F with d1 and d2 degrees of freedom. The negated test also catches NaN
// arguments; an infinite f, as from a zero error mean square, gives NaN and not 0. Using the
// complement keeps small tail values accurate, where 1 - cdf would cancel.
double f_pvalue(double f, double d1, double d2) {
    if (!(d1 > 0 && d2 > 0 && f >= 0 && std::isfinite(f))) return kNaN;
    return boost::math::cdf(boost::math::complement(boost::math::fisher_f_distribution<double>(d1, d2), f));
}

// Works in double whatever T is: reads options, picks the usable rows, groups equal x, runs the
// orthogonal recurrence, converts the result to powers of x, then writes the outputs. The
// coefficient array and the record are allocated near the end, and the record's address is stored
// last.
template <class T>
T *poly_fit(const char *entry, int64_t n, const T *x, const T *y, int64_t degree, va_list ap) {
    OptionList opts;
    opts.read(Half::Stat, entry, 4, std::nullopt, ap, kPolyOptions);
    T *coef_user = nullptr, *seq = nullptr, *lof = nullptr, *anova_out = nullptr, *resid = nullptr, *xmean_out = nullptr,
      *xvar_out = nullptr, *sspe_out = nullptr;
    const T *w_in = nullptr;
    int64_t *dfpe_out = nullptr;
    void **info_out = nullptr;
    bool coef_given = false;
    for (const Option &o : opts) {
        // Every option here holds an address, so one test before the switch covers them all.
        if (!o.v[0].a)
            terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: The address given with option %lld is null.",
                     entry, static_cast<long long>(o.code));
        T *a = static_cast<T *>(o.v[0].a);
        switch (o.code) {
            case NUMLIB_OPT_REG_RETURN_USER: coef_user = a; coef_given = true; break;
            case NUMLIB_OPT_REG_WEIGHTS: w_in = a; break;
            case NUMLIB_OPT_POLY_SSQ_POLY: seq = a; break;
            case NUMLIB_OPT_POLY_SSQ_LOF: lof = a; break;
            case NUMLIB_OPT_REG_ANOVA_TABLE: anova_out = a; break;
            case NUMLIB_OPT_REG_RESIDUAL: resid = a; break;
            case NUMLIB_OPT_POLY_X_MEAN: xmean_out = a; break;
            case NUMLIB_OPT_POLY_X_VARIANCE: xvar_out = a; break;
            case NUMLIB_OPT_POLY_DF_PURE_ERROR: dfpe_out = static_cast<int64_t *>(o.v[0].a); break;
            case NUMLIB_OPT_POLY_SS_PURE_ERROR: sspe_out = a; break;
            case NUMLIB_OPT_POLY_INFO: info_out = static_cast<void **>(o.v[0].a); break;
            default: break;
        }
    }
    if (n < 1)
        terminal(Half::Stat, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    if (degree < 0 || degree > 100000)
        terminal(Half::Stat, NUMLIB_STAT_POLY_DEGREE_LT_ZERO, "The degree is %lld; it must lie in 0 to 100000.",
                 static_cast<long long>(degree));
    if (!x || !y) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "X or y is null.");
    // Rows used: x, y and weight not NaN; weights not negative.
    std::vector<int64_t> rows;
    double wsum = 0, nobs = 0;
    for (int64_t i = 0; i < n; ++i) {
        const double w = w_in ? w_in[i] : 1.0;
        // The NaN test comes before the sign test, so a row with a negative weight and a NaN x is
        // dropped and raises no error.
        if (std::isnan(w) || std::isnan(static_cast<double>(x[i])) || std::isnan(static_cast<double>(y[i]))) continue;
        if (w < 0)
            terminal(Half::Stat, NUMLIB_STAT_NEG_WEIGHT, "Weight %lld is %g; weights must not be negative.",
                     static_cast<long long>(i), w);
        // Rows of weight 0 stay in the list and add nothing to the weighted sums; nobs, which
        // feeds the degrees of freedom, leaves them out.
        rows.push_back(i);
        wsum += w;
        if (w > 0) nobs += 1;
    }
    // Also catches the case where every row was dropped, and guards the divisions by wsum below.
    if (!(wsum > 0)) terminal(Half::Stat, NUMLIB_STAT_ZERO_SUM_OF_WEIGHTS, "No observation has a positive weight.");
    // Distinct x among rows with positive weight; pure error by groups.
    std::map<double, std::pair<double, double>> groups;  // x -> (sum w, sum w y)
    std::map<double, int64_t> group_n;
    double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, xbar = 0, ybar = 0;
    for (int64_t i : rows) {
        const double w = w_in ? w_in[i] : 1.0, xi = x[i], yi = y[i];
        // Zero-weight rows must not count as distinct x values or widen the range: they cannot
        // support a higher degree, and a group made only of them would have weight sum 0. Their t
        // may therefore lie outside [-1, 1].
        if (w == 0) continue;
        // Groups form on exact equality of x as double; values differing in the last bit are
        // separate groups and add nothing to pure error.
        auto &g = groups[xi];
        g.first += w;
        g.second += w * yi;
        ++group_n[xi];
        xmin = std::min(xmin, xi);
        xmax = std::max(xmax, xi);
        xbar += w * xi;
        ybar += w * yi;
    }
    xbar /= wsum;
    ybar /= wsum;
    const int64_t distinct = static_cast<int64_t>(groups.size());
    int64_t d = degree;
    // With g distinct x values, P_g would vanish at every one of them and its norm would be 0, a
    // zero divisor. Example: x = 1, 1, 2 with degree 3 has 2 distinct values, so d = 1. The
    // outputs keep the length of the requested degree and are filled up with zeros.
    if (d > distinct - 1) {
        d = distinct - 1;
        raise(Half::Stat, NUMLIB_WARNING, NUMLIB_STAT_FEW_DISTINCT_XVALUES,
              "There are %lld distinct x values, too few for degree %lld; the degree is lowered to %lld.",
              static_cast<long long>(distinct), static_cast<long long>(degree), static_cast<long long>(d));
    }
    // With a single distinct x the range is 0 and d is 0; scale 1 and offset -xmin then give t = 0
    // without a division by zero.
    double scale = 1, offset = -xmin;
    if (xmax > xmin) {
        // Example: x from 10 to 30 gives scale 0.1 and offset -2, so 10 maps to -1 and 30 to 1.
        scale = 2 / (xmax - xmin);
        offset = -(xmax + xmin) / (xmax - xmin);
    }
    // Forsythe's recurrence over the used rows.
    const int64_t m = static_cast<int64_t>(rows.size());
    std::vector<double> t(m), wv(m), yv(m), Pprev(m, 0.0), Pcur(m, 1.0), Pnext(m);
    for (int64_t i = 0; i < m; ++i) {
        t[i] = scale * static_cast<double>(x[rows[i]]) + offset;
        wv[i] = w_in ? w_in[rows[i]] : 1.0;
        yv[i] = y[rows[i]];
    }
    std::vector<double> a(d, 0.0), b(d, 0.0), c(d + 1, 0.0), norm(d + 1, 0.0), fitted(m, 0.0);
    // Power-basis coefficients in t of each P_j, for the conversion.
    std::vector<std::vector<double>> pt(d + 1);
    // pt[j] holds the j + 1 coefficients of P_j, lowest power first.
    pt[0] = {1.0};
    // Pass j has P_j at the rows in Pcur and P_(j-1) in Pprev. It takes the norm and the
    // coefficient of P_j, adds its term to the fit, then builds P_(j+1).
    for (int64_t j = 0; j <= d; ++j) {
        double nj = 0, sy = 0, st = 0;
        for (int64_t i = 0; i < m; ++i) {
            const double p2 = wv[i] * Pcur[i] * Pcur[i];
            nj += p2;
            st += p2 * t[i];
            sy += wv[i] * Pcur[i] * yv[i];
        }
        norm[j] = nj;
        // nj is positive because d is below the number of distinct x. Orthogonality makes c[j]
        // independent of the other terms, so no system of equations has to be solved.
        c[j] = sy / nj;
        for (int64_t i = 0; i < m; ++i) fitted[i] += c[j] * Pcur[i];
        // The last polynomial needs no successor, and a and b have only d entries.
        if (j == d) break;
        a[j] = st / nj;
        if (j > 0) b[j] = nj / norm[j - 1];
        for (int64_t i = 0; i < m; ++i) Pnext[i] = (t[i] - a[j]) * Pcur[i] - (j > 0 ? b[j] * Pprev[i] : 0.0);
        // After the two swaps Pprev holds P_j and Pcur holds P_(j+1); Pnext is left with old
        // values that the next pass overwrites.
        std::swap(Pprev, Pcur);
        std::swap(Pcur, Pnext);
        // The same recurrence applied to coefficients: multiplying by t moves each one up a power,
        // then a[j] * P_j and b[j] * P_(j-1) are subtracted.
        std::vector<double> q(pt[j].size() + 1, 0.0);
        for (std::size_t k = 0; k < pt[j].size(); ++k) {
            q[k + 1] += pt[j][k];
            q[k] -= a[j] * pt[j][k];
        }
        if (j > 0)
            for (std::size_t k = 0; k < pt[j - 1].size(); ++k) q[k] -= b[j] * pt[j - 1][k];
        pt[j + 1] = q;
    }
    // Sums of squares.
    double sse = 0, sst = 0, sspe = 0;
    for (int64_t i = 0; i < m; ++i) {
        const double e = yv[i] - fitted[i];
        sse += wv[i] * e * e;
        sst += wv[i] * (yv[i] - ybar) * (yv[i] - ybar);
        // A zero-weight row can have an x with no group. Testing count first keeps operator[] from
        // inserting an empty one, and the stand-by pair makes the row's own y its mean.
        const auto &g = groups.count(static_cast<double>(x[rows[i]])) ? groups[static_cast<double>(x[rows[i]])]
                                                                       : std::pair<double, double>{1, yv[i]};
        const double gm = g.second / g.first;
        if (wv[i] > 0) sspe += wv[i] * (yv[i] - gm) * (yv[i] - gm);
    }
    // Example: 6 rows at 3 distinct x with degree 1 give dfpe = 3 and dfe = 4; the difference of 1
    // is the lack-of-fit degree of freedom.
    const double dfpe = nobs - static_cast<double>(distinct), dfe = nobs - static_cast<double>(d) - 1;
    const double mse = dfe > 0 ? sse / dfe : kNaN;
    // Coefficients in x: sum c_j P_j(t), then t = scale x + offset (Horner).
    std::vector<double> gt(d + 1, 0.0), px(d + 1, 0.0);
    for (int64_t j = 0; j <= d; ++j)
        for (std::size_t k = 0; k < pt[j].size(); ++k) gt[k] += c[j] * pt[j][k];
    // Horner's scheme on whole polynomials: each pass replaces px by px * (scale x + offset) +
    // gt[k]. Before pass k, px has degree below d, so stopping the upward shift at l = d - 1 loses
    // nothing. Example: gt = {1, 2}, scale 1, offset -1 gives px = {2, 0}, then {-1, 2}, that is
    // 2x - 1.
    for (int64_t k = d; k >= 0; --k) {
        std::vector<double> nx(d + 1, 0.0);
        for (int64_t l = 0; l < d; ++l) {
            nx[l] += px[l] * offset;
            nx[l + 1] += px[l] * scale;
        }
        nx[d] += px[d] * offset;
        nx[0] += gt[k];
        px.swap(nx);
    }
    // Outputs.
    if (seq || lof) {
        double sse_j = sst;  // the error of the degree-j fit, from j = 0
        // Runs to the requested degree, so seq and lof each need 4 * degree values; rows above the
        // fitted degree are all 0.
        for (int64_t j = 1; j <= degree; ++j) {
            double row_s[4] = {0, 0, 0, 0}, row_l[4] = {0, 0, 0, 0};
            if (j <= d) {
                const double ss = c[j] * c[j] * norm[j];
                sse_j -= ss;
                row_s[0] = 1;
                row_s[1] = ss;
                // Every term is tested against the mean square error of the full degree-d fit, not
                // that of degree j.
                row_s[2] = ss / mse;
                row_s[3] = f_pvalue(row_s[2], 1, dfe);
                // sse_j - sspe can fall slightly below 0 by rounding, hence the max. At j =
                // distinct - 1 the curve can pass through every group mean, no degrees of freedom
                // remain, and F and its p-value are NaN.
                const double dflof = static_cast<double>(distinct - 1 - j), sslof = std::max(sse_j - sspe, 0.0);
                row_l[0] = dflof;
                row_l[1] = sslof;
                row_l[2] = dflof > 0 && dfpe > 0 ? (sslof / dflof) / (sspe / dfpe) : kNaN;
                row_l[3] = f_pvalue(row_l[2], dflof, dfpe);
            }
            for (int k = 0; k < 4; ++k) {
                if (seq) seq[(j - 1) * 4 + k] = static_cast<T>(row_s[k]);
                if (lof) lof[(j - 1) * 4 + k] = static_cast<T>(row_l[k]);
            }
        }
    }
    if (anova_out) {
        double tab[15];
        anova_table(tab, static_cast<double>(d), dfe, sst, sse, ybar);
        for (int j = 0; j < 15; ++j) anova_out[j] = static_cast<T>(tab[j]);
    }
    // Covers all n rows, including those left out of the fit: a NaN in x or y gives a NaN
    // residual, while a row dropped only for a NaN weight gets an ordinary one.
    if (resid)
        for (int64_t i = 0; i < n; ++i) {
            double f = 0;
            for (int64_t k = d; k >= 0; --k) f = f * static_cast<double>(x[i]) + px[k];
            resid[i] = static_cast<T>(static_cast<double>(y[i]) - f);
        }
    if (xmean_out) *xmean_out = static_cast<T>(xbar);
    if (xvar_out) {
        double v = 0;
        for (int64_t i = 0; i < m; ++i) v += wv[i] * (static_cast<double>(x[rows[i]]) - xbar) * (static_cast<double>(x[rows[i]]) - xbar);
        *xvar_out = static_cast<T>(nobs > 1 ? v / (wsum * (nobs - 1) / nobs) : kNaN);
    }
    if (dfpe_out) *dfpe_out = static_cast<int64_t>(dfpe);
    if (sspe_out) *sspe_out = static_cast<T>(sspe);
    void *record = nullptr;
    const bool dbl = sizeof(T) == 8;
    if (info_out) {
        // Sized by the fitted degree d, which may be lower than the requested one.
        record = hand_out(static_cast<std::size_t>(poly_bytes(d, dbl)));
        char *r = static_cast<char *>(record);
        const int64_t e = sizeof(T), h = poly_header(dbl);
        const T head[4] = {static_cast<T>(dfe), static_cast<T>(sse), static_cast<T>(scale), static_cast<T>(offset)};
        std::memcpy(r + h, head, sizeof head);
        std::memcpy(r + poly_data(dbl) - 8, &d, 8);
        const std::vector<double> *src[4] = {&a, &b, &c, &norm};
        int64_t off = poly_data(dbl);
        for (int i = 0; i < 4; ++i) {
            // The addresses are absolute and read_poly_record compares them with the block's own
            // position, so the record has to stay where it was allocated.
            const int64_t addr = static_cast<int64_t>(reinterpret_cast<intptr_t>(r + off));
            std::memcpy(r + h + 4 * e + 8 * i, &addr, 8);
            for (double v : *src[i]) {
                const T tv = static_cast<T>(v);
                std::memcpy(r + off, &tv, sizeof tv);
                off += e;
            }
        }
    }
    T *out = coef_user;
    if (!coef_given) {
        // If this allocation throws, the record is given back. *info_out has not been written yet,
        // so the caller never receives the address of a released block.
        try {
            out = static_cast<T *>(hand_out(static_cast<std::size_t>(degree + 1) * sizeof(T)));
        } catch (...) {
            take_back(record);
            throw;
        }
    }
    // A caller's own array must hold degree + 1 values even when the degree was lowered.
    for (int64_t k = 0; k <= degree; ++k) out[k] = static_cast<T>(k <= d ? px[k] : 0.0);
    if (info_out) *info_out = record;
    return out;
}

}  // namespace

}  // namespace numlib::reg

using namespace numlib;

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_poly_regression,
                      (int64_t n, float *x, float *y, int64_t degree, ...), degree,
                      reg::poly_fit<float>("imsls_f_poly_regression", n, x, y, degree, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_poly_regression,
                      (int64_t n, double *x, double *y, int64_t degree, ...), degree,
                      reg::poly_fit<double>("imsls_d_poly_regression", n, x, y, degree, ap))

extern "C" int64_t numlib_poly_record_bytes(int64_t d, int64_t elem) {
    // Returns 0 for a degree or element size that no record can have; the limit on d is the one
    // read_poly_record applies.
    if (d < 0 || d > (int64_t{1} << 40) || (elem != 4 && elem != 8)) return 0;
    return reg::poly_bytes(d, elem == 8);
}
