// The file object's public tag values: GETVALUE, QUERYVALUE, GETVR,
// GETVALUELENGTH, GETVALUECOUNT, GETDESCRIPTION with their readers.
// Errors do not return: nothing with a destructor is live across a call that may raise.
#include "pixel.h"
#include "tagaccess.h"

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

const unsigned long kPixelData = 0x7FE00010;


// Tag preamble: length, conversion, the pixel-data guard, the holder.
Target tagPreamble(NorlunInstance *inst, const char *text, int item, bool pixelGuard)
{
    if (!text || strlen(text) != 9)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_DICOMTAG, ZOL_MSG_LONGJMP);
    uint32_t tag = 0;
    if (!_ZOL_NRL_ConvertTagToULong(text, &tag))
        say2(ZOL_MSG_LONGJMP, "Error: Failed to interpret DicomTag arg ", text);
    if (pixelGuard && inst->noPixelData && tag == kPixelData)
        say2(ZOL_MSG_LONGJMP,
             "Error: File was opened with the NO_PIXEL_DATA keyword set so the pixel data is not accessible. (file)",
             norlunText(inst->fileName));
    return Target{text, tag, item ? item : int(inst->msgFileId), nullptr};
}

} // namespace

unsigned long countOf(const Target &t)
{
    int count = 0;
    int st = tk::count(t, &count);
    if (st == DTK_NO_VALUE_YET || st == DTK_NULL_VALUE)
        return 0;
    if (st != DTK_NORMAL_COMPLETION)
        failAt(t, {"Error: Failed to get value count for ", "Error: Failed to get value count for (code/grp/elem/err) "},
               MC_Error_Message(st));
    return (unsigned long)count;
}

int vrOf(const Target &t)
{
    int vr = 0, count = 0;
    int st = tk::info(t, &vr, &count);
    if (st != DTK_NORMAL_COMPLETION)
        failAt(t,
               {"Error: Failed to get value representation for ",
                "Error: Failed to get value representation for (code/grp/elem/err) "},
               MC_Error_Message(st));
    return vr;
}

unsigned long lengthOf(const Target &t, int index, const FailText &failure)
{
    unsigned long length = 0;
    int st = tk::length(t, index, &length);
    if (st != DTK_NORMAL_COMPLETION)
        failAt(t, failure, MC_Error_Message(st));
    return length;
}

namespace {

// A scalar for one value, else a vector of n; the data of either.
char *resultOf(int type, unsigned long n, ZOL_VPTR *out)
{
    if (n < 2) {
        ZOL_VPTR v = ZOL_Gettmp();
        v->type = UCHAR(type);
        memset(&v->value, 0, sizeof v->value);
        *out = v;
        return reinterpret_cast<char *>(&v->value);
    }
    return ZOL_MakeTempVector(type, ZOL_MEMINT(n), 0, out);
}

ZOL_VPTR readStrings(const Target &t, unsigned long n)
{
    ZOL_VPTR result;
    if (n < 2)
        result = ZOL_StrToSTRING("");
    else
        ZOL_MakeTempVector(ZOL_TYP_STRING, ZOL_MEMINT(n), 0, &result);
    for (unsigned long i = 0; i < n; ++i) {
        unsigned long length = lengthOf(t, int(i + 1),
                                        {"Error: Failed to read attribute value length from file ",
                                         "Error: Failed to read attribute value length from file (code/grp/elem/err) "});
        ZOL_VPTR scratch = nullptr;
        char *buf = static_cast<char *>(ZOL_GetScratch(&scratch, ZOL_MEMINT(length + 1), 1));
        memset(buf, 0, length + 1);
        int st = tk::text(t, i != 0, int(length + 1), buf);
        if (st != DTK_NORMAL_COMPLETION && st != DTK_NO_VALUE_YET && st != DTK_NULL_VALUE) {
            ZOL_Deltmp(scratch);
            failAt(t, {"Error: Failed to read attribute value from file ",
                       "Error: Failed to read attribute value from file (code/grp/elem/err) "},
                   MC_Error_Message(st));
        }
        ZOL_STRING *dst = (result->flags & ZOL_V_ARR) ? reinterpret_cast<ZOL_STRING *>(result->value.arr->data) + i
                                                      : &result->value.str;
        ZOL_StrStore(dst, buf);
        ZOL_Deltmp(scratch);
    }
    return result;
}

// A numeric reader: the toolkit type In, stored as Out; the failure text
// names the type ("int" ...) in either wording.
template <class In, class Out>
ZOL_VPTR readNumbers(const Target &t, unsigned long n, int type, const FailText &failure)
{
    ZOL_VPTR result;
    Out *data = reinterpret_cast<Out *>(resultOf(type, n, &result));
    for (unsigned long i = 0; i < n; ++i) {
        In v{};
        int st = tk::number(t, i != 0, &v);
        if (st != DTK_NORMAL_COMPLETION)
            failAt(t, failure, MC_Error_Message(st));
        data[i] = Out(v);
    }
    return result;
}

int receiveRaw(int, unsigned long, void *user, int size, void *data, int, int)
{
    return _ZOL_NRL_RawDataReadFunction(user, size, data);
}

} // namespace

