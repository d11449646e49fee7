// The DICOM file object ZOLFFNORLUN: INIT, CLEANUP, COMMIT, and the reading
// and writing of its file through interpreter file units.
// Errors do not return: nothing with a destructor is live across a call that
// may raise, and every unit is closed before a message that may raise.
#include "fileobj.h"
#include "dicomtk/dicomtk.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The unit that chunkFor rounds to, and the whole chunk for reads that stop before the pixel data,
// where a large buffer would be mostly unused.
const int kChunkSmall = 4096;
const int kChunkLarge = 524288;
// Upper bound of a single fwrite in _ZOL_NRL_FileObjToMedia: a 10 MiB block goes out as pieces of
// 4, 4 and 2 MiB.
const size_t kWritePiece = 4194304;
// The limit given to MC_Open_File_Upto_Tag: group 7FE0 with element 0, so it lies below the pixel
// data element itself.
const unsigned long kPixelGroupStart = 0x7FE00000;
const unsigned long kPixelData = 0x7FE00010;

// Transfer syntaxes of formats 2 to 9.
const int kFormatSyntax[] = {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN, JPEG_BASELINE,
                             JPEG_EXTENDED_2_4,      JPEG_LOSSLESS_HIER_14,  JPEG_2000_LOSSLESS_ONLY, JPEG_2000};

// Turns the caller's quiet flag into what an error message does. With quiet set the message is
// informational and the function goes on to return 0; without it the message jumps out and the
// return after it is not reached. Units, scratch memory and temporary messages must therefore be
// released before the message.
int action(int quiet) { return quiet ? ZOL_MSG_INFO : ZOL_MSG_LONGJMP; }

// ---- read and write control blocks ----

struct ReadBlock {
    // Belongs to the unit below and is not closed by itself. Null means that nothing is open,
    // either not yet or no longer, and the read callbacks then refuse to go on.
    FILE *fp;
    int unit;
    int chunk;
    long long delivered;
    // Set by readChunk when it adds a zero byte; _ZOL_NRL_ReadFileFromMedia turns it into a
    // warning.
    int odd;
    int quiet;
    char *buf; // chunk + 1 bytes
};

// Takes a read block with its buffer in scratch memory; *holder frees it.
ReadBlock *takeReadBlock(ZOL_VPTR *holder, int chunk)
{
    *holder = nullptr;
    // Block and buffer share one allocation, so releasing the holder frees both and b must not be
    // touched after that. A chunk of 4096 takes sizeof(ReadBlock) + 4097 bytes.
    char *mem = static_cast<char *>(ZOL_GetScratch(holder, ZOL_MEMINT(sizeof(ReadBlock) + chunk + 1), 1));
    auto *b = reinterpret_cast<ReadBlock *>(mem);
    memset(b, 0, sizeof *b);
    // closeUnit compares with this value, so a block whose file was never opened can be closed
    // without harm. The zero fill above is not relied on for it.
    b->unit = ZOL_FILE_UNIT_NONE;
    b->chunk = chunk;
    b->buf = mem + sizeof(ReadBlock);
    return b;
}

