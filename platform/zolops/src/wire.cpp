/*
 * Moves whole blocks of bytes over descriptors and records failures in the caller's error state.
 * Both transfer functions loop until the full count is done, so true means every byte went
 * through. Success leaves the error state as it was, and a null state is accepted.
 */
#include "wire.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

namespace zolops {

void ClearErr(ZOL_OPS_ERRSTATE* err) {
    if (!err) return;
    err->errcode = ZOL_OPS_ERR_NONE;
    err->syscode_type = ZOL_OPS_SYSCODE_NONE;
    err->syscode = 0;
}

// Clears the system code too, so an errno from an earlier failure cannot appear beside the new
// code.
void SetErr(ZOL_OPS_ERRSTATE* err, ZOL_OPS_ERR_T code) {
    if (!err) return;
    err->errcode = code;
    err->syscode_type = ZOL_OPS_SYSCODE_NONE;
    err->syscode = 0;
}

void SetSysErr(ZOL_OPS_ERRSTATE* err, ZOL_OPS_ERR_T code, int errnum) {
    if (!err) return;
    err->errcode = code;
    err->syscode_type = ZOL_OPS_SYSCODE_ERRNO;
    err->syscode = errnum;
}

namespace {

bool WriteLoop(int fd, const char* p, size_t n, int* errnum) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            *errnum = errno;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t n, bool guard_sigpipe, ZOL_OPS_ERRSTATE* err) {
    // Checked first so that a zero-length write without a descriptor fails as well.
    if (fd < 0) {
        SetSysErr(err, ZOL_OPS_ERR_WRITE, EBADF);
        return false;
    }
    int errnum = 0;
    bool ok;
    if (!guard_sigpipe) {
        ok = WriteLoop(fd, static_cast<const char*>(data), n, &errnum);
    } else {
        sigset_t pipe_set, old_set, pending;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        sigpending(&pending);
        // Standard signals do not queue, so a SIGPIPE that was already pending could not be told
        // from a new one and must be left alone.
        const bool was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
        ok = WriteLoop(fd, static_cast<const char*>(data), n, &errnum);
        if (!ok && errnum == EPIPE && !was_pending) {
            // Consume the SIGPIPE this write raised before unblocking.
            struct timespec zero = {0, 0};
            // The zero timeout only polls: if no SIGPIPE is pending, the call fails with EAGAIN
            // and the loop ends.
            while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    }
    if (!ok) SetSysErr(err, ZOL_OPS_ERR_WRITE, errnum);
    return ok;
}

bool ReadAll(int fd, void* data, size_t n, ZOL_OPS_ERRSTATE* err) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = read(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            SetSysErr(err, ZOL_OPS_ERR_READ, errno);
            return false;
        }
        // End of file after 3 of 4 bytes is a failure too.
        if (r == 0) {
            SetErr(err, ZOL_OPS_ERR_EOF);
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

}  // namespace zolops
