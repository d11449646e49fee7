// Regressors for a general linear model with classification variables:
// indicator columns per level, main effects and interactions in the order a
// model matrix of the same terms has, without an intercept column.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include <numlib/regression.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Each letter stands for one argument of the option and decides how it is read below: "i" through
// .i, "a" through .a. For "iaa" the effect count is v[0].i and the two arrays are v[1].a and
// v[2].a.
const OptionRule kRegressorOptions[] = {{NUMLIB_OPT_GLM_REGRESSORS, "a"}, {NUMLIB_OPT_GLM_CLASS_COLUMNS, "a"},
                                        {NUMLIB_OPT_GLM_EFFECTS, "iaa"},  {NUMLIB_OPT_GLM_MODEL_ORDER, "i"},
                                        {NUMLIB_OPT_GLM_DUMMY_METHOD, "i"}};

// One variable's coding: its columns for one row.
struct Coding {
    bool cls = false;
    // Column within a row of X. It equals the variable's own index, so effect indices also refer
    // to X columns.
    int64_t col = 0;
    // Distinct non-NaN values found in the data; stays empty for a continuous variable.
    std::vector<double> levels;  // ascending
    // Number of columns the variable adds to an effect: 1 when continuous, and possibly 0 for a
    // classification variable.
    int64_t width = 1;
};

