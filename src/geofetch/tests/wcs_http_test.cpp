// WCS requests answered by nginx with canned documents and chosen content types.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "geofetch/COgcWcs.h"
#include "ogctest.h"
#include "servers.h"

using namespace ogctest;
using nftest::Thrown;

namespace {

// Sends WCS requests to a local nginx whose folders each answer with a fixed content type, and
// checks how the client stores, parses or refuses the answer. One server is shared by the whole
// suite, while every test gets its own client, recorder and directory for answer files. A test
// first calls Service to point the client at a document; requests with null file and URL arguments
// then go to that host and path. The content type decides the extension of the stored file and how
// the answer is treated.
class WcsHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Every fixture is copied into every folder, so a test picks the content type through the
        // first part of the path: exception_120.xml is served as a service exception type under
        // /sexml/ and as plain XML under /xml/.
        s_nginx = StartCannedNginx({{"xml", "text/xml"},
                                    {"sexml", "application/vnd.ogc.se_xml"},
                                    {"html", "text/html"},
                                    {"gml", "application/gml+xml"},
                                    {"tiff", "image/tiff"},
                                    {"odd", "image/x/../../escaped"}},
                                   {"caps_three.xml", "caps_v110.xml", "exception_120.xml", "exception_ows.xml",
                                    "coverage_plain.xml", "coverage_gml.xml", "describe_two.xml"});
        ASSERT_NE(s_nginx, nullptr);
        // This page exists only under /html/, as an answer that is not XML at all.
        nftest::WriteFile(s_nginx->Root() + "/html/error.html",
                          "<html><body>MapServer Message: config missing</body></html>\n");
        nftest::WriteFile(s_nginx->Root() + "/tiff/c.tif", "II*\0fake");
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        s_nginx = nullptr;
    }

    void SetUp() override {
        Attach(m_w, m_rec);
        UseDir(m_w, m_dir);
    }

    // Only the host and path of this URL matter later: the client builds its own query for each
    // request, as the recorded URLs show.
    void Service(const std::string& path) { m_w.OgcBaseParseURL(s_nginx->Url(path + "?SERVICE=WCS").c_str()); }

    static nftest::NginxServer* s_nginx;
    // Declared before the client and so destroyed after it, which keeps the directory in place for
    // as long as the client exists.
    nftest::TempDir m_dir;
    COgcWcs m_w;
    nftest::Recorder m_rec;
};

nftest::NginxServer* WcsHttp::s_nginx = nullptr;

}  // namespace

TEST_F(WcsHttp, CapabilitiesFromTheServer) {
    Service("/xml/caps_v110.xml");
    // A refused document comes first, so the checks below also show that the client works normally
    // after a failure.
    EXPECT_NE(Thrown([&] { m_w.OgcWcsGetCap(nullptr, nullptr, 0, 0); }), "");
    Service("/xml/caps_three.xml");
    m_w.OgcWcsGetCap(nullptr, nullptr, 0, 0);
    EXPECT_EQ(m_w.OgcWcsGetCOBCount(), 3);
    EXPECT_EQ(S(m_w.OgcWcsGetNextCOB()->name), "first");
    // The name set was "cap"; the extension comes from the text/xml content type.
    EXPECT_EQ(std::string(m_w.m_szFileName), m_dir.File("cap.xml"));
    EXPECT_TRUE(m_rec.Has("Sending Http Get Request: "));
    EXPECT_TRUE(m_rec.Has(s_nginx->Url("/xml/caps_three.xml") + "?Version=1.0.0&Service=WCS&Request=GetCapabilities"));
    EXPECT_TRUE(m_rec.Has("Get Capabilites response written to: "));
    EXPECT_TRUE(m_rec.Has(m_dir.File("cap.xml")));
    EXPECT_TRUE(m_rec.Has("Parsing GetCapabilities XML doc..."));
    // a cleared version leaves the pair out
    m_w.OgcWcsSetVer("");
    // Host and path are still those of the last Service call; only the version has changed.
    m_w.OgcWcsGetCap(nullptr, nullptr, 0, 0);
    // The earlier request had "Version=" directly after the question mark, so this text can come
    // only from the second one.
    EXPECT_TRUE(m_rec.Has("/xml/caps_three.xml?Service=WCS&Request=GetCapabilities"));
}

