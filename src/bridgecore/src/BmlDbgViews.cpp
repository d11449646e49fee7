/*
 * Turns the debugger's variable-information records into a tree of view objects and prints such
 * trees as debug text. A response enters through one of the two Take functions, which settle the
 * error and empty cases and then call the matching Process function. From there control goes down
 * from stack to frame to variable list, and a variable's children run through the same list
 * routine as their parent, so nesting is handled by recursion. A failure at any depth returns 0
 * upwards, each level deleting the view it was building, and the Take function then releases what
 * had already been attached. Cookies given out during filling are later resolved by a depth-first
 * search over the same tree.
 */
#include "BmlDbgViews.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <exception>
#include <new>
#include <string>

#include "BmlControl.h"
#include "common/ZolTypeNames.h"

namespace {

const char* const kErrFrameParams = "Invalid or NULL parameters while processing debug frame information.";
const char* const kErrFrameAlloc = "Failed to allocate memory while processing debug frame information.";
const char* const kErrVarParams = "Invalid or NULL parameters while processing debug variable information.";
const char* const kErrVarAlloc = "Failed to allocate memory while processing debug variable information.";
const char* const kErrVarListNull = "Pointer to debug variable information is NULL.";
const char* const kErrListParams =
    "Invalid or NULL parameters while processing debug heap/system variable information.";
const char* const kErrListMem = "Internal OPS memory error while gathering heap/system variable information.";
const char* const kErrListInternal =
    "Internal error while processing debug heap/system variable information.";
const char* const kErrFramesNull = "Internal pointer to frames data is NULL.";
const char* const kErrStackMem = "Internal OPS memory error while collecting stack frame information.";
const char* const kErrStackInternal = "Internal error while processing debug stack information.";

// One row pairs a bit of the record's flags with the bit the view classes test in their getters.
struct Ops2BmlFlags {
    int ops;
    int bml;
};
const Ops2BmlFlags kChangeFlags[] = {{1, 1}, {2, 2}, {4, 4}};
// The server's editable attribute (8) is not shown.
const Ops2BmlFlags kAttrFlags[] = {{1, 1}, {2, 2}, {4, 4}, {16, 16}};

// Bits without a row are dropped. With kAttrFlags, an input of 13 (1 + 4 + 8) gives 5, because 8
// has no row.
template <size_t N>
int Translate(const Ops2BmlFlags (&table)[N], int ops) {
    int bml = 0;
    for (const Ops2BmlFlags& row : table)
        if (ops & row.ops) bml |= row.bml;
    return bml;
}

// Pads a dump line to a column: short lines to exactly `col` characters,
// longer ones get two spaces.
void PadTo(std::string& s, size_t col) {
    // With col 35, a line of 33 characters gets two spaces and ends at 35, while one of 34 takes
    // the other branch and ends at 36. There is thus at least one blank after the text, even when
    // the column is missed.
    if (s.size() < col - 1)
        s.append(col - s.size(), ' ');
    else
        s.append("  ");
}

// Record texts may be null, and building or appending to a std::string from a null pointer is
// undefined.
const char* Str(const char* s) { return s ? s : ""; }

// The caller may pass a null err if it wants no reason. The messages used here are string
// literals, so *err stays valid after the views and records are gone and must not be freed.
void SetErr(const char** err, const char* text) {
    if (err) *err = text;
}

// Fills a variable list (frame variables or heap/system variables) with views
// of its changed (or, forced, all) records.
int ProcessVarList(CBmlDbgChildren<CBmlDbgVarInfo>& out, ZOL_OPS_VARINFO_T* list, int force,
                   const char** err) {
    for (ZOL_OPS_VARINFO_T* r = list; r; r = r->next) {
        // An unchanged record is skipped together with everything below it. A changed child is
        // therefore reached only if its parent's own change_flags are non-zero too, or if force is
        // set.
        if (!force && r->change_flags == 0) continue;
        CBmlDbgVarInfo* v = new (std::nothrow) CBmlDbgVarInfo;
        if (!v) {
            SetErr(err, kErrVarAlloc);
            return 0;
        }
        if (!BmlDbgProcessVarInfo(v, r, force, err)) {
            // v is not in the list yet, so it is deleted here; its destructor takes the children
            // already attached to it. Views appended in earlier rounds stay in out for the caller
            // to release.
            delete v;
            return 0;
        }
        out.Append(v);
    }
    return 1;
}

}  // namespace