// Read chunks of a whole file: no larger than the file needs, so that a
// small file does not take (and clear) the large chunk each time.
int chunkFor(const char *name)
{
    struct stat st;
    // Whatever cannot be measured here takes the large chunk. That costs memory only: the size
    // chosen does not change what readChunk delivers in total.
    if (stat(name, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size >= kChunkLarge)
        return kChunkLarge;
    // The extra page keeps the chunk larger than the file, so one short fread takes all of it. A
    // file of 10000 bytes gives 2 + 1 pages, 12288 bytes; one of exactly 4096 gives 8192; an empty
    // one 4096. The largest size that gets here, 524287, gives 128 pages, which is the large chunk
    // again.
    int pages = int(st.st_size / kChunkSmall) + 1;
    return pages * kChunkSmall;
}

void releaseScratch(ZOL_VPTR holder)
{
    if (holder)
        ZOL_Deltmp(holder);
}

// Can be called again on a unit that is already closed, and the readers depend on it: readChunk
// closes the unit at the end of the file, and the function that started the read closes it once
// more for the cases where the toolkit stopped early. Clearing the stream pointer makes a later
// callback fail instead of using a closed stream.
void closeUnit(int &unit, FILE **fp)
{
    if (unit != ZOL_FILE_UNIT_NONE)
        ZOL_FileCloseUnit(unit);
    unit = ZOL_FILE_UNIT_NONE;
    if (fp)
        *fp = nullptr;
}

// A name that gives a regular file: a device, FIFO or directory would be
// read without end (or not at all) before anything could judge it.
bool regularFile(const char *name)
{
    struct stat st;
    // stat does not expand a leading ~, so without this step the test could fail on, or judge,
    // another path than the one that is opened later.
    const char *path = ZOL_FileUserExpandPath(name); // as a unit opens it
    return path && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Opens `name` as a unit; 0 with the unit closed on failure. A unit read
// from is a regular file (the name may have changed since it was judged).
int openUnit(const char *name, int mode, int &unit, FILE *&fp)
{
    fp = nullptr;
    // The interpreter's own message is suppressed so that a failure comes back here as a value;
    // the callers then release what they hold and word the error themselves.
    unit = ZOL_FileOpenUnitBasic(ZOL_FILE_UNIT_NONE, name, mode, ZOL_MSG_SUPPRESS);
    if (unit == ZOL_FILE_UNIT_NONE)
        return 0;
    ZOL_FILE_STAT *st = ZOL_FileStat(unit);
    // The stream can be missing although the unit opened. That still returns 1 with fp null, so
    // callers have to test fp as well as the result.
    fp = st ? st->fptr : nullptr;
    struct stat fs;
    // fstat asks about the file actually held open, not about whatever the name means by now. Only
    // units opened for reading are tested.
    if (mode == ZOL_FILE_READ && fp && (fstat(fileno(fp), &fs) != 0 || !S_ISREG(fs.st_mode))) {
        ZOL_FileCloseUnit(unit);
        unit = ZOL_FILE_UNIT_NONE;
        fp = nullptr;
        return 0;
    }
    return 1;
}

// A callback's unit on its first call; informational messages name `shown`.
bool openForCallback(const char *path, const char *shown, int mode, int &unit, FILE *&fp)
{
    // While writing, path is the temporary file and shown is the target, so the user sees the name
    // they know. While reading both are the same.
    if (!openUnit(path, mode, unit, fp)) {
        say2(ZOL_MSG_INFO, "Error: Failed to open file ", shown);
        return false;
    }
    if (!fp) {
        closeUnit(unit, &fp);
        say2(ZOL_MSG_INFO, "Error: Failed to get file ptr ", shown);
        return false;
    }
    return true;
}

// One chunk into the block's buffer; at the end of the file the unit is closed.
int readChunk(ReadBlock *b, int pad, int *size, void **data, int *last)
{
    // A short count means either an error or the end of the file; ferror tells them apart, so that
    // a failed read is not taken for a complete file.
    size_t n = fread(b->buf, 1, size_t(b->chunk), b->fp);
    if (n < size_t(b->chunk) && ferror(b->fp))
        return DTK_CALLBACK_CANNOT_COMPLY;
    *last = 0;
    bool end = n < size_t(b->chunk);
    if (!end) {
        // A full chunk does not show whether more follows, so one byte is read ahead and put back.
        // With the large chunk, a file of 1048576 bytes fills two chunks exactly; this look ahead
        // marks the second as the last, where otherwise an empty third call would be needed.
        int c = fgetc(b->fp);
        end = c == EOF;
        if (!end)
            ungetc(c, b->fp);
    }
    if (end) {
        *last = 1;
        // From here the block has no stream, so one more call of the callback after the last chunk
        // is refused.
        closeUnit(b->unit, &b->fp);
    }
    // Only the last chunk can be odd, as chunk sizes are multiples of 4096. A file of 5001 bytes
    // is read with a chunk of 8192 and delivered as 5002 bytes, the last one zero. Parses of a
    // bare stream pass pad as 0 and get the bytes as they are.
    if (pad && (n & 1)) {
        b->buf[n++] = 0;
        b->odd = 1;
    }
    *size = int(n);
    *data = b->buf;
    b->delivered += (long long)n;
    return DTK_NORMAL_COMPLETION;
}

} // namespace

extern "C" {

// Read callback for the MC_Open_File family. The toolkit calls it until *last is set; the first
// call opens the file, which is why the callers pass a block without a unit. The unit may still be
// open when the toolkit returns, and closing it is then the caller's task.
int _ZOL_NRL_MediaToFileObj(char *fileName, void *user, int *size, void **data, int first, int *last)
{
    auto *b = static_cast<ReadBlock *>(user);
    if (first && !openForCallback(fileName, fileName, ZOL_FILE_READ, b->unit, b->fp))
        return DTK_CALLBACK_CANNOT_COMPLY;
    if (!b->fp)
        return DTK_CALLBACK_CANNOT_COMPLY;
    return readChunk(b, 1, size, data, last);
}

// Read callback for MC_Stream_To_Message. It ignores the name and the first flag: the caller has
// already opened the unit and placed it where the data set starts, which may be behind a meta
// group.
int _ZOL_NRL_StreamToMsgObj(char *, void *user, int *size, void **data, int, int *last)
{
    auto *b = static_cast<ReadBlock *>(user);
    if (!b->fp)
        return DTK_CALLBACK_CANNOT_COMPLY;
    return readChunk(b, 0, size, data, last);
}

} // extern "C"

namespace {

struct WriteBlock {
    FILE *fp;
    int unit;
    // Must stay valid for the whole of MC_Write_File, as the first callback opens it; it points to
    // a local array of _ZOL_NRL_WriteFile.
    const char *tempName; // the unit's file: renamed over the target at the end
};

// Supplies one value from a buffer; an odd OB value ends with a zero byte.

} // namespace

extern "C" {

// Write callback for MC_Write_File. It appends each block to the temporary file and leaves the
// unit open at the end, since _ZOL_NRL_WriteFile closes it and counts a failed close as a failed
// write.
int _ZOL_NRL_FileObjToMedia(char *fileName, void *user, int size, void *data, int first, int last)
{
    auto *b = static_cast<WriteBlock *>(user);
    // The temporary file was made exclusively; a unit cannot create so.
    if (first && !openForCallback(b->tempName, fileName, ZOL_FILE_UPDATE, b->unit, b->fp))
        return DTK_CALLBACK_CANNOT_COMPLY;
    if (!b->fp)
        return DTK_CALLBACK_CANNOT_COMPLY;
    const char *p = static_cast<const char *>(data);
    // A size of zero or less writes nothing but does not end the call, so an empty last block
    // still reaches the flush below.
    size_t left = size > 0 ? size_t(size) : 0;
    while (left > 0) {
        size_t n = left < kWritePiece ? left : kWritePiece;
        if (fwrite(p, 1, n, b->fp) != n) {
            say2(ZOL_MSG_INFO, "Error: fwrite failed ", fileName);
            return DTK_CALLBACK_CANNOT_COMPLY;
        }
        p += n;
        left -= n;
    }
    // fwrite may only have filled the stream's buffer. Flushing on the last block brings out an
    // error such as a full disk while the callback can still report it to the toolkit.
    if (last && fflush(b->fp) != 0) {
        say2(ZOL_MSG_INFO, "Error: fwrite failed ", fileName);
        return DTK_CALLBACK_CANNOT_COMPLY;
    }
    return DTK_NORMAL_COMPLETION;
}

// Collects the pieces of a value in a destination of fixed capacity, with written as the running
// position between calls.
int _ZOL_NRL_RawDataReadFunction(void *user, int length, void *bytes)
{
    auto *r = static_cast<RawBlock *>(user);
    long long room = r->capacity - r->written;
    if (room < 0) {
        say1(ZOL_MSG_INFO, "Error: Failed to read in data...data size is negative");
        return DTK_CALLBACK_CANNOT_COMPLY;
    }
    // What does not fit is dropped and the call still completes normally. With a capacity of 100
    // and 90 bytes written, a piece of 20 bytes adds 10, and later pieces add nothing.
    long long n = length < room ? length : room;
    if (n > 0)
        memcpy(r->dest + r->written, bytes, size_t(n));
    r->written += n;
    return DTK_NORMAL_COMPLETION;
}

// Hands out a value over several calls, with its position kept in the ValueBlock. Stage 0 gives
// the body in pieces, stage 1 the two closing bytes of an odd OB value, and stage 2 means done.
// The body is passed as a pointer into the caller's buffer, which must outlive the call that sets
// the value.
int _ZOL_NRL_CBSetValueFromBuffer(int, unsigned long, int first, void *user, int *size, void **data, int *last)
{
    // Pieces of at most 1 GiB: a value may be longer than an int counts.
    const long long kPiece = 1ll << 30;
    auto *b = static_cast<ValueBlock *>(user);
    // Starting over on the first call lets the same block serve for another pass over the value.
    if (first) {
        b->stage = 0;
        b->offset = 0;
    }
    // An odd OB value ends with its last byte and a zero.
    long long body = b->vr == 23 && (b->length & 1) ? b->length - 1 : b->length;
    if (b->stage == 0) {
        // An even value of 3 GiB goes out as three pieces of 1 GiB, the third marked last. An OB
        // value of 5 bytes gives 4 bytes here and then 2 from the tail, 6 in all. An OB value of 1
        // byte has an empty body: the first call delivers 0 bytes and is not the last.
        long long n = body - b->offset < kPiece ? body - b->offset : kPiece;
        *size = int(n);
        *data = const_cast<char *>(static_cast<const char *>(b->data)) + b->offset;
        b->offset += n;
        *last = 0;
        if (b->offset < body)
            return DTK_NORMAL_COMPLETION;
        // Nothing remains for the tail when the length is even or the value is not OB, so this
        // piece ends the value.
        if (body == b->length) {
            *last = 1;
            b->stage = 2;
            return DTK_NORMAL_COMPLETION;
        }
        // The pad needs a place of its own: the caller's buffer is const and ends with this byte,
        // so the byte is copied beside a zero and both go out in the next call.
        b->tail[0] = static_cast<const unsigned char *>(b->data)[b->length - 1];
        b->tail[1] = 0;
        b->stage = 1;
        return DTK_NORMAL_COMPLETION;
    }
    *size = 2;
    *data = b->tail;
    *last = 1;
    b->stage = 2;
    return DTK_NORMAL_COMPLETION;
}

int _ZOL_NRL_FileMetaInfoVersion(int, unsigned long, int, void *, int *size, void **data, int *last)
{
    // Static because the toolkit is given only a pointer and reads the bytes after this function
    // has returned. The first byte is zero, so the value could not be passed as a C string.
    static unsigned char version[2] = {0x00, 0x01};
    *size = 2;
    *data = version;
    *last = 1;
    return DTK_NORMAL_COMPLETION;
}

} // extern "C"

// ---- messages ----

void say1(int act, const char *text) { ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS1, act, text); }
// The digit in the message code counts the strings passed, the fixed text included. With
// ZOL_MSG_LONGJMP none of the say functions returns, so the code after such a call may rely on the
// condition that was tested.
void say2(int act, const char *text, const char *a)
{
    ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS2, act, text, a);
}
void say3(int act, const char *text, const char *a, const char *b)
{
    ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS3, act, text, a, b);
}
void say4(int act, const char *text, const char *a, const char *b, const char *c)
{
    ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_ERRS4, act, text, a, b, c);
}

