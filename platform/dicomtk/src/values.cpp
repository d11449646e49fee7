// Values of files and messages one at a time: texts, numbers, lengths.
#include "internal.h"

#include <dcmtk/dcmdata/dcbytstr.h>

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

// Value `idx` as a number: integers exactly, texts of IS and DS read.
bool valueNumber(DcmElement *e, unsigned long idx, double &d, int64_t &i, bool &integral)
{
    integral = true;
    switch (e->ident()) {
    case EVR_US: case EVR_xs: {
        Uint16 v;
        if (e->getUint16(v, idx).bad())
            return false;
        i = v;
        break;
    }
    case EVR_SS: {
        Sint16 v;
        if (e->getSint16(v, idx).bad())
            return false;
        i = v;
        break;
    }
    case EVR_UL: case EVR_up: {
        Uint32 v;
        if (e->getUint32(v, idx).bad())
            return false;
        i = v;
        break;
    }
    case EVR_SL: {
        Sint32 v;
        if (e->getSint32(v, idx).bad())
            return false;
        i = v;
        break;
    }
    case EVR_AT: {
        DcmTagKey k;
        if (e->getTagVal(k, idx).bad())
            return false;
        i = int64_t(k.getGroup()) << 16 | k.getElement();
        break;
    }
    case EVR_FL: {
        Float32 v;
        if (e->getFloat32(v, idx).bad())
            return false;
        d = v;
        integral = false;
        return true;
    }
    case EVR_FD: {
        Float64 v;
        if (e->getFloat64(v, idx).bad())
            return false;
        d = v;
        integral = false;
        return true;
    }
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

// The element of a file or message, or the status why there is none.
DcmElement *elementOf(int id, unsigned long tag, std::shared_ptr<Data> &d, int &st)
{
    d = lookupData(id, st);
    if (!d)
        return nullptr;
    if (d->dataStatus != DTK_NORMAL_COMPLETION) {
        st = d->dataStatus;
        return nullptr;
    }
    DcmItem *item = d->itemFor(tag, false);
    if (!item && d->dataStatus != DTK_NORMAL_COMPLETION) {
        st = d->dataStatus;
        return nullptr;
    }
    DcmElement *e = nullptr;
    if (!item || item->findAndGetElement(keyOf(tag), e, OFFalse).bad() || !e) {
        st = DTK_ATTRIBUTE_NOT_FOUND;
        return nullptr;
    }
    st = DTK_NORMAL_COMPLETION;
    return e;
}

} // namespace

extern "C" {

int MC_Get_Value_Length(int id, unsigned long tag, int index, unsigned long *length)
{
    if (!length || index < 1)
        return DTK_INVALID_ARGUMENT;
    *length = 0;
    std::shared_ptr<Data> d;
    int st;
    DcmElement *e = elementOf(id, tag, d, st);
    if (!e)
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
    if (n == 1)
        *length = e->getLength();
    else
        *length = e->getLength() / n;
    return DTK_NORMAL_COMPLETION;
}

int MC_Get_Value_To_ULongInt(int id, unsigned long tag, unsigned long *value)
{
    if (!value)
        return DTK_INVALID_ARGUMENT;
    std::shared_ptr<Data> d;
    int st;
    DcmElement *e = elementOf(id, tag, d, st);
    if (!e)
        return st;
    if (valueCount(e) == 0)
        return DTK_NULL_VALUE;
    double dv = 0;
    int64_t iv = 0;
    bool integral = true;
    if (!valueNumber(e, 0, dv, iv, integral))
        return DTK_INVALID_TAG;
    if (!integral) {
        if (dv < 0 || dv > 4294967295.0 || dv != std::floor(dv))
            return DTK_INVALID_TAG;
        iv = int64_t(dv);
    }
    if (iv < 0 || iv > int64_t(0xFFFFFFFF))
        return DTK_INVALID_TAG;
    *value = (unsigned long)iv;
    return DTK_NORMAL_COMPLETION;
}

} // extern "C"
