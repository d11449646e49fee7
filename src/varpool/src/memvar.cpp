/*
 * Encodes one variable into a mapped segment and decodes it again, as a header with status, type
 * and dimensions followed by a data area for array elements and string text. WriteVar stages input
 * that overlaps the segment, then WriteVarInternal clears the header, marks it as being written,
 * fills it and stores the outcome last. ReadVar works from a snapshot of the header and checks its
 * sizes before it touches the data area. Results live in the codec's own m_var, m_arr and m_pBuff,
 * so the next read on the same codec replaces them. Until Initialize has accepted a segment, both
 * fail with an error.
 */
#include "memvar.h"

#include "bulkcopy.h"
#include "common/ZolTypeNames.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace {

// Type tables stay local: bridgecore carries tables of the same names.
int SupportedTypes(uint64_t type) {
    // Type 0 is left out because callers treat it apart, as an undefined variable; 8 and 10 are
    // refused.
    return (type >= 1 && type <= 7) || type == 9 || (type >= 11 && type <= 15);
}

// In-memory element size of a type; strings use this platform's descriptor.
uint64_t ZolTypeSize(uint64_t type) {
    switch (type) {
    case 1: return 1;
    case 2: case 12: return 2;
    case 3: case 4: case 11: case 13: return 4;
    case 5: case 6: case 8: case 14: case 15: return 8;
    case 7: return sizeof(ZOL_STRING);
    case 9: return 16;
    // Zero marks a type without a fixed element size. Callers check SupportedTypes first, so it
    // does not reach the size arithmetic.
    default: return 0;
    }
}

// Element size as stored in a segment: strings are 16-byte on-segment descriptors.
uint64_t SegmentElementSize(uint64_t type) {
    return type == 7 ? sizeof(ZOL_STRING_GMEM) : ZolTypeSize(type);
}

const char *ZOLTypeToString(uint64_t type) {
    // The bound keeps codes read from a segment, which may be any 64-bit number, from reaching the
    // name lookup. An empty string stands in for a missing name, so the result can be passed to
    // %s.
    const char *name = type < 16 ? ZolTypeCodeName(static_cast<long long>(type)) : nullptr;
    return name ? name : "";
}

const char *GMemStatusToString(int64_t status) {
    switch (status) {
    case 0: return "Success";
    case -16: return "Data not scalar";
    case -8: return "Invalid data";
    case -4: return "Data too big to fit in global memory";
    case -2: return "Unsupported type";
    default: return "Unknown error";
    }
}

// Effective length of a string value: a missing text counts as empty.
uint64_t EffectiveLength(const ZOL_STRING &s) {
    // A negative length is also taken as 0, which keeps the cast from turning it into a huge size.
    return (s.s && s.slen > 0) ? static_cast<uint64_t>(s.slen) : 0;
}

bool IsWrittenAsArray(const ZOL_VARIABLE *v) {
    // Bit 0x04 must be set without 0x20: flags 0x04 and 0x14 pass, 0x24 does not. An array with no
    // dimensions or no descriptor is refused as well.
    return (v->flags & 0x04) && (v->flags & 0x24) != 0x24 && v->value.arr &&
           v->value.arr->n_dim != 0;
}

void StoreStatus(GMEMVARTEMPLATE *h, int64_t status) {
    // Pairs with the acquire load in Snapshot: a reader that sees this status also sees the header
    // and data stored before it.
    __atomic_store_n(&h->status, status, __ATOMIC_RELEASE);
}

// A consistent copy of the header fields: another process may change the segment under us.
GMEMVARTEMPLATE Snapshot(const void *segment) {
    GMEMVARTEMPLATE h;
    const auto *src = static_cast<const GMEMVARTEMPLATE *>(segment);
    // Loaded before the other fields; in the opposite order a reader could pair a new status with
    // old fields.
    h.status = __atomic_load_n(&src->status, __ATOMIC_ACQUIRE);
    // Skips the 8 bytes of status just loaded and stops where the data begins. Callers check and
    // use this one copy, so a header value cannot change between its check and its use.
    std::memcpy(reinterpret_cast<unsigned char *>(&h) + 8, reinterpret_cast<const unsigned char *>(src) + 8,
                GMEM_DATA_OFFSET - 8);
    std::memset(h.data, 0, sizeof h.data);
    return h;
}

uint64_t U64At(const unsigned char *p) {
    uint64_t v;
    // Copying avoids any demand on the alignment of p.
    std::memcpy(&v, p, sizeof v);
    return v;
}

constexpr uint64_t k4G = 1ull << 32;

}  // namespace

// m_pBuff has to be null before Clear runs, because Clear frees it.
CMemVar::CMemVar() : m_pBuff(nullptr), m_cbBuff(0) { Clear(); }

CMemVar::~CMemVar() { Release(); }

