// Value model contracts: layouts, type sizes, conversions, temporaries,
// copies, imported arrays and strings.
#include "fixture.hpp"

#include "core/convert.hpp"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

using zoltest::CoreTest;

namespace {

// Native code reads these records by fixed offsets, so a moved or resized member breaks it without
// any compile error. The test uses plain TEST because it needs no running core.
TEST(Layout, RecordsAreLaidOutAsNativeCodeReadsThem) {
    EXPECT_EQ(sizeof(ZOL_STRING), 16u);
    EXPECT_EQ(offsetof(ZOL_STRING, slen), 0u);
    EXPECT_EQ(offsetof(ZOL_STRING, s), 8u);
    EXPECT_EQ(sizeof(ZOL_ALLTYPES), 16u);
    EXPECT_EQ(offsetof(ZOL_VARIABLE, type), 0u);
    EXPECT_EQ(offsetof(ZOL_VARIABLE, flags), 1u);
    EXPECT_EQ(offsetof(ZOL_VARIABLE, value), 8u);
    // With the variable at offset 0, a pointer to a heap variable is also a valid pointer to the
    // variable inside it.
    EXPECT_EQ(offsetof(ZOL_HEAP_VAR, var), 0u);
    EXPECT_EQ(sizeof(ZOL_INTERP_CALL), 7 * sizeof(void*));
    EXPECT_EQ(offsetof(ZOL_INTERP_CALL, routine), 1 * sizeof(void*));
    EXPECT_EQ(offsetof(ZOL_INTERP_CALL, argv), 3 * sizeof(void*));
    EXPECT_EQ(offsetof(ZOL_INTERP_CALL, result), 5 * sizeof(void*));
    EXPECT_EQ(offsetof(ZOL_StructDefn, id), 0u);
    EXPECT_EQ(ZOL_V_NOT_SCALAR, 0x2C);
}

TEST(Layout, TypeSizesComeFromTheTypes) {
    // The index is the type code. Codes 0 and 8 report a size of 0, as do codes outside the table,
    // so a caller must not divide by the result without checking it.
    const int expected[ZOL_NUM_TYPES] = {0, 1, 2, 4, 4, 8, 8, int(sizeof(ZOL_STRING)), 0, 16, 4, 4, 2, 4, 8, 8};
    for (int t = 0; t < ZOL_NUM_TYPES; ++t) EXPECT_EQ(ZOL_TypeSizeFunc(t), expected[t]) << "type " << t;
    EXPECT_EQ(ZOL_TypeSizeFunc(16), 0);
    EXPECT_EQ(ZOL_TypeSizeFunc(-1), 0);
}

// One row of the conversion table. A string source is taken from text and any other source from
// in. The expected result is expect_s if it is set, otherwise expect_d for a double target,
// otherwise expect_u; the fields not chosen are just placeholders.
struct ConvCase {
    const char* what;
    int from;
    ZOL_ALLTYPES in;
    const char* text;  // for string sources
    int to;
    double expect_d;            // numeric targets (integers compared exactly below)
    unsigned long long expect_u;  // integer targets: the bit pattern
    const char* expect_s;       // string targets
};

// These small builders let a table row name the member it sets; the value is cleared first so that
// no stray bytes reach the conversion.
ZOL_ALLTYPES L(ZOL_LONG v) { ZOL_ALLTYPES a{}; a.l = v; return a; }
ZOL_ALLTYPES D(double v) { ZOL_ALLTYPES a{}; a.d = v; return a; }
ZOL_ALLTYPES F(float v) { ZOL_ALLTYPES a{}; a.f = v; return a; }
ZOL_ALLTYPES I(ZOL_INT v) { ZOL_ALLTYPES a{}; a.i = v; return a; }
ZOL_ALLTYPES B(UCHAR v) { ZOL_ALLTYPES a{}; a.c = v; return a; }
ZOL_ALLTYPES U64(ZOL_ULONG64 v) { ZOL_ALLTYPES a{}; a.ul64 = v; return a; }
ZOL_ALLTYPES C(float r, float i) { ZOL_ALLTYPES a{}; a.cmp = {r, i}; return a; }

// Copies only as many bytes as the type has into a zeroed 64-bit number, so narrow values are not
// sign-extended. A 32-bit -3 reads as 0xFFFFFFFD, which is how the table spells its expectations.
unsigned long long bits(const ZOL_VARIABLE& v) {
    unsigned long long u = 0;
    std::memcpy(&u, &v.value, size_t(ZOL_TypeSizeFunc(v.type)));
    return u;
}

// Integers wrap to the target width: 70000 - 65536 = 4464 for the 16-bit int. Doubles are
// truncated toward zero first, so -3.7 becomes -3, and 3e10 wraps to 4230196224 as a bit pattern.
// Past the 64-bit range they saturate instead, and NaN becomes 0. Numbers turned into strings are
// right-aligned in a width fixed by their type.
TEST_F(CoreTest, ConversionsFollowTheLanguageRules) {
    const ConvCase cases[] = {
        {"long wraps into int", ZOL_TYP_LONG, L(70000), nullptr, ZOL_TYP_INT, 0, 4464, nullptr},
        {"-1 into byte", ZOL_TYP_LONG, L(-1), nullptr, ZOL_TYP_BYTE, 0, 255, nullptr},
        {"-1 into uint", ZOL_TYP_LONG, L(-1), nullptr, ZOL_TYP_UINT, 0, 65535, nullptr},
        {"-1 into ulong64", ZOL_TYP_LONG, L(-1), nullptr, ZOL_TYP_ULONG64, 0, ~0ull, nullptr},
        {"ulong64 max into long", ZOL_TYP_ULONG64, U64(~0ull), nullptr, ZOL_TYP_LONG, 0, 0xFFFFFFFFull, nullptr},
        {"double truncates", ZOL_TYP_DOUBLE, D(-3.7), nullptr, ZOL_TYP_LONG, 0, 0xFFFFFFFDull, nullptr},
        {"double beyond 32 bits wraps", ZOL_TYP_DOUBLE, D(3e10), nullptr, ZOL_TYP_LONG, 0,
         (unsigned long long)(uint32_t)(30000000000ll & 0xFFFFFFFF), nullptr},
        {"NaN gives 0", ZOL_TYP_DOUBLE, D(NAN), nullptr, ZOL_TYP_LONG64, 0, 0, nullptr},
        {"huge double saturates", ZOL_TYP_DOUBLE, D(1e300), nullptr, ZOL_TYP_LONG64, 0, 0x7FFFFFFFFFFFFFFFull, nullptr},
        {"huge double into ulong64", ZOL_TYP_DOUBLE, D(1e300), nullptr, ZOL_TYP_ULONG64, 0, ~0ull, nullptr},
        {"2^63 into ulong64", ZOL_TYP_DOUBLE, D(9223372036854775808.0), nullptr, ZOL_TYP_ULONG64, 0, 1ull << 63, nullptr},
        {"string with blanks", ZOL_TYP_STRING, {}, " 42 ", ZOL_TYP_INT, 0, 42, nullptr},
        {"string ulong64 max", ZOL_TYP_STRING, {}, "18446744073709551615", ZOL_TYP_ULONG64, 0, ~0ull, nullptr},
        {"string negative edge", ZOL_TYP_STRING, {}, "-9223372036854775808", ZOL_TYP_LONG64, 0, 1ull << 63, nullptr},
        {"string D exponent", ZOL_TYP_STRING, {}, "1.5d2", ZOL_TYP_DOUBLE, 150.0, 0, nullptr},
        {"empty string is 0", ZOL_TYP_STRING, {}, "", ZOL_TYP_LONG, 0, 0, nullptr},
        {"int to string", ZOL_TYP_INT, I(5), nullptr, ZOL_TYP_STRING, 0, 0, "       5"},
        {"byte to string", ZOL_TYP_BYTE, B(7), nullptr, ZOL_TYP_STRING, 0, 0, "   7"},
        {"long to string", ZOL_TYP_LONG, L(-12), nullptr, ZOL_TYP_STRING, 0, 0, "         -12"},
        {"float to string", ZOL_TYP_FLOAT, F(1.5f), nullptr, ZOL_TYP_STRING, 0, 0, "          1.5"},
        {"complex keeps real part", ZOL_TYP_COMPLEX, C(1.5f, 2.0f), nullptr, ZOL_TYP_DOUBLE, 1.5, 0, nullptr},
    };
    for (const ConvCase& c : cases) {
        SCOPED_TRACE(c.what);
        ZOL_VPTR src = c.from == ZOL_TYP_STRING ? ZOL_StrToSTRING(c.text) : ZOL_Gettmp();
        if (c.from != ZOL_TYP_STRING) {
            ZOL_ALLTYPES in = c.in;
            ZOL_StoreScalar(src, c.from, &in);
        }
        ZOL_VPTR out = ZOL_VarTypeConvert(src, c.to);
        ASSERT_NE(out, nullptr);
        // Both variables are deleted below, so they must be distinct. A row with equal source and
        // target types would get the source back and fail here, before a double delete.
        ASSERT_NE(out, src);
        EXPECT_EQ(out->type, c.to);
        EXPECT_TRUE(out->flags & ZOL_V_TEMP);
        if (c.expect_s)
            EXPECT_STREQ(ZOL_VarGetString(out), c.expect_s);
        else if (c.to == ZOL_TYP_DOUBLE)
            EXPECT_DOUBLE_EQ(out->value.d, c.expect_d);
        else
            EXPECT_EQ(bits(*out), c.expect_u);
        ZOL_Deltmp(out);
        ZOL_Deltmp(src);
    }
}

// Numbers are written without printf; the text must be printf's, byte for
// byte, in every field: random bit patterns of every numeric type, and the
// places where %g switches notation, rounds, or meets the type's edges.
TEST(ElementText, NumbersReadAsTheirCFormatsWriteThem) {
    // Gives the reference text from the C library; the buffer is far larger than any width used
    // below.
    auto c_text = [](const char* f, auto v) {
        char buf[128];
        std::snprintf(buf, sizeof buf, f, v);
        return std::string(buf);
    };
    // The fixed seed yields the same patterns on each run, so a failure can be reproduced from the
    // traced number.
    std::mt19937_64 rnd(58);
    std::vector<uint64_t> patterns;
    for (int i = 0; i < 20000; ++i) patterns.push_back(rnd());
    // Several values change notation only after rounding. With six digits 9.9999995e-5 becomes
    // 0.0001 in fixed form, while with ten digits it stays in exponent form. Likewise 999999.5
    // rounds to 1e+06 as a float.
    const double edges[] = {0.0, -0.0, 1e-5, 1e-4, 9.9999995e-5, 0.5, 1.5, 2.5, 99999.95, 999999.5, 9999995.0,
                            1e16, 123456789012.0, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                            3.4028234663852886e38, 1.401298464324817e-45, 0.1, 1.0 / 3.0};
    for (double e : edges) {
        uint64_t u;
        std::memcpy(&u, &e, sizeof u);
        patterns.push_back(u);
        patterns.push_back(u ^ (1ull << 63));
        // Converting a double beyond the float range is undefined behaviour, so such values are
        // tested only as doubles.
        if (e > 3.4e38) continue;  // no float
        float f = float(e);
        uint32_t w;
        std::memcpy(&w, &f, sizeof w);
        patterns.push_back(w);
    }
    for (int e = -30; e <= 30; ++e) {  // decimal values near each power of ten
        // The factor gives digits like 9.9999999995, right at the halfway point of the tenth
        // digit. A carry there runs through every nine and raises the exponent, which a
        // hand-written formatter can easily get wrong.
        double d = std::pow(10.0, e) * (1 - 5e-11);
        uint64_t u;
        std::memcpy(&u, &d, sizeof u);
        patterns.push_back(u);
    }
    for (uint64_t u : patterns) {
        SCOPED_TRACE(u);
        // The same eight bytes are read as each type in turn, narrow types taking the leading
        // ones. The casts on the expected side take the low bits, so the two agree on a
        // little-endian machine.
        auto elt = [&](int type) { return zol::format_element(type, &u); };
        EXPECT_EQ(elt(ZOL_TYP_BYTE), c_text("%4u", unsigned(UCHAR(u))));
        EXPECT_EQ(elt(ZOL_TYP_INT), c_text("%8d", int(ZOL_INT(u))));
        EXPECT_EQ(elt(ZOL_TYP_UINT), c_text("%8u", unsigned(ZOL_UINT(u))));
        EXPECT_EQ(elt(ZOL_TYP_LONG), c_text("%12d", int(ZOL_LONG(u))));
        EXPECT_EQ(elt(ZOL_TYP_ULONG), c_text("%12u", unsigned(ZOL_ULONG(u))));
        EXPECT_EQ(elt(ZOL_TYP_LONG64), c_text("%22lld", (long long)(u)));
        EXPECT_EQ(elt(ZOL_TYP_ULONG64), c_text("%22llu", (unsigned long long)(u)));
        double d;
        std::memcpy(&d, &u, sizeof d);
        // Infinities and NaN are left out, so the test makes no statement about their text.
        if (std::isfinite(d)) EXPECT_EQ(elt(ZOL_TYP_DOUBLE), c_text("%18.10g", d));
        float f;
        std::memcpy(&f, &u, sizeof f);
        if (std::isfinite(f)) EXPECT_EQ(elt(ZOL_TYP_FLOAT), c_text("%13.6g", double(f)));
        if (std::isfinite(f) && std::isfinite(d)) {
            const ZOL_COMPLEX c{f, -f};
            // The two parts differ, so parts that are swapped or printed twice do not go
            // unnoticed.
            const ZOL_DCOMPLEX dc{d, d / 3};
            EXPECT_EQ(zol::format_element(ZOL_TYP_COMPLEX, &c),
                      "(" + c_text("%13.6g", double(f)) + "," + c_text("%13.6g", double(-f)) + ")");
            EXPECT_EQ(zol::format_element(ZOL_TYP_DCOMPLEX, &dc),
                      "(" + c_text("%18.10g", d) + "," + c_text("%18.10g", d / 3) + ")");
        }
    }
}

// No new temporary is made when the type already fits. Callers must compare the result with the
// source before deleting both, or they delete one variable twice.
TEST_F(CoreTest, ConvertingToTheSameTypeGivesTheVariableItself) {
    ZOL_VPTR v = ZOL_GettmpLong(3);
    EXPECT_EQ(ZOL_VarTypeConvert(v, ZOL_TYP_LONG), v);
    ZOL_Deltmp(v);
}

TEST_F(CoreTest, ConvertingArraysConvertsEveryElement) {
    ZOL_VPTR v = nullptr;
    auto* d = reinterpret_cast<double*>(ZOL_MakeTempVector(ZOL_TYP_DOUBLE, 3, 0, &v));
    // The values show truncation toward zero on both sides and the wrap into 16 bits: 65537 -
    // 65536 = 1.
    d[0] = 1.9, d[1] = -1.9, d[2] = 65537;
    ZOL_VPTR c = ZOL_VarTypeConvert(v, ZOL_TYP_INT);
    ZOL_MEMINT n = 0;
    char* data = nullptr;
    ZOL_VarGetData(c, &n, &data, 0);
    ASSERT_EQ(n, 3);
    auto* s = reinterpret_cast<ZOL_INT*>(data);
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[1], -1);
    EXPECT_EQ(s[2], 1);
    // The result is an array with storage of its own, so it is deleted separately from its source.
    EXPECT_EQ(c->flags & (ZOL_V_ARR | ZOL_V_DYNAMIC), ZOL_V_ARR | ZOL_V_DYNAMIC);
    ZOL_Deltmp(c);
    ZOL_Deltmp(v);
}

