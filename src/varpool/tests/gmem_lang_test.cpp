// The module's routines from language code through the real interpreter, checked
// against the client build mapping the same segments in this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include <zol/zol.h>

#include "test_vars.h"
#include "varpool/gmem.h"

namespace {

// Shared by every Exec call because the output callback is a plain function with no place for a
// context pointer; text stays here until the next Exec clears it.
std::string g_out, g_err;

// Appends rather than assigns, since one statement may produce several calls. The text is taken by
// length, without relying on a terminator, and the line end arrives only as a flag, so a call with
// no text can still add a newline.
void capture(int flags, char *text, int len) {
    std::string &dst = (flags & ZOL_TOUT_ERROR) ? g_err : g_out;
    if (text && len > 0) dst.append(text, len);
    if (flags & ZOL_TOUT_NEWLINE) dst += '\n';
}

struct Result {
    int rc;
    std::string out, err;
};

// Clears both buffers first, so a Result holds just what this one statement printed. The strings
// are copied out and survive later calls.
Result Exec(const std::string &stmt) {
    g_out.clear();
    g_err.clear();
    int rc = ZOL_ExecuteStr(stmt.c_str());
    return {rc, g_out, g_err};
}

// Compares the text form of both values, the same form the failure messages print.
bool SameValue(const ZOL_VARIABLE *a, const ZOL_VARIABLE *b) { return Canonical(a) == Canonical(b); }

// One interpreter serves the whole suite, with the client library initialized beside it in the
// same process. Each test gets a fresh fixture object and an interpreter session reset, and tracks
// its segment names for removal.
class GmemLang : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Pushed before ZOL_Initialize so that startup output is captured as well; teardown undoes
        // the three steps in reverse order.
        ZOL_ToutPush(capture);
        ZOL_INIT_DATA init{};
        ASSERT_TRUE(ZOL_Initialize(&init));
        ZOL_GMEM_Initialize(nullptr);
    }
    static void TearDownTestSuite() {
        ZOL_GMEM_Release();
        ZOL_Cleanup(0);
        ZOL_ToutPop();
    }
    // The reset drops variables and interpreter mappings left by the previous test. InfoListing
    // relies on this, as it expects an empty listing at its start.
    void SetUp() override { ASSERT_EQ(0, Exec(".FULL_RESET_SESSION").rc) << g_err; }
    // Runs even when an ASSERT ended the test early. Results are ignored because a name may never
    // have been mapped, or may already be destroyed by the test itself.
    void TearDown() override {
        for (const std::string &n : names_) {
            ZOL_GMEM_UnmapSegment(n.c_str(), 0);
            shm_unlink(("/" + n).c_str());
        }
    }
    // The process id keeps parallel runs apart and the index keeps repeated tags apart: two calls
    // with "size" end in _0 and _1. The result is a copy, so it stays good when names_ grows.
    std::string Name(const char *tag) {
        names_.push_back(std::string("vpl_") + tag + "_" + std::to_string(getpid()) + "_" +
                         std::to_string(names_.size()));
        return names_.back();
    }
    void Ok(const std::string &stmt) {
        Result r = Exec(stmt);
        EXPECT_EQ(0, r.rc) << stmt << ": " << r.err;
    }
    // The statement fails with exactly this message.
    void Fails(const std::string &stmt, const std::string &message) {
        // The comparison covers the whole error text, including the "% " prefix and the final
        // newline, so any additional error output fails the test too.
        Result r = Exec(stmt);
        EXPECT_NE(0, r.rc) << stmt;
        EXPECT_EQ("% " + message + "\n", r.err) << stmt;
    }
    std::vector<std::string> names_;
};