void CMemVar::Clear() {
    std::memset(&m_var, 0, sizeof m_var);
    std::memset(&m_arr, 0, sizeof m_arr);
    std::free(m_pBuff);
    m_pBuff = nullptr;
    m_cbBuff = 0;
    m_cbSegment = 0;
    m_pSegment = nullptr;
    m_bNewSegment = 0;
    ClearError();
    m_szLockName[0] = '\0';
}

// Frees the private buffer alone. The segment belongs to whoever mapped it.
void CMemVar::Release() {
    std::free(m_pBuff);
    m_pBuff = nullptr;
    m_cbBuff = 0;
}

// Attaches the codec to mapped memory and stamps it if it has no signature yet. Returns 1 on
// success and 0 for a null pointer or an area smaller than the template; m_bNewSegment then tells
// the caller whether it is the one to set flags and lock name.
int CMemVar::Initialize(void *pSegment, uint64_t cbSegment) {
    ClearError();
    if (!pSegment) {
        SetError("Pointer to global shared memory is NULL.");
        return 0;
    }
    if (cbSegment < GMEM_TEMPLATE_SIZE) {
        SetError("Minimum size for global shared memory must be %d bytes.", GMEM_TEMPLATE_SIZE);
        return 0;
    }
    m_pSegment = pSegment;
    m_cbSegment = cbSegment;
    GMEMVARTEMPLATE *h = Header();
    uint16_t word;
    std::memcpy(&word, &h->gmemflags, sizeof word);
    // The low 12 bits hold the signature and the upper 4 are flag bits, so the comparison must
    // mask these out.
    if ((word & 0x0FFF) == GMEM_SIGNATURE) {
        m_bNewSegment = 0;
    } else {
        m_bNewSegment = 1;
        // Keeps the upper four bits: a word of 0x5000 stays 0x5 at the top and gains the signature
        // below.
        word = static_cast<uint16_t>((word & 0xF000) | GMEM_SIGNATURE);
        std::memcpy(&h->gmemflags, &word, sizeof word);
    }
    return 1;
}

bool CMemVar::HasSignature() const {
    return m_pSegment && (Header()->gmemflags & 0x0FFF) == GMEM_SIGNATURE;
}

// Without the signature the flag bits mean nothing, so an unstamped segment counts as not hidden.
int CMemVar::IsHidden() const { return HasSignature() && (Header()->gmemflags & GMEM_FLAG_HIDDEN) ? 1 : 0; }

int CMemVar::IsLockProtect() const {
    return HasSignature() && (Header()->gmemflags & GMEM_FLAG_LOCKPROTECT) ? 1 : 0;
}

// Does nothing on a segment that was already stamped, so attaching cannot change the creator's
// choice. Just the lowest bit of flag counts: 1 sets the flag, 2 clears it.
void CMemVar::SetHidden(int flag) {
    if (!m_bNewSegment || !HasSignature()) return;
    GMEMVARTEMPLATE *h = Header();
    h->gmemflags = (flag & 1) ? (h->gmemflags | GMEM_FLAG_HIDDEN) : (h->gmemflags & ~GMEM_FLAG_HIDDEN);
}

void CMemVar::SetLockProtect(int flag) {
    if (!m_bNewSegment || !HasSignature()) return;
    GMEMVARTEMPLATE *h = Header();
    h->gmemflags = (flag & 1) ? (h->gmemflags | GMEM_FLAG_LOCKPROTECT)
                              : (h->gmemflags & ~GMEM_FLAG_LOCKPROTECT);
}

// Same rule as for the flags: it takes effect for a new segment alone. A null or empty name leaves
// the field as it is.
void CMemVar::SetLockName(const char *name) {
    if (!m_bNewSegment || !m_pSegment || !name || !*name) return;
    GMEMVARTEMPLATE *h = Header();
    std::memset(h->lockname, 0, sizeof h->lockname);
    // Copies at most one byte less than the field, so the zero from the memset stays as terminator
    // and a longer name is cut.
    std::strncpy(h->lockname, name, sizeof h->lockname - 1);
}

// Returns nullptr when the segment is not lock-protected. The pointer leads to a buffer in the
// codec that the next call refills.
const char *CMemVar::GetLockName() {
    if (!IsLockProtect()) return nullptr;
    // Copied out so that a lock name without its terminator cannot run past the field.
    std::memcpy(m_szLockName, Header()->lockname, sizeof m_szLockName);
    m_szLockName[sizeof m_szLockName - 1] = '\0';
    return m_szLockName;
}

// Returns the private buffer with room for at least size bytes. It does not keep or clear old
// content, so callers overwrite or zero it. A request for 100 bytes allocates 1024, a later one
// for 3000 replaces that, and one for 2000 then reuses the 3000. Growing frees the old block,
// which ends the life of earlier results. Size 0 gives nullptr without an error.
void *CMemVar::ReAllocLocalBufferArea(uint64_t size) {
    if (size == 0) return nullptr;
    if (size <= m_cbBuff) return m_pBuff;
    if (size >= k4G) {
        SetError("Requested data size exceeds 32-bit maximum data size.");
        return nullptr;
    }
    const uint64_t cap = size < 1024 ? 1024 : size;
    // Allocated before the old block is freed, so a failure leaves the buffer and its recorded
    // size matching.
    auto *p = static_cast<unsigned char *>(std::calloc(1, cap));
    if (!p) {
        SetError("Failed to create internal buffer.");
        return nullptr;
    }
    std::free(m_pBuff);
    m_pBuff = p;
    m_cbBuff = cap;
    return m_pBuff;
}

