// The file object's private tag values: GETPRIVATEVALUE, QUERYPRIVATEVALUE,
// GETPRIVATEVR, GETPRIVATEVALUELENGTH, GETPRIVATEVALUECOUNT, SETPRIVATEVALUE,
// ADDPRIVATESEQUENCE and ADDPRIVATEGROUP, over the public readers and writers.
// Errors do not return: nothing with a destructor is live across a call that may raise.
#include "tagaccess.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// A private element and the target the readers and writers take (t.priv points at a).
struct PrivTarget {
    PrivateAddr a;
    Target t;
};

// Leading hexadecimal digits; `none` when there are none.
unsigned long hexPrefix(const char *s, unsigned long none)
{
    unsigned long v = 0;
    int digits = 0;
    for (; isxdigit((unsigned char)*s) && digits < 8; ++s, ++digits)
        v = v * 16 + unsigned(isdigit((unsigned char)*s) ? *s - '0' : tolower((unsigned char)*s) - 'a' + 10);
    return digits ? v : none;
}

// Private preamble: the texts' lengths, group and element numbers, the holder.
void privatePreamble(NorlunInstance *inst, const char *code, const char *group, const char *element, int item,
                     PrivTarget &p)
{
    if (!code || !*code)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_PRIVCODE, ZOL_MSG_LONGJMP);
    if (!group || strlen(group) != 4)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_GRP, ZOL_MSG_LONGJMP);
    if (!element || strlen(element) != 2)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_ELEM, ZOL_MSG_LONGJMP);
    unsigned long g = hexPrefix(group, 0);
    p.a = PrivateAddr{code, group, element, (unsigned short)(g & 0xFFFF),
                      (unsigned char)(hexPrefix(element, g) & 0xFF)};
    p.t = Target{group, 0, item ? item : int(inst->msgFileId), &p.a};
}

void sayPriv(const PrivTarget &p, const char *text, const char *extra)
{
    say5(ZOL_MSG_LONGJMP, text, p.a.code, p.a.group, p.a.element, extra);
}

void sayPriv3(const PrivTarget &p, const char *text)
{
    say4(ZOL_MSG_LONGJMP, text, p.a.code, p.a.group, p.a.element);
}

} // namespace

