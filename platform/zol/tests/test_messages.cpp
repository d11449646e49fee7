// Messages, their actions, the error state and the error flow with jump
// environments. The native routines here are written like module code: no
// object with a destructor is live across a call that may raise.
#include "fixture.hpp"

#include "core/vartable.hpp"

#include <csetjmp>
#include <cstring>
#include <stdexcept>

using zoltest::CoreTest;
using zoltest::captured;
using zoltest::captured_err;

namespace {

// Codes count downwards from zero: 0 is T_ZERO, -1 is T_ONE, -2 is T_PLAIN. %N is replaced by the
// name of the running routine.
ZOL_MSG_DEF g_rows[] = {
    {"T_ZERO", "%NZero: %s"},
    {"T_ONE", "One %s and %s."},
    {"T_PLAIN", "Plain text"},
};
// Set anew by SetUp for each test; the native routines below raise from it.
ZOL_MSG_BLOCK g_block;

// Tests set the action and code before calling T_MSG, which takes no arguments of its own.
int g_action = 0;
int g_code = 0;
// Stays 0 when the raising call jumped away, and becomes 1 only if control came back to the
// routine.
int g_returned = 0;
// Counts how often a routine's own setjmp branch was entered by a jump.
int g_bracket = 0;
jmp_buf* g_seen_env = nullptr;

// Passes two texts whatever the code; T_ZERO uses only the first. g_returned is cleared first
// because one test calls this in a loop.
void t_msg(int, ZOL_VPTR[], char*) {
    g_returned = 0;
    ZOL_MessageFromBlock(g_block, g_code, g_action, "alpha", "beta");
    g_returned = 1;
}

void t_raise(int argc, ZOL_VPTR argv[], char*) {
    // The count is checked before argv[0] is read, as the routine may be called without arguments.
    // A non-string, such as the 21 from t_outer, gives the text "raised".
    const char* text = (argc && argv[0]->type == ZOL_TYP_STRING) ? ZOL_VarGetString(argv[0]) : "raised";
    ZOL_MessageFromBlock(g_block, 0, ZOL_MSG_LONGJMP, text);
    g_returned = 1;
}

// Errors inside the core while native code runs come back as jumps.
void t_badapi(int, ZOL_VPTR[], char*) {
    // The raise below skips the rest of the routine, so n can only be released by the unwinding,
    // which the test checks.
    ZOL_VPTR n = ZOL_GettmpLong(5);
    // Recorded so the test can see that the core has installed an environment while native code
    // runs.
    g_seen_env = ZOL_MessageGJE();
    ZOL_VarGetString(n);  // not a string: raises
    g_returned = 1;
}

// A C++ exception leaving a native routine has to reach the caller as an ordinary error carrying
// its text.
void t_throws(int, ZOL_VPTR[], char*) { throw std::runtime_error("native failure"); }

// Its own jump environment around a call that raises three levels down.
void deep3() { ZOL_Message(zol::kMsgGeneric, ZOL_MSG_LONGJMP, "from deep"); }
void deep2() { deep3(); }
void t_bracket(int, ZOL_VPTR[], char*) {
    jmp_buf local;
    // The pointer is read again after the jump; volatile makes that read go to memory instead of a
    // register the jump may have changed.
    jmp_buf* volatile saved = ZOL_MessageGJE();
    g_seen_env = saved;
    // The first pass returns 0 and goes on below; a raise in deep3 comes back here with a nonzero
    // value.
    if (setjmp(local)) {
        // The outer environment is restored before anything else, otherwise a further raise would
        // jump back into this same branch.
        ZOL_MessageSJE(saved);
        ++g_bracket;
        // Passes the error on to the core's environment; without this jump the routine would
        // swallow it.
        longjmp(*saved, 1);
    }
    // Installed only once setjmp has filled the buffer, since a jump through an unfilled one is
    // undefined.
    ZOL_MessageSJE(&local);
    deep2();
    // local dies with this frame, so it must not remain installed when the routine returns.
    ZOL_MessageSJE(saved);
    g_returned = 1;
}

// Calls T_RAISE or T_TWICE through the interpreter, inside its own bracket.
ZOL_VPTR t_outer(int, ZOL_VPTR argv[], char*) {
    ZOL_INTERP_CALL rec;
    jmp_buf local;
    jmp_buf* volatile saved = ZOL_MessageGJE();
    // Zeroing also leaves rec.result null, which the return statement uses to tell that no value
    // came back.
    std::memset(&rec, 0, sizeof rec);
    // The second argument chooses the kind of call: nonzero for a function, zero for a procedure.
    rec.is_function = argv[1]->value.l != 0;
    rec.routine = ZOL_IdentHash(ZOL_VarGetString(argv[0]), 0, 1, 2, 0);
    // The temporary belongs to this routine, which releases it on both ways out: after the jump
    // and after a normal return.
    ZOL_VPTR args[1] = {ZOL_GettmpLong(21)};
    rec.argc = 1;
    rec.argv = args;
    if (setjmp(local)) {
        ZOL_MessageSJE(saved);
        ++g_bracket;
        ZOL_Deltmp(args[0]);
        longjmp(*saved, 1);
    }
    ZOL_MessageSJE(&local);
    ZOL_InterpCallFromSysproc(&rec);
    ZOL_MessageSJE(saved);
    ZOL_Deltmp(args[0]);
    // T_OUTER is a function and has to return a value, so a call that gave none yields an integer
    // 0.
    return rec.result ? rec.result : ZOL_GettmpInt(0);
}

ZOL_VPTR t_twice(int, ZOL_VPTR argv[], char*) { return ZOL_GettmpLong(2 * argv[0]->value.l); }

// Each row gives the function, its name and the least and greatest argument count. SetUp passes
// the number of rows as a literal, so a new row needs that number raised too.
ZOL_SYSFUN_DEF2 g_procs[] = {
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(t_badapi), "T_BADAPI", 0, 0, 0, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(t_bracket), "T_BRACKET", 0, 0, 0, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(t_msg), "T_MSG", 0, 0, 0, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(t_raise), "T_RAISE", 0, 1, 0, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(t_throws), "T_THROWS", 0, 0, 0, nullptr},
};
// Fixed counts of two and one let the routines read argv without checking argc, because the core
// rejects other counts first.
ZOL_SYSFUN_DEF2 g_funcs[] = {
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(t_outer), "T_OUTER", 2, 2, 0, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(t_twice), "T_TWICE", 1, 1, 0, nullptr},
};

