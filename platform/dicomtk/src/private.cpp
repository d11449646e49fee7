// Private blocks and private values: an element named by its creator code,
// odd group and element byte within the block (PS3.5 7.8.1).
#include "internal.h"

#include <dcmtk/dcmdata/dcbytstr.h>
#include <dcmtk/dcmdata/dclist.h>
#include <dcmtk/dcmdata/dcsequen.h>

#include <cstring>

namespace dtk {

namespace {

// ElementList access: DcmItem keeps its elements in tag order in a list of its own.
struct ListAccess : DcmItem {
    static DcmList *DcmItem::*member() { return &ListAccess::elementList; }
};

} // namespace

DcmList *elementsOf(DcmItem *item) { return item ? item->*ListAccess::member() : nullptr; }

DcmEVR evrOfCode(int code)
{
    static const DcmEVR kVrs[28] = {EVR_AE, EVR_AS, EVR_CS, EVR_DA, EVR_DS, EVR_DT, EVR_IS, EVR_LO, EVR_LT, EVR_PN,
                                    EVR_SH, EVR_ST, EVR_TM, EVR_UT, EVR_UI, EVR_SS, EVR_US, EVR_AT, EVR_SL, EVR_UL,
                                    EVR_FL, EVR_FD, EVR_UN, EVR_OB, EVR_OW, EVR_UNKNOWN, EVR_OF, EVR_SQ};
    return code >= 0 && code < 28 ? kVrs[code] : EVR_UNKNOWN;
}

} // namespace dtk

using namespace dtk;

namespace {

unsigned long tagOf(const DcmObject *o) { return (unsigned long)o->getGTag() << 16 | o->getETag(); }

bool privateGroup(unsigned short g) { return (g & 1) && g != 0x0001 && g != 0x0003 && g != 0x0005 && g != 0x0007 && g != 0xFFFF; }

// A creator code without its trailing blanks (and NUL pads).
std::string trimmedCode(const char *s, size_t n)
{
    while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\0'))
        --n;
    return std::string(s, n);
}

// The text of a creator element, whatever VR it was read with.
std::string creatorText(DcmElement *e)
{
    if (dynamic_cast<DcmByteString *>(e)) {
        OFString s;
        if (e->getOFStringArray(s).bad())
            return std::string();
        return trimmedCode(s.c_str(), s.size());
    }
    Uint8 *p = nullptr;
    if (e->getUint8Array(p).bad() || !p)
        return std::string();
    return trimmedCode(reinterpret_cast<const char *>(p), e->getLength());
}

// The blocks of a group in a holder: the block of a code (0 when none), and
// the lowest slot that neither a creator nor an element uses (0 when none).
struct Blocks {
    HolderRef h;
    unsigned block = 0;
    unsigned freeSlot = 0;
    DcmElement *creator = nullptr;
};

int findBlock(int id, const char *code, unsigned short group, bool forWriting, Blocks &b)
{
    if (!code)
        return DTK_INVALID_ARGUMENT;
    if (!privateGroup(group))
        return DTK_INVALID_PRIVATE_GROUP;
    std::string want = trimmedCode(code, strlen(code));
    if (want.empty())
        return DTK_INVALID_ARGUMENT;
    int st = holderOf(id, (unsigned long)group << 16 | 0x0010, forWriting, b.h);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    bool used[256] = {};
    DcmList *list = elementsOf(b.h.item);
    unsigned long lo = (unsigned long)group << 16, hi = lo | 0xFFFF;
    for (DcmObject *o = list && !list->empty() ? list->seek(ELP_first) : nullptr; o; o = list->seek(ELP_next)) {
        unsigned long t = tagOf(o);
        if (t < lo)
            continue;
        if (t > hi)
            break;
        unsigned e = t & 0xFFFF;
        if (e >= 0x0010 && e <= 0x00FF) {
            used[e] = true;
            if (!b.block && creatorText(static_cast<DcmElement *>(o)) == want) {
                b.block = e;
                b.creator = static_cast<DcmElement *>(o);
            }
        } else if (e >= 0x1000) {
            used[e >> 8] = true;
        }
    }
    for (unsigned s = 0x10; s <= 0xFF && !b.freeSlot; ++s)
        if (!used[s])
            b.freeSlot = s;
    return DTK_NORMAL_COMPLETION;
}

// The tag of a private element whose block exists.
int privateTag(int id, const char *code, unsigned short group, unsigned char element, unsigned long &tag,
               bool forWriting = false)
{
    Blocks b;
    int st = findBlock(id, code, group, forWriting, b);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    if (!b.block)
        return DTK_INVALID_PRIVATE_CODE;
    tag = (unsigned long)group << 16 | b.block << 8 | element;
    return DTK_NORMAL_COMPLETION;
}

// The tag of a private element of an existing block and its holder (for
// writing); `e` the element, null when absent.
int privateElement(int id, const char *code, unsigned short group, unsigned char element, unsigned long &tag,
                   HolderRef &h, DcmElement *&e)
{
    e = nullptr;
    int st = privateTag(id, code, group, element, tag, true);
    if (st == DTK_NORMAL_COMPLETION)
        st = holderOf(id, tag, true, h);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    if (h.item->findAndGetElement(DcmTagKey(Uint16(tag >> 16), Uint16(tag & 0xFFFF)), e, OFFalse).bad())
        e = nullptr;
    return DTK_NORMAL_COMPLETION;
}

// The tag of a private element present in its holder (for writing).
int presentTag(int id, const char *code, unsigned short group, unsigned char element, unsigned long &tag)
{
    HolderRef h;
    DcmElement *e = nullptr;
    int st = privateElement(id, code, group, element, tag, h, e);
    return st == DTK_NORMAL_COMPLETION && !e ? int(DTK_ATTRIBUTE_NOT_FOUND) : st;
}

} // namespace