// Never returns null, so the dump can append the result directly.
const char* BmlDbgTypeName(int type) {
    const char* name = ZolTypeCodeName(type);
    return name ? name : "ZOL_TYP_UNDEF";
}

// ------------------------------------------------------------------ views

// A serial number rather than an address: a development environment keeps
// cookies across requests, and a cookie of a replaced view must name nothing
// of a later one. On 64-bit machines the serial sits above every user-space
// address and fills the high half, so neither a pointer nor a cookie cut to
// 32 bits on its way through another layer can pass for a cookie.
void* BmlDbgNewVarCookie() {
    static std::atomic<uint64_t> s_last{0};
    if constexpr (sizeof(uintptr_t) >= 8) {
        constexpr uint64_t kBase = 0x0DB6000000000000ull;
        // fetch_add returns the value before the addition, so the first cookie is kBase + 1.
        // Relaxed order is enough, since only the uniqueness of the number matters and no other
        // data is published with it.
        return reinterpret_cast<void*>(
            static_cast<uintptr_t>(kBase + s_last.fetch_add(1, std::memory_order_relaxed) + 1));
    } else {
        uintptr_t c;
        // The 64-bit counter is cut to pointer width here, so it can come out as zero after a
        // wrap. That value is skipped because null means "no cookie".
        do {
            c = static_cast<uintptr_t>(s_last.fetch_add(1, std::memory_order_relaxed) + 1);
        } while (c == 0);
        return reinterpret_cast<void*>(c);
    }
}

const CBmlDbgVarInfo* CBmlDbgVarInfo::FindCookie(const void* cookie) const {
    // A view that has not been filled still has a null cookie and would match a null argument. The
    // stack and heap/system searches turn null away before they get here.
    if (m_varCookie == cookie) return this;
    // Walks Items() rather than First/Next, so a search does not move the cursor a client may be
    // iterating with.
    for (const CBmlDbgVarInfo* c : m_children.Items())
        if (const CBmlDbgVarInfo* v = c->FindCookie(cookie)) return v;
    return nullptr;
}

void CBmlDbgVarInfo::Dump(int indent) {
    // One '>' per nesting level; the children are dumped with indent + 1.
    std::string line(indent > 0 ? static_cast<size_t>(indent) : 0, '>');
    line += Str(m_name);
    if (IsVarCommonBlock()) {
        line += " {";
        line += Str(m_commonBlockName);
        line += "}";
    }
    PadTo(line, 35);
    if (IsChangedSelf()) line += "s";
    if (IsChangedChild()) line += "c";
    if (IsChangedRedoChildren()) line += "RC";
    if (!m_changeFlags) line += "NC";
    line += ":";
    if (IsVarParam()) line += "p";
    if (IsVarReadOnly()) line += "RO";
    if (IsVarCommonBlock()) line += "m";
    if (IsVarIndexable()) line += "i";
    PadTo(line, 50);
    line += BmlDbgTypeName(m_zolType);
    PadTo(line, 70);

    std::string out = line + " " + Str(m_value);
    if (m_nDims && m_zolType != 8) {
        // Only the number goes through the fixed buffer. The index and value texts are appended to
        // the string, so their length is not bound by tail.
        char tail[64];
        snprintf(tail, sizeof tail, "    { nDims:%d value[", m_nDims);
        out += tail;
        out += m_dispIndex;
        out += "]:";
        out += Str(m_valueAtDispIndex);
        out += " }";
    }
    out += "\n";
    DebugOutput("", out.c_str());
    for (CBmlDbgVarInfo* c : m_children.Items()) c->Dump(indent + 1);
}