// Each value is written by the interpreter, then read back twice: by the interpreter into R and by
// the client through its own mapping. Afterwards the direction is turned round.
TEST_F(GmemLang, EveryTypeAndShapeCrossesToTheClientAndBack) {
    // Covers the edges as well as the types: an empty string, unsigned values beyond the signed
    // range, empty elements inside a string array, null objects, and an array with eight
    // dimensions, seven of them 1.
    const char *const exprs[] = {
        "200B", "-3S", "-70000L", "1.5", "-2.25D", "complex(1, -2)", "dcomplex(3, 4)", "'a text'", "''",
        "65535US", "4000000000UL", "-5000000000LL", "18446744073709551615ULL",
        "bindgen(3)", "indgen(2, 3)", "lindgen(4)", "findgen(2, 2, 2)", "dindgen(5)", "complexarr(2)",
        "dcomplex(dindgen(3), 1)", "uint(lindgen(3))", "ulong(lindgen(3))", "long64(lindgen(2))",
        "ulong64(lindgen(2))", "['ab', '', 'c']", "strarr(2, 2)", "reform(lindgen(2), 1, 1, 1, 1, 1, 1, 1, 2)",
        "[1.5]", "obj_new()", "objarr(2)",
    };
    const std::string name = Name("types");
    Ok("gmem_map, '" + name + "', 4096");
    // The interpreter has already mapped this name, yet the client's call succeeds, whereas a
    // second gmem_map in the interpreter is refused: each side keeps its own list of segments.
    ASSERT_EQ(0, ZOL_GMEM_MapSegment(name.c_str(), 4096, 0, 0)) << ZOL_GMEM_GetLastError();
    for (const char *e : exprs) {
        SCOPED_TRACE(e);
        Ok(std::string("v = ") + e + " & gmem_write, '" + name + "', v & r = gmem_read('" + name + "')");
        ZOL_VPTR v = ZOL_GetVarAddr1("V", 0);
        ZOL_VPTR r = ZOL_GetVarAddr1("R", 0);
        ASSERT_TRUE(v && r);
        EXPECT_TRUE(SameValue(v, r)) << Canonical(v) << " / " << Canonical(r);
        ZOL_GMEM_ERROR_STATE err{};
        ZOL_VARIABLE *c = ZOL_GMEM_ReadVar(name.c_str(), 0, &err);
        ASSERT_NE(nullptr, c) << ZOL_GMEM_GetLastError();
        EXPECT_TRUE(SameValue(v, c)) << Canonical(v) << " / " << Canonical(c);
    }

    // The client writes, the interpreter reads.
    std::vector<TestVarPtr> vars;
    vars.push_back(MakeStringArray({2, 2}, {"from", "", "the", "client"}));
    vars.push_back(MakeTypedArray<double>(5, {3}, {1.25, -2, 3}));
    // Only the top bit is set, so a reader that took the value as signed would show a negative
    // number.
    vars.push_back(MakeScalar<uint64_t>(15, 1ull << 63));
    // Must stay last: the lifetime check after the loop reads this value again and expects
    // "single" with length 6.
    vars.push_back(MakeString("single"));
    for (const auto &v : vars) {
        ASSERT_EQ(0, ZOL_GMEM_WriteVar(name.c_str(), &v->v, 0, 0, nullptr));
        Ok("r = gmem_read('" + name + "')");
        ZOL_VPTR r = ZOL_GetVarAddr1("R", 0);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(Canonical(&v->v), Canonical(r));
    }
    // Texts read back belong to the interpreter: they outlive the segment.
    Ok("s = gmem_read('" + name + "') & gmem_unmap, '" + name + "'");
    // Both sides have to let go before the print; with a mapping still alive, text pointing into
    // the segment could print correctly and hide the mistake.
    ZOL_GMEM_UnmapSegment(name.c_str(), 1);
    Result r = Exec("print, s, strlen(s)");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("single           6\n", r.out);
}

