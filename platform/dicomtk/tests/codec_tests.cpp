// Encapsulated pixel data and the layer's codecs against real peers:
// DCMTK's dcmcjpeg/dcmdjpeg/dcmdump, GDCM's gdcmconv, pydicom.
#include "dicomtk/dicomtk.h"
#include "dicomtest/peer.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const unsigned long kPixel = 0x7FE00010;

struct Geometry {
    unsigned rows, cols, spp, bitsAllocated, bitsStored, signedness, frames;
    const char *photometric;
};

std::string describe(const Geometry &g)
{
    return std::to_string(g.cols) + "x" + std::to_string(g.rows) + "x" + std::to_string(g.spp) + " " +
           std::to_string(g.bitsStored) + "/" + std::to_string(g.bitsAllocated) + (g.signedness ? " signed " : " ") +
           std::to_string(g.frames) + " frames " + g.photometric;
}

size_t frameBytes(const Geometry &g) { return size_t(g.rows) * g.cols * g.spp * (g.bitsAllocated / 8); }

// A smooth synthetic image: every frame and sample a little different.
std::vector<Uint8> smoothPixels(const Geometry &g)
{
    std::vector<Uint8> out(frameBytes(g) * g.frames);
    double lo = g.signedness ? -std::ldexp(1.0, int(g.bitsStored) - 1) : 0.0;
    double span = std::ldexp(1.0, int(g.bitsStored)) - 1;
    size_t i = 0;
    for (unsigned f = 0; f < g.frames; ++f)
        for (unsigned y = 0; y < g.rows; ++y)
            for (unsigned x = 0; x < g.cols; ++x)
                for (unsigned c = 0; c < g.spp; ++c, ++i) {
                    double t = 0.5 + 0.22 * std::sin(x / 9.0 + c + f * 0.7) + 0.22 * std::cos(y / 7.0 - c * 0.5);
                    long v = std::lround(lo + t * span);
                    if (g.bitsAllocated == 8) {
                        out[i] = Uint8(v);
                    } else {
                        Uint16 s = Uint16(v);
                        memcpy(&out[2 * i], &s, 2);
                    }
                }
    return out;
}

