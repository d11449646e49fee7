// Typed values between the development layer and the interpreter's variables.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "DmlVarConv.h"

namespace {

// Holders as a process object keeps them, freed at the end of each test (the
// leak checker then sees any text a conversion forgot to release).
struct Holders {
    // Outward conversions keep their result in zolvar and inward ones in izolvar, so a test that
    // converts twice in one direction reuses the same holder.
    ZOL_VARIABLE zolvar;
    IZOLVar izolvar;
    int err = 0;
    char szErr[MAX_ERR_SIZE];
    Holders() {
        // A conversion releases whatever text its holder still carries. The C struct therefore has
        // to start as zero bytes, or the first release would act on a stray pointer.
        memset(&zolvar, 0, sizeof zolvar);
        szErr[0] = '\0';
    }
    ~Holders() {
        // Runs when an ASSERT leaves the test body early as well, so a failed test does not add a
        // leak report of its own.
        DmlFreeZolHolder(&zolvar);
        DmlFreeIZOLVarHolder(&izolvar);
    }
    // Called between two conversions in one test, so that a check of the second cannot be met by
    // the code or text the first one left.
    void ClearError() {
        err = 0;
        szErr[0] = '\0';
    }
};

// Copies the raw bytes of a value into the low end of a zeroed 64-bit word, so values of different
// widths compare as one type. Nothing is sign-extended: a 16-bit -32768 gives 0x8000, not
// 0xFFFFFFFFFFFF8000. This counts on little-endian storage; otherwise narrow values would land in
// the high bytes.
template <class T>
uint64_t Bits(T v) {
    uint64_t b = 0;
    memcpy(&b, &v, sizeof v);
    return b;
}

TEST(VarTypeNames, BothTablesNameEveryCodeAndHandleUnknownCodes) {
    // The position in this list is the type code, so BYTE is 1 and ULONG64 is 15. Both name tables
    // share these endings and differ in the prefix, so a new code must go in at its own index.
    const char* dml[] = {"UNDEF",  "BYTE",     "INT", "LONG",   "FLOAT", "DOUBLE", "COMPLEX", "STRING",
                         "STRUCT", "DCOMPLEX", "PTR", "OBJREF", "UINT",  "ULONG",  "LONG64",  "ULONG64"};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(std::string(DML_VARTYPEToTYPESting(i)), std::string("DML_VARTYPE_") + dml[i]);
        EXPECT_EQ(std::string(ZOLTypeToTYPEString(i)), std::string("ZOL_TYP_") + dml[i]);
    }
    // The tables differ for a code they do not know: one gives an empty string, the other the name
    // of the undefined type. The values lie just below, just above and far outside the range 0 to
    // 15.
    for (int bad : {-1, 16, 99, INT_MAX}) {
        EXPECT_STREQ(DML_VARTYPEToTYPESting(bad), "") << bad;
        EXPECT_STREQ(ZOLTypeToTYPEString(bad), "ZOL_TYP_UNDEF") << bad;
    }
}

TEST(VarTypeCodes, OnlyTheTenExchangedCodesMapInEitherDirection) {
    const int exchanged[] = {1, 2, 3, 4, 5, 7, 12, 13, 14, 15};
    // Starts one below the first code and ends two above the last. A code that is exchanged keeps
    // its number on both sides, for example 12 stays 12, while 6 and 16 both become 0.
    for (int code = -1; code <= 17; ++code) {
        bool isExchanged = false;
        for (int e : exchanged) isExchanged |= (e == code);
        const int expected = isExchanged ? code : 0;
        EXPECT_EQ(DMLVarTypeToZolType(code), expected) << code;
        EXPECT_EQ(static_cast<int>(ZolTypeToDMLVarType(code)), expected) << code;
    }
}

TEST(IZOLVarValue, SettersTagTheValueAndAStringStaysTheCallers) {
    IZOLVar v;
    EXPECT_EQ(v.GetType(), DML_VARTYPE_UNDEF);
    EXPECT_EQ(v.GetULong64(), 0u);
    char text[] = "caller's";
    v.SetString(text);
    EXPECT_EQ(v.GetType(), DML_VARTYPE_STRING);
    // Both sides are char pointers, so EXPECT_EQ compares addresses. It passes only if the setter
    // stored the pointer and made no copy.
    EXPECT_EQ(v.GetString(), text);
    // Replacing a string by a number must neither free nor write to the old text, which here is an
    // array on the stack. The later comparison of text confirms that it was left alone.
    v.SetLong(-7);
    EXPECT_EQ(v.GetType(), DML_VARTYPE_LONG);
    EXPECT_EQ(v.GetLong(), -7);
    EXPECT_STREQ(text, "caller's");
    v.Reset();
    EXPECT_EQ(v.GetType(), DML_VARTYPE_UNDEF);
    EXPECT_EQ(v.GetULong64(), 0u);
}

