// The per-process registry of mapped varpool segments.
#pragma once

#include <mutex>
#include <vector>

#include "ipcclient/ipcclient.h"
#include "memvar.h"

// Longest name without its terminator; buffers for a name add one byte.
#define GMEM_MAX_NAME 128
// Limit for the template and the data together, 2^31 - 1, so the largest request is smaller by
// GMEM_TEMPLATE_SIZE.
#define GMEM_MAX_TOTAL_SIZE 2147483647ull

// One named segment: its IPC handle, the codec over its bytes and the temporary readers. It cannot
// be copied, since it owns the codecs through raw pointers and passes its own address to one as
// callback context.
class CMemSegment : public LastError {
public:
    CMemSegment(const char *upperName, uint64_t cbReq, int lockProtect, int hidden);
    ~CMemSegment();
    CMemSegment(const CMemSegment &) = delete;
    CMemSegment &operator=(const CMemSegment &) = delete;

    void Release();
    int IsMapped() const { return m_bMapped; }
    int SetMapping();
    // Includes the template, and is the size asked of the IPC client; the caller's own figure is
    // m_cbReqSegment.
    uint64_t GetSegmentSize() const { return m_cbTotalSegment; }
    static uint64_t GetTemplateSize() { return GMEM_TEMPLATE_SIZE; }
    const char *GetName() const { return m_szName; }
    int IsHidden() const { return m_bHidden; }
    int IsLockProtect() const { return m_bLockProtect; }
    const char *GetLockName() const { return m_szLockName; }

    int WriteVar(const ZOL_VARIABLE *var, int scalarOnly, int endian, ZOL_GMEM_ERROR_STATE *err);
    ZOL_VARIABLE *ReadVar(int noCopy, ZOL_GMEM_ERROR_STATE *err);
    ZOL_VARIABLE *InternalReadVar(CMemVar *codec, int noCopy, ZOL_GMEM_ERROR_STATE *err);
    ZOL_VARIABLE *GetTempVar(ZOL_GMEM_ERROR_STATE *err);
    void CleanupTempVars();
    const char *Info(int index, int verbose);

    // These let the IPC client fill the handle and error state in place. The target type of the
    // assignment or cast picks the operator.
    operator ZOL_IPCCLIENT_SHM_HANDLE *() { return &m_shmHandle; }
    operator ZOL_IPCCLIENT_ERRSTATE *() { return &m_errState; }

private:
    static bool WriteThroughFile(void *self, uint64_t offset, const void *data, uint64_t n);

    char m_szName[GMEM_MAX_NAME + 1];
    // Same address as m_shmHandle.data, set by SetMapping.
    void *m_pSegment;
    uint64_t m_cbReqSegment;
    uint64_t m_cbTotalSegment;
    // Set as the last step of SetMapping; MapSegment refuses a segment that has it.
    int m_bMapped;
    int m_bHidden;
    int m_bLockProtect;
    char m_szLockName[GMEM_LOCKNAME_LEN];
    ZOL_IPCCLIENT_SHM_HANDLE m_shmHandle;
    ZOL_IPCCLIENT_ERRSTATE m_errState;
    // Null until SetMapping succeeds.
    CMemVar *m_pvar;
    // Owned readers, one for each variable that GetTempVar handed out.
    std::vector<CMemVar *> m_vTempVars;
};

// Owns the segments and the lines of the last Info call. Its error state is per thread, so callers
// in different threads do not overwrite each other's message.
class CGlobalMem : public ThreadLastError {
public:
    CGlobalMem();
    ~CGlobalMem();
    CGlobalMem(const CGlobalMem &) = delete;
    CGlobalMem &operator=(const CGlobalMem &) = delete;

    int ExternalInitialize() { return Initialize(); }
    void ExternalRelease() { Release(); }
    void ExternalReset() { Reset(); }

    int Initialize();
    void Release();
    void Reset();

    // Neither this nor DelSegment takes the lock; MapSegment and UnmapSegment call them with it
    // held.
    CMemSegment *GetSegment(const char *name, uint64_t size, int lockProtect, int hidden, int create);
    void DelSegment(const char *name);
    // exclusive: create only, failing when the name exists.
    int MapSegment(const char* name, uint64_t size, int lockProtect, int hidden, bool exclusive = false);
    int UnmapSegment(const char *name, int destroy);
    int WriteVar(const char *name, const ZOL_VARIABLE *var, int scalarOnly, int endian,
                 ZOL_GMEM_ERROR_STATE *err);
    ZOL_VARIABLE *ReadVar(const char *name, int noCopy, ZOL_GMEM_ERROR_STATE *err);
    ZOL_VARIABLE *GetTempVar(const char *name, ZOL_GMEM_ERROR_STATE *err);
    int CleanupTempVars(const char *name);
    char **Info(int *count, int verbose);
    int IsInitialized() const { return m_bInitialized; }

private:
    void FreeInfo();
    // Expects the name in upper case already.
    CMemSegment *Find(const char *upperName) const;
    // A registered segment, looked up under the registry lock.
    CMemSegment *Lookup(const char *name);

    // Guards the list of segments: clients map and read segments of several
    // servers from several threads. Work on one segment runs outside it.
    std::recursive_mutex m_mtx;

    // Reset does nothing while this is 0, though mapping does not require it.
    int m_bInitialized;
    int m_bReleased;
    std::vector<CMemSegment *> m_vSegments;
    std::vector<char *> m_vInfo;
    // Points at the strings in m_vInfo, with a null at the end.
    char **m_ppszInfo;
};

// The process-wide registry.
extern CGlobalMem gmem;
