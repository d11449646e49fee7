// The bridge driving real server processes (proxrun) through the C interface:
// start, statements, output order, errors, abort, shared servers, shutdown,
// and the loss of either side.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "bml_fixture.h"
#include "bml_objclass.h"
#include "client_values.h"
#include "testsupport/ChildServers.h"

namespace {

// Server processes whose parent is this test, zombies included.
std::vector<testsupport::ChildProc> Servers() { return testsupport::ChildServers(); }

std::set<std::string> OpenFds() {
    std::set<std::string> fds;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return fds;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char link[512] = "";
        std::string p = std::string("/proc/self/fd/") + e->d_name;
        ssize_t n = readlink(p.c_str(), link, sizeof link - 1);
        if (n > 0) link[n] = '\0';
        // The directory listing itself is open while we read it.
        if (strstr(link, "/proc/") && strstr(link, "/fd")) continue;
        fds.insert(std::string(e->d_name) + " " + link);
    }
    closedir(d);
    return fds;
}

// This process's variable segments.
std::vector<std::string> Segments(int pid = getpid()) {
    std::vector<std::string> out;
    std::string prefix = "_GMEM$" + std::to_string(pid) + "$";
    DIR* d = opendir("/dev/shm");
    if (!d) return out;
    while (dirent* e = readdir(d))
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.push_back(e->d_name);
    closedir(d);
    return out;
}

// A process that ended without its teardown (killed, or exited with a server
// still in use) leaves its segments; a test process later given its id would
// count them as its own. They go before any test runs.
[[maybe_unused]] const bool g_leftoversRemoved = [] {
    for (const std::string& n : Segments()) shm_unlink(("/" + n).c_str());
    return true;
}();

// Identities ("pipe:[n]") of the pipes open in a process, by descriptor.
std::map<int, std::string> PipesOf(int pid) {
    std::map<int, std::string> out;
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char link[256] = "";
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), link, sizeof link - 1);
        if (n > 0) link[n] = '\0';
        if (strncmp(link, "pipe:", 5) == 0) out[atoi(e->d_name)] = link;
    }
    closedir(d);
    return out;
}

bool Alive(int pid) {
    char path[64], buf[512];
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = fopen(path, "r");
    if (!f) return false;
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char* rp = strrchr(buf, ')');
    return rp && rp[2] != 'Z' && rp[2] != 'X';
}

std::vector<std::string> Texts() {
    std::vector<std::string> t;
    for (auto& o : g_col.Outputs()) t.push_back(o.text);
    return t;
}

struct ImsCall {
    ZOL_BML_COOKIE_T cookie;
    long msg;
    std::string arg;
};
std::vector<ImsCall> g_ims;
extern "C" void TestImsCB(ZOL_BML_COOKIE_T cookie, long msg, int argc, ZOL_VPTR* argv) {
    std::string arg;
    if (argc > 0 && argv[0] && argv[0]->type == ZOL_TYP_STRING && argv[0]->value.str.s)
        arg.assign(argv[0]->value.str.s, static_cast<size_t>(argv[0]->value.str.slen));
    g_ims.push_back({cookie, msg, arg});
}

class OpsTest : public BmlTest {
protected:
    void SetUp() override {
        m_fds = OpenFds();
        g_col.Clear();
        ZOL_BML_RegisterOutputCallback(TestOutputCB);
    }
    ZOL_BML_COOKIE_T Start(const char* name) {
        ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess(name, nullptr);
        if (c > 0) Keep(c);
        return c;
    }
    // A started server wrapper of class EXCHOBJ that finds the class; 0 on failure.
    ZOL_BML_COOKIE_T ObjectServer(const char* name) {
        ZOL_BML_COOKIE_T c = ZOL_BML_RegisterWrapper("EXCHOBJ", BML_CONTROL_OUTPROC, name);
        EXPECT_GT(c, 0) << LastError();
        if (c <= 0) return 0;
        Keep(c);
        EXPECT_EQ(ZOL_BML_StartZOLInstance(c), 0) << LastError();
        std::string path = "!PATH = '" + ClassDir() + ":' + !PATH";
        EXPECT_EQ(ZOL_BML_ExecuteString(c, path.c_str()), 0) << LastError();
        return HasFailure() ? 0 : c;
    }
    void Release(ZOL_BML_COOKIE_T c) {
        ZOL_BML_DestroyZOLProcess(c);
        Forget(c);
    }
    // Nothing of any server is left: process, descriptor or segment.
    void ExpectNothingLeft() {
        EXPECT_TRUE(Servers().empty());
        EXPECT_TRUE(Segments().empty());
        EXPECT_EQ(OpenFds(), m_fds);
    }
    std::set<std::string> m_fds;
};

}  // namespace

TEST_F(OpsTest, StatementsRunInTheServerWithOutputBeforeTheReply) {
    ZOL_BML_COOKIE_T c = Start("Ops_Basic");
    ASSERT_GT(c, 0) << LastError();
    auto servers = Servers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(Segments().size(), 1u);
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "PRINT, 'one'"), 0) << LastError();
    // Delivered before the statement returned.
    EXPECT_EQ(Texts(), std::vector<std::string>{"one\n"});
    g_col.Clear();
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "FOR i = 1, 2000 DO PRINT, 'line' + STRTRIM(i, 2)"), 0) << LastError();
    std::string all;
    for (auto& t : Texts()) all += t;
    std::string want;
    for (int i = 1; i <= 2000; ++i) want += "line" + std::to_string(i) + "\n";
    EXPECT_EQ(all, want);
    // State lives in the server between statements.
    g_col.Clear();
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "a = 6 * 7"), 0) << LastError();
    EXPECT_TRUE(Texts().empty());
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "PRINT, a"), 0) << LastError();
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_NE(Texts()[0].find("42"), std::string::npos);
    ASSERT_EQ(ZOL_BML_EndTransaction(c), 0);
    Release(c);
    ExpectNothingLeft();
}

TEST_F(OpsTest, ErrorsCarryTheInterpretersCodeAndTextAndAreCleared) {
    ZOL_BML_COOKIE_T c = Start("OPS_ERR");
    ASSERT_GT(c, 0) << LastError();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    int code = 0;
    int rc = ZOL_BML_ExecuteString(c, "y = undefined_zz + 1");
    EXPECT_LT(rc, 0);
    std::string text = LastError(&code);
    EXPECT_EQ(code, rc);
    EXPECT_NE(text.find("UNDEFINED_ZZ"), std::string::npos) << text;
    rc = ZOL_BML_ExecuteString(c, "MESSAGE, 'custom failure'");
    EXPECT_LT(rc, 0);
    EXPECT_NE(LastError().find("custom failure"), std::string::npos) << LastError();
    // The server's error state was reset: the next statement succeeds.
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "z = 2"), 0) << LastError();
    ZOL_BML_EndTransaction(c);
    Release(c);
    ExpectNothingLeft();
}