// One value of each exchanged type: what the interpreter variable holds on the
// way out, and that it comes back bit for bit.
struct ScalarCase {
    const char* name;
    void (*set)(IZOLVar&);
    int zolType;
    // Reads the union member that belongs to zolType. Together with dmlBits, which goes through
    // the matching getter, it lets one expectBits value check both the outward and the return
    // trip.
    uint64_t (*zolBits)(const ZOL_VARIABLE&);
    uint64_t (*dmlBits)(IZOLVar&);
    uint64_t expectBits;
};

class VarScalarRoundTrip : public ::testing::TestWithParam<ScalarCase> {};

// Converts outward, checks the interpreter variable, then feeds that same variable to the inward
// conversion. A fault in either direction shows up at its own step instead of cancelling out at
// the end.
TEST_P(VarScalarRoundTrip, ValueReachesTheVariableAndComesBackUnchanged) {
    const ScalarCase& tc = GetParam();
    Holders h;
    IZOLVar in;
    tc.set(in);

    ZOL_VPTR out = DmlIZOLVarToZol(&in, &h.zolvar, &h.err, h.szErr);
    // The conversion must return the holder that was passed in, not storage of its own, because
    // the holder is what the destructor frees.
    ASSERT_EQ(out, &h.zolvar) << h.szErr;
    EXPECT_EQ(out->type, tc.zolType);
    EXPECT_EQ(out->flags, 0);
    EXPECT_EQ(tc.zolBits(*out), tc.expectBits);

    IZOLVar* back = DmlZolToIZOLVar(out, &h.izolvar, &h.err, h.szErr);
    ASSERT_EQ(back, &h.izolvar) << h.szErr;
    EXPECT_EQ(back->GetType(), in.GetType());
    EXPECT_EQ(tc.dmlBits(*back), tc.expectBits);
    EXPECT_EQ(h.err, 0);
}

// The values sit at the edges of their types or use many bits, so a wrong width, a lost sign or a
// swapped half changes the result. INT64_MIN + 1 sets both the highest and the lowest bit. 0.1 has
// no exact binary form, so its bits differ between float and double and reveal a detour through
// the other type. The last argument turns each name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Types, VarScalarRoundTrip,
    ::testing::Values(
        ScalarCase{"Byte", [](IZOLVar& v) { v.SetByte(0xFE); }, ZOL_TYP_BYTE,
                   [](const ZOL_VARIABLE& z) { return Bits(z.value.c); }, [](IZOLVar& v) { return Bits(v.GetByte()); },
                   0xFE},
        ScalarCase{"Int", [](IZOLVar& v) { v.SetInt(-32768); }, ZOL_TYP_INT,
                   [](const ZOL_VARIABLE& z) { return Bits(z.value.i); }, [](IZOLVar& v) { return Bits(v.GetInt()); },
                   0x8000},
        ScalarCase{"UInt", [](IZOLVar& v) { v.SetUInt(65535); }, ZOL_TYP_UINT,
                   [](const ZOL_VARIABLE& z) { return Bits(z.value.ui); }, [](IZOLVar& v) { return Bits(v.GetUInt()); },
                   0xFFFF},
        ScalarCase{"Long", [](IZOLVar& v) { v.SetLong(INT_MIN); }, ZOL_TYP_LONG,
                   [](const ZOL_VARIABLE& z) { return Bits(z.value.l); }, [](IZOLVar& v) { return Bits(v.GetLong()); },
                   0x80000000u},
        ScalarCase{"ULong", [](IZOLVar& v) { v.SetULong(0xDEADBEEFu); }, ZOL_TYP_ULONG,
                   [](const ZOL_VARIABLE& z) { return Bits(z.value.ul); }, [](IZOLVar& v) { return Bits(v.GetULong()); },
                   0xDEADBEEFu},
        ScalarCase{"Long64", [](IZOLVar& v) { v.SetLong64(INT64_MIN + 1); }, ZOL_TYP_LONG64,
                   [](const ZOL_VARIABLE& z) { return Bits(z.value.l64); },
                   [](IZOLVar& v) { return Bits(v.GetLong64()); }, 0x8000000000000001ull},
        ScalarCase{"ULong64", [](IZOLVar& v) { v.SetULong64(0xFEDCBA9876543210ull); }, ZOL_TYP_ULONG64,
                   [](const ZOL_VARIABLE& z) { return Bits(z.value.ul64); },
                   [](IZOLVar& v) { return Bits(v.GetULong64()); }, 0xFEDCBA9876543210ull},
        ScalarCase{"Float", [](IZOLVar& v) { v.SetFloat(0.1f); }, ZOL_TYP_FLOAT,
                   [](const ZOL_VARIABLE& z) { return Bits(z.value.f); }, [](IZOLVar& v) { return Bits(v.GetFloat()); },
                   0x3DCCCCCDu},
        ScalarCase{"Double", [](IZOLVar& v) { v.SetDouble(0.1); }, ZOL_TYP_DOUBLE,
                   [](const ZOL_VARIABLE& z) { return Bits(z.value.d); },
                   [](IZOLVar& v) { return Bits(v.GetDouble()); }, 0x3FB999999999999Aull}),
    [](const ::testing::TestParamInfo<ScalarCase>& info) { return std::string(info.param.name); });

