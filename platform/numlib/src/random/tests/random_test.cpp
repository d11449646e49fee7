// The shared generator against independent streams, its settings and their
// errors, and every distribution by goodness of fit against the library's
// distribution functions (fixed seeds, generous thresholds).
#include "random.hpp"

#include <gtest/gtest.h>
#include <numlib/numlib.h>
#include <numlib/random.h>
#include <numlib/sfuncs.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "gof.h"
#include "recorder.h"

namespace {

// One row per option and seed. first holds raw draws 1 to 3, last is raw draw 10000, and hash
// covers the same 10000 draws taken as double deviates, so a change in the middle of a stream
// shows up only in hash.
struct RandomStreamGolden {
    int option;
    int64_t seed;
    int64_t first[3];
    int64_t last;
    uint64_t hash;
};
// substream is the seed that lies 100000 raw draws after seed under the same option.
struct RandomSubstreamGolden {
    int option;
    int64_t seed, substream;
};
#include "golden/random_streams.inc"

// Hashes the bytes of each double with 64-bit FNV-1a: xor first, then multiply. Two vectors that
// compare equal but differ in a bit, such as 0.0 and -0.0, hash differently. The bytes are taken
// in memory order, so the golden values assume the byte order of the machine that made them. An
// empty vector gives the start value.
uint64_t fnv(const std::vector<double>& v) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (double x : v) {
        unsigned char b[8];
        std::memcpy(b, &x, 8);
        for (unsigned char c : b) h = (h ^ c) * 0x100000001b3ull;
    }
    return h;
}

// The option goes first so that the seed is applied under it; for the table-based options, setting
// the seed also fills the table. The raw generator and the library entries draw from the same
// state, so a test that expects a particular stream calls this immediately before drawing.
void Reset(int option, int64_t seed) {
    imsls_random_option(option);
    imsls_random_seed_set(seed);
}

}  // namespace

// Draws in lockstep with the standard library's 16807 generator modulo 2^31 - 1, so a mismatch is
// reported at the first draw that differs.
TEST(NumlibRandom, OptionOneIsTheMinimalStandardGenerator) {
    RecordBoth();
    Reset(1, 1);
    std::minstd_rand0 ref(1);
    for (int i = 1; i <= 10000; ++i) {
        const uint32_t x = numlib::rnd::next_raw();
        ASSERT_EQ(x, ref()) << "draw " << i;
        // The C++ standard fixes the 10000th value of this engine from seed 1, which ties the test
        // to a constant as well as to the reference object.
        if (i == 10000) {
            EXPECT_EQ(x, 1043618065u);
        }
    }
    Reset(1, 12345);
    std::minstd_rand0 ref2(12345);
    std::vector<double> u(1000);
    imsls_d_random_uniform(1000, int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, u.data(), NUMLIB_END);
    // The comparison is exact. A deviate is the state divided once by the modulus; multiplying by
    // a rounded reciprocal could differ in the last bit and fail here. States run from 1 to
    // 2147483646, so neither 0 nor 1 can come out.
    for (double x : u) ASSERT_EQ(x, static_cast<double>(ref2()) / 2147483647.0);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandom, StreamsOfEveryOptionMatchTheReferenceBitForBit) {
    RecordBoth();
    for (const RandomStreamGolden& g : kRandomStreams) {
        SCOPED_TRACE("option " + std::to_string(g.option) + " seed " + std::to_string(g.seed));
        Reset(g.option, g.seed);
        // Collected in full first, because the comparison needs both ends of the same run of 10000
        // draws.
        uint32_t raw[10000];
        for (uint32_t& x : raw) x = numlib::rnd::next_raw();
        EXPECT_EQ(raw[0], g.first[0]);
        EXPECT_EQ(raw[1], g.first[1]);
        EXPECT_EQ(raw[2], g.first[2]);
        EXPECT_EQ(raw[9999], g.last);
        // the same stream through the entry, as double deviates
        Reset(g.option, g.seed);
        std::vector<double> u(10000);
        // With a caller's buffer the entry returns that same pointer, which is checked along with
        // the contents.
        ASSERT_EQ(imsls_d_random_uniform(10000, int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, u.data(), NUMLIB_END),
                  u.data());
        EXPECT_EQ(fnv(u), g.hash);
        // float deviates: the double ones rounded toward zero, inside (0, 1)
        Reset(g.option, g.seed);
        std::vector<float> f(10000);
        imsls_f_random_uniform(10000, int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, f.data(), NUMLIB_END);
        for (size_t i = 0; i < f.size(); ++i) {
            // Together with the next check this pins f to the largest float not above u: f may not
            // exceed u, and the float after f must.
            ASSERT_LE(static_cast<double>(f[i]), u[i]);
            // When the next float up is still at or below u, the expected value becomes that
            // neighbour and the check fails, which catches a result rounded too far down.
            ASSERT_EQ(f[i], std::nextafter(f[i], 2.0f) > u[i] ? f[i] : std::nextafter(f[i], 2.0f)) << i;
            ASSERT_GT(f[i], 0.0f);
            ASSERT_LT(f[i], 1.0f);
        }
    }
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandom, TheTopStateGivesTheLargestFloatBelowOne) {
    RecordBoth();
    // 739806647 * 16807 = 12433930316129 = 5790 * 2147483647 - 1, so one step lands on the modulus
    // minus 1, the largest state there is.
    Reset(1, 739806647);  // the next state is 2147483646
    float f = 0;
    imsls_f_random_uniform(1, int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, &f, NUMLIB_END);
    // The double deviate is about 1 - 4.7e-10, while the nearest float below 1 is 1 - 2^-24, about
    // 1 - 6e-8. Rounding to nearest would therefore give exactly 1, outside the open interval.
    EXPECT_EQ(f, std::nextafter(1.0f, 0.0f));
    // The float call has used up the state, so the seed is set again to reach the same draw in
    // double.
    Reset(1, 739806647);
    double d = 0;
    imsls_d_random_uniform(1, int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, &d, NUMLIB_END);
    EXPECT_EQ(d, 2147483646.0 / 2147483647.0);
}

