// The server end of the channel: the start-up record and the commands on
// descriptor 0 and the answers on descriptor 4, read with the library's
// server-side calls in the layouts of PROTOCOL.md (the reads the server
// program makes, with the field sizes it passes).
#include "zolops/zol_ops.h"

#include "fuzz_common.h"

#include <unistd.h>

#include <cstring>
#include <vector>

namespace {

// These sizes include the terminator, since In::str traps when a text fills its whole buffer.
constexpr int kStmtSize = ZOL_OPS_MAX_ZOLSTMT;
constexpr int kVarTextSize = ZOL_OPS_MAX_VARTEXT;
constexpr int kBkptFileSize = ZOL_OPS_MAX_BKPTFILE;

// Reads share one descriptor and so one position, which makes the order of calls the layout being
// decoded. Each returns false on failure, letting callers chain them with && and stop at the first
// one that fails; err then tells why.
struct In {
    int fd;
    ZOL_OPS_ERRSTATE err{};
    uint64_t sum = 0;
    bool u8(uint8_t *v) { return ZOL_OPSCoreRead(fd, v, 1, &err) != 0; }
    bool u32(uint32_t *v) { return ZOL_OPSCoreRead(fd, v, 4, &err) != 0; }
    bool str(char *buf, int size)
    {
        // Callers reuse static buffers, so without this non-zero fill an old terminator could pass
        // for one written by the current read.
        memset(buf, 0x5A, size_t(size));
        bool ok = ZOL_OPSCoreReadString(fd, buf, size, &err) != 0;
        // A text that is too long must still come back terminated, but the result stays false, so
        // the caller stops there. After other failures the buffer is not examined.
        if (ok || err.errcode == ZOL_OPS_ERR_STRTOOLONG) {
            size_t n = strnlen(buf, size_t(size));
            if (n == size_t(size))
                __builtin_trap(); // left without its terminator
            sum += n;
        }
        return ok;
    }
};

bool StartUp(In &in)
{
    uint8_t version;
    uint32_t options, flags, n;
    if (!in.u8(&version) || !in.u32(&options) || !in.u32(&flags))
        return false;
    // This flag bit announces a counted list of strings ahead of the code list. A count above
    // 65536 rejects the whole record.
    if (flags & 0x20000) {
        uint32_t count;
        if (!in.u32(&count) || count > 0x10000)
            return false;
        static char buf[kStmtSize];
        for (uint32_t i = 0; i < count; ++i)
            if (!in.str(buf, sizeof buf))
                return false;
    }
    if (!in.u32(&n))
        return false;
    // The count n needs no cap, as each turn consumes one byte and the loop fails when the input
    // runs out.
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t code;
        if (!in.u8(&code))
            return false;
        in.sum += ZOL_OPSCoreResponseNeedsAnswer(static_cast<ZOL_OPS_RSP_T>(code));
    }
    return true;
}

// False means a read failed and ends the command loop; true lets the next command be read. An
// unlisted code takes no arguments, so the byte after it is treated as the next code.
bool Command(In &in)
{
    static char text[kStmtSize];
    static char file[kBkptFileSize];
    uint8_t code, a, b;
    uint32_t x, y;
    if (!in.u8(&code))
        return false;
    switch (code) {
    case 3:
    case 4:
        return in.str(text, kStmtSize);
    case 8:
        return in.u32(&x);
    case 9:
        return in.u32(&x) && in.u32(&y);
    case 10:
        return in.u8(&a) && in.u32(&x);
    case 11:
    case 12:
    case 16:
        return in.u8(&a);
    case 13:
    case 14: {
        uint8_t handle[8];
        return ZOL_OPSCoreRead(in.fd, handle, 8, &in.err) && in.str(text, kVarTextSize);
    }
    case 15:
        return in.u8(&a) && in.u8(&b);
    case 18: {
        uint32_t count;
        if (!in.str(file, kBkptFileSize) || !in.u8(&a) || !in.u32(&count))
            return false;
        // The limit is tested before the vector is allocated. A larger count returns true with its
        // records unread, so the bytes that follow are read as further input.
        if (count > 100000)
            return true;
        std::vector<ZOL_OPS_BKPTINFO_T> e(count);
        for (auto &bp : e) {
            uint32_t line, fl, after;
            if (!in.str(bp.fname, sizeof bp.fname) || !in.u32(&line) || !in.u32(&fl) || !in.u8(&bp.break_once) ||
                !in.u32(&after) || !in.u8(&bp.on_recompile) || !in.str(bp.break_cond, sizeof bp.break_cond))
                return false;
        }
        return true;
    }
    default:
        return true;
    }
}

// An answer to a question: its code, then the value of that question.
bool Answer(In &in)
{
    uint8_t which;
    if (!in.u8(&which))
        return false;
    static const ZOL_OPS_RSP_T questions[] = {
        ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM, ZOL_OPS_RSP_NOTICE_READIOLINE, ZOL_OPS_RSP_NOTICE_GETKBRD,
        ZOL_OPS_RSP_NOTICE_MODAL_MSG,    ZOL_OPS_RSP_NOTICE_MOREQUERY,  ZOL_OPS_RSP_NOTICE_READPROGLINE};
    // The byte is reduced to one of the six questions: 10 % 6 = 4 selects
    // ZOL_OPS_RSP_NOTICE_MOREQUERY.
    ZOL_OPS_RSP_T q = questions[which % (sizeof questions / sizeof questions[0])];
    // A protocol mismatch counts as survivable and the command loop carries on; other failures end
    // it.
    if (!ZOL_OPSServerReadAnswerResponseCode(in.fd, q, &in.err))
        return in.err.errcode == ZOL_OPS_ERR_BADPROTOCOL;
    static char line[kStmtSize];
    uint8_t v;
    uint32_t ch;
    switch (q) {
    // The same byte sets the buffer size: 7 selects READIOLINE and a size of 8, leaving room for 7
    // characters.
    case ZOL_OPS_RSP_NOTICE_READIOLINE:
    case ZOL_OPS_RSP_NOTICE_READPROGLINE:
        // The interpreter's line buffer: any size the caller has.
        return in.str(line, 1 + which % 200);
    case ZOL_OPS_RSP_NOTICE_GETKBRD:
        return in.u32(&ch);
    case ZOL_OPS_RSP_NOTICE_MODAL_MSG:
        return true;
    default:
        return in.u8(&v);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    int fd = fuzz::MemoryFile("fuzz-cmd", data, size);
    if (fd < 0)
        return 0;
    In in{fd};
    if (StartUp(in)) {
        // Commands, with an answer read after each command whose code is odd.
        for (int i = 0; i < 10000; ++i) {
            uint8_t peek;
            // pread looks at the command code without moving the position, so Command reads the
            // same byte again. At end of input it returns 0 and the loop stops.
            if (pread(fd, &peek, 1, lseek(fd, 0, SEEK_CUR)) != 1)
                break;
            if (!Command(in))
                break;
            if ((peek & 1) && !Answer(in))
                break;
        }
    }
    fuzz::Keep(in.sum);
    close(fd);
    return 0;
}
