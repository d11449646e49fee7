/*
 * Turns an error state into readable text in a buffer the caller owns. Both entry points take
 * their wording from one switch of string literals. The second adds the system's message and
 * number when the state carries an errno, and otherwise hands over to the first. Text that does
 * not fit is cut by snprintf, which still terminates it.
 */
#include <stdio.h>
#include <string.h>

#include "zolops/zol_ops.h"

namespace {

// Gives nullptr for a code without an entry, which leaves the wording for unknown values to each
// caller.
const char* ErrText(ZOL_OPS_ERR_T code) {
    switch (code) {
        case ZOL_OPS_ERR_NONE: return "No error.";
        case ZOL_OPS_ERR_READ: return "Reading from the OPS channel failed.";
        case ZOL_OPS_ERR_WRITE: return "Writing to the OPS channel failed.";
        case ZOL_OPS_ERR_EOF: return "The OPS channel was closed by the other side (the process is gone).";
        case ZOL_OPS_ERR_PIPE: return "Could not create the OPS channel pipes.";
        case ZOL_OPS_ERR_FORK: return "Could not create the OPS server process.";
        case ZOL_OPS_ERR_EXEC: return "Could not run the OPS server program.";
        case ZOL_OPS_ERR_NOSERVER: return "The OPS server program 'proxrun' was not found.";
        case ZOL_OPS_ERR_BADPROTOCOL: return "OPS channel protocol error.";
        case ZOL_OPS_ERR_INITFAIL: return "The interpreter in the OPS server failed to start.";
        case ZOL_OPS_ERR_BADARG: return "Invalid argument to an OPS channel call.";
        case ZOL_OPS_ERR_STRTOOLONG: return "Text exceeds the maximum length of its OPS channel field.";
        case ZOL_OPS_ERR_ABORTMODE: return "The OPS channel was shut down (abort mode).";
        case ZOL_OPS_ERR_CNTGETMEM: return "Could not get memory.";
        case ZOL_OPS_ERR_NOXDATA: return "No further OPS response data is pending.";
        case ZOL_OPS_ERR_UNEXPECTED: return "Unexpected OPS response code.";
        case ZOL_OPS_ERR_FILE: return "Could not open the file for the OPS server's output.";
        case ZOL_OPS_ERR_TIMEOUT: return "The OPS server did not answer in time.";
        case ZOL_OPS_ERR_BADCMDPARAM: return "Bad OPS command parameter.";
        case ZOL_OPS_ERR_EXITSEEN: return "The interpreter in the OPS server has exited.";
        case ZOL_OPS_ERR_UNIXCNTCRETHR: return "Could not create a thread.";
        case ZOL_OPS_ERR_NOTSUPPORTED: return "The OPS server does not support this command.";
        default: break;
    }
    return nullptr;
}

}  // namespace

extern "C" {

const char* ZOL_OPSGetErrorString(const ZOL_OPS_ERRSTATE* err, char* buf, int size) {
    if (!buf || size <= 0) return buf;
    if (!err) {
        snprintf(buf, static_cast<size_t>(size), "%s", "No error state.");
        return buf;
    }
    const char* t = ErrText(err->errcode);
    if (t)
        snprintf(buf, static_cast<size_t>(size), "%s", t);
    else
        snprintf(buf, static_cast<size_t>(size), "Unknown OPS channel error %d.", static_cast<int>(err->errcode));
    return buf;
}

const char* ZOL_OPSGetSyserrorString(const ZOL_OPS_ERRSTATE* err, char* buf, int size) {
    if (!buf || size <= 0) return buf;
    // A null err also goes this way, since the called function has a text for it.
    if (!err || err->syscode_type != ZOL_OPS_SYSCODE_ERRNO) return ZOL_OPSGetErrorString(err, buf, size);
    char sys[256];
    // This is the GNU form of strerror_r: the text it returns may be a constant string instead of
    // sys, so only s may be printed.
    const char* s = strerror_r(err->syscode, sys, sizeof sys);
    const char* t = ErrText(err->errcode);
    // "No error." in front of an errno would contradict it, so that code gives the system message
    // alone, as an unknown code does. A failed read with EIO gives "Reading from the OPS channel
    // failed. Input/output error (errno 5)."
    if (t && err->errcode != ZOL_OPS_ERR_NONE)
        snprintf(buf, static_cast<size_t>(size), "%s %s (errno %d).", t, s, err->syscode);
    else
        snprintf(buf, static_cast<size_t>(size), "%s (errno %d).", s, err->syscode);
    return buf;
}

}  // extern "C"