TEST(NumlibRandom, SubstreamSeedsAreHundredThousandSteps) {
    RecordBoth();
    for (const RandomSubstreamGolden& g : kRandomSubstreams) {
        Reset(g.option, g.seed);
        // The query must leave the current state alone: the loop below starts from g.seed only if
        // nothing has moved in between, and the final comparison would fail otherwise.
        EXPECT_EQ(imsls_random_substream_seed_get(g.seed), g.substream);
        // Walks the distance one step at a time, as an independent check on the seed the library
        // computes.
        for (int i = 0; i < 100000; ++i) numlib::rnd::next_raw();
        EXPECT_EQ(imsls_random_seed_get(), g.substream) << g.option << " " << g.seed;
    }
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandom, SettingsReadBackAndRebuildTheTables) {
    RecordBoth();
    Reset(4, 99);
    EXPECT_EQ(imsls_random_option_get(), 4);
    // Reads back the 99 just set, so filling the table for option 4 must not show in the reported
    // seed.
    EXPECT_EQ(imsls_random_seed_get(), 99);
    std::vector<double> a(50), b(50);
    imsls_d_random_uniform(50, int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, a.data(), NUMLIB_END);
    imsls_random_seed_set(99);  // the same seed refills the table: the same stream
    imsls_d_random_uniform(50, int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, b.data(), NUMLIB_END);
    EXPECT_EQ(a, b);
    // under option 7 the seed only fills the table
    Reset(7, 5);
    imsls_d_random_uniform(50, int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, a.data(), NUMLIB_END);
    EXPECT_EQ(imsls_random_seed_get(), 5);
    // Seed 0 is accepted and leaves the choice of seed to the library. The value can't be
    // predicted, so only its range is checked: a usable state lies between 1 and 2147483646.
    imsls_random_seed_set(0);
    const int64_t s = imsls_random_seed_get();
    EXPECT_GE(s, 1);
    EXPECT_LE(s, 2147483646);
    EXPECT_TRUE(g_deliveries.empty());
    // the saved tables restore a stream (the form part two saves)
    Reset(7, 5);
    // Ten draws move the stream off its start, so the saved table has to carry the position as
    // well as the contents.
    imsls_d_random_uniform(10, int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, a.data(), NUMLIB_END);
    numlib::rnd::GfsrTable t;
    numlib::rnd::gfsr_table(t);
    // Draws 11 to 60 are taken once after saving and once after restoring. Had the table not been
    // put back, the second run would continue at draw 61.
    imsls_d_random_uniform(50, int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, a.data(), NUMLIB_END);
    numlib::rnd::set_gfsr_table(t);
    imsls_d_random_uniform(50, int64_t{NUMLIB_OPT_RANDOM_RETURN_USER}, b.data(), NUMLIB_END);
    EXPECT_EQ(a, b);
}

TEST(NumlibRandom, SettingErrorsAreFatalAndChangeNothing) {
    RecordBoth();
    Reset(3, 77);
    // The calls are stored rather than run in the initializer, so the loop can clear the record
    // before each one and read the error state right after it.
    struct Case {
        std::function<void()> call;
        const char* name;
    } cases[] = {
        {[] { imsls_random_option(8); }, "STAT_INTEGER_OUT_OF_RANGE"},
        {[] { imsls_random_option(0); }, "STAT_INTEGER_OUT_OF_RANGE"},
        {[] { imsls_random_seed_set(-5); }, "STAT_INTEGER_OUT_OF_RANGE"},
        {[] { imsls_random_seed_set(2147483648LL); }, "STAT_INTEGER_OUT_OF_RANGE"},
        {[] { imsls_random_seed_set(2147483647LL); }, "STAT_INTEGER_OUT_OF_RANGE"},
        {[] { imsls_random_substream_seed_get(0); }, "STAT_INTEGER_OUT_OF_RANGE"},
    };
    // The rows sit just outside the accepted ranges. Options run from 1 to 7. A seed may go up to
    // 2147483646, so both 2^31 - 1 and 2^31 are refused. Zero is valid for setting a seed but not
    // as the start of a substream.
    for (const Case& c : cases) {
        g_deliveries.clear();
        c.call();
        EXPECT_EQ(imsls_n1rty(1), NUMLIB_FATAL) << c.name;
        EXPECT_EQ(LastName(), c.name);
    }
    // Option 3 and seed 77 were set before six failing calls, so a setter that stored its argument
    // before checking it would show here.
    EXPECT_EQ(imsls_random_option_get(), 3);
    EXPECT_EQ(imsls_random_seed_get(), 77);
    for (int opt : {2, 4, 6, 7}) {
        Reset(opt, 77);
        g_deliveries.clear();
        // Zero is the failure result and can't be mistaken for a seed, since states start at 1.
        // Options 2, 4 and 6 share one error and option 7 has its own.
        EXPECT_EQ(imsls_random_substream_seed_get(77), 0);
        EXPECT_EQ(LastName(), opt == 7 ? "STAT_NO_GFSR_SUBSTREAM" : "STAT_NO_SHUFFLE_SUBSTREAM");
    }
}

// ---- distributions ----

