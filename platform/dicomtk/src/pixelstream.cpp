// Encapsulated pixel data as its encoded item stream: the Basic Offset Table
// item and the fragments, each with its item header, then the sequence
// delimiter (PS3.5 A.4), always little endian.
#include "internal.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>

#include <cstring>

namespace dtk {

namespace {

DcmPixelSequence *sequenceOf(DcmElement *e)
{
    auto *pd = dynamic_cast<DcmPixelData *>(e);
    if (!pd)
        return nullptr;
    E_TransferSyntax xfer = EXS_Unknown;
    const DcmRepresentationParameter *param = nullptr;
    pd->getCurrentRepresentationKey(xfer, param);
    if (xfer == EXS_Unknown || !DcmXfer(xfer).isEncapsulated())
        return nullptr;
    DcmPixelSequence *seq = nullptr;
    if (pd->getEncapsulatedRepresentation(xfer, param, seq).bad())
        return nullptr;
    return seq;
}

void put32(std::vector<Uint8> &out, Uint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(Uint8(v >> (8 * i)));
}

Uint32 get32(const Uint8 *p) { return Uint32(p[0]) | Uint32(p[1]) << 8 | Uint32(p[2]) << 16 | Uint32(p[3]) << 24; }

} // namespace

bool encapsulatedStream(DcmElement *e, std::vector<Uint8> *out, unsigned long &length)
{
    DcmPixelSequence *seq = sequenceOf(e);
    if (!seq)
        return false;
    unsigned long n = 8;
    for (unsigned long i = 0; i < seq->card(); ++i) {
        DcmPixelItem *item = nullptr;
        if (seq->getItem(item, i).bad() || !item)
            return false;
        Uint32 len = item->getLength();
        n += 8 + len;
        if (!out)
            continue;
        Uint8 *p = nullptr;
        if (len && (item->getUint8Array(p).bad() || !p))
            return false;
        out->insert(out->end(), {0xFE, 0xFF, 0x00, 0xE0});
        put32(*out, len);
        if (len)
            out->insert(out->end(), p, p + len);
    }
    if (out)
        out->insert(out->end(), {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0});
    length = n;
    return true;
}

bool putEncapsulatedStream(DcmElement *e, E_TransferSyntax xfer, const Uint8 *bytes, size_t n)
{
    auto *pd = dynamic_cast<DcmPixelData *>(e);
    if (!pd)
        return false;
    std::unique_ptr<DcmPixelSequence> seq(new DcmPixelSequence(DcmTag(DCM_PixelSequenceTag)));
    size_t at = 0;
    bool ended = false;
    while (at + 8 <= n) {
        const Uint8 *h = bytes + at;
        Uint32 len = get32(h + 4);
        at += 8;
        if (h[0] == 0xFE && h[1] == 0xFF && h[2] == 0xDD && h[3] == 0xE0) {
            ended = len == 0;
            break;
        }
        if (!(h[0] == 0xFE && h[1] == 0xFF && h[2] == 0x00 && h[3] == 0xE0) || len > n - at)
            return false;
        auto *item = new DcmPixelItem(DcmTag(DCM_Item, EVR_OB));
        if (item->putUint8Array(bytes + at, len).bad() || seq->insert(item).bad()) {
            delete item;
            return false;
        }
        at += len;
    }
    // Whole items, the delimiter last; at most the pad byte of an odd value after it.
    if (!ended || n - at > 1 || seq->card() == 0)
        return false;
    pd->putOriginalRepresentation(xfer, nullptr, seq.release());
    return true;
}

} // namespace dtk
