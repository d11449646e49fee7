// The command loop against a stand-in executive whose recall buffer and
// breakpoints the test controls: the recall history, the breakpoint command's
// loops and the command reader, byte by byte on descriptors 0 and 3.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "proxrun.h"
#include "varinfo.h"

namespace {

struct Aborted {};

// ---- the stand-in executive
struct FakeExec {
    // Recall buffer, oldest first. The position is an index; size() is past
    // the newest. Stepping back from the oldest gives nothing and stays there,
    // so a forward step from there gives the second entry.
    std::deque<ZOL_STRING> entries;
    std::vector<std::string> texts;
    ZOL_RBUF_STATE rbuf{nullptr, 0};
    int unhidden = 0;  // unhide calls minus hide calls
    int resets = 0;

    struct Bkpt {
        std::string file;
        int line;
        int once, after, enabled, on_recompile;
        std::string cond;
        bool has_cond;
    };
    std::vector<Bkpt> bkpts;
    bool clear_fails = false;
    bool set_fails = false;
    int clear_all_calls = 0;
    int get_calls = 0;

    std::vector<std::string> executed;
    int term_lines = 0, term_cols = 0;
    int query_kind = -1;
    ZOL_SYS_ERROR_STATE err_state{};
    ZOL_SYS_ERROR_STATE_EX err_ex{};
    ZOL_RLINE_STATE rline{};

    void SetHistory(const std::vector<std::string>& lines) {
        texts = lines;
        entries.clear();
        for (auto& t : texts) entries.push_back(ZOL_STRING{int(t.size()), 0, const_cast<char*>(t.c_str())});
        rbuf = {nullptr, int(entries.size())};
    }
} fx;

}  // namespace

extern "C" {
ZOL_STRING* ZOL_RbufRecall(int dir) {
    int n = int(fx.entries.size());
    int& pos = fx.rbuf.position;
    if (dir < 0) {
        if (pos <= 0) return nullptr;
        --pos;
    } else {
        if (pos >= n - 1) {
            pos = n;
            fx.rbuf.current = nullptr;
            return nullptr;
        }
        ++pos;
    }
    fx.rbuf.current = &fx.entries[size_t(pos)];
    return fx.rbuf.current;
}
void ZOL_RbufReset(void) {
    ++fx.resets;
    fx.rbuf = {nullptr, int(fx.entries.size())};
}
ZOL_RBUF_STATE* ZOL_RbufGetState(void) { return &fx.rbuf; }
void ZOL_RbufClear(void) { fx.SetHistory({}); }
char* ZOL_RbufGetCurrentTimestamp(void) { return const_cast<char*>("12:00"); }
char* ZOL_Rbuf_Unhide_Timestamp(ZOL_STRING* e) {
    ++fx.unhidden;
    return e->s;
}
char* ZOL_Rbuf_Hide_Timestamp(ZOL_STRING* e) {
    --fx.unhidden;
    return e->s;
}
ZOL_RLINE_STATE* ZOL_RlineGetState(void) { return &fx.rline; }

int ZOL_DebugSetBreakpoint(const char* file, int line, int once, int after, const char* cond, int enabled,
                           int on_recompile) {
    if (fx.set_fails) return 0;
    fx.bkpts.push_back({file, line, once, after, enabled, on_recompile, cond ? cond : "", cond != nullptr});
    return 1;
}
int ZOL_DebugClearBreakpoint(const char* file, int line) {
    if (fx.clear_fails) return 0;
    for (auto it = fx.bkpts.begin(); it != fx.bkpts.end(); ++it)
        if (it->file == file && it->line == line) {
            fx.bkpts.erase(it);
            return 1;
        }
    return 0;
}
void ZOL_DebugClearAllBreakpoints(void) {
    ++fx.clear_all_calls;
    fx.bkpts.clear();
}
int ZOL_DebugGetBreakpoints(int* index, const char* file, ZOL_BREAKPOINT_INFO* rec) {
    ++fx.get_calls;
    int seen = 0;
    for (auto& b : fx.bkpts)
        if (b.file == file && seen++ == *index) {
            rec->line = b.line;
            return 1;
        }
    return 0;
}

int ZOL_ExecuteStr(const char* text) {
    fx.executed.push_back(text);
    return 0;
}
int ZOL_ExecuteStr2(const char* text, int* exit_flag) {
    fx.executed.push_back(text);
    if (exit_flag) *exit_flag = 0;
    return 0;
}
void ZOL_FileTermSetSize(int lines, int columns) {
    fx.term_lines = lines;
    fx.term_cols = columns;
}
void ZOL_MessageResetSysvErrorState(void) { fx.err_state.code = 0; }
ZOL_SYS_ERROR_STATE* ZOL_SysvErrorStateAddr(void) { return &fx.err_state; }
ZOL_SYS_ERROR_STATE_EX* ZOL_SysvErrorStateExAddr(void) { return &fx.err_ex; }
// The count is stale (a list that changed between the two queries): the
// response must count the names that follow.
int ZOL_ChromaIDQueryNum(int kind) { return kind == 4 ? 7 : 0; }
int ZOL_ChromaIDQueryNames(int kind, void* es, int (*cb)(void*, int, const char*)) {
    fx.query_kind = kind;
    if (kind == 4) return cb(es, 5, "PRINTXXX") && cb(es, 4, "PLOT");
    return 1;
}
int ZOL_UicbXGetConnectFD(void) { return -1; }
int ZOL_UicbXSelect(int, int) { return 0; }
size_t ZOL_StrBase_strbcopy(char* dst, const char* src, size_t size) {
    if (!size) return 0;
    size_t n = strnlen(src, size - 1);
    memcpy(dst, src, n);
    dst[n] = '\0';
    return n;
}
}  // extern "C"