namespace {

constexpr int kDraws = 100000;
// With a correct sampler a p-value this small turns up about once in 10000 tries. The seeds are
// fixed, so a case that passes keeps passing until the stream or the sampling method changes.
constexpr double kMinP = 1e-4;
const double kPi = std::acos(-1.0);

// The standard errors come from the sample itself, so a tolerance can be a multiple of them
// without a separate figure per distribution.
struct Moments {
    double mean, var, se_mean, se_var;
};
// Takes the mean in one pass and the central moments in a second. The variance divides by n, not n
// - 1, which makes no visible difference at 100000 draws. For {1, 3} the mean is 2, m2 and m4 are
// both 1, se_mean is sqrt(1/2) and se_var is 0. The sample must not be empty, since n is a
// divisor.
template <class V>
Moments moments(const V& x) {
    const double n = static_cast<double>(x.size());
    double m = 0;
    for (auto v : x) m += static_cast<double>(v);
    m /= n;
    double m2 = 0, m4 = 0;
    for (auto v : x) {
        const double e = static_cast<double>(v) - m;
        m2 += e * e;
        m4 += e * e * e * e;
    }
    m2 /= n;
    m4 /= n;
    // The variance of a sample variance is about (m4 - m2^2) / n. Rounding can push the difference
    // slightly below zero when the deviations are all of one size, and the max keeps sqrt from
    // returning NaN.
    return {m, m2, std::sqrt(m2 / n), std::sqrt(std::max(m4 - m2 * m2, 0.0) / n)};
}

// The von Mises distribution function for c = 2.3: a cumulative Simpson
// table on 2^16 panels, interpolated linearly.
double von_mises_cdf(double x) {
    constexpr double c = 2.3;
    constexpr int kPanels = 1 << 16;
    // Built once, on the first call. Each Simpson step spans two panels, so the table has 32769
    // entries for 65536 panels, and entry i is the integral from -pi to -pi + 2ih.
    static const std::vector<double> table = [] {
        std::vector<double> t(kPanels / 2 + 1, 0);
        const double h = 2 * kPi / kPanels;
        // Subtracting 1 from the cosine keeps the integrand at or below 1. The constant factor
        // this brings in cancels when the table is normalized.
        auto f = [](double a) { return std::exp(c * (std::cos(a) - 1)); };
        for (int i = 1; i <= kPanels / 2; ++i) {
            const double a = -kPi + 2 * (i - 1) * h;
            t[static_cast<size_t>(i)] =
                t[static_cast<size_t>(i - 1)] + h / 3 * (f(a) + 4 * f(a + h) + f(a + 2 * h));
        }
        // The divisor is the last entry, which is itself divided last. The forward order therefore
        // matters: every earlier entry sees the full integral, and the last one becomes exactly 1.
        for (double& v : t) v /= t.back();
        return t;
    }();
    // Maps -pi to 0 and pi to 32768, in units of table entries; x = 0 gives 16384, the middle of
    // the table.
    const double pos = (x + kPi) / (2 * kPi) * (kPanels / 2);
    if (pos <= 0) return 0;
    // Besides returning the limit value, this keeps i + 1 inside the table: past this point i is
    // at most 32767 and the last index is 32768.
    if (pos >= kPanels / 2) return 1;
    const size_t i = static_cast<size_t>(pos);
    return table[i] + (pos - static_cast<double>(i)) * (table[i + 1] - table[i]);
}

using Cont = std::function<void(int64_t, void*, bool)>;  // (n, out, double?)
using Disc = std::function<void(int64_t, int64_t*, bool)>;

// draw fills a buffer of float or double as its flag says, and the buffer passed as void* must
// match that flag. cdf is the exact distribution function the sample is tested against.
struct ContCase {
    const char* name;
    Cont draw;
    std::function<double(double)> cdf;
    double mean, var;  // NaN: not checked
};

// Both variants write int64_t, so the flag only selects the entry to call. lo is a lower bound for
// the values and need not be attained: drawing 150 from a lot of 200 with 130 marked gives at
// least 80, yet its row says 0.
struct DiscCase {
    const char* name;
    Disc draw;
    std::function<double(int64_t)> cdf;
    int64_t lo;
    double mean, var;
};

// Written before the buffer in an argument list. The braces give the option code the 64-bit width
// the entries expect; a bare constant could be passed as a narrower int. These short macros stay
// defined to the end of the file.
#define U \
    int64_t { NUMLIB_OPT_RANDOM_RETURN_USER }
#define E NUMLIB_END
// The call expressions are pasted into the lambda body, so they must use its parameter names n and
// o. Only the chosen branch runs. The casts to void are needed because the two entries return
// different pointer types, which a conditional expression could not combine.
#define FD(f_call, d_call) [](int64_t n, void* o, bool d) { d ? (void)(d_call) : (void)(f_call); }
#define DD(f_call, d_call) [](int64_t n, int64_t* o, bool d) { d ? (void)(d_call) : (void)(f_call); }

// Marks a moment that is not compared. It has to be tested with isnan, because NaN is unequal even
// to itself.
const double kNaN = std::nan("");

// Also valid for a weight above 1, as long as the density stays nonnegative at zero, that is p /
// t1 + (1 - p) / t2 >= 0. For t1 = 3 and t2 = 1 the limit is p = 1.5: the row with 1.4 is a proper
// distribution, while 1.6 is among the parameter errors tested further down.
double mix_cdf(double x, double t1, double t2, double p) {
    return x <= 0 ? 0 : 1 - p * std::exp(-x / t1) - (1 - p) * std::exp(-x / t2);
}

// A row's position is its test parameter, and a new row is picked up without further changes.
// Option values such as the Weibull scale are passed as double in the float call too. Cauchy and
// Levy have no finite mean, so those rows rest on the fit alone. For the mixture with p = 1.4 the
// mean is 4.2 - 0.4 = 3.8 and the variance 25.2 - 0.8 - 14.44 = 9.96.
const ContCase kCont[] = {
    {"uniform", FD(imsls_f_random_uniform(n, U, o, E), imsls_d_random_uniform(n, U, o, E)),
     [](double x) { return std::clamp(x, 0.0, 1.0); }, 0.5, 1.0 / 12},
    {"normal", FD(imsls_f_random_normal(n, U, o, E), imsls_d_random_normal(n, U, o, E)),
     [](double x) { return imsls_d_normal_cdf(x); }, 0, 1},
    {"normal Kinderman-Ramage",
     FD(imsls_f_random_normal(n, U, o, int64_t{NUMLIB_OPT_ACCEPT_REJECT}, E),
        imsls_d_random_normal(n, U, o, int64_t{NUMLIB_OPT_ACCEPT_REJECT}, E)),
     [](double x) { return imsls_d_normal_cdf(x); }, 0, 1},
    {"exponential", FD(imsls_f_random_exponential(n, U, o, E), imsls_d_random_exponential(n, U, o, E)),
     [](double x) { return x <= 0 ? 0 : -std::expm1(-x); }, 1, 1},
    {"gamma 2.7", FD(imsls_f_random_gamma(n, 2.7f, U, o, E), imsls_d_random_gamma(n, 2.7, U, o, E)),
     [](double x) { return imsls_d_gamma_cdf(x, 2.7); }, 2.7, 2.7},
    {"gamma 0.35", FD(imsls_f_random_gamma(n, 0.35f, U, o, E), imsls_d_random_gamma(n, 0.35, U, o, E)),
     [](double x) { return imsls_d_gamma_cdf(x, 0.35); }, 0.35, 0.35},
    {"beta 3.2 1.8",
     FD(imsls_f_random_beta(n, 3.2f, 1.8f, U, o, E), imsls_d_random_beta(n, 3.2, 1.8, U, o, E)),
     [](double x) { return imsls_d_beta_cdf(x, 3.2, 1.8); }, 3.2 / 5, 3.2 * 1.8 / (25 * 6)},
    {"beta 2.5 0.7",
     FD(imsls_f_random_beta(n, 2.5f, 0.7f, U, o, E), imsls_d_random_beta(n, 2.5, 0.7, U, o, E)),
     [](double x) { return imsls_d_beta_cdf(x, 2.5, 0.7); }, 2.5 / 3.2, 2.5 * 0.7 / (3.2 * 3.2 * 4.2)},
    {"beta 0.4 0.9",
     FD(imsls_f_random_beta(n, 0.4f, 0.9f, U, o, E), imsls_d_random_beta(n, 0.4, 0.9, U, o, E)),
     [](double x) { return imsls_d_beta_cdf(x, 0.4, 0.9); }, 0.4 / 1.3, 0.4 * 0.9 / (1.3 * 1.3 * 2.3)},
    {"triangular", FD(imsls_f_random_triangular(n, U, o, E), imsls_d_random_triangular(n, U, o, E)),
     [](double x) {
         // Two parabolas that meet at 0.5: x = 0.25 gives 0.125 and x = 0.75 gives 0.875.
         return x <= 0 ? 0 : x >= 1 ? 1 : x <= 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x);
     },
     0.5, 1.0 / 24},
    {"cauchy", FD(imsls_f_random_cauchy(n, U, o, E), imsls_d_random_cauchy(n, U, o, E)),
     [](double x) { return 0.5 + std::atan(x) / kPi; }, kNaN, kNaN},
    {"chi-squared 3.3",
     FD(imsls_f_random_chi_squared(n, 3.3f, U, o, E), imsls_d_random_chi_squared(n, 3.3, U, o, E)),
     [](double x) { return imsls_d_chi_squared_cdf(x, 3.3); }, 3.3, 6.6},
    {"von Mises 2.3",
     FD(imsls_f_random_von_mises(n, 2.3f, U, o, E), imsls_d_random_von_mises(n, 2.3, U, o, E)),
     [](double x) { return von_mises_cdf(x); }, 0, kNaN},
    {"lognormal",
     FD(imsls_f_random_lognormal(n, 0.4f, 0.7f, U, o, E), imsls_d_random_lognormal(n, 0.4, 0.7, U, o, E)),
     [](double x) { return x <= 0 ? 0 : imsls_d_normal_cdf((std::log(x) - 0.4) / 0.7); },
     std::exp(0.4 + 0.245), (std::exp(0.49) - 1) * std::exp(0.8 + 0.49)},
    {"weibull",
     FD(imsls_f_random_weibull(n, 1.7f, int64_t{NUMLIB_OPT_WEIBULL_SCALE}, 2.5, U, o, E),
        imsls_d_random_weibull(n, 1.7, int64_t{NUMLIB_OPT_WEIBULL_SCALE}, 2.5, U, o, E)),
     [](double x) { return x <= 0 ? 0 : -std::expm1(-std::pow(x / 2.5, 1.7)); },
     2.5 * std::tgamma(1 + 1 / 1.7),
     6.25 * (std::tgamma(1 + 2 / 1.7) - std::pow(std::tgamma(1 + 1 / 1.7), 2))},
    {"student t 4.5",
     FD(imsls_f_random_student_t(n, 4.5f, U, o, E), imsls_d_random_student_t(n, 4.5, U, o, E)),
     [](double x) { return imsls_d_t_cdf(x, 4.5); }, 0, kNaN},
    {"exponential mix p 0.3",
     FD(imsls_f_random_exponential_mix(n, 3.0f, 1.0f, 0.3f, U, o, E),
        imsls_d_random_exponential_mix(n, 3.0, 1.0, 0.3, U, o, E)),
     [](double x) { return mix_cdf(x, 3, 1, 0.3); }, 0.3 * 3 + 0.7, 0.3 * 18 + 0.7 * 2 - 1.6 * 1.6},
    {"exponential mix p 1.4",
     FD(imsls_f_random_exponential_mix(n, 3.0f, 1.0f, 1.4f, U, o, E),
        imsls_d_random_exponential_mix(n, 3.0, 1.0, 1.4, U, o, E)),
     [](double x) { return mix_cdf(x, 3, 1, 1.4); }, 1.4 * 3 - 0.4, 1.4 * 18 - 0.4 * 2 - 3.8 * 3.8},
    {"stable 2 (normal, variance 2)",
     FD(imsls_f_random_stable(n, 2.0f, 0.3f, U, o, E), imsls_d_random_stable(n, 2.0, 0.3, U, o, E)),
     [](double x) { return imsls_d_normal_cdf(x / std::sqrt(2.0)); }, 0, 2},
    {"stable 1 0 (Cauchy)",
     FD(imsls_f_random_stable(n, 1.0f, 0.0f, U, o, E), imsls_d_random_stable(n, 1.0, 0.0, U, o, E)),
     [](double x) { return 0.5 + std::atan(x) / kPi; }, kNaN, kNaN},
    {"stable 0.5 1 (Levy)",
     FD(imsls_f_random_stable(n, 0.5f, 1.0f, U, o, E), imsls_d_random_stable(n, 0.5, 1.0, U, o, E)),
     [](double x) { return x <= 0 ? 0 : std::erfc(std::sqrt(1 / (2 * x))); }, kNaN, kNaN},
};

