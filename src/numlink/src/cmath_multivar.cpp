// Multivariate analysis: principal components (PRINC_COMP) and k-means
// clustering (K_MEANS).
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
    // K_MEANS
    {153, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "x_col_dim"},
    {153, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_observations"},
    {153, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_variables"},
    {153, 7, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_clusters"},
    {153, 2, ArgKind::Array, false, Elt::Real, kCount(4, 3), 0, -1, "data"},
    {153, 6, ArgKind::Array, false, Elt::Real, kCount(7, 5), 0, -1, "cluster seeds"},
    {153, 8, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "weights"},
    {153, 9, ArgKind::Array, true, Elt::Real, kCount(4), 0, -1, "frequencies"},
    {153, 10, ArgKind::Array, true, Elt::I64, kCount(5), 0, -1, "column numbers"},
    {153, 12, ArgKind::Array, true, Elt::Real, kCount(7, 5), 0, -1, "cluster means"},
    {153, 13, ArgKind::Array, true, Elt::Real, kCount(7), 0, -1, "cluster sums of squares"},
    {153, 14, ArgKind::Array, true, Elt::I64, kCount(7), 0, -1, "cluster counts"},
    {153, 15, ArgKind::Array, false, Elt::I64, kCount(4), 0, -1, "cluster membership"},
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

extern "C" void MATHSTAT_153(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("K_MEANS")) return;
    Args a;
    numlink_args_begin(a, argv, "K_MEANS", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 153);
    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[5].i);
    v.push(a.slot[2].data);
    v.push(a.slot[7].i);
    v.push(a.slot[6].data);
    v.push(int64_t{NUMLIB_KM_X_COL_DIM});
    v.push(a.slot[3].i);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[15].data);
    push_array(v, a, 8, NUMLIB_KM_WEIGHTS);
    push_array(v, a, 9, NUMLIB_KM_FREQUENCIES);
    push_array(v, a, 10, NUMLIB_KM_X_INDICES);
    push_array(v, a, 12, NUMLIB_KM_CLUSTER_MEANS);
    push_array(v, a, 13, NUMLIB_KM_CLUSTER_SSQ);
    push_array(v, a, 14, NUMLIB_KM_CLUSTER_COUNTS);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_cluster_k_means) : NUMLINK_VFCN(imsls_f_cluster_k_means),
                        v.w);
    check_stat(a);
}
