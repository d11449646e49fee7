// CMemVar: the codec of one varpool segment (192-byte template + data area).
#pragma once

#include <cstddef>
#include <cstdint>

#include "last_error.h"
#include "varpool/gmem.h"

#define GMEM_TEMPLATE_SIZE 192
#define GMEM_DATA_OFFSET 176
#define GMEM_MAX_DIMS 8
#define GMEM_SIGNATURE 0xCABu
#define GMEM_FLAG_HIDDEN (1ull << 16)
#define GMEM_FLAG_LOCKPROTECT (1ull << 17)
#define GMEM_LOCKNAME_LEN 32

// The segment header, byte for byte; every member is host-order u64 unless noted.
typedef struct _gmemVarTemplate {
    int64_t status;
    uint64_t gmemflags;
    char lockname[GMEM_LOCKNAME_LEN];
    uint64_t zolflags;
    uint64_t zoltype;
    unsigned char alltypes[16];
    uint64_t ndims;
    uint64_t nelms;
    uint64_t elmlen;
    uint64_t arrlen;
    uint64_t dims[GMEM_MAX_DIMS];
    unsigned char data[16];
} GMEMVARTEMPLATE;

// A string array element as stored in the data area.
typedef struct {
    int32_t slen;
    int16_t stype;
    int16_t pad;
    uint64_t s;  // offset from this descriptor to its text
} ZOL_STRING_GMEM;

static_assert(sizeof(GMEMVARTEMPLATE) == GMEM_TEMPLATE_SIZE);
static_assert(offsetof(GMEMVARTEMPLATE, lockname) == 16);
static_assert(offsetof(GMEMVARTEMPLATE, zoltype) == 56);
static_assert(offsetof(GMEMVARTEMPLATE, alltypes) == 64);
static_assert(offsetof(GMEMVARTEMPLATE, ndims) == 80);
static_assert(offsetof(GMEMVARTEMPLATE, dims) == 112);
static_assert(offsetof(GMEMVARTEMPLATE, data) == GMEM_DATA_OFFSET);
static_assert(sizeof(ZOL_STRING_GMEM) == 16);
static_assert(sizeof(ZOL_ALLTYPES) == 16, "the header keeps a 16-byte value");

class CMemVar : public LastError {
public:
    CMemVar();
    ~CMemVar();
    CMemVar(const CMemVar &) = delete;
    CMemVar &operator=(const CMemVar &) = delete;

    int Initialize(void *pSegment, uint64_t cbSegment);
    void Release();
    void Clear();

    static uint64_t GetTemplateSize() { return GMEM_TEMPLATE_SIZE; }
    int IsNewSegment() const { return m_bNewSegment; }

    int IsHidden() const;
    int IsLockProtect() const;
    void SetHidden(int flag);
    void SetLockProtect(int flag);
    void SetLockName(const char *name);
    const char *GetLockName();

    int WriteVar(const ZOL_VARIABLE *var, int scalarOnly, int endian, ZOL_GMEM_ERROR_STATE *err);
    ZOL_VARIABLE *ReadVar(int noCopy, ZOL_GMEM_ERROR_STATE *err);
    const char *Info(int verbose);

    // Writes n bytes at a segment offset through the segment's file; false
    // when it cannot, and the codec then copies through the mapping.
    typedef bool (*FileWrite)(void *ctx, uint64_t offset, const void *data, uint64_t n);
    void SetFileWrite(FileWrite fn, void *ctx) {
        m_fileWrite = fn;
        m_fileWriteCtx = ctx;
    }

    void *ReAllocLocalBufferArea(uint64_t size);
    ZOL_ARRAY *GetZolArray(uint64_t size);
    ZOL_ARRAY *GetZolArrayNoCopy(void *data);

private:
    GMEMVARTEMPLATE *Header() const { return static_cast<GMEMVARTEMPLATE *>(m_pSegment); }
    unsigned char *Data() const { return static_cast<unsigned char *>(m_pSegment) + GMEM_DATA_OFFSET; }
    // Bytes of data area a write may use (the requested size).
    uint64_t DataCapacity() const { return m_cbSegment - GMEM_TEMPLATE_SIZE; }
    bool HasSignature() const;
    bool InSegment(const void *p, uint64_t n) const;
    int WriteVarInternal(const ZOL_VARIABLE *var, int scalarOnly, int endian, ZOL_GMEM_ERROR_STATE *err);
    int WriteTooSmall(uint64_t needed, ZOL_GMEM_ERROR_STATE *err);
    ZOL_VARIABLE *ReadArray(int noCopy, uint64_t type, ZOL_GMEM_ERROR_STATE *err);
    ZOL_VARIABLE *ReadScalar(uint64_t type, ZOL_GMEM_ERROR_STATE *err);
    ZOL_VARIABLE *Invalid(ZOL_GMEM_ERROR_STATE *err, const char *what);

    ZOL_VARIABLE m_var;
    ZOL_ARRAY m_arr;
    unsigned char *m_pBuff;
    uint64_t m_cbBuff;
    uint64_t m_cbSegment;
    void *m_pSegment;
    int m_bNewSegment;
    char m_szLockName[GMEM_LOCKNAME_LEN];
    FileWrite m_fileWrite = nullptr;
    void *m_fileWriteCtx = nullptr;
};