// Sums a^i / i up to k and divides by -log(1 - a). For a = 0.7 and k = 1 this is 0.7 / 1.204,
// about 0.58. With k below 1 the loop does not run and the result is 0. The cost grows with k.
double log_series_cdf(int64_t k, double a) {
    double s = 0, t = 1;
    for (int64_t i = 1; i <= k; ++i) {
        t *= a;
        s += t / static_cast<double>(i);
    }
    return -s / std::log1p(-a);
}

// Where an entry takes a float parameter, rows such as Poisson 3.7 give the distribution function
// the same rounded value, widened to double; 27.5, 1234.5 and 0.375 are exact in float and need no
// such care. The negative binomial function is expressed through the beta one: P(X <= k) is the
// beta distribution function at 0.35 with shapes 2.5 and k + 1.
const DiscCase kDisc[] = {
    {"poisson 3.7", DD(imsls_random_poisson(n, 3.7f, U, o, E), imsls_random_poisson(n, 3.7f, U, o, E)),
     [](int64_t k) { return imsls_d_poisson_cdf(k, static_cast<double>(3.7f)); }, 0, 3.7, 3.7},
    {"poisson 27.5", DD(imsls_random_poisson(n, 27.5f, U, o, E), imsls_random_poisson(n, 27.5f, U, o, E)),
     [](int64_t k) { return imsls_d_poisson_cdf(k, 27.5); }, 0, 27.5, 27.5},
    {"poisson 1234.5",
     DD(imsls_random_poisson(n, 1234.5f, U, o, E), imsls_random_poisson(n, 1234.5f, U, o, E)),
     [](int64_t k) { return imsls_d_poisson_cdf(k, 1234.5); }, 0, 1234.5, 1234.5},
    {"discrete uniform 7",
     DD(imsls_f_random_uniform_discrete(n, 7, U, o, E), imsls_d_random_uniform_discrete(n, 7, U, o, E)),
     [](int64_t k) { return std::clamp(static_cast<double>(k) / 7, 0.0, 1.0); }, 1, 4, 4},
    {"geometric 0.3",
     DD(imsls_f_random_geometric(n, 0.3f, U, o, E), imsls_d_random_geometric(n, 0.3, U, o, E)),
     [](int64_t k) {
         // The variable counts trials up to and including the first success, so it starts at 1: k
         // = 1 gives 0.3 and k = 2 gives 0.51.
         return k < 1 ? 0 : 1 - std::pow(1 - static_cast<double>(0.3f), static_cast<double>(k));
     },
     1, 1 / 0.3, 0.7 / 0.09},
    {"logarithmic 0.7",
     DD(imsls_f_random_logarithmic(n, 0.7f, U, o, E), imsls_d_random_logarithmic(n, 0.7, U, o, E)),
     [](int64_t k) { return log_series_cdf(k, 0.7); }, 1, kNaN, kNaN},
    {"negative binomial 2.5 0.35",
     DD(imsls_d_random_neg_binomial(n, 2.5, 0.35, U, o, E),
        imsls_d_random_neg_binomial(n, 2.5, 0.35, U, o, E)),
     [](int64_t k) { return k < 0 ? 0 : imsls_d_beta_cdf(0.35, 2.5, static_cast<double>(k + 1)); }, 0,
     2.5 * 0.65 / 0.35, 2.5 * 0.65 / (0.35 * 0.35)},
    {"hypergeometric 8 12 30",
     DD(imsls_f_random_hypergeometric(n, 8, 12, 30, U, o, E),
        imsls_d_random_hypergeometric(n, 8, 12, 30, U, o, E)),
     [](int64_t k) { return imsls_d_hyper_cdf(k, 8, 12, 30); }, 0, 8 * 12 / 30.0, 8 * 0.4 * 0.6 * 22 / 29.0},
    {"hypergeometric 40 70 200",
     DD(imsls_f_random_hypergeometric(n, 40, 70, 200, U, o, E),
        imsls_d_random_hypergeometric(n, 40, 70, 200, U, o, E)),
     [](int64_t k) { return imsls_d_hyper_cdf(k, 40, 70, 200); }, 0, 14, 40 * 0.35 * 0.65 * 160 / 199.0},
    {"hypergeometric 150 130 200",
     DD(imsls_f_random_hypergeometric(n, 150, 130, 200, U, o, E),
        imsls_d_random_hypergeometric(n, 150, 130, 200, U, o, E)),
     [](int64_t k) { return imsls_d_hyper_cdf(k, 150, 130, 200); }, 0, 97.5, 150 * 0.65 * 0.35 * 50 / 199.0},
    {"binomial 20 0.3",
     DD(imsls_f_random_binomial(n, 20, 0.3f, U, o, E), imsls_d_random_binomial(n, 20, 0.3, U, o, E)),
     [](int64_t k) { return imsls_d_binomial_cdf(k, 20, 0.3); }, 0, 6, 4.2},
    {"binomial 200 0.37",
     DD(imsls_f_random_binomial(n, 200, 0.375f, U, o, E), imsls_d_random_binomial(n, 200, 0.375, U, o, E)),
     [](int64_t k) { return imsls_d_binomial_cdf(k, 200, 0.375); }, 0, 75, 200 * 0.375 * 0.625},
    {"binomial 150 0.8",
     DD(imsls_f_random_binomial(n, 150, 0.8f, U, o, E), imsls_d_random_binomial(n, 150, 0.8, U, o, E)),
     [](int64_t k) { return imsls_d_binomial_cdf(k, 150, static_cast<double>(0.8f)); }, 0, 150 * 0.8,
     150 * 0.16},
};

}  // namespace

