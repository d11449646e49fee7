/*
 * Turns notice codes coming from the bridge into the notices that clients see, and keeps the list
 * of client callbacks. A table pairs each incoming code with its outgoing one and says whether a
 * body is required. The translation looks up the row, reshapes the body into a client record where
 * needed and passes the result to a delivery function given by its caller. The callback registry
 * is separate from that path: one mutex covers both changes to the list and the whole of a
 * delivery.
 */
#include "DmlNotices.h"

#include <cstring>

#include <bridgecore/bml.h>
#include <zolops/zol_ops.h>

// The bridge hands the channel's notice records with a pointer to its response
// body, whose members all start at its first byte.
const _MapBMLtoDMLNotification MapBMLtoDML[] = {
    {BML_CMDNOTICE_ZOLOUTPUT, DML_NOTICE_ZOL_OUTPUT, 1},
    {ZOL_OPS_RSP_NOTICE_NEWZOLRTN, DML_NOTICE_NEW_ZOL_ROUTINE, 1},
    {ZOL_OPS_RSP_NOTICE_PROMPT_CHANGE, DML_NOTICE_PROMPT_CHANGE, 1},
    {ZOL_OPS_RSP_NOTICE_PATH_CHANGE, DML_NOTICE_PATH_CHANGE, 1},
    {ZOL_OPS_RSP_NOTICE_RESET_SESSION_DONE, DML_NOTICE_RESET_SESSION_DONE, 0},
    {ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM, DML_NOTICE_EXIT_CONFIRM, 0},
    {ZOL_OPS_RSP_NOTICE_EXIT_DONE, DML_NOTICE_EXIT_DONE, 0},
    {ZOL_OPS_RSP_NOTICE_DEATHHINT, DML_NOTICE_DEATH_HINT, 0},
    {ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM, DML_NOTICE_RESET_SESSION_CONFIRM, 0},
    {ZOL_OPS_RSP_NOTICE_MOREQUERY, DML_NOTICE_MORE_RESPONSE, 0},
    {ZOL_OPS_RSP_NOTICE_GETKBRD, DML_NOTICE_GET_KEYBOARD, 1},
    {ZOL_OPS_RSP_NOTICE_READIOLINE, DML_NOTICE_READ_IO_LINE, 1},
    {ZOL_OPS_RSP_NOTICE_READPROGLINE, DML_NOTICE_READ_PROGRAM_LINE, 1},
    {ZOL_OPS_RSP_NOTICE_MODAL_MSG, DML_NOTICE_MODAL_MESSAGE, 1},
    {ZOL_OPS_RSP_NOTICE_OPEN_FILE, DML_NOTICE_OPEN_FILE, 1},
    {ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE, DML_NOTICE_COMPILE_OPEN_FILE, 1},
    {ZOL_OPS_RSP_NOTICE_HELPTOPIC, DML_NOTICE_HELPTOPIC, 1},
    {ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT, DML_NOTICE_DBG_SHOW_BREAKPOINT, 1},
    {ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED, DML_NOTICE_DBG_BREAKPOINT_MOVED, 1},
    // Without a body this notice still means something (the end of a runtime
    // error stop), so the translation looks at the bridge's data itself.
    {ZOL_OPS_RSP_NOTICE_DEBUG_SEND, DML_NOTICE_DBG_INTERP_STOPPED_AT, 0},
    {ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR, DML_NOTICE_DBG_COMPILE_ERR_BEGIN, 1},
    {ZOL_OPS_RSP_NOTICE_WORKINGDIR_CHANGE, DML_NOTICE_WORKINGDIR_CHANGE, 1},
    {ZOL_OPS_RSP_NOTICE_DELVAR, DML_NOTICE_DELVAR, 1},
    {BML_CMDNOTICE_ZOLPROC_IS_GONE, DML_NOTICE_ZOL_PROCESS_IS_GONE, 0},
};
// Derived from the table, so an added row is searched without a change here.
const int nMap = static_cast<int>(sizeof MapBMLtoDML / sizeof MapBMLtoDML[0]);

