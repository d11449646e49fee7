// Selection of regressors on the centred, weighted cross-products matrix:
// best subsets by a branch-and-bound search over sweeps (Furnival and
// Wilson's bound: a subset never fits better than any of its supersets),
// and Efroymson's forward-backward stepwise method on the correlation
// matrix. Both use the symmetric sweep: after sweeping a set S the S block
// holds -(X'X)^-1, the S rows of the last column the coefficients and the
// last diagonal element the residual sum of squares.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include <boost/math/distributions/fisher_f.hpp>
#include <boost/math/distributions/students_t.hpp>

#include <numlib/regression_select.h>

#include "errors.hpp"
#include "options.hpp"
#include "regression.hpp"

namespace numlib::reg {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The centred cross-products of (x, y), m = c + 1 by rows, the number of
// observations behind them and the weighted mean of y (NaN when only the
// matrix was given).
struct Cross {
    int m = 0;
    std::vector<double> a;
    double nobs = 0, ybar = kNaN;
};

[[noreturn]] void null_address(const char *entry, int64_t code) {
    terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: The address given with option %lld is null.", entry,
             static_cast<long long>(code));
}

template <class T>
Cross cross_products(const char *entry, int64_t n, int64_t c, const T *x, const T *y, const T *w, const T *f,
                     bool have_cov, int64_t nobs, const T *cov) {
    const Half h = Half::Stat;
    Cross s;
    s.m = int32_arg(h, c, "number of candidate variables") + 1;
    const int m = s.m;
    s.a.assign(static_cast<size_t>(m) * m, 0.0);
    if (have_cov) {
        if (nobs < 2)
            terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE,
                     "The number of observations behind the matrix is %lld; it must be at least 2.",
                     static_cast<long long>(nobs));
        for (int i = 0; i < m; ++i)
            for (int j = 0; j < m; ++j) {
                const double v = 0.5 * (static_cast<double>(cov[i * m + j]) + static_cast<double>(cov[j * m + i]));
                if (!std::isfinite(v) || (i == j && v < 0))
                    terminal(h, NUMLIB_STAT_COV_NOT_POS_DEF,
                             "%s: element (%d, %d) of the cross-products matrix is %g.", entry, i, j, v);
                s.a[static_cast<size_t>(i) * m + j] = v;
            }
        s.nobs = static_cast<double>(nobs);
        return s;
    }
    if (n < 1)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    const int nn = int32_arg(h, n, "number of observations");
    if (!x || !y) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: X or Y is null.", entry);
    std::vector<int> rows;
    std::vector<double> u;
    double usum = 0;
    for (int i = 0; i < nn; ++i) {
        bool nan = std::isnan(static_cast<double>(y[i]));
        for (int64_t j = 0; j < c && !nan; ++j) nan = std::isnan(static_cast<double>(x[i * c + j]));
        const double wi = w ? static_cast<double>(w[i]) : 1.0, fi = f ? static_cast<double>(f[i]) : 1.0;
        if (nan || std::isnan(wi) || std::isnan(fi)) continue;
        if (wi < 0) terminal(h, NUMLIB_STAT_NEG_WEIGHT, "The weight of row %d is %g; it must not be negative.", i, wi);
        if (fi < 0)
            terminal(h, NUMLIB_STAT_NEGATIVE_FREQUENCY, "The frequency of row %d is %g; it must not be negative.", i, fi);
        if (wi * fi <= 0) continue;
        rows.push_back(i);
        u.push_back(wi * fi);
        usum += wi * fi;
        s.nobs += fi;
    }
    if (rows.empty())
        terminal(h, NUMLIB_STAT_ZERO_SUM_OF_WEIGHTS, "No observation without missing values has a positive weight.");
    auto value = [&](int i, int j) {
        return j < m - 1 ? static_cast<double>(x[static_cast<int64_t>(i) * c + j]) : static_cast<double>(y[i]);
    };
    std::vector<double> mean(static_cast<size_t>(m), 0.0), d(static_cast<size_t>(m));
    for (size_t r = 0; r < rows.size(); ++r)
        for (int j = 0; j < m; ++j) mean[j] += u[r] * value(rows[r], j);
    for (double &v : mean) v /= usum;
    for (size_t r = 0; r < rows.size(); ++r) {
        for (int j = 0; j < m; ++j) d[j] = value(rows[r], j) - mean[j];
        for (int i = 0; i < m; ++i)
            for (int j = i; j < m; ++j) s.a[static_cast<size_t>(i) * m + j] += u[r] * d[i] * d[j];
    }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < i; ++j) s.a[static_cast<size_t>(i) * m + j] = s.a[static_cast<size_t>(j) * m + i];
    s.ybar = mean[m - 1];
    return s;
}

