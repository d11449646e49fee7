// Variables set and read back through the C interface, bit for bit, and the
// client memory a transaction tracks.
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include "bml_fixture.h"
#include "client_values.h"

namespace {
const char kSzTooLong[] =
    "Command exceeds the maximum bridge command length of 4096.  (Each occurrence of a single quote is "
    "replaced with two single quotes during command processing.  This may cause the expanded command length "
    "to exceed the allowed maximum.)";

// Copies the bits instead of converting the number: 0x80000000 becomes -0.0f, where a cast would
// give 2147483648.0f.
float FloatOf(uint32_t bits) {
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}
double DoubleOf(uint64_t bits) {
    double d;
    memcpy(&d, &bits, sizeof d);
    return d;
}

// Bytes one element occupies, used both for comparing scalars and for laying out arrays. Types not
// listed give 0, and a memcmp over 0 bytes always succeeds, so a new type must be added here
// before a test can rely on it.
size_t ValueSize(int type) {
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
        case ZOL_TYP_DOUBLE:
        case ZOL_TYP_LONG64:
        case ZOL_TYP_ULONG64:
        case ZOL_TYP_COMPLEX:
            return 8;
        case ZOL_TYP_DCOMPLEX:
            return 16;
        default:
            return 0;
    }
}

struct Scalar {
    const char* what;
    ZOL_VARIABLE v;
};

// Builds one variable per edge value. Each starts zeroed, gets its type, and then has only the
// matching union member filled by the lambda.
std::vector<Scalar> EdgeScalars() {
    std::vector<Scalar> s;
    auto add = [&](const char* what, int type, auto fill) {
        ZOL_VARIABLE v{};
        v.type = static_cast<UCHAR>(type);
        fill(v.value);
        s.push_back({what, v});
    };
    add("byte 0", ZOL_TYP_BYTE, [](ZOL_ALLTYPES& a) { a.c = 0; });
    add("byte 255", ZOL_TYP_BYTE, [](ZOL_ALLTYPES& a) { a.c = 255; });
    add("int min", ZOL_TYP_INT, [](ZOL_ALLTYPES& a) { a.i = -32768; });
    add("int max", ZOL_TYP_INT, [](ZOL_ALLTYPES& a) { a.i = 32767; });
    add("long min", ZOL_TYP_LONG, [](ZOL_ALLTYPES& a) { a.l = std::numeric_limits<int32_t>::min(); });
    add("long max", ZOL_TYP_LONG, [](ZOL_ALLTYPES& a) { a.l = std::numeric_limits<int32_t>::max(); });
    add("uint max", ZOL_TYP_UINT, [](ZOL_ALLTYPES& a) { a.ui = 65535; });
    add("ulong max", ZOL_TYP_ULONG, [](ZOL_ALLTYPES& a) { a.ul = 0xFFFFFFFFu; });
    add("long64 min", ZOL_TYP_LONG64, [](ZOL_ALLTYPES& a) { a.l64 = std::numeric_limits<int64_t>::min(); });
    add("long64 max", ZOL_TYP_LONG64, [](ZOL_ALLTYPES& a) { a.l64 = std::numeric_limits<int64_t>::max(); });
    add("ulong64 max", ZOL_TYP_ULONG64, [](ZOL_ALLTYPES& a) { a.ul64 = ~0ull; });
    // Given as bit patterns because a comparison by value would not do: a NaN is unequal to
    // itself, and -0 equals +0. Only the bits show whether a value came back unchanged.
    const uint32_t fbits[] = {0x00000000u, 0x80000000u, 0x3DCCCCCDu, 0x00000001u, 0x7F800000u,
                              0xFF800000u, 0x7FC12345u, 0xFFFFFFFFu, 0x7F7FFFFFu};
    for (uint32_t b : fbits) add("float", ZOL_TYP_FLOAT, [b](ZOL_ALLTYPES& a) { a.f = FloatOf(b); });
    const uint64_t dbits[] = {0x0ull,
                              0x8000000000000000ull,
                              0x3FB999999999999Aull,
                              0x1ull,
                              0x7FF0000000000000ull,
                              0xFFF0000000000000ull,
                              0x7FF8000000ABCDEFull,
                              0xFFFFFFFFFFFFFFFFull,
                              0x7FEFFFFFFFFFFFFFull};
    for (uint64_t b : dbits) add("double", ZOL_TYP_DOUBLE, [b](ZOL_ALLTYPES& a) { a.d = DoubleOf(b); });
    // The two halves get different special values, so swapped or normalized parts would show in
    // the comparison.
    add("complex -0 and nan", ZOL_TYP_COMPLEX, [](ZOL_ALLTYPES& a) {
        a.cmp.r = FloatOf(0x80000000u);
        a.cmp.i = FloatOf(0x7FC00001u);
    });
    add("dcomplex -0 and 0.1", ZOL_TYP_DCOMPLEX, [](ZOL_ALLTYPES& a) {
        a.dcmp.r = DoubleOf(0x8000000000000000ull);
        a.dcmp.i = 0.1;
    });
    return s;
}

