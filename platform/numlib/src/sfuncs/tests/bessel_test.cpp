// Complex Bessel sequences and Kelvin functions against the committed
// goldens (golden/bessel.json, written by golden/bessel.py), identities on
// fixed-seed arguments, and the conditions of each entry.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <numlib/bessel.h>
#include <numlib/numlib.h>

#include "recorder.h"

namespace {

using cd = std::complex<double>;

// ---- a small JSON reader ----

struct JVal {
    // The tag says which member below is filled: num, str, arr or obj. A parsed value has its tag
    // set to one of the last four; Null is only the state before parsing.
    enum Type { Null, Num, Str, Arr, Obj } type = Null;
    double num = 0;
    std::string str;
    std::vector<JVal> arr;
    std::map<std::string, JVal> obj;
    // Both subscripts go through at(), so an absent key or an index past the end throws instead of
    // reading a default, and the test fails at that spot.
    const JVal &operator[](const std::string &k) const { return obj.at(k); }
    const JVal &operator[](size_t i) const { return arr.at(i); }
    bool has(const std::string &k) const { return obj.count(k) != 0; }
};

// A recursive descent reader with one cursor. Each call of value() consumes exactly one value and
// leaves i_ just past it, which is what lets objects and arrays call it for their elements. It
// expects well-formed text without escaped quotes.
class JsonReader {
public:
    explicit JsonReader(std::string s) : s_(std::move(s)) {}
    JVal value() {
        ws();
        JVal v;
        // at() throws on empty text, which is what golden() passes in when its file cannot be
        // opened.
        const char c = s_.at(i_);
        if (c == '{') {
            v.type = JVal::Obj;
            ++i_;
            ws();
            // An empty object has to be taken here, because the loop below starts by reading a
            // key.
            if (s_[i_] == '}') return ++i_, v;
            while (true) {
                ws();
                std::string k = value().str;
                ws();
                ++i_;  // ':'
                // Plain assignment: if a key occurs twice, the later value wins.
                v.obj[k] = value();
                ws();
                // The increment consumes the separator in either case: '}' ends the object, and
                // anything else is taken as the comma before the next key.
                if (s_[i_++] == '}') return v;
            }
        }
        if (c == '[') {
            v.type = JVal::Arr;
            ++i_;
            ws();
            if (s_[i_] == ']') return ++i_, v;
            while (true) {
                v.arr.push_back(value());
                ws();
                if (s_[i_++] == ']') return v;
            }
        }
        if (c == '"') {
            v.type = JVal::Str;
            const size_t e = s_.find('"', i_ + 1);
            v.str = s_.substr(i_ + 1, e - i_ - 1);
            i_ = e + 1;
            return v;
        }
        v.type = JVal::Num;
        char *end = nullptr;
        // strtod reports where the number ended, and the cursor moves there. The text is
        // null-terminated, so a number at its very end stops correctly.
        v.num = std::strtod(s_.c_str() + i_, &end);
        i_ = static_cast<size_t>(end - s_.c_str());
        return v;
    }

private:
    void ws() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    std::string s_;
    size_t i_ = 0;
};

const JVal &golden() {
    // Parsed once, on the first call, and kept for the life of the process, so references into the
    // tree stay valid in every test.
    static const JVal g = [] {
        std::ifstream f(std::string(NUMLIB_GOLDEN) + "/bessel.json");
        std::stringstream ss;
        ss << f.rdbuf();
        return JsonReader(ss.str()).value();
    }();
    return g;
}

// A golden member: its value, or overflow (beyond the double range).
struct Member {
    // When this is set, v is left at zero and must not be compared.
    bool overflow;
    std::complex<long double> v;
};

Member member(const JVal &seq, size_t k) {
    const JVal &m = seq[k];
    // Any string in place of a pair marks overflow. Otherwise the member is a pair of strings,
    // real then imaginary, read with strtold so that digits beyond double survive where long
    // double is wider.
    if (m.type == JVal::Str) return {true, {}};
    return {false, {std::strtold(m[0].str.c_str(), nullptr), std::strtold(m[1].str.c_str(), nullptr)}};
}

// ---- errors seen ----

int64_t last_code() { return g_deliveries.empty() ? 0 : g_deliveries.back().code; }

class Bessel : public testing::Test {
protected:
    void SetUp() override { RecordHalf(NUMLIB_HALF_MATH); }
};

// ---- calling the entries ----

enum Fn { I, J, K, Y };
// Fn values index this table as well as kZ and kC, so the enumerators and all three tables must
// keep the same order.
const char *const kNames[] = {"I", "J", "K", "Y"};

using ZEntry = numlib_d_complex *(*)(const double *, const numlib_d_complex *, int64_t, ...);
using CEntry = numlib_complex *(*)(const float *, const numlib_complex *, int64_t, ...);
const ZEntry kZ[] = {imsl_z_bessel_Ix_adr, imsl_z_bessel_Jx_adr, imsl_z_bessel_Kx_adr, imsl_z_bessel_Yx_adr};
const CEntry kC[] = {imsl_c_bessel_Ix_adr, imsl_c_bessel_Jx_adr, imsl_c_bessel_Kx_adr, imsl_c_bessel_Yx_adr};

std::vector<cd> seq_d(Fn f, double nu, cd z, int64_t n) {
    // The -7 fill is a marker: a member that the entry fails to write shows up as -7 and misses
    // its expected value.
    std::vector<numlib_d_complex> out(static_cast<size_t>(n), numlib_d_complex{-7, -7});
    const numlib_d_complex a{z.real(), z.imag()};
    // The entry is variadic, so no argument after n is converted for it. The option code is
    // therefore spelled as int64_t, followed by the buffer and the end mark. The returned pointer
    // is dropped; callers judge failure by imsl_n1rty and g_deliveries.
    kZ[f](&nu, &a, n, int64_t{NUMLIB_OPT_RETURN_USER}, out.data(), NUMLIB_END);
    std::vector<cd> r;
    for (auto &v : out) r.emplace_back(v.re, v.im);
    return r;
}

std::vector<cd> seq_f(Fn f, double nu, cd z, int64_t n) {
    std::vector<numlib_complex> out(static_cast<size_t>(n), numlib_complex{-7, -7});
    // Order and argument are rounded to float before the call. The float results widen to double
    // exactly, so callers can compare both precisions with the same code.
    const float fnu = static_cast<float>(nu);
    const numlib_complex a{static_cast<float>(z.real()), static_cast<float>(z.imag())};
    kC[f](&fnu, &a, n, int64_t{NUMLIB_OPT_RETURN_USER}, out.data(), NUMLIB_END);
    std::vector<cd> r;
    for (auto &v : out) r.emplace_back(v.re, v.im);
    return r;
}

// The partner whose modulus joins the scale: J with Y, I with K; K in the
// right half-plane is measured against itself.
int partner(Fn f, cd z) {
    switch (f) {
    case I: return K;
    case J: return Y;
    case Y: return J;
    default: return z.real() >= 0 ? -1 : I;
    }
}

// ---- goldens ----

void check_goldens(bool single) {
    // For each point, function and length, the goldens first decide whether the call has to
    // overflow. Only then is the entry called, and either its error or its members are checked.
    const JVal &pts = golden()["points"];
    int checked = 0;
    for (const JVal &p : pts.arr) {
        const double nu = p["nu"].num;
        const cd z(p["z"][0].num, p["z"][1].num);
        const double az = std::abs(z);
        for (int f = 0; f < 4; ++f) {
            const JVal &seq = p["seq"][kNames[f]];
            const int pf = partner(static_cast<Fn>(f), z);
            // Three lengths over the same golden sequence, so each golden needs at least 25
            // members; a shorter one throws in member().
            for (int64_t n : {1, 4, 25}) {
                SCOPED_TRACE(testing::Message() << kNames[f] << " nu=" << nu << " z=" << z << " n=" << n
                                                << (single ? " float" : " double"));
                // over is set if one member or more exceeds the range of the precision under test.
                // edge marks a modulus within 1 percent of the limit, for float about 3.37e38 to
                // 3.44e38, where rounding may fall on either side; such a case is skipped. A
                // golden marked as overflow is infinite and so never counts as edge, even for
                // double, where lim * 1.01 is itself infinite.
                bool over = false, edge = false;
                const double lim = single ? FLT_MAX : DBL_MAX;
                for (int64_t k = 0; k < n; ++k) {
                    const Member m = member(seq, static_cast<size_t>(k));
                    const double a = m.overflow ? HUGE_VAL : static_cast<double>(std::abs(m.v));
                    over = over || a > lim;
                    edge = edge || (a > lim / 1.01 && a < lim * 1.01);
                }
                if (edge) continue;
                g_deliveries.clear();
                const std::vector<cd> got = single ? seq_f(static_cast<Fn>(f), nu, z, n) : seq_d(static_cast<Fn>(f), nu, z, n);
                if (over) {
                    EXPECT_EQ(NUMLIB_FATAL, imsl_n1rty(1));
                    EXPECT_EQ(NUMLIB_MATH_LARGE_ABS_ARG_OVERFLOW, last_code());
                    // One member out of range fails the whole sequence: even members that would
                    // fit must come back as NaN.
                    for (const cd &v : got) EXPECT_TRUE(std::isnan(v.real()));
                    continue;
                }
                EXPECT_EQ(az > 32768 ? NUMLIB_WARNING : 0, imsl_n1rty(1));
                // Beyond |z| = 32768 the rounding of the argument shifts the phase, so the
                // tolerance grows with |z|. At |z| = 1e5 it is 1e-11 in double, while the float
                // bound of 1e-6 holds until |z| passes 1e10.
                const double tol = std::max(single ? 1e-6 : 1e-13, az > 32768 ? az * 1e-16 : 0.0);
                for (int64_t k = 0; k < n; ++k) {
                    const Member m = member(seq, static_cast<size_t>(k));
                    double scale = static_cast<double>(std::abs(m.v));
                    if (pf >= 0) {
                        const Member q = member(p["seq"][kNames[pf]], static_cast<size_t>(k));
                        // An overflowing partner makes the scale infinite, and the member is then
                        // passed over below, since an error divided by infinity would prove
                        // nothing.
                        scale += q.overflow ? HUGE_VAL : static_cast<double>(std::abs(q.v));
                    }
                    const cd want(static_cast<double>(m.v.real()), static_cast<double>(m.v.imag()));
                    const double err = std::abs(got[static_cast<size_t>(k)] - want);
                    // Near the smallest normal number a relative error has no meaning, so the
                    // result only has to be as tiny as the golden, zero included.
                    if (scale < (single ? FLT_MIN : DBL_MIN) * 4) {
                        EXPECT_LE(std::abs(got[static_cast<size_t>(k)]), (single ? FLT_MIN : DBL_MIN) * 4) << k;
                        continue;
                    }
                    if (std::isinf(scale)) continue;
                    EXPECT_LE(err / scale, tol) << "member " << k << " got " << got[static_cast<size_t>(k)]
                                                << " want " << want;
                }
                ++checked;
            }
        }
    }
    // checked counts compared sequences; overflow and edge cases leave the loop before it. The
    // floor keeps a truncated golden file from passing with hardly any comparison made.
    EXPECT_GT(checked, 3000);
}

TEST_F(Bessel, SequencesMeetTheGoldensInDouble) { check_goldens(false); }
TEST_F(Bessel, SequencesMeetTheGoldensInFloat) { check_goldens(true); }

using KelvinFn = double (*)(double);
using KelvinFnF = float (*)(float);
struct KelvinRow {
    const char *name;
    KelvinFn d, dd;
    KelvinFnF f, fd;
    const char *partner;  // ber with bei, ker with kei
};
// The names are also keys of the golden rows, where "_d" is appended for the derivative, as in
// "ber0_d".
const KelvinRow kKelvin[] = {
    {"ber0", imsl_d_kelvin_ber0, imsl_d_kelvin_ber0_derivative, imsl_f_kelvin_ber0, imsl_f_kelvin_ber0_derivative,
     "bei0"},
    {"bei0", imsl_d_kelvin_bei0, imsl_d_kelvin_bei0_derivative, imsl_f_kelvin_bei0, imsl_f_kelvin_bei0_derivative,
     "ber0"},
    {"ker0", imsl_d_kelvin_ker0, imsl_d_kelvin_ker0_derivative, imsl_f_kelvin_ker0, imsl_f_kelvin_ker0_derivative,
     "kei0"},
    {"kei0", imsl_d_kelvin_kei0, imsl_d_kelvin_kei0_derivative, imsl_f_kelvin_kei0, imsl_f_kelvin_kei0_derivative,
     "ker0"},
};

TEST_F(Bessel, KelvinFunctionsMeetTheGoldens) {
    for (const JVal &row : golden()["kelvin"].arr) {
        const double x = row["x"].num;
        for (const KelvinRow &k : kKelvin) {
            for (int deriv = 0; deriv < 2; ++deriv) {
                const std::string key = std::string(k.name) + (deriv ? "_d" : "");
                const std::string pkey = std::string(k.partner) + (deriv ? "_d" : "");
                // A row need not hold every function; one that is absent at this x is passed over.
                if (!row.has(key)) continue;
                SCOPED_TRACE(testing::Message() << key << " at " << x);
                const JVal &g = row[key];
                const double want = g.type == JVal::Str && g.str == "overflow" ? HUGE_VAL : std::strtod(g.str.c_str(), nullptr);
                double scale = std::fabs(want);
                // The scale is the modulus of the pair, such as |ber + i bei|, so a zero of one
                // function does not inflate its relative error. With an overflowed partner the
                // scale stays |want|.
                if (row.has(pkey) && row[pkey].str != "overflow") scale = std::hypot(want, std::strtod(row[pkey].str.c_str(), nullptr));
                for (int single = 0; single < 2; ++single) {
                    g_deliveries.clear();
                    const double got = single ? (deriv ? k.fd : k.f)(static_cast<float>(x)) : (deriv ? k.dd : k.d)(x);
                    const double lim = single ? FLT_MAX : DBL_MAX;
                    if (scale > lim) {
                        EXPECT_EQ(NUMLIB_MATH_LARGE_ARG_OVERFLOW, last_code());
                        continue;
                    }
                    EXPECT_EQ(0, imsl_n1rty(1)) << single;
                    // Below the normal range only the absence of an error is checked, not the
                    // digits.
                    if (scale < (single ? FLT_MIN : DBL_MIN)) continue;
                    EXPECT_LE(std::fabs(got - want) / scale, single ? 1e-6 : 1e-13) << got << " want " << want;
                }
            }
        }
    }
}

// ---- identities ----

TEST_F(Bessel, IdentitiesHoldOnRandomArguments) {
    // The engine's stream is fixed by the standard, but the mapping of the distributions is not,
    // so the samples may differ between standard libraries.
    std::mt19937_64 rng(20261217);
    // lr is the decimal exponent of |z|, giving moduli from 0.001 to about 316, and ang covers all
    // four quadrants.
    std::uniform_real_distribution<double> lr(-3, 2.5), ang(-M_PI, M_PI), order(0, 8);
    for (int t = 0; t < 300; ++t) {
        const cd z = std::polar(std::pow(10.0, lr(rng)), ang(rng));
        // Every seventh sample takes order 0 exactly, a case that a continuous draw would
        // practically never hit.
        const double nu = t % 7 == 0 ? 0.0 : order(rng);
        SCOPED_TRACE(testing::Message() << "nu=" << nu << " z=" << z);
        const int n = 6;
        std::vector<cd> i = seq_d(I, nu, z, n), j = seq_d(J, nu, z, n), k = seq_d(K, nu, z, n),
                        y = seq_d(Y, nu, z, n);
        bool finite = true;
        for (auto *s : {&i, &j, &k, &y})
            for (const cd &v : *s) finite = finite && std::isfinite(v.real()) && std::isfinite(v.imag());
        if (!finite) continue;  // overflow at the range's edge
        // Wronskians, relative to the size of their products.
        const cd wj = j[1] * y[0] - j[0] * y[1];
        // Away from the real axis the two products can be far larger than their difference 2/(pi
        // z). Their summed moduli measure the rounding that the cancellation can leave.
        const double sj = std::abs(j[1] * y[0]) + std::abs(j[0] * y[1]);
        EXPECT_LE(std::abs(wj - 2.0 / (M_PI * z)), 1e-13 * sj);
        const cd wi = i[0] * k[1] + i[1] * k[0];
        const double si = std::abs(i[0] * k[1]) + std::abs(i[1] * k[0]);
        EXPECT_LE(std::abs(wi - 1.0 / z), 1e-13 * si);
        // Three-term recurrences along each sequence.
        for (int m = 1; m + 1 < n; ++m) {
            const double o = 2 * (nu + m);
            EXPECT_LE(std::abs(j[m - 1] + j[m + 1] - o / z * j[m]),
                      1e-13 * (std::abs(j[m - 1]) + std::abs(j[m + 1]) + std::abs(o / z * j[m])));
            EXPECT_LE(std::abs(y[m - 1] + y[m + 1] - o / z * y[m]),
                      1e-13 * (std::abs(y[m - 1]) + std::abs(y[m + 1]) + std::abs(o / z * y[m])));
            EXPECT_LE(std::abs(i[m - 1] - i[m + 1] - o / z * i[m]),
                      1e-13 * (std::abs(i[m - 1]) + std::abs(i[m + 1]) + std::abs(o / z * i[m])));
            EXPECT_LE(std::abs(k[m + 1] - k[m - 1] - o / z * k[m]),
                      1e-13 * (std::abs(k[m - 1]) + std::abs(k[m + 1]) + std::abs(o / z * k[m])));
        }
        // Member 3 from nu is member 0 from nu + 3; conjugate symmetry off the cut.
        for (Fn f : {I, J, K, Y}) {
            const std::vector<cd> &s = f == I ? i : f == J ? j : f == K ? k : y;
            const std::vector<cd> a = seq_d(f, nu + 3, z, 1);
            const std::vector<cd> c = seq_d(f, nu, std::conj(z), n);
            const double sc = std::abs(s[3]) + std::abs((f == I || f == K) ? (f == I ? k[3] : i[3]) : (f == J ? y[3] : j[3]));
            EXPECT_LE(std::abs(a[0] - s[3]), 1e-13 * sc) << kNames[f];
            // Points on the real axis are left out, because on the cut both signs of the zero
            // imaginary part give the same value and the symmetry does not hold there.
            if (z.imag() != 0) {
                EXPECT_LE(std::abs(c[2] - std::conj(s[2])), 1e-14 * std::abs(s[2]) + 1e-300) << kNames[f];
            }
        }
    }
}

TEST_F(Bessel, HalfOrderClosedForms) {
    const cd zs[] = {{0.3, 0.1}, {2, -3}, {-4, 1}, {10, 10}, {-0.7, -25}, {60, 0.5}, {1e-3, 2e-3}};
    for (const cd &z : zs) {
        SCOPED_TRACE(z);
        const cd r = std::sqrt(2.0 / (M_PI * z));
        const cd j = seq_d(J, 0.5, z, 1)[0], y = seq_d(Y, 0.5, z, 1)[0];
        const cd i = seq_d(I, 0.5, z, 1)[0], k = seq_d(K, 0.5, z, 1)[0];
        const cd jw = r * std::sin(z), yw = -r * std::cos(z), iw = r * std::sinh(z);
        const cd kw = std::sqrt(M_PI / (2.0 * z)) * std::exp(-z);
        const double sj = std::abs(jw) + std::abs(yw), si = std::abs(iw) + std::abs(kw);
        EXPECT_LE(std::abs(j - jw), 1e-14 * sj);
        EXPECT_LE(std::abs(y - yw), 1e-14 * sj);
        EXPECT_LE(std::abs(i - iw), 1e-14 * si);
        EXPECT_LE(std::abs(k - kw), 1e-14 * (z.real() >= 0 ? std::abs(kw) : si));
    }
}

TEST_F(Bessel, KelvinParity) {
    for (double x : {0.5, 3.0, 12.0, 90.0}) {
        // Equality is exact on purpose: ber and bei are even and their derivatives odd, and the
        // sign of x must not alter even the last bit.
        EXPECT_EQ(imsl_d_kelvin_ber0(-x), imsl_d_kelvin_ber0(x));
        EXPECT_EQ(imsl_d_kelvin_bei0(-x), imsl_d_kelvin_bei0(x));
        EXPECT_EQ(imsl_d_kelvin_ber0_derivative(-x), -imsl_d_kelvin_ber0_derivative(x));
        EXPECT_EQ(imsl_d_kelvin_bei0_derivative(-x), -imsl_d_kelvin_bei0_derivative(x));
        EXPECT_EQ(imsl_f_kelvin_bei0_derivative(static_cast<float>(-x)),
                  -imsl_f_kelvin_bei0_derivative(static_cast<float>(x)));
    }
    EXPECT_EQ(0, imsl_n1rty(1));
}

// ---- conditions ----

TEST_F(Bessel, TheCutTakesArgPiForEitherSignOfZero) {
    for (Fn f : {I, J, K, Y}) {
        // The usual complex convention gives arg -pi for an imaginary part of -0.0. These entries
        // treat both zeros alike, so the two sequences must agree bit for bit.
        const std::vector<cd> p = seq_d(f, 0.3, cd(-2.5, 0.0), 3), m = seq_d(f, 0.3, cd(-2.5, -0.0), 3);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(p[k], m[k]) << kNames[f];
    }
}

TEST_F(Bessel, ZeroArgument) {
    EXPECT_EQ(cd(1, 0), seq_d(I, 0, 0.0, 3)[0]);
    EXPECT_EQ(cd(0, 0), seq_d(J, 0, 0.0, 3)[1]);
    EXPECT_EQ(cd(0, 0), seq_d(J, 0.5, 0.0, 1)[0]);
    EXPECT_EQ(0, imsl_n1rty(1));
    for (Fn f : {K, Y}) {
        g_deliveries.clear();
        const std::vector<cd> v = seq_d(f, 1, 0.0, 2);
        EXPECT_EQ(NUMLIB_FATAL, imsl_n1rty(1));
        EXPECT_EQ(NUMLIB_MATH_ARG_ZERO, last_code());
        EXPECT_TRUE(std::isnan(v[0].real()) && std::isnan(v[1].imag()));
    }
}

TEST_F(Bessel, RangeAndArgumentConditions) {
    struct Case {
        Fn f;
        double nu;
        cd z;
        int64_t n;
        bool single;
        // type is compared with imsl_n1rty(1), code with the last delivery, and nan says whether
        // every member must be NaN or none may be.
        int type;
        int64_t code;
        bool nan;
    };
    // The limits follow from leading terms. K_60(1e-4) is about 59!/2 * (2e4)^60, near 8e337 and
    // beyond double. I_0(100) is about 1e42, which fits double but not float, hence its two rows.
    const Case cases[] = {
        {K, 60, 1e-4, 1, false, NUMLIB_FATAL, NUMLIB_MATH_LARGE_ABS_ARG_OVERFLOW, true},
        {Y, 60, cd(0, 1e-4), 1, false, NUMLIB_FATAL, NUMLIB_MATH_LARGE_ABS_ARG_OVERFLOW, true},
        {I, 0, 800, 1, false, NUMLIB_FATAL, NUMLIB_MATH_LARGE_ABS_ARG_OVERFLOW, true},
        {I, 0, 100, 1, true, NUMLIB_FATAL, NUMLIB_MATH_LARGE_ABS_ARG_OVERFLOW, true},  // e^100 beyond float
        {I, 0, 100, 1, false, 0, 0, false},
        {K, 0, 800, 2, false, 0, 0, false},  // underflows to 0 silently
        {J, 0.3, 4e4, 2, false, NUMLIB_WARNING, NUMLIB_MATH_LT_HALF_ACCURATE, false},
        {J, 4e4, 1.0, 1, false, NUMLIB_WARNING, NUMLIB_MATH_LT_HALF_ACCURATE, false},
        {J, 0.3, 2e9, 2, false, NUMLIB_FATAL, NUMLIB_MATH_COMPLEX_ABS_VALUE, true},
        {I, 2e9, 1.0, 1, true, NUMLIB_FATAL, NUMLIB_MATH_COMPLEX_ABS_VALUE, true},
        // tiny arguments: recurrences kept in range, K_1.5 beyond it
        {I, 0.5, cd(1e-300, 1e-300), 3, false, 0, 0, false},
        {K, 0.5, cd(1e-300, 1e-300), 1, false, 0, 0, false},
        {K, 0.5, cd(1e-300, 1e-300), 3, false, NUMLIB_FATAL, NUMLIB_MATH_LARGE_ABS_ARG_OVERFLOW, true},
        {Y, 0.4, cd(-1e-200, 0), 2, false, 0, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << kNames[c.f] << " nu=" << c.nu << " z=" << c.z << " single=" << c.single);
        g_deliveries.clear();
        const std::vector<cd> v = c.single ? seq_f(c.f, c.nu, c.z, c.n) : seq_d(c.f, c.nu, c.z, c.n);
        EXPECT_EQ(c.type, imsl_n1rty(1));
        EXPECT_EQ(c.code, last_code());
        for (const cd &m : v) EXPECT_EQ(c.nan, std::isnan(m.real()));
    }
    const std::vector<cd> k = seq_d(K, 0, 800, 2);
    // K_1(800) is of order 1e-349, below even the smallest subnormal, so exactly zero is required.
    EXPECT_EQ(cd(0, 0), k[1]);
    // I_1/2(z) = sqrt(2 / (pi z)) sinh z, about sqrt(2 z / pi) here
    const cd tiny(1e-300, 1e-300);
    EXPECT_LE(std::abs(seq_d(I, 0.5, tiny, 1)[0] - std::sqrt(2.0 * tiny / M_PI)), 1e-15 * std::abs(std::sqrt(tiny)));
}

TEST_F(Bessel, TerminalErrorsAndTheReturnedBlock) {
    double nu = -1;
    const numlib_d_complex z{1, 1};
    numlib_d_complex out[2] = {{-7, -7}, {-7, -7}};
    EXPECT_EQ(nullptr, imsl_z_bessel_Jx_adr(&nu, &z, 2, int64_t{NUMLIB_OPT_RETURN_USER}, out, NUMLIB_END));
    EXPECT_EQ(NUMLIB_TERMINAL, imsl_n1rty(1));
    EXPECT_EQ(NUMLIB_MATH_INPUT_ARG_XNU, last_code());
    // A terminal error returns before anything is written, so the marker survives; a fatal one
    // fills the caller's buffer with NaN instead.
    EXPECT_EQ(-7, out[0].re);
    // The order is made valid so that each following call has just one bad argument: the length,
    // then the null buffer, then the unknown option code.
    nu = 1;
    EXPECT_EQ(nullptr, imsl_z_bessel_Jx_adr(&nu, &z, 0, int64_t{NUMLIB_OPT_RETURN_USER}, out, NUMLIB_END));
    EXPECT_EQ(NUMLIB_MATH_LENGTH_N_GE_ONE, last_code());
    EXPECT_EQ(nullptr, imsl_z_bessel_Jx_adr(&nu, &z, 2, int64_t{NUMLIB_OPT_RETURN_USER}, nullptr, NUMLIB_END));
    EXPECT_EQ(NUMLIB_MATH_OPTIONAL_ARG_NULL_1, last_code());
    EXPECT_EQ(nullptr, imsl_z_bessel_Jx_adr(&nu, &z, 2, int64_t{12345}, NUMLIB_END));
    EXPECT_EQ(NUMLIB_MATH_UNKNOWN_OPTION, last_code());
    // Without the option the sequence comes in a block of its own.
    numlib_d_complex *b = imsl_z_bessel_Jx_adr(&nu, &z, 3, NUMLIB_END);
    // ASSERT, because the lines below read through b.
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, imsl_n1rty(1));
    const std::vector<cd> u = seq_d(J, 1, cd(1, 1), 3);
    EXPECT_EQ(u[2], cd(b[2].re, b[2].im));
    // The block belongs to the caller and goes back through the library's own release function.
    imsl_free_allocated_memory(b);
    // A failed call hands out nothing.
    const numlib_d_complex zero{0, 0};
    EXPECT_EQ(nullptr, imsl_z_bessel_Kx_adr(&nu, &zero, 3, NUMLIB_END));
    EXPECT_EQ(NUMLIB_MATH_ARG_ZERO, last_code());
}

