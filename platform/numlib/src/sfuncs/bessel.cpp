// Entries of the complex Bessel sequences (I, J, K, Y in both precisions)
// and of the Kelvin functions of order 0, over the core in bessel_core.
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <span>
#include <vector>

#include <numlib/bessel.h>

#include "bessel_core.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "sfuncs.hpp"

using namespace numlib;
using bessel::cd;
using bessel::Kind;
using bessel::Scaled;

namespace {

// Stored in both parts of each element when a sequence cannot be delivered.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Beyond this |z| or top order fewer than half the digits are right; beyond
// its square nothing is computed.
constexpr double kHalfAccurate = 32768.0;
// Exceeding the limit is what fails, so |z| = 2^30 itself is still computed. The error text in
// compute spells the value out as 2^30 and must change with it.
constexpr double kNoAccuracy = 1073741824.0;

// sequence_entry treats each option it reads as the address of the caller's array, so a further
// rule here needs its own branch in that loop.
const OptionRule kSeqOptions[] = {{NUMLIB_OPT_RETURN_USER, "a"}};

// Used for message text only. The default branch serves Y, so a kind added to the enum would be
// reported as Y until it gets its own case.
const char *kind_name(Kind k) {
    switch (k) {
    case Kind::I: return "I";
    case Kind::J: return "J";
    case Kind::K: return "K";
    default: return "Y";
    }
}

// decltype(out->re) yields the element's own float or double, so one template serves both complex
// structs.
template <class C>
void fill_nan(C *out, int64_t n) {
    for (int64_t k = 0; k < n; ++k) out[k] = C{static_cast<decltype(out->re)>(kNaN), static_cast<decltype(out->re)>(kNaN)};
}

// One argument's sequence into out[0..n-1] (out already sized).
template <class T, class C>
void compute(Kind kind, double nu, cd z, int64_t n, C *out) {
    // Selects the range limits and the wording of messages. The arithmetic is in double for both
    // precisions; narrowing to T happens only when a member is stored.
    const bool single = std::is_same_v<T, float>;
    const double maxv = single ? static_cast<double>(FLT_MAX) : DBL_MAX;
    const double minv = single ? static_cast<double>(FLT_MIN) : DBL_MIN;
    // The highest order requested: nu = 0.5 with n = 3 asks for orders 0.5, 1.5 and 2.5.
    const double top = nu + static_cast<double>(n - 1);
    // A NaN argument gives NaN results with no message. It has to be tested first, because NaN
    // compares false against the limits below and would get through to the core.
    if (std::isnan(z.real()) || std::isnan(z.imag())) return fill_nan(out, n);
    const double az = std::abs(z);
    // Since nu >= 0, the bound on top also bounds n, and so the size of the scratch vector
    // allocated below.
    if (az > kNoAccuracy || top > kNoAccuracy || std::isinf(az)) {
        raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_COMPLEX_ABS_VALUE,
              "|z| = %.17g and the top order %.17g must both be at most 2^30", az, top);
        return fill_nan(out, n);
    }
    // The core divides by z, so zero must be settled here.
    if (az == 0) {
        if (kind == Kind::K || kind == Kind::Y) {
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_ARG_ZERO, "%s_nu(z) is infinite at z = 0", kind_name(kind));
            return fill_nan(out, n);
        }
        // I_0(0) = J_0(0) = 1 and higher orders vanish: nu = 0, n = 3 stores 1, 0, 0, while nu =
        // 0.5 stores zeros throughout.
        for (int64_t k = 0; k < n; ++k) out[k] = C{static_cast<T>(nu == 0 && k == 0 ? 1 : 0), 0};
        return;
    }
    // A Scaled stands for m * e^ez * 2^b, so members far outside the range of T can be held until
    // the range test has looked at them.
    std::vector<Scaled> seq(static_cast<size_t>(n));
    if (!bessel::sequence(kind, nu, z, n, seq.data())) {
        raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_CONT_FRACTIONS_FAILED,
              "the continued fraction for %s_nu(z) did not converge at z = (%.17g, %.17g)", kind_name(kind), z.real(),
              z.imag());
        return fill_nan(out, n);
    }
    // About 709.78 for double and 88.72 for float. The whole sequence is tested before any of it
    // is stored, and a single member out of range turns all n results into NaN.
    const double lmax = std::log(maxv);
    for (int64_t k = 0; k < n; ++k) {
        const Scaled &s = seq[static_cast<size_t>(k)];
        // |m| < 2 sqrt 2 after normalisation: most members are far inside.
        // (A member that is not finite, as for a subnormal z, counts as beyond.)
        const bool finite = std::isfinite(s.m.real()) && std::isfinite(s.m.imag());
        // Cheap bound that avoids a logarithm: 1.04 is just above ln(2 sqrt 2) = 1.0397. For
        // float, ez = 50 and b = 20 give 50 + 13.86 + 1.04 = 64.9, below 87.72, so the member
        // passes at once.
        if (finite && s.ez + static_cast<double>(s.b) * M_LN2 + 1.04 < lmax - 1) continue;
        if (!finite || bessel::log_abs(s) > lmax - 1e-12) {
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_LARGE_ABS_ARG_OVERFLOW,
                  "%s_nu(z) of order %.17g at z = (%.17g, %.17g) is beyond the %s range", kind_name(kind),
                  nu + static_cast<double>(k), z.real(), z.imag(), single ? "float" : "double");
            return fill_nan(out, n);
        }
    }
    for (int64_t k = 0; k < n; ++k) {
        cd v = bessel::value(seq[static_cast<size_t>(k)]);
        // Underflow becomes zero silently. The modulus decides, not each part, so a small part
        // beside a normal one is kept.
        if (std::abs(v) < minv) v = 0;
        // The logarithm above is rounded, so the value itself is checked again. Passing means that
        // both parts fit in T.
        if (std::abs(v) > maxv) {  // at the edge of the range
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_LARGE_ABS_ARG_OVERFLOW,
                  "%s_nu(z) of order %.17g at z = (%.17g, %.17g) is beyond the %s range", kind_name(kind),
                  nu + static_cast<double>(k), z.real(), z.imag(), single ? "float" : "double");
            // Also overwrites the members already stored by this loop, so no partial sequence
            // remains.
            return fill_nan(out, n);
        }
        out[k] = C{static_cast<T>(v.real()), static_cast<T>(v.imag())};
    }
    // Raised only after the results are stored; they are left as computed.
    if (az > kHalfAccurate || top > kHalfAccurate)
        raise(Half::Math, NUMLIB_WARNING, NUMLIB_MATH_LT_HALF_ACCURATE,
              "|z| = %.17g or the top order %.17g is above 2^15: fewer than half the digits are accurate", az, top);
}

