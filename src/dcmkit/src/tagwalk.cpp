// The attribute walk of a file object or item, and on it COPYTAGS and
// ENUMERATETAGS with their report file.
// Errors do not return: nothing with a destructor is live across a call that may raise.
#include "tagaccess.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

const int kValueBuffer = 10240;
const int kCodeSize = 1024;

void tagText(unsigned long tag, char text[10]) { snprintf(text, 10, "%.4lx,%.4lx", (tag >> 16) & 0xFFFF, tag & 0xFFFF); }

unsigned long tagOfText(const char *text)
{
    uint32_t tag = 0;
    return text && *text && _ZOL_NRL_ConvertTagToULong(text, &tag) ? tag : 0;
}

void fail2(const char *text, const char *a) { say2(ZOL_MSG_LONGJMP, text, a); }
void fail3(const char *text, const char *a, const char *b) { say3(ZOL_MSG_LONGJMP, text, a, b); }

bool binaryVr(int vr) { return vr == 23 || vr == 24 || vr == 26; }

// One attribute of a walk.
struct Step {
    unsigned long tag = 0;
    int vr = 0, count = 0;
    short more = 0;
    char text[10] = "0000,0000";
};

} // namespace

extern "C" {

// The first attribute at or after the start tag; "0000,0000" (and the step
// untouched) when the object is empty.
void _ZOL_NRL_GetFirstTag(NorlunInstance *, int obj, const char *startText, Step *s)
{
    unsigned long start = tagOfText(startText);
    unsigned long tag = 0;
    int vr = 0, count = 0;
    int st = MC_Get_First_Attribute(obj, &tag, &vr, &count);
    if (st == DTK_EMPTY_OBJECT) {
        memcpy(s->text, "0000,0000", 10);
        return;
    }
    if (st != DTK_NORMAL_COMPLETION)
        fail2("Error: Failed to get first attribute from file ", MC_Error_Message(st));
    while (start && tag < start) {
        st = MC_Get_Next_Attribute(obj, &tag, &vr, &count);
        if (st != DTK_NORMAL_COMPLETION)
            fail2("Error: End of File reached while looking for start tag. ", MC_Error_Message(st));
    }
    s->vr = vr;
    s->count = count;
    s->tag = tag;
    tagText(tag, s->text);
}

// The next attribute; the more flag is 0 at the end or at the stop tag.
void _ZOL_NRL_GetNextTag(NorlunInstance *, int obj, const char *stopText, Step *s)
{
    unsigned long stop = tagOfText(stopText);
    s->count = 0;
    unsigned long tag = 0;
    int vr = 0, count = 0;
    int st = MC_Get_Next_Attribute(obj, &tag, &vr, &count);
    if (st == DTK_NO_MORE_ATTRIBUTES || st == DTK_EMPTY_OBJECT) {
        s->more = 0;
        memcpy(s->text, "0000,0000", 10);
        return;
    }
    s->count = count;
    s->vr = vr;
    s->tag = 0;
    if (st != DTK_NORMAL_COMPLETION)
        fail2("Error: Failed to get next attribute from file ", MC_Error_Message(st));
    s->tag = tag;
    s->more = !stop || tag < stop;
    tagText(tag, s->text);
}

} // extern "C"

// ---- COPYTAGS ----

