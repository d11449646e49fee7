// WMS requests answered by nginx with canned documents and chosen content types.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "geofetch/COgcWms.h"
#include "ogctest.h"
#include "servers.h"

using namespace ogctest;
using nftest::Thrown;

namespace {

// One server is shared by the whole suite, while GoogleTest builds a new fixture object for each
// test, so client, directory and recorder start fresh every time.
class WmsHttp : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Each pair ties a path prefix to the content type sent under it, so a test picks the type
        // of an answer through the first part of the path.
        s_nginx = StartCannedNginx({{"xml", "text/xml"},
                                    {"sexml", "application/vnd.ogc.se_xml"},
                                    {"html", "text/html"},
                                    {"svg", "image/svg+xml"},
                                    {"png", "image/png"}},
                                   {"wms_130.xml", "exception_130.xml", "coverage_plain.xml", "svg_map.svg"});
        // A fatal failure leaves this function at once, before the null pointer is used below.
        ASSERT_NE(s_nginx, nullptr);
        nftest::WriteFile(s_nginx->Root() + "/html/error.html", "<html><body>no such map</body></html>\n");
        // Only the start of a PNG signature: the map test needs the content type, not an image
        // that can be decoded.
        nftest::WriteFile(s_nginx->Root() + "/png/m.png", "\x89PNG\r\n");
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        s_nginx = nullptr;
    }

    void SetUp() override {
        m_w.OgcWmsInit();
        Attach(m_w, m_rec);
        UseDir(m_w, m_dir);
    }

    void Service(const std::string& path) { m_w.OgcBaseParseURL(s_nginx->Url(path + "?SERVICE=WMS").c_str()); }

    static nftest::NginxServer* s_nginx;
    nftest::TempDir m_dir;
    COgcWms m_w;
    nftest::Recorder m_rec;
};

nftest::NginxServer* WmsHttp::s_nginx = nullptr;

}  // namespace

TEST_F(WmsHttp, CapabilitiesFromTheServerAndFromUrl) {
    Service("/xml/wms_130.xml");
    m_w.OgcWmsGetCap(nullptr, nullptr, 0, 0, 0);
    EXPECT_EQ(m_w.OgcWmsGetLayerCount(), 5);
    // The address carries SERVICE=WMS already, yet the request has the parameter once: the client
    // writes its own query, with its default version 1.1.1.
    EXPECT_TRUE(m_rec.Has(s_nginx->Url("/xml/wms_130.xml") + "?Version=1.1.1&Service=WMS&Request=GetCapabilities"));
    std::string url = s_nginx->Url("/xml/wms_130.xml?SERVICE=WMS&REQUEST=GetCapabilities");
    m_w.OgcWmsGetCap(nullptr, url.c_str(), 0, 0, 0);
    // A complete url only saves the answer. The five layers of the call before are gone and none
    // replace them, while cap.xml holds the document unchanged.
    EXPECT_EQ(m_w.OgcWmsGetLayerCount(), 0);
    EXPECT_EQ(m_w.OgcWmsGetNextLayer(), nullptr);
    EXPECT_EQ(nftest::ReadFile(m_dir.File("cap.xml")), nftest::ReadFile(Fixture("wms_130.xml")));
}

TEST_F(WmsHttp, MapAnswers) {
    // The model is loaded first so that each case can check that a map request leaves its five
    // layers in place.
    m_w.OgcWmsGetCap(Fixture("wms_130.xml").c_str(), nullptr, 0, 0, 0);
    struct Case {
        const char* path;
        const char* query;
        const char* error;  // "" when the map is accepted
        const char* file;
    } cases[] = {
        {"/png/m.png", "LAYERS=a&FORMAT=image/png", "", "map.png"},
        {"/sexml/exception_130.xml", "LAYERS=nope&FORMAT=image/png",
         "Error: Remote OGC server returned a service exception: ( Code= LayerNotDefined  Locator= Service "
         "Exception Text= first & worst  Code=  Locator= Service Exception Text= second).",
         "map.xml"},
        {"/xml/coverage_plain.xml", "LAYERS=a&FORMAT=image/png", "Error: Recieved an XML file instead of a Map. xml.",
         "map.xml"},
        // a map written in XML is the map when it was asked for
        {"/svg/svg_map.svg", "LAYERS=a&FORMAT=image/svg%2Bxml", "", "map.xml"},
        // a capabilities document as the answer leaves the model alone
        {"/xml/wms_130.xml", "LAYERS=a&FORMAT=image/png", "Error: Recieved an XML file instead of a Map. xml.",
         "map.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Several cases write map.xml, so the file of an earlier one has to go, or the check for
        // its existence would prove nothing.
        unlink(m_dir.File(c.file).c_str());
        Service(c.path);
        EXPECT_EQ(Thrown([&] { m_w.OgcWmsGetMap(c.query); }), c.error);
        // The answer is kept on disk even when the call throws.
        EXPECT_TRUE(nftest::FileExists(m_dir.File(c.file)));
        EXPECT_EQ(m_w.OgcWmsGetLayerCount(), 5);
    }
    Service("/html/error.html");
    std::string err = Thrown([&] { m_w.OgcWmsGetMap("LAYERS=a&FORMAT=image/png"); });
    // The status is 200, a success; the request fails because HTML came instead of a map. The
    // page's text is put into the message, hence the match on the beginning only.
    EXPECT_EQ(err.rfind("Error: Http Get did not succeed. Remote Host(127.0.0.1), Http ErrCode(200)", 0), 0u) << err;
    EXPECT_NE(err.find("no such map"), std::string::npos);
    // feature information is kept as received, whatever its type
    Service("/html/error.html");
    m_w.OgcWmsGetFeature("QUERY_LAYERS=a&INFO_FORMAT=text/html");
    EXPECT_TRUE(nftest::FileExists(m_dir.File("feature.html")));
    EXPECT_TRUE(m_rec.Has("Get Feature Info request completed."));
    // a query that would be cut is refused
    std::string huge(4090, 'q');
    EXPECT_EQ(Thrown([&] { m_w.OgcWmsGetMap(huge.c_str()); }), "Error: Request url is too long.");
}