// Writes a native explicit little endian file of the geometry.
void writeNative(const std::string &path, const Geometry &g, const std::vector<Uint8> &px)
{
    DcmFileFormat ff;
    DcmDataset *ds = ff.getDataset();
    char uid[100];
    // GDCM writes several frames only for a multi-frame class.
    ds->putAndInsertString(DCM_SOPClassUID,
                           g.frames > 1 ? UID_UltrasoundMultiframeImageStorage : UID_SecondaryCaptureImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
    ds->putAndInsertString(DCM_StudyInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_STUDY_UID_ROOT));
    ds->putAndInsertString(DCM_SeriesInstanceUID, dcmGenerateUniqueIdentifier(uid, SITE_SERIES_UID_ROOT));
    ds->putAndInsertString(DCM_Modality, "OT");
    ds->putAndInsertString(DCM_PatientName, "Codec^Test");
    ds->putAndInsertUint16(DCM_Rows, Uint16(g.rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(g.cols));
    ds->putAndInsertUint16(DCM_SamplesPerPixel, Uint16(g.spp));
    ds->putAndInsertString(DCM_PhotometricInterpretation, g.photometric);
    if (g.spp > 1)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds->putAndInsertUint16(DCM_BitsAllocated, Uint16(g.bitsAllocated));
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(g.bitsStored));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(g.bitsStored - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, Uint16(g.signedness));
    if (g.frames > 1)
        ds->putAndInsertString(DCM_NumberOfFrames, std::to_string(g.frames).c_str());
    if (g.bitsAllocated == 8)
        ds->putAndInsertUint8Array(DCM_PixelData, px.data(), Uint32(px.size()));
    else
        ds->putAndInsertUint16Array(DCM_PixelData, reinterpret_cast<const Uint16 *>(px.data()),
                                    Uint32(px.size() / 2));
    ASSERT_TRUE(ff.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
}

// The native pixel bytes of a file (host order), as DCMTK reads them.
std::vector<Uint8> nativePixels(const std::string &path)
{
    DcmFileFormat ff;
    EXPECT_TRUE(ff.loadFile(path.c_str()).good()) << path;
    DcmDataset *ds = ff.getDataset();
    Uint16 ba = 0;
    ds->findAndGetUint16(DCM_BitsAllocated, ba);
    std::vector<Uint8> out;
    DcmElement *e = nullptr;
    ds->findAndGetElement(DCM_PixelData, e);
    if (ba == 8 && e && e->getVR() == EVR_OB) {
        Uint8 *p = nullptr;
        if (e->getUint8Array(p).good() && p)
            out.assign(p, p + e->getLength());
    } else {
        const Uint16 *p = nullptr;
        unsigned long n = 0;
        if (ds->findAndGetUint16Array(DCM_PixelData, p, &n).good() && p)
            out.assign(reinterpret_cast<const Uint8 *>(p), reinterpret_cast<const Uint8 *>(p) + 2 * n);
    }
    return out;
}

// Sample values, signed or not, masked to the bits stored.
std::vector<long> samples(const Geometry &g, const std::vector<Uint8> &px)
{
    std::vector<long> v;
    size_t n = g.bitsAllocated == 8 ? px.size() : px.size() / 2;
    long mask = (1L << g.bitsStored) - 1;
    for (size_t i = 0; i < n; ++i) {
        long s = g.bitsAllocated == 8 ? px[i] : long(px[2 * i] | px[2 * i + 1] << 8);
        s &= mask;
        if (g.signedness && (s >> (g.bitsStored - 1)))
            s -= 1L << g.bitsStored;
        v.push_back(s);
    }
    return v;
}

double psnr(const Geometry &g, const std::vector<Uint8> &a, const std::vector<Uint8> &b)
{
    std::vector<long> x = samples(g, a), y = samples(g, b);
    if (x.size() != y.size() || x.empty())
        return -1;
    double se = 0;
    for (size_t i = 0; i < x.size(); ++i)
        se += double(x[i] - y[i]) * double(x[i] - y[i]);
    if (se == 0)
        return 1e9;
    double peak = std::ldexp(1.0, int(g.bitsStored)) - 1;
    return 10 * std::log10(peak * peak / (se / double(x.size())));
}

long maxDiff(const Geometry &g, const std::vector<Uint8> &a, const std::vector<Uint8> &b)
{
    std::vector<long> x = samples(g, a), y = samples(g, b);
    if (x.size() != y.size())
        return 1L << 30;
    long m = 0;
    for (size_t i = 0; i < x.size(); ++i)
        m = std::max(m, std::labs(x[i] - y[i]));
    return m;
}

std::string fileBytes(const std::string &path) { return peer::slurp(path); }

int readWhole(char *, void *user, int *size, void **data, int, int *last)
{
    auto *s = static_cast<std::string *>(user);
    *size = int(s->size());
    *data = s->data();
    *last = 1;
    return DTK_NORMAL_COMPLETION;
}

int writeTo(char *, void *user, int size, void *data, int, int)
{
    static_cast<std::string *>(user)->append(static_cast<char *>(data), size_t(size));
    return DTK_NORMAL_COMPLETION;
}

// Frames as the receiver gets them: one call sequence per frame.
struct Frames {
    std::vector<std::vector<Uint8>> frames;
    int calls = 0;
};

int receive(int, unsigned long, void *user, int size, void *data, int first, int)
{
    auto *f = static_cast<Frames *>(user);
    f->calls++;
    if (first)
        f->frames.emplace_back();
    const Uint8 *p = static_cast<const Uint8 *>(data);
    f->frames.back().insert(f->frames.back().end(), p, p + size);
    return DTK_NORMAL_COMPLETION;
}

class Codecs : public ::testing::Test {
protected:
    void SetUp() override
    {
        char t[] = "/tmp/dtkcodec.XXXXXX";
        dir = mkdtemp(t);
        int st = MC_Set_MergeINI(DICOMTK_CFG);
        if (st == DTK_NORMAL_COMPLETION)
            ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Library_Initialization(nullptr, nullptr, nullptr));
        else
            ASSERT_EQ(DTK_ALREADY_INITIALIZED, st);
    }
    void TearDown() override
    {
        for (int id : opened)
            if (id > 0)
                MC_Free_File(&id);
        fs::remove_all(dir);
    }
    std::string path(const std::string &name) { return dir + "/" + name; }

    // Opens a DICOM file into a new file object.
    int open(const std::string &p)
    {
        int id = -1;
        EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Create_Empty_File(&id, p.c_str()));
        std::string bytes = fileBytes(p);
        EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Open_File(0, id, &bytes, readWhole)) << p;
        opened.push_back(id);
        return id;
    }

    // Every frame through the encapsulated getters; the last status in `st`.
    Frames readFrames(int id, int &st, bool decompress = true)
    {
        Frames f;
        EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Register_Compression_Callbacks(
                                             id, MC_Standard_Compressor,
                                             decompress ? MC_Standard_Decompressor : nullptr));
        st = MC_Get_Encapsulated_Value_To_Function(id, kPixel, &f, receive);
        while (st == DTK_END_OF_FRAME)
            st = MC_Get_Next_Encapsulated_Value_To_Function(id, kPixel, &f, receive);
        return f;
    }

    // A native file of `px` made `name`.n.dcm, its frames set as `uid` through
    // the layer's compressor and the file written as `name`; its path.
    std::string encodeFile(const Geometry &g, const std::vector<Uint8> &px, const char *uid, const std::string &name);
    // A file opened and every frame read through the decompressor.
    Frames decodeFile(const std::string &file, int &st) { return readFrames(open(file), st); }

    std::vector<Uint8> joined(const Frames &f)
    {
        std::vector<Uint8> all;
        for (auto &fr : f.frames)
            all.insert(all.end(), fr.begin(), fr.end());
        return all;
    }

    std::string dir;
    std::vector<int> opened;
};

struct PeerCase {
    std::vector<std::string> tool; // compresses IN to OUT
    Geometry g;
    bool lossless;
};

} // namespace

