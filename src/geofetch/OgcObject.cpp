// INIT, CLEANUP, PARSEURL, SETPROPERTY and GETPROPERTY of the two OGC
// classes, told once over a description of each class.
#include <cstddef>
#include <cstdio>
#include <new>

#include "OgcModule.h"

namespace {

// SETPROPERTY keywords in the order they are applied, whatever the order written.
enum SetKey {
    // CALLBACK_FUNCTION and CALLBACK_DATA hold the lowest values, so the loop in ProcessSet
    // applies them before the other settings. Moving an enumerator changes the order in which the
    // client is configured, while the keyword tables need no change because they refer to keys by
    // name.
    S_CALLBACK_FUNCTION,
    S_CALLBACK_DATA,
    S_HEADERS,
    S_URL_SCHEME,
    S_URL_HOSTNAME,
    S_URL_PORT,
    S_PROXY_HOSTNAME,
    S_PROXY_PORT,
    S_URL_PATH,
    S_URL_QUERY_PREFIX,
    S_URL_QUERY_SUFFIX,
    S_FILE1,  // capabilities
    S_FILE2,  // describe coverage / map
    S_FILE3,  // coverage / feature information
    S_ENCODE,
    S_TIMEOUT,
    S_CONNECT_TIMEOUT,
    S_VERSION,
    S_USERNAME,
    S_PASSWORD,
    S_AUTHENTICATION,
    S_PROXY_AUTHENTICATION,
    S_PROXY_PASSWORD,
    S_PROXY_USERNAME,
    S_VERBOSE,
    S_SSL_VERIFY_PEER,
    S_SSL_VERIFY_HOST,
    S_SSL_CERTIFICATE_FILE,
    // Sizes the arrays in SetKw and bounds the loop in ProcessSet, so it has to stay last. A new
    // key goes above it and needs a row in each table that accepts it and a case in the switch.
    S_COUNT
};

// The order here is the order in which ProcessGet fills the output variables. There are no keys
// for the two passwords: they can be set but not read back.
enum GetKey {
    G_AUTHENTICATION,
    G_CALLBACK_DATA,
    G_CALLBACK_FUNCTION,
    G_FILE1,
    G_CONNECT_TIMEOUT,
    G_CONTENT_TYPE,
    G_FILE2,
    G_FILE3,
    G_ENCODE,
    G_HEADERS,
    G_LAST_FILE,
    G_PROXY_AUTHENTICATION,
    G_PROXY_HOSTNAME,
    G_PROXY_PORT,
    G_PROXY_USERNAME,
    G_RESPONSE_HEADER,
    G_SSL_CERTIFICATE_FILE,
    G_SSL_VERIFY_HOST,
    G_SSL_VERIFY_PEER,
    G_TIMEOUT,
    G_URL_HOSTNAME,
    G_URL_PATH,
    G_URL_PORT,
    G_URL_QUERY_PREFIX,
    G_URL_QUERY_SUFFIX,
    G_URL_SCHEME,
    G_USERNAME,
    G_VERBOSE,
    G_VERSION,
    G_COUNT
};

// Receives the parsed SETPROPERTY keywords. The key indexes both arrays, so given[k] and value[k]
// describe the same keyword. The table rows address these members by byte offset, which is why the
// struct must stay a plain layout that offsetof can handle.
struct SetKw {
    int free_flag;
    int given[S_COUNT];
    ZOL_VPTR value[S_COUNT];
};

// Counterpart of SetKw for GETPROPERTY: value[k] is the caller's variable to be filled, not an
// input.
struct GetKw {
    int free_flag;
    int given[G_COUNT];
    ZOL_VPTR value[G_COUNT];
};

// The two pointer fields of a row carry offsets into SetKw, not addresses. With 4-byte int and
// 8-byte pointers, S_URL_SCHEME is 3, so its flag lies at 4 + 3 * 4 = 16 and its value at 120 + 3
// * 8 = 144. A row built this way works only with ZOL_KWProcessByOffset and a SetKw as its base.
#define SET_ROW(name, key)                                                                                     \
    {name, 0, 1, ZOL_KW_VIN, reinterpret_cast<int*>(offsetof(SetKw, given) + (key) * sizeof(int)),               \
     reinterpret_cast<char*>(offsetof(SetKw, value) + (key) * sizeof(ZOL_VPTR))}
// Same scheme over GetKw, with the keyword marked as output. Mixing the two macros in one table
// would write to the offsets of the wrong struct, since the arrays have different lengths.
#define GET_ROW(name, key)                                                                                     \
    {name, 0, 1, ZOL_KW_OUT, reinterpret_cast<int*>(offsetof(GetKw, given) + (key) * sizeof(int)),               \
     reinterpret_cast<char*>(offsetof(GetKw, value) + (key) * sizeof(ZOL_VPTR))}

// Rows sorted by keyword.
ZOL_KW_PAR g_wcsSet[] = {
    SET_ROW("AUTHENTICATION", S_AUTHENTICATION),
    SET_ROW("CALLBACK_DATA", S_CALLBACK_DATA),
    SET_ROW("CALLBACK_FUNCTION", S_CALLBACK_FUNCTION),
    SET_ROW("CAPABILITIES_FILENAME", S_FILE1),
    SET_ROW("CONNECT_TIMEOUT", S_CONNECT_TIMEOUT),
    SET_ROW("COVERAGE_FILENAME", S_FILE3),
    SET_ROW("DESCRIBE_COVERAGE_FILENAME", S_FILE2),
    SET_ROW("ENCODE", S_ENCODE),
    SET_ROW("HEADERS", S_HEADERS),
    SET_ROW("PASSWORD", S_PASSWORD),
    SET_ROW("PROXY_AUTHENTICATION", S_PROXY_AUTHENTICATION),
    SET_ROW("PROXY_HOSTNAME", S_PROXY_HOSTNAME),
    SET_ROW("PROXY_PASSWORD", S_PROXY_PASSWORD),
    SET_ROW("PROXY_PORT", S_PROXY_PORT),
    SET_ROW("PROXY_USERNAME", S_PROXY_USERNAME),
    SET_ROW("SSL_CERTIFICATE_FILE", S_SSL_CERTIFICATE_FILE),
    SET_ROW("SSL_VERIFY_HOST", S_SSL_VERIFY_HOST),
    SET_ROW("SSL_VERIFY_PEER", S_SSL_VERIFY_PEER),
    SET_ROW("TIMEOUT", S_TIMEOUT),
    SET_ROW("URL_HOSTNAME", S_URL_HOSTNAME),
    SET_ROW("URL_PATH", S_URL_PATH),
    SET_ROW("URL_PORT", S_URL_PORT),
    SET_ROW("URL_QUERY_PREFIX", S_URL_QUERY_PREFIX),
    SET_ROW("URL_QUERY_SUFFIX", S_URL_QUERY_SUFFIX),
    SET_ROW("URL_SCHEME", S_URL_SCHEME),
    SET_ROW("USERNAME", S_USERNAME),
    SET_ROW("VERBOSE", S_VERBOSE),
    SET_ROW("WCS_VERSION", S_VERSION),
    ZOL_KW_END_ROW,
};

// Differs from the WCS table in its file keywords and version keyword. S_FILE2 is MAP_FILENAME
// here and DESCRIBE_COVERAGE_FILENAME there; S_FILE3 is FEATURE_INFO_FILENAME here and
// COVERAGE_FILENAME there. New rows must go in at their alphabetical place, whatever the value of
// their key.
ZOL_KW_PAR g_wmsSet[] = {
    SET_ROW("AUTHENTICATION", S_AUTHENTICATION),
    SET_ROW("CALLBACK_DATA", S_CALLBACK_DATA),
    SET_ROW("CALLBACK_FUNCTION", S_CALLBACK_FUNCTION),
    SET_ROW("CAPABILITIES_FILENAME", S_FILE1),
    SET_ROW("CONNECT_TIMEOUT", S_CONNECT_TIMEOUT),
    SET_ROW("ENCODE", S_ENCODE),
    SET_ROW("FEATURE_INFO_FILENAME", S_FILE3),
    SET_ROW("HEADERS", S_HEADERS),
    SET_ROW("MAP_FILENAME", S_FILE2),
    SET_ROW("PASSWORD", S_PASSWORD),
    SET_ROW("PROXY_AUTHENTICATION", S_PROXY_AUTHENTICATION),
    SET_ROW("PROXY_HOSTNAME", S_PROXY_HOSTNAME),
    SET_ROW("PROXY_PASSWORD", S_PROXY_PASSWORD),
    SET_ROW("PROXY_PORT", S_PROXY_PORT),
    SET_ROW("PROXY_USERNAME", S_PROXY_USERNAME),
    SET_ROW("SSL_CERTIFICATE_FILE", S_SSL_CERTIFICATE_FILE),
    SET_ROW("SSL_VERIFY_HOST", S_SSL_VERIFY_HOST),
    SET_ROW("SSL_VERIFY_PEER", S_SSL_VERIFY_PEER),
    SET_ROW("TIMEOUT", S_TIMEOUT),
    SET_ROW("URL_HOSTNAME", S_URL_HOSTNAME),
    SET_ROW("URL_PATH", S_URL_PATH),
    SET_ROW("URL_PORT", S_URL_PORT),
    SET_ROW("URL_QUERY_PREFIX", S_URL_QUERY_PREFIX),
    SET_ROW("URL_QUERY_SUFFIX", S_URL_QUERY_SUFFIX),
    SET_ROW("URL_SCHEME", S_URL_SCHEME),
    SET_ROW("USERNAME", S_USERNAME),
    SET_ROW("VERBOSE", S_VERBOSE),
    SET_ROW("WMS_VERSION", S_VERSION),
    ZOL_KW_END_ROW,
};

// CONTENT_TYPE, LAST_FILE and RESPONSE_HEADER appear here but not in the set table: they report on
// a response and cannot be assigned.
ZOL_KW_PAR g_wcsGet[] = {
    GET_ROW("AUTHENTICATION", G_AUTHENTICATION),
    GET_ROW("CALLBACK_DATA", G_CALLBACK_DATA),
    GET_ROW("CALLBACK_FUNCTION", G_CALLBACK_FUNCTION),
    GET_ROW("CAPABILITIES_FILENAME", G_FILE1),
    GET_ROW("CONNECT_TIMEOUT", G_CONNECT_TIMEOUT),
    GET_ROW("CONTENT_TYPE", G_CONTENT_TYPE),
    GET_ROW("COVERAGE_FILENAME", G_FILE3),
    GET_ROW("DESCRIBE_COVERAGE_FILENAME", G_FILE2),
    GET_ROW("ENCODE", G_ENCODE),
    GET_ROW("HEADERS", G_HEADERS),
    GET_ROW("LAST_FILE", G_LAST_FILE),
    GET_ROW("PROXY_AUTHENTICATION", G_PROXY_AUTHENTICATION),
    GET_ROW("PROXY_HOSTNAME", G_PROXY_HOSTNAME),
    GET_ROW("PROXY_PORT", G_PROXY_PORT),
    GET_ROW("PROXY_USERNAME", G_PROXY_USERNAME),
    GET_ROW("RESPONSE_HEADER", G_RESPONSE_HEADER),
    GET_ROW("SSL_CERTIFICATE_FILE", G_SSL_CERTIFICATE_FILE),
    GET_ROW("SSL_VERIFY_HOST", G_SSL_VERIFY_HOST),
    GET_ROW("SSL_VERIFY_PEER", G_SSL_VERIFY_PEER),
    GET_ROW("TIMEOUT", G_TIMEOUT),
    GET_ROW("URL_HOSTNAME", G_URL_HOSTNAME),
    GET_ROW("URL_PATH", G_URL_PATH),
    GET_ROW("URL_PORT", G_URL_PORT),
    GET_ROW("URL_QUERY_PREFIX", G_URL_QUERY_PREFIX),
    GET_ROW("URL_QUERY_SUFFIX", G_URL_QUERY_SUFFIX),
    GET_ROW("URL_SCHEME", G_URL_SCHEME),
    GET_ROW("USERNAME", G_USERNAME),
    GET_ROW("VERBOSE", G_VERBOSE),
    GET_ROW("WCS_VERSION", G_VERSION),
    ZOL_KW_END_ROW,
};

// The file keys must pair with the same keywords as in g_wmsSet. Otherwise a name set through
// MAP_FILENAME would come back under another keyword.
ZOL_KW_PAR g_wmsGet[] = {
    GET_ROW("AUTHENTICATION", G_AUTHENTICATION),
    GET_ROW("CALLBACK_DATA", G_CALLBACK_DATA),
    GET_ROW("CALLBACK_FUNCTION", G_CALLBACK_FUNCTION),
    GET_ROW("CAPABILITIES_FILENAME", G_FILE1),
    GET_ROW("CONNECT_TIMEOUT", G_CONNECT_TIMEOUT),
    GET_ROW("CONTENT_TYPE", G_CONTENT_TYPE),
    GET_ROW("ENCODE", G_ENCODE),
    GET_ROW("FEATURE_INFO_FILENAME", G_FILE3),
    GET_ROW("HEADERS", G_HEADERS),
    GET_ROW("LAST_FILE", G_LAST_FILE),
    GET_ROW("MAP_FILENAME", G_FILE2),
    GET_ROW("PROXY_AUTHENTICATION", G_PROXY_AUTHENTICATION),
    GET_ROW("PROXY_HOSTNAME", G_PROXY_HOSTNAME),
    GET_ROW("PROXY_PORT", G_PROXY_PORT),
    GET_ROW("PROXY_USERNAME", G_PROXY_USERNAME),
    GET_ROW("RESPONSE_HEADER", G_RESPONSE_HEADER),
    GET_ROW("SSL_CERTIFICATE_FILE", G_SSL_CERTIFICATE_FILE),
    GET_ROW("SSL_VERIFY_HOST", G_SSL_VERIFY_HOST),
    GET_ROW("SSL_VERIFY_PEER", G_SSL_VERIFY_PEER),
    GET_ROW("TIMEOUT", G_TIMEOUT),
    GET_ROW("URL_HOSTNAME", G_URL_HOSTNAME),
    GET_ROW("URL_PATH", G_URL_PATH),
    GET_ROW("URL_PORT", G_URL_PORT),
    GET_ROW("URL_QUERY_PREFIX", G_URL_QUERY_PREFIX),
    GET_ROW("URL_QUERY_SUFFIX", G_URL_QUERY_SUFFIX),
    GET_ROW("URL_SCHEME", G_URL_SCHEME),
    GET_ROW("USERNAME", G_USERNAME),
    GET_ROW("VERBOSE", G_VERBOSE),
    GET_ROW("WMS_VERSION", G_VERSION),
    ZOL_KW_END_ROW,
};

// What differs between the two classes.
struct WcsClass {
    using Client = COgcWcs;
    static constexpr const char* kAllocFail = "Error: new memory allocation on COgcWcs failed";
    // The position in this array is the "which" number taken by SetFile and File, and it matches
    // S_FILE1 to S_FILE3: 0 is capabilities, 1 describe coverage, 2 coverage. Init joins each name
    // to the user directory to form the default file path.
    static constexpr const char* kFiles[3] = {"cap", "descov", "cov"};
    static ZOL_KW_PAR* SetTable() { return g_wcsSet; }
    static ZOL_KW_PAR* GetTable() { return g_wcsGet; }
    // The slot is a 64-bit integer in the object's instance data that holds the client pointer,
    // with 0 meaning no client. Callers get its address, so Init and Cleanup can overwrite it in
    // place.
    static ZOL_LONG64* Slot(ZOL_VPTR self) { return _ZOL_OGCWCSGetInstanceData(self); }
    static COgcWcs* Of(ZOL_LONG64* slot) { return _ZOL_OgcWcsClient(slot); }
    static void UserDir(char* buf, int size) { _ZOL_OgcWcsUserDir(buf, size); }
    static void Init(COgcWcs* c) { c->OgcWcsInit(); }
    // An index outside 0 to 2 changes nothing, while File below answers such an index with the
    // coverage name.
    static void SetFile(COgcWcs* c, int which, const char* name) {
        if (which == 0) c->OgcWcsSetCapFN(name);
        if (which == 1) c->OgcWcsSetDesCovFN(name);
        if (which == 2) c->OgcWcsSetCovFN(name);
    }
    static const char* File(COgcWcs* c, int which) {
        return which == 0 ? c->OgcWcsGetCapFN() : which == 1 ? c->OgcWcsGetDesCovFN() : c->OgcWcsGetCovFN();
    }
    static void SetVer(COgcWcs* c, const char* v) { c->OgcWcsSetVer(v); }
    static const char* Ver(COgcWcs* c) { return c->OgcWcsGetVer(); }
};

struct WmsClass {
    using Client = COgcWms;
    static constexpr const char* kAllocFail = "Error: new memory allocation on COgcWms failed";
    // Same positions as in WcsClass with other names: 1 is the map and 2 the feature information,
    // in step with SetFile and File below.
    static constexpr const char* kFiles[3] = {"cap", "map", "feature"};
    static ZOL_KW_PAR* SetTable() { return g_wmsSet; }
    static ZOL_KW_PAR* GetTable() { return g_wmsGet; }
    static ZOL_LONG64* Slot(ZOL_VPTR self) { return _ZOL_OGCWMSGetInstanceData(self); }
    static COgcWms* Of(ZOL_LONG64* slot) { return _ZOL_OgcWmsClient(slot); }
    static void UserDir(char* buf, int size) { _ZOL_OgcWmsUserDir(buf, size); }
    static void Init(COgcWms* c) { c->OgcWmsInit(); }
    // Must give each index the same meaning as kFiles and File, because Init and the S_FILE cases
    // pass bare numbers.
    static void SetFile(COgcWms* c, int which, const char* name) {
        if (which == 0) c->OgcWmsSetCapFN(name);
        if (which == 1) c->OgcWmsSetMapFN(name);
        if (which == 2) c->OgcWmsSetFeatFN(name);
    }
    static const char* File(COgcWms* c, int which) {
        return which == 0 ? c->OgcWmsGetCapFN() : which == 1 ? c->OgcWmsGetMapFN() : c->OgcWmsGetFeatFN();
    }
    static void SetVer(COgcWms* c, const char* v) { c->OgcWmsSetVer(v); }
    static const char* Ver(COgcWms* c) { return c->OgcWmsGetVer(); }
};

using nfbridge::OutLong;
using nfbridge::OutString;
using nfbridge::WithScalarText;

// Parses the keywords into a SetKw, then walks the keys in enum order and passes each value to its
// setter on the client. INIT and SETPROPERTY share it; a non-zero init also runs the class's own
// initialisation first. The slot must already hold a client, so Init stores one before calling.
template <class K>
void ProcessSet(int argc, ZOL_VPTR argv[], char* argk, int init, ZOL_LONG64* slot) {
    SetKw kw;
    // Takes the one positional argument, the object itself. It is not used afterwards, since the
    // client comes from the slot.
    ZOL_VPTR plain[2] = {nullptr, nullptr};
    ZOL_KWProcessByOffset(argc, argv, argk, K::SetTable(), plain, 1, &kw);
    typename K::Client* c = K::Of(slot);
    // Runs before the loop so that keyword values land on top of whatever the initialisation sets.
    // After the loop it could overwrite what the caller asked for.
    if (init) K::Init(c);
    for (int k = 0; k < S_COUNT; ++k) {
        // A keyword that was not written, or that has no variable behind it, leaves the client's
        // present setting alone. SETPROPERTY can therefore change one property without touching
        // the others.
        if (!kw.given[k] || !kw.value[k]) continue;
        ZOL_VPTR v = kw.value[k];
        // The setter is handed to WithScalarText as a callback, so the text is used only during
        // that call. The two port settings pass 1 for skip; the other text settings pass 0.
        auto text = [&](int skip, auto&& set) { WithScalarText(v, skip, set); };
        // Numbers are taken as 32-bit integers: a 16-bit conversion would turn
        // a time-out of ten hours into one second.
        auto number = [&]() { return static_cast<int>(nfbridge::ScalarLong(v)); };
        switch (k) {
            case S_CALLBACK_FUNCTION:
                // The function name must really be a string, so CALLBACK_FUNCTION=5 raises an
                // error here. The other text settings have no such check at this point and leave
                // the value to WithScalarText.
                if (v->type != ZOL_TYP_STRING) ZOL_MessageVE_REQSTR(v, ZOL_MSG_LONGJMP);
                text(0, [&](const char* t) { c->CurlSetCallback(t); });
                break;
            case S_CALLBACK_DATA: nfbridge::SetCallbackData(c, v); break;
            case S_HEADERS: nfbridge::SetHeaders(c, v); break;
            case S_URL_SCHEME: text(0, [&](const char* t) { c->CurlSetScheme(t); }); break;
            case S_URL_HOSTNAME: text(0, [&](const char* t) { c->CurlSetHost(t); }); break;
            // Ports are kept as text in the client, so they go through text() and not number(),
            // and GETPROPERTY gives them back as strings.
            case S_URL_PORT: text(1, [&](const char* t) { c->CurlSetPort(t); }); break;
            case S_PROXY_HOSTNAME: text(0, [&](const char* t) { c->CurlSetProxy(t); }); break;
            case S_PROXY_PORT: text(1, [&](const char* t) { c->CurlSetProxyPort(t); }); break;
            case S_URL_PATH: text(0, [&](const char* t) { c->CurlSetPath(t); }); break;
            case S_URL_QUERY_PREFIX: text(0, [&](const char* t) { c->CurlSetQueryPrefix(t); }); break;
            case S_URL_QUERY_SUFFIX: text(0, [&](const char* t) { c->CurlSetQuerySuffix(t); }); break;
            // The three file keys differ only in the index given to K::SetFile, which picks the
            // setter of the class at hand.
            case S_FILE1: text(0, [&](const char* t) { K::SetFile(c, 0, t); }); break;
            case S_FILE2: text(0, [&](const char* t) { K::SetFile(c, 1, t); }); break;
            case S_FILE3: text(0, [&](const char* t) { K::SetFile(c, 2, t); }); break;
            case S_ENCODE: c->CurlSetEncode(number()); break;
            // A ten-hour TIMEOUT comes in as 36000, which is above the 16-bit maximum of 32767 but
            // passes through number() unchanged.
            case S_TIMEOUT: c->CurlSetRxTxTo(number()); break;
            case S_CONNECT_TIMEOUT: c->CurlSetConnectTo(number()); break;
            case S_VERSION: text(0, [&](const char* t) { K::SetVer(c, t); }); break;
            case S_USERNAME: text(0, [&](const char* t) { c->CurlSetUser(t); }); break;
            case S_PASSWORD: text(0, [&](const char* t) { c->CurlSetPasswd(t); }); break;
            case S_AUTHENTICATION: c->CurlSetAuthent(number()); break;
            case S_PROXY_AUTHENTICATION: c->CurlSetProxyAuthent(number()); break;
            case S_PROXY_PASSWORD: text(0, [&](const char* t) { c->CurlSetProxyPasswd(t); }); break;
            case S_PROXY_USERNAME: text(0, [&](const char* t) { c->CurlSetProxyUser(t); }); break;
            case S_VERBOSE: c->CurlSetVerbose(number()); break;
            case S_SSL_VERIFY_PEER: c->CurlSetSslVerifyPeer(number()); break;
            // Passed on as an integer, not folded to true or false: a value of 2 reaches the
            // client as 2.
            case S_SSL_VERIFY_HOST: c->CurlSetSslVerifyHost(number()); break;
            case S_SSL_CERTIFICATE_FILE: text(0, [&](const char* t) { c->CurlSetSslCAInfo(t); }); break;
            // A key that was added to the enum and a table but has no case ends here, and its
            // keyword is accepted without effect.
            default: break;
        }
    }
    // Has to follow the loop, because the entries of kw.value may refer to temporaries that the
    // keyword processing made and this call releases. The flag tells whether there is anything to
    // release.
    if (kw.free_flag) ZOL_KWFree();
}

// Mirror of ProcessSet: it parses the output keywords into a GetKw and stores the matching client
// value in each variable the caller supplied. Nothing in the client is assigned, and the slot must
// hold a client.
template <class K>
void ProcessGet(int argc, ZOL_VPTR argv[], char* argk, ZOL_LONG64* slot) {
    GetKw kw;
    ZOL_VPTR plain[2] = {nullptr, nullptr};
    ZOL_KWProcessByOffset(argc, argv, argk, K::GetTable(), plain, 1, &kw);
    typename K::Client* c = K::Of(slot);
    for (int k = 0; k < G_COUNT; ++k) {
        // Keywords that were not asked for are skipped, so their getters are not even called.
        if (!kw.given[k] || !kw.value[k]) continue;
        ZOL_VPTR out = kw.value[k];
        switch (k) {
            case G_AUTHENTICATION: OutLong(out, c->CurlGetAuthent()); break;
            case G_CALLBACK_DATA: nfbridge::OutCallbackData(c, out, 1); break;
            case G_CALLBACK_FUNCTION: OutString(out, c->CurlGetCallback()); break;
            // The index given to K::File must be the one ProcessSet uses for the same keyword:
            // G_FILE1 pairs with S_FILE1 and 0, G_FILE2 with 1, G_FILE3 with 2.
            case G_FILE1: OutString(out, K::File(c, 0)); break;
            case G_FILE2: OutString(out, K::File(c, 1)); break;
            case G_FILE3: OutString(out, K::File(c, 2)); break;
            case G_CONNECT_TIMEOUT: OutLong(out, c->CurlGetConnectTo()); break;
            case G_CONTENT_TYPE: OutString(out, c->CurlGetRspContentType()); break;
            case G_ENCODE: OutLong(out, c->CurlGetEncode()); break;
            case G_HEADERS: nfbridge::OutHeaders(c, out); break;
            case G_LAST_FILE: OutString(out, c->CurlGetFileNameHttpGetRsp()); break;
            case G_PROXY_AUTHENTICATION: OutLong(out, c->CurlGetProxyAuthent()); break;
            case G_PROXY_HOSTNAME: OutString(out, c->CurlGetProxy()); break;
            // Comes back as a string, unlike the time-outs and flags, because the client stores
            // ports as text.
            case G_PROXY_PORT: OutString(out, c->CurlGetProxyPort()); break;
            case G_PROXY_USERNAME: OutString(out, c->CurlGetProxyUser()); break;
            case G_RESPONSE_HEADER: OutString(out, c->CurlGetRspHdr()); break;
            case G_SSL_CERTIFICATE_FILE: OutString(out, c->CurlGetSslCAInfo()); break;
            case G_SSL_VERIFY_HOST: OutLong(out, c->CurlGetSslVerifyHost()); break;
            case G_SSL_VERIFY_PEER: OutLong(out, c->CurlGetSslVerifyPeer()); break;
            case G_TIMEOUT: OutLong(out, c->CurlGetRxTxTo()); break;
            case G_URL_HOSTNAME: OutString(out, c->CurlGetHost()); break;
            case G_URL_PATH: OutString(out, c->CurlGetPath()); break;
            case G_URL_PORT: OutString(out, c->CurlGetPort()); break;
            case G_URL_QUERY_PREFIX: OutString(out, c->CurlGetQueryPrefix()); break;
            case G_URL_QUERY_SUFFIX: OutString(out, c->CurlGetQuerySuffix()); break;
            case G_URL_SCHEME: OutString(out, c->CurlGetScheme()); break;
            case G_USERNAME: OutString(out, c->CurlGetUser()); break;
            case G_VERBOSE: OutLong(out, c->CurlGetVerbose()); break;
            case G_VERSION: OutString(out, K::Ver(c)); break;
            default: break;
        }
    }
    // Kept until the outputs are written, since the variables in kw.value are in use up to that
    // point.
    if (kw.free_flag) ZOL_KWFree();
}

// Builds the client in a fixed order: drop an earlier one, allocate, store in the slot, set the
// default paths, then apply keywords. Defaults come before ProcessSet so that a file name or
// SSL_CERTIFICATE_FILE given to INIT replaces them. The work runs inside RunEntry as a function,
// with ZOL_MSG_INFO where the procedures below use ZOL_MSG_LONGJMP.
template <class K>
ZOL_VPTR Init(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(geofetch_msg_block, ZOL_MSG_INFO, nfbridge::kFunction, [&]() -> ZOL_VPTR {
        // The object reference is looked up as a heap variable so that its flags can be changed;
        // if the lookup finds nothing, the flag is simply not set.
        ZOL_HEAPVPTR hv = ZOL_HeapVarHashFind(argv[0]->value.hvid);
        if (hv) hv->flags |= ZOL_HV_FLAG_CORE;
        ZOL_LONG64* slot = K::Slot(argv[0]);
        if (*slot) {
            // INIT called again: the client it made before is not leaked.
            auto* old = reinterpret_cast<typename K::Client*>(*slot);
            *slot = 0;
            nfbridge::DeleteCallbackData(old->CurlGetCallbackData());
            nfbridge::DeleteEngine(old);
        }
        // The nothrow form yields null when memory runs out, so the failure is reported with the
        // text of the class instead of as std::bad_alloc.
        auto* c = new (std::nothrow) typename K::Client();
        if (!c) _ZOL_OgcError(K::kAllocFail);
        // From here a failed INIT leaves the client to CLEANUP.
        *slot = reinterpret_cast<ZOL_LONG64>(c);
        char dir[1025];
        K::UserDir(dir, sizeof dir);
        for (int i = 0; i < 3; ++i) {
            char name[1025];
            int n = snprintf(name, sizeof name, "%s/%s", dir, K::kFiles[i]);
            // snprintf returns the length it needed, so a result of 1025 or more means the path
            // was cut. With a directory of 1020 characters, "/cap" gives 1024 and fits, but
            // "/descov" gives 1027 and is refused; a cut path would name a different file.
            if (n < 0 || static_cast<size_t>(n) >= sizeof name)
                throw CCurlException("Error: The path of the user's OGC directory is too long.");
            K::SetFile(c, i, name);
        }
        char ca[1025];
        // The bundle path has the same limit. It is set before the keywords, so it serves only as
        // the default certificate file.
        if (!nfbridge::DefaultCaBundle(ca, sizeof ca))
            throw CCurlException("Error: The path of the CA bundle file is too long.");
        c->CurlSetSslCAInfo(ca);
        ProcessSet<K>(argc, argv, argk, 1, slot);
        // Reached only if no step above threw; the 1 is INIT's sign of success.
        return ZOL_GettmpInt(1);
    });
}

// Takes the client out of the slot first and deletes it afterwards, so code that runs during the
// deletion finds an empty object and not a half-destroyed client.
template <class K>
void Cleanup(ZOL_VPTR argv[]) {
    nfbridge::RunEntry(geofetch_msg_block, ZOL_MSG_LONGJMP, 0, [&]() -> ZOL_VPTR {
        ZOL_LONG64* slot = K::Slot(argv[0]);
        auto* c = reinterpret_cast<typename K::Client*>(*slot);
        // An object whose INIT never stored a client, or one already cleaned up, has 0 in its slot
        // and needs no work. Calling CLEANUP twice therefore does no harm.
        if (!c) return nullptr;
        *slot = 0;
        nfbridge::DeleteCallbackData(c->CurlGetCallbackData());
        // The client can outlive this call when a request is still running. Clearing its handle
        // keeps it from reaching callback data that was deleted just above.
        c->CurlSetCallbackData(0);
        // A request of this client may be under way (CLEANUP from its status
        // function): the client, whose destructor cleans it up, then goes
        // when the request is released.
        nfbridge::DeleteEngine(c);
        return nullptr;
    });
}

// Hands the URL in argv[1] to the client's parser. Keywords are not processed, and the procedure
// returns nothing: the outcome stays in the client.
template <class K>
void ParseUrl(ZOL_VPTR argv[]) {
    nfbridge::RunEntry(geofetch_msg_block, ZOL_MSG_LONGJMP, 0, [&]() -> ZOL_VPTR {
        typename K::Client* c = K::Of(K::Slot(argv[0]));
        const char* url = _ZOL_OgcText(argv[1]);
        c->OgcBaseParseURL(url);
        return nullptr;
    });
}

// Passes 0 for init, so the class initialisation is not run again and properties that are not
// named keep their values.
template <class K>
void SetProperty(int argc, ZOL_VPTR argv[], char* argk) {
    nfbridge::RunEntry(geofetch_msg_block, ZOL_MSG_LONGJMP, 0, [&]() -> ZOL_VPTR {
        ProcessSet<K>(argc, argv, argk, 0, K::Slot(argv[0]));
        return nullptr;
    });
}

// Only reaches the client through ProcessGet; results go out through the keyword variables, so the
// entry itself returns null.
template <class K>
void GetProperty(int argc, ZOL_VPTR argv[], char* argk) {
    nfbridge::RunEntry(geofetch_msg_block, ZOL_MSG_LONGJMP, 0, [&]() -> ZOL_VPTR {
        ProcessGet<K>(argc, argv, argk, K::Slot(argv[0]));
        return nullptr;
    });
}

}  // namespace

