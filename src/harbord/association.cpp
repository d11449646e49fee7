// Association threads: acceptance, the request loop, and filing of objects.
#include "harbord/harbord.h"

#include "dicomtk/dicomtk.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// Runs one DICOM association per thread, from acceptance to the last response, and files each
// stored object under its instance UID. NRLSS_HandleAssociation checks the caller, then loops: it
// reads a request, validates the data set and its UIDs, hands the message to NRLSS_WriteToMedia
// and sends a status back through respond. Filing goes through a locked staging file in the depot
// directory, which is renamed into the storage directory once it is complete.
// NRLSS_RemoveStaleStaging relies on those locks to tell live staging files from abandoned ones.
// The threads share the configuration in g_NRLSS_Config, which they only read, and an atomic
// serial that keeps staging names apart.
const unsigned long TAG_SOP_CLASS_UID = 0x00080016;
const unsigned long TAG_SOP_INSTANCE_UID = 0x00080018;
const int STATUS_SUCCESS = 0x0000;
const int STATUS_OUT_OF_RESOURCES = 0xA702;
const int STATUS_CANNOT_UNDERSTAND = 0xC000;
const int STATUS_DATA_SET_MISMATCH = 0xA900;
const int STATUS_SOP_CLASS_NOT_SUPPORTED = 0x0122;
// Group 0000 elements belong to the command and group 0008 elements to the data set. Both are read
// through the same message id, so the tag alone decides which side a value comes from.
const unsigned long TAG_AFFECTED_SOP_CLASS_UID = 0x00000002;
const unsigned long TAG_AFFECTED_SOP_INSTANCE_UID = 0x00001000;

int threadId() { return int(syscall(SYS_gettid)); }

// The answer to an object the toolkit could not hand over for filing.
int statusOfDataFailure(int toolkitStatus, int otherwise)
{
    // The caller picks the fallback: the request loop passes 0xC000, since it failed while reading
    // the object, and NRLSS_WriteToMedia passes 0xA702, since an unlisted failure there came while
    // writing. DTK_DATA_ON_OTHER_CONTEXT gives 0x0122 in both cases.
    switch (toolkitStatus) {
    case DTK_INVALID_DATA_SET:
    case DTK_ELEMENTS_OUT_OF_ORDER:
    case DTK_ELEMENT_GIVEN_TWICE:
        return STATUS_CANNOT_UNDERSTAND;
    case DTK_DATA_ON_OTHER_CONTEXT:
        return STATUS_SOP_CLASS_NOT_SUPPORTED;
    default:
        return otherwise;
    }
}

// The data set is the one its command announces: storescp answers a
// mismatch the same way.
bool matchesCommand(int msgId, const char *uid, int thread)
{
    // A UID has at most 64 characters, so 65 bytes hold it with its terminator.
    char cmd[65], cls[65], cmdCls[65];
    if (MC_Get_Value_To_String(msgId, TAG_AFFECTED_SOP_INSTANCE_UID, sizeof cmd, cmd) != DTK_NORMAL_COMPLETION)
        cmd[0] = 0;
    // The caller has already passed uid through NRLSS_IsValidUid, so it is not empty. A command
    // UID that could not be read was set to "" above and therefore counts as a mismatch.
    if (strcmp(cmd, uid) != 0) {
        NRLSS_Log("Thread(%d): Data set sop instance uid (%s) differs from the command's (%s), object not filed.",
                  thread, uid, cmd);
        return false;
    }
    if (MC_Get_Value_To_String(msgId, TAG_SOP_CLASS_UID, sizeof cls, cls) != DTK_NORMAL_COMPLETION)
        cls[0] = 0;
    if (MC_Get_Value_To_String(msgId, TAG_AFFECTED_SOP_CLASS_UID, sizeof cmdCls, cmdCls) != DTK_NORMAL_COMPLETION)
        cmdCls[0] = 0;
    if (strcmp(cls, cmdCls) != 0) {
        NRLSS_Log("Thread(%d): Data set sop class uid (%s) differs from the command's (%s), object not filed.", thread,
                  cls, cmdCls);
        return false;
    }
    return true;
}