TEST_F(CoreTest, ABadTextIsAReportedErrorWhenNoRoutineRuns) {
    // The text begins with a digit but has to be a number as a whole; the leading 4 must not be
    // accepted as the result.
    ZOL_VPTR s = ZOL_StrToSTRING("4x2");
    // A host outside any routine: the error is reported and the call fails.
    EXPECT_EQ(ZOL_VarTypeConvert(s, ZOL_TYP_LONG), nullptr);
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), zol::kMsgConvert);
    EXPECT_NE(zoltest::captured().find("Type conversion error: Unable to convert given STRING to LONG."),
              std::string::npos);
    ZOL_Deltmp(s);
}

// With a second argument the routines do not convert the number but read the target type from the
// source's bytes, starting at that byte offset. Further arguments give dimensions.
TEST_F(CoreTest, OffsetFormReinterpretsBytes) {
    // The bit pattern of -0.0 as a 64-bit integer.
    ZOL_VPTR x = ZOL_GettmpLong64(ZOL_LONG64(1ull << 63));
    ZOL_VPTR off = ZOL_GettmpLong(0);
    ZOL_VPTR args[2] = {x, off};
    ZOL_VPTR d = ZOL_CvtDbl(2, args, nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->type, ZOL_TYP_DOUBLE);
    // Both zeros compare equal, so only the sign bit proves that the bytes were taken as they are.
    // A numeric conversion would have given about -9.2e18.
    EXPECT_TRUE(std::signbit(d->value.d));
    EXPECT_EQ(d->value.d, 0.0);
    ZOL_Deltmp(d);

    // This is the IEEE bit pattern of 1.0f; converted as a number it would be 1065353216.
    ZOL_VPTR one = ZOL_GettmpLong(0x3F800000);
    args[0] = one;
    ZOL_VPTR f = ZOL_CvtFlt(2, args, nullptr);
    EXPECT_EQ(f->value.f, 1.0f);
    ZOL_Deltmp(f);

    // Past the data: refused.
    ZOL_VPTR four = ZOL_GettmpLong(4);
    // The source is a 4-byte integer, so offset 4 leaves no bytes for a float.
    args[1] = four;
    EXPECT_EQ(ZOL_CvtFlt(2, args, nullptr), nullptr);
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), zol::kMsgSubscript);

    // With dimensions: a vector of two floats from byte 4 of a byte array.
    ZOL_VPTR bytes = nullptr;
    // Two floats from offset 4 occupy bytes 4 to 11 and end exactly at the end of the 12-byte
    // array, the largest request that still fits.
    auto* b = reinterpret_cast<UCHAR*>(ZOL_MakeTempVector(ZOL_TYP_BYTE, 12, 0, &bytes));
    float two[2] = {2.5f, -4.0f};
    std::memcpy(b + 4, two, sizeof two);
    ZOL_VPTR n2 = ZOL_GettmpLong(2);
    ZOL_VPTR args3[3] = {bytes, four, n2};
    ZOL_VPTR v = ZOL_CvtFlt(3, args3, nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->flags & ZOL_V_ARR);
    EXPECT_EQ(v->value.arr->n_elts, 2);
    EXPECT_EQ(reinterpret_cast<float*>(v->value.arr->data)[1], -4.0f);
    for (ZOL_VPTR t : {v, n2, bytes, four, one, off, x}) ZOL_Deltmp(t);
}

