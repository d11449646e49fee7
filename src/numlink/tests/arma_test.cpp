// ARMA through the real core: the coefficient buffers and the model record
// are given back on every path (a failing estimation, a failing forecast, a
// buffer that cannot be allocated), and the ring is as it was after each.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "cmath_arma.h"
#include "frame_fixture.h"
#include "numlink_int.h"
#include "registry.hpp"

namespace {

int g_live = 0, g_allocs = 0, g_fail_at = 0;

void *counting_alloc(std::size_t bytes) {
    if (++g_allocs == g_fail_at) return nullptr;
    void *p = std::malloc(bytes);
    if (p) ++g_live;
    return p;
}
void counting_release(void *p) {
    if (p) --g_live;
    std::free(p);
}

class ArmaProcedure : public Frame {
protected:
    void SetUp() override {
        ASSERT_EQ(0, Exec("!QUIET = 0 & st = 9L & x = [2.4d, 2.4, 2.4, 2.2, 2.1, 1.5, 2.3, 2.3, 2.5, 2.0, 1.9, 1.7, "
                          "2.2, 1.8, 3.2, 3.2, 2.7, 2.2, 2.2, 1.9]")
                         .rc);
        numlink_arma_alloc = counting_alloc;
        numlink_arma_release = counting_release;
        g_live = g_allocs = g_fail_at = 0;
    }
    void TearDown() override {
        numlink_arma_alloc = std::malloc;
        numlink_arma_release = std::free;
    }
};

// Positions 2 to 28 after "MATHSTAT_103, 5, st, ": p = 1, q = 1, n = 20.
std::string Call(const std::string &p6_to_27, const std::string &est = "e") {
    return "e = [7d, 7, 7] & MATHSTAT_103, 5, st, x, 1LL, 1LL, 20LL, " + p6_to_27 + ", " + est;
}

TEST_F(ArmaProcedure, EveryPathGivesTheBuffersAndTheRecordBack) {
    const std::size_t blocks = numlib::blocks_out();
    struct Case {
        const char *what;
        std::string stmt;
        const char *err;  // null: succeeds
    } cases[] = {
        {"estimation only", Call("u, u, u, u, u, 1, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u"), nullptr},
        {"estimation and forecast",
         Call("u, u, u, 2LL, u, 1, u, u, u, u, u, u, u, u, u, u, u, u, f, u, u, u") , nullptr},
        {"estimation fails (two methods)",
         Call("u, u, u, 2LL, u, 1, 1, u, u, u, u, u, u, u, u, u, u, u, f, u, u, u"), "STAT_MORE_THAN_ONE_METHODS"},
        {"estimation fails (fatal, no MA factor)",
         "e = [7d, 7] & MATHSTAT_103, 5, st, dindgen(20), 0LL, 1LL, 20LL, u, u, u, 2LL, u, u, u, u, u, u, u, u, u, u, u, u, u, "
         "u, f, u, u, u, e",
         "STAT_NONLIN_NO_CONVERGENCE"},
        {"forecast fails", Call("u, u, u, 2LL, u, 1, u, u, u, u, 100d, u, u, u, u, u, u, u, f, u, u, u"),
         "STAT_ILLEGAL_CONF_LEVEL"},
    };
    ASSERT_EQ(0, Exec("f = dblarr(3, 2)").rc);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const int64_t ring = curr_fcn_idx;
        g_allocs = 0;
        ExecResult r = Exec(c.stmt);
        if (c.err) {
            EXPECT_NE(0, r.rc);
            EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("IMSL_ARMA"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(0, r.rc) << r.err;
        }
        EXPECT_EQ(g_allocs, 3);
        EXPECT_EQ(g_live, 0);
        EXPECT_EQ(numlib::blocks_out(), blocks);
        EXPECT_EQ(ring, curr_fcn_idx);
    }
}

TEST_F(ArmaProcedure, ABufferThatCannotBeAllocatedHoldsNothing) {
    for (int fail_at = 1; fail_at <= 3; ++fail_at) {
        SCOPED_TRACE(fail_at);
        const int64_t ring = curr_fcn_idx;
        g_allocs = 0;
        g_fail_at = fail_at;
        ExecResult r = Exec(Call("u, u, u, u, u, 1, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u"));
        EXPECT_NE(0, r.rc);
        EXPECT_NE(r.err.find("IMSL Error: ARMA: no memory for the coefficient buffers"), std::string::npos) << r.err;
        EXPECT_EQ(g_live, 0);
        EXPECT_EQ(ring, curr_fcn_idx);
        EXPECT_EQ(0, Exec("print, e").rc);
    }
    // The next call runs as usual.
    g_fail_at = 0;
    ExecResult r = Exec(Call("u, u, u, u, u, 1, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u, u"));
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(MainLong("st"), 0);
}

}  // namespace
