// Mardia's tests of multivariate normality (MVAR_NORMALITY) and the
// randomness tests (RANDOMNESS_TEST). Double for type code 5, float for every
// other code; each entry called directly with words 0 to 40 of the call
// vector. Scalars the entry writes go to locals of its precision and are
// stored, converted, after the error check.
#include <cstdint>

#include <numlib/gof_tests.h>

#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

constexpr ArgCount kNone{0, -1, -1, nullptr};
constexpr ArgCount kCount(int a) { return {1, static_cast<int8_t>(a), -1, nullptr}; }
constexpr ArgCount kFixed(int64_t k) { return {k, -1, -1, nullptr}; }

const ArgRow kMvnRows[] = {
    {270, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_observations"},
    {270, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_variables"},
    {270, 2, ArgKind::Array, false, Elt::Real, {1, 3, 4, nullptr}, 0, -1, "data"},
    {270, 5, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "weights"},
    {270, 6, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "frequencies"},
    {270, 7, ArgKind::Array, true, Elt::Real, {1, 4, 4, nullptr}, 0, -1, "r_matrix"},
    {270, 8, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "means"},
    {270, 9, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "observations used"},
    {270, 10, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "sum of weights"},
    {270, 11, ArgKind::Store, true, Elt::I64, kNone, 0, -1, "rows with missing values"},
    {270, 12, ArgKind::Array, false, Elt::Real, kFixed(13), 0, -1, "results"},
};

union Real {
    float f;
    double d;
};

double real_value(const Args &a, const Real &r) { return a.entry.dbl ? r.d : static_cast<double>(r.f); }

void push_given(CallVector &v, const Args &a, int pos, int64_t code, const void *addr = nullptr) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(addr ? addr : a.slot[pos].data);
}

void finish(Args &a) {
    int64_t code = 0;
    cmast_opi_clear_errors(0, &code, a.status, 1);
}

}  // namespace

extern "C" void MATHSTAT_270(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("MVAR_NORMALITY")) return;
    Args a;
    numlink_args_begin(a, argv, "MVAR_NORMALITY", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kMvnRows, 270);
    Real used{}, weights{};
    int64_t missing = 0;
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[12].data);
    push_given(v, a, 5, NUMLIB_MVN_WEIGHTS);
    push_given(v, a, 6, NUMLIB_MVN_FREQUENCIES);
    push_given(v, a, 9, NUMLIB_MVN_N_USED, &used);
    push_given(v, a, 10, NUMLIB_MVN_SUM_WEIGHTS, &weights);
    push_given(v, a, 8, NUMLIB_MVN_MEANS);
    push_given(v, a, 7, NUMLIB_MVN_R_MATRIX);
    push_given(v, a, 11, NUMLIB_MVN_ROWS_MISSING, &missing);
    v.end();
    if (a.entry.dbl)
        imsls_d_multivar_normality_test(v.w[0], v.w[1], reinterpret_cast<double *>(v.w[2]), NUMLINK_W10(v.w, 3),
                                        NUMLINK_W10(v.w, 13), NUMLINK_W10(v.w, 23), v.w[33], v.w[34], v.w[35],
                                        v.w[36], v.w[37], v.w[38], v.w[39], v.w[40]);
    else
        imsls_f_multivar_normality_test(v.w[0], v.w[1], reinterpret_cast<float *>(v.w[2]), NUMLINK_W10(v.w, 3),
                                        NUMLINK_W10(v.w, 13), NUMLINK_W10(v.w, 23), v.w[33], v.w[34], v.w[35],
                                        v.w[36], v.w[37], v.w[38], v.w[39], v.w[40]);
    finish(a);
    numlink_store_real(a, 9, real_value(a, used));
    numlink_store_real(a, 10, real_value(a, weights));
    numlink_store_int(a, 11, missing);
}