// ---- instance ----

NorlunInstance *norlunInstance(ZOL_VPTR obj)
{
    return reinterpret_cast<NorlunInstance *>(ZOL_ObjGetInstanceData(obj, nullptr, "ZOLFFNORLUN", 0));
}

// Gives an empty string for an unset one, so callers can test *name without a null check. The
// result is the string's own storage and not a copy: it must not be used after the field is stored
// anew.
const char *norlunText(const ZOL_STRING &s) { return s.slen > 0 && s.s ? s.s : ""; }

namespace {

// The element header of a meta group scan: false when it cannot be read.
bool readHeaderExplicitLE(FILE *fp, unsigned &group, unsigned &element, char vr[3], unsigned long &length,
                          int &headerLength)
{
    unsigned char h[8];
    // These eight bytes are group, element, the two letters of the value representation and two
    // more bytes, which hold either a 16-bit length or, in the long form, nothing that is used.
    if (fread(h, 1, 8, fp) != 8)
        return false;
    // Put together byte by byte, so the result does not depend on the byte order of the host. The
    // bytes 02 00 10 00 give group 0x0002 and element 0x0010.
    group = unsigned(h[0] | h[1] << 8);
    element = unsigned(h[2] | h[3] << 8);
    vr[0] = char(h[4]);
    vr[1] = char(h[5]);
    vr[2] = 0;
    // These representations carry a 32-bit length in four further bytes, which makes the header 12
    // bytes long. For others the length is in bytes 6 and 7: UI followed by 14 00 is a value of 20
    // bytes behind a header of 8.
    if (!strcmp(vr, "OB") || !strcmp(vr, "OW") || !strcmp(vr, "SQ") || !strcmp(vr, "UN") || !strcmp(vr, "UT")) {
        unsigned char l[4];
        if (fread(l, 1, 4, fp) != 4)
            return false;
        length = (unsigned long)l[0] | (unsigned long)l[1] << 8 | (unsigned long)l[2] << 16 |
                 (unsigned long)l[3] << 24;
        headerLength = 12;
    } else {
        length = (unsigned long)(h[6] | h[7] << 8);
        headerLength = 8;
    }
    return true;
}

// Frees the instance's message file: the status of the free.
int freeMsgFile(NorlunInstance *inst)
{
    // MC_Free_File takes the identifier by address, so it gets a copy. The field becomes -1
    // whatever the status is: the same file is not freed twice, and _ZOL_NRL_ReadFile will load
    // again.
    int fid = inst->msgFileId;
    int st = MC_Free_File(&fid);
    inst->msgFileId = -1;
    return st;
}

// Says why a file could not be read from media: 0.
int openFailed(int act, int st, const char *name)
{
    say3(act,
         st == DTK_INVALID_DICM_PREFIX ? "Error: MC_Open_File failed - invalid Dicom Part 10 file"
                                       : "Error: MC_Open_File failed - unable to read file from media",
         name, MC_Error_Message(st));
    return 0;
}

} // namespace

// The header reader with C linkage, 1 for success. After a 0 the outputs are not to be used:
// group, element and vr may already be set when the four length bytes could not be read.
extern "C" int _ZOL_NRL_ReadTagExplicitLittleEndian(FILE *fp, unsigned *group, unsigned *element, char vr[3],
                                                   unsigned long *length, int *headerLength)
{
    return readHeaderExplicitLE(fp, *group, *element, vr, *length, *headerLength) ? 1 : 0;
}

