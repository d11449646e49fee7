// Properties of the ZOLnetURL object: SETPROPERTY (and INIT's keywords) and
// GETPROPERTY.
#include <cstddef>
#include <cstring>

#include "UrlModule.h"
#include "netfetch/ZolBridge.h"

namespace {

// Keywords in the order they are applied, whatever the order written.
enum SetKey {
    // The values serve twice: as indexes into SetKw's arrays and as the order of the loop in
    // URLProcessSetProperties. Moving a name here changes when its setting is applied. For
    // example, URL_SCHEME (3) is applied before PROXY_PASSWORD (17) even if the caller wrote them
    // the other way round.
    S_CALLBACK_FUNCTION,
    S_CALLBACK_DATA,
    S_HEADERS,
    S_URL_SCHEME,
    S_URL_HOSTNAME,
    S_URL_PORT,
    S_URL_PATH,
    S_URL_QUERY,
    S_URL_USERNAME,
    S_URL_PASSWORD,
    S_PROXY_HOSTNAME,
    S_PROXY_PORT,
    S_ENCODE,
    S_TIMEOUT,
    S_CONNECT_TIMEOUT,
    S_AUTHENTICATION,
    S_PROXY_AUTHENTICATION,
    S_PROXY_PASSWORD,
    S_PROXY_USERNAME,
    S_VERBOSE,
    S_SSL_VERIFY_PEER,
    S_SSL_VERIFY_HOST,
    S_SSL_CERTIFICATE_FILE,
    S_SSL_VERSION,
    S_FTP_CONNECTION_MODE,
    // Must stay last, as it sizes the arrays in SetKw and bounds the loop.
    S_COUNT
};

enum GetKey {
    // Neither password has a key here, so GETPROPERTY cannot hand one back. In return,
    // CONTENT_TYPE and the three RESPONSE names have no counterpart in SetKey and can be read but
    // not set.
    G_AUTHENTICATION,
    G_CALLBACK_DATA,
    G_CALLBACK_FUNCTION,
    G_CONNECT_TIMEOUT,
    G_CONTENT_TYPE,
    G_ENCODE,
    G_FTP_CONNECTION_MODE,
    G_HEADERS,
    G_PROXY_AUTHENTICATION,
    G_PROXY_HOSTNAME,
    G_PROXY_PORT,
    G_PROXY_USERNAME,
    G_RESPONSE_CODE,
    G_RESPONSE_FILENAME,
    G_RESPONSE_HEADER,
    G_SSL_CERTIFICATE_FILE,
    G_SSL_VERIFY_HOST,
    G_SSL_VERIFY_PEER,
    G_SSL_VERSION,
    G_TIMEOUT,
    G_URL_HOSTNAME,
    G_URL_PATH,
    G_URL_PORT,
    G_URL_QUERY,
    G_URL_SCHEME,
    G_URL_USERNAME,
    G_VERBOSE,
    G_COUNT
};

// Filled by ZOL_KWProcessByOffset through the byte offsets stored in g_setTable. It must remain a
// plain struct so that offsetof works on it. given[k] and value[k] belong to the same SetKey k.
struct SetKw {
    int free_flag;
    int given[S_COUNT];
    ZOL_VPTR value[S_COUNT];
};

struct GetKw {
    int free_flag;
    int given[G_COUNT];
    ZOL_VPTR value[G_COUNT];
};

// The two pointer-typed fields carry byte offsets into SetKw, not addresses, so the static table
// can serve a fresh struct on each call's stack. With 4-byte ints and 8-byte pointers, HEADERS
// (key 2) has its flag at 4 + 2 * 4 = 12 and its value at 104 + 2 * 8 = 120.
#define SET_ROW(name)                                                                                          \
    {#name, 0, 1, ZOL_KW_VIN, reinterpret_cast<int*>(offsetof(SetKw, given) + S_##name * sizeof(int)),          \
     reinterpret_cast<char*>(offsetof(SetKw, value) + S_##name * sizeof(ZOL_VPTR))}
// Same offset scheme over GetKw, but with ZOL_KW_OUT: the value is the caller's variable, to be
// written to, not an input.
#define GET_ROW(name)                                                                                          \
    {#name, 0, 1, ZOL_KW_OUT, reinterpret_cast<int*>(offsetof(GetKw, given) + G_##name * sizeof(int)),          \
     reinterpret_cast<char*>(offsetof(GetKw, value) + G_##name * sizeof(ZOL_VPTR))}

// Rows are in alphabetical order, unlike SetKey. The two orders need not agree, because SET_ROW
// finds the array index from the keyword's name. A new keyword needs an enumerator, a row here and
// a case in URLProcessSetProperties.
ZOL_KW_PAR g_setTable[] = {
    SET_ROW(AUTHENTICATION),
    SET_ROW(CALLBACK_DATA),
    SET_ROW(CALLBACK_FUNCTION),
    SET_ROW(CONNECT_TIMEOUT),
    SET_ROW(ENCODE),
    SET_ROW(FTP_CONNECTION_MODE),
    SET_ROW(HEADERS),
    SET_ROW(PROXY_AUTHENTICATION),
    SET_ROW(PROXY_HOSTNAME),
    SET_ROW(PROXY_PASSWORD),
    SET_ROW(PROXY_PORT),
    SET_ROW(PROXY_USERNAME),
    SET_ROW(SSL_CERTIFICATE_FILE),
    SET_ROW(SSL_VERIFY_HOST),
    SET_ROW(SSL_VERIFY_PEER),
    SET_ROW(SSL_VERSION),
    SET_ROW(TIMEOUT),
    SET_ROW(URL_HOSTNAME),
    SET_ROW(URL_PASSWORD),
    SET_ROW(URL_PATH),
    SET_ROW(URL_PORT),
    SET_ROW(URL_QUERY),
    SET_ROW(URL_SCHEME),
    SET_ROW(URL_USERNAME),
    SET_ROW(VERBOSE),
    ZOL_KW_END_ROW,
};

// A new readable property needs a GetKey enumerator, a row here and a case in
// URLProcessGetProperties; without the case the caller's variable is silently left unchanged.
ZOL_KW_PAR g_getTable[] = {
    GET_ROW(AUTHENTICATION),
    GET_ROW(CALLBACK_DATA),
    GET_ROW(CALLBACK_FUNCTION),
    GET_ROW(CONNECT_TIMEOUT),
    GET_ROW(CONTENT_TYPE),
    GET_ROW(ENCODE),
    GET_ROW(FTP_CONNECTION_MODE),
    GET_ROW(HEADERS),
    GET_ROW(PROXY_AUTHENTICATION),
    GET_ROW(PROXY_HOSTNAME),
    GET_ROW(PROXY_PORT),
    GET_ROW(PROXY_USERNAME),
    GET_ROW(RESPONSE_CODE),
    GET_ROW(RESPONSE_FILENAME),
    GET_ROW(RESPONSE_HEADER),
    GET_ROW(SSL_CERTIFICATE_FILE),
    GET_ROW(SSL_VERIFY_HOST),
    GET_ROW(SSL_VERIFY_PEER),
    GET_ROW(SSL_VERSION),
    GET_ROW(TIMEOUT),
    GET_ROW(URL_HOSTNAME),
    GET_ROW(URL_PATH),
    GET_ROW(URL_PORT),
    GET_ROW(URL_QUERY),
    GET_ROW(URL_SCHEME),
    GET_ROW(URL_USERNAME),
    GET_ROW(VERBOSE),
    ZOL_KW_END_ROW,
};

// A scalar value as text; f(text) may throw, the converted copy is freed
// either way.
template <class F>
void WithScalarText(ZOL_VPTR v, int skipBlanks, F&& f) {
    // Arrays and structures are refused here, before any conversion makes a copy that would have
    // to be freed.
    if (v->flags & ZOL_V_NOT_SCALAR) ZOL_MessageVE_NOTSCALAR(v, ZOL_MSG_LONGJMP);
    ZOL_VPTR c = ZOL_VarTypeConvert(v, ZOL_TYP_STRING);
    // A zero-length string may have a null pointer, so f is given "" instead. The text belongs to
    // v or to the converted copy and must not be kept after f returns.
    const char* text = c->value.str.slen > 0 && c->value.str.s ? c->value.str.s : "";
    // A number converted to text is padded on the left, so a port given as 8080 would otherwise
    // arrive with blanks in front.
    if (skipBlanks) text += CCurl::CurlCountLeadingSpaces(text);
    try {
        f(text);
    } catch (...) {
        if (c != v) ZOL_Deltmp(c);
        throw;
    }
    // A value that already was a string comes back as v itself, which belongs to the caller and
    // must not be released.
    if (c != v) ZOL_Deltmp(c);
}

// Raises for a non-scalar, otherwise converts whatever type was given. The number is read out
// before the temporary that holds it is released.
ZOL_LONG ScalarLong(ZOL_VPTR v) {
    if (v->flags & ZOL_V_NOT_SCALAR) ZOL_MessageVE_NOTSCALAR(v, ZOL_MSG_LONGJMP);
    ZOL_VPTR c = ZOL_VarTypeConvert(v, ZOL_TYP_LONG);
    ZOL_LONG n = c->value.l;
    if (c != v) ZOL_Deltmp(c);
    return n;
}

// A URL part: engine first (it may refuse), then the instance tag.
template <class Setter>
void SetUrlPart(ZOL_VPTR v, int skipBlanks, CCurl* eng, ZOL_STRING* tag, Setter set) {
    WithScalarText(v, skipBlanks, [&](const char* text) {
        (eng->*set)(text);
        // Reached once the setter has accepted the text. If the setter throws, the tag keeps its
        // former string, and GETPROPERTY goes on reporting the last accepted value. The old string
        // is released before the new one is stored in the same descriptor.
        ZOL_StrDelete(tag, 1);
        ZOL_StrStore(tag, text);
    });
}

// Accepts a scalar or an array, and other types are converted to strings first. The first element
// decides: if it is empty the list is cleared and the remaining elements are ignored, so ["", "A:
// 1"] adds nothing. Otherwise the elements are added in order, with no reset call made here
// beforehand.
void SetHeaders(CCurl* eng, ZOL_VPTR v) {
    ZOL_VPTR arg[1] = {v};
    ZOL_VPTR c = ZOL_CvtString(1, arg, nullptr);
    ZOL_MEMINT n = 0;
    char* data = nullptr;
    // Gives a scalar and an array the same shape: n elements starting at data.
    ZOL_VarGetData(c, &n, &data, 0);
    auto* lines = reinterpret_cast<ZOL_STRING*>(data);
    try {
        if (n < 1 || lines[0].slen == 0) {
            eng->CurlResetHeaders();
        } else {
            for (ZOL_MEMINT i = 0; i < n; ++i) {
                // An empty element may have a null pointer; it is passed on as "".
                const char* text = lines[i].slen > 0 && lines[i].s ? lines[i].s : "";
                // Numbers converted to text carry leading blanks.
                if (v->type != ZOL_TYP_STRING) text += _ZOL_URLCountLeadingSpaces(text);
                eng->CurlAddHeader(text);
            }
        }
    } catch (...) {
        // An exception from the engine must not leak the converted copy; v itself stays the
        // caller's.
        if (c != v) ZOL_Deltmp(c);
        throw;
    }
    if (c != v) ZOL_Deltmp(c);
}

// The engine keeps just the heap variable's id. Whoever needs the value looks the id up again, so
// a variable deleted in the meantime is noticed instead of being read through a stale pointer.
// Passing an undefined value clears the data.
void SetCallbackData(CCurl* eng, ZOL_VPTR v) {
    nfbridge::DeleteCallbackData(eng->CurlGetCallbackData());
    // Cleared before the new variable is made, so the engine does not keep the id of a deleted one
    // if the value is undefined or the creation yields null.
    eng->CurlSetCallbackData(0);
    if (v->type != ZOL_TYP_UNDEF) {
        ZOL_HEAPVPTR hv = ZOL_HeapVarNew(ZOL_TYP_PTR, v, 0, 0);
        if (hv) eng->CurlSetCallbackData(hv->hash_id);
    }
}

// A null from an engine getter reaches the caller as an empty string.
void OutString(ZOL_VPTR out, const char* text) { ZOL_VarCopy(ZOL_StrToSTRING(text ? text : ""), out); }

void OutLong(ZOL_VPTR out, ZOL_LONG n) {
    ZOL_ALLTYPES a;
    // Clears the whole union, so that no bytes beyond the member set below are left undefined.
    memset(&a, 0, sizeof a);
    a.l = n;
    ZOL_StoreScalar(out, ZOL_TYP_LONG, &a);
}

// An empty instance string may have a null pointer, so the length is tested before s is used.
void OutStructString(ZOL_VPTR out, const ZOL_STRING& s) { OutString(out, s.slen > 0 ? s.s : ""); }

}  // namespace

// Reads the keywords into kw, then applies those given in SetKey order. Settings go to the engine,
// and the URL parts are also mirrored in the instance tags. A refusal part way ends the loop with
// nothing rolled back: if URL_PORT is refused, a URL_HOSTNAME from the same call stays set.
void URLProcessSetProperties(int argc, ZOL_VPTR argv[], char* argk, int init, ZOL_LONG64* slot) {
    (void)init;
    SetKw kw;
    ZOL_VPTR plain[1] = {nullptr};
    // plain receives the one positional argument, the object; the code below goes on using argv[0]
    // for it.
    ZOL_KWProcessByOffset(argc, argv, argk, g_setTable, plain, 1, &kw);
    CCurl* eng = _ZOL_URLEngine(slot);
    ZOLNETURL_DATA* inst = _ZOL_URLStruct(argv[0]);
    for (int k = 0; k < S_COUNT; ++k) {
        // A keyword that was not written is skipped, so its current setting stays as it is.
        if (!kw.given[k] || !kw.value[k]) continue;
        ZOL_VPTR v = kw.value[k];
        switch (k) {
            case S_CALLBACK_FUNCTION:
                // Checked before WithScalarText, which would turn a number into text and accept it
                // as a function name. An array of strings passes this test but is refused there.
                if (v->type != ZOL_TYP_STRING) ZOL_MessageVE_REQSTR(v, ZOL_MSG_LONGJMP);
                WithScalarText(v, 0, [&](const char* t) { eng->CurlSetCallback(t); });
                break;
            case S_CALLBACK_DATA: SetCallbackData(eng, v); break;
            case S_HEADERS: SetHeaders(eng, v); break;
            case S_URL_SCHEME: SetUrlPart(v, 0, eng, &inst->URL_SCHEME, &CCurl::CurlSetScheme); break;
            case S_URL_HOSTNAME: SetUrlPart(v, 0, eng, &inst->URL_HOSTNAME, &CCurl::CurlSetHost); break;
            // The port is kept as text, yet is often given as a number, hence the 1 that skips the
            // blanks left by conversion. The other URL parts keep leading blanks, as they may
            // belong to the value.
            case S_URL_PORT: SetUrlPart(v, 1, eng, &inst->URL_PORT, &CCurl::CurlSetPort); break;
            case S_URL_PATH: SetUrlPart(v, 0, eng, &inst->URL_PATH, &CCurl::CurlSetPath); break;
            case S_URL_QUERY: SetUrlPart(v, 0, eng, &inst->URL_QUERY, &CCurl::CurlSetQuery); break;
            case S_URL_USERNAME: SetUrlPart(v, 0, eng, &inst->URL_USERNAME, &CCurl::CurlSetUser); break;
            case S_URL_PASSWORD: SetUrlPart(v, 0, eng, &inst->URL_PASSWORD, &CCurl::CurlSetPasswd); break;
            case S_PROXY_HOSTNAME: WithScalarText(v, 0, [&](const char* t) { eng->CurlSetProxy(t); }); break;
            // Skips leading blanks for the same reason as URL_PORT.
            case S_PROXY_PORT: WithScalarText(v, 1, [&](const char* t) { eng->CurlSetProxyPort(t); }); break;
            case S_ENCODE: eng->CurlSetEncode(ScalarLong(v)); break;
            case S_TIMEOUT: eng->CurlSetRxTxTo(ScalarLong(v)); break;
            case S_CONNECT_TIMEOUT: eng->CurlSetConnectTo(ScalarLong(v)); break;
            case S_AUTHENTICATION: eng->CurlSetAuthent(ScalarLong(v)); break;
            case S_PROXY_AUTHENTICATION: eng->CurlSetProxyAuthent(ScalarLong(v)); break;
            case S_PROXY_PASSWORD: WithScalarText(v, 0, [&](const char* t) { eng->CurlSetProxyPasswd(t); }); break;
            case S_PROXY_USERNAME: WithScalarText(v, 0, [&](const char* t) { eng->CurlSetProxyUser(t); }); break;
            case S_VERBOSE: eng->CurlSetVerbose(ScalarLong(v)); break;
            case S_SSL_VERIFY_PEER: eng->CurlSetSslVerifyPeer(ScalarLong(v)); break;
            case S_SSL_VERIFY_HOST: eng->CurlSetSslVerifyHost(ScalarLong(v)); break;
            case S_SSL_CERTIFICATE_FILE:
                WithScalarText(v, 0, [&](const char* t) { eng->CurlSetSslCAInfo(t); });
                break;
            case S_SSL_VERSION: eng->CurlSetSslVersion(ScalarLong(v)); break;
            case S_FTP_CONNECTION_MODE: eng->CurlSetFtpConnMode(ScalarLong(v)); break;
            default: break;
        }
    }
    // The keyword values, and any text taken from them, may not be used after this point.
    if (kw.free_flag) ZOL_KWFree();
}

// Each requested property is written into the caller's variable. The URL parts come from the
// instance tags, the rest from the engine. An object without an engine is refused even if nothing
// but URL parts is asked for.
void URLProcessGetProperties(int argc, ZOL_VPTR argv[], char* argk, ZOL_LONG64* slot) {
    GetKw kw;
    ZOL_VPTR plain[1] = {nullptr};
    ZOL_KWProcessByOffset(argc, argv, argk, g_getTable, plain, 1, &kw);
    CCurl* eng = _ZOL_URLEngine(slot);
    ZOLNETURL_DATA* inst = _ZOL_URLStruct(argv[0]);
    for (int k = 0; k < G_COUNT; ++k) {
        // Skips keywords the caller did not ask for.
        if (!kw.given[k] || !kw.value[k]) continue;
        ZOL_VPTR out = kw.value[k];
        switch (k) {
            case G_AUTHENTICATION: OutLong(out, eng->CurlGetAuthent()); break;
            case G_CALLBACK_DATA: {
                unsigned long id = eng->CurlGetCallbackData();
                // With no data set, or with its heap variable deleted since, hv is null and the
                // caller's variable is left as it was.
                ZOL_HEAPVPTR hv = id ? ZOL_HeapVarHashFind(static_cast<ZOL_HVID>(id)) : nullptr;
                // Hands out the contents of the heap variable, not a pointer to it.
                if (hv) ZOL_VarCopy(&hv->var, out);
                break;
            }
            case G_CALLBACK_FUNCTION: OutString(out, eng->CurlGetCallback()); break;
            case G_CONNECT_TIMEOUT: OutLong(out, eng->CurlGetConnectTo()); break;
            case G_CONTENT_TYPE: OutString(out, eng->CurlGetRspContentType()); break;
            case G_ENCODE: OutLong(out, eng->CurlGetEncode()); break;
            case G_FTP_CONNECTION_MODE: OutLong(out, eng->CurlGetFtpConnMode()); break;
            case G_HEADERS: {
                int count = eng->CurlGetHeaderCount();
                // No headers gives a scalar empty string, since a vector needs at least one
                // element. A single header still gives a one-element array.
                if (count < 1) {
                    OutString(out, "");
                    break;
                }
                ZOL_VPTR t = nullptr;
                auto* lines = reinterpret_cast<ZOL_STRING*>(ZOL_MakeTempVector(ZOL_TYP_STRING, count, 0, &t));
                for (int i = 0; i < count; ++i) {
                    xNodeStr_t* node = eng->CurlGetHeaderNode(i);
                    // A missing node or text gives an empty element, so the array keeps exactly
                    // count entries.
                    ZOL_StrStore(&lines[i], node && node->text ? node->text : "");
                }
                ZOL_VarCopy(t, out);
                break;
            }
            case G_PROXY_AUTHENTICATION: OutLong(out, eng->CurlGetProxyAuthent()); break;
            case G_PROXY_HOSTNAME: OutString(out, eng->CurlGetProxy()); break;
            case G_PROXY_PORT: OutString(out, eng->CurlGetProxyPort()); break;
            case G_PROXY_USERNAME: OutString(out, eng->CurlGetProxyUser()); break;
            case G_RESPONSE_CODE: OutLong(out, eng->CurlGetResponseCode()); break;
            case G_RESPONSE_FILENAME: OutString(out, eng->CurlGetResponseFilename()); break;
            case G_RESPONSE_HEADER: OutString(out, eng->CurlGetRspHdr()); break;
            case G_SSL_CERTIFICATE_FILE: OutString(out, eng->CurlGetSslCAInfo()); break;
            case G_SSL_VERIFY_HOST: OutLong(out, eng->CurlGetSslVerifyHost()); break;
            case G_SSL_VERIFY_PEER: OutLong(out, eng->CurlGetSslVerifyPeer()); break;
            case G_SSL_VERSION: OutLong(out, eng->CurlGetSslVersion()); break;
            case G_TIMEOUT: OutLong(out, eng->CurlGetRxTxTo()); break;
            case G_URL_HOSTNAME: OutStructString(out, inst->URL_HOSTNAME); break;
            case G_URL_PATH: OutStructString(out, inst->URL_PATH); break;
            case G_URL_PORT: OutStructString(out, inst->URL_PORT); break;
            case G_URL_QUERY: OutStructString(out, inst->URL_QUERY); break;
            case G_URL_SCHEME: OutStructString(out, inst->URL_SCHEME); break;
            case G_URL_USERNAME: OutStructString(out, inst->URL_USERNAME); break;
            case G_VERBOSE: OutLong(out, eng->CurlGetVerbose()); break;
            default: break;
        }
    }
    if (kw.free_flag) ZOL_KWFree();
}

void ZOL_UrlSetProperty(int argc, ZOL_VPTR argv[], char* argk) {
    // The work runs inside RunEntry so that C++ exceptions from the engine end there as language
    // messages instead of escaping into the interpreter. A procedure has no result, hence the null
    // return.
    nfbridge::RunEntry(_ZOL_netfetch_msg_block, ZOL_MSG_LONGJMP, 0, [&]() -> ZOL_VPTR {
        ZOL_LONG64* slot = _ZOL_URLGetInstanceData(argv[0]);
        URLProcessSetProperties(argc, argv, argk, 0, slot);
        return nullptr;
    });
}

void ZOL_UrlGetProperty(int argc, ZOL_VPTR argv[], char* argk) {
    nfbridge::RunEntry(_ZOL_netfetch_msg_block, ZOL_MSG_LONGJMP, 0, [&]() -> ZOL_VPTR {
        // Fetched inside the guarded body, so an error about the object itself takes the same way
        // out as any later one.
        ZOL_LONG64* slot = _ZOL_URLGetInstanceData(argv[0]);
        URLProcessGetProperties(argc, argv, argk, slot);
        return nullptr;
    });
}
