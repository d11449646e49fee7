// Encapsulated pixel data of a file: fragments made into frames and each
// frame decoded by the layer's JPEG / JPEG 2000 decompressor, for a fixed
// image geometry.
//
// Input: byte 0 chooses the syntax (% 5) and the geometry (/ 5 % 5); byte 1
// the number of frames (1 to 3, low two bits) and whether the first fragment
// is the Basic Offset Table (bit 2); then fragments, each a 2-byte little
// endian length and its bytes (at most 8; the last takes what is left).
#include "dicomtk/dicomtk.h"
#include "fuzz_common.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Image {
    unsigned rows, cols, spp, bitsAllocated, bitsStored, pixelRepresentation;
    const char *photometric;
};

const Image kImages[] = {
    {16, 16, 1, 8, 8, 0, "MONOCHROME2"},
    {16, 16, 1, 16, 12, 0, "MONOCHROME2"},
    {16, 16, 1, 16, 16, 1, "MONOCHROME2"},
    {8, 8, 3, 8, 8, 0, "RGB"},
    {8, 8, 3, 8, 8, 0, "YBR_FULL_422"},
};
const char *kSyntaxes[] = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.70",
                           "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"};

void u16(std::string &b, unsigned v)
{
    b += char(v & 0xFF);
    b += char((v >> 8) & 0xFF);
}

void u32(std::string &b, uint32_t v)
{
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
}

// An explicit VR little endian element with a short length.
void element(std::string &b, unsigned group, unsigned elem, const char *vr, const std::string &value)
{
    u16(b, group);
    u16(b, elem);
    b += vr;
    u16(b, unsigned(value.size()));
    b += value;
}

std::string us(unsigned v)
{
    std::string s;
    u16(s, v);
    return s;
}

std::string even(std::string s, char pad)
{
    if (s.size() % 2)
        s += pad;
    return s;
}

void item(std::string &b, const std::string &data)
{
    u16(b, 0xFFFE);
    u16(b, 0xE000);
    std::string d = even(data, '\0');
    u32(b, uint32_t(d.size()));
    b += d;
}

int readAll(char *, void *user, int *size, void **data, int, int *last)
{
    auto *s = static_cast<std::string *>(user);
    *size = int(s->size());
    *data = s->data();
    *last = 1;
    return DTK_NORMAL_COMPLETION;
}

struct Seen {
    unsigned long frameBytes;
    unsigned long got = 0;
    uint64_t sum = 0;
};

int receive(int, unsigned long, void *user, int size, void *data, int first, int)
{
    auto *s = static_cast<Seen *>(user);
    if (first)
        s->got = 0;
    s->got += unsigned(size);
    // A decoded frame is exactly the image's frame, never more.
    if (s->got > s->frameBytes)
        __builtin_trap();
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (int i = 0; i < size; i += 64)
        s->sum += p[i];
    return DTK_NORMAL_COMPLETION;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = [] {
        MC_Set_MergeINI(DICOMTK_CFG);
        return MC_Library_Initialization(nullptr, nullptr, nullptr) == DTK_NORMAL_COMPLETION;
    }();
    if (!started || size < 2)
        return 0;
    const char *syntax = kSyntaxes[data[0] % 5];
    const Image &im = kImages[(data[0] / 5) % 5];
    unsigned frames = 1 + (data[1] & 3) % 3;
    bool table = data[1] & 4;
    std::vector<std::string> frags;
    size_t at = 2;
    while (at < size && frags.size() < 8) {
        size_t n = size - at;
        if (frags.size() < 7 && n >= 2) {
            size_t len = size_t(data[at]) | size_t(data[at + 1]) << 8;
            at += 2;
            n = std::min(len, size - at);
        }
        frags.emplace_back(reinterpret_cast<const char *>(data + at), n);
        at += n;
    }

    std::string f(128, '\0');
    f += "DICM";
    element(f, 0x0002, 0x0010, "UI", even(syntax, '\0'));
    element(f, 0x0028, 0x0002, "US", us(im.spp));
    element(f, 0x0028, 0x0004, "CS", even(im.photometric, ' '));
    element(f, 0x0028, 0x0008, "IS", even(std::to_string(frames), ' '));
    element(f, 0x0028, 0x0010, "US", us(im.rows));
    element(f, 0x0028, 0x0011, "US", us(im.cols));
    element(f, 0x0028, 0x0100, "US", us(im.bitsAllocated));
    element(f, 0x0028, 0x0101, "US", us(im.bitsStored));
    element(f, 0x0028, 0x0102, "US", us(im.bitsStored - 1));
    element(f, 0x0028, 0x0103, "US", us(im.pixelRepresentation));
    u16(f, 0x7FE0);
    u16(f, 0x0010);
    f += "OB";
    u16(f, 0);
    u32(f, 0xFFFFFFFF);
    size_t first = 0;
    if (table && !frags.empty()) {
        // Offsets are whole 32-bit words.
        std::string t = frags[0].substr(0, frags[0].size() / 4 * 4);
        item(f, t);
        first = 1;
    } else {
        item(f, "");
    }
    for (size_t i = first; i < frags.size(); ++i)
        item(f, frags[i]);
    u16(f, 0xFFFE);
    u16(f, 0xE0DD);
    u32(f, 0);

    int id = -1;
    if (MC_Create_Empty_File(&id, "fuzz.dcm") != DTK_NORMAL_COMPLETION)
        __builtin_trap();
    if (MC_Open_File(0, id, &f, readAll) == DTK_NORMAL_COMPLETION &&
        MC_Register_Compression_Callbacks(id, MC_Standard_Compressor, MC_Standard_Decompressor) ==
            DTK_NORMAL_COMPLETION) {
        Seen seen;
        seen.frameBytes = (unsigned long)im.rows * im.cols * im.spp * (im.bitsAllocated / 8);
        int st = MC_Get_Encapsulated_Value_To_Function(id, 0x7FE00010, &seen, receive);
        unsigned delivered = 0;
        while (st == DTK_END_OF_FRAME || st == DTK_NORMAL_COMPLETION) {
            if (seen.got != seen.frameBytes || ++delivered > frames)
                __builtin_trap();
            if (st == DTK_NORMAL_COMPLETION)
                break;
            st = MC_Get_Next_Encapsulated_Value_To_Function(id, 0x7FE00010, &seen, receive);
        }
        fuzz::Keep(seen.sum);
    }
    MC_Free_File(&id);
    return 0;
}