extern "C" {

// Tries one transfer syntax on the whole file with a message that is thrown away; the real load
// parses the file again. Returns 1 when the data set fits, 0 when it does not parse so that
// another syntax may be tried, and -1 when it parsed but its pixel data cannot be accepted, which
// ends the trials.
int _ZOL_NRL_AttemptToStreamInFile(const char *name, int syntax, int quiet)
{
    int msg = -1;
    if (MC_Open_Empty_Message(&msg) != DTK_NORMAL_COMPLETION)
        return 0;
    ZOL_VPTR holder;
    ReadBlock *b = takeReadBlock(&holder, chunkFor(name));
    if (!openUnit(name, ZOL_FILE_READ, b->unit, b->fp) || !b->fp) {
        closeUnit(b->unit, &b->fp);
        releaseScratch(holder);
        MC_Free_Message(&msg);
        return 0;
    }
    unsigned long errTag = 0;
    // Tags from group 0008 upward are asked for, as a file tried here has no usable meta group.
    // The unit stands at byte 0, so the first byte must already belong to the data set.
    int st = MC_Stream_To_Message(msg, 0x00080000, 0xFFFFFFFF, syntax, &errTag, b, _ZOL_NRL_StreamToMsgObj);
    closeUnit(b->unit, &b->fp);
    releaseScratch(holder);
    if (st != DTK_NORMAL_COMPLETION) {
        MC_Free_Message(&msg);
        return 0;
    }
    // A data set without pixel data is taken as it parsed.
    unsigned long pixelLength = 0;
    int pst = MC_Get_Value_Length(msg, kPixelData, 1, &pixelLength);
    if (pst == DTK_ATTRIBUTE_NOT_FOUND) {
        MC_Free_Message(&msg);
        return 1;
    }
    unsigned long spp = 0, rows = 0, cols = 0, frames = 1, bits = 0;
    bool ok = MC_Get_Value_To_ULongInt(msg, 0x00280002, &spp) == DTK_NORMAL_COMPLETION &&
              MC_Get_Value_To_ULongInt(msg, 0x00280010, &rows) == DTK_NORMAL_COMPLETION &&
              MC_Get_Value_To_ULongInt(msg, 0x00280011, &cols) == DTK_NORMAL_COMPLETION;
    // The number of frames is optional and counts as one when it cannot be read. Samples, rows,
    // columns and bits allocated are required, since the size test below makes no sense without
    // them.
    if (ok && MC_Get_Value_To_ULongInt(msg, 0x00280008, &frames) != DTK_NORMAL_COMPLETION)
        frames = 1;
    ok = ok && MC_Get_Value_To_ULongInt(msg, 0x00280100, &bits) == DTK_NORMAL_COMPLETION &&
         (pst == DTK_NORMAL_COMPLETION || pst == DTK_NULL_VALUE);
    MC_Free_Message(&msg);
    if (!ok)
        return -1;
    // The smallest size the pixels can have uncompressed. An image of 512 by 512 with one sample
    // of 16 bits needs 524288 bytes. For samples wider than 16 bits this is only a lower bound.
    unsigned long long bytes = bits > 8 ? 2 : 1;
    // Each factor below 2^32: the product is taken in 128 bits.
    unsigned __int128 need = (unsigned __int128)spp * rows * cols * frames * bytes;
    // Less data than the image needs means that it is compressed, and without a meta group nothing
    // names the compression. A longer value passes, so padding does no harm.
    if ((unsigned __int128)pixelLength < need) {
        say2(ZOL_MSG_INFO, "Error: Unable to open files with compressed pixel data that that do not have metadata. ",
             name);
        (void)quiet;
        return -1;
    }
    return 1;
}

// Finds out how a file has to be loaded. Format 1 is a file with preamble, left to
// _ZOL_NRL_ReadFileFromMedia; 2 to 9 stand for a bare data set in the syntax kFormatSyntax[format
// - 2], starting at *offset. A meta group without preamble is scanned first, and trial parses
// follow only when it does not settle the matter.
int _ZOL_NRL_CheckFileFormat(const char *name, int *format, long long *offset, int quiet)
{
    int act = action(quiet);
    *format = 0;
    *offset = 0;
    int unit;
    FILE *fp;
    if (!openUnit(name, ZOL_FILE_READ, unit, fp)) {
        say2(act, "Error: Failed to open file ", name);
        return 0;
    }
    // The preamble takes 128 bytes and the letters DICM follow. A file shorter than 132 bytes
    // fails here or at the read below, before the other forms are considered.
    if (!ZOL_FileSeekUnit(unit, 128)) {
        closeUnit(unit, &fp);
        say2(act, "Error: Failed to seek to file postion ", name);
        return 0;
    }
    if (!fp) {
        closeUnit(unit, &fp);
        say2(act, "Error: Failed to get file ptr ", name);
        return 0;
    }
    char magic[4];
    if (fread(magic, 1, 4, fp) != 4) {
        closeUnit(unit, &fp);
        say2(act, "Error: Failed to read 4 bytes from file ", name);
        return 0;
    }
    if (memcmp(magic, "DICM", 4) == 0) {
        closeUnit(unit, &fp);
        *format = 1;
        return 1;
    }
    ZOL_FILE_STAT *fs = ZOL_FileStat(unit);
    // The bound for the element lengths in the scan. Without unit information it is 0, and then a
    // meta element with a value is refused instead of being followed.
    long long size = fs ? (long long)fs->size : 0;
    // Without a preamble a meta group would begin at the first byte.
    ZOL_FileSeekUnit(unit, 0);
    int found = 0;
    long long dataAt = 0;
    for (;;) {
        unsigned group, element;
        char vr[3];
        unsigned long length;
        int head;
        if (!readHeaderExplicitLE(fp, group, element, vr, length, head)) {
            closeUnit(unit, &fp);
            say2(act, "Error: Failed to read tag from Metadata while parsing file without preamble ", name);
            return 0;
        }
        long long pos = (long long)ftello(fp);
        if (pos < 0) {
            closeUnit(unit, &fp);
            say2(act, "Error: Failed to scan Metadata (1) while parsing file without preamble ", name);
            return 0;
        }
        // The first element outside group 2 belongs to the data set, but its header has been
        // consumed already. If the position is 340 after a header of 8 bytes, the data set starts
        // at 332. A file with no meta group at all leaves on the first pass with found still 0.
        if (group != 0x0002) {
            dataAt = pos - head;
            break;
        }
        // A length past the end of the file is not a meta element.
        if ((long long)length > size - pos) {
            closeUnit(unit, &fp);
            say2(act, "Error: Failed to scan Metadata (2) while parsing file without preamble ", name);
            return 0;
        }
        if (element == 0x0010 && strcmp(vr, "UI") == 0) {
            char uid[256];
            // Leaves one byte of the buffer for the terminator that is set after the read.
            if (length > 255) {
                closeUnit(unit, &fp);
                say2(act, "Error: Failed to read transfer syntax while parsing file without preamble ", name);
                return 0;
            }
            if (fread(uid, 1, length, fp) != length) {
                closeUnit(unit, &fp);
                say2(act, "Error: Failed to read transfer syntax while parsing file without preamble ", name);
                return 0;
            }
            uid[length] = 0;
            size_t n = strlen(uid); // a NUL pad ends the text
            // A UID of odd length may be filled up with a space instead of a NUL; it has to go
            // before the lookup, which needs the bare text.
            if (n > 0 && uid[n - 1] == ' ')
                uid[--n] = 0;
            int code = 0;
            // Reset for each transfer syntax element, so that the last one decides. The format is
            // the table index plus 2: JPEG_BASELINE at index 3 becomes 5.
            found = 0;
            if (MC_Get_Enum_From_Transfer_Syntax(uid, &code) == DTK_NORMAL_COMPLETION)
                for (int i = 0; i < 8; ++i)
                    if (kFormatSyntax[i] == code)
                        found = i + 2;
            if (!found) {
                closeUnit(unit, &fp);
                say3(quiet ? ZOL_MSG_INFO : ZOL_MSG_LONGJMP,
                     "Error: Failed unsupported transfer syntax while parsing file without preamble (syntax/file)",
                     uid, name);
                return 0;
            }
            // The value has been read, so the stream is already at the next header and must not be
            // moved by the skip below.
            continue;
        }
        // A transfer syntax element that is not marked UI makes the scan unreliable; with found at
        // 0 the trial parses take over.
        if (element == 0x0010) {
            dataAt = 0;
            found = 0;
            break;
        }
        // The length was checked against the rest of the file above, so this skip stays inside it.
        if (fseeko(fp, off_t(length), SEEK_CUR) != 0) {
            closeUnit(unit, &fp);
            say2(act, "Error: Failed to scan Metadata (3) while parsing file without preamble ", name);
            return 0;
        }
    }
    closeUnit(unit, &fp);
    if (found) {
        *format = found;
        *offset = dataAt;
        return 1;
    }
    // No usable meta group: trial parses from the start.
    const int trials[3][2] = {{IMPLICIT_LITTLE_ENDIAN, 2}, {EXPLICIT_BIG_ENDIAN, 4}, {EXPLICIT_LITTLE_ENDIAN, 3}};
    for (const auto &t : trials) {
        // The first syntax that parses to the end is taken, so the order of the table matters for
        // data that would pass under more than one. *offset stays 0, because the trials start at
        // the first byte.
        int r = _ZOL_NRL_AttemptToStreamInFile(name, t[0], quiet);
        if (r == 1) {
            *format = t[1];
            return 1;
        }
        // The data set parsed but its pixel data was refused; another syntax must not get the
        // chance to accept it by accident.
        if (r < 0)
            break;
    }
    say2(act,
         "Error: Failed to read file. The file is not a valid part 10 dicom file; it is missing the preamble and "
         "metadata headers.",
         name);
    return 0;
}

// Reads the source up to the pixel data to learn its SOP class and the toolkit's service name for
// it. A class that is missing or unknown is only a warning: the result is 1 with an empty service,
// and the caller then loads without a service. Only a file that cannot be opened gives 0.
int _ZOL_NRL_ReadSOPClassFromExistingFile(NorlunInstance *inst, char *uid, int uidSize, char *service,
                                          int serviceSize, int cloneSource, int quiet)
{
    int act = action(quiet);
    memset(uid, 0, size_t(uidSize));
    memset(service, 0, size_t(serviceSize));
    const char *name = cloneSource ? norlunText(inst->fileCloned) : norlunText(inst->fileName);
    int id = -1;
    int st = MC_Create_Empty_File(&id, name);
    if (st != DTK_NORMAL_COMPLETION) {
        say3(act, "Error: MC_Create_Empty_File failed ", name, MC_Error_Message(st));
        return 0;
    }
    // Kept in the instance while the read runs, so that an error that jumps out leaves the file
    // where CLEANUP finds and frees it.
    inst->msgFileId = id;
    ZOL_VPTR holder;
    ReadBlock *b = takeReadBlock(&holder, kChunkSmall);
    unsigned long errTag = 0;
    st = MC_Open_File_Upto_Tag(inst->appId, id, b, kPixelGroupStart, &errTag, _ZOL_NRL_MediaToFileObj);
    closeUnit(b->unit, &b->fp);
    releaseScratch(holder);
    if (st != DTK_NORMAL_COMPLETION) {
        freeMsgFile(inst);
        return openFailed(act, st, name);
    }
    st = MC_Get_Value_To_String(id, 0x00080016, uidSize, uid);
    if (st != DTK_NORMAL_COMPLETION) {
        say3(ZOL_MSG_INFO, "Warning Unable to read SOP Class UID from file ", name, MC_Error_Message(st));
    } else {
        st = MC_Get_MergeCOM_Service(uid, service, serviceSize);
        if (st != DTK_NORMAL_COMPLETION) {
            // The caller decides by the first character, so nothing that the failed conversion may
            // have left in the buffer can count as a service.
            service[0] = 0;
            say4(ZOL_MSG_INFO, "Warning: Unable to convert SOP Class UID to a service (file/SOPClassUID/err) ", name,
                 uid, MC_Error_Message(st));
        }
    }
    freeMsgFile(inst);
    return 1;
}

// Set while a file is read to be sent once: its large values stay in the file.
static bool s_toSend = false;

int _ZOL_NRL_ReadFileFromMedia(NorlunInstance *inst, const char *name, int quiet)
{
    int act = action(quiet);
    if (!*name) {
        say1(act, "Error: Invalid file string.");
        return 0;
    }
    char uid[65], service[65];
    service[0] = 0;
    bool conforming = !inst->nonConforming;
    // Only a clone that is not marked non-conforming asks for the SOP class first. COMMIT may read
    // the instance's own file in the same mode, hence the comparison of names: it picks which of
    // the two stored names is probed.
    if (inst->fileMode == 1 && conforming &&
        !_ZOL_NRL_ReadSOPClassFromExistingFile(inst, uid, sizeof uid, service, sizeof service,
                                               strcmp(name, norlunText(inst->fileCloned)) == 0, quiet))
        return 0;
    int id = -1, st;
    // With a service the file is created for that service's C-STORE request; otherwise it starts
    // empty and takes its attributes from what is read.
    if (service[0] && conforming) {
        st = MC_Create_File(&id, name, service, DTK_C_STORE_RQ);
        if (st != DTK_NORMAL_COMPLETION) {
            say3(quiet ? ZOL_MSG_INFO : ZOL_MSG_LONGJMP, "Error: MC_Create_File failed ", name, MC_Error_Message(st));
            return 0;
        }
    } else {
        st = MC_Create_Empty_File(&id, name);
        if (st != DTK_NORMAL_COMPLETION) {
            say3(act, "Error: MC_Create_Empty_File failed ", name, MC_Error_Message(st));
            return 0;
        }
    }
    inst->msgFileId = id;
    ZOL_VPTR holder;
    ReadBlock *b = takeReadBlock(&holder, inst->noPixelData ? kChunkSmall : chunkFor(name));
    unsigned long errTag = 0;
    // NO_PIXEL_DATA takes precedence: the read then stops before the pixel group, even when the
    // file is being read to be sent.
    st = inst->noPixelData
             ? MC_Open_File_Upto_Tag(inst->appId, id, b, kPixelGroupStart, &errTag, _ZOL_NRL_MediaToFileObj)
             : s_toSend ? MC_Open_File_To_Send(inst->appId, id, b, _ZOL_NRL_MediaToFileObj)
                        : MC_Open_File(inst->appId, id, b, _ZOL_NRL_MediaToFileObj);
    closeUnit(b->unit, &b->fp);
    // Copied out first, because the block lies in the scratch memory that the next line releases.
    int odd = b->odd;
    releaseScratch(holder);
    if (st != DTK_NORMAL_COMPLETION) {
        freeMsgFile(inst);
        return openFailed(act, st, name);
    }
    if (odd)
        say2(ZOL_MSG_INFO,
             "Warning: Invalid file length. \n Odd length files are not valid dicom files. \n Extra byte (0) appended "
             "to pixel data. \n Use this dicom data with caution. \n Use !Quiet to suppress this warning.\n",
             name);
    char ts[66];
    // The value itself is not used. The read proves that the meta group names a transfer syntax,
    // and a file without one is refused.
    st = MC_Get_Value_To_String(inst->msgFileId, 0x00020010, sizeof ts, ts);
    if (st != DTK_NORMAL_COMPLETION) {
        say3(act, "Error: MC_Get_Value_To_String failed - failed to get transfer syntax from file", name,
             MC_Error_Message(st));
        return 0;
    }
    return 1;
}

// Builds the meta group for a data set that came without a usable one. SOP class and instance are
// copied from the data set, and the transfer syntax is the one the data was parsed with. It stops
// at the first step that fails, so the data set must contain both UIDs.
int _ZOL_NRL_AddMissingMetadata(NorlunInstance *inst, int syntax, int quiet)
{
    int act = action(quiet);
    int id = inst->msgFileId;
    char value[66];
    int st;
// Expects st and act in scope and leaves the function with 0 on failure. The steps share one value
// buffer: each get must stay directly before the set that uses it.
#define STEP(call, text)                                                                                             \
    if ((st = (call)) != DTK_NORMAL_COMPLETION) {                                                                    \
        say2(act, text, MC_Error_Message(st));                                                                       \
        return 0;                                                                                                    \
    }
    STEP(MC_Get_Value_To_String(id, 0x00080016, sizeof value, value), "Error: Unable to get SOP Class UID ")
    STEP(MC_Set_Value_From_String(id, 0x00020002, value), "Error: Unable to add media storage SOP Class UID ")
    STEP(MC_Get_Value_To_String(id, 0x00080018, sizeof value, value), "Error: Unable to get SOP instance UID ")
    STEP(MC_Set_Value_From_String(id, 0x00020003, value),
         "Error: Unable to set meta data media storage SOP instance UID ")
    STEP(MC_Get_Transfer_Syntax_From_Enum(syntax, value, sizeof value), "Error: Failed to translate transfer syntax ")
    STEP(MC_Set_Value_From_String(id, 0x00020010, value),
         "Error: Unable to set transfer syntax UID in group 2 elements ")
    STEP(MC_Set_Value_From_Function(id, 0x00020001, nullptr, _ZOL_NRL_FileMetaInfoVersion),
         "Error: Unable to add file meta information version ")
    STEP(MC_Get_String_Config_Value(IMPLEMENTATION_VERSION, sizeof value, value),
         "Error: Unable to impl version config value.  ")
    STEP(MC_Set_Value_From_String(id, 0x00020013, value), "Error: Unable to set meta data impl version ")
    STEP(MC_Get_String_Config_Value(IMPLEMENTATION_CLASS_UID, sizeof value, value),
         "Error: Unable to get impl class UID config value.  ")
    STEP(MC_Set_Value_From_String(id, 0x00020012, value), "Error: Unable to set meta data impl class UID ")
    STEP(MC_Set_Value_From_String(id, 0x00020016, "DCMKIT"), "Error: Unable to set meta data AET ")
#undef STEP
    return 1;
}

// Loads a data set without preamble: opens and places the unit, streams the data into an empty
// message, turns that message into a file object and adds the meta group. The syntax and offset
// come from _ZOL_NRL_CheckFileFormat and are not checked again.
int _ZOL_NRL_ReadMessageFromFile(NorlunInstance *inst, const char *name, int format, long long offset, int quiet)
{
    int act = action(quiet);
    // Format 1 is not handled here, and this test keeps the table index within 0 to 7. Format 4
    // gives index 2, EXPLICIT_BIG_ENDIAN.
    if (format < 2 || format > 9) {
        say2(act, "Error: Failed to convert transfer syntax", name);
        return 0;
    }
    int syntax = kFormatSyntax[format - 2];
    int id = -1;
    int st = MC_Open_Empty_Message(&id);
    if (st != DTK_NORMAL_COMPLETION) {
        say3(act, "Error: Failed to open empty msg when loading file (file/err)", name, MC_Error_Message(st));
        return 0;
    }
    inst->msgFileId = id;
    ZOL_VPTR holder;
    ReadBlock *b = takeReadBlock(&holder, chunkFor(name));
    const char *failure = nullptr;
    if (!openUnit(name, ZOL_FILE_READ, b->unit, b->fp))
        failure = "Error: Failed to open file ";
    else if (offset > 0 && !ZOL_FileSeekUnit(b->unit, offset))
        failure = "Error: Failed to seek to file postion ";
    else if (!b->fp)
        failure = "Error: Failed to get file ptr ";
    // The failures share one exit, so that the unit and the scratch memory are released before the
    // message, which may not return.
    if (failure) {
        closeUnit(b->unit, &b->fp);
        releaseScratch(holder);
        say2(act, failure, name);
        return 0;
    }
    unsigned long errTag = 0;
    st = MC_Stream_To_Message(id, 0x00080000, 0xFFFFFFFF, syntax, &errTag, b, _ZOL_NRL_StreamToMsgObj);
    closeUnit(b->unit, &b->fp);
    releaseScratch(holder);
    if (st != DTK_NORMAL_COMPLETION) {
        // Still a message at this point and not a file, so it is freed with MC_Free_Message and
        // not through freeMsgFile.
        int mid = inst->msgFileId;
        MC_Free_Message(&mid);
        inst->msgFileId = -1;
        say3(act, "Error: Failed to stream file into memory (file/err)", name, MC_Error_Message(st));
        return 0;
    }
    st = MC_Message_To_File(id, name);
    if (st != DTK_NORMAL_COMPLETION) {
        say3(act, "Error: Failed to stream to file (file/err)", name, MC_Error_Message(st));
        return 0;
    }
    return _ZOL_NRL_AddMissingMetadata(inst, syntax, quiet);
}

int _ZOL_NRL_ReadFileEx(NorlunInstance *inst, const char *name, int quiet)
{
    int act = action(quiet);
    // Forgets the identifier without freeing it, so the caller must not have a file loaded.
    // _ZOL_NRL_ReadFile calls this only when the field is -1 already.
    inst->msgFileId = -1;
    if (!*name) {
        say1(act, "Error: Invalid file string.");
        return 0;
    }
    // Has to come before the format check, since opening a FIFO or reading a device could block
    // there.
    if (!regularFile(name)) {
        say2(act, "Error: The file is not a regular file (a device, FIFO or directory is not read) ", name);
        return 0;
    }
    int format = 0;
    long long offset = 0;
    if (!_ZOL_NRL_CheckFileFormat(name, &format, &offset, quiet)) {
        // Reached in quiet mode only: otherwise the message inside the check has already jumped
        // out. The same holds for the outer messages further down.
        say2(act, "Error: Failed to determine format of file.", name);
        return 0;
    }
    if (format == 1) {
        if (!_ZOL_NRL_ReadFileFromMedia(inst, name, quiet)) {
            say2(act, "Error: Failed to read file ", name);
            return 0;
        }
        return 1;
    }
    if (!_ZOL_NRL_ReadMessageFromFile(inst, name, format, offset, quiet)) {
        say2(act,
             "Error: Failed to read stream file while parsing a file that was missing the preamble or metadata",
             name);
        return 0;
    }
    return 1;
}

int _ZOL_NRL_ReadFile(NorlunInstance *inst, int cloneSource, int quiet)
{
    int act = action(quiet);
    const char *name = cloneSource ? norlunText(inst->fileCloned) : norlunText(inst->fileName);
    if (!*name) {
        say1(act, "Error: Invalid file string.");
        return 0;
    }
    // A loaded object is not read again, so this can be called before any use of the file; it does
    // work only after the file was freed, as a commit does.
    if (inst->msgFileId != -1)
        return 1;
    if (!_ZOL_NRL_ReadFileEx(inst, name, quiet)) {
        say2(act, "Error: Unable to read file", name);
        return 0;
    }
    return 1;
}

// Reads the instance's own file with the flag that makes _ZOL_NRL_ReadFileFromMedia choose
// MC_Open_File_To_Send. The flag has no effect if the file is already loaded, if NO_PIXEL_DATA is
// set, or if the file has no preamble.
int _ZOL_NRL_ReadFileToSend(NorlunInstance *inst, int quiet)
{
    s_toSend = true;
    int ok = _ZOL_NRL_ReadFile(inst, 0, quiet);
    s_toSend = false;
    return ok;
}

// Builds a new file object in memory; nothing is written to disk before COMMIT. Errors raise
// instead of returning a status, so each step can rely on the ones before it.
void _ZOL_NRL_CreateNewFile(NorlunInstance *inst)
{
    const char *name = norlunText(inst->fileName);
    const char *service = norlunText(inst->sopClass);
    if (!*service)
        say1(ZOL_MSG_LONGJMP, "Error: Invalid SOP Class UID.");
    int id = -1;
    int st = MC_Create_File(&id, name, service, DTK_C_STORE_RQ);
    if (st != DTK_NORMAL_COMPLETION)
        say3(ZOL_MSG_LONGJMP, "Error: Failed to create file - ", name, MC_Error_Message(st));
    // Stored before the steps that follow, so that CLEANUP can free the file if one of them
    // raises.
    inst->msgFileId = id;
// Unlike the macro of the same name above, this one raises and does not return a value. It stays
// defined for _ZOL_NRL_CloneFile, which needs an st of its own.
#define STEP(call, text)                                                                                             \
    if ((st = (call)) != DTK_NORMAL_COMPLETION)                                                                      \
        say2(ZOL_MSG_LONGJMP, text, MC_Error_Message(st));
    char value[66], uid[65];
    STEP(MC_Set_Value_From_Function(id, 0x00020001, nullptr, _ZOL_NRL_FileMetaInfoVersion),
         "Error: Unable to add file meta information version ")
    STEP(MC_Get_Transfer_Syntax_From_Enum(EXPLICIT_LITTLE_ENDIAN, value, sizeof value),
         "Error: Failed to translate transfer syntax ")
    STEP(MC_Set_Value_From_String(id, 0x00020010, value),
         "Error: Unable to set transfer syntax UID in group 2 elements ")
    STEP(MC_Get_UID_From_MergeCOM_Service(service, value, sizeof value),
         "Error: Unable to convert SOP Class name to SOP Class UID ")
    STEP(MC_Set_Value_From_String(id, 0x00020002, value), "Error: Unable to add media storage SOP Class UID ")
    if (!_ZOL_NRL_CreateUID(uid, sizeof uid))
        say2(ZOL_MSG_LONGJMP, "Error: Unable to add media storage SOP instance UID ", "no random bytes");
    // The same new UID goes into the meta group and into the data set, as the two must agree.
    // value still holds the SOP class UID from the conversion above and is used again below, so no
    // step in between may overwrite it.
    STEP(MC_Set_Value_From_String(id, 0x00020003, uid), "Error: Unable to add media storage SOP instance UID ")
    STEP(MC_Set_Value_From_String(id, 0x00080016, value), "Error: Unable to set SOP Class UID ")
    STEP(MC_Set_Value_From_String(id, 0x00080018, uid), "Error: Unable to set SOP instance UID ")
    STEP(MC_Set_Value_From_String(id, 0x00020016, "DCMKIT"), "Error: Unable to set meta data AET ")
}

void _ZOL_NRL_CloneFile(NorlunInstance *inst)
{
    // With quiet at 0 a failed read raises, so the result needs no test and the identifier below
    // is valid.
    _ZOL_NRL_ReadFile(inst, 1, 0);
    int id = inst->msgFileId;
    const char *name = norlunText(inst->fileName);
    // Only the name held by the toolkit changes. The source file stays untouched, and later writes
    // go to the new name.
    int st = MC_Reset_Filename(id, name);
    if (st != DTK_NORMAL_COMPLETION)
        say3(ZOL_MSG_LONGJMP, "Error: Failed to reset filename when cloning existing file ", name,
             MC_Error_Message(st));
    char value[66], uid[65];
    if (!_ZOL_NRL_CreateUID(uid, sizeof uid))
        say2(ZOL_MSG_LONGJMP, "Error: Unable to set meta data media storage SOP instance UID ", "no random bytes");
    // A clone is a new instance and gets a new UID in both places, while its SOP class and the
    // rest of its data set stay those of the source.
    STEP(MC_Set_Value_From_String(id, 0x00020003, uid),
         "Error: Unable to set meta data media storage SOP instance UID ")
    STEP(MC_Get_String_Config_Value(IMPLEMENTATION_VERSION, sizeof value, value),
         "Error: Unable to get impl version config value.  ")
    STEP(MC_Set_Value_From_String(id, 0x00020013, value), "Error: Unable to set meta data impl version ")
    STEP(MC_Get_String_Config_Value(IMPLEMENTATION_CLASS_UID, sizeof value, value),
         "Error: Unable to get impl UID config value.  ")
    STEP(MC_Set_Value_From_String(id, 0x00020012, value), "Error: Unable to set meta data impl UID ")
    STEP(MC_Set_Value_From_String(id, 0x00080018, uid), "Error: Unable to set SOP instance UID ")
    STEP(MC_Set_Value_From_String(id, 0x00020016, "DCMKIT"), "Error: Unable to set meta data AET ")
#undef STEP
}

// Writes the loaded object and then frees it. On success the identifier is -1 and the next use has
// to read the file again; on failure the object stays loaded and the temporary file is removed.
void _ZOL_NRL_WriteFile(NorlunInstance *inst)
{
    if (inst->msgFileId == -1)
        say1(ZOL_MSG_LONGJMP, "Error: File Id is null. ");
    const char *name = norlunText(inst->fileName);
    // The file is written beside its target and renamed over it once whole:
    // a failed write leaves the previous file as it was.
    char temp[ZOL_NRL_PATH_SIZE + 16];
    const char *slash = strrchr(name, '/');
    int dirLength = slash ? int(slash - name + 1) : 0;
    // The folder is kept because rename cannot move a file to another file system. The name
    // /data/a.dcm has a dirLength of 6 and gives /data/.a.dcm.XXXXXX; a plain a.dcm gives
    // .a.dcm.XXXXXX in the current folder.
    int n = snprintf(temp, sizeof temp, "%.*s.%s.XXXXXX", dirLength, name, slash ? slash + 1 : name);
    // A failed write leaves the object loaded as it was: the caller can mend
    // the cause (a folder, the space, a permission) and write it again.
    bool fits = n > 0 && size_t(n) < sizeof temp;
    int fd = fits ? mkstemp(temp) : -1;
    if (fd < 0)
        say2(ZOL_MSG_LONGJMP, "Error: Failed to write file ", strerror(fits ? errno : ENAMETOOLONG));
    // Only the file that mkstemp created is needed. The callback opens it again as an interpreter
    // unit.
    close(fd);
    // The meta header names the data set's SOP class and instance, whatever
    // was changed in the data set since the file was read or cloned.
    static const unsigned long kMetaOf[2][2] = {{0x00080016, 0x00020002}, {0x00080018, 0x00020003}};
    char before[2][66] = {};
    bool held[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        char uid[66] = {};
        // The present meta UIDs are remembered before they are overwritten, so that a failed write
        // can put them back.
        held[i] = MC_Get_Value_To_String(inst->msgFileId, kMetaOf[i][1], sizeof before[i], before[i]) ==
                  DTK_NORMAL_COMPLETION;
        // A UID that is missing or empty in the data set leaves the meta value as it is.
        if (MC_Get_Value_To_String(inst->msgFileId, kMetaOf[i][0], sizeof uid, uid) == DTK_NORMAL_COMPLETION && uid[0])
            MC_Set_Value_From_String(inst->msgFileId, kMetaOf[i][1], uid);
    }
    struct stat old;
    // Looked up before the write, as the rename replaces the old file and its permissions with it.
    bool replacing = stat(name, &old) == 0;
    WriteBlock wb{nullptr, ZOL_FILE_UNIT_NONE, temp};
    int st = MC_Write_File(inst->msgFileId, 0, &wb, _ZOL_NRL_FileObjToMedia);
    int closed = 1;
    // The unit is still unset when the callback was never called or could not open the file. A
    // failed close counts as a failed write, since data may reach the disk only then.
    if (wb.unit != ZOL_FILE_UNIT_NONE) {
        closed = ZOL_FileCloseUnit(wb.unit);
        wb.unit = ZOL_FILE_UNIT_NONE;
    }
    if (st == DTK_NORMAL_COMPLETION && !closed)
        st = DTK_WRITE_FAILED;
    if (st == DTK_NORMAL_COMPLETION) {
        mode_t mode;
        if (replacing) {
            mode = old.st_mode & 07777;
        } else {
            // The mask can only be read by setting it, so it is set to 0 and put back at once.
            // mkstemp creates files for the owner alone, so a new file needs its usual mode set:
            // with a mask of 027 it becomes 0640.
            mode_t mask = umask(0);
            umask(mask);
            mode = 0644 & ~mask;
        }
        // The mode is set before the rename, so the file appears under its final name with its
        // permissions already in place.
        if (chmod(temp, mode) != 0 || rename(temp, name) != 0)
            st = DTK_WRITE_FAILED;
    }
    if (st != DTK_NORMAL_COMPLETION) {
        unlink(temp);
        for (int i = 0; i < 2; ++i)
            if (held[i])
                MC_Set_Value_From_String(inst->msgFileId, kMetaOf[i][1], before[i]);
        say2(ZOL_MSG_LONGJMP, "Error: Failed to write file ", MC_Error_Message(st));
    }
    st = freeMsgFile(inst);
    if (st != DTK_NORMAL_COMPLETION)
        say2(ZOL_MSG_LONGJMP, "Error: Failed to free file - ", MC_Error_Message(st));
}

// Returns the toolkit's code for the transfer syntax in the meta group of the loaded file. The
// file must have been loaded before, as this does not read it.
int _ZOL_NRL_GetTransferSnytax(NorlunInstance *inst)
{
    char ts[66];
    const char *name = norlunText(inst->fileName);
    int st = MC_Get_Value_To_String(inst->msgFileId, 0x00020010, sizeof ts, ts);
    if (st != DTK_NORMAL_COMPLETION)
        say3(ZOL_MSG_LONGJMP, "Error: failed to get transfer syntax from file ", name, MC_Error_Message(st));
    int code = 0;
    st = MC_Get_Enum_From_Transfer_Syntax(ts, &code);
    if (st != DTK_NORMAL_COMPLETION)
        say3(ZOL_MSG_LONGJMP, "Error: failed to convert transfer syntax ", name, MC_Error_Message(st));
    return code;
}

void _ZOL_NRL_ChangeFilename(NorlunInstance *inst, const char *name)
{
    const char *old = norlunText(inst->fileName);
    if (inst->fileMode == 0)
        say2(ZOL_MSG_LONGJMP,
             "Error: Can not change the file name on file that was opened as a read only object ", old);
    if (inst->msgFileId != -1) {
        // The toolkit's name is changed before the instance's. If that fails the error raises
        // here, and both still carry the old name.
        int st = MC_Reset_Filename(inst->msgFileId, name);
        if (st != DTK_NORMAL_COMPLETION)
            say4(ZOL_MSG_LONGJMP, "Error: Failed to change file (old/new) ", old, name, MC_Error_Message(st));
    }
    ZOL_StrStore(&inst->fileName, name);
}

void _ZOL_NRL_FreeFiles(NorlunInstance *inst)
{
    // An instance whose INIT ended before it set the identifier holds 0.
    if (inst->msgFileId <= 0) {
        inst->msgFileId = -1;
        return;
    }
    int st = freeMsgFile(inst);
    // Informational only: this runs when the object is destroyed, and a failed free must not stop
    // that.
    if (st != DTK_NORMAL_COMPLETION)
        say2(ZOL_MSG_INFO, "Warning: Free file failed ", MC_Error_Message(st));
}

// ---- methods ----

} // extern "C"

