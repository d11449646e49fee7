// The toolkit layer's frame codecs beside their references, on the same
// frames in the same run, pinned to one core:
//  - JPEG Lossless (.70) of a 100-frame 512 x 512 16-bit file made by
//    `dcmcjpeg +e1`: the layer reads the file and decodes every frame, beside
//    `dcmdjpeg` of the file; the layer encodes the native file's frames and
//    writes the file, beside `dcmcjpeg +e1`;
//  - JPEG 2000 (.90) of 20 of those frames: the layer decodes the frames of
//    its own file, beside OpenJPEG's API decoding the same codestreams from
//    memory; the layer encodes them, beside OpenJPEG's API with the same
//    parameters (only the codec calls are timed: file objects open).
// Prints the median of 5 rounds of each, alternating, and the ratios.
#include "dicomtk/dicomtk.h"
#include "dicomtest/peer.h"
#include "opj_gray16.h"
#include "pin_cores.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <openjpeg.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

const unsigned kRows = 512, kCols = 512;
const unsigned kFrames = 100, kJ2kFrames = 20;
const unsigned long kPixel = 0x7FE00010;

double seconds(const std::function<bool()> &f, bool &ok)
{
    auto t0 = std::chrono::steady_clock::now();
    ok = f() && ok;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool writeNative(const std::string &path, unsigned frames)
{
    std::vector<Uint16> px(size_t(kRows) * kCols * frames);
    size_t i = 0;
    for (unsigned f = 0; f < frames; ++f)
        for (unsigned y = 0; y < kRows; ++y)
            for (unsigned x = 0; x < kCols; ++x)
                px[i++] = Uint16(std::lround(2048 + 900 * std::sin(x / 31.0 + f * 0.1) + 900 * std::cos(y / 23.0) +
                                             ((x * 7 + y * 13 + f) % 5)));
    DcmFileFormat ff;
    DcmDataset *ds = ff.getDataset();
    char uid[100];
    ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid));
    ds->putAndInsertUint16(DCM_Rows, kRows);
    ds->putAndInsertUint16(DCM_Columns, kCols);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
    ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(frames).c_str());
    ds->putAndInsertUint16Array(DCM_PixelData, px.data(), Uint32(px.size()));
    return ff.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// A file read in chunks, as a caller streams it.
struct Chunks {
    std::ifstream in;
    std::vector<char> buf = std::vector<char>(4 << 20);
};

int readChunk(char *, void *user, int *size, void **data, int, int *last)
{
    auto *c = static_cast<Chunks *>(user);
    c->in.read(c->buf.data(), std::streamsize(c->buf.size()));
    *size = int(c->in.gcount());
    *data = c->buf.data();
    *last = c->in.eof() ? 1 : 0;
    return DTK_NORMAL_COMPLETION;
}

int openChunked(int id, const std::string &path)
{
    Chunks c;
    c.in.open(path, std::ios::binary);
    return MC_Open_File(0, id, &c, readChunk);
}

int writeTo(char *, void *user, int size, void *data, int, int)
{
    static_cast<std::ofstream *>(user)->write(static_cast<char *>(data), size);
    return DTK_NORMAL_COMPLETION;
}

// Where a native value's bytes are (the receiver gets them in one piece here).
int pointAt(int, unsigned long, void *user, int, void *data, int, int)
{
    *static_cast<const Uint8 **>(user) = static_cast<const Uint8 *>(data);
    return DTK_NORMAL_COMPLETION;
}

struct Sink {
    std::vector<Uint8> bytes;
};

int receive(int, unsigned long, void *user, int size, void *data, int, int)
{
    auto *s = static_cast<Sink *>(user);
    const Uint8 *p = static_cast<const Uint8 *>(data);
    s->bytes.insert(s->bytes.end(), p, p + size);
    return DTK_NORMAL_COMPLETION;
}

