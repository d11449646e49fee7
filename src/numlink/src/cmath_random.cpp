// Random numbers: samples of 26 distributions (RANDOM, MATHSTAT_181), the
// generator's settings (RANDOMOPT, MATHSTAT_182), and Faure sequences carried
// in language variables (MATHSTAT_313, FAURE_INIT 314, FAURE_NEXT_PT 315).
#include <numlib/faure.h>
#include <numlib/numlib.h>
#include <numlib/random.h>

#include <cmath>
#include <cstring>

#include "cmast_sup.h"
#include "cmath_push.h"
#include "numlink_int.h"
#include "procedures.h"

namespace {

using GenericFcn = void (*)();
#define NUMLINK_G(f) reinterpret_cast<GenericFcn>(f)

// Selectors 1 to 6 (row selector - 1); the seventh row is never selected.
const GenericFcn rand_fcn_table[7][2] = {
    {NUMLINK_G(imsls_f_random_uniform), NUMLINK_G(imsls_d_random_uniform)},
    {NUMLINK_G(imsls_f_random_normal), NUMLINK_G(imsls_d_random_normal)},
    {NUMLINK_G(imsls_f_random_exponential), NUMLINK_G(imsls_d_random_exponential)},
    {NUMLINK_G(imsls_random_poisson), NUMLINK_G(imsls_random_poisson)},
    {NUMLINK_G(imsls_f_random_gamma), NUMLINK_G(imsls_d_random_gamma)},
    {NUMLINK_G(imsls_f_random_beta), NUMLINK_G(imsls_d_random_beta)},
    {NUMLINK_G(imsls_f_random_uniform), NUMLINK_G(imsls_d_random_uniform)},
};

// Rows of one selector are checked under the procedure number 18100 + s.
constexpr int kSel = 18100;
constexpr ArgCount kN{1, 2, -1, nullptr};

#define SEL(s) static_cast<int16_t>(kSel + (s))
#define REAL(s, p, what) \
    { SEL(s), p, ArgKind::Real, false, Elt::Real, kNone, 0, -1, what }
#define REAL_AS(s, p, elt, what) \
    { SEL(s), p, ArgKind::Real, false, elt, kNone, 0, -1, what }
#define INT(s, p, what) \
    { SEL(s), p, ArgKind::Int, false, Elt::I64, kNone, 0, -1, what }
#define SIZE(s, p, what) \
    { SEL(s), p, ArgKind::Size, false, Elt::I64, kNone, 0, -1, what }
#define SAMPLE(s, elt, count) \
    { SEL(s), 9, ArgKind::Array, false, elt, count, 0, -1, "sample" }
#define FLAG27(s) \
    { SEL(s), 27, ArgKind::Flag, true, Elt::I64, kNone, 0, -1, "accept-reject" }

const ArgRow kRows[] = {
    {181, 35, ArgKind::Int, false, Elt::I64, kNone, 0, -1, "selector"},
    {181, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    FLAG27(1),
    SAMPLE(1, Elt::Real, kN),
    FLAG27(2),
    SAMPLE(2, Elt::Real, kN),
    FLAG27(3),
    SAMPLE(3, Elt::Real, kN),
    REAL_AS(4, 8, Elt::F32, "Poisson mean"),
    SAMPLE(4, Elt::I64, kN),
    REAL(5, 3, "gamma shape"),
    SAMPLE(5, Elt::Real, kN),
    REAL(6, 6, "first beta parameter"),
    REAL(6, 7, "second beta parameter"),
    SAMPLE(6, Elt::Real, kN),
    SIZE(7, 5, "k"),
    {SEL(7), 4, ArgKind::Array, false, Elt::Real, {1, 5, 5, nullptr}, 0, -1, "Cholesky factor"},
    SAMPLE(7, Elt::Real, (ArgCount{1, 2, 5, nullptr})),
    SAMPLE(8, Elt::Real, kN),
    SAMPLE(9, Elt::Real, kN),
    REAL(10, 10, "degrees of freedom"),
    SAMPLE(10, Elt::Real, kN),
    REAL(11, 11, "concentration"),
    SAMPLE(11, Elt::Real, kN),
    REAL(12, 12, "mean"),
    REAL(12, 13, "standard deviation"),
    SAMPLE(12, Elt::Real, kN),
    REAL(13, 3, "Weibull shape"),
    REAL_AS(13, 14, Elt::F64, "Weibull scale"),
    SAMPLE(13, Elt::Real, kN),
    REAL(14, 10, "degrees of freedom"),
    SAMPLE(14, Elt::Real, kN),
    REAL(15, 15, "first mean"),
    REAL(15, 16, "second mean"),
    REAL(15, 17, "mixing proportion"),
    SAMPLE(15, Elt::Real, kN),
    INT(16, 18, "largest value"),
    SAMPLE(16, Elt::I64, kN),
    REAL(17, 19, "probability"),
    SAMPLE(17, Elt::I64, kN),
    REAL(18, 3, "parameter"),
    SAMPLE(18, Elt::I64, kN),
    REAL_AS(19, 20, Elt::F64, "r"),
    REAL_AS(19, 21, Elt::F64, "probability"),
    SAMPLE(19, Elt::I64, kN),
    INT(20, 23, "items drawn"),
    INT(20, 22, "special items"),
    INT(20, 24, "population"),
    SAMPLE(20, Elt::I64, kN),
    REAL(21, 25, "probability"),
    INT(21, 26, "trials"),
    SAMPLE(21, Elt::I64, kN),
    SAMPLE(22, Elt::I64, kN),
    SIZE(23, 28, "dimension"),
    SAMPLE(23, Elt::Real, (ArgCount{1, 2, 28, nullptr})),
    INT(24, 29, "population"),
    SAMPLE(24, Elt::I64, kN),
    REAL(25, 30, "exponent"),
    REAL(25, 31, "skewness"),
    SAMPLE(25, Elt::Real, kN),
    INT(26, 33, "trials"),
    SIZE(26, 34, "categories"),
    {SEL(26), 32, ArgKind::Array, false, Elt::F32, {1, 34, -1, nullptr}, 0, -1, "probabilities"},
    SAMPLE(26, Elt::I64, (ArgCount{1, 2, 34, nullptr})),
};

// An entry's real parameter at position p, in the entry's precision.
#define RF(p) a.real[p].f
#define RD(p) a.real[p].d
#define OUT int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, out

template <class R, class... P>
R (*as(GenericFcn f))
(P..., ...) {
    return reinterpret_cast<R (*)(P..., ...)>(f);
}

void draw(Args& a, int64_t sel) {
    const int64_t n = a.slot[2].i;
    void* out = a.slot[9].data;
    const bool d = a.entry.dbl;
    const GenericFcn row = sel <= 6 ? rand_fcn_table[sel - 1][d ? 1 : 0] : nullptr;
    const int64_t kr = sel <= 3 && a.slot[27].given ? int64_t{NUMLIB_OPT_ACCEPT_REJECT} : NUMLIB_END;
    switch (sel) {
        case 1:
        case 2:
        case 3:
            as<void*, int64_t>(row)(n, OUT, kr, NUMLIB_END);
            break;
        case 4:
            as<int64_t*, int64_t, float>(row)(n, RF(8), OUT, NUMLIB_END);
            break;
        case 5:
            if (d)
                as<double*, int64_t, double>(row)(n, RD(3), OUT, NUMLIB_END);
            else
                as<float*, int64_t, float>(row)(n, RF(3), OUT, NUMLIB_END);
            break;
        case 6:
            if (d)
                as<double*, int64_t, double, double>(row)(n, RD(6), RD(7), OUT, NUMLIB_END);
            else
                as<float*, int64_t, float, float>(row)(n, RF(6), RF(7), OUT, NUMLIB_END);
            break;
        case 7:
            if (d)
                imsls_d_random_normal_multivariate(n, a.slot[5].i, static_cast<double*>(a.slot[4].data), OUT,
                                                   NUMLIB_END);
            else
                imsls_f_random_normal_multivariate(n, a.slot[5].i, static_cast<float*>(a.slot[4].data), OUT,
                                                   NUMLIB_END);
            break;
        case 8:
            d ? (void)imsls_d_random_triangular(n, OUT, NUMLIB_END)
              : (void)imsls_f_random_triangular(n, OUT, NUMLIB_END);
            break;
        case 9:
            d ? (void)imsls_d_random_cauchy(n, OUT, NUMLIB_END)
              : (void)imsls_f_random_cauchy(n, OUT, NUMLIB_END);
            break;
        case 10:
            d ? (void)imsls_d_random_chi_squared(n, RD(10), OUT, NUMLIB_END)
              : (void)imsls_f_random_chi_squared(n, RF(10), OUT, NUMLIB_END);
            break;
        case 11:
            d ? (void)imsls_d_random_von_mises(n, RD(11), OUT, NUMLIB_END)
              : (void)imsls_f_random_von_mises(n, RF(11), OUT, NUMLIB_END);
            break;
        case 12:
            d ? (void)imsls_d_random_lognormal(n, RD(12), RD(13), OUT, NUMLIB_END)
              : (void)imsls_f_random_lognormal(n, RF(12), RF(13), OUT, NUMLIB_END);
            break;
        case 13:
            d ? (void)imsls_d_random_weibull(n, RD(3), int64_t{NUMLIB_OPT_WEIBULL_SCALE}, RD(14), OUT,
                                             NUMLIB_END)
              : (void)imsls_f_random_weibull(n, RF(3), int64_t{NUMLIB_OPT_WEIBULL_SCALE}, RD(14), OUT,
                                             NUMLIB_END);
            break;
        case 14:
            d ? (void)imsls_d_random_student_t(n, RD(10), OUT, NUMLIB_END)
              : (void)imsls_f_random_student_t(n, RF(10), OUT, NUMLIB_END);
            break;
        case 15:
            d ? (void)imsls_d_random_exponential_mix(n, RD(15), RD(16), RD(17), OUT, NUMLIB_END)
              : (void)imsls_f_random_exponential_mix(n, RF(15), RF(16), RF(17), OUT, NUMLIB_END);
            break;
        case 16:
            d ? (void)imsls_d_random_uniform_discrete(n, a.slot[18].i, OUT, NUMLIB_END)
              : (void)imsls_f_random_uniform_discrete(n, a.slot[18].i, OUT, NUMLIB_END);
            break;
        case 17:
            d ? (void)imsls_d_random_geometric(n, RD(19), OUT, NUMLIB_END)
              : (void)imsls_f_random_geometric(n, RF(19), OUT, NUMLIB_END);
            break;
        case 18:
            d ? (void)imsls_d_random_logarithmic(n, RD(3), OUT, NUMLIB_END)
              : (void)imsls_f_random_logarithmic(n, RF(3), OUT, NUMLIB_END);
            break;
        case 19:
            imsls_d_random_neg_binomial(n, RD(20), RD(21), OUT, NUMLIB_END);
            break;
        case 20:
            d ? (void)imsls_d_random_hypergeometric(n, a.slot[23].i, a.slot[22].i, a.slot[24].i, OUT,
                                                    NUMLIB_END)
              : (void)imsls_f_random_hypergeometric(n, a.slot[23].i, a.slot[22].i, a.slot[24].i, OUT,
                                                    NUMLIB_END);
            break;
        case 21:
            d ? (void)imsls_d_random_binomial(n, a.slot[26].i, RD(25), OUT, NUMLIB_END)
              : (void)imsls_f_random_binomial(n, a.slot[26].i, RF(25), OUT, NUMLIB_END);
            break;
        case 22:
            imsls_random_permutation(n, OUT, NUMLIB_END);
            break;
        case 23:
            d ? (void)imsls_d_random_sphere(n, a.slot[28].i, OUT, NUMLIB_END)
              : (void)imsls_f_random_sphere(n, a.slot[28].i, OUT, NUMLIB_END);
            break;
        case 24:
            imsls_random_sample_indices(n, a.slot[29].i, OUT, NUMLIB_END);
            break;
        case 25:
            d ? (void)imsls_d_random_stable(n, RD(30), RD(31), OUT, NUMLIB_END)
              : (void)imsls_f_random_stable(n, RF(30), RF(31), OUT, NUMLIB_END);
            break;
        case 26:
            imsls_f_random_multinomial(n, a.slot[33].i, a.slot[34].i, static_cast<float*>(a.slot[32].data),
                                       OUT, NUMLIB_END);
            break;
        default:
            break;
    }
}

void check_stat(const Args& a) {
    numlink_check_stat(a);
}

// A fatal or terminal error held by the last statistical call.
bool stat_failed() {
    const int t = imsls_n1rty(1);
    return t == NUMLIB_FATAL || t == NUMLIB_TERMINAL || t == NUMLIB_FATAL_IMMEDIATE;
}

const ArgRow kOptRows[] = {
    {182, 2, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "generator option"},
    {182, 3, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "seed"},
    {182, 6, ArgKind::Int, true, Elt::I64, kNone, 0, -1, "substream seed"},
    {182, 4, ArgKind::Array, true, Elt::I64, kOne, 0, -1, "seed output"},
    {182, 4, ArgKind::Array, false, Elt::I64, kOne, 0, 6, "seed output"},
    {182, 5, ArgKind::Array, true, Elt::I64, kOne, 0, -1, "option output"},
};

}  // namespace

extern "C" void MATHSTAT_181(int, ZOL_VPTR argv[], char*) {
    if (cmast_init("RANDOM")) return;
    Args a;
    numlink_args_begin(a, argv, "RANDOM", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kRows, 181);
    const int64_t sel = a.slot[35].i;
    if (sel < 1 || sel > 26)
        numlink_refuse(a, 35, "selector", "must lie in 1 to 26; it is %lld", static_cast<long long>(sel));
    numlink_args_check(a, kRows, kSel + static_cast<int>(sel));
    draw(a, sel);
    check_stat(a);
}

extern "C" void MATHSTAT_182(int, ZOL_VPTR argv[], char*) {
    if (cmast_init("RANDOMOPT")) return;
    Args a;
    numlink_args_begin(a, argv, "RANDOMOPT", true);
    numlink_args_check(a, kOptRows, 182);
    int64_t w[NUMLINK_CALL_WORDS] = {};
    int64_t* seed_out = static_cast<int64_t*>(a.slot[4].data);
    if (a.slot[6].given) {
        const int64_t s = imsls_random_substream_seed_get(a.slot[6].i);
        if (stat_failed()) check_stat(a);
        *seed_out = s;
    }
    if (a.slot[5].given) {
        const int64_t o = cmast_call_mem32bit_fcn(
            reinterpret_cast<cmast_vfcn>(reinterpret_cast<GenericFcn>(imsls_random_option_get)), w);
        if (stat_failed()) check_stat(a);
        *static_cast<int64_t*>(a.slot[5].data) = o;
    }
    if (a.slot[4].given && !a.slot[6].given) {
        const int64_t s = cmast_call_mem32bit_fcn(
            reinterpret_cast<cmast_vfcn>(reinterpret_cast<GenericFcn>(imsls_random_seed_get)), w);
        if (stat_failed()) check_stat(a);
        *seed_out = s;
    }
    if (a.slot[3].given) {
        w[0] = a.slot[3].i;
        cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(reinterpret_cast<GenericFcn>(imsls_random_seed_set)),
                            w);
        if (stat_failed()) check_stat(a);
    }
    if (a.slot[2].given) {
        w[0] = a.slot[2].i;
        cmast_call_void_fcn(reinterpret_cast<cmast_vfcn>(reinterpret_cast<GenericFcn>(imsls_random_option)),
                            w);
        check_stat(a);
        return;
    }
    cmast_pop_fcn_name();
}