namespace {

ZOL_VPTR readUnknown(const Target &t)
{
    unsigned long length =
        lengthOf(t, 1, {"Error: Failed to read attribute value length from file (tag/err) ",
                        "Error: Failed to read attribute value length from file (code/grp/elem/err) "});
    ZOL_VPTR result;
    char *data = ZOL_MakeTempVector(ZOL_TYP_BYTE, ZOL_MEMINT(length ? length : 1), 0, &result);
    int received = 0;
    int st = tk::buffer(t, int(length), data, &received);
    if (st != DTK_NORMAL_COMPLETION) {
        ZOL_Deltmp(result);
        failAt(t, {"Error: Failed to read attribute value from file (tag/err) ",
                   "Error: Failed to read attribute value from file (code/grp/elem/err) "},
               MC_Error_Message(st));
    }
    return result;
}

ZOL_VPTR readBinary(const Target &t, int vr)
{
    unsigned long length =
        lengthOf(t, 1, {"Error: Failed to read attribute value length from file (tag/err) ",
                        "Error: Failed to read attribute value from file (code/grp/elem/err) "});
    int type = vr == 24 ? ZOL_TYP_INT : vr == 26 ? ZOL_TYP_FLOAT : ZOL_TYP_BYTE;
    unsigned long size = vr == 24 ? 2 : vr == 26 ? 4 : 1;
    unsigned long n = length / size;
    ZOL_VPTR result;
    char *data = ZOL_MakeTempVector(type, ZOL_MEMINT(n ? n : 1), 0, &result);
    RawBlock raw{(long long)(n * size), 0, data};
    int st = tk::function(t, &raw, receiveRaw);
    if (st != DTK_NORMAL_COMPLETION) {
        ZOL_Deltmp(result);
        failAt(t, {"Error: Failed to read binary data (OB/OW/OF) from file (tag/err) ",
                   "Error: Failed to read binary data (OB/OW/OF) from file (code/grp/elem/err) "},
               MC_Error_Message(st));
    }
    return result;
}

// Pixel data in an encapsulated syntax: true for the JPEG and JPEG 2000
// syntaxes, which go through the standard compressor; the others are refused.
bool pixelDataRule(NorlunInstance *inst)
{
    int syntax = _ZOL_NRL_GetTransferSnytax(inst);
    switch (syntax) {
    case JPEG_BASELINE:
    case JPEG_EXTENDED_2_4:
    case JPEG_LOSSLESS_HIER_14:
    case JPEG_2000_LOSSLESS_ONLY:
    case JPEG_2000:
        return true;
    default:
        if (syntax >= DEFLATED_EXPLICIT_LITTLE_ENDIAN && syntax <= PRIVATE_SYNTAX_2) {
            char uid[66] = {};
            MC_Get_Value_To_String(inst->msgFileId, 0x00020010, sizeof uid, uid);
            say4(ZOL_MSG_LONGJMP, "Error: Failed to read pixel data unsupported compression format (file/syntax/syntax) ",
                 norlunText(inst->fileName), uid, _ZOL_NRL_GetSyntaxDescription(syntax));
        }
    }
    return false;
}

} // namespace