namespace {

struct InitKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    int cloneGiven;
    ZOL_STRING clone;
    int createGiven;
    ZOL_LONG create;
    ZOL_LONG nonConforming;
    ZOL_INT noPixelData;
    int sopGiven;
    ZOL_STRING sopClass;
};
// The pointers in this table are offsets into InitKW and not addresses; ZOL_KWProcessByOffset
// applies them to the caller's own kw. The rows stand in character order, in which N comes before
// the underscore, so NON_CONFORMING precedes NO_PIXEL_DATA; a new keyword belongs in its place.
ZOL_KW_PAR init_kw[] = {
    {"CLONE", ZOL_TYP_STRING, 1, 0, reinterpret_cast<int *>(offsetof(InitKW, cloneGiven)),
     reinterpret_cast<char *>(offsetof(InitKW, clone))},
    {"CREATE", ZOL_TYP_LONG, 1, 0, reinterpret_cast<int *>(offsetof(InitKW, createGiven)),
     reinterpret_cast<char *>(offsetof(InitKW, create))},
    {"NON_CONFORMING", ZOL_TYP_LONG, 1, 0, nullptr, reinterpret_cast<char *>(offsetof(InitKW, nonConforming))},
    {"NO_PIXEL_DATA", ZOL_TYP_INT, 1, 0, nullptr, reinterpret_cast<char *>(offsetof(InitKW, noPixelData))},
    {"SOP_CLASS", ZOL_TYP_STRING, 1, 0, reinterpret_cast<int *>(offsetof(InitKW, sopGiven)),
     reinterpret_cast<char *>(offsetof(InitKW, sopClass))},
    ZOL_KW_END_ROW};

} // namespace