TEST_F(OpsTest, AbortEndsALongStatementAndTheServerGoesOn) {
    ZOL_BML_COOKIE_T c = Start("OPS_ABORT");
    ASSERT_GT(c, 0) << LastError();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    std::atomic<int> rc{1};
    std::thread t([&] { rc = ZOL_BML_ExecuteString(c, "WHILE 1 DO a = 1"); });
    usleep(300000);
    auto t0 = Clock::now();
    EXPECT_EQ(ZOL_BML_Abort(c), 0);
    t.join();
    EXPECT_LT(MsSince(t0), 5000);
    EXPECT_EQ(rc.load(), BML_ZOL_ABORTED);
    g_col.Clear();
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "PRINT, 'after'"), 0) << LastError();
    EXPECT_EQ(Texts(), std::vector<std::string>{"after\n"});
    ZOL_BML_EndTransaction(c);
    Release(c);
    ExpectNothingLeft();
}

TEST_F(OpsTest, TwoWrappersOfOneNameShareOneServer) {
    ZOL_BML_COOKIE_T a = Start("ops_shared");
    ASSERT_GT(a, 0) << LastError();
    ZOL_BML_COOKIE_T b = Start("OPS_SHARED");
    ASSERT_GT(b, 0) << LastError();
    ASSERT_EQ(Servers().size(), 1u);
    EXPECT_EQ(Segments().size(), 1u);
    ASSERT_EQ(ZOL_BML_ExecuteString(a, "shared_v = 17"), 0) << LastError();
    ASSERT_EQ(ZOL_BML_BeginTransaction(b), 0);
    ASSERT_EQ(ZOL_BML_ExecuteString(b, "PRINT, shared_v"), 0) << LastError();
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_NE(Texts()[0].find("17"), std::string::npos);
    ZOL_BML_EndTransaction(b);
    // The first release leaves the server to the second wrapper.
    Release(a);
    ASSERT_EQ(Servers().size(), 1u);
    EXPECT_EQ(ZOL_BML_ExecuteString(b, "shared_v = shared_v + 1"), 0) << LastError();
    Release(b);
    ExpectNothingLeft();
}

TEST_F(OpsTest, WrappersOfOneNameStartedTogetherShareOneServer) {
    ZOL_BML_COOKIE_T cookies[4] = {};
    std::vector<std::thread> starters;
    for (auto& ck : cookies)
        starters.emplace_back([&ck] { ck = ZOL_BML_CreateZOLProcess("OPS_RACE", nullptr); });
    for (auto& t : starters) t.join();
    for (auto ck : cookies) {
        ASSERT_GT(ck, 0);
        Keep(ck);
    }
    EXPECT_EQ(Servers().size(), 1u);
    EXPECT_EQ(Segments().size(), 1u);
    for (auto ck : cookies) Release(ck);
    ExpectNothingLeft();
}

TEST_F(OpsTest, KilledServerFailsTheWaitingStatementAndANewWrapperStartsAnew) {
    ZOL_BML_COOKIE_T c = Start("OPS_VICTIM");
    ASSERT_GT(c, 0) << LastError();
    auto servers = Servers();
    ASSERT_EQ(servers.size(), 1u);
    const int victim = servers[0].pid;
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    std::atomic<int> rc{1};
    std::thread t([&] { rc = ZOL_BML_ExecuteString(c, "WHILE 1 DO a = 1"); });
    usleep(300000);
    kill(victim, SIGKILL);
    t.join();
    int code = 0;
    std::string text = LastError(&code);
    // End of file on the channel: its error code minus 3000.
    EXPECT_EQ(rc.load(), 3 - 3000) << text;
    EXPECT_EQ(code, rc.load());
    EXPECT_FALSE(text.empty());
    // The child is reaped at once.
    EXPECT_TRUE(Servers().empty());

    EXPECT_EQ(ZOL_BML_ExecuteString(c, "b = 1"), -1);
    EXPECT_EQ(LastError(&code), "OPS server is gone.  Cannot execute command.");
    EXPECT_EQ(code, -1);
    ZOL_BML_EndTransaction(c);

    ZOL_BML_COOKIE_T d = Start("ops_victim");
    ASSERT_GT(d, 0) << LastError();
    servers = Servers();
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_NE(servers[0].pid, victim);
    g_col.Clear();
    ASSERT_EQ(ZOL_BML_BeginTransaction(d), 0);
    EXPECT_EQ(ZOL_BML_ExecuteString(d, "PRINT, 'fresh'"), 0) << LastError();
    EXPECT_EQ(Texts(), std::vector<std::string>{"fresh\n"});
    ZOL_BML_EndTransaction(d);
    Release(c);
    Release(d);
    ExpectNothingLeft();
}

// Killed while nothing waits: the response thread finds the channel broken.
TEST_F(OpsTest, KilledIdleServerIsSetAsideAndReaped) {
    ZOL_BML_COOKIE_T c = Start("OPS_IDLE_VICTIM");
    ASSERT_GT(c, 0) << LastError();
    auto servers = Servers();
    ASSERT_EQ(servers.size(), 1u);
    kill(servers[0].pid, SIGKILL);
    auto t0 = Clock::now();
    while (!Servers().empty() && MsSince(t0) < 5000) usleep(10000);
    EXPECT_TRUE(Servers().empty());  // reaped without any call of the client
    int code = 0;
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "b = 1"), -1);
    EXPECT_EQ(LastError(&code), "OPS server is gone.  Cannot execute command.");
    EXPECT_EQ(code, -1);
    ZOL_BML_COOKIE_T d = Start("OPS_IDLE_VICTIM");
    ASSERT_GT(d, 0) << LastError();
    EXPECT_EQ(ZOL_BML_ExecuteString(d, "b = 1"), 0) << LastError();
    Release(d);
    Release(c);
    ExpectNothingLeft();
}

TEST_F(OpsTest, ServerExitIsReportedAndLaterStatementsFail) {
    BML_INIT_DATA init;
    memset(&init, 0, sizeof init);
    init.options = BML_INIT_OPT_CONTEXT;
    init.context = BML_INIT_CTX_OPSDLM;
    ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess("OPS_EXITS", &init);
    ASSERT_GT(c, 0) << LastError();
    Keep(c);
    g_ims.clear();
    ZOL_BML_RegisterIMSCallback(c, TestImsCB, BML_IMS_OPS_EXIT);
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    int code = 0;
    int rc = ZOL_BML_ExecuteString(c, "EXIT");
    ASSERT_EQ(g_ims.size(), 1u);
    EXPECT_EQ(g_ims[0].cookie, c);
    EXPECT_EQ(g_ims[0].msg, BML_IMS_OPS_EXIT);
    EXPECT_EQ(g_ims[0].arg, "OPS_EXITS");
    EXPECT_EQ(rc, -(BML_OPS_NOTIFICATION_BASE + 1)) << LastError(&code);
    EXPECT_EQ(LastError(), "OPS server process 'OPS_EXITS' has aborted.");
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "b = 1"), -1);
    ZOL_BML_EndTransaction(c);
    EXPECT_TRUE(Servers().empty());
    Release(c);
    ExpectNothingLeft();
}