// Wraps the text without copying it, so the caller's buffer must outlive the variable. The
// const_cast only satisfies the field's type. A null pointer gives length 0, and tests overwrite
// slen afterwards to build mismatched pairs.
ZOL_VARIABLE Str(const char* s) {
    ZOL_VARIABLE v{};
    v.type = ZOL_TYP_STRING;
    v.value.str.s = const_cast<char*>(s);
    v.value.str.slen = s ? static_cast<ZOL_STRING_SLEN_T>(strlen(s)) : 0;
    return v;
}

// Reads a scalar string by its stored length, not up to a terminator. Null, another type and a
// missing text pointer all give "", so a failed read looks like an empty text here; tests that
// care about the difference check the variable itself.
std::string TextOf(const ZOL_VARIABLE* v) {
    if (!v || v->type != ZOL_TYP_STRING || !v->value.str.s) return "";
    return std::string(v->value.str.s, static_cast<size_t>(v->value.str.slen));
}

class BmlExchangeTest : public BmlTest {};
}  // namespace

TEST_F(BmlExchangeTest, EveryScalarTypeRoundTripsBitForBit) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    for (Scalar& s : EdgeScalars()) {
        // The same name is reused for every value, so each set must also replace the type left by
        // the round before.
        ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "XV", &s.v), 0) << s.what << ": " << LastError();
        ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "XV");
        ASSERT_NE(got, nullptr) << s.what << ": " << LastError();
        EXPECT_EQ(got->type, s.v.type) << s.what;
        EXPECT_EQ(got->flags & ZOL_V_NOT_SCALAR, 0) << s.what;
        // Compares only the bytes the type uses. The rest of the union carries no value and may
        // differ.
        EXPECT_EQ(memcmp(&got->value, &s.v.value, ValueSize(s.v.type)), 0) << s.what;
    }
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
}

TEST_F(BmlExchangeTest, StringsKeepQuotesAndEmptyTexts) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    // Quotes have to be doubled inside a statement, and the separators ; and & must stay text. The
    // blanks at both ends must not be trimmed.
    const char* texts[] = {"it's", "''", "say \"hi\"", "a;b & c", " lead and trail ", "x"};
    for (const char* t : texts) {
        ZOL_VARIABLE v = Str(t);
        ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "SV", &v), 0) << t << ": " << LastError();
        EXPECT_EQ(TextOf(ZOL_BML_GetZOLVariable(c, "SV")), t);
    }
    // Length 0 is the empty text, even without a pointer.
    ZOL_VARIABLE empty = Str(nullptr);
    ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "SV", &empty), 0) << LastError();
    // Checked field by field, because TextOf would return "" for a failed read as well.
    ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "SV");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->type, ZOL_TYP_STRING);
    EXPECT_EQ(got->value.str.slen, 0);
    // The length bounds the text: what is copied is what was checked.
    ZOL_VARIABLE part = Str("abcdef");
    // The buffer holds six characters, but the length says three, so only "abc" may arrive.
    part.value.str.slen = 3;
    ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "SV", &part), 0);
    EXPECT_EQ(TextOf(ZOL_BML_GetZOLVariable(c, "SV")), "abc");
    // A positive length without text.
    ZOL_VARIABLE bad = Str(nullptr);
    // The counterpart of the empty case above: a null pointer is accepted with length 0 and
    // refused with length 4.
    bad.value.str.slen = 4;
    int code = 0;
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "SV", &bad), -1);
    EXPECT_EQ(LastError(&code),
              "String error.  Internal ZOL string pointer is NULL for string variable: 'SV'.");
    EXPECT_EQ(code, -1);
}

