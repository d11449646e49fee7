// The query/retrieve object ZOLFFNORLUNQUERY and its engine: the models a
// provider accepts, C-FIND with its matches, C-MOVE to a storage destination.
#include "dicomtk/dicomtk.h"
#include "fileobj.h"
#include "netobj.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// Instance structure ZOLFFNORLUNQUERY as laid out by the interpreter.
struct QueryInstance {
    ZOL_LONG64 top;
    ZOL_STRING aenQuery, aenStorage;
    ZOL_INT model, level;
    ZOL_STRING cb;
    ZOL_HVID cbData;
    ZOL_STRING patient, family, given, middle, prefix, suffix, patientId, studyUid, studyId, studyDate, studyTime,
        accession, seriesUid, seriesNum, modality, sopUid, instanceNum;
    ZOL_LONG64 bottom;
};

// One match, ZOLFFNORLUNQRESULTS.
struct QueryResult {
    ZOL_STRING patientName, family, given, middle, prefix, suffix, patientId, studyUid, studyId, studyDate,
        studyTime, accession, seriesUid, seriesNum, modality, sopUid, instanceNum, studyDescription,
        seriesDescription;
};

extern "C" {
int _ZOL_NRLQ_ExecCallback(QueryInstance *inst, const char *text);
int _ZOL_NRLQ_GetValue(int response, unsigned long tag, char *buffer, int size);
void _ZOL_NRLQ_CancelCFindRequest(int assoc, const char *service);
void _ZOL_NRLQ_CancelCMoveRequest(int assoc, const char *service);
void _ZOL_BuildCFindMsg(QueryInstance *inst, int msg);
void _ZOL_BuildCMoveMsg(QueryInstance *inst, int msg, const char *patientId, const char *studyUid,
                        const char *seriesUid, const char *sopUid);
int _ZOL_ReadCFindResponse(QueryInstance *inst, int response, QueryResult *results, int index);
}

