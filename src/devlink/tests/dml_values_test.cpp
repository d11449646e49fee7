// Typed values, preferences, recall history and identifier lists of a real
// server interpreter through devlink.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dml_fixture.h"

namespace {

// Brings the integer types to one signed 64-bit value so tests can compare without caring which
// width the interpreter chose. An unsigned 64-bit value above INT64_MAX wraps:
// 18000000000000000000 comes back as -446744073709551616. Text, floating point and any other type
// give INT64_MIN, so a result of the wrong kind fails a comparison with an ordinary expected
// number. The pointer must not be null.
int64_t AsInt(IZOLVar* v) {
    switch (v->GetType()) {
        case DML_VARTYPE_BYTE: return v->GetByte();
        case DML_VARTYPE_INT: return v->GetInt();
        case DML_VARTYPE_UINT: return v->GetUInt();
        case DML_VARTYPE_LONG: return v->GetLong();
        case DML_VARTYPE_ULONG: return v->GetULong();
        case DML_VARTYPE_LONG64: return v->GetLong64();
        case DML_VARTYPE_ULONG64: return static_cast<int64_t>(v->GetULong64());
        default: return INT64_MIN;
    }
}

// Adds to the shared fixture a way to read back integer results that statements leave in variables
// of the interpreter.
class DmlValues : public DmlTest {
protected:
    // A failed read is recorded without ending the test, and INT64_MIN is returned so that the
    // caller's own comparison fails as well. This lets a loop over many cases go on and report
    // each one.
    int64_t IntOf(ZOL_DML_PROCID* p, const char* name) {
        IZOLVar* v = ZOL_DML_GetZOLVariable(p, name);
        EXPECT_NE(v, nullptr) << name << ": " << LastError(p);
        return v ? AsInt(v) : INT64_MIN;
    }
};

// The ten exchanged types cross in both directions with their exact values;
// the interpreter sees the type and value that were set.
TEST_F(DmlValues, TenTypesRoundTrip) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    char text[] = "it's a text";
    // One row drives both directions: `set` fills a value on the client side, `literal` creates
    // the same value inside the interpreter, and `same` judges what is read back. `type` is
    // compared both with the interpreter's SIZE result and with GetType(), so the two numberings
    // have to agree.
    struct Case {
        const char* literal;  // the same value written in the language
        int type;
        std::function<void(IZOLVar&)> set;
        std::function<bool(IZOLVar*)> same;
    };
    // The values sit where a wrong width or sign would show: 200 does not fit a signed byte, 65000
    // not a signed 16-bit integer, 4000000000 not a signed 32-bit one, and 18000000000000000000
    // not a signed 64-bit one. In the text row the apostrophe is doubled only in the literal,
    // because the language needs that inside quotes; the value itself has one.
    const Case cases[] = {
        {"200B", 1, [](IZOLVar& v) { v.SetByte(200); }, [](IZOLVar* v) { return v->GetByte() == 200; }},
        {"-12345S", 2, [](IZOLVar& v) { v.SetInt(-12345); }, [](IZOLVar* v) { return v->GetInt() == -12345; }},
        {"-2000000000L", 3, [](IZOLVar& v) { v.SetLong(-2000000000); },
         [](IZOLVar* v) { return v->GetLong() == -2000000000; }},
        {"1.5", 4, [](IZOLVar& v) { v.SetFloat(1.5f); }, [](IZOLVar* v) { return v->GetFloat() == 1.5f; }},
        {"0.1d0", 5, [](IZOLVar& v) { v.SetDouble(0.1); }, [](IZOLVar* v) { return v->GetDouble() == 0.1; }},
        {"'it''s a text'", 7, [&](IZOLVar& v) { v.SetString(text); },
         [](IZOLVar* v) { return v->GetString() && strcmp(v->GetString(), "it's a text") == 0; }},
        {"65000US", 12, [](IZOLVar& v) { v.SetUInt(65000); }, [](IZOLVar* v) { return v->GetUInt() == 65000; }},
        {"4000000000UL", 13, [](IZOLVar& v) { v.SetULong(4000000000u); },
         [](IZOLVar* v) { return v->GetULong() == 4000000000u; }},
        {"-9000000000000000000LL", 14, [](IZOLVar& v) { v.SetLong64(-9000000000000000000LL); },
         [](IZOLVar* v) { return v->GetLong64() == -9000000000000000000LL; }},
        {"18000000000000000000ULL", 15, [](IZOLVar& v) { v.SetULong64(18000000000000000000ULL); },
         [](IZOLVar* v) { return v->GetULong64() == 18000000000000000000ULL; }},
    };
    for (const Case& c : cases) {
        IZOLVar in;
        c.set(in);
        ASSERT_EQ(ZOL_DML_SetZOLVariable(p, "v", &in), 0) << c.literal << ": " << LastError(p);
        // The interpreter judges the value that was set, so a setter and a getter with matching
        // mistakes cannot cancel each other out. For the first row the statement reads: t =
        // SIZE(v, /TYPE) & same = (v EQ 200B), and has to leave t = 1 and same = 1.
        ASSERT_EQ(ZOL_DML_ExecuteString(
                      p, (std::string("t = SIZE(v, /TYPE) & same = (v EQ ") + c.literal + ")").c_str()),
                  0)
            << c.literal << ": " << LastError(p);
        EXPECT_EQ(IntOf(p, "t"), c.type) << c.literal;
        EXPECT_EQ(IntOf(p, "same"), 1) << c.literal;

        // The other direction: the interpreter makes the value from its literal, and nothing set
        // by the client takes part in this read.
        ASSERT_EQ(ZOL_DML_ExecuteString(p, (std::string("w = ") + c.literal).c_str()), 0) << c.literal;
        IZOLVar* out = ZOL_DML_GetZOLVariable(p, "w");
        ASSERT_NE(out, nullptr) << c.literal << ": " << LastError(p);
        EXPECT_EQ(out->GetType(), c.type) << c.literal;
        EXPECT_TRUE(c.same(out)) << c.literal;
        // Reads back the variable the client set, which closes the full circle. The pointer from
        // the previous read is replaced here and not used again.
        out = ZOL_DML_GetZOLVariable(p, "v");
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetType(), c.type) << c.literal;
        EXPECT_TRUE(c.same(out)) << c.literal;
    }
    EXPECT_STREQ(text, "it's a text");  // the caller's text is not touched
}

