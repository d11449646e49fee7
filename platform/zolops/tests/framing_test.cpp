// Both ends of the library over socket pairs: the client calls on one side, the
// server-side calls on the other, and the exact bytes in between.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <errno.h>
#include <fcntl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zolops/zol_ops.h"
#include "zolops_testing.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Four socket pairs join a client to the test, which plays the server in the same thread. Index 0
// of each pair goes to the client, index 1 stays with the test. A test normally queues whole
// responses on Out() and then lets the client parse them, or sends a command and looks at the
// bytes that reach In(). Because one thread does both, what is queued must fit the socket buffers,
// or the write would block with nobody reading.
struct Channel {
    int cmd[2], rsp[2], ans[2], intr[2];
    ZOL_OPS_STATE_PTR client = nullptr;
    ZOL_OPS_ERRSTATE err{};

    Channel() {
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        for (int* p : {cmd, rsp, ans, intr}) EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, p), 0);
        client = zolops_testing_AttachChannel(cmd[0], rsp[0], ans[0], intr[0]);
    }
    // Only the index 1 ends are closed here; the index 0 ends were handed to the client, which is
    // shut down first, while its peers are still open.
    ~Channel() {
        if (client) ZOL_OPSShutdown(client, 0, 0, nullptr);
        for (int* p : {cmd, rsp, ans, intr}) close(p[1]);
    }
    // Server-side descriptors.
    int In() const { return cmd[1]; }
    // Named from the server's point of view: what is written here is what the client reads as a
    // response.
    int Out() const { return rsp[1]; }
    int Answers() const { return ans[1]; }

    // Raw bytes waiting on a server-side descriptor.
    static Bytes Drain(int fd) {
        Bytes out;
        unsigned char buf[8192];
        struct pollfd p = {fd, POLLIN, 0};
        // Reading goes on until the descriptor has been quiet for 50 ms, or until end of stream or
        // an error. An empty result therefore means that nothing arrived in that time. The bytes
        // are consumed, so a later call sees only what was sent after this one.
        while (poll(&p, 1, 50) > 0) {
            ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
};

// Built with shifts, so the expected bytes do not depend on the byte order of the host: 0x01020304
// gives 4, 3, 2, 1.
Bytes Le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// The wire form of a string is a four-byte length and the characters, with no terminator: "ab"
// gives 2, 0, 0, 0, 'a', 'b'.
Bytes Str(const std::string& s) { return Cat({Le32(uint32_t(s.size())), Bytes(s.begin(), s.end())}); }

// Server-side writers.
void U8(int fd, uint8_t v) { ASSERT_EQ(ZOL_OPSCoreWrite(fd, &v, 1, nullptr), 1); }
// A failed ASSERT in these writers leaves only the writer, not the test that called it, so the
// test runs on with a short stream.
void U32(int fd, uint32_t v) {
    auto b = Le32(v);
    // The call reports success as 1, not the number of bytes written, which is 4 here.
    ASSERT_EQ(ZOL_OPSCoreWrite(fd, b.data(), 4, nullptr), 1);
}
// Low half first, which makes eight little-endian bytes in all: 0xABCDEF goes out as EF CD AB and
// five zeros.
void U64(int fd, uint64_t v) {
    U32(fd, uint32_t(v));
    U32(fd, uint32_t(v >> 32));
}
void S(int fd, const std::string& s) {
    ZOL_OPS_ERRSTATE e{};
    ASSERT_EQ(ZOL_OPSCoreWriteString(fd, s.data(), int(s.size()), &e), 1);
}
void Code(int fd, ZOL_OPS_RSP_T c) {
    ZOL_OPS_ERRSTATE e{};
    ASSERT_EQ(ZOL_OPSServerSendResponseCode(fd, c, &e), 1);
}
// Nine bytes: a four-byte error code, one byte for the kind of system code and the four-byte
// system code. Command responses end with it; the notices in these tests do not.
void Trailer(int fd, ZOL_OPS_ERR_T code = ZOL_OPS_ERR_NONE) {
    ZOL_OPS_ERRSTATE e{};
    ASSERT_EQ(ZOL_OPSServerSendResponseErrstate(fd, code, 0, 0, &e), 1);
}

// Client side: next code and body.
std::unique_ptr<ZOL_OPS_RSPDATA> Next(Channel& ch, ZOL_OPS_RSP_T want, int want_ok = 1) {
    ZOL_OPS_RSP_T code;
    // The checks do not stop the test, since this function returns a value and so cannot use
    // ASSERT.
    EXPECT_EQ(ZOL_OPSGetResponseCode(ch.client, 0, &code, &ch.err), 1);
    EXPECT_EQ(code, want);
    auto body = std::make_unique<ZOL_OPS_RSPDATA>();
    // With want_ok 0 the body call has to fail, yet the body is still returned, because fields
    // read before the failure may be of interest. The reason is left in ch.err for the caller to
    // check.
    EXPECT_EQ(ZOL_OPSGetResponseBody(ch.client, code, body.get(), &ch.err), want_ok);
    return body;
}

}  // namespace

// Reads the client's end of the socket directly, so the server-side calls are checked without help
// from the client's parser. The expected bytes are code 4, length 2 with "ab", then the trailer:
// 25, kind 1 and 0x01020304 with its low byte first.
TEST(Framing, HeaderStringAndTrailerBytesAreLittleEndian) {
    Channel ch;
    Code(ch.Out(), ZOL_OPS_RSP_CMD_ZOLSTMT);
    S(ch.Out(), "ab");
    ZOL_OPS_ERRSTATE e{};
    ASSERT_EQ(ZOL_OPSServerSendResponseErrstate(ch.Out(), ZOL_OPS_ERR_EXITSEEN, 1, 0x01020304, &e), 1);
    EXPECT_EQ(Channel::Drain(ch.rsp[0]),
              (Bytes{4, 0, 0, 0, 2, 0, 0, 0, 'a', 'b', 25, 0, 0, 0, 1, 4, 3, 2, 1}));
}