// The parameter is a row index into the table of cases and a flag, true for the double entry and
// false for the float one.
class RandomContinuous : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(RandomContinuous, FitsItsDistribution) {
    const ContCase& c = kCont[std::get<0>(GetParam())];
    const bool dbl = std::get<1>(GetParam());
    SCOPED_TRACE(std::string(c.name) + (dbl ? " double" : " float"));
    RecordBoth();
    // Seeding inside the test makes each case independent of which tests ran before it, so a
    // single failing row can be rerun alone.
    Reset(1, 123457);
    std::vector<double> x(kDraws);
    if (dbl) {
        c.draw(kDraws, x.data(), true);
    } else {
        // The float entry needs a buffer of real floats; the values are then widened, so one set
        // of checks serves both precisions.
        std::vector<float> f(kDraws);
        c.draw(kDraws, f.data(), false);
        std::copy(f.begin(), f.end(), x.begin());
    }
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_GT(ks_pvalue(x, c.cdf), kMinP);
    const Moments m = moments(x);
    // Five standard errors: for the uniform case the standard error is sqrt(1/12 / 100000), about
    // 0.0009, so the mean may be off by roughly 0.0046.
    if (!std::isnan(c.mean)) {
        EXPECT_NEAR(m.mean, c.mean, 5 * m.se_mean);
    }
    if (!std::isnan(c.var)) {
        EXPECT_NEAR(m.var, c.var, 5 * m.se_var);
    }
}

// The end of the range is exclusive and comes from the array size, so the index stays inside the
// table.
INSTANTIATE_TEST_SUITE_P(All, RandomContinuous,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kCont))),
                                            ::testing::Bool()));

