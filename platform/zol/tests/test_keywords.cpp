// Keyword processing: converted values, input and output variables,
// abbreviations, masks, errors and the free flag.
#include "fixture.hpp"

#include <cstddef>
#include <cstring>

using zoltest::CoreTest;

namespace {

// Record that the keyword processor fills through the byte offsets in g_table. Fields can move as
// long as the rows use the macros below, except for free_flag.
struct KW_RESULT {
    // No row names this field, so the processor can find it only by its place at the start of the
    // record.
    int free_flag;
    int alpha_given;
    ZOL_LONG alpha;
    ZOL_KW_ARR_DESC array;
    double dbl;
    ZOL_VPTR input;
    int input_given;
    ZOL_LONG masked;
    ZOL_VPTR output;
    int output_given;
    ZOL_STRING str;
};

// Stores a field's offset in pointer form; it is no address and must not be dereferenced before
// the record's base is added.
#define OFF(f) reinterpret_cast<char*>(offsetof(KW_RESULT, f))
// Rows without a given flag hold nullptr instead. That cannot be mistaken for a real field, as
// offset 0 belongs to free_flag.
#define GIVEN(f) reinterpret_cast<int*>(offsetof(KW_RESULT, f))

// Columns are name, type, mask, flags, given offset and value offset. A null name ends the table.
// MASKED alone has mask 2, so it takes no part in calls with mask 1.
ZOL_KW_PAR g_table[] = {
    {"ALPHA", ZOL_TYP_LONG, 1, ZOL_KW_ZERO, GIVEN(alpha_given), OFF(alpha)},
    {"ARRAY", ZOL_TYP_DOUBLE, 1, ZOL_KW_ARRAY, nullptr, OFF(array)},
    {"DOUBLE", ZOL_TYP_DOUBLE, 1, 0, nullptr, OFF(dbl)},
    {"INPUT", 0, 1, ZOL_KW_VIN, GIVEN(input_given), OFF(input)},
    {"MASKED", ZOL_TYP_LONG, 2, 0, nullptr, OFF(masked)},
    {"OUTPUT", 0, 1, ZOL_KW_OUT, GIVEN(output_given), OFF(output)},
    {"STRING", ZOL_TYP_STRING, 1, 0, nullptr, OFF(str)},
    {nullptr, 0, 0, 0, nullptr, nullptr},
};

class KeywordTest : public CoreTest {
protected:
    // Runs the processor with keywords {name, var}; returns its result.
    int process(std::vector<std::pair<std::string, ZOL_VPTR>> kws, int mask = 1, int argc = 0, ZOL_VPTR* argv = nullptr,
                ZOL_VPTR* plain = nullptr) {
        zol::KeywordList kl;
        for (auto& [n, v] : kws) kl.items.push_back({n, v, false});
        std::memset(&rec_, 0x5A, sizeof rec_);  // garbage the processor must clear
        // Cleared so that a code read after the call stems from this call and not from an earlier
        // failure.
        ZOL_MessageResetSysvErrorState();
        // A call without keywords passes a null list, not an empty one.
        return ZOL_KWProcessByOffset(argc, argv, kws.empty() ? nullptr : zol::to_argk(&kl), g_table, plain, mask, &rec_);
    }
    KW_RESULT rec_;
};

TEST_F(KeywordTest, AbsentKeywordsAreZeroAndPlainArgumentsPassThrough) {
    ZOL_VPTR a = ZOL_GettmpLong(1), b = ZOL_GettmpLong(2);
    ZOL_VPTR argv[2] = {a, b};
    ZOL_VPTR plain[2] = {nullptr, nullptr};
    // The result is the number of plain arguments, and the pointers themselves are handed over
    // without copying.
    EXPECT_EQ(process({}, 1, 2, argv, plain), 2);
    EXPECT_EQ(plain[0], a);
    EXPECT_EQ(plain[1], b);
    // The record was filled with 0x5A bytes, so each zero from here on was written by the
    // processor.
    EXPECT_EQ(rec_.free_flag, 0);
    EXPECT_EQ(rec_.alpha_given, 0);
    EXPECT_EQ(rec_.alpha, 0);
    EXPECT_EQ(rec_.dbl, 0.0);
    EXPECT_EQ(rec_.input, nullptr);
    EXPECT_EQ(rec_.output, nullptr);
    EXPECT_EQ(rec_.output_given, 0);
    EXPECT_EQ(rec_.array.data, nullptr);
    EXPECT_EQ(rec_.str.slen, 0);
    ZOL_Deltmp(a);
    ZOL_Deltmp(b);
}

TEST_F(KeywordTest, ValuesAreConvertedToTheRowType) {
    // Conversion to LONG truncates: 5.9 arrives as 5, not 6.
    ZOL_VPTR d = ZOL_GettmpDouble(5.9);
    ZOL_VPTR one = ZOL_GettmpInt(1);
    struct Case {
        const char* written;
        ZOL_VPTR value;
        ZOL_LONG alpha;
    } cases[] = {{"ALPHA", d, 5}, {"alpha", one, 1}, {"AL", d, 5}, {"Alp", one, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(process({{c.written, c.value}}), 0);
        EXPECT_EQ(rec_.alpha_given, 1);
        EXPECT_EQ(rec_.alpha, c.alpha);
        EXPECT_EQ(rec_.free_flag, 0);
    }
    // The keywords are given in another order than the table's rows, and each still reaches its
    // own field.
    EXPECT_EQ(process({{"DOUBLE", one}, {"ALPHA", d}}), 0);
    EXPECT_EQ(rec_.dbl, 1.0);
    EXPECT_EQ(rec_.alpha, 5);
    ZOL_Deltmp(d);
    ZOL_Deltmp(one);
}

TEST_F(KeywordTest, StringAndArrayValuesSetTheFreeFlag) {
    ZOL_VPTR n = ZOL_GettmpLong(42);
    EXPECT_EQ(process({{"STRING", n}}), 0);
    EXPECT_EQ(rec_.free_flag, 1);
    // A LONG is formatted to a width of 12, so 42 comes with ten leading blanks.
    EXPECT_STREQ(rec_.str.s, "          42");
    ZOL_VPTR v = nullptr;
    auto* l = reinterpret_cast<ZOL_LONG*>(ZOL_MakeTempVector(ZOL_TYP_LONG, 3, 0, &v));
    l[0] = 1, l[1] = 2, l[2] = 3;
    EXPECT_EQ(process({{"ARRAY", v}}), 0);
    EXPECT_EQ(rec_.free_flag, 1);
    ASSERT_EQ(rec_.array.n, 3);
    // The LONG vector was converted to a new DOUBLE array, so the data must be read as doubles.
    EXPECT_EQ(reinterpret_cast<double*>(rec_.array.data)[2], 3.0);
    ZOL_KWFree();  // releases both converted copies (the leak check sees it)
    // A string keyword given a string borrows the caller's text.
    ZOL_VPTR s = ZOL_StrToSTRING("text");
    EXPECT_EQ(process({{"STRING", s}}), 0);
    // Equal pointers show that no copy was made, so s has to stay alive while the record is in
    // use.
    EXPECT_EQ(rec_.str.s, s->value.str.s);
    // Must leave the borrowed text alone, as s is released right after.
    ZOL_KWFree();
    for (ZOL_VPTR t : {n, v, s}) ZOL_Deltmp(t);
}

TEST_F(KeywordTest, VariableRowsReceiveTheCallersVariables) {
    ZOL_VPTR in = ZOL_GetVarAddr1("IN_VAR", 1);
    ZOL_VPTR out = ZOL_GetVarAddr1("OUT_VAR", 1);
    // Both variables are still undefined, which these rows accept because they hand over the
    // variable itself. OUT is short for OUTPUT.
    EXPECT_EQ(process({{"INPUT", in}, {"OUT", out}}), 0);
    EXPECT_EQ(rec_.input, in);
    EXPECT_EQ(rec_.input_given, 1);
    EXPECT_EQ(rec_.output, out);
    EXPECT_EQ(rec_.output_given, 1);
    EXPECT_EQ(rec_.free_flag, 0);
}

TEST_F(KeywordTest, BadKeywordsAreErrors) {
    ZOL_VPTR one = ZOL_GettmpLong(1);
    ZOL_VPTR undef = ZOL_Gettmp();
    ZOL_VPTR text = ZOL_StrToSTRING("abc");
    ZOL_VPTR arr = nullptr;
    ZOL_MakeTempVector(ZOL_TYP_LONG, 2, 0, &arr);
    // One failing call per entry. A fits both ALPHA and ARRAY; MASKED is well spelled but its mask
    // 2 shares no bit with the call's 1, so it counts as unknown.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, ZOL_VPTR>> kws;
        int mask;
        int code;
    } cases[] = {
        {"ambiguous", {{"A", one}}, 1, zol::kMsgKeywordAmbig},
        {"unknown", {{"ZZZ", one}}, 1, zol::kMsgKeywordBad},
        {"masked out", {{"MASKED", one}}, 1, zol::kMsgKeywordBad},
        {"undefined value", {{"DOUBLE", undef}}, 1, zol::kMsgUndefVar},
        {"array for a scalar", {{"ALPHA", arr}}, 1, zol::kMsgNotScalar},
        {"not a number", {{"ALPHA", text}}, 1, zol::kMsgConvert},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Outside a routine the error is reported and the call returns 0.
        EXPECT_EQ(process(c.kws, c.mask), 0);
        EXPECT_EQ(ZOL_SysvErrorCodeValue(), c.code);
    }
    // With mask 2 the row takes part.
    EXPECT_EQ(process({{"MASKED", one}}, 2), 0);
    EXPECT_EQ(rec_.masked, 1);
    // The failures above left codes behind; 0 shows that the successful call started from a reset
    // state.
    EXPECT_EQ(ZOL_SysvErrorCodeValue(), 0);
    for (ZOL_VPTR t : {one, undef, text, arr}) ZOL_Deltmp(t);
}

}  // namespace