// Files compressed by DCMTK and GDCM decode with ours as the peers decode
// them; lossless ones give the original samples back.
TEST_F(Codecs, PeerFilesDecodeFrameByFrame)
{
    const Geometry mono8{45, 67, 1, 8, 8, 0, 1, "MONOCHROME2"};
    const Geometry mono8x3{45, 67, 1, 8, 8, 0, 3, "MONOCHROME2"};
    const Geometry rgb8x3{40, 50, 3, 8, 8, 0, 3, "RGB"};
    const Geometry mono12{45, 67, 1, 16, 12, 0, 3, "MONOCHROME2"};
    const Geometry mono16s{45, 67, 1, 16, 16, 1, 3, "MONOCHROME2"};
    const Geometry mono16u{45, 67, 1, 16, 16, 0, 1, "MONOCHROME2"};
    const Geometry mono12s{45, 67, 1, 16, 12, 1, 1, "MONOCHROME2"};
    const std::vector<PeerCase> cases = {
        {{"dcmcjpeg", "+eb"}, mono8x3, false},
        {{"dcmcjpeg", "+eb"}, rgb8x3, false},
        {{"dcmcjpeg", "+ee"}, mono8, false},
        {{"dcmcjpeg", "+ee"}, mono12, false},
        {{"dcmcjpeg", "+e1"}, mono8x3, true},
        {{"dcmcjpeg", "+e1"}, mono12, true},
        {{"dcmcjpeg", "+e1"}, mono16s, true},
        {{"dcmcjpeg", "+e1"}, rgb8x3, true},
        {{"gdcmconv", "--jpeg"}, mono16u, true},
        {{"gdcmconv", "--j2k"}, mono8x3, true},
        {{"gdcmconv", "--j2k"}, mono12, true},
        {{"gdcmconv", "--j2k"}, mono16u, true},
        {{"gdcmconv", "--j2k"}, mono12s, true},
        {{"gdcmconv", "--j2k"}, rgb8x3, true},
        {{"gdcmconv", "--j2k", "--lossy"}, mono8x3, false},
        {{"gdcmconv", "--j2k", "--lossy"}, mono12, false},
    };
    int n = 0;
    for (const PeerCase &c : cases) {
        std::string what = c.tool[0] + " " + c.tool[1] + (c.tool.size() > 2 ? " " + c.tool[2] : "") + " " +
                           describe(c.g);
        SCOPED_TRACE(what);
        std::string native = path("n" + std::to_string(n) + ".dcm"), comp = path("c" + std::to_string(n) + ".dcm"),
                    raw = path("r" + std::to_string(n) + ".dcm");
        ++n;
        std::vector<Uint8> px = smoothPixels(c.g);
        writeNative(native, c.g, px);
        std::vector<std::string> argv = c.tool;
        argv.push_back(native);
        argv.push_back(comp);
        std::string out;
        ASSERT_EQ(0, peer::run(argv, &out)) << out;
        // The peer's own decoding is the reference.
        if (c.tool[0] == "dcmcjpeg")
            ASSERT_EQ(0, peer::run({"dcmdjpeg", comp, raw}, &out)) << out;
        else
            ASSERT_EQ(0, peer::run({"gdcmconv", "--raw", comp, raw}, &out)) << out;
        std::vector<Uint8> reference = nativePixels(raw);
        if (reference.size() == px.size() + 1) // the pad byte of an odd length
            reference.pop_back();

        int id = open(comp);
        int st = 0;
        Frames f = readFrames(id, st);
        EXPECT_EQ(DTK_NORMAL_COMPLETION, st) << MC_Error_Message(st);
        ASSERT_EQ(c.g.frames, f.frames.size());
        for (auto &fr : f.frames)
            EXPECT_EQ(frameBytes(c.g), fr.size());
        std::vector<Uint8> ours = joined(f);
        // Colour JPEG comes back as RGB, as the peer's decoder gives it.
        EXPECT_LE(maxDiff(c.g, reference, ours), c.lossless ? 0 : 2);
        if (c.lossless) {
            EXPECT_EQ(0, maxDiff(c.g, px, ours));
        }
        // Past the last frame.
        EXPECT_EQ(DTK_NO_MORE_VALUES, MC_Get_Next_Encapsulated_Value_To_Function(id, kPixel, &f, receive));
        EXPECT_STREQ("Attribute has no more values", MC_Error_Message(DTK_NO_MORE_VALUES));
        EXPECT_STREQ("Found End of Frame", MC_Error_Message(DTK_END_OF_FRAME));
    }
}

// Frames of several fragments: by the offset table, or by their start markers.
TEST_F(Codecs, FragmentedFramesAreAssembled)
{
    const Geometry g{120, 130, 1, 16, 16, 0, 3, "MONOCHROME2"};
    std::vector<Uint8> px = smoothPixels(g);
    std::string native = path("n.dcm");
    writeNative(native, g, px);
    for (const char *table : {"+ot", "-ot"}) {
        SCOPED_TRACE(table);
        std::string comp = path(std::string("c") + table + ".dcm");
        std::string out;
        ASSERT_EQ(0, peer::run({"dcmcjpeg", "+e1", "+fs", "1", table, native, comp}, &out)) << out;
        ASSERT_EQ(0, peer::run({"dcmdump", "+L", comp}, &out));
        int id = open(comp);
        // Raw frames first: each is one whole JPEG stream.
        int st = 0;
        Frames raw = readFrames(id, st, false);
        EXPECT_EQ(DTK_NORMAL_COMPLETION, st);
        ASSERT_EQ(3u, raw.frames.size());
        for (auto &fr : raw.frames) {
            ASSERT_GT(fr.size(), 1024u);
            EXPECT_EQ(0xD8, fr[1]);
        }
        Frames f = readFrames(id, st);
        EXPECT_EQ(DTK_NORMAL_COMPLETION, st) << MC_Error_Message(st);
        EXPECT_EQ(px, joined(f));
    }
}

