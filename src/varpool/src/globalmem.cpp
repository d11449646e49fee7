/*
 * Keeps a process-wide list of shared-memory segments, keyed by upper-cased name, and routes
 * variable reads and writes to the one named. MapSegment registers a CMemSegment, has the IPC
 * client fill the handle inside it, then calls SetMapping to lay a CMemVar codec over the mapped
 * bytes; reads and writes need that codec. Mapping, unmapping and lookup hold the registry's
 * recursive mutex, which is let go before a codec reads or writes. Errors climb as text from codec
 * to segment to registry. UnmapSegment frees the memory before deleting the object, because the
 * handle and IPC error state live inside it.
 */
#include "globalmem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

namespace {

// Returns string literals, so the result outlives the segment whose error code was looked up. An
// unlisted code gives an empty text, which callers test to leave out the ": " separator.
const char *GetIPCErrorSring(int code) {
    switch (code) {
    case ZOL_IPCCLIENT_ERR_UNMAP: return "Unable to unmap global memory.";
    case ZOL_IPCCLIENT_ERR_UNLINK: return "Unable to unlink/destroy global memory.";
    case ZOL_IPCCLIENT_ERR_CREATE: return "Unable to create global memory.";
    case ZOL_IPCCLIENT_ERR_MAP: return "Unable to map global memory.";
    case ZOL_IPCCLIENT_ERR_SETLEN: return "Unable to set global memory length.";
    case ZOL_IPCCLIENT_ERR_CLOSE: return "Unable to close file.";
    default: return "";
    }
}

// Upper-cases in place, so "abc" and "ABC" name the same registry entry. The casts to unsigned
// char matter because the ctype functions are undefined for negative char values.
void ToUpper(char *s) {
    for (; *s; ++s)
        if (std::isalpha(static_cast<unsigned char>(*s))) *s = static_cast<char>(std::toupper(static_cast<unsigned char>(*s)));
}

}  // namespace

// ---------------------------------------------------------------- CMemSegment

CMemSegment::CMemSegment(const char *upperName, uint64_t cbReq, int lockProtect, int hidden)
    : m_pSegment(nullptr), m_cbReqSegment(cbReq), m_cbTotalSegment(cbReq + GMEM_TEMPLATE_SIZE),
      m_bMapped(0), m_bHidden(hidden ? 1 : 0), m_bLockProtect(lockProtect ? 1 : 0),
      m_pvar(nullptr) {
    // The name is taken as already upper-cased and at most GMEM_MAX_NAME long; GetSegment sees to
    // both. Find compares it byte for byte.
    std::snprintf(m_szName, sizeof m_szName, "%s", upperName);
    m_szLockName[0] = '\0';
    // A zeroed handle has a null data pointer, which is how SetMapping recognises that nothing has
    // been mapped yet.
    std::memset(&m_shmHandle, 0, sizeof m_shmHandle);
    std::memset(&m_errState, 0, sizeof m_errState);
}

// Frees the codecs but does not unmap: whoever deletes a segment has to hand its handle to
// ZOL_IPCClientShmFreeSegment first, or the mapping stays behind with nobody holding its address.
CMemSegment::~CMemSegment() { Release(); }

// Variables handed out by ReadVar and GetTempVar live inside these codecs, so the callers'
// pointers die here.
void CMemSegment::Release() {
    CleanupTempVars();
    delete m_pvar;
    m_pvar = nullptr;
}