ZOL_VPTR readOfVr(const Target &t, int vr, unsigned long n)
{
    switch (vr) {
    case 0: case 1: case 2: case 3: case 4: case 5: case 6: case 7:
    case 8: case 9: case 10: case 11: case 12: case 13: case 14:
        return readStrings(t, n);
    case 15:
        return readNumbers<int, ZOL_INT>(t, n, ZOL_TYP_INT,
                                         {"Error: Failed to read int value from file ",
                                          "Error: Failed to read int value from file (code/grp/elem/err) "});
    case 16:
        return readNumbers<unsigned int, ZOL_UINT>(
            t, n, ZOL_TYP_UINT,
            {"Error: Failed to read unsigned int value from file ",
             "Error: Failed to read unsigned int value from file (code/grp/elem/err) "});
    case 17: case 19:
        return readNumbers<unsigned long, ZOL_ULONG>(
            t, n, ZOL_TYP_ULONG,
            {"Error: Failed to read unsigned long value from file ",
             "Error: Failed to read unsigned long value from file (code/grp/elem/err) "});
    case 18: case 27:
        return readNumbers<long, ZOL_LONG>(t, n, ZOL_TYP_LONG,
                                           {"Error: Failed to read long value from file ",
                                            "Error: Failed to read long value from file (code/grp/elem/err) "});
    case 20:
        return readNumbers<float, float>(t, n, ZOL_TYP_FLOAT,
                                         {"Error: Failed to read float value from file ",
                                          "Error: Failed to read float value from file (code/grp/elem/err) "});
    case 21:
        return readNumbers<double, double>(t, n, ZOL_TYP_DOUBLE,
                                           {"Error: Failed to read double value from file ",
                                            "Error: Failed to read double value from file (code/grp/elem/err) "});
    case 22:
        return readUnknown(t);
    case 23: case 24: case 26:
        return readBinary(t, vr);
    default:
        return nullptr;
    }
}

extern "C" {

ZOL_VPTR _ZOL_NRL_GetValue(NorlunInstance *inst, const char *tagText, int item)
{
    Target t = tagPreamble(inst, tagText, item, true);
    unsigned long length = 0;
    int st = MC_Get_Value_Length(t.holder, t.tag, 1, &length);
    if (st == DTK_ATTRIBUTE_NOT_FOUND)
        say3(ZOL_MSG_LONGJMP, "Error: Dicom Tag is not in dicom file (tag/err)", t.text, MC_Error_Message(st));
    unsigned long n = countOf(t);
    if (n == 0)
        say3(ZOL_MSG_LONGJMP, "Error: Dicom Tag is present but does not have a value (tag/err)", t.text,
             MC_Error_Message(st));
    int vr = vrOf(t);
    if ((vr == 23 || vr == 24) && t.tag == kPixelData && pixelDataRule(inst))
        return _ZOL_NRL_GetValue_UnCompressPixelData(inst, t.text, t.tag, t.holder);
    ZOL_VPTR result = readOfVr(t, vr, n);
    if (!result) {
        char name[3];
        _ZOL_NRL_ConvertVrToStr(vr, name);
        say3(ZOL_MSG_LONGJMP, "Error: Failed to get value, unsupported VR type (tag/vr)", t.text, name);
    }
    return result;
}

ZOL_VPTR _ZOL_NRL_QueryValue(NorlunInstance *inst, const char *tagText, int item)
{
    Target t = tagPreamble(inst, tagText, item, true);
    unsigned long length = 0;
    int st = MC_Get_Value_Length(t.holder, t.tag, 1, &length);
    int state = st == DTK_NORMAL_COMPLETION ? 2 : (st == DTK_NO_VALUE_YET || st == DTK_NULL_VALUE) ? 1 : 0;
    return ZOL_GettmpInt(ZOL_INT(state));
}

ZOL_VPTR _ZOL_NRL_GetValueCount(NorlunInstance *inst, const char *tagText, int item)
{
    Target t = tagPreamble(inst, tagText, item, true);
    return ZOL_GettmpULong(ZOL_ULONG(countOf(t)));
}

ZOL_VPTR _ZOL_NRL_GetValueLength(NorlunInstance *inst, const char *tagText, int item, int k)
{
    return valueLengthOf(tagPreamble(inst, tagText, item, true), k);
}

} // extern "C"

