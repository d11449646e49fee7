// The library's own special-function code: ln B after Didonato and Morris,
// Fresnel integrals from their power series and the Faddeeva function,
// exponentially scaled Bessel functions with their large-argument
// expansion, and the bivariate normal distribution after Genz.
#include <algorithm>
#include <cmath>
#include <exception>

#include <boost/math/constants/constants.hpp>
#include <boost/math/special_functions/bessel.hpp>
#include <boost/math/special_functions/beta.hpp>
#include <boost/math/special_functions/cos_pi.hpp>
#include <boost/math/special_functions/erf.hpp>
#include <boost/math/special_functions/gamma.hpp>
#include <boost/math/special_functions/log1p.hpp>
#include <boost/math/special_functions/sin_pi.hpp>
#include <boost/math/quadrature/exp_sinh.hpp>
#include <boost/math/quadrature/gauss_kronrod.hpp>

#include "sfuncs.hpp"
#include "sfuncs_own.hpp"
#include "adaptive_gk.hpp"

// Faddeeva function w(z) = exp(-z^2) erfc(-iz) of libcerf, by parts (its
// C99 complex entry is not usable from C++).
extern "C" double re_w_of_z(double x, double y);
extern "C" double im_w_of_z(double x, double y);
// exp(x^2) erfc(x) of libcerf.
extern "C" double erfcx(double x);

namespace {

const numlib::SpecialPolicy kPol;
constexpr double kPi = boost::math::constants::pi<double>();

// ---- ln B ----

// Stirling's correction ln Gamma(z) - ((z - 1/2) ln z - z + ln(2 pi)/2), z >= 8.
double stirling_delta(double z) {
    static const double c[] = {1.0 / 12,        -1.0 / 360,      1.0 / 1260,        -1.0 / 1680,
                               1.0 / 1188,      -691.0 / 360360, 1.0 / 156,         -3617.0 / 122400,
                               43867.0 / 244188, -174611.0 / 125400};
    const double t = 1 / (z * z);
    double s = 0;
    for (int k = 9; k >= 0; --k) s = s * t + c[k];
    return s / z;
}

// ln Gamma(b) - ln Gamma(a + b) for b >= 8.
double algdiv(double a, double b) {
    const double x = a / b;
    return -b * boost::math::log1pmx(x, kPol) + 0.5 * boost::math::log1p(x, kPol) - a * std::log(a + b) +
           (stirling_delta(b) - stirling_delta(a + b));
}

}  // namespace

namespace numlib {

double log_beta(double a0, double b0) {
    const double a = std::min(a0, b0), b = std::max(a0, b0);
    if (a >= 8) {
        // Both large: Stirling's formula with the corrections combined.
        const double w = stirling_delta(a) + stirling_delta(b) - stirling_delta(a + b);
        const double h = a / b;
        const double u = -(a - 0.5) * std::log(h / (1 + h));
        const double v = b * boost::math::log1p(h, kPol);
        const double e = 0.5 * std::log(2 * kPi);
        return u > v ? (((-0.5 * std::log(b) + e) + w) - v) - u : (((-0.5 * std::log(b) + e) + w) - u) - v;
    }
    if (b >= 8) return boost::math::lgamma(a, kPol) + algdiv(a, b);
    const double B = boost::math::beta(a, b, kPol);
    if (std::isfinite(B) && B >= std::numeric_limits<double>::min()) return std::log(B);
    return boost::math::lgamma(a, kPol) + boost::math::lgamma(b, kPol) - boost::math::lgamma(a + b, kPol);
}

double normal_cdf(double x) {
    // In extended precision: the scaling of x would otherwise cost x^2 ulps in the tail.
    const long double t = -static_cast<long double>(x) / boost::math::constants::root_two<long double>();
    return static_cast<double>(boost::math::erfc(t, kPol) / 2);
}

}  // namespace numlib