namespace {

const char *const kModelNames[3] = {"PATIENT_ROOT", "STUDY_ROOT", "PATIENT_STUDY_ONLY"};
const char *const kLevelNames[4] = {"PATIENT", "STUDY", "SERIES", "IMAGE"};
const char *const kModelServices[9] = {"PATIENT_ROOT_QR_FIND",       "PATIENT_ROOT_QR_GET",
                                       "PATIENT_ROOT_QR_MOVE",       "PATIENT_STUDY_ONLY_QR_FIND",
                                       "PATIENT_STUDY_ONLY_QR_GET",  "PATIENT_STUDY_ONLY_QR_MOVE",
                                       "STUDY_ROOT_QR_FIND",         "STUDY_ROOT_QR_GET",
                                       "STUDY_ROOT_QR_MOVE"};
const int kStudyRoot = 1;
const int kTextSize = 512;

enum : unsigned long {
    kPatientName = 0x00100010,
    kPatientId = 0x00100020,
    kStudyUid = 0x0020000D,
    kStudyDate = 0x00080020,
    kStudyTime = 0x00080030,
    kAccession = 0x00080050,
    kStudyId = 0x00200010,
    kStudyDescription = 0x00081030,
    kSeriesUid = 0x0020000E,
    kModality = 0x00080060,
    kSeriesNumber = 0x00200011,
    kSeriesDescription = 0x0008103E,
    kSopUid = 0x00080018,
    kInstanceNumber = 0x00200013,
    kLevel = 0x00080052,
    kMoveDestination = 0x00000600,
    kStatus = 0x00000900,
    kCompleted = 0x00001021
};

QueryInstance *queryInstance(ZOL_VPTR obj)
{
    return reinterpret_cast<QueryInstance *>(ZOL_ObjGetInstanceData(obj, nullptr, "ZOLFFNORLUNQUERY", 0));
}

const char *tx(const ZOL_STRING &s) { return netText(s); }

// The state of one operation; an error raised while its association is open
// releases what it holds.
struct Operation {
    QueryInstance *inst;
    xApplEntity provider, destination, local;
    char service[64];
    int assoc = -1, request = -1, response = -1;
    bool cancelSent = false, retrieve = false;
};

int callback(QueryInstance *inst, const char *text) { return _ZOL_NRLQ_ExecCallback(inst, text); }

void cancel(Operation *op)
{
    if (op->cancelSent)
        return;
    if (op->retrieve)
        _ZOL_NRLQ_CancelCMoveRequest(op->assoc, op->service);
    else
        _ZOL_NRLQ_CancelCFindRequest(op->assoc, op->service);
    op->cancelSent = true;
    callback(op->inst, "Cancel Request Sent to Remote Node");
}

// Frees what the operation holds and aborts its association.
void release(Operation *op)
{
    if (op->request != -1)
        MC_Free_Message(&op->request);
    if (op->response != -1)
        MC_Free_Message(&op->response);
    if (op->assoc != -1)
        MC_Abort_Association(&op->assoc);
    op->request = op->response = op->assoc = -1;
}

// Runs `body` under a jump environment of its own: an error raised inside
// (the user's callback included) releases the operation and is raised again.
template <class R> R guarded(Operation *op, R (*body)(Operation *, void *), void *arg)
{
    jmp_buf local;
    jmp_buf *volatile saved = ZOL_MessageGJE();
    if (setjmp(local)) {
        ZOL_MessageSJE(saved);
        release(op);
        longjmp(*saved, 1);
    }
    ZOL_MessageSJE(&local);
    R r = body(op, arg);
    ZOL_MessageSJE(saved);
    return r;
}

// Start steps: the provider, the destination (retrieve), the local client.
void lookUpEntities(Operation *op, int localSize)
{
    QueryInstance *inst = op->inst;
    if (_ZOL_NRL_GetCfgAE(tx(inst->aenQuery), &op->provider) != 0)
        say2(ZOL_MSG_LONGJMP, "Error: The value in the Query_SCP property is not a valid application entity (prop)",
             tx(inst->aenQuery));
    if (op->retrieve && _ZOL_NRL_GetCfgAE(tx(inst->aenStorage), &op->destination) != 0)
        say2(ZOL_MSG_LONGJMP, "Error: The value in the Storage_SCP property is not a valid application entity (prop)",
             tx(inst->aenStorage));
    char name[256] = {};
    if (_ZOL_NRL_GetCfgRootLvlVal("QRScuServiceAE", name, localSize) != 0)
        say1(ZOL_MSG_LONGJMP, "Error: Failed to get Application Entity Name for the local Query SCU service "
                              "(QRScuServiceAE).");
    if (_ZOL_NRL_GetCfgAE(name, &op->local) != 0)
        say2(ZOL_MSG_LONGJMP, "Error: Failed to get local Query SCU Application Entity (name) ", name);
}

int openAssociation(Operation *op)
{
    int appId = _ZOL_NRL_GetAppId(op->local.AET);
    int port = int(op->provider.Port);
    return MC_Open_Association(appId, &op->assoc, op->provider.AET, &port, op->provider.Hostname,
                               op->local.ServiceList);
}

void openFailedText(Operation *op, int st)
{
    char text[kTextSize];
    snprintf(text, sizeof text,
             "Failed to open an association with the remote query scp service.   AE Name (%s),   AET (%s),   "
             "Err (%s)",
             op->provider.Name, op->provider.AET, MC_Error_Message(st));
    callback(op->inst, text);
}

// Value 1 of a response's attribute, whole, into a string field.
void storeValue(int response, unsigned long tag, ZOL_STRING *dst)
{
    unsigned long length = 0;
    int st = MC_Get_Value_Length(response, tag, 1, &length);
    if (st == DTK_NO_VALUE_YET || st == DTK_ATTRIBUTE_NOT_FOUND || st == DTK_NULL_VALUE || st == DTK_NO_MORE_VALUES)
        length = 0;
    else if (st != DTK_NORMAL_COMPLETION)
        say2(ZOL_MSG_LONGJMP, "Error: Failed to read value from c fing response msg (err)", MC_Error_Message(st));
    char *buf = static_cast<char *>(malloc(length + 1));
    if (!buf)
        say1(ZOL_MSG_LONGJMP, "Error: Out of memory.");
    buf[0] = 0;
    if (length > 0) {
        st = _ZOL_NRLQ_GetValue(response, tag, buf, int(length + 1));
        if (st != DTK_NORMAL_COMPLETION) {
            free(buf);
            say2(ZOL_MSG_LONGJMP, "Error: Failed to read value from c fing response msg (err)", MC_Error_Message(st));
        }
    }
    ZOL_StrDelete(dst, 1);
    ZOL_StrStore(dst, buf);
    free(buf);
}

void fillIn(ZOL_STRING *field, const ZOL_STRING &property, const char *unknown)
{
    if (field->slen > 0)
        return;
    ZOL_StrStore(field, property.slen > 0 ? tx(property) : unknown);
}

// A failure status text ("%xH, %dD").
void statusText(char *text, const char *format, unsigned status)
{
    snprintf(text, kTextSize, format, status, status);
}

// Sends the request and frees it; 0 when it could not be sent (the
// operation is released and the callback told).
int sendRequest(Operation *op, const char *failed, const char *sent)
{
    int st = MC_Send_Request_Message(op->assoc, op->request);
    if (st != DTK_NORMAL_COMPLETION) {
        char text[kTextSize];
        snprintf(text, sizeof text, failed, op->provider.Name, op->provider.AET, MC_Error_Message(st));
        release(op);
        callback(op->inst, text);
        return 0;
    }
    if (callback(op->inst, sent) == 0)
        cancel(op);
    MC_Free_Message(&op->request);
    return 1;
}

// Reads in one-second steps: a waiting text every fourth time-out, given up
// at the twenty-first with no response in between.
struct Poll {
    int poll = 0, waits = 0;
};

// The next response in op->response with its status: 1; 0 when the provider
// stayed silent or the read failed (the operation is released and the
// callback told). A status that cannot be read raises `statusError` naming `named`.
int nextResponse(Operation *op, Poll *p, const char *waiting, const char *readFailed, const char *statusError,
                 const xApplEntity &named, unsigned *status)
{
    for (;;) {
        const char *service = nullptr;
        int command = 0;
        int st = MC_Read_Message(op->assoc, 1, &op->response, &service, &command);
        if (st == DTK_TIMEOUT) {
            if (p->poll == 3) {
                if (callback(op->inst, waiting) == 0)
                    cancel(op);
                if (++p->waits > 20) {
                    release(op);
                    callback(op->inst, "Aborting Wait...remote node failed to reply.");
                    return 0;
                }
            }
            p->poll = (p->poll + 1) % 4;
            continue;
        }
        p->waits = 0;
        if (st != DTK_NORMAL_COMPLETION) {
            char text[kTextSize];
            snprintf(text, sizeof text, readFailed, op->provider.Name, op->provider.AET, MC_Error_Message(st));
            release(op);
            callback(op->inst, text);
            return 0;
        }
        st = MC_Get_Value_To_UInt(op->response, kStatus, status);
        if (st != DTK_NORMAL_COMPLETION) {
            MC_Free_Message(&op->response);
            say4(ZOL_MSG_LONGJMP, statusError, named.Name, named.AET, MC_Error_Message(st));
        }
        return 1;
    }
}

// ---- C-FIND ----

struct QueryRun {
    QueryResult *results;
    long max;
    long count;
};

int queryBody(Operation *op, void *arg)
{
    QueryRun *run = static_cast<QueryRun *>(arg);
    QueryInstance *inst = op->inst;
    char text[kTextSize];
    MC_Open_Message(&op->request, op->service, DTK_C_FIND_RQ);
    int st = MC_Set_Value_From_String(op->request, kLevel, kLevelNames[inst->level]);
    if (st != DTK_NORMAL_COMPLETION)
        say2(ZOL_MSG_LONGJMP, "Error: Failed to build the query CFind msg (err)", MC_Error_Message(st));
    _ZOL_BuildCFindMsg(inst, op->request);
    if (!sendRequest(op, "Query Failed. Unable to sent query request.  AE Name (%s),   AET (%s),   Err (%s)",
                     "Query request sent to remote query scp service."))
        return 0;
    Poll p;
    bool done = false;
    while (!done) {
        unsigned status = 0;
        if (!nextResponse(op, &p, "Waiting for remote query scp service to reply....",
                          "Query Failed. Unable to read response message.   AE Name (%s),   AET (%s),   Err (%s)",
                          "Error: Failed to read query find response message status (name/aet/err)", op->provider,
                          &status))
            return 0;
        bool failed = false;
        switch (status) {
        case 0xFF00:
        case 0xFF01:
            if (run->count < run->max) {
                _ZOL_ReadCFindResponse(inst, op->response, run->results, int(run->count));
                ++run->count;
                snprintf(text, sizeof text, "Received Match %ld.", run->count);
                if (callback(inst, text) == 0)
                    cancel(op);
            } else if (!op->cancelSent) {
                op->retrieve ? _ZOL_NRLQ_CancelCMoveRequest(op->assoc, op->service)
                             : _ZOL_NRLQ_CancelCFindRequest(op->assoc, op->service);
                op->cancelSent = true;
                callback(inst, "Max # of query responses reached...Cancel Request Sent to Remote Node");
            }
            break;
        case 0x0000:
            done = true;
            snprintf(text, sizeof text, "Query Completed Successfully with %ld matches.", run->count);
            callback(inst, text);
            break;
        case 0xFE00:
            done = true;
            callback(inst, "Query terminated due to Cancel");
            break;
        case 0xA700:
            failed = true;
            statusText(text, "Error: Query failed; Provider out of resources. Response code (%xH, %dD)", status);
            break;
        case 0xA900:
            failed = true;
            statusText(text, "Error: Query failed; Invalid dataset. Response code (%xH, %dD)", status);
            break;
        case 0xC001:
            failed = true;
            statusText(text, "Error: Query failed; Unable to process. Response code (%xH, %dD)", status);
            break;
        default:
            failed = true;
            statusText(text, "Query Failed. Unknown response code (%xH, %dD)", status);
            break;
        }
        if (failed)
            callback(inst, text);
        MC_Free_Message(&op->response);
        if (failed)
            say4(ZOL_MSG_LONGJMP, "Error: Failed to process query response from (ae name/aet/err msg)",
                 op->provider.Name, op->provider.AET, text);
    }
    MC_Close_Association(&op->assoc);
    return 1;
}

// ---- C-MOVE ----

struct RetrieveRun {
    const char *patientId, *studyUid, *seriesUid, *sopUid;
    unsigned *count;
};

void readCompleted(Operation *op, unsigned *count)
{
    unsigned n = 0;
    if (MC_Get_Value_To_UInt(op->response, kCompleted, &n) == DTK_NORMAL_COMPLETION) {
        *count = n;
        char text[kTextSize];
        snprintf(text, sizeof text, "Retrieved %d file(s).", int(n));
        callback(op->inst, text);
    }
}

int retrieveBody(Operation *op, void *arg)
{
    RetrieveRun *run = static_cast<RetrieveRun *>(arg);
    QueryInstance *inst = op->inst;
    char text[kTextSize];
    MC_Open_Message(&op->request, op->service, DTK_C_MOVE_RQ);
    MC_Set_Value_From_String(op->request, kLevel, kLevelNames[inst->level]);
    int st = MC_Set_Value_From_String(op->request, kMoveDestination, op->destination.AET);
    if (st != DTK_NORMAL_COMPLETION)
        say2(ZOL_MSG_LONGJMP, "Error: Failed to build the CMove msg (err)", MC_Error_Message(st));
    auto is = [](const char *v, const char *placeholder) { return v && strcmp(v, placeholder) == 0; };
    if (is(run->patientId, "Unknown Patient Id") && inst->model != kStudyRoot)
        say1(ZOL_MSG_LONGJMP, "Error: Can not retrieve when patient id is set to unknown");
    if (is(run->studyUid, "Unknown Study UID"))
        say1(ZOL_MSG_LONGJMP, "Error: Can not retrieve when study uid is set to unknown");
    if (is(run->seriesUid, "Unknown Series UID"))
        say1(ZOL_MSG_LONGJMP, "Error: Can not retrieve when series uid is set to unknown");
    if (is(run->sopUid, "Unknown Image UID"))
        say1(ZOL_MSG_LONGJMP, "Error: Can not retrieve when image uid is set to unknown");
    _ZOL_BuildCMoveMsg(inst, op->request, run->patientId, run->studyUid, run->seriesUid, run->sopUid);
    if (!sendRequest(op, "Retrieve Failed. Unable to sent retrieve request.  AE Name (%s),   AET (%s),   Err (%s)",
                     "Retrieve request sent to remote query scp service."))
        return 0;
    Poll p;
    bool done = false, failed = false;
    while (!done) {
        unsigned status = 0;
        if (!nextResponse(op, &p, "Waiting for retrieve to complete....",
                          "Retrieve Failed. Unable to read response message.   AE Name (%s),   AET (%s),   Err (%s)",
                          "Error: Failed to read retrieve move response message status (name/aet/err)",
                          op->destination, &status))
            return 0;
        text[0] = 0;
        switch (status) {
        case 0xFF00:
            if (callback(inst, "Retrieving...") == 0)
                cancel(op);
            break;
        case 0x0000:
            readCompleted(op, run->count);
            callback(inst, "Retrieve successfully completed.");
            done = true;
            break;
        case 0xFE00:
            readCompleted(op, run->count);
            callback(inst, "Retrieve terminated due to Cancel.");
            done = true;
            break;
        case 0xB000:
            failed = true;
            statusText(text, "Retrieve Failed. One or more failures.  Response code (%xH, %dD)", status);
            break;
        case 0xA701:
            failed = true;
            statusText(text, "Retrieve Failed. Unable to calculate number of matches.  Response code (%xH, %dD)",
                       status);
            break;
        case 0xA702:
            failed = true;
            statusText(text, "Retrieve Failed. Unable to perform sub-operations.  Response code (%xH, %dD)", status);
            break;
        case 0xA801:
            failed = true;
            statusText(text, "Retrieve Failed. Move destination unknown.  Response code (%xH, %dD)", status);
            break;
        case 0xA900:
            failed = true;
            statusText(text, "Retrieve Failed. Invalid dataset error.  Response code (%xH, %dD)", status);
            break;
        case 0xC001: {
            failed = true;
            statusText(text, "Retrieve Failed. Unable to Process error.  Response code (%xH, %dD)", status);
            callback(inst, text);
            const char *hint = "Verify that the destination Storage SCP Service is properly configured and running.";
            callback(inst, hint);
            size_t n = strlen(text);
            snprintf(text + n, sizeof text - n, ". %s", hint);
            break;
        }
        default:
            failed = true;
            statusText(text, "Retrieve Failed. Unknown response code (%xH, %dD)", status);
            break;
        }
        if (failed && status != 0xC001)
            callback(inst, text);
        MC_Free_Message(&op->response);
        if (failed) {
            done = true;
            say4(ZOL_MSG_INFO, "Error: Failed to process retrieve response from (ae name/aet/err msg)",
                 op->provider.Name, op->provider.AET, text);
        }
    }
    MC_Close_Association(&op->assoc);
    return failed ? 0 : 1;
}

// ---- models ----

struct ModelsRun {
    char names[15][256];
    int count;
    int last;
};

int modelsBody(Operation *op, void *arg)
{
    ModelsRun *run = static_cast<ModelsRun *>(arg);
    int syntax = 0;
    int st = MC_Get_First_Acceptable_Service(op->assoc, run->names[0], 256, &syntax);
    while (st == DTK_NORMAL_COMPLETION) {
        if (++run->count == 15)
            break;
        st = MC_Get_Next_Acceptable_Service(op->assoc, run->names[run->count], 256, &syntax);
    }
    run->last = st;
    if (st != DTK_NORMAL_COMPLETION && st != DTK_END_OF_LIST) {
        MC_Abort_Association(&op->assoc);
        char text[kTextSize];
        snprintf(text, sizeof text,
                 "Error: Getting query service models from remote node failed.  AE Name (%s),   AET (%s),   Err "
                 "(%s)",
                 op->provider.Name, op->provider.AET, MC_Error_Message(st));
        callback(op->inst, text);
        say4(ZOL_MSG_LONGJMP, "Error: Getting query service models from remote node failed (name/aet/err)",
             op->provider.Name, op->provider.AET, MC_Error_Message(st));
    }
    MC_Close_Association(&op->assoc);
    return 1;
}

// ---- keywords ----

// The property keywords in the order they are applied.
struct PropertyKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR queryScp, storageScp, queryModel, queryLevel, callbackFunction, callbackData, patientName, familyName,
        givenName, middleName, prefix, suffix, patientId, studyUid, studyId, studyDate, studyTime, accession,
        seriesUid, seriesNumber, modality, sopUid, instanceNumber;
};