void CBmlDbgFrame::Init() {
    m_frameLevel = 0;
    m_changeFlags = 0;
    m_routineName = nullptr;
    m_fileName = nullptr;
    m_lineNum = 0;
}

// The variable views are deleted first, then the fields reset. The name pointers are only dropped,
// as their texts belong to the records.
void CBmlDbgFrame::Release() {
    m_vars.Clear();
    Init();
}

const CBmlDbgVarInfo* CBmlDbgFrame::FindCookie(const void* cookie) const {
    for (const CBmlDbgVarInfo* v : m_vars.Items())
        if (const CBmlDbgVarInfo* found = v->FindCookie(cookie)) return found;
    return nullptr;
}

void CBmlDbgFrame::Dump() {
    std::string flags;
    if (IsChangedRoutineName()) flags += "r";
    if (IsChangedLineNum()) flags += "l";
    if (IsChangedFileName()) flags += "f";
    if (IsChangedVarInfo()) flags += "v";
    std::string text = std::to_string(m_frameLevel) + " <" +
                       std::to_string(IsChangedLineNum() ? m_lineNum : 0) + "> " + Str(m_routineName) + " " +
                       flags + " " + std::to_string(IsChangedVarInfo() ? GetNumVars() : 0) + " '" +
                       (IsChangedFileName() ? Str(m_fileName) : "") + "'\n";
    DebugOutput("\n", text.c_str());
    for (CBmlDbgVarInfo* v : m_vars.Items()) v->Dump(0);
}

void CBmlDbgStack::Init() {
    m_bChanged = 0;
    m_bClipped = 0;
    m_bMemError = 0;
    m_nTotalFrames = 0;
}

// Init also clears the memory-error mark, so that mark has to be read before the view is released.
void CBmlDbgStack::Release() {
    m_frames.Clear();
    Init();
}

const CBmlDbgVarInfo* CBmlDbgStack::FindCookie(const void* cookie) const {
    if (!cookie) return nullptr;
    for (const CBmlDbgFrame* f : m_frames.Items())
        if (const CBmlDbgVarInfo* v = f->FindCookie(cookie)) return v;
    return nullptr;
}

void CBmlDbgStack::Dump() {
    char head[160];
    snprintf(head, sizeof head, "\nSTACK: bClipped: %d nFrames: %d nTotalFrames: %d bChanged: %d\n",
             m_bClipped, GetNumFrames(), GetNumTotalFrames(), m_bChanged);
    DebugOutput("", head);
    for (CBmlDbgFrame* f : m_frames.Items()) f->Dump();
}

// Clears the heap mark as well, which is why Release below resets m_bChanged by itself instead of
// calling this.
void CBmlDbgHeapSysvars::Init() {
    m_bChanged = 0;
    m_bHeapVars = 0;
}

void CBmlDbgHeapSysvars::Release() {
    m_vars.Clear();
    m_bChanged = 0;
}

const CBmlDbgVarInfo* CBmlDbgHeapSysvars::FindCookie(const void* cookie) const {
    if (!cookie) return nullptr;
    for (const CBmlDbgVarInfo* v : m_vars.Items())
        if (const CBmlDbgVarInfo* found = v->FindCookie(cookie)) return found;
    return nullptr;
}

void CBmlDbgHeapSysvars::Dump() {
    char head[160];
    snprintf(head, sizeof head, "\n%s: nVars: %d bChanged: %d\n",
             m_bHeapVars ? "HEAP Variables" : "System Variables", GetNumVars(), m_bChanged);
    DebugOutput("", head);
    for (CBmlDbgVarInfo* v : m_vars.Items()) v->Dump(0);
}

// ---------------------------------------------------------------- filling

