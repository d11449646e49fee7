// The storage sender ZOLFFNORLUNSTORSCU: C-STORE of files to one configured
// destination, one association per SOP class and transfer syntax, files
// converted to a little endian syntax the destination accepts.
#include "dicomtk/dicomtk.h"
#include "fileobj.h"
#include "netobj.h"
#include "pixel.h"

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

// Instance structure ZOLFFNORLUNSTORSCU as laid out by the interpreter.
struct StorScuInstance {
    ZOL_LONG64 top;
    ZOL_STRING storage;
    ZOL_STRING cb;
    // Heap variable that goes to the callback with each text. ClearProperties leaves it alone;
    // Cleanup is what releases it.
    ZOL_HVID cbData;
    ZOL_LONG64 bottom;
};

extern "C" {
int _ZOL_NRLSSCU_OpenAssociation(StorScuInstance *inst, const char *path, char *err, int size);
int _ZOL_NRLSSCU_CreateServiceList(const char *service);
int _ZOL_NRLSSCU_SendFile(StorScuInstance *inst, const char *path, char *err, int size);
int _ZOL_NRLSSCU_CheckResponseMessage(int response, const char *path, char *text, int size);
int _ZOL_NRLSSCU_ExecCallback(StorScuInstance *inst, const char *text);
}