ZOL_ARRAY *CMemVar::GetZolArray(uint64_t size) {
    void *p = ReAllocLocalBufferArea(size);
    return p ? GetZolArrayNoCopy(p) : nullptr;
}

// Points the codec's variable at data that it does not own. Dimensions and lengths in m_arr are
// left for the caller to fill.
ZOL_ARRAY *CMemVar::GetZolArrayNoCopy(void *data) {
    m_var.flags = 0x04;
    m_var.value.arr = &m_arr;
    m_arr.data = static_cast<decltype(m_arr.data)>(data);
    return &m_arr;
}

// Records in the segment that the value did not fit, so a reader learns of it too. The needed
// argument includes the template while the reported figure does not: a 10-character string needs
// 11 bytes plus the template, and 11 is reported. The previous value is lost, as the header is
// cleared.
int CMemVar::WriteTooSmall(uint64_t needed, ZOL_GMEM_ERROR_STATE *err) {
    GMEMVARTEMPLATE *h = Header();
    std::memset(h, 0, GMEM_TEMPLATE_SIZE);
    const uint64_t cbNeeded = needed - GMEM_TEMPLATE_SIZE;
    // Stored ahead of the status, so a reader that sees "too small" finds the size in place.
    std::memcpy(h->alltypes, &cbNeeded, sizeof cbNeeded);
    StoreStatus(h, ZOL_GMEM_STATUS_TOO_SMALL);
    if (err) {
        err->status = ZOL_GMEM_STATUS_TOO_SMALL;
        err->cbNeeded = cbNeeded;
    }
    SetError("Global memory size too small: Current size :%llu Needed size: %llu",
             static_cast<unsigned long long>(DataCapacity()), static_cast<unsigned long long>(cbNeeded));
    return -1;
}

// Tests two half-open ranges for overlap; an empty one does not count. With a segment at 1000 of
// 500 bytes, 10 bytes from 990 end just before it and do not overlap, while 11 bytes do.
bool CMemVar::InSegment(const void *p, uint64_t n) const {
    const auto a = reinterpret_cast<uintptr_t>(p);
    const auto s = reinterpret_cast<uintptr_t>(m_pSegment);
    return n != 0 && a < s + m_cbSegment && s < a + n;
}

// Returns 0 or -1, with the detail in err. Most of the work here finds out whether the input
// shares memory with the segment; WriteVarInternal does the writing in either case.
int CMemVar::WriteVar(const ZOL_VARIABLE *var, int scalarOnly, int endian, ZOL_GMEM_ERROR_STATE *err) {
    ClearError();
    if (err) std::memset(err, 0, sizeof *err);
    if (!m_pSegment) {
        SetError("Global memory has not yet been mapped.");
        return -1;
    }
    if (!var) {
        SetError("ZOL variable reference is NULL.");
        return -1;
    }
    // A view read in place from this very segment: the write would clear what it
    // copies from, so it goes through a private copy.
    if (!IsWrittenAsArray(var) || !SupportedTypes(var->type)) return WriteVarInternal(var, scalarOnly, endian, err);
    const ZOL_ARRAY *arr = var->value.arr;
    const uint64_t inSize = ZolTypeSize(var->type);
    uint64_t n = 1;
    // The same conditions as in WriteVarInternal, tested early because the loop over the strings
    // below trusts n and data. A descriptor that fails is passed on unstaged, and WriteVarInternal
    // rejects it with the proper status.
    bool sane = arr->n_dim <= GMEM_MAX_DIMS && arr->data;
    for (int i = 0; sane && i < arr->n_dim; ++i)
        sane = arr->dim[i] > 0 && !__builtin_mul_overflow(n, static_cast<uint64_t>(arr->dim[i]), &n);
    uint64_t inBytes = 0;
    sane = sane && !__builtin_mul_overflow(n, inSize, &inBytes) && static_cast<uint64_t>(arr->n_elts) == n &&
           static_cast<uint64_t>(arr->arr_len) >= inBytes;
    if (!sane) return WriteVarInternal(var, scalarOnly, endian, err);
    const auto *strs = reinterpret_cast<const ZOL_STRING *>(arr->data);
    // For strings the descriptors and the texts are tested separately: a noCopy read leaves the
    // descriptors in the private buffer while the texts still lie in the segment.
    bool overlaps = InSegment(arr->data, inBytes);
    uint64_t texts = 0;
    if (var->type == 7) {
        for (uint64_t i = 0; i < n; ++i) {
            overlaps = overlaps || InSegment(strs[i].s, EffectiveLength(strs[i]));
            texts += EffectiveLength(strs[i]);
        }
    }
    if (!overlaps) return WriteVarInternal(var, scalarOnly, endian, err);

    std::vector<unsigned char> copy;
    try {
        // One block holds the element data followed by the texts. For "ab" and "cde" that is two
        // descriptors and 5 bytes; no terminators are needed, as the lengths are in the
        // descriptors.
        copy.resize(inBytes + texts);
    } catch (const std::bad_alloc &) {
        SetError("Failed to create internal buffer.");
        return -1;
    }
    std::memcpy(copy.data(), arr->data, inBytes);
    if (var->type == 7) {
        auto *out = reinterpret_cast<ZOL_STRING *>(copy.data());
        unsigned char *text = copy.data() + inBytes;
        for (uint64_t i = 0; i < n; ++i) {
            const uint64_t len = EffectiveLength(strs[i]);
            if (len) std::memcpy(text, strs[i].s, len);
            // Just the pointer is redirected. The length came along with the memcpy above.
            out[i].s = len ? reinterpret_cast<char *>(text) : nullptr;
            text += len;
        }
    }
    // Shallow copies carry the redirected pointers, so the caller's variable and descriptor stay
    // unchanged. They and the block live until WriteVarInternal returns, which keeps no pointer to
    // them.
    ZOL_ARRAY stagedArr = *arr;
    stagedArr.data = reinterpret_cast<decltype(stagedArr.data)>(copy.data());
    ZOL_VARIABLE staged = *var;
    staged.value.arr = &stagedArr;
    return WriteVarInternal(&staged, scalarOnly, endian, err);
}