TEST_F(OpsTest, MissingServerProgramFailsWithItsName) {
    BML_INIT_DATA init;
    memset(&init, 0, sizeof init);
    init.options = BML_INIT_OPT_OPSEXE_DIR;
    init.opsexe_dir = const_cast<char*>("/nonexistent/zol/bin");
    int code = 0;
    EXPECT_EQ(ZOL_BML_CreateZOLProcess("OPS_NONE", &init), -1);
    std::string text = LastError(&code);
    EXPECT_EQ(code, -3000);
    EXPECT_NE(text.find("'proxrun'"), std::string::npos) << text;
    ExpectNothingLeft();
}

namespace {
// Starts the test client with one argument; its pid, and in *fd the read
// end of its standard output.
pid_t SpawnTestClient(const char* arg, int* fd) {
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t client = fork();
    if (client < 0) {
        close(out[0]);
        close(out[1]);
        return -1;
    }
    if (client == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        execl(OPS_TEST_CLIENT, OPS_TEST_CLIENT, arg, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    *fd = out[0];
    return client;
}

// Runs the test client; returns its pid and the server pid it printed.
pid_t RunTestClient(const char* arg, int* server) {
    int out[2];
    pid_t client = SpawnTestClient(arg, &out[0]);
    if (client < 0) return -1;
    char buf[64] = "";
    ssize_t n = 0, got;
    while (n < static_cast<ssize_t>(sizeof buf) - 1 &&
           (got = read(out[0], buf + n, sizeof buf - 1 - n)) > 0) {
        n += got;
        if (memchr(buf, '\n', static_cast<size_t>(n))) break;
    }
    close(out[0]);
    *server = atoi(buf);
    return client;
}

// Runs the test client in one of its release modes; a hang is ended after
// the time-out and reported as such.
std::string RunReleaseMode(const char* mode) {
    int out[2];
    pid_t client = SpawnTestClient(mode, &out[0]);
    if (client < 0) return "no client";
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    std::string text;
    auto t0 = Clock::now();
    int status = 0;
    pid_t r = 0;
    while ((r = waitpid(client, &status, WNOHANG)) == 0 && MsSince(t0) < 60000) {
        char buf[256];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
        usleep(20000);
    }
    if (r == 0) {
        kill(client, SIGKILL);
        waitpid(client, nullptr, 0);
        text = "hung";
    } else {
        char buf[256];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    }
    close(out[0]);
    for (const std::string& n : Segments(client)) shm_unlink(("/" + n).c_str());
    return text;
}
}  // namespace

// Releasing a wrapper never waits for a server's threads under the facade
// mutex, and a callback on one of those threads may destroy the last wrapper
// of its own server: the release then finishes on a thread of its own.
TEST_F(OpsTest, ReleasesThatWaitForServerThreadsCannotDeadlock) {
    for (const char* mode : {"--release-during-output", "--destroy-from-output", "--destroy-on-server-gone"})
        EXPECT_EQ(RunReleaseMode(mode), "ok\n") << mode;
}

// The server ends, and removes the segments the killed client made: the main
// one and a 100 MB one of a fetch still in progress.
TEST_F(OpsTest, KilledClientTakesItsServerAndSegmentsAlong) {
    int server = 0;
    pid_t client = RunTestClient("--big", &server);
    ASSERT_GT(client, 0);
    struct Guard {
        pid_t pid;
        ~Guard() {
            for (const std::string& n : Segments(pid)) shm_unlink(("/" + n).c_str());
        }
    } guard{client};
    std::vector<std::string> held = Segments(client);
    EXPECT_EQ(held.size(), 2u);
    off_t largest = 0;
    for (const std::string& n : held) {
        struct stat st;
        if (stat(("/dev/shm/" + n).c_str(), &st) == 0) largest = std::max(largest, st.st_size);
    }
    EXPECT_GE(largest, off_t(100000000));
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    ASSERT_GT(server, 0);
    auto t0 = Clock::now();
    while (Alive(server) && MsSince(t0) < 8000) usleep(50000);
    bool gone = !Alive(server);
    if (!gone) kill(server, SIGKILL);
    EXPECT_TRUE(gone);
    EXPECT_LT(MsSince(t0), 6000);
    EXPECT_EQ(Segments(client), std::vector<std::string>());
}

// A client at start removes segments named after ended processes, when they
// are plainly ours (our user, mode 0600, held by nobody); a segment named
// after a live process, or of another kind, stays.
TEST_F(OpsTest, ClientStartRemovesSegmentsOfEndedProcesses) {
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    ASSERT_GT(ended, 0);
    waitpid(ended, nullptr, 0);
    pid_t live = fork();
    if (live == 0) {
        pause();
        _exit(0);
    }
    ASSERT_GT(live, 0);
    auto name = [](pid_t pid, int k) { return "_GMEM$" + std::to_string(pid) + "$" + std::to_string(k); };
    const std::string stale = name(ended, 2), foreign = name(ended, 3), held = name(ended, 4),
                      alive = name(live, 2);
    struct Guard {
        std::vector<std::string> names;
        pid_t live;
        ~Guard() {
            for (const std::string& n : names) shm_unlink(("/" + n).c_str());
            kill(live, SIGKILL);
            waitpid(live, nullptr, 0);
        }
    } guard{{stale, foreign, held, alive}, live};
    auto plant = [](const std::string& n, mode_t mode) {
        int fd = shm_open(("/" + n).c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd < 0) return -1;
        fchmod(fd, mode);
        if (write(fd, "left over", 9) != 9) {
            close(fd);
            return -1;
        }
        return fd;
    };
    for (auto [n, mode] : {std::pair{stale, mode_t(0600)}, {foreign, mode_t(0644)}, {alive, mode_t(0600)}}) {
        int fd = plant(n, mode);
        ASSERT_GE(fd, 0) << n;
        close(fd);
    }
    const int heldFd = plant(held, 0600);  // open here: someone still uses it
    ASSERT_GE(heldFd, 0);

    int server = 0;
    pid_t client = RunTestClient("--wait", &server);
    ASSERT_GT(client, 0);
    kill(client, SIGKILL);
    waitpid(client, nullptr, 0);
    close(heldFd);
    auto exists = [](const std::string& n) {
        struct stat st;
        return stat(("/dev/shm/" + n).c_str(), &st) == 0;
    };
    EXPECT_FALSE(exists(stale));
    EXPECT_TRUE(exists(foreign));
    EXPECT_TRUE(exists(held));
    EXPECT_TRUE(exists(alive));
    auto t0 = Clock::now();
    while (server > 0 && Alive(server) && MsSince(t0) < 8000) usleep(50000);
    for (const std::string& n : Segments(client)) shm_unlink(("/" + n).c_str());
}

// Segments under this process's id that it did not create were left by an
// ended process with the same id: one of ours (our user, mode 0600, held by
// nobody) is replaced; any other is left as it is and the next name is tried.
TEST_F(OpsTest, StaleSegmentUnderOurIdIsReplaced) {
    ZOL_BML_COOKIE_T c = Start("OPS_STALE_A");
    ASSERT_GT(c, 0) << LastError();
    std::vector<std::string> segs = Segments();
    ASSERT_EQ(segs.size(), 1u);
    const std::string prefix = "_GMEM$" + std::to_string(getpid()) + "$";
    const int used = atoi(segs[0].c_str() + prefix.size());
    Release(c);
    ASSERT_TRUE(Segments().empty());

    auto plant = [&](int k, mode_t mode) {
        const std::string shm = "/" + prefix + std::to_string(k);
        int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, mode);
        if (fd < 0) return false;
        fchmod(fd, mode);  // past the umask
        bool ok = write(fd, "left over", 9) == 9;
        close(fd);
        return ok;
    };
    struct Guard {
        std::string prefix;
        ~Guard() {
            for (int k = 0; k < 64; ++k) shm_unlink(("/" + prefix + std::to_string(k)).c_str());
        }
    } guard{prefix};
    // The next name is someone else's kind of file, the ones after it stale
    // segments of ours: every name the bridge may try is taken.
    ASSERT_TRUE(plant(used + 1, 0644));
    for (int k = used + 2; k <= used + 6; ++k) ASSERT_TRUE(plant(k, 0600));

    c = Start("OPS_STALE_B");
    ASSERT_GT(c, 0) << LastError();
    const std::string foreign = prefix + std::to_string(used + 1);
    const std::string replaced = prefix + std::to_string(used + 2);
    struct stat st;
    ASSERT_EQ(stat(("/dev/shm/" + foreign).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 9);
    // Variables cross through it both ways.
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ZOL_VARIABLE v = Long(1234);
    ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "X", &v), 0) << LastError();
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "X = X + 1"), 0) << LastError();
    ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "X");
    ASSERT_NE(got, nullptr) << LastError();
    EXPECT_EQ(got->type, ZOL_TYP_LONG);
    EXPECT_EQ(got->value.l, 1235);
    ZOL_BML_EndTransaction(c);
    // The bridge's segment took the stale one's name and is a fresh one.
    ASSERT_EQ(stat(("/dev/shm/" + replaced).c_str(), &st), 0);
    EXPECT_GT(st.st_size, 9);
    Release(c);
    // Its own segment is gone with it; what it did not take stays.
    EXPECT_NE(stat(("/dev/shm/" + replaced).c_str(), &st), 0);
    EXPECT_EQ(stat(("/dev/shm/" + foreign).c_str(), &st), 0);
}

