// The distribution entries: options, checks and output blocks around the
// samplers of random_samplers.cpp. Every entry computes in double; float
// entries round the result (uniform deviates toward zero).
#include <numlib/random.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <new>
#include <numbers>
#include <span>
#include <vector>

#include "errors.hpp"
#include "options.hpp"
#include "random.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Turns variadic C calls into blocks of random deviates. Each extern "C" entry wraps its trailing
// arguments in a va_list and hands entry_frame two callables, one to check the parameters and one
// to draw. The frame reads the options, validates the count, runs the check, obtains the output
// block and only then fills it, so a rejected call draws nothing through its fill. Scalar
// distributions go through the thin wrappers continuous and discrete, while vector and sampling
// entries supply their own fill. Small samplers are written out here as transformations of rnd's
// uniform, normal, exponential, gamma and Poisson draws; the rest call rnd directly.
constexpr Half kStat = Half::Stat;
constexpr double kPi = std::numbers::pi;

// These tables list the options an entry takes. The letter beside a code matches the member of
// v[0] that read_opts picks up, "a" for a pointer and "d" for a double, so the two must change
// together.
const OptionRule kPlain[] = {{NUMLIB_OPT_RANDOM_RETURN_USER, "a"}};
const OptionRule kWithKr[] = {{NUMLIB_OPT_RANDOM_RETURN_USER, "a"}, {NUMLIB_OPT_ACCEPT_REJECT, ""}};
const OptionRule kWeibull[] = {{NUMLIB_OPT_RANDOM_RETURN_USER, "a"}, {NUMLIB_OPT_WEIBULL_SCALE, "d"}};

// The defaults stand for an absent option: no caller buffer, the ordinary normal method and unit
// scale. The samplers can therefore use scale without asking whether it was supplied.
struct Opts {
    void* user = nullptr;
    bool kr = false;
    bool scale_given = false;
    double scale = 1;
};

// `used` is the number of named parameters ahead of the variadic part: 1 for an entry taking only
// n, 4 for one taking n, theta1, theta2 and p. It has to be kept in step with the entry's
// signature.
Opts read_opts(const char* entry, int used, va_list ap, std::span<const OptionRule> rules) {
    OptionList list;
    list.read(kStat, entry, used, std::nullopt, ap, rules);
    Opts o;
    // Assignments follow list order, so if a code occurs more than once the last value stands.
    for (const Option& x : list) {
        if (x.code == NUMLIB_OPT_RANDOM_RETURN_USER) o.user = x.v[0].a;
        if (x.code == NUMLIB_OPT_ACCEPT_REJECT) o.kr = true;
        if (x.code == NUMLIB_OPT_WEIBULL_SCALE) o.scale = x.v[0].d, o.scale_given = true;
    }
    return o;
}

// Its result is false in every case, which lets a check end in `condition || fatal(...)` or
// `return fatal(...)` and report and reject in one expression.
bool fatal(int64_t code, const char* fmt, double v) {
    raise(kStat, NUMLIB_FATAL, code, fmt, v);
    return false;
}
// The integer twin of fatal. The cast makes the variadic argument match the %lld used in the
// messages, whatever type int64_t is on the platform.
bool fatal_int(int64_t code, const char* fmt, int64_t v) {
    raise(kStat, NUMLIB_FATAL, code, fmt, static_cast<long long>(v));
    return false;
}

template <class T>
T* output(const Opts& o, int64_t n, int64_t per) {
    // A caller's buffer is used as it is, with no size to compare against, so it must hold n * per
    // elements of T. For a multivariate entry that is n * k, not n.
    if (o.user) return static_cast<T*>(o.user);
    size_t bytes = 0;
    // Both multiplications are checked because valid arguments can still overflow. With n and k
    // both 2147483647 the element count is about 2^62 and fits in 64 bits, but 8 bytes each brings
    // it to about 2^65.
    if (__builtin_mul_overflow(static_cast<size_t>(n), static_cast<size_t>(per), &bytes) ||
        __builtin_mul_overflow(bytes, sizeof(T), &bytes))
        throw std::bad_alloc();
    // A count of zero still asks for room for one T, so the request is never for zero bytes.
    return static_cast<T*>(hand_out(std::max<size_t>(bytes, sizeof(T))));
}

// The frame of every entry: options, n, the parameter check (raises and
// returns false), the output (n x per of T), and fill(out, n).
template <class T, class Check, class Fill>
T* entry_frame(const char* entry, int64_t n, int used, va_list ap, std::span<const OptionRule> rules,
               int64_t per, Check check, Fill fill) {
    // The whole sequence runs inside the callable given to run_entry, so an exception such as the
    // bad_alloc thrown by output passes through run_entry before it can reach the C caller.
    return run_entry(kStat, entry, static_cast<T*>(nullptr), [&]() -> T* {
        const Opts o = read_opts(entry, used, ap, rules);
        const int32_t nn = int32_arg(kStat, n, entry);
        // Zero is a valid count: the check still runs, a block is still returned, and the fill
        // loops simply make no pass.
        if (nn < 0) {
            fatal_int(NUMLIB_STAT_NEED_N_GE_ZERO, "The number of deviates is %lld; it must not be negative.",
                      nn);
            return nullptr;
        }
        // The check must come before output. It returns null before any block is requested, and it
        // is also what guarantees that `per` is the real row length rather than the stand-by value
        // 1 chosen for a bad k.
        if (!check(o)) return nullptr;
        T* out = output<T>(o, nn, per);
        fill(out, static_cast<int64_t>(nn), o);
        return out;
    });
}

// For entries whose only argument is the count, which the frame has already validated.
auto no_check = [](const Opts&) { return true; };

// The single place where a double deviate is narrowed to the entry's type; for double entries the
// cast changes nothing.
template <class T>
inline T real_out(double x) {
    return static_cast<T>(x);
}

// n scalar deviates of a continuous distribution.
template <class T, class Check, class Draw>
T* continuous(const char* entry, int64_t n, int used, va_list ap, std::span<const OptionRule> rules,
              Check check, Draw draw) {
    // The draw receives the options on each call because some samplers depend on them: the normal
    // picks its method by kr and the Weibull multiplies by scale.
    return entry_frame<T>(entry, n, used, ap, rules, 1, check, [&](T* out, int64_t m, const Opts& o) {
        for (int64_t i = 0; i < m; ++i) out[i] = real_out<T>(draw(o));
    });
}