namespace proxrun {
void ops_abort(const char*, const ZOL_OPS_ERRSTATE*) { throw Aborted{}; }
void ops_exit() { throw Aborted{}; }
void unix_ops_terminate_watchdog_thread() {}
void ops_widget_lock(int* fd) { *fd = -1; }
void ops_widget_unlock(int) {}
int routine_registrations = 0;
void register_routine_notice() { ++routine_registrations; }
int read_line_notice(ZOL_RLINE_STATE*, bool) { return 0; }

// The variable-information handlers record their payloads and answer with an
// empty body.
struct VarInfoCall {
    int code;
    uint8_t reset;
    int64_t number;  // maximum frames or handle
    std::string text;
};
std::vector<VarInfoCall> varinfo_calls;
int PROXRUNCMD_GETVARINFO_STACK(uint8_t reset, int32_t max_frames, ZOL_OPS_ERRSTATE* err) {
    varinfo_calls.push_back({10, reset, max_frames, ""});
    return put_code(ZOL_OPS_RSP_CMD_GETVARINFO_STACK, err) && put_u8(0, err) && put_trailer(ZOL_OPS_ERR_NONE, err);
}
int PROXRUNCMD_GETVARINFO_SYSV_OR_HEAP(int cmd, ZOL_OPS_RSP_T rsp, uint8_t reset, ZOL_OPS_ERRSTATE* err) {
    varinfo_calls.push_back({cmd, reset, rsp, ""});
    return put_code(rsp, err) && put_u8(0, err) && put_trailer(ZOL_OPS_ERR_NONE, err);
}
int PROXRUNCMD_VARSETVALUE(uint64_t handle, const char* text, ZOL_OPS_ERRSTATE* err) {
    varinfo_calls.push_back({13, 0, int64_t(handle), text});
    return put_code(ZOL_OPS_RSP_CMD_VARSETVALUE, err) && put_u8(1, err) && put_u32(3, err) &&
           put_trailer(ZOL_OPS_ERR_NONE, err);
}
int PROXRUNCMD_VARSETDISPIDX(uint64_t handle, const char* text, ZOL_OPS_ERRSTATE* err) {
    varinfo_calls.push_back({14, 0, int64_t(handle), text});
    return put_code(ZOL_OPS_RSP_CMD_VARSETDISPIDX, err) && put_u8(0, err) && put_u32(0, err) &&
           put_trailer(ZOL_OPS_ERR_NONE, err);
}
}  // namespace proxrun