// Expects a mapped segment and a non-null var, both checked by WriteVar. The header is cleared
// before the input is validated, so a refused write also destroys the value stored earlier, and
// readers find the reason in the status.
int CMemVar::WriteVarInternal(const ZOL_VARIABLE *var, int scalarOnly, int endian, ZOL_GMEM_ERROR_STATE *err) {
    GMEMVARTEMPLATE *h = Header();
    std::memset(h, 0, GMEM_TEMPLATE_SIZE);
    StoreStatus(h, ZOL_GMEM_STATUS_WRITING);

    const uint64_t type = var->type;
    // An undefined variable is a valid value: the cleared header with type 0 says it all.
    if (type == 0) {
        StoreStatus(h, ZOL_GMEM_STATUS_SUCCESS);
        return 0;
    }
    if (!SupportedTypes(type)) {
        // The refused type is kept so that a reader can report which one it was.
        h->zoltype = type;
        StoreStatus(h, ZOL_GMEM_STATUS_UNSUPPORTED);
        if (err) {
            err->status = ZOL_GMEM_STATUS_UNSUPPORTED;
            err->zoltype = static_cast<int32_t>(type);
        }
        SetError("Unsupported ZOL data type: %s.", ZOLTypeToString(type));
        return -1;
    }
    const bool isArray = IsWrittenAsArray(var);
    // This bit lies above the 12 signature bits and does not disturb them.
    if (endian == ZOL_GMEM_ENDIAN_NONE) h->gmemflags |= 0x1000;

    if (isArray && scalarOnly) {
        StoreStatus(h, ZOL_GMEM_STATUS_NOT_SCALAR);
        if (err) err->status = ZOL_GMEM_STATUS_NOT_SCALAR;
        SetError("Cannot write array variable when requested to only write scalar values.");
        return -1;
    }

    if (!isArray) {
        h->zoltype = type;
        if (type == 7) {
            const uint64_t slen = EffectiveLength(var->value.str);
            // The extra byte is the terminator, so an empty string still takes one byte of the
            // data area.
            const uint64_t needed = slen + 1 + GMEM_TEMPLATE_SIZE;
            if (m_cbSegment < needed) return WriteTooSmall(needed, err);
            unsigned char *d = Data();
            std::memset(d, 0, slen + 1);
            if (slen) std::memcpy(d, var->value.str.s, slen);
            // For a scalar string the value field holds the length and the text goes to the data
            // area; ReadScalar takes them from the same places.
            std::memcpy(h->alltypes, &slen, sizeof slen);
        } else {
            // Copies the raw bytes of the value whatever its type, so no size per type is needed.
            // ReadScalar copies the same number back.
            std::memcpy(h->alltypes, &var->value, sizeof h->alltypes);
        }
        StoreStatus(h, ZOL_GMEM_STATUS_SUCCESS);
        return 0;
    }

    const ZOL_ARRAY *arr = var->value.arr;
    // Clears the header again so that no partly filled field remains beside the invalid status.
    // Returns -1 so that callers can return its result directly.
    const auto fail_invalid = [&](const char *what) {
        std::memset(h, 0, GMEM_TEMPLATE_SIZE);
        StoreStatus(h, ZOL_GMEM_STATUS_INVALID);
        if (err) err->status = ZOL_GMEM_STATUS_INVALID;
        SetError("Invalid ZOL array: %s.", what);
        return -1;
    };
    if (arr->n_dim > GMEM_MAX_DIMS) return fail_invalid("bad number of dimensions");
    uint64_t nelms = 1;
    for (int i = 0; i < arr->n_dim; ++i) {
        // A zero or negative dimension is refused before the cast to unsigned could turn it into a
        // huge count.
        if (arr->dim[i] <= 0) return fail_invalid("bad dimension");
        if (__builtin_mul_overflow(nelms, static_cast<uint64_t>(arr->dim[i]), &nelms))
            return fail_invalid("too many elements");
    }
    const uint64_t inSize = ZolTypeSize(type);
    uint64_t inBytes;
    // The descriptor must agree with its dimensions: 3 by 4 elements of type 4 mean n_elts of 12
    // and at least 48 bytes. A larger arr_len is accepted; a smaller one would make the copy read
    // past the source.
    if (__builtin_mul_overflow(nelms, inSize, &inBytes) || static_cast<uint64_t>(arr->n_elts) != nelms ||
        static_cast<uint64_t>(arr->arr_len) < inBytes || !arr->data)
        return fail_invalid("descriptor does not match its dimensions");

    const uint64_t elmlen = SegmentElementSize(type);
    uint64_t arrlen;
    // Strings take a 16-byte descriptor each plus text and terminator. For "a", "" and "xyz" that
    // is 48 + 2 + 1 + 4 = 55 bytes.
    bool overflow = __builtin_mul_overflow(nelms, elmlen, &arrlen);
    const auto *strs = reinterpret_cast<const ZOL_STRING *>(arr->data);
    if (type == 7) {
        for (uint64_t i = 0; i < nelms && !overflow; ++i)
            overflow = __builtin_add_overflow(arrlen, EffectiveLength(strs[i]) + 1, &arrlen);
    }
    uint64_t needed;
    // A size that cannot be represented becomes the largest number, so the next test reports it as
    // too small like any other misfit.
    if (overflow || __builtin_add_overflow(arrlen, GMEM_TEMPLATE_SIZE, &needed)) needed = UINT64_MAX;
    if (m_cbSegment < needed) return WriteTooSmall(needed, err);

    h->ndims = static_cast<uint64_t>(arr->n_dim);
    for (int i = 0; i < arr->n_dim; ++i) h->dims[i] = static_cast<uint64_t>(arr->dim[i]);
    h->nelms = nelms;
    h->elmlen = elmlen;
    h->zoltype = type;
    h->arrlen = arrlen;
    unsigned char *d = Data();
    // The file write is the last condition, so it is attempted just when the others hold. If it
    // returns false, control falls through and BulkCopy writes the full range through the mapping.
    // Strings are excluded because their layout has to be built first.
    if (type != 7 && varpool::FreshPages(d, arrlen) && !varpool::CopiesInParallel(arrlen) && m_fileWrite &&
        m_fileWrite(m_fileWriteCtx, GMEM_DATA_OFFSET, arr->data, arrlen)) {
        // Written through the file: pages the segment did not have yet are
        // not cleared first only to be overwritten. (Writes to one file do
        // not run in parallel, so the largest copies go through the mapping.)
        StoreStatus(h, ZOL_GMEM_STATUS_SUCCESS);
        return 0;
    }
    if (type == 7) {
        varpool::PrefaultForWrite(d, arrlen);
        // The zeros provide the terminators, so the loop copies nothing but the characters.
        std::memset(d, 0, arrlen);
        // Texts start right behind the descriptors and are packed in element order.
        uint64_t text = nelms * sizeof(ZOL_STRING_GMEM);
        for (uint64_t i = 0; i < nelms; ++i) {
            const uint64_t slen = EffectiveLength(strs[i]);
            const uint64_t at = i * sizeof(ZOL_STRING_GMEM);
            // The offset counts from the descriptor itself, so it holds wherever a process maps
            // the segment. For "ab" and "cde" the texts start at 32 and 35; the first descriptor,
            // at 0, stores 32 and the second, at 16, stores 19.
            ZOL_STRING_GMEM desc{static_cast<int32_t>(slen), 0, 0, text - at};
            std::memcpy(d + at, &desc, sizeof desc);
            if (slen) std::memcpy(d + text, strs[i].s, slen);
            text += slen + 1;
        }
    } else {
        varpool::BulkCopy(d, arr->data, arrlen);
    }
    StoreStatus(h, ZOL_GMEM_STATUS_SUCCESS);
    return 0;
}