// Compressed streams are outside input: a frame that is not what the data set
// says, or fragments that do not make the frames, fail before the caller
// gets a byte.
TEST_F(Codecs, MismatchedOrBrokenFramesReachNoCaller)
{
    const Geometry g{45, 67, 1, 16, 12, 0, 3, "MONOCHROME2"};
    std::vector<Uint8> px = smoothPixels(g);
    std::string native = path("n.dcm"), jpeg = path("j.dcm"), j2k = path("k.dcm");
    writeNative(native, g, px);
    std::string out;
    ASSERT_EQ(0, peer::run({"dcmcjpeg", "+e1", native, jpeg}, &out)) << out;
    ASSERT_EQ(0, peer::run({"gdcmconv", "--j2k", native, j2k}, &out)) << out;
    struct Change {
        unsigned long tag;
        int value;
    };
    const Change changes[] = {{0x00280010, 44}, {0x00280011, 68}, {0x00280002, 3}, {0x00280100, 8}};
    for (const std::string &file : {jpeg, j2k}) {
        for (const Change &c : changes) {
            SCOPED_TRACE(file + " " + std::to_string(c.tag));
            int id = open(file);
            ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_Int(id, c.tag, c.value));
            int st = 0;
            Frames f = readFrames(id, st);
            EXPECT_EQ(DTK_FRAME_MISMATCH, st) << MC_Error_Message(st);
            EXPECT_EQ(0, f.calls);
        }
    }

    // Three frames in four fragments whose offset table points past the value.
    DcmFileFormat ff;
    ASSERT_TRUE(ff.loadFile(jpeg.c_str()).good());
    DcmPixelData *pd = nullptr;
    DcmElement *e = nullptr;
    ASSERT_TRUE(ff.getDataset()->findAndGetElement(DCM_PixelData, e).good());
    pd = static_cast<DcmPixelData *>(e);
    DcmPixelSequence *seq = nullptr;
    ASSERT_TRUE(pd->getEncapsulatedRepresentation(EXS_JPEGProcess14SV1, nullptr, seq).good());
    DcmPixelItem *extra = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    Uint8 junk[4] = {1, 2, 3, 4};
    extra->putUint8Array(junk, 4);
    seq->insert(extra);
    DcmPixelItem *bot = nullptr;
    ASSERT_TRUE(seq->getItem(bot, 0).good());
    Uint32 offsets[3] = {0, 100, 0x7FFFFFF0};
    bot->putUint8Array(reinterpret_cast<Uint8 *>(offsets), 12);
    std::string broken = path("broken.dcm");
    ASSERT_TRUE(ff.saveFile(broken.c_str(), EXS_JPEGProcess14SV1).good());
    int id = open(broken);
    int st = 0;
    Frames f = readFrames(id, st);
    EXPECT_EQ(DTK_BAD_FRAGMENTS, st) << MC_Error_Message(st);
    EXPECT_EQ(0, f.calls);

    // A fragment whose length runs past the end of the value: the file is refused.
    std::string bytes = fileBytes(jpeg);
    size_t pixelAt = bytes.rfind(std::string("\xE0\x7F\x10\x00", 4));
    ASSERT_NE(std::string::npos, pixelAt);
    size_t frag = bytes.find(std::string("\xFE\xFF\x00\xE0", 4), pixelAt + 12);
    frag = bytes.find(std::string("\xFE\xFF\x00\xE0", 4), frag + 8);
    ASSERT_NE(std::string::npos, frag);
    for (Uint32 len : {Uint32(bytes.size()), Uint32(0x7FFFFFF0)}) {
        std::string cut = bytes;
        memcpy(&cut[frag + 4], &len, 4);
        int cutId = -1;
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Create_Empty_File(&cutId, "cut.dcm"));
        opened.push_back(cutId);
        EXPECT_EQ(DTK_INVALID_DATA_SET, MC_Open_File(0, cutId, &cut, readWhole));
    }

    // Native pixel data is not encapsulated.
    id = open(native);
    f = readFrames(id, st);
    EXPECT_EQ(DTK_NOT_ENCAPSULATED, st);
}

namespace {

struct Supply {
    const Uint8 *p;
    size_t n;
};

int supplyFrame(int, unsigned long, int, void *user, int *size, void **data, int *last)
{
    auto *s = static_cast<Supply *>(user);
    *size = int(s->n);
    *data = const_cast<Uint8 *>(s->p);
    *last = 1;
    return DTK_NORMAL_COMPLETION;
}

// Writes every frame of `px` into the file object as `uid`, one call each.
int setFrames(int id, const char *uid, const Geometry &g, const std::vector<Uint8> &px)
{
    int st = MC_Set_Value_From_String(id, 0x00020010, uid);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    if ((st = MC_Register_Compression_Callbacks(id, MC_Standard_Compressor, MC_Standard_Decompressor)) !=
        DTK_NORMAL_COMPLETION)
        return st;
    size_t fb = frameBytes(g);
    for (unsigned f = 0; f < g.frames; ++f) {
        Supply s{px.data() + f * fb, fb};
        st = f == 0 ? MC_Set_Encapsulated_Value_From_Function(id, kPixel, &s, supplyFrame)
                    : MC_Set_Next_Encapsulated_Value_From_Function(id, kPixel, &s, supplyFrame);
        if (st != DTK_NORMAL_COMPLETION)
            return st;
    }
    return MC_Close_Encapsulated_Value(id, kPixel);
}

std::string writeFile(int id, const std::string &path)
{
    std::string bytes;
    int st = MC_Write_File(id, 0, &bytes, writeTo);
    EXPECT_EQ(DTK_NORMAL_COMPLETION, st) << MC_Error_Message(st);
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
}

} // namespace

