// The file object's properties: SETPROPERTY and GETPROPERTY.
// Errors do not return: nothing with a destructor is live across a call that may raise.
#include "pixel.h"
#include "dicomtk/dicomtk.h"

#include <cstddef>
#include <cstring>

namespace {

// The 22 properties in the order of their table; `vr` null: not set through a tag.
struct Property {
    const char *keyword, *tag, *vr;
};
enum {
    P_BITS_ALLOCATED, P_BITS_STORED, P_COLUMNS, P_FILENAME, P_HIGH_BIT, P_IMAGE_TYPE, P_INSTANCE_NUMBER,
    P_MODALITY, P_NO_PIXEL_DATA, P_NUMBER_OF_FRAMES, P_PHOTOMETRIC_INTERPRETATION, P_PIXEL_ASPECT_RATIO,
    P_PIXEL_MAX, P_PIXEL_MIN, P_PIXEL_REPRESENTATION, P_PIXEL_SPACING, P_PLANAR_CONFIGURATION, P_ROWS,
    P_SAMPLES_PER_PIXEL, P_SOP_CLASS_UID, P_SOP_INSTANCE_UID, P_TRANSFER_SYNTAX, P_COUNT
};
const Property kProps[P_COUNT] = {
    {"BITS_ALLOCATED", "0028,0100", "US"},
    {"BITS_STORED", "0028,0101", "US"},
    {"COLUMNS", "0028,0011", "US"},
    {"FILENAME", nullptr, nullptr},
    {"HIGH_BIT", "0028,0102", "US"},
    {"IMAGE_TYPE", "0008,0008", "CS"},
    {"INSTANCE_NUMBER", "0020,0013", "IS"},
    {"MODALITY", "0008,0060", "CS"},
    {"NO_PIXEL_DATA", nullptr, nullptr},
    {"NUMBER_OF_FRAMES", "0028,0008", "IS"},
    {"PHOTOMETRIC_INTERPRETATION", "0028,0004", "CS"},
    {"PIXEL_ASPECT_RATIO", "0028,0034", "IS"},
    {"PIXEL_MAX", "0028,0107", "US"},
    {"PIXEL_MIN", "0028,0106", "US"},
    {"PIXEL_REPRESENTATION", "0028,0103", "US"},
    {"PIXEL_SPACING", "0028,0030", "DS"},
    {"PLANAR_CONFIGURATION", "0028,0006", "US"},
    {"ROWS", "0028,0010", "US"},
    {"SAMPLES_PER_PIXEL", "0028,0002", "US"},
    {"SOP_CLASS_UID", "0008,0016", "UI"},
    {"SOP_INSTANCE_UID", "0008,0018", "UI"},
    {"TRANSFER_SYNTAX", "0002,0010", nullptr},
};

// One variable slot per property; SETPROPERTY does not take NO_PIXEL_DATA.
struct PropKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR vars[P_COUNT];
};
#define PROP_ROW(i, mask, flags)                                                                                   \
    {kProps[i].keyword, 0, mask, flags, nullptr,                                                                   \
     reinterpret_cast<char *>(offsetof(PropKW, vars) + (i) * sizeof(ZOL_VPTR))}
// Masks: 1 SETPROPERTY (input variables), 2 GETPROPERTY (output variables).
#define BOTH(i) PROP_ROW(i, 1, ZOL_KW_VIN), PROP_ROW(i, 2, ZOL_KW_OUT)
ZOL_KW_PAR prop_kw[] = {
    BOTH(P_BITS_ALLOCATED), BOTH(P_BITS_STORED), BOTH(P_COLUMNS), BOTH(P_FILENAME), BOTH(P_HIGH_BIT),
    BOTH(P_IMAGE_TYPE), BOTH(P_INSTANCE_NUMBER), BOTH(P_MODALITY), PROP_ROW(P_NO_PIXEL_DATA, 2, ZOL_KW_OUT),
    BOTH(P_NUMBER_OF_FRAMES), BOTH(P_PHOTOMETRIC_INTERPRETATION), BOTH(P_PIXEL_ASPECT_RATIO), BOTH(P_PIXEL_MAX),
    BOTH(P_PIXEL_MIN), BOTH(P_PIXEL_REPRESENTATION), BOTH(P_PIXEL_SPACING), BOTH(P_PLANAR_CONFIGURATION),
    BOTH(P_ROWS), BOTH(P_SAMPLES_PER_PIXEL), BOTH(P_SOP_CLASS_UID), BOTH(P_SOP_INSTANCE_UID),
    BOTH(P_TRANSFER_SYNTAX), ZOL_KW_END_ROW};
#undef BOTH
#undef PROP_ROW

// The order SETPROPERTY applies its keywords in.
const int kSetOrder[] = {P_BITS_ALLOCATED, P_BITS_STORED, P_COLUMNS, P_FILENAME, P_HIGH_BIT, P_IMAGE_TYPE,
                         P_INSTANCE_NUMBER, P_MODALITY, P_NUMBER_OF_FRAMES, P_PHOTOMETRIC_INTERPRETATION,
                         P_PIXEL_ASPECT_RATIO, P_PIXEL_MAX, P_PIXEL_MIN, P_PIXEL_REPRESENTATION, P_PIXEL_SPACING,
                         P_PLANAR_CONFIGURATION, P_ROWS, P_SAMPLES_PER_PIXEL, P_SOP_CLASS_UID, P_SOP_INSTANCE_UID,
                         P_TRANSFER_SYNTAX};

