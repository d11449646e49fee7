// The file object's pixel data as arrays: image properties, row flipping,
// GETPIXELDATA and SETPIXELDATA with their reading and writing of frames.
// Errors do not return: nothing with a destructor is live across a call that may raise.
#include "pixel.h"
#include "dicomtk/dicomtk.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

const unsigned long kPixelData = 0x7FE00010;
const unsigned long kPixelGroupLength = 0x7FE00000;
// The longest value DICOM can hold (a 32-bit length, 0xFFFFFFFF being "undefined").
const uint64_t kMaxValueBytes = 0xFFFFFFFEull;

// a x b, held at kTooLarge past 2^62.
uint64_t mulSat(uint64_t a, uint64_t b)
{
    unsigned __int128 r = (unsigned __int128)a * b;
    return r > (unsigned __int128)(uint64_t(1) << 62) ? kTooLarge : uint64_t(r);
}

const char *fileOf(NorlunInstance *inst) { return norlunText(inst->fileName); }

// The file's transfer syntax UID as text, for messages.
void syntaxUid(NorlunInstance *inst, char uid[66])
{
    memset(uid, 0, 66);
    MC_Get_Value_To_String(inst->msgFileId, 0x00020010, 66, uid);
}

// Attribute values that SETPIXELDATA's keywords are about to write.
struct Overrides {
    bool given[7];
    uint64_t value[7]; // frames, samples, bits allocated, rows, columns, pixel representation, planar
};

const unsigned long kPropTags[7] = {0x00280008, 0x00280002, 0x00280100, 0x00280010,
                                    0x00280011, 0x00280103, 0x00280006};
const char *kPropErrors[7] = {
    "Error: Failed to get number of frames for image (file/err) ",
    "Error: Failed to get samples per pixel for image (file/err) ",
    "Error: Failed to get number of bits allocated for image (file/err) ",
    "Error: Failed to get number of rows for image (file/err) ",
    "Error: Failed to get number of columns for image (file/err) ",
    "Error: Failed to get value for pixel representation (file/err) ",
    "Error: Failed to get value for planar configuration (file/err) ",
};

void readProps(NorlunInstance *inst, const Overrides *o, ImgProps *p)
{
    uint64_t v[7] = {1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 7; ++i) {
        if (o && o->given[i]) {
            v[i] = o->value[i];
            continue;
        }
        bool optional = i == 0 || i >= 5;
        if (optional && !attributePresent(inst->msgFileId, kPropTags[i]))
            continue;
        unsigned long x = 0;
        int st = MC_Get_Value_To_ULongInt(inst->msgFileId, kPropTags[i], &x);
        if (st != DTK_NORMAL_COMPLETION)
            say3(ZOL_MSG_LONGJMP, kPropErrors[i], fileOf(inst), MC_Error_Message(st));
        v[i] = x;
    }
    p->frames = v[0];
    p->samples = v[1];
    p->bitsAllocated = v[2];
    p->rows = v[3];
    p->columns = v[4];
    p->pixelRep = v[5];
    p->planar = v[6];
    p->bytesPerSample = p->bitsAllocated > 8 ? 2 : 1;
    p->frameBytes = mulSat(mulSat(mulSat(p->rows, p->columns), p->bytesPerSample), p->samples);
    p->totalBytes = mulSat(p->frameBytes, p->frames);
}

} // namespace

int pixelWindowReceiver(int, unsigned long, void *user, int size, void *data, int, int)
{
    auto *w = static_cast<PixelWindow *>(user);
    if (size < 0)
        return DTK_CALLBACK_CANNOT_COMPLY;
    uint64_t a = w->seen, b = a + uint64_t(size);
    uint64_t end = w->start + w->length;
    uint64_t lo = a > w->start ? a : w->start, hi = b < end ? b : end;
    if (lo < hi && data)
        memcpy(w->dest + (lo - w->start), static_cast<const char *>(data) + (lo - a), size_t(hi - lo));
    w->seen = b;
    return DTK_NORMAL_COMPLETION;
}

