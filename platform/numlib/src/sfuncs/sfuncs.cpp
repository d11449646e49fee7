// Special functions of the mathematical half: gamma and beta families,
// error functions, Airy functions and Carlson's elliptic integrals over
// Boost.Math, with the library's own domain checks before and range checks
// after each evaluation.
#include <cmath>

#include <boost/math/special_functions/airy.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/ellint_rc.hpp>
#include <boost/math/special_functions/ellint_rd.hpp>
#include <boost/math/special_functions/ellint_rf.hpp>
#include <boost/math/special_functions/ellint_rj.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>

#include "sfuncs.hpp"
#include "sfuncs_own.hpp"

namespace numlib {

namespace {

// Raises a fatal error of the call's half with a formatted text.
void raise_fatal(Half half, int64_t code, const char *fmt, va_list ap) {
    // Longer messages are cut to fit and still terminated. The finished text is passed on through
    // "%s", so a percent sign in it is not read as a format again.
    char text[200];
    std::vsnprintf(text, sizeof text, fmt, ap);
    raise(half, NUMLIB_FATAL, code, "%s", text);
}

}  // namespace

// Returns NaN so that a caller can raise the error and leave in one statement, return
// c.domain(...).
double SpecialCall::domain(int64_t code, const char *fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    raise_fatal(half, code, fmt, ap);
    va_end(ap);
    return std::numeric_limits<double>::quiet_NaN();
}

// Only the sign bit of sign is used, so result() can pass the overflowing value itself, and a
// caller can pass 1 or -1 for the side of a pole.
double SpecialCall::overflow(int64_t code, double sign, const char *fmt, ...) const {
    va_list ap;
    va_start(ap, fmt);
    raise_fatal(half, code, fmt, ap);
    va_end(ap);
    return std::copysign(std::numeric_limits<double>::infinity(), sign);
}

// Returns true after raising, to be chained with || like the other checks. A NaN compares false
// and is let through, so callers filter it first. The code is picked by half because functions of
// both halves use this check.
bool SpecialCall::too_large(const char *what, double v) const {
    if (!(v > kMaxShape)) return false;
    domain(by_half(half, NUMLIB_MATH_A_IS_TOO_LARGE, NUMLIB_STAT_A_IS_TOO_LARGE), "%s is %.17g; it must be at most %g",
           what, v, kMaxShape);
    return true;
}

// Closes an evaluation opened with begin(). overflow_code is the caller's choice, as the meaning
// of an overflow depends on the function.
double SpecialCall::result(double v, int64_t overflow_code) const {
    // Both signs of failure are needed: a NaN without EDOM is no failed evaluation and is returned
    // as it is, since it also fails the comparisons below.
    if (std::isnan(v) && errno == EDOM)
        return domain(by_half(half, NUMLIB_MATH_NO_CONV_200_CF_TERMS, NUMLIB_STAT_NO_CONV_200_CF_TERMS),
                      "the evaluation failed");
    // The limit depends on the type the caller asked for: 1e39 is an ordinary result for a double
    // entry point but an error for a float one, whose largest value is about 3.4e38.
    if (std::isinf(v) || std::fabs(v) > max())
        return overflow(overflow_code, v, "the result is beyond the %s range", single ? "float" : "double");
    return v;
}

}  // namespace numlib

using namespace numlib;

