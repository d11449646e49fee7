// The option-list reader and the error-options entries.
#include <gtest/gtest.h>

#include <cstdarg>

#include "errors.hpp"
#include "options.hpp"
#include "recorder.h"

using numlib::Half;

namespace {

// Filled by probe and read by the tests after it returns; each read starts again from an empty
// list.
numlib::OptionList g_list;

void probe_proc() {}

// An entry whose required arguments take `used` words, accepting:
// 1 (integer), 2 (two integers), 3 (address), 4 (double), 5 (procedure), 6 (nothing).
int probe(int half, int64_t used, ...) {
    const Half h = half == NUMLIB_HALF_STAT ? Half::Stat : Half::Math;
    va_list ap;
    va_start(ap, used);
    const int done = numlib::run_entry(h, "imsl_probe", 0, [&] {
        static const numlib::OptionRule accepted[] = {{1, "i"}, {2, "ii"}, {3, "a"}, {4, "d"}, {5, "p"}, {6, ""}};
        // The value of used only claims that so many words are taken, which lets a test start near
        // the limit without passing that many arguments. After this call ap is only ended, not
        // read.
        g_list.read(h, "imsl_probe", static_cast<int>(used), std::nullopt, ap, accepted);
        return 1;
    });
    va_end(ap);
    return done;
}

}  // namespace

// Values are stored in the order of the rule's letters: code 2, with ii, gets INT32_MAX in v[0]
// and INT32_MIN in v[1], both limits being accepted. Starting from 2, the count reaches 15: six
// codes, six values and the closing 0.
TEST(NumlibOptions, EveryKindOfValueIsRead) {
    RecordBoth();
    int x = 0;
    ASSERT_EQ(1, probe(NUMLIB_HALF_MATH, 2, int64_t{1}, int64_t{-5}, int64_t{2}, int64_t{INT32_MAX},
                       int64_t{INT32_MIN}, int64_t{3}, &x, int64_t{4}, 2.5, int64_t{5}, &probe_proc, int64_t{6},
                       NUMLIB_END));
    ASSERT_EQ(6u, g_list.size());
    const numlib::Option *o = g_list.begin();
    EXPECT_EQ(-5, o[0].v[0].i);
    EXPECT_EQ(INT32_MAX, o[1].v[0].i);
    EXPECT_EQ(INT32_MIN, o[1].v[1].i);
    EXPECT_EQ(&x, o[2].v[0].a);
    EXPECT_EQ(2.5, o[3].v[0].d);
    EXPECT_EQ(&probe_proc, o[4].v[0].p);
    EXPECT_EQ(0, o[5].n);
    EXPECT_TRUE(g_deliveries.empty());
    // An empty list succeeds and drops the six options of the read before.
    EXPECT_EQ(1, probe(NUMLIB_HALF_MATH, 0, NUMLIB_END));
    EXPECT_EQ(0u, g_list.size());
}

// Errors of the reader: all terminal, naming the entry.
TEST(NumlibOptions, ReaderErrorsAreTerminal) {
    struct Case {
        const char *what;
        int (*call)(int half);
        int64_t math_code, stat_code;
    };
    // In the first case the 0 after code 1 is its value, not the end, so the reader gets as far as
    // 99. In the last, code 2 is word 60 and its first value word 61, so the second value is
    // refused before it is taken.
    const Case cases[] = {
        {"unknown code", [](int h) { return probe(h, 1, int64_t{1}, int64_t{0}, int64_t{99}, NUMLIB_END); },
         NUMLIB_MATH_UNKNOWN_OPTION, NUMLIB_STAT_UNKNOWN_OPTION},
        {"integer of 2^32 + 3",
         [](int h) { return probe(h, 1, int64_t{1}, (int64_t{1} << 32) + 3, NUMLIB_END); },
         NUMLIB_MATH_INTEGER_OUT_OF_RANGE, NUMLIB_STAT_INTEGER_OUT_OF_RANGE},
        {"no 0 within 61 words (the 62nd is 0)",
         [](int h) {
             // The six codes take words 56 to 61, so the closing 0 would be word 62 and is not
             // read.
             return probe(h, 55, int64_t{6}, int64_t{6}, int64_t{6}, int64_t{6}, int64_t{6}, int64_t{6}, NUMLIB_END);
         },
         NUMLIB_MATH_WRONG_NUM_ARGS, NUMLIB_STAT_MAJOR_VIOLATION},
        {"values would pass word 61",
         [](int h) { return probe(h, 59, int64_t{2}, int64_t{1}, int64_t{1}, NUMLIB_END); },
         NUMLIB_MATH_WRONG_NUM_ARGS, NUMLIB_STAT_MAJOR_VIOLATION},
    };
    for (int half : {NUMLIB_HALF_MATH, NUMLIB_HALF_STAT}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            RecordBoth();
            EXPECT_EQ(0, c.call(half));
            ASSERT_EQ(1u, g_deliveries.size());
            EXPECT_EQ(NUMLIB_TERMINAL, g_deliveries[0].type);
            EXPECT_EQ(half == NUMLIB_HALF_MATH ? c.math_code : c.stat_code, g_deliveries[0].code);
            EXPECT_NE(std::string::npos, g_deliveries[0].text.find("imsl_probe")) << g_deliveries[0].text;
        }
    }
    // The 0 as word 61 closes the list.
    RecordBoth();
    // Started one word lower, the same six codes end at word 60.
    EXPECT_EQ(1, probe(NUMLIB_HALF_MATH, 54, int64_t{6}, int64_t{6}, int64_t{6}, int64_t{6}, int64_t{6}, int64_t{6},
                       NUMLIB_END));
    EXPECT_TRUE(g_deliveries.empty());
}