// Each case pairs a client call with the full byte sequence expected at the server. The command
// code is a single byte, unlike the four-byte response codes.
TEST(Framing, CommandsGoOutInOneWellFormedMessage) {
    Channel ch;
    ZOL_OPS_BKPTINFO_T bp{};
    strcpy(bp.fname, "f.pro");
    bp.lineno = 7;
    bp.break_flags = ZOL_OPS_BKPT_DISABLE;
    bp.break_once = 1;
    bp.break_after = 3;
    bp.on_recompile = 1;
    strcpy(bp.break_cond, "x gt 1");
    // Negative numbers travel as their 32-bit pattern, so frame -1 becomes 0xffffffff. In the
    // breakpoint command the file name is followed by the last argument as one byte, then by the
    // count and the records; a null file name is sent as an empty string.
    const struct {
        const char* what;
        std::function<int(ZOL_OPS_ERRSTATE*)> send;
        Bytes wire;
    } cases[] = {
        {"stmt", [&](auto e) { return ZOL_OPSCmdZOLStmt(ch.client, "print, 1", e); }, Cat({{3}, Str("print, 1")})},
        {"stmt nosave", [&](auto e) { return ZOL_OPSCmdZOLStmtNoSave(ch.client, "x=1", e); }, Cat({{4}, Str("x=1")})},
        {"errcode", [&](auto e) { return ZOL_OPSCmdGetErrorCode(ch.client, e); }, {5}},
        {"errstate", [&](auto e) { return ZOL_OPSCmdGetErrorState(ch.client, e); }, {6}},
        {"clear", [&](auto e) { return ZOL_OPSCmdClearErrorState(ch.client, e); }, {7}},
        {"getids", [&](auto e) { return ZOL_OPSCmdGetids(ch.client, ZOL_OPS_GETIDS_USERFUN, e); }, Cat({{8}, Le32(4)})},
        {"tty", [&](auto e) { return ZOL_OPSCmdSetTTYDims(ch.client, 24, 80, e); }, Cat({{9}, Le32(24), Le32(80)})},
        {"stack", [&](auto e) { return ZOL_OPSCmdGetVarInfoStack(ch.client, -1, e); }, Cat({{10, 0}, Le32(0xffffffff)})},
        {"sysv", [&](auto e) { return ZOL_OPSCmdGetVarInfoSysv(ch.client, e); }, {11, 0}},
        {"heap", [&](auto e) { return ZOL_OPSCmdGetVarInfoHeap(ch.client, e); }, {12, 0}},
        {"setvalue", [&](auto e) { return ZOL_OPSCmdVarSetValue(ch.client, 0x1122334455667788ull, "42", e); },
         Cat({{13, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}, Str("42")})},
        {"dispidx", [&](auto e) { return ZOL_OPSCmdVarSetDispIdx(ch.client, 5, "[1,2]", e); },
         Cat({{14, 5, 0, 0, 0, 0, 0, 0, 0}, Str("[1,2]")})},
        {"rbuf", [&](auto e) { return ZOL_OPSCmdRbuf(ch.client, 1, 0, e); }, {15, 1, 0}},
        {"history", [&](auto e) { return ZOL_OPSCmdRbufHistory(ch.client, 1, e); }, {16, 1}},
        {"rbufclear", [&](auto e) { return ZOL_OPSCmdRbufClear(ch.client, e); }, {17}},
        {"breakpoints", [&](auto e) { return ZOL_OPSCmdUpdateBreakpoints(ch.client, "main.pro", &bp, 1, 1, e); },
         Cat({{18}, Str("main.pro"), {1}, Le32(1), Str("f.pro"), Le32(7), Le32(2), {1}, Le32(3), {1},
              Str("x gt 1")})},
        {"breakpoints none", [&](auto e) { return ZOL_OPSCmdUpdateBreakpoints(ch.client, nullptr, nullptr, 0, 1, e); },
         Cat({{18}, Str(""), {1}, Le32(0)})},
    };
    for (const auto& c : cases) {
        ZOL_OPS_ERRSTATE e{};
        EXPECT_EQ(c.send(&e), 1) << c.what;
        // The whole stream is compared, so surplus bytes fail too. Draining after each case also
        // gives the next one an empty socket.
        EXPECT_EQ(Channel::Drain(ch.In()), c.wire) << c.what;
    }
}

// The opposite direction to the table test above: a server needs no command-specific reader, only
// the raw and string reads, made in wire order.
TEST(Framing, ServerReadsCommandsWithTheCoreCalls) {
    Channel ch;
    ZOL_OPS_ERRSTATE e{};
    ASSERT_EQ(ZOL_OPSCmdVarSetValue(ch.client, 99, "1.5", &e), 1);
    uint8_t code;
    uint64_t handle;
    char text[512];
    ASSERT_EQ(ZOL_OPSCoreRead(ch.In(), &code, 1, &e), 1);
    // The eight bytes go straight into the integer, which gives 99 on a little-endian host.
    ASSERT_EQ(ZOL_OPSCoreRead(ch.In(), &handle, 8, &e), 1);
    ASSERT_EQ(ZOL_OPSCoreReadString(ch.In(), text, sizeof text, &e), 1);
    EXPECT_EQ(code, 13);
    EXPECT_EQ(handle, 99u);
    EXPECT_STREQ(text, "1.5");
}