template <class T, class C>
C *sequence_entry(const char *name, Kind kind, const T *xnu, const C *z, int64_t n, va_list ap) {
    OptionList opts;
    opts.read(Half::Math, name, 3, std::nullopt, ap, std::span<const OptionRule>(kSeqOptions));
    C *user = nullptr;
    // If the option occurs more than once, the last address wins.
    for (const Option &o : opts) {
        if (!o.v[0].a)
            terminal(Half::Math, NUMLIB_MATH_OPTIONAL_ARG_NULL_1, "The address after option %lld is null.",
                     static_cast<long long>(o.code));
        user = static_cast<C *>(o.v[0].a);
    }
    // The pointers are dereferenced right after this, so the code relies on terminal not
    // returning.
    if (!xnu || !z) terminal(Half::Math, NUMLIB_MATH_REQ_ARGUMENT_IS_NULL, "The %s is null.", !xnu ? "order" : "argument");
    const double nu = static_cast<double>(*xnu);
    // Written as a negated comparison so that a NaN order is rejected too.
    if (!(nu >= 0) || std::isinf(nu))
        terminal(Half::Math, NUMLIB_MATH_INPUT_ARG_XNU, "The order xnu = %.17g must be finite and at least 0.", nu);
    if (n < 1) terminal(Half::Math, NUMLIB_MATH_LENGTH_N_GE_ONE, "The length n = %lld must be at least 1.",
                        static_cast<long long>(n));
    // A caller's array must have room for n elements; otherwise the result comes from hand_out.
    C *out = user ? user : static_cast<C *>(hand_out(static_cast<size_t>(n) * sizeof(C)));
    // Order and argument are passed by value, so an output array that overlaps *xnu or *z does no
    // harm. T is given explicitly because no parameter of compute would let it be deduced.
    compute<T>(kind, nu, cd(static_cast<double>(z->re), static_cast<double>(z->im)), n, out);
    // On failure a buffer obtained here is given back and the result is null. A caller's array is
    // returned even then, holding whatever compute left in it.
    if (!user && failed(Half::Math)) {
        take_back(out);
        return nullptr;
    }
    return out;
}

