// Values of files and messages one at a time: texts, numbers, lengths.
#include "internal.h"

#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <cerrno>
#include <cfloat>
#include <limits>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace dtk {

namespace {

DcmTagKey keyOf(unsigned long tag) { return DcmTagKey(Uint16(tag >> 16), Uint16(tag & 0xFFFF)); }

bool isText(DcmElement *e) { return dynamic_cast<DcmByteString *>(e) != nullptr; }

// Value `idx` (from 0) of a text element: other blanks kept, the pad byte of
// an even-length value dropped from the last one.
bool textValue(DcmElement *e, unsigned long idx, std::string &out)
{
    OFString s;
    if (e->getOFString(s, idx, OFFalse).bad())
        return false;
    out.assign(s.c_str(), s.size());
    if (idx + 1 == e->getVM() && !out.empty()) {
        char pad = e->ident() == EVR_UI ? '\0' : ' ';
        if (out.back() == pad || out.back() == '\0')
            out.pop_back();
    }
    return true;
}

} // namespace

// The text of value `idx` of any element but a sequence: numbers in decimal,
// FL and FD with 9 and 17 significant digits, AT as eight hexadecimal digits.
bool valueText(DcmElement *e, unsigned long idx, std::string &out)
{
    if (isText(e))
        return textValue(e, idx, out);
    char buf[64];
    switch (e->ident()) {
    case EVR_US: case EVR_xs: {
        Uint16 v;
        if (e->getUint16(v, idx).bad())
            return false;
        snprintf(buf, sizeof buf, "%u", unsigned(v));
        break;
    }
    case EVR_SS: {
        Sint16 v;
        if (e->getSint16(v, idx).bad())
            return false;
        snprintf(buf, sizeof buf, "%d", int(v));
        break;
    }
    case EVR_UL: case EVR_up: {
        Uint32 v;
        if (e->getUint32(v, idx).bad())
            return false;
        snprintf(buf, sizeof buf, "%" PRIu32, v);
        break;
    }
    case EVR_SL: {
        Sint32 v;
        if (e->getSint32(v, idx).bad())
            return false;
        snprintf(buf, sizeof buf, "%" PRId32, v);
        break;
    }
    case EVR_FL: {
        Float32 v;
        if (e->getFloat32(v, idx).bad())
            return false;
        snprintf(buf, sizeof buf, "%.9g", double(v));
        break;
    }
    case EVR_FD: {
        Float64 v;
        if (e->getFloat64(v, idx).bad())
            return false;
        snprintf(buf, sizeof buf, "%.17g", v);
        break;
    }
    case EVR_AT: {
        DcmTagKey k;
        if (e->getTagVal(k, idx).bad())
            return false;
        snprintf(buf, sizeof buf, "%04X%04X", unsigned(k.getGroup()), unsigned(k.getElement()));
        break;
    }
    default:
        return false;
    }
    out = buf;
    return true;
}

// Number of values; a sequence's items.
unsigned long valueCount(DcmElement *e)
{
    // Encapsulated pixel data put in place here holds its value in the pixel
    // sequence, with a length field of 0.
    if (e->ident() == EVR_PixelData) {
        E_TransferSyntax orig = EXS_Unknown;
        const DcmRepresentationParameter *param = nullptr;
        static_cast<DcmPixelData *>(e)->getOriginalRepresentationKey(orig, param);
        if (DcmXfer(orig).isEncapsulated())
            return 1;
    }
    if (e->getLengthField() == 0 && !e->isLeaf())
        return static_cast<DcmSequenceOfItems *>(e)->card();
    if (e->getLengthField() == 0)
        return 0;
    if (!e->isLeaf())
        return static_cast<DcmSequenceOfItems *>(e)->card();
    switch (e->ident()) {
    case EVR_OB: case EVR_OW: case EVR_OF: case EVR_OD: case EVR_OL: case EVR_OV: case EVR_UN: case EVR_ox:
    case EVR_UT: case EVR_ST: case EVR_LT: case EVR_UR:
        return 1;
    default:
        return e->getVM();
    }
}

// Value `idx` through one of the element's typed getters, into `out`.
template <typename T, typename Out>
bool readAs(DcmElement *e, OFCondition (DcmElement::*get)(T &, unsigned long), unsigned long idx, Out &out)
{
    T v;
    if ((e->*get)(v, idx).bad())
        return false;
    out = v;
    return true;
}

// Value `idx` as a number: integers exactly, texts of IS and DS read.
bool valueNumber(DcmElement *e, unsigned long idx, double &d, int64_t &i, bool &integral)
{
    integral = true;
    switch (e->ident()) {
    case EVR_US: case EVR_xs:
        if (!readAs(e, &DcmElement::getUint16, idx, i))
            return false;
        break;
    case EVR_SS:
        if (!readAs(e, &DcmElement::getSint16, idx, i))
            return false;
        break;
    case EVR_UL: case EVR_up:
        if (!readAs(e, &DcmElement::getUint32, idx, i))
            return false;
        break;
    case EVR_SL:
        if (!readAs(e, &DcmElement::getSint32, idx, i))
            return false;
        break;
    case EVR_AT: {
        DcmTagKey k;
        if (e->getTagVal(k, idx).bad())
            return false;
        i = int64_t(k.getGroup()) << 16 | k.getElement();
        break;
    }
    case EVR_FL:
        if (!readAs(e, &DcmElement::getFloat32, idx, d))
            return false;
        integral = false;
        return true;
    case EVR_FD:
        if (!readAs(e, &DcmElement::getFloat64, idx, d))
            return false;
        integral = false;
        return true;
    case EVR_IS: case EVR_DS: {
        std::string s;
        if (!textValue(e, idx, s))
            return false;
        size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
        if (a == std::string::npos)
            return false;
        s = s.substr(a, b - a + 1);
        char *end = nullptr;
        if (e->ident() == EVR_IS) {
            long long v = strtoll(s.c_str(), &end, 10);
            if (*end)
                return false;
            i = v;
        } else {
            d = strtod(s.c_str(), &end);
            if (*end || !std::isfinite(d))
                return false;
            integral = false;
        }
        return true;
    }
    default:
        return false;
    }
    d = double(i);
    return true;
}

} // namespace dtk