TEST_F(Bessel, KelvinConditions) {
    struct Case {
        double (*fn)(double);
        double x;
        int type;
        int64_t code;
        double want;  // NaN: expect NaN
    };
    const double nan = std::nan("");
    // ker0 is infinite at 0 while kei0 is -pi/4 there, hence an error for one and a value for the
    // other. At 1020 the envelope e^(x/sqrt 2)/sqrt(2 pi x) is about 2e311, beyond double; at 2000
    // ker0 is far below the range and must be 0 without an error.
    const Case cases[] = {
        {imsl_d_kelvin_ker0, -1, NUMLIB_FATAL, NUMLIB_MATH_X_LT_ZERO, nan},
        {imsl_d_kelvin_kei0, -1, NUMLIB_FATAL, NUMLIB_MATH_X_LT_ZERO, nan},
        {imsl_d_kelvin_ker0_derivative, -1, NUMLIB_FATAL, NUMLIB_MATH_X_LT_ZERO, nan},
        {imsl_d_kelvin_kei0_derivative, -2, NUMLIB_FATAL, NUMLIB_MATH_X_LT_ZERO, nan},
        {imsl_d_kelvin_ker0, 0, NUMLIB_FATAL, NUMLIB_MATH_ARG_ZERO, nan},
        {imsl_d_kelvin_ker0_derivative, 0, NUMLIB_FATAL, NUMLIB_MATH_ARG_ZERO, nan},
        {imsl_d_kelvin_kei0, 0, 0, 0, -M_PI / 4},
        {imsl_d_kelvin_kei0_derivative, 0, 0, 0, 0},
        {imsl_d_kelvin_ber0, 0, 0, 0, 1},
        {imsl_d_kelvin_bei0_derivative, 0, 0, 0, 0},
        {imsl_d_kelvin_ker0, 2000, 0, 0, 0},
        {imsl_d_kelvin_kei0, 1e12, 0, 0, 0},  // far below the range: no long loop
        {imsl_d_kelvin_ker0_derivative, 1e300, 0, 0, 0},
        {imsl_d_kelvin_ber0, 1e300, NUMLIB_FATAL, NUMLIB_MATH_LARGE_ARG_OVERFLOW, HUGE_VAL},
        {imsl_d_kelvin_ber0, 1020, NUMLIB_FATAL, NUMLIB_MATH_LARGE_ARG_OVERFLOW, HUGE_VAL},
        {imsl_d_kelvin_bei0_derivative, -1020, NUMLIB_FATAL, NUMLIB_MATH_LARGE_ARG_OVERFLOW, HUGE_VAL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.x);
        g_deliveries.clear();
        const double v = c.fn(c.x);
        EXPECT_EQ(c.type, imsl_n1rty(1));
        EXPECT_EQ(c.code, last_code());
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(v));
        else if (std::isinf(c.want))
            EXPECT_TRUE(std::isinf(v));
        else
            EXPECT_EQ(c.want, v);
    }
    g_deliveries.clear();
    // In float the same envelope is about 1e40 at 135, beyond the range, and about 3e35 at 120,
    // within it.
    imsl_f_kelvin_bei0(135.0f);
    EXPECT_EQ(NUMLIB_MATH_LARGE_ARG_OVERFLOW, last_code());
    g_deliveries.clear();
    EXPECT_TRUE(std::isfinite(imsl_f_kelvin_bei0(120.0f)));
    EXPECT_EQ(0, imsl_n1rty(1));
}

}  // namespace