// ---- Kelvin functions (DLMF 10.61) ----

enum class Kelvin { Ber, Bei, Ker, Kei };

// The power series (DLMF 10.65.1, 10.65.2) for 0 < x <= 1, term by term
// for the derivatives: near 0 the complex form e^(i pi/4) I_1(x e^(i pi/4))
// cancels (ber0'(x) ~ -x^3/16 from terms of size x/2), the series does not.
// With q = x^2/4 and t_m = q^m / (m!)^2: ber = sum over even m of
// (-1)^(m/2) t_m, bei the same over odd m, and ker (kei) adds
// -ln(x/2) ber (bei), +pi/4 bei (-pi/4 ber) and psi(m + 1) t_m over even
// (odd) m with the same signs.
constexpr double kKelvinSeriesMax = 1;

// One pass gathers the sums for all four functions and their derivatives; index 0 takes even m
// (ber, ker) and index 1 odd m (bei, kei). x must be positive because of 1/x and ln(x/2).
double kelvin_series(double x, Kelvin f, bool deriv) {
    const double q = x * x / 4;
    // over[.]: ber / x and bei / x, from the derivative terms (t_m / x =
    // dt_m / (2m)) so that bei / x ~ x / 4 survives where x^2 underflows.
    double sum[2] = {0, 0}, dsum[2] = {0, 0}, psum[2] = {0, 0}, dpsum[2] = {0, 0}, over[2] = {1 / x, 0};
    // Starts at psi(1), minus Euler's constant, and gains 1/(m + 1) per step: psi(2) = 0.4228.
    double psi = -0.57721566490153286061;  // psi(m + 1)
    double t = 1, dt = 0, lead = 0;        // t_m and d t_m / dx
    for (int m = 0; m < 60; ++m) {
        // Signs run +, +, -, - as m goes 0, 1, 2, 3.
        const double sg = (m / 2) % 2 == 0 ? 1 : -1;
        const int odd = m % 2;
        sum[odd] += sg * t;
        dsum[odd] += sg * dt;
        psum[odd] += sg * psi * t;
        dpsum[odd] += sg * psi * dt;
        if (m > 0) over[odd] += sg * dt / (2 * m);
        if (m == 2) lead = t;
        // Measured against t_2, not t_0 = 1, because the series of ber0' only starts at m = 2. If
        // q^2 underflows, both sides are 0 and the loop ends at m = 3.
        if (m >= 3 && t <= 1e-18 * lead) break;
        psi += 1.0 / (m + 1);
        // m = 0 is separate since the ratio q / (m (m + 1)) would divide by zero. For x = 1, q =
        // 0.25: dt_1 = 0.5, then dt_2 = 0.5 * 0.25 / 2 = 0.0625, which is the x^3/16 of ber0'.
        dt = m == 0 ? x / 2 : dt * q / (m * (m + 1.0));
        t *= q / ((m + 1.0) * (m + 1.0));
    }
    const double ber = sum[0], bei = sum[1], dber = dsum[0], dbei = dsum[1];
    const double l = std::log(x / 2), p4 = M_PI / 4;
    switch (f) {
    case Kelvin::Ber: return deriv ? dber : ber;
    case Kelvin::Bei: return deriv ? dbei : bei;
    // Differentiating -ln(x/2) ber gives -ber/x - ln(x/2) ber'; over[0] supplies the first part.
    // The kei case does the same with bei and over[1].
    case Kelvin::Ker: return deriv ? -over[0] - l * dber + p4 * dbei + dpsum[0] : -l * ber + p4 * bei + psum[0];
    case Kelvin::Kei: return deriv ? -over[1] - l * dbei - p4 * dber + dpsum[1] : -l * bei - p4 * ber + psum[1];
    }
    return 0;
}

