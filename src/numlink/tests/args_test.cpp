// The call vector and the argument checks, driven through the real core by
// test procedures built on them.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include "cmast_sup.h"
#include "frame_fixture.h"
#include "numlink_int.h"

namespace {

// ---- a capturing library entry ----

int64_t g_words[NUMLINK_CALL_WORDS];

void capture_entry(int64_t first, ...) {
    va_list ap;
    va_start(ap, first);
    KeepCallWords(g_words, first, ap);
    va_end(ap);
}

int64_t *capture_returning(int64_t first, ...) {
    va_list ap;
    va_start(ap, first);
    KeepCallWords(g_words, first, ap);
    va_end(ap);
    return &g_words[5];
}

// TEST_VECTOR, count, returned: pushes 1..count (an address as word 1), the
// closing 0, and calls the capturing entry; returned (LONG64) receives what
// cmast_call_mem32bit_fcn gave.
int64_t g_marker;
void TEST_VECTOR(int, ZOL_VPTR argv[], char *) {
    cmast_init("TESTVECTOR");
    const int64_t count = ZOL_MEMINTScalar(argv[0]);
    CallVector v;
    v.clear();
    for (int64_t i = 1; i <= count; ++i) {
        if (i == 2)
            v.push(&g_marker);
        else
            v.push(i * 11);
    }
    v.end();
    std::memset(g_words, 0xff, sizeof g_words);
    cmast_call_void_fcn(capture_entry, v.w);
    int64_t got = cmast_call_mem32bit_fcn(reinterpret_cast<cmast_vfcn>(reinterpret_cast<void (*)()>(capture_returning)), v.w);
    ZOL_ALLTYPES r{};
    r.l64 = got == reinterpret_cast<intptr_t>(&g_words[5]) ? 1 : 0;
    ZOL_StoreScalar(argv[1], ZOL_TYP_LONG64, &r);
    cmast_pop_fcn_name();
}

// ---- a procedure with one row of every kind ----

int64_t g_count_a, g_n;
double g_real;
float g_real_f;
std::string g_name, g_units;
bool g_units_given, g_flag_given;

const ArgRow kTestRows[] = {
    {900, 3, ArgKind::Size, false, Elt::I64, {0, -1, -1, nullptr}, 0, -1, "n"},
    {900, 2, ArgKind::Int, false, Elt::I64, {0, -1, -1, nullptr}, 0, -1, "count"},
    {900, 4, ArgKind::Array, false, Elt::Real, {2, 3, -1, nullptr}, 0, -1, "x"},
    {900, 5, ArgKind::Array, false, Elt::I64, {1, 2, 3, nullptr}, 0, -1, "table"},
    {900, 6, ArgKind::Text, false, Elt::I64, {0, -1, -1, nullptr}, 0, -1, "name"},
    {900, 7, ArgKind::Real, false, Elt::Real, {0, -1, -1, nullptr}, 0, -1, "scale"},
    {900, 8, ArgKind::Store, false, Elt::Real, {0, -1, -1, nullptr}, 0, -1, "result"},
    {900, 9, ArgKind::Text, true, Elt::I64, {0, -1, -1, nullptr}, 0, -1, "units"},
    {900, 10, ArgKind::Flag, true, Elt::I64, {0, -1, -1, nullptr}, 0, -1, "flag"},
    {900, 11, ArgKind::Array, false, Elt::I64, {1, -1, -1, nullptr}, 0, 10, "index"},
};

// TEST_ARGS, code, status, count, n, x, table, name, scale, result, units,
// flag, index. Codes 4 and 5 pick the precision; others call nothing.
void TEST_ARGS(int, ZOL_VPTR argv[], char *) {
    cmast_init("TESTARGS");
    Args a;
    numlink_args_begin(a, argv, "TESTARGS", true);
    a.entry = {a.type_code == 4 || a.type_code == 5, a.type_code == 5, false};
    numlink_args_check(a, kTestRows, 900);
    if (a.entry.call) {
        g_count_a = a.slot[2].i;
        g_n = a.slot[3].i;
        if (a.entry.dbl)
            g_real = *static_cast<double *>(a.slot[7].data);
        else
            g_real_f = *static_cast<float *>(a.slot[7].data);
        g_name = static_cast<const char *>(a.slot[6].data);
        g_units_given = a.slot[9].given;
        g_units = g_units_given ? static_cast<const char *>(a.slot[9].data) : "";
        g_flag_given = a.slot[10].given;
        if (g_flag_given) *static_cast<int64_t *>(a.slot[11].data) = 7;
        numlink_store_real(a, 8, -42.75);
    }
    int64_t code = 0;
    cmast_opi_clear_errors(1, &code, a.status, 1);
}

ZOL_SYSFUN_DEF2 g_procs[] = {
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(TEST_VECTOR), "TEST_VECTOR", 2, 2, 0, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(TEST_ARGS), "TEST_ARGS", 12, 12, 0, nullptr},
};