// ---- Faure sequences ----

namespace {

// A prime test with an exact integer square root.
int64_t isqrt(int64_t x) {
    int64_t r = static_cast<int64_t>(std::sqrt(static_cast<double>(x)));
    while (r > 0 && r * r > x) --r;
    while ((r + 1) * (r + 1) <= x) ++r;
    return r;
}

bool isPrime(int64_t x) {
    if (x <= 1) return false;
    if (x == 2) return true;
    if (x % 2 == 0) return false;
    const int64_t top = isqrt(x) + 1;
    for (int64_t i = 3; i < top; i += 2)
        if (x % i == 0) return false;
    return true;
}

// The smallest prime >= x, for x <= 2^31 - 1 (itself a prime: no overflow).
int64_t nextPrime(int64_t x) {
    if (x <= 2) return 2;
    x |= 1;
    while (!isPrime(x)) x += 2;
    return x;
}

constexpr int64_t kMaxBase = 2147483647;

void store_long64(ZOL_VPTR v, int64_t x) {
    ZOL_ALLTYPES t;
    t.l64 = x;
    ZOL_StoreScalar(v, ZOL_TYP_LONG64, &t);
}

void store_double(ZOL_VPTR v, double x) {
    ZOL_ALLTYPES t;
    t.d = x;
    ZOL_StoreScalar(v, ZOL_TYP_DOUBLE, &t);
}

void frame_args(Args& a, ZOL_VPTR argv[], const char* key, bool pushed) {
    std::memset(&a, 0, sizeof a);
    a.argv = argv;
    a.key = key;
    a.pushed = pushed;
    a.entry = {true, true, false};
}

// The data of a LONG64 array at position p with at least `need` elements, or
// null (the caller refuses).
int64_t* long64_data(ZOL_VPTR v, int64_t need) {
    if (!numlink_given(v) || (v->flags & ZOL_V_STRUCT) || v->type != ZOL_TYP_LONG64) return nullptr;
    ZOL_MEMINT n = 0;
    char* data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    return n >= need ? reinterpret_cast<int64_t*>(data) : nullptr;
}

// Element counts of a state handed back: from the values of positions 6 (d)
// and 7 (k), 0 for negative values, saturated (never met) on overflow.
int64_t state_value(const Args& a, int p) {
    const int64_t* x = static_cast<const int64_t*>(a.slot[p].data);
    return x && *x > 0 ? *x : 0;
}
int64_t times(int64_t x, int64_t y, int64_t z = 1) {
    int64_t r = 0;
    if (__builtin_mul_overflow(x, y, &r) || __builtin_mul_overflow(r, z, &r)) return INT64_MAX;
    return r;
}
int64_t count_kd(const Args& a) { return times(state_value(a, 6), state_value(a, 7)); }
int64_t count_k(const Args& a) { return state_value(a, 7); }
int64_t count_kk(const Args& a) { return times(state_value(a, 7), state_value(a, 7)); }
int64_t count_2kd(const Args& a) { return times(2, state_value(a, 6), state_value(a, 7)); }
int64_t count_nd(const Args& a) { return times(a.slot[2].i > 0 ? a.slot[2].i : 0, state_value(a, 6)); }

const ArgRow kFaureRows[] = {
    {315, 2, ArgKind::Size, false, Elt::I64, kNone, 0, -1, "n"},
    {315, 3, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "skip output"},
    {315, 4, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "skip"},
    {315, 6, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "dimension"},
    {315, 7, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "ndigits"},
    {315, 8, ArgKind::Array, false, Elt::I64, kOne, 0, -1, "base"},
    {315, 12, ArgKind::Array, false, Elt::F64, kOne, 0, -1, "scale"},
    {315, 5, ArgKind::Array, false, Elt::I64, {0, -1, -1, count_kd}, 0, -1, "digits"},
    {315, 9, ArgKind::Array, false, Elt::I64, {0, -1, -1, count_k}, 0, -1, "counter"},
    {315, 10, ArgKind::Array, false, Elt::I64, {0, -1, -1, count_kk}, 0, -1, "binomial"},
    {315, 11, ArgKind::Array, false, Elt::I64, {0, -1, -1, count_2kd}, 0, -1, "powers"},
    {315, 13, ArgKind::Array, false, Elt::Real, {0, -1, -1, count_nd}, 0, -1, "points"},
};

}  // namespace