// Even with /no_copy, a string array must not depend on the segment, which is destroyed before the
// strings are used.
TEST_F(GmemLang, StringArraysStayValidAfterUnmap) {
    const std::string name = Name("strings");
    Ok("gmem_map, '" + name + "', 200 & gmem_write, '" + name + "', ['one', '', 'three'] & s = gmem_read('" + name +
       "', /no_copy) & gmem_unmap, '" + name + "', /destroy");
    // The two adjacent bars show that the empty middle element was kept and not dropped or merged.
    Result r = Exec("print, strjoin(s, '|'), n_elements(s)");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("one||three           3\n", r.out);
}

TEST_F(GmemLang, SizeArguments) {
    const std::string a = Name("size");
    // Array elements are multiplied and zeros are skipped: 100 * 3 gives 300, not 0.
    Ok("gmem_map, '" + a + "', [100, 0, 3] & gmem_info, /verbose, output=o");
    ZOL_VPTR o = ZOL_GetVarAddr1("O", 0);
    ASSERT_NE(nullptr, o);
    std::string upper = a;
    // The listing shows names in upper case, while the shared memory object itself keeps the
    // spelling given to gmem_map.
    for (char &c : upper) c = static_cast<char>(toupper(c));
    // The second number is the data size plus the 192 bytes of internal overhead: 300 + 192 = 492.
    // Nothing has been written, hence the undefined value.
    const std::string line = "0 [  ] " + upper + "   300   492  <0: Success> <Undefined>";
    EXPECT_EQ("T=7 D=1 V=" + Hex(line.data(), line.size()), Canonical(o));
    Ok("gmem_unmap, '" + a + "', /destroy");

    // None of the refused calls below may register the name. The final gmem_map on the same name
    // proves it, because mapping an existing name is an error.
    const std::string b = Name("size");
    // Skipping zeros leaves nothing to multiply here, so an array of zeros is refused just like
    // the scalar 0 below.
    Fails("gmem_map, '" + b + "', [0, 0]", "ZOL_GMEM Error: Global memory size must be greater than zero.");
    Fails("gmem_map, '" + b + "', lindgen(9) + 1", "ZOL_GMEM Error: Size array has too many elements.");
    Fails("gmem_map, '" + b + "', lindgen(2, 2) + 1", "ZOL_GMEM Error: Size array must be a single dimensional array.");
    Fails("gmem_map, '" + b + "', [4, -1]", "ZOL_GMEM Error: Size array element cannot be negative.");
    // The product is 2147483648, one more than the largest signed 32-bit value.
    Fails("gmem_map, '" + b + "', [65536L, 32768L]", "ZOL_GMEM Error: Global memory size overflow.");
    const std::string unsupported =
        "ZOL_GMEM Error: Unsupported type for global memory size argument.  Size must be scalar or an array of "
        "scalars.";
    Fails("gmem_map, '" + b + "', '100'", unsupported);
    Fails("gmem_map, '" + b + "', ptr_new(1)", unsupported);
    Fails("gmem_map, '" + b + "', {a: 1}", unsupported);
    const std::string tooBig =
        "ZOL_GMEM Error: Requested global memory size (plus internal overhead of 192 bytes) exceeds maximum size of "
        "2147483647 for 32-bit machines.";
    // A negative scalar gets the size limit message, unlike a negative array element, which has a
    // message of its own.
    Fails("gmem_map, '" + b + "', -1", tooBig);
    // The smallest size that fails: 2147483456 + 192 = 2147483648, one above the limit.
    Fails("gmem_map, '" + b + "', 2147483456LL", tooBig);
    Fails("gmem_map, '" + b + "', 0", "ZOL_GMEM Error: Global memory size must be greater than zero.");
    // A converted size (here a float) is accepted.
    Ok("gmem_map, '" + b + "', 10.0 & gmem_info, /verbose, output=o & gmem_unmap, '" + b + "', /destroy");
}