class Args_ : public Frame {
protected:
    static void SetUpTestSuite() {
        Frame::SetUpTestSuite();
        static bool added = false;
        if (!added) {
            ASSERT_NE(0, ZOL_SysRtnAdd(g_procs, 0, 2));
            added = true;
        }
    }
};

// Good arguments; a case replaces one.
const char *kDefaults =
    "st = [5L, 5L] & c = 2 & n = 3L & x = fltarr(6) & xd = dblarr(6) & t = lon64arr(6) & nm = 'abc' & sc = 1.5 "
    "& r = 0d & u = 'km' & fl = 1 & ix = 0LL";

std::string Call(const std::string &code, int pos, const std::string &replacement, int pos2 = -1,
                 const std::string &replacement2 = "") {
    std::string args[12] = {code, "st", "c", "n", "x", "t", "nm", "sc", "r", "u", "nothing1", "nothing2"};
    if (pos >= 0) args[pos] = replacement;
    if (pos2 >= 0) args[pos2] = replacement2;
    std::string s = "TEST_ARGS";
    for (const std::string &a : args) s += ", " + a;
    return s;
}

}  // namespace

TEST_F(Args_, VectorKeepsOrderAndClosesWithZero) {
    ASSERT_EQ(0, Exec("TEST_VECTOR, 3, got").rc);
    EXPECT_EQ(g_words[0], 11);
    EXPECT_EQ(g_words[1], reinterpret_cast<intptr_t>(&g_marker));
    EXPECT_EQ(g_words[2], 33);
    EXPECT_EQ(g_words[3], 0);  // the closing 0 right after the required words
    for (int i = 4; i < NUMLINK_CALL_WORDS; ++i) EXPECT_EQ(g_words[i], 0) << i;
    EXPECT_EQ(MainLong("got"), 1);

    // 60 words and the closing 0 fill the vector exactly.
    ASSERT_EQ(0, Exec("TEST_VECTOR, 60, got").rc);
    EXPECT_EQ(g_words[59], 60 * 11);
    EXPECT_EQ(g_words[60], 0);
}

TEST_F(Args_, VectorPastItsLastWordIsRefused) {
    const int64_t ring = curr_fcn_idx;
    ExecResult r = Exec("TEST_VECTOR, 61, got");
    EXPECT_NE(0, r.rc);
    EXPECT_EQ("% IMSL Error: TESTVECTOR: internal error: more than 61 words for the library call.\n", r.err);
    EXPECT_EQ(ring, curr_fcn_idx);
}

TEST_F(Args_, GoodArgumentsAreReadAsTheEntryNeedsThem) {
    ASSERT_EQ(0, Exec(kDefaults).rc);
    ExecResult r = Exec(Call("4", 10, "fl", 11, "ix") + " & print, st, r, ix");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(g_count_a, 2);
    EXPECT_EQ(g_n, 3);
    EXPECT_EQ(g_real_f, 1.5f);
    EXPECT_EQ(g_name, "abc");
    EXPECT_TRUE(g_units_given);
    EXPECT_EQ(g_units, "km");
    EXPECT_TRUE(g_flag_given);
    // Only the status's first element is written; the output keeps its type.
    EXPECT_EQ("           0           5            -42.75                     7\n", r.out);

    // Integers given as DOUBLE or LONG64, the precision of the real local.
    ASSERT_EQ(0, Exec("c = 2d & n = 3LL & sc = 0.1d").rc);
    ASSERT_EQ(0, Exec(Call("5", 4, "xd")).rc);
    EXPECT_EQ(g_count_a, 2);
    EXPECT_EQ(g_n, 3);
    EXPECT_EQ(g_real, 0.1);
    ASSERT_EQ(0, Exec(Call("4", -1, "")).rc);
    EXPECT_EQ(g_real_f, 0.1f);
    EXPECT_FALSE(g_flag_given);

    // An optional text that is empty or not a string counts as not given.
    for (const char *units : {"''", "5", "nothing3"}) {
        ASSERT_EQ(0, Exec(Call("4", 9, units)).rc) << units;
        EXPECT_FALSE(g_units_given) << units;
    }

    // A stored value is converted to the output's own type.
    for (auto [out, printed] : {std::pair{"0L", "         -42\n"}, std::pair{"0.0", "       -42.75\n"},
                                std::pair{"0b", "   0\n"}, std::pair{"complex(1,1)", "(       -42.75,            0)\n"}}) {
        ASSERT_EQ(0, Exec(std::string("r = ") + out).rc);
        r = Exec(Call("4", -1, "") + " & print, r");
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(printed, r.out) << out;
    }

    // A code for which nothing is called checks nothing past the status.
    r = Exec("TEST_ARGS, 3, st, 'a', nothing1, nothing2, 'b', nothing3, 1, 'c', 2, 3, 4 & print, st");
    ASSERT_EQ(0, r.rc) << r.err;
}

