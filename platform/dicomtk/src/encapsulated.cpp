// Encapsulated pixel data frame by frame: frames assembled from their
// fragments and handed to the registered decompressor, frames compressed one
// fragment each and put in place with their Basic Offset Table.
#include "internal.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <cstring>
#include <new>

namespace dtk {

struct PixelState {
    DtkCompressor compressor = nullptr;
    DtkDecompressor decompressor = nullptr;
    std::map<unsigned long, size_t> nextFrame; // per tag, the frame the next read gives
    // A value being written: its tag, syntax and one fragment per frame.
    bool writing = false;
    unsigned long writeTag = 0;
    int writeSyntax = 0;
    std::vector<std::vector<Uint8>> fragments;
    std::vector<Uint8> frame; // decoded frame, kept between calls
};

namespace {

DcmTagKey keyOf(unsigned long tag) { return DcmTagKey(Uint16(tag >> 16), Uint16(tag & 0xFFFF)); }

PixelState &pixelOf(Data &d)
{
    if (!d.pixel)
        d.pixel = std::make_shared<PixelState>();
    return *d.pixel;
}

unsigned us(DcmItem &ds, const DcmTagKey &k, unsigned dflt, bool &present)
{
    Uint16 v = 0;
    present = ds.findAndGetUint16(k, v).good();
    return present ? v : dflt;
}

// The image as the data set describes it now.
int imageOf(DcmItem &ds, int syntax, DTK_IMAGE_INFO &im, uint64_t &frames)
{
    memset(&im, 0, sizeof im);
    im.syntax = syntax;
    bool has = false;
    im.rows = us(ds, DCM_Rows, 0, has);
    if (!has)
        return DTK_UNSUPPORTED_GEOMETRY;
    im.columns = us(ds, DCM_Columns, 0, has);
    if (!has)
        return DTK_UNSUPPORTED_GEOMETRY;
    im.bitsAllocated = us(ds, DCM_BitsAllocated, 0, has);
    if (!has)
        return DTK_UNSUPPORTED_GEOMETRY;
    im.samplesPerPixel = us(ds, DCM_SamplesPerPixel, 1, has);
    im.bitsStored = us(ds, DCM_BitsStored, im.bitsAllocated, has);
    im.pixelRepresentation = us(ds, DCM_PixelRepresentation, 0, has);
    im.planarConfiguration = us(ds, DCM_PlanarConfiguration, 0, has);
    OFString pi;
    if (ds.findAndGetOFString(DCM_PhotometricInterpretation, pi).good()) {
        pi = pi.substr(0, sizeof im.photometric - 1);
        memcpy(im.photometric, pi.c_str(), pi.size() + 1);
    }
    Sint32 n = 1;
    frames = 1;
    if (ds.findAndGetSint32(DCM_NumberOfFrames, n).good()) {
        if (n < 1)
            return DTK_UNSUPPORTED_GEOMETRY;
        frames = uint64_t(n);
    }
    return DTK_NORMAL_COMPLETION;
}

uint64_t frameBytesOf(const DTK_IMAGE_INFO &im)
{
    return uint64_t(im.rows) * im.columns * im.samplesPerPixel * ((im.bitsAllocated + 7) / 8);
}

struct Fragment {
    const Uint8 *data;
    uint64_t size;
};

bool startsFrame(const Fragment &f)
{
    static const Uint8 kJp2[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' '};
    const Uint8 *p = f.data;
    if (f.size >= 2 && p[0] == 0xFF && p[1] == 0xD8) // JPEG start of image
        return true;
    if (f.size >= 4 && p[0] == 0xFF && p[1] == 0x4F && p[2] == 0xFF && p[3] == 0x51) // JPEG 2000 codestream
        return true;
    return f.size >= sizeof kJp2 && memcmp(p, kJp2, sizeof kJp2) == 0;
}

// The fragments of each frame (PS3.5 A.4): all of them for one frame, one
// each when there are as many as frames, else by the Basic Offset Table, or
// by the codestream start markers when the table is empty.
int framesOf(DcmPixelSequence &seq, uint64_t frames, std::vector<std::vector<Fragment>> &out)
{
    out.clear();
    unsigned long items = seq.card();
    if (items < 2)
        return DTK_BAD_FRAGMENTS;
    std::vector<Fragment> frags;
    std::vector<uint64_t> starts; // offset of each fragment's item tag after the table
    uint64_t pos = 0;
    // Walked item by item: reading by index costs a walk from the start each time.
    DcmObject *o = seq.nextInContainer(nullptr);
    DcmPixelItem *bot = static_cast<DcmPixelItem *>(o);
    for (unsigned long i = 1; i < items; ++i) {
        o = seq.nextInContainer(o);
        if (!o || o->ident() != EVR_pixelItem)
            return DTK_BAD_FRAGMENTS;
        DcmPixelItem *it = static_cast<DcmPixelItem *>(o);
        Uint8 *p = nullptr;
        Uint32 len = it->getLength();
        if (len && (it->getUint8Array(p).bad() || !p))
            return DTK_BAD_FRAGMENTS;
        frags.push_back({p, len});
        starts.push_back(pos);
        pos += 8 + uint64_t(len);
    }
    if (frames == 1) {
        out.push_back(frags);
        return DTK_NORMAL_COMPLETION;
    }
    if (frags.size() == frames) {
        for (const Fragment &f : frags)
            out.push_back({f});
        return DTK_NORMAL_COMPLETION;
    }
    if (!bot || bot->ident() != EVR_pixelItem)
        return DTK_BAD_FRAGMENTS;
    Uint32 botLen = bot->getLength();
    if (botLen > 0) {
        Uint8 *b = nullptr;
        if (botLen % 4 || botLen / 4 != frames || bot->getUint8Array(b).bad() || !b)
            return DTK_BAD_FRAGMENTS;
        std::vector<uint64_t> offs(size_t(frames) + 1, pos);
        for (uint64_t f = 0; f < frames; ++f)
            offs[f] = uint32_t(b[4 * f]) | uint32_t(b[4 * f + 1]) << 8 | uint32_t(b[4 * f + 2]) << 16 |
                      uint32_t(b[4 * f + 3]) << 24;
        // Offsets go forward from the first fragment and each lands on one.
        size_t k = 0;
        for (uint64_t f = 0; f < frames; ++f) {
            if (offs[f] >= offs[f + 1] || (f == 0 && offs[0] != 0) || k >= starts.size() || starts[k] != offs[f])
                return DTK_BAD_FRAGMENTS;
            out.push_back({});
            while (k < starts.size() && starts[k] < offs[f + 1])
                out.back().push_back(frags[k++]);
        }
        return k == frags.size() ? int(DTK_NORMAL_COMPLETION) : int(DTK_BAD_FRAGMENTS);
    }
    for (const Fragment &f : frags) {
        if (out.empty() || startsFrame(f))
            out.push_back({});
        out.back().push_back(f);
    }
    return out.size() == frames ? int(DTK_NORMAL_COMPLETION) : int(DTK_BAD_FRAGMENTS);
}

// The element holding encapsulated pixel data, with its sequence and syntax.
int encapsulatedOf(Data &d, unsigned long tag, DcmItem *&ds, DcmPixelSequence *&seq, E_TransferSyntax &xfer)
{
    if (d.dataStatus != DTK_NORMAL_COMPLETION)
        return d.dataStatus;
    ds = d.itemFor(tag, false);
    if (!ds)
        return d.dataStatus != DTK_NORMAL_COMPLETION ? d.dataStatus : int(DTK_INVALID_TAG);
    DcmElement *e = nullptr;
    if (ds->findAndGetElement(keyOf(tag), e, OFFalse).bad() || !e)
        return DTK_ATTRIBUTE_NOT_FOUND;
    if (d.state.noValueYet.count(tag))
        return DTK_NO_VALUE_YET;
    if (e->ident() != EVR_PixelData)
        return DTK_NOT_ENCAPSULATED;
    DcmPixelData *pd = static_cast<DcmPixelData *>(e);
    const DcmRepresentationParameter *param = nullptr;
    pd->getOriginalRepresentationKey(xfer, param);
    if (!DcmXfer(xfer).isEncapsulated())
        return e->getLength() == 0 ? int(DTK_NULL_VALUE) : int(DTK_NOT_ENCAPSULATED);
    seq = nullptr;
    if (pd->getEncapsulatedRepresentation(xfer, param, seq).bad() || !seq)
        return DTK_NOT_ENCAPSULATED;
    return DTK_NORMAL_COMPLETION;
}

int deliver(int id, unsigned long tag, void *user, DtkValueReceiver receiver, const Uint8 *p, uint64_t n)
{
    const uint64_t kPiece = 1ull << 30;
    uint64_t done = 0;
    do {
        uint64_t k = std::min(kPiece, n - done);
        if (receiver(id, tag, user, int(k), n ? const_cast<Uint8 *>(p + done) : nullptr, done == 0, done + k == n) !=
            DTK_NORMAL_COMPLETION)
            return DTK_CALLBACK_CANNOT_COMPLY;
        done += k;
    } while (done < n);
    return DTK_NORMAL_COMPLETION;
}

int getFrame(int id, unsigned long tag, void *user, DtkValueReceiver receiver, bool next)
{
    if (!receiver)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto d = lookupData(id, st);
    if (!d)
        return st;
    DcmItem *ds = nullptr;
    DcmPixelSequence *seq = nullptr;
    E_TransferSyntax xfer = EXS_Unknown;
    if ((st = encapsulatedOf(*d, tag, ds, seq, xfer)) != DTK_NORMAL_COMPLETION)
        return st;
    PixelState &ps = pixelOf(*d);
    DTK_IMAGE_INFO im;
    uint64_t frames = 1;
    int geometry = imageOf(*ds, syntaxCode(DcmXfer(xfer).getXferID()), im, frames);
    if (geometry != DTK_NORMAL_COMPLETION && ps.decompressor)
        return geometry;
    size_t index = next ? ps.nextFrame[tag] : 0;
    if (index >= frames)
        return DTK_NO_MORE_VALUES;
    std::vector<std::vector<Fragment>> list;
    if ((st = framesOf(*seq, frames, list)) != DTK_NORMAL_COMPLETION)
        return st;
    ps.nextFrame[tag] = index + 1;
    // The frame's bytes, joined when it has several fragments.
    const std::vector<Fragment> &parts = list[index];
    std::vector<Uint8> joined;
    const Uint8 *stream = parts.empty() ? nullptr : parts[0].data;
    uint64_t size = parts.empty() ? 0 : parts[0].size;
    if (parts.size() > 1) {
        for (const Fragment &f : parts)
            joined.insert(joined.end(), f.data, f.data + f.size);
        stream = joined.data();
        size = joined.size();
    }
    if (ps.decompressor) {
        uint64_t n = frameBytesOf(im);
        try {
            ps.frame.resize(size_t(n));
        } catch (const std::bad_alloc &) {
            return DTK_SYSTEM_ERROR;
        }
        // Nothing reaches the caller unless the whole frame decoded as the image says.
        st = ps.decompressor(id, &im, stream, (unsigned long)size, ps.frame.data(), (unsigned long)n);
        if (st != DTK_NORMAL_COMPLETION)
            return st;
        st = deliver(id, tag, user, receiver, ps.frame.data(), n);
    } else {
        st = deliver(id, tag, user, receiver, stream, size);
    }
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    return index + 1 < frames ? int(DTK_END_OF_FRAME) : int(DTK_NORMAL_COMPLETION);
}

int compressorOutput(void *sink, const void *data, unsigned long size)
{
    auto *v = static_cast<std::vector<Uint8> *>(sink);
    const Uint8 *p = static_cast<const Uint8 *>(data);
    if (size && !p)
        return DTK_INVALID_ARGUMENT;
    v->insert(v->end(), p, p + size);
    return DTK_NORMAL_COMPLETION;
}

int setFrame(int id, unsigned long tag, void *user, DtkValueSupplier supplier, bool next)
{
    if (!supplier)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto d = lookupData(id, st);
    if (!d)
        return st;
    if (d->dataStatus != DTK_NORMAL_COMPLETION)
        return d->dataStatus;
    PixelState &ps = pixelOf(*d);
    if (next && (!ps.writing || ps.writeTag != tag))
        return DTK_NO_ENCAPSULATED_VALUE;
    int syntax = namedSyntax(*d);
    const char *uid = syntaxUid(syntax);
    if (!uid || !DcmXfer(uid).isEncapsulated())
        return DTK_INVALID_TRANSFER_SYNTAX;
    if (next && syntax != ps.writeSyntax)
        return DTK_INVALID_TRANSFER_SYNTAX;
    DcmItem *ds = d->itemFor(tag, false);
    if (!ds)
        return d->dataStatus != DTK_NORMAL_COMPLETION ? d->dataStatus : int(DTK_INVALID_TAG);
    // The frame: the supplier's own bytes when it gives them in one piece.
    std::vector<Uint8> bytes;
    const Uint8 *frame = nullptr;
    size_t frameSize = 0;
    for (int first = 1, last = 0; !last; first = 0) {
        int size = 0;
        void *data = nullptr;
        if (supplier(id, tag, first, user, &size, &data, &last) != DTK_NORMAL_COMPLETION || size < 0 ||
            (size > 0 && !data))
            return DTK_CALLBACK_CANNOT_COMPLY;
        const Uint8 *p = static_cast<const Uint8 *>(data);
        if (first && last) {
            frame = p;
            frameSize = size_t(size);
            break;
        }
        bytes.insert(bytes.end(), p, p + size);
        frame = bytes.data();
        frameSize = bytes.size();
    }
    std::vector<Uint8> fragment;
    if (ps.compressor) {
        DTK_IMAGE_INFO im;
        uint64_t frames;
        if ((st = imageOf(*ds, syntax, im, frames)) != DTK_NORMAL_COMPLETION)
            return st;
        if (!frame)
            return DTK_FRAME_LENGTH;
        // The compressor checks the length against the geometry, after the geometry itself.
        st = ps.compressor(id, &im, frame, (unsigned long)frameSize, &fragment, compressorOutput);
        if (st != DTK_NORMAL_COMPLETION)
            return st;
    } else if (frame) {
        fragment.assign(frame, frame + frameSize);
    }
    if (fragment.empty())
        return DTK_CODEC_FAILED;
    if (fragment.size() % 2)
        fragment.push_back(0);
    if (fragment.size() > 0xFFFFFFFEu)
        return DTK_UNSUPPORTED_GEOMETRY;
    if (!next) {
        ps.fragments.clear();
        ps.writing = true;
        ps.writeTag = tag;
        ps.writeSyntax = syntax;
    }
    ps.fragments.push_back(std::move(fragment));
    return DTK_NORMAL_COMPLETION;
}

} // namespace

int namedSyntax(Data &d)
{
    const char *named = nullptr;
    if (d.file && d.file->getMetaInfo()->findAndGetString(DCM_TransferSyntaxUID, named).good() && named) {
        std::string u = named;
        while (!u.empty() && (u.back() == ' ' || u.back() == '\0'))
            u.pop_back();
        return syntaxCode(u);
    }
    return d.syntax;
}

int pixelDataWritable(DcmDataset &ds, E_TransferSyntax xfer)
{
    DcmElement *e = nullptr;
    if (ds.findAndGetElement(DCM_PixelData, e, OFFalse).bad() || !e || e->ident() != EVR_PixelData)
        return DTK_NORMAL_COMPLETION;
    DcmPixelData *pd = static_cast<DcmPixelData *>(e);
    E_TransferSyntax orig = EXS_Unknown;
    const DcmRepresentationParameter *param = nullptr;
    pd->getOriginalRepresentationKey(orig, param);
    bool encapsulated = DcmXfer(orig).isEncapsulated();
    if (!DcmXfer(xfer).isEncapsulated())
        return encapsulated ? int(DTK_PIXEL_DATA_NOT_ENCODED) : int(DTK_NORMAL_COMPLETION);
    // No value at all has nothing to encode.
    if (!encapsulated)
        return e->getLength() == 0 ? int(DTK_NORMAL_COMPLETION) : int(DTK_PIXEL_DATA_NOT_ENCODED);
    return orig == xfer || pd->hasRepresentation(xfer, nullptr) ? int(DTK_NORMAL_COMPLETION)
                                                                : int(DTK_PIXEL_DATA_NOT_ENCODED);
}

} // namespace dtk

