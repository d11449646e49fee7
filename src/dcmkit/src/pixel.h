// Pixel data of the file object: image properties, row flipping, reading
// and writing frames, the transfer syntax change and the properties.
#pragma once

#include "fileobj.h"

#include <cstdint>

// Image properties. Sizes are 64-bit: frame bytes times frames passes 4 GiB
// for large multi-frame images.
struct ImgProps {
    uint64_t frames, rows, columns, samples, bitsAllocated, pixelRep, planar;
    uint64_t bytesPerSample;
    uint64_t frameBytes; // rows x columns x bytes per sample x samples
    uint64_t totalBytes; // frame bytes x frames; kTooLarge when past every limit
};

// The largest array the interpreter makes, in bytes.
const uint64_t kMaxArrayBytes = uint64_t(1) << 40;
// A total that cannot be held: past kMaxArrayBytes.
const uint64_t kTooLarge = ~uint64_t(0);

extern "C" {
void _ZOL_NRL_GetImgProps(NorlunInstance *inst, ImgProps *props);
void _ZOL_NRL_FlipRows(NorlunInstance *inst, char *data, int oneFrame, const ImgProps *props, uint64_t frame,
                       uint64_t dataSize);
ZOL_VPTR _ZOL_NRL_GetPixelData(NorlunInstance *inst, int oneFrame, uint64_t frame, int keepOrder, uint64_t *count);
void _ZOL_NRL_SetPixelDataSetup(NorlunInstance *inst, ZOL_VPTR value, int oneFrame, uint64_t frame, int keepOrder);
void _ZOL_NRL_SetPixelData(NorlunInstance *inst, ZOL_VPTR value, int oneFrame, uint64_t frame, int keepOrder,
                           const ImgProps *props);
void _ZOL_NRL_ChangeXferSyntax(NorlunInstance *inst, const char *uid, int doNotMark);

ZOL_VPTR ZOL_ffNORLUNGetPixelData(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNSetPixelData(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNChangeTransferSyntax(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNSetProperty(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNGetProperty(int argc, ZOL_VPTR argv[], char *argk);
}

// Refuses, naming the file, an image without an array shape: samples per
// pixel other than 1, 3 or 4, planar configuration other than 0 or 1, bits
// allocated other than 8 or 16, or no rows, columns or frames.
void checkGeometry(NorlunInstance *inst, const ImgProps &p);

// Reads `length` bytes of the pixel data from byte `start` (all frames in
// file row order) into dest; bytes the data does not hold stay as they are.
// Gives the number of bytes the data delivered from its start (a value
// shorter than start + length is short).
uint64_t readPixelBytes(NorlunInstance *inst, int syntax, const ImgProps &p, char *dest, uint64_t start,
                    uint64_t length);

// Receives the bytes of the pixel data (all frames, one after another) and
// keeps those of one window.
struct PixelWindow {
    uint64_t start, length, seen;
    char *dest;
};
int pixelWindowReceiver(int id, unsigned long tag, void *user, int size, void *data, int first, int last);

// Encapsulated frames through the standard compressor. Reading decodes
// frames until the window is filled; `what` names the file or tag in the
// texts (register, read). Writing encodes `frames` frames of frameBytes;
// texts: register, first frame, further frames, close; tagTexts: the texts
// carry the toolkit's text only.
int readEncapsulated(int holder, PixelWindow *w, const char *what, const char *registerText, const char *readText);
void writeEncapsulated(int holder, const char *data, uint64_t frameBytes, uint64_t frames, const char *what,
                       const char *const texts[4], bool tagTexts);
// One frame of colour-by-plane samples put colour-by-pixel.
void interleaveFrame(const char *planes, char *pixels, const ImgProps &p);

extern "C" {
ZOL_VPTR _ZOL_NRL_GetValue_UnCompressPixelData(NorlunInstance *inst, const char *tagText, unsigned long tag,
                                               int holder);
void _ZOL_NRL_SetValue_CompressPixelData(NorlunInstance *inst, const char *tagText, unsigned long tag, int holder,
                                         int vr, const char *vrName, ZOL_VPTR value);
}

// Whether an attribute counts as present: its length query answers neither
// 4043, 4071 nor 4017.
bool attributePresent(int holder, unsigned long tag);
