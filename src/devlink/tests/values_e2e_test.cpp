// Typed values through the real bridge into a server interpreter and back:
// what the interpreter sees, and that every exchanged type returns bit for bit.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include <bridgecore/IZOLInteractive.h>
#include <bridgecore/bml.h>

#include "DmlVarConv.h"
#include "bridge_e2e_support.h"

namespace {

// Gives each test its own interpreter process with an open transaction. Set goes through toZol_
// and Get through fromZol_, so each result stays valid only until the next call in the same
// direction.
class ServerValues : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure inside the helper returns from the helper alone. The macro makes SetUp
        // stop as well, before ia_ is used.
        ASSERT_NO_FATAL_FAILURE(InitDevBridge(&ia_));
        memset(&toZol_, 0, sizeof toZol_);
        cookie_ = ia_->CreateZolProcess("DLN_VALUES", nullptr);
        ASSERT_GT(cookie_, 0) << BridgeError();
        ASSERT_EQ(ia_->BeginTransaction(cookie_), 0) << BridgeError();
    }
    void TearDown() override {
        DmlFreeZolHolder(&toZol_);
        DmlFreeIZOLVarHolder(&fromZol_);
        // The cookie is above 0 only if the process was created. The transaction ends before its
        // process is destroyed, and the bridge is released last, in reverse order of SetUp.
        if (cookie_ > 0) {
            ia_->EndTransaction(cookie_);
            ia_->DestroyZolProcess(cookie_);
        }
        ZOL_BML_Release();
    }

    // As a process object sets a variable: convert, then hand to the bridge.
    int Set(const char* name, IZOLVar& v) {
        ZOL_VPTR z = DmlIZOLVarToZol(&v, &toZol_, &err_, szErr_);
        // The value -100 marks a failed conversion, whose reason is in szErr_. Other results are
        // the bridge's own, with the reason in BridgeError.
        if (!z) return -100;
        return ia_->SetZolVariable(cookie_, name, z);
    }
    // As a process object reads one: fetch from the bridge, then convert.
    IZOLVar* Get(const char* name) {
        ZOL_VPTR z = ia_->GetZolVariable(cookie_, name);
        if (!z) {
            // Puts the bridge's reason into szErr_, so a caller that gets null finds the cause in
            // one place, whichever of the two steps failed.
            snprintf(szErr_, sizeof szErr_, "bridge: %s", BridgeError().c_str());
            return nullptr;
        }
        return DmlZolToIZOLVar(z, &fromZol_, &err_, szErr_);
    }
    int Exec(const std::string& stmt) { return ia_->ExecuteString(cookie_, stmt.c_str(), nullptr); }
    // A LONG or BYTE result the interpreter computed.
    long long Computed(const std::string& expr) {
        // LONG() turns the one-byte result of a comparison into a LONG, so one type check below is
        // enough. LLONG_MIN reports a failure and cannot be mistaken for a result, since a LONG
        // has 32 bits. Each call overwrites dln_r.
        if (Exec("dln_r = LONG(" + expr + ")") != 0) return LLONG_MIN;
        IZOLVar* r = Get("DLN_R");
        return r && r->GetType() == DML_VARTYPE_LONG ? r->GetLong() : LLONG_MIN;
    }

    IZOLInteractive* ia_ = nullptr;
    ZOL_BML_COOKIE_T cookie_ = 0;
    ZOL_VARIABLE toZol_;
    IZOLVar fromZol_;
    int err_ = 0;
    char szErr_[MAX_ERR_SIZE] = "";
};

// Each exchanged type: the interpreter holds the value under its own type and
// equal to the literal, and it comes back with the same bits.
TEST_F(ServerValues, TheTenTypesArriveAndReturnUnchanged) {
    struct Case {
        const char* name;
        void (*set)(IZOLVar&);
        int type;
        const char* literal;
    };
    // Mostly limits of the types, where a wrong width or sign would show. Strings are left to the
    // next test.
    const Case cases[] = {
        {"Byte", [](IZOLVar& v) { v.SetByte(251); }, 1, "251B"},
        {"Int", [](IZOLVar& v) { v.SetInt(-32768); }, 2, "-32768S"},
        {"Long", [](IZOLVar& v) { v.SetLong(INT_MIN); }, 3, "-2147483648L"},
        {"Float", [](IZOLVar& v) { v.SetFloat(0.1f); }, 4, "0.1"},
        {"Double", [](IZOLVar& v) { v.SetDouble(0.1); }, 5, "0.1d0"},
        {"UInt", [](IZOLVar& v) { v.SetUInt(65535); }, 12, "65535US"},
        {"ULong", [](IZOLVar& v) { v.SetULong(4294967295u); }, 13, "4294967295UL"},
        {"Long64", [](IZOLVar& v) { v.SetLong64(INT64_MIN); }, 14, "-9223372036854775808LL"},
        {"ULong64", [](IZOLVar& v) { v.SetULong64(UINT64_MAX); }, 15, "18446744073709551615ULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IZOLVar in;
        c.set(in);
        // Takes the raw union before the value is sent, to compare with what comes back.
        const uint64_t sentBits = in.data.ul64;
        ASSERT_EQ(Set("DLN_V", in), 0) << szErr_ << BridgeError();
        // Checks the type apart from the value, because a comparison with a literal alone would
        // not show which type the variable has.
        EXPECT_EQ(Computed("SIZE(dln_v, /TYPE)"), c.type);
        EXPECT_EQ(Computed(std::string("dln_v eq ") + c.literal), 1);

        IZOLVar* back = Get("DLN_V");
        ASSERT_NE(back, nullptr) << szErr_;
        EXPECT_EQ(back->GetType(), in.GetType());
        // Compare only the bytes the type occupies.
        uint64_t mask = ~0ull;
        // A narrow setter may leave the rest of the union untouched, so the other bytes prove
        // nothing. For Int the mask keeps the low 16 bits, where -32768 is 0x8000.
        if (c.type == 1) mask = 0xFF;
        if (c.type == 2 || c.type == 12) mask = 0xFFFF;
        if (c.type == 3 || c.type == 4 || c.type == 13) mask = 0xFFFFFFFFull;
        EXPECT_EQ(back->data.ul64 & mask, sentBits & mask);
    }
    // The double 0.1 in full.
    IZOLVar d;
    d.SetDouble(0.1);
    ASSERT_EQ(Set("DLN_D", d), 0) << szErr_;
    IZOLVar* back = Get("DLN_D");
    ASSERT_NE(back, nullptr) << szErr_;
    const double got = back->GetDouble();
    const double want = 0.1;
    // Compares all eight bytes. A double that had passed through single precision would differ in
    // its lower digits.
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0);
}