int BmlDbgProcessVarInfo(CBmlDbgVarInfo* view, ZOL_OPS_VARINFO_T* rec, int force, const char** err) {
    // nchild serves only for this consistency check; the children themselves are walked through
    // their next pointers.
    if (!view || !rec || (rec->nchild > 0 && !rec->child)) {
        SetErr(err, kErrVarParams);
        return 0;
    }
    // The interpreter has at most 8 dimensions; anything deeper is not a
    // record this side can show.
    if (rec->n_dim > BML_DBG_MAX_DIMS) {
        SetErr(err, kErrVarParams);
        return 0;
    }
    view->m_changeFlags = Translate(kChangeFlags, rec->change_flags);
    view->m_varAttr = Translate(kAttrFlags, rec->flags);
    view->m_dispIndex[0] = '\0';
    // Builds the comma-separated index text: indexes 4 and 12 give "4", then ",12", so used goes
    // from 1 to 4 and the text is "4,12". Without a display_index, each dimension shows 0, as in
    // "0,0" for two.
    if (rec->n_dim) {
        size_t used = 0;
        for (int i = 0; i < rec->n_dim; i++) {
            int n = rec->display_index
                        ? snprintf(view->m_dispIndex + used, sizeof view->m_dispIndex - used, "%s%lld",
                                   i ? "," : "", static_cast<long long>(rec->display_index[i]))
                        : snprintf(view->m_dispIndex + used, sizeof view->m_dispIndex - used, "%s0",
                                   i ? "," : "");
            // snprintf returns the length it needed, not counting the terminator, so a value equal
            // to the remaining room already means a cut text. The check also keeps used below the
            // buffer size, so the subtraction cannot wrap.
            if (n < 0 || static_cast<size_t>(n) >= sizeof view->m_dispIndex - used) {
                view->m_dispIndex[0] = '\0';
                SetErr(err, kErrVarParams);
                return 0;
            }
            used += static_cast<size_t>(n);
        }
    }
    view->m_name = rec->name;
    view->m_value = rec->value;
    view->m_commonBlockName = rec->common;
    view->m_valueAtDispIndex = rec->value_dispidx;
    view->m_zolType = rec->type;
    view->m_nDims = rec->n_dim;
    view->m_varCookie = BmlDbgNewVarCookie();
    view->m_serverHandle = rec->server_handle;
    // Force is handed down, so a forced request shows the whole subtree.
    return ProcessVarList(view->m_children, rec->child, force, err);
}

// Expects a fresh view, because change bits are only ever added. Level and routine name are always
// taken over, but file name and line only when flagged, even if forced; force affects just the
// variables.
int BmlDbgProcessFrame(CBmlDbgFrame* view, ZOL_OPS_FRAMEINFO_T* rec, int force, const char** err) {
    if (!view || !rec) {
        SetErr(err, kErrFrameParams);
        return 0;
    }
    view->m_frameLevel = rec->frame_level;
    view->m_routineName = rec->rtn_name;
    if (rec->change_flags & 1) view->m_changeFlags |= 1;
    // The record's bits are renumbered for the view: 8 becomes 4 and 0x10 becomes 2, both only
    // under bit 2, and 4 becomes 8. For example, 0x16 with variables present gives 2 + 8 = 10, and
    // the file name stays null.
    if (rec->change_flags & 2) {
        if (rec->change_flags & 8) {
            view->m_fileName = rec->loc.fname;
            view->m_changeFlags |= 4;
        }
        if (rec->change_flags & 0x10) {
            view->m_lineNum = rec->loc.line;
            view->m_changeFlags |= 2;
        }
    }
    if ((rec->change_flags & 4) && rec->nvar > 0) {
        if (!rec->varinfo) {
            SetErr(err, kErrVarListNull);
            return 0;
        }
        if (!ProcessVarList(view->m_vars, rec->varinfo, force, err)) return 0;
        // Set only after the list was filled, so the flag is never up for a list that failed.
        view->m_changeFlags |= 8;
    }
    return 1;
}