namespace {

// The syntax of the loaded file; an unsupported one is refused with `text`.
int usableSyntax(NorlunInstance *inst, const char *text)
{
    int syntax = _ZOL_NRL_GetTransferSnytax(inst);
    if (_ZOL_NRL_GetSyntaxClass(syntax) == ZOL_NRL_SYNTAX_UNSUPPORTED) {
        char uid[66];
        syntaxUid(inst, uid);
        say4(ZOL_MSG_LONGJMP, text, fileOf(inst), uid, _ZOL_NRL_GetSyntaxDescription(syntax));
    }
    return syntax;
}

void tooLarge(NorlunInstance *inst, uint64_t bytes)
{
    if (bytes > kMaxArrayBytes)
        say2(ZOL_MSG_LONGJMP, "Error: Image is too large for an array (file) ", fileOf(inst));
}

// SETPIXELDATA's checks of the value against the geometry, before anything is written.
void checkPixelValue(NorlunInstance *inst, ZOL_VPTR value, int oneFrame, uint64_t frame, const ImgProps &p,
                     int syntax)
{
    checkGeometry(inst, p);
    if (oneFrame && frame >= p.frames)
        say1(ZOL_MSG_LONGJMP, "Error: Failed frame number is out of range.");
    if (oneFrame && p.frames >= 2 && _ZOL_NRL_GetSyntaxClass(syntax) == ZOL_NRL_SYNTAX_LOSSY) {
        char uid[66];
        syntaxUid(inst, uid);
        say4(ZOL_MSG_LONGJMP,
             "Error: Can not write a single frame into a multi-frame image that uses lossy jpeg compression "
             "(file/syntax/syntax) ",
             fileOf(inst), uid, _ZOL_NRL_GetSyntaxDescription(syntax));
    }
    if (!value || value->type == ZOL_TYP_UNDEF)
        say2(ZOL_MSG_LONGJMP, "Error: Passed in pixel data arguement is undefined (file) ", fileOf(inst));
    switch (value->type) {
    case ZOL_TYP_STRING: case ZOL_TYP_STRUCT: case ZOL_TYP_PTR: case ZOL_TYP_OBJREF:
        // Their bytes are descriptors and references, not samples.
        say2(ZOL_MSG_LONGJMP, "Error: Passed in pixel data arguement is not a numeric array (file) ", fileOf(inst));
    }
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(value, &n, &data, 0);
    uint64_t size = uint64_t(n) * uint64_t(ZOL_TypeSizeFunc(value->type));
    if (oneFrame || p.frames == 1) {
        if (size != p.frameBytes)
            say2(ZOL_MSG_LONGJMP,
                 "Error: Unable to set pixel data.  Passed in pixel data array length is not equal to the length of "
                 "one frame. (file)",
                 fileOf(inst));
    } else if (size != p.totalBytes) {
        say2(ZOL_MSG_LONGJMP,
             "Error: Unable to set pixel data.  Passed in pixel data array is not equal to the length of all the "
             "frames in this multi-frame image. (file)",
             fileOf(inst));
    }
}

// A US or IS keyword's value as the attribute will hold it; false when it
// cannot be told before writing (the write or the later read then fails).
bool predicted(ZOL_VPTR v, bool text, uint64_t &out)
{
    if (!v || v->type == ZOL_TYP_UNDEF)
        return false;
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    if (v->type == ZOL_TYP_STRING) {
        ZOL_VarGetData(v, &n, &data, 0);
        if (n < 1)
            return false;
        const char *s = norlunText(*reinterpret_cast<ZOL_STRING *>(data));
        char *end = nullptr;
        while (*s == ' ')
            ++s;
        if (*s < '0' || *s > '9')
            return false;
        unsigned long long x = strtoull(s, &end, 10);
        while (*end == ' ')
            ++end;
        if (*end)
            return false;
        out = text ? x : (x & 0xFFFF);
        return true;
    }
    if (!text) {
        ZOL_VPTR cv = ZOL_VarTypeConvert(v, ZOL_TYP_UINT);
        ZOL_VarGetData(cv, &n, &data, 0);
        out = n > 0 ? *reinterpret_cast<ZOL_UINT *>(data) : 0;
        if (cv != v)
            ZOL_Deltmp(cv);
        return n > 0;
    }
    ZOL_VPTR cv = ZOL_VarTypeConvert(v, ZOL_TYP_LONG64);
    ZOL_VarGetData(cv, &n, &data, 0);
    ZOL_LONG64 x = n > 0 ? *reinterpret_cast<ZOL_LONG64 *>(data) : -1;
    if (cv != v)
        ZOL_Deltmp(cv);
    if (x < 0)
        return false;
    out = uint64_t(x);
    return true;
}

} // namespace