namespace {

// ---- Fresnel integrals ----

// C(x) and S(x) for x >= 0.
void fresnel(double x, double &c, double &s) {
    if (x <= 1) {
        // DLMF 7.6.4, 7.6.6: with y = pi x^2 / 2, C = x sum (-1)^n y^2n / ((2n)! (4n+1)),
        // S = x sum (-1)^n y^(2n+1) / ((2n+1)! (4n+3)).
        const double y = kPi / 2 * x * x;
        double f = 1, sc = 0, ss = 0;
        for (int k = 0; k < 40; ++k) {
            const double term = f / (2 * k + 1);
            const int sign = (k / 2) % 2 == 0 ? 1 : -1;
            if (k % 2 == 0)
                sc += sign * term;
            else
                ss += sign * term;
            f *= y / (k + 1);
            // Relative to both sums' first terms (1 and y / 3): an absolute
            // threshold drops S entirely for small x.
            if (k >= 1 && f < 1e-20 * std::min(1.0, y)) break;
        }
        c = x * sc;
        s = x * ss;
        return;
    }
    if (x > 1e17) {
        // The oscillating part is below half an ulp of 1/2.
        c = s = 0.5;
        return;
    }
    // DLMF 7.5: C + iS = (1 + i)/2 (1 - exp(i pi x^2 / 2) w((1 + i) sqrt(pi) x / 2)).
    const double t = std::sqrt(kPi) / 2 * x;
    const double wr = re_w_of_z(t, t), wi = im_w_of_z(t, t);
    // The phase pi x^2 / 2 reduced exactly: x^2 = hi + lo, hi modulo 4.
    const double hi = x * x, lo = std::fma(x, x, -hi);
    const double u = (std::fmod(hi, 4.0) + lo) / 2;
    const double er = boost::math::cos_pi(u, kPol), ei = boost::math::sin_pi(u, kPol);
    const double qr = er * wr - ei * wi, qi = er * wi + ei * wr;
    c = (1 - qr + qi) / 2;
    s = (1 - qr - qi) / 2;
}

double fresnel_s_fn(const numlib::SpecialCall &, double x) {
    if (std::isnan(x)) return x;
    double c, s;
    fresnel(std::fabs(x), c, s);
    return std::copysign(s, x);
}

double fresnel_c_fn(const numlib::SpecialCall &, double x) {
    if (std::isnan(x)) return x;
    double c, s;
    fresnel(std::fabs(x), c, s);
    return std::copysign(c, x);
}

// ---- exponentially scaled Bessel functions ----

constexpr double kBesselSwitch = 500;

// sum_k (+-1)^k a_k(nu) / x^k, 12 terms, a_k = prod_j (4 nu^2 - (2j-1)^2) / (k! 8^k): DLMF 10.40.1, 10.40.2.
double bessel_series(int nu, double x, bool alternate) {
    const double mu = 4.0 * nu * nu;
    double a = 1, sum = 1;
    for (int k = 1; k < 12; ++k) {
        a *= (mu - (2.0 * k - 1) * (2.0 * k - 1)) / (8.0 * k * x);
        sum += (alternate && k % 2) ? -a : a;
    }
    return sum;
}

template <int Nu>
double bessel_exp_i(const numlib::SpecialCall &c, double x) {
    if (std::isnan(x)) return x;
    const double ax = std::fabs(x);
    double v;
    if (ax <= kBesselSwitch) {
        c.begin();
        v = boost::math::cyl_bessel_i(Nu, ax, kPol) * std::exp(-ax);
    } else {
        v = bessel_series(Nu, ax, true) / std::sqrt(2 * kPi * ax);
    }
    if (Nu == 1 && x < 0) v = -v;
    return c.result(v, NUMLIB_MATH_LARGE_ARG_OVERFLOW);
}

template <int Nu>
double bessel_exp_k(const numlib::SpecialCall &c, double x) {
    if (std::isnan(x)) return x;
    if (!(x > 0)) return c.domain(NUMLIB_MATH_NON_POSITIVE_ARGUMENT, "x = %.17g; it must be positive", x);
    double v;
    if (x <= kBesselSwitch) {
        c.begin();
        v = boost::math::cyl_bessel_k(Nu, x, kPol);
        if (std::isfinite(v)) v *= std::exp(x);
    } else {
        v = bessel_series(Nu, x, false) * std::sqrt(kPi / (2 * x));
    }
    return c.result(v, NUMLIB_MATH_SMALL_ARG_OVERFLOW);
}

}  // namespace

// ---- the bivariate normal distribution ----

