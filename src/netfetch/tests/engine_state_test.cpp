// Engine state: defaults, setters with their checks and clamps, header lines,
// exception texts.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "netfetch/CCurl.h"
#include "thrown.h"

namespace {

// Fixes the second argument for the tests below, which compare the result with the whole expected
// message, closing period included.
std::string Thrown(const std::function<void()>& f) { return nftest::Thrown(f, "<nothing thrown>"); }

// Republishes protected fields that have no getter, so that the tests can read what a setter
// stored. It adds no data and overrides nothing.
class Probe : public CCurl {
public:
    using CCurl::m_bToBuf;
    using CCurl::m_iExtVers;
    using CCurl::m_iFtpAscii;
    using CCurl::m_iFtpDirListType;
    using CCurl::m_iFtpExplicitSSL;
    using CCurl::m_iRxTxTo;
    using CCurl::m_pszProxyUsrPwd;
    using CCurl::m_pszUsrPwd;
};

TEST(EngineState, NewObjectHasDocumentedDefaults) {
    Probe c;
    // The constructor has to leave the shared handle ready, so a test needs no CurlStartup call of
    // its own.
    ASSERT_NE(g_pHCurl, nullptr);
    EXPECT_STREQ(c.CurlGetScheme(), "http");
    EXPECT_STREQ(c.CurlGetPort(), "80");
    EXPECT_STREQ(c.CurlGetProxyPort(), "80");
    EXPECT_EQ(c.CurlGetAuthent(), 3);
    EXPECT_EQ(c.CurlGetProxyAuthent(), 3);
    EXPECT_EQ(c.CurlGetSslVerifyPeer(), 1);
    EXPECT_EQ(c.CurlGetSslVerifyHost(), 1);
    EXPECT_EQ(c.CurlGetFtpConnMode(), 1);
    EXPECT_EQ(c.CurlGetConnectTo(), 180);
    EXPECT_EQ(c.CurlGetRxTxTo(), 1800);
    EXPECT_EQ(c.CurlGetEncode(), 0);
    EXPECT_EQ(c.CurlGetVerbose(), 0);
    EXPECT_EQ(c.CurlGetSslVersion(), 0);
    EXPECT_EQ(c.CurlGetResponseCode(), 0);
    EXPECT_EQ(c.CurlGetToBufLen(), 0);
    EXPECT_EQ(c.CurlGetCallbackData(), 0UL);
    // An unset text is a null pointer, not an empty string. EXPECT_EQ on char* compares addresses,
    // so an allocated "" would fail here.
    for (char* p : {c.CurlGetHost(), c.CurlGetPath(), c.CurlGetQueryPrefix(), c.CurlGetQuerySuffix(),
                    c.CurlGetProxy(), c.CurlGetUser(), c.CurlGetProxyUser(), c.CurlGetSslCAInfo(),
                    c.CurlGetCallback(), c.CurlGetFileNameHttpGetRsp(), c.CurlGetFileNameHttpPutPostRsp(),
                    c.CurlGetFileNameFtpGetRsp(), c.CurlGetFileNameFtpRsp(), c.CurlGetResponseFilename(),
                    c.CurlGetToBuf(), c.CurlGetRspContentType()})
        EXPECT_EQ(p, nullptr);
    // The response header is an array inside the object and its getter is never null; empty means
    // a terminator in the first byte.
    EXPECT_EQ(c.CurlGetRspHdr()[0], 0);
    EXPECT_EQ(c.CurlGetHeaderCount(), 0);
    EXPECT_EQ(c.m_iFtpDirListType, 0);
    EXPECT_EQ(c.m_iFtpAscii, 0);
    EXPECT_EQ(c.m_iExtVers, 0);
    EXPECT_EQ(c.m_bToBuf, 0);
}

// The period is added without looking at the text, so "valid." ends in two; the doubled periods
// expected in the other tests come from this. The two-part form puts a blank between its parts, so
// "Error = " and "text" end up two blanks apart. A text of 3000 characters is cut to 1023, which
// leaves room for the terminator in the 1024-byte array.
TEST(EngineState, ExceptionTextsGetAFinalPeriodAndAreCut) {
    EXPECT_STREQ(CCurlException("abc").ErrMsg(), "abc.");
    EXPECT_STREQ(CCurlException("Value is not valid.").ErrMsg(), "Value is not valid..");
    EXPECT_STREQ(CCurlException("Error = ", "text").ErrMsg(), "Error =  text.");
    std::string longText(3000, 'x');
    CCurlException e(longText.c_str());
    EXPECT_EQ(strlen(e.ErrMsg()), 1023u);
}

TEST(EngineState, PortSetterChecksAndKeepsText) {
    CCurl c;
    EXPECT_EQ(Thrown([&] { c.CurlSetPort(""); }),
              "Error: CurlSetPort failed. Port Number can not be set to a null string..");
    // Empty text is refused before anything is stored, so the default survives.
    EXPECT_STREQ(c.CurlGetPort(), "80");
    // Text that does not convert is refused too, yet it stays stored: after the exception the
    // getter returns "abc", not the earlier "80".
    EXPECT_EQ(Thrown([&] { c.CurlSetPort("abc"); }),
              "Error: CurlSetPort failed to convert port value from string to integer:  abc.");
    EXPECT_STREQ(c.CurlGetPort(), "abc");
    c.CurlSetPort("8080");
    EXPECT_STREQ(c.CurlGetPort(), "8080");

    EXPECT_EQ(Thrown([&] { c.CurlSetProxyPort("x1"); }),
              "Error: CurlSetProxyPort failed to convert port value from string to integer:  x1.");
    // Unlike CurlSetPort, the proxy setter has no separate message for empty text. It reports a
    // failed conversion with nothing between the two blanks and the period.
    EXPECT_EQ(Thrown([&] { c.CurlSetProxyPort(""); }),
              "Error: CurlSetProxyPort failed to convert port value from string to integer:  .");
    c.CurlSetProxyPort("8080");
    EXPECT_STREQ(c.CurlGetProxyPort(), "8080");
}

TEST(EngineState, RangeCheckedSettersRefuseAndKeepValue) {
    struct Case {
        std::function<void(CCurl&, int)> set;
        std::function<int(CCurl&)> get;
        int lo, hi;
        const char* msg;
    };
    // Has to be a Probe: some getters below cast the CCurl reference down to Probe, which is valid
    // only for an object that really is one.
    Probe p;
    const Case cases[] = {
        {&CCurl::CurlSetAuthent, &CCurl::CurlGetAuthent, 0, 3,
         "Error: Failed to set Authentictation. Value is not valid.."},
        {&CCurl::CurlSetProxyAuthent, &CCurl::CurlGetProxyAuthent, 0, 3,
         "Error: Failed to set ProxyAuthentictation. Value is not valid.."},
        {&CCurl::CurlSetEncode, &CCurl::CurlGetEncode, 0, 3,
         "Error: Failed to set Encode. Value is not valid.."},
        {&CCurl::CurlSetSslVersion, &CCurl::CurlGetSslVersion, 0, 3,
         "Error: Failed to set SSL Version. Value is not valid.."},
        {&CCurl::CurlSetFtpDirListType, [](CCurl& c) { return static_cast<Probe&>(c).m_iFtpDirListType; }, 0,
         1, "Error: Failed to set FtpDirListType. Value is not valid.."},
        {&CCurl::CurlSetFtpAscii, [](CCurl& c) { return static_cast<Probe&>(c).m_iFtpAscii; }, 0, 1,
         "Error: Failed to set FtpAscii. Value is not valid.."},
        {&CCurl::CurlSetExtVers, [](CCurl& c) { return static_cast<Probe&>(c).m_iExtVers; }, 0, 1,
         "Error: Failed to set filename extension version. Value is not valid.."},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.msg);
        // Counts upwards so that the last value stored is hi. With the range 0 to 3, the values 4
        // and -1 must then both throw and leave 3 in place, which the final check relies on.
        for (int v = k.lo; v <= k.hi; ++v) {
            k.set(p, v);
            EXPECT_EQ(k.get(p), v);
        }
        EXPECT_EQ(Thrown([&] { k.set(p, k.hi + 1); }), k.msg);
        EXPECT_EQ(Thrown([&] { k.set(p, k.lo - 1); }), k.msg);
        EXPECT_EQ(k.get(p), k.hi);
    }
}

