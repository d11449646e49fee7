// The generalized linear models' design matrix (glm_design.hpp).
#include "glm_design.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <numlib/numlib.h>

namespace numlib::glm {

namespace {

// Upper bounds that keep the size arithmetic in build_t small: the variable counts are capped
// before they are added or multiplied, and the coefficient total is capped while it is being
// summed.
constexpr int64_t kMaxVars = 100000;
constexpr int64_t kMaxCoef = int64_t{1} << 20;

// Returns false so that build_t can write "return fail(...)" for each bad argument. The format may
// use fewer than three of the numbers; text beyond 255 characters is cut off by snprintf.
bool fail(Fault &f, int64_t code, const char *fmt, long long a, long long b = 0, long long c = 0) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, a, b, c);
    f.code = code;
    f.text = text;
    return false;
}

}  // namespace

// Counts each class variable's levels separately, so a value occurring in two variables counts
// twice: lists of 3 and 2 levels give 5.
int64_t Design::n_class_values() const {
    int64_t n = 0;
    for (const auto &l : levels_) n += static_cast<int64_t>(l.size());
    return n;
}

// The list count is checked here because build_t copies the lists whole and then indexes them by
// class variable. The null x is never read: with kept lists, build_t skips the scan of the data.
bool Design::build(const Spec &s, const std::vector<std::vector<double>> &levels, Fault &f) {
    if (static_cast<int64_t>(levels.size()) != s.n_class)
        return fail(f, NUMLIB_STAT_CTGLM_DIM_ERROR_1, "%lld class variables have kept levels; %lld are declared.",
                    static_cast<long long>(levels.size()), s.n_class);
    return build_t(s, static_cast<const double *>(nullptr), f, &levels);
}

