// Installation root, paths, the per-user application directory, file units
// and the small file services.
#include "fixture.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

using zoltest::CoreTest;
namespace fs = std::filesystem;

namespace {

// Fixture that gives each test an empty scratch directory of its own on top of the core set up by
// CoreTest. Tests build their paths from dir_ and need not remove what they create there.
class FileTest : public CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        // Process id and test name together keep parallel runs and neighbouring tests apart:
        // process 4242 running SmallFileServices gets zolfiles.4242.SmallFileServices.
        dir_ = fs::temp_directory_path() / ("zolfiles." + std::to_string(::getpid()) + "." +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so an aborted earlier run may have left a directory of this
        // name. Removing a path that does not exist is no error.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // This runs while a unit may still be open on a file in the directory; POSIX keeps an
        // unlinked file usable until its stream is closed.
        fs::remove_all(dir_);
        CoreTest::TearDown();
    }
    fs::path dir_;
};

TEST_F(FileTest, TheInstallationRootIsZolDir) {
    const char* root = std::getenv("ZOL_DIR");
    // The test stops here without the variable, since strlen and the std::string constructions
    // below are undefined for a null pointer.
    ASSERT_NE(root, nullptr) << "tests run with ZOL_DIR set";
    ZOL_STRING* s = ZOL_SysvDirFunc();
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->s, root);
    EXPECT_EQ(s->slen, int(std::strlen(root)));

    // Holds 1024 characters and the terminator; the check on long roots at the end of the test
    // relies on this size.
    char buf[1025] = {};
    const char* subdirs[] = {"bin", "bin.linux.x86_64"};
    // With the separator flag and an empty name and extension, the result is a directory path
    // ending in a slash, ready for a file name to be appended.
    ZOL_FilePathFromRoot(ZOL_FILEPATH_TERM_SEP, buf, s->s, "", "", 2, subdirs);
    EXPECT_EQ(std::string(buf), std::string(root) + "/bin/bin.linux.x86_64/");
    // Without the flag the name and extension close the path: /r, then bin and bin.linux.x86_64,
    // then file and .txt.
    ZOL_FilePathFromRoot(0, buf, "/r", "file", ".txt", 2, subdirs);
    EXPECT_STREQ(buf, "/r/bin/bin.linux.x86_64/file.txt");
    ZOL_FilePathFromRoot(ZOL_FILEPATH_TERM_SEP, buf, "", nullptr, nullptr, 0, nullptr);  // empty root: the installation's
    EXPECT_EQ(std::string(buf), std::string(root) + "/");
    const char* dicom[] = {"bin", "bin.linux.x86", "norlun"};
    // The result is checked on disk, so the tests need an installation that has this directory,
    // not just the variable.
    ZOL_FilePathFromRoot(ZOL_FILEPATH_TERM_SEP, buf, root, "", "", 3, dicom);
    EXPECT_TRUE(fs::is_directory(buf)) << buf;

    ZOL_FilePathFromDistBin(ZOL_FILEPATH_TERM_SEP, buf, "", 0);
    EXPECT_EQ(std::string(buf), std::string(root) + "/bin/bin.linux.x86_64/");
    EXPECT_TRUE(fs::exists(std::string(buf) + "libzol.so"));
    // The name decides the platform directory: norlun lies under bin.linux.x86, while the empty
    // name above gave bin.linux.x86_64.
    ZOL_FilePathFromDistBin(0, buf, "norlun", 0);
    EXPECT_EQ(std::string(buf), std::string(root) + "/bin/bin.linux.x86/norlun");

    // Long roots are cut at the buffer's size, terminated.
    std::string long_root(2000, 'x');
    ZOL_FilePathFromRoot(0, buf, long_root.c_str(), "f", "", 0, nullptr);
    // Of the 2000 characters 1024 remain, so buf[1024] is the terminator and the file name is cut
    // off altogether.
    EXPECT_EQ(std::strlen(buf), 1024u);
}

// Makes a temporary string that the caller releases with ZOL_Deltmp.
ZOL_VPTR str(const char* s) { return ZOL_StrToSTRING(s); }

