// What the categorical and the survival models share beyond the design:
// the options of the same meaning, checked and read into one record, and
// the outputs every fit writes the same way.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include <numlib/catglm.h>

#include "errors.hpp"
#include "glm_design.hpp"
#include "options.hpp"

namespace numlib::glm {

// The shared option codes with their values.
inline constexpr OptionRule kSharedOptions[] = {
    {NUMLIB_CGLM_X_COL_DIM, "i"}, {NUMLIB_CGLM_IFRQ, "i"},         {NUMLIB_CGLM_IFIX, "i"},
    {NUMLIB_CGLM_IPAR, "i"},      {NUMLIB_CGLM_EPS, "a"},          {NUMLIB_CGLM_MAX_ITER, "i"},
    {NUMLIB_CGLM_NO_INTERCEPT, ""}, {NUMLIB_CGLM_EFFECTS, "iaa"},  {NUMLIB_CGLM_INIT_EST, "ia"},
    {NUMLIB_CGLM_MAX_CLASS, "i"}, {NUMLIB_CGLM_CLASS_INFO, "aa"},  {NUMLIB_CGLM_COEF_STAT, "a"},
    {NUMLIB_CGLM_CRITERION, "a"}, {NUMLIB_CGLM_COV, "a"},          {NUMLIB_CGLM_MEANS, "a"},
    {NUMLIB_CGLM_CASE, "a"},      {NUMLIB_CGLM_GRADIENT, "a"},     {NUMLIB_CGLM_OBS_STATUS, "a"},
    {NUMLIB_CGLM_N_MISSING, "a"},
};

// A null address among an option's "a" values: terminal.
inline void check_addresses(const Option &o, std::span<const OptionRule> rules) {
    // The rule whose code matches the option describes its values, one letter per value, so letter
    // i speaks for o.v[i]. For the effects option, "iaa", the count in v[0] is passed over and
    // v[1] and v[2] are tested. The loop ends at the shorter of o.n and the string, so an option
    // with fewer values than its rule is not read past its end.
    for (const OptionRule &r : rules)
        if (r.code == o.code)
            for (int i = 0; i < o.n && r.values[i]; ++i)
                if (r.values[i] == 'a' && !o.v[i].a)
                    terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER,
                             "The address given with option %lld is null.", static_cast<long long>(o.code));
}

// Holds one call's options and output addresses in precision T. The order of use is construction
// with the sizes, take for each option, build once the options are in, and the two write methods
// after the fit. The pointers are borrowed from the caller, so the arrays behind them must outlive
// this record.
template <class T>
struct Shared {
    Spec spec;
    // For the three column numbers -1 stands for a column that was not named, and build lets that
    // value through its range check.
    int64_t ifrq = -1, ifix = -1, ipar = -1, maxit = 30, n_init = -1;
    const T *eps = nullptr, *init = nullptr;
    // Null means the output was not asked for. The write methods test for it before storing
    // anything.
    T *class_values = nullptr, *coef_stat = nullptr, *crit = nullptr, *cov = nullptr, *means = nullptr,
      *case_out = nullptr, *grad = nullptr;
    // These outputs are 64-bit integers in both precisions, so they do not depend on T.
    int64_t *class_counts = nullptr, *status = nullptr, *n_missing = nullptr;

    Shared(int64_t n_obs, int64_t n_class, int64_t n_cont) {
        spec.n_obs = n_obs;
        spec.n_class = n_class;
        spec.n_continuous = n_cont;
        // The default row length of x leaves one column beyond the class and continuous ones: 2
        // class and 3 continuous variables give 6. The column dimension option replaces it in
        // take.
        spec.x_col_dim = n_class + n_cont + 1;
    }