TEST(EngineState, ClampingSetters) {
    Probe c;
    // Time-outs have a floor of 1, because libcurl reads 0 as a request for its own default rather
    // than as zero seconds.
    c.CurlSetRxTxTo(0);
    EXPECT_EQ(c.CurlGetRxTxTo(), 1);
    c.CurlSetConnectTo(-5);
    EXPECT_EQ(c.CurlGetConnectTo(), 1);
    c.CurlSetVerbose(7);
    EXPECT_EQ(c.CurlGetVerbose(), 1);
    // Verbose is limited only from above: 7 becomes 1, but a negative value is stored as given.
    c.CurlSetVerbose(-2);
    EXPECT_EQ(c.CurlGetVerbose(), -2);
    c.CurlSetSslVerifyHost(42);
    EXPECT_EQ(c.CurlGetSslVerifyHost(), 1);
    c.CurlSetSslVerifyPeer(0);
    EXPECT_EQ(c.CurlGetSslVerifyPeer(), 0);
    // The flag setters test for nonzero, so a negative number switches the flag on as well.
    c.CurlSetFtpConnMode(-3);
    EXPECT_EQ(c.CurlGetFtpConnMode(), 1);
    c.CurlSetFtpConnMode(0);
    EXPECT_EQ(c.CurlGetFtpConnMode(), 0);
    c.CurlSetFtpExplicitSSL(9);
    EXPECT_EQ(c.m_iFtpExplicitSSL, 1);
    c.CurlSetToBuf(5);
    EXPECT_EQ(c.m_bToBuf, 1);
}