TEST_F(CoreTest, CvtFixAndCvtStringUseTheRoutineConvention) {
    ZOL_VPTR d = ZOL_GettmpDouble(-7.9);
    // The routine convention is an argument count, an array of variables and a keyword block. The
    // address of a single ZOL_VPTR serves as an array of one.
    ZOL_VPTR fixed = ZOL_CvtFix(1, &d, nullptr);
    EXPECT_EQ(fixed->type, ZOL_TYP_INT);
    EXPECT_EQ(fixed->value.i, -7);
    ZOL_VPTR s = ZOL_CvtString(1, &fixed, nullptr);
    EXPECT_STREQ(ZOL_VarGetString(s), "      -7");
    for (ZOL_VPTR t : {s, fixed, d}) ZOL_Deltmp(t);
}

TEST_F(CoreTest, TemporariesAreZeroedAndFreed) {
    const int types[] = {ZOL_TYP_BYTE, ZOL_TYP_INT, ZOL_TYP_LONG, ZOL_TYP_FLOAT, ZOL_TYP_DOUBLE,
                         ZOL_TYP_COMPLEX, ZOL_TYP_STRING, ZOL_TYP_DCOMPLEX, ZOL_TYP_UINT, ZOL_TYP_ULONG,
                         ZOL_TYP_LONG64, ZOL_TYP_ULONG64};
    for (int type : types) {
        // Elements must read as zero for both values of the init argument. For strings this
        // matters doubly, as an uncleared descriptor would hold a wild pointer.
        for (int init : {0, 1}) {
            ZOL_VPTR v = nullptr;
            char* d = ZOL_MakeTempVector(type, 5, init, &v);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(v->type, type);
            EXPECT_EQ(v->flags, ZOL_V_TEMP | ZOL_V_ARR | ZOL_V_DYNAMIC);
            EXPECT_EQ(v->value.arr->elt_len, ZOL_TypeSizeFunc(type));
            EXPECT_EQ(v->value.arr->arr_len, 5 * ZOL_TypeSizeFunc(type));
            for (int i = 0; i < 5 * ZOL_TypeSizeFunc(type); ++i) ASSERT_EQ(d[i], 0) << "type " << type;
            ZOL_Deltmp(v);
        }
    }
    ZOL_MEMINT dims[3] = {2, 3, 4};
    ZOL_VPTR a = nullptr;
    ASSERT_NE(ZOL_MakeTempArray(ZOL_TYP_LONG, 3, dims, 0, &a), nullptr);
    EXPECT_EQ(a->value.arr->n_elts, 24);
    EXPECT_EQ(a->value.arr->n_dim, 3);
    // Eight slots are enough, because an array of nine dimensions is refused.
    ZOL_MEMINT idx[8];
    int count = 0;
    ZOL_VarArrayIndicesFrom1D(a, 2 + 2 * 1 + 6 * 3, &count, idx);  // element [0, 1, 3]... first index fastest
    ASSERT_EQ(count, 3);
    // The offset is 2 + 2 + 18 = 22. Dividing by the sizes 2, 3, 4 in order: 22 % 2 = 0 and 22 / 2
    // = 11, then 11 % 3 = 2 and 11 / 3 = 3.
    EXPECT_EQ(idx[0], 0);
    EXPECT_EQ(idx[1], 2);
    EXPECT_EQ(idx[2], 3);
    ZOL_Deltmp(a);
    // Compares with the count the fixture took beforehand, so a temporary left over from any type
    // above shows up here.
    EXPECT_EQ(zol::live_temps(), temps_before_);
}