ZOL_VPTR valueLengthOf(const Target &t, int k)
{
    const FailText failure = {"Error: Failed to get value length for ",
                              "Error: Failed to get value length for (code/grp/elem/err) "};
    unsigned long n = countOf(t);
    if (n == 0)
        return ZOL_GettmpULong(0);
    int vr = vrOf(t);
    if ((vr == 27 && k == 0) || (k == 0 && n == 1))
        k = 1;
    if (k != 0) {
        if (k < 0 || (unsigned long)k > n)
            failAt(t, {"Error: Failed - value index greater than value count in tag ",
                       "Error: Failed - value index greater than value count in tag (code/grp/elem) "},
                   nullptr);
        return ZOL_GettmpULong(ZOL_ULONG(lengthOf(t, k, failure)));
    }
    unsigned long long sum = 0;
    for (unsigned long i = 1; i <= n; ++i)
        sum += lengthOf(t, int(i), failure);
    return ZOL_GettmpULong(ZOL_ULONG(sum));
}

extern "C" {

ZOL_VPTR _ZOL_NRL_GetVR(NorlunInstance *inst, const char *tagText, int item)
{
    Target t = tagPreamble(inst, tagText, item, true);
    char name[3];
    _ZOL_NRL_ConvertVrToStr(vrOf(t), name);
    return ZOL_StrToSTRING(name);
}

ZOL_VPTR _ZOL_NRL_GetDescription(NorlunInstance *inst, const char *tagText)
{
    Target t = tagPreamble(inst, tagText, 0, false);
    char text[256];
    memset(text, 0, sizeof text);
    int st = MC_Get_Tag_Info(t.tag, text, sizeof text);
    if (st != DTK_NORMAL_COMPLETION)
        say3(ZOL_MSG_LONGJMP, "Error: Failed to get description for tag (tag/err) ", t.text, MC_Error_Message(st));
    return ZOL_StrToSTRING(text);
}

} // extern "C"

// ---- methods ----

namespace {

struct ReadKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR count;
    ZOL_LONG seqId;
    ZOL_INT valueIndex;
};

// Masks: 1 GETVALUE, 2 the other readers, 4 GETVALUELENGTH.
ZOL_KW_PAR read_kw[] = {
    {"COUNT", 0, 1, ZOL_KW_OUT, nullptr, reinterpret_cast<char *>(offsetof(ReadKW, count))},
    {"SEQID", ZOL_TYP_LONG, 7, 0, nullptr, reinterpret_cast<char *>(offsetof(ReadKW, seqId))},
    {"VALUEINDEX", ZOL_TYP_INT, 4, 0, nullptr, reinterpret_cast<char *>(offsetof(ReadKW, valueIndex))},
    ZOL_KW_END_ROW};

// The tag (or name) argument: a scalar string.
const char *textArg(ZOL_VPTR v)
{
    if (!v || v->type != ZOL_TYP_STRING)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_DICOMTAG, ZOL_MSG_LONGJMP);
    if (v->flags & ZOL_V_NOT_SCALAR)
        ZOL_MessageVE_NOTSCALAR(v, ZOL_MSG_LONGJMP);
    return norlunText(v->value.str);
}

// Keywords, instance, argument, file loaded.
NorlunInstance *begin(int argc, ZOL_VPTR argv[], char *argk, int mask, ReadKW &kw, const char *&text)
{
    ZOL_KWProcessByOffset(argc, argv, argk, read_kw, nullptr, mask, &kw);
    NorlunInstance *inst = norlunInstance(argv[0]);
    text = textArg(argv[1]);
    _ZOL_NRL_ReadFile(inst, 0, 0);
    return inst;
}