namespace {

const SpecialPolicy kPol;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The fourth argument serves rj_fn; those left out default to 0 and do not count.
bool any_nan(double a, double b = 0, double c = 0, double d = 0) {
    return std::isnan(a) || std::isnan(b) || std::isnan(c) || std::isnan(d);
}

// From 2^52 up in size every double is an integer, so all negative arguments that large count as
// poles. Zero is excluded, as its callers report it with a code of its own.
bool negative_integer(double x) { return x < 0 && x == std::floor(x); }

// ---- gamma and beta ----

double gamma_fn(const SpecialCall &c, double x) {
    if (std::isnan(x)) return x;
    // Gamma behaves like 1/x near 0, so the side from which 0 is approached, kept in the sign of
    // the zero, decides between +inf and -inf.
    if (x == 0) return c.overflow(NUMLIB_MATH_ZERO_ARG_OVERFLOW, std::signbit(x) ? -1 : 1, "gamma has a pole at 0");
    if (negative_integer(x)) return c.domain(NUMLIB_MATH_NEAR_NEG_INT_FATAL, "gamma has a pole at %.17g", x);
    if (x == -HUGE_VAL) return c.domain(NUMLIB_MATH_NEAR_NEG_INT_FATAL, "gamma is undefined at -inf");
    c.begin();
    const double v = boost::math::tgamma(x, kPol);
    // The code tells the two overflows apart: x = 1e-309 gives about 1e309 because it is close to
    // the pole, while x = 172 gives 171!, about 1.2e309, because it is large.
    return c.result(v, std::fabs(x) < 1 ? NUMLIB_MATH_SMALL_ARG_OVERFLOW : NUMLIB_MATH_LARGE_ARG_OVERFLOW);
}

double log_gamma_fn(const SpecialCall &c, double x) {
    if (std::isnan(x)) return x;
    // Unlike gamma_fn, the sign of the zero does not matter: the logarithm of |gamma| tends to
    // +inf from both sides.
    if (x == 0) return c.overflow(NUMLIB_MATH_ZERO_ARG_OVERFLOW, 1, "log gamma has a pole at 0");
    if (negative_integer(x)) return c.domain(NUMLIB_MATH_NEAR_NEG_INT_FATAL, "gamma has a pole at %.17g", x);
    if (std::isinf(x)) return x > 0 ? c.overflow(NUMLIB_MATH_LARGE_ARG_OVERFLOW, 1, "log gamma of +inf")
                                    : c.domain(NUMLIB_MATH_NEAR_NEG_INT_FATAL, "log gamma is undefined at -inf");
    c.begin();
    // lgamma reports the sign of gamma here and the function drops it, so the result is ln
    // |gamma(x)|. At x = -0.5 gamma is about -3.545 and the result about 1.266.
    int sign = 0;
    const double v = boost::math::lgamma(x, &sign, kPol);
    return c.result(v, NUMLIB_MATH_LARGE_ARG_OVERFLOW);
}

// Symmetric in a and b, so one error code and one message serve for both.
double beta_fn(const SpecialCall &c, double a, double b) {
    if (any_nan(a, b)) return kNaN;
    if (!(a > 0) || !(b > 0))
        return c.domain(NUMLIB_MATH_BETA_NEG_ARG, "a = %.17g and b = %.17g; both must be positive", a, b);
    // The limit as one argument grows is 0, given here without an error.
    if (std::isinf(a) || std::isinf(b)) return 0;
    c.begin();
    // Overflow comes from small arguments, as B(a, b) is close to 1/a + 1/b there: a = b = 1e-309
    // gives about 2e309.
    return c.result(boost::math::beta(a, b, kPol), NUMLIB_MATH_SMALL_ARG_OVERFLOW);
}

double log_beta_fn(const SpecialCall &c, double a, double b) {
    if (any_nan(a, b)) return kNaN;
    if (!(a > 0) || !(b > 0))
        return c.domain(NUMLIB_MATH_BETA_NEG_ARG, "a = %.17g and b = %.17g; both must be positive", a, b);
    // Returned directly, because result() would report an infinite value as an overflow. Here -inf
    // is the proper limit, the logarithm of the 0 that beta_fn returns.
    if (std::isinf(a) || std::isinf(b)) return -HUGE_VAL;
    c.begin();
    // The logarithm is computed as such and not taken from beta: B(1000, 1000) is about 1e-603,
    // below the double range, though its logarithm, about -1388, is an ordinary number.
    return c.result(log_beta(a, b), NUMLIB_MATH_SMALL_ARG_OVERFLOW);
}

// Not divided by Gamma(a), unlike the gamma distribution function: for a = 3 and growing x it
// tends to Gamma(3) = 2, not to 1. It can therefore overflow for large a, which the code given to
// result() reflects.
double gamma_incomplete_fn(const SpecialCall &c, double a, double x) {
    if (any_nan(a, x)) return kNaN;
    if (!(a > 0 && a < HUGE_VAL))
        return c.domain(NUMLIB_MATH_SHAPE_PARAMETER_NEGATIVE, "a = %.17g; it must be positive and finite", a);
    if (x < 0) return c.domain(NUMLIB_MATH_ARG_LESS_THAN_ZERO, "x = %.17g; it must not be negative", x);
    c.begin();
    return c.result(boost::math::tgamma_lower(a, x, kPol), NUMLIB_MATH_X_AND_A_ARE_TOO_LARGE);
}

// The regularised incomplete beta function, with values from 0 to 1. The public order is x, a, b,
// while the back-end takes a, b, x. x is checked before the shapes, and each side of its range has
// a separate code.
double beta_incomplete_fn(const SpecialCall &c, double x, double a, double b) {
    if (any_nan(x, a, b)) return kNaN;
    if (x < 0) return c.domain(NUMLIB_MATH_X_LT_ZERO, "x = %.17g; it must lie in 0 to 1", x);
    if (x > 1) return c.domain(NUMLIB_MATH_X_GT_ONE, "x = %.17g; it must lie in 0 to 1", x);
    if (!(a > 0)) return c.domain(NUMLIB_MATH_PIN_MUST_BE_POSITIVE, "a = %.17g; it must be positive", a);
    if (!(b > 0)) return c.domain(NUMLIB_MATH_QIN_MUST_BE_POSITIVE, "b = %.17g; it must be positive", b);
    if (c.too_large("a", a) || c.too_large("b", b)) return kNaN;
    c.begin();
    return c.result(boost::math::ibeta(a, b, x, kPol), NUMLIB_MATH_LARGE_ARG_OVERFLOW);
}

// ---- error functions ----

double erf_fn(const SpecialCall &c, double x) {
    if (std::isnan(x)) return x;
    c.begin();
    // The values lie between -1 and 1, so the overflow code is passed only because result()
    // requires one.
    return c.result(boost::math::erf(x, kPol), NUMLIB_MATH_LARGE_ARG_OVERFLOW);
}

// Evaluated directly because 1 - erf(x) loses the small values: at x = 10 erf rounds to 1 and the
// difference would be 0, while erfc is about 2e-45.
double erfc_fn(const SpecialCall &c, double x) {
    if (std::isnan(x)) return x;
    c.begin();
    return c.result(boost::math::erfc(x, kPol), NUMLIB_MATH_LARGE_ARG_OVERFLOW);
}

// The ends are excluded because the inverse is infinite there.
double erf_inverse_fn(const SpecialCall &c, double x) {
    if (std::isnan(x)) return x;
    if (!(x > -1 && x < 1))
        return c.domain(NUMLIB_MATH_P_OUTSIDE_OPEN_INTERVAL, "x = %.17g; it must lie strictly between -1 and 1", x);
    c.begin();
    return c.result(boost::math::erf_inv(x, kPol), NUMLIB_MATH_LARGE_ARG_OVERFLOW);
}

// Reaches arguments that erf_inverse_fn cannot: x = 1e-30 is fine here, but 1 - 1e-30 rounds to 1,
// which the other function refuses.
double erfc_inverse_fn(const SpecialCall &c, double x) {
    if (std::isnan(x)) return x;
    if (!(x > 0 && x < 2))
        return c.domain(NUMLIB_MATH_P_OUTSIDE_OPEN_INTERVAL, "x = %.17g; it must lie strictly between 0 and 2", x);
    c.begin();
    return c.result(boost::math::erfc_inv(x, kPol), NUMLIB_MATH_LARGE_ARG_OVERFLOW);
}

// ---- Airy functions ----

// Near 0 the Maclaurin series (DLMF 9.4.1 to 9.4.4): the back-end returns
// Ai(0) and Bi(0) there, dropping the linear term.
constexpr double kAirySmall = 1.0 / (1 << 20);
constexpr double kAiryC1 = 0.355028053887817239260063186004;  // Ai(0)
constexpr double kAiryC2 = 0.258819403792806798405183560189;  // -Ai'(0)
constexpr double kSqrt3 = 1.73205080756887729352744634151;

// Kind must match F: 0 for Ai, 1 for Bi, 2 for Ai' and 3 for Bi'. Odd numbers thus mean the Bi
// family, which the test Kind % 2 below relies on, and the switch uses the number to pick the
// series.
template <double (*F)(double), int Kind>
double airy(const SpecialCall &c, double x) {
    if (std::isnan(x)) return x;
    if (x == -HUGE_VAL) return 0;
    if (x == HUGE_VAL)  // Ai, Ai' vanish; Bi, Bi' overflow
        return Kind % 2 == 0 ? 0 : c.overflow(NUMLIB_MATH_LARGE_ARG_OVERFLOW, 1, "Bi grows without bound as x grows");
    // Two terms of each series are ample: with |x| < 2^-20 the cube is below 1e-18, and the next
    // terms of f and g' are of order x^6. The linear part does count: at x = 1e-7 it lowers Ai by
    // about 2.6e-8.
    if (std::fabs(x) < kAirySmall) {
        const double x3 = x * x * x;
        const double f = 1 + x3 / 6, g = x * (1 + x3 / 12);       // the two series
        const double fp = x * x / 2, gp = 1 + x3 / 3;            // their derivatives
        // Every case returns, so the back-end is not called for these x. Ai and Bi combine the
        // same two series, with a minus sign for Ai and with a plus sign and the factor sqrt(3)
        // for Bi.
        switch (Kind) {
        case 0: return kAiryC1 * f - kAiryC2 * g;
        case 1: return kSqrt3 * (kAiryC1 * f + kAiryC2 * g);
        case 2: return kAiryC1 * fp - kAiryC2 * gp;
        default: return kSqrt3 * (kAiryC1 * fp + kAiryC2 * gp);
        }
    }
    c.begin();
    return c.result(F(x), NUMLIB_MATH_LARGE_ARG_OVERFLOW);
}
// The four wrappers turn the back-end's overloaded templates into plain double(double) functions,
// which the template parameter F needs, and bind the policy.
double ai(double x) { return boost::math::airy_ai(x, kPol); }
double bi(double x) { return boost::math::airy_bi(x, kPol); }
double ai_prime(double x) { return boost::math::airy_ai_prime(x, kPol); }
double bi_prime(double x) { return boost::math::airy_bi_prime(x, kPol); }

// ---- Carlson's elliptic integrals ----

// Arguments above this make the duplication overflow.
constexpr double kCarlsonUpper = std::numeric_limits<double>::max() / 5;

// Minus zero counts as well: it passes the tests for negative arguments but equals 0 here.
int zeros(double x, double y, double z) { return (x == 0) + (y == 0) + (z == 0); }

// The integral is symmetric in its three arguments, so they share each test. The checks run from
// sign to size to zeros, and the first that fails is the one reported.
double rf_fn(const SpecialCall &c, double x, double y, double z) {
    if (any_nan(x, y, z)) return kNaN;
    if (x < 0 || y < 0 || z < 0)
        return c.domain(NUMLIB_MATH_ARGUMENT_NEGATIVE, "x, y, z = %.17g, %.17g, %.17g; none may be negative", x, y, z);
    if (x > kCarlsonUpper || y > kCarlsonUpper || z > kCarlsonUpper)
        return c.domain(NUMLIB_MATH_ARGUMENTS_TOO_LARGE, "x, y, z = %g, %g, %g; each must be at most %g", x, y, z,
                        kCarlsonUpper);
    // One zero is harmless, but with two the integral diverges, hence +inf and not NaN.
    if (zeros(x, y, z) > 1)
        return c.overflow(NUMLIB_MATH_SUM_TOO_SMALL, 1, "at most one of x, y, z may be 0");
    c.begin();
    return c.result(boost::math::ellint_rf(x, y, z, kPol), NUMLIB_MATH_SUM_TOO_SMALL);
}

// Symmetric only in x and y. z has a test of its own because its factor has the power 3/2, so that
// even a single zero there makes the integral diverge.
double rd_fn(const SpecialCall &c, double x, double y, double z) {
    if (any_nan(x, y, z)) return kNaN;
    if (x < 0 || y < 0)
        return c.domain(NUMLIB_MATH_ARGUMENT_NEGATIVE_2, "x, y = %.17g, %.17g; neither may be negative", x, y);
    if (!(z > 0)) return c.domain(NUMLIB_MATH_ARGUMENT_NOT_POSITIVE_2, "z = %.17g; it must be positive", z);
    if (x > kCarlsonUpper || y > kCarlsonUpper || z > kCarlsonUpper)
        return c.domain(NUMLIB_MATH_ARGUMENTS_TOO_LARGE_2, "x, y, z = %g, %g, %g; each must be at most %g", x, y, z,
                        kCarlsonUpper);
    if (x == 0 && y == 0) return c.overflow(NUMLIB_MATH_SUM_TOO_SMALL_2, 1, "x and y may not both be 0");
    c.begin();
    // Small arguments can still overflow: R_D(x, x, x) is x^(-3/2), so 1e-210 in all three places
    // gives 1e315.
    return c.result(boost::math::ellint_rd(x, y, z, kPol), NUMLIB_MATH_SUM_TOO_SMALL_2);
}

// A negative y is allowed and gives the Cauchy principal value, which is why the size test below
// uses |y| while x is compared directly.
double rc_fn(const SpecialCall &c, double x, double y) {
    if (any_nan(x, y)) return kNaN;
    if (x < 0) return c.domain(NUMLIB_MATH_ARGUMENT_NEGATIVE, "x = %.17g; it may not be negative", x);
    if (y == 0) return c.overflow(NUMLIB_MATH_ARGUMENT_NOT_POSITIVE, 1, "y may not be 0");
    if (x > kCarlsonUpper || std::fabs(y) > kCarlsonUpper)
        return c.domain(NUMLIB_MATH_ARGUMENTS_TOO_LARGE, "x, y = %g, %g; each must be at most %g in size", x, y,
                        kCarlsonUpper);
    c.begin();
    return c.result(boost::math::ellint_rc(x, y, kPol), NUMLIB_MATH_SUM_TOO_SMALL);
}

// Symmetric in x, y and z; rho is the argument that has to be strictly positive.
double rj_fn(const SpecialCall &c, double x, double y, double z, double rho) {
    if (any_nan(x, y, z, rho)) return kNaN;
    if (x < 0 || y < 0 || z < 0)
        return c.domain(NUMLIB_MATH_ARGUMENT_NEGATIVE_3, "x, y, z = %.17g, %.17g, %.17g; none may be negative", x, y,
                        z);
    if (!(rho > 0)) return c.domain(NUMLIB_MATH_RHO_IS_NEGATIVE, "rho = %.17g; it must be positive", rho);
    if (x > kCarlsonUpper || y > kCarlsonUpper || z > kCarlsonUpper || rho > kCarlsonUpper)
        return c.domain(NUMLIB_MATH_ARGUMENTS_TOO_LARGE_3, "x, y, z, rho = %g, %g, %g, %g; each must be at most %g", x,
                        y, z, rho, kCarlsonUpper);
    if (zeros(x, y, z) > 1) return c.overflow(NUMLIB_MATH_SUM_TOO_SMALL_3, 1, "at most one of x, y, z may be 0");
    c.begin();
    // Has a different code from the test for two zeros above, so a caller can tell that case from
    // an overflow by tiny arguments. With all four equal to 1e-210 the value is 1e315.
    return c.result(boost::math::ellint_rj(x, y, z, rho, kPol), NUMLIB_MATH_SUM_TOO_SMALL_4);
}

// K(m) = R_F(0, 1 - m, 1), E(m) = (1 - m)/3 (R_D(0, 1 - m, 1) + R_D(0, 1, 1 - m)): DLMF 19.25.1.
double elk_fn(const SpecialCall &c, double m) {
    if (std::isnan(m)) return m;
    if (m > 1) return c.domain(NUMLIB_MATH_ARGUMENT_NEGATIVE, "m = %.17g; K needs m < 1", m);
    // Only m = 1 itself is infinite. The nearest double below it gives 1 - m = 2^-53 and K of
    // about 19.8.
    if (m == 1) return c.overflow(NUMLIB_MATH_SUM_TOO_SMALL, 1, "K has a logarithmic pole at m = 1");
    const double y = 1 - m;
    // Can only apply to hugely negative m, from about -3.6e307 down, and to -inf.
    if (y > kCarlsonUpper) return c.domain(NUMLIB_MATH_ARGUMENTS_TOO_LARGE, "m = %g; it is too large in size", m);
    c.begin();
    // For m = 0 this is R_F(0, 1, 1) = pi / 2. Negative m is valid and simply gives y > 1.
    return c.result(boost::math::ellint_rf(0.0, y, 1.0, kPol), NUMLIB_MATH_SUM_TOO_SMALL);
}

double ele_fn(const SpecialCall &c, double m) {
    if (std::isnan(m)) return m;
    if (m > 1) return c.domain(NUMLIB_MATH_ARGUMENT_NEGATIVE, "m = %.17g; E needs m <= 1", m);
    // Answered here because y would be 0, and the second R_D below takes y as its last argument,
    // which must be positive.
    if (m == 1) return 1;
    const double y = 1 - m;
    if (y > kCarlsonUpper) return c.domain(NUMLIB_MATH_ARGUMENTS_TOO_LARGE, "m = %g; it is too large in size", m);
    c.begin();
    // For m = 0, y is 1 and both R_D(0, 1, 1) are 3 pi / 4, so the sum divided by 3 is pi / 2. The
    // two calls differ in which argument comes last, the one place where R_D is not symmetric.
    const double v = y / 3 * (boost::math::ellint_rd(0.0, y, 1.0, kPol) + boost::math::ellint_rd(0.0, 1.0, y, kPol));
    return c.result(v, NUMLIB_MATH_SUM_TOO_SMALL);
}

}  // namespace

