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