// Integer counterpart of continuous. It fixes the option table to kPlain and passes no options to
// the draw, so a discrete distribution that needs an option of its own has to widen this signature
// first.
template <class Check, class Draw>
int64_t* discrete(const char* entry, int64_t n, int used, va_list ap, Check check, Draw draw) {
    return entry_frame<int64_t>(entry, n, used, ap, kPlain, 1, check,
                                [&](int64_t* out, int64_t m, const Opts&) {
                                    for (int64_t i = 0; i < m; ++i) out[i] = draw();
                                });
}

// Doubles are filled as one block straight into the output, while floats are drawn singly and
// converted. The conversion goes through to_float because a plain cast rounds to nearest and could
// turn a double just below 1, such as 1 - 2^-26, into exactly 1.0f.
template <class T>
T* uniform_entry(const char* entry, int64_t n, va_list ap) {
    return entry_frame<T>(entry, n, 1, ap, kWithKr, 1, no_check, [](T* out, int64_t m, const Opts&) {
        if constexpr (std::is_same_v<T, double>) {
            rnd::uniforms(out, static_cast<size_t>(m));
        } else {
            for (int64_t i = 0; i < m; ++i) out[i] = rnd::to_float(rnd::uniform());
        }
    });
}

// The accept/reject option switches the sampler for the whole call, so the same generator state
// can give different deviates with and without it.
template <class T>
T* normal_entry(const char* entry, int64_t n, va_list ap) {
    return continuous<T>(entry, n, 1, ap, kWithKr, no_check,
                         [](const Opts& o) { return o.kr ? rnd::normal_kr() : rnd::normal(); });
}

template <class T>
T* exponential_entry(const char* entry, int64_t n, va_list ap) {
    return continuous<T>(entry, n, 1, ap, kWithKr, no_check, [](const Opts&) { return rnd::exponential(); });
}

// Writing the test as a > 0 && isfinite(a) also turns away NaN, since a comparison with NaN is
// false. The distribution has unit scale: only the shape reaches rnd::gamma.
template <class T>
T* gamma_entry(const char* entry, int64_t n, double a, va_list ap) {
    return continuous<T>(
        entry, n, 2, ap, kPlain,
        [&](const Opts&) {
            return (a > 0 && std::isfinite(a)) || fatal(NUMLIB_STAT_SHAPE_PARAMETER_NEGATIVE,
                                                        "The shape parameter is %g; it must be positive.", a);
        },
        [&](const Opts&) { return rnd::gamma(a); });
}

// The parameters are tested in order, so when both are bad only the first is reported. The negated
// form !(p > 0 && ...) is deliberate: a plain p <= 0 would let NaN through.
template <class T>
T* beta_entry(const char* entry, int64_t n, double p, double q, va_list ap) {
    return continuous<T>(
        entry, n, 3, ap, kPlain,
        [&](const Opts&) {
            if (!(p > 0 && std::isfinite(p)))
                return fatal(NUMLIB_STAT_NEED_POSITIVE_PIN_VALUE,
                             "The first parameter is %g; it must be positive.", p);
            if (!(q > 0 && std::isfinite(q)))
                return fatal(NUMLIB_STAT_NEED_POSITIVE_QIN_VALUE,
                             "The second parameter is %g; it must be positive.", q);
            return true;
        },
        [&](const Opts&) { return rnd::beta(p, q); });
}

// Each row is the transpose of an upper triangular factor R times a vector of independent normals,
// which gives covariance R^T R and mean zero. R is stored by rows, k by k, and only its upper
// triangle is read.
template <class T>
T* mvn_entry(const char* entry, int64_t n, int64_t k, const T* r, va_list ap) {
    // The row length is passed to the frame before the check has run, so an unusable k is replaced
    // by 1 here. The check then rejects it, and past that point kk equals k.
    const int64_t kk = k > 0 && k <= INT32_MAX ? k : 1;
    return entry_frame<T>(
        entry, n, 3, ap, kPlain, kk,
        [&](const Opts&) {
            if (k < 1 || k > INT32_MAX)
                return fatal_int(NUMLIB_STAT_BAD_DIMENSION_K,
                                 "The vector length is %lld; it must be at least 1.", k);
            if (!r) terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The factor is a null pointer.");
            return true;
        },
        [&](T* out, int64_t m, const Opts&) {
            // One work vector serves all rows. It must stay separate from the output, because
            // element j needs the normals 0 to j unaltered and because float rows would lose
            // precision if sums were built in place.
            std::vector<double> z(static_cast<size_t>(k));
            for (int64_t i = 0; i < m; ++i) {
                for (double& x : z) x = rnd::normal();
                T* row = out + i * k;
                for (int64_t j = 0; j < k; ++j) {
                    double s = 0;
                    // Column j of R holds the weights, and entries below the diagonal are skipped.
                    // With k = 2 and R = [2 1; 0 3], normals (1, 1) give row[0] = 2 and row[1] = 1
                    // + 3 = 4.
                    for (int64_t l = 0; l <= j; ++l)
                        s += z[static_cast<size_t>(l)] * static_cast<double>(r[l * k + j]);
                    row[j] = static_cast<T>(s);
                }
            }
        });
}

// Inverts the distribution function of the symmetric triangle on 0 to 1 with its peak at 0.5, one
// half at a time. A uniform of 0.18 gives sqrt(0.09) = 0.3, and 0.82 gives 1 - 0.3 = 0.7.
double triangular() {
    const double u = rnd::uniform();
    return u <= 0.5 ? std::sqrt(u / 2) : 1 - std::sqrt((1 - u) / 2);
}

// Inverse distribution function of the standard Cauchy. A uniform of 0.5 maps to the centre 0, and
// 0.75 maps to tan(pi/4) = 1.
double cauchy() { return std::tan(kPi * (rnd::uniform() - 0.5)); }

// Shared by the chi-squared and Student t checks. Fractional degrees of freedom are accepted,
// since both samplers only use df / 2 as a gamma shape.
bool df_ok(double df) {
    return (df > 0 && std::isfinite(df)) ||
           fatal(NUMLIB_STAT_DF_LE_0, "The degrees of freedom are %g; they must be positive.", df);
}