// Largest and Smallest Image Pixel Value follow Pixel Representation: SS when it is 1.
const char *pixelValueVr(NorlunInstance *inst)
{
    unsigned long rep = 0;
    return MC_Get_Value_To_ULongInt(inst->msgFileId, 0x00280103, &rep) == DTK_NORMAL_COMPLETION && rep == 1 ? "SS"
                                                                                                           : "US";
}

void setSopClass(NorlunInstance *inst, ZOL_VPTR v)
{
    ZOL_VPTR text = v;
    if (v->type != ZOL_TYP_STRING) {
        ZOL_VPTR args[1] = {v};
        text = ZOL_CvtString(1, args, nullptr);
    }
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(text, &n, &data, 0);
    const char *uid = n > 0 ? norlunText(*reinterpret_cast<ZOL_STRING *>(data)) : "";
    if (text != v)
        uid += _ZOL_NRL_CountLeadingSpaces(uid);
    char service[66];
    memset(service, 0, sizeof service);
    int st = MC_Get_MergeCOM_Service(uid, service, sizeof service);
    if (st != DTK_NORMAL_COMPLETION)
        say4(ZOL_MSG_LONGJMP, "Warning: Unable to convert SOP Class UID to a service (file/SOPClassUID/err) ",
             norlunText(inst->fileName), uid, MC_Error_Message(st));
    if (text != v)
        ZOL_Deltmp(text);
    _ZOL_NRL_SetValue(inst, kProps[P_SOP_CLASS_UID].tag, "UI", v, 0, 0, 0);
}

ZOL_VPTR transferSyntaxPair(NorlunInstance *inst)
{
    char uid[66];
    memset(uid, 0, sizeof uid);
    int st = MC_Get_Value_To_String(inst->msgFileId, 0x00020010, sizeof uid, uid);
    if (st != DTK_NORMAL_COMPLETION)
        uid[0] = 0;
    const char *description = _ZOL_NRL_GetSyntaxDescription(_ZOL_NRL_GetTransferSnytax(inst));
    ZOL_VPTR pair;
    ZOL_STRING *s = reinterpret_cast<ZOL_STRING *>(ZOL_MakeTempVector(ZOL_TYP_STRING, 2, 0, &pair));
    ZOL_StrStore(&s[0], uid);
    ZOL_StrStore(&s[1], description + (description[0] == ' ' ? 1 : 0));
    return pair;
}

} // namespace

extern "C" {

void ZOL_ffNORLUNSetProperty(int argc, ZOL_VPTR argv[], char *argk)
{
    PropKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, prop_kw, nullptr, 1, &kw);
    NorlunInstance *inst = norlunInstance(argv[0]);
    _ZOL_NRL_ReadFile(inst, 0, 0);
    for (int i : kSetOrder) {
        ZOL_VPTR v = kw.vars[i];
        if (!v)
            continue;
        switch (i) {
        case P_FILENAME:
            say1(ZOL_MSG_LONGJMP, "Error: The Filename property is read only.");
            break;
        case P_TRANSFER_SYNTAX:
            say1(ZOL_MSG_LONGJMP, "Error: TransferSyntax is a get only property. To change the transfer syntax use "
                                  "the ChangeXferSyntax method.");
            break;
        case P_SOP_CLASS_UID:
            setSopClass(inst, v);
            break;
        case P_PIXEL_MAX:
        case P_PIXEL_MIN:
            _ZOL_NRL_SetValue(inst, kProps[i].tag, pixelValueVr(inst), v, 0, 0, 0);
            break;
        default:
            _ZOL_NRL_SetValue(inst, kProps[i].tag, kProps[i].vr, v, 0, 0, 0);
        }
    }
    if (kw._free)
        ZOL_KWFree();
}

void ZOL_ffNORLUNGetProperty(int argc, ZOL_VPTR argv[], char *argk)
{
    PropKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, prop_kw, nullptr, 2, &kw);
    NorlunInstance *inst = norlunInstance(argv[0]);
    _ZOL_NRL_ReadFile(inst, 0, 0);
    for (int i = 0; i < P_COUNT; ++i) {
        ZOL_VPTR out = kw.vars[i];
        if (!out)
            continue;
        ZOL_VPTR value;
        switch (i) {
        case P_FILENAME:
            value = ZOL_StrToSTRING(norlunText(inst->fileName));
            break;
        case P_NO_PIXEL_DATA:
            value = ZOL_GettmpInt(inst->noPixelData ? 1 : 0);
            break;
        case P_TRANSFER_SYNTAX:
            value = transferSyntaxPair(inst);
            break;
        default:
            value = _ZOL_NRL_GetValue(inst, kProps[i].tag, 0);
        }
        ZOL_VarCopy(value, out);
    }
    if (kw._free)
        ZOL_KWFree();
}

} // extern "C"
