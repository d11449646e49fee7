// Error types, delivery, held severity, stop settings and callbacks of both halves.
#include <gtest/gtest.h>

#include <initializer_list>

#include "errors.hpp"
#include "numlib_test_entry.h"
#include "recorder.h"

using numlib::Half;

namespace {

const char *EntryName(int half) { return half == NUMLIB_HALF_MATH ? "imsl_test_raise" : "imsls_test_raise"; }

int N1rty(int half) { return half == NUMLIB_HALF_MATH ? imsl_n1rty(1) : imsls_n1rty(1); }

// The options entry takes its integers as 64-bit words, so the code, type and flag are widened by
// hand; through the ellipsis a bool would arrive as a plain int.
void SetPrint(int half, int type, bool on) {
    if (half == NUMLIB_HALF_MATH)
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINT}, int64_t{type}, int64_t{on}, NUMLIB_END);
    else
        imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINT}, int64_t{type}, int64_t{on}, NUMLIB_END);
}

void SetStop(int half, int type, bool on) {
    if (half == NUMLIB_HALF_MATH)
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_STOP}, int64_t{type}, int64_t{on}, NUMLIB_END);
    else
        imsls_error_options(int64_t{NUMLIB_OPT_STAT_STOP}, int64_t{type}, int64_t{on}, NUMLIB_END);
}

// Raises the given types in order inside one entry of the half.
int RaiseSequence(Half h, std::initializer_list<int> types) {
    // The codes run 1001, 1002 and so on, so a held code tells which raise won. A type 5 throws
    // out of the loop: the types after it are not raised and the entry returns 0, not 1.
    return numlib::run_entry(h, "seq", 0, [&] {
        int64_t code = 1000;
        for (int t : types) numlib::raise(h, t, ++code, "error %d", t);
        return 1;
    });
}

}  // namespace

// Every type of both halves, printed or not: when it is delivered, what the
// half then holds, and that a " " level clears it.
TEST(NumlibErrors, EveryTypeOfBothHalvesPrintedOrNot) {
    for (int half : {NUMLIB_HALF_MATH, NUMLIB_HALF_STAT}) {
        const int other = 1 - half;
        for (int type = 1; type <= 7; ++type) {
            for (bool print : {true, false}) {
                SCOPED_TRACE(testing::Message() << "half " << half << " type " << type << " print " << print);
                RecordBoth();
                SetPrint(half, type, print);
                const int done = numlib_test_raise(half, type, 4242, "the text");
                // A terminal error unwinds to the entry's boundary, which gives the failure value
                // 0; after the other types the body runs on and returns 1.
                EXPECT_EQ(type == NUMLIB_TERMINAL ? 0 : 1, done);
                if (print) {
                    ASSERT_EQ(1u, g_deliveries.size());
                    const Delivery &d = g_deliveries[0];
                    EXPECT_EQ(half, d.half);
                    EXPECT_EQ(type, d.type);
                    EXPECT_EQ(4242, d.code);
                    EXPECT_EQ(EntryName(half), d.routine);
                    EXPECT_EQ("the text", d.text);
                    // 5, 6 and 7 when raised; 1 to 4 at the outermost return.
                    EXPECT_EQ(type >= 5, d.inside);
                } else {
                    EXPECT_TRUE(g_deliveries.empty());
                }
                // Held whether printed or not: the print setting governs delivery only.
                EXPECT_EQ(type, N1rty(half));
                EXPECT_EQ(0, N1rty(other));
                numlib_level_enter(half, " ");
                numlib_level_leave(half, " ");
                EXPECT_EQ(0, N1rty(half));
                EXPECT_EQ(print ? 1u : 0u, g_deliveries.size());
            }
        }
    }
}

