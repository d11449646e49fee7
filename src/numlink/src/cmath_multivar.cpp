// Multivariate analysis: principal components (PRINC_COMP).
#include <numlib/multivariate.h>

#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

#define NUMLINK_VFCN(f) reinterpret_cast<cmast_vfcn>(reinterpret_cast<void (*)()>(f))

constexpr ArgCount kNone{0, -1, -1, nullptr};
constexpr ArgCount kCount(int a) { return {1, static_cast<int8_t>(a), -1, nullptr}; }
constexpr ArgCount kCount(int a, int b) { return {1, static_cast<int8_t>(a), static_cast<int8_t>(b), nullptr}; }

const ArgRow kRows[] = {
    // PRINC_COMP
    {175, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_variables"},
    {175, 2, ArgKind::Array, false, Elt::Real, kCount(3, 3), 0, -1, "matrix"},
    {175, 4, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "covariance matrix"},
    {175, 5, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "correlation matrix"},
    {175, 6, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "cumulative proportions"},
    {175, 7, ArgKind::Array, true, Elt::Real, kCount(3, 3), 0, -1, "eigenvectors"},
    {175, 8, ArgKind::Array, true, Elt::Real, kCount(3, 3), 0, -1, "correlations"},
    {175, 9, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "degrees of freedom"},
    {175, 10, ArgKind::Array, false, Elt::Real, kCount(3), 0, 9, "standard errors"},
    {175, 11, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "eigenvalues"},
};

void push_array(CallVector &v, const Args &a, int pos, int64_t code) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(a.slot[pos].data);
}

void check_stat(const Args &a) {
    int64_t code = 0;
    cmast_opi_clear_errors(0, &code, a.status, 1);
}

}  // namespace

extern "C" void MATHSTAT_175(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("PRINC_COMP")) return;
    Args a;
    numlink_args_begin(a, argv, "PRINC_COMP", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 175);
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[11].data);
    if (a.slot[4].given) v.push(int64_t{NUMLIB_PC_COVARIANCE});
    if (a.slot[5].given) v.push(int64_t{NUMLIB_PC_CORRELATION});
    push_array(v, a, 6, NUMLIB_PC_CUM_PERCENT);
    push_array(v, a, 7, NUMLIB_PC_EIGENVECTORS);
    push_array(v, a, 8, NUMLIB_PC_CORRELATIONS);
    if (a.slot[9].given) {
        v.push(int64_t{NUMLIB_PC_STD_DEV});
        v.push(a.slot[9].i);
        v.push(a.slot[10].data);
    }
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_principal_components)
                                    : NUMLINK_VFCN(imsls_f_principal_components),
                        v.w);
    check_stat(a);
}