std::string Codecs::encodeFile(const Geometry &g, const std::vector<Uint8> &px, const char *uid,
                               const std::string &name)
{
    std::string native = path(name + ".n.dcm"), out = path(name);
    writeNative(native, g, px);
    int id = open(native);
    int st = setFrames(id, uid, g, px);
    EXPECT_EQ(DTK_NORMAL_COMPLETION, st) << MC_Error_Message(st);
    writeFile(id, out);
    return out;
}

namespace {

struct Dump {
    int items = -1;     // items of the pixel sequence, the offset table included
    int tableBytes = -1; // length of the offset table
};

Dump dumpPixelSequence(const std::string &path)
{
    std::string out;
    EXPECT_EQ(0, peer::run({"dcmdump", path}, &out)) << out;
    Dump d;
    size_t at = out.find("(PixelSequence #=");
    if (at == std::string::npos)
        return d;
    d.items = atoi(out.c_str() + at + strlen("(PixelSequence #="));
    size_t pi = out.find("(fffe,e000) pi", at);
    size_t hash = pi == std::string::npos ? pi : out.find('#', pi);
    if (hash != std::string::npos)
        d.tableBytes = atoi(out.c_str() + hash + 1);
    return d;
}

} // namespace

// Frames written through the layer's compressor read back through ours and
// through GDCM: lossless bit-exact, lossy within 40 dB; one fragment per
// frame and a filled offset table as dcmdump shows them.
TEST_F(Codecs, RoundTripsInEverySyntax)
{
    struct Case {
        const char *uid;
        Geometry g;
        bool lossless;
    };
    const char *kBase = "1.2.840.10008.1.2.4.50", *kExt = "1.2.840.10008.1.2.4.51", *kLl = "1.2.840.10008.1.2.4.70",
               *kJ2kLl = "1.2.840.10008.1.2.4.90", *kJ2k = "1.2.840.10008.1.2.4.91";
    const Geometry m8{45, 67, 1, 8, 8, 0, 1, "MONOCHROME2"}, m8x3{45, 67, 1, 8, 8, 0, 3, "MONOCHROME2"},
        s8{45, 67, 1, 8, 8, 1, 1, "MONOCHROME2"}, rgb{40, 50, 3, 8, 8, 0, 3, "RGB"},
        m12{45, 67, 1, 16, 12, 0, 3, "MONOCHROME2"}, s12{45, 67, 1, 16, 12, 1, 1, "MONOCHROME2"},
        m16{45, 67, 1, 16, 16, 0, 1, "MONOCHROME2"}, s16{45, 67, 1, 16, 16, 1, 3, "MONOCHROME2"},
        rct{40, 50, 3, 8, 8, 0, 1, "YBR_RCT"}, ict{40, 50, 3, 8, 8, 0, 1, "YBR_ICT"},
        m1{45, 67, 1, 8, 1, 0, 1, "MONOCHROME2"};
    const std::vector<Case> cases = {
        {kBase, m8, false},   {kBase, m8x3, false}, {kBase, rgb, false},   {kBase, s8, false},   {kExt, m8x3, false},
        {kExt, m12, false},   {kExt, s12, false},   {kLl, m8x3, true},    {kLl, s8, true},       {kLl, rgb, true},
        {kLl, m12, true},     {kLl, s12, true},     {kLl, m16, true},      {kLl, s16, true},
        {kJ2kLl, m8x3, true}, {kJ2kLl, rgb, true},  {kJ2kLl, m12, true},   {kJ2kLl, s12, true},
        {kJ2kLl, m16, true},  {kJ2kLl, s16, true},  {kJ2kLl, rct, true},   {kJ2kLl, m1, true},
        {kJ2k, m8x3, false},  {kJ2k, rgb, false},   {kJ2k, m12, false},    {kJ2k, s12, false},
        {kJ2k, s16, false},   {kJ2k, ict, false},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.uid) + " " + describe(c.g));
        std::string native = path("n" + std::to_string(n) + ".dcm"), ours = path("o" + std::to_string(n) + ".dcm"),
                    raw = path("r" + std::to_string(n) + ".dcm");
        ++n;
        std::vector<Uint8> px = smoothPixels(c.g);
        writeNative(native, c.g, px);
        int id = open(native);
        int st = setFrames(id, c.uid, c.g, px);
        ASSERT_EQ(DTK_NORMAL_COMPLETION, st) << MC_Error_Message(st);
        writeFile(id, ours);

        int back = open(ours);
        Frames f = readFrames(back, st);
        EXPECT_EQ(DTK_NORMAL_COMPLETION, st) << MC_Error_Message(st);
        ASSERT_EQ(c.g.frames, f.frames.size());
        std::vector<Uint8> decoded = joined(f);
        if (c.lossless) {
            EXPECT_EQ(0, maxDiff(c.g, px, decoded));
        } else {
            // Signed samples go into lossy JPEG as their two's complement bits
            // (what peers decode): where an image crosses zero the codec sees an edge.
            bool wraps = c.g.signedness && strcmp(c.uid, kJ2k) != 0;
            EXPECT_GE(psnr(c.g, px, decoded), wraps ? 38.0 : 40.0);
        }

        std::string out;
        ASSERT_EQ(0, peer::run({"gdcmconv", "--raw", ours, raw}, &out)) << out;
        std::vector<Uint8> theirs = nativePixels(raw);
        if (theirs.size() == px.size() + 1)
            theirs.pop_back();
        EXPECT_LE(maxDiff(c.g, decoded, theirs), c.lossless ? 0 : 1);

        // Only the pixel data changed: no new UID, no lossy marking.
        DcmFileFormat before, after;
        ASSERT_TRUE(before.loadFile(native.c_str()).good());
        ASSERT_TRUE(after.loadFile(ours.c_str()).good());
        OFString uidBefore, uidAfter;
        before.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uidBefore);
        after.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uidAfter);
        EXPECT_EQ(uidBefore, uidAfter);
        EXPECT_FALSE(after.getDataset()->tagExists(DCM_LossyImageCompression));
        EXPECT_FALSE(after.getDataset()->tagExists(DCM_DerivationDescription));

        Dump d = dumpPixelSequence(ours);
        EXPECT_EQ(int(c.g.frames) + 1, d.items);
        EXPECT_EQ(4 * int(c.g.frames), d.tableBytes);
    }
}