using namespace dtk;

namespace {

// Where a value lives: a data set (top level or meta information) or an item.
struct Holder {
    std::shared_ptr<Data> data;
    std::shared_ptr<ItemObj> itemObj;
    DcmItem *item = nullptr;
    HolderState *state = nullptr;
};

int resolveHolder(int id, unsigned long tag, bool forWriting, Holder &h)
{
    std::shared_ptr<Object> o = table().get(id);
    if (!o)
        return DTK_INVALID_ID;
    if (o->kind == Kind::Item) {
        h.itemObj = std::static_pointer_cast<ItemObj>(o);
        if (h.itemObj->own) {
            h.item = h.itemObj->own.get();
        } else {
            h.data = h.itemObj->owner.lock();
            if (!h.data)
                return DTK_INVALID_ID;
            if (forWriting) {
                // A changed data set is encoded again; parsing it whole may renew its items.
                if (!h.data->itemFor(0x00080000, true))
                    return h.data->dataStatus != DTK_NORMAL_COMPLETION ? h.data->dataStatus : int(DTK_INVALID_TAG);
                if (table().get(id) != o)
                    return DTK_INVALID_ID;
            }
            h.item = h.itemObj->item;
        }
        h.state = &h.itemObj->state;
        return DTK_NORMAL_COMPLETION;
    }
    if (o->kind != Kind::Message && o->kind != Kind::File)
        return DTK_WRONG_OBJECT_KIND;
    h.data = std::static_pointer_cast<Data>(o);
    if (h.data->dataStatus != DTK_NORMAL_COMPLETION)
        return h.data->dataStatus;
    h.item = h.data->itemFor(tag, forWriting);
    if (!h.item)
        return h.data->dataStatus != DTK_NORMAL_COMPLETION ? h.data->dataStatus : int(DTK_INVALID_TAG);
    h.state = &h.data->state;
    return DTK_NORMAL_COMPLETION;
}

// The element of a holder: DTK_ATTRIBUTE_NOT_FOUND when absent,
// DTK_NO_VALUE_YET when added or emptied and given no value since.
int elementOf(int id, unsigned long tag, Holder &h, DcmElement *&e)
{
    e = nullptr;
    int st = resolveHolder(id, tag, false, h);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    if (h.item->findAndGetElement(keyOf(tag), e, OFFalse).bad() || !e) {
        e = nullptr;
        return DTK_ATTRIBUTE_NOT_FOUND;
    }
    if (h.state->noValueYet.count(tag))
        return DTK_NO_VALUE_YET;
    return DTK_NORMAL_COMPLETION;
}

// Value `idx` of element `e`, through `get`; `next` reads at the cursor.
// A value-1 read restarts the cursor; every read advances it.
template <class Get> int readValue(int id, unsigned long tag, bool next, Get get)
{
    Holder h;
    DcmElement *e;
    int st = elementOf(id, tag, h, e);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    unsigned long n = valueCount(e);
    unsigned long &cursor = h.state->cursors[tag];
    unsigned long idx = next ? cursor : 0;
    if (idx >= n)
        return next ? DTK_NO_MORE_VALUES : DTK_NULL_VALUE;
    cursor = idx + 1;
    return get(h, e, idx);
}

// A number of value `idx` within [lo, hi].
template <class T> int numberOf(DcmElement *e, unsigned long idx, double lo, double hi, bool toFloat, T *out)
{
    double d = 0;
    int64_t i = 0;
    bool integral = true;
    if (!valueNumber(e, idx, d, i, integral))
        return DTK_INVALID_TAG;
    if (integral) {
        if (double(i) < lo || double(i) > hi)
            return DTK_INVALID_TAG;
        *out = T(i);
        return DTK_NORMAL_COMPLETION;
    }
    if (toFloat) {
        if (std::isfinite(d) && (d < lo || d > hi))
            return DTK_INVALID_TAG;
        *out = T(d);
        return DTK_NORMAL_COMPLETION;
    }
    if (!(d >= lo && d <= hi) || d != std::floor(d))
        return DTK_INVALID_TAG;
    *out = T(d);
    return DTK_NORMAL_COMPLETION;
}

template <class T> int getNumber(int id, unsigned long tag, bool next, double lo, double hi, bool toFloat, T *out)
{
    if (!out)
        return DTK_INVALID_ARGUMENT;
    return readValue(id, tag, next, [&](Holder &h, DcmElement *e, unsigned long idx) {
        if (!e->isLeaf()) {
            // A sequence's values are its items.
            if (!h.data || toFloat)
                return int(DTK_INVALID_TAG);
            auto *sq = static_cast<DcmSequenceOfItems *>(e);
            HolderState &hs = *h.state;
            DcmItem *item = nullptr;
            if (hs.seq == sq && hs.seqItem && idx == hs.seqIdx + 1)
                item = static_cast<DcmItem *>(sq->nextInContainer(hs.seqItem));
            else
                item = sq->getItem(idx);
            hs.seq = item ? sq : nullptr;
            hs.seqIdx = idx;
            hs.seqItem = item;
            int itemId = item ? h.data->idOfItem(item) : -1;
            if (itemId <= 0)
                return int(DTK_SYSTEM_ERROR);
            if (double(itemId) > hi)
                return int(DTK_INVALID_TAG);
            *out = T(itemId);
            return int(DTK_NORMAL_COMPLETION);
        }
        return numberOf(e, idx, lo, hi, toFloat, out);
    });
}

int getText(int id, unsigned long tag, bool next, int bufferSize, char *buffer)
{
    if (!buffer || bufferSize <= 0)
        return DTK_INVALID_ARGUMENT;
    buffer[0] = 0;
    return readValue(id, tag, next, [&](Holder &, DcmElement *e, unsigned long idx) {
        std::string s;
        if (!e->isLeaf() || !valueText(e, idx, s))
            return int(DTK_INVALID_TAG);
        if (s.size() + 1 > size_t(bufferSize))
            return int(DTK_BUFFER_TOO_SMALL);
        memcpy(buffer, s.c_str(), s.size() + 1);
        return int(s.empty() ? DTK_NULL_VALUE : DTK_NORMAL_COMPLETION);
    });
}

DcmEVR resolvedVr(DcmItem *holder, DcmElement *e);

template <class T> OFCondition arrayOf(DcmElement *e, OFCondition (DcmElement::*get)(T *&), const void *&p)
{
    T *a = nullptr;
    OFCondition c = (e->*get)(a);
    p = a;
    return c;
}

// The bytes of a binary value in host byte order; encapsulated pixel data
// as its item stream (kept in `stream`).
bool binaryOf(DcmItem *holder, DcmElement *e, const void *&p, unsigned long &n, std::vector<Uint8> &stream)
{
    if (encapsulatedStream(e, &stream, n)) {
        p = stream.empty() ? nullptr : stream.data();
        return true;
    }
    n = e->getLength();
    OFCondition c;
    switch (resolvedVr(holder, e)) {
    case EVR_OW: case EVR_lt:
        c = arrayOf<Uint16>(e, &DcmElement::getUint16Array, p);
        break;
    case EVR_OF:
        c = arrayOf<Float32>(e, &DcmElement::getFloat32Array, p);
        break;
    case EVR_OD:
        c = arrayOf<Float64>(e, &DcmElement::getFloat64Array, p);
        break;
    case EVR_OL:
        c = arrayOf<Uint32>(e, &DcmElement::getUint32Array, p);
        break;
    case EVR_OB: case EVR_UN: case EVR_OV: case EVR_UNKNOWN: case EVR_UNKNOWN2B:
        c = arrayOf<Uint8>(e, &DcmElement::getUint8Array, p);
        break;
    default:
        return false;
    }
    if (n == 0) {
        p = nullptr;
        return true;
    }
    return c.good() && p;
}

// An element's VR (its own, else the dictionary's), context VRs resolved from the holder.
DcmEVR resolvedVr(DcmItem *holder, DcmElement *e)
{
    DcmEVR vr = e->ident();
    if (vr == EVR_PixelData || vr == EVR_OverlayData)
        vr = e->getTag().getEVR();
    if (vr == EVR_UNKNOWN || vr == EVR_UNKNOWN2B)
        vr = DcmTag(e->getTag().getXTag()).getEVR();
    Uint16 v = 0;
    switch (vr) {
    case EVR_ox: case EVR_px:
        vr = holder->findAndGetUint16(DCM_BitsAllocated, v).good() && v > 8 ? EVR_OW : EVR_OB;
        break;
    case EVR_xs:
        vr = holder->findAndGetUint16(DCM_PixelRepresentation, v).good() && v == 1 ? EVR_SS : EVR_US;
        break;
    case EVR_lt:
        vr = EVR_OW;
        break;
    case EVR_up:
        vr = EVR_UL;
        break;
    case EVR_PixelData: case EVR_OverlayData:
        vr = EVR_OW;
        break;
    default:
        break;
    }
    return vr;
}

// The toolkit's VR code of an element.
int vrCode(DcmItem *holder, DcmElement *e)
{
    switch (resolvedVr(holder, e)) {
    case EVR_AE: return 0;
    case EVR_AS: return 1;
    case EVR_CS: return 2;
    case EVR_DA: return 3;
    case EVR_DS: return 4;
    case EVR_DT: return 5;
    case EVR_IS: return 6;
    case EVR_LO: return 7;
    case EVR_LT: return 8;
    case EVR_PN: return 9;
    case EVR_SH: return 10;
    case EVR_ST: return 11;
    case EVR_TM: return 12;
    case EVR_UT: case EVR_UC: case EVR_UR: return 13;
    case EVR_UI: return 14;
    case EVR_SS: return 15;
    case EVR_US: return 16;
    case EVR_AT: return 17;
    case EVR_SL: return 18;
    case EVR_UL: return 19;
    case EVR_FL: return 20;
    case EVR_FD: return 21;
    case EVR_OB: return 23;
    case EVR_OW: return 24;
    case EVR_OF: return 26;
    case EVR_SQ: return 27;
    default: return 22;
    }
}

} // namespace

