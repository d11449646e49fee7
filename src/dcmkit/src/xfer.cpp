// CHANGETRANSFERSYNTAX: the file's frames written again in another transfer
// syntax, lossy conversions marked, and the file written.
// Errors do not return: nothing with a destructor is live across a call that may raise.
#include "pixel.h"
#include "dicomtk/dicomtk.h"

#include <csetjmp>
#include <cstddef>
#include <cstring>

namespace {

const unsigned long kPixelData = 0x7FE00010;
const unsigned long kImageType = 0x00080008;
const unsigned long kLossyCompression = 0x00282110;
const unsigned long kPhotometric = 0x00280004;
const unsigned long kPlanar = 0x00280006;

const char *kLossless[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2",
                           "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.90"};
const char *kLossy[] = {"1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.91"};

// 1 lossless, 2 lossy, 0 neither.
int targetClass(const char *uid)
{
    for (const char *u : kLossless)
        if (strcmp(u, uid) == 0)
            return 1;
    for (const char *u : kLossy)
        if (strcmp(u, uid) == 0)
            return 2;
    return 0;
}

// Lossy Image Compression "01"; Image Type, when it has values, DERIVED first.
// Statuses are not judged: the marking never fails a conversion.
void markLossy(int id)
{
    MC_Add_Standard_Attribute(id, kLossyCompression);
    MC_Set_Value_From_String(id, kLossyCompression, "01");
    int count = 0;
    if (MC_Get_Value_Count(id, kImageType, &count) != DTK_NORMAL_COMPLETION || count < 1)
        return;
    // Values of a CS attribute hold at most 16 characters.
    const int kMaxValues = 64;
    char values[kMaxValues][68];
    if (count > kMaxValues)
        count = kMaxValues;
    for (int i = 0; i < count; ++i) {
        values[i][0] = 0;
        if (i == 0)
            MC_Get_Value_To_String(id, kImageType, sizeof values[i], values[i]);
        else
            MC_Get_Next_Value_To_String(id, kImageType, sizeof values[i], values[i]);
    }
    MC_Set_Value_To_Empty(id, kImageType);
    MC_Set_Next_Value_From_String(id, kImageType, "DERIVED");
    for (int i = 1; i < count; ++i)
        MC_Set_Next_Value_From_String(id, kImageType, values[i]);
}

} // namespace