// A double crosses with its 64 bits unchanged, both ways.
TEST_F(DmlValues, DoubleIsBitExact) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    IZOLVar in;
    // 0.1 has no exact binary form, so its last bits would give away a trip through rounded
    // decimal text or single precision.
    in.SetDouble(0.1);
    ASSERT_EQ(ZOL_DML_SetZOLVariable(p, "d", &in), 0) << LastError(p);
    // With the offset argument ULONG64 takes the eight bytes of d as they are. Without it the
    // number would be converted and 0.1 would become 0.
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "bits = ULONG64(d, 0)"), 0) << LastError(p);
    IZOLVar* bits = ZOL_DML_GetZOLVariable(p, "bits");
    ASSERT_NE(bits, nullptr) << LastError(p);
    EXPECT_EQ(bits->GetULong64(), 0x3FB999999999999AULL);
    IZOLVar* back = ZOL_DML_GetZOLVariable(p, "d");
    ASSERT_NE(back, nullptr);
    uint64_t b = 0;
    double d = back->GetDouble();
    // Copying the bytes is the well-defined way to see a double's bit pattern; reading it through
    // a cast pointer would break the aliasing rules.
    memcpy(&b, &d, sizeof b);
    EXPECT_EQ(b, 0x3FB999999999999AULL);
}