// The order of statements matters: a failed write leaves its error in the segment, and the reads
// that follow report the error of the latest write.
TEST_F(GmemLang, WriteAndReadFailures) {
    const std::string n = Name("fail");
    Ok("gmem_map, '" + n + "', 8");
    // Nothing written yet: an undefined value and no error.
    Result r = Exec("print, n_elements(gmem_read('" + n + "'))");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("           0\n", r.out);
    // Nine characters need 10 bytes, and the segment holds 8.
    Fails("gmem_write, '" + n + "', 'nine char'",
          "ZOL_GMEM Write variable error: Global memory size too small: Current size :8 Needed size: 10");
    Fails("x = gmem_read('" + n + "')",
          "ZOL_GMEM Error: Last global memory write generated an error: Data too big to fit in global memory");
    // With the keyword, the same recorded error yields an undefined value instead of stopping the
    // statement.
    r = Exec("print, n_elements(gmem_read('" + n + "', /report_no_error))");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("           0\n", r.out);
    // Nine bytes do not fit in 8 either, but the keyword suppresses both the message and the
    // failing return code.
    r = Exec("gmem_write, '" + n + "', bindgen(9), /REPORT_NO_ERROR");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("", r.err);
    Fails("gmem_write, '" + n + "', ptr_new(1)", "ZOL_GMEM Write variable error: Unsupported ZOL data type: ZOL_TYP_PTR.");
    Fails("x = gmem_read('" + n + "')", "ZOL_GMEM Error: Last global memory write generated an error: Unsupported type");
    Fails("gmem_write, '" + n + "', {a: 1}",
          "ZOL_GMEM Write variable error: Unsupported ZOL data type: ZOL_TYP_STRUCT.");
    // An array of one element still counts as an array.
    Fails("gmem_write, '" + n + "', [1], /scalar_only",
          "ZOL_GMEM Write variable error: Cannot write array variable when requested to only write scalar values.");
    // Also shows that an error recorded by earlier writes does not block a later valid one.
    Ok("gmem_write, '" + n + "', 1, /scalar_only");

    const std::string unknown = Name("unknown");
    Fails("gmem_write, '" + unknown + "', 1", "ZOL_GMEM Write variable error: Unknown global memory segment.");
    Fails("x = gmem_read('" + unknown + "')", "ZOL_GMEM Error: Unknown global memory segment.");
    Fails("gmem_unmap, '" + unknown + "'", "ZOL_GMEM Error: Unknown global memory segment.");
    Fails("gmem_map, '" + n + "', 8", "ZOL_GMEM Error: Cannot remapped a global memory segment that already exists.");
    Fails("gmem_map, '', 8", "ZOL_GMEM Error: Global memory segment name is NULL or empty.");
    Ok("gmem_unmap, '" + n + "', /destroy");
}

// A segment whose header another process corrupted: a clear error, never a bad read.
TEST_F(GmemLang, CorruptSegmentsGiveClearErrors) {
    const std::string n = Name("corrupt");
    Ok("gmem_map, '" + n + "', 64 & gmem_write, '" + n + "', lindgen(3)");
    // Each row overwrites one 8-byte header field. The valid value is three 4-byte integers, 12
    // bytes in a 64-byte segment: length 11 is one short of the data, 65 is one past the segment,
    // 9 dimensions exceed the limit of eight, 4 elements contradict the dimension of 3, and 8 is
    // not the size of a 4-byte element.
    const struct {
        size_t offset;
        uint64_t value;
        const char *message;
    } cases[] = {
        {104, 11, "ZOL_GMEM Error: Invalid data in global memory: array length outside the segment."},
        {104, 65, "ZOL_GMEM Error: Invalid data in global memory: array length outside the segment."},
        {80, 9, "ZOL_GMEM Error: Invalid data in global memory: too many dimensions."},
        {88, 4, "ZOL_GMEM Error: Invalid data in global memory: dimensions do not match the element count."},
        {96, 8, "ZOL_GMEM Error: Invalid data in global memory: wrong element size."},
    };
    for (const auto &c : cases) {
        // Restores a valid header, so that each case has exactly one bad field and the message can
        // be tied to it.
        Ok("gmem_write, '" + n + "', lindgen(3)");
        int fd = shm_open(("/" + n).c_str(), O_RDWR, 0);
        ASSERT_GE(fd, 0);
        // Goes through a separate descriptor, as another process would; the interpreter's existing
        // mapping shares the same memory and sees the change without mapping again.
        ASSERT_EQ(8, pwrite(fd, &c.value, 8, static_cast<off_t>(c.offset)));
        close(fd);
        Fails("x = gmem_read('" + n + "')", c.message);
        Result r = Exec("print, n_elements(gmem_read('" + n + "', /report_no_error))");
        EXPECT_EQ(0, r.rc) << r.err;
        EXPECT_EQ("           0\n", r.out);
    }
    Ok("gmem_unmap, '" + n + "', /destroy");
}