// Decides whether a calling AE title may associate: everyone when acceptAny is "yes", otherwise
// the daemon's own title or one of the configured entities. The comparisons ignore case, so
// "STORE1" matches an entry "store1".
bool callingNodeKnown(const char *callingAet)
{
    const NRLSS_CONFIG &c = g_NRLSS_Config;
    if (strcasecmp(c.acceptAny, "yes") == 0)
        return true;
    if (strcasecmp(c.ownEntity.AET, callingAet) == 0)
        return true;
    for (int i = 0; i < c.entityCount; ++i)
        if (strcasecmp(c.entities[i].AET, callingAet) == 0)
            return true;
    return false;
}

int makeDir(const char *dir)
{
    struct stat st;
    // An existing path counts as success only if it is a directory; a plain file of that name
    // makes the call fail.
    if (stat(dir, &st) == 0)
        return S_ISDIR(st.st_mode) ? 1 : 0;
    // Another thread may create the directory between the stat and this call, so EEXIST is a
    // success. Only the last path component is created, which means the parent must exist.
    return mkdir(dir, 0775) == 0 || errno == EEXIST ? 1 : 0;
}

// Answers the request the association holds; false when the association had
// to be given up.
bool respond(int &assocId, const char *serviceName, int command, int status, int thread)
{
    // The association id comes in by reference because the abort calls take its address. After
    // false the caller must leave its loop, as there is no association left to read from.
    int rspId = -1;
    int st = MC_Open_Message(&rspId, serviceName, command);
    if (st != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to open a response msg. err(%s).", thread, MC_Error_Message(st));
        MC_Abort_Association(&assocId);
        return false;
    }
    st = MC_Send_Response_Message(assocId, status, rspId);
    // The response message is freed before the send result is looked at, so that both outcomes
    // release it.
    MC_Free_Message(&rspId);
    if (st != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to send a response msg. err(%s).", thread, MC_Error_Message(st));
        MC_Abort_Association(&assocId);
        return false;
    }
    return true;
}

} // namespace

// A UID names a file only when it is digit groups joined by single periods,
// at most 64 characters: nothing else can leave the storage directory.
int NRLSS_IsValidUid(const char *uid)
{
    if (!uid)
        return 0;
    size_t n = strlen(uid);
    if (n == 0 || n > 64)
        return 0;
    // True while the current group has no digit yet, at the start and after each period. "1.2"
    // ends with it false and passes; "1..2" fails at the second period, ".1" at the first
    // character, and "1." at the final test.
    bool groupStart = true;
    for (size_t i = 0; i < n; ++i) {
        char ch = uid[i];
        if (ch == '.') {
            if (groupStart)
                return 0;
            groupStart = true;
        } else if (ch >= '0' && ch <= '9') {
            groupStart = false;
        } else {
            return 0;
        }
    }
    return groupStart ? 0 : 1;
}

// Gives the log text for a toolkit transfer syntax code. The results are string literals, so they
// stay valid and must not be freed. Each begins with a space, and a code without an entry, such as
// 104, gives the unknown text.
const char *NRLSS_GetSyntaxDescription(int code)
{
    switch (code) {
    case 100: return " Implicit VR Little Endian";
    case 101: return " Explicit VR Little Endian";
    case 102: return " Explicit VR Big Endian";
    case 103: return " Implicit VR Big Endian";
    case 105: return " RLE";
    case 106: return " JPEG Baseline";
    case 107: return " JPEG Extended (2 & 4)";
    case 108: return " JPEG Extended (3 & 5)";
    case 109: return " JPEG Spectral, Non-Hier (6 & 8)";
    case 110: return " JPEG Spectral, Non-Hier (7 & 9)";
    case 111: return " JPEG Full, Non-Hier (10 & 12)";
    case 112: return " JPEG Full, Non-Hier (11 & 13)";
    case 113: return " JPEG Lossless, Non-Hier (14)";
    case 114: return " JPEG Lossless, Non-Hier (15)";
    case 115: return " JPEG Extended, Hier (16 & 18)";
    case 116: return " JPEG Extended, Hier (17 & 19)";
    case 117: return " JPEG Spectral, Hier (20 & 22)";
    case 118: return " JPEG Spectral, Hier (21 & 23)";
    case 119: return " JPEG Full, Hier (24 & 26)";
    case 120: return " JPEG Full, Hier (25 & 27)";
    case 121: return " JPEG Lossless, Hier (28)";
    case 122: return " JPEG Lossless, Hier (29)";
    case 123: return " JPEG Lossless, Non-Hier (1st)";
    case 124: return " JPEG 2000 Lossless";
    case 125: return " JPEG 2000";
    case 129: return " Private Syntax 1";
    case 130: return " Private Syntax 2";
    }
    return " Unknown Transfer Syntax";
}

