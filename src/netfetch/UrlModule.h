// The URL module: the language's ZOLnetURL object over the transfer engine.
#pragma once

#include <zol/zol.h>

#include "netfetch/CCurl.h"

// Instance data of a ZOLnetURL object (the class's block, from ZOLNETURL_TOP).
struct ZOLNETURL_DATA {
    ZOL_LONG64 ZOLNETURL_TOP;
    ZOL_LONG64 CURLPTR;
    ZOL_STRING URL_SCHEME;
    ZOL_STRING URL_HOSTNAME;
    ZOL_STRING URL_PATH;
    ZOL_STRING URL_PORT;
    ZOL_STRING URL_QUERY;
    ZOL_STRING URL_USERNAME;
    ZOL_STRING URL_PASSWORD;
    ZOL_LONG64 ZOLNETURL_BOTTOM;
};

extern ZOL_MSG_BLOCK _ZOL_netfetch_msg_block;

extern "C" {
ZOL_API int ZOL_Load(void);
ZOL_API void ZOL_ResetSession(void);
ZOL_API void ZOL_URLResetSession(void);
ZOL_API ZOL_SREF ZOL_StructDefPtr_ZOLNETURL(void);
}

// Frame
ZOL_LONG64* _ZOL_URLGetInstanceData(ZOL_VPTR self);
int _ZOL_UrlGetSchemeType(ZOL_LONG64* slot);
int _ZOL_URLCountLeadingSpaces(const char* text);
int UrlCallback(const char* name, unsigned long data, const char* text, xProgressValues* progress);
// The engine of an object; an object without one is refused.
CCurl* _ZOL_URLEngine(ZOL_LONG64* slot);
ZOLNETURL_DATA* _ZOL_URLStruct(ZOL_VPTR self);
// Error code 0 with one text (does not return).
[[noreturn]] void _ZOL_URLError(const char* text);

// Methods
ZOL_VPTR ZOL_UrlInit(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_UrlCleanup(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_UrlCloseConnections(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_UrlGet(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_UrlPut(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_UrlGetFtpDirList(int argc, ZOL_VPTR argv[], char* argk);
ZOL_VPTR ZOL_UrlFtpCommand(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_UrlGetProperty(int argc, ZOL_VPTR argv[], char* argk);
void ZOL_UrlSetProperty(int argc, ZOL_VPTR argv[], char* argk);

// Properties
void URLProcessSetProperties(int argc, ZOL_VPTR argv[], char* argk, int init, ZOL_LONG64* slot);
void URLProcessGetProperties(int argc, ZOL_VPTR argv[], char* argk, ZOL_LONG64* slot);
