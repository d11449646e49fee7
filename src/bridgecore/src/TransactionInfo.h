// What one wrapper's transaction made: temporary interpreter variables and
// client memory blocks, all released when the transaction ends.
#pragma once

#include <vector>

#define MAX_ZOLPARM_NAMEBUFF 64

// A client memory block tracked for the transaction.
class CMemAlloc {
public:
    CMemAlloc(void* p, int bWarnOnRelease) : m_p(p), m_bWarnOnRelease(bWarnOnRelease) {}

    void* m_p;
    int m_bFreeCB = 0;  // the interpreter reported it no longer uses the block
    int m_bWarnOnRelease;
    int m_bInUse = 0;  // the interpreter took the block in place
};

class CMemAllocs {
public:
    typedef std::vector<CMemAlloc*>::iterator iterator;
    ~CMemAllocs() { Reset(1, 0); }

    void Reset(int bRelMem, int cookie);
    int TrackAlloc(void* p, int bWarnOnRelease);
    int FindAlloc(void* p, iterator* it);
    int IsTrackAlloc(void* p);
    int IsAllocFreeCB(void* p);
    int UntrackAlloc(void* p, int bRelMem);
    int FreeMemAlloc(void* p) { return UntrackAlloc(p, 1); }
    int SetMemFreeCB(void* p, int flag);
    int SetInUse(void* p, int flag);

    // A block the interpreter still holds is not freed under it: it waits
    // here until the interpreter's free callback lets go of it.
    static void DeferFree(void* p);
    static bool FreeDeferred(void* p);

private:
    void Free(CMemAlloc* a, int bRelMem);
    std::vector<CMemAlloc*> m_v;
};

// A temporary interpreter variable of the transaction.
class CZolParm {
public:
    CZolParm(int group, const char* name, int nParm, int bObj, int bInOut, int type, int flags);
    ~CZolParm();
    CZolParm(const CZolParm&) = delete;
    CZolParm& operator=(const CZolParm&) = delete;
    bool IsValid() const { return m_szName != nullptr; }

    char* m_szName = nullptr;
    int m_nParm;
    int m_bObj;
    int m_bInOut;
    int m_type;
    int m_flags;
    int m_groupId;
    char m_szNameBuff[MAX_ZOLPARM_NAMEBUFF] = {};
};

class CZolParms {
public:
    typedef std::vector<CZolParm*>::iterator iterator;
    ~CZolParms() { Reset(); }
    void Reset();
    std::vector<CZolParm*>& Vec() { return m_v; }
    iterator it;

private:
    std::vector<CZolParm*> m_v;
};

class CTransactionInfo {
public:
    ~CTransactionInfo() { ReleaseInfo(); }

    void ReleaseInfo();
    void ResetTransInfo(int) { ReleaseInfo(); }
    // Nonzero when tracked; *pIndex gets the record's position.
    int TrackZolVar(int* pIndex, const char* name, int nParm, int bObj, int bInOut, int type, int flags);
    int GetFirstParm(int start, CZolParms::iterator* pIt, int* pSize);
    CZolParm* ParmAt(int index);
    int ParmCount() { return static_cast<int>(m_vZolParms.Vec().size()); }
    int TrackAlloc(void* p, int bWarnOnRelease);
    int IsTrackAlloc(void* p) { return m_vMemAllocs.IsTrackAlloc(p); }
    int IsAllocFreeCB(void* p) { return m_vMemAllocs.IsAllocFreeCB(p); }
    int UntrackAlloc(void* p) { return m_vMemAllocs.UntrackAlloc(p, 0); }
    int FreeMemAlloc(void* p) { return m_vMemAllocs.FreeMemAlloc(p); }
    int SetMemFreeCB(void* p, int flag) { return m_vMemAllocs.SetMemFreeCB(p, flag); }
    int SetInUse(void* p, int flag) { return m_vMemAllocs.SetInUse(p, flag); }
    void ResetMemAllocs() { m_vMemAllocs.Reset(1, 0); }
    int IsDirty() const { return m_bDirty; }

    // Lists handed to the client (identifiers, recall history).
    int TrackMemAlloc(void* p) { return TrackAlloc(p, 0); }
    int UntrackMemAlloc(void* p) { return UntrackAlloc(p); }
    void Reset() { ReleaseInfo(); }

    CMemAllocs m_vMemAllocs;
    CZolParms m_vZolParms;
    int m_bDirty = 0;
};