TEST(NumlibOptions, ErrorOptionsRejectBadTypesAndUnknownCodesChangingNothing) {
    for (int half : {NUMLIB_HALF_MATH, NUMLIB_HALF_STAT}) {
        const bool m = half == NUMLIB_HALF_MATH;
        auto options = m ? imsl_error_options : imsls_error_options;
        const int64_t print = m ? NUMLIB_OPT_MATH_PRINT : NUMLIB_OPT_STAT_PRINT;
        const int64_t stop = m ? NUMLIB_OPT_MATH_STOP : NUMLIB_OPT_STAT_STOP;
        // Valid types run from 1 to 7; 0 and 8 are the nearest values outside.
        for (int64_t bad : {int64_t{0}, int64_t{8}, int64_t{-1}}) {
            RecordBoth();
            // The good option before the bad one is not applied either.
            options(print, int64_t{1}, int64_t{0}, stop, bad, int64_t{1}, NUMLIB_END);
            ASSERT_EQ(1u, g_deliveries.size());
            EXPECT_EQ(numlib::by_half(m ? Half::Math : Half::Stat, NUMLIB_MATH_BAD_ERROR_TYPE, NUMLIB_STAT_BAD_ERROR_TYPE), g_deliveries[0].code);
            EXPECT_EQ(m ? "imsl_error_options" : "imsls_error_options", g_deliveries[0].routine);
            numlib_error_settings s;
            numlib_error_query(half, &s);
            // The first option asked for 0 here; finding 1 shows that nothing is applied when a
            // later option is refused.
            EXPECT_EQ(1, s.print[1]);
        }
        RecordBoth();
        // The other half's code is unknown here.
        options(m ? int64_t{NUMLIB_OPT_STAT_PRINT} : int64_t{NUMLIB_OPT_MATH_PRINT}, int64_t{1}, int64_t{1},
                NUMLIB_END);
        ASSERT_EQ(1u, g_deliveries.size());
        EXPECT_EQ(numlib::by_half(m ? Half::Math : Half::Stat, NUMLIB_MATH_UNKNOWN_OPTION, NUMLIB_STAT_UNKNOWN_OPTION), g_deliveries[0].code);
        // The options entry holds its own error, so the type can be read back after the call.
        EXPECT_EQ(NUMLIB_TERMINAL, m ? imsl_n1rty(1) : imsls_n1rty(1));
    }
}

// Two options in one list change the statistical half alone: the mathematical half keeps print 1
// and stop 0 at the same types.
TEST(NumlibOptions, ErrorOptionsSetPrintStopAndPrinter) {
    RecordBoth();
    imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINT}, int64_t{2}, int64_t{0}, int64_t{NUMLIB_OPT_STAT_STOP},
                        int64_t{3}, int64_t{1}, NUMLIB_END);
    numlib_error_settings s, m;
    numlib_error_query(NUMLIB_HALF_STAT, &s);
    numlib_error_query(NUMLIB_HALF_MATH, &m);
    EXPECT_EQ(0, s.print[2]);
    EXPECT_EQ(1, s.stop[3]);
    EXPECT_EQ(1, m.print[2]);
    EXPECT_EQ(0, m.stop[3]);
    // RecordBoth leaves a printer installed; passing null goes back to the library's own, which
    // the query reports as null.
    EXPECT_NE(nullptr, s.printer);
    imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINTER}, nullptr, NUMLIB_END);
    numlib_error_query(NUMLIB_HALF_STAT, &s);
    EXPECT_EQ(nullptr, s.printer);
}