namespace {

// The translation copies sizeof(int) bytes out of the flags field, so a field of another size
// would be read short or overrun.
static_assert(sizeof(ZOL_OPS_BKPT_FLAGS_T) == sizeof(int), "breakpoint flags are read as an int");

// Values outside the three known ones become DML_BREAKFLAG_OTHER, so a client never receives a raw
// number from the peer.
int MapBreakFlags(int flags) {
    switch (flags) {
        case ZOL_OPS_BKPT_ENABLE:
            return DML_BREAKFLAG_ENABLED;
        case ZOL_OPS_BKPT_DISABLE:
            return DML_BREAKFLAG_DISABLED;
        case ZOL_OPS_BKPT_CLEAR:
            return DML_BREAKFLAG_CLEARED;
        default:
            return DML_BREAKFLAG_OTHER;
    }
}

// Each debug notice fills only some of the fields. Clearing the record first makes the rest read
// as 0 or null: a moved breakpoint, for example, goes out with lineno and errcode 0.
DML_NOTICE_DATA_DEBUG_INFO ZeroDebugInfo() {
    DML_NOTICE_DATA_DEBUG_INFO d;
    memset(&d, 0, sizeof d);
    return d;
}

}  // namespace

void TranslateBMLNotice(int bmlnotice, void* bmldata, DML_DELIVER_FN deliver, void* ctx) {
    if (!deliver) return;
    const _MapBMLtoDMLNotification* row = nullptr;
    for (int i = 0; i < nMap; ++i) {
        // The first match wins, so a second row for the same incoming code would never be reached.
        if (MapBMLtoDML[i].bmlNotice == bmlnotice) {
            row = &MapBMLtoDML[i];
            break;
        }
    }
    if (!row) return;
    // The cases below that cast the body without testing it depend on this check, so their rows
    // must keep the flag at 1.
    if (row->bHaveData && !bmldata) return;

    DML_NOTICES_E notice = row->dmlNotice;
    // The result for codes without a case of their own. A prompt change passes the bridge's body
    // through as it is, while an exit confirmation carries null even if a body came with it.
    void* data = row->bHaveData ? bmldata : nullptr;

    // Records live here, on the delivering thread's stack, for the length of
    // the delivery.
    DML_NOTICE_DATA_GETKEYBOARD kbrd;
    DML_NOTICE_DATA_NEW_ZOL_ROUTINE rtn;
    DML_NOTICE_DATA_MODAL_MESSAGE modal;
    DML_NOTICE_DATA_OPEN_FILE openFile;
    DML_NOTICE_DATA_COMPILE_OPEN_FILE compileOpenFile;
    DML_NOTICE_DATA_HELPTOPIC help;
    DML_NOTICE_DATA_DEBUG_INFO dbg = ZeroDebugInfo();

    switch (bmlnotice) {
        case ZOL_OPS_RSP_NOTICE_GETKBRD: {
            auto* b = static_cast<ZOL_OPS_RSPDATA_NOTICE_GETKBRD*>(bmldata);
            kbrd.shouldWait = b->should_wait ? 1 : 0;
            data = &kbrd;
            break;
        }
        case ZOL_OPS_RSP_NOTICE_NEWZOLRTN: {
            auto* b = static_cast<ZOL_OPS_RSPDATA_NOTICE_NEWZOLRTN*>(bmldata);
            rtn.isSysFunc = b->is_sys ? 1 : 0;
            rtn.isFunc = b->is_fcn ? 1 : 0;
            rtn.routine = b->name;
            data = &rtn;
            break;
        }
        case ZOL_OPS_RSP_NOTICE_MODAL_MSG: {
            auto* b = static_cast<ZOL_OPS_RSPDATA_NOTICE_MODAL_MSG*>(bmldata);
            modal.isInfo = b->is_info ? 1 : 0;
            modal.willExit = b->will_exit ? 1 : 0;
            modal.title = b->title;
            modal.text = b->text;
            data = &modal;
            break;
        }
        case ZOL_OPS_RSP_NOTICE_OPEN_FILE:
            openFile.fname = static_cast<ZOL_OPS_RSPDATA_NOTICE_OPEN_FILE*>(bmldata)->fname;
            data = &openFile;
            break;
        case ZOL_OPS_RSP_NOTICE_COMPILER_OPEN_FILE:
            compileOpenFile.fname = static_cast<ZOL_OPS_RSPDATA_NOTICE_COMPILER_OPEN_FILE*>(bmldata)->fname;
            data = &compileOpenFile;
            break;
        case ZOL_OPS_RSP_NOTICE_HELPTOPIC:
            help.topic = static_cast<ZOL_OPS_RSPDATA_NOTICE_HELPTOPIC*>(bmldata)->topic;
            data = &help;
            break;
        case ZOL_OPS_RSP_NOTICE_SHOW_BREAKPOINT: {
            auto* b = static_cast<ZOL_OPS_BKPTINFO_T*>(bmldata);
            dbg.fname = b->fname;
            dbg.lineno = b->lineno;
            // Read as a plain int: the peer may have sent any 32-bit value.
            int flags;
            memcpy(&flags, &b->break_flags, sizeof flags);
            dbg.break_flags = MapBreakFlags(flags);
            dbg.break_once = b->break_once ? 1 : 0;
            dbg.break_after = b->break_after;
            // An empty condition is sent as null, so a client can tell an unconditional breakpoint
            // by the pointer alone.
            dbg.break_cond = b->break_cond[0] ? b->break_cond : nullptr;
            dbg.on_recompile = b->on_recompile ? 1 : 0;
            data = &dbg;
            break;
        }
        case ZOL_OPS_RSP_NOTICE_BREAKPOINT_MOVED: {
            auto* b = static_cast<ZOL_OPS_RSPDATA_NOTICE_BREAKPOINT_MOVED*>(bmldata);
            dbg.fname = b->fname;
            dbg.old_lineno = b->old_lineno;
            dbg.new_lineno = b->new_lineno;
            data = &dbg;
            break;
        }
        case ZOL_OPS_RSP_NOTICE_DEBUG_SEND: {
            // Reached with a null body because this code's table row has the flag at 0.
            if (!bmldata) {
                notice = DML_NOTICE_DBG_RUNTIME_ERR_END;
                data = nullptr;
                break;
            }
            auto* b = static_cast<ZOL_OPS_RSPDATA_NOTICE_DEBUG_SEND*>(bmldata);
            dbg.fname = b->fname;
            dbg.lineno = b->lineno;
            dbg.module = b->module;
            if (b->err != 0) {
                deliver(ctx, DML_NOTICE_DBG_RUNTIME_ERR_BEGIN, nullptr);
                dbg.errcode = b->err;
            }
            notice = DML_NOTICE_DBG_INTERP_STOPPED_AT;
            data = &dbg;
            break;
        }
        case ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR: {
            auto* b = static_cast<ZOL_OPS_RSPDATA_NOTICE_SHOW_COMPILE_ERR*>(bmldata);
            dbg.fname = b->fname;
            dbg.lineno = b->lineno;
            dbg.charno = b->charno;
            // The table's begin code is only a default here; the body's start field decides
            // between begin and end, and both carry the same position fields.
            notice = b->start ? DML_NOTICE_DBG_COMPILE_ERR_BEGIN : DML_NOTICE_DBG_COMPILE_ERR_END;
            data = &dbg;
            break;
        }
        default:
            break;
    }

    // The data may point at a record in this stack frame, so the receiver must finish with it or
    // copy it before returning.
    if (notice != DML_NOTICE_NONE) deliver(ctx, notice, data);
}

