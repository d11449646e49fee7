// The language through the C API: statements in, printed output and error
// codes out, one table per area.
#include <dlfcn.h>
#include <pthread.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <thread>

#include <zol/zol.h>

namespace fs = std::filesystem;

namespace {

// Runs statements through ZOL_ExecuteStr and compares status, printed text and error text with
// what each case expects. An output function collects the text in g_out and g_err, run() clears
// both and returns them as a Result, and Lang::table() walks a list of cases, on request also
// through the zol program in a process of its own. The interpreter is started once for the suite
// and reset before each test, so the cases of one test share variables while tests do not. Other
// tests drive the C API directly, with callbacks, native calls, breakpoints and exit handling.
std::string g_out, g_err;

// The line end arrives as a flag, not in the text, so it is added here. Error output goes to g_err
// alone, which lets a case demand exact output and an empty error text separately.
void capture(int flags, char* text, int len) {
    std::string& dst = (flags & ZOL_TOUT_ERROR) ? g_err : g_out;
    if (text && len > 0) dst.append(text, len);
    if (flags & ZOL_TOUT_NEWLINE) dst += '\n';
}

// rc is 0 on success. From run_program it is the exit status of the process, or -1 when the
// process did not exit normally.
struct Result {
    int rc;
    std::string out, err;
};

// The same statement through the zol program (-e), in a fresh interpreter.
Result run_program(const std::string& stmt, const fs::path& dir) {
    // Single quotes keep the shell from touching $, & and double quotes in a statement. A single
    // quote inside closes the string, adds an escaped quote and opens it again: it's becomes
    // 'it'\''s'.
    auto quote = [](const std::string& t) {
        std::string q = "'";
        for (char c : t) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return q + "'";
    };
    const char* root = std::getenv("ZOL_DIR");
    std::string zol = std::string(root ? root : ".") + "/bin/zol";
    fs::path out = dir / "prog.out", err = dir / "prog.err";
    // With standard input on /dev/null a program that tries to read gets end of file instead of
    // waiting for the terminal. Both outputs go to files in the test folder, overwritten by each
    // run.
    std::string cmd = quote(zol) + " -e " + quote(stmt) + " </dev/null >" + quote(out.string()) + " 2>" + quote(err.string());
    int rc = std::system(cmd.c_str());
    // A file that cannot be opened reads as an empty string.
    auto slurp = [](const fs::path& p) {
        std::ifstream f(p);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    // A program ended by a signal gives -1, which table() counts as a failed statement just like a
    // nonzero exit status.
    return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, slurp(out), slurp(err)};
}

// Clearing first makes the result belong to this statement alone. The texts are copied into the
// Result, so it stays valid when a later run clears the buffers.
Result run(const std::string& stmt) {
    g_out.clear();
    g_err.clear();
    int rc = ZOL_ExecuteStr(stmt.c_str());
    return {rc, g_out, g_err};
}

// Routines the tests call, as .pro files on the search path.
const char* const kFiles[][2] = {
    {"add3.pro",
     "function add3, a, b, c\n"
     "  return, a + b + c\n"
     "end\n"},
    {"swap.pro",
     "pro swap, a, b\n"
     "  t = a & a = b & b = t\n"
     "end\n"},
    {"kw.pro",
     "pro kw, x, VERBOSE=verbose, VALUE=value, COUNT=count, OUT=out\n"
     "  print, n_params(), keyword_set(verbose), n_elements(count), arg_present(out)\n"
     "  out = 'set'\n"
     "end\n"},
    {"fact.pro",
     "function fact, n\n"
     "  if n le 1 then return, 1LL\n"
     "  return, n * fact(n - 1)\n"
     "end\n"},
    {"redef_f.pro",
     "function redef_f, x\n"
     "  return, x\n"
     "end\n"},
    {"redef_b.pro",
     "function redef_f, x\n"
     "  return, x + 100\n"
     "end\n"},
    {"fresh.pro",
     "function fresh, x\n"
     "  if n_elements(v) eq 0 then v = 0\n"
     "  v = v + x\n"
     "  return, v\n"
     "end\n"},
    {"fresh_exec.pro",
     "function fresh_exec, x\n"
     "  r = execute('w = n_elements(w)')\n"
     "  return, w + x\n"
     "end\n"},
    {"counter.pro",
     "pro counter\n"
     "  common cnt, total\n"
     "  if n_elements(total) eq 0 then total = 0\n"
     "  total = total + 1\n"
     "  print, total\n"
     "end\n"},
    {"deep.pro",
     "pro deep_inner\n"
     "  x = missing_var + 1\n"
     "end\n"
     "pro deep\n"
     "  deep_inner\n"
     "end\n"},
    {"guarded.pro",
     "pro guarded\n"
     "  catch, err\n"
     "  if err ne 0 then begin\n"
     "    print, 'caught', err\n"
     "    return\n"
     "  endif\n"
     "  deep\n"
     "  print, 'not here'\n"
     "end\n"},
    {"cancelled.pro",
     "pro cancelled\n"
     "  catch, err\n"
     "  if err ne 0 then begin\n"
     "    print, 'caught'\n"
     "    return\n"
     "  endif\n"
     "  catch, /cancel\n"
     "  x = nothere\n"
     "end\n"},
    {"two_handlers.pro",
     "pro two_handlers, third\n"
     "  catch, err1\n"
     "  if err1 ne 0 then begin\n"
     "    catch, /cancel\n"
     "    print, 'first: ', !error_state.msg\n"
     "    seen = 1\n"
     "  endif\n"
     "  if n_elements(seen) eq 0 then message, 'one'\n"
     "  catch, err2\n"
     "  if err2 ne 0 then begin\n"
     "    catch, /cancel\n"
     "    print, 'second: ', !error_state.msg\n"
     "    if ~third then return\n"
     "    catch, err3\n"
     "    if err3 ne 0 then begin\n"
     "      print, 'third: ', !error_state.msg\n"
     "      return\n"
     "    endif\n"
     "    message, 'three'\n"
     "  endif\n"
     "  message, 'two'\n"
     "end\n"},
    {"retry.pro",
     "pro retry\n"
     "  n = 0\n"
     "  catch, err\n"
     "  n = n + 1\n"
     "  if n lt 3 then message, 'again'\n"
     "  print, n, err\n"
     "end\n"},
    {"shape__define.pro",
     "function shape::init, name, SIDES=sides\n"
     "  self.name = name\n"
     "  if n_elements(sides) then self.sides = sides\n"
     "  if strmid(self.name, 0, 4) eq 'boom' then message, 'init failed'\n"
     "  return, self.name ne 'bad'\n"
     "end\n"
     "pro shape::cleanup\n"
     "  print, 'cleanup ', self.name\n"
     "  if self.name eq 'boom2' then message, 'cleanup failed'\n"
     "end\n"
     "function shape::describe\n"
     "  return, self.name + ':' + strtrim(self.sides, 2)\n"
     "end\n"
     "pro shape::setproperty, SIDES=sides\n"
     "  if n_elements(sides) then self.sides = sides\n"
     "end\n"
     "pro shape::getproperty, SIDES=sides\n"
     "  sides = self.sides\n"
     "end\n"
     "pro shape__define\n"
     "  s = {shape, name:'', sides:0L}\n"
     "end\n"},
    {"square__define.pro",
     "function square::init, side\n"
     "  if ~self->shape::init('square', sides=4) then return, 0\n"
     "  self.side = side\n"
     "  return, 1\n"
     "end\n"
     "function square::describe\n"
     "  return, self->shape::describe() + ' side ' + strtrim(self.side, 2)\n"
     "end\n"
     "pro square__define\n"
     "  s = {square, INHERITS shape, side:0.0}\n"
     "end\n"},
    {"tmsub__define.pro",
     "function tmsub::init, v\n"
     "  if ~self->tmobj::init(v * 2, label='from sub') then return, 0\n"
     "  self.extra = 'sub'\n"
     "  return, 1\n"
     "end\n"
     "function tmsub::getextra\n"
     "  return, self.extra\n"
     "end\n"
     "pro tmsub__define\n"
     "  s = {tmsub, INHERITS tmobj, extra:''}\n"
     "end\n"},
    {"exp.pro",
     "function exp, x\n"
     "  return, -1\n"
     "end\n"},
    {"pathonly.pro",
     "function pathonly, x\n"
     "  return, x + 7\n"
     "end\n"},
    {"keepit.pro",
     "pro keepit, x\n"
     "  common keep, p\n"
     "  p = ptr_new(x, /no_copy)\n"
     "end\n"
     "function keptval\n"
     "  common keep, p\n"
     "  return, *p\n"
     "end\n"},
    {"cbok.pro",
     "function cbok, a, b\n"
     "  return, a + b\n"
     "end\n"},
    {"cbfail.pro",
     "function cbfail, a, b\n"
     "  message, 'callback failed'\n"
     "end\n"},
    {"bmlwin__define.pro",
     "function bmlwin::init, a, b, EXTERNAL_WINDOW=ew, COLOR=color\n"
     "  self.window = n_elements(ew) ? ew : -1\n"
     "  if n_elements(color) then self.color = color\n"
     "  return, 1\n"
     "end\n"
     "pro bmlwin::show, name, a, b, c, d, e, f, g, h\n"
     "  text = name\n"
     "  if n_elements(a) then text = text + ' ' + strtrim(size(a, /type), 2) + ':' + strtrim(a, 2)\n"
     "  if n_elements(b) then text = text + ' ' + strtrim(size(b, /type), 2) + ':' + strtrim(b, 2)\n"
     "  if n_elements(c) then text = text + ' ' + strtrim(size(c, /type), 2) + ':' + strtrim(c, 2)\n"
     "  if n_elements(d) then text = text + ' ' + strtrim(size(d, /type), 2) + ':' + strtrim(d, 2)\n"
     "  if n_elements(e) then text = text + ' ' + strtrim(size(e, /type), 2) + ':' + strtrim(e, 2)\n"
     "  if n_elements(f) then text = text + ' ' + strtrim(size(f, /type), 2) + ':' + strtrim(f, 2)\n"
     "  if n_elements(g) then text = text + ' ' + strtrim(size(g, /type), 2) + ':' + strtrim(g, 2)\n"
     "  if n_elements(h) then text = text + ' ' + strtrim(size(h, /type), 2) + ':' + strtrim(h, 2)\n"
     "  print, text\n"
     "end\n"
     "pro bmlwin::onmousedown, x, y, b, m, c\n  self->show, 'down', x, y, b, m, c\nend\n"
     "pro bmlwin::onmouseup, x, y, b\n  self->show, 'up', x, y, b\nend\n"
     "pro bmlwin::onkeyboard, p, a, k, x, y, m, n, o\n  self->show, 'key', p, a, k, x, y, m, n, o\nend\n"
     "pro bmlwin::onexpose, x, y, w, h\n  self->show, 'expose', x, y, w, h\nend\n"
     "pro bmlwin::onenter\n  self->show, 'enter'\nend\n"
     "pro bmlwin::onwheel, x, y, d, m\n  self->show, 'wheel', x, y, d, m\nend\n"
     "pro bmlwin::setproperty, COLOR=color\n  self.color = color\nend\n"
     "pro bmlwin::getproperty, COLOR=color\n  color = self.color\nend\n"
     "function bmlwin::getwindow\n  return, self.window\nend\n"
     "pro bmlwin__define\n"
     "  s = {bmlwin, window:0L, color:''}\n"
     "end\n"},
    {"broken.pro",
     "pro broken\n"
     "  x = (1 +\n"
     "end\n"},
    {"inner_kw.pro",
     "pro inner_kw, A=a, B=b\n"
     "  print, n_elements(a) ? a : -1, n_elements(b) ? b : -1\n"
     "end\n"},
    {"outer_kw.pro",
     "pro outer_kw, X=x, _EXTRA=ex\n"
     "  print, n_elements(ex) ? n_tags(ex) : 0\n"
     "  inner_kw, _EXTRA=ex\n"
     "end\n"},
    // A class without INIT or CLEANUP, and a subclass with a method of its own.
    {"tcls__define.pro",
     "pro tcls::hello\n"
     "  print, 'file hello'\n"
     "end\n"
     "pro tcls__define\n"
     "  s = {tcls, a:0}\n"
     "end\n"},
    {"tsub__define.pro",
     "pro tsub::own\n"
     "  print, 'own'\n"
     "end\n"
     "pro tsub__define\n"
     "  s = {tsub, inherits tcls, b:0}\n"
     "end\n"},
    {"setit.pro",
     "pro setit, x, present\n"
     "  present = arg_present(x)\n"
     "  x = 5\n"
     "end\n"},
    {"runaway.pro",
     "pro runaway\n"
     "  i = 0LL\n"
     "  while 1 do i = i + 1\n"
     "end\n"},
};

// Shares one interpreter and one temporary folder among the tests. The folder holds the routine
// files of kFiles and the preference file, and SetUp brings the session back to a known state, so
// a test may define variables, routines and classes without undoing them. What a test changes
// outside the session, such as callbacks or the files themselves, it has to put back.
class Lang : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps runs going on at the same time out of each other's folder.
        dir_ = fs::temp_directory_path() / ("zol_lang_test_" + std::to_string(getpid()));
        fs::create_directories(dir_);
        for (auto& f : kFiles) std::ofstream(dir_ / f[0]) << f[1];
        setenv("ZOL_MODULE_PATH", ZOL_TEST_MODULE_DIR, 1);
        // PREF_SET writes below this folder, so the tests leave the preferences in the user's home
        // alone and TearDownTestSuite removes them with the rest.
        setenv("ZOL_APP_USER_DIR", (dir_ / "user").c_str(), 1);
        setenv("ZOL_PATH", dir_.c_str(), 1);  // for the zol program runs
        // Pushed before the start, so that text printed during initialisation is captured too.
        ZOL_ToutPush(capture);
        ZOL_INIT_DATA init{};
        ASSERT_TRUE(ZOL_Initialize(&init));
    }
    static void TearDownTestSuite() {
        // The reverse of the set-up: the core is closed while the output function is still in
        // place, and the files go last.
        ZOL_Cleanup(0);
        ZOL_ToutPop();
        fs::remove_all(dir_);
    }
    void SetUp() override {
        // The full reset drops the variables and compiled routines of the test before. The search
        // path is set after it, so each test finds the files of kFiles whatever an earlier one did
        // to !PATH.
        ASSERT_EQ(run(".FULL_RESET_SESSION").rc, 0);
        ASSERT_EQ(run("!PATH = '" + dir_.string() + "'").rc, 0) << g_err;
    }
    static fs::path dir_;

    // A null out leaves the output unchecked, while "" demands that nothing is printed. An empty
    // err on a successful case demands an empty error text in the run through ZOL_ExecuteStr; on a
    // failing case it leaves the error text unchecked.
    struct Case {
        const char* stmt;
        const char* out;        // expected standard output
        bool ok = true;         // statement succeeds
        const char* err = "";   // text the error output contains
    };
    // Runs each case through ZOL_ExecuteStr and, when the cases do not
    // depend on one another, also through the zol program.
    void table(const std::vector<Case>& cases, bool program = false) {
        for (auto& c : cases) {
            // Puts the statement into each failure message, since all cases fail on the same
            // source lines.
            SCOPED_TRACE(c.stmt);
            // The program starts with no variables, so a case that needs one set by an earlier
            // case must not be in a table run with program set. Its error text is compared only
            // where the case names one.
            if (program) {
                SCOPED_TRACE("through the zol program");
                Result p = run_program(c.stmt, dir_);
                EXPECT_EQ(p.rc == 0, c.ok) << p.err;
                if (c.out) {
                    EXPECT_EQ(p.out, c.out);
                }
                if (*c.err) {
                    EXPECT_NE(p.err.find(c.err), std::string::npos) << p.err;
                }
            }
            Result r = run(c.stmt);
            // Compares success with the expected success, so a statement that should fail but
            // passes is reported as well.
            EXPECT_EQ(r.rc == 0, c.ok) << r.err;
            if (c.out) {
                EXPECT_EQ(r.out, c.out);
            }
            if (*c.err) {
                EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
            } else if (c.ok) {
                // Catches a statement that succeeds but still prints a warning or message nobody
                // expected.
                EXPECT_EQ(r.err, "");
            }
        }
    }
};
fs::path Lang::dir_;