int NRLSS_CreateDepotSubdir(int thread)
{
    const NRLSS_CONFIG &c = g_NRLSS_Config;
    // An existing depot means both exist: one look per object.
    struct stat st;
    if (stat(c.depotDir, &st) == 0 && S_ISDIR(st.st_mode))
        return 1;
    bool ok = true;
    // The storage directory comes first, and the depot is tried only if that worked: makeDir
    // creates a single level, so a depot inside the storage directory needs its parent in place.
    if (!makeDir(c.storScpDir)) {
        NRLSS_Log("Thread(%d): Failed to create stor scp dir. dir(%s).", thread, c.storScpDir);
        ok = false;
    } else if (!makeDir(c.depotDir)) {
        NRLSS_Log("Thread(%d): Failed to create depot dir. dir(%s).", thread, c.depotDir);
        ok = false;
    }
    if (!ok)
        NRLSS_Log("Thread(%d): Failed to create depot dir. depot dir(%s).", thread, c.depotDir);
    return ok ? 1 : 0;
}

// Toolkit callback that supplies the file meta information version for NRLSS_AddGroup2Elements.
// Both bytes are delivered in one call, with *last set so that no further call is expected.
extern "C" int NRLSS_FileMetaInfoVersion(int, unsigned long, int, void *, int *size, void **data, int *last)
{
    // Static because the toolkit gets a pointer to it and uses it after this function has
    // returned. Nothing here writes to it, so the association threads can share it.
    static unsigned char version[2] = {0x00, 0x01};
    *size = 2;
    *data = version;
    *last = 1;
    return DTK_NORMAL_COMPLETION;
}

// Writes everything or fails: a short write is retried, an error is final.
static bool writeAll(int fd, const char *p, size_t n)
{
    // Each pass moves past what was accepted: if 4096 of 10000 bytes are written, p advances by
    // 4096 and 5904 remain. An interrupted call has written nothing and is simply repeated.
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        // A zero result counts as failure too; otherwise a descriptor that accepts nothing would
        // keep the loop running forever.
        if (k <= 0)
            return false;
        p += k;
        n -= size_t(k);
    }
    return true;
}

