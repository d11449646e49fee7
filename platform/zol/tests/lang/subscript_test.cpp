// Subscripted reads and stores through the zol program: a table of
// statements whose output, errors and exit status were recorded
// (subscripts/expected.txt), and stores whose sources overlap their
// targets or whose subscripts run code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Runs one-line programs in child zol processes and compares the result as text: the statement,
// its exit status, then output and error lines with a mark in front. run_block builds such a block
// from a real run, expected_blocks cuts the recorded file into the same shape, and expect_ok
// builds it from a table row, so a check is one string comparison. A run captures its output in
// files named out and err inside the directory the caller gives, so runs that overlap in time need
// separate directories.
extern char** environ;

namespace fs = std::filesystem;

namespace {

std::string zol_path() {
    // With ZOL_DIR unset the program is looked for as ./bin/zol, relative to the directory the
    // test was started in.
    const char* dir = std::getenv("ZOL_DIR");
    return std::string(dir ? dir : ".") + "/bin/zol";
}

std::string slurp(const fs::path& p) {
    std::ifstream f(p);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A private directory, removed at the end.
struct TempDir {
    fs::path path;
    TempDir() {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string of its
        // own rather than a literal.
        std::string t = (fs::temp_directory_path() / "zol_subs_XXXXXX").string();
        path = mkdtemp(t.data());
    }
    ~TempDir() {
        // The error_code overload reports a failed removal through ec, so the destructor does not
        // throw a filesystem error while a test is ending.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Runs `zol -e stmt` (ZOL_PATH=path when given) and renders what it did
// as gen_expected.py does.
std::string run_block(const std::string& stmt, const fs::path& dir, const std::string& path = "") {
    fs::path out = dir / "out", err = dir / "err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    // The directory serves many statements in turn. Without O_TRUNC a short output would keep the
    // tail of a longer one written before it.
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env_s;
    for (char** e = environ; *e; ++e)
        if (path.empty() || std::string(*e).rfind("ZOL_PATH=", 0) != 0) env_s.push_back(*e);
    // The loop above left out an inherited ZOL_PATH when a path is given, so the child sees one
    // setting, this one. With an empty path the environment is passed on as it is.
    if (!path.empty()) env_s.push_back("ZOL_PATH=" + path);
    std::vector<char*> envp;
    // Pointers are taken once env_s is complete. Adding a string later could move the others, and
    // short strings keep their characters inside the moved object.
    for (auto& s : env_s) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string zol = zol_path();
    std::vector<char*> argv = {zol.data(), const_cast<char*>("-e"), const_cast<char*>(stmt.c_str()), nullptr};
    pid_t pid;
    int rc = posix_spawn(&pid, zol.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return "spawn failed";
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal is rendered as rc -1, which no exit status (0 to 255) can match,
    // so a crash shows up as a difference.
    std::string block = "=== " + stmt + "\nrc " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + "\n";
    // Output lines come first and error lines after them, whatever order the child wrote them in.
    // getline also hides whether the last line ended in a newline.
    for (auto [file, mark] : {std::pair{out, "| "}, std::pair{err, "! "}}) {
        std::istringstream lines(slurp(file));
        for (std::string l; std::getline(lines, l);) block += mark + l + "\n";
    }
    return block;
}

std::vector<std::string> expected_blocks() {
    std::istringstream in(slurp(fs::path(ZOL_SUBSCRIPT_CASES) / "expected.txt"));
    std::vector<std::string> blocks;
    for (std::string l; std::getline(in, l);) {
        // A header line opens a new block and what follows is added to it; text before the first
        // header is dropped. Recorded output cannot be taken for a header because it starts with a
        // mark.
        if (l.rfind("=== ", 0) == 0) blocks.emplace_back();
        if (!blocks.empty()) blocks.back() += l + "\n";
    }
    return blocks;
}

// Every recorded statement prints, fails and exits as recorded.
TEST(ZolSubscripts, RecordedReadsAndStores) {
    std::vector<std::string> want = expected_blocks();
    // An unreadable file gives no blocks, and the comparison loop below would then pass without
    // checking anything.
    ASSERT_GT(want.size(), 100u);
    std::vector<std::string> got(want.size());
    // Workers draw indexes from this counter. An index goes to one worker, and got has its full
    // size beforehand, so the results need no lock.
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            // One directory per worker, since run_block reuses the same two file names.
            TempDir dir;
            for (size_t i; (i = next++) < want.size();) {
                // Cuts the statement out of the header line. For "=== print, 1" the newline is at
                // 12, so 12 - 4 = 8 characters are taken from position 4.
                std::string stmt = want[i].substr(4, want[i].find('\n') - 4);
                got[i] = run_block(stmt, dir.path);
            }
        });
    for (auto& t : workers) t.join();
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]);
}

struct Case {
    const char* stmt;
    const char* out;
};

std::string expect_ok(const Case& c) { return std::string("=== ") + c.stmt + "\nrc 0\n" + c.out; }

// Values and index arrays that lie in the data stored into are read as they
// were before the store; an index near 2^63 is refused, not wrapped.
TEST(ZolSubscripts, StoresFromTheirOwnTarget) {
    TempDir dir;
    // Worked example: with b = [1,2,0], b[b] = b stores 1 at 1, 2 at 2 and 0 at 0, giving 0 1 2.
    // If indexes were read from the array while it changes, the second store would go to 1 again
    // and the result would be 0 1 0.
    const Case cases[] = {
        {"a = [1,2,3] & a[[2,1,0]] = a & print, a", "|            3           2           1\n"},
        {"s = ['x','y','z'] & s[[2,1,0]] = s & print, s", "| z y x\n"},
        {"s = replicate({t:'a'}, 3) & s.t = ['p','q','r'] & u = s & s[[1,2,0]] = s & print, s.t, u.t",
         "| r p qp q r\n"},
        {"a = lindgen(6) & a[5:0:-1] = a & print, a",
         "|            5           4           3           2           1           0\n"},
        {"a = [2LL,0,1] & a[a] = [10,20,30] & b = [1LL,2,0] & b[b] = b & print, a, b",
         "|                     20                    30                    10                     0                     1"
         "                     2\n"},
        {"b = [1,2,0] & b[b] = b & c = byte([1,2,0]) & c[c] = c * 2b & print, b, c",
         "|            0           1           2   0   2   4\n"},
        {"p = ptr_new([1LL,2,0]) & (*p)[*p] = *p & print, *p",
         "|                      0                     1                     2\n"},
    };
    for (auto& c : cases) EXPECT_EQ(run_block(c.stmt, dir.path), expect_ok(c));
    // The first two indexes plus two elements exceed a signed 64-bit integer, so a bound computed
    // as a wrapped sum would turn negative and look as if it fitted. The message must show the
    // index as written.
    const Case errors[] = {
        {"a = lindgen(3) & a[9223372036854775807] = [1,2]",
         "! % Subscript out of range: A: 2 elements from index 9223372036854775807 do not fit in 3.\n"},
        {"a = lindgen(3) & a[9223372036854775806] = [1,2]",
         "! % Subscript out of range: A: 2 elements from index 9223372036854775806 do not fit in 3.\n"},
        {"a = lindgen(3) & a[-9223372036854775808] = [1,2]",
         "! % Subscript out of range: A: 2 elements from index -9223372036854775808 do not fit in 3.\n"},
    };
    for (auto& c : errors)
        EXPECT_EQ(run_block(c.stmt, dir.path), std::string("=== ") + c.stmt + "\nrc 1\n" + c.out);
}

// Subscripts that call routines: each is evaluated once, and a routine
// that replaces the array (or the index array) being used is seen, not
// read or written through freed memory.
TEST(ZolSubscripts, SubscriptsThatRunCode) {
    TempDir dir;
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before a child reads it. Regrown elements are ten times their index: reading element 2 gives
    // 20 from the new array and 2 from the old one.
    std::ofstream(dir.path / "regrow.pro") << "function regrow, p, i\n"
                                              "  *p = lindgen(100) * 10\n"
                                              "  return, i\n"
                                              "end\n";
    std::ofstream(dir.path / "respell.pro") << "function respell, r\n"
                                               "  r = [3LL, 3, 3]\n"
                                               "  return, 0\n"
                                               "end\n";
    std::ofstream(dir.path / "restruct.pro") << "function restruct, p, i\n"
                                                "  *p = {x: 7}\n"
                                                "  return, i\n"
                                                "end\n";
    // Counts its calls in a common block. A statement that declares the same block can print n and
    // so show how often its subscripts were evaluated.
    std::ofstream(dir.path / "counted.pro") << "function counted, i\n"
                                               "  common cnt, n\n"
                                               "  if n_elements(n) eq 0 then n = 0\n"
                                               "  n = n + 1\n"
                                               "  return, i\n"
                                               "end\n";
    // In the row with four compound stores, (*p)[counted(0)] += [5,5] reads the single element 0,
    // adds to get [5,5], and stores both from index 0 on. Element 1 therefore becomes 5, not 11 +
    // 5, and n ends at 4, one call per store.
    const Case cases[] = {
        {"p = ptr_new(lindgen(5)) & print, (*p)[regrow(p, 2)]", "|           20\n"},
        {"p = ptr_new(lindgen(5)) & print, (*p)[regrow(p, [2,50])]", "|           20         500\n"},
        {"p = ptr_new(lindgen(5)) & print, (*p)[1:regrow(p, 3)]", "|           10          20          30\n"},
        {"p = ptr_new(lindgen(5)) & (*p)[regrow(p, 2)] = 7 & print, (*p)[0:3], n_elements(*p)",
         "|            0          10           7          30         100\n"},
        {"p = ptr_new(lindgen(5)) & (*p)[regrow(p, [1,60])] = [7,8] & print, (*p)[0:2], (*p)[60]",
         "|            0           7          20           8\n"},
        {"p = ptr_new(lindgen(5)) & (*p)[regrow(p, 98)] = [7,8] & print, (*p)[97:99]",
         "|          970           7           8\n"},
        {"p = ptr_new(lindgen(5)) & print, (*p)[restruct(p, 0)], (*p)[[restruct(p, 0)]]", "| {           7 }{           7 }\n"},
        {"r = [0LL,1] & m = lindgen(4,4) & print, m[r, respell(r)], r", "|            0           1"
         "                     3                     3                     3\n"},
        {"r = [0LL,1] & m = lindgen(4,4) & m[r, respell(r)] = -1 & print, m[*,0], r", "|           -1          -1"
         "           2           3                     3                     3                     3\n"},
        {"common cnt, n & a = lindgen(5) & b = a[counted([1,2])] & a[counted([3,4])] = [7,8] & print, n, a",
         "|            2           0           1           2           7           8\n"},
        {"common cnt, n & a = lindgen(5) & a[counted(1)] += 10 & a[counted([2,3])] *= 2 & "
         "s = replicate({x:[1,2]}, 2) & s[counted(1)].x -= 1 & p = ptr_new(a) & (*p)[counted(0)] += [5,5] & "
         "print, n, a, *p, s.x",
         "|            4           0          11           4           6           4           5           5"
         "           4           6           4           1           2\n|            0           1\n"},
        {"common cnt, n & q = [ptr_new(1), ptr_new([2,3])] & *q[counted(1)] *= [2,5] & print, n, *q[1]",
         "|            1           4          15\n"},
    };
    for (auto& c : cases) EXPECT_EQ(run_block(c.stmt, dir.path, dir.path.string()), expect_ok(c));
}

}  // namespace