// Builds the codec over a handle that the IPC client has already filled. Returns 1 on success and
// 0 on failure, and each failure leaves m_pvar null, so later reads and writes report an unmapped
// segment instead of using a half-built codec.
int CMemSegment::SetMapping() {
    ClearError();
    // Dropping the previous codec first keeps a repeated call from leaking it.
    delete m_pvar;
    m_pvar = new (std::nothrow) CMemVar;
    if (!m_pvar) {
        SetError("Failed to allocate memory for internal objects.");
        return 0;
    }
    if (!m_shmHandle.data) {
        SetError("Global memory has not yet been mapped.");
        delete m_pvar;
        m_pvar = nullptr;
        return 0;
    }
    // The codec bounds every read by what is really mapped.
    if (!m_pvar->Initialize(m_shmHandle.data, std::min<uint64_t>(m_shmHandle.size, m_cbTotalSegment))) {
        // The message is formatted from the codec's own buffer, so it has to be copied before the
        // codec is deleted.
        SetError("Failed to initialize internal ZOL variable object.  %s", m_pvar->GetLastError());
        delete m_pvar;
        m_pvar = nullptr;
        return 0;
    }
    // The first process to stamp the segment decides its flags and lock name. A later one takes
    // over what the header says, and the lockProtect and hidden arguments given to its constructor
    // are overwritten.
    if (m_pvar->IsNewSegment()) {
        m_pvar->SetHidden(m_bHidden);
        m_pvar->SetLockProtect(m_bLockProtect);
        if (m_bLockProtect) {
            // The creator's process id goes into the lock name: process 4321 gives
            // "GMEMLOCK_4321".
            std::snprintf(m_szLockName, sizeof m_szLockName, "GMEMLOCK_%d", static_cast<int>(getpid()));
            m_pvar->SetLockName(m_szLockName);
        }
    } else {
        m_bHidden = m_pvar->IsHidden();
        m_bLockProtect = m_pvar->IsLockProtect();
        m_szLockName[0] = '\0';
        if (m_bLockProtect) {
            const char *name = m_pvar->GetLockName();
            std::snprintf(m_szLockName, sizeof m_szLockName, "%s", name ? name : "");
        }
    }
    // Gives the codec a second way to write array data, through the file behind the segment
    // instead of the mapping. The context is this object, so the codec must not outlive it.
    m_pvar->SetFileWrite(&CMemSegment::WriteThroughFile, this);
    m_pSegment = m_shmHandle.data;
    m_bMapped = 1;
    return 1;
}

// Static so that it fits a plain callback, with the segment passed as self. A false result is not
// an error for the caller: WriteVarInternal then copies the same bytes through the mapping. The
// local error state keeps such a failed attempt out of m_errState.
bool CMemSegment::WriteThroughFile(void *self, uint64_t offset, const void *data, uint64_t n) {
    auto *seg = static_cast<CMemSegment *>(self);
    ZOL_IPCCLIENT_ERRSTATE ignored;
    return ZOL_IPCClientShmWrite(&seg->m_shmHandle, offset, data, n, &ignored) != 0;
}

// Passes the codec's text upward, since the codec object is not visible to the registry. The
// detailed status travels separately through err.
int CMemSegment::WriteVar(const ZOL_VARIABLE *var, int scalarOnly, int endian, ZOL_GMEM_ERROR_STATE *err) {
    ClearError();
    if (!m_pvar) {
        SetError("Global memory has not yet been mapped.");
        return -1;
    }
    if (m_pvar->WriteVar(var, scalarOnly, endian, err) != 0) {
        SetError("%s", m_pvar->GetLastError());
        return -1;
    }
    return 0;
}

// Shared by ReadVar and GetTempVar, which differ in the codec they pass. A variable can come back
// together with an error: after a write that did not fit, the codec returns the number of bytes
// needed, so a non-null result alone does not mean success.
ZOL_VARIABLE *CMemSegment::InternalReadVar(CMemVar *codec, int noCopy, ZOL_GMEM_ERROR_STATE *err) {
    ClearError();
    ZOL_GMEM_ERROR_STATE local{};
    // The codec's status is needed below even when the caller did not ask for it.
    ZOL_GMEM_ERROR_STATE *state = err ? err : &local;
    ZOL_VARIABLE *v = codec->ReadVar(noCopy, state);
    if (state->status != 0 || !v) {
        SetError("%s", codec->GetLastError());
        // Has to follow SetError, which sets m_errno to -1; the more precise status replaces that.
        if (state->status != 0) m_errno = state->status;
    }
    return v;
}

// Decodes with the segment's one long-lived codec, so the variable returned is overwritten by the
// next ReadVar on this segment. GetTempVar is the way to keep several results at once.
ZOL_VARIABLE *CMemSegment::ReadVar(int noCopy, ZOL_GMEM_ERROR_STATE *err) {
    if (!m_pvar) {
        SetError("Global memory has not yet been mapped.");
        return nullptr;
    }
    return InternalReadVar(m_pvar, noCopy, err);
}