TEST(VarStringToZol, TextIsCopiedAndOwnedByTheHolder) {
    Holders h;
    char text[] = "it's a text";
    IZOLVar in;
    in.SetString(text);
    ZOL_VPTR out = DmlIZOLVarToZol(&in, &h.zolvar, &h.err, h.szErr);
    ASSERT_NE(out, nullptr) << h.szErr;
    EXPECT_EQ(out->type, ZOL_TYP_STRING);
    EXPECT_EQ(out->flags, 0) << "the interpreter must not take the text over";
    EXPECT_EQ(out->value.str.stype, ZOL_STR_STATIC);
    EXPECT_EQ(out->value.str.slen, static_cast<int>(strlen(text)));
    // Compares addresses: the holder must have its own copy. Overwriting the source on the next
    // line then proves that the copy does not follow later changes.
    ASSERT_NE(out->value.str.s, text);
    memset(text, 'X', strlen(text));
    EXPECT_STREQ(out->value.str.s, "it's a text");

    // An empty text is a valid string of length 0 with a text.
    char empty[] = "";
    in.SetString(empty);
    // Uses the same holder again, so this call also has to release the copy of the first text.
    out = DmlIZOLVarToZol(&in, &h.zolvar, &h.err, h.szErr);
    ASSERT_NE(out, nullptr) << h.szErr;
    EXPECT_EQ(out->value.str.slen, 0);
    ASSERT_NE(out->value.str.s, nullptr);
    EXPECT_STREQ(out->value.str.s, "");
}

TEST(VarStringFromZol, TextIsCopiedAndAnEmptyStringHasNoText) {
    Holders h;
    char text[] = "abc\0def";  // the length decides, not the first NUL
    ZOL_VARIABLE z;
    memset(&z, 0, sizeof z);
    z.type = ZOL_TYP_STRING;
    z.value.str.s = text;
    // Seven characters are "abc", the NUL and "def". A conversion that used strlen would stop
    // after three.
    z.value.str.slen = 7;
    IZOLVar* v = DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr);
    ASSERT_NE(v, nullptr) << h.szErr;
    EXPECT_EQ(v->GetType(), DML_VARTYPE_STRING);
    ASSERT_NE(v->GetString(), text);
    // Compares eight bytes, the seven characters and the terminator that the conversion has to add
    // after them.
    EXPECT_EQ(memcmp(v->GetString(), "abc\0def", 8), 0);

    char empty[] = "";
    z.value.str.s = empty;
    z.value.str.slen = 0;
    v = DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr);
    ASSERT_NE(v, nullptr) << h.szErr;
    EXPECT_EQ(v->GetType(), DML_VARTYPE_STRING);
    // The two directions differ here: an empty text going out keeps a pointer to "", but an empty
    // string coming in yields a null pointer. Callers must test GetString before they read it.
    EXPECT_EQ(v->GetString(), nullptr);

    // A temporary that owns its text is still one scalar text.
    z.flags = ZOL_V_TEMP | ZOL_V_DYNAMIC;
    // Only the array flag makes a variable unacceptable. Flags that describe lifetime or ownership
    // must not lead to a refusal.
    v = DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr);
    ASSERT_NE(v, nullptr) << h.szErr;
    EXPECT_EQ(v->GetType(), DML_VARTYPE_STRING);
    z.flags = 0;

    // The interpreter may leave an empty string without a text.
    z.value.str.s = nullptr;
    v = DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr);
    ASSERT_NE(v, nullptr) << h.szErr;
    EXPECT_EQ(v->GetType(), DML_VARTYPE_STRING);
    EXPECT_EQ(v->GetString(), nullptr);
}