extern "C" void MATHSTAT_313(int, ZOL_VPTR argv[], char*) {
    Args a;
    frame_args(a, argv, "MATHSTAT_313", false);
    const int64_t d = numlink_read_whole(a, 0, "d");
    const bool base_given = numlink_given(argv[1]);
    const int64_t b = base_given ? numlink_read_whole(a, 1, "base") : (d > kMaxBase ? 0 : nextPrime(d));
    if (b < d || b > kMaxBase || !isPrime(b)) {
        store_long64(argv[3], -1);
        return;
    }
    store_long64(argv[2], static_cast<int64_t>(std::log(2147483647.0) / std::log(static_cast<double>(b))));
}

extern "C" void MATHSTAT_314(int, ZOL_VPTR argv[], char*) {
    if (cmast_init("FAURE_INIT")) return;
    Args a;
    frame_args(a, argv, "FAURE_INIT", true);
    ZOL_VPTR st = argv[0];
    if (!numlink_given(st)) {
        cmast_pop_fcn_name();
        ZOL_MessageVE_UNDEFVAR(st, ZOL_MSG_LONGJMP);
    }
    if ((st->flags & ZOL_V_STRUCT) || st->type != ZOL_TYP_LONG)
        numlink_refuse(a, 0, "status", "must be a LONG variable; it is %s", ZOL_TypeNameFunc(st->type));
    ZOL_MEMINT n_status = 0;
    char* status = nullptr;
    ZOL_VarGetData(st, &n_status, &status, 0);
    a.status = reinterpret_cast<int32_t*>(status);
    const int64_t d = numlink_read_whole(a, 1, "d");
    CallVector v;
    v.clear();
    if (numlink_given(argv[3])) {
        v.push(int64_t{NUMLIB_OPT_FAURE_SKIP});
        v.push(numlink_read_whole(a, 3, "skip"));
    }
    if (numlink_given(argv[2])) {
        v.push(int64_t{NUMLIB_OPT_FAURE_BASE});
        v.push(numlink_read_whole(a, 2, "base"));
    }
    v.end();
    Imsls_faure* rec = imsls_faure_sequence_init(d, v.w[0], v.w[1], v.w[2], v.w[3], v.w[4]);
    if (rec) {
        const int64_t k = rec->ndigits;
        struct Out {
            int pos;
            int64_t need;
            const char* what;
        } outs[] = {{5, times(d, k), "digits"},
                    {8, k, "counter"},
                    {9, times(k, k), "binomial"},
                    {10, times(2, d, k), "powers"}};
        for (const Out& o : outs)
            if (!long64_data(argv[o.pos], o.need)) {
                imsls_faure_sequence_free(rec);
                numlink_refuse(a, o.pos, o.what, "must be a LONG64 array of at least %lld elements",
                               static_cast<long long>(o.need));
            }
    }
    numlink_check_stat(a);
    if (!rec) return;
    store_long64(argv[4], rec->skip);
    store_long64(argv[6], rec->ndigits);
    store_long64(argv[7], rec->base);
    store_double(argv[11], rec->scale);
    const int64_t k = rec->ndigits;
    std::memcpy(long64_data(argv[5], d * k), rec->digits, static_cast<size_t>(d * k) * sizeof(int64_t));
    std::memcpy(long64_data(argv[8], k), rec->counter, static_cast<size_t>(k) * sizeof(int64_t));
    std::memcpy(long64_data(argv[9], k * k), rec->binomial, static_cast<size_t>(k * k) * sizeof(int64_t));
    std::memcpy(long64_data(argv[10], 2 * d * k), rec->powers,
                static_cast<size_t>(2 * d * k) * sizeof(int64_t));
    imsls_faure_sequence_free(rec);
}