ZOL_VPTR finish(ReadKW &kw, ZOL_VPTR result)
{
    if (kw._free)
        ZOL_KWFree();
    return result;
}

struct Property {
    const char *name, *tag;
} kProperties[] = {
    {"bits_allocated", "0028,0100"},     {"bits_stored", "0028,0101"},
    {"columns", "0028,0011"},            {"filename", nullptr},
    {"high_bit", "0028,0102"},           {"image_type", "0008,0008"},
    {"instance_number", "0020,0013"},    {"modality", "0008,0060"},
    {"number_of_frames", "0028,0008"},   {"photometric_interpretation", "0028,0004"},
    {"pixel_aspect_ratio", "0028,0034"}, {"pixel_max", "0028,0107"},
    {"pixel_min", "0028,0106"},          {"pixel_representation", "0028,0103"},
    {"pixel_spacing", "0028,0030"},      {"planar_configuration", "0028,0006"},
    {"rows", "0028,0010"},               {"samples_per_pixel", "0028,0002"},
    {"sop_class_uid", "0008,0016"},      {"sop_instance_uid", "0008,0018"},
    {"transfer_syntax", "0002,0010"},
};

} // namespace

extern "C" {

ZOL_VPTR ZOL_ffNORLUNGetValue(int argc, ZOL_VPTR argv[], char *argk)
{
    ReadKW kw;
    const char *text;
    NorlunInstance *inst = begin(argc, argv, argk, 1, kw, text);
    ZOL_VPTR result = _ZOL_NRL_GetValue(inst, text, int(kw.seqId));
    if (kw.count) {
        ZOL_ULONG n = (result->flags & ZOL_V_ARR) ? ZOL_ULONG(result->value.arr->n_elts) : 1;
        ZOL_VarCopy(ZOL_GettmpULong(n), kw.count);
    }
    return finish(kw, result);
}

ZOL_VPTR ZOL_ffNORLUNQueryValue(int argc, ZOL_VPTR argv[], char *argk)
{
    ReadKW kw;
    const char *text;
    NorlunInstance *inst = begin(argc, argv, argk, 2, kw, text);
    int item = int(kw.seqId);
    char tag[10];
    if (isalpha((unsigned char)text[0])) {
        item = 0;
        const Property *found = nullptr;
        for (const Property &p : kProperties)
            if (strcasecmp(p.name, text) == 0)
                found = &p;
        if (!found)
            say2(ZOL_MSG_LONGJMP, "Error: Invalid property name passed into QueryValue ", text);
        if (!found->tag)
            return finish(kw, ZOL_GettmpInt(2));
        memcpy(tag, found->tag, sizeof tag);
        text = tag;
    }
    return finish(kw, _ZOL_NRL_QueryValue(inst, text, item));
}

ZOL_VPTR ZOL_ffNORLUNGetVR(int argc, ZOL_VPTR argv[], char *argk)
{
    ReadKW kw;
    const char *text;
    NorlunInstance *inst = begin(argc, argv, argk, 2, kw, text);
    return finish(kw, _ZOL_NRL_GetVR(inst, text, int(kw.seqId)));
}

ZOL_VPTR ZOL_ffNORLUNGetValueLength(int argc, ZOL_VPTR argv[], char *argk)
{
    ReadKW kw;
    const char *text;
    NorlunInstance *inst = begin(argc, argv, argk, 4, kw, text);
    return finish(kw, _ZOL_NRL_GetValueLength(inst, text, int(kw.seqId), int(kw.valueIndex)));
}

ZOL_VPTR ZOL_ffNORLUNGetValueCount(int argc, ZOL_VPTR argv[], char *argk)
{
    ReadKW kw;
    const char *text;
    NorlunInstance *inst = begin(argc, argv, argk, 2, kw, text);
    return finish(kw, _ZOL_NRL_GetValueCount(inst, text, int(kw.seqId)));
}

ZOL_VPTR ZOL_ffNORLUNGetDescription(int argc, ZOL_VPTR argv[], char *argk)
{
    ReadKW kw;
    const char *text;
    NorlunInstance *inst = begin(argc, argv, argk, 8, kw, text);
    return finish(kw, _ZOL_NRL_GetDescription(inst, text));
}

} // extern "C"