// A client that returns from main without releasing anything exits cleanly
// and its server goes with it.
TEST_F(OpsTest, ClientLeavingWithoutReleaseEndsItsServer) {
    int server = 0;
    pid_t client = RunTestClient("--leave", &server);
    ASSERT_GT(client, 0);
    int status = -1;
    auto t0 = Clock::now();
    pid_t r;
    while ((r = waitpid(client, &status, WNOHANG)) == 0 && MsSince(t0) < 10000) usleep(20000);
    if (r == 0) {
        kill(client, SIGKILL);
        waitpid(client, &status, 0);
    }
    EXPECT_EQ(r, client) << "the client hung on its way out";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_GT(server, 0);
    while (Alive(server) && MsSince(t0) < 10000) usleep(20000);
    bool gone = !Alive(server);
    if (!gone) kill(server, SIGKILL);
    EXPECT_TRUE(gone);
}

TEST_F(OpsTest, ServersInheritNoDescriptorOfTheClient) {
    ZOL_BML_COOKIE_T a = Start("OPS_FD_A");
    ASSERT_GT(a, 0) << LastError();
    ZOL_BML_COOKIE_T b = Start("OPS_FD_B");
    ASSERT_GT(b, 0) << LastError();
    auto servers = Servers();
    ASSERT_EQ(servers.size(), 2u);
    std::set<std::string> mine;
    for (auto& [fd, id] : PipesOf(getpid())) mine.insert(id);
    for (const testsupport::ChildProc& s : servers) {
        auto theirs = PipesOf(s.pid);
        // Descriptors 0 to 5 are the channel; nothing else of this process
        // (event pipes, the other server's channel) reached the server.
        for (auto& [fd, id] : theirs) {
            if (fd <= 5) continue;
            EXPECT_EQ(mine.count(id), 0u) << "server " << s.pid << " fd " << fd << " " << id;
        }
        for (int fd = 0; fd <= 5; ++fd) EXPECT_EQ(mine.count(theirs[fd]), 1u) << "fd " << fd;
    }
    Release(a);
    Release(b);
    ExpectNothingLeft();
}

// A server program that takes the start-up data and ends without answering:
// the start fails with the channel's error after the channel exists, and
// leaves nothing behind; the name can be started again.
TEST_F(OpsTest, StartThatFailsAfterTheChannelExistsReleasesEverything) {
    char dir[] = "/tmp/ops_fake_XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string prog = std::string(dir) + "/proxrun";
    FILE* f = fopen(prog.c_str(), "w");
    ASSERT_TRUE(f);
    fputs("#!/bin/sh\nsleep 0.2\nexit 3\n", f);
    fclose(f);
    chmod(prog.c_str(), 0700);
    BML_INIT_DATA init;
    memset(&init, 0, sizeof init);
    init.options = BML_INIT_OPT_OPSEXE_DIR;
    init.opsexe_dir = dir;
    int code = 0;
    EXPECT_EQ(ZOL_BML_CreateZOLProcess("OPS_FAKE", &init), -1);
    std::string text = LastError(&code);
    EXPECT_EQ(code, 3 - 3000) << text;  // end of file on the channel
    EXPECT_FALSE(text.empty());
    unlink(prog.c_str());
    rmdir(dir);
    ExpectNothingLeft();

    ZOL_BML_COOKIE_T c = Start("OPS_FAKE");
    ASSERT_GT(c, 0) << LastError();
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "x = 1"), 0) << LastError();
    Release(c);
    ExpectNothingLeft();
}

