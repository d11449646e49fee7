// Host-side services of the core: exit handlers, system variables, name
// queries, command-line processing, the interrupt flag.
#include "fixture.hpp"

#include "core/ident.hpp"
#include "core/output.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using zoltest::CoreTest;
using zoltest::captured;

namespace {

// Exercises what the core offers a host outside the language: lifecycle, lookups, option parsing,
// the interrupt flag, the claim on the main thread, and output. Callbacks leave their findings in
// a global counter or in a vector passed as a void pointer, and the test then reads them. Tests
// that shut the interpreter down start it again before they end. The threaded output test shares
// atomics with its output function, which several threads reach.
int g_exits = 0;
void on_exit_handler() { ++g_exits; }

void exit_done() {}

TEST_F(CoreTest, RegistrationsSurviveStartAndCleanup) {
    ZOL_UicbRegExitDone(exit_done);
    ZOL_Cleanup(0);
    ZOL_INIT_DATA init{0, 0, nullptr, nullptr};
    ASSERT_NE(ZOL_Initialize(&init), 0);
    EXPECT_EQ(zol::callbacks().exit_done, exit_done);
    // The output function pushed before the first start still receives output.
    zoltest::captured().clear();
    // The text is 10 characters long without a newline; the flag makes the core add it, as the
    // next line checks.
    ZOL_Tout(ZOL_TOUT_NEWLINE, "still here", 10);
    EXPECT_EQ(zoltest::captured(), "still here\n");
    // The registration outlives a restart, so it is taken back here rather than left for the next
    // test.
    ZOL_UicbRegExitDone(nullptr);
}

TEST_F(CoreTest, ExitHandlersRunAtEveryCleanup) {
    g_exits = 0;
    ZOL_ExitRegister(on_exit_handler);
    ZOL_ExitRegister(on_exit_handler);  // once is enough
    ZOL_Cleanup(0);
    EXPECT_EQ(g_exits, 1);
    ZOL_Cleanup(0);  // not running: nothing
    EXPECT_EQ(g_exits, 1);
    ZOL_INIT_DATA init{0, 0, nullptr, nullptr};
    ASSERT_NE(ZOL_Initialize(&init), 0);
    ZOL_Cleanup(1);
    // The handler was not registered again after the restart: one run from the first cleanup and
    // one from this one make 2.
    EXPECT_EQ(g_exits, 2);
    ASSERT_NE(ZOL_Initialize(&init), 0);
}

int count_sysvars(ZOL_IDENT* name, ZOL_VPTR var, void* data_addr, void* data) {
    auto* names = static_cast<std::vector<std::string>*>(data);
    names->push_back(name->name);
    // For an array the address handed over is that of its elements, for a scalar that of the value
    // inside the variable.
    EXPECT_EQ(data_addr, var->flags & ZOL_V_ARR ? static_cast<void*>(var->value.arr->data)
                                                : static_cast<void*>(&var->value));
    return 1;
}

TEST_F(CoreTest, SystemVariablesAreListedAndFound) {
    std::vector<std::string> names;
    EXPECT_EQ(ZOL_SysvarTraverse(count_sysvars, &names), 1);
    EXPECT_EQ(int(names.size()), ZOL_SysvarTraverseNum());
    EXPECT_NE(std::find(names.begin(), names.end(), "!DIR"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "!QUIET"), names.end());
    // Lower case on purpose: the lookup must find the variable listed as !DIR.
    ZOL_VPTR dir = ZOL_SysvarLookup(zol::intern("!dir"));
    ASSERT_NE(dir, nullptr);
    EXPECT_STREQ(ZOL_VarGetString(dir), ZOL_SysvDirFunc()->s);
    EXPECT_TRUE(dir->flags & ZOL_V_CONST);
    EXPECT_EQ(ZOL_SysvarLookup(zol::intern("!NO_SUCH")), nullptr);
    ZOL_VarCopy(ZOL_GettmpLong(1), dir);  // read-only: refused, reported
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), zol::kMsgReadOnly);
}

ZOL_VPTR t_noop(int, ZOL_VPTR[], char*) { return ZOL_GettmpInt(0); }

int collect_names(void* data, int len, const char* name) {
    // The name comes with its length, and the copy is made from that length rather than from a
    // terminator.
    static_cast<std::vector<std::string>*>(data)->emplace_back(name, size_t(len));
    return 1;
}

TEST_F(CoreTest, SystemRoutineNamesAreListed) {
    ZOL_SYSFUN_DEF2 rows[] = {{reinterpret_cast<ZOL_SYSRTN_GENERIC>(t_noop), "T_LISTED_FN", 0, 0, 0, nullptr}};
    ASSERT_EQ(ZOL_SysRtnAdd(rows, 1, 1), 1);
    std::vector<std::string> names;
    // Kind 5 is the list in which a table registered as functions appears.
    EXPECT_EQ(ZOL_ChromaIDQueryNames(5, &names, collect_names), 1);
    EXPECT_EQ(int(names.size()), ZOL_ChromaIDQueryNum(5));
    EXPECT_NE(std::find(names.begin(), names.end(), "T_LISTED_FN"), names.end());
}