// Sweeps pivot k of the m x m matrix a when its diagonal exceeds tol times
// ref (the pivot's unswept diagonal); false, a unchanged, otherwise.
bool sweep(std::vector<double> &a, int m, int k, double ref, double tol) {
    const double d = a[static_cast<size_t>(k) * m + k];
    if (!(ref > 0) || !(d > tol * ref)) return false;
    double *ak = &a[static_cast<size_t>(k) * m];
    for (int i = 0; i < m; ++i) {
        if (i == k) continue;
        double *ai = &a[static_cast<size_t>(i) * m];
        const double b = ai[k] / d;
        if (b == 0) continue;
        for (int j = 0; j < m; ++j)
            if (j != k) ai[j] -= b * ak[j];
    }
    for (int j = 0; j < m; ++j)
        if (j != k) {
            ak[j] /= d;
            a[static_cast<size_t>(j) * m + k] = ak[j];
        }
    ak[k] = -1 / d;
    return true;
}

double t_two_sided(double t, double df) {
    if (!(df > 0) || !std::isfinite(t)) return kNaN;
    return 2 * boost::math::cdf(boost::math::complement(boost::math::students_t_distribution<double>(df), std::fabs(t)));
}

double f_upper(double f, double df1, double df2) {
    if (!(df1 > 0) || !(df2 > 0) || std::isnan(f)) return kNaN;
    if (f == kInf) return 0;
    if (f <= 0) return 1;
    return boost::math::cdf(boost::math::complement(boost::math::fisher_f_distribution<double>(df1, df2), f));
}

// ---- best subsets ----

const OptionRule kSelectionOptions[] = {
    {NUMLIB_OPT_SEL_NO_PRINT, ""},      {NUMLIB_OPT_SEL_WEIGHTS, "a"},       {NUMLIB_OPT_SEL_FREQUENCIES, "a"},
    {NUMLIB_OPT_SEL_R_SQUARED, "i"},    {NUMLIB_OPT_SEL_ADJ_R_SQUARED, ""},  {NUMLIB_OPT_SEL_MALLOWS_CP, ""},
    {NUMLIB_OPT_SEL_MAX_N_BEST, "i"},   {NUMLIB_OPT_SEL_MAX_N_GOOD, "i"},    {NUMLIB_OPT_SEL_COV_NOBS, "ia"},
    {NUMLIB_OPT_SEL_CRITERIONS, "aa"},  {NUMLIB_OPT_SEL_VARIABLES, "aa"},    {NUMLIB_OPT_SEL_COEF_STATISTICS, "aa"},
};

struct Subset {
    double rss;
    std::vector<int> vars;  // ascending
};

