/*
 * Writes printf-style messages to a file, a print function or both, through one shared instance.
 * The first Instance call creates it and settles the threshold; later calls return the same object
 * and ignore their arguments. The level functions do nothing before that, and afterwards go
 * through log to log_it, which filters by level and formats the line.
 */
#include "beanport/Logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

Logger* Logger::m_instance = nullptr;

Logger* Logger::Instance(PrintFunc printFunc, int threshold)
{
    if (m_instance == nullptr)
        m_instance = new Logger(printFunc, threshold);
    return m_instance;
}

Logger* Logger::Instance(const char* path, int threshold)
{
    if (m_instance == nullptr)
        m_instance = new Logger(path, threshold);
    return m_instance;
}

Logger::Logger(PrintFunc printFunc, int threshold)
    : m_file(nullptr), m_printFunc(nullptr), m_enabled(false), m_fileSinkOn(false), m_printSinkOn(false),
      m_threshold(threshold)
{
    m_printFunc = printFunc;
    if (printFunc != nullptr) {
        m_enabled = true;
        m_printSinkOn = true;
    }
}

Logger::Logger(const char* path, int threshold)
    : m_file(nullptr), m_printFunc(nullptr), m_enabled(false), m_fileSinkOn(false), m_printSinkOn(false),
      m_threshold(threshold)
{
    // Returning early leaves m_enabled false, so log_it drops every message; the same holds when
    // the file cannot be opened.
    if (threshold <= 0 || path == nullptr)
        return;
    // Created or emptied, like fopen "w+", but with a fixed mode and closed on exec.
    int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    m_file = ::fdopen(fd, "w+");
    // A failed fdopen does not take over the descriptor, so it is closed by hand; after success it
    // belongs to m_file.
    if (m_file == nullptr) {
        ::close(fd);
        return;
    }
    m_enabled = true;
    m_fileSinkOn = true;
}

void Logger::setPrintFunc(PrintFunc printFunc)
{
    if (m_instance == nullptr)
        return;
    // Passing null stops the print output although m_printSinkOn stays set, because log_it tests
    // the pointer as well.
    m_instance->m_printFunc = printFunc;
    if (printFunc != nullptr)
        m_instance->m_printSinkOn = true;
}

#define LOGGER_LEVEL_OP(op, level)              \
    void Logger::op(const char* format, ...)    \
    {                                           \
        if (m_instance == nullptr)              \
            return;                             \
        va_list args;                           \
        va_start(args, format);                 \
        log(level, format, args);               \
        va_end(args);                           \
    }

LOGGER_LEVEL_OP(severe, SEVERE)
LOGGER_LEVEL_OP(warning, WARNING)
LOGGER_LEVEL_OP(info, INFO)
LOGGER_LEVEL_OP(config, CONFIG)
LOGGER_LEVEL_OP(configfine, CONFIGFINE)
LOGGER_LEVEL_OP(fine, FINE)
LOGGER_LEVEL_OP(finer, FINER)
LOGGER_LEVEL_OP(finest, FINEST)

void Logger::log(int level, const char* format, va_list args)
{
    if (m_instance == nullptr)
        return;
    m_instance->log_it(level, format, args);
}

void Logger::log_it(int level, const char* format, va_list args)
{
    if (!m_enabled)
        return;
    if (m_threshold == OFF)
        return;
    // ALL lets every level through; any other threshold is the lowest level written.
    if (m_threshold != ALL && level < m_threshold)
        return;
    if (format == nullptr)
        return;

    // Formatted once for both sinks, as a va_list cannot be read twice. Longer text is cut to
    // BUFF_SIZE - 1 characters.
    char line[BUFF_SIZE];
    vsnprintf(line, sizeof line, format, args);

    if (m_fileSinkOn && m_file != nullptr) {
        fputs(line, m_file);
        // Flushed after each line, so that a later crash of the process does not lose it.
        fflush(m_file);
    }
    if (m_printSinkOn && m_printFunc != nullptr)
        m_printFunc(line);
}

namespace {
struct LevelName {
    int level;
    const char* name;
};
const LevelName kLevels[] = {
    {Logger::OFF, "OFF"},           {Logger::FINEST, "FINEST"}, {Logger::FINER, "FINER"},
    {Logger::FINE, "FINE"},         {Logger::CONFIGFINE, "CONFIGFINE"},
    {Logger::CONFIG, "CONFIG"},     {Logger::INFO, "INFO"},     {Logger::WARNING, "WARNING"},
    {Logger::SEVERE, "SEVERE"},     {Logger::ALL, "ALL"},
};
}  // namespace

const char* Logger::getLevelName(int level)
{
    for (const LevelName& l : kLevels)
        if (l.level == level)
            return l.name;
    return "<error>";
}

// The comparison is exact, case included: "INFO" gives Logger::INFO, while "info" gives -1, as
// null does.
int Logger::getLevelNumber(const char* name)
{
    if (name == nullptr)
        return -1;
    for (const LevelName& l : kLevels)
        if (strcmp(l.name, name) == 0)
            return l.level;
    return -1;
}