class RandomDiscrete : public ::testing::TestWithParam<std::tuple<int, bool>> {};

TEST_P(RandomDiscrete, FitsItsDistribution) {
    const DiscCase& c = kDisc[std::get<0>(GetParam())];
    const bool dbl = std::get<1>(GetParam());
    SCOPED_TRACE(std::string(c.name) + (dbl ? " double" : " float"));
    RecordBoth();
    Reset(1, 7654321);
    std::vector<int64_t> x(kDraws);
    c.draw(kDraws, x.data(), dbl);
    EXPECT_TRUE(g_deliveries.empty());
    // Chi-squared replaces the Kolmogorov-Smirnov test of the continuous cases, whose p-value
    // assumes a continuous distribution without ties.
    EXPECT_GT(chi2_pvalue(x, c.cdf, c.lo), kMinP);
    // Checked separately, so that even a single draw below the support fails the case, however
    // little it would weigh in the fit.
    EXPECT_GE(*std::min_element(x.begin(), x.end()), c.lo);
    const Moments m = moments(x);
    if (!std::isnan(c.mean)) {
        EXPECT_NEAR(m.mean, c.mean, 5 * m.se_mean);
    }
    if (!std::isnan(c.var)) {
        EXPECT_NEAR(m.var, c.var, 5 * m.se_var);
    }
}

INSTANTIATE_TEST_SUITE_P(All, RandomDiscrete,
                         ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kDisc))),
                                            ::testing::Bool()));

TEST(NumlibRandom, NormalInversionIsTheInverseDistributionFunction) {
    for (double p :
         {1e-300, 1e-20, 1e-5, 0.02425, 0.1, 0.3, 0.5, 0.5 + 1e-9, 0.7, 0.97575, 0.99999, 1 - 1e-12}) {
        const double z = numlib::rnd::normal_inverse(p), ref = imsls_d_normal_inverse_cdf(p);
        // The tolerance is absolute near zero and relative in the tails. At p = 1e-300 the
        // quantile is about -37, which allows about 1.5e-13; at p = 0.5 it stays at 4e-15.
        EXPECT_NEAR(z, ref, 4e-15 * std::max(1.0, std::fabs(ref))) << p;
    }
}

// Under option 1 a single draw has only 2147483646 possible states, one fewer than the values
// asked for, so no mapping of one draw could reach them all.
TEST(NumlibRandom, DiscreteUniformOverTheWholeRange) {
    // k = 2^31 - 1: two draws joined; the low 8 bits stay uniform
    RecordBoth();
    for (int opt : {1, 7})
        for (bool dbl : {false, true}) {
            SCOPED_TRACE(opt);
            Reset(opt, dbl ? 2024 : 4048);
            std::vector<int64_t> x(kDraws);
            if (dbl)
                imsls_d_random_uniform_discrete(kDraws, 2147483647, U, x.data(), E);
            else
                imsls_f_random_uniform_discrete(kDraws, 2147483647, U, x.data(), E);
            std::vector<int64_t> low(kDraws);
            for (size_t i = 0; i < x.size(); ++i) {
                ASSERT_GE(x[i], 1);
                ASSERT_LE(x[i], 2147483647);
                // Among 1 to 2^31 - 1 the residue 0 occurs 2^23 - 1 times and each other residue
                // 2^23 times. That imbalance is far too small for 100000 draws to notice, so a
                // uniform reference is adequate.
                low[i] = x[i] & 255;
            }
            EXPECT_GT(chi2_pvalue(
                          low, [](int64_t k) { return std::clamp((k + 1) / 256.0, 0.0, 1.0); }, 0),
                      kMinP);
            const Moments m = moments(x);
            // The expected mean is (1 + 2147483647) / 2 = 1073741824.
            EXPECT_NEAR(m.mean, 1073741824.0, 5 * m.se_mean);
        }
    EXPECT_TRUE(g_deliveries.empty());
    g_deliveries.clear();
    int64_t one = 0;
    // One above the largest accepted k. The call returns null and raises a terminal error, unlike
    // the fatal ones from the settings.
    EXPECT_EQ(imsls_d_random_uniform_discrete(1, 2147483648LL, U, &one, E), nullptr);
    EXPECT_EQ(imsls_n1rty(1), NUMLIB_TERMINAL);
    EXPECT_EQ(LastName(), "STAT_INTEGER_OUT_OF_RANGE");
}