// Reads through a codec of its own, so the result survives later reads. It lasts until
// CleanupTempVars is called or the segment is deleted, and memory grows with every successful call
// until then.
ZOL_VARIABLE *CMemSegment::GetTempVar(ZOL_GMEM_ERROR_STATE *err) {
    ClearError();
    if (!m_bMapped) {
        SetError("Global memory has not yet been mapped.");
        return nullptr;
    }
    CMemVar *reader = new (std::nothrow) CMemVar;
    if (!reader) {
        SetError("Failed to allocate memory for internal objects.");
        return nullptr;
    }
    if (!reader->Initialize(m_pSegment, std::min<uint64_t>(m_shmHandle.size, m_cbTotalSegment))) {
        SetError("Failed to initialize internal ZOL variable object.  %s", reader->GetLastError());
        delete reader;
        return nullptr;
    }
    // Zero for noCopy asks for a private copy of array data, so later writes to the segment do not
    // change what the caller holds.
    ZOL_VARIABLE *v = InternalReadVar(reader, 0, err);
    if (!v) {
        delete reader;
        return nullptr;
    }
    // The list is what later frees the reader. If it cannot grow, the reader goes now, and v with
    // it, since v points into the reader.
    try {
        m_vTempVars.push_back(reader);
    } catch (const std::bad_alloc &) {
        delete reader;
        SetError("Failed to allocate memory for internal objects.");
        return nullptr;
    }
    return v;
}

void CMemSegment::CleanupTempVars() {
    for (CMemVar *v : m_vTempVars) delete v;
    m_vTempVars.clear();
}

// Formats one line about the segment, or returns nullptr when it is unmapped or is hidden and
// verbose is off. The text sits in a static buffer that the next call overwrites, so
// CGlobalMem::Info duplicates it at once.
const char *CMemSegment::Info(int index, int verbose) {
    static char text[512];
    if (!m_bMapped || !m_pvar) return nullptr;
    if (!verbose && m_bHidden) return nullptr;
    char box[8];
    int n;
    if (verbose) {
        if (!m_bHidden && !m_bLockProtect)
            std::snprintf(box, sizeof box, "[  ]");
        else
            std::snprintf(box, sizeof box, "[%c%c]", m_bHidden ? '-' : ' ', m_bLockProtect ? 'x' : ' ');
        // The flag box reads "[-x]" for hidden and lock-protected, "[ x]" for lock-protected alone
        // and "[- ]" for hidden alone. Two sizes follow: the one requested and the total with the
        // template.
        n = std::snprintf(text, sizeof text, "%d %s %s   %lld   %lld  ", index, box, m_szName,
                          static_cast<long long>(m_cbReqSegment), static_cast<long long>(m_cbTotalSegment));
    } else {
        if (m_bLockProtect)
            std::snprintf(box, sizeof box, "[%c]", 'x');
        else
            std::snprintf(box, sizeof box, "[ ]");
        n = std::snprintf(text, sizeof text, "%s %s   %lld   ", box, m_szName,
                          static_cast<long long>(m_cbReqSegment));
    }
    const char *desc = m_pvar->Info(verbose);
    // snprintf returns the length it wanted, so n can exceed the buffer; the test keeps text + n
    // inside it.
    if (desc && n >= 0 && static_cast<size_t>(n) < sizeof text)
        std::snprintf(text + n, sizeof text - static_cast<size_t>(n), "%s", desc);
    return text;
}

// ---------------------------------------------------------------- CGlobalMem

CGlobalMem::CGlobalMem() : m_bInitialized(0), m_bReleased(0), m_ppszInfo(nullptr) {}

// Release does nothing to the segments when Initialize was not called, because Reset returns early
// then; the loop below picks those up. Passing 0 for destroy unmaps them without asking for their
// removal.
CGlobalMem::~CGlobalMem() {
    Release();
    // Segments mapped without an initialisation are still ours to free.
    for (CMemSegment *s : m_vSegments) {
        if (s->IsMapped()) ZOL_IPCClientShmFreeSegment(*s, 0, static_cast<ZOL_IPCCLIENT_ERRSTATE *>(*s));
        delete s;
    }
    m_vSegments.clear();
}

int CGlobalMem::Initialize() {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    ClearError();
    m_bInitialized = 1;
    return 0;
}