#define PROP(name, member, flag) {name, 0, 0, flag, nullptr, reinterpret_cast<char *>(offsetof(PropertyKW, member))}
#define PROPS(flag)                                                                                              \
    {PROP("ACCESSION_NUMBER", accession, flag),                                                                  \
     PROP("CALLBACK_DATA", callbackData, flag),                                                                  \
     PROP("CALLBACK_FUNCTION", callbackFunction, flag),                                                          \
     PROP("FAMILY_NAME", familyName, flag),                                                                      \
     PROP("GIVEN_NAME", givenName, flag),                                                                        \
     PROP("INSTANCE_NUMBER", instanceNumber, flag),                                                              \
     PROP("MIDDLE_NAME", middleName, flag),                                                                      \
     PROP("MODALITY", modality, flag),                                                                           \
     PROP("PATIENT_ID", patientId, flag),                                                                        \
     PROP("PATIENT_NAME", patientName, flag),                                                                    \
     PROP("PREFIX", prefix, flag),                                                                               \
     PROP("QUERY_LEVEL", queryLevel, flag),                                                                      \
     PROP("QUERY_MODEL", queryModel, flag),                                                                      \
     PROP("QUERY_SCP", queryScp, flag),                                                                          \
     PROP("SERIES_INSTANCE_UID", seriesUid, flag),                                                               \
     PROP("SERIES_NUMBER", seriesNumber, flag),                                                                  \
     PROP("SOP_INSTANCE_UID", sopUid, flag),                                                                     \
     PROP("STORAGE_SCP", storageScp, flag),                                                                      \
     PROP("STUDY_DATE", studyDate, flag),                                                                        \
     PROP("STUDY_ID", studyId, flag),                                                                            \
     PROP("STUDY_INSTANCE_UID", studyUid, flag),                                                                 \
     PROP("STUDY_TIME", studyTime, flag),                                                                        \
     PROP("SUFFIX", suffix, flag),                                                                               \
     ZOL_KW_END_ROW}
