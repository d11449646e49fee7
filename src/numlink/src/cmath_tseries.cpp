// Time-series preparation and correlation: differencing (DIFFERENCE), the
// Box-Cox transform (BOXCOXTRANS), autocorrelations (AUTOCORRELATION),
// partial autocorrelations (PARTIAL_AC) and the lack-of-fit test
// (LACK_OF_FIT); the two-sample Kolmogorov-Smirnov test (KOLMOGOROV2).
// Double for type code 5, float for every other code.
#include <numlib/timeseries.h>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

constexpr ArgCount kFixed(int64_t k) { return {k, -1, -1, nullptr}; }

// lagmax + 1 elements, lagmax the value of position 3 (255, 262) or 4 (264);
// in 64 bits, lagmax itself at most 2^31 - 1.
int64_t lags_from_3(const Args &a) { return a.slot[3].i >= 0 ? a.slot[3].i + 1 : 0; }
int64_t lags_from_4(const Args &a) { return a.slot[4].i >= 0 ? a.slot[4].i + 1 : 0; }

const ArgRow kRows[] = {
    // DIFFERENCE
    {132, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_observations"},
    {132, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_differences"},
    {132, 2, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "series"},
    {132, 3, ArgKind::Array, false, Elt::I64, kCount(5), 0, -1, "periods"},
    {132, 6, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "exclude first"},
    {132, 7, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "include first"},
    {132, 8, ArgKind::Store, true, Elt::I64, kNone, 0, -1, "observations lost"},
    {132, 9, ArgKind::Array, true, Elt::I64, kCount(5), 0, -1, "orders"},
    {132, 10, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "differenced series"},
    // BOXCOXTRANS
    {251, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_observations"},
    {251, 2, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "data"},
    {251, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "power"},
    {251, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "shift"},
    {251, 6, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "inverse"},
    {251, 7, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "transformed data"},
    // AUTOCORRELATION
    {255, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_observations"},
    {255, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "lagmax"},
    {255, 2, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "series"},
    {255, 5, ArgKind::Array, true, Elt::Real, {0, -1, -1, lags_from_3}, 0, -1, "autocovariances"},
    {255, 6, ArgKind::Array, true, Elt::Real, kCount(3), 0, -1, "standard errors"},
    {255, 7, ArgKind::Int, false, Elt::I64, kNone, 0, 6, "standard-error method"},
    {255, 8, ArgKind::Real, true, Elt::Real, kNone, 0, -1, "mean"},
    {255, 9, ArgKind::Store, true, Elt::Real, kNone, 0, -1, "mean used"},
    {255, 10, ArgKind::Array, false, Elt::Real, {0, -1, -1, lags_from_3}, 0, -1, "autocorrelations"},
    // PARTIAL_AC
    {262, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "lagmax"},
    {262, 2, ArgKind::Array, false, Elt::Real, {0, -1, -1, lags_from_3}, 0, -1, "autocorrelations"},
    {262, 4, ArgKind::Array, false, Elt::Real, kCount(3), 0, -1, "partial autocorrelations"},
    // LACK_OF_FIT
    {264, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_observations"},
    {264, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "lagmax"},
    {264, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "free parameters"},
    {264, 6, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "first lag"},
    {264, 2, ArgKind::Array, false, Elt::Real, {0, -1, -1, lags_from_4}, 0, -1, "autocorrelations"},
    {264, 7, ArgKind::Array, false, Elt::Real, kFixed(2), 0, -1, "results"},
    // KOLMOGOROV2
    {265, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_x"},
    {265, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n_y"},
    {265, 2, ArgKind::Array, false, Elt::Real, kCount(4), 0, -1, "first sample"},
    {265, 3, ArgKind::Array, false, Elt::Real, kCount(5), 0, -1, "second sample"},
    {265, 6, ArgKind::Array, true, Elt::Real, kFixed(3), 0, -1, "differences"},
    {265, 7, ArgKind::Store, true, Elt::I64, kNone, 0, -1, "missing in the first sample"},
    {265, 8, ArgKind::Store, true, Elt::I64, kNone, 0, -1, "missing in the second sample"},
    {265, 9, ArgKind::Array, false, Elt::Real, kFixed(3), 0, -1, "results"},
};

void begin(Args &a, ZOL_VPTR argv[], const char *key, int procedure) {
    numlink_args_begin(a, argv, key, true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, procedure);
}

// A code and an address when position `pos` is given (the address:
// `addr`, else the position's own data).
void push_given(CallVector &v, const Args &a, int pos, int64_t code, const void *addr = nullptr) {
    if (!a.slot[pos].given) return;
    v.push(code);
    v.push(addr ? addr : a.slot[pos].data);
}

// The first words of every call: two required words, two more, then the
// caller's result array.
void push_head(CallVector &v, int64_t w0, const void *w1, int64_t w2, const void *w3, const void *result) {
    v.clear();
    v.push(w0);
    v.push(w1);
    v.push(w2);
    if (w3) v.push(w3);
    v.push(int64_t{NUMLIB_OPT_STAT_RETURN_USER});
    v.push(result);
}

void finish(Args &a) {
    numlink_check_stat(a);
}

}  // namespace

extern "C" void MATHSTAT_132(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("DIFFERENCE")) return;
    Args a;
    begin(a, argv, "DIFFERENCE", 132);
    int64_t lost = 0;
    CallVector v;
    push_head(v, a.slot[4].i, a.slot[2].data, a.slot[5].i, a.slot[3].data, a.slot[10].data);
    if (a.slot[6].given) v.push(int64_t{NUMLIB_TS_EXCLUDE_FIRST});
    if (a.slot[7].given) v.push(int64_t{NUMLIB_TS_INCLUDE_FIRST});
    push_given(v, a, 8, NUMLIB_TS_N_LOST, &lost);
    push_given(v, a, 9, NUMLIB_TS_ORDERS);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_difference) : NUMLINK_VFCN(imsls_f_difference), v.w);
    finish(a);
    numlink_store_int(a, 8, lost);
}

extern "C" void MATHSTAT_251(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("BOXCOXTRANS")) return;
    Args a;
    begin(a, argv, "BOXCOXTRANS", 251);
    const int64_t n = a.slot[3].i, inverse = a.slot[6].i != 0 ? int64_t{NUMLIB_TS_INVERSE} : int64_t{0};
    if (a.entry.dbl)
        imsls_d_box_cox_transform(n, static_cast<double *>(a.slot[2].data), a.real[4].d,
                                  int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[7].data, int64_t{NUMLIB_TS_SHIFT},
                                  a.real[5].d, inverse, int64_t{0});
    else
        imsls_f_box_cox_transform(n, static_cast<float *>(a.slot[2].data), a.real[4].f,
                                  int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[7].data, int64_t{NUMLIB_TS_SHIFT},
                                  static_cast<double>(a.real[5].f), inverse, int64_t{0});
    finish(a);
}

extern "C" void MATHSTAT_255(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("AUTOCORRELATION")) return;
    Args a;
    begin(a, argv, "AUTOCORRELATION", 255);
    // The mean the library used, in the working precision.
    union {
        float f;
        double d;
    } mean_out{};
    CallVector v;
    push_head(v, a.slot[4].i, a.slot[2].data, a.slot[3].i, nullptr, a.slot[10].data);
    push_given(v, a, 8, NUMLIB_TS_XMEAN_IN);
    push_given(v, a, 9, NUMLIB_TS_XMEAN_OUT, &mean_out);
    push_given(v, a, 5, NUMLIB_TS_ACV);
    push_given(v, a, 6, NUMLIB_TS_SEAC);
    if (a.slot[6].given) v.push(a.slot[7].i);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_autocorrelation) : NUMLINK_VFCN(imsls_f_autocorrelation),
                        v.w);
    finish(a);
    numlink_store_real(a, 9, a.entry.dbl ? mean_out.d : static_cast<double>(mean_out.f));
}