// ber + i bei = I_0(x e^(i pi/4)), ker + i kei = K_0(x e^(i pi/4)); the
// derivatives are e^(i pi/4) I_1 and -e^(i pi/4) K_1 there.
double kelvin(const SpecialCall &c, double x, Kelvin f, bool deriv) {
    if (std::isnan(x)) return x;
    const bool first_kind = f == Kelvin::Ber || f == Kelvin::Bei;
    double sign = 1;
    if (first_kind) {
        if (x < 0) {
            x = -x;
            if (deriv) sign = -1;  // ber, bei even; their derivatives odd
        }
    } else {
        if (x < 0)
            return c.domain(NUMLIB_MATH_X_LT_ZERO, "x = %.17g; %s must have x >= 0", x,
                            f == Kelvin::Ker ? "ker0" : "kei0");
        if (x == 0) {
            if (f == Kelvin::Ker) return c.domain(NUMLIB_MATH_ARG_ZERO, "ker0 is infinite at x = 0");
            // kei0(0) = -pi/4 with slope 0. A negative zero also lands here, as it is not below 0.
            return deriv ? 0.0 : -M_PI / 4;
        }
    }
    if (std::isinf(x)) {
        // ber and bei grow without bound, while ker and kei decay to the 0 returned below.
        if (first_kind) return c.overflow(NUMLIB_MATH_LARGE_ARG_OVERFLOW, sign, "the result is beyond the range");
        return 0;
    }
    // Only ber and bei can still have x = 0 here. It must be caught before the series, which forms
    // 1/x.
    if (x == 0) return (f == Kelvin::Ber && !deriv) ? 1.0 : 0.0;
    if (x <= kKelvinSeriesMax) return c.result(sign * kelvin_series(x, f, deriv), NUMLIB_MATH_LARGE_ARG_OVERFLOW);
    const cd w = cd(M_SQRT1_2, M_SQRT1_2);
    const cd z = x * w;
    Scaled s;
    // A derivative needs order 1, since I_0' = I_1 and K_0' = -K_1; a single member is requested.
    if (!bessel::sequence(first_kind ? Kind::I : Kind::K, deriv ? 1.0 : 0.0, z, 1, &s))
        return c.domain(NUMLIB_MATH_CONT_FRACTIONS_FAILED, "the evaluation failed at x = %.17g", x);
    // The test is on the modulus of the complex pair, so the call overflows when ber + i bei is
    // out of range, even if the requested part alone would fit.
    if (!std::isfinite(s.m.real()) || !std::isfinite(s.m.imag()) || bessel::log_abs(s) > std::log(c.max()))
        return c.overflow(NUMLIB_MATH_LARGE_ARG_OVERFLOW, sign, "x = %.17g; the result is beyond the %s range", x,
                          c.single ? "float" : "double");
    cd v = bessel::value(s);
    // The factor w comes from the chain rule for the argument x w.
    if (deriv) v *= first_kind ? w : -w;
    const double r = sign * ((f == Kelvin::Ber || f == Kelvin::Ker) ? v.real() : v.imag());
    return c.result(r, NUMLIB_MATH_LARGE_ARG_OVERFLOW);
}

