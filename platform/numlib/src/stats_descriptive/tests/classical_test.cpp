// One and two normal samples and the sign test against R's t.test,
// var.test and binom.test (golden/classical_tests.R) in both precisions,
// NIST's AtmWtAg through the two-sample entry; normality and Wilcoxon tests
// against shapiro.test, nortest::lillie.test and wilcox.test
// (golden/rank_tests.R) and scipy's Pratt p-values (golden/pratt.py); the
// conditions; chi-squared goodness of fit against scipy's chisquare
// (golden/chisq_test.py) with a normal distribution function.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/statistics.h>

#include "recorder.h"

namespace {

// The inputs are kept in double and rounded to the tested precision by run_one. The order of want
// has to match the list that run_one returns.
struct OneCase {
    std::vector<double> x;
    double conf_mean, conf_var, mu0, var0;
    std::vector<double> want;  // mean, sd, ci mean, ci var, chi (3), t (3)
};
// The golden file is included once per kind of case; the macro defined around the include selects
// which cases it yields.
const std::vector<OneCase> kOne = {
#define ONE_SAMPLE
#include "golden/classical_tests_golden.inc"
#undef ONE_SAMPLE
};

// want holds 27 values in the order of the list returned by run_two, from the difference of the
// means to the F statistic and its p-value.
struct TwoCase {
    std::vector<double> x1, x2;
    double conf_mean, conf_var, delta0, var0;
    std::vector<double> want;
};
const std::vector<TwoCase> kTwo = {
#define TWO_SAMPLE
#include "golden/classical_tests_golden.inc"
#undef TWO_SAMPLE
};

// percentile is the hypothesised value and prob the probability it is tested at; n_pos, n_zero and
// p are the expected results.
struct SignCase {
    std::vector<double> x;
    double percentile, prob;
    int64_t n_pos, n_zero;
    double p;
};
const std::vector<SignCase> kSign = {
#define SIGN_TEST
#include "golden/classical_tests_golden.inc"
#undef SIGN_TEST
};

// The tolerance scales with the expected value: 0.5 at 1e-10 allows an error of 5e-11. The tiny
// constant keeps the bound above 0 when 0 is expected. A NaN on either side fails.
void expect_rel(double got, double want, double tol, const std::string &what) {
    EXPECT_NEAR(got, want, tol * std::fabs(want) + 1e-300) << what;
}

// Runs one case in precision T and returns all results as double, so that both precisions are
// compared with the same expected list.
template <class T>
std::vector<double> run_one(const OneCase &c) {
    std::vector<T> x(c.x.begin(), c.x.end());
    T cm = static_cast<T>(c.conf_mean), cv = static_cast<T>(c.conf_var), mu0 = static_cast<T>(c.mu0),
      v0 = static_cast<T>(c.var0);
    T sd = 0, cim[2] = {0, 0}, civ[2] = {0, 0}, chi[2] = {0, 0}, t[2] = {0, 0};
    int64_t chi_df = 0, t_df = 0;
    // The sample pointer is a typed parameter, so the call for the other precision would not
    // compile; if constexpr discards it. The lambda also appends the 0 that ends the option list.
    auto call = [&](auto... o) {
        if constexpr (sizeof(T) == sizeof(double))
            return imsls_d_normal_one_sample(static_cast<int64_t>(x.size()), x.data(), o..., int64_t{0});
        else
            return imsls_f_normal_one_sample(static_cast<int64_t>(x.size()), x.data(), o..., int64_t{0});
    };
    // Arguments behind the ellipsis are not converted to a parameter type, so each option code is
    // made int64_t here. Levels and hypotheses go in by address and must have type T.
    const T mean = call(int64_t{NUMLIB_STAT_HYP_VARIANCE}, &v0, int64_t{NUMLIB_STAT_CHI_SQ_TEST}, &chi_df, &chi[0],
                        &chi[1], int64_t{NUMLIB_STAT_CI_MEAN}, &cim[0], &cim[1], int64_t{NUMLIB_STAT_CI_VARIANCE},
                        &civ[0], &civ[1], int64_t{NUMLIB_STAT_CONF_MEAN_2}, &cm, int64_t{NUMLIB_STAT_CONF_VAR_2}, &cv,
                        int64_t{NUMLIB_STAT_STD_DEV}, &sd, int64_t{NUMLIB_STAT_HYP_MEAN}, &mu0,
                        int64_t{NUMLIB_STAT_T_TEST}, &t_df, &t[0], &t[1]);
    // Twelve values, with the degrees of freedom converted from int64_t. A change of order here
    // needs the same change in the golden data.
    return {static_cast<double>(mean), sd, cim[0], cim[1], civ[0], civ[1], static_cast<double>(chi_df), chi[0],
            chi[1], static_cast<double>(t_df), t[0], t[1]};
}

// Both precisions run on each case and must deliver no condition. The float tolerance is far wider
// because the data and the levels are themselves rounded to float.
TEST(NormalSamples, OneSampleMatchesR) {
    for (const OneCase &c : kOne) {
        RecordBoth();
        const std::vector<double> d = run_one<double>(c), f = run_one<float>(c);
        EXPECT_TRUE(g_deliveries.empty());
        // The loop follows the golden list, which may therefore hold at most the 12 values that
        // run_one returns.
        for (size_t k = 0; k < c.want.size(); ++k) {
            expect_rel(d[k], c.want[k], 1e-10, "double " + std::to_string(k));
            expect_rel(f[k], c.want[k], 2e-5, "float " + std::to_string(k));
        }
    }
}

// Requests all outputs of the two-sample entry in a single call, so the test also covers a long
// list of options given together.
template <class T>
std::vector<double> run_two(const TwoCase &c) {
    std::vector<T> x1(c.x1.begin(), c.x1.end()), x2(c.x2.begin(), c.x2.end());
    T cm = static_cast<T>(c.conf_mean), cv = static_cast<T>(c.conf_var), d0 = static_cast<T>(c.delta0),
      v0 = static_cast<T>(c.var0);
    // None of these has a starting value: each one must be requested in the option list below
    // before it is returned.
    T means[2], sds[2], pooled, ce[2], cu[2], te[2], tu[3], cc[2], chi[2], cr[2], f[2];
    int64_t te_df, chi_df, f_df[2];
    auto call = [&](auto... o) {
        if constexpr (sizeof(T) == sizeof(double))
            return imsls_d_normal_two_sample(static_cast<int64_t>(x1.size()), x1.data(),
                                             static_cast<int64_t>(x2.size()), x2.data(), o..., int64_t{0});
        else
            return imsls_f_normal_two_sample(static_cast<int64_t>(x1.size()), x1.data(),
                                             static_cast<int64_t>(x2.size()), x2.data(), o..., int64_t{0});
    };
    // The order of the options is free, but the addresses after each code must follow in the
    // number and order that the code expects, for example three for the unequal-variance t test
    // and four for the F test.
    const T diff =
        call(int64_t{NUMLIB_STAT_CONF_MEAN_2}, &cm, int64_t{NUMLIB_STAT_HYP_MEAN}, &d0, int64_t{NUMLIB_STAT_CONF_VAR_2},
             &cv, int64_t{NUMLIB_STAT_HYP_VARIANCE}, &v0, int64_t{NUMLIB_STAT_MEANS}, &means[0], &means[1],
             int64_t{NUMLIB_STAT_CI_DIFF_EQUAL}, &ce[0], &ce[1], int64_t{NUMLIB_STAT_CI_DIFF_UNEQUAL}, &cu[0], &cu[1],
             int64_t{NUMLIB_STAT_T_TEST_EQUAL}, &te_df, &te[0], &te[1], int64_t{NUMLIB_STAT_T_TEST_UNEQUAL}, &tu[0],
             &tu[1], &tu[2], int64_t{NUMLIB_STAT_POOLED_VARIANCE}, &pooled, int64_t{NUMLIB_STAT_CI_COMMON_VAR},
             &cc[0], &cc[1], int64_t{NUMLIB_STAT_CHI_SQ_TEST}, &chi_df, &chi[0], &chi[1],
             int64_t{NUMLIB_STAT_STD_DEVS}, &sds[0], &sds[1], int64_t{NUMLIB_STAT_CI_RATIO_VAR}, &cr[0], &cr[1],
             int64_t{NUMLIB_STAT_F_TEST}, &f_df[0], &f_df[1], &f[0], &f[1]);
    // The equal-variance t test gives its degrees of freedom as an integer, while the unequal one
    // gives them as a T in tu[0], since they are generally fractional.
    return {static_cast<double>(diff), means[0], means[1], sds[0], sds[1], pooled, ce[0], ce[1], cu[0], cu[1],
            static_cast<double>(te_df), te[0], te[1], tu[0], tu[1], tu[2], cc[0], cc[1],
            static_cast<double>(chi_df), chi[0], chi[1], cr[0], cr[1], static_cast<double>(f_df[0]),
            static_cast<double>(f_df[1]), f[0], f[1]};
}

TEST(NormalSamples, TwoSamplesMatchR) {
    for (const TwoCase &c : kTwo) {
        RecordBoth();
        const std::vector<double> d = run_two<double>(c), f = run_two<float>(c);
        EXPECT_TRUE(g_deliveries.empty());
        // A length mismatch stops the test here, before the loop indexes both lists.
        ASSERT_EQ(d.size(), c.want.size());
        for (size_t k = 0; k < c.want.size(); ++k) {
            expect_rel(d[k], c.want[k], 1e-10, "double " + std::to_string(k));
            expect_rel(f[k], c.want[k], 2e-5, "float " + std::to_string(k));
        }
    }
}

// Digits of agreement with a certified value.
double digits(double got, double want) {
    // An exact match would take the logarithm of 0; 17 is above any threshold the tests ask for.
    if (got == want) return 17;
    // For example 1.001 against 1 has a relative error of 0.001 and scores 3 digits. The certified
    // value must not be 0.
    return -std::log10(std::fabs(got - want) / std::fabs(want));
}

// A one-way analysis of variance with two groups is equivalent to the pooled t test: its
// within-group mean square is the pooled variance and its F is the square of t. This lets
// certified values for the former check the two-sample entry.
TEST(NormalSamples, AtmWtAgThroughTwoSamples) {
    std::ifstream in(NUMLIB_FIXTURES "/strd/AtmWtAg.dat");
    ASSERT_TRUE(in);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    double f_cert = 0, ms_within = 0;
    size_t data = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::istringstream s(lines[i]);
        std::string w1, w2;
        double df, ss, ms, f;
        // The first word identifies the row of the table and the second is read only to step over
        // it.
        s >> w1 >> w2;
        // The numbers are parsed only if the first word matches and are stored only if all of them
        // could be read; otherwise the certified value stays 0.
        if (w1 == "Between" && s >> df >> ss >> ms >> f) f_cert = f;
        if (w1 == "Within" && s >> df >> ss >> ms) ms_within = ms;
        // There is no break, so the last line that begins this way decides where the data start.
        if (lines[i].rfind("Data:", 0) == 0) data = i + 1;
    }
    // Observations are grouped by the instrument number in the first column.
    std::map<int, std::vector<double>> g;
    for (size_t i = data; i < lines.size(); ++i) {
        std::istringstream s(lines[i]);
        int k;
        double y;
        // Lines that do not hold an integer and a number, such as blank ones, are skipped.
        if (s >> k >> y) g[k].push_back(y);
    }
    // The call below passes 24 as the length of both samples, so the sizes have to be confirmed
    // first. A missing group would show up here as size 0.
    ASSERT_EQ(g[1].size(), 24u);
    ASSERT_EQ(g[2].size(), 24u);
    double pooled = 0, t[2];
    int64_t df = 0;
    RecordBoth();
    imsls_d_normal_two_sample(24, g[1].data(), 24, g[2].data(), int64_t{NUMLIB_STAT_POOLED_VARIANCE}, &pooled,
                              int64_t{NUMLIB_STAT_T_TEST_EQUAL}, &df, &t[0], &t[1], int64_t{0});
    EXPECT_TRUE(g_deliveries.empty());
    // 24 + 24 - 2 degrees of freedom for the pooled variance.
    EXPECT_EQ(df, 46);
    EXPECT_GE(digits(pooled, ms_within), 9.5) << pooled;
    // Squaring t drops its sign, so the order of the two groups does not matter.
    EXPECT_GE(digits(t[0] * t[0], f_cert), 9.5) << t[0] * t[0];
}