// Values that cannot be exchanged are refused with their texts.
TEST_F(DmlValues, RefusedValues) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    int code = 0;
    IZOLVar v;
    // The type is set directly, with no value behind it: the refusal has to come from the type
    // alone.
    v.vt = DML_VARTYPE_COMPLEX;
    EXPECT_EQ(ZOL_DML_SetZOLVariable(p, "c", &v), -1);
    EXPECT_EQ(LastError(p, &code), "Unsupported data type: DML_VARTYPE_COMPLEX");
    EXPECT_EQ(code, -1);
    // A number outside the named types is refused too; having no name to show, the message ends
    // after the colon and blank.
    v.vt = static_cast<DML_ZOL_VARTYPES_E>(99);
    EXPECT_EQ(ZOL_DML_SetZOLVariable(p, "c", &v), -1);
    EXPECT_EQ(LastError(p), "Unsupported data type: ");
    // The expected text speaks of the pointer and not of the type, so SetString must have replaced
    // the 99 left in vt even though it was given null.
    v.SetString(nullptr);
    EXPECT_EQ(ZOL_DML_SetZOLVariable(p, "c", &v), -1);
    EXPECT_EQ(LastError(p), "NULL string pointer.");
    EXPECT_EQ(ZOL_DML_SetZOLVariable(p, "c", nullptr), -1);
    EXPECT_EQ(LastError(p), "Parameter is NULL");

    // One variable for each outcome of a read: an object reference and an array, which are
    // refused, and an empty text, which is not.
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "o = OBJ_NEW() & e = '' & arr = [1, 2]"), 0) << LastError(p);
    EXPECT_EQ(ZOL_DML_GetZOLVariable(p, "o"), nullptr);
    EXPECT_EQ(LastError(p), "Unsupported data type: ZOL_TYP_OBJREF");
    EXPECT_EQ(ZOL_DML_GetZOLVariable(p, "arr"), nullptr);
    EXPECT_EQ(LastError(p, &code).empty(), false);
    EXPECT_EQ(ZOL_DML_GetZOLVariable(p, "no_such_variable"), nullptr);
    EXPECT_NE(LastError(p, &code), "");
    EXPECT_NE(code, 0);
    IZOLVar* e = ZOL_DML_GetZOLVariable(p, "e");
    ASSERT_NE(e, nullptr) << LastError(p);
    EXPECT_EQ(e->GetType(), DML_VARTYPE_STRING);
    // An empty text arrives as a null pointer with type string. Callers must test GetString()
    // before building a std::string from it; a null result of the read itself, by contrast, means
    // failure.
    EXPECT_EQ(e->GetString(), nullptr);
}

// Splits each entry at its first blank only, so later blanks stay in the value: "ZOL_PROMPT ZOL> "
// gives the value "ZOL> " with its trailing blank. A null entry or one without a blank is filed
// under a "<bad i>" key, where it cannot pass for a real preference.
std::map<std::string, std::string> PrefMap(char** prefs, int n) {
    std::map<std::string, std::string> out;
    for (int i = 0; i < n; ++i) {
        std::string e = prefs[i] ? prefs[i] : "";
        size_t sp = e.find(' ');
        if (sp == std::string::npos) {
            out["<bad " + std::to_string(i) + ">"] = e;
            continue;
        }
        out[e.substr(0, sp)] = e.substr(sp + 1);
    }
    return out;
}