namespace {

// ---- module state: one SEND at a time ----
xApplEntity m_xAEStoreScp;
// -1 means no open association. It stays open from one file to the next, so that files of the same
// service and syntax share it.
int m_iAssocId = -1;
// Holds first a file object and, after MC_File_To_Message, a message under the same id; -1 means
// none. One variable or record at a time owns an object: whoever hands the id on sets its own copy
// to -1, so nothing is freed twice.
int m_iMsgId = -1;
char m_sServiceName[66];
// The syntax messages go out in on the open association, 0 for none. After a conversion it is the
// target syntax and not the file's own.
int m_eSyntax = 0;
char m_sServiceListName[66];
// One slot for each entry of kSyntaxes, at the same index. An empty name means that nothing is
// registered in that slot, which is what freeServiceLists goes by.
char m_sServiceFromName[8][66];
char m_sSyntaxListName[8][66];
// Number that keeps registered names apart; it goes on counting across SENDs and is not reset.
uint32_t m_ulId = 0;

// The private file-object records: the file being sent, and the one a conversion works on.
NorlunInstance s_record, s_convert;
// The conversion file while it exists.
char s_convPath[ZOL_NRL_PATH_SIZE];
// Set while a SEND holds the module state: a callback may not start another.
bool s_busy = false;

// The syntaxes proposed to the destination, in this order. The name arrays and the loops over them
// use the same count of 8, so a change here has to be made there too.
const int kSyntaxes[8] = {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN, JPEG_BASELINE,
                          JPEG_EXTENDED_2_4,      JPEG_LOSSLESS_HIER_14,  JPEG_2000_LOSSLESS_ONLY, JPEG_2000};
const int kTextSize = 512;

StorScuInstance *storInstance(ZOL_VPTR obj)
{
    return reinterpret_cast<StorScuInstance *>(ZOL_ObjGetInstanceData(obj, nullptr, "ZOLFFNORLUNSTORSCU", 0));
}

// Syntaxes OpenAssociation refuses to convert from. JPEG_2000 counts as lossy because its data may
// be; the two lossless codes in kSyntaxes are left out and may be converted.
bool lossy(int code) { return code == JPEG_BASELINE || code == JPEG_EXTENDED_2_4 || code == JPEG_2000; }

// A file object or, once it became the request, a message.
void freeObject(int *id)
{
    if (*id == -1)
        return;
    // The id does not tell which kind it is, so it is tried as a message first, and the wrong-kind
    // answer sends it to MC_Free_File.
    if (MC_Free_Message(id) == DTK_WRONG_OBJECT_KIND)
        MC_Free_File(id);
    *id = -1;
}

// Overwrites the record without freeing what it held, so a record in use must go through
// releaseRecord first, as convert does.
void fillRecord(NorlunInstance *r)
{
    memset(r, 0, sizeof *r);
    r->msgFileId = -1;
    ZOL_StrStore(&r->fileName, "");
    ZOL_StrStore(&r->appName, "NRL_STOR_SCU_100");
    r->appId = _ZOL_g_iAppId;
    r->fileMode = 0;
    ZOL_StrStore(&r->fileCloned, "");
    ZOL_StrStore(&r->sopClass, "");
}

// Has to stand being called twice in a row: convert releases s_convert on most of its ways out,
// and releaseAll releases it again at the end of the run.
void releaseRecord(NorlunInstance *r)
{
    freeObject(reinterpret_cast<int *>(&r->msgFileId));
    ZOL_StrDelete(&r->fileName, 1);
    ZOL_StrDelete(&r->appName, 1);
    ZOL_StrDelete(&r->fileCloned, 1);
    ZOL_StrDelete(&r->sopClass, 1);
}

// The old name is deleted before the new one is copied, so path must not point into the record's
// own fileName.
void setName(NorlunInstance *r, const char *path)
{
    ZOL_StrDelete(&r->fileName, 1);
    ZOL_StrStore(&r->fileName, path);
}

// An empty s_convPath means there is no file. Clearing it after the unlink lets convert and
// releaseAll both call this without removing anything twice.
void removeConversionFile()
{
    if (s_convPath[0])
        unlink(s_convPath);
    s_convPath[0] = 0;
}

// The registered service list, services and syntax lists.
void freeServiceLists()
{
    // Goes in the reverse order of CreateServiceList: the list, then the services it names, then
    // the syntax lists those use. Slots with empty names are passed over, so a half-built set is
    // released too.
    if (m_sServiceListName[0])
        MC_FreeServiceList(m_sServiceListName);
    m_sServiceListName[0] = 0;
    for (int i = 0; i < 8; ++i) {
        if (m_sServiceFromName[i][0])
            MC_FreeService(m_sServiceFromName[i]);
        m_sServiceFromName[i][0] = 0;
    }
    for (int i = 0; i < 8; ++i) {
        if (m_sSyntaxListName[i][0])
            MC_FreeSyntaxList(m_sSyntaxListName[i]);
        m_sSyntaxListName[i][0] = 0;
    }
}

// Everything a SEND holds; `orderly` releases the association instead of aborting it.
void releaseAll(bool orderly)
{
    freeServiceLists();
    freeObject(&m_iMsgId);
    if (m_iAssocId != -1) {
        if (orderly)
            MC_Close_Association(&m_iAssocId);
        else
            MC_Abort_Association(&m_iAssocId);
    }
    m_iAssocId = -1;
    m_sServiceName[0] = 0;
    m_eSyntax = 0;
    removeConversionFile();
    releaseRecord(&s_record);
    releaseRecord(&s_convert);
}

// Re-encoding a file in another syntax: CHANGETRANSFERSYNTAX's change.
void changeXferSyntax(NorlunInstance *rec, const char *uid, int doNotMark)
{
    _ZOL_NRL_ChangeXferSyntax(rec, uid, doNotMark);
}

// Step 10 of opening: the file through a conversion file and back; 1 when it is ready.
int convert(const char *path, int target, char *err, int size)
{
    // Ownership moves from m_iMsgId into s_convert and comes back only on success. After a failure
    // m_iMsgId is -1, so the caller's freeObject does nothing; an object still in s_convert goes
    // with the next releaseRecord.
    releaseRecord(&s_convert);
    fillRecord(&s_convert);
    s_convert.msgFileId = m_iMsgId;
    m_iMsgId = -1;
    setName(&s_convert, path);
    s_convert.fileMode = 1;
    char dir[ZOL_NRL_PATH_SIZE];
    _ZOL_NRL_GetNorlunUserDir(dir);
    // A file of its own for each conversion (0600), gone once read back.
    if (!_ZOL_NRL_BuildPath(s_convPath, sizeof s_convPath, dir, "sendconv_XXXXXX")) {
        s_convPath[0] = 0;
        snprintf(err, size_t(size), "Error: Failed to read file after format conversion %s ", path);
        return 0;
    }
    // mkstemp writes the real name over the X's in s_convPath, and that name is the one removed
    // later. On failure the path is emptied, so that no cleanup tries to unlink a bare template.
    int fd = mkstemp(s_convPath);
    if (fd < 0) {
        s_convPath[0] = 0;
        snprintf(err, size_t(size), "Error: Failed to read file after format conversion %s ", path);
        return 0;
    }
    close(fd);
    char uid[66] = {};
    // The change writes the file the record names: the conversion file,
    // never the user's own.
    setName(&s_convert, s_convPath);
    // The toolkit object carries a file name of its own, so it is pointed at the conversion file
    // as well as the record.
    MC_Reset_Filename(int(s_convert.msgFileId), s_convPath);
    MC_Get_Transfer_Syntax_From_Enum(target, uid, sizeof uid);
    // A file the change cannot convert (a compression it cannot decode) is
    // this file's failure: the run goes on with the next file.
    jmp_buf local;
    // The caller's jump buffer has to be put back on both ways out. If &local stayed installed, a
    // later error would jump into a frame that has already returned.
    jmp_buf *volatile saved = ZOL_MessageGJE();
    if (setjmp(local)) {
        ZOL_MessageSJE(saved);
        freeObject(reinterpret_cast<int *>(&s_convert.msgFileId));
        removeConversionFile();
        releaseRecord(&s_convert);
        snprintf(err, size_t(size), "Error: Failed to read file after format conversion %s ", path);
        return 0;
    }
    ZOL_MessageSJE(&local);
    changeXferSyntax(&s_convert, uid, 0);
    ZOL_MessageSJE(saved);
    // The change wrote the file and let go of its toolkit object.
    freeObject(reinterpret_cast<int *>(&s_convert.msgFileId));
    s_convert.fileMode = 0;
    int ok = _ZOL_NRL_ReadFile(&s_convert, 0, 1);
    // Comes before the test of ok, so the file goes whether or not it could be read back.
    removeConversionFile();
    if (!ok) {
        releaseRecord(&s_convert);
        snprintf(err, size_t(size), "Error: Failed to read file after format conversion %s ", path);
        return 0;
    }
    m_iMsgId = int(s_convert.msgFileId);
    // Without this the releaseRecord below would free the very object that is about to be sent.
    s_convert.msgFileId = -1;
    releaseRecord(&s_convert);
    return 1;
}

// A result of 0 ends the run, but only sendBody looks at it, after a skipped file and after each
// file's final text. The other notices ignore the answer.
int callback(StorScuInstance *inst, const char *text) { return _ZOL_NRLSSCU_ExecCallback(inst, text); }

// What Send hands to sendBody. The paths are borrowed from the caller's variable and not copied;
// count comes back as the number of files sent.
struct SendRun {
    StorScuInstance *inst;
    ZOL_STRING *paths;
    ZOL_MEMINT n;
    int count;
};

// Takes each file through reading, opening and sending, then reports one final text. A cancel is
// noticed only at the top of the next turn: with three files, a 0 after the second gives "Send
// Canceled." and skips the third, while a 0 after the third just lets the loop end.
void sendBody(SendRun *run)
{
    StorScuInstance *inst = run->inst;
    bool go = true;
    char err[kTextSize], final[kTextSize];
    for (ZOL_MEMINT i = 0; i < run->n; ++i) {
        if (!go) {
            callback(inst, "Send Canceled.");
            break;
        }
        const char *path = netText(run->paths[i]);
        s_record.msgFileId = -1;
        setName(&s_record, path);
        if (!_ZOL_NRL_ReadFileToSend(&s_record, 1)) {
            // An unreadable file gives two callbacks, this one and the final text below, and
            // either can stop the run.
            snprintf(err, sizeof err, "Error: Skipping this file(%s). ", path);
            if (callback(inst, err) == 0)
                go = false;
            snprintf(final, sizeof final, "Error: File may not exist, or is an invalid dicom file, or is not a dicom "
                                          "file.");
        } else {
            // The toolkit object is the sender's from here on.
            m_iMsgId = int(s_record.msgFileId);
            s_record.msgFileId = -1;
            err[0] = 0;
            if (!_ZOL_NRLSSCU_OpenAssociation(inst, path, err, sizeof err)) {
                freeObject(&m_iMsgId);
                snprintf(final, sizeof final, "%s", err);
            } else {
                // 1 means sent, with the message already freed; 2 means this file failed but the
                // association can serve the next one; 0 means the association has to go.
                int r = _ZOL_NRLSSCU_SendFile(inst, path, err, sizeof err);
                if (r == 1) {
                    ++run->count;
                    snprintf(final, sizeof final, "File Sent:  %s ", path);
                } else if (r == 2) {
                    freeObject(&m_iMsgId);
                    snprintf(final, sizeof final, "%s", err);
                } else {
                    // Forgetting service and syntax together with the id makes the next file open
                    // an association of its own.
                    m_sServiceName[0] = 0;
                    m_eSyntax = 0;
                    if (m_iAssocId != -1)
                        MC_Abort_Association(&m_iAssocId);
                    m_iAssocId = -1;
                    freeObject(&m_iMsgId);
                    snprintf(final, sizeof final, "%s", err);
                }
            }
        }
        if (callback(inst, final) == 0)
            go = false;
    }
}

} // namespace