// Common exit for damaged contents. It wipes the half-filled result, so no pointer to the data
// remains in it, and returns nullptr for the caller to pass on.
ZOL_VARIABLE *CMemVar::Invalid(ZOL_GMEM_ERROR_STATE *err, const char *what) {
    if (err) err->status = ZOL_GMEM_STATUS_INVALID;
    SetError("Invalid data in global memory: %s.", what);
    std::memset(&m_var, 0, sizeof m_var);
    std::memset(&m_arr, 0, sizeof m_arr);
    return nullptr;
}

// Decodes the segment into the codec's own variable. With noCopy, array elements or string texts
// stay in the segment and the result points there, so it is good just while the mapping lasts and
// later writes show through. An error status can come with a non-null result, as for a value that
// did not fit.
ZOL_VARIABLE *CMemVar::ReadVar(int noCopy, ZOL_GMEM_ERROR_STATE *err) {
    ClearError();
    if (err) std::memset(err, 0, sizeof *err);
    std::memset(&m_var, 0, sizeof m_var);
    std::memset(&m_arr, 0, sizeof m_arr);
    if (!m_pSegment) {
        SetError("Global memory has not yet been mapped.");
        return nullptr;
    }
    const GMEMVARTEMPLATE h = Snapshot(m_pSegment);
    // Keeps the low 32 bits as a signed number, so a stored 64-bit -4 is read as -4.
    const auto status = static_cast<int32_t>(static_cast<uint64_t>(h.status) & 0xFFFFFFFFu);
    if (status != 0) {
        if (err) err->status = status;
        SetError("Last global memory write generated an error: %s", GMemStatusToString(status));
        if (status == ZOL_GMEM_STATUS_TOO_SMALL) {
            const uint64_t needed = U64At(h.alltypes);
            if (err) err->cbNeeded = needed;
            // The caller gets the size needed as an unsigned 64-bit number, which tells it how
            // large a new segment has to be.
            m_var.type = 15;
            m_var.value.ul64 = needed;
            return &m_var;
        }
        // Hands back a variable that carries the refused type but no value. Codes above 255 drop
        // through to nullptr.
        if (status == ZOL_GMEM_STATUS_UNSUPPORTED && h.zoltype <= 0xFF) {
            if (err) err->zoltype = static_cast<int32_t>(h.zoltype);
            m_var.type = static_cast<decltype(m_var.type)>(h.zoltype);
            return &m_var;
        }
        return nullptr;
    }
    if (h.zoltype == 0) return &m_var;
    if (!SupportedTypes(h.zoltype)) {
        if (err) {
            err->status = ZOL_GMEM_STATUS_UNSUPPORTED;
            // A code that does not fit the 32-bit field is reported as -1 instead of being cut to
            // a different number.
            err->zoltype = h.zoltype <= 0x7FFFFFFF ? static_cast<int32_t>(h.zoltype) : -1;
        }
        SetError("Unsupported ZOL data type: %s.", ZOLTypeToString(h.zoltype));
        return nullptr;
    }
    if (h.ndims != 0) {
        // Besides the stated limit, this keeps nelms * elmlen below from overflowing, as both
        // factors are under 2^32.
        if (h.nelms >= k4G || h.elmlen >= k4G || h.arrlen >= k4G) {
            if (err) err->status = ZOL_GMEM_STATUS_TOO_SMALL;
            SetError("The array located in global memory is too large to fit into a 32-bit address space.");
            return nullptr;
        }
        if (h.ndims > GMEM_MAX_DIMS) return Invalid(err, "too many dimensions");
        uint64_t product = 1;
        for (uint64_t i = 0; i < h.ndims; ++i) {
            if (h.dims[i] == 0) return Invalid(err, "zero dimension");
            if (__builtin_mul_overflow(product, h.dims[i], &product))
                return Invalid(err, "dimensions do not match the element count");
        }
        if (product != h.nelms) return Invalid(err, "dimensions do not match the element count");
        if (h.elmlen != SegmentElementSize(h.zoltype)) return Invalid(err, "wrong element size");
        // The area must hold at least the elements and must end inside the segment. It may be
        // longer, since string texts are counted in it as well.
        if (h.arrlen < h.nelms * h.elmlen || h.arrlen > DataCapacity())
            return Invalid(err, "array length outside the segment");

        const uint64_t type = h.zoltype;
        m_var.type = static_cast<decltype(m_var.type)>(type);
        // Contains the array bit 0x04 without 0x20, so the result can be given to WriteVar again.
        m_var.flags = 0x14;
        m_var.value.arr = &m_arr;
        m_arr.n_dim = static_cast<decltype(m_arr.n_dim)>(h.ndims);
        m_arr.n_elts = static_cast<decltype(m_arr.n_elts)>(h.nelms);
        for (uint64_t i = 0; i < h.ndims; ++i) m_arr.dim[i] = static_cast<std::remove_reference_t<decltype(m_arr.dim[0])>>(h.dims[i]);
        const unsigned char *src = Data();

        if (type != 7) {
            m_arr.arr_len = static_cast<decltype(m_arr.arr_len)>(h.arrlen);
            m_arr.elt_len = static_cast<decltype(m_arr.elt_len)>(h.elmlen);
            if (noCopy) {
                // The const is cast away because the descriptor has no read-only form; the pointer
                // leads straight into shared memory.
                m_arr.data = const_cast<decltype(m_arr.data)>(src);
                return &m_var;
            }
            if (h.arrlen == 0) return &m_var;
            void *buf = ReAllocLocalBufferArea(h.arrlen);
            if (!buf) return nullptr;
            varpool::BulkCopy(buf, src, h.arrlen);
            m_arr.data = static_cast<decltype(m_arr.data)>(buf);
            m_var.flags = 0x14;
            return &m_var;
        }

        // Strings: the descriptors become this platform's; each one is checked against the
        // array's used area before any text is touched.
        const uint64_t nelms = h.nelms;
        // First pass: validate the descriptors and add up the space for the texts, so the buffer
        // is allocated once.
        uint64_t texts = 0;
        for (uint64_t i = 0; i < nelms; ++i) {
            ZOL_STRING_GMEM d;
            std::memcpy(&d, src + i * sizeof d, sizeof d);
            const uint64_t at = i * sizeof d;
            // Testing d.s against the remaining area first keeps the sum from wrapping round. With
            // 39 bytes used, a descriptor at 16 with offset 19 and length 3 ends at exactly 39 and
            // passes; length 4 would not.
            if (d.slen < 0 || d.s > h.arrlen - at ||
                at + d.s + static_cast<uint64_t>(d.slen) + 1 > h.arrlen)
                return Invalid(err, "string outside the data area");
            texts += static_cast<uint64_t>(d.slen) + 1;
        }
        const uint64_t descBytes = nelms * sizeof(ZOL_STRING);
        // With noCopy the buffer holds just this platform's descriptors, as the texts are left
        // where they are.
        const uint64_t bufBytes = noCopy ? descBytes : descBytes + texts;
        auto *buf = static_cast<unsigned char *>(ReAllocLocalBufferArea(bufBytes));
        if (!buf) return nullptr;
        std::memset(buf, 0, bufBytes);
        auto *out = reinterpret_cast<ZOL_STRING *>(buf);
        unsigned char *text = buf + descBytes;
        // Bytes left for texts. The lengths are read a second time below, and if they have grown
        // since the first pass this count stops the copy from running past the buffer.
        uint64_t room = texts;
        for (uint64_t i = 0; i < nelms; ++i) {
            ZOL_STRING_GMEM d;
            const uint64_t at = i * sizeof d;
            std::memcpy(&d, src + at, sizeof d);
            // Checked again: the other process may have rewritten the descriptor meanwhile.
            if (d.slen < 0 || d.s > h.arrlen - at ||
                at + d.s + static_cast<uint64_t>(d.slen) + 1 > h.arrlen ||
                (!noCopy && static_cast<uint64_t>(d.slen) + 1 > room))
                return Invalid(err, "string outside the data area");
            out[i].slen = d.slen;
            out[i].stype = 1;
            // An empty string keeps the null pointer from the memset, which EffectiveLength
            // accepts as length 0.
            if (d.slen == 0) continue;
            const unsigned char *from = src + at + d.s;
            if (noCopy) {
                out[i].s = const_cast<char *>(reinterpret_cast<const char *>(from));
            } else {
                std::memcpy(text, from, static_cast<size_t>(d.slen));
                text[d.slen] = '\0';
                out[i].s = reinterpret_cast<char *>(text);
                text += d.slen + 1;
                room -= static_cast<uint64_t>(d.slen) + 1;
            }
        }
        m_arr.data = static_cast<decltype(m_arr.data)>(buf);
        // Counts the descriptors without the texts, which is just what WriteVar compares with the
        // element count times the element size.
        m_arr.arr_len = static_cast<decltype(m_arr.arr_len)>(descBytes);
        m_arr.elt_len = static_cast<decltype(m_arr.elt_len)>(sizeof(ZOL_STRING));
        return &m_var;
    }
    // Scalars are copied whether or not noCopy was given.
    return ReadScalar(h.zoltype, err);
}

