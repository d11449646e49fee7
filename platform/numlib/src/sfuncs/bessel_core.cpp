// Complex Bessel sequences after Amos's scheme: I and K in the right
// half-plane are the core; the rest follows by analytic continuation.
//   K: Temme's series for |z| <= 2, Steed's continued fraction beyond, at
//      the order mu in [-1/2, 1/2]; forward recurrence to nu + count - 1.
//   I: Hankel's expansion for large |z| (|z| >= 21.8 and 2|z| >= order^2);
//      else backward recurrence of values from the continued-fraction
//      ratio at the top order, normalised by the power series (|z| <= 2
//      sqrt(nu + 1)) or by the Wronskian I_nu K_nu+1 + I_nu+1 K_nu = 1/z.
//   Left half-plane, J and Y from I and K (DLMF 10.27, 10.34); Im z < 0 by
//   f(conj z) = conj f(z).
#include "bessel_core.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

namespace numlib::bessel {

namespace {

constexpr double kEps = 1.1102230246251565e-16;
constexpr double kPi = 3.14159265358979323846;
constexpr double kLn2 = 0.69314718055994530942;
constexpr int kScaleStep = 600;
const double kBig = std::ldexp(1.0, kScaleStep);

void normalize(Scaled &s) {
    const double a = std::max(std::fabs(s.m.real()), std::fabs(s.m.imag()));
    if (a == 0 || !std::isfinite(a)) return;
    const int k = std::ilogb(a);
    s.m = cd(std::scalbn(s.m.real(), -k), std::scalbn(s.m.imag(), -k));
    s.b += k;
}

Scaled make(cd m, double ez = 0, int64_t b = 0) {
    Scaled s{m, ez, b};
    normalize(s);
    return s;
}

int clamp_shift(int64_t d) { return static_cast<int>(std::clamp<int64_t>(d, -4000, 4000)); }

cd scal(cd m, int64_t k) {
    const int e = clamp_shift(k);
    return cd(std::scalbn(m.real(), e), std::scalbn(m.imag(), e));
}

Scaled mul(const Scaled &x, const Scaled &y) { return make(x.m * y.m, x.ez + y.ez, x.b + y.b); }
Scaled mul(const Scaled &x, cd c) { return make(x.m * c, x.ez, x.b); }
Scaled inv(const Scaled &x) { return make(1.0 / x.m, -x.ez, -x.b); }

Scaled add(Scaled x, Scaled y) {
    if (x.m == 0.0) return y;
    if (y.m == 0.0) return x;
    if (x.ez != y.ez) {
        Scaled &lo = x.ez < y.ez ? x : y;
        const double e = std::max(x.ez, y.ez);
        const double d = lo.ez - e;
        const double q = std::floor(d / kLn2);
        lo.m *= std::exp(d - q * kLn2);
        lo.b += static_cast<int64_t>(std::max(q, -1e15));
        lo.ez = e;
    }
    const int64_t b = std::max(x.b, y.b);
    return make(scal(x.m, x.b - b) + scal(y.m, y.b - b), x.ez, b);
}

// e^(i pi x), exact at multiples of 1/2.
cd expipi(double x) {
    double r = std::fmod(x, 2.0);
    if (r < 0) r += 2;
    if (r == 0) return 1;
    if (r == 0.5) return cd(0, 1);
    if (r == 1) return -1;
    if (r == 1.5) return cd(0, -1);
    return cd(std::cos(kPi * r), std::sin(kPi * r));
}

// base * unit^j for unit = +-1 or +-i: exact.
cd turn(cd base, int64_t j, cd unit) {
    switch (j & 3) {
    case 0: return base;
    case 1: return base * unit;
    case 2: return base * (unit * unit);
    default: return base * (unit * unit * unit);
    }
}

// 1/Gamma(z) = sum a[k] z^(k+1) (Abramowitz and Stegun 6.1.34).
const double kRecipGamma[] = {
    1.0,
    0.5772156649015329,
    -0.6558780715202538,
    -0.0420026350340952,
    0.1665386113822915,
    -0.0421977345555443,
    -0.0096219715278770,
    0.0072189432466630,
    -0.0011651675918591,
    -0.0002152416741149,
    0.0001280502823882,
    -0.0000201348547807,
    -0.0000012504934821,
    0.0000011330272320,
    -0.0000002056338417,
    0.0000000061160950,
    0.0000000050020075,
    -0.0000000011812746,
    0.0000000001043427,
    0.0000000000077823,
    -0.0000000000036968,
    0.0000000000005100,
    -0.0000000000000206,
    -0.0000000000000054,
    0.0000000000000014,
    0.0000000000000001,
};

// 1/Gamma(1 + x) for |x| <= 1/2.
double recip_gamma1(double x) {
    double s = 0;
    for (int k = static_cast<int>(std::size(kRecipGamma)) - 1; k >= 0; --k) s = s * x + kRecipGamma[k];
    return s;
}

// Temme's gamma1 = (1/Gamma(1-mu) - 1/Gamma(1+mu)) / (2 mu) and
// gamma2 = (1/Gamma(1-mu) + 1/Gamma(1+mu)) / 2, from the odd and even parts.
void temme_gammas(double mu, double &g1, double &g2) {
    const double m2 = mu * mu;
    const int n = static_cast<int>(std::size(kRecipGamma));
    double odd = 0, even = 0;
    for (int k = (n - 1) / 2 * 2; k >= 0; k -= 2) even = even * m2 + kRecipGamma[k];
    for (int k = (n - 2) / 2 * 2 + 1; k >= 1; k -= 2) odd = odd * m2 + kRecipGamma[k];
    g1 = -odd;
    g2 = even;
}

// K_mu and K_mu+1 = s1 (2/z) by Temme's series, |z| <= 2, |mu| <= 1/2.
bool temme_k(double mu, cd z, cd &k0, cd &s1) {
    double g1, g2;
    temme_gammas(mu, g1, g2);
    const double gampl = recip_gamma1(mu), gammi = recip_gamma1(-mu);
    const cd z2 = 0.5 * z;
    const double pimu = kPi * mu;
    const double fact = pimu == 0 ? 1.0 : pimu / std::sin(pimu);
    cd d = -std::log(z2);
    cd e = mu * d;
    const cd fact2 = e == 0.0 ? cd(1) : std::sinh(e) / e;
    cd ff = fact * (g1 * std::cosh(e) + g2 * fact2 * d);
    cd sum = ff;
    e = std::exp(e);
    cd p = 0.5 * e / gampl;
    cd q = 0.5 / (e * gammi);
    cd c = 1;
    d = z2 * z2;
    cd sum1 = p;
    const double mu2 = mu * mu;
    for (int i = 1; i < 1000; ++i) {
        const double di = i;
        ff = (di * ff + p + q) / (di * di - mu2);
        c *= d / di;
        p /= di - mu;
        q /= di + mu;
        const cd del = c * ff;
        sum += del;
        const cd del1 = c * (p - di * ff);
        sum1 += del1;
        if (std::abs(del) < kEps * std::abs(sum) && std::abs(del1) < kEps * std::abs(sum1)) {
            k0 = sum;
            s1 = sum1;
            return true;
        }
    }
    return false;
}

// e^z K_mu and e^z K_mu+1 by Steed's continued fraction, |z| > 2, Re z >= 0.
bool steed_k(double mu, cd z, cd &k0, cd &k1) {
    const double a1 = 0.25 - mu * mu;
    cd b = 2.0 * (1.0 + z);
    cd d = 1.0 / b;
    cd h = d, delh = d;
    cd q1 = 0, q2 = 1;
    cd q = a1, c = a1;
    double a = -a1;
    cd s = 1.0 + q * delh;
    for (int i = 2; i < 100000; ++i) {
        a -= 2 * (i - 1);
        c = -a * c / static_cast<double>(i);
        const cd qnew = (q1 - b * q2) / a;
        q1 = q2;
        q2 = qnew;
        q += c * qnew;
        b += 2.0;
        d = 1.0 / (b + a * d);
        delh = (b * d - 1.0) * delh;
        h += delh;
        const cd dels = q * delh;
        s += dels;
        if (std::abs(dels) < kEps * std::abs(s)) {
            k0 = std::sqrt(kPi / (2.0 * z)) / s;
            k1 = k0 * (mu + z + 0.5 - a1 * h) / z;
            return true;
        }
    }
    return false;
}

// The largest size a recurrence pair may have before a step of order up to
// `order` (growth at most 2 order |1/z| + 1) could leave the range.
double step_limit(double order, cd zi) {
    return std::min(kBig, DBL_MAX / (4 * (2 * order * std::abs(zi) + 2)));
}

// Renormalises the pair (x, y) of common exponent b when one exceeds limit.
void rescale(cd &x, cd &y, int64_t &b, double limit) {
    const double a = std::max({std::fabs(x.real()), std::fabs(x.imag()), std::fabs(y.real()), std::fabs(y.imag())});
    if (!(a > limit) || !std::isfinite(a)) return;
    const int k = std::ilogb(a);
    x = scal(x, -k);
    y = scal(y, -k);
    b += k;
}

// K_nu .. K_nu+count-1, Re z >= 0, z != 0.
bool k_seq(double nu, cd z, int64_t count, Scaled *out) {
    const double nl = std::floor(nu + 0.5);
    const double mu = nu - nl;
    Scaled k0, k1;
    if (std::abs(z) <= 2) {
        cd t0, s1;
        if (!temme_k(mu, z, t0, s1)) return false;
        k0 = make(t0);
        k1 = mul(mul(make(s1), inv(make(z))), cd(2));  // 2/z kept in range for tiny z
    } else {
        cd t0, t1;
        if (!steed_k(mu, z, t0, t1)) return false;
        const cd ph = std::polar(1.0, -z.imag());
        k0 = make(t0 * ph, -z.real());
        k1 = make(t1 * ph, -z.real());
    }
    // The pair shares one binary exponent; it is renormalised before a step
    // could leave the range.
    int64_t b = std::max(k0.b, k1.b);
    cd a0 = scal(k0.m, k0.b - b), a1 = scal(k1.m, k1.b - b);
    const double ez = k0.ez;
    const cd zi = 1.0 / z;
    const double limit = step_limit(nu + static_cast<double>(count) + 1, zi);
    const int64_t skip = static_cast<int64_t>(nl);
    for (int64_t i = 0;; ++i) {
        rescale(a0, a1, b, limit);
        if (i >= skip) {
            out[i - skip] = make(a0, ez, b);
            if (i - skip == count - 1) return true;
        }
        const cd an = a0 + (2.0 * (mu + static_cast<double>(i) + 1.0)) * zi * a1;
        a0 = a1;
        a1 = an;
    }
}

// I_nu+1 / I_nu by the continued fraction (modified Lentz).
bool cf1(double nu, cd z, cd &r) {
    const double tiny = 1e-300;
    const cd zi = 1.0 / z;
    cd f = tiny, c = f, d = 0;
    const double limit = 100000 + 4 * std::abs(z);
    for (double k = 1; k < limit; ++k) {
        const cd bk = 2.0 * (nu + k) * zi;
        d = bk + d;
        if (d == 0.0) d = tiny;
        c = bk + 1.0 / c;
        if (c == 0.0) c = tiny;
        d = 1.0 / d;
        const cd del = c * d;
        f *= del;
        if (std::abs(del - 1.0) < kEps) {
            r = f;
            return true;
        }
    }
    return false;
}

// I_nu by its power series, |z| <= 2 sqrt(nu + 1), Re z >= 0.
Scaled i_series(double nu, cd z) {
    const cd z2 = 0.5 * z;
    const cd q = z2 * z2;
    cd sum = 1, t = 1;
    for (int k = 1; k < 2000; ++k) {
        t *= q / (k * (nu + k));
        sum += t;
        if (std::abs(t) < 0.5 * kEps * std::abs(sum)) break;
    }
    if (nu == 0) return make(sum);
    const double r = std::abs(z2);
    const double lp = nu * std::log(r);
    const cd phase = std::polar(1.0, nu * std::arg(z2));
    if (nu <= 170 && std::fabs(lp) < 650)
        return mul(make(sum * phase * std::pow(r, nu)), inv(make(std::tgamma(nu + 1))));
    const double la = lp - std::lgamma(nu + 1);
    const double qb = std::floor(la / kLn2);
    return make(sum * phase * std::exp(la - qb * kLn2), 0, static_cast<int64_t>(qb));
}

// I_nu by Hankel's expansion, Re z >= 0, |z| large.
Scaled i_asym(double nu, cd z) {
    const double mu4 = 4 * nu * nu;
    const cd zi = 1.0 / z;
    cd t = 1, s1 = 1, s2 = 1;
    double last = HUGE_VAL;
    for (int k = 1; k < 500; ++k) {
        const double odd = 2.0 * k - 1;
        t *= (mu4 - odd * odd) / (8.0 * k) * zi;
        const double at = std::abs(t);
        if (at > last && at < 1e-8) break;  // past the smallest term
        s2 += t;
        s1 += (k % 2) ? -t : t;
        if (at < 0.5 * kEps * std::abs(s2) || at == 0) break;
        last = at;
    }
    const double sg = z.imag() >= 0 ? 1 : -1;
    const cd e2 = std::polar(std::exp(-2 * z.real()), -2 * z.imag());
    const cd term = s1 + sg * cd(0, 1) * expipi(sg * nu) * e2 * s2;
    const cd m = term / std::sqrt(2 * kPi * z) * std::polar(1.0, z.imag());
    return make(m, z.real());
}

// I_nu .. I_nu+count-1, Re z >= 0, z != 0.
bool i_seq(double nu, cd z, int64_t count, Scaled *out) {
    const double top = nu + static_cast<double>(count - 1);
    const double az = std::abs(z);
    if (az >= 21.8 && (top <= 1 || 2 * az >= top * top)) {
        for (int64_t j = 0; j < count; ++j) out[j] = i_asym(nu + static_cast<double>(j), z);
        return true;
    }
    cd r;
    if (!cf1(top, z, r)) return false;
    std::vector<Scaled> w(static_cast<size_t>(count + 1));
    cd p1 = r, p0 = 1;
    int64_t b = 0;
    w[count] = make(p1);
    w[count - 1] = make(p0);
    const cd zi = 1.0 / z;
    const double limit = step_limit(top + 1, zi);
    for (int64_t j = count - 1; j >= 1; --j) {
        rescale(p0, p1, b, limit);
        const cd pm = (2.0 * (nu + static_cast<double>(j))) * zi * p0 + p1;
        p1 = p0;
        p0 = pm;
        rescale(p0, p1, b, limit);
        w[j - 1] = make(p0, 0, b);
    }
    Scaled c;
    if (az <= 2 * std::sqrt(nu + 1)) {
        c = mul(i_series(nu, z), inv(w[0]));
    } else {
        Scaled k[2];
        if (!k_seq(nu, z, 2, k)) return false;
        c = inv(mul(add(mul(w[0], k[1]), mul(w[1], k[0])), z));
    }
    for (int64_t j = 0; j < count; ++j) out[j] = mul(c, w[j]);
    return true;
}

Scaled conj(const Scaled &s) { return Scaled{std::conj(s.m), s.ez, s.b}; }

}  // namespace

double log_abs(const Scaled &s) {
    if (s.m == 0.0) return -HUGE_VAL;
    return std::log(std::abs(s.m)) + s.ez + static_cast<double>(s.b) * kLn2;
}

cd value(const Scaled &s) {
    if (s.m == 0.0) return 0;
    // |m| < 2 sqrt 2 after normalisation: far below the range is 0.
    if (s.ez + static_cast<double>(s.b) * kLn2 + 1.04 < -800) return 0;
    Scaled t = s;
    if (std::fabs(t.ez) > 600.0 * 64) {
        // Fold into the binary exponent (the product is in range, so the
        // two nearly cancel; rem carries ez's rounding).
        const double q = std::floor(t.ez / kLn2);
        t.m *= std::exp(t.ez - q * kLn2);
        t.b += static_cast<int64_t>(q);
        t.ez = 0;
    }
    int pieces = 1;
    while (std::fabs(t.ez) / pieces > 600) pieces *= 2;
    const double f = std::exp(t.ez / pieces);
    for (int i = 0; i < pieces; ++i) {
        t.m *= f;
        normalize(t);
    }
    return scal(t.m, t.b);
}

bool sequence(Kind kind, double nu, cd z, int64_t count, Scaled *out) {
    if (z.imag() < 0) {
        if (!sequence(kind, nu, std::conj(z), count, out)) return false;
        for (int64_t j = 0; j < count; ++j) out[j] = conj(out[j]);
        return true;
    }
    // From here Im z >= 0 (a negative zero counts as the upper side).
    switch (kind) {
    case Kind::I: {
        if (z.real() >= 0) return i_seq(nu, z, count, out);
        if (!i_seq(nu, -z, count, out)) return false;
        const cd e = expipi(nu);
        for (int64_t j = 0; j < count; ++j) out[j] = mul(out[j], turn(e, j, -1.0));
        return true;
    }
    case Kind::K: {
        if (z.real() >= 0) return k_seq(nu, z, count, out);
        std::vector<Scaled> iv(static_cast<size_t>(count));
        if (!k_seq(nu, -z, count, out) || !i_seq(nu, -z, count, iv.data())) return false;
        for (int64_t j = 0; j < count; ++j)
            out[j] = add(mul(out[j], turn(expipi(-nu), j, -1.0)), mul(iv[j], cd(0, -kPi)));
        return true;
    }
    case Kind::J: {
        const cd zeta(z.imag(), -z.real());  // -i z
        if (!i_seq(nu, zeta, count, out)) return false;
        const cd e = expipi(0.5 * nu);
        for (int64_t j = 0; j < count; ++j) out[j] = mul(out[j], turn(e, j, cd(0, 1)));
        return true;
    }
    case Kind::Y: {
        const cd zeta(z.imag(), -z.real());
        std::vector<Scaled> kv(static_cast<size_t>(count));
        if (!i_seq(nu, zeta, count, out) || !k_seq(nu, zeta, count, kv.data())) return false;
        const cd ei = expipi(0.5 * (nu + 1)), ek = -2.0 / kPi * expipi(-0.5 * nu);
        for (int64_t j = 0; j < count; ++j)
            out[j] = add(mul(out[j], turn(ei, j, cd(0, 1))), mul(kv[j], turn(ek, j, cd(0, -1))));
        return true;
    }
    }
    return false;
}

}  // namespace numlib::bessel