// The limits count the terminator: limit - 1 characters are accepted and limit characters are
// refused. The refusal has to come before the first byte is written, since a command cut off
// halfway would leave the server out of step.
TEST(Framing, TextsBeyondTheServerLimitsAreRefusedBeforeSending) {
    Channel ch;
    const struct {
        const char* what;
        size_t limit;
        std::function<int(const char*, ZOL_OPS_ERRSTATE*)> send;
    } cases[] = {
        {"stmt", ZOL_OPS_MAX_ZOLSTMT, [&](const char* t, auto e) { return ZOL_OPSCmdZOLStmt(ch.client, t, e); }},
        {"nosave", ZOL_OPS_MAX_ZOLSTMT, [&](const char* t, auto e) { return ZOL_OPSCmdZOLStmtNoSave(ch.client, t, e); }},
        {"setvalue", ZOL_OPS_MAX_VARTEXT, [&](const char* t, auto e) { return ZOL_OPSCmdVarSetValue(ch.client, 1, t, e); }},
        {"dispidx", ZOL_OPS_MAX_VARTEXT, [&](const char* t, auto e) { return ZOL_OPSCmdVarSetDispIdx(ch.client, 1, t, e); }},
        {"bkptfile", ZOL_OPS_MAX_BKPTFILE,
         [&](const char* t, auto e) { return ZOL_OPSCmdUpdateBreakpoints(ch.client, t, nullptr, 0, 0, e); }},
    };
    for (const auto& c : cases) {
        std::string fits(c.limit - 1, 'a'), too_long(c.limit, 'a');
        ZOL_OPS_ERRSTATE e{};
        EXPECT_EQ(c.send(fits.c_str(), &e), 1) << c.what;
        // This also empties the socket, without which the check below that nothing was sent could
        // not hold.
        EXPECT_FALSE(Channel::Drain(ch.In()).empty()) << c.what;
        EXPECT_EQ(c.send(too_long.c_str(), &e), 0) << c.what;
        EXPECT_EQ(e.errcode, ZOL_OPS_ERR_STRTOOLONG) << c.what;
        EXPECT_TRUE(Channel::Drain(ch.In()).empty()) << c.what << ": nothing may be sent";
        // A null text is an error except for the breakpoint file, where it stands for an empty
        // name. The case is recognised by its limit, so this line relies on ZOL_OPS_MAX_BKPTFILE
        // differing from the other two limits.
        EXPECT_EQ(c.send(nullptr, &e), c.limit == ZOL_OPS_MAX_BKPTFILE ? 1 : 0) << c.what;
        // Removes the command that the accepted null file name has sent.
        Channel::Drain(ch.In());
    }
}

TEST(Framing, StatementReplyAndStartupReply) {
    Channel ch;
    Code(ch.Out(), ZOL_OPS_RSP_CMD_ZOLSTMT);
    // The three status bytes are 0, 1, 0, so only the middle one can supply tout_output_seen. The
    // error byte comes after the timestamp, not with them.
    U8(ch.Out(), 0);
    U8(ch.Out(), 1);
    U8(ch.Out(), 0);
    S(ch.Out(), "Thu Dec 17 11:00:00 2026");
    U8(ch.Out(), 1);
    Trailer(ch.Out());
    auto b = Next(ch, ZOL_OPS_RSP_CMD_ZOLSTMT);
    EXPECT_EQ(b->cmd_zolstmt.tout_output_seen, 1);
    EXPECT_EQ(b->cmd_zolstmt.error_state, 1);
    EXPECT_STREQ(b->cmd_zolstmt.timestamp, "Thu Dec 17 11:00:00 2026");

    // A failed start-up still delivers its body, so the client knows to answer.
    Code(ch.Out(), ZOL_OPS_RSP_CMD_INIT);
    U8(ch.Out(), 1);
    U8(ch.Out(), 0);
    U8(ch.Out(), 1);
    Trailer(ch.Out(), ZOL_OPS_ERR_INITFAIL);
    // The body call fails because the trailer carries an error code, but the fields ahead of the
    // trailer have been filled in by then.
    b = Next(ch, ZOL_OPS_RSP_CMD_INIT, 0);
    EXPECT_EQ(ch.err.errcode, ZOL_OPS_ERR_INITFAIL);
    EXPECT_EQ(b->cmd_init.init_failed, 1);
    EXPECT_EQ(b->cmd_init.tout_output_seen, 1);
    ZOL_OPS_ERRSTATE e{};
    ASSERT_EQ(ZOL_OPSAnswerZOLInitFailure(ch.client, &e), 1);
    // The answer to a failed start-up is a header that repeats the response code, sent on the
    // answer channel.
    EXPECT_EQ(ZOL_OPSServerReadAnswerResponseCode(ch.Answers(), ZOL_OPS_RSP_CMD_INIT, &e), 1);
}

// The timestamp field holds 63 characters and a terminator. Of the 100 sent, the other 37 must
// still be taken off the stream, or the client would read them as the error byte and trailer. The
// second response shows that this happens.
TEST(Framing, LongTimestampIsCutToItsField) {
    Channel ch;
    Code(ch.Out(), ZOL_OPS_RSP_CMD_ZOLSTMT);
    for (int i = 0; i < 3; ++i) U8(ch.Out(), 0);
    S(ch.Out(), std::string(100, 't'));
    U8(ch.Out(), 0);
    Trailer(ch.Out());
    Code(ch.Out(), ZOL_OPS_RSP_CMD_RESETERROR);
    Trailer(ch.Out());
    auto b = Next(ch, ZOL_OPS_RSP_CMD_ZOLSTMT);
    EXPECT_EQ(std::string(b->cmd_zolstmt.timestamp), std::string(63, 't'));
    Next(ch, ZOL_OPS_RSP_CMD_RESETERROR);  // still in step
}