extern "C" void MATHSTAT_315(int, ZOL_VPTR argv[], char*) {
    if (cmast_init("FAURE_NEXT_PT")) return;
    Args a;
    numlink_args_begin(a, argv, "FAURE_NEXT_PT", true);
    a.entry.dbl = numlink_double_if_5(a.type_code);
    numlink_args_check(a, kFaureRows, 315);
    const int64_t n = a.slot[2].i;
    if (n < 0) numlink_refuse(a, 2, "n", "must not be negative; it is %lld", static_cast<long long>(n));
    int64_t *skip = static_cast<int64_t*>(a.slot[4].data), *dim = static_cast<int64_t*>(a.slot[6].data),
            *ndig = static_cast<int64_t*>(a.slot[7].data), *base = static_cast<int64_t*>(a.slot[8].data);
    double* scale = static_cast<double*>(a.slot[12].data);
    Imsls_faure rec{*skip,
                    static_cast<int64_t*>(a.slot[5].data),
                    *dim,
                    *ndig,
                    *base,
                    static_cast<int64_t*>(a.slot[9].data),
                    static_cast<int64_t*>(a.slot[10].data),
                    static_cast<int64_t*>(a.slot[11].data),
                    *scale};
    if (numlib_faure_state_check(&rec)) {
        const int64_t d = rec.dimension;
        for (int64_t i = 0; i < n; ++i) {
            if (a.entry.dbl)
                imsls_d_faure_next_point(&rec, int64_t{NUMLIB_OPT_RETURN_USER},
                                         static_cast<double*>(a.slot[13].data) + i * d,
                                         int64_t{NUMLIB_OPT_FAURE_SKIP_OUT}, a.slot[3].data, NUMLIB_END);
            else
                imsls_f_faure_next_point(&rec, int64_t{NUMLIB_OPT_RETURN_USER},
                                         static_cast<float*>(a.slot[13].data) + i * d,
                                         int64_t{NUMLIB_OPT_FAURE_SKIP_OUT}, a.slot[3].data, NUMLIB_END);
            if (stat_failed()) break;
        }
    }
    check_stat(a);
    *skip = rec.skip;
    *dim = rec.dimension;
    *ndig = rec.ndigits;
    *base = rec.base;
    *scale = rec.scale;
}
