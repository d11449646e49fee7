// A DICOM file read as the file object reads it: the file opened through
// the layer in chunks, every attribute's values read (strings, numbers,
// binary values, the items of sequences, in depth), then the pixel data as
// GETPIXELDATA takes it (native bytes, or each encapsulated frame through
// the layer's decompressor).
//
// Input: byte 0 chooses the chunk size the file is handed over in (low seven
// bits: 0 the whole file at once, else that many 256-byte blocks) and, with
// its top bit, whether the file object's name names a file of the input's
// size (a memory file), as a file on disk does, or nothing; the rest is the
// file, preamble and "DICM" included; without "DICM" it is read as a data
// set without preamble in each native syntax. A file is also read up to its
// pixel data. The seeds are DICOM files of every syntax, and data sets with
// elements out of tag order or given twice.
#include "dicomtk/dicomtk.h"
#include "fuzz_common.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

struct Input {
    const char *data;
    size_t size, at, chunk;
};

int readChunks(char *, void *user, int *size, void **data, int, int *last)
{
    auto *in = static_cast<Input *>(user);
    size_t n = in->chunk ? std::min(in->chunk, in->size - in->at) : in->size - in->at;
    *data = const_cast<char *>(in->data + in->at);
    *size = int(n);
    in->at += n;
    *last = in->at >= in->size ? 1 : 0;
    return DTK_NORMAL_COMPLETION;
}

int receive(int, unsigned long, void *user, int size, void *data, int, int)
{
    auto *sum = static_cast<uint64_t *>(user);
    const auto *p = static_cast<const uint8_t *>(data);
    for (int i = 0; i < size; i += 61)
        *sum += p[i];
    *sum += unsigned(size);
    return DTK_NORMAL_COMPLETION;
}

const int kSQ = 27;

bool binary(int vr) { return vr == 22 || vr == 23 || vr == 24 || vr == 26; }

// Every attribute of a data set or item, and the items of its sequences.
void readAll(int id, int depth, uint64_t &sum)
{
    unsigned long tag = 0;
    int vr = 0, count = 0;
    for (int st = MC_Get_First_Attribute(id, &tag, &vr, &count); st == DTK_NORMAL_COMPLETION;
         st = MC_Get_Next_Attribute(id, &tag, &vr, &count)) {
        sum += tag + unsigned(vr) + unsigned(count);
        if (tag == 0x7FE00010)
            continue; // read as pixel data below
        if (vr == kSQ) {
            if (depth >= 8)
                continue;
            long item = 0;
            for (int k = 0, s = MC_Get_Value_To_LongInt(id, tag, &item); s == DTK_NORMAL_COMPLETION && k < 64;
                 ++k, s = MC_Get_Next_Value_To_LongInt(id, tag, &item))
                readAll(int(item), depth + 1, sum);
            continue;
        }
        if (binary(vr)) {
            MC_Get_Value_To_Function(id, tag, &sum, receive);
            continue;
        }
        char text[1024];
        for (int k = 0, s = MC_Get_Value_To_String(id, tag, sizeof text, text); s == DTK_NORMAL_COMPLETION && k < 64;
             ++k, s = MC_Get_Next_Value_To_String(id, tag, sizeof text, text))
            sum += strlen(text);
        double d = 0;
        if (MC_Get_Value_To_Double(id, tag, &d) == DTK_NORMAL_COMPLETION && d == d)
            sum += uint64_t(d != 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = [] {
        MC_Set_MergeINI(DICOMTK_CFG);
        return MC_Library_Initialization(nullptr, nullptr, nullptr) == DTK_NORMAL_COMPLETION;
    }();
    if (!started || size < 1)
        return 0;
    Input in{reinterpret_cast<const char *>(data + 1), size - 1, 0, size_t(data[0] & 0x7F) * 256};
    int fd = (data[0] & 0x80) ? fuzz::MemoryFile("dicom", data + 1, size - 1) : -1;
    std::string name = fd >= 0 ? "/proc/self/fd/" + std::to_string(fd) : "/nonexistent/fuzz.dcm";
    int id = -1;
    if (MC_Create_Empty_File(&id, name.c_str()) != DTK_NORMAL_COMPLETION)
        __builtin_trap();
    uint64_t sum = 0;
    int opened = MC_Open_File(0, id, &in, readChunks);
    if (opened == DTK_INVALID_DICM_PREFIX) {
        // No preamble: a bare data set, tried in each native syntax as the
        // file object tries it.
        for (int syntax : {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN}) {
            int msg = -1;
            if (MC_Open_Empty_Message(&msg) != DTK_NORMAL_COMPLETION)
                __builtin_trap();
            in.at = 0;
            unsigned long errTag = 0;
            if (MC_Stream_To_Message(msg, 0x00080000, 0xFFFFFFFF, syntax, &errTag, &in, readChunks) ==
                DTK_NORMAL_COMPLETION)
                readAll(msg, 0, sum);
            MC_Free_Message(&msg);
        }
    }
    if (opened != DTK_INVALID_DICM_PREFIX) {
        // Read up to the pixel data, as NO_PIXEL_DATA and a clone's SOP class are.
        int head = -1;
        if (MC_Create_Empty_File(&head, name.c_str()) != DTK_NORMAL_COMPLETION)
            __builtin_trap();
        in.at = 0;
        unsigned long errTag = 0;
        if (MC_Open_File_Upto_Tag(0, head, &in, 0x7FE00000, &errTag, readChunks) == DTK_NORMAL_COMPLETION)
            readAll(head, 0, sum);
        MC_Free_File(&head);
    }
    if (opened == DTK_NORMAL_COMPLETION) {
        readAll(id, 0, sum);
        char syntax[66] = {};
        int code = 0;
        if (MC_Get_Value_To_String(id, 0x00020010, sizeof syntax, syntax) == DTK_NORMAL_COMPLETION &&
            MC_Get_Enum_From_Transfer_Syntax(syntax, &code) == DTK_NORMAL_COMPLETION) {
            // Native pixel data as bytes; encapsulated, frame by frame decoded.
            if (MC_Get_Value_To_Function(id, 0x7FE00010, &sum, receive) != DTK_NORMAL_COMPLETION &&
                MC_Register_Compression_Callbacks(id, MC_Standard_Compressor, MC_Standard_Decompressor) ==
                    DTK_NORMAL_COMPLETION) {
                int st = MC_Get_Encapsulated_Value_To_Function(id, 0x7FE00010, &sum, receive);
                for (int frames = 0; st == DTK_END_OF_FRAME && frames < 16; ++frames)
                    st = MC_Get_Next_Encapsulated_Value_To_Function(id, 0x7FE00010, &sum, receive);
            }
        }
    }
    MC_Free_File(&id);
    if (fd >= 0)
        close(fd);
    fuzz::Keep(sum);
    return 0;
}