// ---- writing ----

namespace {

void writeFailed(const Target &t, const char *vrName, int st)
{
    failAt(t, {"Error: Failed to write attribute value (tag/vr/err). ",
               "Error: Failed to write attribute value (code/grp/elem/vr/err). "},
           vrName, MC_Error_Message(st));
}

void writeStrings(const Target &t, const char *vrName, ZOL_VPTR value)
{
    bool given = value->type == ZOL_TYP_STRING;
    ZOL_VPTR cv = value;
    if (!given) {
        ZOL_VPTR args[1] = {value};
        cv = ZOL_CvtString(1, args, nullptr);
    }
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(cv, &n, &data, 0);
    const ZOL_STRING *s = reinterpret_cast<const ZOL_STRING *>(data);
    for (ZOL_MEMINT i = 0; i < n; ++i) {
        const char *text = norlunText(s[i]);
        if (!given)
            text += _ZOL_NRL_CountLeadingSpaces(text);
        int st = tk::append(t, text);
        if (st != DTK_NORMAL_COMPLETION) {
            if (cv != value)
                ZOL_Deltmp(cv);
            writeFailed(t, vrName, st);
        }
    }
    if (cv != value)
        ZOL_Deltmp(cv);
}

// A numeric writer: the value converted to `type`, each element appended.
template <class Elt, class Arg> void writeNumbers(const Target &t, const char *vrName, ZOL_VPTR value, int type)
{
    ZOL_VPTR cv = ZOL_VarTypeConvert(value, type);
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(cv, &n, &data, 0);
    const Elt *e = reinterpret_cast<const Elt *>(data);
    for (ZOL_MEMINT i = 0; i < n; ++i) {
        int st = tk::append(t, Arg(e[i]));
        if (st != DTK_NORMAL_COMPLETION) {
            if (cv != value)
                ZOL_Deltmp(cv);
            writeFailed(t, vrName, st);
        }
    }
    if (cv != value)
        ZOL_Deltmp(cv);
}

void writeBinary(const Target &t, int vr, const char *vrName, ZOL_VPTR value)
{
    int type = vr == 24 ? ZOL_TYP_INT : vr == 26 ? ZOL_TYP_FLOAT : ZOL_TYP_BYTE;
    long long size = vr == 24 ? 2 : vr == 26 ? 4 : 1;
    ZOL_VPTR cv = ZOL_VarTypeConvert(value, type);
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(cv, &n, &data, 0);
    ValueBlock block{data, (long long)n * size, t.tag, vr, {0, 0}, 0};
    int st = tk::supply(t, &block, _ZOL_NRL_CBSetValueFromBuffer);
    if (cv != value)
        ZOL_Deltmp(cv);
    if (st != DTK_NORMAL_COMPLETION)
        writeFailed(t, vrName, st);
}

} // namespace

void addGroupLength(int holder, const char *groupText, int item)
{
    if (item != 0)
        return;
    char text[10];
    memcpy(text, groupText, 4);
    memcpy(text + 4, ",0000", 6);
    uint32_t tag = 0;
    if (_ZOL_NRL_ConvertTagToULong(text, &tag))
        MC_Add_Standard_Attribute(holder, tag);
}

void writeOfVr(const Target &t, int vr, const char *vrName, ZOL_VPTR value)
{
    switch (vr) {
    case 15:
        writeNumbers<ZOL_INT, int>(t, vrName, value, ZOL_TYP_INT);
        break;
    case 16:
        writeNumbers<ZOL_UINT, unsigned int>(t, vrName, value, ZOL_TYP_UINT);
        break;
    case 17: case 19:
        writeNumbers<ZOL_ULONG, unsigned long>(t, vrName, value, ZOL_TYP_ULONG);
        break;
    case 18:
        writeNumbers<ZOL_LONG, long>(t, vrName, value, ZOL_TYP_LONG);
        break;
    case 20:
        writeNumbers<float, float>(t, vrName, value, ZOL_TYP_FLOAT);
        break;
    case 21:
        writeNumbers<double, double>(t, vrName, value, ZOL_TYP_DOUBLE);
        break;
    case 23: case 24: case 26:
        writeBinary(t, vr, vrName, value);
        break;
    default:
        writeStrings(t, vrName, value);
    }
}