TEST_F(CoreTest, BadDimensionsAreRefused) {
    ZOL_VPTR v = nullptr;
    ZOL_MEMINT zero = 0, nine[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(ZOL_MakeTempArray(ZOL_TYP_LONG, 1, &zero, 0, &v), nullptr);
    EXPECT_EQ(ZOL_MakeTempArray(ZOL_TYP_LONG, 9, nine, 0, &v), nullptr);
    // The product is 2^80, which wraps to 0 in 64 bits. The size has to be checked for overflow
    // and not merely computed, or a tiny block would pass for a huge array.
    ZOL_MEMINT huge[2] = {ZOL_MEMINT(1) << 40, ZOL_MEMINT(1) << 40};
    EXPECT_EQ(ZOL_MakeTempArray(ZOL_TYP_DOUBLE, 2, huge, 0, &v), nullptr);
    // A refused request leaves the caller's pointer alone, so there is nothing to delete.
    EXPECT_EQ(v, nullptr);
}

// Copying from a temporary hands its data over and uses the temporary up, so t must not be deleted
// afterwards. Copying from a named variable duplicates the data and leaves the source intact.
TEST_F(CoreTest, VarCopyMovesTemporariesAndCopiesNamedVariables) {
    ZOL_VPTR named = ZOL_GetVarAddr1("ALPHA", 1);
    ZOL_VPTR t = ZOL_StrToSTRING("hello");
    ZOL_VarCopy(t, named);  // t is consumed
    EXPECT_EQ(zol::live_temps(), temps_before_);
    EXPECT_STREQ(ZOL_VarGetString(named), "hello");
    EXPECT_EQ(ZOL_GetVarAddr1("alpha", 0), named);

    ZOL_VPTR copy = ZOL_Gettmp();
    ZOL_VarCopy(named, copy);  // named stays, the copy is independent
    EXPECT_STREQ(ZOL_VarGetString(named), "hello");
    EXPECT_NE(ZOL_VarGetString(copy), ZOL_VarGetString(named));
    ZOL_StoreScalar(named, ZOL_TYP_LONG, nullptr);  // refused, nothing changes
    ZOL_ALLTYPES v{};
    v.l = 9;
    ZOL_StoreScalar(named, ZOL_TYP_LONG, &v);
    EXPECT_EQ(named->type, ZOL_TYP_LONG);
    // The variable held a string before; no flag of the old value may survive, or later code would
    // treat the plain number as something that owns memory.
    EXPECT_EQ(named->flags, 0);
    EXPECT_STREQ(ZOL_VarGetString(copy), "hello");
    ZOL_Deltmp(copy);

    // Only the value is released. The address stays valid and bound to the name, so pointers held
    // by native code do not dangle.
    ZOL_Delvar(named);
    EXPECT_EQ(named->type, ZOL_TYP_UNDEF);
    EXPECT_EQ(ZOL_GetVarAddr1("ALPHA", 0), named);  // the variable stays
    // A name may not start with a digit or contain a blank, even when creation is requested.
    EXPECT_EQ(ZOL_GetVarAddr1("1BAD", 1), nullptr);
    EXPECT_EQ(ZOL_GetVarAddr1("BAD NAME", 1), nullptr);
}

TEST_F(CoreTest, MakeArrayAfterTheCallerRewroteTheTypeByte) {
    // The bridge's sequence: find or create, set the element type, build.
    ZOL_VPTR v = ZOL_GetVarAddr1("BRIDGED", 1);
    ZOL_VarCopy(ZOL_StrToSTRING("old text"), v);
    // Now the type byte says double while the value is still the old string. ZOL_MakeArray must
    // therefore decide how to release the old value without relying on that byte.
    v->type = ZOL_TYP_DOUBLE;
    ZOL_MEMINT three = 3;
    auto* d = reinterpret_cast<double*>(ZOL_MakeArray(1, &three, v, sizeof(double)));
    ASSERT_NE(d, nullptr);  // and the old text is freed (ASan checks)
    d[2] = 1.5;
    EXPECT_EQ(v->value.arr->arr_len, 24);
    // An array of numbers turned into strings: the old data is not taken for descriptors.
    v->type = ZOL_TYP_STRING;
    ZOL_MEMINT two = 2;
    auto* s = reinterpret_cast<ZOL_STRING*>(ZOL_MakeArray(1, &two, v, sizeof(ZOL_STRING)));
    ASSERT_NE(s, nullptr);
    // The new descriptors must start out empty; leftover bytes from the doubles would otherwise
    // look like lengths and pointers.
    EXPECT_EQ(s[1].slen, 0);
    EXPECT_EQ(ZOL_MakeArray(1, &two, v, 3), nullptr);  // element size does not match
}

TEST_F(CoreTest, IdeStringsParseIntoTheirType) {
    ZOL_ALLTYPES a{};
    EXPECT_EQ(ZOL_ConvertFromIDEString(" 12 ", 0, ZOL_TYP_LONG, &a), 1);
    EXPECT_EQ(a.l, 12);
    EXPECT_EQ(ZOL_ConvertFromIDEString("(1.5, -2)", 0, ZOL_TYP_DCOMPLEX, &a), 1);
    EXPECT_EQ(a.dcmp.r, 1.5);
    EXPECT_EQ(a.dcmp.i, -2.0);
    EXPECT_EQ(ZOL_ConvertFromIDEString("abc", 0, ZOL_TYP_DOUBLE, &a), 0);
    // Empty input is refused here, whereas ZOL_VarTypeConvert turns an empty string into 0.
    EXPECT_EQ(ZOL_ConvertFromIDEString("", 0, ZOL_TYP_DOUBLE, &a), 0);
    EXPECT_EQ(ZOL_ConvertFromIDEString("1", 0, ZOL_TYP_PTR, &a), 0);
    // For a string target the destination is a descriptor, not a ZOL_ALLTYPES. The text stored in
    // it belongs to the caller, who releases it with ZOL_StrDelete.
    ZOL_STRING s{};
    EXPECT_EQ(ZOL_ConvertFromIDEString("text", 0, ZOL_TYP_STRING, &s), 1);
    EXPECT_STREQ(s.s, "text");
    ZOL_StrDelete(&s, 1);
    EXPECT_TRUE(ZOL_TypeIDEUserEditFunc(ZOL_TYP_STRING));
    EXPECT_FALSE(ZOL_TypeIDEUserEditFunc(ZOL_TYP_OBJREF));
}

TEST_F(CoreTest, FailedAllocationsFillTheErrorRecord) {
    ZOL_SYS_ERROR_STATE st{};
    // 2^62 bytes are more than a process can address, so the allocation fails without using up
    // memory.
    EXPECT_EQ(ZOL_MemAllocPermErrstate(ZOL_MEMINT(1) << 62, nullptr, ZOL_MSG_SUPPRESS, &st), nullptr);
    EXPECT_EQ(st.code, zol::kMsgNoMem);
    EXPECT_STREQ(st.sys_code_type.s, "errno");
    EXPECT_EQ(st.sys_code[0], ENOMEM);
    ZOL_MessageErrstateClear(&st);
    void* p = ZOL_MemAlloc(64, nullptr, 0);
    ASSERT_NE(p, nullptr);
    ZOL_MemFree(p, nullptr, 0);
    // A negative size must be caught before it is turned into an unsigned one, where it would
    // become enormous.
    EXPECT_EQ(ZOL_MemAllocQuiet(-1), nullptr);
}

int g_freed = 0;
UCHAR* g_freed_data = nullptr;
// Records the call instead of freeing, since the test buffers live on the stack. The callback
// receives nothing but the data pointer, so the results go into globals that are reset before each
// phase.
void on_free(UCHAR* d) {
    ++g_freed;
    g_freed_data = d;
}

// An import uses the caller's memory directly, and the callback tells the caller when the core has
// let go of it. The buffer must stay alive until then, whether the release comes from a delete, a
// replacement or the cleanup.
TEST_F(CoreTest, ImportedArraysAliasMemoryAndCallTheFreeCallbackOnce) {
    g_freed = 0;
    double buf[4] = {1, 2, 3, 4};
    ZOL_MEMINT n = 4;
    ZOL_VPTR t = ZOL_ImportArray(1, &n, ZOL_TYP_DOUBLE, reinterpret_cast<UCHAR*>(buf), on_free, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->value.arr->data, reinterpret_cast<UCHAR*>(buf));
    reinterpret_cast<double*>(t->value.arr->data)[2] = 30;  // in place
    EXPECT_EQ(buf[2], 30);
    ZOL_Deltmp(t);
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(g_freed_data, reinterpret_cast<UCHAR*>(buf));

    // A named import: replaced, then the next one released by cleanup.
    g_freed = 0;
    double other[4] = {};
    ZOL_VPTR v = ZOL_ImportNamedArray("IMP", 1, &n, ZOL_TYP_DOUBLE, reinterpret_cast<UCHAR*>(buf), on_free, nullptr);
    ASSERT_NE(v, nullptr);
    // Importing again under the same name, in any case, keeps the variable and swaps its data. The
    // first buffer must be released at this point and not the new one.
    EXPECT_EQ(ZOL_ImportNamedArray("imp", 1, &n, ZOL_TYP_DOUBLE, reinterpret_cast<UCHAR*>(other), on_free, nullptr), v);
    EXPECT_EQ(g_freed, 1);
    EXPECT_EQ(g_freed_data, reinterpret_cast<UCHAR*>(buf));
    ZOL_Cleanup(0);
    EXPECT_EQ(g_freed, 2);
    EXPECT_EQ(g_freed_data, reinterpret_cast<UCHAR*>(other));
    ZOL_INIT_DATA init{0, 0, nullptr, nullptr};
    // The cleanup ended the core, so it is started again for the check below.
    ASSERT_NE(ZOL_Initialize(&init), 0);

    // No data: refused.
    EXPECT_EQ(ZOL_ImportArray(1, &n, ZOL_TYP_DOUBLE, nullptr, nullptr, nullptr), nullptr);
}

// The stype field tells who owns the text: dynamic text belongs to the descriptor and is freed
// with it, static text belongs to someone else.
TEST_F(CoreTest, StringDescriptorsAreOwnedWhenTheCoreMadeThem) {
    ZOL_STRING s[3] = {};
    ZOL_StrStore(&s[0], "one");
    EXPECT_EQ(s[0].slen, 3);
    EXPECT_EQ(s[0].stype, ZOL_STR_DYNAMIC);
    ZOL_StrStore(&s[0], "");
    EXPECT_EQ(s[0].slen, 0);
    char caller[] = "caller text";
    s[1] = ZOL_STRING{ZOL_STRING_SLEN_T(std::strlen(caller)), ZOL_STR_STATIC, caller};
    // Replaces the borrowed pointer by a copy of its own. Afterwards the descriptor can be deleted
    // without touching the caller's array.
    ZOL_StrDup(&s[1], 1);
    EXPECT_NE(s[1].s, caller);
    EXPECT_STREQ(s[1].s, "caller text");
    EXPECT_EQ(s[1].stype, ZOL_STR_DYNAMIC);
    // Covers an emptied descriptor, a filled one and one that was never used; all three must be
    // accepted.
    ZOL_StrDelete(s, 3);
    EXPECT_EQ(s[1].s, nullptr);

    ZOL_VPTR v = ZOL_StrToSTRING(nullptr);
    EXPECT_STREQ(ZOL_VarGetString(v), "");
    EXPECT_NE(ZOL_VarGet1EltStringDesc(v, nullptr, 0), nullptr);
    ZOL_Deltmp(v);
    ZOL_VPTR n = ZOL_GettmpLong(1);
    EXPECT_EQ(ZOL_VarGet1EltStringDesc(n, nullptr, 0), nullptr);  // refused: not a string
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), zol::kMsgReqStr);
    ZOL_Deltmp(n);
}