// These wrappers fix the function and the derivative flag, leaving the (call, x) signature that
// the definitions at the end of the file are given.
double ber0(const SpecialCall &c, double x) { return kelvin(c, x, Kelvin::Ber, false); }
double bei0(const SpecialCall &c, double x) { return kelvin(c, x, Kelvin::Bei, false); }
double ker0(const SpecialCall &c, double x) { return kelvin(c, x, Kelvin::Ker, false); }
double kei0(const SpecialCall &c, double x) { return kelvin(c, x, Kelvin::Kei, false); }
double ber0d(const SpecialCall &c, double x) { return kelvin(c, x, Kelvin::Ber, true); }
double bei0d(const SpecialCall &c, double x) { return kelvin(c, x, Kelvin::Bei, true); }
double ker0d(const SpecialCall &c, double x) { return kelvin(c, x, Kelvin::Ker, true); }
double kei0d(const SpecialCall &c, double x) { return kelvin(c, x, Kelvin::Kei, true); }

}  // namespace

// va_start has to sit in the variadic function itself, so the lambda captures ap by reference and
// va_end follows once run_entry has returned. The stringised name is what the option reader
// receives.
#define NUMLIB_BESSEL_ENTRY(name, T, C, kind)                                                                  \
    extern "C" C *name(const T *xnu, const C *z, int64_t n, ...) {                                             \
        va_list ap;                                                                                            \
        va_start(ap, n);                                                                                       \
        C *r = run_entry<C *>(Half::Math, #name, nullptr,                                                      \
                              [&] { return sequence_entry<T, C>(#name, kind, xnu, z, n, ap); });               \
        va_end(ap);                                                                                            \
        return r;                                                                                              \
    }

// T must be the type of C's fields: float goes with numlib_complex, double with numlib_d_complex.
NUMLIB_BESSEL_ENTRY(imsl_c_bessel_Ix_adr, float, numlib_complex, Kind::I)
NUMLIB_BESSEL_ENTRY(imsl_z_bessel_Ix_adr, double, numlib_d_complex, Kind::I)
NUMLIB_BESSEL_ENTRY(imsl_c_bessel_Jx_adr, float, numlib_complex, Kind::J)
NUMLIB_BESSEL_ENTRY(imsl_z_bessel_Jx_adr, double, numlib_d_complex, Kind::J)
NUMLIB_BESSEL_ENTRY(imsl_c_bessel_Kx_adr, float, numlib_complex, Kind::K)
NUMLIB_BESSEL_ENTRY(imsl_z_bessel_Kx_adr, double, numlib_d_complex, Kind::K)
NUMLIB_BESSEL_ENTRY(imsl_c_bessel_Yx_adr, float, numlib_complex, Kind::Y)
NUMLIB_BESSEL_ENTRY(imsl_z_bessel_Yx_adr, double, numlib_d_complex, Kind::Y)

NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_kelvin_ber0, imsl_d_kelvin_ber0, ber0)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_kelvin_bei0, imsl_d_kelvin_bei0, bei0)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_kelvin_ker0, imsl_d_kelvin_ker0, ker0)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_kelvin_kei0, imsl_d_kelvin_kei0, kei0)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_kelvin_ber0_derivative, imsl_d_kelvin_ber0_derivative, ber0d)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_kelvin_bei0_derivative, imsl_d_kelvin_bei0_derivative, bei0d)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_kelvin_ker0_derivative, imsl_d_kelvin_ker0_derivative, ker0d)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_kelvin_kei0_derivative, imsl_d_kelvin_kei0_derivative, kei0d)
