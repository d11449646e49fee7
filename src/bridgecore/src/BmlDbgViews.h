// Debugger view objects and their filling from the channel's variable-information
// records. Views point into the records instead of copying texts, so they are
// valid only as long as the records of their request.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <zolops/zol_ops.h>

#include <vector>

#include "bridgecore/BmlDbg.h"

// A vector of owned children with the cursor that GetFirst/GetNext/GetAt share.
template <class T>
class CBmlDbgChildren {
public:
    int Count() const { return static_cast<int>(m_v.size()); }
    T* First() {
        m_it = 0;
        return Next();
    }
    T* Next() { return m_it < m_v.size() ? m_v[m_it++] : nullptr; }
    T* At(int i) {
        if (i < 0 || static_cast<size_t>(i) >= m_v.size()) return nullptr;
        m_it = static_cast<size_t>(i);
        return m_v[m_it];
    }
    void Append(T* p) { m_v.push_back(p); }
    void Clear() {
        for (T* p : m_v) delete p;
        m_v.clear();
        m_it = 0;
    }
    const std::vector<T*>& Items() const { return m_v; }

private:
    std::vector<T*> m_v;
    size_t m_it = 0;
};

// Room for the display index text of the deepest array: 8 indexes of up to
// 20 characters each, 7 commas and the terminator.
#define BML_DBG_MAX_DIMS 8
#define BML_DBG_DISPINDEX_SIZE 192

class CBmlDbgVarInfo final : public IBmlDbgVarInfo {
public:
    CBmlDbgVarInfo() = default;
    CBmlDbgVarInfo(const CBmlDbgVarInfo&) = delete;
    CBmlDbgVarInfo& operator=(const CBmlDbgVarInfo&) = delete;

    char* GetName() override { return m_name; }
    char* GetValue() override { return m_value; }
    char* GetCommonBlockName() override { return m_commonBlockName; }
    char* GetDispIndex() override { return m_dispIndex; }
    char* GetValueAtDispIndex() override { return m_valueAtDispIndex; }
    ZOL_BML_VARCOOKIE_T GetVarCookie() override { return m_varCookie; }
    ZOL_BML_GETNUM_T GetNumDims() override { return m_nDims; }
    ZOL_BML_ZOLTYPE_T GetZolType() override { return m_zolType; }
    ZOL_BML_GETNUM_T GetNumChildren() override { return m_children.Count(); }
    IBmlDbgVarInfo* GetFirst() override { return m_children.First(); }
    IBmlDbgVarInfo* GetNext() override { return m_children.Next(); }
    IBmlDbgVarInfo* GetAt(int i) override { return m_children.At(i); }
    ZOL_BML_BOOL_T IsChangedSelf() override { return (m_changeFlags & 1) ? 1 : 0; }
    ZOL_BML_BOOL_T IsChangedChild() override { return (m_changeFlags & 2) ? 1 : 0; }
    ZOL_BML_BOOL_T IsChangedRedoChildren() override { return (m_changeFlags & 4) ? 1 : 0; }
    ZOL_BML_BOOL_T IsVarParam() override { return (m_varAttr & 1) ? 1 : 0; }
    ZOL_BML_BOOL_T IsVarReadOnly() override { return (m_varAttr & 2) ? 1 : 0; }
    ZOL_BML_BOOL_T IsVarCommonBlock() override { return (m_varAttr & 4) ? 1 : 0; }
    ZOL_BML_BOOL_T IsVarIndexable() override { return (m_varAttr & 16) ? 1 : 0; }
    void Dump(int indent) override;
    virtual ~CBmlDbgVarInfo() { Release(); }

    void Release() { m_children.Clear(); }
    // The view (this one or one below it) that handed out the cookie, or null.
    const CBmlDbgVarInfo* FindCookie(const void* cookie) const;

    int m_changeFlags = 0;
    char* m_name = nullptr;
    char* m_value = nullptr;
    int m_zolType = 0;
    int m_varAttr = 0;
    int m_nDims = 0;
    char m_dispIndex[BML_DBG_DISPINDEX_SIZE] = {};
    char* m_valueAtDispIndex = nullptr;
    char* m_commonBlockName = nullptr;
    // Never the record's address: the channel reuses that memory for later
    // responses, so an address could name another variable of a later view.
    void* m_varCookie = nullptr;
    // The server's handle of the variable, sent back by the set requests.
    uint64_t m_serverHandle = 0;
    CBmlDbgChildren<CBmlDbgVarInfo> m_children;
};

class CBmlDbgFrame final : public IBmlDbgFrame {
public:
    CBmlDbgFrame() = default;
    CBmlDbgFrame(const CBmlDbgFrame&) = delete;
    CBmlDbgFrame& operator=(const CBmlDbgFrame&) = delete;