// Unmaps every segment and empties the list, but just for an initialised registry. The mutex has
// to be recursive, as UnmapSegment locks it again.
void CGlobalMem::Reset() {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    ClearError();
    if (!m_bInitialized) return;
    while (!m_vSegments.empty()) {
        char name[GMEM_MAX_NAME + 1];
        // The name is copied because UnmapSegment may delete the segment that owns it, even when
        // it reports failure, and Find(name) still reads it afterwards. Each pass removes the
        // front segment one way or the other, so the loop ends.
        std::snprintf(name, sizeof name, "%s", m_vSegments.front()->GetName());
        // A segment whose unmapping fails is dropped all the same.
        if (UnmapSegment(name, 0) != 0 && Find(name)) DelSegment(name);
    }
    for (char *line : m_vInfo) std::free(line);
    m_vInfo.clear();
    ClearError();
}

// Reset must run while m_bInitialized is still set, otherwise it would return without unmapping.
void CGlobalMem::Release() {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    Reset();
    FreeInfo();
    m_bInitialized = 0;
    m_bReleased = 1;
}

// The strings belong to m_vInfo and m_ppszInfo merely points at them, so they are freed once,
// through the vector.
void CGlobalMem::FreeInfo() {
    for (char *line : m_vInfo) std::free(line);
    m_vInfo.clear();
    std::free(m_ppszInfo);
    m_ppszInfo = nullptr;
}

CMemSegment *CGlobalMem::Find(const char *upperName) const {
    for (CMemSegment *s : m_vSegments)
        if (std::strcmp(s->GetName(), upperName) == 0) return s;
    return nullptr;
}

// The lock covers the search alone. The pointer returned stays good until the segment is unmapped.
CMemSegment *CGlobalMem::Lookup(const char *name) {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    return GetSegment(name, 0, 0, 0, 0);
}

// Finds a segment by name or, with create set, registers a new, still unmapped one. A segment
// already present is returned as it is, whatever size and flags were passed. An unknown name
// without create gives nullptr and no error text, while a bad name sets one; callers tell the two
// apart with HasErrorText, so they clear the error beforehand.
CMemSegment *CGlobalMem::GetSegment(const char *name, uint64_t size, int lockProtect, int hidden, int create) {
    if (!name || !*name) {
        SetError("Global memory name is NULL.");
        return nullptr;
    }
    if (std::strlen(name) > GMEM_MAX_NAME) {
        SetError("Length of global memory segment name exceeds maximum length for ZOL variable names.");
        return nullptr;
    }
    if (create && size == 0) {
        SetError("Global memory size must be greater than zero.");
        return nullptr;
    }
    char upper[GMEM_MAX_NAME + 1];
    std::snprintf(upper, sizeof upper, "%s", name);
    ToUpper(upper);
    if (CMemSegment *s = Find(upper)) return s;
    if (!create) return nullptr;
    CMemSegment *s = new (std::nothrow) CMemSegment(upper, size, lockProtect, hidden);
    if (!s) {
        SetError("Failed to create internal global memory segment class.");
        return nullptr;
    }
    // The object is owned by the list from here on; if the list cannot grow, nothing else would
    // delete it.
    try {
        m_vSegments.push_back(s);
    } catch (const std::bad_alloc &) {
        delete s;
        SetError("Failed to create internal global memory segment class.");
        return nullptr;
    }
    return s;
}

// Removes the entry and deletes the object without unmapping, so the handle must have been freed
// already or not been filled. An unknown name is ignored.
void CGlobalMem::DelSegment(const char *name) {
    char upper[GMEM_MAX_NAME + 1];
    std::snprintf(upper, sizeof upper, "%s", name ? name : "");
    ToUpper(upper);
    auto it = std::find_if(m_vSegments.begin(), m_vSegments.end(),
                           [&](CMemSegment *s) { return std::strcmp(s->GetName(), upper) == 0; });
    if (it == m_vSegments.end()) return;
    CMemSegment *s = *it;
    m_vSegments.erase(it);
    delete s;
}