// Every frame of a file through the layer, decompressed or as stored.
bool layerRead(const std::string &path, bool decompress, std::vector<std::vector<Uint8>> *frames = nullptr)
{
    int id = -1;
    if (MC_Create_Empty_File(&id, path.c_str()) != DTK_NORMAL_COMPLETION)
        return false;
    bool ok = openChunked(id, path) == DTK_NORMAL_COMPLETION &&
              MC_Register_Compression_Callbacks(id, nullptr, decompress ? MC_Standard_Decompressor : nullptr) ==
                  DTK_NORMAL_COMPLETION;
    Sink s;
    s.bytes.reserve(size_t(kRows) * kCols * 2 * kFrames);
    int st = ok ? MC_Get_Encapsulated_Value_To_Function(id, kPixel, &s, receive) : 0;
    size_t start = 0;
    while (ok) {
        if (frames)
            frames->emplace_back(s.bytes.begin() + long(start), s.bytes.end());
        start = s.bytes.size();
        if (st != DTK_END_OF_FRAME)
            break;
        st = MC_Get_Next_Encapsulated_Value_To_Function(id, kPixel, &s, receive);
    }
    MC_Free_File(&id);
    return ok && st == DTK_NORMAL_COMPLETION;
}

struct Supply {
    const Uint8 *p;
    size_t n;
};

int supply(int, unsigned long, int, void *user, int *size, void **data, int *last)
{
    auto *s = static_cast<Supply *>(user);
    *size = int(s->n);
    *data = const_cast<Uint8 *>(s->p);
    *last = 1;
    return DTK_NORMAL_COMPLETION;
}

// The frames set through the layer's compressor into an open file object.
bool layerEncode(int id, const Uint8 *px, unsigned frames)
{
    size_t fb = size_t(kRows) * kCols * 2;
    bool ok = true;
    for (unsigned f = 0; f < frames && ok; ++f) {
        Supply s{px + f * fb, fb};
        ok = (f == 0 ? MC_Set_Encapsulated_Value_From_Function(id, kPixel, &s, supply)
                     : MC_Set_Next_Encapsulated_Value_From_Function(id, kPixel, &s, supply)) == DTK_NORMAL_COMPLETION;
    }
    return ok && MC_Close_Encapsulated_Value(id, kPixel) == DTK_NORMAL_COMPLETION;
}

// The native file opened as a file object about to be written in `uid`
// with its first `frames` frames; `px` points at its pixel bytes.
int layerOpenNative(const std::string &native, const char *uid, unsigned frames, const Uint8 *&px)
{
    int id = -1;
    if (MC_Create_Empty_File(&id, native.c_str()) != DTK_NORMAL_COMPLETION)
        return -1;
    px = nullptr;
    bool ok = openChunked(id, native) == DTK_NORMAL_COMPLETION &&
              MC_Get_Value_To_Function(id, kPixel, &px, pointAt) == DTK_NORMAL_COMPLETION && px;
    if (frames != kFrames)
        ok = ok && MC_Set_Value_From_String(id, 0x00280008, std::to_string(frames).c_str()) == DTK_NORMAL_COMPLETION;
    ok = ok && MC_Set_Value_From_String(id, 0x00020010, uid) == DTK_NORMAL_COMPLETION &&
         MC_Register_Compression_Callbacks(id, MC_Standard_Compressor, nullptr) == DTK_NORMAL_COMPLETION;
    if (!ok)
        MC_Free_File(&id);
    return id;
}

bool layerWriteFile(int id, const std::string &out)
{
    std::ofstream file(out, std::ios::binary);
    return MC_Write_File(id, 0, &file, writeTo) == DTK_NORMAL_COMPLETION && file.good();
}

// The native file read, its frames encoded by the layer and the file written.
bool layerWrite(const std::string &native, const std::string &out, const char *uid, unsigned frames)
{
    const Uint8 *px = nullptr;
    int id = layerOpenNative(native, uid, frames, px);
    bool ok = id > 0 && layerEncode(id, px, frames) && layerWriteFile(id, out);
    if (id > 0)
        MC_Free_File(&id);
    return ok;
}

// ---- OpenJPEG's API directly ----

void report(const char *what, const std::vector<double> &ours, const std::vector<double> &ref, const char *refName)
{
    double a = median(ours), b = median(ref);
    printf("%-34s layer %8.3f s   %-22s %8.3f s   ratio %.2f\n", what, a, refName, b, a / b);
    fflush(stdout);
}

} // namespace