using namespace dtk;

extern "C" {

int MC_Register_Compression_Callbacks(int id, DtkCompressor compressor, DtkDecompressor decompressor)
{
    int st;
    auto d = lookupData(id, st);
    if (!d)
        return st;
    PixelState &ps = pixelOf(*d);
    ps.compressor = compressor;
    ps.decompressor = decompressor;
    return DTK_NORMAL_COMPLETION;
}

int MC_Get_Encapsulated_Value_To_Function(int id, unsigned long tag, void *user, DtkValueReceiver receiver)
{
    return getFrame(id, tag, user, receiver, false);
}

int MC_Get_Next_Encapsulated_Value_To_Function(int id, unsigned long tag, void *user, DtkValueReceiver receiver)
{
    return getFrame(id, tag, user, receiver, true);
}

int MC_Set_Encapsulated_Value_From_Function(int id, unsigned long tag, void *user, DtkValueSupplier supplier)
{
    return setFrame(id, tag, user, supplier, false);
}

int MC_Set_Next_Encapsulated_Value_From_Function(int id, unsigned long tag, void *user, DtkValueSupplier supplier)
{
    return setFrame(id, tag, user, supplier, true);
}

int MC_Close_Encapsulated_Value(int id, unsigned long tag)
{
    int st;
    auto d = lookupData(id, st);
    if (!d)
        return st;
    PixelState &ps = pixelOf(*d);
    if (!ps.writing || ps.writeTag != tag)
        return DTK_NO_ENCAPSULATED_VALUE;
    DcmItem *ds = d->itemFor(tag, true);
    if (!ds)
        return d->dataStatus != DTK_NORMAL_COMPLETION ? d->dataStatus : int(DTK_INVALID_TAG);
    // The Basic Offset Table: each frame's first fragment, counted from the
    // first fragment's item tag; left empty past 4 GiB (one fragment per frame).
    std::vector<Uint8> table;
    uint64_t pos = 0;
    for (const auto &f : ps.fragments) {
        if (pos > 0xFFFFFFFFu) {
            table.clear();
            break;
        }
        for (int b = 0; b < 4; ++b)
            table.push_back(Uint8(pos >> (8 * b)));
        pos += 8 + f.size();
    }
    auto *seq = new DcmPixelSequence(DcmTag(DCM_PixelSequenceTag));
    auto *bot = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
    if (bot->putUint8Array(table.data(), Uint32(table.size())).bad()) {
        delete bot;
        delete seq;
        return DTK_SYSTEM_ERROR;
    }
    seq->insert(bot);
    for (const auto &f : ps.fragments) {
        auto *item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
        if (item->putUint8Array(f.data(), Uint32(f.size())).bad()) {
            delete item;
            delete seq;
            return DTK_SYSTEM_ERROR;
        }
        seq->insert(item);
    }
    E_TransferSyntax xfer = DcmXfer(syntaxUid(ps.writeSyntax)).getXfer();
    auto *pd = new DcmPixelData(DcmTag(keyOf(tag), EVR_OB));
    pd->putOriginalRepresentation(xfer, nullptr, seq);
    if (ds->insert(pd, OFTrue).bad()) {
        delete pd;
        return DTK_INVALID_TAG;
    }
    ps.writing = false;
    ps.fragments.clear();
    ps.nextFrame.erase(tag);
    d->state.noValueYet.erase(tag);
    d->state.cursors.erase(tag);
    return DTK_NORMAL_COMPLETION;
}

} // extern "C"