namespace dtk {

int holderOf(int id, unsigned long tag, bool forWriting, HolderRef &ref)
{
    Holder h;
    int st = resolveHolder(id, tag, forWriting, h);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    ref.data = h.data;
    ref.object = h.itemObj ? std::static_pointer_cast<Object>(h.itemObj) : std::static_pointer_cast<Object>(h.data);
    ref.item = h.item;
    ref.state = h.state;
    return DTK_NORMAL_COMPLETION;
}

int vrCodeOf(DcmItem *holder, DcmElement *e) { return vrCode(holder, e); }

} // namespace dtk

extern "C" {

int MC_Get_Value_Length(int id, unsigned long tag, int index, unsigned long *length)
{
    if (!length || index < 1)
        return DTK_INVALID_ARGUMENT;
    *length = 0;
    Holder h;
    DcmElement *e;
    int st = elementOf(id, tag, h, e);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    unsigned long n = valueCount(e);
    if (n == 0)
        return DTK_NULL_VALUE;
    if (static_cast<unsigned long>(index) > n)
        return DTK_INVALID_ARGUMENT;
    if (!e->isLeaf()) {
        DcmItem *item = static_cast<DcmSequenceOfItems *>(e)->getItem(static_cast<unsigned long>(index - 1));
        *length = item ? item->getLength(EXS_LittleEndianExplicit, EET_ExplicitLength) : 0;
        return DTK_NORMAL_COMPLETION;
    }
    if (isText(e)) {
        std::string s;
        if (!textValue(e, static_cast<unsigned long>(index - 1), s))
            return DTK_INVALID_TAG;
        *length = s.size();
        return DTK_NORMAL_COMPLETION;
    }
    if (encapsulatedStream(e, nullptr, *length))
        return DTK_NORMAL_COMPLETION;
    if (n == 1)
        *length = e->getLength();
    else
        *length = e->getLength() / n;
    return DTK_NORMAL_COMPLETION;
}

int MC_Get_Value_Count(int id, unsigned long tag, int *count)
{
    if (!count)
        return DTK_INVALID_ARGUMENT;
    *count = 0;
    Holder h;
    DcmElement *e;
    int st = elementOf(id, tag, h, e);
    if (st == DTK_NO_VALUE_YET)
        return DTK_NORMAL_COMPLETION;
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    *count = int(std::min<unsigned long>(valueCount(e), 0x7FFFFFFF));
    return DTK_NORMAL_COMPLETION;
}

int MC_Get_Attribute_Info(int id, unsigned long tag, int *vr, int *count)
{
    if (!vr || !count)
        return DTK_INVALID_ARGUMENT;
    Holder h;
    DcmElement *e;
    int st = elementOf(id, tag, h, e);
    if (st != DTK_NORMAL_COMPLETION && st != DTK_NO_VALUE_YET)
        return st;
    *vr = vrCode(h.item, e);
    *count = st == DTK_NO_VALUE_YET ? 0 : int(std::min<unsigned long>(valueCount(e), 0x7FFFFFFF));
    return DTK_NORMAL_COMPLETION;
}

int MC_Get_Tag_Info(unsigned long tag, char *name, int size)
{
    if (!name || size <= 0)
        return DTK_INVALID_ARGUMENT;
    name[0] = 0;
    const DcmDataDictionary &dict = dcmDataDict.rdlock();
    const DcmDictEntry *entry = dict.findEntry(keyOf(tag), nullptr);
    std::string s = entry && entry->getTagName() ? entry->getTagName() : "";
    dcmDataDict.rdunlock();
    if (s.empty())
        return DTK_INVALID_TAG;
    if (s.size() + 1 > size_t(size))
        return DTK_BUFFER_TOO_SMALL;
    memcpy(name, s.c_str(), s.size() + 1);
    return DTK_NORMAL_COMPLETION;
}

#define DTK_GETTERS(Name, T, lo, hi, toFloat)                                                                     \
    int MC_Get_Value_To_##Name(int id, unsigned long tag, T *value)                                              \
    {                                                                                                             \
        return getNumber(id, tag, false, lo, hi, toFloat, value);                                                 \
    }                                                                                                             \
    int MC_Get_Next_Value_To_##Name(int id, unsigned long tag, T *value)                                         \
    {                                                                                                             \
        return getNumber(id, tag, true, lo, hi, toFloat, value);                                                  \
    }

DTK_GETTERS(Int, int, double(INT32_MIN), double(INT32_MAX), false)
DTK_GETTERS(LongInt, long, double(INT32_MIN), double(INT32_MAX), false)
DTK_GETTERS(ULongInt, unsigned long, 0.0, double(UINT32_MAX), false)
DTK_GETTERS(Float, float, -double(FLT_MAX), double(FLT_MAX), true)
DTK_GETTERS(Double, double, -DBL_MAX, DBL_MAX, true)

int MC_Get_Next_Value_To_UInt(int id, unsigned long tag, unsigned int *value)
{
    return getNumber(id, tag, true, 0.0, double(UINT32_MAX), false, value);
}

int MC_Get_Next_Value_To_String(int id, unsigned long tag, int bufferSize, char *buffer)
{
    return getText(id, tag, true, bufferSize, buffer);
}

int MC_Get_Value_To_Buffer(int id, unsigned long tag, int bufferSize, void *buffer, int *length)
{
    if (!buffer || !length || bufferSize < 0)
        return DTK_INVALID_ARGUMENT;
    *length = 0;
    return readValue(id, tag, false, [&](Holder &h, DcmElement *e, unsigned long) {
        const void *p = nullptr;
        unsigned long n = 0;
        std::vector<Uint8> stream;
        if (!binaryOf(h.item, e, p, n, stream))
            return int(DTK_INVALID_TAG);
        if (n > static_cast<unsigned long>(bufferSize))
            return int(DTK_BUFFER_TOO_SMALL);
        if (n)
            memcpy(buffer, p, n);
        *length = int(n);
        return int(DTK_NORMAL_COMPLETION);
    });
}

int MC_Get_Value_To_Function(int id, unsigned long tag, void *user, DtkValueReceiver receiver)
{
    if (!receiver)
        return DTK_INVALID_ARGUMENT;
    return readValue(id, tag, false, [&](Holder &h, DcmElement *e, unsigned long) {
        const void *p = nullptr;
        unsigned long n = 0;
        std::vector<Uint8> stream;
        if (!binaryOf(h.item, e, p, n, stream))
            return int(DTK_INVALID_TAG);
        const unsigned long kPiece = 1ul << 30;
        unsigned long done = 0;
        do {
            unsigned long k = std::min(kPiece, n - done);
            void *at = const_cast<char *>(static_cast<const char *>(p)) + done;
            if (receiver(id, tag, user, int(k), n ? at : nullptr, done == 0, done + k == n) != DTK_NORMAL_COMPLETION)
                return int(DTK_CALLBACK_CANNOT_COMPLY);
            done += k;
        } while (done < n);
        return int(DTK_NORMAL_COMPLETION);
    });
}

} // extern "C"

