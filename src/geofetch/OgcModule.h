// The OGC module: the language's ZOLnetOGCWCS and ZOLnetOGCWMS objects over
// the WCS and WMS clients.
//
// Method bodies run through nfbridge::RunEntry: interpreter errors are
// longjmps, so a body keeps no object with a destructor live across a call
// that may raise; texts a request keeps using are copied into memory the
// running request owns (nfbridge::AdoptScratch), since the status function
// may change the caller's variables while the request runs.
#pragma once

#include <zol/zol.h>

#include "geofetch/COgcWcs.h"
#include "geofetch/COgcWms.h"
#include "netfetch/ZolBridge.h"

extern ZOL_MSG_BLOCK geofetch_msg_block;

extern "C" {
ZOL_API int ZOL_Load(void);
ZOL_API void ZOL_ResetSession(void);
ZOL_API void ZOL_OgcResetSession(void* unused);
ZOL_API ZOL_SREF ZOL_StructDefPtr_ZOLNETOGCWCS(void);
ZOL_API ZOL_SREF ZOL_StructDefPtr_ZOLNETOGCWMS(void);
}

// ---- frame ----
ZOL_LONG64* _ZOL_OGCWCSGetInstanceData(ZOL_VPTR self);
ZOL_LONG64* _ZOL_OGCWMSGetInstanceData(ZOL_VPTR self);
// The client in a slot; a slot holding none is refused (code 0).
COgcWcs* _ZOL_OgcWcsClient(ZOL_LONG64* slot);
COgcWms* _ZOL_OgcWmsClient(ZOL_LONG64* slot);
// The bridges the client library calls (registered at load).
int _ZOL_OgcStatusBridge(const char* name, unsigned long data, const char* text, xProgressValues* progress);
void _ZOL_OgcInfoBridge(const char* text);
void _ZOL_OgcWcsUserDir(char* buf, int size);
void _ZOL_OgcWmsUserDir(char* buf, int size);
// Blanks to skip at the start of a text; the last character never counts.
inline int _ZOL_OgcCountLeadingSpaces(const char* text) { return CCurl::CurlCountLeadingSpaces(text); }
// Errors of code 0 (one text) and -1 (two texts); they do not return.
[[noreturn]] void _ZOL_OgcError(const char* text);
[[noreturn]] void _ZOL_OgcError2(const char* text, const char* text2);

// ---- shared argument helpers ----
// A string keyword's or argument's text, borrowed (the core's string-required
// error otherwise).
const char* _ZOL_OgcText(ZOL_VPTR v);
// A copy of text the running request owns.
char* _ZOL_OgcKeep(const char* text);
// A string's text, refused with `refusal` when empty; a copy the running
// request owns.
char* _ZOL_OgcKeepNonEmpty(ZOL_VPTR v, const char* refusal);
// The name of the file the last request's answer went to ('' when none).
ZOL_VPTR _ZOL_OgcAnswerFile(COgcBase* c);
// A scalar converted to a signed 32-bit integer.
ZOL_LONG _ZOL_OgcLong(ZOL_VPTR v);
// A count for the language: 16 bits while it fits, else 32.
ZOL_VPTR _ZOL_OgcCount(int n);
// FROM_FILE: a string naming an existing file; its text, kept.
char* _ZOL_OgcFromFile(ZOL_VPTR v);
// VALIDATION_MODE / SCHEMA_CHECKING in 0 to 2.
int _ZOL_OgcMode(ZOL_VPTR v, const char* refusal);
// The keywords a capabilities request shares, checked in the class's order
// (FROM_FILE, FROM_URL, then the two modes); texts kept for the request.
struct OgcCapArgs {
    char* file;
    char* url;
    int schema;
    int validation;
};
OgcCapArgs _ZOL_OgcCapArgs(ZOL_VPTR file, ZOL_VPTR url, ZOL_VPTR schema, ZOL_VPTR validation, bool validationFirst);

// ---- methods ----
ZOL_VPTR ZOL_OgcWcsInit(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_OgcWcsCleanup(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_OgcWcsParseURL(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_OgcWcsSetProperty(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_OgcWcsGetProperty(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_OgcWmsInit(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_OgcWmsCleanup(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_OgcWmsParseURL(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_OgcWmsSetProperty(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_OgcWmsGetProperty(int argc, ZOL_VPTR argv[], char* argk);

void OGCWCSProcessSetProperties(int argc, ZOL_VPTR argv[], char* argk, int init, ZOL_LONG64* slot);
void OGCWCSProcessGetProperties(int argc, ZOL_VPTR argv[], char* argk, ZOL_LONG64* slot);
void OGCWMSProcessSetProperties(int argc, ZOL_VPTR argv[], char* argk, int init, ZOL_LONG64* slot);
void OGCWMSProcessGetProperties(int argc, ZOL_VPTR argv[], char* argk, ZOL_LONG64* slot);

ZOL_VPTR ZOL_OgcWcsGetCapabilities(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_OgcWcsGetCoverageOfferingBriefs(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_OgcWcsGetServiceSection(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_OgcWcsDescribeCoverage(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_OgcWcsGetCoverageOffering(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_OgcWcsGetCoverage(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR _ZOL_OgcWcsCreateCoverageOfferingStruct(int index, ZOL_LONG64* slot);

ZOL_VPTR ZOL_OgcWmsGetCapabilities(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_OgcWmsGetLayers(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_OgcWmsGetServiceSection(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_OgcWmsGetMap(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_OgcWmsGetFeatureInfo(int argc, ZOL_VPTR argv[], char* argk);