extern "C" {

void _ZOL_NRL_SetValue(NorlunInstance *inst, const char *tagText, const char *vrName, ZOL_VPTR value, int item,
                       int clear, int remove)
{
    Target t = tagPreamble(inst, tagText, item, false);
    if (inst->nonConforming)
        MC_Add_Standard_Attribute(t.holder, t.tag);
    if (clear) {
        int st = MC_Set_Value_To_NULL(t.holder, t.tag);
        if (st != DTK_NORMAL_COMPLETION)
            say3(ZOL_MSG_LONGJMP, "Error: Failed to clear value (tag/err) ", t.text, MC_Error_Message(st));
        return;
    }
    int vr = 0;
    bool compress = false;
    if (!remove) {
        // Judged before anything changes: a refused call keeps the values.
        if (vrName && strcmp(vrName, "SQ") == 0)
            say2(ZOL_MSG_LONGJMP,
                 "Error: You can only remove SQ tags with SetValue, call AddSequence or AddGroup to add a sequence.(tag) ",
                 t.text);
        vr = _ZOL_VRToMcVrEnum(vrName);
        if (vr == 22 || vr == 27)
            say3(ZOL_MSG_LONGJMP, "Error: Failed to set value, unsupported VR type (tag/vr)", t.text, vrName);
        if ((vr == 23 || vr == 24) && t.tag == kPixelData)
            compress = pixelDataRule(inst);
    }
    if (compress) {
        // The toolkit replaces the value once every frame is encoded.
        _ZOL_NRL_SetValue_CompressPixelData(inst, t.text, t.tag, t.holder, vr, vrName, value);
        addGroupLength(t.holder, t.text, item);
        return;
    }
    int st = MC_Set_Value_To_Empty(t.holder, t.tag);
    if (st != DTK_NORMAL_COMPLETION)
        say3(ZOL_MSG_LONGJMP, "Error: Failed to set value (tag/err) ", t.text, MC_Error_Message(st));
    if (remove)
        return;
    // An attribute whose dictionary offers OB or OW (pixel and overlay data,
    // LUT data) takes the one asked for; for any other the call does nothing.
    if (vr == 23 || vr == 24)
        MC_Choose_Attribute_VR(t.holder, t.tag, vr);
    writeOfVr(t, vr, vrName, value);
    addGroupLength(t.holder, t.text, item);
}

// A new item placed in the sequence: as its only item, or appended.
ZOL_VPTR _ZOL_NRL_AddItem(NorlunInstance *inst, const char *tagText, int parent, int replace)
{
    Target t = tagPreamble(inst, tagText, parent, false);
    int itemId = -1;
    int st = MC_Open_Item(&itemId, "");
    if (st != DTK_NORMAL_COMPLETION)
        say3(ZOL_MSG_LONGJMP, replace ? "Error: Failed to create sequence(tag/err). " : "Error: Failed to create group (tag/err). ",
             t.text, MC_Error_Message(st));
    st = replace ? MC_Set_Value_From_Int(t.holder, t.tag, itemId) : MC_Set_Next_Value_From_Int(t.holder, t.tag, itemId);
    if (st != DTK_NORMAL_COMPLETION) {
        MC_Free_Item(&itemId);
        say3(ZOL_MSG_LONGJMP,
             replace ? "Error: Failed to add a new empty sequence(tag/err). " : "Error: Failed to add a new group(tag/err). ",
             t.text, MC_Error_Message(st));
    }
    addGroupLength(t.holder, t.text, parent);
    // Identifiers take 32 bits.
    return ZOL_GettmpLong(ZOL_LONG(itemId));
}

ZOL_VPTR _ZOL_NRL_AddSequence(NorlunInstance *inst, const char *tagText, int parent)
{
    return _ZOL_NRL_AddItem(inst, tagText, parent, 1);
}

ZOL_VPTR _ZOL_NRL_AddGroup(NorlunInstance *inst, const char *tagText, int parent)
{
    return _ZOL_NRL_AddItem(inst, tagText, parent, 0);
}

} // extern "C"

