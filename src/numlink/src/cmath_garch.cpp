// GARCH(p, q) estimation (GARCH): a direct call with every option given.
// Double for type code 5, float for every other code.
#include <numlib/garch.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

// k = p + q + 1 from two sizes: no overflow in 64 bits.
int64_t params(const Args &a) {
    const int64_t p = a.slot[2].i < 0 ? 0 : a.slot[2].i, q = a.slot[3].i < 0 ? 0 : a.slot[3].i;
    return p + q + 1;
}
int64_t params_squared(const Args &a) { return numlink_count_mul(params(a), params(a)); }

const ArgRow kRows[] = {
    {266, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "p"},
    {266, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "q"},
    {266, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "m"},
    {266, 5, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "series"},
    {266, 6, ArgKind::Array, false, Elt::Real, {0, -1, -1, params}, 0, -1, "initial values"},
    {266, 7, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "upper bound"},
    {266, 8, ArgKind::Array, false, Elt::Real, {0, -1, -1, params_squared}, 0, -1, "variance matrix"},
    {266, 9, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "log-likelihood"},
    {266, 10, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "information criterion"},
    {266, 11, ArgKind::Array, false, Elt::Real, {0, -1, -1, params}, 0, -1, "estimates"},
};

}  // namespace

extern "C" void MATHSTAT_266(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("GARCH")) return;
    Args a;
    numlink_args_begin(a, argv, "GARCH", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 266);
    // The two scalars the library writes, in the working precision.
    union {
        float f;
        double d;
    } loglik{}, aic{};
    const int64_t p = a.slot[2].i, q = a.slot[3].i, m = a.slot[4].i;
    if (a.entry.dbl)
        imsls_d_garch(p, q, m, static_cast<double *>(a.slot[5].data), static_cast<double *>(a.slot[6].data),
                      int64_t{NUMLIB_GARCH_UPPER}, a.real[7].d, int64_t{NUMLIB_GARCH_LOGLIK}, &loglik.d,
                      int64_t{NUMLIB_GARCH_AIC}, &aic.d, int64_t{NUMLIB_GARCH_VAR}, a.slot[8].data,
                      int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[11].data, int64_t{0});
    else
        imsls_f_garch(p, q, m, static_cast<float *>(a.slot[5].data), static_cast<float *>(a.slot[6].data),
                      int64_t{NUMLIB_GARCH_UPPER}, static_cast<double>(a.real[7].f), int64_t{NUMLIB_GARCH_LOGLIK},
                      &loglik.f, int64_t{NUMLIB_GARCH_AIC}, &aic.f, int64_t{NUMLIB_GARCH_VAR}, a.slot[8].data,
                      int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[11].data, int64_t{0});
    numlink_check_stat(a);
    numlink_store_real(a, 9, a.entry.dbl ? loglik.d : static_cast<double>(loglik.f));
    numlink_store_real(a, 10, a.entry.dbl ? aic.d : static_cast<double>(aic.f));
}