TEST_F(Lang, LiteralsAtTheTypeEdges) {
    // FLOAT(x, 0) and DOUBLE(x, 0) read the bytes of x as a floating number: -2147483648L has just
    // its top bit set, which is the float -0. Values outside an unsigned or byte type wrap, so -1B
    // gives 255, 256B gives 0 and -1US gives 65535. 18446744073709551615 is the largest unsigned
    // 64-bit value, and the last case, one higher, is a syntax-time error. Strings print without a
    // blank between them.
    table({
        {"print, FLOAT(-2147483648L,0)", "           -0\n"},
        {"print, DOUBLE(-9223372036854775808LL,0)", "                -0\n"},
        {"print, ULONG64(18446744073709551615)", "  18446744073709551615\n"},
        {"print, -32768S, 32767S", "  -32768   32767\n"},
        {"print, -1B, 255B, 256B", " 255 255   0\n"},
        {"print, -1US, 65535US", "   65535   65535\n"},
        {"print, -1UL, ULONG(-1)", "  4294967295  4294967295\n"},
        {"print, -2147483648L, 2147483647L", " -2147483648  2147483647\n"},
        {"print, LONG64(-9223372036854775808)", "  -9223372036854775808\n"},
        {"print, 0xFFs, 0o17, 0x7FFFFFFFFFFFFFFFLL", "     255          15   9223372036854775807\n"},
        {"print, 1.5, 2.5d, 1e3", "          1.5               2.5         1000\n"},
        {"print, 'it''s', \"say \"\"hi\"\"\"", "it'ssay \"hi\"\n"},
        {"print, ''", "\n"},
        {"x = 18446744073709551616", "", false, "64-bit range"},
    }, true);
}

TEST_F(Lang, ArithmeticPromotionAndWrap) {
    // Integers wrap in the type of the result: 200B + 100B is 300 - 256 = 44, and 32767S + 1S is
    // -32768. The wider operand sets the type, seen through the type codes of size(): byte with
    // 16-bit integer gives 2, single with double gives 5. MOD keeps the sign of its left side,
    // power binds tighter than the minus sign, so -2^2 is -4, and arrays of unequal length give
    // the shorter one. NOT works on bits (-1 for 0), ~ on truth (0 for 5).
    table({
        {"print, 200B + 100B", "  44\n"},
        {"print, 32767S + 1S", "  -32768\n"},
        {"print, 2147483647L + 1L", " -2147483648\n"},
        {"print, 9223372036854775807LL + 1LL", "  -9223372036854775808\n"},
        {"print, 0UL - 1UL", "  4294967295\n"},
        {"print, 5 / 2, 5 mod 3, -5 mod 3", "           2           2          -2\n"},
        {"print, 5 / 2.0", "          2.5\n"},
        {"print, 2^10, 2.0^0.5", "        1024      1.41421\n"},
        {"print, 3B + 1S, size(3B + 1S, /type)", "       4           2\n"},
        {"print, size(1L + 1.0, /type), size(1.0 + 1d, /type), size(1LL + 1UL, /type)",
         "           4           5          14\n"},
        {"print, size(complex(1,2) + 1d, /type)", "           9\n"},
        {"print, 'a' + 'b', 'n=' + 5", "abn=5\n"},
        {"print, 3 eq 3, 3 ne 3, 'a' lt 'b'", "   1   0   1\n"},
        {"print, 6 and 3, 6 or 3, 6 xor 3, not 0", "           2           7           5          -1\n"},
        {"print, 1 && 0, 1 || 0, ~5", "   0   1   0\n"},
        {"print, 3 gt 2 ? 'yes' : 'no'", "yes\n"},
        {"print, [1,2,3] + 1", "           2           3           4\n"},
        {"print, [1,2,3] * [2,2]", "           2           4\n"},
        {"print, -2^2", "          -4\n"},
        {"print, 1 / 0", "", false, "divide by zero"},
        {"print, 'abc' * 2", "", false, "Type conversion error"},
    }, true);
}

TEST_F(Lang, ArraysAndSubscripts) {
    // The first subscript runs fastest: in indgen(4,3) element [i,j] is i + 4*j, so a[1,2] is 9
    // and a[1:2,0:2:2] takes 1, 2 from row 0 and 9, 10 from row 2. A fixed first subscript keeps
    // its dimension, hence two dimensions for a[1,*]. Assigning an array to one subscript stores
    // it from there on: [7,8] at 2 fits five elements but not three. WHERE gives -1 and a count of
    // 0 without a match, and sizes whose product passes 64 bits must fail, not wrap.
    table({
        {"a = indgen(4,3) & print, a[5], a[1,2], a[-0]", "       5       9       0\n"},
        {"a = indgen(4,3) & print, a[*,1]", "       4       5       6       7\n"},
        {"a = indgen(3,2) & print, a[1,*], size(a[1,*], /n_dimensions)", "       1\n       4           2\n"},
        {"a = indgen(4,3) & print, a[1:2,0:2:2]", "       1       2\n       9      10\n"},
        {"a = indgen(10) & print, a[7:*]", "       7       8       9\n"},
        {"a = indgen(10) & print, a[[9,0,3]]", "       9       0       3\n"},
        {"a = lonarr(3) & a[1] = 5 & a[2] = 7.9 & print, a", "           0           5           7\n"},
        {"a = fltarr(2,2) & a[*,1] = [1,2] & print, a", "            0            0\n            1            2\n"},
        {"a = [[1,2],[3,4]] & print, size(a)",
         "           2           2           2           3           4\n"},
        {"a = ['x','y'] & a[1] = 'z' & print, a", "x z\n"},
        {"a = indgen(3) & print, a[3]", "", false, "Subscript out of range"},
        {"a = indgen(3) & a[1] = [5,6,7,8]", "", false, "do not fit"},
        {"a = indgen(2,2,2,2,2,2,2,2) & print, a[1,1,1,1,1,1,1,1], n_elements(a)", "     255         256\n"},
        {"a = 5 & a[0] = 6 & print, a", "           6\n"},
        {"a = lonarr(5) & a[2] = [7,8] & print, a", "           0           0           7           8           0\n"},
        {"a = lonarr(3) & a[2] = [7,8]", "", false, "do not fit"},
        {"print, reverse([1,2,3]), sort([3,1,2])", "           3           2           1           1           2           0\n"},
        {"print, total([1.5,2.5]), mean([1d,2d,6d]), max([1,9,3], i), i", "            4                 3           9                     1\n"},
        {"print, where([0,3,0,4] gt 2, n), n", "           1           3           2\n"},
        {"print, where([0,0] gt 2, n), n", "          -1           0\n"},
        {"print, n_elements(replicate(7, 3, 2)), reform(indgen(2,3), 6)", "           6       0       1       2       3       4       5\n"},
        {"b = reform(indgen(3), 9223372036854775807, 2)", "", false, "too large"},
        {"b = bytarr(4294967296, 4294967296, 4294967296)", "", false, "array too large"},
        {"print, transpose([[1,2,3],[4,5,6]])", "           1           4\n           2           5\n           3           6\n"},
    }, true);
}