// Draws an angle between -pi and pi centred on 0, by rejection from a wrapped Cauchy envelope. The
// concentration must be positive: at c = 0, rho would be 0 and r would divide by it.
double von_mises(double c) {
    // Best and Fisher (1979); rho in a form without cancellation for small c
    const double tau = 1 + std::sqrt(1 + 4 * c * c);
    // Equal to the textbook (tau - sqrt(2 tau)) / (2c), because tau^2 - 2 tau = 4c^2. For small c
    // that numerator subtracts two values near 2, whereas this form tends smoothly to c / 2. With
    // c = 1, tau is 3.236, rho is 0.346 and r is 1.618.
    const double rho = 2 * c / (tau + std::sqrt(2 * tau));
    const double r = (1 + rho * rho) / (2 * rho);
    for (;;) {
        const double u1 = rnd::uniform(), u2 = rnd::uniform(), u3 = rnd::uniform();
        const double z = std::cos(kPi * u1), f = (1 + r * z) / (r + z), cc = c * (r - f);
        // f is the cosine of the candidate angle. The first test needs no logarithm and settles
        // many candidates; the second is the exact condition and is evaluated only when the first
        // fails.
        if (cc * (2 - cc) - u2 > 0 || std::log(cc / u2) + 1 - cc >= 0) {
            // Rounding can push f slightly past 1 or -1, where acos would return NaN. The third
            // uniform then picks the sign, as the cosine alone leaves it open.
            const double t = std::acos(std::clamp(f, -1.0, 1.0));
            return u3 > 0.5 ? t : -t;
        }
    }
}

// Density p g1 + (1 - p) g2, where g1 and g2 are exponentials with means t1 >= t2 > 0. Here p may
// exceed 1, up to t1 / (t1 - t2), in which case the second weight is negative. Equal means cancel
// p altogether, so that case is a single exponential.
double exponential_mix(double t1, double t2, double p) {
    if (t1 == t2) return t1 * rnd::exponential();
    // Up to p = 1 this is an ordinary mixture: one uniform chooses the mean and one exponential is
    // scaled by it.
    if (p <= 1) return (rnd::uniform() < p ? t1 : t2) * rnd::exponential();
    // density p g1 - (p - 1) g2 below p g1: accept an exponential of t1
    const double ratio = (p - 1) / p * (t1 / t2), rate = 1 / t2 - 1 / t1;
    for (;;) {
        const double x = t1 * rnd::exponential();
        if (rnd::uniform() <= 1 - ratio * std::exp(-x * rate)) return x;
    }
}

// Combines an angle v, uniform between -pi/2 and pi/2, with a unit exponential w. Two special
// cases help when checking a change: alpha = 2 reduces to 2 sqrt(w) sin(v), a normal with variance
// 2, and alpha = 1 with beta = 0 reduces to tan(v), a Cauchy.
double stable(double alpha, double beta) {
    // Chambers, Mallows and Stuck with Weron's correction; S1 form, scale 1
    const double v = kPi * (rnd::uniform() - 0.5), w = rnd::exponential();
    // The general formula needs tan(pi * alpha / 2), which has a pole at alpha = 1, so that
    // exponent has its own expression with a logarithm.
    if (alpha == 1) {
        const double h = kPi / 2 + beta * v;
        return 2 / kPi * (h * std::tan(v) - beta * std::log(kPi / 2 * w * std::cos(v) / h));
    }
    // b shifts the angle and s rescales the result to account for the skewness. With beta = 0, t
    // is 0, so b = 0 and s = 1 and the symmetric formula remains.
    const double t = beta * std::tan(kPi * alpha / 2);
    const double b = std::atan(t) / alpha, s = std::pow(1 + t * t, 1 / (2 * alpha));
    const double av = alpha * (v + b);
    return s * std::sin(av) / std::pow(std::cos(v), 1 / alpha) *
           std::pow(std::cos(v - av) / w, (1 - alpha) / alpha);
}

// Independent normals have no preferred direction, so dividing such a vector by its length gives a
// point spread evenly over the unit sphere in k dimensions. Normals (3, 4) become (0.6, 0.8).
template <class T>
T* sphere_entry(const char* entry, int64_t n, int64_t k, va_list ap) {
    // As in mvn_entry, a k that the check will refuse is replaced by 1 only so that the frame can
    // be called.
    const int64_t kk = k >= 2 && k <= INT32_MAX ? k : 1;
    return entry_frame<T>(
        entry, n, 2, ap, kPlain, kk,
        [&](const Opts&) {
            return (k >= 2 && k <= INT32_MAX) ||
                   fatal_int(NUMLIB_STAT_BAD_DIMENSION_K, "The dimension is %lld; it must be at least 2.", k);
        },
        [&](T* out, int64_t m, const Opts&) {
            std::vector<double> z(static_cast<size_t>(k));
            for (int64_t i = 0; i < m; ++i) {
                double s = 0;
                // A vector whose squared length is zero has no direction and would lead to a
                // division by zero, so the whole vector is drawn again.
                do {
                    s = 0;
                    for (double& x : z) {
                        x = rnd::normal();
                        s += x * x;
                    }
                } while (s == 0);
                const double inv = 1 / std::sqrt(s);
                for (int64_t j = 0; j < k; ++j)
                    out[i * k + j] = static_cast<T>(z[static_cast<size_t>(j)] * inv);
            }
        });
}

// zero_ok decides whether 0 belongs to the range; 1 is accepted either way. NaN fails each
// comparison and is rejected.
bool probability(double p, bool zero_ok) {
    return ((zero_ok ? p >= 0 : p > 0) && p <= 1) ||
           fatal(NUMLIB_STAT_BAD_PROBABILITY_VALUE, "The probability is %g; it is outside its range.", p);
}

// Counts trials up to and including the first success, so the smallest value is 1. It inverts P(X
// > x) = (1 - p)^x: for p = 0.5 and a uniform of 0.3 the quotient is 1.74, which rounds up to 2. p
// must be above 0, or the divisor would be zero.
int64_t geometric(double p) {
    // At p = 1 the first trial succeeds; log1p(-1) would be minus infinity, so the formula is
    // bypassed.
    if (p == 1) return 1;
    const double x = std::ceil(std::log(rnd::uniform()) / std::log1p(-p));
    // A quotient of 0 is lifted to 1. A tiny p can produce values beyond 64 bits, where the cast
    // would be undefined; 9.2e18 lies just under 2^63, so anything larger becomes INT64_MAX.
    return x < 1 ? 1 : x > 9.2e18 ? INT64_MAX : static_cast<int64_t>(x);
}