TEST_F(WcsHttp, ExceptionAndHtmlAnswers) {
    Service("/sexml/exception_120.xml");
    // The service exception content type is parsed as XML, giving the same text as reading the
    // fixture from disk.
    EXPECT_EQ(Thrown([&] { m_w.OgcWcsGetCap(nullptr, nullptr, 0, 0); }),
              "Error: Remote OGC server returned a service exception: ( Code= InvalidParameterValue  Locator= "
              "coverage Service Exception Text= COVERAGE=nope not found).");
    Service("/html/error.html");
    std::string err = Thrown([&] { m_w.OgcWcsGetCap(nullptr, nullptr, 0, 0); });
    // An HTML page counts as a failed request even though the HTTP status is 200, and the text of
    // the page is carried into the error.
    EXPECT_EQ(err.rfind("Error: Http Get did not succeed. Remote Host(127.0.0.1), Http ErrCode(200)", 0), 0u) << err;
    EXPECT_NE(err.find("config missing"), std::string::npos) << err;
    // DescribeCoverage must fail with exactly the same text for the same page. The arrays are
    // local because the call takes char pointers that are not const.
    EXPECT_EQ(Thrown([&] {
                  char name[] = "x";
                  char* names[] = {name};
                  m_w.OgcWcsDescribeCoverage(names, 1, nullptr, 0, 0);
              }),
              err);
}

TEST_F(WcsHttp, FromUrlOnlyStoresTheAnswer) {
    // Loads three briefs first, so that their removal by the next request can be seen.
    m_w.OgcWcsGetCap(Fixture("caps_three.xml").c_str(), nullptr, 0, 0);
    ASSERT_EQ(m_w.OgcWcsGetCOBCount(), 3);
    std::string url = s_nginx->Url("/xml/caps_three.xml?SERVICE=WCS&REQUEST=GetCapabilities");
    // A URL as the second argument is fetched and its answer stored, but not parsed: the document
    // holds three briefs, yet the count drops to 0.
    m_w.OgcWcsGetCap(nullptr, url.c_str(), 0, 0);
    EXPECT_EQ(m_w.OgcWcsGetCOBCount(), 0);
    EXPECT_EQ(m_w.OgcWcsGetNextCOB(), nullptr);
    EXPECT_EQ(m_w.OgcWcsGetCapSrvSecPtr(), nullptr);
    EXPECT_EQ(nftest::ReadFile(m_dir.File("cap.xml")), nftest::ReadFile(Fixture("caps_three.xml")));
    EXPECT_TRUE(m_rec.Has("url response written to: "));
}

TEST_F(WcsHttp, DescribeCoverageFromTheServer) {
    Service("/xml/describe_two.xml");
    char a[] = "dem", b[] = "plain";
    char* names[] = {a, b};
    m_w.OgcWcsDescribeCoverage(names, 2, nullptr, 0, 0);
    EXPECT_EQ(m_w.OgcWcsGetCOCount(), 2);
    // nginx may write its log entry after the client has the answer, so the settled log is
    // searched. The blank after "plain" marks the end of the URL and rules out further parameters.
    EXPECT_NE(SettledAccessLog(*s_nginx).find("GET /xml/describe_two.xml?Version=1.0.0&Service=WCS&Request=DescribeCoverage"
                                        "&Coverage=dem,plain "),
              std::string::npos)
        << s_nginx->AccessLog();
    EXPECT_TRUE(m_rec.Has("Describe Coverage response written to: "));
    EXPECT_TRUE(m_rec.Has(m_dir.File("descov.xml")));
}