TEST_F(Lang, Structures) {
    // {point} alone makes a zeroed value of a structure named earlier in the same statement line,
    // so t.y prints 0. A tag taken from an array of structures gathers one value per element:
    // after s[1].v = 4, s.v is 0, 4, 0. s.(0) picks a tag by position, and tag names come back in
    // upper case.
    table({
        {"s = {a:1, b:'x', c:[1.0,2.0]} & print, s.a, s.b, s.c[1], n_tags(s)", "           1x            2           3\n"},
        {"s = {point, x:1.0, y:2.0} & t = {point} & t.x = 5 & print, t.x, t.y, tag_names(t)", "            5            0X Y\n"},
        {"s = {a:{b:{c:7}}} & s.a.b.c = 8 & print, s.a.b.c", "           8\n"},
        {"s = replicate({v:0}, 3) & s[1].v = 4 & print, s.v", "           0           4           0\n"},
        {"s = {a:1} & print, s.(0)", "           1\n"},
        {"s = {a:1} & print, s.nope", "", false, "Tag name NOPE is undefined"},
        {"s = create_struct('n', 5, 'm', 'txt') & print, s.m, s.n", "txt           5\n"},
    }, true);
}

// PRINT's lines: a line per row of an array (per element of a structure
// array), an argument's first row continuing the line before it, and no
// output at all when a later argument fails.
TEST_F(Lang, PrintLinesOfArraysAndStructures) {
    // In the second case the last row of the first array, 2 and 3, shares its line with the first
    // row of the next, 0 and 1. Higher dimensions add no blank line: lindgen(3,2,2) is four rows
    // of three. A nested structure prints inside its parent's braces. The last case prints nothing
    // although x is defined, because the undefined argument stops the whole PRINT.
    table({
        {"print, lindgen(3,2,2)",
         "           0           1           2\n           3           4           5\n"
         "           6           7           8\n           9          10          11\n"},
        {"print, indgen(2,2), indgen(2,2), 'end'", "       0       1\n       2       3       0       1\n       2       3end\n"},
        {"print, 'x', ['a','b'], 'y', [1,2], 'z'", "xa by           1           2z\n"},
        {"print, [['ab','cd'],['ef','gh']], strarr(2,2)", "ab cd\nef gh \n \n"},
        {"print, reform(indgen(3), 1, 3)", "       0\n       1\n       2\n"},
        {"print, dcomplexarr(1,2), complex(1.5,-2)",
         "(                 0,                 0)\n(                 0,                 0)(          1.5,           -2)\n"},
        {"s = replicate({v:0, w:'s'}, 2, 2) & print, s, 'tail'",
         "{           0 s }\n{           0 s }\n{           0 s }\n{           0 s }tail\n"},
        {"s = {a:1, b:['p','q'], d:{e:2.5d, f:'nest'}} & print, s, s.d",
         "{           1 p q{               2.5 nest } }{               2.5 nest }\n"},
        {"s = {a:ptr_new(), b:obj_new()} & print, s, ptrarr(2,2), objarr(2)",
         "{<NullPointer><NullObject> }<NullPointer><NullPointer>\n<NullPointer><NullPointer><NullObject><NullObject>\n"},
        {"x = [1,2] & print, x, nothere", "", false, "Variable is undefined: NOTHERE"},
    }, true);
}

// An output function that prints in turn: its own piece and the lines of
// the PRINT still to go out stay intact while the nested output passes.
std::vector<std::string> g_pieces;
void printing_output(int, char* text, int len) {
    // Copied to decide on the nested call; the record below is read from text again, since what
    // matters is that the nested PRINT left that buffer as it was.
    const std::string piece(text, size_t(len));
    static int depth = 0;
    // depth stops the function from starting further statements while it records nested output,
    // and marks each piece with the level it came from.
    if (depth == 0 && piece == "x1") {
        ++depth;
        // Two short rows and then one line of 300 characters, so the nested output is both more
        // pieces and a longer piece than the outer one.
        ZOL_ExecuteStr("print, replicate('y', 2, 2) & print, strjoin(replicate('z', 300))");
        --depth;
    }
    g_pieces.push_back(std::to_string(depth) + ":" + std::string(text, size_t(len)));
}

TEST_F(Lang, OutputFunctionThatPrintsInTurn) {
    // Pushed over the suite's capture function, so the pieces reach g_pieces; the pop below puts
    // capture back for the tests that follow.
    ZOL_ToutPush(printing_output);
    g_pieces.clear();
    int rc = ZOL_ExecuteStr("print, reform(['x1','x2'], 1, 2), 'tail'");
    ZOL_ToutPop();
    EXPECT_EQ(rc, 0);
    // The nested lines come first because x1 is recorded only after the nested statement has
    // returned. Then x2 follows with tail on the same line, unharmed by what was printed in
    // between.
    EXPECT_EQ(g_pieces, (std::vector<std::string>{"1:y y", "1:y y", "1:" + std::string(300, 'z'), "0:x1", "0:x2tail"}));
}

// An output function may change its piece, end mark included: the lines of
// the PRINT still to go out stay intact.
void scribbling_output(int, char* text, int len) {
    g_pieces.push_back(std::string(text, size_t(len)));
    // Writes len + 1 bytes, so it relies on an end mark standing directly after the piece. The
    // copy above has to be taken first.
    memset(text, '#', size_t(len) + 1);
}

TEST_F(Lang, OutputFunctionThatChangesItsPiece) {
    ZOL_ToutPush(scribbling_output);
    g_pieces.clear();
    int rc1 = ZOL_ExecuteStr("print, reform(['a1','b2','c3'], 1, 3), 'tail'");
    // The C format takes another way to the output than plain PRINT, and its text has to bear the
    // same treatment.
    int rc2 = ZOL_ExecuteStr("print, 7, 8, format='%d-%d'");
    ZOL_ToutPop();
    EXPECT_EQ(rc1, 0);
    EXPECT_EQ(rc2, 0);
    // c3 and tail form one piece, since an argument's first row continues the line before it. A #
    // in any of them would show that a piece still to go out shared memory with one already handed
    // over.
    EXPECT_EQ(g_pieces, (std::vector<std::string>{"a1", "b2", "c3tail", "7-8"}));
}

TEST_F(Lang, Statements) {
    // FOR includes its end value, also with a negative or fractional step: 10, 5, 0 and 0, 0.5, 1.
    // REPEAT tests after the body, so n goes 2, 4, 6 and stops above 5. CASE runs the one matching
    // branch and fails without a match or ELSE; SWITCH goes on into the branches below, so 1
    // prints a and b. The compound assignments give 1 + 2 = 3, then 3 * 3 = 9. !quiet is set back
    // to 0 for the cases after it.
    table({
        {"for i=0,2 do print, i", "           0\n           1\n           2\n"},
        {"for i=10,0,-5 do print, i", "          10\n           5\n           0\n"},
        {"for x=0.0,1.0,0.5 do print, x", "            0\n          0.5\n            1\n"},
        {"for i=0,9 do begin & if i eq 2 then break & print, i & end", "           0\n           1\n"},
        {"foreach v, ['a','b'], k do print, k, v", "                     0a\n                     1b\n"},
        {"n = 3 & while n gt 0 do n = n - 1 & print, n", "           0\n"},
        {"n = 0 & repeat n = n + 2 until n ge 5 & print, n", "           6\n"},
        {"x = 2 & case x of 1: print, 'one' & 2: print, 'two' & else: print, 'other' & endcase", "two\n"},
        {"x = 9 & case x of 1: print, 'one' & endcase", "", false, "CASE statement found no matches"},
        {"x = 1 & switch x of 1: print, 'a' & 2: print, 'b' & endswitch", "a\nb\n"},
        {"if 0 then print, 1 else if 1 then print, 2", "           2\n"},
        {"x = 1 & x += 2 & x *= 3 & print, x", "           9\n"},
        {"", ""},
        {"   ; only a comment", ""},
        {"x = 1 $\n + 2 & print, x", "           3\n"},
        {"!quiet = 1 & print, !quiet & !quiet = 0", "       1\n"},
        {"undefined_variable_here", "", false, "undefined procedure"},
        {"print, nothere", "", false, "Variable is undefined: NOTHERE"},
        {"x = (1", "", false, "Syntax error"},
    }, true);
    // Blocks over several lines, as a file or a continued line gives them.
    table({
        {"for i=0,9 do begin\n if i eq 2 then break\n if i eq 0 then continue\n print, i\nendfor", "           1\n"},
        {"i = 0\nwhile 1 do begin\n i = i + 1\n if i ge 3 then break\nendwhile\nprint, i", "           3\n"},
    });
}

TEST_F(Lang, UserRoutines) {
    // KW prints the count of positional arguments, whether VERBOSE is set, the elements of COUNT
    // and whether OUT can be assigned. /verb has one match, while /v fits VERBOSE and VALUE and is
    // refused. In OUTER_KW the keywords it does not name collect in ex: a=1, b=2 make two tags,
    // passed on to INNER_KW, which refuses C. RETRY's error jumps back behind CATCH twice, so n
    // reaches 3 with err still -1. COUNTER's total lives in a common block and goes from 1 to 2.
    table({
        {"print, add3(1, 2, 3)", "           6\n"},
        {"a = 1 & b = 2 & swap, a, b & print, a, b", "           2           1\n"},
        {"kw, 1, /verb, count=[1,2], out=o & print, o",
         "           1           1           2           1\nset\n"},
        {"kw, 1, /verbose, /ver", nullptr, true},
        {"kw, 1, /c", nullptr, true},
        {"kw", "           0           0           0           0\n"},
        {"kw, 1, /v", nullptr, false, "Ambiguous keyword abbreviation: V"},
        {"kw, 1, zzz=1", nullptr, false, "Keyword ZZZ not allowed"},
        {"kw, 1, 2", nullptr, false, "too many arguments"},
        {"print, fact(20)", "   2432902008176640000\n"},
        // Each call starts with its own locals undefined, also one made by EXECUTE.
        {"print, fresh(1), fresh(2)", "           1           2\n"},
        {"print, fresh_exec(1), fresh_exec(2) & print, fresh_exec(5)", "           1           2\n           5\n"},
        // The second pass compiles a new REDEF_F while evaluating the argument: it runs.
        {"for i=0,1 do print, redef_f(i eq 1 ? execute('.compile redef_b') : 0)", "           0\n         101\n"},
        {"outer_kw, a=1, b=2, x=5", "           2\n           1           2\n"},
        {"outer_kw", "           0\n          -1          -1\n"},
        {"outer_kw, /b", "           1\n          -1           1\n"},
        {"outer_kw, c=1", nullptr, false, "Keyword C not allowed in call to: INNER_KW"},
        {"print, tm_add(1, _extra={scale:2})", "                 2\n"},
        {"counter & counter", "           1\n           2\n"},
        {"deep", "", false, "Error occurred at: DEEP_INNER  line 2"},
        {"guarded", "caught          -4\n"},
        {"cancelled", "", false, "Variable is undefined: NOTHERE"},
        {"retry", "           3          -1\n"},
        // Each handler of a routine sets its own variable and catches its
        // own error, also after earlier ones were cancelled.
        {"two_handlers, 0", "first: TWO_HANDLERS: one\nsecond: TWO_HANDLERS: two\n"},
        {"two_handlers, 1",
         "first: TWO_HANDLERS: one\nsecond: TWO_HANDLERS: two\nthird: TWO_HANDLERS: three\n"},
        {"print, call_function('add3', 1, 1, 1)", "           3\n"},
        {"x = 1 & y = 2 & call_procedure, 'swap', x, y & print, x, y", "           2           1\n"},
        {"r = execute('z = 41 + 1') & print, r, z", "           1          42\n"},
        {"r = execute('z = (') & print, r", nullptr, true, "Syntax error"},
        {"print, routine_info('add3', /source, /func)", nullptr, true},
        {"print, (routine_info('shape::init', /source, /func)).path eq '" "'", nullptr, true},
    });
    // Routines defined in the text given to ZOL_ExecuteStr.
    Result d = run("pro inline_p, a, KEY=k\n  print, a, k\nend\nfunction inline_f, x\n  return, -x\nend");
    // Several definitions in one text are all compiled: the next line uses the procedure and the
    // function together, and inline_f(1) gives the -1 that is printed first.
    EXPECT_EQ(d.rc, 0) << d.err;
    EXPECT_EQ(run("inline_p, inline_f(1), key=2").out, "          -1           2\n");
    Result r = run("print, (routine_info('add3',/source,/func)).path");
    EXPECT_EQ(r.rc, 0) << r.err;
    // A routine compiled from the search path reports the full name of its file, here the test
    // folder followed by add3.pro.
    EXPECT_EQ(r.out, (dir_ / "add3.pro").string() + "\n");
}

