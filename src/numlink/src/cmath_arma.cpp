// ARMA estimation with an optional forecast from the fitted model (ARMA).
// Double for type code 5, float for every other code. Two library calls:
// the estimation, which fills three coefficient buffers of the procedure's
// own and, when forecasts are asked for, hands out a model record; then the
// forecast from that record. The buffers and the record are released before
// the check that may throw, so a failing call keeps nothing.
#include "cmath_arma.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <numlib/arma.h>
#include <numlib/numlib.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

extern "C" {
void *(*numlink_arma_alloc)(std::size_t) = std::malloc;
void (*numlink_arma_release)(void *) = std::free;
}

namespace {

int64_t nonneg(int64_t v) { return v < 0 ? 0 : v; }
// p and q are sizes (at most 2^31 - 1), so these sums fit.
int64_t coefficients(const Args &a) { return 1 + nonneg(a.slot[3].i) + nonneg(a.slot[4].i); }
int64_t moment_values(const Args &a) { return 2 + nonneg(a.slot[3].i) + nonneg(a.slot[4].i); }
// k x k, k the parameters least squares estimates: the mean unless 13 is given.
int64_t covariance(const Args &a) {
    const int64_t k = nonneg(a.slot[3].i) + nonneg(a.slot[4].i) + (a.slot[13].given ? 0 : 1);
    return numlink_count_mul(k, k);  // k reaches 2^32 - 1
}
// n_predict x (origin + 3) in 64 bits; an overflow asks for more than any array holds.
int64_t forecasts(const Args &a) {
    const int64_t rows = nonneg(a.slot[9].i), origin = nonneg(a.slot[6].i);
    const int64_t cols = origin > INT64_MAX - 3 ? INT64_MAX : origin + 3;
    int64_t n = 0;
    if (__builtin_mul_overflow(rows, cols, &n)) return INT64_MAX;
    return n;
}

const ArgRow kRows[] = {
    {103, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_observations"},
    {103, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "p"},
    {103, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "q"},
    {103, 2, ArgKind::Array, false, Elt::Real, kCount(5), 0, -1, "series"},
    {103, 6, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "forecast origin"},
    {103, 7, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "maximum iterations"},
    {103, 8, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "backcast length"},
    // 24 asks for the forecast and then needs 9.
    {103, 24, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "forecasts"},
    {103, 9, ArgKind::Int, false, Elt::I64, kNone, 0, 24, "number of forecasts"},
    {103, 10, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "mean estimate"},
    {103, 11, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "least squares"},
    {103, 12, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "method of moments"},
    {103, 13, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "no mean estimate"},
    {103, 14, ArgKind::Array, true, Elt::I64, kCount(3), 0, -1, "autoregressive lags"},
    {103, 15, ArgKind::Array, true, Elt::I64, kCount(4), 0, -1, "moving-average lags"},
    {103, 16, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "confidence"},
    {103, 17, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "relative error"},
    {103, 18, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "mean"},
    {103, 19, ArgKind::Real, false, Elt::Real, kNone, 0, 8, "backcast tolerance"},
    {103, 20, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "convergence tolerance"},
    {103, 23, ArgKind::Array, true, Elt::Real, {0, -1, -1, moment_values}, 0, -1, "moment values"},
    {103, 24, ArgKind::Array, true, Elt::Real, {0, -1, -1, forecasts}, 0, -1, "forecasts"},
    {103, 25, ArgKind::Array, true, Elt::Real, {0, -1, -1, covariance}, 0, -1, "covariance matrix"},
    {103, 26, ArgKind::Array, true, Elt::Real, kCount(5), 0, -1, "residuals"},
    {103, 27, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "innovation variance"},
    {103, 28, ArgKind::Array, false, Elt::Real, {0, -1, -1, coefficients}, 0, -1, "estimates"},
};

void push_given(CallVector &v, const Args &a, int pos, int64_t code, const void *addr = nullptr) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(addr ? addr : a.slot[pos].data);
}

struct Buffers {
    void *c, *ar, *ma;
};

void release(Buffers &b) {
    numlink_arma_release(b.c);
    numlink_arma_release(b.ar);
    numlink_arma_release(b.ma);
    b = {nullptr, nullptr, nullptr};
}

// A fatal or terminal error is held: the check will throw.
bool will_throw() {
    const int t = imsls_n1rty(1);
    return t == 4 || t == 5 || t == 7;
}

}  // namespace