// Value 1 of a data set or item; the command set's own values of a received message.
int dtkGetValueToString(int id, unsigned long tag, int bufferSize, char *buffer)
{
    return getText(id, tag, false, bufferSize, buffer);
}

int dtkGetValueToUInt(int id, unsigned long tag, unsigned int *value)
{
    return getNumber(id, tag, false, 0.0, double(UINT32_MAX), false, value);
}

// ---- writing ----

namespace {

// The VR a new element of `tag` gets: the dictionary's, context VRs resolved.
DcmElement *newElement(DcmItem *holder, unsigned long tag, bool sequence)
{
    DcmTag t(keyOf(tag));
    Uint16 v = 0;
    if (sequence)
        t.setVR(DcmVR(EVR_SQ));
    else if (t.getEVR() == EVR_xs) // US or SS as the pixel representation says
        t.setVR(DcmVR(holder->findAndGetUint16(DCM_PixelRepresentation, v).good() && v == 1 ? EVR_SS : EVR_US));
    DcmElement *e = nullptr;
    if (holder->insertEmptyElement(t, OFTrue).bad()) {
        // Pixel data and the other elements insertEmptyElement does not make.
        if (DcmItem::newDicomElementWithVR(e, t).bad() || !e)
            return nullptr;
        if (holder->insert(e, OFTrue).bad()) {
            delete e;
            return nullptr;
        }
    }
    if (holder->findAndGetElement(keyOf(tag), e, OFFalse).bad())
        return nullptr;
    return e;
}

// The holder's element for writing; made (empty) when absent.
int writable(int id, unsigned long tag, Holder &h, DcmElement *&e, bool sequence = false)
{
    e = nullptr;
    if ((tag & 0xFFFF) == 0 && (tag >> 16) == 0)
        return DTK_INVALID_TAG;
    int st = resolveHolder(id, tag, true, h);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    h.state->seq = nullptr;
    if (h.item->findAndGetElement(keyOf(tag), e, OFFalse).bad() || !e) {
        e = newElement(h.item, tag, sequence);
        if (!e)
            return DTK_INVALID_TAG;
    }
    return DTK_NORMAL_COMPLETION;
}

// The items of a sequence die with their identifiers.
void emptySequence(Holder &h, DcmSequenceOfItems *sq)
{
    if (h.data && sq->card() > 0)
        h.data->dropItems(sq);
    sq->clear();
}

template <class T> using Getter = OFCondition (DcmElement::*)(T *&);

// Appends one number to a binary numeric element.
template <class T>
int appendNumber(DcmElement *e, bool empty, OFCondition (DcmElement::*get)(T *&),
                 OFCondition (DcmElement::*put)(const T *, const unsigned long), T v)
{
    std::vector<T> all;
    if (!empty && e->getLength() > 0) {
        T *p = nullptr;
        if ((e->*get)(p).bad() || !p)
            return DTK_INVALID_TAG;
        all.assign(p, p + e->getLength() / sizeof(T));
    }
    all.push_back(v);
    return (e->*put)(all.data(), all.size()).good() ? DTK_NORMAL_COMPLETION : DTK_INVALID_TAG;
}

// Appends an integer that fits T.
template <class T>
int appendInteger(DcmElement *e, bool empty, bool integral, int64_t i, OFCondition (DcmElement::*get)(T *&),
                  OFCondition (DcmElement::*put)(const T *, const unsigned long))
{
    if (!integral || i < int64_t(std::numeric_limits<T>::min()) || i > int64_t(std::numeric_limits<T>::max()))
        return DTK_INVALID_TAG;
    return appendNumber<T>(e, empty, get, put, T(i));
}

// A number as a short text: integers exactly, others in at most 16 characters.
std::string numberText(bool integral, int64_t i, double d)
{
    char buf[64];
    if (integral) {
        snprintf(buf, sizeof buf, "%" PRId64, i);
        return buf;
    }
    for (int prec = 17; prec > 0; --prec) {
        snprintf(buf, sizeof buf, "%.*g", prec, d);
        if (strlen(buf) <= 16)
            break;
    }
    return buf;
}

// True when the dictionary's VR for an element is a choice that includes `vr`.
bool choiceAllows(DcmEVR dictionary, DcmEVR vr)
{
    switch (dictionary) {
    case EVR_xs: // US or SS
        return vr == EVR_US || vr == EVR_SS;
    case EVR_lt: // US, SS or OW
        return vr == EVR_US || vr == EVR_SS || vr == EVR_OW;
    case EVR_ox: case EVR_px: case EVR_PixelData: case EVR_OverlayData: // OB or OW
        return vr == EVR_OB || vr == EVR_OW;
    default:
        return false;
    }
}

// A new element of `tag` in `vr`, without values, in place of the holder's own.
DcmElement *remadeAs(DcmItem *holder, unsigned long tag, DcmEVR vr)
{
    DcmTag t(keyOf(tag));
    t.setVR(DcmVR(vr));
    DcmElement *made = nullptr;
    if (DcmItem::newDicomElementWithVR(made, t).bad() || !made)
        return nullptr;
    if (holder->insert(made, OFTrue).bad()) {
        delete made;
        return nullptr;
    }
    return made;
}

// Appends a value given as text, or as a number (integral or not), to an
// element of any VR but the binary ones and SQ. `as` is the VR the setter
// writes (SS for an int, US for an unsigned int ...): an element without
// values whose dictionary VR is a choice including it takes that VR.
int appendValue(int id, unsigned long tag, const char *text, bool integral, int64_t i, double d,
                DcmEVR as = EVR_UNKNOWN)
{
    Holder h;
    DcmElement *e;
    int st = writable(id, tag, h, e);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    bool empty = h.state->noValueYet.count(tag) != 0;
    if (!empty && valueCount(e) == 0)
        empty = true;
    if (empty && e->ident() != as && choiceAllows(DcmTag(keyOf(tag)).getEVR(), as)) {
        e = remadeAs(h.item, tag, as);
        if (!e)
            return DTK_INVALID_TAG;
    }
    std::string s = text ? std::string(text) : numberText(integral, i, d);
    if (text) {
        // A number from its text for the binary numeric VRs.
        char *end = nullptr;
        errno = 0;
        std::string trimmed = s.substr(s.find_first_not_of(' ') == std::string::npos ? s.size()
                                                                                       : s.find_first_not_of(' '));
        while (!trimmed.empty() && trimmed.back() == ' ')
            trimmed.pop_back();
        long long ll = strtoll(trimmed.c_str(), &end, 10);
        integral = !trimmed.empty() && *end == 0 && errno == 0;
        i = ll;
        if (!integral) {
            d = strtod(trimmed.c_str(), &end);
            if (trimmed.empty() || *end)
                d = NAN;
        } else {
            d = double(ll);
        }
    }
    DcmEVR vr = resolvedVr(h.item, e);
    if (isText(e)) {
        std::string all;
        if (!empty) {
            OFString old;
            if (e->getOFStringArray(old).bad())
                return DTK_INVALID_TAG;
            all.assign(old.c_str(), old.size()).append("\\");
        }
        all += s;
        st = e->putString(all.c_str(), Uint32(all.size())).good() ? int(DTK_NORMAL_COMPLETION) : int(DTK_INVALID_TAG);
    } else {
        switch (vr) {
        case EVR_US:
            st = appendInteger<Uint16>(e, empty, integral, i, &DcmElement::getUint16Array, &DcmElement::putUint16Array);
            break;
        case EVR_SS:
            st = appendInteger<Sint16>(e, empty, integral, i, &DcmElement::getSint16Array, &DcmElement::putSint16Array);
            break;
        case EVR_UL:
            st = appendInteger<Uint32>(e, empty, integral, i, &DcmElement::getUint32Array, &DcmElement::putUint32Array);
            break;
        case EVR_SL:
            st = appendInteger<Sint32>(e, empty, integral, i, &DcmElement::getSint32Array, &DcmElement::putSint32Array);
            break;
        case EVR_AT:
            if (!integral || i < 0 || i > int64_t(UINT32_MAX)) {
                st = DTK_INVALID_TAG;
                break;
            }
            {
                // Pairs of 16-bit numbers; the count is of tags.
                std::vector<Uint16> all;
                unsigned long have = empty ? 0 : e->getVM();
                for (unsigned long k = 0; k < have; ++k) {
                    DcmTagKey key;
                    if (e->getTagVal(key, k).bad())
                        return DTK_INVALID_TAG;
                    all.push_back(key.getGroup());
                    all.push_back(key.getElement());
                }
                all.push_back(Uint16(uint32_t(i) >> 16));
                all.push_back(Uint16(i & 0xFFFF));
                st = e->putUint16Array(all.data(), all.size() / 2).good() ? int(DTK_NORMAL_COMPLETION)
                                                                          : int(DTK_INVALID_TAG);
            }
            break;
        case EVR_FL:
            st = std::isnan(d) ? int(DTK_INVALID_TAG)
                               : appendNumber<Float32>(e, empty, &DcmElement::getFloat32Array,
                                                       &DcmElement::putFloat32Array, Float32(d));
            break;
        case EVR_FD:
            st = std::isnan(d) ? int(DTK_INVALID_TAG)
                               : appendNumber<Float64>(e, empty, &DcmElement::getFloat64Array,
                                                       &DcmElement::putFloat64Array, Float64(d));
            break;
        default:
            st = DTK_INVALID_TAG;
        }
    }
    if (st == DTK_NORMAL_COMPLETION)
        h.state->noValueYet.erase(tag);
    return st;
}

// Places an item opened by MC_Open_Item into a sequence: as its only item, or appended.
int placeItem(int id, unsigned long tag, long itemId, bool replace)
{
    int st;
    auto io = lookup<ItemObj>(int(itemId), Kind::Item, st);
    if (!io)
        return st;
    if (!io->own || int(itemId) == id)
        return DTK_INVALID_ARGUMENT;
    Holder h;
    DcmElement *e;
    st = writable(id, tag, h, e, true);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    if (!h.data)
        return DTK_INVALID_ARGUMENT; // a holder that is not in a data set
    if (e->isLeaf())
        return DTK_INVALID_TAG;
    auto *sq = static_cast<DcmSequenceOfItems *>(e);
    if (replace || h.state->noValueYet.count(tag))
        emptySequence(h, sq);
    DcmItem *item = io->own.get();
    if (sq->append(item).bad())
        return DTK_INVALID_TAG;
    io->own.release();
    io->item = item;
    io->owner = h.data;
    h.data->itemIds[item] = int(itemId);
    h.state->noValueYet.erase(tag);
    return DTK_NORMAL_COMPLETION;
}

} // namespace