TEST_F(FileTest, TheApplicationUserDirectoryIsCreatedWithItsReadme) {
    ::setenv("ZOL_APP_USER_DIR", dir_.c_str(), 1);
    // Of these seven strings the first and third become path components under the base, and the
    // fifth is the readme's text.
    ZOL_VPTR args[7] = {str("tavik"), str("OGC"), str("ogc_user_files_wcs"), str("ogc file store"),
                        str("\nThis directory is used to hold ogc related files.\n\n"), str("1.00"), str("100")};
    ZOL_VPTR r = ZOL_AppUserDir(7, args, nullptr);
    ASSERT_NE(r, nullptr);
    fs::path expect = dir_ / "tavik" / "ogc_user_files_wcs";
    EXPECT_EQ(std::string(ZOL_VarGetString(r)), expect.string());
    EXPECT_TRUE(fs::is_directory(expect));
    struct stat st;
    ASSERT_EQ(::stat(expect.c_str(), &st), 0);
    // Masking with 0777 drops the file type bits; what remains must grant access to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream readme(expect / "README.txt");
    std::string text((std::istreambuf_iterator<char>(readme)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("This directory is used to hold ogc related files."), std::string::npos);
    ZOL_Deltmp(r);
    // Again: the same directory, the readme untouched.
    r = ZOL_AppUserDir(7, args, nullptr);
    EXPECT_EQ(std::string(ZOL_VarGetString(r)), expect.string());
    ZOL_Deltmp(r);
    // Names that would leave the base are refused.
    for (const char* bad : {"..", "a/b", ""}) {
        // The good name is put back after each round, so the loop at the end releases each
        // original argument exactly once.
        ZOL_VPTR keep = args[2];
        args[2] = str(bad);
        EXPECT_EQ(ZOL_AppUserDir(7, args, nullptr), nullptr) << bad;
        ZOL_Deltmp(args[2]);
        args[2] = keep;
    }
    // The array still holds seven valid entries; the count of six alone makes the call fail.
    EXPECT_EQ(ZOL_AppUserDir(6, args, nullptr), nullptr);
    for (ZOL_VPTR a : args) ZOL_Deltmp(a);
    ::unsetenv("ZOL_APP_USER_DIR");
}

TEST_F(FileTest, FileUnitsGiveStdioStreams) {
    std::string path = (dir_ / "unit.bin").string();
    // ZOL_FILE_UNIT_NONE has two roles: as an argument it asks for a free unit, as a result it
    // means that the open failed.
    int unit = ZOL_FileOpenUnitBasic(ZOL_FILE_UNIT_NONE, path.c_str(), ZOL_FILE_WRITE, 0);
    ASSERT_NE(unit, ZOL_FILE_UNIT_NONE);
    ZOL_FILE_STAT* st = ZOL_FileStat(unit);
    ASSERT_NE(st, nullptr);
    ASSERT_NE(st->fptr, nullptr);
    // Close-on-exec keeps the descriptor from being inherited by programs the process starts.
    EXPECT_EQ(FD_CLOEXEC, ::fcntl(fileno(st->fptr), F_GETFD) & FD_CLOEXEC);
    std::fputs("0123456789", st->fptr);
    // Closing writes out the buffered digits, which the reopened unit below has to find.
    EXPECT_EQ(ZOL_FileCloseUnit(unit), 1);
    EXPECT_EQ(ZOL_FileStat(unit), nullptr);

    unit = ZOL_FileOpenUnitBasic(ZOL_FILE_UNIT_NONE, path.c_str(), ZOL_FILE_READ, 0);
    ASSERT_NE(unit, ZOL_FILE_UNIT_NONE);
    EXPECT_EQ(ZOL_FileSeekUnit(unit, 7), 1);
    // The digits sit at their own offsets, so the character at offset 7 is '7'.
    EXPECT_EQ(std::fgetc(ZOL_FileStat(unit)->fptr), '7');
    EXPECT_EQ(ZOL_FileStat(unit)->size, 10);
    // Left open: cleanup closes it (ASan would see the stream otherwise).

    EXPECT_EQ(ZOL_FileOpenUnitBasic(ZOL_FILE_UNIT_NONE, (dir_ / "none" / "x").c_str(), ZOL_FILE_READ, 0),
              ZOL_FILE_UNIT_NONE);
    // A failed open also fills the error state: the message code here and the errno value in
    // sys_code[0].
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), zol::kMsgFileOpen);
    EXPECT_EQ(ZOL_SysvErrorStateAddr()->sys_code[0], ENOENT);
    EXPECT_EQ(ZOL_FileOpenUnitBasic(unit, path.c_str(), ZOL_FILE_READ, 0), ZOL_FILE_UNIT_NONE);  // in use
}

