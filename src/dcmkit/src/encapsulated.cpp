// Encapsulated pixel data through the toolkit's standard compressor: frames
// decoded into arrays and arrays encoded frame by frame, for the pixel
// methods and for the public tag reader and writer.
// Errors do not return: nothing with a destructor is live across a call that may raise.
#include "pixel.h"
#include "dicomtk/dicomtk.h"

#include <cstdio>
#include <cstring>

namespace {

// The samples of one frame of a colour-by-plane image, put colour-by-pixel.
void interleave(const char *planes, char *pixels, const ImgProps &p)
{
    uint64_t n = p.rows * p.columns, b = p.bytesPerSample;
    for (uint64_t s = 0; s < p.samples; ++s)
        for (uint64_t i = 0; i < n; ++i)
            memcpy(pixels + (i * p.samples + s) * b, planes + (s * n + i) * b, size_t(b));
}

// Geometry of a holder for the tag reader and writer: texts name the tag.
void holderProps(int holder, const char *tagText, ImgProps *p)
{
    struct Row {
        unsigned long tag;
        const char *text;
        bool optional;
        uint64_t *into;
    } rows[] = {
        {0x00280008, "Error: Failed to get number of frames for image (tag/err) ", true, &p->frames},
        {0x00280002, "Error: Failed to get number of samplesperpixel for image (tag/err) ", true, &p->samples},
        {0x00280100, "Error: Failed to get number of bits allocated for image (tag/err) ", false, &p->bitsAllocated},
        {0x00280010, "Error: Failed to get number of rows for image (tag/err) ", false, &p->rows},
        {0x00280011, "Error: Failed to get number of columns for image (tag/err) ", false, &p->columns},
    };
    memset(p, 0, sizeof *p);
    p->frames = 1;
    p->samples = 1;
    for (const Row &r : rows) {
        if (r.optional && !attributePresent(holder, r.tag))
            continue;
        unsigned long v = 0;
        int st = MC_Get_Value_To_ULongInt(holder, r.tag, &v);
        if (st != DTK_NORMAL_COMPLETION)
            say3(ZOL_MSG_LONGJMP, r.text, tagText, MC_Error_Message(st));
        *r.into = v;
    }
    p->bytesPerSample = p->bitsAllocated > 8 ? 2 : 1;
    unsigned __int128 frame = (unsigned __int128)p->rows * p->columns * p->bytesPerSample * p->samples;
    unsigned __int128 total = frame * p->frames;
    p->frameBytes = frame > kMaxArrayBytes ? kTooLarge : uint64_t(frame);
    p->totalBytes = total > kMaxArrayBytes ? kTooLarge : uint64_t(total);
}

} // namespace

int readEncapsulated(int holder, PixelWindow *w, const char *what, const char *registerText, const char *readText)
{
    int st = MC_Register_Compression_Callbacks(holder, MC_Standard_Compressor, MC_Standard_Decompressor);
    if (st != DTK_NORMAL_COMPLETION)
        return say3(ZOL_MSG_LONGJMP, registerText, what, MC_Error_Message(st)), 0;
    st = MC_Get_Encapsulated_Value_To_Function(holder, 0x7FE00010, w, pixelWindowReceiver);
    // Frames after the window are not decoded.
    while (st == DTK_END_OF_FRAME && w->seen < w->start + w->length)
        st = MC_Get_Next_Encapsulated_Value_To_Function(holder, 0x7FE00010, w, pixelWindowReceiver);
    if (st != DTK_NORMAL_COMPLETION && st != DTK_NO_MORE_VALUES && st != DTK_END_OF_FRAME)
        say3(ZOL_MSG_LONGJMP, readText, what, MC_Error_Message(st));
    return 1;
}