// Colour: RGB is written untransformed and YBR_FULL_422 subsampled; both come
// back as RGB, as dcmdjpeg gives them. Planar input is interleaved.
TEST_F(Codecs, ColourModelsAndPlanarInput)
{
    const Geometry rgb{48, 64, 3, 8, 8, 0, 1, "RGB"};
    std::vector<Uint8> px = smoothPixels(rgb);
    std::string out;
    {
        std::string ours = encodeFile(rgb, px, "1.2.840.10008.1.2.4.50", "rgb50.dcm"), raw = path("rgb50raw.dcm");
        ASSERT_EQ(0, peer::run({"dcmdjpeg", ours, raw}, &out)) << out;
        EXPECT_GE(psnr(rgb, px, nativePixels(raw)), 40.0);
    }
    {
        // YCbCr samples (full range) of the same image, labelled YBR_FULL_422.
        Geometry ybr = rgb;
        ybr.photometric = "YBR_FULL_422";
        std::vector<Uint8> y(px.size());
        for (size_t i = 0; i < px.size(); i += 3) {
            double r = px[i], g = px[i + 1], b = px[i + 2];
            auto clip = [](double v) { return Uint8(std::lround(std::min(255.0, std::max(0.0, v)))); };
            y[i] = clip(0.299 * r + 0.587 * g + 0.114 * b);
            y[i + 1] = clip(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
            y[i + 2] = clip(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
        }
        // JPEG 2000 keeps them as YBR_FULL samples (no transform of its own); both read as RGB.
        Geometry full = ybr;
        full.photometric = "YBR_FULL";
        int st = 0;
        Frames jf = decodeFile(encodeFile(full, y, "1.2.840.10008.1.2.4.90", "ybr90.dcm"), st);
        ASSERT_EQ(DTK_NORMAL_COMPLETION, st);
        EXPECT_LE(maxDiff(rgb, px, joined(jf)), 2);

        std::string ours = encodeFile(ybr, y, "1.2.840.10008.1.2.4.50", "ybr50.dcm"), raw = path("ybr50raw.dcm");
        Frames f = decodeFile(ours, st);
        ASSERT_EQ(DTK_NORMAL_COMPLETION, st);
        EXPECT_GE(psnr(rgb, px, joined(f)), 30.0);
        ASSERT_EQ(0, peer::run({"dcmdjpeg", ours, raw}, &out)) << out;
        EXPECT_LE(maxDiff(rgb, nativePixels(raw), joined(f)), 2);
        // Chroma is subsampled 4:2:2 in the stream: Y twice as wide as Cb and Cr.
        std::string bytes = fileBytes(ours);
        size_t sof = bytes.find("\xFF\xC0");
        ASSERT_NE(std::string::npos, sof);
        EXPECT_EQ(0x21, Uint8(bytes[sof + 11]));
        EXPECT_EQ(0x11, Uint8(bytes[sof + 14]));
    }
    {
        // Colour-by-plane input: the frame comes back colour-by-pixel.
        Geometry planar = rgb;
        std::vector<Uint8> planes(px.size());
        size_t pixels = size_t(rgb.rows) * rgb.cols;
        for (size_t i = 0; i < pixels; ++i)
            for (size_t c = 0; c < 3; ++c)
                planes[c * pixels + i] = px[i * 3 + c];
        std::string native = path("planar.dcm"), ours = path("planar70.dcm");
        writeNative(native, planar, px);
        int id = open(native);
        ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_Int(id, 0x00280006, 1));
        ASSERT_EQ(DTK_NORMAL_COMPLETION, setFrames(id, "1.2.840.10008.1.2.4.70", planar, planes));
        writeFile(id, ours);
        int back = open(ours);
        int st = 0;
        Frames f = readFrames(back, st);
        ASSERT_EQ(DTK_NORMAL_COMPLETION, st);
        EXPECT_EQ(px, joined(f));
    }
}

// Geometries a syntax cannot hold fail with a status naming the limit; a
// refused frame leaves the data set as it was; pixel data is never encoded
// by writing the file.
TEST_F(Codecs, LimitsAndRefusals)
{
    const Geometry m12{20, 30, 1, 16, 12, 0, 1, "MONOCHROME2"};
    std::vector<Uint8> px = smoothPixels(m12);
    std::string native = path("n.dcm");
    writeNative(native, m12, px);
    struct Limit {
        const char *uid;
        unsigned long tag;
        int value;
        int status;
        const char *text;
    };
    const Limit limits[] = {
        {"1.2.840.10008.1.2.4.50", 0, 0, DTK_BASELINE_BITS_LIMIT, "8 bits"},
        {"1.2.840.10008.1.2.4.51", 0x00280101, 16, DTK_EXTENDED_BITS_LIMIT, "12 bits"},
        {"1.2.840.10008.1.2.4.70", 0x00280101, 17, DTK_CODEC_BITS_LIMIT, "16 bits"},
        {"1.2.840.10008.1.2.4.90", 0x00280100, 32, DTK_UNSUPPORTED_GEOMETRY, "bits allocated 8 or 16"},
        {"1.2.840.10008.1.2.4.70", 0x00280002, 2, DTK_UNSUPPORTED_GEOMETRY, "samples per pixel 1 or 3"},
    };
    for (const Limit &l : limits) {
        SCOPED_TRACE(std::string(l.uid) + " " + l.text);
        int id = open(native);
        if (l.tag) {
            ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_Int(id, l.tag, l.value));
        }
        EXPECT_EQ(l.status, setFrames(id, l.uid, m12, px));
        EXPECT_NE(nullptr, strstr(MC_Error_Message(l.status), l.text)) << MC_Error_Message(l.status);
        // Nothing was put in place: the file's native pixel data cannot go out compressed.
        std::string bytes;
        EXPECT_EQ(DTK_PIXEL_DATA_NOT_ENCODED, MC_Write_File(id, 0, &bytes, writeTo));
        EXPECT_EQ(DTK_NO_ENCAPSULATED_VALUE, MC_Close_Encapsulated_Value(id, kPixel));
    }

    int id = open(native);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(id, 0x00020010, "1.2.840.10008.1.2.4.90"));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Register_Compression_Callbacks(id, MC_Standard_Compressor, nullptr));
    Supply shortFrame{px.data(), px.size() - 2};
    EXPECT_EQ(DTK_FRAME_LENGTH, MC_Set_Encapsulated_Value_From_Function(id, kPixel, &shortFrame, supplyFrame));
    Supply whole{px.data(), px.size()};
    EXPECT_EQ(DTK_NO_ENCAPSULATED_VALUE, MC_Set_Next_Encapsulated_Value_From_Function(id, kPixel, &whole, supplyFrame));
    // Encapsulated pixel data goes out only in its own syntax.
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Encapsulated_Value_From_Function(id, kPixel, &whole, supplyFrame));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Close_Encapsulated_Value(id, kPixel));
    std::string bytes;
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(id, 0x00020010, "1.2.840.10008.1.2.1"));
    EXPECT_EQ(DTK_PIXEL_DATA_NOT_ENCODED, MC_Write_File(id, 0, &bytes, writeTo));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(id, 0x00020010, "1.2.840.10008.1.2.4.70"));
    EXPECT_EQ(DTK_PIXEL_DATA_NOT_ENCODED, MC_Write_File(id, 0, &bytes, writeTo));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_Value_From_String(id, 0x00020010, "1.2.840.10008.1.2.4.90"));
    EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Write_File(id, 0, &bytes, writeTo));
}