namespace {

// The creators of one walked object (the top level or one item).
struct Creator {
    unsigned short group;
    unsigned char block;
    char code[kCodeSize];
};
struct CreatorTable {
    ZOL_VPTR holder = nullptr; // scratch memory, made on the first creator
    Creator *entries = nullptr;
};
const int kCreators = 255;

void freeTable(CreatorTable &t)
{
    if (t.holder)
        ZOL_Deltmp(t.holder);
    t.holder = nullptr;
    t.entries = nullptr;
}

const Creator *findCreator(const CreatorTable &t, unsigned short group, unsigned char block)
{
    for (int i = 0; t.entries && i < kCreators && t.entries[i].group; ++i)
        if (t.entries[i].group == group && t.entries[i].block == block)
            return &t.entries[i];
    return nullptr;
}

// What a copy needs of an attribute: public, or private with its creator.
struct CopyTarget {
    PrivateAddr addr;
    Target src, dst;
};

void targetsOf(int src, int dst, unsigned long tag, const char *text, const Creator *c, CopyTarget &ct)
{
    ct.addr = PrivateAddr{c ? c->code : "", "", "", (unsigned short)(tag >> 16), (unsigned char)(tag & 0xFF)};
    ct.src = Target{text, tag, src, c ? &ct.addr : nullptr};
    ct.dst = Target{text, tag, dst, c ? &ct.addr : nullptr};
}

int setNull(const Target &t)
{
    return t.priv ? MC_Set_pValue_To_NULL(t.holder, t.priv->code, t.priv->g, t.priv->e)
                  : MC_Set_Value_To_NULL(t.holder, t.tag);
}

int setEmpty(const Target &t)
{
    return t.priv ? MC_Set_pValue_To_Empty(t.holder, t.priv->code, t.priv->g, t.priv->e)
                  : MC_Set_Value_To_Empty(t.holder, t.tag);
}

int setString(const Target &t, const char *v)
{
    return t.priv ? MC_Set_pValue_From_String(t.holder, t.priv->code, t.priv->g, t.priv->e, v)
                  : MC_Set_Value_From_String(t.holder, t.tag, v);
}

int receiveRaw(int, unsigned long, void *user, int size, void *data, int, int)
{
    return _ZOL_NRL_RawDataReadFunction(user, size, data);
}

// A creator element: its code recorded for this object and its block made in the destination.
void copyCreator(CopyTarget &ct, CreatorTable &table)
{
    char code[kCodeSize];
    memset(code, 0, sizeof code);
    // Codes longer than the table holds are refused, never cut (a cut code names another block).
    int st = MC_Get_Value_To_String(ct.src.holder, ct.src.tag, sizeof code, code);
    if (st != DTK_NORMAL_COMPLETION)
        fail3("Error: Failed to get private code (tag/err) ", ct.src.text, MC_Error_Message(st));
    if (!table.entries) {
        table.entries = static_cast<Creator *>(ZOL_GetScratch(&table.holder, kCreators * ZOL_MEMINT(sizeof(Creator)), 1));
        memset(table.entries, 0, kCreators * sizeof(Creator));
    }
    int i = 0;
    while (i < kCreators && table.entries[i].group)
        ++i;
    if (i == kCreators)
        fail2("Error: Failed to copy tags...ran out of private blk code memory (tag) ", ct.src.text);
    Creator &c = table.entries[i];
    c.group = (unsigned short)(ct.src.tag >> 16);
    c.block = (unsigned char)(ct.src.tag & 0xFF);
    memcpy(c.code, code, sizeof code);
    st = MC_Add_Private_Block(ct.dst.holder, c.code, c.group);
    if (st != DTK_NORMAL_COMPLETION)
        fail3("Error: Failed to set private code (tag/err) ", ct.src.text, MC_Error_Message(st));
}

// A binary value handed from the source's reader to the destination's writer.
const unsigned long kOnePiece = 1ul << 30; // the toolkit hands values up to this size in one piece
struct Relay {
    const Target *dst;
    int vr;
    int status;
};

int relayValue(int, unsigned long tag, void *user, int size, void *data, int first, int last)
{
    auto *r = static_cast<Relay *>(user);
    if (!first || !last) {
        r->status = DTK_CALLBACK_CANNOT_COMPLY;
        return DTK_NORMAL_COMPLETION;
    }
    ValueBlock block{data, size, tag, r->vr, {0, 0}, 0};
    r->status = tk::supply(*r->dst, &block, _ZOL_NRL_CBSetValueFromBuffer);
    return DTK_NORMAL_COMPLETION;
}

void copyBinary(const CopyTarget &ct, int vr)
{
    unsigned long length = 0;
    int st = tk::length(ct.src, 1, &length);
    if (st != DTK_NORMAL_COMPLETION && st != DTK_NULL_VALUE && st != DTK_NO_VALUE_YET)
        fail3("Error: Failed to get length of a OB OW OF tag (tag/err) ", ct.src.text, MC_Error_Message(st));
    if (st != DTK_NORMAL_COMPLETION || length == 0) {
        st = setNull(ct.dst);
        if (st != DTK_NORMAL_COMPLETION)
            fail3("Error: Failed to set value for tag (tag/err) ", ct.src.text, MC_Error_Message(st));
        return;
    }
    if (length <= kOnePiece) {
        // The value arrives in one piece and goes straight on to the destination.
        Relay relay{&ct.dst, vr, DTK_NORMAL_COMPLETION};
        st = tk::function(ct.src, &relay, relayValue);
        if (st != DTK_NORMAL_COMPLETION)
            fail3("Error: Failed to get OB OW OF data (tag/err). ", ct.src.text, MC_Error_Message(st));
        if (relay.status != DTK_NORMAL_COMPLETION)
            fail3("Error: Failed to set OB OW OF data (tag/err). ", ct.src.text, MC_Error_Message(relay.status));
        return;
    }
    ZOL_VPTR scratch = nullptr;
    char *buf = static_cast<char *>(ZOL_GetScratch(&scratch, ZOL_MEMINT(length), 1));
    RawBlock raw{(long long)length, 0, buf};
    st = tk::function(ct.src, &raw, receiveRaw);
    if (st != DTK_NORMAL_COMPLETION) {
        ZOL_Deltmp(scratch);
        fail3("Error: Failed to get OB OW OF data (tag/err). ", ct.src.text, MC_Error_Message(st));
    }
    ValueBlock block{buf, raw.written, ct.src.tag, vr, {0, 0}, 0};
    st = tk::supply(ct.dst, &block, _ZOL_NRL_CBSetValueFromBuffer);
    ZOL_Deltmp(scratch);
    if (st != DTK_NORMAL_COMPLETION)
        fail3("Error: Failed to set OB OW OF data (tag/err). ", ct.src.text, MC_Error_Message(st));
}

// Text values: every value read in place (empty ones too) into scratch sized
// from the values' lengths, joined by backslashes and set at once.
void copyTexts(const CopyTarget &ct, int vr, int count)
{
    unsigned long total = 0;
    for (int k = 1; k <= count; ++k) {
        unsigned long n = 0;
        int st = tk::length(ct.src, k, &n);
        if (st != DTK_NORMAL_COMPLETION && st != DTK_NULL_VALUE && st != DTK_NO_VALUE_YET)
            fail3("Error: Failed to get value for tag (tag/err) ", ct.src.text, MC_Error_Message(st));
        total += (st == DTK_NORMAL_COMPLETION ? n : 0) + 1;
    }
    ZOL_VPTR scratch = nullptr;
    char *all = static_cast<char *>(ZOL_GetScratch(&scratch, ZOL_MEMINT(total + 1), 1));
    memset(all, 0, total + 1);
    unsigned long at = 0;
    for (int k = 1; k <= count; ++k) {
        if (k > 1)
            all[at++] = '\\';
        int st = tk::text(ct.src, k > 1, int(total + 1 - at), all + at);
        if (st != DTK_NORMAL_COMPLETION && st != DTK_NULL_VALUE && st != DTK_NO_VALUE_YET) {
            ZOL_Deltmp(scratch);
            fail3("Error: Failed to get value for tag (tag/err) ", ct.src.text, MC_Error_Message(st));
        }
        at += strlen(all + at);
    }
    int st = at == 0 && vr != 9 ? setNull(ct.dst) : setString(ct.dst, all);
    if (st != DTK_NORMAL_COMPLETION) {
        bool blank = vr == 9 && strspn(all, " ") == at;
        ZOL_Deltmp(scratch);
        if (!blank || (st = setString(ct.dst, "")) != DTK_NORMAL_COMPLETION)
            fail3("Error: Failed to set value for tag (tag/err) ", ct.src.text, MC_Error_Message(st));
        return;
    }
    ZOL_Deltmp(scratch);
}

// Binary numbers value by value in their own type, so they arrive bit-exact.
template <class T> void copyNumbers(const CopyTarget &ct, int count)
{
    int st = setEmpty(ct.dst);
    for (int k = 1; k <= count && st == DTK_NORMAL_COMPLETION; ++k) {
        T v{};
        st = tk::number(ct.src, k > 1, &v);
        if (st != DTK_NORMAL_COMPLETION)
            fail3("Error: Failed to get value for tag (tag/err) ", ct.src.text, MC_Error_Message(st));
        st = tk::append(ct.dst, v);
    }
    if (st != DTK_NORMAL_COMPLETION)
        fail3("Error: Failed to set value for tag (tag/err) ", ct.src.text, MC_Error_Message(st));
}

// The creator of a private attribute in a block; the attribute declared in the destination.
const Creator *privateCreator(const CopyTarget &probe, const CreatorTable &table, int vr, bool sequence)
{
    const Creator *c = findCreator(table, (unsigned short)(probe.src.tag >> 16), (unsigned char)((probe.src.tag >> 8) & 0xFF));
    if (!c)
        fail2("Error: Failed to copy private tags...could not locate private blk code (tag) ", probe.src.text);
    if (sequence)
        return c;
    int st = MC_Add_Private_Attribute(probe.dst.holder, c->code, c->group, (unsigned char)(probe.src.tag & 0xFF), vr);
    if (st != DTK_NORMAL_COMPLETION && st != DTK_TAG_ALREADY_EXISTS)
        fail3("Error: Failed to set private tag (tag/err) ", probe.src.text, MC_Error_Message(st));
    return c;
}

// An attribute without values stays one without values.
void copyEmpty(const CopyTarget &ct)
{
    int st = setNull(ct.dst);
    if (st != DTK_NORMAL_COMPLETION)
        fail3("Error: Failed to set value for tag (tag/err) ", ct.src.text, MC_Error_Message(st));
}

} // namespace