// Fixture that registers the message block and the native routines above, so that tests can run
// them by name through call().
class MessageTest : public CoreTest {
protected:
    // The core has to be up before anything can be registered. The globals are cleared because all
    // tests in the process share them; g_action and g_code are left to the tests.
    void SetUp() override {
        CoreTest::SetUp();
        g_block = ZOL_MessageDefineBlock("T_MBLK", 3, g_rows);
        ASSERT_NE(g_block, nullptr);
        // The middle argument tells procedures (0) from functions (1).
        ASSERT_EQ(ZOL_SysRtnAdd(g_procs, 0, 5), 1);
        ASSERT_EQ(ZOL_SysRtnAdd(g_funcs, 1, 2), 1);
        g_returned = 0;
        g_bracket = 0;
        g_seen_env = nullptr;
    }
    // Stores q in the system variable !QUIET, which decides whether messages carrying the quiet
    // attribute are printed.
    void set_quiet(int q) {
        ZOL_ALLTYPES v{};
        v.i = ZOL_INT(q);
        ZOL_StoreScalar(zol::sys_vars().find("!QUIET"), ZOL_TYP_INT, &v);
    }
};

TEST_F(MessageTest, EveryActionDoesWhatItSays) {
    // Each row pairs an action and a !QUIET value with four expected effects. Only the jump does
    // not return, and quiet makes a difference only together with ZOL_MSG_ATTR_QUIET.
    struct Case {
        int action;
        int quiet;
        bool returns;
        bool printed;
        bool error_output;
        bool sets_state;
    } cases[] = {
        {ZOL_MSG_RET, 0, true, true, true, true},
        {ZOL_MSG_LONGJMP, 0, false, false, false, true},
        {ZOL_MSG_INFO, 0, true, true, false, false},
        {ZOL_MSG_INFO, 1, true, true, false, false},
        {ZOL_MSG_INFO | ZOL_MSG_ATTR_QUIET, 0, true, true, false, false},
        {ZOL_MSG_INFO | ZOL_MSG_ATTR_QUIET, 1, true, false, false, false},
        {ZOL_MSG_SUPPRESS, 0, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("action " + std::to_string(c.action) + " quiet " + std::to_string(c.quiet));
        set_quiet(c.quiet);
        ZOL_MessageResetSysvErrorState();
        captured().clear();
        captured_err().clear();
        g_action = c.action;
        // Selects T_ONE, whose two %s take both texts that t_msg passes.
        g_code = -1;
        bool raised = false;
        // The jump out of the native routine arrives on this side as a zol::Error with the text,
        // code, block and name of the message.
        try {
            call("T_MSG", false, {});
        } catch (const zol::Error& e) {
            raised = true;
            EXPECT_EQ(e.text, "One alpha and beta.");
            EXPECT_EQ(e.code, -1);
            EXPECT_EQ(e.block, "T_MBLK");
            EXPECT_EQ(e.name, "T_ONE");
        }
        EXPECT_EQ(raised, !c.returns);
        EXPECT_EQ(g_returned != 0, c.returns);
        // Printed messages carry a leading percent sign and blank, which the texts in the
        // exception and the state do not have.
        EXPECT_EQ(captured().find("% One alpha and beta.") != std::string::npos, c.printed) << captured();
        EXPECT_EQ(!captured_err().empty(), c.error_output);
        // Informational messages leave the state alone, so the code is still the 0 of the reset
        // above.
        if (c.sets_state) {
            EXPECT_EQ(ZOL_SysvErrorCodeValue(), -1);
            ZOL_SYS_ERROR_STATE* st = ZOL_SysvErrorStateAddr();
            EXPECT_STREQ(st->msg.s, "One alpha and beta.");
            EXPECT_STREQ(st->name.s, "T_ONE");
            EXPECT_STREQ(st->block.s, "T_MBLK");
        } else {
            EXPECT_EQ(ZOL_SysvErrorCodeValue(), 0);
        }
    }
    set_quiet(0);
}

TEST_F(MessageTest, FormatsFillTextsAndTheRoutineName) {
    g_action = ZOL_MSG_LONGJMP;
    g_code = 0;
    zol::Error e = expect_error([&] { call("T_MSG", false, {}); });
    // %N became the routine's name, a colon and a blank; of the two texts only alpha was used.
    EXPECT_EQ(e.text, "T_MSG: Zero: alpha");
    // Out of the block's range: still an error naming the code (its texts
    // cannot be counted, so they are not read).
    g_code = -7;
    e = expect_error([&] { call("T_MSG", false, {}); });
    // Three rows allow the codes 0 to -2, so -7 lies outside.
    EXPECT_NE(e.text.find("Message -7 of T_MBLK"), std::string::npos);
    EXPECT_EQ(e.code, -7);
    // Blocks need rows with formats.
    ZOL_MSG_DEF bad[] = {{"X", nullptr}};
    // Refused for a null format; the next two calls fail for a count of zero and for a missing
    // block name.
    EXPECT_EQ(ZOL_MessageDefineBlock("T_BAD", 1, bad), nullptr);
    EXPECT_EQ(ZOL_MessageDefineBlock("T_BAD", 0, g_rows), nullptr);
    EXPECT_EQ(ZOL_MessageDefineBlock(nullptr, 3, g_rows), nullptr);
}

TEST_F(MessageTest, AnErrorNeverReturnsAndUnwindsToTheCaller) {
    ZOL_VPTR text = ZOL_StrToSTRING("stop here");
    zol::Error e = expect_error([&] { call("T_RAISE", false, {text}); });
    EXPECT_EQ(g_returned, 0);
    EXPECT_EQ(e.text, "T_RAISE: Zero: stop here");
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), 0);  // code 0 of the block
    // Code 0 cannot be told from the cleared state, so the text is what proves that the error was
    // recorded.
    EXPECT_STREQ(ZOL_SysvErrorStateAddr()->msg.s, "T_RAISE: Zero: stop here");
    ZOL_Deltmp(text);
    // The jump environment of the site is gone after the call.
    EXPECT_EQ(ZOL_MessageGJE(), nullptr);
}

