// Prediction from a regression record: fitted values, confidence,
// prediction and simultaneous limits, leverages and case diagnostics.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <algorithm>
#include <limits>
#include <vector>

#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <numlib/regression.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "regression.hpp"

namespace numlib::reg {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

const OptionRule kPredictOptions[] = {
    {NUMLIB_OPT_REG_RETURN_USER, "a"},   {NUMLIB_OPT_REG_WEIGHTS, "a"},          {NUMLIB_OPT_REG_CONFIDENCE, "a"},
    {NUMLIB_OPT_REG_Y, "a"},             {NUMLIB_OPT_REG_CI_MEAN, "aa"},         {NUMLIB_OPT_REG_PI_NEW, "aa"},
    {NUMLIB_OPT_REG_CI_SIMULTANEOUS, "aa"}, {NUMLIB_OPT_REG_LEVERAGE, "a"},      {NUMLIB_OPT_REG_RESIDUAL, "a"},
    {NUMLIB_OPT_REG_STANDARDIZED_RESIDUAL, "a"}, {NUMLIB_OPT_REG_DELETED_RESIDUAL, "a"},
    {NUMLIB_OPT_REG_COOKSD, "a"},        {NUMLIB_OPT_REG_DFFITS, "a"},
};

// What one row contributes: its fitted value and x'(X'WX)^-1 x.
struct RowFit {
    double fit, q;
};

// The options and per-row outputs shared by the linear and polynomial
// predictions; `row(i)` gives row i's fit. df, s2 and the number of
// parameters come from the record.
template <class T, class Row>
T *predict_rows(const char *entry, int64_t m, double df, double s2, int64_t npar, va_list ap, Row row) {
    OptionList opts;
    opts.read(Half::Stat, entry, 3, std::nullopt, ap, kPredictOptions);
    T *user = nullptr, *two[3][2] = {}, *lev = nullptr, *res = nullptr, *sres = nullptr, *dres = nullptr,
      *cook = nullptr, *dff = nullptr;
    const T *w = nullptr, *y = nullptr, *conf = nullptr;
    bool user_given = false;
    for (const Option &o : opts) {
        for (int i = 0; i < o.n; ++i)
            if (!o.v[i].a)
                terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: The address given with option %lld is null.",
                         entry, static_cast<long long>(o.code));
        T *a0 = static_cast<T *>(o.v[0].a), *a1 = o.n > 1 ? static_cast<T *>(o.v[1].a) : nullptr;
        switch (o.code) {
            case NUMLIB_OPT_REG_RETURN_USER: user = a0; user_given = true; break;
            case NUMLIB_OPT_REG_WEIGHTS: w = a0; break;
            case NUMLIB_OPT_REG_CONFIDENCE: conf = a0; break;
            case NUMLIB_OPT_REG_Y: y = a0; break;
            case NUMLIB_OPT_REG_CI_MEAN: two[0][0] = a0; two[0][1] = a1; break;
            case NUMLIB_OPT_REG_PI_NEW: two[1][0] = a0; two[1][1] = a1; break;
            case NUMLIB_OPT_REG_CI_SIMULTANEOUS: two[2][0] = a0; two[2][1] = a1; break;
            case NUMLIB_OPT_REG_LEVERAGE: lev = a0; break;
            case NUMLIB_OPT_REG_RESIDUAL: res = a0; break;
            case NUMLIB_OPT_REG_STANDARDIZED_RESIDUAL: sres = a0; break;
            case NUMLIB_OPT_REG_DELETED_RESIDUAL: dres = a0; break;
            case NUMLIB_OPT_REG_COOKSD: cook = a0; break;
            case NUMLIB_OPT_REG_DFFITS: dff = a0; break;
            default: break;
        }
    }
    if (m < 1)
        terminal(Half::Stat, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of rows to predict is %lld; it must be at least 1.",
                 static_cast<long long>(m));
    if ((res || sres || dres || cook || dff) && !y)
        terminal(Half::Stat, NUMLIB_STAT_SPECIFY_OBSERVED,
                 "Residuals and case statistics need the observed values of the dependent variable.");
    double level = 95;
    if (conf) {
        level = *conf;
        if (!(level > 0 && level < 100))
            terminal(Half::Stat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "The confidence level is %g; it must lie in (0, 100).", level);
    }
    const double s = std::sqrt(s2);
    double tq = kNaN, whq = kNaN;
    if (df > 0) {
        const double alpha = 1 - level / 100;
        tq = boost::math::quantile(boost::math::complement(boost::math::students_t_distribution<double>(df), alpha / 2));
        if (npar > 0)
            whq = std::sqrt(static_cast<double>(npar) *
                            boost::math::quantile(boost::math::complement(
                                boost::math::fisher_f_distribution<double>(static_cast<double>(npar), df), alpha)));
    }
    T *out = user;
    if (!user_given) out = static_cast<T *>(hand_out(static_cast<std::size_t>(m) * sizeof(T)));
    for (int64_t i = 0; i < m; ++i) {
        const RowFit rf = row(i);
        const double fit = rf.fit, q = rf.q;
        const double wi = w ? static_cast<double>(w[i]) : 1.0, h = wi * q, se = s * std::sqrt(q);
        out[i] = static_cast<T>(fit);
        const double half[3] = {tq * se, tq * s * std::sqrt(1 / wi + q), whq * se};
        for (int c = 0; c < 3; ++c)
            if (two[c][0]) {
                two[c][0][i] = static_cast<T>(fit - half[c]);
                two[c][1][i] = static_cast<T>(fit + half[c]);
            }
        if (lev) lev[i] = static_cast<T>(h);
        if (!y) continue;
        const double e = static_cast<double>(y[i]) - fit, ew = e * std::sqrt(wi);
        const double rs = ew / (s * std::sqrt(1 - h));
        const double sd2 = df > 1 ? (df * s2 - ew * ew / (1 - h)) / (df - 1) : kNaN;
        const double rd = ew / (std::sqrt(sd2) * std::sqrt(1 - h));
        if (res) res[i] = static_cast<T>(e);
        if (sres) sres[i] = static_cast<T>(rs);
        if (dres) dres[i] = static_cast<T>(rd);
        if (cook) cook[i] = static_cast<T>(rs * rs * h / (static_cast<double>(npar) * (1 - h)));
        if (dff) dff[i] = static_cast<T>(rd * std::sqrt(h / (1 - h)));
    }
    return out;
}