extern "C" {

int _ZOL_NRLSSCU_ExecCallback(StorScuInstance *inst, const char *text)
{
    return netExecCallback(inst->cb, inst->cbData, text);
}

// Registers one service per syntax instead of one service with eight syntaxes. A DICOM peer picks
// a single transfer syntax for each proposed context, so separate ones let it accept several, and
// OpenAssociation can then choose among them. Returns 0 at the first failure; what was registered
// until then is released by the next freeServiceLists.
int _ZOL_NRLSSCU_CreateServiceList(const char *service)
{
    freeServiceLists();
    // Starting from 0, the first call numbers its eight pairs 1 to 8 and the list 9; the next call
    // starts at 10. No name comes back even when the message id is the same.
    ++m_ulId;
    // Eight names and a closing null that ends the list for the toolkit.
    const char *names[9] = {};
    for (int i = 0; i < 8; ++i) {
        char syntaxList[66], serviceName[66];
        snprintf(syntaxList, sizeof syntaxList, "SyntaxListName_%d_%u", m_iMsgId, m_ulId);
        // The 0 ends the syntax list.
        int codes[2] = {kSyntaxes[i], 0};
        if (MC_NewSyntaxList(syntaxList, codes) != DTK_NORMAL_COMPLETION)
            return 0;
        // Stored only once the toolkit has taken the name, so cleanup never frees one that was not
        // registered. Both buffers have 66 bytes, so the whole array can be copied.
        memcpy(m_sSyntaxListName[i], syntaxList, sizeof syntaxList);
        snprintf(serviceName, sizeof serviceName, "ServiceFromName_%d_%u", m_iMsgId, m_ulId);
        if (MC_NewServiceFromName(serviceName, service, syntaxList, 1, 0) != DTK_NORMAL_COMPLETION)
            return 0;
        memcpy(m_sServiceFromName[i], serviceName, sizeof serviceName);
        names[i] = m_sServiceFromName[i];
        ++m_ulId;
    }
    char list[66];
    snprintf(list, sizeof list, "ServiceListName_%d_%u", m_iMsgId, m_ulId);
    if (MC_NewProposedServiceList(list, names) != DTK_NORMAL_COMPLETION)
        return 0;
    memcpy(m_sServiceListName, list, sizeof list);
    return 1;
}

// Makes sure that an association fits the file in m_iMsgId, converting the file if need be.
// Returns 1 when SendFile may follow, or 0 with err filled, which costs only this file. Missing
// local configuration raises an error instead and ends the whole run.
int _ZOL_NRLSSCU_OpenAssociation(StorScuInstance *inst, const char *path, char *err, int size)
{
    // A DICOM UID has at most 64 characters, so 66 bytes hold one with its terminator.
    char xfer[66] = {}, sop[66] = {}, service[66] = {};
    int code = 0;
    int st = MC_Get_Value_To_String(m_iMsgId, 0x00020010, sizeof xfer, xfer);
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(err, size_t(size), "Error: Failed to get xfer syntax. err(%s) file(%s)", MC_Error_Message(st), path);
        return 0;
    }
    st = MC_Get_Enum_From_Transfer_Syntax(xfer, &code);
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(err, size_t(size), "Error: Failed to get xfer syntax enum. err(%s) file(%s)", MC_Error_Message(st),
                 path);
        return 0;
    }
    st = MC_Get_Value_To_String(m_iMsgId, 0x00080016, sizeof sop, sop);
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(err, size_t(size), "Error: Failed to get sop class uid. err(%s) file(%s)", MC_Error_Message(st),
                 path);
        return 0;
    }
    st = MC_Get_MergeCOM_Service(sop, service, sizeof service);
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(err, size_t(size), "Error: Failed to get service name for sop class uid. err(%s) file(%s)",
                 MC_Error_Message(st), path);
        return 0;
    }
    // The file's own syntax is compared with the one in use. After a JPEG lossless file was
    // converted to implicit little endian, a native implicit file of the same service reuses the
    // association, while another JPEG lossless file opens a new one.
    if (m_iAssocId != -1 && strcmp(service, m_sServiceName) == 0 && code == m_eSyntax)
        return 1;
    // Done before the old association is closed: if it fails, that association and its remembered
    // service and syntax stay as they were for a later file.
    if (!_ZOL_NRLSSCU_CreateServiceList(service)) {
        snprintf(err, size_t(size), "Error: Failed to create service list. Service(%s), Syntax(%s) file(%s)", service,
                 xfer, path);
        return 0;
    }
    if (m_iAssocId != -1)
        MC_Close_Association(&m_iAssocId);
    m_iAssocId = -1;
    char localName[32] = {};
    // No file could be sent without the local entity, so these two errors jump to the handler in
    // Send, which releases everything, rather than returning 0.
    if (_ZOL_NRL_GetCfgRootLvlVal("StorScuServiceAE", localName, sizeof localName) != 0)
        say1(ZOL_MSG_LONGJMP, "Error: Failed to get Application Entity Name for the local Stor SCU service "
                              "(StorScuServiceAE).");
    xApplEntity local;
    if (_ZOL_NRL_GetCfgAE(localName, &local) != 0)
        say2(ZOL_MSG_LONGJMP, "Error: Failed to get local Stor SCU Application Entity (name) ", localName);
    int appId = _ZOL_NRL_GetAppId(local.AET);
    int port = int(m_xAEStoreScp.Port);
    st = MC_Open_Association(appId, &m_iAssocId, m_xAEStoreScp.AET, &port, m_xAEStoreScp.Hostname,
                             m_sServiceListName);
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(err, size_t(size),
                 "Error: Failed to open an association. err(%s), service name(%s), syntax(%s, %s), file(%s)",
                 MC_Error_Message(st), service, xfer, _ZOL_NRL_GetSyntaxDescription(code), path);
        // With the state cleared, the next file tries to open again instead of taking this service
        // for connected.
        m_sServiceName[0] = 0;
        m_eSyntax = 0;
        m_iAssocId = -1;
        return 0;
    }
    snprintf(m_sServiceName, sizeof m_sServiceName, "%s", service);
    m_eSyntax = code;
    DTK_ASSOC_INFO info;
    MC_Get_Association_Info(m_iAssocId, &info);
    // The file's own syntax, else implicit, else explicit little endian.
    int target = 0;
    // Each wanted syntax searches the accepted services from the start, so this order decides and
    // not the toolkit's. If a JPEG lossless file meets a peer that accepts explicit and implicit
    // little endian, the first pass finds nothing and the second settles on implicit. A normal st
    // after the inner loop means it stopped on a match.
    for (int wanted : {code, int(IMPLICIT_LITTLE_ENDIAN), int(EXPLICIT_LITTLE_ENDIAN)}) {
        char name[66];
        int syntax = 0;
        for (st = MC_Get_First_Acceptable_Service(m_iAssocId, name, sizeof name, &syntax); st == DTK_NORMAL_COMPLETION;
             st = MC_Get_Next_Acceptable_Service(m_iAssocId, name, sizeof name, &syntax))
            if (strcmp(name, service) == 0 && syntax == wanted)
                break;
        if (st == DTK_NORMAL_COMPLETION) {
            target = wanted;
            break;
        }
    }
    // With no match target is still 0, and the file is left in its own syntax, just as when that
    // syntax was accepted.
    if (target == 0 || target == code)
        return 1;
    // Set before the conversion because SendFile labels the message with it and the reuse test
    // above compares against it.
    m_eSyntax = target;
    char text[kTextSize];
    snprintf(text, sizeof text,
             "Native file format (%s) is not supported on remote node converting to (%s) before sending file (%s) ",
             _ZOL_NRL_GetSyntaxDescription(code), _ZOL_NRL_GetSyntaxDescription(target), path);
    callback(inst, text);
    // The association stays open after this refusal; only the file is given up, and sendBody frees
    // its object.
    if (lossy(code)) {
        snprintf(err, size_t(size), "Can not convert a lossy file to another format: %s ", path);
        return 0;
    }
    return convert(path, target, err, size);
}