TEST_F(ServerValues, TextsWithQuotesAndEmptyTextsTravel) {
    // Holds both kinds of quote and a semicolon, which would break the statement if the text were
    // pasted into source code on its way.
    char text[] = "it's \"quoted\"; x = 1";
    IZOLVar in;
    in.SetString(text);
    ASSERT_EQ(Set("DLN_S", in), 0) << szErr_ << BridgeError();
    EXPECT_EQ(Computed("STRLEN(dln_s)"), static_cast<long long>(strlen(text)));
    // Within the single-quoted literal a doubled quote stands for one, so this is the same text as
    // above.
    EXPECT_EQ(Computed("dln_s eq 'it''s \"quoted\"; x = 1'"), 1);
    IZOLVar* back = Get("DLN_S");
    ASSERT_NE(back, nullptr) << szErr_;
    EXPECT_EQ(back->GetType(), DML_VARTYPE_STRING);
    ASSERT_NE(back->GetString(), nullptr);
    EXPECT_STREQ(back->GetString(), text);
    EXPECT_NE(back->GetString(), text);

    char empty[] = "";
    in.SetString(empty);
    ASSERT_EQ(Set("DLN_E", in), 0) << szErr_ << BridgeError();
    EXPECT_EQ(Computed("STRLEN(dln_e)"), 0);
    back = Get("DLN_E");
    ASSERT_NE(back, nullptr) << szErr_;
    EXPECT_EQ(back->GetType(), DML_VARTYPE_STRING);
    EXPECT_EQ(back->GetString(), nullptr);
}

TEST_F(ServerValues, ValuesAValueCannotHoldAreRefused) {
    // The server bridge refuses arrays itself; the conversion refuses them too
    // (unit tests), so no element is ever passed off as the whole value.
    for (const char* stmt : {"dln_a = [1L, 2L, 3L]", "dln_t = ['a', 'b']"}) {
        ASSERT_EQ(Exec(stmt), 0) << stmt << ": " << BridgeError();
        // Index 4 is the letter after "dln_", so it tells the two statements apart.
        const char* var = stmt[4] == 'a' ? "DLN_A" : "DLN_T";
        ZOL_VPTR z = ia_->GetZolVariable(cookie_, var);
        // Either layer may refuse the array. If the bridge hands out a variable, the conversion
        // must name it as an array; if not, the bridge must give a reason.
        if (z) {
            EXPECT_EQ(DmlZolToIZOLVar(z, &fromZol_, &err_, szErr_), nullptr) << stmt;
            EXPECT_NE(std::string(szErr_).find(" array"), std::string::npos) << szErr_;
        } else {
            EXPECT_FALSE(BridgeError().empty()) << stmt;
        }
    }
    // Scalars of these types do get through the bridge, so here the conversion itself has to
    // refuse them.
    const struct {
        const char* stmt;
        const char* var;
        const char* error;
    } cases[] = {
        {"dln_c = COMPLEX(1, 2)", "DLN_C", "Unsupported data type: ZOL_TYP_COMPLEX"},
        {"dln_dc = DCOMPLEX(1, 2)", "DLN_DC", "Unsupported data type: ZOL_TYP_DCOMPLEX"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(Exec(c.stmt), 0) << c.stmt << ": " << BridgeError();
        err_ = 0;
        szErr_[0] = '\0';
        ZOL_VPTR z = ia_->GetZolVariable(cookie_, c.var);
        ASSERT_NE(z, nullptr) << c.stmt << ": " << BridgeError();
        EXPECT_EQ(DmlZolToIZOLVar(z, &fromZol_, &err_, szErr_), nullptr) << c.stmt;
        EXPECT_EQ(err_, -1);
        EXPECT_STREQ(szErr_, c.error);
        // A refusal must leave the holder undefined, so that no earlier value can be read as the
        // result.
        EXPECT_EQ(fromZol_.GetType(), DML_VARTYPE_UNDEF);
    }
}

}  // namespace