ZOL_KW_PAR set_kw[] = PROPS(ZOL_KW_VIN);
ZOL_KW_PAR get_kw[] = PROPS(ZOL_KW_OUT);

struct StringSlot {
    size_t kw;                          // offset in PropertyKW
    ZOL_STRING QueryInstance::*field;
};
#define SLOT(kwm, f) {offsetof(PropertyKW, kwm), &QueryInstance::f}
// The string properties after CALLBACK_DATA, in the order they are applied.
const StringSlot kMatchSlots[] = {
    SLOT(patientName, patient), SLOT(familyName, family),   SLOT(givenName, given),     SLOT(middleName, middle),
    SLOT(prefix, prefix),       SLOT(suffix, suffix),       SLOT(patientId, patientId), SLOT(studyUid, studyUid),
    SLOT(studyId, studyId),     SLOT(studyDate, studyDate), SLOT(studyTime, studyTime), SLOT(accession, accession),
    SLOT(seriesUid, seriesUid), SLOT(seriesNumber, seriesNum), SLOT(modality, modality), SLOT(sopUid, sopUid),
    SLOT(instanceNumber, instanceNum)};

ZOL_VPTR slotOf(PropertyKW &kw, size_t off) { return *reinterpret_cast<ZOL_VPTR *>(reinterpret_cast<char *>(&kw) + off); }

// QUERY_MODEL and QUERY_LEVEL: a 16-bit integer within 0..max.
bool setSmall(ZOL_INT *dst, ZOL_VPTR v, int max, const char *error)
{
    if (v->flags & ZOL_V_NOT_SCALAR)
        ZOL_MessageVE_NOTSCALAR(v, ZOL_MSG_LONGJMP);
    ZOL_VPTR c = ZOL_VarTypeConvert(v, ZOL_TYP_INT);
    ZOL_INT n = c->value.i;
    if (c != v)
        ZOL_Deltmp(c);
    if (n < 0 || n > max)
        say1(ZOL_MSG_LONGJMP, error);
    *dst = n;
    return true;
}

void levelRule(QueryInstance *inst)
{
    if (inst->model == kStudyRoot && inst->level == 0) {
        inst->level = 1;
        say1(ZOL_MSG_INFO, "Warning: The query level has automatically been changed from patient to study.");
    }
}