// Sends m_iMsgId on the open association and waits for the answer. Failures before the request
// goes out return 2, as the association has not been touched; a lost association or a missing
// answer returns 0, and sendBody then aborts.
int _ZOL_NRLSSCU_SendFile(StorScuInstance *, const char *path, char *err, int size)
{
    // From here on the id stands for a message and no longer for a file object, which is why
    // freeObject tries both kinds.
    int st = MC_File_To_Message(m_iMsgId);
    if (st == DTK_NORMAL_COMPLETION)
        st = MC_Set_Service_Command(m_iMsgId, m_sServiceName, DTK_C_STORE_RQ);
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(err, size_t(size), "Error: Failed to set dicom service name. err(%s), file(%s)", MC_Error_Message(st),
                 path);
        return 2;
    }
    // The instance UID from the data set (0008,0018) is copied into the command's Affected SOP
    // Instance UID (0000,1000), which a C-STORE request must carry.
    char uid[66] = {};
    st = MC_Get_Value_To_String(m_iMsgId, 0x00080018, sizeof uid, uid);
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(err, size_t(size), "Error: Failed to get sop instance uid. err(%s), file(%s)", MC_Error_Message(st),
                 path);
        return 2;
    }
    st = MC_Set_Value_From_String(m_iMsgId, 0x00001000, uid);
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(err, size_t(size), "Error: Failed to set affected sop instance uid. err(%s), file(%s)",
                 MC_Error_Message(st), path);
        return 2;
    }
    st = MC_Set_Message_Transfer_Syntax(m_iMsgId, m_eSyntax);
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(err, size_t(size), "Error: Failed to set xfer syntax err(%s), file(%s)", MC_Error_Message(st), path);
        return 2;
    }
    st = MC_Send_Request_Message(m_iAssocId, m_iMsgId);
    if (st == DTK_ASSOCIATION_ABORTED) {
        snprintf(err, size_t(size), "Error: Failed to send file and association was aborted, err(%s), file(%s)",
                 MC_Error_Message(st), path);
        return 0;
    }
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(err, size_t(size), "Error: Failed to send file, err(%s), file(%s)", MC_Error_Message(st), path);
        return 2;
    }
    // Freed through the sender's own variable: nothing frees it again.
    MC_Free_Message(&m_iMsgId);
    int response = -1, command = 0;
    const char *service = nullptr;
    // Waits up to 30 seconds. A failure gives up the association, since an answer arriving late
    // could otherwise be taken for the one to the next file.
    st = MC_Read_Message(m_iAssocId, 30, &response, &service, &command);
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(err, size_t(size), "Error: Failed to read move response err(%s), file(%s)", MC_Error_Message(st),
                 path);
        return 0;
    }
    int r = _ZOL_NRLSSCU_CheckResponseMessage(response, path, err, size);
    MC_Free_Message(&response);
    return r;
}