namespace {

// pydicom (with Pillow) decodes a file into raw bytes: host order, colour
// converted to RGB from YBR_FULL / YBR_FULL_422 with its own converter.
const char *kPydicomDecode = R"(
import sys, numpy, pydicom
from pydicom.pixel_data_handlers.util import convert_color_space
ds = pydicom.dcmread(sys.argv[1])
a = ds.pixel_array
if ds.PhotometricInterpretation in ('YBR_FULL', 'YBR_FULL_422'):
    a = convert_color_space(a, 'YBR_FULL', 'RGB')
open(sys.argv[2], 'wb').write(numpy.ascontiguousarray(a).tobytes())
)";

} // namespace

// A JPEG wrapped by img2dcm (YBR_FULL_422, 4:2:2) reads as RGB: as dcmdjpeg
// gives it, and within 4 of pydicom's colour conversion; our own files
// decode in pydicom too.
TEST_F(Codecs, ImportedAndOwnFilesAgreeWithPydicom)
{
    std::string jpg = path("c.jpg"), wrapped = path("wrapped.dcm"), raw = path("raw.dcm"), py = path("py.bin");
    std::string out;
    std::string make = "from PIL import Image\nimport numpy as np\ny, x = np.mgrid[0:48, 0:64]\n"
                       "a = np.stack([128 + 100 * np.sin(x / 9), 128 + 100 * np.cos(y / 7), "
                       "128 + 60 * np.sin((x + y) / 11)], -1).astype(np.uint8)\n"
                       "Image.fromarray(a, 'RGB').save('" + jpg + "', quality=95, subsampling=1)\n";
    ASSERT_EQ(0, peer::run({"/usr/bin/python3", "-c", make}, &out)) << out;
    ASSERT_EQ(0, peer::run({"img2dcm", jpg, wrapped}, &out)) << out;
    ASSERT_EQ(0, peer::run({"dcmdjpeg", wrapped, raw}, &out)) << out;
    ASSERT_EQ(0, peer::run({"/usr/bin/python3", "-c", kPydicomDecode, wrapped, py}, &out)) << out;
    const Geometry g{48, 64, 3, 8, 8, 0, 1, "YBR_FULL_422"};
    int id = open(wrapped);
    int st = 0;
    Frames f = readFrames(id, st);
    ASSERT_EQ(DTK_NORMAL_COMPLETION, st) << MC_Error_Message(st);
    std::vector<Uint8> ours = joined(f);
    EXPECT_EQ(nativePixels(raw), ours);
    std::string theirs = fileBytes(py);
    EXPECT_LE(maxDiff(g, std::vector<Uint8>(theirs.begin(), theirs.end()), ours), 4);

    // Our JPEG Baseline and JPEG 2000 files in pydicom.
    const Geometry mono{45, 67, 1, 8, 8, 0, 1, "MONOCHROME2"}, rgb{40, 50, 3, 8, 8, 0, 1, "RGB"};
    struct Own {
        const char *uid;
        Geometry g;
        long tolerance; // against our own decoding
    };
    for (const Own &o : {Own{"1.2.840.10008.1.2.4.50", mono, 2}, Own{"1.2.840.10008.1.2.4.50", rgb, 2},
                         Own{"1.2.840.10008.1.2.4.90", mono, 0}, Own{"1.2.840.10008.1.2.4.90", rgb, 0}}) {
        SCOPED_TRACE(std::string(o.uid) + " " + describe(o.g));
        std::vector<Uint8> px = smoothPixels(o.g);
        std::string ownFile = encodeFile(o.g, px, o.uid, "own.dcm");
        Frames mine = decodeFile(ownFile, st);
        ASSERT_EQ(DTK_NORMAL_COMPLETION, st);
        ASSERT_EQ(0, peer::run({"/usr/bin/python3", "-c", kPydicomDecode, ownFile, py}, &out)) << out;
        std::string p = fileBytes(py);
        EXPECT_LE(maxDiff(o.g, std::vector<Uint8>(p.begin(), p.end()), joined(mine)), o.tolerance);
    }
}