TEST_F(MessageTest, CoreErrorsInsideNativeCodeUnwindAsJumps) {
    zol::Error e = expect_error([&] { call("T_BADAPI", false, {}); });
    EXPECT_EQ(g_returned, 0);
    EXPECT_NE(g_seen_env, nullptr);
    EXPECT_EQ(e.code, zol::kMsgReqStr);
    // The temporary T_BADAPI made before the error went with the unwinding.
    EXPECT_EQ(zol::live_temps(), temps_before_);
    // The second way out of native code: an exception in place of a jump, with the same outcome
    // for the caller.
    zol::Error c = expect_error([&] { call("T_THROWS", false, {}); });
    EXPECT_NE(c.text.find("native failure"), std::string::npos);
}

TEST_F(MessageTest, AModuleJumpEnvironmentIsHonoured) {
    zol::Error e = expect_error([&] { call("T_BRACKET", false, {}); });
    // The jump landed once in the routine's own environment and was then passed on; g_returned
    // stays 0 as the line after deep2 is never reached.
    EXPECT_EQ(g_bracket, 1);
    EXPECT_EQ(g_returned, 0);
    EXPECT_EQ(e.text, "from deep");
    EXPECT_NE(g_seen_env, nullptr);
    EXPECT_EQ(ZOL_MessageGJE(), nullptr);
}