extern "C" {

void _ZOL_NRL_CopySimpleTag(int src, int dst, unsigned long tag, int vr, int count, const char *text,
                            CreatorTable *table)
{
    CopyTarget ct;
    targetsOf(src, dst, tag, text, nullptr, ct);
    unsigned group = tag >> 16, element = tag & 0xFFFF;
    if (group & 1) {
        if (element == 0) {
            MC_Add_Standard_Attribute(dst, tag);
            return;
        }
        if (element < 0x0010)
            fail2("Error: Failed to copy private tag (tag) ", text);
        if (element <= 0x00FF) {
            copyCreator(ct, *table);
            return;
        }
        targetsOf(src, dst, tag, text, privateCreator(ct, *table, vr, false), ct);
    }
    if (binaryVr(vr))
        copyBinary(ct, vr);
    else if (count == 0)
        copyEmpty(ct);
    else if (vr == 15 || vr == 18)
        copyNumbers<long>(ct, count);
    else if (vr == 16 || vr == 17 || vr == 19)
        copyNumbers<unsigned long>(ct, count);
    else if (vr == 20)
        copyNumbers<float>(ct, count);
    else if (vr == 21)
        copyNumbers<double>(ct, count);
    else
        copyTexts(ct, vr, count);
}

void _ZOL_NRL_CopyWalk(NorlunInstance *inst, int src, int dst, const char *start, const char *stop, bool top);

void _ZOL_NRL_CopySequence(NorlunInstance *inst, int src, int dst, unsigned long tag, const char *text,
                           CreatorTable *table)
{
    CopyTarget ct;
    targetsOf(src, dst, tag, text, nullptr, ct);
    if ((tag >> 16) & 1)
        targetsOf(src, dst, tag, text, privateCreator(ct, *table, 27, true), ct);
    int items = 0;
    int st = tk::count(ct.src, &items);
    if (st != DTK_NORMAL_COMPLETION)
        fail3("Error: Failed to get sequence count (tag/err) ", text, MC_Error_Message(st));
    for (int k = 0; k < items; ++k) {
        int item = -1;
        st = MC_Open_Item(&item, "");
        if (st != DTK_NORMAL_COMPLETION)
            fail3("Error: Failed to open item for sequence in destination (tag/err) ", text, MC_Error_Message(st));
        long srcItem = 0;
        st = tk::number(ct.src, k > 0, &srcItem);
        if (st != DTK_NORMAL_COMPLETION) {
            MC_Free_Item(&item);
            fail3(k == 0 ? "Error: Failed to get source sequence item id (tag/err) "
                         : "Error: Failed to get next group item id from source sequence (tag/err) ",
                  text, MC_Error_Message(st));
        }
        if (k == 0 && ct.dst.priv) {
            st = MC_Add_Private_Attribute(dst, ct.addr.code, ct.addr.g, ct.addr.e, 27);
            if (st != DTK_NORMAL_COMPLETION && st != DTK_TAG_ALREADY_EXISTS) {
                MC_Free_Item(&item);
                fail3("Error: Failed to add private SQ attribute (tag/err) ", text, MC_Error_Message(st));
            }
        }
        st = k == 0 ? (ct.dst.priv ? MC_Set_pValue_From_Int(dst, ct.addr.code, ct.addr.g, ct.addr.e, item)
                                   : MC_Set_Value_From_Int(dst, tag, item))
                    : tk::append(ct.dst, item);
        if (st != DTK_NORMAL_COMPLETION) {
            MC_Free_Item(&item);
            fail3(k == 0 ? "Error: Failed to add new sequence Item (group) to destination sequence (tag/err) "
                         : "Error: Failed to set new group item id to destination sequence (tag/err) ",
                  text, MC_Error_Message(st));
        }
        _ZOL_NRL_CopyWalk(inst, int(srcItem), item, "", "", false);
    }
}

// Walks one object; its creators live in a table of its own, freed when its walk ends.
void _ZOL_NRL_CopyWalk(NorlunInstance *inst, int src, int dst, const char *start, const char *stop, bool top)
{
    CreatorTable table;
    Step s;
    _ZOL_NRL_GetFirstTag(inst, src, start, &s);
    s.more = s.tag != 0;
    while (s.more) {
        if (top && (s.tag == 0x00080018 || s.tag == 0x00020003)) {
            // The destination keeps its own instance identity.
        } else if (s.vr == 27) {
            _ZOL_NRL_CopySequence(inst, src, dst, s.tag, s.text, &table);
        } else if (s.vr == 22) {
            char name[3];
            _ZOL_NRL_ConvertVrToStr(s.vr, name);
            freeTable(table);
            fail2("Error: Failed to copy tags, unsupported VR type ", name);
        } else {
            _ZOL_NRL_CopySimpleTag(src, dst, s.tag, s.vr, s.count, s.text, &table);
        }
        _ZOL_NRL_GetNextTag(inst, src, top ? stop : "", &s);
    }
    freeTable(table);
}

void _ZOL_NRL_CopyTags(NorlunInstance *src, NorlunInstance *dst, const char *start, const char *stop)
{
    if (start && *start && !tagOfText(start))
        fail2("Error: Failed to interpret StartTag keyword value. ", start);
    if (stop && *stop && !tagOfText(stop))
        fail2("Error: Failed to interpret StopTag keyword value. ", stop);
    _ZOL_NRL_CopyWalk(src, int(src->msgFileId), int(dst->msgFileId), start, stop, true);
}

void ZOL_ffNORLUNCopyTags(int argc, ZOL_VPTR argv[], char *)
{
    if (argc != 4)
        say1(ZOL_MSG_LONGJMP, "Error: Invalid number of arguements.");
    NorlunInstance *src = norlunInstance(argv[0]);
    _ZOL_NRL_ReadFile(src, 0, 0);
    auto *dst = reinterpret_cast<NorlunInstance *>(ZOL_ObjGetInstanceData(argv[1], nullptr, "ZOLFFNORLUN", 1));
    // Copying into itself would replace the items being walked.
    if (dst == src)
        say1(ZOL_MSG_LONGJMP, "Error: The destination must be another file object.");
    _ZOL_NRL_ReadFile(dst, 0, 0);
    for (int i = 2; i < 4; ++i)
        if (!argv[i] || argv[i]->type != ZOL_TYP_STRING || (argv[i]->flags & ZOL_V_NOT_SCALAR))
            ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_DICOMTAG, ZOL_MSG_LONGJMP);
    if (src->msgFileId == dst->msgFileId)
        say1(ZOL_MSG_LONGJMP, "Error: The destination must be another file object.");
    _ZOL_NRL_CopyTags(src, dst, norlunText(argv[2]->value.str), norlunText(argv[3]->value.str));
}

} // extern "C"