// Four replies are queued back to back and read in the same order, so a reader that took a wrong
// number of bytes for one of them would also spoil those after it.
TEST(Framing, ErrorCodeAndErrorStateAndSetReplies) {
    Channel ch;
    Code(ch.Out(), ZOL_OPS_RSP_CMD_GETZOLERRCODE);
    // Goes out as 0xFFFFFF59 and has to come back as the signed value -167.
    U32(ch.Out(), uint32_t(-167));
    Trailer(ch.Out());
    Code(ch.Out(), ZOL_OPS_RSP_CMD_GETZOLERRSTATE);
    // Wire order of the error state: name, block, code, system code, its type, message, system
    // message. The empty last string still sends its four length bytes.
    for (const char* s : {"ZOL_M_UNDEFVAR", "ZOL_MBLK_CORE"}) S(ch.Out(), s);
    U32(ch.Out(), uint32_t(-167));
    U32(ch.Out(), 2);
    S(ch.Out(), "errno");
    S(ch.Out(), "Variable is undefined: X.");
    S(ch.Out(), "");
    Trailer(ch.Out());
    Code(ch.Out(), ZOL_OPS_RSP_CMD_VARSETVALUE);
    U8(ch.Out(), 1);
    U32(ch.Out(), 3);
    Trailer(ch.Out());
    Code(ch.Out(), ZOL_OPS_RSP_CMD_RBUF);
    S(ch.Out(), "print, 42");
    Trailer(ch.Out());

    // The temporary body lives until the end of the full expression, so the value has to be
    // compared within the same statement.
    EXPECT_EQ(Next(ch, ZOL_OPS_RSP_CMD_GETZOLERRCODE)->cmd_getzolerrcode.code, -167);
    auto st = Next(ch, ZOL_OPS_RSP_CMD_GETZOLERRSTATE);
    EXPECT_STREQ(st->cmd_getzolerrstate.name, "ZOL_M_UNDEFVAR");
    EXPECT_STREQ(st->cmd_getzolerrstate.block, "ZOL_MBLK_CORE");
    EXPECT_EQ(st->cmd_getzolerrstate.code, -167);
    EXPECT_EQ(st->cmd_getzolerrstate.sys_code, 2);
    EXPECT_STREQ(st->cmd_getzolerrstate.sys_code_type, "errno");
    EXPECT_STREQ(st->cmd_getzolerrstate.msg, "Variable is undefined: X.");
    EXPECT_STREQ(st->cmd_getzolerrstate.sys_msg, "");
    auto sv = Next(ch, ZOL_OPS_RSP_CMD_VARSETVALUE);
    EXPECT_EQ(sv->cmd_varsetvalue.success, 1);
    EXPECT_EQ(sv->cmd_varsetvalue.frame_level, 3);
    EXPECT_STREQ(Next(ch, ZOL_OPS_RSP_CMD_RBUF)->cmd_rbuf.line, "print, 42");
}

// The count stands in the body, but the strings come only after the trailer. The client therefore
// has to remember how many are outstanding and of which kind, and each call hands out one of them.
TEST(Framing, ExtraDataFollowsTheTrailerOneStringPerCall) {
    Channel ch;
    Code(ch.Out(), ZOL_OPS_RSP_CMD_GETIDS);
    U32(ch.Out(), 3);
    U32(ch.Out(), 2);
    Trailer(ch.Out());
    S(ch.Out(), "PLOT");
    S(ch.Out(), "PRINT");
    // A history of two lines of which the client reads only one: the next
    // response must still be found.
    Code(ch.Out(), ZOL_OPS_RSP_CMD_RBUF_HISTORY);
    U32(ch.Out(), 2);
    Trailer(ch.Out());
    S(ch.Out(), "a = 1");
    S(ch.Out(), "b = 2");
    Code(ch.Out(), ZOL_OPS_RSP_CMD_RBUF_CLEAR);
    Trailer(ch.Out());

    auto b = Next(ch, ZOL_OPS_RSP_CMD_GETIDS);
    EXPECT_EQ(b->cmd_getids.type, 3);
    EXPECT_EQ(b->cmd_getids.num, 2);
    char buf[1024];
    ZOL_OPS_ERRSTATE e{};
    // The refused call takes nothing from the stream: "PLOT" is still the first string delivered
    // below.
    EXPECT_EQ(ZOL_OPSGetXDataCmdRbufHistory(ch.client, buf, sizeof buf, &e), 0);  // wrong kind
    EXPECT_EQ(e.errcode, ZOL_OPS_ERR_NOXDATA);
    ASSERT_EQ(ZOL_OPSGetXDataCmdGetids(ch.client, buf, sizeof buf, &e), 1);
    EXPECT_STREQ(buf, "PLOT");
    ASSERT_EQ(ZOL_OPSGetXDataCmdGetids(ch.client, buf, sizeof buf, &e), 1);
    EXPECT_STREQ(buf, "PRINT");
    // Both announced strings are used up. The call has to fail from the count alone, because the
    // bytes waiting now belong to the next response.
    EXPECT_EQ(ZOL_OPSGetXDataCmdGetids(ch.client, buf, sizeof buf, &e), 0);
    EXPECT_EQ(e.errcode, ZOL_OPS_ERR_NOXDATA);

    EXPECT_EQ(Next(ch, ZOL_OPS_RSP_CMD_RBUF_HISTORY)->cmd_rbufhistory.num, 2);
    ASSERT_EQ(ZOL_OPSGetXDataCmdRbufHistory(ch.client, buf, sizeof buf, &e), 1);
    EXPECT_STREQ(buf, "a = 1");
    // "b = 2" was never asked for and has to be skipped before the next header is read. Otherwise
    // its length, 5, would be taken for a response code.
    Next(ch, ZOL_OPS_RSP_CMD_RBUF_CLEAR);
}