// Checks sizes first, then expands the effects, collects the class levels and finally counts
// coefficients, each stage relying on the one before. effects_ and levels_ are overwritten along
// the way while n_coef_ and used_ are set at the end, so the object describes one consistent
// design only after a true return.
template <class T>
bool Design::build_t(const Spec &s, const T *x, Fault &f, const std::vector<std::vector<double>> *kept) {
    if (s.n_obs < 1)
        return fail(f, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                    s.n_obs);
    if (s.n_class < 0 || s.n_continuous < 0 || s.n_class > kMaxVars || s.n_continuous > kMaxVars)
        return fail(f, NUMLIB_STAT_CTGLM_DIM_ERROR_1,
                    "The numbers of class (%lld) and continuous (%lld) variables must lie in 0 to 100000.", s.n_class,
                    s.n_continuous);
    // Columns are laid out with the class variables first, then the continuous ones; an index
    // below n_class is therefore a class variable throughout.
    const int64_t nv = s.n_class + s.n_continuous;
    if (s.x_col_dim < nv + 1 || s.x_col_dim > 2 * kMaxVars + 8)
        return fail(f, NUMLIB_STAT_CTGLM_DIM_ERROR_2,
                    "x has %lld columns; the %lld variables and the response need at least %lld.", s.x_col_dim, nv,
                    nv + 1);
    // Dividing the limit by x_col_dim, already known to be at least 1, tests the product n_obs *
    // x_col_dim without forming it, so it cannot overflow.
    if (s.n_obs > (int64_t{1} << 40) / s.x_col_dim)
        return fail(f, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The data (%lld rows of %lld columns) are too large.", s.n_obs,
                    s.x_col_dim);
    if (s.max_class != -1 && s.max_class < 1)
        return fail(f, NUMLIB_STAT_INVALID_MAX_CLASS, "The largest number of class values is %lld; it must be positive.",
                    s.max_class);
    if (!x && !kept) return fail(f, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "x is null.", 0);
    // Effects.
    effects_.clear();
    if (s.n_effects >= 0) {
        if (s.n_effects < 1 || s.n_effects > kMaxVars)
            return fail(f, NUMLIB_STAT_INDEX_3, "The number of effects is %lld; it must lie in 1 to 100000.",
                        s.n_effects);
        if (!s.nvef || !s.indef) return fail(f, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The effects are null.", 0);
        // k runs on across effects through the flat index list. With nvef = {1, 2} and indef = {0,
        // 0, 1} the effects become {0} and {0, 1}.
        int64_t k = 0;
        for (int64_t e = 0; e < s.n_effects; ++e) {
            if (s.nvef[e] < 1 || s.nvef[e] > nv)
                return fail(f, NUMLIB_STAT_INDEX_3, "Effect %lld has %lld variables; it must have 1 to %lld.", e,
                            s.nvef[e], nv);
            std::vector<int64_t> ef;
            for (int64_t j = 0; j < s.nvef[e]; ++j, ++k) {
                if (s.indef[k] < 0 || s.indef[k] >= nv)
                    return fail(f, NUMLIB_STAT_NOT_A_VARIABLE,
                                "Variable index %lld of the effects is %lld; variables are numbered 0 to %lld.", k,
                                s.indef[k], nv - 1);
                ef.push_back(s.indef[k]);
            }
            effects_.push_back(std::move(ef));
        }
    } else {
        for (int64_t v = 0; v < nv; ++v) effects_.push_back({v});
    }
    // Class levels of the class variables, from every row.
    n_class_var_ = s.n_class;
    levels_.assign(static_cast<size_t>(s.n_class), {});
    if (kept) levels_ = *kept;
    for (int64_t c = 0; c < s.n_class && !kept; ++c) {
        std::vector<double> &l = levels_[static_cast<size_t>(c)];
        // NaN must stay out because std::sort needs a consistent ordering, and std::unique drops
        // repeats only when they are adjacent. Values 3, 1, NaN, 3 give the levels {1, 3}.
        for (int64_t i = 0; i < s.n_obs; ++i) {
            const double z = static_cast<double>(x[i * s.x_col_dim + c]);
            if (!std::isnan(z)) l.push_back(z);
        }
        std::sort(l.begin(), l.end());
        l.erase(std::unique(l.begin(), l.end()), l.end());
        if (s.max_class != -1 && static_cast<int64_t>(l.size()) > s.max_class)
            return fail(f, NUMLIB_STAT_MAX_CLASS_TOO_SMALL,
                        "Class variable %lld has %lld distinct values; at most %lld are allowed.", c,
                        static_cast<long long>(l.size()), s.max_class);
    }
    intercept_ = s.intercept;
    int64_t p = intercept_ ? 1 : 0;
    std::vector<char> used(static_cast<size_t>(nv), 0);
    for (const auto &ef : effects_) {
        int64_t w = 1;
        for (int64_t v : ef) {
            used[static_cast<size_t>(v)] = 1;
            // A class variable with L levels contributes L - 1 columns, so one with a single
            // level, or none, makes its whole effect vanish. Three levels, a continuous variable
            // and four levels give 2 * 1 * 3 = 6 columns. Capping after every factor stops the
            // product from overflowing in an effect of many variables.
            const int64_t width = v < s.n_class ? std::max<int64_t>(0, static_cast<int64_t>(levels_[v].size()) - 1) : 1;
            w = std::min(w * width, kMaxCoef + 1);
        }
        p += w;
        if (p > kMaxCoef)
            return fail(f, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The model has more than %lld coefficients.", kMaxCoef);
    }
    if (p == 0) return fail(f, NUMLIB_STAT_NEED_ONE_VARIABLE, "The model has no coefficients.", 0);
    // Lists each variable once in ascending order, however many effects share it. Variables in no
    // effect are left out, so a NaN in their columns does not make row_t reject a row.
    used_.clear();
    for (int64_t v = 0; v < nv; ++v)
        if (used[static_cast<size_t>(v)]) used_.push_back(v);
    n_coef_ = p;
    return true;
}

// Builds each effect's columns as a running product over its variables. The widths follow the same
// rule as the count in build_t, so exactly n_coef_ values are written to z.
template <class T>
bool Design::row_t(const T *x, double *z) const {
    for (int64_t v : used_)
        if (std::isnan(static_cast<double>(x[v]))) return false;
    int64_t at = 0;
    if (intercept_) z[at++] = 1.0;
    std::vector<double> col, code, next;
    for (const auto &ef : effects_) {
        col.assign(1, 1.0);
        for (int64_t v : ef) {
            const double value = static_cast<double>(x[v]);
            if (v < n_class_var_) {
                const std::vector<double> &l = levels_[static_cast<size_t>(v)];
                code.assign(l.empty() ? 0 : l.size() - 1, 0.0);
                // The last level has no column, so it is coded as all zeros, as is a value equal
                // to none of the levels. With levels {1, 2, 3}, the value 2 gives {0, 1} and 3
                // gives {0, 0}.
                for (size_t k = 0; k < code.size(); ++k) code[k] = value == l[k] ? 1.0 : 0.0;
            } else {
                code.assign(1, value);
            }
            next.clear();
            // The earlier product runs in the inner loop, which makes the first variable vary
            // fastest: {0, 1} followed by {1, 0, 0} gives {0, 1, 0, 0, 0, 0}.
            for (double b : code)
                for (double a : col) next.push_back(a * b);
            col.swap(next);
        }
        for (double v : col) z[at++] = v;
    }
    return true;
}

int64_t shape(bool dbl, const void *x, const Spec &s, int64_t *n_class_values) {
    if (n_class_values) *n_class_values = 0;
    Design d;
    Fault f;
    // The vectors in build can throw when memory runs out; here that becomes the same -1 as a bad
    // specification, and the class value count stays 0.
    try {
        const bool ok = dbl ? d.build(s, static_cast<const double *>(x), f) : d.build(s, static_cast<const float *>(x), f);
        if (!ok) return -1;
    } catch (...) {
        return -1;
    }
    if (n_class_values) *n_class_values = d.n_class_values();
    return d.n_coef();
}

// The header's inline build and row call these templates from other translation units, which
// cannot see the definitions, so both element types are instantiated here for the linker.
template bool Design::build_t<double>(const Spec &, const double *, Fault &, const std::vector<std::vector<double>> *);
template bool Design::build_t<float>(const Spec &, const float *, Fault &, const std::vector<std::vector<double>> *);
template bool Design::row_t<double>(const double *, double *) const;
template bool Design::row_t<float>(const float *, double *) const;

}  // namespace numlib::glm