TEST_F(Lang, ObjectsAndPointers) {
    // SQUARE's INIT calls the inherited one with sides=4, so describe gives "square:4" from SHAPE
    // and adds " side 2.5" itself. INIT returning 0 ('bad') yields an invalid object, and a raised
    // error ('boom') fails the statement; both print the cleanup line first. With 'boom2' CLEANUP
    // fails too, yet "init failed" is still the reported error. Using a freed pointer is an error,
    // while ptr_valid on one gives 0.
    table({
        {"o = obj_new('shape', 'tri', sides=3) & print, o->describe() & obj_destroy, o", "tri:3\ncleanup tri\n"},
        {"o = obj_new('square', 2.5) & print, o->describe() & print, obj_isa(o, 'shape'), obj_class(o)",
         "square:4 side 2.5\n   1SQUARE\n"},
        {"o = obj_new('shape', 'x') & o->SetProperty, SIDES=6 & o->GetProperty, SIDES=n & print, n", "           6\n"},
        // A refused or failed INIT still runs CLEANUP; INIT's own error is the one reported.
        {"o = obj_new('shape', 'bad') & print, obj_valid(o)", "cleanup bad\n   0\n"},
        {"o = obj_new('shape', 'boom')", "cleanup boom\n", false, "init failed"},
        {"o = obj_new('shape', 'boom2')", "cleanup boom2\n", false, "init failed"},
        {"o = obj_new('shape', 'v') & id = 0 & print, obj_valid(o) & obj_destroy, o & print, obj_valid(o)",
         "   1\ncleanup v\n   0\n"},
        {"o = obj_new('nosuchclass')", "", false, "NOSUCHCLASS"},
        {"o = obj_new('shape', 'm') & print, call_method('describe', o)", "m:0\n"},
        {"o = obj_new('shape', 'n') & o->nomethod", "", false, "SHAPE::NOMETHOD"},
        {"p = ptr_new([1,2,3]) & (*p)[1] = 9 & print, *p & ptr_free, p & print, ptr_valid(p)",
         "           1           9           3\n   0\n"},
        {"p = ptr_new({a:1}) & (*p).a = 5 & q = ptr_new(p) & print, (**q).a", "           5\n"},
        {"p = ptr_new() & print, ptr_valid(p), p", "   0<NullPointer>\n"},
        {"p = ptr_new(/allocate_heap) & *p = 'x' & print, *p", "x\n"},
        {"p = ptr_new(1) & ptr_free, p & print, *p", "", false, "Invalid pointer"},
    });
    // OBJ_VALID with /CAST turns a heap id back into a reference.
    Result r = run("o = obj_new('shape', 'c') & id = obj_valid(o, /cast) & print, id->describe()");
    // SIDES was not given, so the field keeps the 0 from the class definition.
    EXPECT_EQ(r.out, "c:0\n") << r.err;
    r = run("o = obj_new('shape', 'q') & h = long(string(o, format='%s')) ");  // not a number: error, not a crash
    EXPECT_NE(r.rc, 0);
}

namespace opens {
// Outside the test, because the callback is passed as a plain function pointer and its lambda can
// capture nothing.
int count;
}

// A class's file is compiled on first use only: what it lacks is remembered
// as missing, so OBJ_NEW, OBJ_DESTROY and inherited methods neither open it
// again nor undo a method typed since; the user's .COMPILE does compile it.
TEST_F(Lang, ClassFileCompiledOnceOnFirstUse) {
    opens::count = 0;
    ZOL_UicbRegCompilerOpenFile([](const char*) { ++opens::count; });
    Result r = run("o = obj_new('tcls') & o->hello");
    EXPECT_EQ(r.out, "file hello\n") << r.err;
    // TCLS has no INIT, so OBJ_NEW looks for a method that the file does not hold; that search
    // must not open the file a second time.
    EXPECT_EQ(opens::count, 1);
    // A breakpoint in the class file stays through later OBJ_NEW calls.
    std::string file = (dir_ / "tcls__define.pro").string();
    ASSERT_EQ(ZOL_DebugSetBreakpoint(file.c_str(), 2, 0, 0, nullptr, 0, 0), 1);
    // Replaces the method of the file with a typed one that prints other text, which shows below
    // which of the two is in force.
    ASSERT_EQ(run("pro tcls::hello\nprint, 'typed hello'\nend").rc, 0);
    r = run("o2 = obj_new('tcls') & o2->hello & obj_destroy, o2 & obj_destroy, o");
    EXPECT_EQ(r.out, "typed hello\n") << r.err;
    // Creating and destroying both objects again asks for the missing INIT and CLEANUP, and still
    // the count stands at 1.
    EXPECT_EQ(opens::count, 1);
    ZOL_BREAKPOINT_INFO bp{};
    // Found again, so nothing between replaced the file's breakpoints.
    EXPECT_EQ(ZOL_DebugGetBreakpointInfo(file.c_str(), 2, &bp), 1);
    ZOL_DebugClearAllBreakpoints();

    // Inherited calls: the subclass file is opened once, and editing it on
    // disk afterwards changes nothing until it is compiled again.
    r = run("s = obj_new('tsub') & for i = 1, 20 do s->hello & s->own");
    EXPECT_EQ(r.rc, 0) << r.err;
    // One more than before, for TSUB's own file. TCLS was compiled already, and the twenty calls
    // of the inherited hello add nothing.
    EXPECT_EQ(opens::count, 2);
    // The new text ends in an unfinished structure, so compiling it could not go unnoticed: it
    // would fail, or OWN would print 'edited'.
    std::ofstream(dir_ / "tsub__define.pro") << "pro tsub::own\n  print, 'edited'\nend\npro tsub__define\n  s = {\nend\n";
    r = run("s->hello & s->own & s2 = obj_new('tsub') & obj_destroy, s2");
    EXPECT_EQ(r.out, "typed hello\nown\n") << r.err;
    EXPECT_EQ(opens::count, 2);
    // A method nobody defines is reported under the class of the object, TSUB, and looking for it
    // opens no file either.
    r = run("s->nothing");
    EXPECT_NE(r.err.find("TSUB::NOTHING"), std::string::npos) << r.err;
    EXPECT_EQ(opens::count, 2);

    // The user's .COMPILE compiles again (the file's hello is back).
    ASSERT_EQ(run(".COMPILE tcls__define").rc, 0);
    r = run("o = obj_new('tcls') & o->hello");
    EXPECT_EQ(r.out, "file hello\n") << r.err;
    // The explicit .COMPILE accounts for the third opening; the OBJ_NEW after it adds none.
    EXPECT_EQ(opens::count, 3);
    r = run(".COMPILE tsub__define");
    EXPECT_NE(r.rc, 0);
    // The edited file fails to compile, but it had to be opened for that, so the count rises to 4.
    EXPECT_EQ(opens::count, 4);
    // A session reset forgets what was compiled.
    ASSERT_EQ(run(".FULL_RESET_SESSION").rc, 0);
    ASSERT_EQ(run("!PATH = '" + dir_.string() + "'").rc, 0);
    r = run("o = obj_new('tcls') & o->hello");
    EXPECT_EQ(r.out, "file hello\n") << r.err;
    // With the class forgotten, the first OBJ_NEW opens its file again, the fifth time in all.
    EXPECT_EQ(opens::count, 5);
    // Writes the original texts back, since tsub__define.pro was overwritten above and the folder
    // serves the whole suite. The callback is removed after it for the same reason.
    for (auto& f : kFiles) std::ofstream(dir_ / f[0]) << f[1];
    ZOL_UicbRegCompilerOpenFile(nullptr);
}

// An undefined heap variable is an undefined variable wherever one may be.
TEST_F(Lang, UndefinedHeapVariableAsArgument) {
    // SETIT reports whether its argument can be assigned and then stores 5. The dereferenced
    // pointer gives 1 and receives the 5, also through CALL_PROCEDURE and as an output keyword.
    // size() of the undefined value is three zeros (no dimensions, type 0, no elements), which
    // with n_elements and keyword_set makes the five zeros. A null pointer has no variable to
    // stand for, so the last case fails.
    table({
        {"p = ptr_new(/allocate_heap) & setit, *p, present & print, *p, present", "           5           1\n"},
        {"p = ptr_new(/allocate_heap) & print, n_elements(*p), size(*p), keyword_set(*p)",
         "           0           0           0           0           0\n"},
        {"p = ptr_new(/allocate_heap) & call_procedure, 'setit', *p & print, *p", "           5\n"},
        {"p = ptr_new(/allocate_heap) & o = obj_new('shape', 'k') & o->GetProperty, SIDES=*p & print, *p & "
         "obj_destroy, o",
         "           0\ncleanup k\n"},
        {"p = ptr_new() & setit, *p", "", false, "Invalid pointer"},
    }, true);
    // Where a value is needed, it is the heap variable that is undefined.
    for (const char* stmt : {"print, *p", "x = (*p)", "x = n_elements(*p + 1)", "x = string(*p)"}) {
        SCOPED_TRACE(stmt);
        // A new undefined heap variable for each statement, so the name compared below belongs to
        // this round.
        ASSERT_EQ(run("p = ptr_new(/allocate_heap)").rc, 0);
        std::string name = run("print, p").out;
        // PRINT of a pointer gives the name the error text uses for the heap variable; the line
        // end is cut off for the comparison.
        name = name.substr(0, name.find('\n'));
        Result r = run(stmt);
        EXPECT_NE(r.rc, 0);
        EXPECT_NE(r.err.find("Variable is undefined: " + name), std::string::npos) << r.err << name;
        if (std::string(stmt) == "print, *p") {
            // HELP pads the name to 15 columns and adds a blank. The subtraction relies on the
            // name being no longer than 15 characters.
            EXPECT_EQ(run("help, *p").out, name + std::string(15 - name.size(), ' ') + " UNDEFINED = <Undefined>\n");
        }
    }
}