TEST_F(MessageTest, CallsBackIntoTheInterpreterReturnOrUnwind) {
    ZOL_VPTR name = ZOL_StrToSTRING("t_twice");
    // Selects a function call, as T_TWICE is registered in the function table.
    ZOL_VPTR fn = ZOL_GettmpLong(1);
    ZOL_VPTR r = call("T_OUTER", true, {name, fn});
    ASSERT_NE(r, nullptr);
    // t_outer passes 21 and t_twice doubles it.
    EXPECT_EQ(r->value.l, 42);
    ZOL_Deltmp(r);
    // A call that returns normally does not touch the setjmp branch.
    EXPECT_EQ(g_bracket, 0);

    // The called routine raises: the error reaches the outer routine's
    // environment, which releases and passes it on.
    ZOL_VPTR raise_name = ZOL_StrToSTRING("T_RAISE");
    // T_RAISE is a procedure, so the flag is 0 here.
    ZOL_VPTR proc = ZOL_GettmpLong(0);
    zol::Error e = expect_error([&] { call("T_OUTER", true, {raise_name, proc}); });
    EXPECT_EQ(g_bracket, 1);
    EXPECT_EQ(e.code, 0);
    // Code 0 alone says little; the block's name shows that the module's own message came through.
    EXPECT_EQ(e.block, "T_MBLK");

    // An unknown routine.
    ZOL_VPTR unknown = ZOL_StrToSTRING("NO_SUCH_ROUTINE");
    e = expect_error([&] { call("T_OUTER", true, {unknown, fn}); });
    EXPECT_EQ(e.code, zol::kMsgUndefFunc);
    // The counter is not cleared in between: one jump from T_RAISE and one from the unknown name,
    // so even a failed lookup passes through the routine's environment.
    EXPECT_EQ(g_bracket, 2);
    // The arguments belong to the test and survive the unwinding, so they are released here.
    for (ZOL_VPTR t : {name, fn, raise_name, proc, unknown}) ZOL_Deltmp(t);
}

