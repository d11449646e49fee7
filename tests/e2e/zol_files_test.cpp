// Files the zol program writes under fixed names in the user's folders: a
// link planted at such a name is never followed, and the file is replaced
// whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "servers.h"
#include "zol_run.h"

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool IsRegular(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// PREF_SET /COMMIT with a link planted at the temporary name the commit used
// to write, or at the preference file itself.
TEST(ZolFiles, PreferenceCommitFollowsNoPlantedLink) {
    for (const char* planted : {"prefs.new", "prefs"}) {
        SCOPED_TRACE(planted);
        nftest::TempDir work;
        std::string user = work.File("user"), victim = work.File("victim");
        ASSERT_EQ(mkdir(user.c_str(), 0700), 0);
        nftest::WriteFile(victim, "VICTIM\n");
        chmod(victim.c_str(), 0644);
        ASSERT_EQ(symlink(victim.c_str(), (user + "/" + planted).c_str()), 0);

        e2e::Ran r = e2e::RunShellCollect("cd " + e2e::ShellQuote(work.Path()) + " && ZOL_APP_USER_DIR=" +
                                          e2e::ShellQuote(user) + " " + e2e::ShellQuote(e2e::ZolPath()) +
                                          " -e \"pref_set, 'ZOL_TMPDIR', '/var/tmp', /commit\" 2>&1");
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(nftest::ReadFile(victim), "VICTIM\n");
        EXPECT_EQ(ModeOf(victim), 0644u);
        ASSERT_TRUE(IsRegular(user + "/prefs"));
        EXPECT_EQ(nftest::ReadFile(user + "/prefs"), "ZOL_TMPDIR=/var/tmp\n");
        EXPECT_EQ(ModeOf(user + "/prefs"), 0600u);
        // nothing left beside the preference file (and a link planted elsewhere)
        for (const auto& e : fs::directory_iterator(user)) {
            std::string name = e.path().filename();
            EXPECT_TRUE(name == "prefs" || name == planted) << name;
        }
        // a new session reads what was committed
        r = e2e::RunShellCollect("ZOL_APP_USER_DIR=" + e2e::ShellQuote(user) + " " + e2e::ShellQuote(e2e::ZolPath()) +
                                 " -e \"print, pref_get('ZOL_TMPDIR')\" 2>&1");
        EXPECT_EQ(r.out, "/var/tmp\n");
    }
}

}  // namespace