extern "C" {

ZOL_VPTR _ZOL_NRL_GetPrivateValue(NorlunInstance *inst, const char *code, const char *group, const char *element,
                                  int item)
{
    PrivTarget p;
    privatePreamble(inst, code, group, element, item, p);
    unsigned long length = 0;
    int st = MC_Get_pValue_Length(p.t.holder, code, p.a.g, p.a.e, 1, &length);
    if (st == DTK_ATTRIBUTE_NOT_FOUND || st == DTK_INVALID_PRIVATE_GROUP)
        sayPriv(p, "Error: Unable to read private tag. Try using GetValue on this private tag. (code/grp/elem/verr) ",
                MC_Error_Message(st));
    unsigned long n = countOf(p.t);
    if (n == 0)
        sayPriv(p, "Error: Private Tag is present but does not have a value (code/grp/elem/verr)",
                MC_Error_Message(st));
    int vr = 0, count = 0;
    st = MC_Get_pAttribute_Info(p.t.holder, code, p.a.g, p.a.e, &vr, &count);
    if (st != DTK_NORMAL_COMPLETION)
        sayPriv(p, "Error: Failed to get value representation for (code/grp/elem/verr) ", MC_Error_Message(st));
    ZOL_VPTR result = readOfVr(p.t, vr, n);
    if (!result) {
        char name[3];
        _ZOL_NRL_ConvertVrToStr(vr, name);
        sayPriv(p, "Error: Failed to get value, unsupported VR type (code/grp/elem/vr)", name);
    }
    return result;
}

ZOL_VPTR _ZOL_NRL_QueryPrivateValue(NorlunInstance *inst, const char *code, const char *group, const char *element,
                                    int item)
{
    PrivTarget p;
    privatePreamble(inst, code, group, element, item, p);
    unsigned long length = 0;
    int st = MC_Get_pValue_Length(p.t.holder, code, p.a.g, p.a.e, 1, &length);
    int state = st == DTK_NORMAL_COMPLETION ? 2 : (st == DTK_NO_VALUE_YET || st == DTK_NULL_VALUE) ? 1 : 0;
    return ZOL_GettmpInt(ZOL_INT(state));
}

ZOL_VPTR _ZOL_NRL_GetPrivateValueCount(NorlunInstance *inst, const char *code, const char *group,
                                       const char *element, int item)
{
    PrivTarget p;
    privatePreamble(inst, code, group, element, item, p);
    return ZOL_GettmpULong(ZOL_ULONG(countOf(p.t)));
}

ZOL_VPTR _ZOL_NRL_GetPrivateValueLength(NorlunInstance *inst, const char *code, const char *group,
                                        const char *element, int item, int valueIndex)
{
    PrivTarget p;
    privatePreamble(inst, code, group, element, item, p);
    return valueLengthOf(p.t, valueIndex);
}

ZOL_VPTR _ZOL_NRL_GetPrivateVR(NorlunInstance *inst, const char *code, const char *group, const char *element,
                               int item)
{
    PrivTarget p;
    privatePreamble(inst, code, group, element, item, p);
    char name[3];
    _ZOL_NRL_ConvertVrToStr(vrOf(p.t), name);
    return ZOL_StrToSTRING(name);
}

// Every refusal of the value path comes before the block, the declaration
// and the emptying, so a refused call changes nothing.
void _ZOL_NRL_SetPrivateValue(NorlunInstance *inst, const char *code, const char *group, const char *element,
                              const char *vrName, ZOL_VPTR value, int item, int clear, int remove, int blockRemove)
{
    if (!code || !*code)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_PRIVCODE, ZOL_MSG_LONGJMP);
    if (!group || strlen(group) != 4)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_GRP, ZOL_MSG_LONGJMP);
    if (!element || strlen(element) != 2)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_ELEM, ZOL_MSG_LONGJMP);
    int vr = _ZOL_VRToMcVrEnum(vrName);
    char upper[3] = {char(toupper((unsigned char)vrName[0])), char(toupper((unsigned char)vrName[1])), 0};
    PrivTarget p;
    if (blockRemove && strcmp(upper, "LO") != 0) {
        p.a = PrivateAddr{code, group, element, 0, 0};
        sayPriv3(p, "Error: BlockRemove can only be used on the first tag that starts a private block (code/grp/elem) ");
    }
    privatePreamble(inst, code, group, element, item, p);
    int holder = p.t.holder;
    if (blockRemove) {
        int st = MC_Delete_Private_Block(holder, code, p.a.g);
        if (st != DTK_NORMAL_COMPLETION)
            say4(ZOL_MSG_LONGJMP, "Error: Failed to delete private block (code/grp/err) ", code, group,
                 MC_Error_Message(st));
        return;
    }
    if (!clear && !remove) {
        if (strcmp(upper, "SQ") == 0)
            sayPriv3(p, "Error: You can only remove SQ tags with SetPrivateValue, call AddPrivateSequence or "
                        "AddPrivateGroup to add a private sequence.(code/grp/elem) ");
        if (vr == 22 || vr == 25 || vr == 27)
            sayPriv(p, "Error: Failed to set value, unsupported VR type (code/grp/elem/vr)", vrName);
    }
    int st = MC_Add_Private_Block(holder, code, p.a.g);
    if (st != DTK_NORMAL_COMPLETION)
        sayPriv(p, "Error: Failed to add private block (code/grp/elem/err) ", MC_Error_Message(st));
    st = MC_Add_Private_Attribute(holder, code, p.a.g, p.a.e, vr);
    if (st != DTK_NORMAL_COMPLETION && st != DTK_TAG_ALREADY_EXISTS)
        sayPriv(p, "Error: Failed to add private attribute (code/grp/elem/err) ", MC_Error_Message(st));
    if (clear) {
        st = MC_Set_pValue_To_NULL(holder, code, p.a.g, p.a.e);
        if (st != DTK_NORMAL_COMPLETION)
            sayPriv(p, "Error: Failed to clear value (code/grp/elem/err) ", MC_Error_Message(st));
        return;
    }
    st = MC_Set_pValue_To_Empty(holder, code, p.a.g, p.a.e);
    if (st != DTK_NORMAL_COMPLETION)
        sayPriv(p, "Error: Failed to remove value (code/grp/elem/err) ", MC_Error_Message(st));
    if (remove)
        return;
    writeOfVr(p.t, vr, vrName, value);
    addGroupLength(holder, group, item);
}