// These four forwarders make the templates callable from outside the unnamed namespace. They do
// not pass through RunEntry, so an exception from a setter or getter travels on to the caller,
// which has to catch it.
void OGCWCSProcessSetProperties(int argc, ZOL_VPTR argv[], char* argk, int init, ZOL_LONG64* slot) {
    ProcessSet<WcsClass>(argc, argv, argk, init, slot);
}
void OGCWCSProcessGetProperties(int argc, ZOL_VPTR argv[], char* argk, ZOL_LONG64* slot) {
    ProcessGet<WcsClass>(argc, argv, argk, slot);
}
void OGCWMSProcessSetProperties(int argc, ZOL_VPTR argv[], char* argk, int init, ZOL_LONG64* slot) {
    ProcessSet<WmsClass>(argc, argv, argk, init, slot);
}
void OGCWMSProcessGetProperties(int argc, ZOL_VPTR argv[], char* argk, ZOL_LONG64* slot) {
    ProcessGet<WmsClass>(argc, argv, argk, slot);
}

// The template argument alone decides the class: it selects the client type, the keyword tables
// and the default file names.
ZOL_VPTR ZOL_OgcWcsInit(int argc, ZOL_VPTR argv[], char* argk) { return Init<WcsClass>(argc, argv, argk); }
ZOL_VPTR ZOL_OgcWmsInit(int argc, ZOL_VPTR argv[], char* argk) { return Init<WmsClass>(argc, argv, argk); }