// Turns the status (0000,0900) into SendFile's result and a text. Only 0x0000 gives 1, and it
// leaves text alone because sendBody words that message itself. The listed warnings give 2: their
// text is reported, the association is kept and the file is not counted as sent.
int _ZOL_NRLSSCU_CheckResponseMessage(int response, const char *path, char *text, int size)
{
    unsigned status = 0;
    int st = MC_Get_Value_To_UInt(response, 0x00000900, &status);
    if (st != DTK_NORMAL_COMPLETION) {
        snprintf(text, size_t(size), "Error: Failed to read send response. err(%s), file(%s)", MC_Error_Message(st),
                 path);
        return 0;
    }
    const char *format = nullptr;
    // The refusals and errors below keep this 0, so the association is aborted as their texts say.
    int result = 0;
    switch (status) {
    case 0x0000:
        return 1;
    case 0xB000:
        format = "Warning: Element Coersion... Continuing. file(%s)";
        result = 2;
        break;
    case 0xB006:
        format = "Warning: Elements Discarded... Continuing. file(%s)";
        result = 2;
        break;
    case 0xB007:
        format = "Warning: Invalid Dataset... Continuing. file(%s)";
        result = 2;
        break;
    case 0xA700:
        format = "ERROR: Refused, no resources... association aborting. file(%s)";
        break;
    case 0xA900:
        format = "ERROR: Invalid_dataset... association aborting. file(%s)";
        break;
    case 0xC000:
        format = "ERROR: Cannot understand... association aborting. file(%s)";
        break;
    case 0x0110:
        format = "ERROR: Processing failure... association aborting. file(%s)";
        break;
    default:
        snprintf(text, size_t(size), "Warning: Unknown status (0x%04x)... Continuing. file(%s)", status, path);
        return 0;
    }
    // Every format above takes exactly one string, the path; a new case has to keep to that.
    snprintf(text, size_t(size), format, path);
    return result;
}