TEST(SignTest, MatchesBinomTest) {
    for (const SignCase &c : kSign) {
        // The entry takes a pointer to non-const data, so the constant golden case is copied.
        std::vector<double> x = c.x;
        double q = c.percentile, p = c.prob;
        // Neither count can be -1, so an output that was never written is noticed.
        int64_t pos = -1, zero = -1;
        RecordBoth();
        const double got = imsls_d_sign_test(static_cast<int64_t>(x.size()), x.data(), int64_t{NUMLIB_STAT_N_POSITIVE},
                                             &pos, int64_t{NUMLIB_STAT_N_ZERO}, &zero, int64_t{NUMLIB_STAT_PERCENTILE},
                                             &q, int64_t{NUMLIB_STAT_PERCENTAGE}, &p, int64_t{0});
        EXPECT_TRUE(g_deliveries.empty());
        EXPECT_EQ(pos, c.n_pos);
        EXPECT_EQ(zero, c.n_zero);
        expect_rel(got, c.p, 1e-10, "p");
    }
    // Without options: the median 0 at p = 1/2.
    float xf[] = {-1.5f, 2, 0.25f, 4, -0.5f, 1, 0, 2.5f, 3, -4};
    // Of the ten values 6 are positive, 3 negative and one is 0, which is dropped. The p-value is
    // the chance of 6 or more positives in 9: (84 + 36 + 9 + 1) / 512 = 0.25390625.
    expect_rel(imsls_f_sign_test(10, xf, int64_t{0}), 0.25390625, 1e-6, "float defaults");
}