bool attributePresent(int holder, unsigned long tag)
{
    unsigned long length = 0;
    int st = MC_Get_Value_Length(holder, tag, 1, &length);
    return st != DTK_ATTRIBUTE_NOT_FOUND && st != DTK_NULL_VALUE && st != DTK_NO_VALUE_YET;
}

void checkGeometry(NorlunInstance *inst, const ImgProps &p)
{
    bool shaped = (p.samples == 1 || p.samples == 3 || p.samples == 4) && (p.planar == 0 || p.planar == 1) &&
                  (p.bitsAllocated == 8 || p.bitsAllocated == 16) && p.rows > 0 && p.columns > 0 && p.frames > 0;
    if (!shaped)
        say2(ZOL_MSG_LONGJMP, "Error: Unsupported image geometry (file) ", fileOf(inst));
}

uint64_t readPixelBytes(NorlunInstance *inst, int syntax, const ImgProps &p, char *dest, uint64_t start,
                        uint64_t length)
{
    (void)p;
    PixelWindow w{start, length, 0, dest};
    if (_ZOL_NRL_GetSyntaxClass(syntax) != ZOL_NRL_SYNTAX_NATIVE) {
        readEncapsulated(inst->msgFileId, &w, fileOf(inst), "Error: Failed to register compressor/decompressor (file/err) ",
                         "Error: Failed to read pixel data from file (file/err) ");
        return w.seen;
    }
    int st = MC_Get_Value_To_Function(inst->msgFileId, kPixelData, &w, pixelWindowReceiver);
    if (st != DTK_NORMAL_COMPLETION)
        say3(ZOL_MSG_LONGJMP, "Error: Failed to read pixel data from file (file/err) ", fileOf(inst),
             MC_Error_Message(st));
    return w.seen;
}

namespace {

// Native YBR_FULL_422 holds two bytes (or words) a pixel: Y1 Y2 Cb Cr for
// each pair of pixels of a row. Expanded to three samples a pixel, the
// pair sharing its Cb and Cr, as YBR_FULL.
void expandYbr422(const char *in, char *out, uint64_t pairs, uint64_t bytesPerSample)
{
    const uint64_t b = bytesPerSample;
    for (uint64_t k = 0; k < pairs; ++k, in += 4 * b, out += 6 * b) {
        memcpy(out, in, b);              // Y1
        memcpy(out + b, in + 2 * b, 2 * b); // Cb Cr
        memcpy(out + 3 * b, in + b, b);  // Y2
        memcpy(out + 4 * b, in + 2 * b, 2 * b);
    }
}

bool isYbr422(NorlunInstance *inst)
{
    char photometric[68] = {};
    return MC_Get_Value_To_String(inst->msgFileId, 0x00280004, sizeof photometric, photometric) ==
               DTK_NORMAL_COMPLETION &&
           strcmp(photometric, "YBR_FULL_422") == 0;
}

} // namespace