// Runs fn on a thread with a small stack, as in-process hosts run the interpreter.
void on_small_stack(size_t bytes, std::function<void()> fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, bytes);
    pthread_t t;
    // The new thread works on fn, a parameter of this function, through its address. That is valid
    // only because the function waits in pthread_join before it returns. If the thread cannot be
    // created, ASSERT leaves this function alone, not the calling test.
    ASSERT_EQ(pthread_create(&t, &attr, [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    }, &fn), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

// Structures nested thousands deep (a string and a pointer at the bottom)
// are built, copied, stored into, printed, collected and freed on a 256 KB
// stack: nothing recurses over the nesting.
TEST_F(Lang, DeeplyNestedStructuresOnASmallStack) {
    for (int depth : {8000, 20000}) {
        SCOPED_TRACE(depth);
        std::string n = std::to_string(depth);
        // Filled on the small thread and examined after it has ended; a thread that never ran
        // shows as a wrong size below.
        std::vector<Result> rs;
        // On a stack of this size stack_floor() keeps half as its reserve, as the reserve is the
        // smaller of kReserve and size / 2. That leaves about 128 KB before evaluation is refused,
        // far too little for a recursion 8000 levels deep.
        on_small_stack(256 * 1024, [&] {
            // n0 counts the live heap variables before the deep value exists and b is the length
            // of the innermost structure as text. The pointer to 7 belongs to s0, which is emptied
            // after the copy, so that from then on the nested value alone holds it. The loop wraps
            // s once per level.
            rs.push_back(run("g = ptr_new(0) & heap_gc & n0 = n_elements(ptr_valid()) & "
                             "s0 = {a:'x', p:ptr_new(7)} & b = strlen(string(s0)) & s = s0 & s0 = 0 & "
                             "for i = 1L, " + n + " do s = {a:s}"));
            // Copies the value whole, takes a tag out and stores it back, replicates it, joins two
            // in an array and assigns one element, then turns it into text in both ways.
            rs.push_back(run("t = s & t.a = s.a & u = replicate(s, 2) & v = [t, s] & u[1] = t & "
                             "print, strlen(string(s)) - b, strlen(string(v[0], format='%s')), n_elements(v)"));
            // The collection must find the pointer at the bottom of the nest, so one heap variable
            // more than n0 is alive. Once s, t, u and v are all overwritten nothing reaches it,
            // and the second count is back at n0.
            rs.push_back(run("heap_gc & print, n_elements(ptr_valid()) - n0 & s = 0 & t = 0 & u = 0 & v = 0 & "
                             "heap_gc & print, n_elements(ptr_valid()) - n0"));
        });
        ASSERT_EQ(rs.size(), 3u);
        for (auto& r : rs) EXPECT_EQ(r.rc, 0) << r.err;
        // Each level adds "{" and " }"; a C format gives the first 511 characters.
        char line[64];
        // Three characters per level: depth 8000 gives 24000 and depth 20000 gives 60000. The last
        // number is the two elements of v.
        std::snprintf(line, sizeof line, "%12d%12d%12d\n", 3 * depth, 511, 2);
        EXPECT_EQ(rs[1].out, line);
        EXPECT_EQ(rs[2].out, "           1\n           0\n");
    }
}

TEST_F(Lang, HeapGcFreesUnreachable) {
    // Three heap variables are made: one holding 1, one holding 2, and one holding the pointer q.
    // With p and q overwritten, the first has no reference left and is freed, while the second is
    // still reached through keep.
    Result r = run("p = ptr_new(1) & q = ptr_new(2) & keep = ptr_new(q) & p = 0 & q = 0 & heap_gc, /verbose");
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("<PtrHeapVar"), std::string::npos);
    // Follows keep to the stored pointer and on to its value, which the collection must have left
    // in place.
    EXPECT_EQ(run("print, *(*keep)").out, "           2\n");
    // The two left are the variable keep points to and the one that holds 2.
    EXPECT_EQ(run("print, n_elements(ptr_valid())").out, "           2\n");
}

// Built-in calls reuse their argument lists from call to call: a call that
// fails, nests or has more arguments leaves nothing behind for the next.
TEST_F(Lang, BuiltinCallsSeeOnlyTheirOwnArguments) {
    // The order of the cases is the test. Three arguments are already evaluated when nosuch_zz
    // fails, and the next PRINT must show the 4 alone; the format of '5-6' must not carry over to
    // the 7. In the nested call '3' + 'ab' has length 3, and n_elements beside it sees its own two
    // elements.
    table({
        {"print, 1, 2, 3, nosuch_zz", "", false, "NOSUCH_ZZ"},
        {"print, 4", "           4\n"},
        {"print, strlen(strtrim(n_elements([1,2,3]), 2) + 'ab'), n_elements([1,2])", "           3           2\n"},
        {"print, 5, 6, format='%d-%d'", "5-6\n"},
        {"print, 7", "           7\n"},
        {"for i = 1, 3 do print, i, i * 10", "           1          10\n           2          20\n           3          30\n"},
    });
}

TEST_F(Lang, SystemVariablesAndSysRoutines) {
    // The cases build on one another, so they run in this process alone. DEFSYSV on an existing
    // variable is accepted with the same type and refused with another. A string variable stays
    // one when 5 is assigned, so adding 'x' gives padded text. Disabling a routine twice is no
    // error, and EXECUTE can be switched only with /SPECIAL. A reset made inside EXECUTE removes
    // x, but the rest of the line runs on: r is 1 and y can be set.
    table({
        {"DEFSYSV, '!ZOLDT_SuperFancy', 0 & !ZOLDT_SuperFancy=!quiet & !quiet=1 & !quiet=!ZOLDT_SuperFancy & print, !quiet",
         "       0\n"},
        {"DEFSYSV, '!ZOLDT_SuperFancy', 0", ""},
        {"DEFSYSV, '!ZOLDT_SuperFancy', 'text'", "", false, "another type"},
        {"DEFSYSV, '!ZOLDT_TempPrefValue', '' & !ZOLDT_TempPrefValue = 5 & print, !ZOLDT_TempPrefValue + 'x'", "           5x\n"},
        {"!nosuch = 1", "", false, "undefined system variable"},
        {"!pi = 3", "", false, "read-only"},
        {"ENABLE_SYSRTN,'EXECUTE',/SPECIAL,/DISABLE & ENABLE_SYSRTN,'EXECUTE',/SPECIAL,/DISABLE", ""},
        {"r = execute('x=1')", "", false, "EXECUTE is disabled"},
        {"ENABLE_SYSRTN,'EXECUTE',/SPECIAL & r = execute('x=1') & print, r", "           1\n"},
        {"ENABLE_SYSRTN,'EXECUTE'", "", false, "needs /SPECIAL"},
        {"ENABLE_SYSRTN,'NOPE_NOPE',/DISABLE", "", false, "unknown system routine"},
        {"message, 'boom'", "", false, "boom"},
        {"message, 'fyi', /informational", nullptr, true},
        {"message, /reset & print, !error_state.code", "           0\n"},
        {"x = 1 & delvar, x & print, n_elements(x)", "           0\n"},
        {"x = 1 & r = execute('.reset_session') & print, r, n_elements(x) & y = 2 & print, y",
         "           1           0\n           2\n"},
        {"print, strtrim(12, 1), '|', strtrim('  a  ', 0), '|'", "12|  a|\n"},
        {"WIDGET_CONTROL, /RESET & CLOSE, /FORCE, /ALL & HEAP_GC, /VERBOSE & WIDGET_PROCESS_EVENTS", ""},
        {"RETALL", ""},
    });
}