extern "C" {

void _ZOL_NRL_ChangeXferSyntax(NorlunInstance *inst, const char *uid, int doNotMark)
{
    const char *name = norlunText(inst->fileName);
    if (inst->fileMode == 0)
        say2(ZOL_MSG_LONGJMP, "Error: Can not change the transfer syntax on file that was opened as a read only object ",
             name);
    int kind = targetClass(uid);
    if (kind == 0)
        say3(ZOL_MSG_LONGJMP, "Error: Failed unsupported or invalid transfer syntax uid. (syntax/file)", uid, name);
    int target = 0;
    int st = MC_Get_Enum_From_Transfer_Syntax(uid, &target);
    if (st != DTK_NORMAL_COMPLETION)
        say3(ZOL_MSG_LONGJMP, "Error: Invalid transfer syntax (file/err) ", name, MC_Error_Message(st));
    int current = _ZOL_NRL_GetTransferSnytax(inst);
    if (current == target) {
        _ZOL_NRL_WriteFile(inst);
        return;
    }
    if (_ZOL_NRL_GetSyntaxClass(current) == ZOL_NRL_SYNTAX_LOSSY)
        say2(ZOL_MSG_LONGJMP,
             "Error: Existing format is lossy. Converting a lossy format to another format is prohibited. (file) ",
             name);
    // The change is made on a copy, written, and only then replaces the
    // object: a failure to encode or to write leaves the object as it was.
    int copy = -1;
    st = DTK_Copy_File(inst->msgFileId, &copy);
    if (st != DTK_NORMAL_COMPLETION)
        say3(ZOL_MSG_LONGJMP, "Error: Failed to copy file for transfer syntax change (file/err) ", name,
             MC_Error_Message(st));
    volatile int original = inst->msgFileId;
    inst->msgFileId = copy;
    jmp_buf local;
    jmp_buf *volatile saved = ZOL_MessageGJE();
    if (setjmp(local)) {
        ZOL_MessageSJE(saved);
        int changed = inst->msgFileId;
        if (changed != -1)
            MC_Free_File(&changed);
        inst->msgFileId = original;
        longjmp(*saved, 1);
    }
    ZOL_MessageSJE(&local);
    // A data set without pixel data (a structured report) only changes its
    // syntax, and so do native frames into another native syntax: the
    // toolkit writes them in the syntax's byte order.
    bool pixels = attributePresent(inst->msgFileId, kPixelData) &&
                  !(_ZOL_NRL_GetSyntaxClass(current) == ZOL_NRL_SYNTAX_NATIVE &&
                    _ZOL_NRL_GetSyntaxClass(target) == ZOL_NRL_SYNTAX_NATIVE);
    ZOL_VPTR frames = nullptr;
    if (pixels) {
        uint64_t count = 0;
        frames = _ZOL_NRL_GetPixelData(inst, 0, 0, 1, &count);
    }
    char photometric[68] = {}, planar[68] = {};
    MC_Get_Value_To_String(inst->msgFileId, kPhotometric, sizeof photometric, photometric);
    bool planarHeld = MC_Get_Value_To_String(inst->msgFileId, kPlanar, sizeof planar, planar) ==
                      DTK_NORMAL_COMPLETION;
    ZOL_VPTR uidValue = ZOL_StrToSTRING(uid);
    _ZOL_NRL_SetValue(inst, "0002,0010", "UI", uidValue, 0, 0, 0);
    ZOL_Deltmp(uidValue);
    if (pixels) {
        // Native 4:2:2 was read expanded to three samples a pixel.
        if (_ZOL_NRL_GetSyntaxClass(current) == ZOL_NRL_SYNTAX_NATIVE && strcmp(photometric, "YBR_FULL_422") == 0)
            MC_Set_Value_From_String(inst->msgFileId, kPhotometric, "YBR_FULL");
        if (_ZOL_NRL_GetSyntaxClass(current) != ZOL_NRL_SYNTAX_NATIVE) {
            // Decoded frames are colour-by-pixel, and RGB where the stream held YBR.
            if (planarHeld)
                MC_Set_Value_From_String(inst->msgFileId, kPlanar, "0");
            if (strncmp(photometric, "YBR", 3) == 0)
                MC_Set_Value_From_String(inst->msgFileId, kPhotometric, "RGB");
        }
        _ZOL_NRL_SetPixelDataSetup(inst, frames, 0, 0, 1);
        ZOL_Deltmp(frames);
        if (kind == 2 && !doNotMark)
            markLossy(inst->msgFileId);
    }
    // Written, the copy is let go of like any written file; so is the original.
    _ZOL_NRL_WriteFile(inst);
    ZOL_MessageSJE(saved);
    int done = original;
    MC_Free_File(&done);
}

} // extern "C"

namespace {

struct XferKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_INT lossy;
};
ZOL_KW_PAR xfer_kw[] = {{"LOSSY", ZOL_TYP_INT, 1, 0, nullptr, reinterpret_cast<char *>(offsetof(XferKW, lossy))},
                        ZOL_KW_END_ROW};

} // namespace

extern "C" void ZOL_ffNORLUNChangeTransferSyntax(int argc, ZOL_VPTR argv[], char *argk)
{
    XferKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, xfer_kw, nullptr, 1, &kw);
    NorlunInstance *inst = norlunInstance(argv[0]);
    _ZOL_NRL_ReadFile(inst, 0, 0);
    ZOL_VPTR arg = argv[1];
    if (!arg || arg->type != ZOL_TYP_STRING || (arg->flags & ZOL_V_NOT_SCALAR))
        say1(ZOL_MSG_LONGJMP, "Error: The transfer syntax argument must be a string.");
    _ZOL_NRL_ChangeXferSyntax(inst, norlunText(arg->value.str), kw.lossy != 0);
    if (kw._free)
        ZOL_KWFree();
}