    // Reads one option of the shared codes; false for any other code.
    bool take(const Option &o) {
        // An option given twice keeps its last values, since each case simply overwrites.
        // Addresses are stored here without a null test; that test belongs to check_addresses.
        switch (o.code) {
            case NUMLIB_CGLM_X_COL_DIM: spec.x_col_dim = o.v[0].i; return true;
            case NUMLIB_CGLM_IFRQ: ifrq = o.v[0].i; return true;
            case NUMLIB_CGLM_IFIX: ifix = o.v[0].i; return true;
            case NUMLIB_CGLM_IPAR: ipar = o.v[0].i; return true;
            case NUMLIB_CGLM_EPS: eps = static_cast<const T *>(o.v[0].a); return true;
            case NUMLIB_CGLM_MAX_ITER: maxit = o.v[0].i; return true;
            case NUMLIB_CGLM_NO_INTERCEPT: spec.intercept = false; return true;
            case NUMLIB_CGLM_EFFECTS:
                spec.n_effects = o.v[0].i;
                spec.nvef = static_cast<const int64_t *>(o.v[1].a);
                spec.indef = static_cast<const int64_t *>(o.v[2].a);
                // The test runs only when the option is present, so the default of the
                // specification is not subject to it.
                if (spec.n_effects < 1)
                    terminal(Half::Stat, NUMLIB_STAT_INDEX_3, "The number of effects is %lld; it must be at least 1.",
                             static_cast<long long>(spec.n_effects));
                return true;
            case NUMLIB_CGLM_INIT_EST:
                n_init = o.v[0].i;
                init = static_cast<const T *>(o.v[1].a);
                return true;
            case NUMLIB_CGLM_MAX_CLASS:
                spec.max_class = o.v[0].i;
                if (spec.max_class < 1)
                    terminal(Half::Stat, NUMLIB_STAT_INVALID_MAX_CLASS,
                             "The largest number of class values is %lld; it must be positive.",
                             static_cast<long long>(spec.max_class));
                return true;
            case NUMLIB_CGLM_CLASS_INFO:
                // Both addresses come from one option and belong together: write_common looks only
                // at class_counts before it fills the two arrays.
                class_counts = static_cast<int64_t *>(o.v[0].a);
                class_values = static_cast<T *>(o.v[1].a);
                return true;
            case NUMLIB_CGLM_COEF_STAT: coef_stat = static_cast<T *>(o.v[0].a); return true;
            case NUMLIB_CGLM_CRITERION: crit = static_cast<T *>(o.v[0].a); return true;
            case NUMLIB_CGLM_COV: cov = static_cast<T *>(o.v[0].a); return true;
            case NUMLIB_CGLM_MEANS: means = static_cast<T *>(o.v[0].a); return true;
            case NUMLIB_CGLM_CASE: case_out = static_cast<T *>(o.v[0].a); return true;
            case NUMLIB_CGLM_GRADIENT: grad = static_cast<T *>(o.v[0].a); return true;
            case NUMLIB_CGLM_OBS_STATUS: status = static_cast<int64_t *>(o.v[0].a); return true;
            case NUMLIB_CGLM_N_MISSING: n_missing = static_cast<int64_t *>(o.v[0].a); return true;
            default: return false;
        }
    }

    // 20230's error and the design's own, then the named columns in range.
    void build(Design &d, const T *x, std::initializer_list<std::pair<const char *, int64_t>> columns) const {
        Fault fault;
        // The fault's text goes through "%s" so that a percent sign in it is not taken for a
        // format directive.
        if (!d.build(spec, x, fault)) terminal(Half::Stat, fault.code, "%s", fault.text.c_str());
        // The upper limit is the row length after the options were read: with x_col_dim 6, column
        // 5 passes and column 6 is refused.
        for (const auto &[name, col] : columns)
            if (col != -1 && (col < 0 || col >= spec.x_col_dim))
                terminal(Half::Stat, NUMLIB_STAT_WRONG_COLUMN_3, "The %s column is %lld; columns run from 0 to %lld.",
                         name, static_cast<long long>(col), static_cast<long long>(spec.x_col_dim - 1));
    }

    // Estimates with standard error, z and two-sided normal p (NaN where
    // `kept` marks a dropped column), the covariance, log-likelihood and
    // gradient: n parameters.
    void write_fit(const std::vector<double> &est, const std::vector<double> &cov, const std::vector<char> *kept,
                   double ll, const std::vector<double> &grad_v) const {
        // The number of estimates sets every size below: cov is n by n, and kept and grad_v hold n
        // entries each.
        const size_t n = est.size();
        if (coef_stat)
            for (size_t j = 0; j < n; ++j) {
                // The diagonal element of parameter j sits at j * n + j, so with n = 3 the last
                // variance is cov[8]. A null kept means no column was dropped. For a dropped one
                // the NaN carries on into z and p, while the estimate itself is still written.
                const double se = kept && !(*kept)[j] ? std::numeric_limits<double>::quiet_NaN()
                                                      : std::sqrt(cov[j * n + j]);
                // The ratio is taken in double, before the rounding to T, so a float result may
                // differ slightly from dividing the two stored values.
                const double z = est[j] / se;
                coef_stat[4 * j] = static_cast<T>(est[j]);
                coef_stat[4 * j + 1] = static_cast<T>(se);
                coef_stat[4 * j + 2] = static_cast<T>(z);
                // erfc(|z| / sqrt 2) equals twice the upper normal tail, about 0.05 for z = 1.96.
                // Taking it directly keeps small p-values that 1 minus a distribution function
                // would round to 0.
                coef_stat[4 * j + 3] = static_cast<T>(std::erfc(std::fabs(z) / M_SQRT2));
            }
        // The parameter cov hides the member of the same name, so the caller's array has to be
        // reached through this.
        if (this->cov)
            for (size_t k = 0; k < n * n; ++k) this->cov[k] = static_cast<T>(cov[k]);
        if (crit) *crit = static_cast<T>(ll);
        if (grad)
            for (size_t j = 0; j < n; ++j) grad[j] = static_cast<T>(grad_v[j]);
    }