// Attaches to an existing segment or creates it; returns 0 or -1. On the failure paths after
// registration the new entry is deleted again, so a failed call leaves the list as it was and can
// be repeated.
int CGlobalMem::MapSegment(const char* name, uint64_t size, int lockProtect, int hidden, bool exclusive) {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    ClearError();
    if (!name || !*name) {
        SetError("Global memory segment name is NULL or empty.");
        return -1;
    }
    // Subtracting from the constant, instead of adding the template size to size, keeps a huge
    // size from wrapping round and passing the test.
    if (size > GMEM_MAX_TOTAL_SIZE - GMEM_TEMPLATE_SIZE) {
        SetError("Requested global memory size (plus internal overhead of %d bytes) exceeds maximum size of %d "
                 "for 32-bit machines.",
                 GMEM_TEMPLATE_SIZE, static_cast<int>(GMEM_MAX_TOTAL_SIZE));
        return -1;
    }
    CMemSegment *seg = GetSegment(name, size, lockProtect, hidden, 1);
    if (!seg) return -1;
    // GetSegment returned an entry that was here before this call, so it is left alone and not
    // deleted.
    if (seg->IsMapped()) {
        SetError("Cannot remapped a global memory segment that already exists.");
        return -1;
    }
    // The conversion operators give pointers into seg. They dangle after DelSegment, which is why
    // the messages below are built before it is called.
    ZOL_IPCCLIENT_SHM_HANDLE *h = *seg;
    ZOL_IPCCLIENT_ERRSTATE *e = *seg;
    const uint64_t total = seg->GetSegmentSize();
    // An exclusive create never attaches: a name somebody holds is refused.
    int ok = exclusive ? ZOL_IPCClientShmGetSegment(name, total, 1, h, e)
                       : ZOL_IPCClientShmGetSegment(name, total, 0, h, e);
    if (exclusive && !ok && e->errcode == ZOL_IPCCLIENT_ERR_CREATE && e->syscode == EEXIST) {
        SetError("Global memory segment '%s' already exists.", name);
        DelSegment(name);
        return -1;
    }
    // Attach failed, so try to create. Should another process win that race, the create reports
    // EEXIST and a second attach picks up its segment.
    if (!ok && !exclusive) {
        ok = ZOL_IPCClientShmGetSegment(name, total, 1, h, e);
        // Another process created it between our attach and our create.
        if (!ok && e->errcode == ZOL_IPCCLIENT_ERR_CREATE && e->syscode == EEXIST)
            ok = ZOL_IPCClientShmGetSegment(name, total, 0, h, e);
    }
    if (!ok) {
        const char *ipc = GetIPCErrorSring(e->errcode);
        SetError("Failed to create/attach to global memory segment '%s'.%s%s", name, *ipc ? ": " : "", ipc);
        DelSegment(name);
        return -1;
    }
    if (!seg->SetMapping()) {
        SetError("%s: %s", "Unable to map global memory.", seg->GetLastError());
        ZOL_IPCCLIENT_ERRSTATE ignored;
        // The memory is mapped although the codec could not be set up, so it is released before
        // the object holding the handle goes. The separate error state is discarded.
        ZOL_IPCClientShmFreeSegment(h, 0, &ignored);
        DelSegment(name);
        return -1;
    }
    return 0;
}

// Returns 0 once the memory is released and the entry deleted. On failure the entry stays
// registered while its mapping is still in place, so the call can be repeated.
int CGlobalMem::UnmapSegment(const char *name, int destroy) {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    ClearError();
    CMemSegment *seg = GetSegment(name, 0, 0, 0, 0);
    if (!seg) {
        if (!HasErrorText()) SetError("Unknown global memory segment.");
        return -1;
    }
    ZOL_IPCCLIENT_SHM_HANDLE *h = *seg;
    ZOL_IPCCLIENT_ERRSTATE *e = *seg;
    if (ZOL_IPCClientShmFreeSegment(h, destroy ? 1 : 0, e)) {
        DelSegment(name);
        return 0;
    }
    const char *ipc = GetIPCErrorSring(e->errcode);
    SetError("Failed to unmap/destroy global memory segment '%s'.%s%s", name, *ipc ? ": " : "", ipc);
    // Unmapped but not unlinked: the codec must not keep pointing at the old mapping.
    if (!h->data) DelSegment(name);
    return -1;
}