namespace {

struct SetKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_INT clear;
    ZOL_INT remove;
    ZOL_LONG seqId;
};
ZOL_KW_PAR set_kw[] = {
    {"CLEAR", ZOL_TYP_INT, 1, 0, nullptr, reinterpret_cast<char *>(offsetof(SetKW, clear))},
    {"REMOVE", ZOL_TYP_INT, 1, 0, nullptr, reinterpret_cast<char *>(offsetof(SetKW, remove))},
    {"SEQID", ZOL_TYP_LONG, 1, 0, nullptr, reinterpret_cast<char *>(offsetof(SetKW, seqId))},
    ZOL_KW_END_ROW};

struct SeqKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_LONG parent;
};
ZOL_KW_PAR seq_kw[] = {
    {"PARENTSEQID", ZOL_TYP_LONG, 1, 0, nullptr, reinterpret_cast<char *>(offsetof(SeqKW, parent))},
    ZOL_KW_END_ROW};

ZOL_VPTR addItemMethod(int argc, ZOL_VPTR argv[], char *argk, int replace)
{
    SeqKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, seq_kw, nullptr, 1, &kw);
    NorlunInstance *inst = norlunInstance(argv[0]);
    const char *text = textArg(argv[1]);
    _ZOL_NRL_ReadFile(inst, 0, 0);
    ZOL_VPTR result = replace ? _ZOL_NRL_AddSequence(inst, text, int(kw.parent))
                              : _ZOL_NRL_AddGroup(inst, text, int(kw.parent));
    if (kw._free)
        ZOL_KWFree();
    return result;
}

} // namespace

extern "C" {

void ZOL_ffNORLUNSetValue(int argc, ZOL_VPTR argv[], char *argk)
{
    SetKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, set_kw, nullptr, 1, &kw);
    NorlunInstance *inst = norlunInstance(argv[0]);
    int clear = kw.clear != 0, remove = kw.remove != 0;
    const char *text = textArg(argv[1]);
    if (clear && remove)
        ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_CLEAR_KW, ZOL_MSG_LONGJMP);
    _ZOL_NRL_ReadFile(inst, 0, 0);
    const char *vrName = nullptr;
    ZOL_VPTR value = nullptr;
    if (!clear && !remove) {
        if (argc != 4)
            say1(ZOL_MSG_LONGJMP, "Error: Failed to set value, arguments are missing.");
        ZOL_VPTR vr = argv[2];
        if (!vr || vr->type != ZOL_TYP_STRING)
            ZOL_MessageFromBlock(_ZOL_dcmkit_msg_block, ZOL_M_NORLUN_INVALID_DICOM_VR, ZOL_MSG_LONGJMP);
        if (vr->flags & ZOL_V_NOT_SCALAR)
            ZOL_MessageVE_NOTSCALAR(vr, ZOL_MSG_LONGJMP);
        vrName = norlunText(vr->value.str);
        value = argv[3];
        if (!value || value->type == ZOL_TYP_UNDEF)
            say1(ZOL_MSG_LONGJMP, "Error: Failed to set value, arguments are missing.");
    }
    _ZOL_NRL_SetValue(inst, text, vrName, value, int(kw.seqId), clear, remove);
    if (kw._free)
        ZOL_KWFree();
}

ZOL_VPTR ZOL_ffNORLUNAddSequence(int argc, ZOL_VPTR argv[], char *argk) { return addItemMethod(argc, argv, argk, 1); }

ZOL_VPTR ZOL_ffNORLUNAddGroup(int argc, ZOL_VPTR argv[], char *argk) { return addItemMethod(argc, argv, argk, 0); }

} // extern "C"