TEST(Strings, BoundedCopiesAlwaysTerminate) {
    // cpy and cpy_ret are what a bounded copy leaves and returns, cat is what an append to
    // dst_before leaves. Copying "abcdef" with size 4 keeps "abc" but returns 6, the full source
    // length, so a result of at least size reveals truncation. Appending it to "xy" leaves room
    // for one character: "xya".
    struct Case {
        const char* dst_before;
        const char* src;
        size_t size;
        const char* cpy;
        size_t cpy_ret;
        const char* cat;
    } cases[] = {
        {"", "abc", 8, "abc", 3, "abc"},
        {"xy", "abcdef", 4, "abc", 6, "xya"},
        {"", "", 4, "", 0, ""},
        {"abc", "d", 1, "", 1, "abc"},
    };
    for (const Case& c : cases) {
        char buf[16];
        // The filler makes a missing terminator visible, as the comparison would run on into the Z
        // characters.
        std::memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(ZOL_StrBase_strlcpy(buf, c.src, c.size), c.cpy_ret);
        EXPECT_STREQ(buf, c.cpy);
        char cat[16];
        std::strcpy(cat, c.dst_before);
        ZOL_StrBase_strlcat(cat, c.src, c.size);
        // The last row is skipped here: its destination is already longer than the given size, so
        // there is no room to append.
        if (std::strlen(c.dst_before) < c.size) {
            EXPECT_STREQ(cat, c.cat);
        }
        char b[16];
        // Unlike strlcpy this returns the number of characters actually copied: 3 for the
        // truncated "abcdef", not 6.
        EXPECT_EQ(ZOL_StrBase_strbcopy(b, c.src, c.size), std::strlen(c.cpy));
        EXPECT_STREQ(b, c.cpy);
    }
}

