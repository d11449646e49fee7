// Blocks handed out by the library and their release.
#include <gtest/gtest.h>

#include <cstdlib>

#include "errors.hpp"
#include "recorder.h"
#include "registry.hpp"

// A block counts as handed out from hand_out until its release, and a released address is no
// longer known.
TEST(NumlibRegistry, HandedOutBlocksAreFreedOnceAndNullIsANoOp) {
    RecordBoth();
    void *p = numlib::hand_out(64);
    ASSERT_NE(nullptr, p);
    EXPECT_TRUE(numlib::handed_out(p));
    imsl_free_allocated_memory(p);
    EXPECT_FALSE(numlib::handed_out(p));
    // Releasing null delivers no message and leaves the error type at 0.
    imsl_free_allocated_memory(nullptr);
    EXPECT_TRUE(g_deliveries.empty());
    EXPECT_EQ(0, imsl_n1rty(1));
    // A request for 0 bytes still gives a registered block, so it can be taken back once; the
    // second attempt finds no entry.
    void *q = numlib::hand_out(0);
    EXPECT_TRUE(numlib::take_back(q));
    EXPECT_FALSE(numlib::take_back(q));
}

TEST(NumlibRegistry, ForeignAddressesAreNeverFreed) {
    RecordBoth();
    int on_stack = 0;
    void *heap = std::malloc(16);
    // Released at once, so this address was known to the registry earlier but is foreign by the
    // time of the checks.
    void *freed = numlib::hand_out(8);
    imsl_free_allocated_memory(freed);
#ifdef NUMLIB_ABORT_ON_FOREIGN_FREE
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(imsl_free_allocated_memory(&on_stack), "");
    EXPECT_DEATH(imsl_free_allocated_memory(heap), "");
    EXPECT_DEATH(imsl_free_allocated_memory(freed), "");
#else
    for (void *p : {static_cast<void *>(&on_stack), heap, freed}) {
        // Cleared in each round so that the size check counts the message of this one call.
        g_deliveries.clear();
        imsl_free_allocated_memory(p);
        ASSERT_EQ(1u, g_deliveries.size());
        EXPECT_EQ(NUMLIB_TERMINAL, g_deliveries[0].type);
        EXPECT_EQ(NUMLIB_MATH_MAJOR_VIOLATION, g_deliveries[0].code);
        EXPECT_EQ("imsl_free_allocated_memory", g_deliveries[0].routine);
    }
#endif
    // The refused release left this block with the test, which still has to free it.
    std::free(heap);
}