TEST_F(WcsHttp, CoverageAnswers) {
    struct Case {
        const char* path;
        // The requested format decides whether XML can be a coverage. GML is accepted when asked
        // for as application%2Bgml, where %2B is an encoded plus sign, or through a lower-case
        // format key; with GTiff an XML answer is an error. An exception report is an error even
        // when GML was requested.
        const char* query;
        const char* error;  // "" when the coverage is accepted
        const char* file;
    } cases[] = {
        {"/tiff/c.tif", "COVERAGE=c&FORMAT=GTiff", "", "cov.tiff"},
        {"/sexml/exception_120.xml", "COVERAGE=nope&FORMAT=GTiff",
         "Error: Remote OGC server returned a service exception: ( Code= InvalidParameterValue  Locator= "
         "coverage Service Exception Text= COVERAGE=nope not found).",
         "cov.xml"},
        {"/xml/exception_ows.xml", "COVERAGE=c&FORMAT=GML",
         "Error: Remote OGC server returned a exception report: ( Code= MissingParameterValue Exception Text= "
         "Required parameter CRS was not supplied.).",
         "cov.xml"},
        {"/xml/coverage_plain.xml", "COVERAGE=c&FORMAT=GTiff",
         "Error: Recieved an XML file instead of a coverage. xml.", "cov.xml"},
        // asked as GML, the GML answer is the coverage
        {"/gml/coverage_gml.xml", "COVERAGE=c&FORMAT=application%2Bgml", "", "cov.xml"},
        {"/gml/coverage_gml.xml", "COVERAGE=c&format=GML", "", "cov.xml"},
        // a capabilities document as the answer leaves the briefs alone
        {"/xml/caps_three.xml", "COVERAGE=c&FORMAT=GTiff", "Error: Recieved an XML file instead of a coverage. xml.",
         "cov.xml"},
    };
    // These briefs come from disk; each case below checks that a coverage request leaves all three
    // in place.
    m_w.OgcWcsGetCap(Fixture("caps_three.xml").c_str(), nullptr, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Several cases store their answer as cov.xml, so a file left by the previous one would
        // satisfy the existence check.
        unlink(m_dir.File(c.file).c_str());
        Service(c.path);
        EXPECT_EQ(Thrown([&] { m_w.OgcWcsGetCoverage(c.query); }), c.error);
        // The answer is on disk even when it was refused, and the coverage count is 1 in both
        // outcomes.
        EXPECT_TRUE(nftest::FileExists(m_dir.File(c.file)));
        EXPECT_EQ(m_w.OgcWcsGetCovCount(), 1);
        EXPECT_EQ(m_w.OgcWcsGetCOBCount(), 3);
        if (!*c.error) {
            EXPECT_TRUE(m_rec.Has("Get Coverage request completed."));
        }
    }
}

TEST_F(WcsHttp, ContentTypeCannotLeadOutOfTheDirectory) {
    // "x/../../escaped" would name a file beside the directory
    mkdir(m_dir.File("cov.x").c_str(), 0755);
    Service("/odd/c.bin");
    nftest::WriteFile(s_nginx->Root() + "/odd/c.bin", "data");
    m_w.OgcWcsGetCoverage("COVERAGE=c&FORMAT=odd");
    // The subtype is not usable as an extension, so the answer keeps the bare name that was set.
    EXPECT_TRUE(nftest::FileExists(m_dir.File("cov")));
    // With the directory cov.x in place, cov.x/../../escaped would resolve to the parent of the
    // test's directory, the very place looked at here.
    EXPECT_FALSE(nftest::FileExists(m_dir.File("../escaped")));
    // Removes the file if it was created after all, since it would lie outside the test's own
    // directory and could affect a later run.
    unlink(m_dir.File("../escaped").c_str());
}