// The server's variable segments go with its session: the next statement's
// reply brings a new segment.
TEST_F(OpsTest, SessionResetOnTheServerRemapsTheSegment) {
    IZOLInteractive* ia = Ia();
    ZOL_BML_COOKIE_T c = Start("OPS_RESET");
    ASSERT_GT(c, 0) << LastError();
    auto before = Segments();
    ASSERT_EQ(before.size(), 1u);
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    char* stamp = nullptr;
    ASSERT_EQ(ia->ExecuteString(c, ".RESET_SESSION", &stamp), 0) << LastError();
    ASSERT_EQ(ia->ExecuteString(c, "x = 1", &stamp), 0) << LastError();
    auto after = Segments();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]);
    // Under the development context the wrapper is the interactive client,
    // whose statements go into the recall buffer with their stamp.
    ASSERT_TRUE(stamp);
    EXPECT_NE(std::string(stamp), "");
    // The server maps the new segment: unmapping it there works.
    EXPECT_EQ(ZOL_BML_ExecuteString(c, ("gmem_unmap, '" + after[0] + "'").c_str()), 0) << LastError();
    EXPECT_EQ(ZOL_BML_ExecuteString(c, ("gmem_map, '" + after[0] + "', 36864LL, /hidden").c_str()), 0)
        << LastError();
    ZOL_BML_EndTransaction(c);
    Release(c);
    ExpectNothingLeft();
}

// Capture to a file: no output thread, statements never wait for output, and
// the text lands in the file.
TEST_F(OpsTest, OutputCapturedToAFileBypassesTheCallbacks) {
    char path[] = "/tmp/ops_capture_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    BML_INIT_DATA init;
    memset(&init, 0, sizeof init);
    init.options = BML_INIT_OPT_CAPTURE;
    init.capture.std_out = BML_INIT_CAPTURE_STDOUT_FILE;
    init.capture.file_name = path;
    ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess("OPS_TOFILE", &init);
    ASSERT_GT(c, 0) << LastError();
    Keep(c);
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "PRINT, 'into the file'"), 0) << LastError();
    ZOL_BML_EndTransaction(c);
    EXPECT_TRUE(Texts().empty());
    Release(c);
    FILE* f = fopen(path, "r");
    ASSERT_TRUE(f);
    char buf[256] = "";
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    unlink(path);
    EXPECT_NE(std::string(buf, n).find("into the file\n"), std::string::npos) << std::string(buf, n);
    ExpectNothingLeft();
}

// A client object's wrapper locks routines as in process: EXIT is refused by
// the server's interpreter, which goes on.
TEST_F(OpsTest, ClientObjectWrapperLocksExitOnTheServer) {
    ZOL_BML_COOKIE_T c = ZOL_BML_RegisterWrapper(nullptr, BML_CONTROL_OUTPROC, "ops_locked");
    ASSERT_GT(c, 0) << LastError();
    Keep(c);
    ASSERT_EQ(ZOL_BML_StartZOLInstance(c), 0) << LastError();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    EXPECT_LT(ZOL_BML_ExecuteString(c, "EXIT"), 0);
    EXPECT_NE(LastError().find("EXIT"), std::string::npos) << LastError();
    EXPECT_EQ(Servers().size(), 1u);
    // The interpreter's message came out on the server's error output.
    EXPECT_EQ(Texts(), std::vector<std::string>{"% Routine EXIT is disabled.\n"});
    g_col.Clear();
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "PRINT, 'still here'"), 0) << LastError();
    EXPECT_EQ(Texts(), std::vector<std::string>{"still here\n"});
    ZOL_BML_EndTransaction(c);
    Release(c);
    ExpectNothingLeft();
}

// Asynchronous commands run on a server like in process: completion, an
// error with its text, and an abort of a long one.
TEST_F(OpsTest, AsynchronousCommandsOnAServer) {
    ZOL_BML_COOKIE_T c = Start("OPS_ACM");
    ASSERT_GT(c, 0) << LastError();
    int tag = 0;
    ZOL_BML_ACM_RegisterCmdDoneCallback(c, TestDoneCB, &tag);
    struct Case {
        const char* stmt;
        int status;
        const char* text;  // part of the error text
    };
    const Case cases[] = {
        {"acm_v = 3", BML_ACM_COMPLETED, ""},
        {"acm_w = undefined_acm + 1", BML_ACM_TERMINATEDWITHERROR, "UNDEFINED_ACM"},
        {"WHILE 1 DO spin = 1", BML_ACM_ABORTED, "Command aborted."},
    };
    size_t n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stmt);
        ZOL_BML_COOKIE_T acm = 0;
        ASSERT_EQ(ZOL_BML_ACM_ExecuteString(c, k.stmt, &acm), 0) << LastError();
        if (k.status == BML_ACM_ABORTED) {
            usleep(300000);
            EXPECT_EQ(ZOL_BML_ACM_Abort(c, acm), 0) << LastError();
        }
        ASSERT_TRUE(g_col.WaitDones(++n));
        auto d = g_col.Dones().back();
        EXPECT_EQ(d.acm, acm);
        EXPECT_EQ(d.status, k.status);
        EXPECT_NE(d.text.find(k.text), std::string::npos) << d.text;
    }
    g_col.Clear();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "PRINT, acm_v"), 0) << LastError();
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_NE(Texts()[0].find("3"), std::string::npos);
    ZOL_BML_EndTransaction(c);
    Release(c);
    ExpectNothingLeft();
}

// ---------------------------------------------------------------- variables through the segment

namespace {

size_t ElemSize(int type) {
    switch (type) {
        case ZOL_TYP_BYTE:
            return 1;
        case ZOL_TYP_INT:
        case ZOL_TYP_UINT:
            return 2;
        case ZOL_TYP_LONG:
        case ZOL_TYP_ULONG:
        case ZOL_TYP_FLOAT:
            return 4;
        case ZOL_TYP_DCOMPLEX:
            return 16;
        default:
            return 8;
    }
}

std::string Text(const ZOL_VARIABLE* v) {
    if (!v || v->type != ZOL_TYP_STRING || !v->value.str.s) return "<none>";
    return std::string(v->value.str.s, static_cast<size_t>(v->value.str.slen));
}

const int kNumericTypes[] = {ZOL_TYP_BYTE,   ZOL_TYP_INT,     ZOL_TYP_LONG,     ZOL_TYP_FLOAT,
                             ZOL_TYP_DOUBLE, ZOL_TYP_COMPLEX, ZOL_TYP_DCOMPLEX, ZOL_TYP_UINT,
                             ZOL_TYP_ULONG,  ZOL_TYP_LONG64,  ZOL_TYP_ULONG64};

}  // namespace