TEST_F(Args_, BadArgumentsAreRefusedBeforeTheLibrary) {
    struct Case {
        const char *code;
        int pos;
        const char *arg;
        const char *message;
    } cases[] = {
        {"nothing0", -1, "", "% Variable is undefined: NOTHING0."},
        {"'x'", -1, "", "% IMSL Error: TESTARGS: argument 0 (type code) must be a number; it is STRING."},
        {"4", 1, "nothing0", "% Variable is undefined: NOTHING0."},
        {"4", 1, "0S", "% IMSL Error: TESTARGS: argument 1 (status) must be a LONG variable; it is INT."},
        {"4", 1, "0LL", "% IMSL Error: TESTARGS: argument 1 (status) must be a LONG variable; it is LONG64."},
        {"4", 2, "nothing0", "% Variable is undefined: NOTHING0."},
        {"4", 2, "'2'", "% IMSL Error: TESTARGS: argument 2 (count) must be a number; it is STRING."},
        {"4", 3, "2147483648LL", "% IMSL Error: TESTARGS: argument 3 (n) must be at most 2147483647; it is 2147483648."},
        {"4", 3, "-1LL", "% IMSL Error: TESTARGS: argument 3 (n) must not be negative; it is -1."},
        {"4", 3, "nothing0", "% Variable is undefined: NOTHING0."},
        {"4", 4, "nothing0", "% Variable is undefined: NOTHING0."},
        {"4", 4, "fltarr(5)", "% IMSL Error: TESTARGS: argument 4 (x) must be FLOAT with at least 6 elements; it has 5."},
        {"4", 4, "dblarr(6)", "% IMSL Error: TESTARGS: argument 4 (x) must be FLOAT with at least 6 elements; it is DOUBLE."},
        {"5", 4, "fltarr(6)", "% IMSL Error: TESTARGS: argument 4 (x) must be DOUBLE with at least 6 elements; it is FLOAT."},
        {"4", 4, "complexarr(6)", "% IMSL Error: TESTARGS: argument 4 (x) must be FLOAT with at least 6 elements; it is COMPLEX."},
        {"4", 5, "lonarr(6)", "% IMSL Error: TESTARGS: argument 5 (table) must be LONG64 with at least 6 elements; it is LONG."},
        {"4", 5, "lon64arr(5)", "% IMSL Error: TESTARGS: argument 5 (table) must be LONG64 with at least 6 elements; it has 5."},
        {"4", 2, "4611686018427387904LL", "% IMSL Error: TESTARGS: argument 5 (table) would need more elements than can be counted."},
        {"4", 6, "nothing0", "% Variable is undefined: NOTHING0."},
        {"4", 6, "5", "% IMSL Error: TESTARGS: argument 6 (name) must be a string; it is LONG."},
        {"4", 6, "string(replicate(65b, 256))", "% IMSL Error: TESTARGS: argument 6 (name) must be a string of at most 255 characters; it has 256."},
        {"4", 7, "'s'", "% IMSL Error: TESTARGS: argument 7 (scale) must be a number; it is STRING."},
        {"4", 8, "nothing0", "% Variable is undefined: NOTHING0."},
        {"4", 8, "'r'", "% IMSL Error: TESTARGS: argument 8 (result) must be a numeric variable; it is STRING."},
    };
    ASSERT_EQ(0, Exec(kDefaults).rc);
    for (const Case &c : cases) {
        const std::string stmt = Call(c.code, c.pos, c.arg);
        SCOPED_TRACE(stmt);
        const int64_t ring = curr_fcn_idx;
        ExecResult r = Exec(stmt);
        EXPECT_NE(0, r.rc);
        EXPECT_EQ(std::string(c.message) + "\n", r.err);
        EXPECT_EQ(ring, curr_fcn_idx);
    }
    // The index position counts only with the flag, then it is checked.
    const int64_t ring = curr_fcn_idx;
    ExecResult r = Exec(Call("4", 10, "fl", 11, "lonarr(1)"));
    EXPECT_EQ("% IMSL Error: TESTARGS: argument 11 (index) must be LONG64 with at least 1 elements; it is LONG.\n", r.err);
    r = Exec(Call("4", 10, "fl"));
    EXPECT_EQ("% Variable is undefined: NOTHING2.\n", r.err);
    EXPECT_EQ(ring, curr_fcn_idx);
}