// All 27 preferences are read as "NAME value"; the defaults read the same.
TEST_F(DmlValues, PreferencesReadAndDefaulted) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    g_log.Take();
    int n = 0;
    char** prefs = ZOL_DML_GetZOLPreferences(p, &n);
    ASSERT_NE(prefs, nullptr) << LastError(p);
    ASSERT_EQ(n, MAX_ZOL_PREFS);
    // Preference statements are not commands of the client: no notices.
    EXPECT_TRUE(g_log.Take().empty());
    // The order matters: entry i of the result must carry names[i], and other checks rely on fixed
    // positions, such as 5 for ZOL_DATAFILE_USER_COMMENTS and 26 for ZOL_GR_X_WIDTH. The count
    // check above keeps the index within this list.
    const char* names[] = {"ZOL_PATH", "ZOL_CPU_TPOOL_MAX_ELTS", "ZOL_CPU_TPOOL_MIN_ELTS", "ZOL_CPU_TPOOL_NTHREADS",
                           "ZOL_CPU_VECTOR_ENABLE", "ZOL_DATAFILE_USER_COMMENTS", "ZOL_DEVICE", "ZOL_DLM_PATH",
                           "ZOL_EXCEPT", "ZOL_GR_TILECACHESIZE", "ZOL_GR_TTCACHESIZE", "ZOL_HELP_PATH",
                           "ZOL_MAKE_DLL_COMPILE_DIRECTORY", "ZOL_MSG_PREFIX", "ZOL_PATH_CACHE_DISABLE",
                           "ZOL_PROMPT", "ZOL_QUIET", "ZOL_RBUF_PERSIST", "ZOL_RBUF_SIZE", "ZOL_START_DIR",
                           "ZOL_STARTUP", "ZOL_TMPDIR", "ZOL_GR_X_HEIGHT", "ZOL_GR_X_QSCREEN",
                           "ZOL_GR_X_RENDERER", "ZOL_GR_X_RETAIN", "ZOL_GR_X_WIDTH"};
    // Copied into strings before the defaults are fetched, so the later comparison does not depend
    // on whether that call reuses the memory.
    std::vector<std::string> got(prefs, prefs + n);
    // rfind with position 0 tests for a prefix. The blank belongs to it: without it "ZOL_PATH"
    // would also accept "ZOL_PATH_CACHE_DISABLE".
    for (int i = 0; i < n; ++i) EXPECT_EQ(got[i].rfind(std::string(names[i]) + " ", 0), 0u) << got[i];
    std::map<std::string, std::string> m = PrefMap(prefs, n);
    EXPECT_EQ(m["ZOL_RBUF_SIZE"], "500");
    EXPECT_EQ(m["ZOL_TMPDIR"], "/tmp");
    EXPECT_EQ(m["ZOL_DEVICE"], "NULL");
    EXPECT_EQ(m["ZOL_PROMPT"], "ZOL> ");
    // The raw entry is compared because looking up a missing name in the map would give an empty
    // text as well.
    EXPECT_EQ(got[5], "ZOL_DATAFILE_USER_COMMENTS ");  // empty: the name and one blank
    EXPECT_NE(m["ZOL_PATH"].find("lib/zol"), std::string::npos);

    int nd = 0;
    char** defs = ZOL_DML_GetDefaultZOLPreferences(p, &nd);
    ASSERT_NE(defs, nullptr);
    ASSERT_EQ(nd, n);
    EXPECT_EQ(std::vector<std::string>(defs, defs + nd), got);
}