void smallOut(ZOL_VPTR out, ZOL_INT n)
{
    ZOL_ALLTYPES a;
    memset(&a, 0, sizeof a);
    a.i = n;
    ZOL_StoreScalar(out, ZOL_TYP_INT, &a);
}

void requireQueryScp(QueryInstance *inst)
{
    if (inst->aenQuery.slen <= 0)
        say1(ZOL_MSG_LONGJMP, "Error: Set the Query_SCP property before calling this method.");
}

struct CountKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR count;
};
ZOL_KW_PAR count_kw[] = {{"COUNT", 0, 0, ZOL_KW_OUT, nullptr, reinterpret_cast<char *>(offsetof(CountKW, count))},
                         ZOL_KW_END_ROW};


struct RetrieveKW {
    ZOL_KW_RESULT_FIRST_FIELD _free;
    ZOL_VPTR count;
    int patientGiven, studyGiven, seriesGiven, sopGiven;
    ZOL_STRING patientId, studyUid, seriesUid, sopUid;
};
ZOL_KW_PAR retrieve_kw[] = {
    {"COUNT", 0, 0, ZOL_KW_OUT, nullptr, reinterpret_cast<char *>(offsetof(RetrieveKW, count))},
    {"PATIENT_ID", ZOL_TYP_STRING, 0, 0, reinterpret_cast<int *>(offsetof(RetrieveKW, patientGiven)),
     reinterpret_cast<char *>(offsetof(RetrieveKW, patientId))},
    {"SERIES_INSTANCE_UID", ZOL_TYP_STRING, 0, 0, reinterpret_cast<int *>(offsetof(RetrieveKW, seriesGiven)),
     reinterpret_cast<char *>(offsetof(RetrieveKW, seriesUid))},
    {"SOP_INSTANCE_UID", ZOL_TYP_STRING, 0, 0, reinterpret_cast<int *>(offsetof(RetrieveKW, sopGiven)),
     reinterpret_cast<char *>(offsetof(RetrieveKW, sopUid))},
    {"STUDY_INSTANCE_UID", ZOL_TYP_STRING, 0, 0, reinterpret_cast<int *>(offsetof(RetrieveKW, studyGiven)),
     reinterpret_cast<char *>(offsetof(RetrieveKW, studyUid))},
    ZOL_KW_END_ROW};

const char *givenText(int given, const ZOL_STRING &s) { return given ? tx(s) : nullptr; }

} // namespace