// Notices have no trailer, so the end of each body follows from its fields alone. A field too many
// or too few in one reader would make the next header wrong, which is why all of them share one
// stream.
TEST(Framing, NoticesAndTheirBodies) {
    Channel ch;
    int fd = ch.Out();
    Code(fd, ZOL_OPS_RSP_NOTICE_READIOLINE);
    S(fd, "Enter value: ");
    Code(fd, ZOL_OPS_RSP_NOTICE_GETKBRD);
    U8(fd, 1);
    Code(fd, ZOL_OPS_RSP_NOTICE_NEWZOLRTN);
    // Bytes 0 and 1 differ so that is_fcn is known to come from the second. The modal message
    // below sends 1 and 0, where is_info is the first.
    U8(fd, 0);
    U8(fd, 1);
    S(fd, "MYFUNC");
    Code(fd, ZOL_OPS_RSP_NOTICE_MODAL_MSG);
    U8(fd, 1);
    U8(fd, 0);
    S(fd, "Title");
    S(fd, "Body text");
    Code(fd, ZOL_OPS_RSP_NOTICE_BMLNOTIFY);
    U32(fd, 12);
    S(fd, "SetCurrentCursor");
    S(fd, "ARROW");
    // The fields stand in the same order as in the outgoing breakpoint command: file, line, flags,
    // a byte, the count, a byte and the condition.
    Code(fd, ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT);
    S(fd, "/tmp/a.pro");
    U32(fd, 10);
    U32(fd, 2);
    U8(fd, 1);
    U32(fd, 4);
    U8(fd, 0);
    S(fd, "");
    Code(fd, ZOL_OPS_RSP_NOTICE_DEBUG_SEND);
    S(fd, "/tmp/a.pro");
    U32(fd, 11);
    S(fd, "A");
    // Sent as an unsigned pattern and expected back as the signed -5.
    U32(fd, uint32_t(-5));
    Code(fd, ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR);
    S(fd, "/tmp/b.pro");
    U32(fd, 3);
    U32(fd, 9);
    U32(fd, 1);
    Code(fd, ZOL_OPS_RSP_NOTICE_PATH_CHANGE);
    S(fd, std::string(3000, 'p'));  // longer than any fixed field
    Code(fd, ZOL_OPS_RSP_NOTICE_DELVAR);
    S(fd, "X");
    // A header with no body at all; nothing further may be read for it.
    Code(fd, ZOL_OPS_RSP_NOTICE_EXIT_DONE);

    EXPECT_STREQ(Next(ch, ZOL_OPS_RSP_NOTICE_READIOLINE)->notice_readioline.prompt, "Enter value: ");
    EXPECT_EQ(Next(ch, ZOL_OPS_RSP_NOTICE_GETKBRD)->notice_getkbrd.should_wait, 1);
    auto r = Next(ch, ZOL_OPS_RSP_NOTICE_NEWZOLRTN);
    EXPECT_EQ(r->notice_newzolrtn.is_fcn, 1);
    EXPECT_STREQ(r->notice_newzolrtn.name, "MYFUNC");
    auto m = Next(ch, ZOL_OPS_RSP_NOTICE_MODAL_MSG);
    EXPECT_EQ(m->notice_modal_msg.is_info, 1);
    EXPECT_STREQ(m->notice_modal_msg.title, "Title");
    EXPECT_STREQ(m->notice_modal_msg.text, "Body text");
    auto n = Next(ch, ZOL_OPS_RSP_NOTICE_BMLNOTIFY);
    EXPECT_EQ(n->notice_bmlnotify.hvid, 12u);
    EXPECT_STREQ(n->notice_bmlnotify.desc, "SetCurrentCursor");
    EXPECT_STREQ(n->notice_bmlnotify.value, "ARROW");
    auto bp = Next(ch, ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT);
    EXPECT_STREQ(bp->notice_show_breakpoint.fname, "/tmp/a.pro");
    EXPECT_EQ(bp->notice_show_breakpoint.lineno, 10);
    EXPECT_EQ(bp->notice_show_breakpoint.break_flags, ZOL_OPS_BKPT_DISABLE);
    EXPECT_EQ(bp->notice_show_breakpoint.break_after, 4);
    auto ds = Next(ch, ZOL_OPS_RSP_NOTICE_DEBUG_SEND);
    EXPECT_EQ(ds->notice_debug_send.lineno, 11);
    EXPECT_STREQ(ds->notice_debug_send.module, "A");
    EXPECT_EQ(ds->notice_debug_send.err, -5);
    auto ce = Next(ch, ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR);
    EXPECT_EQ(ce->notice_show_compile_err.charno, 9);
    EXPECT_EQ(ce->notice_show_compile_err.start, 1);
    auto pc = Next(ch, ZOL_OPS_RSP_NOTICE_PATH_CHANGE);
    // len gives the full length of the text, and path is terminated as well, since the next check
    // builds a string from the pointer alone.
    EXPECT_EQ(pc->notice_path_change.len, 3000);
    EXPECT_EQ(std::string(pc->notice_path_change.path), std::string(3000, 'p'));
    EXPECT_STREQ(Next(ch, ZOL_OPS_RSP_NOTICE_DELVAR)->notice_delvar.var, "X");
    Next(ch, ZOL_OPS_RSP_NOTICE_EXIT_DONE);
}

// Each answer starts with the four-byte code of the notice it belongs to. The value that follows
// is one byte, four bytes or a string, and the last two answers are the header alone.
TEST(Framing, AnswersCarryTheirHeaderAndValue) {
    Channel ch;
    ZOL_OPS_ERRSTATE e{};
    ASSERT_EQ(ZOL_OPSAnswerExitConfirm(ch.client, 1, &e), 1);
    ASSERT_EQ(ZOL_OPSAnswerResetSessionConfirm(ch.client, 0, &e), 1);
    ASSERT_EQ(ZOL_OPSAnswerMoreQuery(ch.client, 2, &e), 1);
    // 0x141 does not fit in a byte, so a value cut to 0x41 would be noticed.
    ASSERT_EQ(ZOL_OPSAnswerGetKbrd(ch.client, 0x141, &e), 1);
    ASSERT_EQ(ZOL_OPSAnswerReadIOLine(ch.client, "42", &e), 1);
    ASSERT_EQ(ZOL_OPSAnswerReadProgLine(ch.client, "end", &e), 1);
    ASSERT_EQ(ZOL_OPSAnswerModalMsg(ch.client, &e), 1);
    ASSERT_EQ(ZOL_OPSAnswerCompileErrConfirm(ch.client, &e), 1);
    EXPECT_EQ(Channel::Drain(ch.Answers()),
              Cat({Le32(20), {1}, Le32(28), {0}, Le32(32), {2}, Le32(25), Le32(0x141), Le32(22), Str("42"), Le32(23),
                   Str("end"), Le32(30), Le32(37)}));
    // The server checks the header.
    ASSERT_EQ(ZOL_OPSAnswerModalMsg(ch.client, &e), 1);
    // The header on the wire is 30, while the server is waiting for 20. The mismatch is reported
    // as a protocol error.
    EXPECT_EQ(ZOL_OPSServerReadAnswerResponseCode(ch.Answers(), ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM, &e), 0);
    EXPECT_EQ(e.errcode, ZOL_OPS_ERR_BADPROTOCOL);
}