// Stored preferences: values keep their quotes, the caller's texts stay as
// they were, every entry is tried and the first failure is reported.
TEST_F(DmlValues, PreferencesStored) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    char e0[] = "ZOL_TMPDIR /tmp/it's here";
    char e1[] = "ZOL_GR_X_WIDTH 700";
    char e2[] = "JUSTNAME";
    char e3[] = "ZOL_STARTUP ";
    // If the quote in this value ended the quoted text of the generated statement, the rest would
    // run as a PRINT. The test therefore looks for "injected" in the output, and later expects the
    // whole text back as the value.
    char e4[] = "ZOL_MSG_PREFIX x', /commit & PRINT, 'injected";
    // The entry without a blank and the null entry are passed over: the call still returns 0, and
    // the entry after the null is stored.
    char* entries[] = {e0, e1, e2, e3, nullptr, e4};
    g_log.Take();
    ASSERT_EQ(ZOL_DML_SetZOLPreferences(p, 6, entries), 0) << LastError(p);
    EXPECT_EQ(Output(g_log.Take()).find("injected"), std::string::npos);
    EXPECT_STREQ(e0, "ZOL_TMPDIR /tmp/it's here");
    EXPECT_STREQ(e1, "ZOL_GR_X_WIDTH 700");
    EXPECT_STREQ(e3, "ZOL_STARTUP ");
    int n = 0;
    char** prefs = ZOL_DML_GetZOLPreferences(p, &n);
    ASSERT_NE(prefs, nullptr);
    std::map<std::string, std::string> m = PrefMap(prefs, n);
    EXPECT_EQ(m["ZOL_TMPDIR"], "/tmp/it's here");
    EXPECT_EQ(m["ZOL_GR_X_WIDTH"], "700");
    EXPECT_EQ(m["ZOL_STARTUP"], "");
    EXPECT_EQ(m["ZOL_MSG_PREFIX"], "x', /commit & PRINT, 'injected");
    // Committed to this test's preference file.
    std::ifstream f(m_userDir + "/prefs");
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_NE(ss.str().find("ZOL_TMPDIR=/tmp/it's here"), std::string::npos) << ss.str();

    // Unknown names and values with line breaks fail; the entries around
    // them are still set and the first failure is the one reported.
    char f0[] = "ZOL_GR_X_HEIGHT 600";
    // Two entries fail, this one first, so the reported text must name NO_SUCH_PREF although
    // ZOL_STARTUP fails after it.
    char f1[] = "NO_SUCH_PREF 1";
    char f2[] = "ZOL_STARTUP two\nlines";
    char f3[] = "ZOL_GR_X_WIDTH 800";
    char* bad[] = {f0, f1, f2, f3};
    int code = 0;
    EXPECT_EQ(ZOL_DML_SetZOLPreferences(p, 4, bad), -1);
    const std::string err = LastError(p, &code);
    EXPECT_EQ(code, -1);
    EXPECT_NE(err.find("NO_SUCH_PREF"), std::string::npos) << err;
    prefs = ZOL_DML_GetZOLPreferences(p, &n);
    ASSERT_NE(prefs, nullptr);
    m = PrefMap(prefs, n);
    EXPECT_EQ(m["ZOL_GR_X_HEIGHT"], "600");
    // This entry stands behind both failing ones, so 800 in place of the earlier 700 shows that
    // the loop did not stop at a failure.
    EXPECT_EQ(m["ZOL_GR_X_WIDTH"], "800");
    EXPECT_EQ(m["ZOL_STARTUP"], "");
    // A count of zero and a missing array are each refused as bad arguments, not treated as
    // nothing to do.
    EXPECT_EQ(ZOL_DML_SetZOLPreferences(p, 0, bad), -1);
    EXPECT_EQ(ZOL_DML_SetZOLPreferences(p, 1, nullptr), -1);
}

// Each process has its own preference results: reads of two processes on
// two threads never see each other's values.
TEST_F(DmlValues, PreferencesOfTwoProcessesOnTwoThreads) {
    ZOL_DML_PROCID* a = NewProcess();
    ZOL_DML_PROCID* b = NewProcess();
    ASSERT_TRUE(a && b);
    char wa[] = "ZOL_GR_X_WIDTH 701";
    char wb[] = "ZOL_GR_X_WIDTH 802";
    char* ea[] = {wa};
    char* eb[] = {wb};
    ASSERT_EQ(ZOL_DML_SetZOLPreferences(a, 1, ea), 0) << LastError(a);
    ASSERT_EQ(ZOL_DML_SetZOLPreferences(b, 1, eb), 0) << LastError(b);
    // A failed ASSERT leaves only this lambda, which is why it returns nothing and hands its last
    // array out through `seen`. The repeated reads give the two threads a chance to overlap.
    auto reader = [](ZOL_DML_PROCID* p, const char* want, char*** seen) {
        for (int i = 0; i < 5; ++i) {
            int n = 0;
            char** prefs = ZOL_DML_GetZOLPreferences(p, &n);
            ASSERT_NE(prefs, nullptr) << LastError(p);
            *seen = prefs;
            EXPECT_STREQ(prefs[26], want);
        }
    };
    char** pa = nullptr;
    char** pb = nullptr;
    std::thread ta(reader, a, "ZOL_GR_X_WIDTH 701", &pa);
    std::thread tb(reader, b, "ZOL_GR_X_WIDTH 802", &pb);
    ta.join();
    tb.join();
    // Checked after both threads have ended: with one array shared between the processes, both
    // pointers would show the value of whichever read came last.
    EXPECT_NE(pa, pb);
    EXPECT_STREQ(pa[26], "ZOL_GR_X_WIDTH 701");
    EXPECT_STREQ(pb[26], "ZOL_GR_X_WIDTH 802");
}