// Reads a value whose type ReadVar has already accepted. It takes a fresh snapshot, so the string
// length is checked here, against the very copy that is used.
ZOL_VARIABLE *CMemVar::ReadScalar(uint64_t type, ZOL_GMEM_ERROR_STATE *err) {
    const GMEMVARTEMPLATE h = Snapshot(m_pSegment);
    m_var.flags = 0;
    m_var.type = static_cast<decltype(m_var.type)>(type);
    if (type != 7) {
        std::memcpy(&m_var.value, h.alltypes, sizeof h.alltypes);
        return &m_var;
    }
    const uint64_t slen = U64At(h.alltypes);
    // The first test makes the length fit the 32-bit slen and also keeps slen + 1 from wrapping to
    // 0 in the second.
    if (slen > 0x7FFFFFFF || slen + 1 > DataCapacity()) return Invalid(err, "string outside the data area");
    auto *buf = static_cast<char *>(ReAllocLocalBufferArea(slen + 1));
    if (!buf) return nullptr;
    // Leaves a zero behind the text as its terminator.
    std::memset(buf, 0, slen + 1);
    std::memcpy(buf, Data(), slen);
    m_var.value.str.slen = static_cast<int32_t>(slen);
    m_var.value.str.stype = 0;
    m_var.value.str.s = buf;
    return &m_var;
}

