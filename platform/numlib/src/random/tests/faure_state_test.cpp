// Faure points against Boost.Random's generator, and the check of states
// handed back by callers.
#include <gtest/gtest.h>
#include <numlib/faure.h>
#include <numlib/numlib.h>

#include <boost/random/faure.hpp>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "recorder.h"

// Steps the Faure generator beside Boost's and compares the points, then probes which states and
// arguments the library refuses. A state comes from the init call, is advanced point by point into
// a caller's buffer and ends with the free call. The refusal cases are judged by the error type
// and the recorded deliveries, so the list is emptied before a case that looks up its last entry.
TEST(NumlibFaureState, PointsEqualBoostRandomsFaure) {
    RecordBoth();
    for (int64_t d = 1; d <= 8; ++d) {
        SCOPED_TRACE(d);
        Imsls_faure* s = imsls_faure_sequence_init(d, NUMLIB_END);
        ASSERT_NE(s, nullptr);
        boost::random::faure ref(static_cast<std::size_t>(d));
        // The first point after init has index skip + 1, so the reference starts there. Each ref()
        // call then yields one coordinate, and the inner loop must draw exactly d of them to stay
        // in step.
        ref.seed(static_cast<uint64_t>(s->skip + 1));
        std::vector<double> p(static_cast<size_t>(d));
        for (int i = 0; i < 10000; ++i) {
            imsls_d_faure_next_point(s, int64_t{NUMLIB_OPT_RETURN_USER}, p.data(), NUMLIB_END);
            for (int64_t j = 0; j < d; ++j)
                ASSERT_NEAR(p[static_cast<size_t>(j)], ref(), 1e-14) << i << " " << j;
        }
        imsls_faure_sequence_free(s);
    }
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibFaureState, TheCheckRefusesEveryChangedMember) {
    RecordBoth();
    Imsls_faure* s = imsls_faure_sequence_init(3, int64_t{NUMLIB_OPT_FAURE_SKIP}, int64_t{1000}, NUMLIB_END);
    ASSERT_NE(s, nullptr);
    double p[3];
    for (int i = 0; i < 7; ++i) imsls_d_faure_next_point(s, int64_t{NUMLIB_OPT_RETURN_USER}, p, NUMLIB_END);
    EXPECT_EQ(numlib_faure_state_check(s), 1);
    const int64_t k = s->ndigits, d = s->dimension;
    struct Change {
        const char* what;
        std::function<void(Imsls_faure&)> edit;
    } changes[] = {
        {"digit equal to the base", [](Imsls_faure& t) { t.digits[0] = t.base; }},
        {"digit changed", [](Imsls_faure& t) { t.digits[1] = (t.digits[1] + 1) % t.base; }},
        {"base 4", [](Imsls_faure& t) { t.base = 4; }},
        {"base 5 (digits differ)", [](Imsls_faure& t) { t.base = 5; }},
        {"k off by one", [](Imsls_faure& t) { t.ndigits -= 1; }},
        {"binomial entry", [k](Imsls_faure& t) { t.binomial[2 * k + 1] += 1; }},
        {"binomial above the diagonal", [k](Imsls_faure& t) { t.binomial[k - 1] = 1; }},
        {"power entry", [k, d](Imsls_faure& t) { t.powers[k * d + 2] += 1; }},
        {"counter digit at the base", [](Imsls_faure& t) { t.counter[1] = t.base; }},
        {"counter negative", [](Imsls_faure& t) { t.counter[0] = -1; }},
        {"counter changed", [](Imsls_faure& t) { t.counter[0] = (t.counter[0] + 1) % t.base; }},
        {"dimension above the base", [](Imsls_faure& t) { t.dimension = t.base + 1; }},
        {"dimension 0", [](Imsls_faure& t) { t.dimension = 0; }},
        {"scale", [](Imsls_faure& t) { t.scale *= 2; }},
        {"skip 0", [](Imsls_faure& t) { t.skip = 0; }},
        {"null array", [](Imsls_faure& t) { t.powers = nullptr; }},
    };
    // The arrays follow the struct in one block: k * d digits, k counter digits, a k by k binomial
    // table and 2 * k * d words of powers. The pointer offsets below repeat this order.
    const size_t words = static_cast<size_t>(k * d + k + k * k + 2 * k * d);
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        std::vector<int64_t> copy(reinterpret_cast<int64_t*>(s + 1),
                                  reinterpret_cast<int64_t*>(s + 1) + words);
        // The struct copy still points into the arrays of s; without the four new pointers an edit
        // would damage s and spoil the later cases.
        Imsls_faure t = *s;
        t.digits = copy.data();
        t.counter = t.digits + k * d;
        t.binomial = t.counter + k;
        t.powers = t.binomial + k * k;
        // The untouched copy has to pass first, so that the refusal after the edit can only come
        // from that edit.
        ASSERT_EQ(numlib_faure_state_check(&t), 1);
        c.edit(t);
        g_deliveries.clear();
        EXPECT_EQ(numlib_faure_state_check(&t), 0);
        EXPECT_EQ(imsls_n1rty(1), NUMLIB_TERMINAL);
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_STREQ(numlib_error_name(g_deliveries.back().half, g_deliveries.back().code),
                     "STAT_ARG_OUT_OF_RANGE");
    }
    imsls_faure_sequence_free(s);
}

TEST(NumlibFaureState, InitLimitsTheDimensionAndBase) {
    RecordBoth();
    for (int64_t d : {int64_t{0}, int64_t{2147483648LL}, INT64_MAX}) {
        g_deliveries.clear();
        EXPECT_EQ(imsls_faure_sequence_init(d, NUMLIB_END), nullptr) << d;
        EXPECT_EQ(imsls_n1rty(1), NUMLIB_TERMINAL);
    }
    // 4294967311 is a prime above 2^32, so its size and not a factor is the reason for refusal.
    EXPECT_EQ(imsls_faure_sequence_init(1, int64_t{NUMLIB_OPT_FAURE_BASE}, int64_t{4294967311LL}, NUMLIB_END),
              nullptr);
    // the largest prime base: one digit, skip 1, b - 2 points left
    Imsls_faure* s =
        imsls_faure_sequence_init(2, int64_t{NUMLIB_OPT_FAURE_BASE}, int64_t{2147483647}, NUMLIB_END);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->ndigits, 1);
    EXPECT_EQ(numlib_faure_state_check(s), 1);
    imsls_faure_sequence_free(s);
}