TEST_F(OpsTest, ScalarsAndStringsTravelThroughTheSegmentBitForBit) {
    ZOL_BML_COOKIE_T c = Start("Ops_Scalars");
    ASSERT_GT(c, 0) << LastError();
    for (int type : kNumericTypes) {
        // Patterns that catch a lost byte, a sign or a float turned into text.
        const uint64_t pats[] = {0x0ull, ~0ull, 0x8000000000000000ull, 0x7FF8000000ABCDEFull,
                                 0x0123456789ABCDEFull};
        for (uint64_t p : pats) {
            ZOL_VARIABLE v{};
            v.type = static_cast<UCHAR>(type);
            memcpy(&v.value, &p, sizeof p);
            if (type == ZOL_TYP_DCOMPLEX) v.value.dcmp.i = -0.0;
            if (type == ZOL_TYP_FLOAT || type == ZOL_TYP_COMPLEX) {
                uint32_t f = static_cast<uint32_t>(p >> 32) | 1u;  // no NaN payload lost to a quiet bit
                memcpy(&v.value, &f, 4);
            }
            ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "S", &v), 0) << type << ": " << LastError();
            ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "S");
            ASSERT_NE(got, nullptr) << type << ": " << LastError();
            EXPECT_EQ(got->type, type);
            EXPECT_FALSE(got->flags & ZOL_V_ARR);
            EXPECT_EQ(memcmp(&got->value, &v.value, ElemSize(type)), 0) << type << " " << std::hex << p;
        }
    }
    for (const char* s : {"", "it's", "say \"x\" and 'y'", "a;b & c"}) {
        ZOL_VARIABLE v{};
        v.type = ZOL_TYP_STRING;
        v.value.str.s = const_cast<char*>(s);
        v.value.str.slen = static_cast<ZOL_STRING_SLEN_T>(strlen(s));
        ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "T", &v), 0) << s << ": " << LastError();
        EXPECT_EQ(Text(ZOL_BML_GetZOLVariable(c, "T")), s);
    }
    // Kinds the segment does not carry are refused with their type's name
    // and the server client's code.
    struct {
        const char* stmt;
        const char* text;
    } refused[] = {
        {"U = {a:1}", "Unsupported data type: ZOL_TYP_STRUCT"},
        {"U = {a:1L, b:2d}", "Unsupported data type: ZOL_TYP_STRUCT"},
        {"U = ptr_new(1)", "Unsupported data type: ZOL_TYP_PTR"},
    };
    for (auto& r : refused) {
        ASSERT_EQ(ZOL_BML_ExecuteString(c, r.stmt), 0) << LastError();
        EXPECT_EQ(ZOL_BML_GetZOLVariable(c, "U"), nullptr) << r.stmt;
        int code = 0;
        EXPECT_EQ(LastError(&code), r.text) << r.stmt;
        EXPECT_EQ(code, -2) << r.stmt;
    }
    // Names are checked before they reach a statement; a missing variable says so.
    EXPECT_EQ(ZOL_BML_GetZOLVariable(c, "S & exit"), nullptr);
    EXPECT_EQ(ZOL_BML_GetZOLVariable(c, "NEVER_SET"), nullptr);
    EXPECT_NE(LastError().find("NEVER_SET"), std::string::npos) << LastError();
    Release(c);
    ExpectNothingLeft();
}

TEST_F(OpsTest, ArraysOfOneToEightDimensionsAndStringArraysTravelThroughTheSegment) {
    ZOL_BML_COOKIE_T c = Start("Ops_Arrays");
    ASSERT_GT(c, 0) << LastError();
    for (int type : kNumericTypes) {
        for (int nd = 1; nd <= 8; ++nd) {
            ZOL_MEMINT dims[8];
            size_t n = 1;
            for (int i = 0; i < nd; ++i) n *= static_cast<size_t>(dims[i] = (i % 3) + 2);
            const size_t es = ElemSize(type);
            std::vector<unsigned char> data(n * es);
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + type);
            ClientArray a(type, nd, dims, data.data(), es);
            ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "ARR", &a.var), 0)
                << type << "/" << nd << ": " << LastError();
            ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "ARR");
            ASSERT_NE(got, nullptr) << LastError();
            ASSERT_TRUE(got->flags & ZOL_V_ARR);
            EXPECT_EQ(got->type, type);
            ASSERT_EQ(got->value.arr->n_dim, nd);
            for (int i = 0; i < nd; ++i) EXPECT_EQ(got->value.arr->dim[i], dims[i]);
            ASSERT_EQ(got->value.arr->arr_len, static_cast<ZOL_MEMINT>(data.size()));
            EXPECT_EQ(memcmp(got->value.arr->data, data.data(), data.size()), 0) << type << "/" << nd;
        }
    }
    const char* texts[6] = {"it's", "", "say \"x\"", "", "short", "last"};
    ZOL_STRING el[6] = {};
    for (int i = 0; i < 6; ++i) {
        el[i].s = const_cast<char*>(texts[i]);
        el[i].slen = static_cast<ZOL_STRING_SLEN_T>(strlen(texts[i]));
    }
    ZOL_MEMINT dims[2] = {3, 2};
    ClientArray a(ZOL_TYP_STRING, 2, dims, el, sizeof(ZOL_STRING));
    ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "SARR", &a.var), 0) << LastError();
    ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "SARR");
    ASSERT_NE(got, nullptr) << LastError();
    ASSERT_EQ(got->type, ZOL_TYP_STRING);
    ASSERT_EQ(got->value.arr->n_elts, 6);
    auto* out = reinterpret_cast<ZOL_STRING*>(got->value.arr->data);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(std::string(out[i].s ? out[i].s : "", static_cast<size_t>(out[i].slen)), texts[i]) << i;
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "J = SARR[0] + '|' + SARR[2]"), 0) << LastError();
    EXPECT_EQ(Text(ZOL_BML_GetZOLVariable(c, "J")), "it's|say \"x\"");
    Release(c);
    ExpectNothingLeft();
}