// CLOSE, /ALL closes native code's units too and reports their data that
// could not be written.
TEST_F(FileTest, CloseAllReportsLostDataOfNativeUnits) {
    // /dev/full opens like any file but fails each write with ENOSPC.
    int unit = ZOL_FileOpenUnitBasic(ZOL_FILE_UNIT_NONE, "/dev/full", ZOL_FILE_WRITE, 0);
    ASSERT_NE(unit, ZOL_FILE_UNIT_NONE);
    // The four bytes fit in the stdio buffer, so the failure shows only when closing flushes them.
    std::fputs("lost", ZOL_FileStat(unit)->fptr);
    EXPECT_EQ(ZOL_ExecuteStr("CLOSE, /ALL"), zol::kMsgFile);
    const ZOL_STRING& msg = ZOL_SysvErrorStateAddr()->msg;
    // An empty message may have a null pointer, from which a std::string must not be built.
    EXPECT_NE(std::string(msg.s ? msg.s : "", msg.slen).find("No space left on device"), std::string::npos);
    // The unit is closed even though its data could not be written.
    EXPECT_EQ(ZOL_FileStat(unit), nullptr);
}

TEST_F(FileTest, SmallFileServices) {
    std::string a = (dir_ / "a.txt").string(), b = (dir_ / "b.txt").string();
    // The unnamed stream is destroyed at the end of the statement, so the content is on disk
    // before the next line looks for it.
    std::ofstream(a) << "content";
    EXPECT_EQ(ZOL_FileOpExists(a.c_str()), 1);
    EXPECT_EQ(ZOL_FileOpExists(b.c_str()), 0);
    EXPECT_EQ(ZOL_FileCopy(a.c_str(), b.c_str(), 0), 1);
    EXPECT_EQ(ZOL_FileCopy(a.c_str(), b.c_str(), 0), 0);  // exists, no OVERWRITE: reported
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), zol::kMsgFile);
    EXPECT_EQ(ZOL_FileCopy(a.c_str(), b.c_str(), 1), 1);
    EXPECT_EQ(ZOL_FileChmod(b.c_str(), 0666), 1);
    EXPECT_EQ(ZOL_SetEnv("ZOL_TEST_VAR=some value"), 1);
    EXPECT_STREQ(std::getenv("ZOL_TEST_VAR"), "some value");
    // An assignment with nothing before the equals sign is refused with 0.
    EXPECT_EQ(ZOL_SetEnv("=x"), 0);

    // HOME may be unset, and a std::string from a null pointer is undefined; the tilde check is
    // then skipped.
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty()) {
        EXPECT_EQ(std::string(ZOL_FileUserExpandPath("~/zol.dat")), home + "/zol.dat");
    }
    EXPECT_STREQ(ZOL_FileUserExpandPath("plain.dat"), "plain.dat");

    char full[1025];
    // The path is normalized and completed in one call: /tmp/../tmp/prog becomes /tmp/prog and
    // gains .pro.
    ASSERT_EQ(ZOL_GetFullFilePath("/tmp/../tmp/prog", full, ".pro", 1), 1);
    EXPECT_STREQ(full, "/tmp/prog.pro");

    ZOL_USER_INFO info;
    ZOL_GetUserInfo(&info);
    // Date and process id differ between runs, so only their lengths are checked.
    EXPECT_GT(std::strlen(info.date), 10u);
    EXPECT_GT(std::strlen(info.pid), 0u);
}

}  // namespace
