// Special and distribution functions: the elementwise dispatcher
// MATHSTAT_135 over its function table, and the single-purpose non-central
// t, Poisson, hypergeometric, binomial and R_J procedures.
#include "cmast_spcl_fcns.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <numlib/bessel.h>
#include <numlib/numlib.h>
#include <numlib/sfuncs.h>

#include "cmast_sup.h"
#include "numlink_int.h"
#include "procedures.h"

// ---- the loops ----

extern "C" int cmast_spcl_element_failed(int is_math) {
    const int t = is_math ? imsl_n1rty(1) : imsls_n1rty(1);
    return t == NUMLIB_FATAL || t == NUMLIB_TERMINAL || t == NUMLIB_FATAL_IMMEDIATE;
}

namespace {

template <class T>
T load(const char *p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void put(char *p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// Calls entry on the elements of the inputs; Ins are the inputs' addresses.
template <class T, class Entry, class... Ins>
void spcl_loop(Entry entry, int64_t stride, int64_t count, char *out, int is_math, Ins... in) {
    for (int64_t i = 0; i < count; ++i) {
        const int64_t off = i * stride;
        put<T>(out + off, entry(load<T>(in + off)...));
        if (cmast_spcl_element_failed(is_math)) return;
    }
}

}  // namespace

extern "C" {

void cmast_call_spcl_fcn1_f(cmast_spcl_f1 entry, const char *x1, int64_t stride, int64_t count, char *out,
                            int is_math) {
    spcl_loop<float>(entry, stride, count, out, is_math, x1);
}
void cmast_call_spcl_fcn2_f(cmast_spcl_f2 entry, const char *x1, const char *x2, int64_t stride, int64_t count,
                            char *out, int is_math) {
    spcl_loop<float>(entry, stride, count, out, is_math, x1, x2);
}
void cmast_call_spcl_fcn3_f(cmast_spcl_f3 entry, const char *x1, const char *x2, const char *x3, int64_t stride,
                            int64_t count, char *out, int is_math) {
    spcl_loop<float>(entry, stride, count, out, is_math, x1, x2, x3);
}
void cmast_call_spcl_fcn1_d(cmast_spcl_d1 entry, const char *x1, int64_t stride, int64_t count, char *out,
                            int is_math) {
    spcl_loop<double>(entry, stride, count, out, is_math, x1);
}
void cmast_call_spcl_fcn2_d(cmast_spcl_d2 entry, const char *x1, const char *x2, int64_t stride, int64_t count,
                            char *out, int is_math) {
    spcl_loop<double>(entry, stride, count, out, is_math, x1, x2);
}
void cmast_call_spcl_fcn3_d(cmast_spcl_d3 entry, const char *x1, const char *x2, const char *x3, int64_t stride,
                            int64_t count, char *out, int is_math) {
    spcl_loop<double>(entry, stride, count, out, is_math, x1, x2, x3);
}

}  // extern "C"

// ---- the function table ----

namespace {

typedef void (*AnyEntry)();

struct SpclRow {
    const char *name;
    AnyEntry f, d, f2, d2;  // entry and second entry (inverse or derivative), float and double
    int is_math;            // 1 mathematical half, 0 statistical half
    int inputs;
    bool available;
};

#define E(fn) reinterpret_cast<AnyEntry>(fn)
#define NONE nullptr, nullptr
#define PAIR(f, d) E(f), E(d)

const SpclRow cmast_spcl_fcn_table[33] = {
    {"BESSK0_EXP", PAIR(imsl_f_bessel_exp_K0, imsl_d_bessel_exp_K0), NONE, 1, 1, true},
    {"BESSK1_EXP", PAIR(imsl_f_bessel_exp_K1, imsl_d_bessel_exp_K1), NONE, 1, 1, true},
    {"BESSI0_EXP", PAIR(imsl_f_bessel_exp_I0, imsl_d_bessel_exp_I0), NONE, 1, 1, true},
    {"BESSI1_EXP", PAIR(imsl_f_bessel_exp_I1, imsl_d_bessel_exp_I1), NONE, 1, 1, true},
    {"FRESNEL_SINE", PAIR(imsl_f_fresnel_integral_S, imsl_d_fresnel_integral_S), NONE, 1, 1, true},
    {"FRESNEL_COSINE", PAIR(imsl_f_fresnel_integral_C, imsl_d_fresnel_integral_C), NONE, 1, 1, true},
    {"ELRF", PAIR(imsl_f_elliptic_integral_RF, imsl_d_elliptic_integral_RF), NONE, 1, 3, true},
    {"ELRD", PAIR(imsl_f_elliptic_integral_RD, imsl_d_elliptic_integral_RD), NONE, 1, 3, true},
    {"ELRC", PAIR(imsl_f_elliptic_integral_RC, imsl_d_elliptic_integral_RC), NONE, 1, 2, true},
    {"ELE", PAIR(imsl_f_elliptic_integral_E, imsl_d_elliptic_integral_E), NONE, 1, 1, true},
    {"ELK", PAIR(imsl_f_elliptic_integral_K, imsl_d_elliptic_integral_K), NONE, 1, 1, true},
    {"KELVIN_BEI0", PAIR(imsl_f_kelvin_bei0, imsl_d_kelvin_bei0),
     PAIR(imsl_f_kelvin_bei0_derivative, imsl_d_kelvin_bei0_derivative), 1, 1, true},
    {"KELVIN_BER0", PAIR(imsl_f_kelvin_ber0, imsl_d_kelvin_ber0),
     PAIR(imsl_f_kelvin_ber0_derivative, imsl_d_kelvin_ber0_derivative), 1, 1, true},
    {"KELVIN_KEI0", PAIR(imsl_f_kelvin_kei0, imsl_d_kelvin_kei0),
     PAIR(imsl_f_kelvin_kei0_derivative, imsl_d_kelvin_kei0_derivative), 1, 1, true},
    {"KELVIN_KER0", PAIR(imsl_f_kelvin_ker0, imsl_d_kelvin_ker0),
     PAIR(imsl_f_kelvin_ker0_derivative, imsl_d_kelvin_ker0_derivative), 1, 1, true},
    {"AIRY_AI", PAIR(imsl_f_airy_Ai, imsl_d_airy_Ai), PAIR(imsl_f_airy_Ai_derivative, imsl_d_airy_Ai_derivative), 1,
     1, true},
    {"AIRY_BI", PAIR(imsl_f_airy_Bi, imsl_d_airy_Bi), PAIR(imsl_f_airy_Bi_derivative, imsl_d_airy_Bi_derivative), 1,
     1, true},
    {"ERF", PAIR(imsl_f_erf, imsl_d_erf), PAIR(imsl_f_erf_inverse, imsl_d_erf_inverse), 1, 1, true},
    {"ERFC", PAIR(imsl_f_erfc, imsl_d_erfc), PAIR(imsl_f_erfc_inverse, imsl_d_erfc_inverse), 1, 1, true},
    {"GAMMA", PAIR(imsl_f_gamma, imsl_d_gamma), NONE, 1, 1, true},
    {"LNGAMMA", PAIR(imsl_f_log_gamma, imsl_d_log_gamma), NONE, 1, 1, true},
    {"NORMALCDF", PAIR(imsls_f_normal_cdf, imsls_d_normal_cdf),
     PAIR(imsls_f_normal_inverse_cdf, imsls_d_normal_inverse_cdf), 0, 1, true},
    {"BETA", PAIR(imsl_f_beta, imsl_d_beta), NONE, 1, 2, true},
    {"LNBETA", PAIR(imsl_f_log_beta, imsl_d_log_beta), NONE, 1, 2, true},
    {"GAMMAI", PAIR(imsl_f_gamma_incomplete, imsl_d_gamma_incomplete), NONE, 1, 2, true},
    {"CHISQCDF", PAIR(imsls_f_chi_squared_cdf, imsls_d_chi_squared_cdf),
     PAIR(imsls_f_chi_squared_inverse_cdf, imsls_d_chi_squared_inverse_cdf), 0, 2, true},
    {"CHISQCDF_NC", PAIR(imsls_f_non_central_chi_sq, imsls_d_non_central_chi_sq),
     PAIR(imsls_f_non_central_chi_sq_inv, imsls_d_non_central_chi_sq_inv), 0, 3, true},
    {"TCDF", PAIR(imsls_f_t_cdf, imsls_d_t_cdf), PAIR(imsls_f_t_inverse, imsls_d_t_inverse), 0, 2, true},
    {"GAMMACDF", PAIR(imsls_f_gamma_cdf, imsls_d_gamma_cdf), NONE, 0, 2, true},
    {"BETAI", PAIR(imsl_f_beta_incomplete, imsl_d_beta_incomplete), NONE, 1, 3, true},
    {"FCDF", PAIR(imsls_f_F_cdf, imsls_d_F_cdf), PAIR(imsls_f_F_inverse_cdf, imsls_d_F_inverse_cdf), 0, 3, true},
    {"BETACDF", PAIR(imsls_f_beta_cdf, imsls_d_beta_cdf), PAIR(imsls_f_beta_inverse_cdf, imsls_d_beta_inverse_cdf), 0,
     3, true},
    {"BINORMALCDF", PAIR(imsls_f_bivariate_normal_cdf, imsls_d_bivariate_normal_cdf), NONE, 0, 3, true},
};

#undef E
#undef NONE
#undef PAIR

const SpclRow *find_row(const char *name) {
    for (const SpclRow &r : cmast_spcl_fcn_table)
        if (std::strcmp(r.name, name) == 0) return &r;
    return nullptr;
}

constexpr ArgCount kN3{1, 3, -1, nullptr};  // position 3's value
constexpr ArgCount kN4{1, 4, -1, nullptr};  // position 4's value
constexpr ArgCount kN5{1, 5, -1, nullptr};  // position 5's value
constexpr ArgCount kN4xN5{1, 4, 5, nullptr};

// MATHSTAT_135 checks in phases: 135 before the key is pushed (selector,
// name), 1135 the first input, n and the output, 2135 and 3135 the second
// and third input when the function takes them.
const ArgRow kRows[] = {
    {135, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "selector"},
    {135, 5, ArgKind::Text, false, Elt::I64, kNone, 0, -1, "function name"},
    {1135, 3, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {1135, 2, ArgKind::Array, false, Elt::Real, kN3, 0, -1, "x1"},
    {1135, 6, ArgKind::Array, false, Elt::Real, kN3, 0, -1, "result"},
    {2135, 7, ArgKind::Array, false, Elt::Real, kN3, 0, -1, "x2"},
    {3135, 8, ArgKind::Array, false, Elt::Real, kN3, 0, -1, "x3"},
    // MATHSTAT_104: 104 the name before the key is pushed, 1104 the rest
    // for the complex entry chosen by the type code.
    {104, 6, ArgKind::Text, false, Elt::I64, kNone, 0, -1, "function name"},
    {1104, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {1104, 5, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "npts"},
    {1104, 2, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "xnu"},
    {1104, 3, ArgKind::Array, false, Elt::Work, kN5, 0, -1, "z"},
    {1104, 7, ArgKind::Array, false, Elt::Work, kN4xN5, 0, -1, "result"},
    // TCDF (non-central t)
    {263, 2, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "t or p"},
    {263, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "degrees of freedom"},
    {263, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "delta"},
    {263, 5, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "inverse"},
    {263, 6, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
    // POISSONCDF
    {172, 4, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {172, 2, ArgKind::Array, false, Elt::I64, kN4, 0, -1, "k"},
    {172, 3, ArgKind::Array, false, Elt::Real, kN4, 0, -1, "theta"},
    {172, 5, ArgKind::Array, false, Elt::Real, kN4, 0, -1, "result"},
    // HYPERGEOCDF
    {149, 2, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "k"},
    {149, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "n"},
    {149, 4, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "m"},
    {149, 5, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "lot size"},
    {149, 6, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
    // BINOMIALCDF
    {111, 2, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "k"},
    {111, 3, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "trials"},
    {111, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "probability"},
    {111, 5, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
    // ELRJ
    {213, 2, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "x"},
    {213, 3, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "y"},
    {213, 4, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "z"},
    {213, 5, ArgKind::Real, false, Elt::Real, kNone, 0, -1, "rho"},
    {213, 6, ArgKind::Store, false, Elt::Real, kNone, 0, -1, "result"},
};

// A refusal of MATHSTAT_135 before its key is pushed: message -1.
[[noreturn]] __attribute__((format(printf, 1, 2))) void refuse135(const char *fmt, ...) {
    char text[400];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    ZOL_MessageFromBlock(_ZOL_numlink_msg_block, ZOL_M_IMSL_ERROR, ZOL_MSG_LONGJMP, text);
    __builtin_unreachable();
}

void check(const Args &a, int is_math) {
    int64_t code = 0;
    cmast_opi_clear_errors(is_math, &code, a.status, 1);
}

// Codes 4 and 5 call an entry; any other code calls nothing and checks nothing.
void choose_4_or_5(Args &a) {
    a.entry.call = a.type_code == ZOL_TYP_FLOAT || a.type_code == ZOL_TYP_DOUBLE;
    a.entry.dbl = a.type_code == ZOL_TYP_DOUBLE;
}

}  // namespace

extern "C" void MATHSTAT_135(int argc, ZOL_VPTR argv[], char *) {
    Args a;
    numlink_args_begin(a, argv, "MATHSTAT_135", false);
    numlink_args_check(a, kRows, 135);
    const char *name = static_cast<const char *>(a.slot[5].data);
    const SpclRow *row = find_row(name);
    if (!row) refuse135("no function named \"%s\"", name);
    if (argc != 6 + row->inputs)
        refuse135("%s takes %d input%s (%d arguments); it was called with %d arguments", row->name, row->inputs,
                  row->inputs == 1 ? "" : "s", 6 + row->inputs, argc);
    if (!row->available) refuse135("%s is not available yet", row->name);
    const bool second = a.slot[4].i != 0;
    if (second && !row->f2) refuse135("%s has no inverse or derivative", row->name);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    const AnyEntry entry = second ? (a.entry.dbl ? row->d2 : row->f2) : (a.entry.dbl ? row->d : row->f);

    cmast_init(row->name);
    a.key = row->name;
    a.pushed = true;
    numlink_args_check(a, kRows, 1135);
    if (row->inputs >= 2) numlink_args_check(a, kRows, 2135);
    if (row->inputs >= 3) numlink_args_check(a, kRows, 3135);

    const int64_t stride = ZOL_TypeSizeFunc(argv[2]->type);
    const int64_t n = a.slot[3].i;
    const char *x1 = static_cast<const char *>(a.slot[2].data);
    const char *x2 = static_cast<const char *>(a.slot[7].data);
    const char *x3 = static_cast<const char *>(a.slot[8].data);
    char *out = static_cast<char *>(a.slot[6].data);
    const int m = row->is_math;
    if (a.entry.dbl) {
        switch (row->inputs) {
        case 1:
            cmast_call_spcl_fcn1_d(reinterpret_cast<cmast_spcl_d1>(entry), x1, stride, n, out, m);
            break;
        case 2:
            cmast_call_spcl_fcn2_d(reinterpret_cast<cmast_spcl_d2>(entry), x1, x2, stride, n, out, m);
            break;
        default:
            cmast_call_spcl_fcn3_d(reinterpret_cast<cmast_spcl_d3>(entry), x1, x2, x3, stride, n, out, m);
            break;
        }
    } else {
        switch (row->inputs) {
        case 1:
            cmast_call_spcl_fcn1_f(reinterpret_cast<cmast_spcl_f1>(entry), x1, stride, n, out, m);
            break;
        case 2:
            cmast_call_spcl_fcn2_f(reinterpret_cast<cmast_spcl_f2>(entry), x1, x2, stride, n, out, m);
            break;
        default:
            cmast_call_spcl_fcn3_f(reinterpret_cast<cmast_spcl_f3>(entry), x1, x2, x3, stride, n, out, m);
            break;
        }
    }
    check(a, m);
}

// ---- complex Bessel sequences ----

namespace {

template <class T, class C>
using BesselEntry = C *(*)(const T *, const C *, int64_t, ...);

struct BesselRow {
    const char *name;
    BesselEntry<float, numlib_complex> c;
    BesselEntry<double, numlib_d_complex> z;
};

const BesselRow cmast_bessel_fcn_table[4] = {
    {"BESSI", imsl_c_bessel_Ix_adr, imsl_z_bessel_Ix_adr},
    {"BESSJ", imsl_c_bessel_Jx_adr, imsl_z_bessel_Jx_adr},
    {"BESSK", imsl_c_bessel_Kx_adr, imsl_z_bessel_Kx_adr},
    {"BESSY", imsl_c_bessel_Yx_adr, imsl_z_bessel_Yx_adr},
};

// Sequence k of npts into out + k n, each an outermost call of its own;
// stops after the first argument whose call failed.
template <class T, class C>
void bessel_loop(BesselEntry<T, C> entry, T xnu, const C *z, int64_t n, int64_t npts, C *out) {
    for (int64_t k = 0; k < npts; ++k) {
        entry(&xnu, z + k, n, int64_t{NUMLIB_OPT_RETURN_USER}, out + k * n, NUMLIB_END);
        if (cmast_spcl_element_failed(1)) return;
    }
}

}  // namespace

extern "C" void MATHSTAT_104(int, ZOL_VPTR argv[], char *) {
    Args a;
    numlink_args_begin(a, argv, "MATHSTAT_104", false);
    numlink_args_check(a, kRows, 104);
    const char *name = static_cast<const char *>(a.slot[6].data);
    const BesselRow *row = nullptr;
    for (const BesselRow &r : cmast_bessel_fcn_table)
        if (std::strcmp(r.name, name) == 0) row = &r;
    if (!row) refuse135("no function named \"%s\"", name);
    // Code 9 the double-complex entry, any other code the complex one.
    a.entry = ArgEntry{true, a.type_code == ZOL_TYP_DCOMPLEX, true};

    cmast_init(row->name);
    a.key = row->name;
    a.pushed = true;
    numlink_args_check(a, kRows, 1104);
    const int64_t n = a.slot[4].i, npts = a.slot[5].i;
    if (a.entry.dbl)
        bessel_loop(row->z, a.real[2].d, static_cast<const numlib_d_complex *>(a.slot[3].data), n, npts,
                    static_cast<numlib_d_complex *>(a.slot[7].data));
    else
        bessel_loop(row->c, a.real[2].f, static_cast<const numlib_complex *>(a.slot[3].data), n, npts,
                    static_cast<numlib_complex *>(a.slot[7].data));
    check(a, 1);
}

extern "C" void MATHSTAT_263(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("TCDF")) return;
    Args a;
    numlink_args_begin(a, argv, "TCDF", true);
    choose_4_or_5(a);
    numlink_args_check(a, kRows, 263);
    if (a.entry.call) {
        const bool inverse = a.slot[5].given;
        double v;
        if (a.entry.dbl)
            v = inverse ? imsls_d_non_central_t_inv_cdf(a.real[2].d, a.slot[3].i, a.real[4].d)
                        : imsls_d_non_central_t_cdf(a.real[2].d, a.slot[3].i, a.real[4].d);
        else
            v = inverse ? imsls_f_non_central_t_inv_cdf(a.real[2].f, a.slot[3].i, a.real[4].f)
                        : imsls_f_non_central_t_cdf(a.real[2].f, a.slot[3].i, a.real[4].f);
        numlink_store_real(a, 6, v);
    }
    check(a, 0);
}

extern "C" void MATHSTAT_172(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("POISSONCDF")) return;
    Args a;
    numlink_args_begin(a, argv, "POISSONCDF", true);
    choose_4_or_5(a);
    numlink_args_check(a, kRows, 172);
    if (a.entry.call) {
        const char *k = static_cast<const char *>(a.slot[2].data);
        const char *theta = static_cast<const char *>(a.slot[3].data);
        char *out = static_cast<char *>(a.slot[5].data);
        const int64_t n = a.slot[4].i;
        const int64_t stride = ZOL_TypeSizeFunc(argv[3]->type);
        for (int64_t i = 0; i < n; ++i) {
            const int64_t ki = load<int64_t>(k + 8 * i);
            if (a.entry.dbl)
                put<double>(out + i * stride, imsls_d_poisson_cdf(ki, load<double>(theta + i * stride)));
            else
                put<float>(out + i * stride, imsls_f_poisson_cdf(ki, load<float>(theta + i * stride)));
            if (cmast_spcl_element_failed(0)) break;
        }
    }
    check(a, 0);
}

extern "C" void MATHSTAT_149(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("HYPERGEOCDF")) return;
    Args a;
    numlink_args_begin(a, argv, "HYPERGEOCDF", true);
    choose_4_or_5(a);
    numlink_args_check(a, kRows, 149);
    if (a.entry.call) {
        const int64_t k = a.slot[2].i, n = a.slot[3].i, m = a.slot[4].i, l = a.slot[5].i;
        numlink_store_real(a, 6, a.entry.dbl ? imsls_d_hyper_cdf(k, n, m, l) : imsls_f_hyper_cdf(k, n, m, l));
    }
    check(a, 0);
}

extern "C" void MATHSTAT_111(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("BINOMIALCDF")) return;
    Args a;
    numlink_args_begin(a, argv, "BINOMIALCDF", true);
    choose_4_or_5(a);
    numlink_args_check(a, kRows, 111);
    if (a.entry.call) {
        const int64_t k = a.slot[2].i, n = a.slot[3].i;
        numlink_store_real(a, 5,
                           a.entry.dbl ? imsls_d_binomial_cdf(k, n, a.real[4].d) : imsls_f_binomial_cdf(k, n, a.real[4].f));
    }
    check(a, 0);
}

extern "C" void MATHSTAT_213(int, ZOL_VPTR argv[], char *) {
    if (cmast_init("ELRJ")) return;
    Args a;
    numlink_args_begin(a, argv, "ELRJ", true);
    choose_4_or_5(a);
    numlink_args_check(a, kRows, 213);
    if (a.entry.call) {
        const double v = a.entry.dbl
                             ? imsl_d_elliptic_integral_RJ(a.real[2].d, a.real[3].d, a.real[4].d, a.real[5].d)
                             : imsl_f_elliptic_integral_RJ(a.real[2].f, a.real[3].f, a.real[4].f, a.real[5].f);
        numlink_store_real(a, 6, v);
    }
    check(a, 1);
}
