// The table of scripts/cbargs.zol with Ctrl-C: every procedure with language
// callbacks, interrupted in a callback that has just reassigned one of the
// procedure's arguments. The interrupt reaches the interpreter, the changed
// variable is left as the callback made it, and the name ring, the
// temporaries and the call context are as they were.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "proc_files_fixture.h"

namespace {

extern "C" void TEST_BAIL(int, ZOL_VPTR *, char *) { ZOL_BailOut(1); }

void no_library(void *) {}

// TEST_UNGUARDED, type, status, x: a procedure missing from the frame's list
// of procedures with callbacks that runs the jump bracket anyway.
extern "C" void TEST_UNGUARDED(int, ZOL_VPTR *argv, char *) {
    if (cmast_init("TESTUNG")) return;
    Args a;
    numlink_args_begin(a, argv, "TESTUNG", true);
    static const ArgRow kRows[] = {{9999, 2, ArgKind::Array, false, Elt::F64, kOne, 0, -1, "x"}};
    numlink_args_check(a, kRows, 9999);
    CallContext ctx;
    numlink_ctx_init(ctx);
    if (!numlink_cb_library_call(ctx, no_library, nullptr, nullptr)) return;
    int64_t code = 0;
    cmast_opi_clear_errors(1, &code, a.status, 1);
}

ZOL_SYSFUN_DEF2 kProcs[] = {
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(TEST_BAIL), "TEST_BAIL", 0, 0, 0, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(TEST_UNGUARDED), "TEST_UNGUARDED", 3, 3, 0, nullptr},
};

std::vector<int> g_procedures;  // in the script's order

// Compiles the script's routines (each FUNCTION or PRO up to its END, one
// text each) and collects the procedures of its "misbehave, N" lines.
void LoadScript() {
    std::ifstream in(NUMLINK_CBARGS_SCRIPT);
    ASSERT_TRUE(in) << NUMLINK_CBARGS_SCRIPT;
    std::string line, block;
    while (std::getline(in, line)) {
        if (line.rfind("misbehave, ", 0) == 0) g_procedures.push_back(std::stoi(line.substr(11)));
        if (block.empty() && line.rfind("FUNCTION ", 0) != 0 && line.rfind("PRO ", 0) != 0) continue;
        block += line + "\n";
        if (line == "END") {
            const ExecResult r = Exec(block);
            ASSERT_EQ(0, r.rc) << block << r.err;
            block.clear();
        }
    }
    ASSERT_GE(g_procedures.size(), 27u);
}

class CbArgs : public ProcFilesSuite {
protected:
    static void SetUpTestSuite() {
        StartFrame();
        ASSERT_NE(0, ZOL_SysRtnAdd(kProcs, 0, 2));
        LoadScript();
        ASSERT_EQ(0, Exec("COMMON cbmut, a, victim, mode, fired, cur").rc);
    }
};

TEST_F(CbArgs, InterruptAfterTheCallbackChangedAnArgument) {
    for (const int proc : g_procedures) {
        const std::string p = std::to_string(proc);
        ASSERT_EQ(0, Exec("b = mkargs(" + p + ") & last = n_elements(b) - 1 & ptr_free, b").rc);
        // the status (copied for every procedure) and the last position
        for (const std::string &victim : {std::string("1"), std::to_string(MainLong("last"))}) {
            SCOPED_TRACE(p + " position " + victim);
            const ExecResult r = Exec("r = attempt(" + p + ", " + victim + ", 9)");
            EXPECT_NE(0, r.rc);
            EXPECT_NE(std::string::npos, r.err.find("interrupted")) << r.err;
            EXPECT_EQ(ring_, curr_fcn_idx);
            EXPECT_EQ(temps_, zol::live_temps());
            EXPECT_EQ(nullptr, numlink_ctx_current());
            ASSERT_EQ(0, Exec("t = size(*a[" + victim + "], /TYPE)").rc);
            EXPECT_EQ(ZOL_TYP_STRING, MainLong("t"));
        }
        // the procedure works on afterwards
        const ExecResult again = Exec("print, attempt(" + p + ", 1, 0)");
        EXPECT_EQ(0, again.rc) << again.err;
        EXPECT_NE(std::string::npos, again.out.find("same")) << again.out;
    }
}

// A bracket whose arguments the frame did not guard is refused before the
// library runs, rather than handing it the variables' own storage.
TEST_F(CbArgs, BracketWithUnguardedArgumentsIsAnInternalError) {
    const ExecResult r = Exec("st = 0L & x = [1d] & TEST_UNGUARDED, 5, st, x");
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("internal error: a call with callbacks whose arguments are not guarded"))
        << r.err;
}

}  // namespace