namespace {

struct GaussLegendre {
    int n;  // half the points
    double w[10];
    double x[10];
};

// Positive nodes and weights of the 6-, 12- and 20-point rules.
const GaussLegendre kRule6 = {3,
                              {0.17132449237917035, 0.36076157304813861, 0.46791393457269105},
                              {0.93246951420315203, 0.66120938646626451, 0.23861918608319691}};
const GaussLegendre kRule12 = {6,
                               {0.047175336386511827, 0.10693932599531843, 0.16007832854334623,
                                0.20316742672306592, 0.23349253653835481, 0.24914704581340279},
                               {0.98156063424671925, 0.90411725637047486, 0.76990267419430469,
                                0.58731795428661745, 0.36783149899818019, 0.12523340851146892}};
const GaussLegendre kRule20 = {10,
                               {0.017614007139152118, 0.040601429800386941, 0.062672048334109064,
                                0.083276741576704749, 0.10193011981724044, 0.11819453196151842,
                                0.13168863844917663, 0.14209610931838205, 0.14917298647260375,
                                0.15275338713072585},
                               {0.99312859918509492, 0.96397192727791379, 0.91223442825132591,
                                0.83911697182221882, 0.74633190646015079, 0.63605368072651503,
                                0.5108670019508271, 0.37370608871541956, 0.22778585114164508,
                                0.076526521133497334}};

using numlib::normal_cdf;

// P(X > h, Y > k) for correlation r, |r| < 1.
double bvn_upper(double h, double k, double r) {
    if (h == HUGE_VAL || k == HUGE_VAL) return 0;
    if (h == -HUGE_VAL) return k == -HUGE_VAL ? 1 : normal_cdf(-k);
    if (k == -HUGE_VAL) return normal_cdf(-h);
    if (r == 0) return normal_cdf(-h) * normal_cdf(-k);
    const double tp = 2 * kPi;
    const double ar = std::fabs(r);
    const GaussLegendre &g = ar < 0.3 ? kRule6 : ar < 0.75 ? kRule12 : kRule20;
    double hk = h * k, bvn = 0;
    if (ar < 0.925) {
        // Integral over the angle asin(r) (Drezner and Wesolowsky).
        const double hs = (h * h + k * k) / 2, asr = std::asin(r) / 2;
        for (int i = 0; i < g.n; ++i)
            for (double side : {-1.0, 1.0}) {
                const double sn = std::sin(asr * (1 + side * g.x[i]));
                bvn += g.w[i] * std::exp((sn * hk - hs) / (1 - sn * sn));
            }
        return bvn * asr / tp + normal_cdf(-h) * normal_cdf(-k);
    }
    // |r| near 1: Genz's expansion about the singular case.
    if (r < 0) {
        k = -k;
        hk = -hk;
    }
    const double as = (1 - ar) * (1 + ar);
    double a = std::sqrt(as);
    const double bs = (h - k) * (h - k);
    const double c = (4 - hk) / 8, d = (12 - hk) / 80;
    double asr = -(bs / as + hk) / 2;
    if (asr > -100) bvn = a * std::exp(asr) * (1 - c * (bs - as) * (1 - d * bs) / 3 + c * d * as * as);
    if (hk > -100) {
        const double b = std::sqrt(bs);
        const double sp = std::sqrt(tp) * normal_cdf(-b / a);
        bvn -= std::exp(-hk / 2) * sp * b * (1 - c * bs * (1 - d * bs) / 3);
    }
    a /= 2;
    double sum = 0;
    for (int i = 0; i < g.n; ++i)
        for (double side : {-1.0, 1.0}) {
            const double xs = (a * (1 + side * g.x[i])) * (a * (1 + side * g.x[i]));
            asr = -(bs / xs + hk) / 2;
            if (asr > -100) {
                const double sp = 1 + c * xs * (1 + 5 * d * xs);
                const double rs = std::sqrt(1 - xs);
                const double ep = std::exp(-(hk / 2) * xs / ((1 + rs) * (1 + rs))) / rs;
                sum += g.w[i] * std::exp(asr) * (sp - ep);
            }
        }
    bvn = (a * sum - bvn) / tp;
    if (r > 0) return bvn + normal_cdf(-std::max(h, k));
    if (h >= k) return -bvn;
    const double l = h < 0 ? normal_cdf(k) - normal_cdf(h) : normal_cdf(-h) - normal_cdf(-k);
    return l - bvn;
}

// ln Phi(z), keeping its digits where Phi(z) underflows.
double log_normal_cdf(double z) {
    if (z < -1) return std::log(erfcx(-z / M_SQRT2) / 2) - z * z / 2;
    if (z < 1) return std::log(normal_cdf(z));
    return std::log1p(-normal_cdf(-z));
}

// The integral of exp(lf - ref) over [p, q] (ref near lf's largest value
// keeps tiny values' digits) by adaptive 31-point Gauss-Kronrod, until the
// errors sum to 1e-13 of the value plus `known` (what the caller has of the
// whole; lf's rounding, some 1e-16 t^2, is noise in the estimates below
// that), at most 200 pieces.
template <class LogF>
double integrate_exp(LogF lf, double p, double q, double ref, double known = 0) {
    auto f = [&](double t) { return std::exp(lf(t) - ref); };
    auto done = [&](double v, double e) { return !(e > 1e-13 * (v + known)); };
    return numlib::adaptive_gauss_kronrod<31>(f, p, q, done, 200);
}

// P(X <= x, Y <= y) = integral over t <= a = min(x, y) of phi(t) Phi(z(t)),
// z(t) = (b - r t)/s = -r (t - t0)/s, b = max(x, y), s = sqrt(1 - r^2),
// t0 = b/r. The integrand is positive, so a small result keeps its relative
// accuracy (the angle form above is accurate only in absolute terms: with
// r < 0 in the lower tail its terms cancel).
// For |r| near 1, Phi(z) steps between 0 and 1 within some w = s/|r| of
// t0. Where that step reaches into the range, the range is split: the step
// (|z| <= 9) and any part right of it go to adaptive Gauss-Kronrod, the
// tail left of both to exp-sinh. The tail is taken relative to its value
// at its end e, in logarithms, and the variable scaled by the integrand's
// decay rate there; a rule scaled by one rate alone steps over a step as
// narrow as w elsewhere. Past e, t is taken as its offset v from the step,
// with a's offset (a r - b)/r by fma: t0 rounded moves the step by some
// 1e-16 |t0|, a large part of a small result when w is tiny.
double bvn_lower_integral(double x, double y, double r) {
    const double a = std::min(x, y), b = std::max(x, y), s = std::sqrt((1 - r) * (1 + r));
    const double w = s / std::fabs(r), t0 = b / r, da = std::fma(a, r, -b) / r;
    const bool split = w < 1 && da > -9 * w;
    // The tail ends at e, where z = ze.
    const double e = split ? t0 - 9 * w : a, ze = split ? std::copysign(9.0, r) : -std::fma(r, a, -b) / s;
    auto lf = [&](double v) { return -(t0 + v) * (t0 + v) / 2 + log_normal_cdf(-r * v / s); };
    // The integrand is log-concave: its largest value on [e, a] is near
    // the ends, the step's end or where phi peaks.
    const double le = -e * e / 2 + log_normal_cdf(ze);
    double ref = le;
    if (split) {
        ref = std::max({ref, lf(std::min(da, 9 * w)), lf(da)});
        if (e < 0 && a > 0) ref = std::max(ref, lf(-t0));
    }
    const double mills = std::sqrt(2 / kPi) / erfcx(-ze / M_SQRT2);  // phi(ze) / Phi(ze)
    const double lambda = std::max(1.0, -e - r / s * mills);
    auto g = [&](double u) {
        if (!std::isfinite(u)) return 0.0;
        const double v = u / lambda;
        return std::exp(v * (2 * e - v) / 2 + log_normal_cdf(ze + r * v / s) - log_normal_cdf(ze));
    };
    // Double-exponential quadrature: the scaled integrand falls at least
    // like e^(-u), some 300 evaluations for 1e-14. One rule serves every call
    // (its abscissas grow on demand under its own lock; no thread-local
    // storage, which would tie the module to the dynamic loader).
    static boost::math::quadrature::exp_sinh<double> rule;
    double sum;
    try {
        sum = rule.integrate(g, 1e-14) / lambda * std::exp(le - ref);
        if (split && da > 9 * w) sum += integrate_exp(lf, 9 * w, da, ref, sum);
        if (split) sum += integrate_exp(lf, -9 * w, std::min(da, 9 * w), ref, sum);
    } catch (const std::exception &) {
        return -1;  // the caller keeps the angle form's value
    }
    if (!(sum > 0)) return 0;
    return std::exp(ref - 0.5 * std::log(2 * kPi) + std::log(sum));
}

}  // namespace