// Recall history and single entries; silent statements stay out of it.
TEST_F(DmlValues, RecallHistory) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    // Starting from an empty history makes the exact count of 2 below meaningful.
    ASSERT_EQ(ZOL_DML_ClearRecallHistory(p), 0) << LastError(p);
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "a = 1"), 0);
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "b = 2"), 0);
    ASSERT_EQ(ZOL_DML_SilentExecuteString(p, "c = 3"), 0);
    int n = 0;
    char** hist = ZOL_DML_GetRecallHistory(p, 0, &n);
    ASSERT_NE(hist, nullptr) << LastError(p);
    ASSERT_EQ(n, 2);
    std::vector<std::string> lines(hist, hist + n);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "a = 1"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "b = 2"), lines.end());
    hist = ZOL_DML_GetRecallHistory(p, 1, &n);
    ASSERT_NE(hist, nullptr);
    ASSERT_EQ(n, 2);
    // With the second argument 1 the same two entries come back, each text joined by " ; " to
    // further information; only the separator is checked, since that part varies.
    EXPECT_NE(std::string(hist[0]).find(" ; "), std::string::npos) << hist[0];

    char buf[32];
    memset(buf, 'z', sizeof buf);
    // Entry 1 is the newest recorded statement. It is "b = 2" although "c = 3" ran later, because
    // the silent statement was not recorded.
    ASSERT_EQ(ZOL_DML_GetRecallBuffer(p, 1, 0, buf, sizeof buf), 0) << LastError(p);
    EXPECT_STREQ(buf, "b = 2");
    // The text and its terminator take 6 of the 32 bytes, yet the last byte, filled with 'z'
    // before, must be zero too.
    EXPECT_EQ(buf[sizeof buf - 1], '\0');
    // No room for the terminator: refused, the buffer as it was.
    char small[5];
    memset(small, 'z', sizeof small);
    // "b = 2" has five characters and needs six bytes, so a size of 5 is one short. The text is
    // refused whole, not cut.
    EXPECT_EQ(ZOL_DML_GetRecallBuffer(p, 1, 0, small, 5), -1);
    EXPECT_EQ(std::string(small, 5), "zzzzz");
    EXPECT_EQ(ZOL_DML_GetRecallBuffer(p, 1, 0, nullptr, 5), -1);
    EXPECT_EQ(ZOL_DML_GetRecallBuffer(p, 1, 0, buf, 0), -1);

    ASSERT_EQ(ZOL_DML_ClearRecallHistory(p), 0);
    // A count no call would return: finding 0 afterwards proves that the call wrote it.
    n = -5;
    EXPECT_NE(ZOL_DML_GetRecallHistory(p, 0, &n), nullptr) << LastError(p);
    EXPECT_EQ(n, 0);
}