extern "C" {

ZOL_VPTR ZOL_ffNORLUNInit(int argc, ZOL_VPTR argv[], char *argk)
{
    InitKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, init_kw, nullptr, 1, &kw);
    NorlunInstance *inst = norlunInstance(argv[0]);
    ZOL_StrStore(&inst->appName, "DCMKIT");
    inst->appId = _ZOL_g_iAppId;
    ++_ZOL_g_lInstanceCnt;
    // Set before the first check that can raise, so that CLEANUP sees an object without a file.
    inst->msgFileId = -1;
    inst->nonConforming = kw.nonConforming != 0 ? 1 : 0;
    ZOL_VPTR nameArg = argv[1];
    if (!nameArg || nameArg->type != ZOL_TYP_STRING || (nameArg->flags & ZOL_V_NOT_SCALAR))
        say1(ZOL_MSG_LONGJMP, "Error: The filename argument must be a parameter.");
    ZOL_StrStore(&inst->fileName, norlunText(nameArg->value.str));
    const char *name = norlunText(inst->fileName);
    // Mode 0 is an existing file opened for reading only, 1 a clone and 2 a new file. CREATE=0
    // counts as not creating, yet together with CLONE it is still refused below, because that test
    // asks whether the keyword was given.
    int mode = 0;
    if (kw.cloneGiven)
        mode = 1;
    if (kw.createGiven && kw.create != 0)
        mode = 2;
    inst->fileMode = mode;
    if (kw.cloneGiven && kw.createGiven)
        say1(ZOL_MSG_LONGJMP, "Error: the clone and create keywords are mutually exclusive.");
    if (mode != 2 && kw.sopGiven)
        say1(ZOL_MSG_LONGJMP, "Error: When providing the SOP_CLASS keyword you must also supply the Create keyword.");
    if (mode == 0 && !ZOL_FileOpExists(name))
        say2(ZOL_MSG_LONGJMP, "Error: Unable to locate file (filename argument) ", name);
    // A clone or a new file may not start on a name that is in use. Later commits of the same
    // object may replace the file, since this is tested at INIT only.
    if (mode != 0 && ZOL_FileOpExists(name))
        say2(ZOL_MSG_LONGJMP, "Error: File already exists (filename argument)", name);
    if (mode == 1) {
        const char *clone = norlunText(kw.clone);
        if (!ZOL_FileOpExists(clone))
            say2(ZOL_MSG_LONGJMP, "Error: Unable to locate file (CLONE keyword) ", clone);
        ZOL_StrStore(&inst->fileCloned, clone);
    }
    if (kw.sopGiven)
        ZOL_StrStore(&inst->sopClass, norlunText(kw.sopClass));
    if (mode == 2 && !kw.sopGiven)
        say1(ZOL_MSG_LONGJMP, "Error: When creating a new file you must set the SOP_CLASS keyword.");
    inst->noPixelData = kw.noPixelData != 0 ? 1 : 0;
    if (inst->noPixelData && kw.createGiven)
        say1(ZOL_MSG_LONGJMP, "Error: The Create and No_Pixel_Data keywords are exclusive.");
    if (inst->noPixelData && kw.cloneGiven)
        say1(ZOL_MSG_LONGJMP, "Error: The Clone and No_Pixel_Data keywords are exclusive.");
    // The three loaders run with errors that raise, so the return value of 1 at the end means that
    // a file object is loaded.
    if (mode == 0)
        _ZOL_NRL_ReadFile(inst, 0, 0);
    else if (mode == 2)
        _ZOL_NRL_CreateNewFile(inst);
    else
        _ZOL_NRL_CloneFile(inst);
    // Comes last because the keyword strings are used up to here; what the object keeps of them
    // was copied with ZOL_StrStore.
    if (kw._free)
        ZOL_KWFree();
    return ZOL_GettmpLong(1);
}

void ZOL_ffNORLUNCleanup(int, ZOL_VPTR argv[], char *) { _ZOL_NRL_FreeFiles(norlunInstance(argv[0])); }

void ZOL_ffNORLUNCommit(int, ZOL_VPTR argv[], char *)
{
    NorlunInstance *inst = norlunInstance(argv[0]);
    // A file opened in mode 0 is not written back. NO_PIXEL_DATA is accepted in that mode only, so
    // an object loaded without its pixels cannot replace a complete file.
    if (inst->fileMode == 0)
        say2(ZOL_MSG_LONGJMP, "Error: Can not overwrite the original input file.", norlunText(inst->fileName));
    // A committed object is read again from the written file.
    _ZOL_NRL_ReadFile(inst, 0, 0);
    // The write frees the loaded object, so a second COMMIT starts from what the first one put on
    // disk.
    _ZOL_NRL_WriteFile(inst);
}

} // extern "C"