template <class T>
T *predict(const char *entry, void *record, int64_t m, const T *x, va_list ap) {
    const Model md = read_record(Half::Stat, entry, record, sizeof(T) == 8);
    const int64_t k = md.d.k, p = md.d.p, icpt = md.d.icpt, rank = md.rank;
    if (m > (int64_t{1} << 40) / std::max<int64_t>(k, 1))
        terminal(Half::Stat, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of rows to predict is too large.");
    if (!x && k > 0 && m > 0) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "X is null.");
    const double df = md.df_error, s2 = df > 0 ? md.a[kSscp][0] / df : kNaN;
    const std::vector<double> &R = md.a[kR];
    std::vector<double> v(static_cast<std::size_t>(p)), z(static_cast<std::size_t>(std::max<int64_t>(rank, 1)));
    return predict_rows<T>(entry, m, df, s2, rank, ap, [&](int64_t i) {
        // The row in parameter order, its fitted value and x'(R'R)^-1 x.
        double fit = 0;
        for (int64_t j = 0; j < p; ++j) {
            const double xv = j < icpt ? 1.0 : static_cast<double>(x[i * k + j - icpt]);
            fit += md.a[kCoef][j] * xv;
            v[j] = xv;
        }
        double q = 0;
        for (int64_t a = 0; a < rank; ++a) {
            double t = v[md.perm[a]];
            for (int64_t b = 0; b < a; ++b) t -= R[b * p + a] * z[b];
            z[a] = t / R[a * p + a];
            q += z[a] * z[a];
        }
        return RowFit{fit, q};
    });
}

template <class T>
T *poly_predict(const char *entry, void *record, int64_t m, const T *x, va_list ap) {
    const PolyModel pm = read_poly_record(Half::Stat, entry, record, sizeof(T) == 8);
    if (!x && m > 0) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "X is null.");
    const double s2 = pm.dfe > 0 ? pm.sse / pm.dfe : kNaN;
    std::vector<double> P(static_cast<std::size_t>(pm.d + 1));
    return predict_rows<T>(entry, m, pm.dfe, s2, pm.d + 1, ap, [&](int64_t i) {
        pm.basis(static_cast<double>(x[i]), P.data());
        double fit = 0, q = 0;
        for (int64_t j = 0; j <= pm.d; ++j) {
            fit += pm.coef[j] * P[j];
            q += P[j] * P[j] / pm.norm[j];
        }
        return RowFit{fit, q};
    });
}

}  // namespace

}  // namespace numlib::reg

using namespace numlib;

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_regression_prediction, (void *record, int64_t m, float *x, ...),
                      x, reg::predict<float>("imsls_f_regression_prediction", record, m, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_regression_prediction, (void *record, int64_t m, double *x, ...),
                      x, reg::predict<double>("imsls_d_regression_prediction", record, m, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_poly_prediction, (void *record, int64_t m, float *x, ...), x,
                      reg::poly_predict<float>("imsls_f_poly_prediction", record, m, x, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_poly_prediction, (void *record, int64_t m, double *x, ...), x,
                      reg::poly_predict<double>("imsls_d_poly_prediction", record, m, x, ap))