// Describes the current content in one line for CMemSegment::Info. The text is in a static buffer
// and is overwritten by the next call. Returns nullptr when nothing is mapped.
const char *CMemVar::Info(int verbose) {
    static char text[512];
    if (!m_pSegment) {
        std::snprintf(text, sizeof text, "<Error: Global segment not mapped>");
        return nullptr;
    }
    const GMEMVARTEMPLATE h = Snapshot(m_pSegment);
    size_t n = 0;
    // Appends to the line. snprintf reports the length it wanted, so n may pass the end of the
    // buffer after a cut; later calls then add nothing.
    const auto add = [&](const char *fmt, auto... args) {
        if (n < sizeof text) {
            const int w = std::snprintf(text + n, sizeof text - n, fmt, args...);
            if (w > 0) n += static_cast<size_t>(w);
        }
    };
    text[0] = '\0';
    const auto status = static_cast<int32_t>(static_cast<uint64_t>(h.status) & 0xFFFFFFFFu);
    if (verbose) {
        if (status == ZOL_GMEM_STATUS_UNSUPPORTED)
            add("<%d: %s : %d> ", status, GMemStatusToString(status), static_cast<int>(h.zoltype));
        else if (status == ZOL_GMEM_STATUS_TOO_SMALL)
            add("<%d: %s : %lld> ", status, GMemStatusToString(status),
                static_cast<long long>(U64At(h.alltypes)));
        else
            add("<%d: %s> ", status, GMemStatusToString(status));
    }
    if (h.zoltype == 0) {
        add("<Undefined>");
        return text;
    }
    // Arrays show their shape instead of their elements: 3 by 4 of type 4 gives "2 3 4 4 12", that
    // is dimension count, dimensions, type and element count.
    if (h.ndims != 0) {
        add("%lld ", static_cast<long long>(h.ndims));
        // The header has not been validated here as it is in ReadVar, so the second bound keeps
        // the loop inside dims.
        for (uint64_t i = 0; i < h.ndims && i < GMEM_MAX_DIMS; ++i)
            add("%lld ", static_cast<long long>(h.dims[i]));
        add("%lld ", static_cast<long long>(h.zoltype));
        add("%lld ", static_cast<long long>(h.nelms));
        return text;
    }
    const unsigned char *v = h.alltypes;
    char value[160] = "";
    // Reads the value field as the type of its argument; num(int16_t{}) takes the first two bytes.
    // The argument's value is not used.
    auto num = [&](auto x) {
        decltype(x) y;
        std::memcpy(&y, v, sizeof y);
        return y;
    };
    switch (h.zoltype) {
    case 1: std::snprintf(value, sizeof value, "%d ", static_cast<int>(num(uint8_t{}))); break;
    case 2: std::snprintf(value, sizeof value, "%d ", static_cast<int>(num(int16_t{}))); break;
    case 12: std::snprintf(value, sizeof value, "%d ", static_cast<int>(num(uint16_t{}))); break;
    case 3: case 11: case 13: std::snprintf(value, sizeof value, "%d ", num(int32_t{})); break;
    case 4: std::snprintf(value, sizeof value, "%f ", static_cast<double>(num(float{}))); break;
    case 5: std::snprintf(value, sizeof value, "%f ", num(double{})); break;
    case 6: {
        float c[2];
        std::memcpy(c, v, sizeof c);
        std::snprintf(value, sizeof value, "COMPLEX(%f, %f)", static_cast<double>(c[0]), static_cast<double>(c[1]));
        break;
    }
    case 9: {
        double c[2];
        std::memcpy(c, v, sizeof c);
        std::snprintf(value, sizeof value, "DCOMPLEX(%f, %f)", c[0], c[1]);
        break;
    }
    case 14: std::snprintf(value, sizeof value, "%lld ", static_cast<long long>(num(int64_t{}))); break;
    case 15: std::snprintf(value, sizeof value, "%llu ", static_cast<unsigned long long>(num(uint64_t{}))); break;
    case 7: {
        uint64_t slen = U64At(v);
        if (slen == 0) {
            std::snprintf(value, sizeof value, "''");
            break;
        }
        // Only what lies inside the data area is shown.
        uint64_t shown = slen < 120 ? slen : 120;
        if (shown > DataCapacity()) shown = DataCapacity();
        // The precision bounds how far the text is read, so a missing terminator does no harm.
        std::snprintf(value, sizeof value, "'%.*s%s'", static_cast<int>(shown),
                      reinterpret_cast<const char *>(Data()), slen > 124 ? "..." : "");
        break;
    }
    default: break;
    }
    add("%d  %s", static_cast<int>(h.zoltype), value);
    return text;
}