TEST(ClassicalTests, ConditionsCarryTheirNames) {
    // The bad values sit right on the excluded bounds: a level of 100, a variance of 0 and a
    // probability of 1.
    double x[] = {1, 2, 3, 4}, bad_level = 100, bad_var = 0, bad_p = 1;
    // One faulty call and the condition it must raise. The lambdas capture nothing and so convert
    // to plain function pointers; the second argument carries the faulty option value where the
    // case needs one.
    struct Bad {
        const char *what;
        int64_t code;
        double (*call)(double *, double *);
    };
    const Bad cases[] = {
        {"one observation", NUMLIB_STAT_NOBS_MUST_BE_GE_TWO,
         [](double *x, double *) { return imsls_d_normal_one_sample(1, x, int64_t{0}); }},
        {"level 100", NUMLIB_STAT_ILLEGAL_CONF_LEVEL,
         [](double *x, double *v) {
             return imsls_d_normal_one_sample(4, x, int64_t{NUMLIB_STAT_CONF_MEAN_2}, v, int64_t{0});
         }},
        {"variance 0", NUMLIB_STAT_VARIANCE_POSITIVE,
         [](double *x, double *v) {
             return imsls_d_normal_two_sample(4, x, 3, x, int64_t{NUMLIB_STAT_HYP_VARIANCE}, v, int64_t{0});
         }},
        {"first sample short", NUMLIB_STAT_NOBSX_LT_ONE,
         [](double *x, double *) { return imsls_d_normal_two_sample(1, x, 3, x, int64_t{0}); }},
        {"second sample short", NUMLIB_STAT_NOBSY_LT_ONE,
         [](double *x, double *) { return imsls_d_normal_two_sample(3, x, 0, x, int64_t{0}); }},
        {"probability 1", NUMLIB_STAT_PROB_OUT_OF_RANGE,
         [](double *x, double *p) { return imsls_d_sign_test(4, x, int64_t{NUMLIB_STAT_PERCENTAGE}, p, int64_t{0}); }},
        {"no observations", NUMLIB_STAT_NOBS_LESS_THAN_ONE,
         [](double *x, double *) { return imsls_d_sign_test(0, x, int64_t{0}); }},
    };
    // Runs parallel to cases: entry i is handed to case i, and nullptr goes to the cases that
    // ignore it. A new case needs an entry at the same position.
    double *arg[] = {nullptr, &bad_level, &bad_var, nullptr, nullptr, &bad_p, nullptr};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].what);
        RecordBoth();
        // These entries report a terminal condition by returning NaN.
        EXPECT_TRUE(std::isnan(cases[i].call(x, arg[i])));
        // Must stop the test when nothing was recorded, since back() on an empty list is
        // undefined.
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, cases[i].code);
        EXPECT_EQ(g_deliveries.back().type, NUMLIB_TERMINAL);
    }
}