// The lossy settings come from the configuration file: a lower JPEG quality
// and a higher JPEG 2000 ratio give smaller frames; values out of range
// fail the start.
TEST_F(Codecs, LossySettingsComeFromTheConfiguration)
{
    const Geometry g{64, 64, 1, 8, 8, 0, 1, "MONOCHROME2"};
    std::vector<Uint8> px = smoothPixels(g);
    std::string native = path("n.dcm");
    writeNative(native, g, px);
    auto sizes = [&](std::vector<size_t> &out) {
        for (const char *uid : {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.91"}) {
            int id = open(native);
            ASSERT_EQ(DTK_NORMAL_COMPLETION, setFrames(id, uid, g, px));
            int st = 0;
            Frames raw = readFrames(id, st, false);
            ASSERT_EQ(1u, raw.frames.size());
            out.push_back(raw.frames[0].size());
        }
    };
    std::vector<size_t> standard, small;
    sizes(standard);
    std::string base = fileBytes(DICOMTK_CFG);
    auto restart = [&](const std::string &codecs) {
        std::string cfg = path("codecs.cfg");
        std::ofstream(cfg) << base << "\n[codecs]\n" << codecs;
        for (int &id : opened)
            id = -1; // freed by the release
        MC_Library_Release(); // not initialized after a failed start
        EXPECT_EQ(DTK_NORMAL_COMPLETION, MC_Set_MergeINI(cfg.c_str()));
        return MC_Library_Initialization(nullptr, nullptr, nullptr);
    };
    ASSERT_EQ(DTK_NORMAL_COMPLETION, restart("jpeg_quality = 30\njpeg2000_ratio = 40\n"));
    sizes(small);
    EXPECT_LT(small[0] * 3 / 2, standard[0]);
    EXPECT_LT(small[1] * 2, standard[1]);
    EXPECT_EQ(DTK_CONFIG_FILE_ERROR, restart("jpeg_quality = 0\n"));
    EXPECT_EQ(DTK_CONFIG_FILE_ERROR, restart("jpeg2000_ratio = 0.5\n"));
    // Back to the installed settings for whatever runs next in this process.
    MC_Library_Release();
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Set_MergeINI(DICOMTK_CFG));
    ASSERT_EQ(DTK_NORMAL_COMPLETION, MC_Library_Initialization(nullptr, nullptr, nullptr));
}
