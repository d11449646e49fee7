// Zeros unit: zeros of polynomials (ZEROPOLY).
#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

int64_t degree(const Args &a) { return a.slot[3].i - 1; }

constexpr ArgCount kM3{1, 3, -1, nullptr};
constexpr ArgCount kDeg{0, -1, -1, degree};

// 1970: the zeros, complex of the entry's precision whatever the coefficients.
const ArgRow kRows[] = {
    {197, 3, ArgKind::Size, false, Elt::I64, {0, -1, -1, nullptr}, 0, -1, "number of coefficients"},
    {197, 2, ArgKind::Array, false, Elt::Work, kM3, 0, -1, "coefficients"},
    {197, 4, ArgKind::Flag, true, Elt::I64, {0, -1, -1, nullptr}, 0, -1, "companion matrix"},
    {197, 5, ArgKind::Flag, true, Elt::I64, {0, -1, -1, nullptr}, 0, -1, "iterative method"},
    {1970, 6, ArgKind::Array, false, Elt::Work, kDeg, 0, -1, "zeros"},
};

}  // namespace

extern "C" void MATHSTAT_197(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ZEROPOLY")) return;
    Args a;
    numlink_args_begin(a, argv, "ZEROPOLY", true);
    const int64_t c = a.type_code;
    a.entry.call = c == ZOL_TYP_FLOAT || c == ZOL_TYP_DOUBLE || c == ZOL_TYP_COMPLEX || c == ZOL_TYP_DCOMPLEX;
    a.entry.dbl = c == ZOL_TYP_DOUBLE || c == ZOL_TYP_DCOMPLEX;
    a.entry.cplx = c == ZOL_TYP_COMPLEX || c == ZOL_TYP_DCOMPLEX;
    numlink_args_check(a, kRows, 197);
    a.entry.cplx = true;
    numlink_args_check(a, kRows, 1970);
    if (a.entry.call) {
        CallVector v;
        v.clear();
        v.push(a.slot[3].i - 1);
        v.push(a.slot[2].data);
        v.push(int64_t{NUMLIB_OPT_RETURN_USER});
        v.push(a.slot[6].data);
        if (!(a.slot[5].given && !a.slot[4].given)) v.push(int64_t{NUMLIB_OPT_EIGEN});
        v.end();
        void (*entry)();
        switch (c) {
        case ZOL_TYP_FLOAT: entry = reinterpret_cast<void (*)()>(imsl_f_zeros_poly); break;
        case ZOL_TYP_DOUBLE: entry = reinterpret_cast<void (*)()>(imsl_d_zeros_poly); break;
        case ZOL_TYP_COMPLEX: entry = reinterpret_cast<void (*)()>(imsl_c_zeros_poly); break;
        default: entry = reinterpret_cast<void (*)()>(imsl_z_zeros_poly); break;
        }
        cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(entry), v.w);
    }
    int64_t code = 0;
    cmast_opi_clear_errors(1, &code, a.status, 1);
}