TEST_F(MessageTest, SuppressedErrorsFillTheModulesStateAndAreThrownLater) {
    ZOL_SYS_ERROR_STATE own{};
    // A state record passed by the caller receives the error in place of the system state,
    // together with the errno value and its text.
    ZOL_MessageSyscode2FromBlock(g_block, -1, 1, ENOENT, ZOL_MSG_SUPPRESS, &own, "x", "y");
    EXPECT_EQ(own.code, -1);
    EXPECT_STREQ(own.msg.s, "One x and y.");
    EXPECT_EQ(own.sys_code[0], ENOENT);
    EXPECT_STREQ(own.sys_code_type.s, "errno");
    EXPECT_STREQ(own.sys_msg.s, std::strerror(ENOENT));
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), 0);  // the system state is untouched
    // A second record overwrites the first (no leak: ASan checks).
    ZOL_MessageSyscode2FromBlock(g_block, 0, 1, 0, ZOL_MSG_SUPPRESS, &own, "again");
    // The second record carries no system code, so the ENOENT of the first must not remain.
    EXPECT_EQ(own.sys_code[0], 0);

    // Thrown from inside a routine: an error with the recorded text.
    static ZOL_SYS_ERROR_STATE* s_state;
    // The routine below must convert to a plain function pointer and so cannot capture own. The
    // pointer is assigned apart from its declaration because a static is initialized only once,
    // even if the test is repeated.
    s_state = &own;
    static ZOL_SYSFUN_DEF2 row[] = {{reinterpret_cast<ZOL_SYSRTN_GENERIC>(+[](int, ZOL_VPTR*, char*) {
                                         ZOL_MessageThrowErrstate(ZOL_MSG_LONGJMP, s_state);
                                         g_returned = 1;
                                     }),
                                     "T_THROWSTATE", 0, 0, 0, nullptr}};
    ASSERT_EQ(ZOL_SysRtnAdd(row, 0, 1), 1);
    zol::Error e = expect_error([&] { call("T_THROWSTATE", false, {}); });
    EXPECT_EQ(g_returned, 0);
    EXPECT_EQ(e.text, "Zero: again");
    // The recorded code is 0, so the text checked next is what shows that the error reached the
    // system state.
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), 0);
    EXPECT_STREQ(ZOL_SysvErrorStateAddr()->msg.s, "Zero: again");
    // own is a plain record without a destructor, so the texts it holds are cleared by hand.
    ZOL_MessageErrstateClear(&own);
}

TEST_F(MessageTest, StandardVariableErrorsNameTheVariable) {
    ZOL_VPTR foo = ZOL_GetVarAddr1("FOO", 1);
    ZOL_MessageVE_UNDEFVAR(foo, ZOL_MSG_SUPPRESS);
    EXPECT_STREQ(ZOL_SysvErrorStateAddr()->msg.s, "Variable is undefined: FOO.");
    ZOL_VPTR arr = nullptr;
    ZOL_MakeTempVector(ZOL_TYP_LONG, 2, 0, &arr);
    ZOL_MessageVE_NOTSCALAR(arr, ZOL_MSG_SUPPRESS);
    // A temporary has no name, so the message describes its type and shape instead.
    EXPECT_STREQ(ZOL_SysvErrorStateAddr()->msg.s, "Expression must be a scalar in this context: <LONG Array>.");
    ZOL_Deltmp(arr);
    struct Case {
        void (*fn)(ZOL_VPTR, int);
        int code;
    } cases[] = {{ZOL_MessageVE_UNDEFVAR, zol::kMsgUndefVar},
                 {ZOL_MessageVE_NOTSCALAR, zol::kMsgNotScalar},
                 {ZOL_MessageVE_REQSTR, zol::kMsgReqStr},
                 {ZOL_MessageVE_REQOBJREF, zol::kMsgReqObjRef},
                 {ZOL_MessageVE_NOTNAMEDVAR, zol::kMsgNotNamedVar}};
    // FOO serves for all of them: the functions report the error they stand for without checking
    // that the variable really has it.
    for (const Case& c : cases) {
        // Outside any routine an error is reported and the call returns.
        captured_err().clear();
        c.fn(foo, ZOL_MSG_LONGJMP);
        EXPECT_EQ(ZOL_SysvErrorCodeValue(), c.code);
        EXPECT_FALSE(captured_err().empty());
        // The failed mark stays set until the reset below, which clears code, text and mark
        // together.
        EXPECT_EQ(ZOL_SysvErrorStateExAddr()->failed, 1);
    }
    ZOL_MessageResetSysvErrorState();
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), 0);
    EXPECT_EQ(ZOL_SysvErrorStateAddr()->msg.slen, 0);
    EXPECT_EQ(ZOL_SysvErrorStateExAddr()->failed, 0);
}