TEST_F(BmlExchangeTest, StatementLengthIsCheckedBeforeAnythingRuns) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_VARIABLE keep{};
    keep.type = ZOL_TYP_LONG;
    // A marker value: if either oversized text below were partly executed, LONG would no longer
    // have this type.
    keep.value.l = 7;
    ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "LONG", &keep), 0);
    // 4090 characters are below the limit of 4096 on their own. The name and the rest of the
    // statement count too, and they push it over.
    std::string big(4090, 'a');
    ZOL_VARIABLE v = Str(big.c_str());
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "LONG", &v), -1);
    EXPECT_EQ(LastError(), kSzTooLong);
    // Quotes count twice.
    std::string quotes(2100, '\'');
    ZOL_VARIABLE q = Str(quotes.c_str());
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "Q", &q), -1);
    EXPECT_EQ(LastError(), kSzTooLong);
    ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "LONG");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->type, ZOL_TYP_LONG);  // nothing was executed
    // The largest text that fits does go through.
    std::string fits(4096 - 6 - 4, 'b');
    ZOL_VARIABLE f = Str(fits.c_str());
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "LONG", &f), 0) << LastError();
    EXPECT_EQ(TextOf(ZOL_BML_GetZOLVariable(c, "LONG")), fits);
}

TEST_F(BmlExchangeTest, NamesAndTypesThatCannotBeStatementsAreRefused) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ZOL_VARIABLE v{};
    v.type = ZOL_TYP_LONG;
    v.value.l = 1;
    // Names become part of a statement, so anything beyond a plain identifier could change its
    // meaning: "X; EXIT" would add a second command. Reading must refuse the same names as
    // writing.
    const char* bad[] = {"", "1X", "X; EXIT", "X = 2 & Y", "A B", "X[0]", "!"};
    for (const char* n : bad) {
        EXPECT_EQ(ZOL_BML_SetZOLVariable(c, n, &v), -1) << n;
        EXPECT_EQ(ZOL_BML_GetZOLVariable(c, n), nullptr) << n;
    }
    // Leading blanks and tabs are dropped, so the variable is found under its bare name. PADDED is
    // also needed by the line break check at the end.
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, " \tPADDED", &v), 0) << LastError();
    EXPECT_NE(ZOL_BML_GetZOLVariable(c, "PADDED"), nullptr);
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "X", nullptr), -1);
    EXPECT_EQ(LastError(), "Arguments are invalid for this call.");
    EXPECT_EQ(ZOL_BML_SetZOLVariable(0x7FFFFFF0, "X", &v), -1);
    EXPECT_EQ(LastError(), "Cookie does not map to any known wrapper objects.");

    // Runs parallel to names below. The last entry, 16, is reported under the same name as
    // ZOL_TYP_UNDEF.
    const int unsupported[] = {ZOL_TYP_UNDEF, ZOL_TYP_STRUCT, ZOL_TYP_PTR, 16};
    const char* names[] = {"ZOL_TYP_UNDEF", "ZOL_TYP_STRUCT", "ZOL_TYP_PTR", "ZOL_TYP_UNDEF"};
    for (int i = 0; i < 4; ++i) {
        ZOL_VARIABLE u{};
        u.type = static_cast<UCHAR>(unsupported[i]);
        EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "U", &u), -1);
        EXPECT_EQ(LastError(), std::string("Unsupported parameter type: ") + names[i]);
    }
    ZOL_VARIABLE s{};
    s.type = ZOL_TYP_STRUCT;
    // The array and structure flags do not change the answer: the type alone decides the refusal.
    s.flags = ZOL_V_ARR | ZOL_V_STRUCT | ZOL_V_DYNAMIC;
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "U", &s), -1);
    EXPECT_EQ(LastError(), "Unsupported parameter type: ZOL_TYP_STRUCT");

    EXPECT_EQ(ZOL_BML_GetZOLVariable(c, "NEVER_SET_ANYWHERE"), nullptr);
    EXPECT_EQ(LastError(), "Undefined variable: 'NEVER_SET_ANYWHERE'");
    // A text with a line break would end the statement early.
    ZOL_VARIABLE nl = Str("one\nDELVAR, PADDED");
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "T", &nl), -1);
    EXPECT_NE(ZOL_BML_GetZOLVariable(c, "PADDED"), nullptr);
}