// Branch and bound: node (I, next) holds the matrix swept on I; its
// children add one variable j >= next. The subtree of child j holds subsets
// of I + {j .. c-1}, none fitting better than that set, whose residual sum
// comes from sweeping j .. c-1 on a copy (last first). Variables are taken
// in decreasing order of what dropping them from the full model costs, so
// that the sets left for later children lack the strong ones and their
// bounds prune early.
class Search {
public:
    Search(const Cross &s, int nsize, int good, double tol) : m_(s.m), c_(s.m - 1), nsize_(nsize), good_(good), tol_(tol) {
        lists_.resize(static_cast<size_t>(nsize) + 1);
        const int y = m_ - 1;
        std::vector<double> full(s.a), cost(static_cast<size_t>(c_), -1.0);
        for (int j = 0; j < c_; ++j)
            if (sweep(full, m_, j, s.a[static_cast<size_t>(j) * m_ + j], tol)) {
                const double b = full[static_cast<size_t>(j) * m_ + y];
                cost[j] = b * b / -full[static_cast<size_t>(j) * m_ + j];
            }
        order_.resize(static_cast<size_t>(m_));
        for (int j = 0; j < m_; ++j) order_[j] = j;
        std::stable_sort(order_.begin(), order_.end() - 1, [&](int p, int q) { return cost[p] > cost[q]; });
        a_.resize(s.a.size());
        for (int i = 0; i < m_; ++i)
            for (int j = 0; j < m_; ++j)
                a_[static_cast<size_t>(i) * m_ + j] = s.a[static_cast<size_t>(order_[i]) * m_ + order_[j]];
    }
    void run() {
        std::vector<int> in;
        descend(a_, in, 0);
    }
    // Kept subsets of a size, best first, in original variable numbers.
    const std::vector<Subset> &list(int size) const { return lists_[size]; }

private:
    double ref(int k) const { return a_[static_cast<size_t>(k) * m_ + k]; }
    double worst(int size) const {
        const auto &l = lists_[size];
        return static_cast<int>(l.size()) < good_ ? kInf : l.back().rss;
    }
    void keep(int size, double rss, const std::vector<int> &in) {
        auto &l = lists_[size];
        if (static_cast<int>(l.size()) >= good_ && !(rss < l.back().rss)) return;
        std::vector<int> vars(in.size());
        for (size_t k = 0; k < in.size(); ++k) vars[k] = order_[in[k]];
        std::sort(vars.begin(), vars.end());
        auto at = std::upper_bound(l.begin(), l.end(), rss, [](double v, const Subset &e) { return v < e.rss; });
        l.insert(at, Subset{rss, std::move(vars)});
        if (static_cast<int>(l.size()) > good_) l.pop_back();
    }
    void descend(const std::vector<double> &a, std::vector<int> &in, int next) {
        const int size = static_cast<int>(in.size()) + 1;
        if (size > nsize_ || next >= c_) return;
        const int y = m_ - 1;
        std::vector<double> bound(static_cast<size_t>(c_), kInf), b(a);
        for (int j = c_ - 1; j >= next; --j) {
            sweep(b, m_, j, ref(j), tol_);
            bound[j] = b[static_cast<size_t>(y) * m_ + y];
        }
        std::vector<double> child;
        for (int j = next; j < c_; ++j) {
            const int top = std::min(nsize_, size + (c_ - 1 - j));
            bool open = false;
            for (int sz = size; sz <= top && !open; ++sz) open = bound[j] < worst(sz);
            if (!open) continue;
            child = a;
            if (!sweep(child, m_, j, ref(j), tol_)) continue;  // dependent on I
            in.push_back(j);
            keep(size, child[static_cast<size_t>(y) * m_ + y], in);
            descend(child, in, j + 1);
            in.pop_back();
        }
    }

    int m_, c_, nsize_, good_;
    double tol_;
    std::vector<int> order_;  // search position -> variable (the dependent last)
    std::vector<double> a_;   // the cross-products in search order
    std::vector<std::vector<Subset>> lists_;
};

enum SelCrit { R2, ADJ_R2, CP };