// The staging file was created empty just before: truncating it again would
// make the file system flush it on close, one disk write per object.
static int openStaging(const char *fileName)
{
    // Writing starts at offset 0 without truncation, so the file must be empty: old content longer
    // than the new would leave its tail behind. createStaging guarantees this by creating the file
    // exclusively.
    return open(fileName, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
}

// A file that arrives in a single call is written with one system call each
// for open, write and close. A file delivered over several calls goes through
// a stdio stream, whose buffer keeps those writes aligned to the page cache.
static int writeWhole(const char *fileName, const NRLSS_WRITE_CTX *w, int size, const void *data)
{
    int fd = openStaging(fileName);
    if (fd < 0) {
        NRLSS_Log("Thread(%d): Failed to open file(%s).", w->thread, fileName);
        return DTK_CALLBACK_CANNOT_COMPLY;
    }
    // A size of zero or less writes nothing and still succeeds, leaving the file empty.
    bool ok = size <= 0 || writeAll(fd, static_cast<const char *>(data), size_t(size));
    // Some file systems report a lost write only at close: the file is not whole.
    if (close(fd) != 0)
        ok = false;
    if (!ok) {
        NRLSS_Log("Thread(%d): Failed to write buffer of data into file(%s).", w->thread, fileName);
        return DTK_CALLBACK_CANNOT_COMPLY;
    }
    return DTK_NORMAL_COMPLETION;
}

// Toolkit callback that receives the encoded file in one or more pieces. A piece that is both
// first and last goes to writeWhole; otherwise the stream opened on the first call is kept in the
// context until the last one.
extern "C" int NRLSS_FileObjToMedia(char *fileName, void *ctx, int size, void *data, int first, int last)
{
    auto *w = static_cast<NRLSS_WRITE_CTX *>(ctx);
    if (first && last)
        return writeWhole(fileName, w, size, data);
    if (first) {
        int fd = openStaging(fileName);
        // fdopen does not truncate even in mode "wb", so the reason for openStaging's missing
        // O_TRUNC holds on this path as well.
        w->fp = fd < 0 ? nullptr : fdopen(fd, "wb");
        if (!w->fp) {
            // If fdopen failed, no stream owns the descriptor and it has to be closed here.
            if (fd >= 0)
                close(fd);
            NRLSS_Log("Thread(%d): Failed to open file(%s).", w->thread, fileName);
            return DTK_CALLBACK_CANNOT_COMPLY;
        }
    }
    // No stream is open when a later piece arrives without a successful first one, so there is
    // nowhere to write it.
    if (!w->fp)
        return DTK_CALLBACK_CANNOT_COMPLY;
    // On a short write the stream stays open in the context; NRLSS_WriteToMedia closes it after
    // MC_Write_File returns.
    if (size > 0 && fwrite(data, 1, size_t(size), w->fp) != size_t(size)) {
        NRLSS_Log("Thread(%d): Failed to write buffer of data into file(%s).", w->thread, fileName);
        return DTK_CALLBACK_CANNOT_COMPLY;
    }
    if (last) {
        // A failed close loses buffered data: the file is not whole.
        int rc = fclose(w->fp);
        // Cleared before the result is checked, because a stream is gone even when fclose fails.
        // NRLSS_WriteToMedia would otherwise close it a second time.
        w->fp = nullptr;
        if (rc != 0) {
            NRLSS_Log("Thread(%d): Failed to write buffer of data into file(%s).", w->thread, fileName);
            return DTK_CALLBACK_CANNOT_COMPLY;
        }
    }
    return DTK_NORMAL_COMPLETION;
}

// Fills in the group 0002 header that a DICOM file needs and a network message lacks, copying the
// class and instance UIDs from the data set. It returns 0 at the first failure; elements already
// set stay in the file object, which the caller then frees.
int NRLSS_AddGroup2Elements(int syntax, int fileId, int thread)
{
    char uid[66];
    int st = MC_Get_Transfer_Syntax_From_Enum(syntax, uid, sizeof uid);
    if (st != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to get xfer syntax uid. err(%s)", thread, MC_Error_Message(st));
        return 0;
    }
    if ((st = MC_Set_Value_From_String(fileId, 0x00020010, uid)) != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to set xfer syntax. err(%s)", thread, MC_Error_Message(st));
        return 0;
    }
    if ((st = MC_Set_Value_From_Function(fileId, 0x00020001, nullptr, NRLSS_FileMetaInfoVersion)) !=
        DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to set meta version. err(%s)", thread, MC_Error_Message(st));
        return 0;
    }
    if ((st = MC_Get_Value_To_String(fileId, TAG_SOP_CLASS_UID, sizeof uid, uid)) != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to get sop class uid. err(%s)", thread, MC_Error_Message(st));
        return 0;
    }
    if ((st = MC_Set_Value_From_String(fileId, 0x00020002, uid)) != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to set media sop class uid. err(%s)", thread, MC_Error_Message(st));
        return 0;
    }
    if ((st = MC_Get_Value_To_String(fileId, TAG_SOP_INSTANCE_UID, sizeof uid, uid)) != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to get sop instance uid. err(%s)", thread, MC_Error_Message(st));
        return 0;
    }
    if ((st = MC_Set_Value_From_String(fileId, 0x00020003, uid)) != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to set sop instance uid. err(%s)", thread, MC_Error_Message(st));
        return 0;
    }
    if ((st = MC_Set_Value_From_String(fileId, 0x00020016, g_NRLSS_Config.ownEntity.AET)) !=
        DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to set aet. err(%s)", thread, MC_Error_Message(st));
        return 0;
    }
    return 1;
}

// A staging file of its own for one object: created exclusively in the depot
// and locked while it lives, so that a start-up sweep can tell it from the
// leftovers of a daemon that died. The descriptor, or -1.
static int createStaging(const char *fileName, char *path, size_t size)
{
    const NRLSS_CONFIG &c = g_NRLSS_Config;
    // Shared by all threads; the atomic increment gives each attempt its own number. With process
    // id 4321 and serial 7, "1.2.3.dcm" is staged as "1.2.3.dcm.4321.7.part", so two associations
    // sending the same object do not write to one file.
    static std::atomic<unsigned> s_serial{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned n = s_serial.fetch_add(1);
        // snprintf returns the length it needed, so a value of size or more means the path was cut
        // off and must not be used.
        if (snprintf(path, size, "%s/%s.%d.%u.part", c.depotDir, fileName, int(getpid()), n) >= int(size))
            return -1;
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0) {
            // The name is taken, for instance by a leftover of an earlier process with the same
            // id. The next attempt draws a new serial.
            if (errno == EEXIST)
                continue;
            return -1;
        }
        // The lock belongs to this open descriptor, so it survives the separate open and close of
        // the same file in the write callback. It ends when the returned descriptor is closed,
        // which the caller must therefore do last.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            unlink(path);
            close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

// Files one message and takes it over in every case: *msgId is freed or converted before any
// return, so the caller must not free it afterwards. The steps are: read the syntax, create the
// staging file, convert, add the header, write, rename.
int NRLSS_WriteToMedia(const char *fileName, int *msgId, const char *serviceName, int thread, int *failStatus)
{
    const NRLSS_CONFIG &c = g_NRLSS_Config;
    int dummy = 0;
    int &fail = failStatus ? *failStatus : dummy;
    // Set up front so that each early return reports 0xA702; only a failed MC_Write_File may
    // replace it. The value means nothing when the function returns 1.
    fail = STATUS_OUT_OF_RESOURCES;
    int syntax = 0;
    // The syntax is read while this is still a message, because the group 2 header needs it after
    // the conversion.
    int st = MC_Get_Message_Transfer_Syntax(*msgId, &syntax);
    if (st != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to read xfer syntax from message. err(%s).", thread, MC_Error_Message(st));
        MC_Free_Message(msgId);
        return 0;
    }
    if (!NRLSS_CreateDepotSubdir(thread)) {
        MC_Free_Message(msgId);
        return 0;
    }
    char staging[NRLSS_PATH_SIZE], final[NRLSS_PATH_SIZE];
    if (snprintf(final, sizeof final, "%s/%s", c.storScpDir, fileName) >= int(sizeof final)) {
        NRLSS_Log("Thread(%d): Failed to create depot dir. depot dir(%s).", thread, c.depotDir);
        MC_Free_Message(msgId);
        return 0;
    }
    int lockFd = createStaging(fileName, staging, sizeof staging);
    if (lockFd < 0) {
        NRLSS_Log("Thread(%d): Failed to create a staging file in depot dir(%s).", thread, c.depotDir);
        MC_Free_Message(msgId);
        return 0;
    }
    // From here on the staging file goes away unless it became the final file.
    auto giveUp = [&]() {
        // The name is removed while the lock is still held, so the start-up sweep cannot pick the
        // file up in between.
        unlink(staging);
        close(lockFd);
        return 0;
    };

    if (MC_Message_To_File(*msgId, staging) != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to convert message to file.", thread);
        MC_Free_Message(msgId);
        return giveUp();
    }
    // The conversion succeeded, so the id now stands for a file object and is released with
    // MC_Free_File. Setting *msgId to -1 keeps it from being used as a message again.
    int fileId = *msgId;
    *msgId = -1;
    if (!NRLSS_AddGroup2Elements(syntax, fileId, thread)) {
        NRLSS_Log("Thread(%d): Failed to add group 2 elements to file.", thread);
        MC_Free_File(&fileId);
        return giveUp();
    }
    char uid[66];
    if (MC_Get_Value_To_String(fileId, TAG_SOP_INSTANCE_UID, sizeof uid, uid) != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to sop instance uid from file.", thread);
        MC_Free_File(&fileId);
        return giveUp();
    }
    NRLSS_Log("Thread(%d): Writing file(%s), snytax(%s), type(%s)", thread, fileName,
              NRLSS_GetSyntaxDescription(syntax), serviceName);

    NRLSS_WRITE_CTX ctx = {nullptr, thread};
    st = MC_Write_File(fileId, 0, &ctx, NRLSS_FileObjToMedia);
    // A stream is still open here if the callback failed part way or never saw a last piece. It
    // must be closed before the staging file is dropped.
    if (ctx.fp) {
        fclose(ctx.fp);
        ctx.fp = nullptr;
    }
    // Freed before the write result is examined, so that success and failure both release it.
    MC_Free_File(&fileId);
    if (st != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to write file(%s). err(%s)", thread, staging, MC_Error_Message(st));
        fail = statusOfDataFailure(st, STATUS_OUT_OF_RESOURCES);
        return giveUp();
    }
    // One rename replaces the final file whole: readers and other
    // associations see the old object or the new one, never none.
    if (rename(staging, final) != 0) {
        NRLSS_Log("Thread(%d): Failed to move file from (%s) to (%s).", thread, staging, final);
        // rename cannot cross file systems, so the depot and storage directories must share one.
        // On failure an older final file stays as it was, and the sender gets 0xA702.
        return giveUp();
    }
    // The lock is released only now that the file has left the depot under its staging name, where
    // the sweep would look for it.
    close(lockFd);
    return 1;
}

// Deletes the regular files in the depot that it can lock, whatever their names, and returns how
// many. A missing or unreadable depot gives 0. Nothing but staging files should be kept in that
// directory.
int NRLSS_RemoveStaleStaging(void)
{
    const NRLSS_CONFIG &c = g_NRLSS_Config;
    DIR *dir = opendir(c.depotDir);
    if (!dir)
        return 0;
    int removed = 0;
    while (dirent *e = readdir(dir)) {
        // Skips "." and ".." but not other names that begin with a period.
        if (e->d_name[0] == '.' && (!e->d_name[1] || (e->d_name[1] == '.' && !e->d_name[2])))
            continue;
        char path[NRLSS_PATH_SIZE];
        if (snprintf(path, sizeof path, "%s/%s", c.depotDir, e->d_name) >= int(sizeof path))
            continue;
        // O_NONBLOCK keeps a FIFO from blocking the sweep at open, and O_NOFOLLOW makes a symbolic
        // link fail here and be skipped.
        int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // One is filled from the open descriptor and the other from the path once the lock is
        // held. If device and inode differ, or the path is gone, the file was renamed or replaced
        // after the open, and unlinking by name would hit the wrong one.
        struct stat held, now;
        // A file some association holds stays; so does anything not a plain file.
        if (fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            stat(path, &now) == 0 && now.st_ino == held.st_ino && now.st_dev == held.st_dev && unlink(path) == 0) {
            NRLSS_Log("Removed stale staging file(%s).", path);
            ++removed;
        }
        close(fd);
    }
    closedir(dir);
    return removed;
}

// Thread entry for one association. Each way out calls NRLSS_ThreadEnded exactly once, and a new
// return must do the same.
void *NRLSS_HandleAssociation(void *arg)
{
    // The id travels in the pointer value itself, so there is no memory to free.
    int assocId = int(reinterpret_cast<intptr_t>(arg));
    int thread = threadId();
    const NRLSS_CONFIG &c = g_NRLSS_Config;

    DTK_ASSOC_INFO info;
    if (MC_Get_Association_Info(assocId, &info) != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Failed to read association info...rejecting association.", thread);
        MC_Reject_Association(&assocId, DTK_REJECT_TRANSIENT_NO_REASON);
        NRLSS_ThreadEnded();
        return nullptr;
    }
    NRLSS_Log("Thread(%d): Association Details:  aet(%s), host(%s), ip(%s), ver(%s), uid(%s), local aet(%s).", thread,
              info.callingAETitle, info.remoteHostName, info.remoteIPAddress, info.remoteImplementationVersion,
              info.remoteImplementationClassUID, info.calledAETitle);

    // Checked before MC_Accept_Association, because an association can be rejected only while it
    // has not been accepted.
    if (!callingNodeKnown(info.callingAETitle)) {
        NRLSS_Log("Thread(%d): Accept Any is 'no' and calling the AET is not recognized...rejecting association "
                  "from(%s).",
                  thread, info.callingAETitle);
        NRLSS_Log("Thread(%d): When Accept Any is 'no' you must add each dicom node to accept an association to the "
                  "system norlun config file.",
                  thread);
        MC_Reject_Association(&assocId, DTK_REJECT_CALLING_AE_NOT_RECOGNIZED);
        NRLSS_ThreadEnded();
        return nullptr;
    }
    if (MC_Accept_Association(assocId) != DTK_NORMAL_COMPLETION) {
        NRLSS_Log("Thread(%d): Association Acceptenc failed.", thread);
        MC_Abort_Association(&assocId);
        NRLSS_ThreadEnded();
        return nullptr;
    }

    int messages = 0;
    for (;;) {
        int msgId = -1, command = 0;
        const char *serviceName = "";
        int st = MC_Read_Message(assocId, 30, &msgId, &serviceName, &command);
        if (st != DTK_NORMAL_COMPLETION) {
            // msgId starts at -1, so any other value after a failed read is a message that still
            // has to be freed.
            if (msgId != -1)
                MC_Free_Message(&msgId);
            if (st == DTK_ASSOCIATION_CLOSED)
                break;
            // These results end the loop without an abort call, while any other failure below
            // aborts the association first.
            if (st == DTK_ASSOCIATION_ABORTED || st == DTK_INVALID_CONFIG_PARAMETER ||
                st == DTK_INVALID_MESSAGE_RECEIVED || st == DTK_NETWORK_SHUT_DOWN || st == DTK_TIMEOUT_IN_TRANSFER) {
                NRLSS_Log("Thread(%d): Unexpected MC_Read_Message failure. err(%s).", thread, MC_Error_Message(st));
                break;
            }
            NRLSS_Log("Thread(%d): MC_Read_Message failure. err(%s).", thread, MC_Error_Message(st));
            MC_Abort_Association(&assocId);
            break;
        }
        ++messages;

        // Verification on the storage association.
        if (command == DTK_C_ECHO_RQ) {
            MC_Free_Message(&msgId);
            if (!respond(assocId, serviceName, DTK_C_ECHO_RSP, STATUS_SUCCESS, thread))
                break;
            continue;
        }

        int status = STATUS_SUCCESS;
        char uid[65];
        // This read also reports a data set the toolkit cannot use, so its result sorts the object
        // before any file is created. A failure here concerns this object only: it is answered
        // with an error status and the association goes on.
        st = MC_Get_Value_To_String(msgId, TAG_SOP_INSTANCE_UID, sizeof uid, uid);
        if (st == DTK_INVALID_DATA_SET || st == DTK_DATA_ON_OTHER_CONTEXT || st == DTK_ELEMENTS_OUT_OF_ORDER ||
            st == DTK_ELEMENT_GIVEN_TWICE) {
            NRLSS_Log("Thread(%d): Received data set cannot be used, object not filed. err(%s).", thread,
                      MC_Error_Message(st));
            MC_Free_Message(&msgId);
            status = statusOfDataFailure(st, STATUS_CANNOT_UNDERSTAND);
        } else if (st != DTK_NORMAL_COMPLETION) {
            NRLSS_Log("Thread(%d): Failed to read the sop instance uid from incoming file. err(%s).", thread,
                      MC_Error_Message(st));
            MC_Free_Message(&msgId);
            status = STATUS_CANNOT_UNDERSTAND;
        } else if (!NRLSS_IsValidUid(uid)) {
            // Permanent: a sender must not retry it.
            NRLSS_Log("Thread(%d): Invalid sop instance uid (%s), object not filed.", thread, uid);
            MC_Free_Message(&msgId);
            status = STATUS_CANNOT_UNDERSTAND;
        } else if (!matchesCommand(msgId, uid, thread)) {
            MC_Free_Message(&msgId);
            status = STATUS_DATA_SET_MISMATCH;
        } else {
            char fileName[128];
            // With uid "1.2.840" and extension "dcm" the name is "1.2.840.dcm". A repeated
            // instance UID gives the same name, so the later object replaces the earlier one.
            if (snprintf(fileName, sizeof fileName, "%s.%s", uid, c.fileExtension) >= int(sizeof fileName)) {
                MC_Free_Message(&msgId);
                status = STATUS_OUT_OF_RESOURCES;
            } else {
                int failed = STATUS_OUT_OF_RESOURCES;
                // The message is not freed here, whatever the result, as the call has already
                // disposed of it.
                if (!NRLSS_WriteToMedia(fileName, &msgId, serviceName, thread, &failed))
                    status = failed;
            }
        }
        // By now each branch has released the request and set the status. A store that failed
        // still gets its response, and the loop ends only if that response cannot be sent.
        if (!respond(assocId, serviceName, DTK_C_STORE_RSP, status, thread))
            break;
    }
    (void)messages;
    NRLSS_ThreadEnded();
    return nullptr;
}