TEST(VarConversionErrors, NullArgumentsAndTextsAreRefusedWithTheirTexts) {
    Holders h;
    EXPECT_EQ(DmlIZOLVarToZol(nullptr, &h.zolvar, &h.err, h.szErr), nullptr);
    EXPECT_EQ(h.err, -1);
    EXPECT_STREQ(h.szErr, "Parameter is NULL");

    h.ClearError();
    EXPECT_EQ(DmlZolToIZOLVar(nullptr, &h.izolvar, &h.err, h.szErr), nullptr);
    EXPECT_EQ(h.err, -1);
    EXPECT_STREQ(h.szErr, "Parameter is NULL");

    h.ClearError();
    IZOLVar in;
    // Tags the value as a string that has no text. This is refused and not turned into an empty
    // string, unlike a pointer to "".
    in.SetString(nullptr);
    EXPECT_EQ(DmlIZOLVarToZol(&in, &h.zolvar, &h.err, h.szErr), nullptr);
    EXPECT_EQ(h.err, -1);
    EXPECT_STREQ(h.szErr, "NULL string pointer.");

    h.ClearError();
    ZOL_VARIABLE z;
    memset(&z, 0, sizeof z);
    z.type = ZOL_TYP_STRING;
    // A length of 5 without a pointer contradicts itself and is an error, while length 0 without a
    // pointer is accepted as an empty string.
    z.value.str.slen = 5;
    z.value.str.s = nullptr;
    EXPECT_EQ(DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr), nullptr);
    EXPECT_EQ(h.err, -1);
    EXPECT_STREQ(h.szErr, "Invalid ZOL_VPTR string pointer.");
    EXPECT_EQ(h.izolvar.GetType(), DML_VARTYPE_UNDEF);
}

TEST(VarConversionErrors, TypesThatAreNotExchangedAreRefusedByName) {
    for (int vt : {0, 6, 8, 9, 10, 11, 16, 99}) {
        Holders h;
        IZOLVar in;
        // Writes the tag directly instead of using a setter, so that codes without a meaning can
        // be tried too.
        in.vt = static_cast<DML_ZOL_VARTYPES_E>(vt);
        EXPECT_EQ(DmlIZOLVarToZol(&in, &h.zolvar, &h.err, h.szErr), nullptr) << vt;
        EXPECT_EQ(h.err, -1);
        EXPECT_EQ(std::string(h.szErr), std::string("Unsupported data type: ") + DML_VARTYPEToTYPESting(vt));
    }
    // The type field is a UCHAR, so the far-off code is 200, which still fits into one byte.
    for (int type : {0, 6, 8, 9, 10, 11, 16, 200}) {
        Holders h;
        ZOL_VARIABLE z;
        memset(&z, 0, sizeof z);
        z.type = static_cast<UCHAR>(type);
        EXPECT_EQ(DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr), nullptr) << type;
        EXPECT_EQ(h.err, -1);
        EXPECT_EQ(std::string(h.szErr), std::string("Unsupported data type: ") + ZOLTypeToTYPEString(type));
        EXPECT_EQ(h.izolvar.GetType(), DML_VARTYPE_UNDEF);
    }
    // The loops above build the expected text with the name functions, so a wrong name would go
    // unnoticed there. These checks spell out the complete messages. Code 99 has an empty name, so
    // its message ends after the colon and the space.
    Holders h;
    IZOLVar in;
    in.vt = DML_VARTYPE_COMPLEX;
    DmlIZOLVarToZol(&in, &h.zolvar, &h.err, h.szErr);
    EXPECT_STREQ(h.szErr, "Unsupported data type: DML_VARTYPE_COMPLEX");
    in.vt = static_cast<DML_ZOL_VARTYPES_E>(99);
    DmlIZOLVarToZol(&in, &h.zolvar, &h.err, h.szErr);
    EXPECT_STREQ(h.szErr, "Unsupported data type: ");
    ZOL_VARIABLE z;
    memset(&z, 0, sizeof z);
    z.type = ZOL_TYP_OBJREF;
    DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr);
    EXPECT_STREQ(h.szErr, "Unsupported data type: ZOL_TYP_OBJREF");
}