// The segment is looked up before var is checked, so an unknown name is reported first. err is
// zeroed up front and keeps no status from an earlier call.
int CGlobalMem::WriteVar(const char *name, const ZOL_VARIABLE *var, int scalarOnly, int endian,
                         ZOL_GMEM_ERROR_STATE *err) {
    ClearError();
    if (err) std::memset(err, 0, sizeof *err);
    CMemSegment *seg = Lookup(name);
    if (!seg) {
        if (!HasErrorText()) SetError("Unknown global memory segment.");
        return -1;
    }
    if (!var) {
        SetError("ZOL variable reference is NULL.");
        return -1;
    }
    if (seg->WriteVar(var, scalarOnly, endian, err) != 0) {
        SetError("%s", seg->GetLastError());
        return -1;
    }
    return 0;
}

// The result belongs to the segment's codec and must not be freed by the caller. It may be
// non-null while an error is set, so check the status as well.
ZOL_VARIABLE *CGlobalMem::ReadVar(const char *name, int noCopy, ZOL_GMEM_ERROR_STATE *err) {
    ClearError();
    if (err) std::memset(err, 0, sizeof *err);
    CMemSegment *seg = Lookup(name);
    if (!seg) {
        if (!HasErrorText()) SetError("Unknown global memory segment.");
        return nullptr;
    }
    ZOL_GMEM_ERROR_STATE local{};
    ZOL_VARIABLE *v = seg->ReadVar(noCopy, err ? err : &local);
    const int status = err ? err->status : local.status;
    if (status != 0 || !v) {
        SetError("%s", seg->GetLastError());
        // A null result without a status still has to count as an error, hence -1.
        SetErrno(status ? status : -1);
    }
    return v;
}

ZOL_VARIABLE *CGlobalMem::GetTempVar(const char *name, ZOL_GMEM_ERROR_STATE *err) {
    ClearError();
    if (err) std::memset(err, 0, sizeof *err);
    CMemSegment *seg = Lookup(name);
    if (!seg) {
        if (!HasErrorText()) SetError("Unknown global memory segment.");
        return nullptr;
    }
    ZOL_GMEM_ERROR_STATE local{};
    ZOL_VARIABLE *v = seg->GetTempVar(err ? err : &local);
    const int status = err ? err->status : local.status;
    if (status != 0 || !v) {
        SetError("%s", seg->GetLastError());
        SetErrno(status ? status : -1);
    }
    return v;
}

// Invalidates the variables that GetTempVar returned for this segment; results of ReadVar are
// untouched.
int CGlobalMem::CleanupTempVars(const char *name) {
    ClearError();
    CMemSegment *seg = Lookup(name);
    if (!seg) {
        if (!HasErrorText()) SetError("Unknown global memory segment.");
        return -1;
    }
    seg->CleanupTempVars();
    return 0;
}

// Returns a null-terminated array of lines owned by the registry and freed by the next call. With
// nothing to list it is a valid array holding just the terminator, while nullptr means that memory
// ran out.
char **CGlobalMem::Info(int *count, int verbose) {
    std::lock_guard<std::recursive_mutex> lock(m_mtx);
    ClearError();
    FreeInfo();
    if (count) *count = 0;
    int index = 0;
    for (CMemSegment *s : m_vSegments) {
        // The index advances for hidden segments too, so a verbose line shows the position in the
        // list.
        const char *line = s->Info(index++, verbose);
        if (!line || !*line) continue;
        char *copy = strdup(line);
        if (!copy) {
            FreeInfo();
            return nullptr;
        }
        try {
            m_vInfo.push_back(copy);
        } catch (const std::bad_alloc &) {
            std::free(copy);
            FreeInfo();
            return nullptr;
        }
    }
    // The extra slot, zeroed by calloc, is the terminator.
    m_ppszInfo = static_cast<char **>(std::calloc(m_vInfo.size() + 1, sizeof(char *)));
    if (!m_ppszInfo) {
        FreeInfo();
        return nullptr;
    }
    std::copy(m_vInfo.begin(), m_vInfo.end(), m_ppszInfo);
    if (count) *count = static_cast<int>(m_vInfo.size());
    return m_ppszInfo;
}

// Being a global, it is destroyed at normal process exit, and its destructor unmaps what is still
// registered.
CGlobalMem gmem;
