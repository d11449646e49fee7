// Samplers over the shared generator, after the published methods: Wichura's
// AS 241, Kinderman and Ramage (1976) as corrected by Tirler, Dalgaard,
// Hoermann and Leydold (2004), Marsaglia and Tsang (2000), Cheng (1978),
// Hoermann's PTRS (1993), Kachitvichyanukul and Schmeiser's BTPE (1988),
// Stadlober's ratio of uniforms (1990).
#include <algorithm>
#include <cmath>

#include "random.hpp"

namespace numlib::rnd {

namespace {

// Turns draws of uniform() into normal, exponential, gamma, beta, Poisson, binomial and
// hypergeometric deviates. The normal sampler feeds the gamma sampler; the others draw uniforms
// directly, mostly by accepting or rejecting candidates, so the number of uniforms used can vary
// from call to call. Nothing is kept between calls, and set-up constants are computed afresh each
// time. Parameters are not validated, so callers must pass values in range. The order of the draws
// fixes the stream of results for a given generator state, and reordering them changes
// reproducible output.
template <int N>
double poly(const double (&c)[N], double x) {
    double s = c[N - 1];
    for (int i = N - 2; i >= 0; --i) s = s * x + c[i];
    return s;
}

// Numerator and denominator for the centre of normal_inverse, lowest power first as poly expects.
const double kA[] = {3.3871328727963666080e0,  1.3314166789178437745e+2, 1.9715909503065514427e+3,
                     1.3731693765509461125e+4, 4.5921953931549871457e+4, 6.7265770927008700853e+4,
                     3.3430575583588128105e+4, 2.5090809287301226727e+3};
const double kB[] = {1.0,
                     4.2313330701600911252e+1,
                     6.8718700749205790830e+2,
                     5.3941960214247511077e+3,
                     2.1213794301586595867e+4,
                     3.9307895800092710610e+4,
                     2.8729085735721942674e+4,
                     5.2264952788528545610e+3};
// The same pair for the nearer tails, in powers of r - 1.6.
const double kC[] = {1.42343711074968357734e0,  4.63033784615654529590e0, 5.76949722146069140550e0,
                     3.64784832476320460504e0,  1.27045825245236838258e0, 2.41780725177450611770e-1,
                     2.27238449892691845833e-2, 7.74545014278341407640e-4};
const double kD[] = {1.0,
                     2.05319162663775882187e0,
                     1.67638483018380384940e0,
                     6.89767334985100004550e-1,
                     1.48103976427480074590e-1,
                     1.51986665636164571966e-2,
                     5.47593808499534494600e-4,
                     1.05075007164441684324e-9};
// The same pair for the far tails, in powers of r - 5.
const double kE[] = {6.65790464350110377720e0,  5.46378491116411436990e0,  1.78482653991729133580e0,
                     2.96560571828504891230e-1, 2.65321895265761230930e-2, 1.24266094738807843860e-3,
                     2.71155556874348757815e-5, 2.01033439929228813265e-7};
const double kF[] = {1.0,
                     5.99832206555887937690e-1,
                     1.36929880922735805310e-1,
                     1.48753612908506148525e-2,
                     7.86869131145613259100e-4,
                     1.84631831751005468180e-5,
                     1.42151175831644588870e-7,
                     2.04426310338993978564e-15};

// Kinderman-Ramage constants.
constexpr double kKrA = 2.216035867166471;
// The normal density less a triangle of half-width kKrA. The two terms cancel at t = 0, and the
// line reaches zero at kKrA; normal_kr samples the triangle and this remainder separately.
inline double kr_g(double t) {
    return 0.398942280401433 * std::exp(-t * t / 2) - 0.180025191068563 * (kKrA - t);
}

// The argument is a double, so large counts need no integer factorial and are compared by their
// logarithms.
double log_factorial(double k) { return std::lgamma(k + 1); }

// BTPE's Stirling correction terms.
inline double stirling_tail(double a, double a2) {
    return (13860 - (462 - (132 - (99 - 140 / a2) / a2) / a2) / a2) / a / 166320;
}

}  // namespace

// Needs p strictly between 0 and 1, because the tails take a logarithm. For p = 0.975, q is 0.475,
// so the tail branch is used: r = sqrt(-ln 0.025) = 1.92, and the ratio at 0.32 gives about 1.96.
double normal_inverse(double p) {
    const double q = p - 0.5;
    if (std::fabs(q) <= 0.425) {
        // Since 0.425^2 = 0.180625, r runs from 0 at the edge of the centre to 0.180625 at p =
        // 0.5.
        const double r = 0.180625 - q * q;
        return q * poly(kA, r) / poly(kB, r);
    }
    // The smaller tail probability is used on either side, and the sign is put back at the end. r
    // <= 5 holds down to p = e^-25, about 1.4e-11.
    double r = q < 0 ? p : 1 - p;
    r = std::sqrt(-std::log(r));
    double v;
    if (r <= 5) {
        r -= 1.6;
        v = poly(kC, r) / poly(kD, r);
    } else {
        r -= 5;
        v = poly(kE, r) / poly(kF, r);
    }
    return q < 0 ? -v : v;
}

double normal() { return normal_inverse(uniform()); }

double normal_kr() {
    const double u1 = uniform();
    // u1 both picks the part and serves as a deviate: below 0.884 it is stretched by 1.1311 to
    // cover 0 to 1. Added to a second uniform, less 1, it gives the triangle on -kKrA to kKrA.
    if (u1 < 0.884070402298758) return kKrA * (1.131131635444180 * u1 + uniform() - 1);
    if (u1 >= 0.973310954173898) {  // the tail beyond A
        for (;;) {
            const double u2 = uniform(), u3 = uniform();
            // t is a squared candidate and is at least kKrA^2, so the square root lies in the
            // tail. The bound 0.98666 halves the range of u1 that leads here, which gives both
            // signs the same chance.
            const double t = kKrA * kKrA - 2 * std::log(u3);
            if (u2 * u2 < kKrA * kKrA / t) return u1 < 0.986655477086949 ? std::sqrt(t) : -std::sqrt(t);
        }
    }
    // Three regions under the density's remaining wedge: (lower, width,
    // quick acceptance bound, slope of the test).
    struct Region {
        double base, width, quick, slope;
    };
    // u1 again selects the region. The last one starts at 0.4797 and reaches down to 0.4797 -
    // 0.5955 = -0.1158, which is why negative t has to be thrown away in the loop.
    const Region reg =
        u1 >= 0.958720824790463 ? Region{kKrA, -0.630834801921960, 0.755591531667601, 0.034240503750111}
        : u1 >= 0.911312780288703
            ? Region{0.479727404222441, 1.105473661022070, 0.872834976671790, 0.049264496342790}
            : Region{0.479727404222441, -0.595507138015940, 0.805577924423817, 0.053377549506886};
    for (;;) {
        const double u2 = uniform(), u3 = uniform();
        const double t = reg.base + reg.width * std::min(u2, u3);
        if (t < 0) continue;  // the correction: region 1 may reach below 0
        // The first test accepts without evaluating the exponential in kr_g. The sign comes from
        // which uniform is smaller, which is independent of their minimum and maximum.
        if (std::max(u2, u3) <= reg.quick || reg.slope * std::fabs(u2 - u3) <= kr_g(t))
            return u2 < u3 ? t : -t;
    }
}

// Mean 1; uniform() must not return 0. A uniform of 0.5 gives 0.693.
double exponential() { return -std::log(uniform()); }

// Unit scale; a must be positive. A shape below 1 recurses once, as a + 1 is then at least 1, and
// draws the inner deviate before its own uniform.
double gamma(double a) {
    if (a < 1) {
        // G(a) = G(a + 1) U^(1/a), in logarithms so small shapes keep their tail
        const double g = gamma(a + 1);
        const double u = uniform();
        return std::exp(std::log(g) + std::log(u) / a);
    }
    // For a = 1, d is 0.6667 and c is 0.4082, so v is positive for x above -2.449. The inner loop
    // redraws until it is, because log(v) is needed below.
    const double d = a - 1.0 / 3, c = 1 / std::sqrt(9 * d);
    for (;;) {
        double x, v;
        do {
            x = normal();
            v = 1 + c * x;
        } while (v <= 0);
        v = v * v * v;
        const double u = uniform();
        // A cheap polynomial bound accepts most candidates, and the exact test with two logarithms
        // runs when it fails.
        if (u < 1 - 0.0331 * (x * x) * (x * x)) return d * v;
        if (std::log(u) < 0.5 * x * x + d * (1 - v + std::log(v))) return d * v;
    }
}

double beta(double a, double b) {
    const double alpha = a + b;
    // This branch needs both parameters above 1: then alpha - 2 and 2 a0 b0 - alpha are positive
    // and the square root exists. For 2 and 3, be = sqrt(3/7) = 0.655.
    if (std::min(a, b) > 1) {  // BB
        const double a0 = std::min(a, b), b0 = std::max(a, b);
        const double be = std::sqrt((alpha - 2) / (2 * a0 * b0 - alpha)), ga = a0 + 1 / be;
        double w;
        for (;;) {
            const double u1 = uniform(), u2 = uniform();
            const double v = be * std::log(u1 / (1 - u1));
            w = a0 * std::exp(v);
            const double z = u1 * u1 * u2, r = ga * v - 1.3862943611198906, s = a0 + r - w;
            // ln z never exceeds 5z - 2.609, its tangent at z = 1/5, so passing this test implies
            // s >= ln z without taking the logarithm.
            if (s + 2.6094379124341003 >= 5 * z) break;
            const double t = std::log(z);
            if (s > t) break;
            if (r + alpha * std::log(alpha / (b0 + w)) >= t) break;
        }
        if (std::isinf(w)) return a == a0 ? 1.0 : 0.0;
        // w stands for the parameter a0, so the ratio is turned round when the caller's a is the
        // other one.
        return a == a0 ? w / (b0 + w) : b0 / (b0 + w);
    }
    // BC: a0 the larger, b0 the smaller parameter
    const double a0 = std::max(a, b), b0 = std::min(a, b);
    // Here b0 is at most 1 and a0 * be at least 1, which keeps the denominator of k1 positive.
    const double be = 1 / b0, delta = 1 + a0 - b0;
    const double k1 = delta * (0.0138889 + 0.0416667 * b0) / (a0 * be - 0.777778);
    const double k2 = 0.25 + (0.5 + 0.25 / delta) * b0;
    double w;
    for (;;) {
        const double u1 = uniform(), u2 = uniform();
        double z;
        // Both halves settle some candidates from z, y, k1 and k2 alone. In the upper half z <=
        // 0.25 is accepted at once; what remains goes to the logarithmic test.
        if (u1 < 0.5) {
            const double y = u1 * u2;
            z = u1 * y;
            if (0.25 * u2 + z - y >= k1) continue;
        } else {
            z = u1 * u1 * u2;
            if (z <= 0.25) {
                w = a0 * std::exp(be * std::log(u1 / (1 - u1)));
                break;
            }
            if (z >= k2) continue;
        }
        const double v = be * std::log(u1 / (1 - u1));
        const double lw = std::log(a0) + v;  // ln w, kept finite where w overflows
        w = std::exp(lw);
        // ln(b0 + w) is computed from lw when w is large. With lw = 800, exp overflows, yet the
        // result stays 800 and the test below remains finite.
        const double lbw = lw > 0 ? lw + std::log1p(b0 * std::exp(-lw)) : std::log(b0 + w);
        if (alpha * (std::log(alpha) - lbw + v) - 1.3862943611198906 >= std::log(z)) break;
    }
    // An infinite w would make the quotient inf / inf, so its limit is returned instead.
    if (std::isinf(w)) return a == a0 ? 1.0 : 0.0;
    return a == a0 ? w / (b0 + w) : b0 / (b0 + w);
}

int64_t poisson(double theta) {
    if (theta < 10) {
        // sequential search from 0
        const double u = uniform();
        double p = std::exp(-theta), f = p;
        int64_t k = 0;
        // One uniform is compared with the running sum. With theta = 2 and u = 0.5 the sum goes
        // 0.135, 0.406, 0.677 and the result is 2. The cap on k and the exit at p == 0 end the
        // search when rounding leaves the sum below u.
        while (u > f && k < 1000) {
            ++k;
            p *= theta / static_cast<double>(k);
            f += p;
            if (p == 0) break;
        }
        return k;
    }
    const double s = std::sqrt(theta), b = 0.931 + 2.53 * s, a = -0.059 + 0.02483 * b;
    const double inv_alpha = 1.1239 + 1.1328 / (b - 3.4), vr = 0.9277 - 3.6224 / (b - 2);
    const double log_theta = std::log(theta);
    for (;;) {
        const double u = uniform() - 0.5, v = uniform();
        // us is the distance of u from the nearer end of its range. The candidate k moves far from
        // theta as us becomes small.
        const double us = 0.5 - std::fabs(u);
        const double k = std::floor((2 * a / us + b) * u + theta + 0.43);
        // Quick acceptance away from the ends. Even at theta = 10 the smallest k reached here is
        // 4, so the test for negative k can wait until the next line.
        if (us >= 0.07 && v <= vr) return static_cast<int64_t>(k);
        if (k < 0 || (us < 0.013 && v > us)) continue;
        // The exact test compares logarithms, so neither theta^k nor k! is formed. k is known to
        // be nonnegative by now.
        if (std::log(v) + std::log(inv_alpha) - std::log(a / (us * us) + b) <=
            -theta + k * log_theta - log_factorial(k))
            return static_cast<int64_t>(k);
    }
}

int64_t binomial(int64_t n, double p) {
    // The degenerate cases return without drawing a uniform and keep zero out of the later
    // divisions.
    if (n == 0 || p == 0) return 0;
    if (p == 1) return n;
    const double r = std::min(p, 1 - p), q = 1 - r, nd = static_cast<double>(n);
    int64_t y;
    if (nd * r < 30) {
        // inversion from 0
        const double s = r / q, a = (nd + 1) * s;
        // With nd * r below 30 and r at most 0.5, f starts no lower than about 2^-60, so it does
        // not underflow to 0.
        double f = std::pow(q, nd);
        double u = uniform();
        y = 0;
        for (;;) {
            if (u <= f) break;
            u -= f;
            ++y;
            if (y > n) {  // rounding left u above the total: start again
                y = 0;
                f = std::pow(q, nd);
                u = uniform();
                continue;
            }
            // f(y) = f(y - 1)(a / y - s). For n = 4, p = 0.5: s = 1, a = 5, and f goes 0.0625,
            // 0.25, 0.375.
            f *= a / static_cast<double>(y) - s;
        }
    } else {
        // m is the mode, p1 the half-width of a central triangle around xm, and laml and lamr the
        // decay rates of the two tails. For n = 100, p = 0.4: fm = 40.4, m = 40, p1 = 7.5, so the
        // triangle runs from xl = 33 to xr = 48.
        const double fm = nd * r + r, npq = nd * r * q;
        const double m = std::floor(fm);
        const double p1 = std::floor(2.195 * std::sqrt(npq) - 4.6 * q) + 0.5;
        const double xm = m + 0.5, xl = xm - p1, xr = xm + p1, c = 0.134 + 20.5 / (15.3 + m);
        double al = (fm - xl) / (fm - xl * r);
        const double laml = al * (1 + 0.5 * al);
        al = (xr - fm) / (xr * q);
        const double lamr = al * (1 + 0.5 * al);
        // Running totals of the areas: triangle, added parallelograms, left tail, right tail. u is
        // drawn up to p4 and its place among them selects the part.
        const double p2 = p1 * (1 + 2 * c), p3 = p2 + c / laml, p4 = p3 + c / lamr;
        for (;;) {
            const double u = uniform() * p4;
            double v = uniform();
            double yd;
            // The triangle lies under the scaled probabilities, so its candidates need no test.
            if (u <= p1) {
                yd = std::floor(xm - p1 * v + u);
                y = static_cast<int64_t>(yd);
                break;
            }
            if (u <= p2) {
                const double x = xl + (u - p1) / c;
                // v becomes the height of the point in the parallelogram; above 1 it is outside
                // the envelope.
                v = v * c + 1 - std::fabs(m - x + 0.5) / p1;
                if (v > 1) continue;
                yd = std::floor(x);
            } else if (u <= p3) {
                // Exponential tails can pass the ends of the range, so results below 0, or above
                // nd on the right, are drawn again. v is then scaled to the height of the envelope
                // at the candidate.
                yd = std::floor(xl + std::log(v) / laml);
                if (yd < 0) continue;
                v = v * (u - p2) * laml;
            } else {
                yd = std::floor(xr - std::log(v) / lamr);
                if (yd > nd) continue;
                v = v * (u - p3) * lamr;
            }
            const double k = std::fabs(yd - m);
            // Near the mode the product has at most 20 factors; far out, the bounds used further
            // down are not applied.
            if (k <= 20 || k >= npq / 2 - 1) {
                // the ratio f(y)/f(m) by its recurrence
                const double s = r / q, a = s * (nd + 1);
                double f = 1;
                if (m < yd)
                    for (double i = m + 1; i <= yd; ++i) f *= a / i - s;
                else if (m > yd)
                    for (double i = yd + 1; i <= m; ++i) f /= a / i - s;
                if (v <= f) {
                    y = static_cast<int64_t>(yd);
                    break;
                }
                continue;
            }
            const double rho = (k / npq) * ((k * (k / 3 + 0.625) + 1.0 / 6) / npq + 0.5),
                         t = -k * k / (2 * npq);
            const double la = std::log(v);
            // t is the normal approximation to the logarithm of f(y)/f(m), and rho bounds its
            // error. Below t - rho the candidate is taken, above t + rho it is dropped, and the
            // longer formula is left for the gap between.
            if (la < t - rho) {
                y = static_cast<int64_t>(yd);
                break;
            }
            if (la > t + rho) continue;
            const double x1 = yd + 1, f1 = m + 1, z = nd + 1 - m, w = nd - yd + 1;
            const double bound = xm * std::log(f1 / x1) + (nd - m + 0.5) * std::log(z / w) +
                                 (yd - m) * std::log(w * r / (x1 * q)) + stirling_tail(f1, f1 * f1) +
                                 stirling_tail(z, z * z) + stirling_tail(x1, x1 * x1) +
                                 stirling_tail(w, w * w);
            if (la > bound) continue;
            y = static_cast<int64_t>(yd);
            break;
        }
    }
    // y was drawn for the smaller of p and 1 - p, so it counts failures when p is above 0.5.
    return p > 0.5 ? n - y : y;
}

int64_t hypergeometric(int64_t drawn, int64_t special, int64_t population) {
    // Work with the smaller of the two kinds and the smaller of drawn and left.
    const int64_t other = population - special;
    const int64_t few = std::min(special, other), many = std::max(special, other);
    // Neither few nor m exceeds half the population, so many is at least m and the factors many -
    // i and many - m + x + 1 below stay positive.
    const int64_t m = std::min(drawn, population - drawn);
    int64_t z;
    if (few == 0 || m == 0) {
        z = 0;
    } else if (m <= 10) {
        // inversion: p(x + 1) = p(x) (few - x)(m - x) / ((x + 1)(many - m + x + 1))
        const int64_t top = std::min(m, few);
        // p0 is the chance of none of the smaller kind. With few = 3, m = 2, population = 10 it is
        // 7/10 * 6/9 = 0.467, and the recurrence adds 0.467 and 0.067.
        double p0 = 1;
        for (int64_t i = 0; i < m; ++i)
            p0 *= static_cast<double>(many - i) / static_cast<double>(population - i);
        for (;;) {
            double p = p0;
            double u = uniform();
            z = 0;
            while (u > p && z < top) {
                u -= p;
                p *= static_cast<double>(few - z) * static_cast<double>(m - z) /
                     (static_cast<double>(z + 1) * static_cast<double>(many - m + z + 1));
                ++z;
            }
            // Rounding can leave u above the whole sum at top; a new uniform is then drawn.
            if (u <= p) break;
        }
    } else {
        const double d1 = 1.7155277699214135, d2 = 0.8989161620588988;
        const double fw = static_cast<double>(few), mw = static_cast<double>(many),
                     md = static_cast<double>(m);
        const double pop = static_cast<double>(population);
        // d6 is the mean plus a half, d7 close to the standard deviation, d9 the mode and d10 the
        // logarithm of its factorials. Candidates are a ratio of uniforms scaled by d8 around d6.
        const double d4 = fw / pop, d5 = 1 - d4, d6 = md * d4 + 0.5;
        const double d7 = std::sqrt((pop - md) * md * d4 * d5 / (pop - 1) + 0.5), d8 = d1 * d7 + d2;
        const double d9 = std::floor((md + 1) * (fw + 1) / (pop + 2));
        const double d10 =
            log_factorial(d9) + log_factorial(fw - d9) + log_factorial(md - d9) + log_factorial(mw - md + d9);
        const double d11 = std::min(std::min(md, fw) + 1, std::floor(d6 + 16 * d7));
        for (;;) {
            const double x = uniform(), y = uniform();
            const double w = d6 + d8 * (y - 0.5) / x;
            // w below d11 keeps zz at or below both m and few, so the arguments of log_factorial
            // do not go negative.
            if (w < 0 || w >= d11) continue;
            const double zz = std::floor(w);
            const double t = d10 - (log_factorial(zz) + log_factorial(fw - zz) + log_factorial(md - zz) +
                                    log_factorial(mw - md + zz));
            // x(4 - x) - 3 is never below 2 ln x, so the first test accepts safely within the
            // exact one. Likewise x(x - t) >= 1 implies rejection, which spares the logarithm.
            if (x * (4 - x) - 3 <= t || (x * (x - t) < 1 && 2 * std::log(x) <= t)) {
                z = static_cast<int64_t>(zz);
                break;
            }
        }
    }
    // The order matters: first the kind is swapped back, then drawn and left. For drawn 8, special
    // 7, population 10, m is 2; if z = 1, it becomes 2 - 1 = 1 special left, then 7 - 1 = 6 drawn.
    if (special > other) z = m - z;
    if (m < drawn) z = special - z;
    return z;
}

}  // namespace numlib::rnd
