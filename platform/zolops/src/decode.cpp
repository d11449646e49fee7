#include <errno.h>
#include <poll.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>

#include "reader.h"

namespace zolops {

int64_t NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool Reader::Fill() {
    if (s_->fd_rsp < 0) {
        SetSysErr(err_, ZOL_OPS_ERR_READ, EBADF);
        broken_ = true;
        return false;
    }
    for (;;) {
        if (s_->deadline_ms >= 0) {
            int64_t left = s_->deadline_ms - NowMs();
            struct pollfd pfd = {s_->fd_rsp, POLLIN, 0};
            int n = left > 0 ? poll(&pfd, 1, static_cast<int>(left)) : 0;
            if (n < 0 && errno == EINTR) continue;
            if (n == 0) return Fail(ZOL_OPS_ERR_TIMEOUT);
        }
        ssize_t r = read(s_->fd_rsp, s_->rbuf.data(), s_->rbuf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            SetSysErr(err_, ZOL_OPS_ERR_READ, errno);
            broken_ = true;
            return false;
        }
        if (r == 0) return Fail(ZOL_OPS_ERR_EOF);
        s_->rpos = 0;
        s_->rlen = static_cast<size_t>(r);
        return true;
    }
}

bool Reader::Bytes(void* dst, size_t n) {
    auto* out = static_cast<unsigned char*>(dst);
    while (n > 0) {
        if (s_->rpos == s_->rlen && !Fill()) return false;
        size_t take = std::min(n, s_->rlen - s_->rpos);
        if (out) {
            memcpy(out, s_->rbuf.data() + s_->rpos, take);
            out += take;
        }
        s_->rpos += take;
        n -= take;
    }
    return true;
}

bool Reader::Skip(size_t n) { return Bytes(nullptr, n); }

bool Reader::U8(uint8_t* v) { return Bytes(v, 1); }

bool Reader::U32(uint32_t* v) {
    unsigned char b[4];
    if (!Bytes(b, 4)) return false;
    *v = GetU32(b);
    return true;
}

bool Reader::U64(uint64_t* v) {
    unsigned char b[8];
    if (!Bytes(b, 8)) return false;
    *v = 0;
    for (int i = 7; i >= 0; --i) *v = (*v << 8) | b[i];
    return true;
}

bool Reader::Str(char* buf, size_t size) {
    uint32_t len;
    if (!U32(&len)) return false;
    if (len > kMaxWireString) return Fail(ZOL_OPS_ERR_BADPROTOCOL);
    size_t keep = std::min<size_t>(len, size - 1);
    if (!Bytes(buf, keep)) return false;
    buf[keep] = '\0';
    return Skip(len - keep);
}

bool Reader::Str(std::string* out) {
    uint32_t len;
    if (!U32(&len)) return false;
    if (len > kMaxWireString) return Fail(ZOL_OPS_ERR_BADPROTOCOL);
    out->resize(len);
    return Bytes(out->data(), len);
}

bool IsKnownResponse(uint32_t code) { return (code >= 1 && code <= 18) || (code >= 20 && code <= 43); }

namespace {

constexpr int kMaxDepth = 64;          // nesting of variable nodes
constexpr uint32_t kMaxCount = 1u << 24;  // nodes or frames in one list

// -1 channel failure, 0 the trailer reports a failure, 1 success.
int TrailerEx(Reader& r) {
    uint32_t code, sys;
    uint8_t type;
    if (!r.U32(&code) || !r.U8(&type) || !r.U32(&sys)) return -1;
    if (code != 0) {
        ZOL_OPS_ERRSTATE* e = r.Err();
        if (e) {
            // The error type holds codes up to 0x7fffffff; a larger one is no
            // code a server sends.
            e->errcode = code <= 0x7fffffffu ? static_cast<ZOL_OPS_ERR_T>(code) : ZOL_OPS_ERR_BADPROTOCOL;
            e->syscode_type = type;
            e->syscode = static_cast<int>(sys);
        }
        return 0;
    }
    return 1;
}

bool Trailer(Reader& r) { return TrailerEx(r) == 1; }

bool ReadNodes(Reader& r, VarInfoArena& a, uint32_t count, int depth, ZOL_OPS_VARINFO_T** head) {
    *head = nullptr;
    if (depth > kMaxDepth || count > kMaxCount) return r.Fail(ZOL_OPS_ERR_BADPROTOCOL);
    ZOL_OPS_VARINFO_T** link = head;
    for (uint32_t i = 0; i < count; ++i) {
        ZOL_OPS_VARINFO_T& n = a.nodes.emplace_back();
        memset(&n, 0, sizeof n);
        *link = &n;
        link = &n.next;
        if (!r.Str(n.name, sizeof n.name) || !r.U8(&n.change_flags)) return false;
        if (n.change_flags & 1) {
            uint8_t dims;
            if (!r.U8(&dims)) return false;
            n.n_dim = dims & 0x7f;
            if (n.n_dim > 8) return r.Fail(ZOL_OPS_ERR_BADPROTOCOL);
            if (dims & 0x80) {
                auto& idx = a.indices.emplace_back(n.n_dim);
                for (auto& v : idx) {
                    uint64_t u;
                    if (!r.U64(&u)) return false;
                    v = static_cast<int64_t>(u);
                }
                n.display_index = idx.data();
            }
            if (!r.U64(&n.server_handle) || !r.U8(&n.type) || !r.U8(&n.flags)) return false;
            if (n.flags & 4) {
                auto& t = a.texts.emplace_back();
                if (!r.Str(&t)) return false;
                n.common = t.data();
            }
            if (!r.Str(n.value, sizeof n.value)) return false;
            if (n.n_dim != 0 && n.type != 8) {
                auto& t = a.texts.emplace_back();
                if (!r.Str(&t)) return false;
                n.value_dispidx = t.data();
            }
        }
        if (n.change_flags & 2) {
            uint32_t nchild;
            if (!r.U32(&nchild)) return false;
            n.nchild = static_cast<int>(nchild);
            if (!ReadNodes(r, a, nchild, depth + 1, &n.child)) return false;
        }
    }
    return true;
}

bool ReadStack(Reader& r, VarInfoArena& a, ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK* st) {
    a.Clear();
    memset(st, 0, sizeof *st);
    if (!r.U8(&st->changed)) return false;
    if (st->changed) {
        uint32_t n, total;
        if (!r.U32(&n) || !r.U32(&total) || !r.U8(&st->memory_error)) return false;
        if (n > kMaxCount) return r.Fail(ZOL_OPS_ERR_BADPROTOCOL);
        st->num = static_cast<int>(n);
        st->total_frames = static_cast<int>(total);
        // The list grows as frames arrive: a count alone does not size it.
        for (uint32_t i = 0; i < n; ++i) {
            ZOL_OPS_FRAMEINFO_T& f = a.frames.emplace_back();
            memset(&f, 0, sizeof f);
            uint32_t level;
            if (!r.U32(&level) || !r.U8(&f.change_flags)) return false;
            f.frame_level = static_cast<int>(level);
            if ((f.change_flags & 1) && !r.Str(f.rtn_name, sizeof f.rtn_name)) return false;
            if (f.change_flags & 2) {
                if (!r.U8(&f.loc.flags)) return false;
                if ((f.loc.flags & 1) && !r.Str(f.loc.fname, sizeof f.loc.fname)) return false;
                if ((f.loc.flags & 2) && !r.I32(&f.loc.line)) return false;
            }
            if (f.change_flags & 4) {
                uint32_t nvar;
                if (!r.U32(&nvar)) return false;
                f.nvar = static_cast<int>(nvar);
                if (!ReadNodes(r, a, nvar, 0, &f.varinfo)) return false;
            }
        }
        st->frames = a.frames.empty() ? nullptr : a.frames.data();
    }
    return Trailer(r);
}

bool ReadList(Reader& r, VarInfoArena& a, ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP* l) {
    a.Clear();
    memset(l, 0, sizeof *l);
    if (!r.U8(&l->changed)) return false;
    if (l->changed) {
        uint32_t n;
        if (!r.U32(&n) || !r.U8(&l->memory_error)) return false;
        l->num = static_cast<int>(n);
        if (!ReadNodes(r, a, n, 0, &l->varinfo)) return false;
    }
    return Trailer(r);
}

}  // namespace

namespace {
bool DecodeWith(Reader& r, ZOL_OPS_STATE_S* s, ZOL_OPS_RSP_T code, ZOL_OPS_RSPDATA* body);
}

bool DecodeBody(ZOL_OPS_STATE_S* s, ZOL_OPS_RSP_T code, ZOL_OPS_RSPDATA* body, ZOL_OPS_ERRSTATE* err,
                bool* broken) {
    Reader r(s, err);
    bool ok = DecodeWith(r, s, code, body);
    if (broken) *broken = r.Broken();
    return ok;
}

namespace {

bool DecodeWith(Reader& r, ZOL_OPS_STATE_S* s, ZOL_OPS_RSP_T code, ZOL_OPS_RSPDATA* body) {
    ZOL_OPS_RSPDATA& b = *body;
    switch (code) {
        case ZOL_OPS_RSP_BADPROTOCOL:
        case ZOL_OPS_RSP_CMD_SHUTDOWN:
        case ZOL_OPS_RSP_CMD_RESETERROR:
        case ZOL_OPS_RSP_CMD_SETTTYDIMS:
        case ZOL_OPS_RSP_CMD_RBUF_CLEAR:
        case ZOL_OPS_RSP_CMD_UPDATE_BREAKPOINTS:
            return Trailer(r);
        case ZOL_OPS_RSP_CMD_INIT: {
            auto& d = b.cmd_init;
            memset(&d, 0, sizeof d);
            return r.U8(&d.tout_output_seen) && r.U8(&d.tout_error_seen) && r.U8(&d.init_failed) && Trailer(r);
        }
        case ZOL_OPS_RSP_CMD_ZOLSTMT: {
            auto& d = b.cmd_zolstmt;
            memset(&d, 0, sizeof d);
            return r.U8(&d.exit_seen) && r.U8(&d.tout_output_seen) && r.U8(&d.tout_error_seen) &&
                   r.Str(d.timestamp, sizeof d.timestamp) && r.U8(&d.error_state) && Trailer(r);
        }
        case ZOL_OPS_RSP_CMD_GETZOLERRCODE:
            memset(&b.cmd_getzolerrcode, 0, sizeof b.cmd_getzolerrcode);
            return r.I32(&b.cmd_getzolerrcode.code) && Trailer(r);
        case ZOL_OPS_RSP_CMD_GETZOLERRSTATE: {
            auto& d = b.cmd_getzolerrstate;
            memset(&d, 0, sizeof d);
            return r.Str(d.name, sizeof d.name) && r.Str(d.block, sizeof d.block) && r.I32(&d.code) &&
                   r.I32(&d.sys_code) && r.Str(d.sys_code_type, sizeof d.sys_code_type) &&
                   r.Str(d.msg, sizeof d.msg) && r.Str(d.sys_msg, sizeof d.sys_msg) && Trailer(r);
        }
        case ZOL_OPS_RSP_CMD_GETIDS:
        case ZOL_OPS_RSP_CMD_RBUF_HISTORY: {
            uint32_t count = 0;
            bool ok;
            if (code == ZOL_OPS_RSP_CMD_GETIDS) {
                memset(&b.cmd_getids, 0, sizeof b.cmd_getids);
                ok = r.I32(&b.cmd_getids.type) && r.U32(&count);
                b.cmd_getids.num = static_cast<int>(count);
            } else {
                memset(&b.cmd_rbufhistory, 0, sizeof b.cmd_rbufhistory);
                ok = r.U32(&count);
                b.cmd_rbufhistory.num = static_cast<int>(count);
            }
            if (!ok) return false;
            int t = TrailerEx(r);
            if (t < 0) return false;
            // The names or lines follow the trailer whatever it says.
            s->xdata_left = count;
            s->xdata_kind = code;
            return t == 1;
        }
        case ZOL_OPS_RSP_CMD_GETVARINFO_STACK:
            return ReadStack(r, s->stack_arena, &b.cmd_getvarinfo_stack);
        case ZOL_OPS_RSP_CMD_GETVARINFO_SYSV:
            return ReadList(r, s->sysv_arena, &b.cmd_getvarinfo_sysv_or_heap);
        case ZOL_OPS_RSP_CMD_GETVARINFO_HEAP:
            return ReadList(r, s->heap_arena, &b.cmd_getvarinfo_sysv_or_heap);
        case ZOL_OPS_RSP_CMD_VARSETVALUE:
        case ZOL_OPS_RSP_CMD_VARSETDISPIDX:
            memset(&b.cmd_varsetvalue, 0, sizeof b.cmd_varsetvalue);
            return r.U8(&b.cmd_varsetvalue.success) && r.I32(&b.cmd_varsetvalue.frame_level) && Trailer(r);
        case ZOL_OPS_RSP_CMD_RBUF:
            memset(&b.cmd_rbuf, 0, sizeof b.cmd_rbuf);
            return r.Str(b.cmd_rbuf.line, sizeof b.cmd_rbuf.line) && Trailer(r);
        case ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM:
        case ZOL_OPS_RSP_NOTICE_EXIT_DONE:
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM:
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE:
        case ZOL_OPS_RSP_NOTICE_MOREQUERY:
        case ZOL_OPS_RSP_NOTICE_WIDPROCEV:
            return true;
        case ZOL_OPS_RSP_NOTICE_READIOLINE:
        case ZOL_OPS_RSP_NOTICE_READPROGLINE:
        case ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE:
            memset(&b.notice_readioline, 0, sizeof b.notice_readioline);
            return r.Str(b.notice_readioline.prompt, sizeof b.notice_readioline.prompt);
        case ZOL_OPS_RSP_NOTICE_GETKBRD:
            memset(&b.notice_getkbrd, 0, sizeof b.notice_getkbrd);
            return r.U8(&b.notice_getkbrd.should_wait);
        case ZOL_OPS_RSP_NOTICE_NEWZOLRTN: {
            auto& d = b.notice_newzolrtn;
            memset(&d, 0, sizeof d);
            return r.U8(&d.is_sys) && r.U8(&d.is_fcn) && r.Str(d.name, sizeof d.name);
        }
        case ZOL_OPS_RSP_NOTICE_DEATHHINT:
            memset(&b.notice_deathhint, 0, sizeof b.notice_deathhint);
            return r.U8(&b.notice_deathhint.just_cleanup);
        case ZOL_OPS_RSP_NOTICE_MODAL_MSG: {
            auto& d = b.notice_modal_msg;
            memset(&d, 0, sizeof d);
            return r.U8(&d.is_info) && r.U8(&d.will_exit) && r.Str(d.title, sizeof d.title) &&
                   r.Str(d.text, sizeof d.text);
        }
        case ZOL_OPS_RSP_NOTICE_BMLNOTIFY: {
            auto& d = b.notice_bmlnotify;
            memset(&d, 0, sizeof d);
            return r.U32(&d.hvid) && r.Str(d.desc, sizeof d.desc) && r.Str(d.value, sizeof d.value);
        }
        case ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT: {
            auto& d = b.notice_show_breakpoint;
            memset(&d, 0, sizeof d);
            uint32_t flags = 0;
            bool ok = r.Str(d.fname, sizeof d.fname) && r.I32(&d.lineno) && r.U32(&flags) &&
                      r.U8(&d.break_once) && r.I32(&d.break_after) && r.U8(&d.on_recompile) &&
                      r.Str(d.break_cond, sizeof d.break_cond);
            // Only the bits the flags type can hold.
            d.break_flags = static_cast<ZOL_OPS_BKPT_FLAGS_T>(flags & 0x7fffffffu);
            return ok;
        }
        case ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED: {
            auto& d = b.notice_breakpoint_moved;
            memset(&d, 0, sizeof d);
            return r.Str(d.fname, sizeof d.fname) && r.I32(&d.old_lineno) && r.I32(&d.new_lineno);
        }
        case ZOL_OPS_RSP_NOTICE_DEBUG_SEND: {
            auto& d = b.notice_debug_send;
            memset(&d, 0, sizeof d);
            return r.Str(d.fname, sizeof d.fname) && r.I32(&d.lineno) && r.Str(d.module, sizeof d.module) &&
                   r.I32(&d.err);
        }
        case ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR: {
            auto& d = b.notice_show_compile_err;
            memset(&d, 0, sizeof d);
            return r.Str(d.fname, sizeof d.fname) && r.I32(&d.lineno) && r.I32(&d.charno) && r.I32(&d.start);
        }
        case ZOL_OPS_RSP_NOTICE_OPEN_FILE: {
            auto& d = b.notice_open_file;
            memset(&d, 0, sizeof d);
            return r.Str(d.fname, sizeof d.fname) && r.U8(&d.is_compiled);
        }
        case ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE:
            memset(&b.notice_compiler_open_file, 0, sizeof b.notice_compiler_open_file);
            return r.Str(b.notice_compiler_open_file.fname, sizeof b.notice_compiler_open_file.fname);
        case ZOL_OPS_RSP_NOTICE_PATH_CHANGE:
            memset(&b.notice_path_change, 0, sizeof b.notice_path_change);
            if (!r.Str(&s->path_change)) return false;
            b.notice_path_change.len = static_cast<int>(s->path_change.size());
            b.notice_path_change.path = s->path_change.data();
            return true;
        case ZOL_OPS_RSP_NOTICE_HELPTOPIC:
            memset(&b.notice_helptopic, 0, sizeof b.notice_helptopic);
            return r.Str(b.notice_helptopic.topic, sizeof b.notice_helptopic.topic);
        case ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE:
            memset(&b.notice_workingdir_change, 0, sizeof b.notice_workingdir_change);
            return r.Str(b.notice_workingdir_change.workingdir, sizeof b.notice_workingdir_change.workingdir);
        case ZOL_OPS_RSP_NOTICE_DELVAR:
            memset(&b.notice_delvar, 0, sizeof b.notice_delvar);
            return r.Str(b.notice_delvar.var, sizeof b.notice_delvar.var);
        default:
            return r.Fail(ZOL_OPS_ERR_BADPROTOCOL);
    }
}

}  // namespace
}  // namespace zolops