extern "C" {

void _ZOL_NRL_GetImgProps(NorlunInstance *inst, ImgProps *props) { readProps(inst, nullptr, props); }

void _ZOL_NRL_FlipRows(NorlunInstance *inst, char *data, int oneFrame, const ImgProps *props, uint64_t frame,
                       uint64_t dataSize)
{
    (void)inst;
    const ImgProps &p = *props;
    if (p.rows < 2)
        return;
    uint64_t planes = p.planar == 1 ? p.samples : 1;
    uint64_t rowBytes = p.planar == 1 ? p.columns * p.bytesPerSample : p.columns * p.bytesPerSample * p.samples;
    uint64_t planeBytes = p.rows * rowBytes;
    uint64_t first = oneFrame ? frame : 0, last = oneFrame ? frame + 1 : p.frames;
    ZOL_VPTR holder = nullptr;
    char *row = static_cast<char *>(ZOL_GetScratch(&holder, ZOL_MEMINT(rowBytes), 1));
    for (uint64_t f = first; f < last; ++f) {
        for (uint64_t k = 0; k < planes; ++k) {
            unsigned __int128 at = (unsigned __int128)f * p.frameBytes + (unsigned __int128)k * planeBytes;
            if (at + planeBytes > dataSize) {
                if (holder)
                    ZOL_Deltmp(holder);
                say1(ZOL_MSG_LONGJMP, "Error: Address overrun error when flipping rows, dest > data");
            }
            char *plane = data + uint64_t(at);
            for (uint64_t j = 0, m = p.rows - 1; j < m; ++j, --m) {
                memcpy(row, plane + j * rowBytes, rowBytes);
                memcpy(plane + j * rowBytes, plane + m * rowBytes, rowBytes);
                memcpy(plane + m * rowBytes, row, rowBytes);
            }
        }
    }
    if (holder)
        ZOL_Deltmp(holder);
}

ZOL_VPTR _ZOL_NRL_GetPixelData(NorlunInstance *inst, int oneFrame, uint64_t frame, int keepOrder, uint64_t *count)
{
    ImgProps p;
    _ZOL_NRL_GetImgProps(inst, &p);
    // Decoded frames come colour-by-pixel, whatever a compressed file names.
    int cls = _ZOL_NRL_GetSyntaxClass(_ZOL_NRL_GetTransferSnytax(inst));
    if (cls == ZOL_NRL_SYNTAX_LOSSLESS || cls == ZOL_NRL_SYNTAX_LOSSY)
        p.planar = 0;
    checkGeometry(inst, p);
    if (oneFrame && frame >= p.frames)
        say1(ZOL_MSG_LONGJMP, "Error: Failed requested frame is out of range.");
    *count = oneFrame ? 1 : p.frames;
    uint64_t bytes = oneFrame ? p.frameBytes : p.totalBytes;
    tooLarge(inst, bytes);
    int syntax = usableSyntax(inst, "Error: Failed to get pixel data, unsupported compression format (file/syntax/syntax) ");
    int type = p.bytesPerSample == 1 ? ZOL_TYP_BYTE : p.pixelRep == 1 ? ZOL_TYP_INT : ZOL_TYP_UINT;
    ZOL_MEMINT dims[4];
    int n = 0;
    if (p.samples == 1) {
        dims[n++] = ZOL_MEMINT(p.columns);
        dims[n++] = ZOL_MEMINT(p.rows);
    } else if (p.planar == 0) {
        dims[n++] = ZOL_MEMINT(p.samples);
        dims[n++] = ZOL_MEMINT(p.columns);
        dims[n++] = ZOL_MEMINT(p.rows);
    } else {
        dims[n++] = ZOL_MEMINT(p.columns);
        dims[n++] = ZOL_MEMINT(p.rows);
        dims[n++] = ZOL_MEMINT(p.samples);
    }
    // A single-frame image is one plane, as FRAME gives it.
    if (!oneFrame && p.frames > 1)
        dims[n++] = ZOL_MEMINT(p.frames);
    ZOL_VPTR result;
    char *data = ZOL_MakeTempArray(type, n, dims, 1, &result);
    if (oneFrame && uint64_t(result->value.arr->arr_len) != p.frameBytes) {
        ZOL_Deltmp(result);
        say2(ZOL_MSG_LONGJMP, "Error: Calculated frame len not equal to length of the returned array (file) ",
             fileOf(inst));
    }
    // Native pixel data shorter than the geometry needs is refused (a
    // longer value, padding, is read as far as needed). With FRAME only
    // that frame's bytes are kept: no array of all frames is made.
    const char *shortText = "Error: Pixel data is shorter than the image geometry requires (file) ";
    if (cls == ZOL_NRL_SYNTAX_NATIVE && p.samples == 3 && isYbr422(inst)) {
        if (p.planar != 0 || p.columns % 2 != 0) {
            ZOL_Deltmp(result);
            say2(ZOL_MSG_LONGJMP, "Error: Unsupported image geometry (file) ", fileOf(inst));
        }
        uint64_t held = bytes / 3 * 2, heldFrame = p.frameBytes / 3 * 2;
        ZOL_VPTR holder = nullptr;
        char *in = static_cast<char *>(ZOL_GetScratch(&holder, ZOL_MEMINT(held), 1));
        uint64_t start = oneFrame ? mulSat(frame, heldFrame) : 0;
        if (readPixelBytes(inst, syntax, p, in, start, held) < start + held) {
            ZOL_Deltmp(holder);
            ZOL_Deltmp(result);
            say2(ZOL_MSG_LONGJMP, shortText, fileOf(inst));
        }
        expandYbr422(in, data, held / (4 * p.bytesPerSample), p.bytesPerSample);
        ZOL_Deltmp(holder);
    } else {
        uint64_t start = oneFrame ? mulSat(frame, p.frameBytes) : 0;
        if (readPixelBytes(inst, syntax, p, data, start, bytes) < start + bytes && cls == ZOL_NRL_SYNTAX_NATIVE) {
            ZOL_Deltmp(result);
            say2(ZOL_MSG_LONGJMP, shortText, fileOf(inst));
        }
    }
    if (!keepOrder)
        _ZOL_NRL_FlipRows(inst, data, oneFrame, &p, 0, bytes);
    return result;
}

void _ZOL_NRL_SetPixelData(NorlunInstance *inst, ZOL_VPTR value, int oneFrame, uint64_t frame, int keepOrder,
                           const ImgProps *props)
{
    const ImgProps &p = *props;
    int syntax = _ZOL_NRL_GetTransferSnytax(inst);
    int cls = _ZOL_NRL_GetSyntaxClass(syntax);
    checkPixelValue(inst, value, oneFrame, frame, p, syntax);
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(value, &n, &data, 0);
    uint64_t size = uint64_t(n) * uint64_t(ZOL_TypeSizeFunc(value->type));
    ZOL_VPTR holder = nullptr;
    char *bytes = data;
    bool compressed = cls == ZOL_NRL_SYNTAX_LOSSLESS || cls == ZOL_NRL_SYNTAX_LOSSY;
    ImgProps q = p; // the layout of the bytes written
    bool planarFirst = false;
    if (oneFrame && p.frames >= 2) {
        tooLarge(inst, p.totalBytes);
        if (cls == ZOL_NRL_SYNTAX_UNSUPPORTED)
            usableSyntax(inst, "Error: Failed to set pixel data, unsupported compression format (file/syntax/syntax) ");
        bytes = ZOL_MakeTempVector(ZOL_TYP_BYTE, ZOL_MEMINT(p.totalBytes), 1, &holder);
        readPixelBytes(inst, syntax, p, bytes, 0, p.totalBytes);
        if (compressed && p.samples > 1 && p.planar == 1) {
            // Decoded frames are colour-by-pixel: the new frame joins them so.
            interleaveFrame(data, bytes + frame * p.frameBytes, p);
            q.planar = 0;
            planarFirst = true;
        } else {
            memcpy(bytes + frame * p.frameBytes, data, size_t(p.frameBytes));
        }
        size = p.totalBytes;
    } else if (!keepOrder) {
        // Flipping works on a copy: the caller's array stays as it was.
        bytes = static_cast<char *>(ZOL_GetScratch(&holder, ZOL_MEMINT(size ? size : 1), 1));
        memcpy(bytes, data, size_t(size));
    }
    if (!keepOrder)
        _ZOL_NRL_FlipRows(inst, bytes, oneFrame, &q, frame, size);
    int vr = p.bytesPerSample == 1 ? 23 : 24;
    switch (cls) {
    case ZOL_NRL_SYNTAX_NATIVE: {
        if (size > kMaxValueBytes)
            say2(ZOL_MSG_LONGJMP, "Error: Pixel data longer than a DICOM value can hold (file) ", fileOf(inst));
        ValueBlock block{bytes, (long long)size, kPixelData, vr, {0, 0}, 0, 0};
        int st = MC_Set_Value_From_Function(inst->msgFileId, kPixelData, &block, _ZOL_NRL_CBSetValueFromBuffer);
        if (st != DTK_NORMAL_COMPLETION)
            say2(ZOL_MSG_LONGJMP, "Error: Failed to set pixel data (file)", fileOf(inst));
        break;
    }
    case ZOL_NRL_SYNTAX_UNSUPPORTED:
        usableSyntax(inst, "Error: Failed to set pixel data, unsupported compression format (file/syntax/syntax) ");
        break;
    default: {
        static const char *const texts[4] = {
            "Error: Failed to register compression callbacks (file/err) ",
            "Error: Failed to compress and set pixel data. (file/err) ",
            "Error: Failed to compress and set pixel data, where frame num > 1, (file/err) ",
            "Error: Failed to close pixel data tag when setting compressed pixel data,(file/err) "};
        // The compressor takes colour-by-plane frames as (0028,0006) names them.
        if (planarFirst)
            MC_Set_Value_From_String(inst->msgFileId, 0x00280006, "0");
        writeEncapsulated(inst->msgFileId, bytes, p.frameBytes, p.frames, fileOf(inst), texts, false);
        // Compressed frames are colour-by-pixel.
        if (p.samples > 1)
            MC_Set_Value_From_String(inst->msgFileId, 0x00280006, "0");
    }
    }
    if (holder)
        ZOL_Deltmp(holder);
    if (inst->fileMode == 2)
        MC_Add_Standard_Attribute(inst->msgFileId, kPixelGroupLength);
}

void _ZOL_NRL_SetPixelDataSetup(NorlunInstance *inst, ZOL_VPTR value, int oneFrame, uint64_t frame, int keepOrder)
{
    ImgProps p;
    _ZOL_NRL_GetImgProps(inst, &p);
    if (inst->fileMode == 2 && oneFrame && p.frames >= 2) {
        unsigned long length = 0;
        int st = MC_Get_Value_Length(inst->msgFileId, kPixelData, 1, &length);
        if (st == DTK_NO_VALUE_YET || st == DTK_ATTRIBUTE_NOT_FOUND) {
            // A new multi-frame image written frame by frame: a place for every frame first.
            checkGeometry(inst, p);
            tooLarge(inst, p.totalBytes);
            if (frame >= p.frames)
                say1(ZOL_MSG_LONGJMP, "Error: Failed frame number is out of range.");
            ZOL_VPTR all;
            ZOL_MakeTempVector(ZOL_TYP_BYTE, ZOL_MEMINT(p.totalBytes), 0, &all);
            _ZOL_NRL_SetPixelData(inst, all, 0, 0, 1, &p);
            ZOL_Deltmp(all);
        }
    }
    _ZOL_NRL_SetPixelData(inst, value, oneFrame, frame, keepOrder, &p);
}

} // extern "C"

