// Eigensystems: the standard problem for general, symmetric and Hermitian
// matrices, and the generalized problem for general and symmetric definite
// pairs.
#include <numlib/eigen.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

// By 2 x k + s: k the column of the type code, s = 1 for the symmetric or
// Hermitian entry.
const cmast_vfcn eig_fcns[8] = {NUMLINK_VFCN(imsl_f_eig_gen), NUMLINK_VFCN(imsl_f_eig_sym),
                                NUMLINK_VFCN(imsl_d_eig_gen), NUMLINK_VFCN(imsl_d_eig_sym),
                                NUMLINK_VFCN(imsl_c_eig_gen), NUMLINK_VFCN(imsl_c_eig_herm),
                                NUMLINK_VFCN(imsl_z_eig_gen), NUMLINK_VFCN(imsl_z_eig_herm)};
const cmast_vfcn geneig_fcns[4] = {NUMLINK_VFCN(imsl_f_geneig), NUMLINK_VFCN(imsl_d_geneig),
                                   NUMLINK_VFCN(imsl_c_geneig), NUMLINK_VFCN(imsl_z_geneig)};

// Codes other than 4, 5, 6 and 9 reach no entry: refused, the key popped.
int checked_slot(const Args &a) {
    const int t = numlink_type_slot(a.type_code);
    if (t < 0) numlink_refuse(a, 0, "type code", "must be 4, 5, 6 or 9; it is %lld", static_cast<long long>(a.type_code));
    return t;
}

// 1331 / 2220: the rows checked with the entry's complex type (general
// entries write complex values for real data too); 1332: the symmetric
// and Hermitian entries' outputs.
const ArgRow kRows[] = {
    // EIG
    {133, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {133, 2, ArgKind::Array, false, Elt::Work, kCount(3, 3), 0, -1, "A"},
    {133, 4, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "symmetric"},
    {133, 5, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "lower bound"},
    {133, 6, ArgKind::Real, false, Elt::Real, kNone, 0, 5, "upper bound"},
    {133, 7, ArgKind::Array, true, Elt::I64, kOne, 0, -1, "number of eigenvalues"},
    {1331, 8, ArgKind::Array, true, Elt::Work, kCount(3, 3), 0, -1, "eigenvectors"},
    {1331, 9, ArgKind::Array, false, Elt::Work, kCount(3), 0, -1, "eigenvalues"},
    {1332, 8, ArgKind::Array, true, Elt::Work, kCount(3, 3), 0, -1, "eigenvectors"},
    {1332, 9, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "eigenvalues"},
    // GENEIG
    {222, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {222, 2, ArgKind::Array, false, Elt::Work, kCount(4, 4), 0, -1, "A"},
    {222, 3, ArgKind::Array, false, Elt::Work, kCount(4, 4), 0, -1, "B"},
    {222, 6, ArgKind::Array, false, Elt::Work, kCount(4), 0, -1, "beta"},
    {2220, 5, ArgKind::Array, false, Elt::Work, kCount(4), 0, -1, "alpha"},
    {2220, 7, ArgKind::Array, true, Elt::Work, kCount(4, 4), 0, -1, "eigenvectors"},
    // EIGSYMGEN
    {134, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {134, 2, ArgKind::Array, false, Elt::Real, kCount(4, 4), 0, -1, "A"},
    {134, 3, ArgKind::Array, false, Elt::Real, kCount(4, 4), 0, -1, "B"},
    {134, 5, ArgKind::Array, true, Elt::Real, kCount(4, 4), 0, -1, "eigenvectors"},
    {134, 6, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "eigenvalues"},
};

}  // namespace

extern "C" void MATHSTAT_133(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("EIG")) return;
    Args a;
    numlink_args_begin(a, argv, "EIG", true);
    const int t = checked_slot(a);
    const bool sym = numlink_given(argv[4]);
    a.entry = {true, t == 1 || t == 3, t >= 2};
    numlink_args_check(a, kRows, 133);
    numlink_require_finite_rows(a, kRows, 133, {2});
    if (sym) {
        numlink_args_check(a, kRows, 1332);
    } else {
        a.entry.cplx = true;
        numlink_args_check(a, kRows, 1331);
    }
    CallVector v;
    v.clear();
    v.push(a.slot[3].i);
    v.push(a.slot[2].data);
    v.push(int64_t{NUMLIB_EIG_VALUES_USER});
    v.push(a.slot[9].data);
    numlink_push_given(a, v, NUMLIB_EIG_VECTORS_USER, 8);
    if (a.slot[5].given) {
        v.push(int64_t{NUMLIB_EIG_RANGE});
        v.push(a.slot[5].data);
        v.push(a.slot[6].data);
    }
    numlink_push_given(a, v, NUMLIB_EIG_NUMBER, 7);
    v.end();
    cmast_call_void_fcn(eig_fcns[2 * t + (sym ? 1 : 0)], v.w);
    numlink_check_math(a);
}

extern "C" void MATHSTAT_222(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("GENEIG")) return;
    Args a;
    numlink_args_begin(a, argv, "GENEIG", true);
    const int t = checked_slot(a);
    a.entry = {true, t == 1 || t == 3, t >= 2};
    numlink_args_check(a, kRows, 222);
    numlink_require_finite_rows(a, kRows, 222, {2, 3});
    a.entry.cplx = true;
    numlink_args_check(a, kRows, 2220);
    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].data);
    v.push(a.slot[5].data);
    v.push(a.slot[6].data);
    numlink_push_given(a, v, NUMLIB_EIG_VECTORS_USER, 7);
    v.end();
    cmast_call_void_fcn(geneig_fcns[t], v.w);
    numlink_check_math(a);
}

extern "C" void MATHSTAT_134(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("EIGSYMGEN")) return;
    Args a;
    numlink_args_begin(a, argv, "EIGSYMGEN", true);
    // The double entry for code 5, the float one for any other: the checks
    // hold every array to the chosen entry's precision.
    a.entry = {true, numlink_double_if_5(a.type_code), false};
    numlink_args_check(a, kRows, 134);
    numlink_require_finite_rows(a, kRows, 134, {2, 3});
    CallVector v;
    v.clear();
    v.push(a.slot[4].i);
    v.push(a.slot[2].data);
    v.push(a.slot[3].data);
    v.push(int64_t{NUMLIB_EIG_VALUES_USER});
    v.push(a.slot[6].data);
    numlink_push_given(a, v, NUMLIB_EIG_VECTORS_USER, 5);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsl_d_eig_symgen) : NUMLINK_VFCN(imsl_f_eig_symgen), v.w);
    numlink_check_math(a);
}
