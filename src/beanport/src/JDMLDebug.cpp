#include "beanport/JDMLDebug.h"

#include <cstdarg>
#include <cstdio>

int JDMLDebug::g_logLevel = 0;

namespace {
const size_t kLineSize = 4096;

// Each call formats into its own buffer, so lines of different threads stay whole.
void formatAndWrite(const char* format, va_list args)
{
    try {
        char line[kLineSize];
        vsnprintf(line, sizeof line, format, args);
        JDMLDebug::debugPrintf(line);
    } catch (...) {
        // Tracing never fails its caller.
    }
}
}  // namespace

// The threshold is read by notice threads while the Java side may set it again.
int JDMLDebug::setLogLevel(int level)
{
    __atomic_store_n(&g_logLevel, level, __ATOMIC_RELAXED);
    return level;
}

void JDMLDebug::printDebug(int level, const char* format, ...)
{
    if (level > __atomic_load_n(&g_logLevel, __ATOMIC_RELAXED) || format == nullptr || format[0] == '\0')
        return;
    va_list args;
    va_start(args, format);
    formatAndWrite(format, args);
    va_end(args);
}

void JDMLDebug::printDebug(const char* format, ...)
{
    if (format == nullptr || format[0] == '\0')
        return;
    va_list args;
    va_start(args, format);
    formatAndWrite(format, args);
    va_end(args);
}

void JDMLDebug::debugPrintf(const char* text)
{
    if (text == nullptr || text[0] == '\0')
        return;
    try {
        char copy[kLineSize];
        snprintf(copy, sizeof copy, "%s", text);
        fputs(copy, stdout);
        fflush(nullptr);
    } catch (...) {
    }
}