// Covers 11 types with 1 to 8 dimensions, 88 arrays in all, each written over the one before under
// the same name.
TEST_F(BmlExchangeTest, NumericArraysOfOneToEightDimensionsRoundTrip) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    const int types[] = {ZOL_TYP_BYTE,   ZOL_TYP_INT,     ZOL_TYP_LONG,     ZOL_TYP_FLOAT,
                         ZOL_TYP_DOUBLE, ZOL_TYP_COMPLEX, ZOL_TYP_DCOMPLEX, ZOL_TYP_UINT,
                         ZOL_TYP_ULONG,  ZOL_TYP_LONG64,  ZOL_TYP_ULONG64};
    for (int type : types) {
        for (int nd = 1; nd <= 8; ++nd) {
            ZOL_MEMINT dims[8];
            // The extents repeat 2, 3, 4, so neighbouring dimensions always differ and a swapped
            // order is noticed. Eight dimensions give 2*3*4*2*3*4*2*3 = 3456 elements.
            for (int i = 0; i < nd; ++i) dims[i] = (i % 3) + 2;
            size_t esize = ValueSize(type);
            size_t n = 1;
            for (int i = 0; i < nd; ++i) n *= static_cast<size_t>(dims[i]);
            std::vector<unsigned char> data(n * esize);
            // The pattern depends on the type as well as the position, so bytes left over from the
            // previous type's array would not match. The cast wraps at 256.
            for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + type);
            ClientArray a(type, nd, dims, data.data(), esize);
            ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "ARR", &a.var), 0)
                << type << "/" << nd << ": " << LastError();
            ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "ARR");
            ASSERT_NE(got, nullptr) << LastError();
            ASSERT_TRUE(got->flags & ZOL_V_ARR);
            EXPECT_EQ(got->type, type);
            // Has to stop the test on failure, because the loop below indexes dim up to nd.
            ASSERT_EQ(got->value.arr->n_dim, nd);
            for (int i = 0; i < nd; ++i) EXPECT_EQ(got->value.arr->dim[i], dims[i]);
            // arr_len counts bytes, not elements. It is settled before the memcmp, which would
            // otherwise read past a shorter block.
            ASSERT_EQ(got->value.arr->arr_len, static_cast<ZOL_MEMINT>(data.size()));
            EXPECT_EQ(memcmp(got->value.arr->data, data.data(), data.size()), 0) << type << "/" << nd;
        }
    }
    // The variable is a copy: the client's memory may go at once.
    std::vector<double> d = {DoubleOf(0x8000000000000000ull), 0.1};
    ZOL_MEMINT dim = 2;
    ClientArray a(ZOL_TYP_DOUBLE, 1, &dim, d.data(), 8);
    ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "ARR", &a.var), 0);
    // Changes the client's buffer after the set; the stored variable must still hold the first
    // value.
    d[0] = 5;
    ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "ARR");
    ASSERT_NE(got, nullptr);
    // The eight bytes of -0.0 in little-endian order, with the sign bit in the last byte. Only the
    // first element is compared.
    EXPECT_EQ(memcmp(got->value.arr->data, "\0\0\0\0\0\0\0\x80", 8), 0);
}