extern "C" {

int MC_Add_Private_Block(int id, const char *code, unsigned short group)
{
    // A creator code is one LO value: no backslash, at most 64 characters.
    if (code && (strchr(code, '\\') || strlen(code) > 64))
        return DTK_INVALID_ARGUMENT;
    Blocks b;
    int st = findBlock(id, code, group, true, b);
    if (st != DTK_NORMAL_COMPLETION || b.block)
        return st;
    if (!b.freeSlot)
        return DTK_NO_FREE_PRIVATE_BLOCK;
    DcmTag t(group, Uint16(b.freeSlot), DcmVR(EVR_LO));
    if (b.h.item->putAndInsertString(t, code, OFTrue).bad())
        return DTK_INVALID_TAG;
    unsigned long tag = (unsigned long)group << 16 | b.freeSlot;
    b.h.state->noValueYet.erase(tag);
    b.h.state->cursors.erase(tag);
    return DTK_NORMAL_COMPLETION;
}

int MC_Delete_Private_Block(int id, const char *code, unsigned short group)
{
    Blocks b;
    int st = findBlock(id, code, group, true, b);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    if (!b.block)
        return DTK_INVALID_PRIVATE_CODE;
    std::vector<DcmObject *> doomed{b.creator};
    DcmList *list = elementsOf(b.h.item);
    unsigned long lo = (unsigned long)group << 16 | b.block << 8, hi = lo | 0xFF;
    for (DcmObject *o = list->seek(ELP_first); o; o = list->seek(ELP_next)) {
        unsigned long t = tagOf(o);
        if (t > hi)
            break;
        if (t >= lo)
            doomed.push_back(o);
    }
    b.h.state->seq = nullptr;
    for (DcmObject *o : doomed) {
        unsigned long t = tagOf(o);
        if (b.h.data && !o->isLeaf())
            b.h.data->dropItems(o);
        delete b.h.item->remove(o);
        b.h.state->noValueYet.erase(t);
        b.h.state->cursors.erase(t);
    }
    return DTK_NORMAL_COMPLETION;
}

int MC_Add_Private_Attribute(int id, const char *code, unsigned short group, unsigned char element, int vr)
{
    DcmEVR evr = evrOfCode(vr);
    if (evr == EVR_UNKNOWN)
        return DTK_INVALID_ARGUMENT;
    unsigned long tag = 0;
    HolderRef h;
    DcmElement *e = nullptr;
    int st = privateElement(id, code, group, element, tag, h, e);
    if (st != DTK_NORMAL_COMPLETION)
        return st;
    if (e)
        return DTK_TAG_ALREADY_EXISTS;
    DcmTagKey key(Uint16(tag >> 16), Uint16(tag & 0xFFFF));
    DcmTag t(key, DcmVR(evr));
    t.setPrivateCreator(code);
    if (h.item->insertEmptyElement(t, OFFalse).bad())
        return DTK_INVALID_TAG;
    h.state->seq = nullptr;
    h.state->noValueYet.insert(tag);
    h.state->cursors.erase(tag);
    return DTK_NORMAL_COMPLETION;
}

int MC_Get_pValue_Length(int id, const char *code, unsigned short group, unsigned char element, int index,
                         unsigned long *length)
{
    unsigned long tag = 0;
    int st = privateTag(id, code, group, element, tag);
    return st == DTK_NORMAL_COMPLETION ? MC_Get_Value_Length(id, tag, index, length) : st;
}

int MC_Get_pValue_Count(int id, const char *code, unsigned short group, unsigned char element, int *count)
{
    unsigned long tag = 0;
    int st = privateTag(id, code, group, element, tag);
    return st == DTK_NORMAL_COMPLETION ? MC_Get_Value_Count(id, tag, count) : st;
}

int MC_Get_pAttribute_Info(int id, const char *code, unsigned short group, unsigned char element, int *vr,
                           int *count)
{
    unsigned long tag = 0;
    int st = privateTag(id, code, group, element, tag);
    return st == DTK_NORMAL_COMPLETION ? MC_Get_Attribute_Info(id, tag, vr, count) : st;
}

int MC_Get_pValue_To_String(int id, const char *code, unsigned short group, unsigned char element, int bufferSize,
                            char *buffer)
{
    unsigned long tag = 0;
    int st = privateTag(id, code, group, element, tag);
    return st == DTK_NORMAL_COMPLETION ? MC_Get_Value_To_String(id, tag, bufferSize, buffer) : st;
}

int MC_Get_Next_pValue_To_String(int id, const char *code, unsigned short group, unsigned char element,
                                 int bufferSize, char *buffer)
{
    unsigned long tag = 0;
    int st = privateTag(id, code, group, element, tag);
    return st == DTK_NORMAL_COMPLETION ? MC_Get_Next_Value_To_String(id, tag, bufferSize, buffer) : st;
}

int MC_Get_pValue_To_Buffer(int id, const char *code, unsigned short group, unsigned char element, int bufferSize,
                            void *buffer, int *length)
{
    unsigned long tag = 0;
    int st = privateTag(id, code, group, element, tag);
    return st == DTK_NORMAL_COMPLETION ? MC_Get_Value_To_Buffer(id, tag, bufferSize, buffer, length) : st;
}

int MC_Get_pValue_To_Function(int id, const char *code, unsigned short group, unsigned char element, void *user,
                              DtkValueReceiver receiver)
{
    unsigned long tag = 0;
    int st = privateTag(id, code, group, element, tag);
    return st == DTK_NORMAL_COMPLETION ? MC_Get_Value_To_Function(id, tag, user, receiver) : st;
}

#define DTK_PGETTERS(Name, T)                                                                                     \
    int MC_Get_pValue_To_##Name(int id, const char *code, unsigned short group, unsigned char element, T *value) \
    {                                                                                                             \
        unsigned long tag = 0;                                                                                    \
        int st = privateTag(id, code, group, element, tag);                                                       \
        return st == DTK_NORMAL_COMPLETION ? MC_Get_Value_To_##Name(id, tag, value) : st;                         \
    }                                                                                                             \
    int MC_Get_Next_pValue_To_##Name(int id, const char *code, unsigned short group, unsigned char element,      \
                                     T *value)                                                                    \
    {                                                                                                             \
        unsigned long tag = 0;                                                                                    \
        int st = privateTag(id, code, group, element, tag);                                                       \
        return st == DTK_NORMAL_COMPLETION ? MC_Get_Next_Value_To_##Name(id, tag, value) : st;                    \
    }