// Types 6 and 7 rank with 3 and 4: {3, 6} ends holding 6 and {6, 3} ends holding 3, as the later
// of two equals wins, while {4, 3} keeps the 4. At the outermost return only the held error can be
// delivered, so the 3 of {3, 6} never reaches the printer and the total is one delivery.
TEST(NumlibErrors, HeldErrorIsTheMostSevereLaterEqualOnesReplacing) {
    struct Case {
        std::initializer_list<int> types;
        int held;
        int64_t code;               // of the held error (1001 for the first raised)
        unsigned delivered_at_end;  // deliveries after the entry's body (held type 1 to 4 only)
    };
    const Case cases[] = {
        {{1, 3, 2}, 3, 1002, 1}, {{4, 3}, 4, 1001, 1}, {{3, 6}, 6, 1002, 0}, {{6, 3}, 3, 1002, 1},
        {{7, 4}, 4, 1002, 1},    {{4, 7}, 7, 1002, 0}, {{2, 1}, 2, 1001, 1}, {{1, 1}, 1, 1002, 1},
        {{3, 5, 1}, 5, 1002, 0}, {{4, 2}, 4, 1001, 1},
    };
    for (Half h : {Half::Math, Half::Stat}) {
        for (const Case &c : cases) {
            RecordBoth();
            RaiseSequence(h, c.types);
            EXPECT_EQ(c.held, numlib::held_type(h));
            unsigned immediate = 0;
            // Types 5, 6 and 7 are delivered as they are raised, and nothing follows a 5. For {3,
            // 5, 1} this counts one; for {7, 4} also one, to which the held 4 adds a second at the
            // end.
            for (int t : c.types) {
                if (t >= 5) ++immediate;
                if (t == 5) break;
            }
            ASSERT_EQ(immediate + c.delivered_at_end, g_deliveries.size());
            if (c.delivered_at_end) {
                EXPECT_EQ(c.held, g_deliveries.back().type);
                EXPECT_EQ(c.code, g_deliveries.back().code);
            }
        }
    }
}

// The inner return only lowers the depth from 2 to 1, so the warning waits. When the outer entry
// returns, the delivery still names inner, the routine that raised it, and not the one whose
// return let it out.
TEST(NumlibErrors, NestedLevelsDeliverOnceAtTheOutermostReturn) {
    RecordBoth();
    numlib::run_entry(Half::Math, "outer", 0, [] {
        numlib::run_entry(Half::Math, "inner", 0, [] {
            numlib::raise(Half::Math, NUMLIB_WARNING, 1003, "inner warning");
            return 0;
        });
        EXPECT_TRUE(g_deliveries.empty());
        EXPECT_EQ(1, numlib::depth(Half::Math));
        return 0;
    });
    ASSERT_EQ(1u, g_deliveries.size());
    EXPECT_EQ("inner", g_deliveries[0].routine);
    EXPECT_EQ(0, numlib::depth(Half::Math));
}

// Terminated is caught at the inner boundary, so the outer body sees just the failure value 0 and
// goes on. The held type is still terminal after the outer entry returns normally, and the error,
// delivered when raised, is not delivered again there.
TEST(NumlibErrors, ATerminalErrorEndsOnlyItsOwnEntry) {
    RecordBoth();
    bool after_inner = false;
    numlib::run_entry(Half::Stat, "outer", 0, [&] {
        const int inner = numlib::run_entry(Half::Stat, "inner", 0, [] {
            numlib::terminal(Half::Stat, NUMLIB_STAT_MAJOR_VIOLATION, "stop here");
            return 1;
        });
        EXPECT_EQ(0, inner);
        after_inner = true;
        return 0;
    });
    EXPECT_TRUE(after_inner);
    EXPECT_EQ(NUMLIB_TERMINAL, imsls_n1rty(1));
    ASSERT_EQ(1u, g_deliveries.size());
}

TEST(NumlibErrors, EscapedExceptionsBecomeTerminalErrors) {
    RecordBoth();
    // The explicit int return type is needed because the body has no return statement: it would
    // otherwise be void, which run_entry could not return as its int.
    EXPECT_EQ(-1, numlib::run_entry(Half::Math, "alloc", -1, []() -> int { throw std::bad_alloc(); }));
    ASSERT_EQ(1u, g_deliveries.size());
    EXPECT_EQ(NUMLIB_TERMINAL, g_deliveries[0].type);
    EXPECT_EQ(NUMLIB_MATH_OUT_OF_MEMORY, g_deliveries[0].code);
    EXPECT_STREQ("MATH_OUT_OF_MEMORY", numlib_error_name(NUMLIB_HALF_MATH, g_deliveries[0].code));
    RecordBoth();
    EXPECT_EQ(-1, numlib::run_entry(Half::Stat, "other", -1, []() -> int { throw std::runtime_error("odd"); }));
    ASSERT_EQ(1u, g_deliveries.size());
    EXPECT_EQ(NUMLIB_STAT_MAJOR_VIOLATION, g_deliveries[0].code);
    EXPECT_EQ("Internal error: odd", g_deliveries[0].text);
}