TEST_F(MessageTest, CodeMinus913IsAStop) {
    ZOL_Message(zol::kMsgStopped, ZOL_MSG_SUPPRESS, "LOOP.PRO(12)");
    // The number is written out instead of the constant, so that a change to the constant's value
    // makes the test fail.
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), -913);
    EXPECT_STREQ(ZOL_SysvErrorStateAddr()->msg.s, "Execution halted at: LOOP.PRO(12)");
    EXPECT_STREQ(ZOL_SysvErrorStateAddr()->name.s, "ZOL_M_STOPPED");
}

TEST_F(MessageTest, TheCoreChecksArgumentCountsAndKeywords) {
    ZOL_VPTR a = ZOL_GettmpLong(1);
    // T_TWICE takes exactly one argument. The core checks this before the call, so t_twice never
    // reads a missing argv[0].
    zol::Error e = expect_error([&] { call("T_TWICE", true, {}); });
    EXPECT_EQ(e.code, zol::kMsgArgCount);
    EXPECT_EQ(e.text, "T_TWICE: Incorrect number of arguments.");
    e = expect_error([&] { call("T_TWICE", true, {a, a}); });
    EXPECT_EQ(e.code, zol::kMsgArgCount);
    // The count is right this time, so the keyword is the only reason for the error.
    e = expect_error([&] { call("T_TWICE", true, {a}, {{"FLAG", a}}); });
    EXPECT_EQ(e.code, zol::kMsgKeywordBad);
    EXPECT_EQ(e.text, "Keyword FLAG not allowed in call to: T_TWICE.");
    ZOL_Deltmp(a);
    ZOL_SYSFUN_DEF2 bad[] = {{nullptr, "T_NULL", 0, 0, 0, nullptr}};
    EXPECT_EQ(ZOL_SysRtnAdd(bad, 0, 1), 0);
    // The address is valid; the row is refused because its minimum of 3 exceeds its maximum of 2.
    ZOL_SYSFUN_DEF2 minmax[] = {{g_procs[0].funct_addr, "T_MINMAX", 3, 2, 0, nullptr}};
    EXPECT_EQ(ZOL_SysRtnAdd(minmax, 0, 1), 0);
    // A refused row must leave nothing behind in the routine table.
    EXPECT_EQ(zol::find_routine("T_MINMAX", false), nullptr);
}

TEST_F(MessageTest, OutputFunctionsStackAndFlushWithoutEmptyPieces) {
    // The output function converts to a plain pointer and cannot capture, so the list is static
    // and has to be emptied for a repeated run.
    static std::vector<std::string> pieces;
    pieces.clear();
    // The piece is taken by its length, without relying on a terminator.
    auto fn = +[](int, char* text, int len) { pieces.emplace_back(text, size_t(len)); };
    long depth = ZOL_ToutPush(fn);
    // At least 2, because another output function is already on the stack beneath this one.
    EXPECT_GE(depth, 2);
    ZOL_Tout(ZOL_TOUT_NEWLINE, "line", 4);
    ZOL_Tout(ZOL_TOUT_FLUSH, nullptr, 0);
    // Popped before the assertion on the pieces, so a failure there does not leave fn installed
    // for later tests.
    EXPECT_EQ(ZOL_ToutPop(), fn);
    // The flush with a null text and length 0 must not reach the function as an empty second
    // piece.
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_EQ(pieces[0], "line");
}

}  // namespace