// Needs a non-null rec->frames when rec->num is above zero; BmlDbgTakeStack checks this before
// calling.
int BmlDbgProcessStack(CBmlDbgStack* view, ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK* rec, int force,
                       const char** err) {
    if (!view || !rec) {
        SetErr(err, kErrFrameParams);
        return 0;
    }
    // Clipped means the record carries a different number of frames than the stack has, such as 50
    // of 80.
    view->m_bClipped = rec->num != rec->total_frames;
    view->m_bChanged = rec->changed;
    view->m_nTotalFrames = rec->total_frames;
    for (int i = 0; i < rec->num; i++) {
        ZOL_OPS_FRAMEINFO_T* fr = &rec->frames[i];
        // In a clipped stack unchanged frames are kept too. Otherwise they are left out, so a
        // position in the view need not match the position in the record; the frame level
        // identifies a frame.
        if (!view->m_bClipped && !force && fr->change_flags == 0) continue;
        CBmlDbgFrame* f = new (std::nothrow) CBmlDbgFrame;
        if (!f) {
            SetErr(err, kErrFrameAlloc);
            return 0;
        }
        if (!BmlDbgProcessFrame(f, fr, force, err)) {
            delete f;
            return 0;
        }
        view->m_frames.Append(f);
    }
    return 1;
}

int BmlDbgProcessHeapSysvar(CBmlDbgHeapSysvars* view, ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP* rec,
                            int force, const char** err) {
    if (!view || !rec) {
        SetErr(err, kErrListParams);
        return 0;
    }
    // Success with nothing filled: the view is left as it was.
    if (!force && !rec->changed) return 1;
    if (rec->memory_error) {
        SetErr(err, kErrListMem);
        return 0;
    }
    if (rec->num > 0 && !rec->varinfo) {
        SetErr(err, kErrListParams);
        return 0;
    }
    view->m_bChanged = rec->changed;
    return ProcessVarList(view->m_vars, rec->varinfo, force, err);
}

// The memory error is looked at before the "nothing to show" exits: the server
// sends it with no entries, and an empty success would hide it.
int BmlDbgTakeStack(CBmlDbgStack* view, ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK* rec, int force,
                    const char** err) {
    if (!view || !rec) {
        SetErr(err, kErrFrameParams);
        return -1;
    }
    if (rec->memory_error) {
        // Set without a Release afterwards, since that would clear the mark again and
        // IsMemoryError could not report it.
        view->m_bMemError = 1;
        view->m_nTotalFrames = rec->total_frames;
        SetErr(err, kErrStackMem);
        return -1;
    }
    // The view is not touched on this path, so its frame total is not updated either.
    if ((!force && !rec->changed) || rec->num == 0) return 0;
    if (rec->num > 0 && !rec->frames) {
        SetErr(err, kErrFramesNull);
        return -1;
    }
    try {
        if (!BmlDbgProcessStack(view, rec, force, err)) {
            view->Release();
            return -1;
        }
    } catch (...) {
        SetErr(err, kErrStackInternal);
        view->Release();
        return -1;
    }
    return 0;
}

// Same order of checks as for the stack, but this view has no memory-error mark, so the reason
// reaches the caller only through *err.
int BmlDbgTakeHeapSysvars(CBmlDbgHeapSysvars* view, ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP* rec,
                          int force, const char** err) {
    if (!view || !rec) {
        SetErr(err, kErrListParams);
        return -1;
    }
    if (rec->memory_error) {
        SetErr(err, kErrListMem);
        return -1;
    }
    if ((!force && !rec->changed) || rec->num == 0) return 0;
    if (rec->num > 0 && !rec->varinfo) {
        SetErr(err, kErrVarListNull);
        return -1;
    }
    try {
        if (!BmlDbgProcessHeapSysvar(view, rec, force, err)) {
            // Drops the variables appended before the failure, so the caller never sees a partial
            // list. The heap mark survives.
            view->Release();
            return -1;
        }
    } catch (...) {
        SetErr(err, kErrListInternal);
        view->Release();
        return -1;
    }
    return 0;
}