// ---- methods ----

namespace {

struct GetKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR count;
    int frameGiven;
    ZOL_ULONG frame;
    ZOL_INT order;
};
ZOL_KW_PAR get_kw[] = {
    {"COUNT", 0, 1, ZOL_KW_OUT, nullptr, reinterpret_cast<char *>(offsetof(GetKW, count))},
    {"FRAME", ZOL_TYP_ULONG, 1, 0, reinterpret_cast<int *>(offsetof(GetKW, frameGiven)),
     reinterpret_cast<char *>(offsetof(GetKW, frame))},
    {"ORDER", ZOL_TYP_INT, 1, 0, nullptr, reinterpret_cast<char *>(offsetof(GetKW, order))},
    ZOL_KW_END_ROW};

// SETPIXELDATA's attribute keywords, in the order they are written.
struct Attr {
    const char *tag, *vr;
    int prop; // index in Overrides, -1 for none
};
const Attr kSetAttrs[8] = {{"0028,0100", "US", 2}, {"0028,0011", "US", 4}, {"0028,0008", "IS", 0},
                           {"0028,0103", "US", 5}, {"0028,0006", "US", 6}, {"0028,0010", "US", 3},
                           {"0028,0002", "US", 1}, {"0028,0004", "CS", -1}};

struct SetKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR attrs[8];
    int frameGiven;
    ZOL_ULONG frame;
    ZOL_INT order;
};
#define ATTR_ROW(name, i) {name, 0, 1, ZOL_KW_VIN, nullptr, reinterpret_cast<char *>(offsetof(SetKW, attrs) + (i) * sizeof(ZOL_VPTR))}
ZOL_KW_PAR set_kw[] = {
    ATTR_ROW("BITS_ALLOCATED", 0),
    ATTR_ROW("COLUMNS", 1),
    {"FRAME", ZOL_TYP_ULONG, 1, 0, reinterpret_cast<int *>(offsetof(SetKW, frameGiven)),
     reinterpret_cast<char *>(offsetof(SetKW, frame))},
    ATTR_ROW("NUMBER_OF_FRAMES", 2),
    {"ORDER", ZOL_TYP_INT, 1, 0, nullptr, reinterpret_cast<char *>(offsetof(SetKW, order))},
    ATTR_ROW("PHOTOMETRIC_INTERPRETATION", 7),
    ATTR_ROW("PIXEL_REPRESENTATION", 3),
    ATTR_ROW("PLANAR_CONFIGURATION", 4),
    ATTR_ROW("ROWS", 5),
    ATTR_ROW("SAMPLES_PER_PIXEL", 6),
    ZOL_KW_END_ROW};