TEST_F(CoreTest, ScratchMemoryIsFreedWithItsHolder) {
    ZOL_VPTR holder = nullptr;
    auto* p = static_cast<char*>(ZOL_GetScratch(&holder, 100, 8));
    ASSERT_NE(p, nullptr);
    ASSERT_NE(holder, nullptr);
    // Writes all 100 * 8 bytes, so a block that is too small is caught by a memory checker.
    std::memset(p, 1, 800);
    ZOL_Deltmp(holder);

    ZOL_LINK_NODE_POOL pool = nullptr;
    std::vector<void*> nodes;
    for (int i = 0; i < 300; ++i) nodes.push_back(ZOL_LinkNodeAlloc(&pool, 128, 40, "test node", 7, nullptr));
    for (void* n : nodes) ASSERT_NE(n, nullptr);
    // A freed node goes back to the pool and is the next one handed out, so the pointer must not
    // be used after the free. The size passed matches the one used for allocation.
    ZOL_LinkNodeFree(&pool, nodes[5], 40);
    EXPECT_EQ(ZOL_LinkNodeAlloc(&pool, 128, 40, "test node", 7, nullptr), nodes[5]);
    // Releases the nodes together with the pool, so none of the 300 is freed singly and every
    // pointer in the vector is dead afterwards.
    ZOL_LinkNodePoolFree(&pool);
    EXPECT_EQ(pool, nullptr);
}

}  // namespace