template <class T>
void selection(const char *entry, int64_t n, int64_t c, const T *x, const T *y, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, kSelectionOptions);
    const T *w = nullptr, *f = nullptr, *cov = nullptr;
    int64_t nobs = 0, r2_size = 0, nbest = 1, ngood = 10;
    bool have_cov = false, r2_given = false;
    int n_crit = 0;
    SelCrit crit = R2;
    int64_t *crit_index = nullptr, *var_index = nullptr, *vars_out = nullptr, *coef_index = nullptr;
    T *crit_out = nullptr, *coef_out = nullptr;
    for (const Option &o : opts) {
        for (int i = 0; i < o.n; ++i) {
            const char *rule = nullptr;
            for (const OptionRule &r : kSelectionOptions)
                if (r.code == o.code) rule = r.values;
            if (rule && rule[i] == 'a' && !o.v[i].a) null_address(entry, o.code);
        }
        switch (o.code) {
            case NUMLIB_OPT_SEL_WEIGHTS: w = static_cast<const T *>(o.v[0].a); break;
            case NUMLIB_OPT_SEL_FREQUENCIES: f = static_cast<const T *>(o.v[0].a); break;
            case NUMLIB_OPT_SEL_R_SQUARED: ++n_crit; crit = R2; r2_size = o.v[0].i; r2_given = true; break;
            case NUMLIB_OPT_SEL_ADJ_R_SQUARED: ++n_crit; crit = ADJ_R2; break;
            case NUMLIB_OPT_SEL_MALLOWS_CP: ++n_crit; crit = CP; break;
            case NUMLIB_OPT_SEL_MAX_N_BEST: nbest = o.v[0].i; break;
            case NUMLIB_OPT_SEL_MAX_N_GOOD: ngood = o.v[0].i; break;
            case NUMLIB_OPT_SEL_COV_NOBS:
                have_cov = true;
                nobs = o.v[0].i;
                cov = static_cast<const T *>(o.v[1].a);
                break;
            case NUMLIB_OPT_SEL_CRITERIONS:
                crit_index = static_cast<int64_t *>(o.v[0].a);
                crit_out = static_cast<T *>(o.v[1].a);
                break;
            case NUMLIB_OPT_SEL_VARIABLES:
                var_index = static_cast<int64_t *>(o.v[0].a);
                vars_out = static_cast<int64_t *>(o.v[1].a);
                break;
            case NUMLIB_OPT_SEL_COEF_STATISTICS:
                coef_index = static_cast<int64_t *>(o.v[0].a);
                coef_out = static_cast<T *>(o.v[1].a);
                break;
            default: break;
        }
    }
    if (n_crit > 1)
        terminal(h, NUMLIB_STAT_MUT_EXCLUSIVE, "Only one of the options %d, %d and %d may be given.",
                 NUMLIB_OPT_SEL_R_SQUARED, NUMLIB_OPT_SEL_ADJ_R_SQUARED, NUMLIB_OPT_SEL_MALLOWS_CP);
    if (c < 1)
        terminal(h, NUMLIB_STAT_NO_REGRESSORS, "The number of candidate variables is %lld; it must be at least 1.",
                 static_cast<long long>(c));
    const int64_t nsize = crit == R2 && r2_given ? r2_size : c;
    if (nsize < 1 || nsize > c)
        terminal(h, NUMLIB_STAT_SUBSET_SIZE_ERROR, "The largest subset size is %lld; it must be from 1 to %lld.",
                 static_cast<long long>(nsize), static_cast<long long>(c));
    if (nbest < 1 || ngood < nbest)
        terminal(h, NUMLIB_STAT_SUBSET_SIZE_ERROR,
                 "max_n_best is %lld and max_n_good_saved %lld; they must satisfy 1 <= max_n_best <= max_n_good_saved.",
                 static_cast<long long>(nbest), static_cast<long long>(ngood));
    const Cross s = cross_products(entry, n, c, x, y, w, f, have_cov, nobs, cov);
    const int m = s.m, yy = m - 1;
    const double tol = 100 * (sizeof(T) == 8 ? DBL_EPSILON : FLT_EPSILON);
    const double sst = s.a[static_cast<size_t>(yy) * m + yy], N = s.nobs;
    // The full model's error variance, for Cp.
    double sigma2 = kNaN;
    if (crit == CP) {
        std::vector<double> full(s.a);
        int rank = 0;
        for (int j = 0; j < m - 1; ++j)
            if (sweep(full, m, j, s.a[static_cast<size_t>(j) * m + j], tol)) ++rank;
        const double dfe = N - 1 - rank;
        sigma2 = dfe > 0 ? full[static_cast<size_t>(yy) * m + yy] / dfe : kNaN;
        if (!(sigma2 > 0))
            terminal(h, NUMLIB_STAT_MALLOWS_CP_ERROR,
                     "Mallows' Cp needs a positive error variance of the full model; it has %g degrees of freedom.", dfe);
    }
    Search search(s, static_cast<int>(nsize), static_cast<int>(std::min<int64_t>(ngood, INT32_MAX)), tol);
    search.run();
    auto value = [&](double rss, int size) {
        switch (crit) {
            case ADJ_R2: return N - size - 1 > 0 && sst > 0 ? 1 - (rss / (N - size - 1)) / (sst / (N - 1)) : kNaN;
            case CP: return rss / sigma2 + 2 * (size + 1) - N;
            default: return sst > 0 ? 1 - rss / sst : kNaN;
        }
    };
    // Criterion values and variables, per size, best first.
    int64_t at_c = 0, at_v = 0;
    for (int64_t size = 1; size <= nsize; ++size) {
        if (crit_index) crit_index[size - 1] = at_c;
        for (const Subset &e : search.list(static_cast<int>(size))) {
            if (crit_out) crit_out[at_c] = static_cast<T>(value(e.rss, static_cast<int>(size)));
            ++at_c;
            for (int v : e.vars) {
                if (vars_out) vars_out[at_v] = v;
                ++at_v;
            }
        }
    }
    if (crit_index) crit_index[nsize] = at_c;
    if (var_index) {
        // Offsets of the subsets' first variables.
        int64_t at = 0;
        for (int64_t size = 1; size <= nsize; ++size) {
            var_index[size - 1] = at;
            at += size * static_cast<int64_t>(search.list(static_cast<int>(size)).size());
        }
        var_index[nsize] = at;
    }
    if (!coef_index && !coef_out) return;
    // The best regressions: max_n_best per size for R-squared, overall for
    // the others (ties to the smaller subset).
    std::vector<const Subset *> best;
    int64_t slots = 0;
    if (crit == R2) {
        slots = nsize * nbest;
        for (int64_t size = 1; size <= nsize; ++size) {
            const auto &l = search.list(static_cast<int>(size));
            for (int64_t i = 0; i < nbest; ++i) best.push_back(i < static_cast<int64_t>(l.size()) ? &l[i] : nullptr);
        }
    } else {
        slots = nbest;
        std::vector<const Subset *> all;
        for (int64_t size = 1; size <= nsize; ++size)
            for (const Subset &e : search.list(static_cast<int>(size))) all.push_back(&e);
        std::stable_sort(all.begin(), all.end(), [&](const Subset *p, const Subset *q) {
            const double vp = value(p->rss, static_cast<int>(p->vars.size())),
                         vq = value(q->rss, static_cast<int>(q->vars.size()));
            return crit == CP ? vp < vq : vp > vq;
        });
        for (int64_t i = 0; i < nbest; ++i) best.push_back(i < static_cast<int64_t>(all.size()) ? all[i] : nullptr);
    }
    int64_t row = 0;
    std::vector<double> a;
    for (int64_t k = 0; k < slots; ++k) {
        if (coef_index) coef_index[k] = row;
        const Subset *e = best[static_cast<size_t>(k)];
        if (!e) continue;
        a = s.a;
        for (int v : e->vars) sweep(a, m, v, s.a[static_cast<size_t>(v) * m + v], tol);
        const double dfe = N - 1 - static_cast<double>(e->vars.size());
        const double s2 = dfe > 0 ? e->rss / dfe : kNaN;
        for (int v : e->vars) {
            const double b = a[static_cast<size_t>(v) * m + yy], se = std::sqrt(-a[static_cast<size_t>(v) * m + v] * s2);
            if (coef_out) {
                T *r = coef_out + 5 * row;
                r[0] = static_cast<T>(v);
                r[1] = static_cast<T>(b);
                r[2] = static_cast<T>(se);
                r[3] = static_cast<T>(b / se);
                r[4] = static_cast<T>(t_two_sided(b / se, dfe));
            }
            ++row;
        }
    }
    if (coef_index) coef_index[slots] = row;
}