// Each setter rebuilds the joined text from both stored parts, and a missing part counts as empty
// beside the colon. An empty password therefore leaves "u:" unchanged, and clearing the user gives
// ":p".
TEST(EngineState, UserPasswordIsRebuiltFromBothParts) {
    Probe c;
    c.CurlSetUser("u");
    EXPECT_STREQ(c.m_pszUsrPwd, "u:");
    c.CurlSetPasswd("");
    EXPECT_STREQ(c.m_pszUsrPwd, "u:");
    c.CurlSetPasswd("p");
    EXPECT_STREQ(c.m_pszUsrPwd, "u:p");
    c.CurlSetUser("");
    EXPECT_STREQ(c.m_pszUsrPwd, ":p");
    // With both parts gone the joined text is null, not a lone colon.
    c.CurlSetPasswd(nullptr);
    EXPECT_EQ(c.m_pszUsrPwd, nullptr);
    c.CurlSetProxyPasswd("pp");
    EXPECT_STREQ(c.m_pszProxyUsrPwd, ":pp");
}

TEST(EngineState, EmptyTextStoresNone) {
    CCurl c;
    c.CurlSetHost("h");
    EXPECT_STREQ(c.CurlGetHost(), "h");
    c.CurlSetHost("");
    EXPECT_EQ(c.CurlGetHost(), nullptr);
    // Clearing the scheme leaves null; the constructor's "http" does not come back.
    c.CurlSetScheme(nullptr);
    EXPECT_EQ(c.CurlGetScheme(), nullptr);
}