void writeEncapsulated(int holder, const char *data, uint64_t frameBytes, uint64_t frames, const char *what,
                       const char *const texts[4], bool tagTexts)
{
    // The tag writer's texts carry only the toolkit's text.
    auto fail = [&](const char *text, int st) {
        if (tagTexts)
            say2(ZOL_MSG_LONGJMP, text, MC_Error_Message(st));
        else
            say3(ZOL_MSG_LONGJMP, text, what, MC_Error_Message(st));
    };
    int st = MC_Register_Compression_Callbacks(holder, MC_Standard_Compressor, MC_Standard_Decompressor);
    if (st != DTK_NORMAL_COMPLETION)
        fail(texts[0], st);
    for (uint64_t f = 0; f < frames; ++f) {
        // No pad byte: a frame is exactly its geometry's length.
        ValueBlock block{data + f * frameBytes, (long long)frameBytes, 0x7FE00010, 0, {0, 0}, 0, 0};
        st = f == 0 ? MC_Set_Encapsulated_Value_From_Function(holder, 0x7FE00010, &block, _ZOL_NRL_CBSetValueFromBuffer)
                    : MC_Set_Next_Encapsulated_Value_From_Function(holder, 0x7FE00010, &block,
                                                                   _ZOL_NRL_CBSetValueFromBuffer);
        if (st != DTK_NORMAL_COMPLETION)
            fail(texts[f == 0 ? 1 : 2], st);
    }
    st = MC_Close_Encapsulated_Value(holder, 0x7FE00010);
    if (st != DTK_NORMAL_COMPLETION)
        fail(texts[3], st);
}

void interleaveFrame(const char *planes, char *pixels, const ImgProps &p) { interleave(planes, pixels, p); }

extern "C" {

ZOL_VPTR _ZOL_NRL_GetValue_UnCompressPixelData(NorlunInstance *inst, const char *tagText, unsigned long tag,
                                               int holder)
{
    (void)tag;
    ImgProps p;
    holderProps(holder, tagText, &p);
    checkGeometry(inst, p);
    if (p.totalBytes > kMaxArrayBytes)
        say2(ZOL_MSG_LONGJMP, "Error: Image is too large for an array (file) ", norlunText(inst->fileName));
    ZOL_VPTR result;
    char *data = p.bitsAllocated <= 8
                     ? ZOL_MakeTempVector(ZOL_TYP_BYTE, ZOL_MEMINT(p.totalBytes), 1, &result)
                     : ZOL_MakeTempVector(ZOL_TYP_INT, ZOL_MEMINT(p.totalBytes / 2), 1, &result);
    PixelWindow w{0, p.totalBytes, 0, data};
    readEncapsulated(holder, &w, tagText, "Error: Failed to register compressor/decompressor (tag/err) ",
                     "Error: Failed to read compressed binary data (OB/OW) from file (tag/err) ");
    return result;
}

void _ZOL_NRL_SetValue_CompressPixelData(NorlunInstance *inst, const char *tagText, unsigned long tag, int holder,
                                         int vr, const char *vrName, ZOL_VPTR value)
{
    (void)tag;
    (void)vrName;
    ImgProps p;
    holderProps(holder, tagText, &p);
    uint64_t frames = p.frames;
    checkGeometry(inst, p);
    // Converted as the binary writer converts: BYTE for OB, INT for OW.
    ZOL_VPTR cv = ZOL_VarTypeConvert(value, vr == 24 ? ZOL_TYP_INT : ZOL_TYP_BYTE);
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(cv, &n, &data, 0);
    uint64_t bytes = uint64_t(n) * (vr == 24 ? 2 : 1);
    uint64_t frameLength = frames ? bytes / frames : 0;
    if (frameLength != p.frameBytes || bytes != p.totalBytes) {
        char lengths[160];
        snprintf(lengths, sizeof lengths, "frame length %llu of %llu bytes, the image's frames %llu bytes each",
                 (unsigned long long)frameLength, (unsigned long long)bytes, (unsigned long long)p.frameBytes);
        if (cv != value)
            ZOL_Deltmp(cv);
        say2(ZOL_MSG_LONGJMP, "Error: Failed to compress and set pixel data. ", lengths);
    }
    static const char *const texts[4] = {
        "Error: Failed to register compression callbacks ", "Error: Failed to compress and set pixel data. ",
        "Error: Failed to compress and set pixel data, where frame num > 1, ",
        "Error: Failed to close pixel data tag when setting compressed pixel data, "};
    writeEncapsulated(holder, data, frameLength, frames, tagText, texts, true);
    if (cv != value)
        ZOL_Deltmp(cv);
}

} // extern "C"