#undef ATTR_ROW

NorlunInstance *loadedFile(ZOL_VPTR obj)
{
    NorlunInstance *inst = norlunInstance(obj);
    if (inst->noPixelData)
        say2(ZOL_MSG_LONGJMP,
             "Error: File was opened with the NO_PIXEL_DATA keyword set so the pixel data is not accessible. (file)",
             fileOf(inst));
    _ZOL_NRL_ReadFile(inst, 0, 0);
    return inst;
}

} // namespace

extern "C" {

ZOL_VPTR ZOL_ffNORLUNGetPixelData(int argc, ZOL_VPTR argv[], char *argk)
{
    GetKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, get_kw, nullptr, 1, &kw);
    NorlunInstance *inst = loadedFile(argv[0]);
    uint64_t count = 0;
    ZOL_VPTR result = _ZOL_NRL_GetPixelData(inst, kw.frameGiven, kw.frame, kw.order != 0, &count);
    if (kw.count)
        ZOL_VarCopy(ZOL_GettmpULong(ZOL_ULONG(count)), kw.count);
    if (kw._free)
        ZOL_KWFree();
    return result;
}

void ZOL_ffNORLUNSetPixelData(int argc, ZOL_VPTR argv[], char *argk)
{
    SetKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, set_kw, nullptr, 1, &kw);
    NorlunInstance *inst = norlunInstance(argv[0]);
    _ZOL_NRL_ReadFile(inst, 0, 0);
    ZOL_VPTR value = argc > 1 ? argv[1] : nullptr;
    // The array is judged against the geometry the keywords will give before
    // any attribute is written: a refused call leaves the data set as it was.
    Overrides o{};
    for (const Attr &a : kSetAttrs) {
        ZOL_VPTR v = kw.attrs[&a - kSetAttrs];
        if (a.prop >= 0 && v && v->type != ZOL_TYP_UNDEF)
            o.given[a.prop] = predicted(v, a.prop == 0, o.value[a.prop]);
    }
    ImgProps p;
    readProps(inst, &o, &p);
    int syntax = _ZOL_NRL_GetTransferSnytax(inst);
    checkPixelValue(inst, value, kw.frameGiven, kw.frame, p, syntax);
    for (const Attr &a : kSetAttrs) {
        ZOL_VPTR v = kw.attrs[&a - kSetAttrs];
        if (v && v->type != ZOL_TYP_UNDEF)
            _ZOL_NRL_SetValue(inst, a.tag, a.vr, v, 0, 0, 0);
    }
    _ZOL_NRL_SetPixelDataSetup(inst, value, kw.frameGiven, kw.frame, kw.order != 0);
    if (kw._free)
        ZOL_KWFree();
}

} // extern "C"