// A new item in a private sequence: as its only item, or appended.
ZOL_VPTR _ZOL_NRL_AddPrivateItem(NorlunInstance *inst, const char *code, const char *group, const char *element,
                                 int parent, int replace)
{
    PrivTarget p;
    privatePreamble(inst, code, group, element, parent, p);
    int holder = p.t.holder;
    int itemId = -1;
    int st = MC_Open_Item(&itemId, "");
    if (st != DTK_NORMAL_COMPLETION)
        sayPriv(p, replace ? "Error: Failed to create sequence(code/grp/elem/err). "
                           : "Error: Failed to create group (code/grp/elem/err). ",
                MC_Error_Message(st));
    const char *failure = nullptr;
    st = MC_Add_Private_Block(holder, code, p.a.g);
    if (st != DTK_NORMAL_COMPLETION) {
        failure = "Error: Failed to add private block (code/grp/elem/err) ";
    } else {
        st = MC_Add_Private_Attribute(holder, code, p.a.g, p.a.e, 27);
        if (st != DTK_NORMAL_COMPLETION && st != DTK_TAG_ALREADY_EXISTS) {
            failure = "Error: Failed to add private SQ attribute (code/grp/elem/err) ";
        } else {
            st = replace ? MC_Set_pValue_From_Int(holder, code, p.a.g, p.a.e, itemId)
                         : MC_Set_Next_pValue_From_Int(holder, code, p.a.g, p.a.e, itemId);
            if (st != DTK_NORMAL_COMPLETION)
                failure = replace ? "Error: Failed to add a new empty sequence(code/grp/elem/err). "
                                  : "Error: Failed to add a new group(code/grp/elem/err). ";
        }
    }
    if (failure) {
        MC_Free_Item(&itemId);
        sayPriv(p, failure, MC_Error_Message(st));
    }
    addGroupLength(holder, group, parent);
    // Identifiers take 32 bits.
    return ZOL_GettmpLong(ZOL_LONG(itemId));
}

ZOL_VPTR _ZOL_NRL_AddPrivateSequence(NorlunInstance *inst, const char *code, const char *group, const char *element,
                                     int parent)
{
    return _ZOL_NRL_AddPrivateItem(inst, code, group, element, parent, 1);
}

ZOL_VPTR _ZOL_NRL_AddPrivateGroup(NorlunInstance *inst, const char *code, const char *group, const char *element,
                                  int parent)
{
    return _ZOL_NRL_AddPrivateItem(inst, code, group, element, parent, 0);
}

} // extern "C"

// ---- methods ----

namespace {

struct PrivKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_INT blockRemove;
    ZOL_INT clear;
    ZOL_VPTR count;
    ZOL_LONG parent;
    ZOL_INT remove;
    ZOL_LONG seqId;
    ZOL_INT valueIndex;
};

// Masks: 1 GETPRIVATEVALUE, 2 the other readers, 4 GETPRIVATEVALUELENGTH, 8 SETPRIVATEVALUE, 16 the sequence adders.
ZOL_KW_PAR priv_kw[] = {
    {"BLOCKREMOVE", ZOL_TYP_INT, 8, 0, nullptr, reinterpret_cast<char *>(offsetof(PrivKW, blockRemove))},
    {"CLEAR", ZOL_TYP_INT, 8, 0, nullptr, reinterpret_cast<char *>(offsetof(PrivKW, clear))},
    {"COUNT", 0, 1, ZOL_KW_OUT, nullptr, reinterpret_cast<char *>(offsetof(PrivKW, count))},
    {"PARENTSEQID", ZOL_TYP_LONG, 16, 0, nullptr, reinterpret_cast<char *>(offsetof(PrivKW, parent))},
    {"REMOVE", ZOL_TYP_INT, 8, 0, nullptr, reinterpret_cast<char *>(offsetof(PrivKW, remove))},
    {"SEQID", ZOL_TYP_LONG, 15, 0, nullptr, reinterpret_cast<char *>(offsetof(PrivKW, seqId))},
    {"VALUEINDEX", ZOL_TYP_INT, 4, 0, nullptr, reinterpret_cast<char *>(offsetof(PrivKW, valueIndex))},
    ZOL_KW_END_ROW};

// A scalar string argument, else the given message.
const char *stringArg(ZOL_VPTR v, int message)
{
    if (!v || v->type != ZOL_TYP_STRING)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, message, ZOL_MSG_LONGJMP);
    if (v->flags & ZOL_V_NOT_SCALAR)
        ZOL_MessageVE_NOTSCALAR(v, ZOL_MSG_LONGJMP);
    return norlunText(v->value.str);
}

// The arguments of every private method: code, group, element.
struct Args {
    NorlunInstance *inst;
    const char *code, *group, *element;
};

Args begin(int argc, ZOL_VPTR argv[], char *argk, int mask, PrivKW &kw, bool load = true)
{
    ZOL_KWProcessByOffset(argc, argv, argk, priv_kw, nullptr, mask, &kw);
    Args a;
    a.inst = norlunInstance(argv[0]);
    a.code = stringArg(argv[1], ZOL_M_NORLUN_INVALID_PRIVCODE);
    a.group = stringArg(argv[2], ZOL_M_NORLUN_INVALID_GRP);
    a.element = stringArg(argv[3], ZOL_M_NORLUN_INVALID_ELEM);
    if (load)
        _ZOL_NRL_ReadFile(a.inst, 0, 0);
    return a;
}