// Count and keywords are left unnamed because Cleanup reads only argv[0], the object.
void ZOL_OgcWcsCleanup(int, ZOL_VPTR argv[], char*) { Cleanup<WcsClass>(argv); }
void ZOL_OgcWmsCleanup(int, ZOL_VPTR argv[], char*) { Cleanup<WmsClass>(argv); }

// ParseUrl reads argv[1] without checking the count, so the routine must be registered with the
// URL as a required argument.
void ZOL_OgcWcsParseURL(int, ZOL_VPTR argv[], char*) { ParseUrl<WcsClass>(argv); }
void ZOL_OgcWmsParseURL(int, ZOL_VPTR argv[], char*) { ParseUrl<WmsClass>(argv); }

void ZOL_OgcWcsSetProperty(int argc, ZOL_VPTR argv[], char* argk) { SetProperty<WcsClass>(argc, argv, argk); }
void ZOL_OgcWmsSetProperty(int argc, ZOL_VPTR argv[], char* argk) { SetProperty<WmsClass>(argc, argv, argk); }

void ZOL_OgcWcsGetProperty(int argc, ZOL_VPTR argv[], char* argk) { GetProperty<WcsClass>(argc, argv, argk); }
void ZOL_OgcWmsGetProperty(int argc, ZOL_VPTR argv[], char* argk) { GetProperty<WmsClass>(argc, argv, argk); }