extern "C" {

// ---- engine ----

void _ZOL_NRLQ_ClearProperties(QueryInstance *inst)
{
    ZOL_STRING *strings[] = {&inst->aenQuery, &inst->aenStorage, &inst->cb,        &inst->patient,
                             &inst->family,   &inst->given,      &inst->middle,    &inst->prefix,
                             &inst->suffix,   &inst->patientId,  &inst->studyUid,  &inst->studyId,
                             &inst->studyDate, &inst->studyTime, &inst->accession, &inst->seriesUid,
                             &inst->seriesNum, &inst->modality,  &inst->sopUid,    &inst->instanceNum};
    for (ZOL_STRING *s : strings) {
        ZOL_StrDelete(s, 1);
        ZOL_StrStore(s, "");
    }
    ZOL_StrStore(&inst->patientId, "*");
    inst->model = 0;
    inst->level = 0;
}

int _ZOL_NRLQ_ExecCallback(QueryInstance *inst, const char *text)
{
    return netExecCallback(inst->cb, inst->cbData, text);
}

void _ZOL_NRLQ_SetValue(QueryInstance *inst, int msg, unsigned long tag, const char *value, const char *fallback,
                        int useFallback)
{
    int st;
    if (value && *value)
        st = MC_Set_Value_From_String(msg, tag, value);
    else if (useFallback)
        st = MC_Set_Value_From_String(msg, tag, fallback);
    else
        st = MC_Set_Value_To_NULL(msg, tag);
    if (st == DTK_NORMAL_COMPLETION)
        return;
    char tagText[16], text[kTextSize];
    snprintf(tagText, sizeof tagText, "%.8lx", tag);
    snprintf(text, sizeof text, "Error: Failed to set value into query find message, value (%s), tag (%s), err (%s)",
             value ? value : "", tagText, MC_Error_Message(st));
    _ZOL_NRLQ_ExecCallback(inst, text);
    say3(ZOL_MSG_LONGJMP, "Error: Failed to set value into query find message (tag/err)", tagText,
         MC_Error_Message(st));
}

// The Patient's Name of a request built into `value`; false when it does
// not fit (it is never sent cut).
static bool buildPatientName(const QueryInstance *inst, char (&value)[kTextSize])
{
    value[0] = 0;
    auto put = [](char *dst, const char *fmt, const char *a, const char *b) {
        int n = snprintf(dst, kTextSize, fmt, a, b);
        return n >= 0 && n < kTextSize;
    };
    if (inst->patient.slen > 0)
        return put(value, "%s%s", tx(inst->patient), "");
    if (inst->family.slen > 0 || inst->given.slen > 0 || inst->middle.slen > 0 || inst->prefix.slen > 0 ||
        inst->suffix.slen > 0) {
        // From the last component to the first: inner gaps become "*", trailing ones are left out.
        char sofar[kTextSize] = {}, next[kTextSize];
        if (inst->suffix.slen > 0 && !put(sofar, "^%s%s", tx(inst->suffix), ""))
            return false;
        for (const ZOL_STRING *c : {&inst->prefix, &inst->middle, &inst->given}) {
            bool ok = true;
            if (c->slen > 0)
                ok = put(next, "^%s%s", tx(*c), sofar);
            else if (sofar[0])
                ok = put(next, "^*%s%s", sofar, "");
            else
                next[0] = 0;
            if (!ok)
                return false;
            memcpy(sofar, next, sizeof sofar);
        }
        if (inst->family.slen > 0)
            return put(value, "%s%s", tx(inst->family), sofar);
        if (sofar[0])
            return put(value, "*%s%s", sofar, "");
    }
    return true;
}

// Refuses a Patient's Name longer than a request holds.
static void checkPatientName(const QueryInstance *inst, char (&value)[kTextSize])
{
    if (!buildPatientName(inst, value)) {
        char limit[16];
        snprintf(limit, sizeof limit, "%d", kTextSize - 1);
        say2(ZOL_MSG_LONGJMP, "Error: The patient name of the query is longer than its limit of characters (limit)",
             limit);
    }
}

void _ZOL_NRLQ_SetValuePN(int msg, QueryInstance *inst)
{
    char value[kTextSize];
    checkPatientName(inst, value);
    _ZOL_NRLQ_SetValue(inst, msg, kPatientName, value, nullptr, 0);
}

int _ZOL_NRLQ_GetValue(int response, unsigned long tag, char *buffer, int size)
{
    memset(buffer, 0, size_t(size));
    int st = MC_Get_Value_To_String(response, tag, size, buffer);
    if (st == DTK_NO_VALUE_YET || st == DTK_ATTRIBUTE_NOT_FOUND || st == DTK_NULL_VALUE)
        buffer[0] = 0;
    else if (st != DTK_NORMAL_COMPLETION)
        return st;
    return DTK_NORMAL_COMPLETION;
}

void _ZOL_NRLQ_GetValuePN(int response, QueryResult *element)
{
    storeValue(response, kPatientName, &element->patientName);
    const char *name = tx(element->patientName);
    size_t n = strlen(name) + 1;
    // Components as long as the whole name: none is cut.
    char *parts = static_cast<char *>(calloc(5, n));
    if (!parts)
        say1(ZOL_MSG_LONGJMP, "Error: Out of memory.");
    _ZOL_NRL_ParsePersonNameAttr(name, parts, parts + n, parts + 2 * n, parts + 3 * n, parts + 4 * n, int(n));
    ZOL_STRING *fields[5] = {&element->family, &element->given, &element->middle, &element->prefix,
                             &element->suffix};
    for (int i = 0; i < 5; ++i) {
        ZOL_StrDelete(fields[i], 1);
        ZOL_StrStore(fields[i], parts + i * n);
    }
    free(parts);
}

void _ZOL_BuildCFindMsg(QueryInstance *inst, int msg)
{
    auto set = [&](unsigned long tag, const ZOL_STRING &v) { _ZOL_NRLQ_SetValue(inst, msg, tag, tx(v), nullptr, 0); };
    auto empty = [&](unsigned long tag) { _ZOL_NRLQ_SetValue(inst, msg, tag, "", nullptr, 0); };
    bool studyRoot = inst->model == kStudyRoot;
    switch (inst->level) {
    case 0:
        set(kPatientId, inst->patientId);
        _ZOL_NRLQ_SetValuePN(msg, inst);
        break;
    case 1:
        set(kPatientId, inst->patientId);
        set(kStudyUid, inst->studyUid);
        set(kStudyDate, inst->studyDate);
        set(kStudyTime, inst->studyTime);
        set(kAccession, inst->accession);
        set(kStudyId, inst->studyId);
        empty(kStudyDescription);
        if (studyRoot)
            _ZOL_NRLQ_SetValuePN(msg, inst);
        break;
    case 2:
        set(kPatientId, inst->patientId);
        set(kStudyUid, inst->studyUid);
        set(kSeriesUid, inst->seriesUid);
        set(kModality, inst->modality);
        set(kSeriesNumber, inst->seriesNum);
        empty(kStudyDescription);
        empty(kSeriesDescription);
        if (studyRoot)
            _ZOL_NRLQ_SetValuePN(msg, inst);
        break;
    case 3:
        set(kPatientId, inst->patientId);
        set(kStudyUid, inst->studyUid);
        set(kSeriesUid, inst->seriesUid);
        set(kSopUid, inst->sopUid);
        set(kInstanceNumber, inst->instanceNum);
        if (studyRoot)
            _ZOL_NRLQ_SetValuePN(msg, inst);
        break;
    default: {
        char level[16];
        snprintf(level, sizeof level, "%d", int(inst->level));
        say2(ZOL_MSG_LONGJMP, "Error: Invalid query_level setting (level)", level);
    }
    }
}

void _ZOL_BuildCMoveMsg(QueryInstance *inst, int msg, const char *patientId, const char *studyUid,
                        const char *seriesUid, const char *sopUid)
{
    auto set = [&](unsigned long tag, const char *v) { _ZOL_NRLQ_SetValue(inst, msg, tag, v, nullptr, 0); };
    auto patient = [&] { _ZOL_NRLQ_SetValue(inst, msg, kPatientId, patientId, "*", 1); };
    bool studyRoot = inst->model == kStudyRoot;
    switch (inst->level) {
    case 0:
        patient();
        break;
    case 1:
        set(kStudyUid, studyUid);
        if (!studyRoot)
            patient();
        break;
    case 2:
        set(kSeriesUid, seriesUid);
        set(kStudyUid, studyUid);
        if (!studyRoot)
            patient();
        break;
    case 3:
        set(kSopUid, sopUid);
        set(kSeriesUid, seriesUid);
        set(kStudyUid, studyUid);
        if (!studyRoot)
            patient();
        break;
    default: {
        char level[16];
        snprintf(level, sizeof level, "%d", int(inst->level));
        say2(ZOL_MSG_LONGJMP, "Error: Invalid query_level setting (level)", level);
    }
    }
}

int _ZOL_ReadCFindResponse(QueryInstance *inst, int response, QueryResult *results, int index)
{
    QueryResult *e = &results[index];
    bool studyRoot = inst->model == kStudyRoot;
    int level = inst->level;
    storeValue(response, kPatientId, &e->patientId);
    if (level == 0 || studyRoot)
        _ZOL_NRLQ_GetValuePN(response, e);
    if (level >= 1)
        storeValue(response, kStudyUid, &e->studyUid);
    if (level == 1) {
        storeValue(response, kStudyDate, &e->studyDate);
        storeValue(response, kStudyTime, &e->studyTime);
        storeValue(response, kAccession, &e->accession);
        storeValue(response, kStudyId, &e->studyId);
        storeValue(response, kStudyDescription, &e->studyDescription);
    }
    if (level >= 2)
        storeValue(response, kSeriesUid, &e->seriesUid);
    if (level == 2) {
        storeValue(response, kModality, &e->modality);
        storeValue(response, kSeriesNumber, &e->seriesNum);
        storeValue(response, kStudyDescription, &e->studyDescription);
        storeValue(response, kSeriesDescription, &e->seriesDescription);
    }
    if (level == 3) {
        storeValue(response, kSopUid, &e->sopUid);
        storeValue(response, kInstanceNumber, &e->instanceNum);
    }
    fillIn(&e->patientId, inst->patientId, "Unknown Patient Id");
    if (level >= 1)
        fillIn(&e->studyUid, inst->studyUid, "Unknown Study UID");
    if (level >= 2)
        fillIn(&e->seriesUid, inst->seriesUid, "Unknown Series UID");
    if (level == 3)
        fillIn(&e->sopUid, inst->sopUid, "Unknown Image UID");
    return 1;
}

static void cancelRequest(int assoc, const char *service, const char *openError, const char *sendError)
{
    int msg = -1;
    int st = MC_Open_Message(&msg, service, DTK_C_CANCEL_RQ);
    if (st != DTK_NORMAL_COMPLETION)
        say2(ZOL_MSG_LONGJMP, openError, MC_Error_Message(st));
    st = MC_Send_Request_Message(assoc, msg);
    MC_Free_Message(&msg);
    if (st != DTK_NORMAL_COMPLETION)
        say2(ZOL_MSG_LONGJMP, sendError, MC_Error_Message(st));
}

void _ZOL_NRLQ_CancelCFindRequest(int assoc, const char *service)
{
    cancelRequest(assoc, service, "Error: Failed to create a CFind Cancel msg (err)",
                  "Error: Failed to send CFind Cancel msg (err)");
}

void _ZOL_NRLQ_CancelCMoveRequest(int assoc, const char *service)
{
    cancelRequest(assoc, service, "Error: Failed to create a CMove Cancel msg (err)",
                  "Error: Failed to send CMove Cancel msg (err)");
}

ZOL_VPTR _ZOL_NRLQ_ModelsSupported(QueryInstance *inst, ZOL_ULONG *count)
{
    Operation op;
    op.inst = inst;
    lookUpEntities(&op, 256);
    int st = openAssociation(&op);
    if (st != DTK_NORMAL_COMPLETION) {
        char text[kTextSize];
        snprintf(text, sizeof text,
                 "Failed to open an association with the remote query scp service.   AE Name (%s),   AET (%s),   "
                 "Err (%s)",
                 op.provider.Name, op.provider.AET, MC_Error_Message(st));
        callback(inst, text);
        say4(ZOL_MSG_LONGJMP, "Error: Open Dicom Association failed (name/aet/err)", op.provider.Name,
             op.provider.AET, MC_Error_Message(st));
    }
    ModelsRun runData;
    memset(&runData, 0, sizeof runData);
    ModelsRun *run = &runData;
    guarded<int>(&op, modelsBody, run);
    ZOL_VPTR result = nullptr;
    auto *codes = reinterpret_cast<ZOL_INT *>(ZOL_MakeTempVector(ZOL_TYP_INT, run->count, 0, &result));
    int at = 0;
    for (int i = 0; i < run->count; ++i)
        for (int k = 0; k < 9; ++k)
            if (strcmp(run->names[i], kModelServices[k]) == 0)
                codes[at++] = ZOL_INT(k);
    *count = ZOL_ULONG(run->count);
    return result;
}

ZOL_VPTR _ZOL_NRLQ_Query(QueryInstance *inst, ZOL_ULONG *count)
{
    // Checked before anything goes out.
    if (inst->level == 0 || inst->model == kStudyRoot) {
        char name[kTextSize];
        checkPatientName(inst, name);
    }
    Operation op;
    op.inst = inst;
    lookUpEntities(&op, 32);
    char maxText[32] = {};
    if (_ZOL_NRL_GetCfgRootLvlVal("MaxQueryResponses", maxText, sizeof maxText) != 0)
        say1(ZOL_MSG_LONGJMP, "Error: Failed to get MaxQueryResponses from norlun cfg.");
    long max = strtol(maxText, nullptr, 10);
    if (max <= 0)
        say1(ZOL_MSG_LONGJMP, "Error: MaxQueryResponses in norlun cfg must be greater than 0.");
    ZOL_VPTR array = nullptr;
    QueryRun run;
    run.results = reinterpret_cast<QueryResult *>(
        ZOL_MakeTempStructVector(ZOL_StructDefPtr_ZOLFFNORLUNQRESULTS(), max, &array, 1));
    run.max = max;
    run.count = 0;
    *count = 0;
    char text[kTextSize];
    snprintf(text, sizeof text, "Query Started. Querying  %s.", tx(inst->aenQuery));
    if (callback(inst, text) == 0)
        return array;
    int st = openAssociation(&op);
    if (st != DTK_NORMAL_COMPLETION) {
        openFailedText(&op, st);
        return array;
    }
    snprintf(op.service, sizeof op.service, "%s_QR_FIND", kModelNames[inst->model]);
    guarded<int>(&op, queryBody, &run);
    *count = ZOL_ULONG(run.count);
    return array;
}

ZOL_VPTR _ZOL_NRLQ_Retrieve(QueryInstance *inst, const char *patientId, const char *studyUid, const char *seriesUid,
                            const char *sopUid, unsigned *count)
{
    ZOL_VPTR result = ZOL_GettmpInt(0);
    Operation op;
    op.inst = inst;
    op.retrieve = true;
    lookUpEntities(&op, 32);
    char text[kTextSize];
    snprintf(text, sizeof text, "Retrieve Started. Moving images from  %s  to  %s.", tx(inst->aenQuery),
             tx(inst->aenStorage));
    callback(inst, text);
    int st = openAssociation(&op);
    if (st != DTK_NORMAL_COMPLETION) {
        openFailedText(&op, st);
        return result;
    }
    snprintf(op.service, sizeof op.service, "%s_QR_MOVE", kModelNames[inst->model]);
    RetrieveRun run = {patientId, studyUid, seriesUid, sopUid, count};
    result->value.i = ZOL_INT(guarded<int>(&op, retrieveBody, &run));
    return result;
}

// ---- methods ----

ZOL_VPTR ZOL_ffNORLUNQueryInit(int argc, ZOL_VPTR argv[], char *argk)
{
    netInitKeywords(argc, argv, argk);
    _ZOL_NRLQ_ClearProperties(queryInstance(argv[0]));
    return ZOL_GettmpLong(1);
}

void ZOL_ffNORLUNQuerySetProperty(int argc, ZOL_VPTR argv[], char *argk)
{
    PropertyKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, set_kw, nullptr, 1, &kw);
    QueryInstance *inst = queryInstance(argv[0]);
    if (kw.queryScp)
        netSetString(&inst->aenQuery, kw.queryScp);
    if (kw.storageScp)
        netSetString(&inst->aenStorage, kw.storageScp);
    if (kw.queryModel) {
        setSmall(&inst->model, kw.queryModel, 2,
                 "Error: Invalid value for Query_Model property. valid values: 0 = Patient_Root, 1 = Study_Root, 2 = "
                 "Patient_Study_Only.");
        levelRule(inst);
    }
    if (kw.queryLevel) {
        setSmall(&inst->level, kw.queryLevel, 3,
                 "Error: Invalid value for Query_Level property. valid values: 0 = PATIENT, 1 = STUDY, 2 = SERIES, "
                 "3 = IMAGE.");
        levelRule(inst);
    }
    if (kw.callbackFunction)
        netSetString(&inst->cb, kw.callbackFunction);
    if (kw.callbackData)
        netSetCallbackData(&inst->cbData, kw.callbackData);
    for (const StringSlot &s : kMatchSlots)
        if (ZOL_VPTR v = slotOf(kw, s.kw))
            netSetString(&(inst->*s.field), v);
    if (kw._free)
        ZOL_KWFree();
}