TEST_F(BmlExchangeTest, ArrayDescriptorsThatPromiseMoreThanTheyHoldAreRefused) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    int32_t data[4] = {1, 2, 3, 4};
    ZOL_MEMINT dims[2] = {2, 2};
    ClientArray a(ZOL_TYP_LONG, 2, dims, data, 4);
    // 8 bytes at 4 bytes per element are two elements, while the dimensions 2 x 2 call for four.
    // Copying by the dimensions would read past what the descriptor covers.
    a.arr.arr_len = 8;  // holds two elements, says four
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "ARR", &a.var), -1);
    EXPECT_EQ(LastError(), "The array descriptor of variable 'ARR' is invalid.");
    ClientArray z(ZOL_TYP_LONG, 2, dims, data, 4);
    // One more than the eight dimensions that the round trip test shows to work.
    z.arr.n_dim = 9;
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "ARR", &z.var), -1);
    ClientArray neg(ZOL_TYP_LONG, 2, dims, data, 4);
    // A dimension of zero would make an array without elements.
    neg.arr.dim[1] = 0;
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "ARR", &neg.var), -1);
}

TEST_F(BmlExchangeTest, StringArraysRoundTripWithOurDescriptorsAndCopiedLengths) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    // Elements as a client lays them out; one without text, one whose length
    // says more than its text holds.
    ZOL_STRING el[6] = {};
    const char* texts[6] = {"it's", "", nullptr, "say \"x\"", "short", "last"};
    for (int i = 0; i < 6; ++i) {
        el[i].s = const_cast<char*>(texts[i]);
        el[i].slen = texts[i] ? static_cast<ZOL_STRING_SLEN_T>(strlen(texts[i])) : 0;
    }
    // "short" has five characters. The result must have length 5, so an element's text ends at its
    // terminator even when the stated length is larger.
    el[4].slen = 50;
    ZOL_MEMINT dims[2] = {3, 2};
    ClientArray a(ZOL_TYP_STRING, 2, dims, el, sizeof(ZOL_STRING));
    ASSERT_EQ(ZOL_BML_SetZOLVariable(c, "SARR", &a.var), 0) << LastError();
    ZOL_VPTR got = ZOL_BML_GetZOLVariable(c, "SARR");
    ASSERT_NE(got, nullptr) << LastError();
    ASSERT_EQ(got->type, ZOL_TYP_STRING);
    ASSERT_EQ(got->value.arr->n_elts, 6);
    EXPECT_EQ(got->value.arr->dim[0], 3);
    EXPECT_EQ(got->value.arr->dim[1], 2);
    auto* out = reinterpret_cast<ZOL_STRING*>(got->value.arr->data);
    // The missing text at index 2 comes back as an empty one. In an array this is no error, since
    // its length is 0.
    const char* want[6] = {"it's", "", "", "say \"x\"", "short", "last"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(out[i].slen, static_cast<ZOL_STRING_SLEN_T>(strlen(want[i]))) << i;
        EXPECT_EQ(std::string(out[i].s ? out[i].s : "", static_cast<size_t>(out[i].slen)), want[i]) << i;
    }
    // The language sees the same texts.
    EXPECT_EQ(ZOL_BML_ExecuteString(c, "J = SARR[0] + '|' + SARR[3] + '|' + SARR[4]"), 0) << LastError();
    EXPECT_EQ(TextOf(ZOL_BML_GetZOLVariable(c, "J")), "it's|say \"x\"|short");
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
}