// Each line binds a float and a double entry point to one body. The Airy instances stand in
// parentheses because the comma inside airy<ai, 0> would otherwise split the macro argument in
// two.
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_gamma, imsl_d_gamma, gamma_fn)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_log_gamma, imsl_d_log_gamma, log_gamma_fn)
NUMLIB_DEFINE_SPECIAL2(Half::Math, imsl_f_beta, imsl_d_beta, beta_fn)
NUMLIB_DEFINE_SPECIAL2(Half::Math, imsl_f_log_beta, imsl_d_log_beta, log_beta_fn)
NUMLIB_DEFINE_SPECIAL2(Half::Math, imsl_f_gamma_incomplete, imsl_d_gamma_incomplete, gamma_incomplete_fn)
NUMLIB_DEFINE_SPECIAL3(Half::Math, imsl_f_beta_incomplete, imsl_d_beta_incomplete, beta_incomplete_fn)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_erf, imsl_d_erf, erf_fn)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_erfc, imsl_d_erfc, erfc_fn)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_erf_inverse, imsl_d_erf_inverse, erf_inverse_fn)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_erfc_inverse, imsl_d_erfc_inverse, erfc_inverse_fn)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_airy_Ai, imsl_d_airy_Ai, (airy<ai, 0>))
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_airy_Bi, imsl_d_airy_Bi, (airy<bi, 1>))
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_airy_Ai_derivative, imsl_d_airy_Ai_derivative, (airy<ai_prime, 2>))
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_airy_Bi_derivative, imsl_d_airy_Bi_derivative, (airy<bi_prime, 3>))
NUMLIB_DEFINE_SPECIAL3(Half::Math, imsl_f_elliptic_integral_RF, imsl_d_elliptic_integral_RF, rf_fn)
NUMLIB_DEFINE_SPECIAL3(Half::Math, imsl_f_elliptic_integral_RD, imsl_d_elliptic_integral_RD, rd_fn)
NUMLIB_DEFINE_SPECIAL2(Half::Math, imsl_f_elliptic_integral_RC, imsl_d_elliptic_integral_RC, rc_fn)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_elliptic_integral_K, imsl_d_elliptic_integral_K, elk_fn)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_elliptic_integral_E, imsl_d_elliptic_integral_E, ele_fn)

extern "C" float imsl_f_elliptic_integral_RJ(float x, float y, float z, float rho) {
    // Four arguments, so it is written out with sfunc_entry and not through the macros for one to
    // three. The template argument is the type of the public function; rj_fn itself works in
    // double.
    return sfunc_entry<float>(Half::Math, "imsl_f_elliptic_integral_RJ", rj_fn, x, y, z, rho);
}
extern "C" double imsl_d_elliptic_integral_RJ(double x, double y, double z, double rho) {
    return sfunc_entry<double>(Half::Math, "imsl_d_elliptic_integral_RJ", rj_fn, x, y, z, rho);
}