int64_t logarithmic(double a) {
    // Kemp's LK (1981)
    const double u2 = rnd::uniform();
    // q below cannot exceed a, so a u2 of at least a already settles the answer as 1 and saves the
    // second uniform and the logarithms. This means the number of uniforms consumed varies from
    // draw to draw.
    if (u2 >= a) return 1;
    // q is 1 - (1 - a)^u for a second uniform u, and given q the result is geometric. With a = 0.9
    // and u = 0.5, q is 0.684 and q * q is 0.468; u2 = 0.8 gives 1, 0.6 gives 2, and 0.2 gives
    // floor(1 + 4.23) = 5.
    const double h = std::log1p(-a), q = -std::expm1(rnd::uniform() * h);
    if (u2 > q) return 1;
    if (u2 > q * q) return 2;
    const double x = std::floor(1 + std::log(u2) / std::log(q));
    return x > 9.2e18 ? INT64_MAX : static_cast<int64_t>(x);
}

// Counts failures before the r-th success as a Poisson draw whose mean is itself gamma
// distributed, which is why r need not be whole. With r = 3 and p = 0.25 the Poisson mean averages
// 3 * 0.75 / 0.25 = 9.
int64_t neg_binomial(double r, double p) {
    if (p == 1) return 0;
    const double lambda = rnd::gamma(r) * (1 - p) / p;
    // The gamma draw or the product can underflow to zero; a Poisson with mean zero is 0, so the
    // sampler is not called.
    return lambda > 0 ? rnd::poisson(lambda) : 0;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

// Forms the whole tail of an entry's body, so nothing may follow it. `last` must be the final
// named parameter, and expr must use the name ap. The result is held in a variable so that va_end
// runs before the return. A comma outside parentheses in expr, as between two template arguments,
// would split the macro argument.
#define NUMLIB_VA(last, expr) \
    va_list ap;               \
    va_start(ap, last);       \
    auto result = (expr);     \
    va_end(ap);               \
    return result

extern "C" {

float* imsls_f_random_uniform(int64_t n, ...) {
    NUMLIB_VA(n, uniform_entry<float>("imsls_f_random_uniform", n, ap));
}
double* imsls_d_random_uniform(int64_t n, ...) {
    NUMLIB_VA(n, uniform_entry<double>("imsls_d_random_uniform", n, ap));
}
float* imsls_f_random_normal(int64_t n, ...) {
    NUMLIB_VA(n, normal_entry<float>("imsls_f_random_normal", n, ap));
}
double* imsls_d_random_normal(int64_t n, ...) {
    NUMLIB_VA(n, normal_entry<double>("imsls_d_random_normal", n, ap));
}
float* imsls_f_random_exponential(int64_t n, ...) {
    NUMLIB_VA(n, exponential_entry<float>("imsls_f_random_exponential", n, ap));
}
double* imsls_d_random_exponential(int64_t n, ...) {
    NUMLIB_VA(n, exponential_entry<double>("imsls_d_random_exponential", n, ap));
}
float* imsls_f_random_gamma(int64_t n, float a, ...) {
    NUMLIB_VA(a, gamma_entry<float>("imsls_f_random_gamma", n, a, ap));
}
double* imsls_d_random_gamma(int64_t n, double a, ...) {
    NUMLIB_VA(a, gamma_entry<double>("imsls_d_random_gamma", n, a, ap));
}
float* imsls_f_random_beta(int64_t n, float pin, float qin, ...) {
    NUMLIB_VA(qin, beta_entry<float>("imsls_f_random_beta", n, pin, qin, ap));
}
double* imsls_d_random_beta(int64_t n, double pin, double qin, ...) {
    NUMLIB_VA(qin, beta_entry<double>("imsls_d_random_beta", n, pin, qin, ap));
}
float* imsls_f_random_normal_multivariate(int64_t n, int64_t k, float* r, ...) {
    NUMLIB_VA(r, mvn_entry<float>("imsls_f_random_normal_multivariate", n, k, r, ap));
}
double* imsls_d_random_normal_multivariate(int64_t n, int64_t k, double* r, ...) {
    NUMLIB_VA(r, mvn_entry<double>("imsls_d_random_normal_multivariate", n, k, r, ap));
}
float* imsls_f_random_triangular(int64_t n, ...) {
    NUMLIB_VA(n, continuous<float>("imsls_f_random_triangular", n, 1, ap, kPlain, no_check,
                                   [](const Opts&) { return triangular(); }));
}
double* imsls_d_random_triangular(int64_t n, ...) {
    NUMLIB_VA(n, continuous<double>("imsls_d_random_triangular", n, 1, ap, kPlain, no_check,
                                    [](const Opts&) { return triangular(); }));
}
float* imsls_f_random_cauchy(int64_t n, ...) {
    NUMLIB_VA(n, continuous<float>("imsls_f_random_cauchy", n, 1, ap, kPlain, no_check,
                                   [](const Opts&) { return cauchy(); }));
}
double* imsls_d_random_cauchy(int64_t n, ...) {
    NUMLIB_VA(n, continuous<double>("imsls_d_random_cauchy", n, 1, ap, kPlain, no_check,
                                    [](const Opts&) { return cauchy(); }));
}

// A chi-squared variable with df degrees of freedom is twice a gamma variable of shape df / 2, so
// its mean is df. The macro relies on n and ap from the surrounding entry.
#define NUMLIB_CHI2(T, name, df)                                        \
    continuous<T>(                                                      \
        name, n, 2, ap, kPlain, [&](const Opts&) { return df_ok(df); }, \
        [&](const Opts&) { return 2 * rnd::gamma(df / 2); })
float* imsls_f_random_chi_squared(int64_t n, float df, ...) {
    // Float entries widen their parameters before the macro uses them, so the check, the message
    // and the sampler all work on the same double value.
    const double d = df;
    NUMLIB_VA(df, NUMLIB_CHI2(float, "imsls_f_random_chi_squared", d));
}
double* imsls_d_random_chi_squared(int64_t n, double df, ...) {
    NUMLIB_VA(df, NUMLIB_CHI2(double, "imsls_d_random_chi_squared", df));
}

// c appears several times in the expansion and is captured by reference, so it has to be a plain
// variable that outlives the call, as in both entries below.
#define NUMLIB_VON_MISES(T, name, c)                                                                         \
    continuous<T>(                                                                                           \
        name, n, 2, ap, kPlain,                                                                              \
        [&](const Opts&) {                                                                                   \
            return (c > 0 && std::isfinite(c)) || fatal(NUMLIB_STAT_NON_POSITIVE_ARGUMENT,                   \
                                                        "The concentration is %g; it must be positive.", c); \
        },                                                                                                   \
        [&](const Opts&) { return von_mises(c); })
float* imsls_f_random_von_mises(int64_t n, float c, ...) {
    const double cd = c;
    NUMLIB_VA(c, NUMLIB_VON_MISES(float, "imsls_f_random_von_mises", cd));
}
double* imsls_d_random_von_mises(int64_t n, double c, ...) {
    NUMLIB_VA(c, NUMLIB_VON_MISES(double, "imsls_d_random_von_mises", c));
}

// mu and sd describe the logarithm of the deviate, not the deviate itself. A standard deviation of
// 0 is allowed and makes every value exp(mu).
#define NUMLIB_LOGNORMAL(T, name, mu, sd)                                                                   \
    continuous<T>(                                                                                          \
        name, n, 3, ap, kPlain,                                                                             \
        [&](const Opts&) {                                                                                  \
            return (sd >= 0 && std::isfinite(sd)) ||                                                        \
                   fatal(NUMLIB_STAT_ARG_LT_ZERO, "The standard deviation is %g; it must not be negative.", \
                         sd);                                                                               \
        },                                                                                                  \
        [&](const Opts&) { return std::exp(mu + sd * rnd::normal()); })
float* imsls_f_random_lognormal(int64_t n, float mean, float sd, ...) {
    const double m = mean, s = sd;
    NUMLIB_VA(sd, NUMLIB_LOGNORMAL(float, "imsls_f_random_lognormal", m, s));
}
double* imsls_d_random_lognormal(int64_t n, double mean, double sd, ...) {
    NUMLIB_VA(sd, NUMLIB_LOGNORMAL(double, "imsls_d_random_lognormal", mean, sd));
}

// Raises a unit exponential to the power 1 / a and multiplies by the scale. With a = 2, scale 3
// and an exponential of 4 the deviate is 3 * 2 = 6. The scale is checked here rather than in
// read_opts; its default of 1 passes.
#define NUMLIB_WEIBULL(T, name, a)                                                                   \
    continuous<T>(                                                                                   \
        name, n, 2, ap, kWeibull,                                                                    \
        [&](const Opts& o) {                                                                         \
            if (!(a > 0 && std::isfinite(a)))                                                        \
                return fatal(NUMLIB_STAT_SHAPE_PARAMETER_NEGATIVE,                                   \
                             "The shape parameter is %g; it must be positive.", a);                  \
            return (o.scale > 0 && std::isfinite(o.scale)) ||                                        \
                   fatal(NUMLIB_STAT_BAD_THETA_SCALE_VALUE, "The scale is %g; it must be positive.", \
                         o.scale);                                                                   \
        },                                                                                           \
        [&](const Opts& o) { return o.scale * std::pow(rnd::exponential(), 1 / a); })
float* imsls_f_random_weibull(int64_t n, float a, ...) {
    const double ad = a;
    NUMLIB_VA(a, NUMLIB_WEIBULL(float, "imsls_f_random_weibull", ad));
}
double* imsls_d_random_weibull(int64_t n, double a, ...) {
    NUMLIB_VA(a, NUMLIB_WEIBULL(double, "imsls_d_random_weibull", a));
}

// Normal over the square root of a chi-squared divided by df. The normal is stored first because
// C++ leaves the evaluation order of the operands of `/` open; without the variable the two
// samplers could consume the generator in either order, and results for one seed could differ
// between compilers.
#define NUMLIB_T(T, name, df)                                           \
    continuous<T>(                                                      \
        name, n, 2, ap, kPlain, [&](const Opts&) { return df_ok(df); }, \
        [&](const Opts&) {                                              \
            const double z = rnd::normal();                             \
            return z / std::sqrt(2 * rnd::gamma(df / 2) / df);          \
        })
float* imsls_f_random_student_t(int64_t n, float df, ...) {
    const double d = df;
    NUMLIB_VA(df, NUMLIB_T(float, "imsls_f_random_student_t", d));
}
double* imsls_d_random_student_t(int64_t n, double df, ...) {
    NUMLIB_VA(df, NUMLIB_T(double, "imsls_d_random_student_t", df));
}

// The order of the tests matters: the limit theta1 / (theta1 - theta2) makes sense only once
// theta1 >= theta2 > 0 is known, and it is skipped for equal means, where the divisor is zero. The
// closing isfinite catches an infinite p in that equal case. For means 2 and 1, p may go up to 2.
#define NUMLIB_MIX(T, name, t1, t2, p)                                                                       \
    continuous<T>(                                                                                           \
        name, n, 4, ap, kPlain,                                                                              \
        [&](const Opts&) {                                                                                   \
            if (!(t1 > 0 && std::isfinite(t1)))                                                              \
                return fatal(NUMLIB_STAT_THETA1_LE_0, "The first mean is %g; it must be positive.", t1);     \
            if (!(t2 <= t1))                                                                                 \
                return fatal(NUMLIB_STAT_THETA2_GT_THETA1, "The second mean %g exceeds the first.", t2);     \
            if (!(t2 > 0))                                                                                   \
                return fatal(NUMLIB_STAT_NEED_POSITIVE_THETA, "The second mean is %g; it must be positive.", \
                             t2);                                                                            \
            if (!(p >= 0))                                                                                   \
                return fatal(NUMLIB_STAT_P_LT_0, "The mixing proportion is %g; it is negative.", p);         \
            if (t1 != t2 && !(p <= t1 / (t1 - t2)))                                                          \
                return fatal(NUMLIB_STAT_P_TOO_BIG,                                                          \
                             "The mixing proportion is %g; it exceeds theta1/(theta1 - theta2).", p);        \
            return std::isfinite(p) || fatal(NUMLIB_STAT_P_TOO_BIG, "The mixing proportion is %g.", p);      \
        },                                                                                                   \
        [&](const Opts&) { return exponential_mix(t1, t2, p); })
float* imsls_f_random_exponential_mix(int64_t n, float theta1, float theta2, float p, ...) {
    const double a = theta1, b = theta2, c = p;
    NUMLIB_VA(p, NUMLIB_MIX(float, "imsls_f_random_exponential_mix", a, b, c));
}
double* imsls_d_random_exponential_mix(int64_t n, double theta1, double theta2, double p, ...) {
    NUMLIB_VA(p, NUMLIB_MIX(double, "imsls_d_random_exponential_mix", theta1, theta2, p));
}

float* imsls_f_random_sphere(int64_t n, int64_t k, ...) {
    NUMLIB_VA(k, sphere_entry<float>("imsls_f_random_sphere", n, k, ap));
}
double* imsls_d_random_sphere(int64_t n, int64_t k, ...) {
    NUMLIB_VA(k, sphere_entry<double>("imsls_d_random_sphere", n, k, ap));
}

// The closed upper end admits alpha = 2, the normal case, while 0 is excluded because stable
// divides by alpha. Both tests are phrased so that NaN fails them.
#define NUMLIB_STABLE(T, name, al, be)                                                                     \
    continuous<T>(                                                                                         \
        name, n, 3, ap, kPlain,                                                                            \
        [&](const Opts&) {                                                                                 \
            if (!(al > 0 && al <= 2))                                                                      \
                return fatal(NUMLIB_STAT_ALPHA_OUT_OF_RANGE, "The exponent is %g; it must lie in (0, 2].", \
                             al);                                                                          \
            return (be >= -1 && be <= 1) ||                                                                \
                   fatal(NUMLIB_STAT_ARG_OUT_OF_RANGE, "The skewness is %g; it must lie in [-1, 1].", be); \
        },                                                                                                 \
        [&](const Opts&) { return stable(al, be); })
float* imsls_f_random_stable(int64_t n, float alpha, float beta, ...) {
    const double a = alpha, b = beta;
    NUMLIB_VA(beta, NUMLIB_STABLE(float, "imsls_f_random_stable", a, b));
}
double* imsls_d_random_stable(int64_t n, double alpha, double beta, ...) {
    NUMLIB_VA(beta, NUMLIB_STABLE(double, "imsls_d_random_stable", alpha, beta));
}

// ---- discrete ----

int64_t* imsls_random_poisson(int64_t n, float theta, ...) {
    // The upper bound in the check also shuts out infinity, so no separate isfinite is needed.
    const double t = theta;
    NUMLIB_VA(theta, discrete(
                         "imsls_random_poisson", n, 2, ap,
                         [&](const Opts&) {
                             return (t > 0 && t <= 1e15) ||
                                    fatal(NUMLIB_STAT_NEED_POSITIVE_THETA,
                                          "The mean is %g; it must be positive (and at most 1e15).", t);
                         },
                         [&] { return rnd::poisson(t); }));
}

// below(k) counts from 0, so adding 1 gives values from 1 to k. The macro takes k as well as n and
// ap from the entry's scope. The upper limit is tested against kModulus but written out as digits
// in the message, so the two must be changed together.
#define NUMLIB_UNIFORM_DISCRETE(name)                                      \
    discrete(                                                              \
        name, n, 2, ap,                                                    \
        [&](const Opts&) {                                                 \
            if (k < 1 || k > rnd::kModulus)                                \
                terminal(kStat, NUMLIB_STAT_INTEGER_OUT_OF_RANGE,          \
                         "The largest value is %lld; it must lie in 1 to " \
                         "2147483647.",                                    \
                         static_cast<long long>(k));                       \
            return true;                                                   \
        },                                                                 \
        [&] { return rnd::below(k) + 1; })
int64_t* imsls_f_random_uniform_discrete(int64_t n, int64_t k, ...) {
    NUMLIB_VA(k, NUMLIB_UNIFORM_DISCRETE("imsls_f_random_uniform_discrete"));
}
int64_t* imsls_d_random_uniform_discrete(int64_t n, int64_t k, ...) {
    NUMLIB_VA(k, NUMLIB_UNIFORM_DISCRETE("imsls_d_random_uniform_discrete"));
}

int64_t* imsls_f_random_geometric(int64_t n, float p, ...) {
    // Zero is refused for the geometric because the waiting time would have no end, and log1p(-0)
    // would put a zero in the divisor.
    const double pd = p;
    NUMLIB_VA(p, discrete(
                     "imsls_f_random_geometric", n, 2, ap,
                     [&](const Opts&) { return probability(pd, false); }, [&] { return geometric(pd); }));
}
int64_t* imsls_d_random_geometric(int64_t n, double p, ...) {
    NUMLIB_VA(p, discrete(
                     "imsls_d_random_geometric", n, 2, ap, [&](const Opts&) { return probability(p, false); },
                     [&] { return geometric(p); }));
}

// Both ends are open: at a = 1 the logarithm of 1 - a is infinite, and at a = 0 the distribution's
// normalising constant is undefined.
#define NUMLIB_LOGARITHMIC(name, a)                                                             \
    discrete(                                                                                   \
        name, n, 2, ap,                                                                         \
        [&](const Opts&) {                                                                      \
            return (a > 0 && a < 1) || fatal(NUMLIB_STAT_NEED_ZERO_LT_P_LT_ONE,                 \
                                             "The parameter is %g; it must lie in (0, 1).", a); \
        },                                                                                      \
        [&] { return logarithmic(a); })
int64_t* imsls_f_random_logarithmic(int64_t n, float a, ...) {
    const double ad = a;
    NUMLIB_VA(a, NUMLIB_LOGARITHMIC("imsls_f_random_logarithmic", ad));
}
int64_t* imsls_d_random_logarithmic(int64_t n, double a, ...) {
    NUMLIB_VA(a, NUMLIB_LOGARITHMIC("imsls_d_random_logarithmic", a));
}

int64_t* imsls_d_random_neg_binomial(int64_t n, double r, double p, ...) {
    NUMLIB_VA(p, discrete(
                     "imsls_d_random_neg_binomial", n, 3, ap,
                     [&](const Opts&) {
                         // r is tested before p, and p = 0 is excluded because neg_binomial
                         // divides by it.
                         if (!(r > 0 && std::isfinite(r)))
                             return fatal(NUMLIB_STAT_NON_POSITIVE_ARGUMENT,
                                          "The number of successes is %g; it must be positive.", r);
                         return probability(p, false);
                     },
                     [&] { return neg_binomial(r, p); }));
}

// int32_arg is called for its range check alone, hence the unused result. Requiring the population
// to be no smaller than two non-negative numbers also makes it non-negative. Drawing 5 from a
// population of 20 with 8 special items is valid; drawing 5 from 4 is not.
#define NUMLIB_HYPER(name)                                                                              \
    discrete(                                                                                           \
        name, n, 4, ap,                                                                                 \
        [&](const Opts&) {                                                                              \
            for (int64_t v : {drawn, special, population}) int32_arg(kStat, v, name);                   \
            if (drawn < 0)                                                                              \
                return fatal_int(NUMLIB_STAT_NEGATIVE_SAMPLE_SIZE,                                      \
                                 "The number drawn is %lld; it is negative.", drawn);                   \
            if (special < 0)                                                                            \
                return fatal_int(NUMLIB_STAT_NEED_M_GE_ZERO,                                            \
                                 "The number of special items is %lld; it is negative.", special);      \
            if (population < drawn || population < special)                                             \
                return fatal_int(NUMLIB_STAT_LOT_SIZE_TOO_SMALL,                                        \
                                 "The population of %lld is smaller than the number drawn or special.", \
                                 population);                                                           \
            return true;                                                                                \
        },                                                                                              \
        [&] { return rnd::hypergeometric(drawn, special, population); })
int64_t* imsls_f_random_hypergeometric(int64_t n, int64_t drawn, int64_t special, int64_t population, ...) {
    NUMLIB_VA(population, NUMLIB_HYPER("imsls_f_random_hypergeometric"));
}
int64_t* imsls_d_random_hypergeometric(int64_t n, int64_t drawn, int64_t special, int64_t population, ...) {
    NUMLIB_VA(population, NUMLIB_HYPER("imsls_d_random_hypergeometric"));
}

// Unlike the geometric, p = 0 is legitimate here, and so is a trial count of 0.
#define NUMLIB_BINOMIAL(name, p)                                                           \
    discrete(                                                                              \
        name, n, 3, ap,                                                                    \
        [&](const Opts&) {                                                                 \
            int32_arg(kStat, trials, name);                                                \
            if (trials < 0)                                                                \
                return fatal_int(NUMLIB_STAT_NEED_N_GE_ZERO,                               \
                                 "The number of trials is %lld; it is negative.", trials); \
            return probability(p, true);                                                   \
        },                                                                                 \
        [&] { return rnd::binomial(trials, p); })
int64_t* imsls_f_random_binomial(int64_t n, int64_t trials, float p, ...) {
    const double pd = p;
    NUMLIB_VA(p, NUMLIB_BINOMIAL("imsls_f_random_binomial", pd));
}
int64_t* imsls_d_random_binomial(int64_t n, int64_t trials, double p, ...) {
    NUMLIB_VA(p, NUMLIB_BINOMIAL("imsls_d_random_binomial", p));
}

// k plays the part of n in the frame, so a negative k is reported as a negative number of deviates
// and k = 0 gives a block with nothing written.
int64_t* imsls_random_permutation(int64_t k, ...) {
    NUMLIB_VA(k, entry_frame<int64_t>("imsls_random_permutation", k, 1, ap, kPlain, 1, no_check,
                                      [](int64_t* out, int64_t m, const Opts&) {
                                          // The values are 1-based. The shuffle below only swaps,
                                          // so each of 1 to m stays present exactly once.
                                          for (int64_t i = 0; i < m; ++i) out[i] = i + 1;
                                          // Fisher-Yates from the top: position i - 1 receives one
                                          // of the first i elements, itself included, which makes
                                          // all orders equally likely. From 1 2 3, a pick of 0 at
                                          // i = 3 gives 3 2 1, and a pick of 1 at i = 2 leaves it
                                          // so.
                                          for (int64_t i = m; i > 1; --i)
                                              std::swap(out[i - 1], out[rnd::below(i)]);
                                      }));
}

}  // extern "C"

namespace numlib {
namespace {

// Vitter's method A over what is left: n of N, ascending, from `base` + 1.
void vitter_a(int64_t* out, int64_t n, int64_t N, int64_t base) {
    // top counts the remaining items that will not be chosen and nreal the remaining items. A
    // selection lowers nreal but not top, which is why only nreal is reduced after the inner loop.
    double top = static_cast<double>(N - n), nreal = static_cast<double>(N);
    int64_t cur = base;
    while (n >= 2) {
        const double v = rnd::uniform();
        int64_t s = 0;
        double quot = top / nreal;
        // quot is the probability that the skip is longer than s, and the loop stops once it no
        // longer exceeds v. For n = 2, N = 5 and v = 0.4 it runs 0.6, then 0.6 * 2 / 4 = 0.3, so
        // one item is skipped and item 2 chosen. When top reaches 0, quot is 0 and the loop ends,
        // so enough items are left.
        while (quot > v) {
            ++s;
            top -= 1;
            nreal -= 1;
            quot = quot * top / nreal;
        }
        cur += s + 1;
        *out++ = cur;
        nreal -= 1;
        --n;
    }
    // The last pick is uniform over the nreal items that remain and needs no search. With n = 0
    // nothing is written.
    if (n == 1) *out = cur + static_cast<int64_t>(std::floor(nreal * rnd::uniform())) + 1;
}

// Vitter's method D (1987): skips drawn directly, O(n) for any population.
void vitter_d(int64_t* out, int64_t n, int64_t N) {
    // Skips are drawn directly only while the population is more than 13 times the number still to
    // pick; in denser cases the sequential method takes over. For n = 10 that means a population
    // above 130.
    constexpr double kAlphaInv = 13;
    int64_t cur = 0;
    double nd = static_cast<double>(n), Nd = static_cast<double>(N);
    // A uniform to the power 1/n, distributed like the largest of n uniforms. The loop keeps the
    // invariant that on each new pick vprime has this distribution for the current nd.
    double vprime = std::exp(std::log(rnd::uniform()) / nd);
    // qu1 is the number of possible skips, 0 to N - n. threshold follows 13 * nd by subtraction as
    // picks are made.
    double qu1 = Nd - nd + 1, threshold = kAlphaInv * nd;
    while (n > 1 && threshold < Nd) {
        const double nmin1inv = 1 / (nd - 1);
        double s;
        for (;;) {
            double x;
            for (;;) {
                x = Nd * (1 - vprime);
                s = std::floor(x);
                // A skip of qu1 or more would leave too few items for the picks still due, so it
                // is drawn again.
                if (s < qu1) break;
                vprime = std::exp(std::log(rnd::uniform()) / nd);
            }
            const double u = rnd::uniform();
            const double y1 = std::exp(std::log(u * Nd / qu1) * nmin1inv);
            vprime = y1 * (1 - x / Nd) * (qu1 / (qu1 - s));
            // Quick acceptance without the product below. The vprime just computed then already
            // has the distribution needed for the next pick with nd - 1, so it is carried over
            // instead of drawing a new uniform.
            if (vprime <= 1) break;
            double y2 = 1, top = Nd - 1, bottom, limit;
            // Two equivalent forms of the same ratio of products; the branch takes the shorter
            // one, so the loop below runs min(s, n - 1) times.
            if (nd - 1 > s) {
                bottom = Nd - nd;
                limit = Nd - s;
            } else {
                bottom = Nd - s - 1;
                limit = qu1;
            }
            for (double t = Nd - 1; t >= limit; t -= 1) {
                y2 = y2 * top / bottom;
                top -= 1;
                bottom -= 1;
            }
            if (Nd / (Nd - x) >= y1 * std::exp(std::log(y2) * nmin1inv)) {
                // The exact test accepted the skip, but vprime was above 1 and cannot be reused.
                // The fresh value uses 1 / (nd - 1) because one pick fewer remains.
                vprime = std::exp(std::log(rnd::uniform()) * nmin1inv);
                break;
            }
            // After a rejection the same pick is tried again, so the exponent is still 1 / nd.
            vprime = std::exp(std::log(rnd::uniform()) / nd);
        }
        cur += static_cast<int64_t>(s) + 1;
        *out++ = cur;
        // The skipped items and the chosen one leave the population. qu1 is N - n + 1, and with N
        // down by s + 1 and n down by 1 it falls by s alone.
        Nd -= s + 1;
        nd -= 1;
        --n;
        qu1 -= s;
        threshold -= kAlphaInv;
    }
    const int64_t left = static_cast<int64_t>(Nd);
    // Several picks left means the sampling became too dense, and method A finishes from cur with
    // its own uniforms. With one pick left, vprime has exponent 1 and is a plain uniform, so it
    // places the last item directly. n = 0 writes nothing.
    if (n > 1)
        vitter_a(out, n, left, cur);
    else if (n == 1)
        *out = cur + static_cast<int64_t>(std::floor(Nd * vprime)) + 1;
}

}  // namespace
}  // namespace numlib

extern "C" {

// Returns n distinct indices from 1 to population in ascending order, without replacement. The
// order is not random; pair it with a permutation if that matters.
int64_t* imsls_random_sample_indices(int64_t n, int64_t population, ...) {
    NUMLIB_VA(population, entry_frame<int64_t>(
                              "imsls_random_sample_indices", n, 2, ap, kPlain, 1,
                              [&](const Opts&) {
                                  int32_arg(kStat, population, "imsls_random_sample_indices");
                                  // The frame has already refused a negative n, so this comparison
                                  // also rules out a negative population. Equality is allowed and
                                  // returns every index.
                                  return population >= n ||
                                         fatal_int(NUMLIB_STAT_BAD_SAMPLE_SIZE,
                                                   "The sample is larger than the population of %lld.",
                                                   population);
                              },
                              [&](int64_t* out, int64_t m, const Opts&) { vitter_d(out, m, population); }));
}

// Each of the n rows holds k counts that add up to trials, so a caller's buffer needs n * k
// elements. The probabilities are read during the draw as well as in the check.
int64_t* imsls_f_random_multinomial(int64_t n, int64_t trials, int64_t k, float* p, ...) {
    const int64_t kk = k >= 1 && k <= INT32_MAX ? k : 1;
    NUMLIB_VA(p, entry_frame<int64_t>(
                     "imsls_f_random_multinomial", n, 4, ap, kPlain, kk,
                     [&](const Opts&) {
                         int32_arg(kStat, trials, "imsls_f_random_multinomial");
                         if (trials < 0)
                             return fatal_int(NUMLIB_STAT_NEED_N_GE_ZERO,
                                              "The number of trials is %lld; it is negative.", trials);
                         if (k < 1 || k > INT32_MAX)
                             return fatal_int(NUMLIB_STAT_BAD_DIMENSION_K,
                                              "The number of categories is %lld; it must be at least 1.", k);
                         if (!p)
                             terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER,
                                      "The probabilities are a null pointer.");
                         double sum = 0;
                         for (int64_t i = 0; i < k; ++i) {
                             // The negated comparison also catches NaN, which would otherwise pass
                             // unnoticed into the sum. The index in the message counts from 0.
                             if (!(p[i] >= 0))
                                 return fatal_int(NUMLIB_STAT_PROBS_LT_ZERO,
                                                  "Probability %lld is negative (or not a number).", i);
                             sum += p[i];
                         }
                         // The tolerance grows with k to allow for the rounding of float
                         // probabilities: for k = 100 it is 2e-5. An infinite probability is
                         // rejected here too, as its sum is not near 1.
                         if (!(std::fabs(sum - 1) <= 1e-5 + 1e-7 * static_cast<double>(k)))
                             return fatal(NUMLIB_STAT_PROBS_SUM_NOT_ONE,
                                          "The probabilities sum to %.9g, not 1.", sum);
                         return true;
                     },
                     [&](int64_t* out, int64_t m, const Opts&) {
                         for (int64_t i = 0; i < m; ++i) {
                             int64_t left = trials;
                             double rest = 1;
                             int64_t* row = out + i * k;
                             // Each category is a binomial of the trials left, with its
                             // probability rescaled by what earlier categories used. For 10 trials
                             // and 0.2, 0.3, 0.5, a first count of 2 leaves 8 trials at 0.3 / 0.8
                             // = 0.375 for the second.
                             for (int64_t j = 0; j < k - 1; ++j) {
                                 // Repeated subtraction lets rest drift, so the quotient may
                                 // slightly exceed 1 or rest may reach 0 or below. Clamping, and
                                 // using 1 when nothing is left, keeps q a valid probability.
                                 const double q =
                                     rest > 0 ? std::clamp(static_cast<double>(p[j]) / rest, 0.0, 1.0) : 1.0;
                                 row[j] = left > 0 ? rnd::binomial(left, q) : 0;
                                 left -= row[j];
                                 rest -= p[j];
                             }
                             // The last category takes whatever remains instead of being drawn, so
                             // the row adds up to trials exactly despite the tolerance on the sum.
                             // With k = 1 the loop is skipped and the single count is trials.
                             row[k - 1] = left;
                         }
                     }));
}

}  // extern "C"