int main()
{
    int core = 0, other = 1;
    if (ChooseTwoCores(&core, &other))
        PinToCore(core);
    namespace fs = std::filesystem;
    char t[] = "/tmp/dtkbench.XXXXXX";
    std::string dir = mkdtemp(t);
    std::string native = dir + "/native.dcm", ll = dir + "/ll.dcm", out = dir + "/out.dcm";
    bool ok = MC_Set_MergeINI(DICOMTK_CFG) == DTK_NORMAL_COMPLETION &&
              MC_Library_Initialization(nullptr, nullptr, nullptr) == DTK_NORMAL_COMPLETION && writeNative(native, kFrames) &&
              peer::run({"dcmcjpeg", "+e1", native, ll}) == 0;
    if (!ok) {
        fprintf(stderr, "set-up failed\n");
        return 1;
    }
    const int kRounds = 5;
    std::vector<double> ours, ref;
    for (int r = 0; r < kRounds; ++r) {
        ours.push_back(seconds([&] { return layerRead(ll, true); }, ok));
        ref.push_back(seconds([&] { return peer::run({"dcmdjpeg", ll, out}) == 0; }, ok));
    }
    report("JPEG Lossless decode, 100 frames", ours, ref, "dcmdjpeg");
    ours.clear();
    ref.clear();
    for (int r = 0; r < kRounds; ++r) {
        ours.push_back(seconds([&] { return layerWrite(native, out, "1.2.840.10008.1.2.4.70", kFrames); }, ok));
        ref.push_back(seconds([&] { return peer::run({"dcmcjpeg", "+e1", native, out}) == 0; }, ok));
    }
    report("JPEG Lossless encode, 100 frames", ours, ref, "dcmcjpeg +e1");

    // JPEG 2000: the codestreams of the layer's own file, and its frames;
    // only the codec calls are timed on either side.
    std::string j2k = dir + "/j2k.dcm";
    std::vector<std::vector<Uint8>> streams, frames;
    ok = ok && layerWrite(native, j2k, "1.2.840.10008.1.2.4.90", kJ2kFrames) && layerRead(j2k, false, &streams) &&
         layerRead(j2k, true, &frames);
    int j2kId = -1;
    ok = ok && MC_Create_Empty_File(&j2kId, j2k.c_str()) == DTK_NORMAL_COMPLETION &&
         openChunked(j2kId, j2k) == DTK_NORMAL_COMPLETION &&
         MC_Register_Compression_Callbacks(j2kId, nullptr, MC_Standard_Decompressor) == DTK_NORMAL_COMPLETION;
    ours.clear();
    ref.clear();
    for (int r = 0; r < kRounds && ok; ++r) {
        ours.push_back(seconds(
            [&] {
                Sink s;
                int st = MC_Get_Encapsulated_Value_To_Function(j2kId, kPixel, &s, receive);
                while (st == DTK_END_OF_FRAME)
                    st = MC_Get_Next_Encapsulated_Value_To_Function(j2kId, kPixel, &s, receive);
                return st == DTK_NORMAL_COMPLETION;
            },
            ok));
        ref.push_back(seconds(
            [&] {
                std::vector<Uint8> px;
                for (auto &cs : streams)
                    if (!opj_gray16::decode(cs, px))
                        return false;
                return true;
            },
            ok));
    }
    if (ok)
        report("JPEG 2000 decode, 20 frames", ours, ref, "OpenJPEG API");
    // The same frames from memory of our own (the file's pixel data is
    // replaced by the first close).
    const Uint8 *px = nullptr;
    int encId = ok ? layerOpenNative(native, "1.2.840.10008.1.2.4.90", kJ2kFrames, px) : -1;
    ok = ok && encId > 0;
    std::vector<Uint8> input;
    for (auto &f : frames)
        input.insert(input.end(), f.begin(), f.end());
    px = input.data();
    ours.clear();
    ref.clear();
    for (int r = 0; r < kRounds && ok; ++r) {
        ours.push_back(seconds([&] { return layerEncode(encId, px, kJ2kFrames); }, ok));
        ref.push_back(seconds(
            [&] {
                std::vector<Uint8> cs;
                for (auto &f : frames)
                    if (!opj_gray16::encode(f.data(), kRows, kCols, 16, cs))
                        return false;
                return true;
            },
            ok));
    }
    if (ok)
        report("JPEG 2000 encode, 20 frames", ours, ref, "OpenJPEG API");
    if (j2kId > 0)
        MC_Free_File(&j2kId);
    if (encId > 0)
        MC_Free_File(&encId);
    fs::remove_all(dir);
    if (!ok) {
        fprintf(stderr, "a run failed\n");
        return 1;
    }
    return 0;
}
