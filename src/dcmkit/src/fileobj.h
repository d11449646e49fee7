// The DICOM file object's instance data and its reading and writing,
// shared by the file object's methods in this folder.
#pragma once

#include "dcmkit/dcmkit.h"

// Instance structure ZOLFFNORLUN as laid out by the interpreter.
struct NorlunInstance {
    ZOL_LONG64 top;
    ZOL_INT nonConforming;
    ZOL_LONG msgFileId; // toolkit file, -1 when none is loaded
    ZOL_STRING fileName;
    ZOL_STRING appName;
    ZOL_LONG appId;
    ZOL_LONG fileMode; // 0 opened, 1 cloned, 2 created
    ZOL_STRING fileCloned;
    ZOL_STRING sopClass;
    ZOL_INT noPixelData;
    ZOL_LONG64 bottom;
};

// A binary value handed to the toolkit: data, length in bytes, tag, VR code.
struct ValueBlock {
    const void *data;
    long long length;
    unsigned long tag;
    int vr;
    unsigned char tail[2];
    int stage;
    long long offset = 0; // bytes handed over so far
};

// A binary value taken from the toolkit: room in bytes, bytes so far, destination.
struct RawBlock {
    long long capacity, written;
    char *dest;
};

// Messages of the module's block: the general entries with 0 to 3 arguments.
void say1(int act, const char *text);
void say2(int act, const char *text, const char *a);
void say3(int act, const char *text, const char *a, const char *b);
void say4(int act, const char *text, const char *a, const char *b, const char *c);

NorlunInstance *norlunInstance(ZOL_VPTR obj);
const char *norlunText(const ZOL_STRING &s);

extern "C" {
/* Reading and writing; every failure raises unless `quiet` (then informational). */
int _ZOL_NRL_ReadFile(NorlunInstance *inst, int cloneSource, int quiet);
// As _ZOL_NRL_ReadFile of the file's own name, for a file sent once and freed
// before the file changes: its large values are read from the file again as
// they are sent, never held whole.
int _ZOL_NRL_ReadFileToSend(NorlunInstance *inst, int quiet);
int _ZOL_NRL_ReadFileEx(NorlunInstance *inst, const char *name, int quiet);
/* 1 to 9 (see the format table) with the data set's offset; 0 when unknown. */
int _ZOL_NRL_CheckFileFormat(const char *name, int *format, long long *offset, int quiet);
/* 1 success, 0 failure, -1 stop trying. */
int _ZOL_NRL_AttemptToStreamInFile(const char *name, int syntax, int quiet);
int _ZOL_NRL_ReadFileFromMedia(NorlunInstance *inst, const char *name, int quiet);
int _ZOL_NRL_ReadMessageFromFile(NorlunInstance *inst, const char *name, int format, long long offset, int quiet);
int _ZOL_NRL_AddMissingMetadata(NorlunInstance *inst, int syntax, int quiet);
int _ZOL_NRL_ReadSOPClassFromExistingFile(NorlunInstance *inst, char *uid, int uidSize, char *service,
                                          int serviceSize, int cloneSource, int quiet);
void _ZOL_NRL_CreateNewFile(NorlunInstance *inst);
void _ZOL_NRL_CloneFile(NorlunInstance *inst);
void _ZOL_NRL_WriteFile(NorlunInstance *inst);
int _ZOL_NRL_GetTransferSnytax(NorlunInstance *inst);
void _ZOL_NRL_ChangeFilename(NorlunInstance *inst, const char *name);
void _ZOL_NRL_FreeFiles(NorlunInstance *inst);

int _ZOL_NRL_RawDataReadFunction(void *user, int length, void *bytes);
int _ZOL_NRL_CBSetValueFromBuffer(int id, unsigned long tag, int first, void *user, int *size, void **data,
                                  int *last);

/* Public tag values; every failure raises. `item` 0 is the top-level data set. */
ZOL_VPTR _ZOL_NRL_GetValue(NorlunInstance *inst, const char *tagText, int item);
ZOL_VPTR _ZOL_NRL_QueryValue(NorlunInstance *inst, const char *tagText, int item);
ZOL_VPTR _ZOL_NRL_GetValueCount(NorlunInstance *inst, const char *tagText, int item);
ZOL_VPTR _ZOL_NRL_GetValueLength(NorlunInstance *inst, const char *tagText, int item, int valueIndex);
ZOL_VPTR _ZOL_NRL_GetVR(NorlunInstance *inst, const char *tagText, int item);
ZOL_VPTR _ZOL_NRL_GetDescription(NorlunInstance *inst, const char *tagText);

void _ZOL_NRL_SetValue(NorlunInstance *inst, const char *tagText, const char *vrName, ZOL_VPTR value, int item,
                       int clear, int remove);
ZOL_VPTR _ZOL_NRL_AddSequence(NorlunInstance *inst, const char *tagText, int parent);
ZOL_VPTR _ZOL_NRL_AddGroup(NorlunInstance *inst, const char *tagText, int parent);
void ZOL_ffNORLUNSetValue(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNAddSequence(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNAddGroup(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNGetValue(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNQueryValue(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNGetVR(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNGetValueLength(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNGetValueCount(int argc, ZOL_VPTR argv[], char *argk);
ZOL_VPTR ZOL_ffNORLUNGetDescription(int argc, ZOL_VPTR argv[], char *argk);

ZOL_VPTR ZOL_ffNORLUNInit(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNCleanup(int argc, ZOL_VPTR argv[], char *argk);
void ZOL_ffNORLUNCommit(int argc, ZOL_VPTR argv[], char *argk);
}