// ---- stepwise ----

const OptionRule kStepwiseOptions[] = {
    {NUMLIB_OPT_STEP_FIRST, ""},        {NUMLIB_OPT_STEP_INTERMEDIATE, ""}, {NUMLIB_OPT_STEP_LAST, ""},
    {NUMLIB_OPT_STEP_ALL, ""},          {NUMLIB_OPT_STEP_FORWARD, ""},      {NUMLIB_OPT_STEP_BACKWARD, ""},
    {NUMLIB_OPT_STEP_STEPWISE, ""},     {NUMLIB_OPT_SEL_WEIGHTS, "a"},      {NUMLIB_OPT_SEL_FREQUENCIES, "a"},
    {NUMLIB_OPT_SEL_COV_NOBS, "ia"},    {NUMLIB_OPT_STEP_FORCE, "i"},       {NUMLIB_OPT_STEP_LEVELS, "a"},
    {NUMLIB_OPT_STEP_N_STEPS, "i"},     {NUMLIB_OPT_STEP_P_IN, "a"},        {NUMLIB_OPT_STEP_P_OUT, "a"},
    {NUMLIB_OPT_STEP_TOLERANCE, "a"},   {NUMLIB_OPT_STEP_ANOVA_TABLE, "a"}, {NUMLIB_OPT_STEP_COEF_T_TESTS, "a"},
    {NUMLIB_OPT_STEP_COEF_VIF, "a"},    {NUMLIB_OPT_STEP_END, "a"},         {NUMLIB_OPT_STEP_SWEPT, "a"},
    {NUMLIB_OPT_STEP_IN_MODEL, "a"},    {NUMLIB_OPT_STEP_HISTORY, "a"},
};