// ---- ENUMERATETAGS ----

namespace {

// Field offsets of ZOLFFNORLUNELEMENT.
struct ElementLayout {
    ZOL_MEMINT size, tag, description, vr, length, valueCount, seqId, groupNum, level, value;
};

ElementLayout layoutOf()
{
    ZOL_SREF d = ZOL_StructDefPtr_ZOLFFNORLUNELEMENT();
    auto at = [&](const char *name) { return ZOL_StructTagInfoByName(d, name, ZOL_MSG_LONGJMP, nullptr); };
    return ElementLayout{ZOL_MEMINT(d->length), at("TAG"), at("DESCRIPTION"), at("VR"), at("LENGTH"),
                         at("VALUECOUNT"), at("SEQID"), at("GROUPNUM"), at("LEVEL"), at("VALUE")};
}

struct Listing {
    NorlunInstance *inst;
    int quiet;
    char *elements = nullptr; // the array's data
    ZOL_MEMINT capacity = 0, next = 0;
    ElementLayout lay{};
    int level = 0;
    char *value = nullptr; // kValueBuffer bytes
};

void warnUnknown(const Listing &l, const Step &s)
{
    if (!l.quiet)
        say3(ZOL_MSG_INFO, "Warning: Skipping tag, unsupported VR type (tag/vr)", s.text, "UN");
}

// 1 with the length when value k has one; 0 for an empty value.
int _ZOL_NRL_GetSingleValueLen(int obj, unsigned long tag, int k, unsigned long *length, const char *text)
{
    *length = 0;
    int st = MC_Get_Value_Length(obj, tag, k, length);
    if (st == DTK_NO_VALUE_YET || st == DTK_NULL_VALUE) {
        *length = 0;
        return 0;
    }
    if (st != DTK_NORMAL_COMPLETION)
        fail3("Error: Failed to get value length (tag/err) ", text, MC_Error_Message(st));
    return *length != 0;
}

int itemCount(int obj, const Step &s, const char *failure)
{
    int items = 0;
    int st = MC_Get_Value_Count(obj, s.tag, &items);
    if (st != DTK_NORMAL_COMPLETION)
        fail3(failure, s.text, MC_Error_Message(st));
    return items;
}

int itemId(int obj, const Step &s, int k)
{
    long id = 0;
    int st = k == 0 ? MC_Get_Value_To_LongInt(obj, s.tag, &id) : MC_Get_Next_Value_To_LongInt(obj, s.tag, &id);
    if (st != DTK_NORMAL_COMPLETION)
        fail3(k == 0 ? "Error: Failed to get source sequence item id (tag/err) "
                     : "Error: Failed to get next group item id from source sequence (tag/err) ",
              s.text, MC_Error_Message(st));
    return int(id);
}

ZOL_MEMINT _ZOL_NRL_GetTagCount(Listing &l, int obj, const char *start, const char *stop);

ZOL_MEMINT _ZOL_NRL_CountSequence(Listing &l, int obj, const Step &s)
{
    int items = itemCount(obj, s, "Error: Failed to get sequence count (tag/err) ");
    if (items == 0)
        return 0;
    ZOL_MEMINT n = 1;
    for (int k = 0; k < items; ++k)
        n += _ZOL_NRL_GetTagCount(l, itemId(obj, s, k), "", "");
    return n;
}

ZOL_MEMINT _ZOL_NRL_GetTagCount(Listing &l, int obj, const char *start, const char *stop)
{
    ZOL_MEMINT n = 0;
    Step s;
    _ZOL_NRL_GetFirstTag(l.inst, obj, start, &s);
    s.more = s.tag != 0;
    while (s.more) {
        unsigned long length = 0;
        if (s.vr == 27)
            n += _ZOL_NRL_CountSequence(l, obj, s);
        else if (s.vr == 22)
            warnUnknown(l, s);
        else if (s.count != 0 && (!binaryVr(s.vr) || _ZOL_NRL_GetSingleValueLen(obj, s.tag, 1, &length, s.text)))
            ++n;
        _ZOL_NRL_GetNextTag(l.inst, obj, stop, &s);
    }
    return n;
}

char *elementAt(Listing &l) { return l.next < l.capacity ? l.elements + l.next * l.lay.size : nullptr; }

void fill(Listing &l, char *e, const Step &s, int obj, const char *vr, const char *description, ZOL_ULONG length,
          int count, int groupNum, const char *value)
{
    ZOL_StrStore(reinterpret_cast<ZOL_STRING *>(e + l.lay.tag), s.text);
    ZOL_StrStore(reinterpret_cast<ZOL_STRING *>(e + l.lay.description), description);
    ZOL_StrStore(reinterpret_cast<ZOL_STRING *>(e + l.lay.vr), vr);
    *reinterpret_cast<ZOL_ULONG *>(e + l.lay.length) = length;
    *reinterpret_cast<ZOL_LONG *>(e + l.lay.valueCount) = count;
    *reinterpret_cast<ZOL_LONG *>(e + l.lay.seqId) = obj;
    *reinterpret_cast<ZOL_LONG *>(e + l.lay.groupNum) = groupNum;
    *reinterpret_cast<ZOL_LONG *>(e + l.lay.level) = l.level;
    ZOL_StrStore(reinterpret_cast<ZOL_STRING *>(e + l.lay.value), value);
    ++l.next;
}

// Appends text to the value buffer, cut at its end.
void appendValue(char *buf, const char *text)
{
    size_t have = strlen(buf);
    size_t room = size_t(kValueBuffer) - 1 - have;
    size_t n = strlen(text);
    memcpy(buf + have, text, n < room ? n : room);
    buf[have + (n < room ? n : room)] = 0;
}

// One attribute: 1 when an element was made.
int _ZOL_NRL_EnumerateTag(Listing &l, int obj, const Step &s, int groupNum)
{
    memset(l.value, 0, kValueBuffer);
    unsigned long long total = 0;
    for (int k = 1; k <= s.count; ++k) {
        unsigned long length = 0;
        int has = _ZOL_NRL_GetSingleValueLen(obj, s.tag, k, &length, s.text);
        total += length;
        if (binaryVr(s.vr)) {
            if (has)
                break;
            continue;
        }
        // Every value is read, so value k is the k-th; empty ones add nothing but their delimiter.
        ZOL_VPTR scratch = nullptr;
        char *buf = static_cast<char *>(ZOL_GetScratch(&scratch, ZOL_MEMINT(length + 256), 1));
        memset(buf, 0, length + 256);
        int st = k == 1 ? MC_Get_Value_To_String(obj, s.tag, int(length + 256), buf)
                        : MC_Get_Next_Value_To_String(obj, s.tag, int(length + 256), buf);
        if (st != DTK_NORMAL_COMPLETION && st != DTK_NO_VALUE_YET && st != DTK_NULL_VALUE) {
            ZOL_Deltmp(scratch);
            fail3("Error: Failed to get value for tag (tag/err) ", s.text, MC_Error_Message(st));
        }
        if (k > 1)
            appendValue(l.value, "\\");
        appendValue(l.value, buf);
        ZOL_Deltmp(scratch);
    }
    if (s.count == 0 || (binaryVr(s.vr) && total == 0))
        return 0;
    char description[1024];
    memset(description, 0, sizeof description);
    MC_Get_Tag_Info(s.tag, description, sizeof description);
    if (s.tag == 0x00020010) {
        appendValue(l.value, " - ");
        appendValue(l.value, _ZOL_NRL_GetSyntaxDescription(_ZOL_NRL_GetTransferSnytax(l.inst)));
    }
    char vr[3];
    _ZOL_NRL_ConvertVrToStr(s.vr, vr);
    char *e = elementAt(l);
    if (e)
        fill(l, e, s, obj, vr, description, ZOL_ULONG(total), s.count, groupNum, l.value);
    return 1;
}

void enumerateWalk(Listing &l, int obj, const char *start, const char *stop, int itemNumber);

void _ZOL_NRL_EnumerateSequence(Listing &l, int obj, const Step &s)
{
    int items = itemCount(obj, s, "Error: Failed to get sequence count (err) ");
    if (items == 0)
        return;
    char description[1024];
    memset(description, 0, sizeof description);
    MC_Get_Tag_Info(s.tag, description, sizeof description);
    ZOL_VPTR len = _ZOL_NRL_GetValueLength(l.inst, s.text, obj, 0);
    ZOL_ULONG length = len->value.ul;
    ZOL_Deltmp(len);
    char *e = elementAt(l);
    if (e)
        fill(l, e, s, obj, "SQ", description, length, items, 0, "");
    ++l.level;
    for (int k = 0; k < items; ++k)
        enumerateWalk(l, itemId(obj, s, k), "", "", items > 1 ? k + 1 : 0);
    --l.level;
}

void enumerateWalk(Listing &l, int obj, const char *start, const char *stop, int itemNumber)
{
    Step s;
    _ZOL_NRL_GetFirstTag(l.inst, obj, start, &s);
    s.more = s.tag != 0;
    bool first = true;
    while (s.more) {
        if (s.vr == 27) {
            _ZOL_NRL_EnumerateSequence(l, obj, s);
        } else if (s.vr == 22) {
            warnUnknown(l, s);
        } else {
            _ZOL_NRL_EnumerateTag(l, obj, s, first ? itemNumber : 0);
            first = false;
        }
        _ZOL_NRL_GetNextTag(l.inst, obj, stop, &s);
    }
}

// Writes one line and CR LF; false after a short write (the file is then closed).
bool writeLine(FILE *&fp, int &unit, const char *line, const char *name)
{
    size_t n = strlen(line);
    if (fwrite(line, 1, n, fp) != n || fwrite("\r\n", 1, 2, fp) != 2) {
        ZOL_FileCloseUnit(unit);
        fp = nullptr;
        say2(ZOL_MSG_INFO, "Error: fwrite failed ", name);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

void _ZOL_NRL_EnumWriteFile(NorlunInstance *inst, const char *name, const char *elements, ZOL_MEMINT count,
                            const ElementLayout *lay)
{
    int unit = ZOL_FileOpenUnitBasic(ZOL_FILE_UNIT_NONE, name, ZOL_FILE_WRITE, ZOL_MSG_SUPPRESS);
    if (unit == ZOL_FILE_UNIT_NONE)
        fail2("Error: Failed to open file ", name);
    ZOL_FILE_STAT *fs = ZOL_FileStat(unit);
    FILE *fp = fs ? fs->fptr : nullptr;
    if (!fp) {
        ZOL_FileCloseUnit(unit);
        fail2("Error: Failed to get file ptr ", name);
    }
    ZOL_USER_INFO info;
    memset(&info, 0, sizeof info);
    ZOL_GetUserInfo(&info);
    char line[2048];
    const char *head[] = {"", "", " ZOL Norlun Enumerate Tags "};
    for (const char *h : head)
        if (!writeLine(fp, unit, h, name))
            return;
    snprintf(line, sizeof line, " Date: %s ", info.date);
    if (!writeLine(fp, unit, line, name))
        return;
    snprintf(line, sizeof line, " Filename: %s ", name);
    if (!writeLine(fp, unit, line, name))
        return;
    snprintf(line, sizeof line, " Dicom File: %s ", norlunText(inst->fileName));
    if (!writeLine(fp, unit, line, name) ||
        !writeLine(fp, unit, " Note: The description and values fields can be truncated. ", name) ||
        !writeLine(fp, unit, "", name))
        return;
    snprintf(line, sizeof line, " %3s,%2s, %14s, %3s, %7s, %3s,  %-25s,  %-s ", "idx", "lvl", "tag", "vr", "len",
             "cnt", "description", "value");
    if (!writeLine(fp, unit, line, name) || !writeLine(fp, unit, "", name))
        return;
    for (ZOL_MEMINT i = 0; i < count; ++i) {
        const char *e = elements + i * lay->size;
        auto str = [&](ZOL_MEMINT off) { return norlunText(*reinterpret_cast<const ZOL_STRING *>(e + off)); };
        auto lng = [&](ZOL_MEMINT off) { return *reinterpret_cast<const ZOL_LONG *>(e + off); };
        ZOL_LONG level = lng(lay->level), groupNum = lng(lay->groupNum);
        if (groupNum != 0) {
            snprintf(line, sizeof line, "%15s, %1d", "Group", int(groupNum));
            if (!writeLine(fp, unit, line, name))
                return;
        }
        char tagCol[47];
        int at = 0;
        for (ZOL_LONG k = 0; k < level && at < 46; ++k)
            tagCol[at++] = '>';
        snprintf(tagCol + at, sizeof tagCol - size_t(at), "%s", str(lay->tag));
        snprintf(line, sizeof line, " %3d, %2d, %-14s, %3s, %7u, %3d,  %-25.25s,  %-45.45s ", int(i), int(level),
                 tagCol, str(lay->vr), unsigned(*reinterpret_cast<const ZOL_ULONG *>(e + lay->length)),
                 int(lng(lay->valueCount)), str(lay->description), str(lay->value));
        if (!writeLine(fp, unit, line, name))
            return;
    }
    ZOL_FileCloseUnit(unit);
}

ZOL_VPTR _ZOL_NRL_EnumerateTags(NorlunInstance *inst, const char *start, const char *stop, ZOL_ULONG *count,
                                const char *report, int quiet)
{
    if (start && *start && !tagOfText(start))
        fail2("Error: Failed to interpret StartTag keyword value. ", start);
    if (stop && *stop && !tagOfText(stop))
        fail2("Error: Failed to interpret StopTag keyword value. ", stop);
    Listing l;
    l.inst = inst;
    l.quiet = quiet;
    int obj = int(inst->msgFileId);
    ZOL_MEMINT n = _ZOL_NRL_GetTagCount(l, obj, start, stop);
    if (n == 0)
        say3(ZOL_MSG_LONGJMP, "Error: Failed to find any tags between the start and stop tags. ", start, stop);
    l.lay = layoutOf();
    ZOL_VPTR result = nullptr;
    l.elements = ZOL_MakeTempStructVector(ZOL_StructDefPtr_ZOLFFNORLUNELEMENT(), n, &result, 1);
    l.capacity = n;
    ZOL_VPTR scratch = nullptr;
    l.value = static_cast<char *>(ZOL_GetScratch(&scratch, kValueBuffer, 1));
    enumerateWalk(l, obj, start, stop, 0);
    ZOL_Deltmp(scratch);
    if (report && *report)
        _ZOL_NRL_EnumWriteFile(inst, report, l.elements, l.next, &l.lay);
    *count = ZOL_ULONG(l.next);
    return result;
}

} // extern "C"

namespace {

struct EnumKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR count;
    int fileGiven;
    ZOL_STRING fileName;
    ZOL_INT quiet;
    int startGiven;
    ZOL_STRING start;
    int stopGiven;
    ZOL_STRING stop;
};
ZOL_KW_PAR enum_kw[] = {
    {"COUNT", 0, 1, ZOL_KW_OUT, nullptr, reinterpret_cast<char *>(offsetof(EnumKW, count))},
    {"FILENAME", ZOL_TYP_STRING, 1, 0, reinterpret_cast<int *>(offsetof(EnumKW, fileGiven)),
     reinterpret_cast<char *>(offsetof(EnumKW, fileName))},
    {"QUIET", ZOL_TYP_INT, 1, 0, nullptr, reinterpret_cast<char *>(offsetof(EnumKW, quiet))},
    {"START_TAG", ZOL_TYP_STRING, 1, 0, reinterpret_cast<int *>(offsetof(EnumKW, startGiven)),
     reinterpret_cast<char *>(offsetof(EnumKW, start))},
    {"STOP_TAG", ZOL_TYP_STRING, 1, 0, reinterpret_cast<int *>(offsetof(EnumKW, stopGiven)),
     reinterpret_cast<char *>(offsetof(EnumKW, stop))},
    ZOL_KW_END_ROW};

} // namespace

extern "C" ZOL_VPTR ZOL_ffNORLUNEnumerateTags(int argc, ZOL_VPTR argv[], char *argk)
{
    EnumKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, enum_kw, nullptr, 1, &kw);
    NorlunInstance *inst = norlunInstance(argv[0]);
    const char *start = kw.startGiven ? norlunText(kw.start) : "";
    const char *stop = kw.stopGiven ? norlunText(kw.stop) : "";
    _ZOL_NRL_ReadFile(inst, 0, 0);
    ZOL_ULONG count = 0;
    ZOL_VPTR result = _ZOL_NRL_EnumerateTags(inst, start, stop, &count,
                                             kw.fileGiven ? norlunText(kw.fileName) : "", kw.quiet != 0);
    if (kw.count)
        ZOL_VarCopy(ZOL_GettmpULong(count), kw.count);
    if (kw._free)
        ZOL_KWFree();
    return result;
}
