// Small hostile documents given to the OGC objects of the real zol program,
// from files and from nginx on loopback: entity expansion beyond the
// document's bound and deep nesting end in a clear error, and the object
// keeps nothing of the document (not even what an earlier request left).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "servers.h"
#include "zol_run.h"

namespace {

using e2e::ZolQ;

std::string Repeat(const std::string& s, int n) {
    std::string out;
    out.reserve(s.size() * n);
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string Fixture(const std::string& name) { return std::string(GEOFETCH_FIXTURES) + "/" + name; }

std::string EntityDoctype(const std::string& root, size_t entitySize) {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE " + root + " [<!ENTITY big \"" + std::string(entitySize, 'x') +
           "\">]>\n";
}

// One internal entity of 100 KB used in 15,000 keywords: a 1.5 GB document
// from 460 KB.
std::string WmsKeywordBomb() {
    return EntityDoctype("WMT_MS_Capabilities", 100000) +
           "<WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name><Title>t</Title><KeywordList>" +
           Repeat("<Keyword>&big;</Keyword>", 15000) +
           "</KeywordList></Service><Capability><Layer><Title>a</Title></Layer></Capability></WMT_MS_Capabilities>\n";
}

// The same through attribute values, which no element text limit sees.
std::string WmsAttributeBomb() {
    return EntityDoctype("WMT_MS_Capabilities", 100000) +
           "<WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name><Title>t</Title><KeywordList>" +
           Repeat("<Keyword vocabulary=\"&big;\">k</Keyword>", 15000) +
           "</KeywordList></Service><Capability><Layer><Title>a</Title></Layer></Capability></WMT_MS_Capabilities>\n";
}

// A 1 MB entity used 49,999 times: under the count of expansions and under
// the text limit of one element, 50 GB in all.
std::string WcsLargeEntityBomb() {
    return EntityDoctype("WCS_Capabilities", 1 << 20) +
           "<WCS_Capabilities version=\"1.0.0\"><Service><name>n</name><label>l</label><keywords>" +
           Repeat("<keyword>&big;</keyword>", 49999) + "</keywords></Service></WCS_Capabilities>\n";
}

std::string WcsDescribeBomb() {
    return EntityDoctype("CoverageDescription", 100000) +
           "<CoverageDescription version=\"1.0.0\">" +
           Repeat("<CoverageOffering><name>c</name><description>&big;</description></CoverageOffering>", 15000) +
           "</CoverageDescription>\n";
}

std::string Nested(const std::string& open, const std::string& inner, const std::string& close, int depth) {
    return open + Repeat(inner, depth) + Repeat("</" + inner.substr(1), depth) + close;
}

const int kDeep = 200000;

std::string WmsDeepLayers(int depth) {
    return Nested("<?xml version=\"1.0\"?>\n<WMT_MS_Capabilities version=\"1.1.1\"><Capability>", "<Layer>",
                  "</Capability></WMT_MS_Capabilities>\n", depth);
}

std::string WcsDeepUnknown(int depth) {
    return Nested("<?xml version=\"1.0\"?>\n<WCS_Capabilities version=\"1.0.0\"><Service>", "<a>",
                  "<name>n</name></Service></WCS_Capabilities>\n", depth);
}

std::string WcsDescribeDeep(int depth) {
    return Nested("<?xml version=\"1.0\"?>\n<CoverageDescription version=\"1.0.0\"><CoverageOffering>", "<a>",
                  "<name>c</name></CoverageOffering></CoverageDescription>\n", depth);
}

const char* kExpansionError = "Error: XML entity expansion exceeds the limit for this document";
const char* kDepthError = "Error: XML elements are nested deeper than 2048 levels";

// How each request is made from a file or from the server, how it is first
// filled from a good document, and what the object shows when it holds nothing.
struct Request {
    const char* name;
    std::string create, good, fromFile, fromServer, afterFailure, empty;
};

const Request kWmsCaps{"wms capabilities",
                       "o = obj_new('ZOLnetOGCWMS')",
                       "n = o->getcapabilities(from_file=" + ZolQ(Fixture("wms_111.xml")) + ")",
                       "n = o->getcapabilities(from_file=%F)",
                       "o->parseurl, %U & n = o->getcapabilities()",
                       "print, 'HELD', o->getlayers()",
                       "HELD       0"};
const Request kWcsCaps{"wcs capabilities",
                       "o = obj_new('ZOLnetOGCWCS')",
                       "n = o->getcapabilities(from_file=" + ZolQ(Fixture("caps_three.xml")) + ")",
                       "n = o->getcapabilities(from_file=%F)",
                       "o->parseurl, %U & n = o->getcapabilities()",
                       "b = o->getcoverageofferingbriefs(count=c) & print, 'HELD', c",
                       "HELD           0"};
const Request kWcsDescribe{"wcs describe coverage",
                           "o = obj_new('ZOLnetOGCWCS')",
                           "n = o->describecoverage(from_file=" + ZolQ(Fixture("describe_two.xml")) + ")",
                           "n = o->describecoverage(from_file=%F)",
                           "o->parseurl, %U & n = o->describecoverage(names='c')",
                           "x = o->getcoverageoffering()",
                           "No coverage offerings are available"};

struct Case {
    const char* what;
    const Request* request;
    std::string document;
    const char* error;
};

class OgcHostile : public ::testing::Test {
protected:
    void SetUp() override {
        m_nginx.AddLocations("    location /ows/ { types { } default_type text/xml; }\n");
        ASSERT_TRUE(m_nginx.Start()) << m_nginx.Log();
        mkdir((m_nginx.Root() + "/ows").c_str(), 0755);
    }

    static std::string Fill(std::string text, const std::string& key, const std::string& value) {
        size_t at = text.find(key);
        return at == std::string::npos ? text : text.replace(at, key.size(), value);
    }

    // Runs the request on the document from a file and from the server, each
    // after a good document filled the object; expects `error` (or success
    // when empty) and then the object's empty state.
    void Check(const Request& r, const std::string& doc, const char* error) {
        nftest::WriteFile(m_dir.File("doc.xml"), doc);
        nftest::WriteFile(m_nginx.Root() + "/ows/doc.xml", doc);
        for (bool server : {false, true}) {
            SCOPED_TRACE(server ? "from the server" : "from a file");
            std::string request = server ? Fill(r.fromServer, "%U", ZolQ(m_nginx.Url("/ows/doc.xml?SERVICE=X")))
                                         : Fill(r.fromFile, "%F", ZolQ(m_dir.File("doc.xml")));
            e2e::Ran ran = e2e::RunZolLines(r.create + "\n" + r.good + "\n" + request + " & print, 'PARSED'\n" +
                                                r.afterFailure + "\n",
                                            m_dir.Path());
            if (!error) {
                EXPECT_NE(ran.out.find("PARSED"), std::string::npos) << ran.out;
                continue;
            }
            EXPECT_NE(ran.out.find(error), std::string::npos) << ran.out.substr(0, 2000);
            EXPECT_EQ(ran.out.find("PARSED"), std::string::npos) << ran.out.substr(0, 2000);
            EXPECT_NE(ran.out.find(r.empty), std::string::npos) << ran.out.substr(0, 2000);
        }
    }

    nftest::NginxServer m_nginx;
    nftest::TempDir m_dir;
};

TEST_F(OgcHostile, ExpansionAndNestingBeyondTheBoundsAreRefused) {
    const Case cases[] = {
        {"keyword bomb", &kWmsCaps, WmsKeywordBomb(), kExpansionError},
        {"attribute bomb", &kWmsCaps, WmsAttributeBomb(), kExpansionError},
        {"deep layers", &kWmsCaps, WmsDeepLayers(kDeep), kDepthError},
        {"large entity", &kWcsCaps, WcsLargeEntityBomb(), kExpansionError},
        {"deep unknown elements", &kWcsCaps, WcsDeepUnknown(kDeep), kDepthError},
        {"offering bomb", &kWcsDescribe, WcsDescribeBomb(), kExpansionError},
        {"deep offering", &kWcsDescribe, WcsDescribeDeep(kDeep), kDepthError},
        // the root and Service count: 2046 more is the limit
        {"one level too deep", &kWcsCaps, WcsDeepUnknown(2047), kDepthError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request->name) + ": " + c.what);
        Check(*c.request, c.document, c.error);
    }
}

// Documents inside the bounds still parse: entities used a few times, and
// nesting right at the limit.
TEST_F(OgcHostile, DocumentsWithinTheBoundsParse) {
    std::string entities =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE WMT_MS_Capabilities [<!ENTITY org \"Example Mapping Organisation\">]>\n"
        "<WMT_MS_Capabilities version=\"1.1.1\"><Service><Name>OGC:WMS</Name><Title>&org;</Title><KeywordList>" +
        Repeat("<Keyword>&org;</Keyword>", 20) +
        "</KeywordList></Service><Capability><Layer><Title>&org;</Title></Layer></Capability></WMT_MS_Capabilities>\n";
    Check(kWmsCaps, entities, nullptr);
    Check(kWcsCaps, WcsDeepUnknown(2046), nullptr);
}

}  // namespace