TEST(NumlibRandom, PermutationsSamplesSpheresAndMultinomials) {
    RecordBoth();
    Reset(1, 31337);
    std::vector<int64_t> p(1000);
    imsls_random_permutation(1000, U, p.data(), E);
    // Sorting a copy and comparing it with 1 to 1000 proves that each value occurs exactly once;
    // it says nothing about how random the order is.
    std::vector<int64_t> sorted = p;
    std::sort(sorted.begin(), sorted.end());
    for (int64_t i = 0; i < 1000; ++i) ASSERT_EQ(sorted[static_cast<size_t>(i)], i + 1);
    // sample indices: distinct, ascending, inside; every index about equally often
    for (int64_t pop : {int64_t{50}, int64_t{1000}, int64_t{2147483647}}) {
        std::vector<double> counts(50, 0);
        for (int rep = 0; rep < 2000; ++rep) {
            std::vector<int64_t> s(20);
            imsls_random_sample_indices(20, pop, U, s.data(), E);
            for (size_t i = 0; i < s.size(); ++i) {
                ASSERT_GE(s[i], 1);
                ASSERT_LE(s[i], pop);
                if (i) {
                    ASSERT_LT(s[i - 1], s[i]);
                }
                // Frequencies are gathered only for the small population, where 40000 picks over
                // 50 indices give useful counts. The indices start at 1, hence the shift.
                if (pop == 50) counts[static_cast<size_t>(s[i] - 1)] += 1;
            }
        }
        if (pop == 50) {
            double chi = 0;
            // Each index is expected 2000 * 20 / 50 = 800 times.
            for (double c : counts) chi += (c - 800) * (c - 800) / 800;
            // Indices within one sample are distinct, so the counts vary less than independent
            // picks would: the statistic averages about 30 rather than 49. This makes the check
            // lenient toward correct output while still catching a favoured index.
            EXPECT_GT(1 - imsls_d_chi_squared_cdf(chi, 49), kMinP);
        }
    }
    std::vector<int64_t> all(30);
    // When the sample is as large as the population, only one ascending answer is possible.
    imsls_random_sample_indices(30, 30, U, all.data(), E);
    for (int64_t i = 0; i < 30; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], i + 1);
    // sphere: unit norms; a coordinate of the 3-sphere is uniform on (-1, 1)
    std::vector<double> sp(3 * 20000);
    imsls_d_random_sphere(20000, 3, U, sp.data(), E);
    std::vector<double> first;
    for (int i = 0; i < 20000; ++i) {
        const double* v = &sp[static_cast<size_t>(3 * i)];
        // Points are stored one after another, three coordinates each.
        ASSERT_NEAR(v[0] * v[0] + v[1] * v[1] + v[2] * v[2], 1.0, 1e-14);
        first.push_back(v[0]);
    }
    EXPECT_GT(ks_pvalue(first, [](double x) { return std::clamp((x + 1) / 2, 0.0, 1.0); }), kMinP);
    // multinomial: rows sum to the trials; the second category is binomial
    const float probs[4] = {0.1f, 0.25f, 0.4f, 0.25f};
    std::vector<int64_t> mn(4 * 20000), second;
    // Results come back row by row, four counts per trial set. The cast is there because the
    // parameter is a plain float pointer.
    imsls_f_random_multinomial(20000, 30, 4, const_cast<float*>(probs), U, mn.data(), E);
    for (int i = 0; i < 20000; ++i) {
        const int64_t* r = &mn[static_cast<size_t>(4 * i)];
        ASSERT_EQ(r[0] + r[1] + r[2] + r[3], 30);
        // Its probability 0.25 is exact in float, so the binomial reference uses the same value as
        // the sampler.
        second.push_back(r[1]);
    }
    EXPECT_GT(chi2_pvalue(
                  second, [](int64_t k) { return imsls_d_binomial_cdf(k, 30, 0.25); }, 0),
              kMinP);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandom, MultivariateNormalIsNormalsTimesTheFactor) {
    RecordBoth();
    // An upper triangular factor R stored by rows. The vectors are z times R, so their covariance
    // is the transpose of R times R.
    const double r[9] = {2, 0.5, -1, 0, 1.5, 0.25, 0, 0, 0.75};
    Reset(1, 4242);
    std::vector<double> v(3 * 100), z(3 * 100);
    imsls_d_random_normal_multivariate(100, 3, const_cast<double*>(r), U, v.data(), E);
    // Replays the same stream, so the 300 plain normals are the ones the multivariate call
    // consumed. This fixes the order of use as well: three consecutive normals per output row.
    Reset(1, 4242);
    imsls_d_random_normal(300, U, z.data(), E);
    for (int i = 0; i < 100; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            // Column j of the factor weights the normals; for j = 1 the sum is 0.5 z0 + 1.5 z1.
            for (int l = 0; l < 3; ++l) s += z[static_cast<size_t>(3 * i + l)] * r[3 * l + j];
            EXPECT_NEAR(v[static_cast<size_t>(3 * i + j)], s, 1e-15 * 8);
        }
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandom, ParameterErrorsNameTheirCondition) {
    RecordBoth();
    double d[4];
    int64_t i[4];
    // negative sums to exactly 1, so only the sign can be at fault, while probs is nonnegative and
    // sums to 1.2. Each array thus breaks a single rule.
    float probs[3] = {0.5f, 0.6f, 0.1f}, negative[2] = {1.5f, -0.5f};
    struct Case {
        std::function<void*()> call;
        const char* name;
    } cases[] = {
        {[&] { return (void*)imsls_d_random_uniform(-1, U, d, E); }, "STAT_NEED_N_GE_ZERO"},
        {[&] { return (void*)imsls_random_poisson(2, 0.0f, U, i, E); }, "STAT_NEED_POSITIVE_THETA"},
        {[&] { return (void*)imsls_d_random_chi_squared(2, 0.0, U, d, E); }, "STAT_DF_LE_0"},
        {[&] { return (void*)imsls_d_random_student_t(2, -1.0, U, d, E); }, "STAT_DF_LE_0"},
        {[&] { return (void*)imsls_d_random_exponential_mix(2, 0.0, 1.0, 0.5, U, d, E); },
         "STAT_THETA1_LE_0"},
        {[&] { return (void*)imsls_d_random_exponential_mix(2, 1.0, 2.0, 0.5, U, d, E); },
         "STAT_THETA2_GT_THETA1"},
        {[&] { return (void*)imsls_d_random_exponential_mix(2, 3.0, 1.0, -0.1, U, d, E); }, "STAT_P_LT_0"},
        {[&] { return (void*)imsls_d_random_exponential_mix(2, 3.0, 1.0, 1.6, U, d, E); }, "STAT_P_TOO_BIG"},
        {[&] { return (void*)imsls_random_sample_indices(5, 4, U, i, E); }, "STAT_BAD_SAMPLE_SIZE"},
        {[&] { return (void*)imsls_f_random_multinomial(1, 5, 2, negative, U, i, E); }, "STAT_PROBS_LT_ZERO"},
        {[&] { return (void*)imsls_f_random_multinomial(1, 5, 3, probs, U, i, E); },
         "STAT_PROBS_SUM_NOT_ONE"},
        {[&] { return (void*)imsls_d_random_gamma(2, -1.0, U, d, E); }, "STAT_SHAPE_PARAMETER_NEGATIVE"},
        {[&] { return (void*)imsls_d_random_beta(2, 1.0, 0.0, U, d, E); }, "STAT_NEED_POSITIVE_QIN_VALUE"},
        {[&] { return (void*)imsls_d_random_geometric(2, 0.0, U, i, E); }, "STAT_BAD_PROBABILITY_VALUE"},
        {[&] { return (void*)imsls_d_random_binomial(2, 5, 1.5, U, i, E); }, "STAT_BAD_PROBABILITY_VALUE"},
        {[&] { return (void*)imsls_d_random_hypergeometric(2, 5, 3, 4, U, i, E); },
         "STAT_LOT_SIZE_TOO_SMALL"},
        {[&] { return (void*)imsls_d_random_stable(2, 2.5, 0.0, U, d, E); }, "STAT_ALPHA_OUT_OF_RANGE"},
        {[&] { return (void*)imsls_d_random_sphere(2, 1, U, d, E); }, "STAT_BAD_DIMENSION_K"},
        {[&] { return (void*)imsls_d_random_uniform(int64_t{1} << 32, U, d, E); },
         "STAT_INTEGER_OUT_OF_RANGE"},
        {[&] { return (void*)imsls_d_random_uniform(2, int64_t{12345}, E); }, "STAT_UNKNOWN_OPTION"},
    };
    for (const Case& c : cases) {
        g_deliveries.clear();
        // The sentinel is restored before each call, so a write by one case can't affect the next.
        // It watches only the calls that are given d.
        std::fill(std::begin(d), std::end(d), -7.0);
        EXPECT_EQ(c.call(), nullptr) << c.name;
        // Accepts any severity from fatal upward, so the test depends on the name of the condition
        // rather than on its exact level.
        EXPECT_GE(imsls_n1rty(1), NUMLIB_FATAL) << c.name;
        EXPECT_EQ(LastName(), c.name);
        EXPECT_EQ(d[0], -7.0) << c.name;  // nothing written
    }
}