template <class T>
void stepwise(const char *entry, int64_t n, int64_t c, const T *x, const T *y, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, kStepwiseOptions);
    int istep = 3, dir = 0;
    int64_t n_steps = -2, n_force = 0, nobs = 0;
    const T *w = nullptr, *f = nullptr, *cov = nullptr, *p_in_in = nullptr, *p_out_in = nullptr, *tol_in = nullptr;
    const int64_t *levels_in = nullptr;
    bool have_cov = false;
    T *anova_out = nullptr, *tt_out = nullptr, *vif_out = nullptr, *swept_out = nullptr;
    int64_t *end_out = nullptr, *in_out = nullptr, *hist_out = nullptr;
    for (const Option &o : opts) {
        if (o.n > 0 && o.code != NUMLIB_OPT_STEP_FORCE && o.code != NUMLIB_OPT_STEP_N_STEPS) {
            const void *addr = o.code == NUMLIB_OPT_SEL_COV_NOBS ? o.v[1].a : o.v[0].a;
            if (!addr) null_address(entry, o.code);
        }
        switch (o.code) {
            case NUMLIB_OPT_STEP_FIRST: istep = 0; break;
            case NUMLIB_OPT_STEP_INTERMEDIATE: istep = 1; break;
            case NUMLIB_OPT_STEP_LAST: istep = 2; break;
            case NUMLIB_OPT_STEP_ALL: istep = 3; break;
            case NUMLIB_OPT_STEP_FORWARD: dir = 1; break;
            case NUMLIB_OPT_STEP_BACKWARD: dir = -1; break;
            case NUMLIB_OPT_STEP_STEPWISE: dir = 0; break;
            case NUMLIB_OPT_SEL_WEIGHTS: w = static_cast<const T *>(o.v[0].a); break;
            case NUMLIB_OPT_SEL_FREQUENCIES: f = static_cast<const T *>(o.v[0].a); break;
            case NUMLIB_OPT_SEL_COV_NOBS:
                have_cov = true;
                nobs = o.v[0].i;
                cov = static_cast<const T *>(o.v[1].a);
                break;
            case NUMLIB_OPT_STEP_FORCE: n_force = o.v[0].i; break;
            case NUMLIB_OPT_STEP_LEVELS: levels_in = static_cast<const int64_t *>(o.v[0].a); break;
            case NUMLIB_OPT_STEP_N_STEPS: n_steps = o.v[0].i; break;
            case NUMLIB_OPT_STEP_P_IN: p_in_in = static_cast<const T *>(o.v[0].a); break;
            case NUMLIB_OPT_STEP_P_OUT: p_out_in = static_cast<const T *>(o.v[0].a); break;
            case NUMLIB_OPT_STEP_TOLERANCE: tol_in = static_cast<const T *>(o.v[0].a); break;
            case NUMLIB_OPT_STEP_ANOVA_TABLE: anova_out = static_cast<T *>(o.v[0].a); break;
            case NUMLIB_OPT_STEP_COEF_T_TESTS: tt_out = static_cast<T *>(o.v[0].a); break;
            case NUMLIB_OPT_STEP_COEF_VIF: vif_out = static_cast<T *>(o.v[0].a); break;
            case NUMLIB_OPT_STEP_END: end_out = static_cast<int64_t *>(o.v[0].a); break;
            case NUMLIB_OPT_STEP_SWEPT: swept_out = static_cast<T *>(o.v[0].a); break;
            case NUMLIB_OPT_STEP_IN_MODEL: in_out = static_cast<int64_t *>(o.v[0].a); break;
            case NUMLIB_OPT_STEP_HISTORY: hist_out = static_cast<int64_t *>(o.v[0].a); break;
            default: break;
        }
    }
    if (c < 1)
        terminal(h, NUMLIB_STAT_NO_REGRESSORS, "The number of candidate variables is %lld; it must be at least 1.",
                 static_cast<long long>(c));
    const double p_in = p_in_in ? static_cast<double>(*p_in_in) : 0.05;
    const double p_out = p_out_in ? static_cast<double>(*p_out_in) : 0.10;
    const double tol = tol_in ? static_cast<double>(*tol_in) : 100 * (sizeof(T) == 8 ? DBL_EPSILON : FLT_EPSILON);
    if (!(p_in > 0 && p_in < 1)) terminal(h, NUMLIB_STAT_P_IN_RANGE, "The p-value to enter is %g; it must lie in (0, 1).", p_in);
    if (!(p_out > 0 && p_out < 1))
        terminal(h, NUMLIB_STAT_P_OUT_RANGE, "The p-value to leave is %g; it must lie in (0, 1).", p_out);
    if (p_in > p_out)
        terminal(h, NUMLIB_STAT_IN_GT_OUT, "The p-value to enter, %g, exceeds the p-value to leave, %g.", p_in, p_out);
    if (!(tol >= 0 && tol < 1))
        terminal(h, NUMLIB_STAT_TOLERANCE_RANGE, "The tolerance is %g; it must lie in [0, 1).", tol);
    if (n_steps == -2) n_steps = istep <= 1 ? 1 : -1;
    if (n_steps < -1)
        terminal(h, NUMLIB_STAT_ISTEP, "The number of steps is %lld; it must be -1 or at least 0.",
                 static_cast<long long>(n_steps));
    if (n_force < 0)
        terminal(h, NUMLIB_STAT_LEVEL_MINIMUM, "The number of forced levels is %lld; it must not be negative.",
                 static_cast<long long>(n_force));
    const Cross s = cross_products(entry, n, c, x, y, w, f, have_cov, nobs, cov);
    const int m = s.m, nc = m - 1, yy = m - 1;
    std::vector<int64_t> level(static_cast<size_t>(nc), 1);
    if (levels_in) {
        for (int j = 0; j < nc; ++j) {
            if (levels_in[j] < 0)
                terminal(h, NUMLIB_STAT_LEVEL_MINIMUM, "The level of variable %d is %lld; it must not be negative.", j,
                         static_cast<long long>(levels_in[j]));
            if (levels_in[j] > nc)
                terminal(h, NUMLIB_STAT_LEVEL_MAXIMUM, "The level of variable %d is %lld; it must be at most %d.", j,
                         static_cast<long long>(levels_in[j]), nc);
            level[j] = levels_in[j];
        }
        if (levels_in[nc] != -1)
            terminal(h, NUMLIB_STAT_LEVEL_DEPENDENT, "The last level (the dependent variable's) is %lld; it must be -1.",
                     static_cast<long long>(levels_in[nc]));
    }
    auto forced = [&](int j) { return level[j] > 0 && level[j] <= n_force; };
    // Correlation scale: variables without variance never enter.
    std::vector<double> scale(static_cast<size_t>(m), 0.0), r0(static_cast<size_t>(m) * m, 0.0);
    for (int i = 0; i < m; ++i) {
        const double d = s.a[static_cast<size_t>(i) * m + i];
        scale[i] = d > 0 ? 1 / std::sqrt(d) : 0;
    }
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) r0[static_cast<size_t>(i) * m + j] = s.a[static_cast<size_t>(i) * m + j] * scale[i] * scale[j];
    const double N = s.nobs;
    std::vector<char> in(static_cast<size_t>(nc), 0);
    std::vector<int64_t> history(static_cast<size_t>(nc), 0);
    std::vector<double> r;
    int n_in = 0;
    // The matrix swept on the current model, from the start each time.
    auto resweep = [&]() {
        r = r0;
        n_in = 0;
        for (int j = 0; j < nc; ++j)
            if (in[j]) {
                if (!sweep(r, m, j, r0[static_cast<size_t>(j) * m + j], tol)) {
                    in[j] = 0;
                    raise(h, NUMLIB_WARNING, NUMLIB_STAT_LINEAR_DEPENDENCE_1,
                          "Variable %d depends linearly on the variables in the model (tolerance %g); it is left out.",
                          j, tol);
                } else {
                    ++n_in;
                }
            }
    };
    for (int j = 0; j < nc; ++j) in[j] = forced(j) || (dir == -1 && level[j] > 0);
    resweep();
    auto rss = [&] { return r[static_cast<size_t>(yy) * m + yy]; };
    auto can_enter = [&](int j) {
        return !in[j] && level[j] > 0 && r0[static_cast<size_t>(j) * m + j] > 0 &&
               r[static_cast<size_t>(j) * m + j] > tol * r0[static_cast<size_t>(j) * m + j];
    };
    std::set<std::vector<char>> seen{in};
    int64_t step = 0;
    bool done = false;
    while (n_steps < 0 || step < n_steps) {
        const double dfe = N - 1 - n_in;
        int leave = -1, enter = -1;
        if (dir <= 0) {
            // The variable of the highest level in the model with the
            // smallest F to leave.
            int64_t top = 0;
            for (int j = 0; j < nc; ++j)
                if (in[j] && !forced(j)) top = std::max(top, level[j]);
            double fmin = kInf;
            for (int j = 0; j < nc && dfe > 0; ++j) {
                if (!in[j] || forced(j) || level[j] != top) continue;
                const double b = r[static_cast<size_t>(j) * m + yy], g = -r[static_cast<size_t>(j) * m + j];
                const double fj = (b * b / g) / (rss() / dfe);
                if (fj < fmin) {
                    fmin = fj;
                    leave = j;
                }
            }
            if (leave >= 0 && !(f_upper(fmin, 1, dfe) > p_out)) leave = -1;
        }
        if (leave < 0 && dir >= 0 && dfe - 1 > 0) {
            // The variable of the lowest level outside with the largest F to enter.
            int64_t low = INT64_MAX;
            for (int j = 0; j < nc; ++j)
                if (can_enter(j)) low = std::min(low, level[j]);
            double fmax = -1;
            for (int j = 0; j < nc; ++j) {
                if (!can_enter(j) || level[j] != low) continue;
                const double b = r[static_cast<size_t>(j) * m + yy], g = r[static_cast<size_t>(j) * m + j];
                const double red = b * b / g, rest = std::max(rss() - red, 0.0);
                const double fj = rest > 0 ? red / (rest / (dfe - 1)) : kInf;
                if (fj > fmax) {
                    fmax = fj;
                    enter = j;
                }
            }
            if (enter >= 0 && !(f_upper(fmax, 1, dfe - 1) <= p_in)) enter = -1;
        }
        if (leave < 0 && enter < 0) {
            done = true;
            break;
        }
        ++step;
        const int j = leave >= 0 ? leave : enter;
        in[j] = leave >= 0 ? 0 : 1;
        history[j] = leave >= 0 ? -step : step;
        resweep();
        if (!seen.insert(in).second) {
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_CYCLING_IS_OCCURING,
                  "Variable %d %s the model again at step %lld: the selection cycles and stops.", j,
                  leave >= 0 ? "leaves" : "enters", static_cast<long long>(step));
            done = true;
            break;
        }
    }
    if (n_in == 0 && done)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_NO_VARIABLES_ENTERED, "No variable is in the final model.");
    // Outputs on the scale of the data: the cross-products swept on the model.
    std::vector<double> a(s.a);
    for (int j = 0; j < nc; ++j)
        if (in[j]) sweep(a, m, j, s.a[static_cast<size_t>(j) * m + j], 0);
    const double sse = a[static_cast<size_t>(yy) * m + yy], sst = s.a[static_cast<size_t>(yy) * m + yy];
    const double dfe = N - 1 - n_in;
    if (anova_out) {
        double t[15];
        anova_table(t, n_in, dfe, sst, sse, s.ybar);
        for (int i = 0; i < 15; ++i) anova_out[i] = static_cast<T>(t[i]);
    }
    for (int j = 0; j < nc; ++j) {
        const double ajj = a[static_cast<size_t>(j) * m + j], a0 = s.a[static_cast<size_t>(j) * m + j],
                     ajy = a[static_cast<size_t>(j) * m + yy];
        double b = kNaN, se = kNaN, df = dfe, vif = kNaN;
        if (in[j]) {
            b = ajy;
            se = std::sqrt(-ajj * (dfe > 0 ? sse / dfe : kNaN));
            vif = -ajj * a0;
        } else if (level[j] > 0 && a0 > 0 && ajj > tol * a0) {
            // As if it entered next.
            df = dfe - 1;
            b = ajy / ajj;
            se = std::sqrt(df > 0 ? std::max(sse - ajy * ajy / ajj, 0.0) / df / ajj : kNaN);
            vif = a0 / ajj;
        }
        if (tt_out) {
            T *row = tt_out + 4 * j;
            row[0] = static_cast<T>(b);
            row[1] = static_cast<T>(se);
            row[2] = static_cast<T>(b / se);
            row[3] = static_cast<T>(t_two_sided(b / se, df));
        }
        if (vif_out) vif_out[j] = static_cast<T>(vif);
        if (in_out) in_out[j] = in[j] ? 1 : -1;
        if (hist_out) hist_out[j] = history[j];
    }
    if (in_out) in_out[nc] = -1;
    if (hist_out) hist_out[nc] = 0;
    if (swept_out)
        for (size_t i = 0; i < a.size(); ++i) swept_out[i] = static_cast<T>(a[i]);
    if (end_out) *end_out = done ? 1 : 0;
}

}  // namespace

}  // namespace numlib::reg

using namespace numlib;

// The entries: T the precision of the caller's data.
#define NUMLIB_SELECT_ENTRY(T, name, fn)                                                             \
    extern "C" void name(int64_t n, int64_t c, T *x, T *y, ...) {                                     \
        va_list ap;                                                                                   \
        va_start(ap, y);                                                                              \
        run_entry_void(Half::Stat, #name, [&] { reg::fn<T>(#name, n, c, x, y, ap); });                \
        va_end(ap);                                                                                   \
    }

NUMLIB_SELECT_ENTRY(float, imsls_f_regression_selection, selection)
NUMLIB_SELECT_ENTRY(double, imsls_d_regression_selection, selection)
NUMLIB_SELECT_ENTRY(float, imsls_f_regression_stepwise, stepwise)
NUMLIB_SELECT_ENTRY(double, imsls_d_regression_stepwise, stepwise)