// The interrupt has a channel of its own, so it can reach a server that is busy and not reading
// commands. The byte has the value 1.
TEST(Framing, InterruptIsOneByte) {
    Channel ch;
    ZOL_OPS_ERRSTATE e{};
    ASSERT_EQ(ZOL_OPSSendInterrupt(ch.client, &e), 1);
    EXPECT_EQ(Channel::Drain(ch.intr[1]), (Bytes{1}));
}

// Three responses stand before the wanted one: one with a failing trailer, one without a body and
// one with a body. All are read in full and discarded, and the call still reports success.
TEST(Framing, ProcessResponseUntilDropsWhatComesBefore) {
    Channel ch;
    Code(ch.Out(), ZOL_OPS_RSP_BADPROTOCOL);  // a failing trailer does not break the stream
    Trailer(ch.Out(), ZOL_OPS_ERR_BADPROTOCOL);
    Code(ch.Out(), ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE);
    Code(ch.Out(), ZOL_OPS_RSP_NOTICE_BMLNOTIFY);
    U32(ch.Out(), 1);
    S(ch.Out(), "a");
    S(ch.Out(), "b");
    Code(ch.Out(), ZOL_OPS_RSP_CMD_GETZOLERRCODE);
    U32(ch.Out(), 7);
    Trailer(ch.Out());
    ZOL_OPS_RSPDATA body;
    ZOL_OPS_ERRSTATE e{};
    ASSERT_EQ(ZOL_OPSProcessResponseUntil(ch.client, ZOL_OPS_RSP_CMD_GETZOLERRCODE, &body, &e), 1);
    EXPECT_EQ(body.cmd_getzolerrcode.code, 7);
}

// Variable records are variable in length: flag bytes announce which optional parts follow, and
// the client builds linked nodes from them. The test covers a changed and an unchanged frame, an
// array, a structure with a child, a heap list and a reply without changes.
TEST(Framing, VariableInformationTrees) {
    Channel ch;
    int fd = ch.Out();
    // Stack: two frames, innermost first.
    Code(fd, ZOL_OPS_RSP_CMD_GETVARINFO_STACK);
    U8(fd, 1);
    U32(fd, 2);
    U32(fd, 2);
    U8(fd, 0);
    U32(fd, 2);  // frame level 2: routine, location, variables
    // The set bits announce that further fields follow. The main-level frame below sends 0 here
    // and ends at once.
    U8(fd, 1 | 2 | 4 | 8 | 0x10);
    S(fd, "MYPRO");
    U8(fd, 3);
    S(fd, "/tmp/mypro.pro");
    U32(fd, 17);
    U32(fd, 2);
    //   array with display index and display value, in a common block
    S(fd, "ARR");
    U8(fd, 1);
    // The low part gives two dimensions, and the high bit announces a display index with one
    // eight-byte entry per dimension, here 1 and 4. The client must strip that bit, as n_dim is
    // expected to be 2.
    U8(fd, 2 | 0x80);
    U64(fd, 1);
    U64(fd, 4);
    U64(fd, 0xABCDEF);
    U8(fd, 4);
    // These flags add two strings to the record: the common block name and, after the value, the
    // display value. The structure below sends 0 and has neither.
    U8(fd, 4 | 8 | 0x10);
    S(fd, "BLK");
    S(fd, "FLOAT     = Array[3, 5]");
    S(fd, "2.5000000");
    //   structure with one changed field child
    S(fd, "S");
    // Bit 2 announces a child count after the value. The array and the child field have only bit 1
    // and send no count.
    U8(fd, 1 | 2);
    U8(fd, 0);
    U64(fd, 0x100);
    U8(fd, 8);
    U8(fd, 0);
    S(fd, "STRUCT    = -> <Anonymous> Array[1]");
    // Children use the same record form as top-level variables, one level deeper.
    U32(fd, 1);
    S(fd, "A");
    U8(fd, 1);
    U8(fd, 0);
    U64(fd, 0x108);
    U8(fd, 2);
    U8(fd, 8);
    S(fd, "INT       =        3");
    U32(fd, 1);  // main level: unchanged
    U8(fd, 0);
    Trailer(fd);
    auto st = Next(ch, ZOL_OPS_RSP_CMD_GETVARINFO_STACK);
    // A reference into the body that st owns, so st has to stay alive for all the checks that
    // follow.
    const auto& s = st->cmd_getvarinfo_stack;
    ASSERT_EQ(s.changed, 1);
    ASSERT_EQ(s.num, 2);
    EXPECT_EQ(s.total_frames, 2);
    ASSERT_NE(s.frames, nullptr);
    const ZOL_OPS_FRAMEINFO_T& f = s.frames[0];
    EXPECT_EQ(f.frame_level, 2);
    EXPECT_STREQ(f.rtn_name, "MYPRO");
    EXPECT_STREQ(f.loc.fname, "/tmp/mypro.pro");
    EXPECT_EQ(f.loc.line, 17);
    EXPECT_EQ(f.nvar, 2);
    const ZOL_OPS_VARINFO_T* arr = f.varinfo;
    ASSERT_NE(arr, nullptr);
    EXPECT_STREQ(arr->name, "ARR");
    EXPECT_EQ(arr->n_dim, 2);
    ASSERT_NE(arr->display_index, nullptr);
    EXPECT_EQ(arr->display_index[0], 1);
    EXPECT_EQ(arr->display_index[1], 4);
    EXPECT_EQ(arr->server_handle, 0xABCDEFu);
    EXPECT_STREQ(arr->common, "BLK");
    EXPECT_STREQ(arr->value, "FLOAT     = Array[3, 5]");
    ASSERT_NE(arr->value_dispidx, nullptr);
    EXPECT_STREQ(arr->value_dispidx, "2.5000000");
    // Variables of one frame are chained through next, and the last one has a null next.
    const ZOL_OPS_VARINFO_T* st_node = arr->next;
    ASSERT_NE(st_node, nullptr);
    EXPECT_EQ(st_node->type, 8);
    // No display value was announced, which shows as a null pointer rather than an empty string.
    EXPECT_EQ(st_node->value_dispidx, nullptr);
    EXPECT_EQ(st_node->nchild, 1);
    ASSERT_NE(st_node->child, nullptr);
    EXPECT_STREQ(st_node->child->name, "A");
    EXPECT_EQ(st_node->child->server_handle, 0x108u);
    EXPECT_EQ(st_node->next, nullptr);
    EXPECT_EQ(s.frames[1].frame_level, 1);
    EXPECT_EQ(s.frames[1].change_flags, 0);
    // An unchanged frame keeps its place in the list but has no variables attached.
    EXPECT_EQ(s.frames[1].varinfo, nullptr);

    // A heap list in between leaves the stack records in place.
    Code(fd, ZOL_OPS_RSP_CMD_GETVARINFO_HEAP);
    U8(fd, 1);
    U32(fd, 1);
    U8(fd, 0);
    S(fd, "<PtrHeapVar12>");
    U8(fd, 1);
    U8(fd, 0);
    U64(fd, 0x200);
    U8(fd, 3);
    U8(fd, 8);
    S(fd, "LONG      =           42");
    Trailer(fd);
    auto hp = Next(ch, ZOL_OPS_RSP_CMD_GETVARINFO_HEAP);
    ASSERT_EQ(hp->cmd_getvarinfo_sysv_or_heap.num, 1);
    EXPECT_STREQ(hp->cmd_getvarinfo_sysv_or_heap.varinfo->name, "<PtrHeapVar12>");
    // arr still points into the stack reply. Had the heap reply reused that storage, the text
    // would have changed.
    EXPECT_STREQ(arr->value, "FLOAT     = Array[3, 5]");

    // Nothing changed: one byte and the trailer.
    Code(fd, ZOL_OPS_RSP_CMD_GETVARINFO_SYSV);
    U8(fd, 0);
    Trailer(fd);
    auto sv = Next(ch, ZOL_OPS_RSP_CMD_GETVARINFO_SYSV);
    EXPECT_EQ(sv->cmd_getvarinfo_sysv_or_heap.changed, 0);
    // No count is sent after the 0 byte, so the client must neither read one nor leave an old list
    // in the body.
    EXPECT_EQ(sv->cmd_getvarinfo_sysv_or_heap.varinfo, nullptr);
}