TEST(NumlibRandom, ResultsWithoutAnAddressAreHandedOut) {
    RecordBoth();
    Reset(1, 1);
    // Without a buffer option the library allocates the result and the caller must release it with
    // the library's own free function.
    double* u = imsls_d_random_uniform(3, E);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u[0], 16807 / 2147483647.0);
    imsl_free_allocated_memory(u);
    // A length of zero is not an error: the result is still a non-null pointer that has to be
    // freed.
    int64_t* pr = imsls_random_permutation(0, E);
    ASSERT_NE(pr, nullptr);
    imsl_free_allocated_memory(pr);
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibRandom, ExtremeParametersGiveSamplesInTheirSupport) {
    RecordBoth();
    Reset(1, 777);
    constexpr int n = 2000;
    std::vector<double> x(n);
    std::vector<int64_t> k(n);
    // Rejects NaN but lets an infinity through when the bound is HUGE_VAL. A failed ASSERT leaves
    // only the lambda, so the remaining distributions are still tried.
    auto finite_in = [&](double lo, double hi) {
        for (double v : x) {
            ASSERT_FALSE(std::isnan(v));
            ASSERT_GE(v, lo);
            ASSERT_LE(v, hi);
        }
    };
    auto ints_in = [&](int64_t lo, int64_t hi) {
        for (int64_t v : k) {
            ASSERT_GE(v, lo);
            ASSERT_LE(v, hi);
        }
    };
    imsls_d_random_beta(n, 1e-3, 1e-3, U, x.data(), E);
    // The ends are included, because with shapes this small the mass crowds against 0 and 1 and a
    // double can round onto them.
    finite_in(0, 1);
    imsls_d_random_beta(n, 1e6, 2.0, U, x.data(), E);
    finite_in(0, 1);
    imsls_d_random_gamma(n, 1e-3, U, x.data(), E);
    finite_in(0, HUGE_VAL);
    imsls_d_random_gamma(n, 1e12, U, x.data(), E);
    // The standard deviation is sqrt(1e12) = 1e6, so the bounds are 100000 deviations away and
    // catch only a wrong scale.
    finite_in(9e11, 1.1e12);
    imsls_d_random_von_mises(n, 1e-9, U, x.data(), E);
    finite_in(-kPi, kPi);
    imsls_d_random_von_mises(n, 1e9, U, x.data(), E);
    // At this concentration the spread is about 1 / sqrt(1e9), roughly 3.2e-5, which leaves some
    // 30 deviations on either side.
    finite_in(-1e-3, 1e-3);
    imsls_d_random_stable(n, 0.1, 1.0, U, x.data(), E);
    finite_in(0, HUGE_VAL);
    imsls_d_random_stable(n, 1.999, -1.0, U, x.data(), E);
    finite_in(-HUGE_VAL, HUGE_VAL);
    imsls_random_poisson(n, 1e12f, U, k.data(), E);
    ints_in(999000000000LL, 1001000000000LL);
    imsls_d_random_binomial(n, 2147483647, 0.5, U, k.data(), E);
    // The mean is about 1073741823.5 and the standard deviation about 23170, so both bounds are
    // more than 30 deviations out.
    ints_in(1073000000, 1074500000);
    imsls_d_random_binomial(n, 2147483647, 1e-9, U, k.data(), E);
    ints_in(0, 30);
    imsls_d_random_hypergeometric(n, 1000000000, 1000000000, 2147483647, U, k.data(), E);
    // The mean is 1e18 / 2147483647, about 465661288, with a standard deviation near 11500.
    ints_in(465000000, 466500000);
    imsls_d_random_hypergeometric(n, 5, 2147483646, 2147483647, U, k.data(), E);
    // Only one item in the lot is unmarked, so a draw of five contains at least four marked ones.
    ints_in(4, 5);
    imsls_d_random_logarithmic(n, 1 - 1e-12, U, k.data(), E);
    // With INT64_MAX as the upper bound, the lower one does the work: a value that wrapped round
    // to negative would fail it.
    ints_in(1, INT64_MAX);
    imsls_d_random_geometric(n, 1e-12, U, k.data(), E);
    ints_in(1, INT64_MAX);
    imsls_d_random_neg_binomial(n, 1e-3, 1e-6, U, k.data(), E);
    ints_in(0, INT64_MAX);
    std::vector<int64_t> s(100000);
    imsls_random_sample_indices(100000, 2147483647, U, s.data(), E);
    // Strictly ascending order also proves that the 100000 indices are distinct, so checking the
    // last one covers the upper limit for all of them.
    for (size_t i = 1; i < s.size(); ++i) ASSERT_LT(s[i - 1], s[i]);
    ASSERT_LE(s.back(), 2147483647);
    float probs[4] = {0, 1, 0, 0};
    imsls_f_random_multinomial(n / 4, 9, 4, probs, U, k.data(), E);
    // The second category has probability 1, so it must receive all nine trials in each of the 500
    // rows, with nothing leaking into the categories of probability zero.
    for (int i = 0; i < n / 4; ++i) ASSERT_EQ(k[static_cast<size_t>(4 * i + 1)], 9);
    EXPECT_TRUE(g_deliveries.empty());
}