TEST(EngineState, HeaderLinesKeepOrderAndReset) {
    CCurl c;
    c.CurlAddHeader("A: 1");
    // An empty line still takes a node, with null text, so the positions and the count match the
    // calls made.
    c.CurlAddHeader("");
    c.CurlAddHeader("C: 3");
    ASSERT_EQ(c.CurlGetHeaderCount(), 3);
    EXPECT_STREQ(c.CurlGetHeaderNode(0)->text, "A: 1");
    EXPECT_EQ(c.CurlGetHeaderNode(1)->text, nullptr);
    EXPECT_STREQ(c.CurlGetHeaderNode(2)->text, "C: 3");
    EXPECT_EQ(c.CurlGetHeaderNode(3), nullptr);
    // A negative index gives the first node, while one past the end gives null.
    EXPECT_STREQ(c.CurlGetHeaderNode(-4)->text, "A: 1");
    c.CurlResetHeaders();
    EXPECT_EQ(c.CurlGetHeaderCount(), 0);
    // Adding after a reset shows that the tail pointer was cleared with the head; otherwise the
    // new line would be linked behind a freed node and never be found from the head.
    c.CurlAddHeader("D: 4");
    EXPECT_STREQ(c.CurlGetHeaderNode(0)->text, "D: 4");
}

// A line break inside a line would end it early and start a second header or FTP command. A
// carriage return or a line feed alone is enough for refusal, and nothing is added to the list.
TEST(EngineState, HeaderLinesWithLineBreaksAreRefused) {
    CCurl c;
    for (const char* bad : {"X: 1\r\nEvil: 2", "X: 1\nEvil: 2", "DELE a\rDELE b"}) {
        EXPECT_EQ(Thrown([&] { c.CurlAddHeader(bad); }),
                  "Error: Header line or Ftp command must not contain a carriage return or line feed.");
    }
    EXPECT_EQ(c.CurlGetHeaderCount(), 0);
}

// The parsed content type belongs to the response and goes, while the host and header lines
// describe the request and stay for the next one.
TEST(EngineState, ResponseResetClearsResponseButNotProperties) {
    CCurl c;
    c.CurlSetHost("h");
    c.CurlSetToBuf(1);
    c.CurlAddHeader("A: 1");
    c.CurlSetRspParsedContentType("png");
    c.CurlResponseReset();
    EXPECT_EQ(c.CurlGetRspContentType(), nullptr);
    EXPECT_STREQ(c.CurlGetHost(), "h");
    EXPECT_EQ(c.CurlGetHeaderCount(), 1);
}

TEST(EngineState, StartupShutdownAndObjectStartsLibcurlItself) {
    CCurl::CurlShutdown();
    EXPECT_EQ(g_pHCurl, nullptr);
    {
        CCurl c;
        EXPECT_NE(g_pHCurl, nullptr);
    }
    // Read after c is destroyed. Had the destructor dropped the handle, h would be null,
    // CurlStartup would create a new one and the comparison would fail.
    CURL* h = g_pHCurl;
    EXPECT_EQ(CCurl::CurlStartup(), 1);
    EXPECT_EQ(g_pHCurl, h);  // a live handle is kept
    CCurl::CurlShutdown();
    EXPECT_EQ(CCurl::CurlStartup(), 1);
    EXPECT_NE(g_pHCurl, nullptr);
}

TEST(EngineState, RequestWithoutHandleFailsCleanly) {
    CCurl c;
    // Shut down after c exists, since constructing an object would start libcurl again. Code 2 in
    // the expected text is CURLE_FAILED_INIT.
    CCurl::CurlShutdown();
    c.CurlSetToBuf(1);
    EXPECT_EQ(Thrown([&] { c.CurlProcessRequest("http://127.0.0.1:1/", RQ_HTTP_GET); }),
              "Error: libcurl could not be initialised, Curl Error Code = 2..");
    // The handle is global to the process, so it is restored for whatever runs next.
    EXPECT_EQ(CCurl::CurlStartup(), 1);
}

}  // namespace
