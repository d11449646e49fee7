// The client end of the channel: everything a server writes on the response
// descriptor (responses, notices, their bodies, trailers and extra data),
// decoded through the library's own calls exactly as a client makes them.
// The first input byte chooses which bodies the client reads and which it
// leaves for the library to skip.
#include "zolops/zol_ops.h"
#include "zolops_testing.h"

#include "fuzz_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

namespace {

uint64_t Text(const char *s, size_t size)
{
    // Every fixed field must come back terminated inside its size.
    size_t n = strnlen(s, size);
    // strnlen gives back size itself when it meets no zero byte, so a 4-byte field holding "abc"
    // yields 3 and passes, while "abcd" yields 4 and traps.
    if (n == size)
        __builtin_trap();
    uint64_t sum = n;
    // Adding the bytes makes the result depend on the content as well as the length: "AB" gives 2
    // + 65 + 66 = 133.
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<unsigned char>(s[i]);
    return sum;
}

// Siblings are walked by the loop and children by recursion, so stack use grows with nesting depth
// and not with the length of a list. A null list gives 0, which is why the child pointer is passed
// on untested. The links must not form a cycle, or the walk would not end.
uint64_t Nodes(const ZOL_OPS_VARINFO_T *n)
{
    uint64_t sum = 0;
    for (; n; n = n->next) {
        sum += Text(n->name, sizeof n->name) + Text(n->value, sizeof n->value);
        // This text and value_dispidx are pointers with no size to check against, so they may be
        // null but must otherwise be terminated for strlen to stop.
        if (n->common)
            sum += strlen(n->common);
        if (n->value_dispidx)
            sum += strlen(n->value_dispidx);
        // The array is read for n_dim entries; a count of zero or less reads none.
        if (n->display_index)
            for (int i = 0; i < n->n_dim; ++i)
                sum += uint64_t(n->display_index[i]);
        sum += Nodes(n->child);
    }
    return sum;
}

// The code picks which member of the body is read, so it must be the code the body was decoded
// with. Otherwise bytes of one layout would be taken for the texts or pointers of another. Codes
// with nothing to check here end in the default and add 0.
uint64_t Body(ZOL_OPS_RSP_T code, const ZOL_OPS_RSPDATA &b)
{
    switch (code) {
    case ZOL_OPS_RSP_CMD_ZOLSTMT:
        return Text(b.cmd_zolstmt.timestamp, sizeof b.cmd_zolstmt.timestamp);
    case ZOL_OPS_RSP_CMD_GETZOLERRSTATE: {
        const auto &d = b.cmd_getzolerrstate;
        return Text(d.name, sizeof d.name) + Text(d.block, sizeof d.block) +
               Text(d.sys_code_type, sizeof d.sys_code_type) + Text(d.msg, sizeof d.msg) +
               Text(d.sys_msg, sizeof d.sys_msg);
    }
    case ZOL_OPS_RSP_CMD_RBUF:
        return Text(b.cmd_rbuf.line, sizeof b.cmd_rbuf.line);
    case ZOL_OPS_RSP_CMD_GETVARINFO_STACK: {
        const auto &st = b.cmd_getvarinfo_stack;
        uint64_t sum = 0;
        // The changed flag and the frames pointer are tested before the index is used, so a stack
        // reported as unchanged adds 0 and its frames are not touched.
        for (int i = 0; st.changed && st.frames && i < st.num; ++i) {
            const ZOL_OPS_FRAMEINFO_T &f = st.frames[i];
            sum += Text(f.rtn_name, sizeof f.rtn_name) + Text(f.loc.fname, sizeof f.loc.fname) + Nodes(f.varinfo);
        }
        return sum;
    }
    case ZOL_OPS_RSP_CMD_GETVARINFO_SYSV:
    case ZOL_OPS_RSP_CMD_GETVARINFO_HEAP:
        return Nodes(b.cmd_getvarinfo_sysv_or_heap.varinfo);
    // All three prompts are read through notice_readioline, so these codes depend on sharing that
    // one layout.
    case ZOL_OPS_RSP_NOTICE_READIOLINE:
    case ZOL_OPS_RSP_NOTICE_READPROGLINE:
    case ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE:
        return Text(b.notice_readioline.prompt, sizeof b.notice_readioline.prompt);
    case ZOL_OPS_RSP_NOTICE_NEWZOLRTN:
        return Text(b.notice_newzolrtn.name, sizeof b.notice_newzolrtn.name);
    case ZOL_OPS_RSP_NOTICE_MODAL_MSG:
        return Text(b.notice_modal_msg.title, sizeof b.notice_modal_msg.title) +
               Text(b.notice_modal_msg.text, sizeof b.notice_modal_msg.text);
    case ZOL_OPS_RSP_NOTICE_BMLNOTIFY:
        return Text(b.notice_bmlnotify.desc, sizeof b.notice_bmlnotify.desc) +
               Text(b.notice_bmlnotify.value, sizeof b.notice_bmlnotify.value);
    case ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT:
        return Text(b.notice_show_breakpoint.fname, sizeof b.notice_show_breakpoint.fname) +
               Text(b.notice_show_breakpoint.break_cond, sizeof b.notice_show_breakpoint.break_cond);
    case ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED:
        return Text(b.notice_breakpoint_moved.fname, sizeof b.notice_breakpoint_moved.fname);
    case ZOL_OPS_RSP_NOTICE_DEBUG_SEND:
        return Text(b.notice_debug_send.fname, sizeof b.notice_debug_send.fname) +
               Text(b.notice_debug_send.module, sizeof b.notice_debug_send.module);
    case ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR:
        return Text(b.notice_show_compile_err.fname, sizeof b.notice_show_compile_err.fname);
    case ZOL_OPS_RSP_NOTICE_OPEN_FILE:
        return Text(b.notice_open_file.fname, sizeof b.notice_open_file.fname);
    case ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE:
        return Text(b.notice_compiler_open_file.fname, sizeof b.notice_compiler_open_file.fname);
    // The path is bounded by its own length and not by a terminator, so exactly len bytes are read
    // and Text is not used.
    case ZOL_OPS_RSP_NOTICE_PATH_CHANGE: {
        const auto &p = b.notice_path_change;
        uint64_t sum = 0;
        for (int i = 0; i < p.len; ++i)
            sum += static_cast<unsigned char>(p.path[i]);
        return sum;
    }
    case ZOL_OPS_RSP_NOTICE_HELPTOPIC:
        return Text(b.notice_helptopic.topic, sizeof b.notice_helptopic.topic);
    case ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE:
        return Text(b.notice_workingdir_change.workingdir, sizeof b.notice_workingdir_change.workingdir);
    case ZOL_OPS_RSP_NOTICE_DELVAR:
        return Text(b.notice_delvar.var, sizeof b.notice_delvar.var);
    default:
        return 0;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An empty input has no mode byte. An input of one byte is accepted and gives an empty
    // response stream.
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    ++data;
    --size;

    // The response descriptor: a memory file holding what the server wrote,
    // then end of file as when the server is gone.
    int rsp = fuzz::MemoryFile("fuzz-rsp", data, size);
    if (rsp < 0)
        return 0;
    // What the library writes as commands or answers is discarded, so nothing sent has any effect
    // on the responses read back.
    int cmd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int ans = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int intr = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ZOL_OPS_STATE_PTR s = zolops_testing_AttachChannel(cmd, rsp, ans, intr);
    if (!s)
        __builtin_trap();

    auto body = std::make_unique<ZOL_OPS_RSPDATA>();
    uint64_t sum = 0;
    ZOL_OPS_ERRSTATE err;
    // At most 4096 responses are handled, fewer when a code can't be read. Bit i % 8 of mode
    // decides whether response i is skipped: with mode 0x05 those are 0, 2, 8, 10 and so on.
    for (unsigned i = 0; i < 4096; ++i) {
        ZOL_OPS_RSP_T code;
        if (!ZOL_OPSGetResponseCode(s, 0, &code, &err))
            break;
        // Some bodies are left unread: the next code read skips them.
        if ((mode >> (i % 8)) & 1)
            continue;
        // The fill has no zero byte, so a text field the library fails to write has no terminator
        // and trips the check in Text. It is repeated for each body because terminators left by
        // the previous one would hide that.
        memset(body.get(), 0xA5, sizeof *body);
        int ok = ZOL_OPSGetResponseBody(s, code, body.get(), &err);
        // A body that failed for a reason other than end of file is still checked, so its fields
        // must be terminated too. After end of file it may be only partly written and still hold
        // the fill.
        if (ok || err.errcode != ZOL_OPS_ERR_EOF)
            sum += Body(code, *body);
        // These two responses carry extra entries after the body, each fetched by a separate call
        // until one returns 0.
        if (code == ZOL_OPS_RSP_CMD_GETIDS || code == ZOL_OPS_RSP_CMD_RBUF_HISTORY) {
            char line[ZOL_OPS_MAX_XDATA];
            // Small buffers as well: a long entry is cut, never overrun.
            const int room = (mode & 0x80) ? 8 : int(sizeof line);
            for (int k = 0; k < 1 << 16; ++k) {
                int got = code == ZOL_OPS_RSP_CMD_GETIDS ? ZOL_OPSGetXDataCmdGetids(s, line, room, &err)
                                                         : ZOL_OPSGetXDataCmdRbufHistory(s, line, room, &err);
                if (!got)
                    break;
                // The bound is room and not the full array: with room 8, an entry has at most 7
                // characters before its terminator.
                sum += Text(line, size_t(room));
            }
        }
        // A failed body ends the run only for error codes below 9; from 9 upwards the loop goes on
        // to the next response.
        if (!ok && err.errcode != ZOL_OPS_ERR_NONE && err.errcode < 9)
            break;
    }
    fuzz::Keep(sum);
    // Each way out of the loop comes through here, and the state must not be used after this call.
    ZOL_OPSShutdown(s, 0, 0, &err);
    return 0;
}