TEST_F(OpsTest, LargeArraysGrowTheSegmentOrUseOneOfTheirOwn) {
    ZOL_BML_COOKIE_T c = Start("Ops_Large");
    ASSERT_GT(c, 0) << LastError();
    auto segs = Segments();
    ASSERT_EQ(segs.size(), 1u);
    const std::string first = segs[0];

    // 1 MB: the main segment is re-created larger under a new name.
    std::vector<double> mb(128 * 1024);
    for (size_t i = 0; i < mb.size(); ++i) mb[i] = static_cast<double>(i) * 0.5 - 7;
    ZOL_MEMINT n1 = static_cast<ZOL_MEMINT>(mb.size());
    ClientArray a(ZOL_TYP_DOUBLE, 1, &n1, mb.data(), 8);
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "MB", &a.var), 0) << LastError();
    segs = Segments();
    ASSERT_EQ(segs.size(), 1u);
    const std::string grown = segs[0];
    EXPECT_NE(grown, first);
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "MB[5] = 1d300"), 0);
    mb[5] = 1e300;
    ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "MB");
    ASSERT_NE(got, nullptr) << LastError();
    ASSERT_EQ(got->value.arr->arr_len, static_cast<ZOL_MEMINT>(mb.size() * 8));
    EXPECT_EQ(memcmp(got->value.arr->data, mb.data(), mb.size() * 8), 0);
    EXPECT_EQ(Segments(), std::vector<std::string>{grown});  // the fetch reused it
    ASSERT_EQ(ZOL_BML_EndTransaction(c), 0);

    // 100 MB: a segment of its own; the main one stays as it is.
    std::vector<uint8_t> big(100u << 20);
    for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<uint8_t>(i / 4093);
    ZOL_MEMINT n2 = static_cast<ZOL_MEMINT>(big.size());
    ClientArray b(ZOL_TYP_BYTE, 1, &n2, big.data(), 1);
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "BIG", &b.var), 0) << LastError();
    EXPECT_EQ(Segments(), std::vector<std::string>{grown});  // the import's segment is gone at once
    got = ZOL_BML_GetZOLVariable(c, "BIG");
    ASSERT_NE(got, nullptr) << LastError();
    ASSERT_EQ(got->value.arr->arr_len, n2);
    EXPECT_EQ(memcmp(got->value.arr->data, big.data(), big.size()), 0);
    EXPECT_EQ(Segments().size(), 2u);  // the fetch's lives until the transaction ends
    // What a fetch handed out stays as it was while the variable changes on
    // the server and is fetched again through a segment of its own.
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "BIG[4093] = 200B"), 0) << LastError();
    ZOL_VPTR again = ZOL_BML_GetZOLVariable(c, "BIG");
    ASSERT_NE(again, nullptr) << LastError();
    EXPECT_EQ(Segments().size(), 3u);
    EXPECT_EQ(again->value.arr->data[4093], 200);
    EXPECT_EQ(memcmp(got->value.arr->data, big.data(), big.size()), 0);
    ASSERT_EQ(ZOL_BML_EndTransaction(c), 0);
    EXPECT_EQ(Segments(), std::vector<std::string>{grown});
    // Every map on the server put !quiet back as it was.
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "Q = !quiet"), 0) << LastError();
    got = ZOL_BML_GetZOLVariable(c, "Q");
    ASSERT_NE(got, nullptr) << LastError();
    EXPECT_EQ(got->value.l64 & 0xFFFF, 0);
    Release(c);
    ExpectNothingLeft();
}

TEST_F(OpsTest, ASegmentNameSomebodyHoldsIsSkipped) {
    ZOL_BML_COOKIE_T c = Start("Ops_Taken");
    ASSERT_GT(c, 0) << LastError();
    auto segs = Segments();
    ASSERT_EQ(segs.size(), 1u);
    const int k = atoi(segs[0].substr(segs[0].rfind('$') + 1).c_str());
    // The next name is held by someone else; the bridge must not adopt it.
    const std::string held = "_GMEM$" + std::to_string(getpid()) + "$" + std::to_string(k + 1);
    int fd = shm_open(("/" + held).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "theirs", 6), 6);
    ASSERT_EQ(ftruncate(fd, 8 << 20), 0);  // large enough to be attached to
    std::vector<int32_t> data(100000, -3);
    ZOL_MEMINT n = static_cast<ZOL_MEMINT>(data.size());
    ClientArray a(ZOL_TYP_LONG, 1, &n, data.data(), 4);
    ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "GROWN", &a.var), 0) << LastError();
    ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "GROWN");
    ASSERT_NE(got, nullptr) << LastError();
    EXPECT_EQ(memcmp(got->value.arr->data, data.data(), data.size() * 4), 0);
    const std::string want = "_GMEM$" + std::to_string(getpid()) + "$" + std::to_string(k + 2);
    auto now = Segments();
    std::sort(now.begin(), now.end());
    std::vector<std::string> expect = {held, want};
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(now, expect);
    char buf[8] = {};
    EXPECT_EQ(pread(fd, buf, 6, 0), 6);
    EXPECT_EQ(std::string(buf), "theirs");
    close(fd);
    shm_unlink(("/" + held).c_str());
    Release(c);
    ExpectNothingLeft();
}

TEST_F(OpsTest, AVariableBeyondTheSegmentFormatIsRefusedWithoutGrowing) {
    ZOL_BML_COOKIE_T c = Start("Ops_Huge");
    ASSERT_GT(c, 0) << LastError();
    const auto before = Segments();
    // The size is refused before a byte of the data is read.
    unsigned char few[16] = {};
    ZOL_MEMINT dims[2] = {60000, 50000};
    ClientArray a(ZOL_TYP_BYTE, 2, dims, few, 1);
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "HUGE", &a.var), -1);
    EXPECT_NE(LastError().find("Variable 'HUGE' is too large to transfer: it needs 3000000000 bytes"),
              std::string::npos)
        << LastError();
    EXPECT_EQ(Segments(), before);
    // The server is untouched and the next transfer works.
    int32_t v[3] = {1, -2, 3};
    ZOL_MEMINT n = 3;
    ClientArray ok(ZOL_TYP_LONG, 1, &n, v, 4);
    ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "SMALL", &ok.var), 0) << LastError();
    ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "SMALL");
    ASSERT_NE(got, nullptr) << LastError();
    EXPECT_EQ(memcmp(got->value.arr->data, v, sizeof v), 0);
    Release(c);
    ExpectNothingLeft();
}

extern "C" int bml_c_ops_exchange_run(void);

TEST_F(OpsTest, APlainCClientExchangesValuesWithAServer) {
    EXPECT_EQ(bml_c_ops_exchange_run(), 0) << LastError();
    ExpectNothingLeft();
}