// Runs one SEND from start to end and returns the number of files sent. The checks at the top
// raise their errors before the run holds anything, so they need no cleanup.
ZOL_VPTR _ZOL_NRLSSCU_Send(StorScuInstance *inst, ZOL_VPTR files)
{
    if (s_busy)
        say1(ZOL_MSG_LONGJMP, "Error: A SEND is already running; its callback can not start another.");
    ZOL_VPTR result = ZOL_GettmpInt(0);
    if (_ZOL_NRL_GetCfgAE(netText(inst->storage), &m_xAEStoreScp) != 0)
        say2(ZOL_MSG_LONGJMP, "Error: The value in the Storage_SCP property is not a valid application entity (prop)",
             netText(inst->storage));
    char text[kTextSize];
    snprintf(text, sizeof text, "Send Started. Pushing Dicom files to %s", netText(inst->storage));
    callback(inst, text);
    // Names and ids are only blanked here, not freed: both ways out of a run go through
    // releaseAll, so nothing is left over from the last one.
    m_sServiceName[0] = 0;
    m_sServiceListName[0] = 0;
    for (int i = 0; i < 8; ++i)
        m_sServiceFromName[i][0] = m_sSyntaxListName[i][0] = 0;
    m_eSyntax = 0;
    m_iAssocId = -1;
    m_iMsgId = -1;
    s_convPath[0] = 0;
    fillRecord(&s_record);
    fillRecord(&s_convert);
    SendRun run;
    run.inst = inst;
    run.count = 0;
    char *data = nullptr;
    // A single string and an array take the same path: n is the number of elements and data points
    // at their descriptors.
    ZOL_VarGetData(files, &run.n, &data, 0);
    run.paths = reinterpret_cast<ZOL_STRING *>(data);
    // Every way out releases what the run holds: an error raised on the
    // way (the callback's own included) aborts the association first.
    jmp_buf local;
    jmp_buf *volatile saved = ZOL_MessageGJE();
    if (setjmp(local)) {
        // Put back first, so that an error during the cleanup goes to the caller's handler and not
        // round into this branch again.
        ZOL_MessageSJE(saved);
        releaseAll(false);
        MC_Cleanup_Memory(10);
        s_busy = false;
        // Passes the error on to the handler that was in place before, now that the run holds
        // nothing more.
        longjmp(*saved, 1);
    }
    ZOL_MessageSJE(&local);
    // Has to be cleared on both ways out, or each later SEND would be refused.
    s_busy = true;
    sendBody(&run);
    snprintf(text, sizeof text, "Send Completed:  %d files successfully sent ", run.count);
    callback(inst, text);
    // Restored after the last callback, which may still raise an error, and before this frame and
    // its buffer end.
    ZOL_MessageSJE(saved);
    releaseAll(true);
    MC_Cleanup_Memory(10);
    s_busy = false;
    result->value.i = ZOL_INT(run.count);
    return result;
}

