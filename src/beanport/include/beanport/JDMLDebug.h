// Level-gated trace lines on standard output. A line of level L is written when
// L is at most the threshold that the Java side sets at initialisation.
#pragma once

class JDMLDebug {
public:
    static int g_logLevel;

    static int setLogLevel(int level);
    // Whether a line of this level is written now.
    static bool enabled(int level) { return level <= __atomic_load_n(&g_logLevel, __ATOMIC_RELAXED); }
    static void printDebug(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Always written: failure reports.
    static void printDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void debugPrintf(const char* text);
};
