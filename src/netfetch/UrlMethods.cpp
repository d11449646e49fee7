// Methods of the ZOLnetURL object: INIT, CLEANUP, CLOSECONNECTIONS, GET,
// PUT, GETFTPDIRLIST and FTPCOMMAND.
//
// Bodies run through nfbridge::RunEntry: no object with a destructor is live
// where an interpreter error may be raised; texts live in fixed buffers.
#include <strings.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "UrlModule.h"
#include "netfetch/ZolBridge.h"

namespace {

// Releases a response buffer handed to the language as a byte vector.
void FreeResponse(UCHAR* data) { delete[] reinterpret_cast<char*>(data); }

// Both limits count characters without the terminating zero, which is why the buffers below are
// declared one larger.
constexpr size_t kMaxFileName = 1023;
constexpr size_t kMaxUrl = 4095;

// Keyword record of the transfer methods; every keyword arrives as a variable.
struct XferKw {
    int free_flag;
    int buffer_given;
    ZOL_VPTR buffer;
    int filename_given;
    ZOL_VPTR filename;
    int ssl_given;
    ZOL_VPTR ssl;
    int post_given;
    ZOL_VPTR post;
    int short_given;
    ZOL_VPTR shortList;
    int strarr_given;
    ZOL_VPTR strarr;
    int url_given;
    ZOL_VPTR url;
};

// Each row stores the offsets of a value field and of its _given partner instead of addresses, so
// one static table serves an XferKw on the stack of each call. A new field needs both members,
// named to this pattern.
#define XFER_ROW(name, field)                                                                        \
    {name, 0, 1, ZOL_KW_VIN, reinterpret_cast<int*>(offsetof(XferKw, field##_given)),               \
     reinterpret_cast<char*>(offsetof(XferKw, field))}

// The four tables fill the same record, and a method's table names only the keywords it accepts.
// The fields of the others stay zero from the caller's kw{} and read as not given. The rows stand
// in alphabetical order of their names.
ZOL_KW_PAR g_getKw[] = {
    XFER_ROW("BUFFER", buffer), XFER_ROW("FILENAME", filename), XFER_ROW("FTP_EXPLICIT_SSL", ssl),
    XFER_ROW("STRING_ARRAY", strarr), XFER_ROW("URL", url), ZOL_KW_END_ROW,
};
ZOL_KW_PAR g_putKw[] = {
    XFER_ROW("BUFFER", buffer), XFER_ROW("FILENAME", filename), XFER_ROW("FTP_EXPLICIT_SSL", ssl),
    XFER_ROW("POST", post), XFER_ROW("URL", url), ZOL_KW_END_ROW,
};
ZOL_KW_PAR g_dirKw[] = {
    XFER_ROW("FTP_EXPLICIT_SSL", ssl), {"SHORT", 0, 1, ZOL_KW_VIN, reinterpret_cast<int*>(offsetof(XferKw, short_given)), reinterpret_cast<char*>(offsetof(XferKw, shortList))},
    XFER_ROW("URL", url), ZOL_KW_END_ROW,
};
ZOL_KW_PAR g_cmdKw[] = {
    XFER_ROW("FTP_EXPLICIT_SSL", ssl),
    XFER_ROW("URL", url),
    ZOL_KW_END_ROW,
};

// A flag keyword: scalar, taken as a 16-bit integer.
int Flag(ZOL_VPTR v) {
    // A keyword that was not passed arrives as null and counts as off, so callers need no test of
    // their own.
    if (!v) return 0;
    if (v->flags & ZOL_V_NOT_SCALAR) ZOL_MessageVE_NOTSCALAR(v, ZOL_MSG_LONGJMP);
    ZOL_VPTR c = ZOL_VarTypeConvert(v, ZOL_TYP_INT);
    int set = c->value.i != 0;
    // The conversion may hand back v itself. Only a separate temporary may be deleted, and its
    // value has been read by then.
    if (c != v) ZOL_Deltmp(c);
    return set;
}

// A string keyword's text (borrowed from the caller's variable).
const char* Text(ZOL_VPTR v) {
    // The type is checked before the descriptor is fetched, so a number is refused and not turned
    // into text. An empty string comes back as "", so callers can test the first character without
    // a null test.
    if (v->type != ZOL_TYP_STRING) ZOL_MessageVE_REQSTR(v, ZOL_MSG_LONGJMP);
    ZOL_STRING* s = ZOL_VarGet1EltStringDesc(v, nullptr, 0);
    return s->slen > 0 && s->s ? s->s : "";
}

const char* StructText(const ZOL_STRING& s) { return s.slen > 0 && s.s ? s.s : ""; }

// Copies text into a fixed buffer, refusing (code 0) what does not fit.
void CopyChecked(char* dst, size_t size, const char* src, const char* refusal) {
    // The copy below relies on _ZOL_URLError not returning. A text of exactly size characters is
    // refused too, as its terminating zero would not fit.
    size_t n = strlen(src);
    if (n >= size) _ZOL_URLError(refusal);
    memcpy(dst, src, n + 1);
}

// A URL keyword copied out of the caller's variable (the status function may
// change that variable while the request runs).
void UrlKeyword(ZOL_VPTR v, char* dst, size_t size) {
    const char* url = Text(v);
    if (!*url) _ZOL_URLError("Error: Passed in URL is empty.");
    CopyChecked(dst, size, url, "Error: Unable to handle to request because it is too long");
}

// Common preparation of the transfer methods: keywords, engine, the request
// state of the last call cleared, explicit SSL as asked.
CCurl* Begin(int argc, ZOL_VPTR argv[], char* argk, ZOL_KW_PAR* table, XferKw* kw, ZOLNETURL_DATA** inst) {
    ZOL_VPTR plain[2] = {nullptr, nullptr};
    ZOL_KWProcessByOffset(argc, argv, argk, table, plain, 1, kw);
    ZOL_VPTR self = argv[0];
    CCurl* eng = _ZOL_URLEngine(_ZOL_URLGetInstanceData(self));
    // From here on nothing of the previous call's upload, response target or response may remain,
    // also when that call ended in an error before its own cleanup. Response goes to a file unless
    // a method switches the buffer on afterwards, so CurlSetToBuf(1) must come after Begin.
    eng->CurlSetFileToSend(nullptr);
    eng->CurlSetFromBufPtr(0, nullptr, 0);
    eng->CurlSetToBuf(0);
    eng->CurlResponseReset();
    eng->CurlSetExtVers(1);
    eng->CurlSetFtpAscii(0);
    *inst = _ZOL_URLStruct(self);
    // Flag can raise an error on a keyword that is not a scalar; the engine has been reset by
    // then, so no half-prepared request is left.
    eng->CurlSetFtpExplicitSSL(Flag(kw->ssl));
    return eng;
}

void CopyServer(CCurl* eng, const ZOLNETURL_DATA* inst) {
    eng->CurlSetScheme(StructText(inst->URL_SCHEME));
    eng->CurlSetHost(StructText(inst->URL_HOSTNAME));
    eng->CurlSetPort(StructText(inst->URL_PORT));
}

// Credentials are copied only on request: GET asks for them, while PUT leaves the engine's user
// and password as they stand.
void CopyUrlParts(CCurl* eng, const ZOLNETURL_DATA* inst, bool credentials) {
    CopyServer(eng, inst);
    eng->CurlSetPath(StructText(inst->URL_PATH));
    eng->CurlSetQuery(StructText(inst->URL_QUERY));
    if (credentials) {
        eng->CurlSetUser(StructText(inst->URL_USERNAME));
        eng->CurlSetPasswd(StructText(inst->URL_PASSWORD));
    }
}

int SchemeType(CCurl* eng) {
    // _ZOL_UrlGetSchemeType takes the address of an instance slot, so the engine pointer is put
    // into a local one. The engine must already hold its scheme, from a parsed URL or from
    // CopyServer.
    ZOL_LONG64 slot = reinterpret_cast<ZOL_LONG64>(eng);
    return _ZOL_UrlGetSchemeType(&slot);
}

// Response lines of a buffer as a string array (the buffer is edited in place).
ZOL_VPTR UrlCreateStringArray(char* buf, long long len) {
    // Nothing received gives a scalar empty string, not an array.
    if (len <= 0 || !buf) return ZOL_StrToSTRING("");
    // One separator is chosen for the whole buffer: the line feed if there is one anywhere, else
    // the carriage return. So a\r\nb splits at the line feed and a\rb at the carriage return, both
    // into a and b.
    char sep = memchr(buf, '\n', static_cast<size_t>(len)) ? '\n' : '\r';
    long long count = 0;
    for (long long i = 0; i < len; ++i) count += buf[i] == sep;
    // A text that does not end in a separator has one more line than separators: a\nb has one
    // separator and two lines, a\nb\n has two and also two lines. A buffer without a separator is
    // one line.
    if (count == 0 || buf[len - 1] != sep) ++count;
    ZOL_VPTR t = nullptr;
    auto* lines = reinterpret_cast<ZOL_STRING*>(ZOL_MakeTempVector(ZOL_TYP_STRING, count, 0, &t));
    long long start = 0, line = 0;
    auto take = [&](long long end) {
        char* text = buf + start;
        // With line feeds as separator a carriage return ends the text.
        if (sep == '\n') {
            char* cr = static_cast<char*>(memchr(text, '\r', static_cast<size_t>(end - start)));
            if (cr) *cr = 0;
        }
        ZOL_StrStore(&lines[line++], text);
    };
    for (long long i = 0; i < len && line < count; ++i) {
        // Two separators in a row make an empty line, so a\n\nb keeps its three lines and
        // positions match the response.
        if (buf[i] != sep) continue;
        buf[i] = 0;
        take(i);
        start = i + 1;
    }
    // A last line without separator ends at the buffer's terminating zero.
    if (line < count) take(len);
    return t;
}

// The upload buffer of PUT with BUFFER; 0 refuses. Copies are freed when the
// request is released.
int UrlSetFromBuffer(CCurl* eng, ZOL_VPTR v) {
    // Element size in bytes by type code; 0 marks a type that cannot be sent as raw bytes. The
    // range test below must come before the table is read.
    static const int kSize[16] = {0, 1, 2, 4, 4, 8, 0, 0, 0, 0, 0, 0, 2, 4, 8, 8};
    int type = v->type;
    bool numeric = type >= 0 && type < 16 && kSize[type] > 0;
    if (!(v->flags & ZOL_V_NOT_SCALAR)) {
        if (type == ZOL_TYP_STRING) {
            // The text is copied because a line feed is added, which the caller's string has no
            // room for: abc goes out as the 4 bytes abc\n. The terminating zero behind it is not
            // counted in the length.
            const char* s = StructText(v->value.str);
            size_t n = strlen(s);
            char* copy = static_cast<char*>(malloc(n + 2));
            if (!copy) return 0;
            nfbridge::AdoptScratch(copy);
            memcpy(copy, s, n);
            copy[n] = '\n';
            copy[n + 1] = 0;
            eng->CurlSetFromBufPtr(1, copy, static_cast<long long>(n + 1));
            return 1;
        }
        if (!numeric) return 0;
        // Numbers are sent as the bytes they have in memory, straight from the caller's variable.
        // The engine holds a borrowed pointer here, so the variable must stay in place until PUT
        // takes the pointer back.
        eng->CurlSetFromBufPtr(1, reinterpret_cast<char*>(&v->value), kSize[type]);
        return 1;
    }
    // Structures also carry the not-scalar flag, so they are refused before the value is read as
    // an array.
    if (v->flags & ZOL_V_STRUCT) _ZOL_URLError("Error: Data type not supported.");
    ZOL_ARRAY* a = v->value.arr;
    if (type == ZOL_TYP_STRING) {
        auto* strs = reinterpret_cast<ZOL_STRING*>(a->data);
        // An array whose first element is empty counts as no data, whatever follows it.
        if (a->n_elts < 1 || strs[0].slen == 0) return 0;
        // Each element needs its text plus a line feed: {"ab", "c"} gives 3 + 2 = 5 bytes, sent as
        // ab\nc\n. One byte more is allocated for the terminating zero. The second loop must take
        // the same lengths as this one, or the copy would leave the block.
        size_t total = 0;
        for (ZOL_MEMINT i = 0; i < a->n_elts; ++i) total += strlen(StructText(strs[i])) + 1;
        char* joined = static_cast<char*>(malloc(total + 1));
        if (!joined) return 0;
        nfbridge::AdoptScratch(joined);
        size_t at = 0;
        for (ZOL_MEMINT i = 0; i < a->n_elts; ++i) {
            const char* s = StructText(strs[i]);
            size_t n = strlen(s);
            memcpy(joined + at, s, n);
            at += n;
            joined[at++] = '\n';
        }
        joined[at] = 0;
        eng->CurlSetFromBufPtr(1, joined, static_cast<long long>(at));
        return 1;
    }
    if (!numeric) _ZOL_URLError("Error: Data type not supported.");
    // The array is not copied, so a large upload takes no second block of memory. Ten elements of
    // 4 bytes give a length of 40, counted in long long so that the product does not overflow an
    // int.
    eng->CurlSetFromBufPtr(1, reinterpret_cast<char*>(a->data), static_cast<long long>(a->n_elts) * kSize[type]);
    return 1;
}

// Response file name from FILENAME or the default, refused when it is too
// long (a cut name would write another file) or does not name a file.
void ResponseName(ZOL_VPTR filename, const char* fallback, const char* invalid, char* out, size_t size) {
    const char* name = fallback;
    bool given = false;
    if (filename) {
        const char* t = Text(filename);
        // An empty FILENAME is treated like one not given and falls back to the default name.
        if (*t) {
            name = t;
            given = true;
        }
    }
    if (strlen(name) > kMaxFileName) _ZOL_URLError("Error: Filename is too long.");
    // Only a name from the caller is checked, so the message about an invalid name cannot be
    // caused by the default.
    if (given && !CCurl::CurlContainsFilename(name)) _ZOL_URLError(invalid);
    // Expansion can make the name longer, so the length is tested again against the buffer by
    // CopyChecked. If expansion yields null, the name is used as it was given.
    const char* expanded = ZOL_FileUserExpandPath(name);
    CopyChecked(out, size, expanded ? expanded : name, "Error: Filename is too long.");
}

// Compares the first three letters without regard to case, so DELE a.txt passes as well as del
// a.txt.
bool IsCommandWord(const char* text) {
    static const char* const kWords[] = {"del", "cwd", "rmd", "mkd", "rnf", "rnt"};
    for (const char* w : kWords)
        if (strncasecmp(text, w, 3) == 0) return true;
    return false;
}

}  // namespace

// ---------------------------------------------------------------- INIT, CLEANUP

ZOL_VPTR ZOL_UrlInit(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(_ZOL_netfetch_msg_block, ZOL_MSG_INFO, nfbridge::kFunction, [&]() -> ZOL_VPTR {
        // The slot in the object holds the engine pointer as a 64-bit integer, with 0 for no
        // engine. The other methods reach the engine through it, so it must never keep the address
        // of a deleted one.
        ZOL_LONG64* slot = _ZOL_URLGetInstanceData(argv[0]);
        ZOL_HEAPVPTR hv = ZOL_HeapVarHashFind(argv[0]->value.hvid);
        if (hv) hv->flags |= ZOL_HV_FLAG_CORE;
        if (*slot) {
            // INIT called again: the engine it made before is not leaked.
            CCurl* old = reinterpret_cast<CCurl*>(*slot);
            *slot = 0;
            // The callback data is fetched through the engine, so it has to go before the engine
            // does.
            nfbridge::DeleteCallbackData(old->CurlGetCallbackData());
            nfbridge::DeleteEngine(old);
        }
        CCurl* eng = new (std::nothrow) CCurl();
        if (!eng) _ZOL_URLError("Error: new memory allocation on CCurl failed");
        *slot = reinterpret_cast<ZOL_LONG64>(eng);
        // The engine is already in the slot at this point. If a step from here on fails, the
        // object still owns it and CLEANUP can release it.
        char ca[1025];
        if (!nfbridge::DefaultCaBundle(ca, sizeof ca))
            throw CCurlException("Error: The path of the CA bundle file is too long.");
        eng->CurlSetSslCAInfo(ca);
        eng->CurlSetCallbackFunc(UrlCallback);
        ZOLNETURL_DATA* inst = _ZOL_URLStruct(argv[0]);
        // The old text is deleted before the new one is stored, which matters on a second INIT,
        // when the field already holds a port.
        ZOL_StrDelete(&inst->URL_PORT, 1);
        ZOL_StrStore(&inst->URL_PORT, "80");
        ZOL_StrDelete(&inst->URL_SCHEME, 1);
        ZOL_StrStore(&inst->URL_SCHEME, "http");
        // Comes after the defaults, so a port or scheme it sets is not overwritten by them.
        URLProcessSetProperties(argc, argv, argk, 1, slot);
        return ZOL_GettmpInt(1);
    });
}

void ZOL_UrlCleanup(int argc, ZOL_VPTR argv[], char* argk) {
    (void)argc;
    (void)argk;
    nfbridge::RunEntry(_ZOL_netfetch_msg_block, ZOL_MSG_LONGJMP, 0, [&]() -> ZOL_VPTR {
        ZOL_LONG64* slot = _ZOL_URLGetInstanceData(argv[0]);
        CCurl* eng = reinterpret_cast<CCurl*>(*slot);
        // Without an engine there is nothing to release, so CLEANUP may be called twice or after a
        // failed INIT.
        if (!eng) return nullptr;
        *slot = 0;
        nfbridge::DeleteCallbackData(eng->CurlGetCallbackData());
        // The engine can outlive this call, so it must not keep a pointer to the data just
        // deleted.
        eng->CurlSetCallbackData(0);
        // A request of this engine may be under way (CLEANUP from its status
        // function): the engine then goes when the request is released.
        nfbridge::DeleteEngine(eng);
        return nullptr;
    });
}

void ZOL_UrlCloseConnections(int argc, ZOL_VPTR argv[], char* argk) {
    (void)argc;
    (void)argk;
    nfbridge::RunEntry(_ZOL_netfetch_msg_block, ZOL_MSG_INFO, nfbridge::kRefuseBusy, [&]() -> ZOL_VPTR {
        _ZOL_URLEngine(_ZOL_URLGetInstanceData(argv[0]))->CurlCloseConnections();
        return nullptr;
    });
}

// ---------------------------------------------------------------- GET

ZOL_VPTR ZOL_UrlGet(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(
        _ZOL_netfetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction | nfbridge::kClaim, [&]() -> ZOL_VPTR {
            XferKw kw{};
            ZOLNETURL_DATA* inst = nullptr;
            CCurl* eng = Begin(argc, argv, argk, g_getKw, &kw, &inst);
            // STRING_ARRAY implies the buffer, since the lines are cut from the response in
            // memory. FILENAME is not looked at in that case.
            int strarr = Flag(kw.strarr);
            int toBuf = Flag(kw.buffer) || strarr;
            if (toBuf) eng->CurlSetToBuf(1);
            if (!toBuf) {
                char name[1025];
                ResponseName(kw.filename, "zol.dat", "Error: Filename does not appear to end with a valid filename.",
                             name, sizeof name);
                // The scheme is not known until the URL has been resolved below, so the name is
                // set for both protocols and the right one is read back afterwards.
                eng->CurlSetFileNameHttpGetRsp(name);
                eng->CurlSetFileNameFtpGetRsp(name);
            }
            char url[kMaxUrl + 1];
            if (kw.url) {
                UrlKeyword(kw.url, url, sizeof url);
                // Parsing fills the engine's scheme, host, port, path and query, which SchemeType
                // needs; the request itself is sent with the full text in url.
                eng->CurlParseURLSimple(url);
                // Credentials then come from the URL only.
                eng->CurlSetUser(nullptr);
                eng->CurlSetPasswd(nullptr);
            } else {
                CopyUrlParts(eng, inst, true);
                // The limit of 1024 is smaller than the buffer on purpose of the call: a URL built
                // from the object's properties may have 1023 characters, one from the URL keyword
                // up to kMaxUrl.
                eng->CurlBuildUrlRqSimple(url, 1024);
            }
            int scheme = SchemeType(eng);
            if (scheme != SCHEME_HTTP && scheme != SCHEME_FTP)
                throw CCurlException("Error: Scheme must be HTTP, HTTPS, FTP or FTPS.");
            bool ftp = scheme == SCHEME_FTP;
            nfbridge::Announce(eng, ftp ? "Sending Ftp Get Request: " : "Sending Http Get Request: ", url);
            eng->CurlProcessRequest(url, ftp ? RQ_FTP_GET : RQ_HTTP_GET);
            ZOL_VPTR result = nullptr;
            if (!toBuf) {
                // The name is read back from the engine after the request, and an empty one is
                // taken as a sign that no file was written.
                const char* name = ftp ? eng->CurlGetFileNameFtpGetRsp() : eng->CurlGetFileNameHttpGetRsp();
                if (!name || !*name)
                    throw CCurlException(ftp ? "Error: ftp request failed to get a file."
                                             : "Error: http request failed to get a file.");
                nfbridge::Announce(eng, ftp ? "Ftp Get response written to: " : "Http Get response written to: ",
                                   name);
                result = ZOL_StrToSTRING(name);
            } else {
                long long len = eng->CurlGetToBufLen();
                char* buf = eng->CurlGetToBuf();
                // An empty response is an error for GET into memory, unlike GETFTPDIRLIST, where
                // it gives an empty string.
                if (len == 0)
                    throw CCurlException(ftp ? "Error: ftp request failed to get data. Response buffer is empty."
                                             : "Error: http request failed to get data. Response buffer is empty.");
                if (!buf)
                    throw CCurlException(ftp ? "Error: ftp request failed to get data. Response buffer is null."
                                             : "Error: http request failed to get data. Response buffer is null.");
                if (strarr) {
                    result = UrlCreateStringArray(buf, len);
                    // The lines must be stored before this, as they were cut out of the response
                    // buffer itself.
                    eng->CurlReleaseToBuf();
                    nfbridge::Announce(eng, ftp ? "Ftp Get response written to a string array."
                                                : "Http Get response written to a string array.");
                } else {
                    // The response buffer itself becomes the byte vector when
                    // it fits the data closely: a large body is neither
                    // copied nor held twice.
                    ZOL_MEMINT n = static_cast<ZOL_MEMINT>(len);
                    // On success the buffer no longer belongs to the engine: the language frees it
                    // through FreeResponse, or the line below does if the import fails. Null means
                    // that the engine kept it, so buf is still valid in the other branch and is
                    // copied from there.
                    if (char* own = eng->CurlTakeToBuf()) {
                        result = ZOL_ImportArray(1, &n, ZOL_TYP_BYTE, reinterpret_cast<UCHAR*>(own), FreeResponse,
                                                 nullptr);
                        if (!result) FreeResponse(reinterpret_cast<UCHAR*>(own));
                    } else {
                        ZOL_VPTR t = nullptr;
                        // The vector is made before the response is released, and the release
                        // comes after the copy, so both blocks exist for a moment.
                        char* data = ZOL_MakeTempVector(ZOL_TYP_BYTE, n, 1, &t);
                        memcpy(data, buf, static_cast<size_t>(len));
                        eng->CurlReleaseToBuf();
                        result = t;
                    }
                    char msg[128];
                    snprintf(msg, sizeof msg, "%s%lld",
                             ftp ? "Ftp Get response written to a buffer. Buffer Length = "
                                 : "Http Get response written to a buffer. Buffer Length = ",
                             len);
                    nfbridge::Announce(eng, msg);
                }
            }
            nfbridge::Announce(eng, ftp ? "Ftp Get completed." : "Http Get completed.");
            if (kw.free_flag) ZOL_KWFree();
            return result ? result : ZOL_StrToSTRING("");
        });
}

// ---------------------------------------------------------------- PUT

ZOL_VPTR ZOL_UrlPut(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(
        _ZOL_netfetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction | nfbridge::kClaim, [&]() -> ZOL_VPTR {
            XferKw kw{};
            ZOLNETURL_DATA* inst = nullptr;
            CCurl* eng = Begin(argc, argv, argk, g_putKw, &kw, &inst);
            ZOL_VPTR data = argv[1];
            // BUFFER decides how the positional argument is read: as the data itself, or as the
            // name of the file to send.
            int fromBuf = Flag(kw.buffer);
            char sendName[kMaxFileName + 1];
            sendName[0] = 0;
            if (fromBuf) {
                if (!UrlSetFromBuffer(eng, data))
                    _ZOL_URLError("Error: Passed in data buffer is not a supported data type or is empty.");
            } else {
                const char* t = Text(data);
                if (!*t) _ZOL_URLError("Error: Passed in Filename arguement is empty.");
                CopyChecked(sendName, sizeof sendName, t, "Error: Filename is too long.");
                // sendName is declared outside this branch because it is used again in the status
                // messages further down and has to last through the request.
                eng->CurlSetFileToSend(sendName);
            }
            char rsp[1025];
            // Set before the request for HTTP and FTP alike, since the scheme is not known yet.
            // PUT writes the server's answer to a file even when the upload comes from memory.
            ResponseName(kw.filename, "PutRsp.dat",
                         "Error: Response_Filename does not appear to end with a valid filename.", rsp, sizeof rsp);
            eng->CurlSetFileNameHttpPutPostRsp(rsp);
            eng->CurlSetFileNameFtpRsp(rsp);
            // POST matters only for HTTP: it selects the request type and the messages, and the
            // FTP branch does not read it.
            int post = Flag(kw.post);
            char url[kMaxUrl + 1];
            if (kw.url) {
                UrlKeyword(kw.url, url, sizeof url);
                eng->CurlParseURLSimple(url);
            } else {
                CopyUrlParts(eng, inst, false);
                eng->CurlBuildUrlRqSimple(url, 1024);
            }
            int scheme = SchemeType(eng);
            const char* name = nullptr;
            if (scheme == SCHEME_HTTP) {
                nfbridge::Announce(eng, post ? "Sending Http Post Request. URL used: "
                                             : "Sending Http Put Request. URL used: ",
                                   url);
                if (fromBuf)
                    nfbridge::Announce(eng, "Pushing data buffer to Http server.");
                else
                    nfbridge::Announce(eng, "Pushing file to Http server: ", sendName);
                eng->CurlProcessRequest(url, post ? RQ_HTTP_POST : RQ_HTTP_PUT);
                name = eng->CurlGetFileNameHttpPutPostRsp();
                // Unlike GET, a missing response file is not an error here: the upload may have no
                // answer to store, and the method then returns an empty string.
                if (name && *name)
                    nfbridge::Announce(eng, post ? "A response to the Http Post request was written to:"
                                                 : "A response to the Http Put request was written to:",
                                       name);
                nfbridge::Announce(eng, post ? "Http Post completed." : "Http Put completed.");
            } else if (scheme == SCHEME_FTP) {
                nfbridge::Announce(eng, "Sending Ftp Put Request. URL used: ", url);
                if (fromBuf)
                    nfbridge::Announce(eng, "Pushing data buffer to Ftp server.");
                else
                    nfbridge::Announce(eng, "Pushing file to Ftp server: ", sendName);
                eng->CurlProcessRequest(url, RQ_FTP_PUT);
                name = eng->CurlGetFileNameFtpRsp();
                if (name && *name)
                    nfbridge::Announce(eng, "A response to the Ftp Put request was written to:", name);
                nfbridge::Announce(eng, "Ftp Put completed.");
            } else {
                throw CCurlException("Error: Scheme must be HTTP, HTTPS, FTP or FTPS.");
            }
            // The engine may still point into the caller's variable or at a scratch copy, neither
            // of which is sure to last beyond this call. If the request throws, Begin does the
            // same at the next call.
            eng->CurlSetFromBufPtr(0, nullptr, 0);
            if (kw.free_flag) ZOL_KWFree();
            return ZOL_StrToSTRING(name && *name ? name : "");
        });
}

// ---------------------------------------------------------------- GETFTPDIRLIST

ZOL_VPTR ZOL_UrlGetFtpDirList(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(
        _ZOL_netfetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction | nfbridge::kClaim, [&]() -> ZOL_VPTR {
            XferKw kw{};
            ZOLNETURL_DATA* inst = nullptr;
            CCurl* eng = Begin(argc, argv, argk, g_dirKw, &kw, &inst);
            eng->CurlSetFileNameFtpGetRsp("DirRsp.dat");
            int shortList = Flag(kw.shortList);
            // The listing is collected in memory and returned as lines; there is no keyword to
            // send it to a file of the caller's choice.
            eng->CurlSetToBuf(1);
            eng->CurlSetFtpDirListType(shortList ? 1 : 0);
            char url[kMaxUrl + 1];
            if (kw.url) {
                char given[kMaxUrl + 1];
                UrlKeyword(kw.url, given, sizeof given);
                // UrlKeyword has refused an empty text, so n is at least 1 and given[n - 1]
                // exists.
                size_t n = strlen(given);
                bool slash = given[n - 1] == '/';
                // Counts the slash that may still be added: 1022 characters ending in a slash
                // pass, while 1022 without one would become 1023 and are refused.
                if (n + (slash ? 0 : 1) > 1022)
                    _ZOL_URLError("Error: Unable to handle to request because it is too long");
                // The closing slash makes libcurl treat an FTP URL as a directory to list; without
                // it the last part would be fetched as a file.
                snprintf(url, sizeof url, slash ? "%s" : "%s/", given);
                eng->CurlParseURLSimple(given);
            } else {
                CopyServer(eng, inst);
                const char* path = StructText(inst->URL_PATH);
                char dir[kMaxFileName + 2];
                // An empty path has no last character to test, so it gets its own branch ahead of
                // path[n - 1].
                if (!*path) {
                    snprintf(dir, sizeof dir, "/");
                } else {
                    size_t n = strlen(path);
                    bool slash = path[n - 1] == '/';
                    if (n + (slash ? 0 : 1) > kMaxFileName)
                        _ZOL_URLError("Error: Unable to handle to request because it is too long");
                    // Path pub becomes pub/, and the build step puts its own slash between host
                    // and path, so the URL ends in /pub/.
                    snprintf(dir, sizeof dir, slash ? "%s" : "%s/", path);
                }
                eng->CurlSetPath(dir);
                eng->CurlSetQuery(StructText(inst->URL_QUERY));
                eng->CurlBuildUrlRqSimple(url, 1024);
            }
            if (SchemeType(eng) != SCHEME_FTP)
                throw CCurlException("Error: Scheme must be FTP or FTPS when calling the Directory method.");
            nfbridge::Announce(eng, "Sending Ftp Dir Request: ", url);
            eng->CurlProcessRequest(url, RQ_FTP_DIR);
            ZOL_VPTR result = nullptr;
            long long len = eng->CurlGetToBufLen();
            // A directory without entries is a valid answer, so no data gives an empty string.
            if (len == 0) {
                result = ZOL_StrToSTRING("");
            } else {
                if (!eng->CurlGetToBuf())
                    throw CCurlException("Error: failed to get directory info. Response buffer is null.");
                result = UrlCreateStringArray(eng->CurlGetToBuf(), len);
            }
            // Must follow the making of the array, which reads the buffer and writes zeros into
            // it.
            eng->CurlReleaseToBuf();
            nfbridge::Announce(eng, "Ftp Dir completed.");
            if (kw.free_flag) ZOL_KWFree();
            return result;
        });
}

// ---------------------------------------------------------------- FTPCOMMAND

ZOL_VPTR ZOL_UrlFtpCommand(int argc, ZOL_VPTR argv[], char* argk) {
    return nfbridge::RunEntry(
        _ZOL_netfetch_msg_block, ZOL_MSG_LONGJMP, nfbridge::kFunction | nfbridge::kClaim, [&]() -> ZOL_VPTR {
            XferKw kw{};
            ZOLNETURL_DATA* inst = nullptr;
            CCurl* eng = Begin(argc, argv, argk, g_cmdKw, &kw, &inst);
            ZOL_VPTR commands = argv[1];
            // Both names are set, but the result of the method does not depend on them: it is the
            // response header text returned at the end.
            eng->CurlSetFileNameHttpPutPostRsp("FtpCmdRsp.dat");
            eng->CurlSetFileNameFtpRsp("FtpCmdRsp.dat");
            char url[kMaxUrl + 1];
            char dirCmd[1023];
            dirCmd[0] = 0;
            const char* tooLong = "Error: Unable to handle to request because it is too long";
            if (kw.url) {
                UrlKeyword(kw.url, url, sizeof url);
                eng->CurlParseURLSimple(url);
                // The slash is searched behind the :// so that it is the one that ends the host.
                // With host h and path a/b the directory becomes the command cwd /a/b and the URL
                // is cut down to the host.
                const char* sep = strstr(url, "://");
                const char* third = sep ? strchr(sep + 3, '/') : nullptr;
                if (third) {
                    const char* path = eng->CurlGetPath();
                    if (path && *path) {
                        int n = snprintf(dirCmd, sizeof dirCmd, "cwd /%s", path);
                        // snprintf returns the length it needed, so a value of 1023 or more means
                        // a cut path. That would change into another directory, and the commands,
                        // deletions among them, would run there.
                        if (n < 0 || static_cast<size_t>(n) >= sizeof dirCmd) _ZOL_URLError(tooLong);
                    }
                    url[third - url] = 0;
                }
            } else {
                CopyServer(eng, inst);
                // Path and query are emptied so that the built URL stops at the host; the
                // directory travels in dirCmd instead.
                eng->CurlSetPath(nullptr);
                eng->CurlSetQuery(nullptr);
                eng->CurlBuildUrlRqSimple(url, 1024);
                const char* path = StructText(inst->URL_PATH);
                // The format below writes its own slash, so pub and /pub both give cwd /pub.
                if (*path == '/') ++path;
                if (*path) {
                    int n = snprintf(dirCmd, sizeof dirCmd, "cwd /%s", path);
                    if (n < 0 || static_cast<size_t>(n) >= sizeof dirCmd) _ZOL_URLError(tooLong);
                }
            }
            // Without a path the commands start from the root directory, so the first command
            // queued is a cwd in every case.
            if (!dirCmd[0]) snprintf(dirCmd, sizeof dirCmd, "cwd /");
            // Every command is checked before any is queued: a refused call
            // leaves no command behind for the next request.
            if (commands->type != ZOL_TYP_STRING) ZOL_MessageVE_REQSTR(commands, ZOL_MSG_LONGJMP);
            ZOL_MEMINT n = 1;
            // A scalar is handled as a list of one element, which lets the queueing loop serve
            // both forms.
            ZOL_STRING* list = &commands->value.str;
            if (commands->flags & ZOL_V_ARR) {
                n = commands->value.arr->n_elts;
                list = reinterpret_cast<ZOL_STRING*>(commands->value.arr->data);
                for (ZOL_MEMINT i = 0; i < n; ++i) {
                    const char* c = StructText(list[i]);
                    if (!*c) _ZOL_URLError("Error: Passed in Ftp Command array contains an empty string.");
                    if (strlen(c) <= 3) _ZOL_URLError("Error: Passed in Ftp Command arguement is not valid.");
                    if (!IsCommandWord(c)) _ZOL_URLError("Error: Passed in Ftp Command is not supported.");
                }
            } else {
                const char* c = StructText(*list);
                if (!*c) _ZOL_URLError("Error: Passed in Ftp Command arguement is empty.");
                if (!IsCommandWord(c)) _ZOL_URLError("Error: Passed in Ftp Command is not supported.");
            }
            // The engine's header list carries the FTP commands, so headers left from earlier
            // requests must go first or they would be sent as commands.
            eng->CurlResetHeaders();
            try {
                // The directory change is queued ahead of the caller's commands, so relative names
                // in them refer to the directory of the URL. The order of the array is kept, which
                // a rnf followed by its rnt depends on.
                eng->CurlAddHeader(dirCmd);
                for (ZOL_MEMINT i = 0; i < n; ++i) eng->CurlAddHeader(StructText(list[i]));
                if (SchemeType(eng) != SCHEME_FTP) throw CCurlException("Error: Scheme must be FTP or FTPS.");
            } catch (...) {
                // An error halfway through the loop would leave part of the list queued, so it is
                // emptied before the error is passed on.
                eng->CurlResetHeaders();
                throw;
            }
            nfbridge::Announce(eng, "Sending Ftp Cmd Request. URL used: ", url);
            try {
                eng->CurlProcessRequest(url, RQ_FTP_CMD);
            } catch (...) {
                eng->CurlResetHeaders();  // refused before sending: no command waits for the next request
                throw;
            }
            const char* name = eng->CurlGetFileNameFtpRsp();
            if (name && *name) nfbridge::Announce(eng, "A response to the Ftp Cmd request was written to:", name);
            nfbridge::Announce(eng, "Ftp Cmd completed, check return value for status.");
            if (kw.free_flag) ZOL_KWFree();
            // The caller gets the server's reply text as the status.
            return ZOL_StrToSTRING(eng->CurlGetRspHdr());
        });
}