extern "C" void MATHSTAT_103(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ARMA")) return;
    Args a;
    numlink_args_begin(a, argv, "ARMA", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 103);
    const std::size_t es = a.entry.dbl ? sizeof(double) : sizeof(float);
    const int64_t p = a.slot[3].i, q = a.slot[4].i;
    Buffers b{numlink_arma_alloc(es), numlink_arma_alloc(es * static_cast<std::size_t>(p > 1 ? p : 1)),
              numlink_arma_alloc(es * static_cast<std::size_t>(q > 1 ? q : 1))};
    if (!b.c || !b.ar || !b.ma) {
        release(b);
        cmast_pop_fcn_name();
        ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP,
                             "ARMA: no memory for the coefficient buffers");
    }
    // The library writes its last mean into the local copy of 18.
    union {
        float f;
        double d;
    } sigma2{};
    void *model = nullptr;
    CallVector v;
    v.clear();
    v.push(a.slot[5].i);
    v.push(a.slot[2].data);
    v.push(p);
    v.push(q);
    v.push(int64_t{NUMLIB_ARMA_COEFFS});
    v.push(b.c);
    v.push(b.ar);
    v.push(b.ma);
    push_given(v, a, 14, NUMLIB_ARMA_AR_LAGS);
    push_given(v, a, 15, NUMLIB_ARMA_MA_LAGS);
    numlink_push_flag(a, v, NUMLIB_ARMA_MEAN_ESTIMATE, 10);
    numlink_push_flag(a, v, NUMLIB_ARMA_NO_MEAN, 13);
    push_given(v, a, 17, NUMLIB_ARMA_RELERR);
    numlink_push_given_int(a, v, NUMLIB_ARMA_MAX_ITN, 7);
    numlink_push_flag(a, v, NUMLIB_ARMA_LEAST_SQUARES, 11);
    numlink_push_flag(a, v, NUMLIB_ARMA_MOMENTS, 12);
    push_given(v, a, 20, NUMLIB_ARMA_CONV_TOL);
    push_given(v, a, 23, NUMLIB_ARMA_MOMENTS_OUT);
    push_given(v, a, 25, NUMLIB_ARMA_COV);
    push_given(v, a, 26, NUMLIB_ARMA_RESIDUALS);
    push_given(v, a, 27, NUMLIB_ARMA_SIGMA2, &sigma2);
    push_given(v, a, 24, NUMLIB_ARMA_MODEL, &model);
    if (a.slot[8].given) {
        v.push(int64_t{NUMLIB_ARMA_BACKCAST});
        v.push(a.slot[8].i);
        v.push(a.slot[19].data);
    }
    push_given(v, a, 18, NUMLIB_ARMA_MEAN);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_arma) : NUMLINK_VFCN(imsls_f_arma), v.w);
    if (will_throw()) {
        release(b);
        if (model) imsl_free_allocated_memory(model);
    }
    int64_t code = 0;
    cmast_opi_clear_errors(0, &code, a.status, 1);
    // Constant, then p AR and q MA estimates.
    char *out = static_cast<char *>(a.slot[28].data);
    std::memcpy(out, b.c, es);
    std::memcpy(out + es, b.ar, es * static_cast<std::size_t>(p));
    std::memcpy(out + es * static_cast<std::size_t>(1 + p), b.ma, es * static_cast<std::size_t>(q));
    release(b);
    numlink_store_real(a, 27, a.entry.dbl ? sigma2.d : static_cast<double>(sigma2.f));
    if (!a.slot[24].given) return;

    cmast_push_fcn_name("ARMA");
    v.clear();
    v.push(model);
    v.push(a.slot[9].i);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(a.slot[24].data);
    push_given(v, a, 16, NUMLIB_ARMA_CONFIDENCE);
    numlink_push_given_int(a, v, NUMLIB_ARMA_BACK_ORIGIN, 6);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_arma_forecast) : NUMLINK_VFCN(imsls_f_arma_forecast), v.w);
    if (model) imsl_free_allocated_memory(model);
    cmast_opi_clear_errors(0, &code, a.status, 1);
}