ZOL_VPTR finish(PrivKW &kw, ZOL_VPTR result)
{
    if (kw._free)
        ZOL_KWFree();
    return result;
}

// A reader method: arguments, file loaded, the engine on the SEQID holder.
using Reader = ZOL_VPTR (*)(NorlunInstance *, const char *, const char *, const char *, int);
ZOL_VPTR readMethod(int argc, ZOL_VPTR argv[], char *argk, Reader engine)
{
    PrivKW kw;
    Args a = begin(argc, argv, argk, 2, kw);
    return finish(kw, engine(a.inst, a.code, a.group, a.element, int(kw.seqId)));
}

// ADDPRIVATESEQUENCE and ADDPRIVATEGROUP: the engine on the PARENTSEQID holder.
ZOL_VPTR addMethod(int argc, ZOL_VPTR argv[], char *argk, Reader engine)
{
    PrivKW kw;
    Args a = begin(argc, argv, argk, 16, kw);
    return finish(kw, engine(a.inst, a.code, a.group, a.element, int(kw.parent)));
}

} // namespace

extern "C" {

ZOL_VPTR ZOL_ffNORLUNGetPrivateValue(int argc, ZOL_VPTR argv[], char *argk)
{
    PrivKW kw;
    Args a = begin(argc, argv, argk, 1, kw);
    ZOL_VPTR result = _ZOL_NRL_GetPrivateValue(a.inst, a.code, a.group, a.element, int(kw.seqId));
    if (kw.count) {
        ZOL_ULONG n = (result->flags & ZOL_V_ARR) ? ZOL_ULONG(result->value.arr->n_elts) : 1;
        ZOL_VarCopy(ZOL_GettmpULong(n), kw.count);
    }
    return finish(kw, result);
}

ZOL_VPTR ZOL_ffNORLUNQueryPrivateValue(int argc, ZOL_VPTR argv[], char *argk)
{
    return readMethod(argc, argv, argk, _ZOL_NRL_QueryPrivateValue);
}

ZOL_VPTR ZOL_ffNORLUNGetPrivateVR(int argc, ZOL_VPTR argv[], char *argk)
{
    return readMethod(argc, argv, argk, _ZOL_NRL_GetPrivateVR);
}

ZOL_VPTR ZOL_ffNORLUNGetPrivateValueLength(int argc, ZOL_VPTR argv[], char *argk)
{
    PrivKW kw;
    Args a = begin(argc, argv, argk, 4, kw);
    return finish(kw, _ZOL_NRL_GetPrivateValueLength(a.inst, a.code, a.group, a.element, int(kw.seqId),
                                                     int(kw.valueIndex)));
}

ZOL_VPTR ZOL_ffNORLUNGetPrivateValueCount(int argc, ZOL_VPTR argv[], char *argk)
{
    return readMethod(argc, argv, argk, _ZOL_NRL_GetPrivateValueCount);
}

void ZOL_ffNORLUNSetPrivateValue(int argc, ZOL_VPTR argv[], char *argk)
{
    PrivKW kw;
    Args a = begin(argc, argv, argk, 8, kw, false);
    int clear = kw.clear != 0, remove = kw.remove != 0, blockRemove = kw.blockRemove != 0;
    const char *vrName = stringArg(argv[4], ZOL_M_NORLUN_INVALID_DICOM_VR);
    if (clear && (remove || blockRemove))
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_CLEAR_KW, ZOL_MSG_LONGJMP);
    if (remove && blockRemove)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_REMOVE_KW, ZOL_MSG_LONGJMP);
    _ZOL_NRL_ReadFile(a.inst, 0, 0);
    ZOL_VPTR value = nullptr;
    if (!clear && !remove && !blockRemove) {
        value = argc > 5 ? argv[5] : nullptr;
        if (!value || value->type == ZOL_TYP_UNDEF)
            say1(ZOL_MSG_LONGJMP, "Error: Failed to set value, arguments are missing.");
    }
    _ZOL_NRL_SetPrivateValue(a.inst, a.code, a.group, a.element, vrName, value, int(kw.seqId), clear, remove,
                             blockRemove);
    finish(kw, nullptr);
}

ZOL_VPTR ZOL_ffNORLUNAddPrivateSequence(int argc, ZOL_VPTR argv[], char *argk)
{
    return addMethod(argc, argv, argk, _ZOL_NRL_AddPrivateSequence);
}

ZOL_VPTR ZOL_ffNORLUNAddPrivateGroup(int argc, ZOL_VPTR argv[], char *argk)
{
    return addMethod(argc, argv, argk, _ZOL_NRL_AddPrivateGroup);
}

} // extern "C"