TEST_F(BmlExchangeTest, TrackedMemoryLivesUntilTheTransactionEnds) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    // A request for zero bytes gives null, not an empty block.
    EXPECT_EQ(ZOL_BML_AllocateMemory(c, 0), nullptr);
    ASSERT_EQ(ZOL_BML_BeginTransaction(c), 0);
    // Zero-filled, and freed by the end of the transaction (LeakSanitizer
    // reports any that is not).
    for (int i = 0; i < 8; ++i) {
        auto* p = static_cast<unsigned char*>(ZOL_BML_AllocateMemory(c, 1000));
        ASSERT_NE(p, nullptr);
        for (int k = 0; k < 1000; ++k) ASSERT_EQ(p[k], 0);
        // Writes the last byte, so that a block shorter than requested is caught when a memory
        // checker is active.
        p[999] = 1;
    }
    void* released = ZOL_BML_AllocateMemory(c, 64);
    ZOL_BML_ReleaseMemory(c, released);  // freed at once, not again at the end
    void* kept = ZOL_BML_AllocateMemory(c, 64);
    EXPECT_EQ(ZOL_BML_EndTransaction(c), 0);
    ZOL_BML_ReleaseMemory(c, kept);  // already freed: nothing tracked, nothing done

    // Untracked blocks belong to the caller.
    void* own = ZOL_BML_AllocateMemory(-1, 32);
    ASSERT_NE(own, nullptr);
    ZOL_BML_ReleaseMemory(-1, own);
    // A cookie nobody holds gets no block that nobody would free.
    EXPECT_EQ(ZOL_BML_AllocateMemory(0x7FFFFFF0, 32), nullptr);
    EXPECT_EQ(LastError(), "Cookie does not map to any known wrapper objects.");

    // Blocks still tracked when the wrapper goes are freed with it.
    ZOL_BML_COOKIE_T d = NewWrapper();
    // Allocated without an open transaction, so no EndTransaction frees this block; the release of
    // the wrapper has to.
    ASSERT_NE(ZOL_BML_AllocateMemory(d, 128), nullptr);
    EXPECT_EQ(ZOL_BML_ReleaseWrapper(d), 0);
    Forget(d);
}

// C linkage lets the linker find a function compiled as C. A return value of 0 counts as success.
extern "C" int bml_c_exchange_run(void);

TEST_F(BmlExchangeTest, APlainCClientExchangesValues) { EXPECT_EQ(bml_c_exchange_run(), 0); }

TEST_F(BmlExchangeTest, ClientObjectsMayNotReadSystemVariables) {
    ZOL_BML_COOKIE_T c = NewWrapper();
    EXPECT_EQ(ZOL_BML_GetZOLVariable(c, "!QUIET"), nullptr);
    EXPECT_EQ(LastError(), "System variables are not allowed to be retrieved.");
    // The blanks in front are skipped before the check for '!', so padding a name does not get
    // around the rule.
    EXPECT_EQ(ZOL_BML_GetZOLVariable(c, " \t!PATH"), nullptr);
    EXPECT_EQ(LastError(), "System variables are not allowed to be retrieved.");
}

TEST_F(BmlExchangeTest, TheServerDevelopmentContextRefusesObjectReferences) {
    // Drops the state of the current facade first, so that the context in init applies to the
    // process created next.
    ZOL_BML_Release();
    BML_INIT_DATA init{};
    init.options = BML_INIT_OPT_CONTEXT;
    init.context = BML_INIT_CTX_OPSDLM;
    ZOL_BML_COOKIE_T c = ZOL_BML_CreateZOLProcess(nullptr, &init);
    ASSERT_GT(c, 0) << LastError();
    // This cookie did not come from NewWrapper or NewInstance, which record theirs for TearDown,
    // so it has to be registered by hand.
    Keep(c);
    ZOL_VARIABLE o{};
    o.type = ZOL_TYP_OBJREF;
    o.value.hvid = 1;
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "O", &o), -1);
    EXPECT_EQ(LastError(), "Unsupported parameter type: ZOL_TYP_OBJREF");
    // The statement itself may create an object reference. Only carrying it across the interface,
    // in either direction, is refused.
    ASSERT_EQ(ZOL_BML_ExecuteString(c, "O = OBJ_NEW()"), 0) << LastError();
    EXPECT_EQ(ZOL_BML_GetZOLVariable(c, "O"), nullptr);
    EXPECT_EQ(LastError(), "Unsupported parameter type: ZOL_TYP_OBJREF");
    ZOL_VARIABLE l{};
    l.type = ZOL_TYP_LONG;
    l.value.l = 4;
    // Ordinary types still pass in this context, so the refusals above concern the object type
    // alone.
    EXPECT_EQ(ZOL_BML_SetZOLVariable(c, "L", &l), 0) << LastError();
}