// An object of a language class on a server: the core of what the in-process
// object tests drive, through the segment instead of the interpreter's memory.
TEST_F(OpsTest, ObjectsOfALanguageClassLiveOnTheServer) {
    ZOL_BML_COOKIE_T c = ObjectServer("ops_obj");
    ASSERT_GT(c, 0);
    {
        ZOL_VARIABLE a = Long(5), b = Str("it's");
        ZOL_VPTR argv[2] = {&a, &b};
        int argp[2] = {BML_PARMFLAG_CONST, BML_PARMFLAG_CONST};
        ASSERT_EQ(ZOL_BML_CreateObject(c, 2, argv, argp, 0, 0, nullptr), 0) << LastError();
    }
    EXPECT_GT(ZOL_BML_ObjRefCookie2Hvid(c, c), 0);
    EXPECT_EQ(Servers().size(), 1u);
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);

    // Scalar and string in/out.
    ZOL_VARIABLE l = Long(-21);
    ZOL_VPTR argv[1] = {&l};
    int inout[1] = {BML_PARMFLAG_IN_OUT}, in[1] = {BML_PARMFLAG_CONST};
    ASSERT_EQ(ZOL_BML_CallMethod(c, "twice", 1, argv, inout, nullptr), 0) << LastError();
    EXPECT_EQ(l.type, ZOL_TYP_LONG);
    EXPECT_EQ(l.value.l, -42);
    char* text = static_cast<char*>(ZOL_BML_AllocateMemory(c, 8));
    ASSERT_NE(text, nullptr) << LastError();
    strcpy(text, "it's");
    ZOL_VARIABLE s = Str(text);
    s.flags = ZOL_V_DYNAMIC;
    argv[0] = &s;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "suffix", 1, argv, inout, nullptr), 0) << LastError();
    EXPECT_EQ(TextOf(&s), "it's!");

    // Arrays in/out: the client's own block and a tracked one.
    int32_t own[4] = {1, 2, 3, 4};
    const ZOL_MEMINT square[2] = {2, 2};
    ClientArray a(ZOL_TYP_LONG, 2, square, own, 4);
    ZOL_VARIABLE& v = a.var;
    argv[0] = &v;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "poke", 1, argv, inout, nullptr), 0) << LastError();
    ASSERT_EQ(v.type, ZOL_TYP_LONG);
    ASSERT_TRUE(v.flags & ZOL_V_ARR);
    const int32_t* got = reinterpret_cast<const int32_t*>(v.value.arr->data);
    EXPECT_EQ(std::vector<int32_t>(got, got + 4), (std::vector<int32_t>{99, 2, 3, 4}));
    auto* blk = static_cast<double*>(ZOL_BML_AllocateMemory(c, 3 * sizeof(double)));
    ASSERT_NE(blk, nullptr) << LastError();
    blk[0] = 0.5;
    blk[1] = -0.0;
    blk[2] = 1e300;
    const ZOL_MEMINT three = 3;
    ClientArray b(ZOL_TYP_DOUBLE, 1, &three, blk, 8);
    ZOL_VARIABLE& w = b.var;
    argv[0] = &w;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "twice", 1, argv, inout, nullptr), 0) << LastError();
    ASSERT_EQ(w.type, ZOL_TYP_DOUBLE);
    ASSERT_TRUE(w.flags & ZOL_V_ARR);
    ASSERT_EQ(w.value.arr->n_elts, 3u);
    const double want[3] = {1.0, -0.0, 2e300};
    EXPECT_EQ(memcmp(w.value.arr->data, want, sizeof want), 0);

    // Function results: a bit pattern and a text.
    ZOL_VARIABLE d{};
    d.type = ZOL_TYP_DOUBLE;
    memset(&d.value, 0x80, 8);
    argv[0] = &d;
    ZOL_VPTR res = nullptr;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "echo", 1, argv, in, &res), 0) << LastError();
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->type, ZOL_TYP_DOUBLE);
    EXPECT_EQ(memcmp(&res->value, &d.value, 8), 0);
    ZOL_VARIABLE q = Str("a 'quoted' text");
    argv[0] = &q;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "echo", 1, argv, in, &res), 0) << LastError();
    EXPECT_EQ(TextOf(res), "a 'quoted' text");

    // Properties.
    ZOL_VARIABLE label = Str("new 'label'");
    argv[0] = &label;
    ASSERT_EQ(ZOL_BML_SetProperty(c, "LABEL", 1, argv, in), 0) << LastError();
    EXPECT_EQ(TextOf(ZOL_BML_GetProperty(c, "LABEL")), "new 'label'");
    ZOL_VPTR val = ZOL_BML_GetProperty(c, "VAL");
    ASSERT_NE(val, nullptr) << LastError();
    EXPECT_EQ(val->type, ZOL_TYP_LONG);
    EXPECT_EQ(val->value.l, 5);

    // A window event reaches its method.
    BmlEvent e{};
    e.evtId = BMLEVENT_OnMouseDown;
    e.u.mDown = {10, 20, BMLEVENT_Mousebutton_Left, BMLEVENT_Keymods_Shift, 2};
    ASSERT_EQ(ZOL_BML_OnEvent(c, &e), 0) << LastError();
    ASSERT_EQ(ZOL_BML_CallMethod(c, "getlog", 0, nullptr, nullptr, &res), 0) << LastError();
    EXPECT_EQ(TextOf(res), "down 10 20 1 1 2;");
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);

    EXPECT_EQ(ZOL_BML_DestroyObject(c), 0) << LastError();
    EXPECT_EQ(ZOL_BML_GetObjVariableName(c), nullptr);
    Release(c);
    ExpectNothingLeft();
}

// A server of the longest process name drives objects (the generated
// variable names hold it); a longer name is refused when registered; INIT
// declining is an error that leaves no object, as in process.
TEST_F(OpsTest, ObjectsOnAServerOfTheLongestNameAndDecliningConstructors) {
    const std::string name(235, 'N');
    EXPECT_EQ(ZOL_BML_RegisterWrapper("EXCHOBJ", BML_CONTROL_OUTPROC, (name + "N").c_str()), -1);
    EXPECT_NE(LastError().find("process name is too long"), std::string::npos) << LastError();
    ZOL_BML_COOKIE_T c = ObjectServer(name.c_str());
    ASSERT_GT(c, 0);
    ZOL_VARIABLE a = Long(3), b = Str("decline");
    ZOL_VPTR argv[2] = {&a, &b};
    int argp[2] = {BML_PARMFLAG_CONST, BML_PARMFLAG_CONST};
    EXPECT_EQ(ZOL_BML_CreateObject(c, 2, argv, argp, 0, 0, nullptr), -1);
    EXPECT_EQ(LastError(), "The ZOL object of class 'EXCHOBJ' was not created: its INIT method returned false.");
    EXPECT_EQ(ZOL_BML_GetObjVariableName(c), nullptr);
    b = Str("kept");
    ASSERT_EQ(ZOL_BML_CreateObject(c, 2, argv, argp, 0, 0, nullptr), 0) << LastError();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    ZOL_VARIABLE l = Long(-21);
    ZOL_VPTR one[1] = {&l};
    int inout[1] = {BML_PARMFLAG_IN_OUT};
    ASSERT_EQ(ZOL_BML_CallMethod(c, "twice", 1, one, inout, nullptr), 0) << LastError();
    EXPECT_EQ(l.value.l, -42);
    ZOL_VPTR res = nullptr;
    ASSERT_EQ(ZOL_BML_CallMethod(c, "getlabel", 0, nullptr, nullptr, &res), 0) << LastError();
    EXPECT_EQ(TextOf(res), "kept");
    EXPECT_EQ(TextOf(ZOL_BML_GetProperty(c, "LABEL")), "kept") << LastError();
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
    EXPECT_EQ(ZOL_BML_DestroyObject(c), 0) << LastError();
    Release(c);
    ExpectNothingLeft();
}