void ZOL_ffNORLUNQueryGetProperty(int argc, ZOL_VPTR argv[], char *argk)
{
    PropertyKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, get_kw, nullptr, 1, &kw);
    QueryInstance *inst = queryInstance(argv[0]);
    if (kw.queryScp)
        netGetString(inst->aenQuery, kw.queryScp);
    if (kw.storageScp)
        netGetString(inst->aenStorage, kw.storageScp);
    if (kw.queryModel)
        smallOut(kw.queryModel, inst->model);
    if (kw.queryLevel)
        smallOut(kw.queryLevel, inst->level);
    if (kw.callbackFunction)
        netGetString(inst->cb, kw.callbackFunction);
    if (kw.callbackData)
        netGetCallbackData(inst->cbData, kw.callbackData);
    for (const StringSlot &s : kMatchSlots)
        if (ZOL_VPTR v = slotOf(kw, s.kw))
            netGetString(inst->*s.field, v);
    if (kw._free)
        ZOL_KWFree();
}

void ZOL_ffNORLUNQueryClearProperties(int, ZOL_VPTR argv[], char *)
{
    _ZOL_NRLQ_ClearProperties(queryInstance(argv[0]));
}

void ZOL_ffNORLUNQueryCleanup(int, ZOL_VPTR argv[], char *)
{
    QueryInstance *inst = queryInstance(argv[0]);
    netDeleteCallbackData(&inst->cbData);
}