// An entry called from a callback is an outermost call of its own and leaves
// the outer call's held error and depth as they were.
TEST(NumlibErrors, CallbackEntriesAreOutermostCallsOfTheirOwn) {
    for (Half h : {Half::Math, Half::Stat}) {
        const int half = static_cast<int>(h);
        RecordBoth();
        int inner_held = -1, inner_other = -1, inner_after_clear = -1;
        numlib::run_entry(h, "outer", 0, [&] {
            numlib::raise(h, NUMLIB_WARNING, 1003, "outer warning");
            numlib::run_entry(h, "middle", 0, [&] {
                // Two levels are open here; CallbackScope hides them on both halves, which is why
                // the depth is 0 inside. The inner fatal meets its own outermost return in the
                // callback, so it is delivered before the outer warning, though raised after it.
                numlib::call_user([&] {
                    EXPECT_EQ(0, numlib::depth(Half::Math));
                    EXPECT_EQ(0, numlib::depth(Half::Stat));
                    numlib_test_raise(half, NUMLIB_FATAL, 1004, "inner fatal");
                    inner_held = N1rty(half);
                    inner_other = N1rty(1 - half);
                    numlib_level_enter(half, " ");
                    numlib_level_leave(half, " ");
                    inner_after_clear = N1rty(half);
                });
                EXPECT_EQ(2, numlib::depth(h));
                EXPECT_EQ(NUMLIB_WARNING, N1rty(half));
                return 0;
            });
            return 0;
        });
        EXPECT_EQ(NUMLIB_FATAL, inner_held);
        EXPECT_EQ(0, inner_other);
        EXPECT_EQ(0, inner_after_clear);
        // The inner fatal at its own return, then the outer warning at the outer return.
        ASSERT_EQ(2u, g_deliveries.size());
        EXPECT_EQ(1004, g_deliveries[0].code);
        EXPECT_EQ(1003, g_deliveries[1].code);
        EXPECT_EQ("outer", g_deliveries[1].routine);
        EXPECT_EQ(NUMLIB_WARNING, N1rty(half));
        EXPECT_EQ(0, numlib::depth(h));
    }
}

// The check is asked before the callback, when stop is still false, and again after it, when the
// callback has set it. The second answer throws StopRequested, so reached stays 0 and run_entry
// returns its failure value 7.
TEST(NumlibErrors, StopCheckEndsTheEntryAfterItsCallback) {
    RecordBoth();
    static bool stop = false;
    numlib::set_stop_check([] { return stop; });
    int reached = 0;
    EXPECT_EQ(7, numlib::run_entry(Half::Math, "cb", 7, [&] {
        numlib::call_user([] { stop = true; });
        reached = 1;
        return 0;
    }));
    // The check is shared by every entry, so left in place it would outlive this test.
    numlib::set_stop_check(nullptr);
    stop = false;
    EXPECT_EQ(0, reached);
    EXPECT_EQ(0, numlib::depth(Half::Math));
}

// A stop requested inside a callback of an inner entry ends that entry only:
// its held note is dropped, the outer call's state is back and the outer
// entry goes on; requested in the outer callback it ends the outer entry.
TEST(NumlibErrors, StopRequestEndsTheInnermostEntry) {
    RecordBoth();
    int inner_after = 0, outer_after = 0;
    const int outer = numlib::run_entry(Half::Math, "outer", 5, [&] {
        numlib::raise(Half::Math, NUMLIB_WARNING, 1003, "outer warning");
        numlib::call_user([&] {
            // Depth starts at 0 in the callback, so this entry is outermost there and takes the
            // request itself; otherwise the check after the outer callback would see it and
            // outer_after would stay 0.
            numlib::run_entry(Half::Math, "inner", 0, [&] {
                numlib::raise(Half::Math, NUMLIB_NOTE, 1001, "inner note");
                numlib::call_user([] { numlib_request_stop(); });
                inner_after = 1;
                return 0;
            });
            EXPECT_EQ(0, imsl_n1rty(1));
        });
        outer_after = 1;
        EXPECT_EQ(1, numlib::depth(Half::Math));
        EXPECT_EQ(NUMLIB_WARNING, imsl_n1rty(1));
        // This time the request is made directly in the outer entry's callback, so the check after
        // it throws: outer_after keeps 1, the result is the failure value 5 and the held warning
        // is dropped undelivered.
        numlib::call_user([] { numlib_request_stop(); });
        outer_after = 2;
        return 0;
    });
    EXPECT_EQ(5, outer);
    EXPECT_EQ(0, inner_after);
    EXPECT_EQ(1, outer_after);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(0, numlib::depth(Half::Math));
    // Taken: the next entry is not stopped, nor is one after a request made
    // outside any entry.
    numlib_request_stop();
    // A leftover request would end the entry at the check before its first callback, leaving calls
    // at 0.
    int calls = 0;
    EXPECT_EQ(1, numlib::run_entry(Half::Math, "next", 0, [&] {
        numlib::call_user([&] { ++calls; });
        numlib::call_user([&] { ++calls; });
        return 1;
    }));
    EXPECT_EQ(2, calls);
}