extern "C" void MATHSTAT_262(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("PARTIAL_AC")) return;
    Args a;
    begin(a, argv, "PARTIAL_AC", 262);
    if (a.entry.dbl)
        imsls_d_partial_autocorrelation(a.slot[3].i, static_cast<double *>(a.slot[2].data),
                                        int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[4].data, int64_t{0});
    else
        imsls_f_partial_autocorrelation(a.slot[3].i, static_cast<float *>(a.slot[2].data),
                                        int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[4].data, int64_t{0});
    finish(a);
}

extern "C" void MATHSTAT_264(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("LACK_OF_FIT")) return;
    Args a;
    begin(a, argv, "LACK_OF_FIT", 264);
    const int64_t n = a.slot[3].i, lagmax = a.slot[4].i, npfree = a.slot[5].i, lagmin = a.slot[6].i;
    if (a.entry.dbl)
        imsls_d_lack_of_fit(n, static_cast<double *>(a.slot[2].data), lagmax, npfree, int64_t{NUMLIB_TS_LAGMIN},
                            lagmin, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[7].data, int64_t{0});
    else
        imsls_f_lack_of_fit(n, static_cast<float *>(a.slot[2].data), lagmax, npfree, int64_t{NUMLIB_TS_LAGMIN}, lagmin,
                            int64_t{NUMLIB_OPT_STAT_RETURN_USER}, a.slot[7].data, int64_t{0});
    finish(a);
}

extern "C" void MATHSTAT_265(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("KOLMOGOROV2")) return;
    Args a;
    begin(a, argv, "KOLMOGOROV2", 265);
    int64_t missing_x = 0, missing_y = 0;
    CallVector v;
    push_head(v, a.slot[4].i, a.slot[2].data, a.slot[5].i, a.slot[3].data, a.slot[9].data);
    push_given(v, a, 7, NUMLIB_GOF_N_MISSING_X, &missing_x);
    push_given(v, a, 8, NUMLIB_GOF_N_MISSING_Y, &missing_y);
    push_given(v, a, 6, NUMLIB_GOF_DIFFERENCES);
    v.end();
    cmast_call_void_fcn(a.entry.dbl ? NUMLINK_VFCN(imsls_d_kolmogorov_two) : NUMLINK_VFCN(imsls_f_kolmogorov_two), v.w);
    finish(a);
    numlink_store_int(a, 7, missing_x);
    numlink_store_int(a, 8, missing_y);
}