// ------------------------------------------------------------------ registry

CDmlNoticeCBs::CDmlNoticeCBs() { m_mtx.Initialize(); }

int CDmlNoticeCBs::Register(ZOL_DML_NOTICE_CB cb) {
    if (!cb) return -1;
    CThreadMutexLock lock(m_mtx);
    m_vCmdNoticeCBs.AddCallback(reinterpret_cast<void*>(cb));
    return 0;
}

// Returns 0 whether or not the function was in the list. Because this can wait for a running
// delivery, the caller must not hold a lock that a callback needs.
int CDmlNoticeCBs::Unregister(ZOL_DML_NOTICE_CB cb) {
    if (!cb) return -1;
    // Taking the delivery mutex also lets a delivery on another thread finish
    // before the function leaves the list.
    CThreadMutexLock lock(m_mtx);
    m_vCmdNoticeCBs.ReleaseCallback(reinterpret_cast<void*>(cb));
    return 0;
}

// Called from inside a callback, this also ends the current delivery, since the remaining
// functions fail the lookup in Fire.
void CDmlNoticeCBs::RemoveAll() {
    CThreadMutexLock lock(m_mtx);
    m_vCmdNoticeCBs.ResetAll();
}

void CDmlNoticeCBs::Fire(ZOL_DML_PROCID* procid, DML_NOTICES_E notice, void* data) {
    // Held for the whole delivery: clients see one notice at a time. The list
    // is walked from a copy so a callback may change it on this thread; one
    // that an earlier callback unregistered is not called any more, as its
    // owner may already have let go of what it uses.
    CThreadMutexLock lock(m_mtx);
    // If the copy holds A, B and C and A unregisters B, then B is skipped and C still runs. A
    // function that A registers is not in the copy and first hears the next notice. Such changes
    // take the mutex again on the same thread, so it has to be recursive.
    for (void* fn : m_vCmdNoticeCBs.Snapshot()) {
        if (fn && m_vCmdNoticeCBs.FindCallback(fn))
            reinterpret_cast<ZOL_DML_NOTICE_CB>(fn)(procid, notice, data);
    }
}