// Each block uses a channel of its own, because a stream that has failed in the middle of a
// message is not fit for another case.
TEST(Framing, BrokenStreams) {
    {
        Channel ch;
        U32(ch.Out(), 19);  // no such response
        ZOL_OPS_RSP_T code;
        ZOL_OPS_ERRSTATE e{};
        EXPECT_EQ(ZOL_OPSGetResponseCode(ch.client, 0, &code, &e), 0);
        EXPECT_EQ(e.errcode, ZOL_OPS_ERR_BADPROTOCOL);
    }
    {
        Channel ch;
        Code(ch.Out(), ZOL_OPS_RSP_CMD_GETVARINFO_SYSV);
        U8(ch.Out(), 1);
        U32(ch.Out(), 1);
        U8(ch.Out(), 0);
        S(ch.Out(), "X");
        U8(ch.Out(), 1);
        // Nothing follows this byte and the socket stays open. The client therefore has to refuse
        // the number as soon as it reads it; if it read on, it would block.
        U8(ch.Out(), 9);  // nine dimensions
        ZOL_OPS_RSP_T code;
        ZOL_OPS_ERRSTATE e{};
        ASSERT_EQ(ZOL_OPSGetResponseCode(ch.client, 0, &code, &e), 1);
        ZOL_OPS_RSPDATA b;
        EXPECT_EQ(ZOL_OPSGetResponseBody(ch.client, code, &b, &e), 0);
        EXPECT_EQ(e.errcode, ZOL_OPS_ERR_BADPROTOCOL);
    }
    {
        Channel ch;
        Code(ch.Out(), ZOL_OPS_RSP_CMD_ZOLSTMT);
        U8(ch.Out(), 0);
        // Closes only the sending direction. The descriptor itself stays valid for the destructor
        // to close.
        shutdown(ch.Out(), SHUT_WR);  // the server vanished mid-reply
        ZOL_OPS_RSP_T code;
        ZOL_OPS_ERRSTATE e{};
        // The header arrived whole, so this succeeds. The end of the stream is met in the body,
        // after the first of its bytes.
        ASSERT_EQ(ZOL_OPSGetResponseCode(ch.client, 0, &code, &e), 1);
        ZOL_OPS_RSPDATA b;
        EXPECT_EQ(ZOL_OPSGetResponseBody(ch.client, code, &b, &e), 0);
        EXPECT_EQ(e.errcode, ZOL_OPS_ERR_EOF);
        // End of stream is reported again on a later call, so a caller that tries once more gets
        // an error instead of waiting.
        EXPECT_EQ(ZOL_OPSGetResponseCode(ch.client, 0, &code, &e), 0);
        EXPECT_EQ(e.errcode, ZOL_OPS_ERR_EOF);
    }
}