// w and p_sw are the Shapiro-Wilk statistic and p-value, d and p_l those of Lilliefors. A NaN in
// p_l marks a sample for which the Lilliefors part is skipped.
struct NormalityCase {
    std::vector<double> x;
    double w, p_sw, d, p_l;
};
const std::vector<NormalityCase> kNormality = {
#define NORMALITY
#include "golden/rank_tests_golden.inc"
#undef NORMALITY
};

struct RankSumCase {
    std::vector<double> x1, x2, want;  // p, rank sum
};
const std::vector<RankSumCase> kRankSum = {
#define RANK_SUM
#include "golden/rank_tests_golden.inc"
#undef RANK_SUM
};

struct SignRankCase {
    std::vector<double> x, want;  // p, W+
};
const std::vector<SignRankCase> kSignRank = {
#define SIGN_RANK
#include "golden/rank_tests_golden.inc"
#undef SIGN_RANK
};

// wplus is the sum of positive ranks and p the p-value, both for zeros treated by Pratt's method.
struct PrattCase {
    std::vector<double> x;
    double wplus, p;
};
// No selecting macro is needed, because this golden file serves a single list.
const std::vector<PrattCase> kPratt = {
#include "golden/pratt_golden.inc"
};

TEST(Normality, ShapiroWilkAndLillieforsMatchR) {
    for (const NormalityCase &c : kNormality) {
        // The cases have no names, so a failure is identified by its sample size.
        SCOPED_TRACE(c.x.size());
        std::vector<double> x = c.x;
        const int64_t n = static_cast<int64_t>(x.size());
        // Neither statistic can be negative, so -1 shows an output that was not written.
        double w = -1, d = -1;
        RecordBoth();
        expect_rel(imsls_d_normality_test(n, x.data(), int64_t{NUMLIB_STAT_SHAPIRO_WILK_W}, &w, int64_t{0}), c.p_sw,
                   1e-6, "Shapiro-Wilk p");
        expect_rel(w, c.w, 1e-6, "W");
        // The default is Shapiro-Wilk.
        expect_rel(imsls_d_normality_test(n, x.data(), int64_t{0}), c.p_sw, 1e-6, "default");
        std::vector<float> xf(x.begin(), x.end());
        // The float data are rounded copies, and the p-value reacts strongly to small changes in
        // W, hence the wide tolerance.
        float wf = -1;
        expect_rel(imsls_f_normality_test(n, xf.data(), int64_t{NUMLIB_STAT_SHAPIRO_WILK_W}, &wf, int64_t{0}), c.p_sw,
                   1e-3, "float Shapiro-Wilk p");
        if (!std::isnan(c.p_l)) {
            expect_rel(imsls_d_normality_test(n, x.data(), int64_t{NUMLIB_STAT_LILLIEFORS}, &d, int64_t{0}), c.p_l, 1e-6,
                       "Lilliefors p");
            expect_rel(d, c.d, 1e-12, "D");
            // Both given: Shapiro-Wilk only, the difference untouched.
            d = -1;
            expect_rel(imsls_d_normality_test(n, x.data(), int64_t{NUMLIB_STAT_LILLIEFORS}, &d,
                                              int64_t{NUMLIB_STAT_SHAPIRO_WILK_W}, &w, int64_t{0}),
                       c.p_sw, 1e-6, "both");
            // Compared exactly: any write to d, even of the right statistic, would fail.
            EXPECT_EQ(d, -1);
        }
        // Covers all calls made for this case since RecordBoth.
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(Wilcoxon, RankSumMatchesWilcoxTest) {
    for (const RankSumCase &c : kRankSum) {
        // Ten statistics come back. The test reads element 0, the rank sum of the first sample,
        // and element 5, which must be the very p-value returned.
        std::vector<double> x1 = c.x1, x2 = c.x2, st(10);
        RecordBoth();
        const double p = imsls_d_wilcoxon_rank_sum(static_cast<int64_t>(x1.size()), x1.data(),
                                                   static_cast<int64_t>(x2.size()), x2.data(),
                                                   int64_t{NUMLIB_STAT_WILCOXON_STATS}, st.data(), int64_t{0});
        expect_rel(p, c.want[0], 1e-10, "p");
        // Exact comparison is fine here: ranks, and the averages given to ties, are multiples of
        // one half and have no rounding error in double.
        EXPECT_EQ(st[0], c.want[1]);
        EXPECT_EQ(st[5], p);
        // Rank sums of both samples add to N(N + 1)/2.
        const double N = static_cast<double>(x1.size() + x2.size());
        // The same test with the samples exchanged, so that element 0 is now the rank sum of the
        // other sample. Sizes 3 and 4 would have to add to 7 * 8 / 2 = 28.
        std::vector<double> st2(10);
        imsls_d_wilcoxon_rank_sum(static_cast<int64_t>(x2.size()), x2.data(), static_cast<int64_t>(x1.size()),
                                  x1.data(), int64_t{NUMLIB_STAT_WILCOXON_STATS}, st2.data(), int64_t{0});
        EXPECT_EQ(st[0] + st2[0], N * (N + 1) / 2);
        std::vector<float> f1(x1.begin(), x1.end()), f2(x2.begin(), x2.end());
        // Called without the statistics, which also covers an empty option list.
        expect_rel(imsls_f_wilcoxon_rank_sum(static_cast<int64_t>(f1.size()), f1.data(),
                                             static_cast<int64_t>(f2.size()), f2.data(), int64_t{0}),
                   c.want[0], 1e-5, "float p");
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(Wilcoxon, SignedRankMatchesWilcoxTestAndPratt) {
    for (const SignRankCase &c : kSignRank) {
        std::vector<double> x = c.x, st(10), out(2);
        RecordBoth();
        // With a user array the entry returns that same array, so there is nothing to free. It
        // receives two p-values; the first is the one compared with R.
        EXPECT_EQ(imsls_d_wilcoxon_sign_rank(static_cast<int64_t>(x.size()), x.data(),
                                             int64_t{NUMLIB_OPT_STAT_RETURN_USER}, out.data(),
                                             int64_t{NUMLIB_STAT_WILCOXON_STATS}, st.data(), int64_t{0}),
                  out.data());
        expect_rel(out[0], c.want[0], 1e-10, "p");
        EXPECT_EQ(st[0], c.want[1]);
        EXPECT_TRUE(g_deliveries.empty());
    }
    // The second p-value of the result treats zeros by Pratt's method and is compared with scipy.
    for (const PrattCase &c : kPratt) {
        std::vector<double> x = c.x, st(10);
        // The fuzz value is passed by value, not by address. It must be written 0.0, since an
        // integer 0 behind the ellipsis would not be read as a double.
        double *out = imsls_d_wilcoxon_sign_rank(static_cast<int64_t>(x.size()), x.data(),
                                                 int64_t{NUMLIB_STAT_FUZZ_VALUE}, 0.0,
                                                 int64_t{NUMLIB_STAT_WILCOXON_STATS}, st.data(), int64_t{0});
        // A null result has to stop the test before it is indexed.
        ASSERT_NE(out, nullptr);
        expect_rel(out[1], c.p, 1e-10, "Pratt p");
        // Elements 6 and 8 hold the rank sum and p-value for Pratt's treatment, whereas element 0,
        // checked above, belongs to the other one.
        EXPECT_EQ(st[6], c.wplus);
        EXPECT_EQ(st[8], out[1]);
        // No user array was given, so the result belongs to the caller and is released once per
        // case.
        imsl_free_allocated_memory(out);
    }
}

TEST(RankTests, ConditionsCarryTheirNames) {
    // One sample per kind of fault: x is valid and is combined with bad lengths or options, tied
    // has no spread, and nan holds one missing value.
    double x[] = {1, 2, 3, 4}, tied[] = {2, 2, 2, 2, 2}, nan[] = {1, NAN, 3};
    // Here call returns a bool, because the entries fail in two ways: some return NaN, the signed
    // rank entry a null pointer. Each lambda tests for its own.
    struct Bad {
        const char *what;
        int64_t code;
        bool (*call)(double *, double *, double *);
    };
    const Bad cases[] = {
        {"two observations", NUMLIB_STAT_NOBS_LESS_THAN_THREE,
         [](double *x, double *, double *) { return std::isnan(imsls_d_normality_test(2, x, int64_t{0})); }},
        {"Lilliefors with four", NUMLIB_STAT_NEED_AT_LEAST_5,
         [](double *x, double *, double *) {
             // Only the address of d matters; the call is expected to fail because of the four
             // observations.
             double d;
             return std::isnan(imsls_d_normality_test(4, x, int64_t{NUMLIB_STAT_LILLIEFORS}, &d, int64_t{0}));
         }},
        {"all tied", NUMLIB_STAT_ALL_OBS_TIED,
         [](double *, double *t, double *) { return std::isnan(imsls_d_normality_test(5, t, int64_t{0})); }},
        {"NaN", NUMLIB_STAT_NAN_NOT_ALLOWED,
         [](double *, double *, double *n) { return std::isnan(imsls_d_normality_test(3, n, int64_t{0})); }},
        {"empty sample", NUMLIB_STAT_NOBSX_NOBSY_LT_ONE,
         [](double *x, double *, double *) { return std::isnan(imsls_d_wilcoxon_rank_sum(4, x, 0, x, int64_t{0})); }},
        {"negative fuzz", NUMLIB_STAT_NEGATIVE_FUZZ,
         [](double *x, double *, double *) {
             // The fuzz value is again passed as a double by value, hence -1.0 and not -1.
             return imsls_d_wilcoxon_sign_rank(4, x, int64_t{NUMLIB_STAT_FUZZ_VALUE}, -1.0, int64_t{0}) == nullptr;
         }},
        {"null statistics", NUMLIB_STAT_UNEXPECTED_NULL_POINTER,
         [](double *x, double *, double *) {
             return imsls_d_wilcoxon_sign_rank(4, x, int64_t{NUMLIB_STAT_WILCOXON_STATS}, nullptr, int64_t{0}) ==
                    nullptr;
         }},
    };
    // Each case gets all three samples and uses the one it needs, so no parallel argument list is
    // required.
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        EXPECT_TRUE(c.call(x, tied, nan));
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
    }
}

// cuts holds one value fewer than there are cells. range is either empty, for the whole line, or a
// pair of lower and upper bound; params is the number of estimated parameters.
struct ChisqCase {
    std::vector<double> x, cuts, range;
    int64_t params;
    std::vector<double> obs, expected;
    double chi, p;
};
const std::vector<ChisqCase> kChisq = {
#include "golden/chisq_test_golden.inc"
};

// erfc keeps its relative precision in the lower tail, where 1 minus a value close to 1 would
// cancel. At x = 0 it gives 0.5 * 1 = 0.5.
double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
// Evaluated in double and rounded once, so the float test is not burdened with the error of a
// float erfc.
float normal_cdf_f(float x) { return static_cast<float>(normal_cdf(x)); }
int g_cdf_calls = 0;
// Chosen for its simple inverse, log(q / (1 - q)), which gives the exact cut points to compare
// with.
double logistic_cdf(double x) {
    ++g_cdf_calls;
    return 1 / (1 + std::exp(-x));
}

TEST(ChiSquaredTest, MatchesChisquareWithDdof) {
    for (const ChisqCase &c : kChisq) {
        // Four cut points make five cells, so the per-cell arrays are one longer than cuts.
        std::vector<double> x = c.x, cuts = c.cuts, obs(cuts.size() + 1), ex(cuts.size() + 1), contrib(cuts.size() + 1);
        double chi = 0, df = 0;
        const int64_t n = static_cast<int64_t>(x.size()), k = static_cast<int64_t>(cuts.size() + 1);
        double lo = c.range.empty() ? 0 : c.range[0], hi = c.range.empty() ? 0 : c.range[1];
        // The first optional code differs between the calls below: with a range it is followed by
        // the two bounds, without one by the array for the counts. Code and following arguments
        // must therefore switch on the same condition.
        const int64_t rcode = c.range.empty() ? NUMLIB_STAT_CELL_COUNTS : NUMLIB_STAT_RANGE;
        RecordBoth();
        // Both calls ask for the same outputs; a range adds its two bounds. The number of
        // parameters goes in by value as int64_t, unlike the outputs, which are addresses.
        const double p = c.range.empty()
                             ? imsls_d_chi_squared_test(normal_cdf, n, k, x.data(), int64_t{NUMLIB_STAT_CUTPOINTS_USER},
                                                        cuts.data(), int64_t{NUMLIB_STAT_N_PARAMETERS}, c.params,
                                                        rcode, obs.data(), int64_t{NUMLIB_STAT_CELL_EXPECTED}, ex.data(),
                                                        int64_t{NUMLIB_STAT_CELL_CHI_SQ}, contrib.data(),
                                                        int64_t{NUMLIB_STAT_CHI_SQ_DF}, &df,
                                                        int64_t{NUMLIB_STAT_CHI_SQUARED}, &chi, int64_t{0})
                             : imsls_d_chi_squared_test(normal_cdf, n, k, x.data(), int64_t{NUMLIB_STAT_CUTPOINTS_USER},
                                                        cuts.data(), int64_t{NUMLIB_STAT_N_PARAMETERS}, c.params,
                                                        rcode, &lo, &hi, int64_t{NUMLIB_STAT_CELL_COUNTS}, obs.data(),
                                                        int64_t{NUMLIB_STAT_CELL_EXPECTED}, ex.data(),
                                                        int64_t{NUMLIB_STAT_CELL_CHI_SQ}, contrib.data(),
                                                        int64_t{NUMLIB_STAT_CHI_SQ_DF}, &df,
                                                        int64_t{NUMLIB_STAT_CHI_SQUARED}, &chi, int64_t{0});
        expect_rel(p, c.p, 1e-10, "p");
        expect_rel(chi, c.chi, 1e-12, "chi-squared");
        // Five cells with one estimated parameter leave 5 - 1 - 1 = 3 degrees of freedom.
        EXPECT_EQ(df, static_cast<double>(k - 1 - c.params));
        double sum = 0, esum = 0;
        for (size_t i = 0; i < obs.size(); ++i) {
            // Counts are whole numbers and are compared exactly.
            EXPECT_EQ(obs[i], c.obs[i]);
            expect_rel(ex[i], c.expected[i], 1e-12, "expected");
            sum += contrib[i];
            esum += ex[i];
        }
        // Contributions sum to chi-squared; expected counts to N.
        expect_rel(sum, chi, 1e-14, "sum of contributions");
        // This must hold with a range too, where the cells do not cover the whole line.
        expect_rel(esum, static_cast<double>(n), 1e-14, "sum of expected");
        // Single precision: the data rounded to float, the counts unchanged.
        std::vector<float> xf(x.begin(), x.end()), cf(cuts.begin(), cuts.end());
        float lf = static_cast<float>(lo), hf = static_cast<float>(hi);
        // Only the p-value is checked here, and the options are reduced to those that affect it.
        const float pf = c.range.empty()
                             ? imsls_f_chi_squared_test(normal_cdf_f, n, k, xf.data(),
                                                        int64_t{NUMLIB_STAT_CUTPOINTS_USER}, cf.data(),
                                                        int64_t{NUMLIB_STAT_N_PARAMETERS}, c.params, int64_t{0})
                             : imsls_f_chi_squared_test(normal_cdf_f, n, k, xf.data(),
                                                        int64_t{NUMLIB_STAT_CUTPOINTS_USER}, cf.data(),
                                                        int64_t{NUMLIB_STAT_N_PARAMETERS}, c.params,
                                                        int64_t{NUMLIB_STAT_RANGE}, &lf, &hf, int64_t{0});
        expect_rel(pf, c.p, 1e-5, "float p");
    }
}

TEST(ChiSquaredTest, EquiprobableCutpointsInvertTheDistribution) {
    // Sixteen values, so the expected count per cell is 16 / k whatever the data are.
    std::vector<double> x = {-2.5, -1.7, -1.1, -0.9, -0.4, -0.3, -0.1, 0.2, 0.3, 0.6, 0.8, 1.2, 1.4, 2.2, 3.1, -0.6};
    for (int64_t k : {2, 4, 7}) {
        std::vector<double> cuts(static_cast<size_t>(k - 1)), ex(static_cast<size_t>(k));
        RecordBoth();
        // With the equal cut point option, cuts is an output: the entry fills it with k - 1 values
        // found from the distribution function alone.
        imsls_d_chi_squared_test(logistic_cdf, 16, k, x.data(), int64_t{NUMLIB_STAT_CUTPOINTS_USER}, cuts.data(),
                                 int64_t{NUMLIB_STAT_EQUAL_CUTPOINTS}, int64_t{NUMLIB_STAT_CELL_EXPECTED}, ex.data(),
                                 int64_t{0});
        // Cut point i lies where the distribution reaches i / k, that is at log(i / (k - i)). For
        // k = 4 these are log(1/3) = -1.0986, 0 and 1.0986.
        for (int64_t i = 1; i < k; ++i)
            EXPECT_NEAR(cuts[static_cast<size_t>(i - 1)], std::log(static_cast<double>(i) / static_cast<double>(k - i)),
                        1e-12)
                << k << " " << i;
        // Equal probabilities mean equal expected counts: 8 for k = 2, 4 for k = 4 and about 2.286
        // for k = 7.
        for (double e : ex) EXPECT_NEAR(e, 16.0 / static_cast<double>(k), 1e-12);
    }
}

TEST(ChiSquaredTest, ConditionsCarryTheirNames) {
    // cuts decreases and lo exceeds hi on purpose. The cases with two cells use only the first cut
    // point, so the wrong order does not show there.
    double x[] = {0, 1, 2}, cuts[] = {0.5, 0.2}, lo = 1, hi = 0;
    struct Bad {
        const char *what;
        int64_t code;
        double (*call)(double *, double *, double *, double *);
    };
    const Bad cases[] = {
        {"one cell", NUMLIB_STAT_NEED_N_CATEGORIES_GE_TWO,
         [](double *x, double *c, double *, double *) {
             // A single cell would also have no degrees of freedom, but the condition on the
             // number of cells is the one expected.
             return imsls_d_chi_squared_test(normal_cdf, 3, 1, x, int64_t{NUMLIB_STAT_CUTPOINTS_USER}, c, int64_t{0});
         }},
        {"negative parameters", NUMLIB_STAT_NEED_N_PARAMETERS_GE_ZERO,
         [](double *x, double *c, double *, double *) {
             return imsls_d_chi_squared_test(normal_cdf, 3, 2, x, int64_t{NUMLIB_STAT_CUTPOINTS_USER}, c,
                                             int64_t{NUMLIB_STAT_N_PARAMETERS}, int64_t{-1}, int64_t{0});
         }},
        {"no degrees of freedom", NUMLIB_STAT_DF_LE_0,
         [](double *x, double *c, double *, double *) {
             // Three cells less 1 and less 2 parameters leave 0 degrees of freedom. The cut points
             // decrease here as well, so this condition has to be found before that one.
             return imsls_d_chi_squared_test(normal_cdf, 3, 3, x, int64_t{NUMLIB_STAT_CUTPOINTS_USER}, c,
                                             int64_t{NUMLIB_STAT_N_PARAMETERS}, int64_t{2}, int64_t{0});
         }},
        {"decreasing cutpoints", NUMLIB_STAT_INCORRECT_CDF_2,
         [](double *x, double *c, double *, double *) {
             return imsls_d_chi_squared_test(normal_cdf, 3, 3, x, int64_t{NUMLIB_STAT_CUTPOINTS_USER}, c, int64_t{0});
         }},
        {"empty range", NUMLIB_STAT_INCORRECT_CDF_3,
         [](double *x, double *c, double *lo, double *hi) {
             return imsls_d_chi_squared_test(normal_cdf, 3, 2, x, int64_t{NUMLIB_STAT_CUTPOINTS_USER}, c,
                                             int64_t{NUMLIB_STAT_RANGE}, lo, hi, int64_t{0});
         }},
        {"not a distribution", NUMLIB_STAT_INCORRECT_CDF_1,
         [](double *x, double *c, double *, double *) {
             // At the cut point 0.5 this function gives 1.5, which no probability can reach.
             return imsls_d_chi_squared_test([](double v) { return 2 * v + 0.5; }, 3, 2, x,
                                             int64_t{NUMLIB_STAT_CUTPOINTS_USER}, c, int64_t{0});
         }},
        {"never reaches its levels", NUMLIB_STAT_NO_BOUND_AFTER_100_TRYS,
         [](double *x, double *c, double *, double *) {
             // The function never exceeds 0.2, while two equally probable cells need the point
             // where it reaches 0.5, so the search for a bound has to give up.
             return imsls_d_chi_squared_test([](double v) { return v > 0 ? 0.2 : 0.1; }, 3, 2, x,
                                             int64_t{NUMLIB_STAT_CUTPOINTS_USER}, c,
                                             int64_t{NUMLIB_STAT_EQUAL_CUTPOINTS}, int64_t{0});
         }},
    };
    for (const Bad &c : cases) {
        SCOPED_TRACE(c.what);
        RecordBoth();
        // All cases get the same four arguments, and only the range case looks at the bounds.
        EXPECT_TRUE(std::isnan(c.call(x, cuts, &lo, &hi)));
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(g_deliveries.back().code, c.code);
    }
}

}  // namespace