TEST(CommandLine, OptionsAreTakenAndTheProgramNameDropped) {
    char prog[] = "zol", quiet[] = "-quiet", batch[] = "run.pro", bogus[] = "-bogus";
    {
        char* argv[] = {prog, quiet, batch, nullptr};
        int argc = 3;
        ZOL_ULONG extra = 0;
        char* file = nullptr;
        EXPECT_EQ(ZOL_CmdLineProcess(&argc, argv, &extra, nullptr, &file), nullptr);
        // The program name is dropped but the option stays: three arguments become "-quiet" and
        // "run.pro". The option is also reported as a bit in extra.
        EXPECT_EQ(argc, 2);
        EXPECT_STREQ(argv[0], "-quiet");
        EXPECT_EQ(extra & ZOL_INIT_QUIET, ZOL_INIT_QUIET);
        EXPECT_STREQ(file, "run.pro");
    }
    {
        char* argv[] = {prog, bogus, nullptr};
        int argc = 2;
        ZOL_ULONG extra = 0;
        char* file = nullptr;
        const char* why = ZOL_CmdLineProcess(&argc, argv, &extra, nullptr, &file);
        ASSERT_NE(why, nullptr);
        EXPECT_NE(std::strstr(why, "-bogus"), nullptr);
        // On an unknown option the arguments are left as they were, and the returned text names
        // the culprit.
        EXPECT_EQ(argc, 2);
    }
}

TEST_F(CoreTest, InterruptsAreFlaggedFromAnyThreadAndClearedAtStart) {
    // Joined at once, so the flag is set before it is read below.
    std::thread([] { ZOL_BailOut(1); }).join();
    EXPECT_TRUE(zol::interrupt_requested());
    ZOL_INIT_DATA init{0, 0, nullptr, nullptr};
    ASSERT_NE(ZOL_Initialize(&init), 0);
    EXPECT_FALSE(zol::interrupt_requested());
    // A null argument claims the interpreter and returns a token; passing the token's address
    // gives it back and returns null.
    void* token = ZOL_ThreadAssertMain(nullptr);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(ZOL_ThreadAssertMain(&token), nullptr);
}

// Hosts claim and give back the interpreter from several threads at once.
TEST_F(CoreTest, MainThreadClaimsFromSeveralThreadsAtOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            // A token is returned before the same thread claims again. A lost release would leave
            // the other threads waiting and the joins below would hang.
            for (int i = 0; i < 2000; ++i) {
                void* token = ZOL_ThreadAssertMain(nullptr);
                ZOL_ThreadAssertMain(&token);
            }
        });
    for (auto& th : threads) th.join();
    void* token = ZOL_ThreadAssertMain(nullptr);
    ASSERT_NE(token, nullptr);
    EXPECT_EQ(ZOL_ThreadAssertMain(&token), nullptr);
}

// Output from several threads at once: the output function is entered by
// one thread at a time and gets every piece whole; one that prints in turn
// is not stopped by the lock its caller holds.
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<long> g_pieces{0}, g_nested{0};
void exclusive_output(int, char* text, int len) {
    // A previous value other than 0 means another thread is inside at this moment.
    if (g_inside.fetch_add(1) != 0) g_overlaps.fetch_add(1);
    const std::string piece(text, size_t(len));
    bool nest = false;
    if (piece == "piece")
        nest = g_pieces.fetch_add(1) % 97 == 0;
    else if (piece == "nested")
        g_nested.fetch_add(1);
    else
        g_overlaps.fetch_add(1000);  // a torn or foreign piece
    if (nest) std::this_thread::sleep_for(std::chrono::microseconds(50));  // others find the lock taken
    // Leaves before printing in turn. The nested call enters this same function, and would
    // otherwise count its own caller as an overlap.
    g_inside.fetch_sub(1);
    if (nest) ZOL_Tout(0, "nested", 6);  // the caller still holds the lock
}

TEST_F(CoreTest, OutputFromSeveralThreadsAtOnce) {
    g_inside = 0;
    g_overlaps = 0;
    g_pieces = 0;
    g_nested = 0;
    ZOL_ToutPush(exclusive_output);
    std::vector<std::thread> threads;
    constexpr int kThreads = 4, kEach = 3000;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < kEach; ++i) ZOL_Tout(0, "piece", 5);
        });
    for (auto& th : threads) th.join();
    EXPECT_EQ(ZOL_ToutPop(), exclusive_output);
    EXPECT_EQ(g_overlaps.load(), 0);
    EXPECT_EQ(g_pieces.load(), kThreads * kEach);
    // The first piece counts as 0, and 0 % 97 is 0, so at least one print nests on any schedule.
    EXPECT_GT(g_nested.load(), 0);
}

TEST_F(CoreTest, HelpItemDescribesOneValueOnOneLine) {
    ZOL_VPTR v = ZOL_GettmpLong(5);
    captured().clear();
    ZOL_HelpItem(0, 0, v, nullptr, 0);
    EXPECT_EQ(captured(), "LONG =            5");
    ZOL_VPTR a = nullptr;
    ZOL_MEMINT dims[2] = {3, 2};
    ZOL_MakeTempArray(ZOL_TYP_DOUBLE, 2, dims, 0, &a);
    captured().clear();
    ZOL_HelpItem(0, 0, a, nullptr, 0);
    EXPECT_EQ(captured(), "DOUBLE = Array[3, 2]");
    ZOL_Deltmp(a);
    ZOL_Deltmp(v);
}

}  // namespace