namespace numlib {

double bivariate_normal(double x, double y, double rho) {
    // Beyond 40 standard deviations Phi is 0 or 1 in double; x y would overflow.
    x = std::clamp(x, -40.0, 40.0);
    y = std::clamp(y, -40.0, 40.0);
    if (rho == 1) return normal_cdf(std::min(x, y));
    if (rho == -1) {
        // P(-y < X <= x), integrated so that a small mass keeps its digits.
        if (!(x + y > 0)) return 0;
        auto lf = [](double t) { return -t * t / 2; };
        const double ref = -y < 0 && x > 0 ? 0.0 : std::max(lf(x), lf(-y));
        return std::min(1.0, std::exp(ref - 0.5 * std::log(2 * kPi)) * integrate_exp(lf, -y, x, ref));
    }
    const double p = std::clamp(bvn_upper(-x, -y, rho), 0.0, 1.0);
    // Below 0.1 the absolute accuracy of the angle form is not enough relative to p.
    if (!(p < 0.1)) return p;
    const double q = bvn_lower_integral(x, y, rho);
    return q < 0 ? p : q;
}

}  // namespace numlib

using numlib::Half;

NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_fresnel_integral_S, imsl_d_fresnel_integral_S, fresnel_s_fn)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_fresnel_integral_C, imsl_d_fresnel_integral_C, fresnel_c_fn)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_bessel_exp_I0, imsl_d_bessel_exp_I0, bessel_exp_i<0>)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_bessel_exp_I1, imsl_d_bessel_exp_I1, bessel_exp_i<1>)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_bessel_exp_K0, imsl_d_bessel_exp_K0, bessel_exp_k<0>)
NUMLIB_DEFINE_SPECIAL1(Half::Math, imsl_f_bessel_exp_K1, imsl_d_bessel_exp_K1, bessel_exp_k<1>)