    // The outputs every fit writes alike: the means of the regressor columns
    // (z: m rows of p, f: the rows' frequencies), the class values, the
    // rows' status and the missing count.
    void write_common(const Design &d, const std::vector<double> &z, const std::vector<double> &f, int p,
                      const std::vector<int64_t> &st, int64_t n_nan) const {
        if (means) {
            // With an intercept, column 0 of z is skipped and means receives p - 1 values; without
            // one it receives p.
            const int j0 = d.intercept() ? 1 : 0;
            double fs = 0;
            std::vector<double> mean(static_cast<size_t>(p), 0.0);
            // Each row counts by its frequency: values 1 and 4 with frequencies 2 and 1 give 6 / 3
            // = 2.
            for (size_t i = 0; i < f.size(); ++i) {
                fs += f[i];
                for (int j = j0; j < p; ++j) mean[j] += f[i] * z[i * p + j];
            }
            // The shift by j0 puts the first regressor's mean at index 0 whether or not there is
            // an intercept.
            for (int j = j0; j < p; ++j) means[j - j0] = static_cast<T>(mean[j] / fs);
        }
        if (class_counts) {
            // The values of all class variables lie end to end, and the counts tell where each
            // begins. With 2 and 3 levels, class_counts is 2, 3 and the second variable starts at
            // class_values[2].
            size_t at = 0;
            for (int64_t c = 0; c < d.n_class(); ++c) {
                class_counts[c] = static_cast<int64_t>(d.levels(c).size());
                for (double v : d.levels(c)) class_values[at++] = static_cast<T>(v);
            }
        }
        if (status)
            for (size_t i = 0; i < st.size(); ++i) status[i] = st[i];
        if (n_missing) *n_missing = n_nan;
    }
};

// The C shape helpers' specification.
inline Spec make_spec(int64_t n_obs, int64_t x_col_dim, int64_t n_class, int64_t n_cont, int64_t n_effects,
                      const int64_t *nvef, const int64_t *indef, int intercept, int64_t max_class) {
    // The values are copied as given, without the range checks that take applies to the effects
    // and the class limit. The two index arrays are kept as pointers, so they must stay alive as
    // long as the result is used.
    Spec s;
    s.n_obs = n_obs;
    s.x_col_dim = x_col_dim;
    s.n_class = n_class;
    s.n_continuous = n_cont;
    s.n_effects = n_effects;
    s.nvef = nvef;
    s.indef = indef;
    // Any nonzero flag, not just 1, asks for the intercept.
    s.intercept = intercept != 0;
    s.max_class = max_class;
    return s;
}

}  // namespace numlib::glm

// Defines the entry NAME of precision T of a generalized linear model
// whose body is FN<T>(n_observations, n_class, n_continuous, model, x, ap).
#define NUMLIB_GLM_ENTRY(T, NAME, FN)                                                                           \
    extern "C" int64_t NAME(int64_t n_observations, int64_t n_class, int64_t n_continuous, int64_t model, T *x, \
                            ...) {                                                                              \
        va_list ap;                                                                                             \
        va_start(ap, x);                                                                                        \
        const int64_t r = ::numlib::run_entry<int64_t>(::numlib::Half::Stat, #NAME, 0, [&] {                    \
            return FN<T>(n_observations, n_class, n_continuous, model, x, ap);                                  \
        });                                                                                                     \
        va_end(ap);                                                                                             \
        return r;                                                                                               \
    }
