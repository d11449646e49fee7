// Server-side calls: plain descriptor reads and writes in the channel's layout.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "wire.h"

using namespace zolops;

extern "C" {

int ZOL_OPSCoreRead(int fd, void* addr, int n, ZOL_OPS_ERRSTATE* err) {
    // A negative n must be refused before the cast to size_t, which would turn -1 into a huge
    // length. A null addr is fine with n 0, because ReadAll then returns at once.
    if (n < 0 || (!addr && n > 0)) {
        SetErr(err, ZOL_OPS_ERR_BADARG);
        return 0;
    }
    return ReadAll(fd, addr, static_cast<size_t>(n), err) ? 1 : 0;
}

int ZOL_OPSCoreWrite(int fd, const void* addr, int n, ZOL_OPS_ERRSTATE* err) {
    if (n < 0 || (!addr && n > 0)) {
        SetErr(err, ZOL_OPS_ERR_BADARG);
        return 0;
    }
    // SIGPIPE is not held off here, so with the signal's default action a write to a pipe without
    // a reader ends the process instead of returning 0.
    return WriteAll(fd, addr, static_cast<size_t>(n), false, err) ? 1 : 0;
}

// size includes the terminator: with size 8 a text of 7 characters is stored, while one of 8 is
// read off the stream and refused.
int ZOL_OPSCoreReadString(int fd, char* buf, int size, ZOL_OPS_ERRSTATE* err) {
    if (!buf || size <= 0) {
        SetErr(err, ZOL_OPS_ERR_BADARG);
        return 0;
    }
    unsigned char hdr[4];
    if (!ReadAll(fd, hdr, 4, err)) return 0;
    uint32_t len = GetU32(hdr);
    // Nothing after the length is consumed in this case, so the descriptor is no longer at the
    // start of a message.
    if (len > kMaxWireString) {
        SetErr(err, ZOL_OPS_ERR_BADPROTOCOL);
        return 0;
    }
    if (len < static_cast<uint32_t>(size)) {
        if (!ReadAll(fd, buf, len, err)) return 0;
        buf[len] = '\0';
        return 1;
    }
    // Too long for the field: consume it so the stream stays in step, then refuse.
    char sink[512];
    // A length of 1300 is read as 512, 512 and 276, which takes no byte of the next message.
    while (len > 0) {
        uint32_t chunk = len < sizeof sink ? len : sizeof sink;
        if (!ReadAll(fd, sink, chunk, err)) return 0;
        len -= chunk;
    }
    buf[0] = '\0';
    SetErr(err, ZOL_OPS_ERR_STRTOOLONG);
    return 0;
}

int ZOL_OPSCoreWriteString(int fd, const char* text, int len, ZOL_OPS_ERRSTATE* err) {
    if (len < 0 || (!text && len > 0)) {
        SetErr(err, ZOL_OPS_ERR_BADARG);
        return 0;
    }
    Writer w;
    // The text "hi" goes out as the bytes 02 00 00 00 68 69; an empty text is just four zero
    // bytes.
    w.Str(std::string_view(text ? text : "", static_cast<size_t>(len)));
    return WriteAll(fd, w.Bytes().data(), w.Bytes().size(), false, err) ? 1 : 0;
}

int ZOL_OPSCoreSetCloseOnExec(int fd, ZOL_OPS_ERRSTATE* err) {
    int flags = fcntl(fd, F_GETFD);
    // F_SETFD replaces the whole flag set, so the current flags are read first and kept.
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) {
        SetSysErr(err, ZOL_OPS_ERR_BADARG, errno);
        return 0;
    }
    return 1;
}

int ZOL_OPSServerSendResponseCode(int fd, ZOL_OPS_RSP_T code, ZOL_OPS_ERRSTATE* err) {
    unsigned char b[4];
    PutU32(b, static_cast<uint32_t>(code));
    return WriteAll(fd, b, 4, false, err) ? 1 : 0;
}

// Sends nine bytes without padding: four for the code, one for the type, four for the system code.
int ZOL_OPSServerSendResponseErrstate(int fd, ZOL_OPS_ERR_T errcode, int syscode_type, int syscode,
                                      ZOL_OPS_ERRSTATE* err) {
    Writer w;
    w.U32(static_cast<uint32_t>(errcode));
    w.U8(static_cast<uint8_t>(syscode_type));
    w.U32(static_cast<uint32_t>(syscode));
    return WriteAll(fd, w.Bytes().data(), w.Bytes().size(), false, err) ? 1 : 0;
}

// On a mismatch the four bytes are already consumed, so the call cannot be repeated to test for
// another code.
int ZOL_OPSServerReadAnswerResponseCode(int fd, ZOL_OPS_RSP_T code, ZOL_OPS_ERRSTATE* err) {
    unsigned char b[4];
    if (!ReadAll(fd, b, 4, err)) return 0;
    if (GetU32(b) != static_cast<uint32_t>(code)) {
        SetErr(err, ZOL_OPS_ERR_BADPROTOCOL);
        return 0;
    }
    return 1;
}

int ZOL_OPSCoreResponseNeedsAnswer(ZOL_OPS_RSP_T code) {
    switch (code) {
        case ZOL_OPS_RSP_NOTICE_EXIT_CONFIRM:
        case ZOL_OPS_RSP_NOTICE_READIOLINE:
        case ZOL_OPS_RSP_NOTICE_READPROGLINE:
        case ZOL_OPS_RSP_NOTICE_GETKBRD:
        case ZOL_OPS_RSP_NOTICE_RESET_SESSION_CONFIRM:
        case ZOL_OPS_RSP_NOTICE_MODAL_MSG:
        case ZOL_OPS_RSP_NOTICE_MOREQUERY:
        // Only the code is visible here, not the client's options, so the result is 1 even if no
        // acknowledgement was asked for.
        case ZOL_OPS_RSP_NOTICE_SHOW_COMPILE_ERR:  // when the client asked for acknowledgements
            return 1;
        default:
            return 0;
    }
}

void ZOL_OPSCoreErrorBadprotocol(ZOL_OPS_ERRSTATE* err) { SetErr(err, ZOL_OPS_ERR_BADPROTOCOL); }

void ZOL_OPSCoreErrorNosyscode(ZOL_OPS_ERR_T code, ZOL_OPS_ERRSTATE* err) { SetErr(err, code); }

// errno is read inside this call, so it has to follow the failed call directly.
void ZOL_OPSCoreErrorSyscode(ZOL_OPS_ERR_T code, ZOL_OPS_ERRSTATE* err) { SetSysErr(err, code, errno); }

// Only reports on stderr and then returns; ending the process is left to the caller.
void ZOL_OPSCoreAbort(const char* progname, const ZOL_OPS_ERRSTATE* err) {
    char text[ZOL_OPS_ERRSTR_SIZE];
    char sys[ZOL_OPS_ERRSTR_SIZE];
    ZOL_OPSGetErrorString(err, text, sizeof text);
    if (err && err->syscode_type == ZOL_OPS_SYSCODE_ERRNO) {
        ZOL_OPSGetSyserrorString(err, sys, sizeof sys);
        fprintf(stderr, "%s: channel failure: %s (%s)\n", progname ? progname : "server", text, sys);
    } else {
        fprintf(stderr, "%s: channel failure: %s\n", progname ? progname : "server", text);
    }
    fflush(stderr);
}

}  // extern "C"