TEST_F(Lang, Preferences) {
    // The names of kPrefs in prefs.cpp. The loop below shows that PREF_GET answers for each of
    // them, also where the default is an empty text.
    const char* names[] = {"ZOL_PATH", "ZOL_CPU_TPOOL_MAX_ELTS", "ZOL_CPU_TPOOL_MIN_ELTS", "ZOL_CPU_TPOOL_NTHREADS",
                           "ZOL_CPU_VECTOR_ENABLE", "ZOL_DATAFILE_USER_COMMENTS", "ZOL_DEVICE", "ZOL_DLM_PATH",
                           "ZOL_EXCEPT", "ZOL_GR_TILECACHESIZE", "ZOL_GR_TTCACHESIZE", "ZOL_HELP_PATH",
                           "ZOL_MAKE_DLL_COMPILE_DIRECTORY", "ZOL_MSG_PREFIX", "ZOL_PATH_CACHE_DISABLE", "ZOL_PROMPT",
                           "ZOL_QUIET", "ZOL_RBUF_PERSIST", "ZOL_RBUF_SIZE", "ZOL_START_DIR", "ZOL_STARTUP",
                           "ZOL_TMPDIR", "ZOL_GR_X_HEIGHT", "ZOL_GR_X_QSCREEN", "ZOL_GR_X_RENDERER",
                           "ZOL_GR_X_RETAIN", "ZOL_GR_X_WIDTH"};
    // Defined as a string once, so that the assignments in the loop have a variable of a fixed
    // type to go to.
    ASSERT_EQ(run("DEFSYSV, '!ZOLDT_TempPrefValue', ''").rc, 0);
    for (const char* n : names) {
        SCOPED_TRACE(n);
        Result r = run(std::string("!ZOLDT_TempPrefValue = strtrim(pref_get('") + n + "'),1)");
        EXPECT_EQ(r.rc, 0) << r.err;
    }
    // Without /COMMIT the new width stays pending and PREF_GET still gives 640; with it the answer
    // is 1024. Names may be written in lower case. Committing ZOL_PROMPT changes !PROMPT at once,
    // and committing its default puts "ZOL> " back.
    table({
        {"!ZOLDT_TempPrefValue = strtrim(pref_get('ZOL_GR_X_WIDTH'),1) & print, !ZOLDT_TempPrefValue", "640\n"},
        {"pref_set, 'ZOL_GR_X_WIDTH', '1024' & print, pref_get('zol_gr_x_width')", "640\n"},
        {"pref_set, 'ZOL_GR_X_WIDTH', '1024', /commit & print, pref_get('zol_gr_x_width')", "1024\n"},
        {"pref_set, 'ZOL_PROMPT', 'it''s> ', /commit & print, !prompt", "it's> \n"},
        {"pref_set, 'ZOL_PROMPT', /default, /commit & print, !prompt", "ZOL> \n"},
        {"print, pref_get('NOPE')", "", false, "unknown preference: NOPE"},
        {"pref_set, 'ZOL_GR_X_WIDTH'", "", false, "has no value"},
    });
    std::ifstream f(dir_ / "user" / "prefs");
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // One line is left: the prompt went back to its default, which takes its entry out of the
    // file, and the width is the one value that still differs.
    EXPECT_EQ(all, "ZOL_GR_X_WIDTH=1024\n");
    // Owner read and write alone: the mode mkostemp gives the temporary file, which the rename
    // carries over to the final name.
    EXPECT_EQ(fs::status(dir_ / "user" / "prefs").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// The statements the bridge writes, filled with edge values, in the order a
// session uses them.
TEST_F(Lang, BridgeStatementTemplates) {
    // Later cases use the object and variables of earlier ones. The SHOW method prints each
    // argument it got as type code and value, so 3:-1 is a 32-bit -1 and 12:65535 an unsigned
    // 16-bit value; -128B arrives as 1:128. 1065353216 holds the bits of the float 1 and
    // 4607182418800017408 those of the double 1, while the smallest integers hold -0. Near the end
    // ENABLE_SYSRTN disables itself and cannot be called after that; a later test uses it again
    // after the full reset in SetUp.
    table({
        {"message,/reset", ""},
        {"RETALL", ""},
        {"ENABLE_SYSRTN,'CALL_FUNCTION',/SPECIAL,/DISABLE & ENABLE_SYSRTN,'CALL_FUNCTION',/SPECIAL", ""},
        {"TMP$ARG$0 = 'it''s' & TMP$ARG$1 = ''", ""},
        {"BML$OBJ$1 = OBJ_NEW('BmlWin', EXTERNAL_WINDOW=-2147483648, color='red', TMP$ARG$0, TMP$ARG$1)", ""},
        {"print, 'Object <BmlWin> created using file: ',(routine_info('BmlWin::init',/source,/func)).path", nullptr},
        {"BML$VAR$1 = BML$OBJ$1->GetWindow()", ""},
        {"print, BML$VAR$1", " -2147483648\n"},
        {"BML$OBJ$1->OnMouseDown, -2147483648L, 2147483647L, -1US, 0US, -32768S",
         "down 3:-2147483648 3:2147483647 12:65535 12:0 2:-32768\n"},
        {"BML$OBJ$1->OnMouseUp, 0L, -1L, 65535US", "up 3:0 3:-1 12:65535\n"},
        {"BML$OBJ$1->OnKeyboard, -128B, 255B, -1UL, -2147483648L, 2147483647L, 0US, 1US, 65535US",
         "key 1:128 1:255 13:4294967295 3:-2147483648 3:2147483647 12:0 12:1 12:65535\n"},
        {"BML$OBJ$1->OnExpose, 0L, 0L, 2147483647L, 2147483647L", "expose 3:0 3:0 3:2147483647 3:2147483647\n"},
        {"BML$OBJ$1->OnEnter", "enter\n"},
        {"BML$OBJ$1->OnWheel, 1L, 2L, -120L, 65535US", "wheel 3:1 3:2 3:-120 12:65535\n"},
        {"BML$OBJ$1->SetProperty, COLOR='blue' & BML$OBJ$1->GetProperty, COLOR=BML$VAR$2 & print, BML$VAR$2", "blue\n"},
        {"BML$VAR$3 = BYTE(-128) & BML$VAR$4 = FIX(-32768) & BML$VAR$5 = LONG(-2147483648)", ""},
        {"print, BML$VAR$3, BML$VAR$4, BML$VAR$5", " 128  -32768 -2147483648\n"},
        {"BML$VAR$6 = DCOMPLEX(DOUBLE(-9223372036854775808LL,0),DOUBLE(4607182418800017408LL,0)) & print, BML$VAR$6",
         "(                -0,                 1)\n"},
        {"BML$VAR$7 = COMPLEX(FLOAT(-2147483648L,0),FLOAT(1065353216L,0)) & print, BML$VAR$7", "(           -0,            1)\n"},
        {"BML$VAR$8 = UINT(65535) & BML$VAR$9 = ULONG(-1) & print, BML$VAR$8, BML$VAR$9", "   65535  4294967295\n"},
        {"BML$VAR$10 = LONG64(-9223372036854775808) & BML$VAR$11 = ULONG64(18446744073709551615)", ""},
        {"print, BML$VAR$10, BML$VAR$11", "  -9223372036854775808  18446744073709551615\n"},
        {"OBJ_DESTROY, BML$OBJ$1 & DELVAR, BML$OBJ$1", ""},
        {"print, n_elements(BML$OBJ$1)", "           0\n"},
        {"print, '' ", "\n"},
        {"", ""},
        {"RETALL & WIDGET_CONTROL, /RESET & CLOSE, /FORCE, /ALL & HEAP_GC, /VERBOSE ", ""},
        {".FULL_RESET_SESSION", ""},
        {"print, n_elements(BML$VAR$1)", "           0\n"},
        {"ENABLE_SYSRTN,'EXIT',/DISABLE & EXIT,/NO_CONFIRM", "", false, "EXIT is disabled"},
        {"ENABLE_SYSRTN,'EXIT' & ENABLE_SYSRTN,'ENABLE_SYSRTN',/DISABLE", ""},
        {"ENABLE_SYSRTN,'EXIT'", "", false, "ENABLE_SYSRTN is disabled"},
        {".CONT", "", false, "not stopped"},
        {".STEP 2147483647", "", false, "not stopped"},
    });
    // The object round trip through its heap identifier, as the bridge attaches objects.
    ASSERT_EQ(run("o = OBJ_NEW('BmlWin', EXTERNAL_WINDOW=7)").rc, 0);
    ZOL_VPTR o = ZOL_GetVarAddr1("O", 0);
    // The identifier is read straight from the variable below, which has meaning only for an
    // object reference.
    ASSERT_TRUE(o && o->type == ZOL_TYP_OBJREF);
    // The number is written into the statement as plain text, and /CAST makes a usable reference
    // of it, so GetWindow gives the 7 passed to INIT. The identifier 0 casts to a reference that
    // is not valid, hence the 0 behind it.
    Result r = run("BML$OBJ$2 = OBJ_VALID(" + std::to_string(static_cast<int>(o->value.hvid)) +
                   ",/CAST) & print, BML$OBJ$2->GetWindow(), obj_valid(OBJ_VALID(0, /CAST))");
    EXPECT_EQ(r.out, "           7   0\n") << r.err;
}

TEST_F(Lang, TextAndConversions) {
    // Formats repeat over an array: '<%d>' with [1,2] gives <1><2>. Conversions cut and wrap: 1.9
    // and -1.9 become 1 and -1, byte(300) is 300 - 256 = 44 and uint(-1) is 65535. The bytes 0, 0,
    // 128, 63 read in little-endian order are 0x3F800000, the float 1; the other way round
    // long(1.0, 0) gives 1065353216, the same bits as an integer.
    table({
        {"print, strlen('hello'), strupcase('a1'), strlowcase('B'), strmid('abcdef', 2, 3)", "           5A1bcde\n"},
        {"print, strpos('hello', 'l'), strpos('hello', 'z')", "           2          -1\n"},
        {"print, strjoin(['a','b','c'], '-'), strcmp('ab', 'AB', /fold_case)", "a-b-c   1\n"},
        {"print, string(5), '|', string(1.5, format='%.3f'), '|', string([1,2], format='<%d>')",
         "           5|1.500|<1><2>\n"},
        {"print, byte('AB'), string(byte('hi'))", "  65  66hi\n"},
        {"print, fix('  42 '), long('-7'), double('1.5d2')", "      42          -7               150\n"},
        {"print, long('abc')", "", false, "LONG: Type conversion error"},
        {"print, long([1.9, -1.9]), byte(300), uint(-1)", "           1          -1  44   65535\n"},
        {"print, complex(1, 2), dcomplex(3)", nullptr, true},
        {"print, float(byte([0,0,128,63]), 0), long(1.0, 0)", "            1  1065353216\n"},
    }, true);
}

// Not-a-number and infinity read the same in every output path: PRINT,
// STRING, C formats of every floating kind, complex parts, HELP; the sign of
// a NaN is never shown.
TEST_F(Lang, NotANumberAndInfinityText) {
    // Width, left alignment and a forced plus sign still apply to the words: %8.3f pads NaN to
    // eight places, %-10e puts the blank behind -Infinity and %+g writes +Infinity. The letter
    // case of the conversion changes nothing. 1d / 0 gives Infinity, unlike the integer 1 / 0,
    // which is an error.
    table({
        {"print, sqrt(-1.0)", "          NaN\n"},
        {"print, -sqrt(-1.0), !values.f_infinity, -!values.d_infinity",
         "          NaN     Infinity         -Infinity\n"},
        {"print, sqrt(-1d), 1d / 0", "               NaN          Infinity\n"},
        {"print, string(sqrt(-1.0)) + '|' + string(-!values.d_infinity) + '|' + string(!values.d_nan, format='%s')",
         "          NaN|         -Infinity|NaN\n"},
        {"print, sqrt(-1.0), -!values.f_infinity, !values.d_nan, !values.d_infinity, format='<%8.3f|%-10e|%G|%+g>'",
         "<     NaN|-Infinity |NaN|+Infinity>\n"},
        {"print, [1.5, -sqrt(-1d)], format='%g %E'", "1.5 NaN\n"},
        {"print, complex(sqrt(-1.0), -!values.f_infinity)", "(          NaN,    -Infinity)\n"},
        {"print, dcomplex(1, !values.d_nan)", "(                 1,               NaN)\n"},
        {"x = -sqrt(-1.0) & help, x", "X               FLOAT     =           NaN\n"},
    }, true);
}

TEST_F(Lang, FilesAndEnvironment) {
    std::string f = (dir_ / "io.txt").string();
    // Each c_str() belongs to a temporary string that lives to the end of this whole statement,
    // and so until table() has returned. Building the list in a variable first would leave the
    // pointers dangling. The cases write, read, test and delete the same file, so their order
    // matters, and none of them runs through the program.
    table({
        {("openw, 1, '" + f + "' & printf, 1, 'line one' & printf, 1, 42 & close, 1").c_str(), ""},
        {("openr, u, '" + f + "', /get_lun & s = '' & readf, u, s & n = 0L & readf, u, n & print, s, n, eof(u) & free_lun, u").c_str(),
         "line one          42           1\n"},
        {("print, file_test('" + f + "'), file_test('" + f + "', /directory)").c_str(), "           1           0\n"},
        {("file_delete, '" + f + "' & print, file_test('" + f + "')").c_str(), "           0\n"},
        {"openr, 1, '/nonexistent/zzz'", "", false, "Error opening file"},
        {"setenv, 'ZOL_LANG_TEST_VAR=abc' & print, getenv('ZOL_LANG_TEST_VAR')", "abc\n"},
        {"t = systime(/seconds) & print, t gt 1e9", "   1\n"},
        {"wait, 0.01", ""},
        {"wait, !values.d_nan", "", false, "not a number"},
    });
}

TEST_F(Lang, ExitReturnsAndRunsHandlers) {
    // Static, because the handler is a plain function pointer and its lambda can capture nothing;
    // set to 0 apart from the definition, so a repeated test starts afresh.
    static int handler_calls;
    handler_calls = 0;
    ZOL_ExitRegister([] { ++handler_calls; });
    int exit_flag = 0;
    g_out.clear();
    // EXIT does not end the test's process here. The call returns 0 with the flag set, and the
    // rest of the statement line is dropped, so 'after' is missing from the output.
    EXPECT_EQ(ZOL_ExecuteStr2("print, 'before' & EXIT, /NO_CONFIRM & print, 'after'", &exit_flag), 0);
    EXPECT_EQ(exit_flag, 1);
    EXPECT_EQ(g_out, "before\n");
    EXPECT_GE(handler_calls, 1);
    // The core restarts after cleanup.
    ZOL_Cleanup(0);
    // The following tests share this interpreter, so it has to be running again when this one
    // ends. The output function was pushed by the suite and still captures, as the next line
    // shows.
    ZOL_INIT_DATA init{};
    ASSERT_TRUE(ZOL_Initialize(&init));
    EXPECT_EQ(run("print, 1 + 1").out, "           2\n");
}

TEST_F(Lang, BailOutStopsARunawayStatement) {
    std::atomic<bool> done{false};
    std::thread t([&] {
        // Gives the endless loop time to start. A request that comes while nothing runs is
        // dropped, as the end of this test shows, and RUNAWAY would then never stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ZOL_BailOut(1);
        done = true;
    });
    // Returns only when the other thread's request takes effect; the thread is joined before
    // anything is checked, so it cannot outlive the test on a failure.
    Result r = run("runaway");
    t.join();
    EXPECT_TRUE(done);
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    // The interruption ends one statement, not the session.
    EXPECT_EQ(run("print, 'usable'").out, "usable\n");
    // A request while nothing runs does not stop the next statement.
    ZOL_BailOut(1);
    // A thousand passes give a leftover request many chances to be noticed; x must still reach
    // 1000.
    Result idle = run("for i=0,1000 do x = i & print, x");
    EXPECT_EQ(idle.rc, 0) << idle.err;
    EXPECT_EQ(idle.out, "        1000\n");
}

// The test module from language code: routines with keywords, errors raised
// to the core and through the module's own jump environment, its class and a
// language subclass of it, and a language callback that fails inside it.
TEST_F(Lang, TestModuleFromLanguage) {
    // With SCALE abbreviated to sca, tm_add gives (1 + 2) * 2 = 6; nested, that 6 and the object's
    // 6 make 12. TMSUB's INIT passes twice its argument on, so getvalue gives 8 for 4. A changed
    // and restored module path must still lead to tm2_state. TM_ADD is disabled in one case,
    // refused in the next and enabled again in the last, so the order of these three has to stay.
    table({
        {"print, tm_add(1, 2)", "                 3\n"},
        {"print, tm_add(1, 2, sca=2, /verb)", "% Test info: adding\n                 6\n"},
        {"x = tm_add(1, name='n', out=o) & print, o", "n\n"},
        {"x = tm_add(1, bogus=1)", "", false, "BOGUS"},
        {"tm_fail, 'oops'", "", false, "TM_FAIL: Test error: oops"},
        {"tm_deep", "", false, "deep and down"},
        {"o = obj_new('tmobj', 5, label='L') & print, o->getvalue() & obj_destroy, o & print, obj_valid(o)",
         "           5\n   0\n"},
        {"o = obj_new('tmsub', 4) & print, o->getvalue(), o->getextra(), obj_isa(o, 'TMOBJ')", "           8sub   1\n"},
        {"print, tm_callback('cbok')", "      42\n"},
        {"print, tm_callback('cbfail')", "", false, "callback failed"},
        {"print, tm_callback('cbok', 3)", "      43\n"},
        {"old = !module_path & !module_path = '/nonexistent' & !module_path = old & print, tm2_state(4)", "           4\n"},
        // Nested native calls and methods each see their own arguments.
        {"o = obj_new('tmobj', 6) & print, tm_add(tm_add(1, 2, sca=2), o->getvalue()), tm_add(5)",
         "                12                 5\n"},
        {"ENABLE_SYSRTN, 'TM_ADD', /DISABLE & ENABLE_SYSRTN, 'TM_ADD', /DISABLE", ""},
        {"x = tm_add(1, 2)", "", false, "Routine TM_ADD is disabled."},
        {"ENABLE_SYSRTN, 'TM_ADD' & print, tm_add(1, 2)", "                 3\n"},
    });
    // The failing callback and TM_DEEP went through the module's own jump
    // environment, which released its resources on the way out.
    void* mod = dlopen((std::string(ZOL_TEST_MODULE_DIR) + "/testmod.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD yields a handle only for a library that is already loaded, so null would mean
    // the statements above never brought the module in.
    ASSERT_NE(mod, nullptr);
    auto counter = reinterpret_cast<int (*)(const char*)>(dlsym(mod, "testmod_counter"));
    ASSERT_NE(counter, nullptr);
    // Compared as a difference, because the table above went through the same code and has already
    // moved the counter.
    int before = counter("bracket");
    EXPECT_NE(run("print, tm_callback('cbfail')").rc, 0);
    EXPECT_NE(run("tm_deep").rc, 0);
    // Each of the two failing statements adds one.
    EXPECT_EQ(counter("bracket"), before + 2);
    EXPECT_EQ(counter("after_error"), 0);  // code after an error never ran
    // Gives back the reference taken by dlopen here.
    dlclose(mod);
}

// A session reset destroys objects whose CLEANUP frees other heap variables
// made after them; the reset must not look at those again.
TEST_F(Lang, ResetDestroysObjectsWhoseCleanupFreesHeapVariables) {
    // The class is typed in, routine by routine: INIT makes a heap variable for each object and
    // CLEANUP frees it. No file of this name exists in the test folder.
    ASSERT_EQ(run("pro holder__define\n  s = {holder, p:ptr_new()}\nend").rc, 0);
    ASSERT_EQ(run("function holder::init\n  self.p = ptr_new(1)\n  return, 1\nend").rc, 0);
    ASSERT_EQ(run("pro holder::cleanup\n  ptr_free, self.p\nend").rc, 0);
    // Two objects, so that the reset has further heap variables ahead of it after the first
    // CLEANUP has removed one.
    ASSERT_EQ(run("a = obj_new('holder') & b = obj_new('holder')").rc, 0);
    Result r = run(".RESET_SESSION");
    EXPECT_EQ(r.rc, 0) << r.err;
    // With the heap empty, ptr_valid() has no live pointer to return and the count of valid ones
    // is 0.
    EXPECT_EQ(run("print, total(ptr_valid(ptr_valid()))").out, "            0\n");
}

// The instance data of a module's class holds native state: outside the
// methods of the object's class chain o.tag is refused, for reading and
// writing, also on a language subclass; language classes stay open.
TEST_F(Lang, ModuleClassInstanceDataOnlyForItsMethods) {
    const char* refused = "can only be used by the methods of its class";
    // Reading, writing, a subscripted object and a tag picked by number are all refused. So is
    // extra, although the language class TMSUB declares it, since that object's chain contains the
    // module's class. SHAPE has no module class in its chain, and its field can be set from
    // outside.
    table({
        {"o = obj_new('tmobj', 5) & print, o.value", "", false, refused},
        {"o = obj_new('tmobj', 5) & o.value = 9", "", false, refused},
        {"o = obj_new('tmobj', 5) & o[0].value = 9", "", false, refused},
        {"o = obj_new('tmobj', 5) & print, o.(1)", "", false, refused},
        {"o = obj_new('tmsub', 4) & print, o.extra", "", false, refused},
        {"o = obj_new('tmobj', 5) & x = o.value", "", false, "TMOBJ"},
        // methods of the chain read their own data (TMSUB::GETEXTRA reads self.extra)
        {"o = obj_new('tmsub', 4) & print, o->getvalue(), o->getextra()", "           8sub\n"},
        {"o = obj_new('shape', 'tri') & o.sides = 4 & print, o.sides", "           4\n"},
    });
}

// Notices the language raises: resets (with the loaded modules' reset entry),
// exit confirmation, widget processing, deleted variables, path, prompt and
// working directory.
namespace notices {
// The callbacks count and record here, since as plain function pointers they can capture nothing.
// The two answers are what the dialog callbacks return: 1 agrees, 0 refuses.
int reset_done, reset_asked, exit_asked, widget, delvar_count;
int reset_answer = 1, exit_answer = 1;
std::vector<std::string> compile_events;
std::string last_delvar, last_path, last_prompt, last_dir;
}  // namespace notices

TEST_F(Lang, NoticesFromLanguageActions) {
    using namespace notices;
    ZOL_UicbRegResetSessionDone([] { ++reset_done; });
    ZOL_UicbRegResetSessionDialog([] { ++reset_asked; return reset_answer; });
    ZOL_UicbRegExitConfirm([] { ++exit_asked; return exit_answer; });
    ZOL_UicbRegWidgetProcEvCBIssued([] { ++widget; });
    ZOL_UicbRegDelvar([](const char* n) { ++delvar_count; last_delvar = n; });
    // The text is copied by length. A null s is replaced by "", as assign must not be given a null
    // pointer.
    ZOL_UicbRegPathChange([](ZOL_STRING* p) { last_path.assign(p->s ? p->s : "", p->slen); });
    ZOL_UicbRegPromptChange([](ZOL_STRING* p) { last_prompt.assign(p->s ? p->s : "", p->slen); });
    ZOL_UicbRegWorkingDirChange([](ZOL_STRING* p) { last_dir.assign(p->s ? p->s : "", p->slen); });

    ASSERT_EQ(run("x = tm_state(1)").rc, 0);  // loads the test module
    void* mod = dlopen((std::string(ZOL_TEST_MODULE_DIR) + "/testmod.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(mod, nullptr);
    auto counter = reinterpret_cast<int (*)(const char*)>(dlsym(mod, "testmod_counter"));
    ASSERT_NE(counter, nullptr);
    // Taken before the resets, because the module's counter also holds those of earlier tests in
    // the same process.
    int resets = counter("reset");
    reset_done = reset_asked = 0;
    EXPECT_EQ(run(".RESET_SESSION").rc, 0);
    EXPECT_EQ(run(".FULL_RESET_SESSION").rc, 0);
    // Each reset command asks first and reports once when it is done, and the module's reset entry
    // runs for both kinds.
    EXPECT_EQ(reset_done, 2);
    EXPECT_EQ(reset_asked, 2);
    EXPECT_EQ(counter("reset"), resets + 2);
    reset_answer = 0;  // a "no" keeps the session
    ASSERT_EQ(run("keep = 1").rc, 0);
    EXPECT_EQ(run(".RESET_SESSION").rc, 0);
    // The refused reset still returns 0, so the surviving variable is what shows that nothing was
    // reset.
    EXPECT_EQ(run("print, keep").out, "           1\n");
    reset_answer = 1;
    dlclose(mod);

    int flag = 0;
    exit_answer = 0;
    g_out.clear();
    // EXIT without /NO_CONFIRM asks the host. The refusal is no error: the flag stays 0 and the
    // statement line goes on to print 'stayed'.
    EXPECT_EQ(ZOL_ExecuteStr2("EXIT & print, 'stayed'", &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(g_out, "stayed\n");
    EXPECT_EQ(exit_asked, 1);
    exit_answer = 1;

    // Each line raises one kind of notice, the first one twice. CD stores the old folder in a
    // variable and returns to it, so the process ends up where it began.
    table({
        {"WIDGET_PROCESS_EVENTS & WIDGET_PROCESS_EVENTS, /WHILE_MANAGED", ""},
        {"gone = 5 & DELVAR, gone", ""},
        {"!PATH = '/nowhere:' + !PATH", ""},
        {"!PROMPT = 'P> '", ""},
        {"CD, '/tmp', CURRENT=old & CD, old", ""},
    });
    EXPECT_EQ(widget, 2);
    EXPECT_EQ(delvar_count, 1);
    EXPECT_EQ(last_delvar, "GONE");
    // rfind with position 0 looks at the start of the text alone: the new path has to begin with
    // the added folder.
    EXPECT_EQ(last_path.rfind("/nowhere:", 0), 0u);
    EXPECT_EQ(last_prompt, "P> ");
    // The second CD was the last notice, so the recorded folder is the one the process is in
    // again.
    EXPECT_EQ(last_dir, fs::current_path().string());

    // A compile error: the callback before and after the message (printed
    // once), with file, line and column.
    ZOL_UicbRegShowCompileErr([](const char* file, int line, int col, int start) {
        // Notes whether the message is already in the error output at the time of the call, which
        // tells the notice before it from the one after it.
        compile_events.push_back(fs::path(file).filename().string() + ":" + std::to_string(line) + ":" +
                                 std::to_string(col) + ":" + std::to_string(start) +
                                 (g_err.find("Syntax error") == std::string::npos ? " before" : " after"));
    });
    Result r = run(".COMPILE broken");
    EXPECT_NE(r.rc, 0);
    // The second line is "  x = (1 +"; its plus sign stands in column 10, so the error is placed
    // just behind it, where an operand is missing.
    EXPECT_NE(r.err.find("broken.pro at line 2, column 11"), std::string::npos) << r.err;
    // The first and the last place of the text are the same, so the message was printed once.
    EXPECT_EQ(r.err.find("Syntax error"), r.err.rfind("Syntax error")) << r.err;
    EXPECT_EQ(compile_events, (std::vector<std::string>{"broken.pro:2:11:1 before", "broken.pro:2:11:0 after"}));
    ZOL_UicbRegShowCompileErr(nullptr);
    // These two take the same callback type and can share a list; the others differ in their
    // signatures and are cleared one by one. Left in place, they would go on counting and
    // answering in later tests.
    for (auto reg : {ZOL_UicbRegResetSessionDone, ZOL_UicbRegWidgetProcEvCBIssued}) reg(nullptr);
    ZOL_UicbRegResetSessionDialog(nullptr);
    ZOL_UicbRegExitConfirm(nullptr);
    ZOL_UicbRegDelvar(nullptr);
    ZOL_UicbRegPathChange(nullptr);
    ZOL_UicbRegPromptChange(nullptr);
    ZOL_UicbRegWorkingDirChange(nullptr);
}

// .EDIT raises the open-file notice through ZOL_ExecuteStr and EXECUTE as in
// the executive; MESSAGE, /CONTINUE and EXECUTE's syntax errors show in
// !ERROR_STATE.
TEST_F(Lang, EditAndErrorStateFromStatements) {
    static std::vector<std::string> opened;
    opened.clear();
    ZOL_UicbRegOpenFile([](const char* f, int compiled) {
        opened.push_back(fs::path(f).filename().string() + ":" + std::to_string(compiled));
    });
    // Names may be bare or quoted, with or without .pro; each is found on the search path and
    // reported with its full file name.
    EXPECT_EQ(run(".EDIT add3, 'swap.pro'").rc, 0);
    Result r = run("r = execute('.EDIT fact') & print, r eq 1");
    // Within EXECUTE the command works the same and counts as a success, so r is 1.
    EXPECT_EQ(r.out, "   1\n") << r.err;
    EXPECT_EQ(opened, (std::vector<std::string>{"add3.pro:0", "swap.pro:0", "fact.pro:0"}));
    r = run(".EDIT");
    EXPECT_NE(r.err.find(".EDIT needs a file name."), std::string::npos) << r.err;
    ZOL_UicbRegOpenFile(nullptr);
    // /CONTINUE reports the message and lets the statement succeed, which is why one case expects
    // both success and an error text. /NOPRINT drops the text but !ERROR_STATE still has it, and
    // so does EXECUTE with its second argument set. No case leans on another, so they also run
    // through the program.
    table({
        {"x = nosuchvar", "", false, "NOSUCHVAR"},
        {"message, 'hello', /continue & print, !error_state.msg", "hello\n", true, "% hello"},
        {"message, 'quiet', /continue, /noprint & print, !error_state.msg", "quiet\n"},
        {"r = execute('x = (', 1) & print, strmid(!error_state.msg, 0, 12)", "Syntax error\n"},
        {"message, /reset & print, !error_state.msg eq ''", "   1\n"},
        {".EDIT nosuchfile", ""},  // nothing to open: no host asked
    }, true);
}

namespace executive {
// The script of typed lines, the index of the next one and the last prompt shown, kept here for
// the line reader, whose lambda can capture nothing.
std::vector<std::string> lines;
size_t next;
std::string prompt;
}  // namespace executive

// ZOL_Executive: interactive lines from the line reader until EXIT; batch
// mode runs a file and statements.
TEST_F(Lang, ExecutiveModes) {
    using namespace executive;
    // A typed routine ends at its own END, not at the first END of a block.
    lines = {"pro blocks", "if 1 then begin", "print, 11", "end", "print, 22", "end", "blocks",
             "x = 6 * 7", "print, x", "EXIT", "print, 'never'"};
    next = 0;
    // Stands in for the keyboard: it returns 1 with a line in the state's buffer, or 0 when the
    // script is used up. The copy does not look at the size of the buffer, so scripted lines have
    // to stay short.
    ZOL_UicbRegRlineFromKbrd([](int, int) {
        ZOL_RLINE_STATE* st = ZOL_RlineGetState();
        prompt.assign(st->prompt, st->prompt_len);
        if (next >= lines.size()) return 0;
        const std::string& l = lines[next++];
        std::memcpy(st->buf, l.data(), l.size());
        st->len = static_cast<int>(l.size());
        return 1;
    });
    g_out.clear();
    ZOL_Executive(1, 0, nullptr);
    // The first "end" closes the IF block and the second ends the routine, so BLOCKS prints both
    // 11 and 22. Taking the first one for the routine's end would leave 22 to be printed at once.
    EXPECT_EQ(g_out, "          11\n          22\n          42\n");
    // Ten lines were read, the last of them EXIT; the line behind it was never asked for.
    EXPECT_EQ(next, 10u);
    EXPECT_FALSE(prompt.empty());
    ZOL_UicbRegRlineFromKbrd(nullptr);
    // EXIT ended the session, so the core is started again, and the search path is set once more
    // because SetUp ran before the restart.
    ZOL_Cleanup(0);
    ZOL_INIT_DATA init{};
    ASSERT_TRUE(ZOL_Initialize(&init));
    ASSERT_EQ(run("!PATH = '" + dir_.string() + "'").rc, 0);

    // A batch file with a routine whose SWITCH holds a BEGIN block: depth goes up at both, "end"
    // and "endswitch" bring it back to 0, and the last "end" closes the routine.
    std::ofstream(dir_ / "batch.txt") << "y = 5\npro sw, v\nswitch v of\n1: begin\nprint, 'a'\nend\nendswitch\nend\n"
                                         "sw, 1\nprint, y + 1\n";
    std::string file = (dir_ / "batch.txt").string();
    // The arguments are taken in order, a file name first and then a statement, and the list ends
    // with a null pointer. argv needs writable text, hence data() and the cast.
    char* argv[] = {file.data(), const_cast<char*>("print, 'done'"), nullptr};
    g_out.clear();
    ZOL_Executive(2, 2, argv);
    // y was set in the file's first line and is still there for the last one, 5 + 1 = 6; the
    // statement argument runs after the file.
    EXPECT_EQ(g_out, "a\n           6\ndone\n");
    EXPECT_EQ(ZOL_Executive(2, 0, nullptr), 0);
}

TEST_F(Lang, CallFromNativeCode) {
    ZOL_INTERP_CALL rec{};
    rec.is_function = 1;
    rec.argc = 3;
    rec.routine = ZOL_IdentHash("ADD3", 0, 1, 2, 0);
    // The arguments stay the property of this test: the call reads them, and they are released
    // below, separately from the result. 1 + 2 + 39 gives the 42 expected.
    ZOL_VPTR argv[3] = {ZOL_GettmpLong(1), ZOL_GettmpLong(2), ZOL_GettmpLong(39)};
    rec.argv = argv;
    ASSERT_EQ(ZOL_InterpCallFromSysproc(&rec), 1);
    ASSERT_NE(rec.result, nullptr);
    EXPECT_EQ(ZOL_LongScalar(rec.result), 42);
    ZOL_Deltmp(rec.result);
    for (auto* v : argv) ZOL_Deltmp(v);

    // A procedure assigns the output arguments native code passed.
    ZOL_INTERP_CALL pro{};
    pro.is_function = 0;
    pro.argc = 2;
    pro.routine = ZOL_IdentHash("SWAP", 0, 1, 2, 0);
    // The second argument is a temporary without a value, so the first call below fails halfway
    // through SWAP.
    ZOL_VPTR out[2] = {ZOL_GettmpLong(7), ZOL_Gettmp()};
    pro.argv = out;
    ZOL_MessageResetSysvErrorState();
    // A failing routine is reported by the return value 0, not by a jump out of this test. Its
    // first argument was not assigned yet and still holds 7 for the next call.
    EXPECT_EQ(ZOL_InterpCallFromSysproc(&pro), 0);  // b is undefined: t = a & a = b fails
    ZOL_Deltmp(out[1]);
    out[1] = ZOL_GettmpDouble(2.5);
    ASSERT_EQ(ZOL_InterpCallFromSysproc(&pro), 1);
    // The assignment changed the type along with the value: the first temporary was a long and now
    // holds the double 2.5, while the 7 moved to the second.
    EXPECT_EQ(out[0]->type, ZOL_TYP_DOUBLE);
    EXPECT_EQ(ZOL_DoubleScalar(out[0]), 2.5);
    EXPECT_EQ(ZOL_LongScalar(out[1]), 7);
    for (auto* v : out) ZOL_Deltmp(v);
}

TEST_F(Lang, NativeCallsResolveInTheLanguagesOrder) {
    // exp.pro on the path shadows neither the built-in nor, for native
    // callers, anything else; a name only the path has is compiled from it.
    auto call1 = [](const char* name, double x) {
        ZOL_INTERP_CALL rec{};
        rec.is_function = 1;
        rec.argc = 1;
        rec.routine = ZOL_IdentHash(name, 0, 1, 2, 0);
        ZOL_VPTR argv[1] = {ZOL_GettmpDouble(x)};
        rec.argv = argv;
        EXPECT_EQ(ZOL_InterpCallFromSysproc(&rec), 1) << name;
        // -999 marks a call that gave no result, a value none of the expected ones can be confused
        // with.
        double r = rec.result ? ZOL_DoubleScalar(rec.result) : -999;
        ZOL_Deltmp(rec.result);
        ZOL_Deltmp(argv[0]);
        return r;
    };
    // exp.pro returns -1, so 1.0 shows that the built-in answered.
    EXPECT_EQ(call1("EXP", 0.0), 1.0);
    // There is no built-in PATHONLY; the file on the path adds 7 to the argument.
    EXPECT_EQ(call1("PATHONLY", 1.0), 8.0);
    EXPECT_EQ(run("print, exp(0.0), pathonly(2)").out, "            1           9\n");
    // What a name resolved to is looked up again once routines change: a
    // recompiled routine, and a user routine compiled over a built-in's name.
    EXPECT_EQ(run(".compile redef_f").rc, 0);
    EXPECT_EQ(call1("REDEF_F", 1.0), 1.0);
    EXPECT_EQ(run(".compile redef_b").rc, 0);
    // redef_b.pro defines REDEF_F again, with 100 added. Still getting 1 here would mean the call
    // used the routine it had found before.
    EXPECT_EQ(call1("REDEF_F", 1.0), 101.0);
    EXPECT_EQ(run("function exp, x & return, -x & end").rc, 0);
    // A user's EXP that has been compiled does take precedence, unlike a file that merely lies on
    // the path: it gives -2 for 2.
    const double shadowed = call1("EXP", 2.0);
    // Drops the typed EXP before the results are compared, so the built-in is in force again for
    // the last check.
    run(".reset_session");
    EXPECT_EQ(shadowed, -2.0);
    EXPECT_EQ(call1("EXP", 0.0), 1.0);
}

TEST_F(Lang, ImportedArrayLentForOneCallIsCopiedWhenKept) {
    // keepit keeps its argument with PTR_NEW(x, /NO_COPY): the heap variable
    // must not point into the caller's memory once the call is over.
    std::vector<double> buf = {1.5, 2.5, 3.5};
    ZOL_MEMINT n = 3;
    ZOL_INTERP_CALL rec{};
    rec.is_function = 0;
    rec.argc = 1;
    rec.routine = ZOL_IdentHash("KEEPIT", 0, 1, 2, 0);
    // The variable stands for the memory of buf itself, with no function to release it; buf has to
    // outlive the call and remains this test's to free.
    ZOL_VPTR argv[1] = {ZOL_ImportArray(1, &n, ZOL_TYP_DOUBLE, reinterpret_cast<UCHAR*>(buf.data()), nullptr, nullptr)};
    rec.argv = argv;
    ASSERT_EQ(ZOL_InterpCallFromSysproc(&rec), 1);
    ZOL_Deltmp(argv[0]);
    // Overwritten and then given back: a heap variable that still pointed into buf would show -1
    // or read freed memory, whereas a copy keeps 1.5, 2.5 and 3.5.
    std::fill(buf.begin(), buf.end(), -1.0);
    buf.clear();
    buf.shrink_to_fit();
    EXPECT_EQ(run("print, keptval()").out, "               1.5               2.5               3.5\n");
    // The common block still holds the pointer, so the collection walks over the kept array after
    // the caller's memory is gone.
    ASSERT_EQ(run("heap_gc").rc, 0);
}

}  // namespace