ZOL_VPTR ZOL_ffNORLUNQueryQueryModelsSupported(int argc, ZOL_VPTR argv[], char *argk)
{
    CountKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, count_kw, nullptr, 1, &kw);
    QueryInstance *inst = queryInstance(argv[0]);
    requireQueryScp(inst);
    ZOL_ULONG count = 0;
    ZOL_VPTR result = _ZOL_NRLQ_ModelsSupported(inst, &count);
    if (kw.count)
        ZOL_VarCopy(ZOL_GettmpULong(count), kw.count);
    if (kw._free)
        ZOL_KWFree();
    return result;
}

ZOL_VPTR ZOL_ffNORLUNQueryQuery(int argc, ZOL_VPTR argv[], char *argk)
{
    CountKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, count_kw, nullptr, 1, &kw);
    QueryInstance *inst = queryInstance(argv[0]);
    requireQueryScp(inst);
    ZOL_ULONG count = 0;
    ZOL_VPTR result = _ZOL_NRLQ_Query(inst, &count);
    if (kw.count)
        ZOL_VarCopy(ZOL_GettmpULong(count), kw.count);
    if (kw._free)
        ZOL_KWFree();
    return result;
}

ZOL_VPTR ZOL_ffNORLUNQueryRetrieve(int argc, ZOL_VPTR argv[], char *argk)
{
    RetrieveKW kw;
    ZOL_KWProcessByOffset(argc, argv, argk, retrieve_kw, nullptr, 1, &kw);
    QueryInstance *inst = queryInstance(argv[0]);
    if (inst->aenStorage.slen <= 0)
        say1(ZOL_MSG_LONGJMP, "Error: Set the Storage_SCP property before calling this method.");
    if (!kw.patientGiven || kw.patientId.slen <= 0)
        say1(ZOL_MSG_LONGJMP, "Error: The Patient_Id keyword is missing.");
    if (inst->level >= 1 && (!kw.studyGiven || kw.studyUid.slen <= 0))
        say1(ZOL_MSG_LONGJMP, "Error: The Study_Instance_Uid keyword is missing.");
    if (inst->level >= 2 && (!kw.seriesGiven || kw.seriesUid.slen <= 0))
        say1(ZOL_MSG_LONGJMP, "Error: The Series_Instance_Uid keyword is missing.");
    if (inst->level >= 3 && (!kw.sopGiven || kw.sopUid.slen <= 0))
        say1(ZOL_MSG_LONGJMP, "Error: The Sop_Instance_Uid keyword is missing.");
    unsigned count = 0;
    ZOL_VPTR result = _ZOL_NRLQ_Retrieve(inst, givenText(kw.patientGiven, kw.patientId),
                                         givenText(kw.studyGiven, kw.studyUid), givenText(kw.seriesGiven, kw.seriesUid),
                                         givenText(kw.sopGiven, kw.sopUid), &count);
    if (kw.count)
        ZOL_VarCopy(ZOL_GettmpUInt(ZOL_UINT(count)), kw.count);
    if (kw._free)
        ZOL_KWFree();
    return result;
}

void ZOL_ffNORLUNQueryResetSession(ZOL_HEAPVPTR) {}
void ZOL_ffNORLUNQueryFullResetSession(ZOL_HEAPVPTR) {}

void ZOL_ffNORLUNQueryStartup(void)
{
    ZOL_ObjSetSessionResetFunc(ZOL_StructDefPtr_ZOLFFNORLUNQUERY(), ZOL_ffNORLUNQueryResetSession);
}

} // extern "C"