// The endian marker: set by a plain write, left 0 when either endian keyword is given.
TEST_F(GmemLang, EndianRequestsLeaveTheMarker) {
    const std::string n = Name("endian");
    Ok("gmem_map, '" + n + "', 16");
    const struct {
        const char *keywords;
        uint64_t marker;
    } cases[] = {{"", 0x1000}, {", /little_endian", 0}, {", /big_endian", 0}, {", /big_endian, /little_endian", 0}};
    // The segment is reused, so the rows depend on each other: the first leaves 0x1000 behind, and
    // the second passes only if a write with a keyword resets the marker to 0.
    for (const auto &c : cases) {
        Ok("gmem_write, '" + n + "', 5L" + c.keywords);
        int fd = shm_open(("/" + n).c_str(), O_RDONLY, 0);
        ASSERT_GE(fd, 0);
        uint64_t flags = 0;
        // Reads the 8-byte field at offset 8 of the raw segment, since the language routines used
        // here do not report the marker.
        ASSERT_EQ(8, pread(fd, &flags, 8, 8));
        close(fd);
        EXPECT_EQ(c.marker, flags) << c.keywords;
    }
    Ok("gmem_unmap, '" + n + "', /destroy");
}

TEST_F(GmemLang, InfoListing) {
    // With no segments mapped, both listing forms print nothing and output= leaves its variable as
    // it was, so 'kept' is the only output.
    Result r = Exec("o = 'kept' & gmem_info & gmem_info, /verbose & gmem_info, output=o & print, o");
    EXPECT_EQ(0, r.rc);
    EXPECT_EQ("kept\n", r.out);

    const std::string h = Name("hidden");
    std::string H = h;
    for (char &c : H) c = static_cast<char>(toupper(c));
    Ok("gmem_map, '" + h + "', 64, /hidden");
    // A hidden segment is left out of the plain listing and appears only with /verbose, marked by
    // "-".
    r = Exec("gmem_info");
    EXPECT_EQ("", r.out);
    r = Exec("gmem_info, /verbose");
    EXPECT_EQ("0 [- ] " + H + "   64   256  <0: Success> <Undefined>\n", r.out);

    const std::string l = Name("locked");
    std::string L = l;
    for (char &c : L) c = static_cast<char>(toupper(c));
    Ok("gmem_map, '" + l + "', 64, /lock_protect & gmem_write, '" + l + "', findgen(5)");
    r = Exec("gmem_info");
    // The value is described as number of dimensions, the dimension, type code and element count:
    // findgen(5) gives 1 5 4 5. The plain form has neither the index nor the column for the total
    // size.
    EXPECT_EQ("[x] " + L + "   64   1 5 4 5 \n", r.out);
    r = Exec("gmem_info, /verbose");
    EXPECT_EQ("0 [- ] " + H + "   64   256  <0: Success> <Undefined>\n1 [ x] " + L +
                  "   64   256  <0: Success> 1 5 4 5 \n",
              r.out);
    Ok("gmem_info, output=lines & n = n_elements(lines)");
    ZOL_VPTR lines = ZOL_GetVarAddr1("LINES", 0);
    ASSERT_NE(nullptr, lines);
    EXPECT_EQ(7, lines->type);
    Ok("gmem_unmap, '" + h + "', /destroy & gmem_unmap, '" + l + "', /destroy");
}

