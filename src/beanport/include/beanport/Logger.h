// Process-wide log sink of the JNI layer. Nothing logs until a program creates
// the instance; from then on accepted lines go to a file, a print function, or both.
#pragma once

#include <cstdarg>
#include <cstdio>

class Logger {
public:
    typedef void (*PrintFunc)(char* line);

    static const int OFF = 0;
    static const int FINEST = 2;
    static const int FINER = 4;
    static const int FINE = 5;
    static const int CONFIGFINE = 6;
    static const int CONFIG = 7;
    static const int INFO = 8;
    static const int WARNING = 9;
    static const int SEVERE = 10;
    static const int ALL = 11;

    static const int BUFF_SIZE = 1025;

    // The first call of either form creates the instance; later calls return it
    // and ignore their arguments. Not guarded: create it before other threads log.
    static Logger* Instance(PrintFunc printFunc, int threshold);
    static Logger* Instance(const char* path, int threshold);

    static void setPrintFunc(PrintFunc printFunc);

    static void severe(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void config(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void configfine(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void fine(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void finer(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static void finest(const char* format, ...) __attribute__((format(printf, 1, 2)));

    static void log(int level, const char* format, va_list args);
    void log_it(int level, const char* format, va_list args);

    static const char* getLevelName(int level);
    static int getLevelNumber(const char* name);

    static Logger* m_instance;

private:
    Logger(PrintFunc printFunc, int threshold);
    Logger(const char* path, int threshold);
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    FILE* m_file;
    PrintFunc m_printFunc;
    bool m_enabled;
    bool m_fileSinkOn;
    bool m_printSinkOn;
    int m_threshold;
};