extern "C" {

int MC_Set_Next_Value_From_String(int id, unsigned long tag, const char *value)
{
    if (!value)
        return DTK_INVALID_ARGUMENT;
    return appendValue(id, tag, value, false, 0, 0);
}

int MC_Set_Next_Value_From_Int(int id, unsigned long tag, int value)
{
    Holder h;
    DcmElement *e = nullptr;
    int found = elementOf(id, tag, h, e);
    if ((found != DTK_ATTRIBUTE_NOT_FOUND && e && !e->isLeaf()) ||
        (found == DTK_ATTRIBUTE_NOT_FOUND && DcmTag(keyOf(tag)).getEVR() == EVR_SQ))
        return placeItem(id, tag, value, false);
    return appendValue(id, tag, nullptr, true, value, value, EVR_SS);
}

int MC_Set_Next_Value_From_UInt(int id, unsigned long tag, unsigned int value)
{
    return appendValue(id, tag, nullptr, true, value, value, EVR_US);
}

int MC_Set_Next_Value_From_LongInt(int id, unsigned long tag, long value)
{
    return appendValue(id, tag, nullptr, true, value, double(value), EVR_SL);
}

int MC_Set_Next_Value_From_ULongInt(int id, unsigned long tag, unsigned long value)
{
    return appendValue(id, tag, nullptr, true, int64_t(value), double(value), EVR_UL);
}

int MC_Set_Next_Value_From_Float(int id, unsigned long tag, float value)
{
    return appendValue(id, tag, nullptr, false, 0, value);
}

int MC_Set_Next_Value_From_Double(int id, unsigned long tag, double value)
{
    return appendValue(id, tag, nullptr, false, 0, value);
}

// Of a sequence: the item becomes its only one (the items it replaces die).
// Else the value becomes the only one.
int MC_Set_Value_From_Int(int id, unsigned long tag, int value)
{
    Holder h;
    DcmElement *e = nullptr;
    int found = elementOf(id, tag, h, e);
    bool sequence = (found != DTK_ATTRIBUTE_NOT_FOUND && e && !e->isLeaf()) ||
                    (found == DTK_ATTRIBUTE_NOT_FOUND && DcmTag(keyOf(tag)).getEVR() == EVR_SQ) ||
                    (found == DTK_ATTRIBUTE_NOT_FOUND && table().get(value) && table().get(value)->kind == Kind::Item);
    if (sequence)
        return placeItem(id, tag, value, true);
    int st = MC_Set_Value_To_Empty(id, tag);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    return appendValue(id, tag, nullptr, true, value, value);
}

// A zero-length value.
int MC_Set_Value_To_NULL(int id, unsigned long tag)
{
    Holder h;
    DcmElement *e;
    int st = writable(id, tag, h, e);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    if (!e->isLeaf())
        emptySequence(h, static_cast<DcmSequenceOfItems *>(e));
    else
        e->clear();
    h.state->noValueYet.erase(tag);
    h.state->cursors.erase(tag);
    return DTK_NORMAL_COMPLETION;
}

// No values until the next-value setters add some (written with zero length meanwhile).
int MC_Set_Value_To_Empty(int id, unsigned long tag)
{
    int st = MC_Set_Value_To_NULL(id, tag);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    Holder h;
    resolveHolder(id, tag, false, h);
    h.state->noValueYet.insert(tag);
    return DTK_NORMAL_COMPLETION;
}

// Of an attribute whose dictionary VR is a choice: the chosen VR, no values yet.
int MC_Choose_Attribute_VR(int id, unsigned long tag, int vr)
{
    DcmEVR want = evrOfCode(vr);
    if (!choiceAllows(DcmTag(keyOf(tag)).getEVR(), want))
        return DTK_INVALID_TAG;
    Holder h;
    DcmElement *e;
    int st = writable(id, tag, h, e);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    if (resolvedVr(h.item, e) != want && !remadeAs(h.item, tag, want))
        return DTK_INVALID_TAG;
    h.state->noValueYet.insert(tag);
    h.state->cursors.erase(tag);
    return DTK_NORMAL_COMPLETION;
}

// The attribute with the dictionary's VR and no value yet; one present stays as it is.
int MC_Add_Standard_Attribute(int id, unsigned long tag)
{
    Holder h;
    int st = resolveHolder(id, tag, true, h);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    DcmElement *e = nullptr;
    if (h.item->findAndGetElement(keyOf(tag), e, OFFalse).good() && e)
        return DTK_NORMAL_COMPLETION;
    if (!newElement(h.item, tag, false))
        return DTK_INVALID_TAG;
    h.state->noValueYet.insert(tag);
    return DTK_NORMAL_COMPLETION;
}

int MC_Open_Item(int *itemId, const char *)
{
    if (!itemId)
        return DTK_INVALID_ARGUMENT;
    auto o = std::make_shared<ItemObj>();
    o->own.reset(new DcmItem());
    o->item = o->own.get();
    int id = table().add(o);
    if (id < 0)
        return DTK_SYSTEM_ERROR;
    *itemId = id;
    return DTK_NORMAL_COMPLETION;
}

// Frees an item not placed in a sequence; one in a sequence dies with it.
int MC_Free_Item(int *itemId)
{
    if (!itemId)
        return DTK_INVALID_ARGUMENT;
    int st;
    auto io = lookup<ItemObj>(*itemId, Kind::Item, st);
    if (!io)
        return st;
    if (!io->own)
        return DTK_INVALID_ARGUMENT;
    table().remove(*itemId);
    *itemId = -1;
    return DTK_NORMAL_COMPLETION;
}

} // extern "C"