// ---- methods ----

void _ZOL_NRLSSCU_ClearProperties(StorScuInstance *inst)
{
    ZOL_StrDelete(&inst->storage, 1);
    ZOL_StrStore(&inst->storage, "");
    ZOL_StrDelete(&inst->cb, 1);
    ZOL_StrStore(&inst->cb, "");
}

} // extern "C"

namespace {


// Keyword results for both SetProperty and GetProperty; a member that is null means the keyword
// was not given.
struct PropKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR data, function, storage;
};
// The last field carries the member's offset in PropKW disguised as a pointer, which
// ZOL_KWProcessByOffset applies to the address of kw.
#define PKW(name, member, flag) {name, 0, 0, flag, nullptr, reinterpret_cast<char *>(offsetof(PropKW, member))}
ZOL_KW_PAR set_kw[] = {PKW("CALLBACK_DATA", data, ZOL_KW_VIN), PKW("CALLBACK_FUNCTION", function, ZOL_KW_VIN),
                       PKW("STORAGE_SCP", storage, ZOL_KW_VIN), ZOL_KW_END_ROW};
ZOL_KW_PAR get_kw[] = {PKW("CALLBACK_DATA", data, ZOL_KW_OUT), PKW("CALLBACK_FUNCTION", function, ZOL_KW_OUT),
                       PKW("STORAGE_SCP", storage, ZOL_KW_OUT), ZOL_KW_END_ROW};