// A reset makes the interpreter forget its mappings but must leave the shared memory object, and
// the data in it, in place.
TEST_F(GmemLang, SessionResetUnmapsWithoutDestroying) {
    const std::string n = Name("reset");
    Ok("gmem_map, '" + n + "', 32 & gmem_write, '" + n + "', 42L");
    Ok(".FULL_RESET_SESSION");
    Fails("x = gmem_read('" + n + "')", "ZOL_GMEM Error: Unknown global memory segment.");
    // The segment survived: mapping it again finds the value.
    Result r = Exec("gmem_map, '" + n + "', 32 & print, gmem_read('" + n + "') & gmem_unmap, '" + n + "', /destroy");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("          42\n", r.out);
}

TEST_F(GmemLang, ExitReleasesTheRegistryWithoutDestroying) {
    const std::string n = Name("exit");
    Ok("gmem_map, '" + n + "', 32 & gmem_write, '" + n + "', 7L");
    // The return code is not checked; what counts is the state after the restart.
    Exec("exit");
    ZOL_Cleanup(0);
    // Starts the interpreter again within the test, because the remaining statements, later tests
    // and the suite teardown all need a running one.
    ZOL_INIT_DATA init{};
    ASSERT_TRUE(ZOL_Initialize(&init));
    Fails("x = gmem_read('" + n + "')", "ZOL_GMEM Error: Unknown global memory segment.");
    Result r = Exec("gmem_map, '" + n + "', 32 & print, gmem_read('" + n + "') & gmem_unmap, '" + n + "', /destroy");
    EXPECT_EQ(0, r.rc) << r.err;
    EXPECT_EQ("           7\n", r.out);
}

// The bridge's case: a client maps and creates, an interpreter in another process
// (the zol program) maps the same name, reads, writes back and leaves the segment.
TEST(GmemZolProgram, AnotherInterpreterProcessExchangesWithTheClient) {
    // The variable must name the ZOL installation directory; without it the test fails rather than
    // being skipped.
    const char *dir = std::getenv("ZOL_DIR");
    ASSERT_NE(nullptr, dir);
    ZOL_GMEM_Initialize(nullptr);
    const std::string name = "vpl_program_" + std::to_string(getpid());
    ASSERT_EQ(0, ZOL_GMEM_MapSegment(name.c_str(), 4096, 0, 0)) << ZOL_GMEM_GetLastError();
    auto v = MakeStringArray({3}, {"ab", "", "c"});
    ASSERT_EQ(0, ZOL_GMEM_WriteVar(name.c_str(), &v->v, 0, 0, nullptr));
    // The script sits in double quotes for the shell, so its strings use single quotes. It appends
    // 'back' and the element count it saw, 3, to the three strings. The unmap has no /destroy,
    // which leaves the segment for the client to read.
    const std::string cmd = std::string(dir) + "/bin/zol -e \"gmem_map, '" + name + "', 4096 & s = gmem_read('" +
                            name + "') & gmem_write, '" + name + "', [s, 'back', strtrim(n_elements(s), 2)] & " +
                            "gmem_unmap, '" + name + "'\"";
    EXPECT_EQ(0, std::system(cmd.c_str()));
    ZOL_GMEM_ERROR_STATE err{};
    // The client never remaps: it reads through the mapping made before the other process started,
    // and finds five elements where it had written three.
    ZOL_VARIABLE *r = ZOL_GMEM_ReadVar(name.c_str(), 0, &err);
    ASSERT_NE(nullptr, r) << ZOL_GMEM_GetLastError();
    auto expected = MakeStringArray({5}, {"ab", "", "c", "back", "3"});
    EXPECT_EQ(Canonical(&expected->v), Canonical(r));
    EXPECT_EQ(0, ZOL_GMEM_UnmapSegment(name.c_str(), 1));
    ZOL_GMEM_Release();
}

}  // namespace