DTK_PGETTERS(Int, int)
DTK_PGETTERS(UInt, unsigned int)
DTK_PGETTERS(LongInt, long)
DTK_PGETTERS(ULongInt, unsigned long)
DTK_PGETTERS(Float, float)
DTK_PGETTERS(Double, double)

#define DTK_PSETTER(Name, Public, T)                                                                              \
    int Name(int id, const char *code, unsigned short group, unsigned char element, T value)                     \
    {                                                                                                             \
        unsigned long tag = 0;                                                                                    \
        int st = presentTag(id, code, group, element, tag);                                                       \
        return st == DTK_NORMAL_COMPLETION ? Public(id, tag, value) : st;                                         \
    }

DTK_PSETTER(MC_Set_pValue_From_Int, MC_Set_Value_From_Int, int)
DTK_PSETTER(MC_Set_Next_pValue_From_String, MC_Set_Next_Value_From_String, const char *)
DTK_PSETTER(MC_Set_Next_pValue_From_Int, MC_Set_Next_Value_From_Int, int)
DTK_PSETTER(MC_Set_Next_pValue_From_UInt, MC_Set_Next_Value_From_UInt, unsigned int)
DTK_PSETTER(MC_Set_Next_pValue_From_LongInt, MC_Set_Next_Value_From_LongInt, long)
DTK_PSETTER(MC_Set_Next_pValue_From_ULongInt, MC_Set_Next_Value_From_ULongInt, unsigned long)
DTK_PSETTER(MC_Set_Next_pValue_From_Float, MC_Set_Next_Value_From_Float, float)
DTK_PSETTER(MC_Set_Next_pValue_From_Double, MC_Set_Next_Value_From_Double, double)