// SEND takes no keywords, yet its arguments go through the same processing, which needs a result
// structure with this first field.
struct NoKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
};
ZOL_KW_PAR send_kw[] = {ZOL_KW_END_ROW};

} // namespace

extern "C" {

ZOL_VPTR ZOL_ffNORLUNStorScuInit(int argc, ZOL_VPTR argv[], char *argk)
{
    netInitKeywords(argc, argv, argk);
    _ZOL_NRLSSCU_ClearProperties(storInstance(argv[0]));
    return ZOL_GettmpLong(1);
}

// Changes only the properties whose keywords were passed; the others keep their values.
void ZOL_ffNORLUNStorScuSetProperty(int argc, ZOL_VPTR argv[], char *argk)
{
    PropKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, set_kw, nullptr, 1, &kw);
    StorScuInstance *inst = storInstance(argv[0]);
    if (kw.storage)
        netSetString(&inst->storage, kw.storage);
    if (kw.function)
        netSetString(&inst->cb, kw.function);
    if (kw.data)
        netSetCallbackData(&inst->cbData, kw.data);
    // Comes last because the values in kw are still being read above.
    if (kw._free)
        ZOL_KWFree();
}

void ZOL_ffNORLUNStorScuGetProperty(int argc, ZOL_VPTR argv[], char *argk)
{
    PropKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, get_kw, nullptr, 1, &kw);
    StorScuInstance *inst = storInstance(argv[0]);
    if (kw.data)
        netGetCallbackData(inst->cbData, kw.data);
    if (kw.function)
        netGetString(inst->cb, kw.function);
    if (kw.storage)
        netGetString(inst->storage, kw.storage);
    if (kw._free)
        ZOL_KWFree();
}

void ZOL_ffNORLUNStorScuClearProperties(int, ZOL_VPTR argv[], char *)
{
    _ZOL_NRLSSCU_ClearProperties(storInstance(argv[0]));
}

// The instance refers to its callback data by a heap id, so the variable has to be released
// explicitly when the object goes.
void ZOL_ffNORLUNStorScuCleanup(int, ZOL_VPTR argv[], char *)
{
    netDeleteCallbackData(&storInstance(argv[0])->cbData);
}

ZOL_VPTR ZOL_ffNORLUNStorScuSend(int argc, ZOL_VPTR argv[], char *argk)
{
    NoKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, send_kw, nullptr, 1, &kw);
    if (kw._free)
        ZOL_KWFree();
    StorScuInstance *inst = storInstance(argv[0]);
    ZOL_VPTR files = argv[1];
    // Send casts the data to string descriptors unchecked, so any other type must be stopped here.
    if (!files || files->type != ZOL_TYP_STRING)
        say1(ZOL_MSG_LONGJMP, "Error: Invalid argument. Argument must be a string or array of strings.");
    if (inst->storage.slen <= 0)
        say1(ZOL_MSG_LONGJMP, "Error: Set the Storage_SCP property before calling this method.");
    return _ZOL_NRLSSCU_Send(inst, files);
}

// Nothing to do on a reset: a SEND releases its module state before it ends.
void ZOL_ffNORLUNStorScuResetSession(ZOL_HEAPVPTR) {}
void ZOL_ffNORLUNStorScuFullResetSession(ZOL_HEAPVPTR) {}

void ZOL_ffNORLUNStorScuStartup(void)
{
    ZOL_ObjSetSessionResetFunc(ZOL_StructDefPtr_ZOLFFNORLUNSTORSCU(), ZOL_ffNORLUNStorScuResetSession);
}

} // extern "C"
