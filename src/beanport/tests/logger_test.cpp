// The Logger is one instance per process, so each scenario runs in its own child.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "beanport/Logger.h"
#include "beanport/cJBJNI.h"

namespace {

// Filled by collect inside the child that EXPECT_EXIT starts. The parent's copy stays empty, so no
// scenario has to clear it before counting lines.
std::vector<std::string> g_lines;
// Copies the text into a std::string, so a stored line doesn't depend on the caller's buffer
// afterwards.
void collect(char* line) { g_lines.emplace_back(line); }

std::string tempPath(const char* tag)
{
    // The process id keeps simultaneous runs from sharing a file. The scenarios call this inside
    // the child, so the name carries the child's id.
    return std::string(::testing::TempDir()) + "beanport_logger_" + tag + "_" + std::to_string(getpid());
}

std::string readFile(const std::string& path)
{
    // A file that can't be opened yields an empty string, the same as an empty file; use exists()
    // to tell the two apart.
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// For use inside the child, where only the exit status decides the result: status 1 fails the
// parent's ExitedWithCode(0). _exit skips exit handlers and stdio flushing, but stderr is
// unbuffered, so the message still gets out.
#define REQUIRE(cond)                                          \
    do {                                                       \
        if (!(cond)) {                                         \
            fprintf(stderr, "failed: %s line %d\n", #cond, __LINE__); \
            _exit(1);                                          \
        }                                                      \
    } while (0)

// One call per level, from highest to lowest, so the number of collected lines shows where the
// threshold cut.
void allEight()
{
    Logger::severe("a\n");
    Logger::warning("b\n");
    Logger::info("c\n");
    Logger::config("d\n");
    Logger::configfine("e\n");
    Logger::fine("f\n");
    Logger::finer("g\n");
    Logger::finest("h\n");
}

}  // namespace

TEST(Logger, NothingIsWrittenBeforeAnInstanceExists)
{
    EXPECT_EXIT(
        {
            allEight();
            cJBExceptJNIFailure e("%s", "NewStringUTF");
            REQUIRE(Logger::m_instance == nullptr);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Logger, ThresholdsSelectTheLevelsWritten)
{
    struct Row {
        int threshold;
        size_t expected;
    };
    // Levels at or above the threshold pass: WARNING is 9, which lets 9 and 10 through, hence 2.
    // The end values break that ordering: OFF is 0 yet passes nothing, and ALL is 11 yet passes
    // all eight.
    for (Row row : {Row{Logger::FINEST, 8}, Row{Logger::SEVERE, 1}, Row{Logger::WARNING, 2},
                    Row{Logger::OFF, 0}, Row{Logger::ALL, 8}}) {
        EXPECT_EXIT(
            {
                Logger::Instance(collect, row.threshold);
                allEight();
                REQUIRE(g_lines.size() == row.expected);
                _exit(0);
            },
            ::testing::ExitedWithCode(0), "")
            << "threshold " << row.threshold;
    }
}

TEST(Logger, LevelNineIsDroppedAtThresholdTen)
{
    EXPECT_EXIT(
        {
            Logger::Instance(collect, Logger::SEVERE);
            Logger::warning("dropped\n");
            Logger::severe("kept %d\n", 10);
            REQUIRE(g_lines.size() == 1 && g_lines[0] == "kept 10\n");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Logger, FileSinkWritesLinesAsTheyStandAndIsNotReopened)
{
    // The argument "%d%s" must come out verbatim, which would fail if the finished text were used
    // as a format again. The file is read while the logger still exists, so lines must reach it
    // without waiting for shutdown. Unlinking before the comparison leaves no file behind on a
    // mismatch.
    EXPECT_EXIT(
        {
            std::string path = tempPath("file");
            std::string other = tempPath("other");
            Logger* first = Logger::Instance(path.c_str(), Logger::FINEST);
            REQUIRE(first != nullptr);
            Logger::severe("100%% sure %s\n", "%d%s");
            Logger::finest("second\n");
            REQUIRE(Logger::Instance(other.c_str(), Logger::FINEST) == first);
            REQUIRE(!exists(other));
            std::string text = readFile(path);
            ::unlink(path.c_str());
            REQUIRE(text == "100% sure %d%s\nsecond\n");
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Logger, PathWithThresholdZeroStaysDisabled)
{
    // Installing a print function afterwards must not revive logging, because the threshold of 0
    // still applies.
    EXPECT_EXIT(
        {
            std::string path = tempPath("zero");
            Logger::Instance(path.c_str(), 0);
            REQUIRE(!exists(path));
            Logger::setPrintFunc(collect);
            allEight();
            REQUIRE(g_lines.empty());
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Logger, LongMessagesAreCut)
{
    // Of 3000 characters, 1024 arrive, not counting the terminating null.
    EXPECT_EXIT(
        {
            Logger::Instance(collect, Logger::FINEST);
            std::string big(3000, 'y');
            Logger::severe("%s", big.c_str());
            REQUIRE(g_lines.size() == 1 && g_lines[0].size() == 1024);
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Logger, LevelNamesAndNumbers)
{
    struct Row {
        int level;
        const char* name;
    };
    const Row rows[] = {{0, "OFF"},        {2, "FINEST"}, {4, "FINER"},   {5, "FINE"},    {6, "CONFIGFINE"},
                        {7, "CONFIG"},     {8, "INFO"},   {9, "WARNING"}, {10, "SEVERE"}, {11, "ALL"}};
    for (const Row& r : rows) {
        EXPECT_STREQ(r.name, Logger::getLevelName(r.level));
        EXPECT_EQ(r.level, Logger::getLevelNumber(r.name));
    }
    // 1 and 3 are gaps inside the range; -1 and 12 lie just outside it.
    for (int bad : {1, 3, -1, 12})
        EXPECT_STREQ("<error>", Logger::getLevelName(bad)) << bad;
    // Lookup is case-sensitive: "FINE" gives 5, "fine" gives -1. Failure can't be 0, since that is
    // OFF.
    EXPECT_EQ(-1, Logger::getLevelNumber("fine"));
    EXPECT_EQ(-1, Logger::getLevelNumber(""));
    EXPECT_EQ(-1, Logger::getLevelNumber(nullptr));
}

TEST(RefTracker, ShowHangingReferencesPrintsOneLine)
{
    // The ten registrations, which reuse one address, add nothing to the output: the tracker and
    // the static cJBJNI call print one fixed line each.
    testing::internal::CaptureStdout();
    cJBJNIRefTracker tracker;
    for (int i = 0; i < 5; ++i) {
        tracker.addLocalRef(&i, "test");
        tracker.addMemoryRef(&i, "allocate");
    }
    tracker.showHangingReferences();
    cJBJNI::showHangingReferences();
    EXPECT_EQ("showHangingRefs\nshowHangingRefs\n", testing::internal::GetCapturedStdout());
}
