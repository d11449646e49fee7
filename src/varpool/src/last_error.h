// The last error of a varpool object: a status and its text.
#pragma once

#include <cstdarg>
#include <cstdio>

#define GMEM_ERR_LEN 2048

class LastError {
public:
    const char *GetLastError() const { return m_szErr; }

protected:
    void ClearError() {
        m_errno = 0;
        m_szErr[0] = '\0';
    }
    [[gnu::format(printf, 2, 3)]] void SetError(const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(m_szErr, sizeof m_szErr, fmt, ap);
        va_end(ap);
        m_errno = -1;
    }

    int m_errno = 0;
    char m_szErr[GMEM_ERR_LEN] = "";
};

// The same for an object shared by threads: each thread keeps its own status
// and text, so a caller reads what its own last call left, whatever other
// threads did since. The state is per thread, not per object: meant for the
// one process-wide registry.
class ThreadLastError {
public:
    const char *GetLastError() const { return State().text; }

protected:
    void ClearError() {
        State().code = 0;
        State().text[0] = '\0';
    }
    [[gnu::format(printf, 2, 3)]] void SetError(const char *fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(State().text, sizeof State().text, fmt, ap);
        va_end(ap);
        State().code = -1;
    }
    void SetErrno(int code) { State().code = code; }
    bool HasErrorText() const { return State().text[0] != '\0'; }

private:
    struct PerThread {
        int code = 0;
        char text[GMEM_ERR_LEN] = "";
    };
    static PerThread &State() {
        thread_local PerThread s;
        return s;
    }
};