// An empty history is an empty list, not a failure: from a fresh server, and
// after a failed statement whose error must not be reported again.
TEST_F(DmlValues, EmptyRecallHistoryIsAnEmptyList) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    // Both forms of the list, plain and with times, must give a non-null array with a count of 0;
    // null is kept for failures.
    for (int timestamp : {0, 1}) {
        int n = -5;
        char** hist = ZOL_DML_GetRecallHistory(p, timestamp, &n);
        ASSERT_NE(hist, nullptr) << timestamp << ": " << LastError(p);
        EXPECT_EQ(n, 0) << timestamp;
    }
    // Leaves an error behind in the interpreter. The list fetched after the clearing must not
    // mistake that old error for one of its own.
    EXPECT_NE(ZOL_DML_ExecuteString(p, "y = undefined_zz + 1"), 0);
    ASSERT_EQ(ZOL_DML_ClearRecallHistory(p), 0) << LastError(p);
    int n = -5;
    char** hist = ZOL_DML_GetRecallHistory(p, 0, &n);
    ASSERT_NE(hist, nullptr) << LastError(p);
    EXPECT_EQ(n, 0);
    // Still a working history afterwards.
    ASSERT_EQ(ZOL_DML_ExecuteString(p, "a = 1"), 0) << LastError(p);
    hist = ZOL_DML_GetRecallHistory(p, 0, &n);
    ASSERT_NE(hist, nullptr) << LastError(p);
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(hist[0], "a = 1");
}

// Identifier lists by kind and all at once.
TEST_F(DmlValues, IdentifierLists) {
    ZOL_DML_PROCID* p = NewProcess();
    ASSERT_NE(p, nullptr);
    const std::string src =
        WriteTemp(".pro", "PRO ID_PROC\nEND\nFUNCTION ID_FUNC, v\n  RETURN, v\nEND\n");
    ASSERT_EQ(ZOL_DML_ExecuteString(p, (".COMPILE " + src).c_str()), 0) << LastError(p);
    auto names = [](char** pp, int n) { return std::vector<std::string>(pp, pp + n); };
    // The comparison is exact, case included, so names are looked for in upper case.
    auto has = [](const std::vector<std::string>& v, const char* s) {
        return std::find(v.begin(), v.end(), s) != v.end();
    };

    ZOL_DML_CHROMO_IDS* ids = ZOL_DML_GetChromoIdentifiers(p, DML_CHROMOIDS_USERPROC);
    ASSERT_NE(ids, nullptr) << LastError(p);
    EXPECT_TRUE(has(names(ids->ppUserProc, ids->nUserProc), "ID_PROC"));
    // Asking for one kind leaves the counts of the others at zero, although ID_FUNC was compiled
    // from the same source.
    EXPECT_EQ(ids->nUserFunc, 0);
    EXPECT_EQ(ids->nSystemProc, 0);

    ids = ZOL_DML_GetChromoIdentifiers(p, DML_CHROMOIDS_ALL);
    ASSERT_NE(ids, nullptr) << LastError(p);
    EXPECT_GT(ids->nReservedWords, 0);
    EXPECT_TRUE(has(names(ids->ppUserProc, ids->nUserProc), "ID_PROC"));
    EXPECT_TRUE(has(names(ids->ppUserFunc, ids->nUserFunc), "ID_FUNC"));
    EXPECT_TRUE(has(names(ids->ppSystemProc, ids->nSystemProc), "PRINT"));
    EXPECT_TRUE(has(names(ids->ppSystemFunc, ids->nSystemFunc), "INDGEN"));

    // An unknown kind asks nothing and returns the emptied record.
    ids = ZOL_DML_GetChromoIdentifiers(p, static_cast<ZOL_DML_CHROMOIDS_T>(7));
    ASSERT_NE(ids, nullptr);
    // The call before filled these lists, so zero counts and a null pointer show that the record
    // was really emptied and not left as it was.
    EXPECT_EQ(ids->nReservedWords + ids->nUserProc + ids->nUserFunc + ids->nSystemProc + ids->nSystemFunc +
                  ids->nUserUncompiled,
              0);
    EXPECT_EQ(ids->ppSystemFunc, nullptr);
    EXPECT_EQ(ZOL_DML_SetTTYDims(p, 24, 80), 0) << LastError(p);
}

}  // namespace