TEST(VarConversionErrors, AnInterpreterArrayIsRefusedNotReadAsAnElement) {
    Holders h;
    ZOL_LONG elems[3] = {11, 22, 33};
    // Describes the three elements as one dimension; arr_len is the size of all the data, 3 times
    // 4 bytes, which is 12.
    ZOL_ARRAY arr;
    memset(&arr, 0, sizeof arr);
    arr.elt_len = sizeof(ZOL_LONG);
    arr.n_elts = 3;
    arr.arr_len = sizeof elems;
    arr.data = reinterpret_cast<UCHAR*>(elems);
    arr.n_dim = 1;
    arr.dim[0] = 3;
    ZOL_VARIABLE z;
    memset(&z, 0, sizeof z);
    z.type = ZOL_TYP_LONG;
    // With the array flag set, type names the element type and the value union holds a pointer to
    // the descriptor. Reading value.l here would return part of an address as if it were a number.
    z.flags = ZOL_V_ARR | ZOL_V_DYNAMIC;
    z.value.arr = &arr;
    EXPECT_EQ(DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr), nullptr);
    EXPECT_EQ(h.err, -1);
    EXPECT_STREQ(h.szErr, "Unsupported data type: ZOL_TYP_LONG array");
    EXPECT_EQ(h.izolvar.GetType(), DML_VARTYPE_UNDEF);

    // A string array would otherwise read the descriptor as a text.
    h.ClearError();
    z.type = ZOL_TYP_STRING;
    EXPECT_EQ(DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr), nullptr);
    EXPECT_STREQ(h.szErr, "Unsupported data type: ZOL_TYP_STRING array");
}

// Each conversion releases the text its holder kept from the last one, also
// when it then fails; the leak checker reports a text left behind.
TEST(VarHolders, ANewConversionReleasesTheLastTextOfItsDirection) {
    Holders h;
    char t1[] = "first";
    char t2[] = "second";
    IZOLVar in;
    in.SetString(t1);
    ASSERT_NE(DmlIZOLVarToZol(&in, &h.zolvar, &h.err, h.szErr), nullptr);
    in.SetString(t2);
    ASSERT_NE(DmlIZOLVarToZol(&in, &h.zolvar, &h.err, h.szErr), nullptr);
    EXPECT_STREQ(h.zolvar.value.str.s, "second");
    // Changes the tag only, so this conversion fails. The holder must still have let go of
    // "second" and be back at the undefined type with a null pointer, or the destructor would free
    // the text again.
    in.vt = DML_VARTYPE_PTR;
    EXPECT_EQ(DmlIZOLVarToZol(&in, &h.zolvar, &h.err, h.szErr), nullptr);
    EXPECT_EQ(h.zolvar.type, ZOL_TYP_UNDEF);
    EXPECT_EQ(h.zolvar.value.str.s, nullptr);

    ZOL_VARIABLE z;
    memset(&z, 0, sizeof z);
    z.type = ZOL_TYP_STRING;
    z.value.str.s = t1;
    z.value.str.slen = static_cast<int>(strlen(t1));
    IZOLVar* first = DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr);
    ASSERT_NE(first, nullptr);
    char* firstText = first->GetString();
    z.value.str.s = t2;
    z.value.str.slen = static_cast<int>(strlen(t2));
    IZOLVar* second = DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr);
    // A pointer from an earlier conversion refers to the same holder, so its value changes with
    // the next call and its old text is gone.
    ASSERT_EQ(second, first) << "one holder per direction";
    EXPECT_STREQ(second->GetString(), "second");
    (void)firstText;  // freed by the second call; the leak checker would see it otherwise
    z.type = ZOL_TYP_DCOMPLEX;
    EXPECT_EQ(DmlZolToIZOLVar(&z, &h.izolvar, &h.err, h.szErr), nullptr);
    EXPECT_EQ(h.izolvar.GetType(), DML_VARTYPE_UNDEF);
    EXPECT_EQ(h.izolvar.GetString(), nullptr);
}

}  // namespace