// Validates the arguments, codes each variable, lists the effects, sums their widths to r, then
// fills an n by r matrix row by row if one was asked for. The code after each check relies on
// terminal not returning, since it indexes and divides by the values just checked.
template <class T>
int64_t regressors(const char *entry, int64_t n, const T *x, int64_t c, int64_t d, va_list ap) {
    OptionList opts;
    opts.read(Half::Stat, entry, 4, std::nullopt, ap, kRegressorOptions);
    T **out = nullptr;
    const int64_t *class_cols = nullptr, *nvar = nullptr, *idx = nullptr;
    // Without options the model has main effects only and one indicator per level.
    int64_t n_eff = 0, order = 1, method = 2;
    for (const Option &o : opts) {
        // The integer arguments, including the effect count at i == 0, are skipped here because
        // they carry no address.
        for (int i = 0; i < o.n; ++i)
            if (o.code != NUMLIB_OPT_GLM_MODEL_ORDER && o.code != NUMLIB_OPT_GLM_DUMMY_METHOD &&
                !(o.code == NUMLIB_OPT_GLM_EFFECTS && i == 0) && !o.v[i].a)
                terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address given with option %lld is null.",
                         static_cast<long long>(o.code));
        switch (o.code) {
            case NUMLIB_OPT_GLM_REGRESSORS: out = static_cast<T **>(o.v[0].a); break;
            case NUMLIB_OPT_GLM_CLASS_COLUMNS: class_cols = static_cast<const int64_t *>(o.v[0].a); break;
            case NUMLIB_OPT_GLM_EFFECTS:
                n_eff = o.v[0].i;
                nvar = static_cast<const int64_t *>(o.v[1].a);
                idx = static_cast<const int64_t *>(o.v[2].a);
                break;
            case NUMLIB_OPT_GLM_MODEL_ORDER: order = o.v[0].i; break;
            case NUMLIB_OPT_GLM_DUMMY_METHOD: method = o.v[0].i; break;
            default: break;
        }
    }
    if (n < 1)
        terminal(Half::Stat, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    if (c < 0 || d < 0 || c > 100000 || d > 100000)
        terminal(Half::Stat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "The numbers of classification (%lld) and continuous (%lld) "
                 "variables must lie in 0 to 100000.", static_cast<long long>(c), static_cast<long long>(d));
    if (order != 1 && order != 2)
        terminal(Half::Stat, NUMLIB_STAT_BAD_MODEL_ORDER, "The model order is %lld; it must be 1 or 2.",
                 static_cast<long long>(order));
    if (method != 2 && method != 3)
        terminal(Half::Stat, NUMLIB_STAT_BAD_DUMMY_METHOD, "The dummy method is %lld; it must be 2 or 3.",
                 static_cast<long long>(method));
    const int64_t nv = c + d;
    // Bounds n * nv by 2^40 through division, so the product itself cannot overflow; the max
    // avoids dividing by zero when there are no variables.
    if (n > (int64_t{1} << 40) / std::max<int64_t>(nv, 1))
        terminal(Half::Stat, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The data are too large.");
    if (!x && nv > 0) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "X is null.");
    // Variables: classification columns (given or the first c), then the others.
    std::vector<Coding> var(static_cast<std::size_t>(nv));
    std::vector<char> is_class(static_cast<std::size_t>(nv), 0);
    for (int64_t i = 0; i < c; ++i) {
        const int64_t col = class_cols ? class_cols[i] : i;
        // The range test must come first, as it guards the is_class lookup that catches
        // duplicates.
        if (col < 0 || col >= nv || is_class[col])
            terminal(Half::Stat, NUMLIB_STAT_INDEX_ERROR_1, "Classification column %lld is %lld; it must be one of 0 to %lld, "
                     "each once.", static_cast<long long>(i), static_cast<long long>(col), static_cast<long long>(nv - 1));
        is_class[col] = 1;
    }
    for (int64_t col = 0; col < nv; ++col) {
        Coding &v = var[col];
        v.col = col;
        v.cls = is_class[col];
        if (!v.cls) continue;
        for (int64_t i = 0; i < n; ++i) {
            const double z = x[i * nv + col];
            // NaN has no place in the ordering std::sort needs, so missing values never become a
            // level.
            if (!std::isnan(z)) v.levels.push_back(z);
        }
        std::sort(v.levels.begin(), v.levels.end());
        v.levels.erase(std::unique(v.levels.begin(), v.levels.end()), v.levels.end());
        // Method 3 drops the column of the largest level. With levels 1, 2, 5, the value 2 gives
        // 0,1,0 under method 2 and 0,1 under method 3, where 5 gives 0,0.
        v.width = static_cast<int64_t>(v.levels.size()) - (method == 3 ? 1 : 0);
        // Happens under method 3 when the column is all NaN and has no levels.
        if (v.width < 0) v.width = 0;
    }
    // Effects: lists of variable indices.
    std::vector<std::vector<int64_t>> effects;
    if (nvar) {
        if (n_eff < 1 || n_eff > 100000)
            terminal(Half::Stat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "The number of effects is %lld; it must lie in 1 to 100000.",
                     static_cast<long long>(n_eff));
        // Runs on across effects, because idx holds their variable lists end to end: nvar {1,2}
        // with idx {0,0,1} gives {0} and {0,1}.
        int64_t k = 0;
        for (int64_t e = 0; e < n_eff; ++e) {
            if (nvar[e] < 1 || nvar[e] > nv)
                terminal(Half::Stat, NUMLIB_STAT_BAD_FACTORS_PER_EFFECT, "Effect %lld has %lld variables; it must have 1 to %lld.",
                         static_cast<long long>(e), static_cast<long long>(nvar[e]), static_cast<long long>(nv));
            std::vector<int64_t> ef;
            for (int64_t j = 0; j < nvar[e]; ++j, ++k) {
                if (idx[k] < 0 || idx[k] >= nv)
                    terminal(Half::Stat, NUMLIB_STAT_INDEX_ERROR_1, "Variable index %lld of the effects is %lld; it must lie in 0 to %lld.",
                             static_cast<long long>(k), static_cast<long long>(idx[k]), static_cast<long long>(nv - 1));
                // Repeats within an effect are kept, so a continuous variable listed twice
                // contributes its square.
                ef.push_back(idx[k]);
            }
            effects.push_back(ef);
        }
    } else {
        // The model order counts only when no effects are given. For three variables, order 2
        // gives {0}, {1}, {2}, {0,1}, {0,2}, {1,2}.
        for (int64_t i = 0; i < nv; ++i) effects.push_back({i});
        if (order == 2)
            for (int64_t i = 0; i < nv; ++i)
                for (int64_t j = i + 1; j < nv; ++j) effects.push_back({i, j});
    }
    int64_t r = 0;
    for (const auto &ef : effects) {
        int64_t w = 1;
        // A three-level class and a continuous variable at order 2 need 3 + 1 + 3 = 7 columns
        // under method 2, and 2 + 1 + 2 = 5 under method 3. One zero width removes the whole
        // effect.
        for (int64_t v : ef) w *= var[v].width;
        r += w;
        if (r > (int64_t{1} << 31)) terminal(Half::Stat, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "Too many regressors.");
    }
    if (r == 0) terminal(Half::Stat, NUMLIB_STAT_NO_REGRESSORS, "The model has no regressors.");
    // Must follow the r == 0 test, which keeps this division valid.
    if (n > (int64_t{1} << 40) / r) terminal(Half::Stat, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "Too many regressors.");
    // Without an output address the caller still gets the column count, after the same checks and
    // level scan.
    if (!out) return r;
    T *m = static_cast<T *>(hand_out(static_cast<std::size_t>(n * r) * sizeof(T)));
    std::vector<double> col;
    for (int64_t i = 0; i < n; ++i) {
        int64_t at = 0;
        for (const auto &ef : effects) {
            // Product of the variables' codings, the first varying fastest.
            col.assign(1, 1.0);
            // Starting from the single 1.0, each pass multiplies the columns so far by one more
            // variable's coding. Widths 2 and 3 give a0b0, a1b0, a0b1, a1b1, a0b2, a1b2.
            for (int64_t v : ef) {
                const Coding &cv = var[v];
                const double z = x[i * nv + cv.col];
                std::vector<double> code(static_cast<std::size_t>(cv.width));
                if (!cv.cls)
                    code[0] = z;
                else
                    for (int64_t l = 0; l < cv.width; ++l) code[l] = std::isnan(z) ? z : (z == cv.levels[l] ? 1.0 : 0.0);
                std::vector<double> next;
                next.reserve(col.size() * code.size());
                for (double b : code)
                    for (double a : col) next.push_back(a * b);
                col.swap(next);
            }
            // The effect's product has as many entries as the width counted for it in r, so at
            // ends the row at exactly r.
            for (double v : col) m[i * r + at++] = static_cast<T>(v);
        }
    }
    *out = m;
    return r;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

extern "C" int64_t imsls_f_regressors_for_glm(int64_t n, float *x, int64_t c, int64_t d, ...) {
    va_list ap;
    va_start(ap, d);
    // The lambda takes ap by reference and reads the options from it, so va_end has to wait until
    // run_entry is back.
    const int64_t r = run_entry<int64_t>(Half::Stat, "imsls_f_regressors_for_glm", 0,
                                         [&] { return regressors<float>("imsls_f_regressors_for_glm", n, x, c, d, ap); });
    va_end(ap);
    return r;
}

// Double precision counterpart; the coding is computed in double in both, so only the input and
// the stored result differ in type.
extern "C" int64_t imsls_d_regressors_for_glm(int64_t n, double *x, int64_t c, int64_t d, ...) {
    va_list ap;
    va_start(ap, d);
    const int64_t r = run_entry<int64_t>(Half::Stat, "imsls_d_regressors_for_glm", 0,
                                         [&] { return regressors<double>("imsls_d_regressors_for_glm", n, x, c, d, ap); });
    va_end(ap);
    return r;
}