// The only value, in the element's declared VR.
int MC_Set_pValue_From_String(int id, const char *code, unsigned short group, unsigned char element,
                              const char *value)
{
    if (!value)
        return DTK_INVALID_ARGUMENT;
    unsigned long tag = 0;
    int st = presentTag(id, code, group, element, tag);
    if (st == DTK_NORMAL_COMPLETION)
        st = MC_Set_Value_To_Empty(id, tag);
    return st == DTK_NORMAL_COMPLETION ? MC_Set_Next_Value_From_String(id, tag, value) : st;
}

int MC_Set_pValue_From_Function(int id, const char *code, unsigned short group, unsigned char element, void *user,
                                DtkValueSupplier supplier)
{
    unsigned long tag = 0;
    int st = presentTag(id, code, group, element, tag);
    return st == DTK_NORMAL_COMPLETION ? MC_Set_Value_From_Function(id, tag, user, supplier) : st;
}

int MC_Set_pValue_To_NULL(int id, const char *code, unsigned short group, unsigned char element)
{
    unsigned long tag = 0;
    int st = presentTag(id, code, group, element, tag);
    return st == DTK_NORMAL_COMPLETION ? MC_Set_Value_To_NULL(id, tag) : st;
}

int MC_Set_pValue_To_Empty(int id, const char *code, unsigned short group, unsigned char element)
{
    unsigned long tag = 0;
    int st = presentTag(id, code, group, element, tag);
    return st == DTK_NORMAL_COMPLETION ? MC_Set_Value_To_Empty(id, tag) : st;
}

} // extern "C"
