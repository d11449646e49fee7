// Read-only debugger views of a stopped server interpreter: the call stack,
// one frame, one variable with its children, and the system or heap variables.
// The bridge owns every view; a view and everything under it stays valid until
// the next request of the same kind on the same wrapper.
#pragma once

typedef int ZOL_BML_GETNUM_T;
typedef int ZOL_BML_BOOL_T;
typedef int ZOL_BML_FRAMELEVEL_T;
typedef int ZOL_BML_ZOLTYPE_T;
typedef void* ZOL_BML_VARCOOKIE_T;

class IBmlDbgVarInfo;
class IBmlDbgFrame;

// The operation order of each interface is part of the binary interface that
// the development layers call through; keep it.
class IBmlDbgStack {
public:
    virtual ZOL_BML_GETNUM_T GetNumFrames() = 0;
    virtual ZOL_BML_GETNUM_T GetNumTotalFrames() = 0;
    virtual IBmlDbgFrame* GetFirst() = 0;
    virtual IBmlDbgFrame* GetNext() = 0;
    virtual IBmlDbgFrame* GetAt(int i) = 0;
    virtual ZOL_BML_BOOL_T IsChanged() = 0;
    virtual ZOL_BML_BOOL_T IsClipped() = 0;
    virtual ZOL_BML_BOOL_T IsMemoryError() = 0;
    virtual void Dump() = 0;

protected:
    ~IBmlDbgStack() = default;  // callers never delete a view
};

class IBmlDbgFrame {
public:
    virtual ZOL_BML_GETNUM_T GetNumVars() = 0;
    virtual ZOL_BML_FRAMELEVEL_T GetFrameLevel() = 0;
    virtual char* GetRoutineName() = 0;
    virtual char* GetFileName() = 0;
    virtual ZOL_BML_GETNUM_T GetLineNum() = 0;
    virtual IBmlDbgVarInfo* GetFirst() = 0;
    virtual IBmlDbgVarInfo* GetNext() = 0;
    virtual IBmlDbgVarInfo* GetAt(int i) = 0;
    virtual ZOL_BML_BOOL_T IsChangedRoutineName() = 0;
    virtual ZOL_BML_BOOL_T IsChangedFileName() = 0;
    virtual ZOL_BML_BOOL_T IsChangedLineNum() = 0;
    virtual ZOL_BML_BOOL_T IsChangedVarInfo() = 0;
    virtual void Dump() = 0;

protected:
    ~IBmlDbgFrame() = default;
};

class IBmlDbgVarInfo {
public:
    virtual char* GetName() = 0;
    virtual char* GetValue() = 0;
    virtual char* GetCommonBlockName() = 0;
    virtual char* GetDispIndex() = 0;
    virtual char* GetValueAtDispIndex() = 0;
    // Names this variable to the set requests while its view is current;
    // never null, never an address, never handed out again.
    virtual ZOL_BML_VARCOOKIE_T GetVarCookie() = 0;
    virtual ZOL_BML_GETNUM_T GetNumDims() = 0;
    virtual ZOL_BML_ZOLTYPE_T GetZolType() = 0;
    virtual ZOL_BML_GETNUM_T GetNumChildren() = 0;
    virtual IBmlDbgVarInfo* GetFirst() = 0;
    virtual IBmlDbgVarInfo* GetNext() = 0;
    virtual IBmlDbgVarInfo* GetAt(int i) = 0;
    virtual ZOL_BML_BOOL_T IsChangedSelf() = 0;
    virtual ZOL_BML_BOOL_T IsChangedChild() = 0;
    virtual ZOL_BML_BOOL_T IsChangedRedoChildren() = 0;
    virtual ZOL_BML_BOOL_T IsVarParam() = 0;
    virtual ZOL_BML_BOOL_T IsVarReadOnly() = 0;
    virtual ZOL_BML_BOOL_T IsVarCommonBlock() = 0;
    virtual ZOL_BML_BOOL_T IsVarIndexable() = 0;
    virtual void Dump(int indent) = 0;

protected:
    ~IBmlDbgVarInfo() = default;
};

class IBmlDbgHeapSysvars {
public:
    virtual ZOL_BML_GETNUM_T GetNumVars() = 0;
    virtual IBmlDbgVarInfo* GetFirst() = 0;
    virtual IBmlDbgVarInfo* GetNext() = 0;
    virtual IBmlDbgVarInfo* GetAt(int i) = 0;
    virtual ZOL_BML_BOOL_T IsChanged() = 0;
    virtual ZOL_BML_BOOL_T IsHeapVars() = 0;
    virtual void Dump() = 0;

protected:
    ~IBmlDbgHeapSysvars() = default;
};