// Bytes of whole values of T.
template <class T>
static OFCondition putArray(DcmElement *e, OFCondition (DcmElement::*put)(const T *, const unsigned long),
                            const Uint8 *bytes, size_t size)
{
    if (size % sizeof(T))
        return EC_IllegalParameter;
    unsigned long n = static_cast<unsigned long>(size / sizeof(T));
    if (reinterpret_cast<uintptr_t>(bytes) % alignof(T) == 0)
        return (e->*put)(reinterpret_cast<const T *>(bytes), n); // the element copies them
    std::vector<T> v(n);
    if (n)
        memcpy(v.data(), bytes, size);
    return (e->*put)(v.data(), n);
}

// Binary values in host byte order, stored in the element's VR.
int dtkSetBinary(int id, unsigned long tag, const Uint8 *bytes, size_t n)
{
    Holder h;
    DcmElement *e;
    int st = writable(id, tag, h, e);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    OFCondition c;
    // Pixel data of a file in an encapsulated syntax takes an item stream.
    if (h.data && !h.itemObj && tag == 0x7FE00010 && h.data->file) {
        E_TransferSyntax xfer = h.data->file->getMetaInfo()->getOriginalXfer();
        OFString uid;
        if (h.data->file->getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, uid).good())
            xfer = DcmXfer(uid.c_str()).getXfer();
        if (xfer != EXS_Unknown && DcmXfer(xfer).isEncapsulated() && n >= 8 && bytes[0] == 0xFE &&
            bytes[1] == 0xFF && bytes[2] == 0x00 && bytes[3] == 0xE0) {
            if (!putEncapsulatedStream(e, xfer, bytes, n))
                return DTK_INVALID_TAG;
            h.state->noValueYet.erase(tag);
            h.state->cursors.erase(tag);
            return DTK_NORMAL_COMPLETION;
        }
    }
    switch (resolvedVr(h.item, e)) {
    case EVR_OW:
        c = putArray<Uint16>(e, &DcmElement::putUint16Array, bytes, n);
        break;
    case EVR_OF:
        c = putArray<Float32>(e, &DcmElement::putFloat32Array, bytes, n);
        break;
    case EVR_OD:
        c = putArray<Float64>(e, &DcmElement::putFloat64Array, bytes, n);
        break;
    case EVR_OL:
        c = putArray<Uint32>(e, &DcmElement::putUint32Array, bytes, n);
        break;
    case EVR_OB: case EVR_UN: case EVR_OV: case EVR_UNKNOWN: case EVR_UNKNOWN2B:
        c = putArray<Uint8>(e, &DcmElement::putUint8Array, bytes, n);
        break;
    default:
        // Text VRs take the bytes as their value.
        c = isText(e) ? e->putString(reinterpret_cast<const char *>(bytes), Uint32(n)) : EC_IllegalParameter;
    }
    if (c.bad())
        return DTK_INVALID_TAG;
    h.state->noValueYet.erase(tag);
    h.state->cursors.erase(tag);
    return DTK_NORMAL_COMPLETION;
}