namespace {

using namespace proxrun;
using Bytes = std::vector<uint8_t>;

Bytes U8(uint8_t v) { return {v}; }
Bytes U32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Str(const std::string& s) {
    Bytes b = U32(uint32_t(s.size()));
    b.insert(b.end(), s.begin(), s.end());
    return b;
}
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}
Bytes Trailer(uint32_t code = 0) { return Cat({U32(code), U8(0), U32(0)}); }
Bytes Entry(const std::string& fname, uint32_t line, uint32_t flags, const std::string& cond = "",
            uint8_t once = 0, uint32_t after = 0) {
    return Cat({Str(fname), U32(line), U32(flags), U8(once), U32(after), U8(0), Str(cond)});
}

// Descriptor 0 carries the test's commands, descriptor 3 the responses.
class CommandBytes : public ::testing::Test {
protected:
    void SetUp() override {
        saved0_ = fcntl(0, F_DUPFD_CLOEXEC, 10);
        saved3_ = fcntl(3, F_GETFD) >= 0 ? fcntl(3, F_DUPFD_CLOEXEC, 10) : -1;
        int cmd[2], rsp[2];
        ASSERT_EQ(pipe2(cmd, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(rsp, O_CLOEXEC | O_NONBLOCK), 0);
        cmd_ = fcntl(cmd[1], F_DUPFD_CLOEXEC, 10);
        rsp_ = fcntl(rsp[0], F_DUPFD_CLOEXEC, 10);
        ASSERT_EQ(dup2(cmd[0], 0), 0);
        ASSERT_EQ(dup2(rsp[1], 3), 3);
        for (int fd : {cmd[0], cmd[1], rsp[0], rsp[1]})
            if (fd != 0 && fd != 3) close(fd);
        S() = State{};
        fx = FakeExec{};
        routine_registrations = 0;
        varinfo_calls.clear();
        alarm(20);  // a loop that never ends fails the test instead of hanging it
    }
    void TearDown() override {
        alarm(0);
        close(cmd_);
        close(rsp_);
        close(3);
        if (saved3_ >= 0) {
            dup2(saved3_, 3);
            close(saved3_);
        }
        dup2(saved0_, 0);
        close(saved0_);
    }
    void Send(const Bytes& b) { ASSERT_EQ(write(cmd_, b.data(), b.size()), ssize_t(b.size())); }
    Bytes Sent() {
        Bytes b;
        uint8_t buf[4096];
        ssize_t n;
        while ((n = read(rsp_, buf, sizeof buf)) > 0) b.insert(b.end(), buf, buf + n);
        return b;
    }
    // Runs the loop over the commands sent, ended by a statement.
    int Serve(int mode = kModeWait) {
        Send(Cat({U8(3), Str("end")}));
        ZOL_OPS_ERRSTATE err{};
        return ops_process_commands(mode, line_, sizeof line_, &err);
    }
    char line_[kStmtSize];
    int cmd_ = -1, rsp_ = -1, saved0_ = -1, saved3_ = -1;
};

// The count of the history is the number of lines that follow, whatever the
// position was; the position is the same afterwards.
TEST_F(CommandBytes, RecallHistoryCountsWhatItSends) {
    fx.SetHistory({"a = 1", "b = 2", "c = 3"});
    Send(Cat({U8(15), U8(1), U8(0)}));  // one step back: "c = 3"
    Send(Cat({U8(16), U8(0)}));
    Send(Cat({U8(15), U8(1), U8(0)}));  // the next step back: "b = 2"
    ASSERT_EQ(Serve(), kCmdStatement);
    EXPECT_EQ(Sent(), Cat({U32(15), Str("c = 3"), Trailer(),                                  //
                           U32(16), U32(3), Trailer(), Str("a = 1"), Str("b = 2"), Str("c = 3"),  //
                           U32(15), Str("b = 2"), Trailer()}));
}

TEST_F(CommandBytes, RecallHistoryEmptyAndWithTimeStamps) {
    Send(Cat({U8(16), U8(1)}));
    ASSERT_EQ(Serve(), kCmdStatement);
    EXPECT_EQ(Sent(), Cat({U32(16), U32(0), Trailer()}));
    EXPECT_EQ(fx.rbuf.position, 0);

    fx.SetHistory({"x", "y"});
    Send(Cat({U8(16), U8(1)}));
    Send(Cat({U8(15), U8(1), U8(1)}));
    Send(Cat({U8(15), U8(0), U8(1)}));
    ASSERT_EQ(Serve(), kCmdStatement);
    EXPECT_EQ(Sent(), Cat({U32(16), U32(2), Trailer(), Str("x"), Str("y"),  //
                           U32(15), Str("y"), Trailer(), U32(15), Str(""), Trailer()}));
    EXPECT_EQ(fx.unhidden, 0);  // every unhidden stamp hidden again
}

TEST_F(CommandBytes, BreakpointsForOneFileOrEachEntrysOwn) {
    Send(Cat({U8(18), Str("/f/main.pro"), U8(0), U32(3),  //
              Entry("/other.pro", 4, 1, "", 1, 3), Entry("", 6, 2, "n GT 2"), Entry("/other.pro", 9, 0)}));
    Send(Cat({U8(18), Str(""), U8(0), U32(2), Entry("/a.pro", 1, 1), Entry("/b.pro", 2, 1)}));
    ASSERT_EQ(Serve(), kCmdStatement);
    EXPECT_EQ(Sent(), Cat({U32(18), Trailer(), U32(18), Trailer()}));
    ASSERT_EQ(fx.bkpts.size(), 5u);
    EXPECT_EQ(fx.bkpts[0].file, "/f/main.pro");
    EXPECT_EQ(fx.bkpts[0].line, 4);
    EXPECT_EQ(fx.bkpts[0].enabled, 1);
    EXPECT_EQ(fx.bkpts[0].once, 1);
    EXPECT_EQ(fx.bkpts[0].after, 3);
    EXPECT_FALSE(fx.bkpts[0].has_cond);
    EXPECT_EQ(fx.bkpts[1].enabled, 0);  // disable: set, but disabled
    EXPECT_EQ(fx.bkpts[1].cond, "n GT 2");
    EXPECT_EQ(fx.bkpts[2].enabled, 0);  // no flags: disabled as well
    EXPECT_EQ(fx.bkpts[2].file, "/f/main.pro");
    EXPECT_EQ(fx.bkpts[3].file, "/a.pro");
    EXPECT_EQ(fx.bkpts[4].file, "/b.pro");
    EXPECT_EQ(S().bkpt_cmd_active, 0);
}

TEST_F(CommandBytes, BreakpointClearing) {
    fx.bkpts = {{"/a.pro", 1, 0, 0, 1, 0, "", false},
                {"/a.pro", 5, 0, 0, 1, 0, "", false},
                {"/b.pro", 2, 0, 0, 1, 0, "", false}};
    // Flag 4 removes one line only.
    Send(Cat({U8(18), Str("/a.pro"), U8(0), U32(1), Entry("", 5, 4)}));
    ASSERT_EQ(Serve(), kCmdStatement);
    ASSERT_EQ(fx.bkpts.size(), 2u);
    // The clear flag with a file removes that file's, then sets the entries.
    Send(Cat({U8(18), Str("/a.pro"), U8(1), U32(1), Entry("", 7, 1)}));
    ASSERT_EQ(Serve(), kCmdStatement);
    ASSERT_EQ(fx.bkpts.size(), 2u);
    EXPECT_EQ(fx.bkpts[0].file, "/b.pro");
    EXPECT_EQ(fx.bkpts[1].line, 7);
    // With an empty file name it removes every breakpoint.
    Send(Cat({U8(18), Str(""), U8(1), U32(0)}));
    ASSERT_EQ(Serve(), kCmdStatement);
    EXPECT_TRUE(fx.bkpts.empty());
    EXPECT_EQ(fx.clear_all_calls, 1);
    EXPECT_EQ(Sent(), Cat({U32(18), Trailer(), U32(18), Trailer(), U32(18), Trailer()}));
}

// A removal the interpreter refuses ends the clear loop (it would find the
// same breakpoint for ever); a refused entry stops the entries. Both answer
// error 24 and the server goes on.
TEST_F(CommandBytes, RefusalsEndTheLoopsWithError24) {
    fx.bkpts = {{"/a.pro", 1, 0, 0, 1, 0, "", false}};
    fx.clear_fails = true;
    Send(Cat({U8(18), Str("/a.pro"), U8(1), U32(1), Entry("", 3, 1)}));
    ASSERT_EQ(Serve(), kCmdStatement);
    EXPECT_LE(fx.get_calls, 2);
    EXPECT_EQ(fx.bkpts.size(), 1u);
    fx.clear_fails = false;
    fx.set_fails = true;
    Send(Cat({U8(18), Str(""), U8(0), U32(2), Entry("/a.pro", 3, 1), Entry("/a.pro", 4, 1)}));
    ASSERT_EQ(Serve(), kCmdStatement);
    EXPECT_EQ(Sent(), Cat({U32(18), Trailer(24), U32(18), Trailer(24)}));
    EXPECT_EQ(S().bkpt_cmd_active, 0);
}

// Entries that cannot be read: response 18 with error 24, then the loop fails.
TEST_F(CommandBytes, UnreadableBreakpointEntriesAreRefused) {
    Send(Cat({U8(18), Str(""), U8(0), U32(2), Entry("/a.pro", 3, 1), Str(std::string(2000, 'x'))}));
    ZOL_OPS_ERRSTATE err{};
    EXPECT_EQ(ops_process_commands(kModeWait, line_, sizeof line_, &err), kCmdFail);
    EXPECT_EQ(err.errcode, ZOL_OPS_ERR_BADCMDPARAM);
    EXPECT_EQ(Sent(), Cat({U32(18), Trailer(24)}));
    EXPECT_TRUE(fx.bkpts.empty());
    EXPECT_EQ(S().bkpt_cmd_active, 0);
}

TEST_F(CommandBytes, GetidsTranslatesTheKind) {
    Send(Cat({U8(8), U32(3)}));
    ASSERT_EQ(Serve(), kCmdStatement);
    EXPECT_EQ(fx.query_kind, 4);
    EXPECT_EQ(Sent(), Cat({U32(8), U32(3), U32(2), Trailer(), Str("PRINT"), Str("PLOT")}));
    EXPECT_EQ(routine_registrations, 0);  // notice 26 not requested

    S().want_rtn_notices = 1;
    Send(Cat({U8(8), U32(4)}));
    Send(Cat({U8(8), U32(9)}));  // no such kind: an empty list and error 24
    ASSERT_EQ(Serve(), kCmdStatement);
    EXPECT_EQ(fx.query_kind, 3);
    EXPECT_EQ(Sent(), Cat({U32(8), U32(4), U32(0), Trailer(), U32(8), U32(9), U32(0), Trailer(24)}));
    EXPECT_EQ(routine_registrations, 1);
}

TEST_F(CommandBytes, SimpleCommands) {
    fx.err_state.code = -17;
    Send(Cat({U8(5)}));
    Send(Cat({U8(7)}));
    Send(Cat({U8(5)}));
    Send(Cat({U8(9), U32(40), U32(100)}));
    Send(Cat({U8(17)}));
    fx.SetHistory({"q"});
    ASSERT_EQ(Serve(), kCmdStatement);
    EXPECT_EQ(Sent(), Cat({U32(5), U32(uint32_t(-17)), Trailer(), U32(7), Trailer(), U32(5), U32(0), Trailer(),
                           U32(9), Trailer(), U32(17), Trailer()}));
    EXPECT_EQ(fx.executed, std::vector<std::string>{"RETALL"});
    EXPECT_EQ(fx.term_lines, 40);
    EXPECT_EQ(fx.term_cols, 100);
    EXPECT_TRUE(fx.entries.empty());
}

// Statement 4 is kept out of the recall buffer and answered without a time
// stamp; statement 3 gets the stamp.
TEST_F(CommandBytes, StatementsAndTheirResponses) {
    Send(Cat({U8(4), Str("quiet = 1")}));
    ZOL_OPS_ERRSTATE err{};
    ASSERT_EQ(ops_process_commands(kModeWait, line_, sizeof line_, &err), kCmdStatement);
    EXPECT_STREQ(line_, "quiet = 1");
    EXPECT_EQ(fx.rline.first_flags & 0x0c, 0x0c);
    EXPECT_EQ(S().stmt_not_saved, 1);
    S().stmt_owed = 1;
    S().out_seen = 1;
    fx.err_ex.failed = 1;
    ASSERT_TRUE(ops_send_zolstmt_response(0, ZOL_OPS_ERR_NONE, &err));
    EXPECT_EQ(Sent(), Cat({U32(4), U8(0), U8(1), U8(0), Str(""), U8(1), Trailer()}));

    fx.rline.first_flags = 0;
    Send(Cat({U8(3), Str("loud = 1")}));
    ASSERT_EQ(ops_process_commands(kModeWait, line_, sizeof line_, &err), kCmdStatement);
    EXPECT_EQ(fx.rline.first_flags, 0);
    EXPECT_EQ(fx.err_ex.failed, 0);  // cleared for each command
    ASSERT_TRUE(ops_send_zolstmt_response(0, ZOL_OPS_ERR_NONE, &err));
    EXPECT_EQ(Sent(), Cat({U32(4), U8(0), U8(0), U8(0), Str("12:00"), U8(0), Trailer()}));
}

// After the executive has ended, statements are refused with error 25 and
// serving goes on until the exit command.
TEST_F(CommandBytes, AfterTheExecutive) {
    Send(Cat({U8(3), Str("late = 1")}));
    Send(Cat({U8(5)}));
    Send(Cat({U8(2)}));
    ZOL_OPS_ERRSTATE err{};
    ASSERT_EQ(ops_process_commands(kModeAfterExec, nullptr, 0, &err), kCmdExit);
    EXPECT_EQ(Sent(), Cat({U32(4), U8(1), U8(0), U8(0), Str(""), U8(0), Trailer(25),  //
                           U32(5), U32(0), Trailer(), U32(3), Trailer()}));
    EXPECT_TRUE(fx.executed.empty());
    EXPECT_EQ(S().exit_flag, 1);
}

// Commands 10 to 14 reach their handlers with their payloads: the maximum
// frame count as a signed number, the 64-bit handle whole.
TEST_F(CommandBytes, VariableInformationCommandsReachTheirHandlers) {
    Send(Cat({U8(10), U8(1), U32(0xffffffffu)}));
    Send(Cat({U8(10), U8(0), U32(5)}));
    Send(Cat({U8(11), U8(0)}));
    Send(Cat({U8(12), U8(1)}));
    Send(Cat({U8(13), U32(0x89abcdefu), U32(0x01234567u), Str("3")}));
    Send(Cat({U8(14), U32(2), U32(0), Str("[0]")}));
    ASSERT_EQ(Serve(), kCmdStatement);
    ASSERT_EQ(varinfo_calls.size(), 6u);
    EXPECT_EQ(varinfo_calls[0].reset, 1);
    EXPECT_EQ(varinfo_calls[0].number, -1);
    EXPECT_EQ(varinfo_calls[1].number, 5);
    EXPECT_EQ(varinfo_calls[2].code, 11);
    EXPECT_EQ(varinfo_calls[2].number, 11);
    EXPECT_EQ(varinfo_calls[3].code, 12);
    EXPECT_EQ(varinfo_calls[3].reset, 1);
    EXPECT_EQ(varinfo_calls[4].number, int64_t(0x0123456789abcdefULL));
    EXPECT_EQ(varinfo_calls[4].text, "3");
    EXPECT_EQ(varinfo_calls[5].code, 14);
    EXPECT_EQ(varinfo_calls[5].text, "[0]");
    EXPECT_EQ(Sent(), Cat({U32(10), U8(0), Trailer(), U32(10), U8(0), Trailer(), U32(11), U8(0), Trailer(),  //
                           U32(12), U8(0), Trailer(), U32(13), U8(1), U32(3), Trailer(),                     //
                           U32(14), U8(0), U32(0), Trailer()}));
}

}  // namespace