    ZOL_BML_GETNUM_T GetNumVars() override { return m_vars.Count(); }
    ZOL_BML_FRAMELEVEL_T GetFrameLevel() override { return m_frameLevel; }
    char* GetRoutineName() override { return m_routineName; }
    char* GetFileName() override { return m_fileName; }
    ZOL_BML_GETNUM_T GetLineNum() override { return m_lineNum; }
    IBmlDbgVarInfo* GetFirst() override { return m_vars.First(); }
    IBmlDbgVarInfo* GetNext() override { return m_vars.Next(); }
    IBmlDbgVarInfo* GetAt(int i) override { return m_vars.At(i); }
    ZOL_BML_BOOL_T IsChangedRoutineName() override { return (m_changeFlags & 1) ? 1 : 0; }
    ZOL_BML_BOOL_T IsChangedFileName() override { return (m_changeFlags & 4) ? 1 : 0; }
    ZOL_BML_BOOL_T IsChangedLineNum() override { return (m_changeFlags & 2) ? 1 : 0; }
    ZOL_BML_BOOL_T IsChangedVarInfo() override { return (m_changeFlags & 8) ? 1 : 0; }
    void Dump() override;
    virtual ~CBmlDbgFrame() { Release(); }

    void Init();
    void Release();
    const CBmlDbgVarInfo* FindCookie(const void* cookie) const;

    int m_frameLevel = 0;
    int m_changeFlags = 0;
    char* m_routineName = nullptr;
    char* m_fileName = nullptr;
    int m_lineNum = 0;
    CBmlDbgChildren<CBmlDbgVarInfo> m_vars;
};

class CBmlDbgStack final : public IBmlDbgStack {
public:
    CBmlDbgStack() = default;
    CBmlDbgStack(const CBmlDbgStack&) = delete;
    CBmlDbgStack& operator=(const CBmlDbgStack&) = delete;

    ZOL_BML_GETNUM_T GetNumFrames() override { return m_frames.Count(); }
    ZOL_BML_GETNUM_T GetNumTotalFrames() override { return m_nTotalFrames; }
    IBmlDbgFrame* GetFirst() override { return m_frames.First(); }
    IBmlDbgFrame* GetNext() override { return m_frames.Next(); }
    IBmlDbgFrame* GetAt(int i) override { return m_frames.At(i); }
    ZOL_BML_BOOL_T IsChanged() override { return m_bChanged ? 1 : 0; }
    ZOL_BML_BOOL_T IsClipped() override { return m_bClipped ? 1 : 0; }
    ZOL_BML_BOOL_T IsMemoryError() override { return m_bMemError ? 1 : 0; }
    void Dump() override;
    virtual ~CBmlDbgStack() { Release(); }

    void Init();
    void Release();
    const CBmlDbgVarInfo* FindCookie(const void* cookie) const;

    int m_bChanged = 0;
    int m_bClipped = 0;
    int m_bMemError = 0;
    int m_nTotalFrames = 0;
    CBmlDbgChildren<CBmlDbgFrame> m_frames;
};

class CBmlDbgHeapSysvars final : public IBmlDbgHeapSysvars {
public:
    CBmlDbgHeapSysvars() = default;
    CBmlDbgHeapSysvars(const CBmlDbgHeapSysvars&) = delete;
    CBmlDbgHeapSysvars& operator=(const CBmlDbgHeapSysvars&) = delete;

    ZOL_BML_GETNUM_T GetNumVars() override { return m_vars.Count(); }
    IBmlDbgVarInfo* GetFirst() override { return m_vars.First(); }
    IBmlDbgVarInfo* GetNext() override { return m_vars.Next(); }
    IBmlDbgVarInfo* GetAt(int i) override { return m_vars.At(i); }
    ZOL_BML_BOOL_T IsChanged() override { return m_bChanged ? 1 : 0; }
    ZOL_BML_BOOL_T IsHeapVars() override { return m_bHeapVars ? 1 : 0; }
    void Dump() override;
    virtual ~CBmlDbgHeapSysvars() { Release(); }

    void Init();
    // Keeps the heap mark: the view stays the heap view across requests.
    void Release();
    const CBmlDbgVarInfo* FindCookie(const void* cookie) const;

    int m_bChanged = 0;
    int m_bHeapVars = 0;
    CBmlDbgChildren<CBmlDbgVarInfo> m_vars;
};

// A variable cookie never handed out before in this process, and never null.
void* BmlDbgNewVarCookie();

// Filling from the channel's records: 1 on success, 0 on failure with the
// reason in *err. Only changed records become views unless forced.
int BmlDbgProcessStack(CBmlDbgStack* view, ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK* rec, int force,
                       const char** err);
int BmlDbgProcessFrame(CBmlDbgFrame* view, ZOL_OPS_FRAMEINFO_T* rec, int force, const char** err);
int BmlDbgProcessVarInfo(CBmlDbgVarInfo* view, ZOL_OPS_VARINFO_T* rec, int force, const char** err);
int BmlDbgProcessHeapSysvar(CBmlDbgHeapSysvars* view, ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP* rec,
                            int force, const char** err);

// What a request does with its response: 0 with the filled (or, when nothing
// changed, empty) view, or -1 with the view released and the reason in *err.
int BmlDbgTakeStack(CBmlDbgStack* view, ZOL_OPS_RSPDATA_CMD_GETVARINFO_STACK* rec, int force,
                    const char** err);
int BmlDbgTakeHeapSysvars(CBmlDbgHeapSysvars* view, ZOL_OPS_RSPDATA_CMD_GETVARINFO_SYSV_OR_HEAP* rec,
                          int force, const char** err);

// Type names of the view dumps.
const char* BmlDbgTypeName(int type);
