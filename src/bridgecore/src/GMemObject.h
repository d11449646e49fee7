// Client side of a server state's shared-memory segment: the segment that
// carries variables between this process and its interpreter server.
#pragma once

#include <stdint.h>
#include <varpool/gmem.h>

#define GMEM_NAME_SIZE 128
#define GMEM_ERR_SIZE 1024

class CGMemObject {
public:
    CGMemObject();
    ~CGMemObject();
    // Copying is off because a member-wise copy would leave two objects holding the same m_szErr
    // pointer and claiming the same mapping.
    CGMemObject(const CGMemObject&) = delete;
    CGMemObject& operator=(const CGMemObject&) = delete;

    int Initialize(const char* szDir);
    int MapGlobalMemory(uint64_t size);
    int UnmapGlobalMemory(int bDestroy);
    int WriteVar(ZOL_VARIABLE* var, int bScalarOnly, int iEndian, ZOL_GMEM_ERROR_STATE* err);
    ZOL_VARIABLE* ReadVar(int bNoCopy, ZOL_GMEM_ERROR_STATE* err);
    void CleanupTempVars();
    void Reset();
    void ResetInternalErrorState();

    // Reduces whatever nonzero value the long holds to 1.
    int IsMapped() const { return m_bMapped != 0; }
    const char* GetName() const { return m_szName; }
    uint64_t GetSize() const { return m_cbSize; }
    // Gives an empty string while there is no error text, so the caller can print the result
    // without a null check.
    const char* GetLastError() const { return m_szErr ? m_szErr : ""; }

private:
    void SetErr(const char* prefix, const char* text);

    int m_errno;
    char* m_szErr;
    char m_szName[GMEM_NAME_SIZE];
    uint64_t m_cbSize;
    long m_bMapped;

    // Static: one counter shared by the objects of the process, not one per segment.
    static int s_gUniqueNum;
};