// A frame count sizes nothing before the frames arrive: a million announced,
// one sent, then the server is gone.
TEST(Framing, AnnouncedFrameCountAloneAllocatesNothing) {
    Channel ch;
    Code(ch.Out(), ZOL_OPS_RSP_CMD_GETVARINFO_STACK);
    U8(ch.Out(), 1);
    // 1048576 frames are announced, and the next three writes supply one complete unchanged frame.
    // The client fails on reading the second.
    U32(ch.Out(), 1u << 20);
    U32(ch.Out(), 1u << 20);
    U8(ch.Out(), 0);
    U32(ch.Out(), 0);
    U8(ch.Out(), 0);
    shutdown(ch.Out(), SHUT_WR);
    // ru_maxrss is a peak value, in kilobytes on Linux, so the difference shows growth beyond
    // anything the process used before. The limit below amounts to 256 MiB.
    struct rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    auto b = Next(ch, ZOL_OPS_RSP_CMD_GETVARINFO_STACK, 0);
    getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(ch.err.errcode, ZOL_OPS_ERR_EOF);
    // A million frame records would be over a gigabyte.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024);
}

// Values a peer may send that the client's types cannot hold.
TEST(Framing, OutOfRangeCodesAndFlags) {
    Channel ch;
    Code(ch.Out(), ZOL_OPS_RSP_CMD_RESETERROR);
    // Written field by field, all nine bytes of a trailer, to put a raw number where the helper
    // takes an error type.
    U32(ch.Out(), 0xE9E9E9E9u);  // trailer error code beyond the error type
    U8(ch.Out(), 0);
    U32(ch.Out(), 0);
    Code(ch.Out(), ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT);
    S(ch.Out(), "f.pro");
    U32(ch.Out(), 7);
    U32(ch.Out(), 0x80000001u);  // flags beyond the flags type
    U8(ch.Out(), 0);
    U32(ch.Out(), 0);
    U8(ch.Out(), 0);
    S(ch.Out(), "");
    auto b = Next(ch, ZOL_OPS_RSP_CMD_RESETERROR, 0);
    // The unknown code is replaced by a protocol error, but the rest of the trailer is still read,
    // so the next header is found.
    EXPECT_EQ(ch.err.errcode, ZOL_OPS_ERR_BADPROTOCOL);
    b = Next(ch, ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT);  // still in step
    // Unlike the trailer code, flags out of range do not fail the body; they come back as a value
    // the type can hold.
    EXPECT_EQ(b->notice_show_breakpoint.break_flags, ZOL_OPS_BKPT_ENABLE);
    EXPECT_EQ(b->notice_show_breakpoint.lineno, 7);
}

// Ten characters need eleven bytes with the terminator, one more than the buffer has. The text is
// refused but still consumed, so the second read finds "ok" and not the leftover digits.
TEST(Framing, ServerStringReadRefusesOverlongAndStaysInStep) {
    Channel ch;
    ZOL_OPS_ERRSTATE e{};
    ASSERT_EQ(ZOL_OPSCoreWriteString(ch.Out(), "0123456789", 10, &e), 1);
    ASSERT_EQ(ZOL_OPSCoreWriteString(ch.Out(), "ok", 2, &e), 1);
    char buf[10];
    EXPECT_EQ(ZOL_OPSCoreReadString(ch.rsp[0], buf, sizeof buf, &e), 0);
    EXPECT_EQ(e.errcode, ZOL_OPS_ERR_STRTOOLONG);
    EXPECT_EQ(ZOL_OPSCoreReadString(ch.rsp[0], buf, sizeof buf, &e), 1);
    EXPECT_STREQ(buf, "ok");
}

// An ordinary write to a closed socket raises SIGPIPE, which by default ends the process. The
// command has to fail with EPIPE instead, with the errno kept in the error state.
TEST(Framing, WritingToAVanishedPeerFailsWithoutKillingTheClient) {
    Channel ch;
    close(ch.cmd[1]);
    ch.cmd[1] = open("/dev/null", O_RDONLY);  // keep the destructor's close harmless
    ZOL_OPS_ERRSTATE e{};
    EXPECT_EQ(ZOL_OPSCmdZOLStmt(ch.client, "print, 1", &e), 0);
    EXPECT_EQ(e.errcode, ZOL_OPS_ERR_WRITE);
    EXPECT_EQ(e.syscode_type, ZOL_OPS_SYSCODE_ERRNO);
    EXPECT_EQ(e.syscode, EPIPE);
    sigset_t pending;
    // Surviving the write is not enough: a signal that was merely blocked would still be pending
    // and could strike later, so none may be left over.
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(Framing, ErrorTexts) {
    char buf[ZOL_OPS_ERRSTR_SIZE];
    // The length check only asks for a real text, so the wording can change without breaking the
    // test.
    for (int code : {1, 2, 3, 9, 10, 12, 14, 24, 25, 26}) {
        ZOL_OPS_ERRSTATE e{static_cast<ZOL_OPS_ERR_T>(code), 0, 0};
        EXPECT_GT(strlen(ZOL_OPSGetErrorString(&e, buf, sizeof buf)), 5u) << code;
    }
    ZOL_OPS_ERRSTATE e{ZOL_OPS_ERR_READ, ZOL_OPS_SYSCODE_ERRNO, EPIPE};
    EXPECT_NE(std::string(ZOL_OPSGetSyserrorString(&e, buf, sizeof buf)).find(strerror(EPIPE)), std::string::npos);
    // A code without a text of its own must still give a message, and that message has to contain
    // the number.
    ZOL_OPS_ERRSTATE odd{static_cast<ZOL_OPS_ERR_T>(77), 0, 0};
    EXPECT_NE(std::string(ZOL_OPSGetErrorString(&odd, buf, sizeof buf)).find("77"), std::string::npos);
}