TEST(NumlibErrors, IntegerWordsOutside32BitsAreTerminal) {
    RecordBoth();
    // The nearest values past each end, and 2^32 + 3, which cut to 32 bits would pass as a
    // plausible 3.
    for (int64_t v : {int64_t{INT32_MAX} + 1, int64_t{INT32_MIN} - 1, (int64_t{1} << 32) + 3}) {
        g_deliveries.clear();
        EXPECT_EQ(0, numlib::run_entry(Half::Stat, "ints", 0, [&] {
            numlib::int32_arg(Half::Stat, v, "n");
            return 1;
        }));
        ASSERT_EQ(1u, g_deliveries.size());
        EXPECT_EQ(NUMLIB_STAT_INTEGER_OUT_OF_RANGE, g_deliveries[0].code);
    }
    EXPECT_EQ(INT32_MIN, numlib::int32_arg(Half::Math, INT32_MIN, "n"));
}

// Defaults (fresh process): print 3 to 7, stop 4 and 5, the library's own
// printer, one line on standard error.
TEST(NumlibErrorsDeathTest, DefaultsPrintThreeToSevenAndStopOnFatal) {
    // The threadsafe style starts the test program anew for the child, so settings changed by
    // earlier tests are not inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Exit 3 or 4 marks a wrong default, 0 a fatal error that did not stop, 1 the expected stop.
    // The anchored pattern also fails if the note was printed.
    EXPECT_EXIT(
        {
            numlib_error_settings s;
            for (int half : {NUMLIB_HALF_MATH, NUMLIB_HALF_STAT}) {
                numlib_error_query(half, &s);
                for (int t = 1; t <= 7; ++t)
                    if (s.print[t] != (t >= 3) || s.stop[t] != (t == 4 || t == 5)) std::_Exit(3);
                if (s.printer) std::_Exit(4);
            }
            numlib_test_raise(NUMLIB_HALF_MATH, NUMLIB_NOTE, NUMLIB_MATH_SINGULAR_MATRIX, "not shown");
            numlib_test_raise(NUMLIB_HALF_MATH, NUMLIB_FATAL, NUMLIB_MATH_SINGULAR_MATRIX, "boom");
            std::_Exit(0);
        },
        testing::ExitedWithCode(1),
        "^numlib \\(math\\): fatal error MATH_SINGULAR_MATRIX \\(1004\\) in imsl_test_raise: boom\n$");
}

TEST(NumlibErrorsDeathTest, StopSettingsEndTheProcessAfterPrinting) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int half : {NUMLIB_HALF_MATH, NUMLIB_HALF_STAT}) {
        const char *line = half == NUMLIB_HALF_MATH ? "^numlib \\(math\\): [a-z ]+ <unnamed> \\(77\\) in imsl_test_raise: t\n$"
                                                    : "^numlib \\(stat\\): [a-z ]+ <unnamed> \\(77\\) in imsls_test_raise: t\n$";
        for (int type : {1, 3, 4, 5, 6, 7}) {
            for (bool print : {true, false}) {
                // The printer is set to null in the child so that the library's own one writes to
                // standard error. With printing off the process must still end with 1, but
                // silently: ^$ matches only empty output.
                EXPECT_EXIT(
                    {
                        RecordBoth();
                        if (half == NUMLIB_HALF_MATH)
                            imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINTER}, nullptr, NUMLIB_END);
                        else
                            imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINTER}, nullptr, NUMLIB_END);
                        SetPrint(half, type, print);
                        SetStop(half, type, true);
                        numlib_test_raise(half, type, 77, "t");
                        std::_Exit(0);
                    },
                    testing::ExitedWithCode(1), print ? line : "^$")
                    << half << " " << type << " " << print;
            }
        }
    }
}
