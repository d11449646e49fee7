// The base client's URL split and content types, and the SAX handler base:
// text helpers, version checks and text that arrives in pieces.
#include <gtest/gtest.h>

#include <xercesc/util/PlatformUtils.hpp>

#include <cstring>

#include "geofetch/COgcWcs.h"
#include "geofetch/OgcWcsSax.h"
#include "ogctest.h"
#include "servers.h"

using namespace ogctest;
using nftest::Thrown;
using V = std::vector<std::string>;

namespace {

// Normalises a content type without any transfer: the raw header is put where a response would
// leave it, then the parse step runs alone.
struct ContentTypeProbe : COgcBase {
    std::string Parse(const char* header) {
        // One probe serves all cases, so what the previous header left behind has to go first.
        CurlResponseReset();
        CurlStringHandler(&m_pszRspHdrContentType, header);
        CurlHttpParseContentType();
        return S(CurlGetRspContentType());
    }
};

// Attributes of an element: local name, value pairs.
class Attrs : public xercesc::Attributes {
public:
    using List = std::vector<std::pair<std::u16string, std::u16string>>;
    Attrs() = default;
    explicit Attrs(List a) : m_a(std::move(a)) {}
    XMLSize_t getLength() const override { return m_a.size(); }
    const XMLCh* getURI(const XMLSize_t) const override { return u""; }
    const XMLCh* getLocalName(const XMLSize_t i) const override { return m_a[i].first.c_str(); }
    // Returns the local name, so these attributes carry no prefix; code that looked for
    // "xlink:href" would not find it here.
    const XMLCh* getQName(const XMLSize_t i) const override { return m_a[i].first.c_str(); }
    const XMLCh* getType(const XMLSize_t) const override { return u"CDATA"; }
    const XMLCh* getValue(const XMLSize_t i) const override { return m_a[i].second.c_str(); }
    // The lookups by name all report "not found". A handler under test must walk the attributes by
    // number and compare local names, as FindAttribute is described to do.
    bool getIndex(const XMLCh* const, const XMLCh* const, XMLSize_t&) const override { return false; }
    int getIndex(const XMLCh* const, const XMLCh* const) const override { return -1; }
    bool getIndex(const XMLCh* const, XMLSize_t&) const override { return false; }
    int getIndex(const XMLCh* const) const override { return -1; }
    const XMLCh* getType(const XMLCh* const, const XMLCh* const) const override { return nullptr; }
    const XMLCh* getType(const XMLCh* const) const override { return nullptr; }
    const XMLCh* getValue(const XMLCh* const, const XMLCh* const) const override { return nullptr; }
    const XMLCh* getValue(const XMLCh* const) const override { return nullptr; }

private:
    List m_a;
};

// Starts the XML platform before the first test, since some tests use handlers and Xerces types
// without going through OgcBaseParse.
class XmlPlatform : public ::testing::Environment {
public:
    void SetUp() override {
        xercesc::XMLPlatformUtils::Initialize();
        // Tells the base client that the platform is already up, as a first parse would have done.
        g_iOgcBaseSaxInitialized = 1;
    }
};
// Registration happens while globals are initialised, before the tests run. GoogleTest takes
// ownership of the environment, so it is not deleted here.
const auto* const g_platform = ::testing::AddGlobalTestEnvironment(new XmlPlatform);

// The smallest handler that can run the WMS version check in a real parse. It works with a WCS
// client because its base accepts any COgcBase.
struct WmsRoot : COgcWmsSaxHelper {
    using COgcWmsSaxHelper::COgcWmsSaxHelper;
    void startElement(const XMLCh* const, const XMLCh* const, const XMLCh* const,
                      const xercesc::Attributes& attrs) override {
        // Only the root carries the version; checking a child element too would raise the error
        // for a missing version.
        if (!m_bSeen) HandleVersion(attrs);
        m_bSeen = true;
    }
    void DeliverText(char*) override {}
    bool m_bSeen = false;
};

// Writable copy of a literal: the text helpers take char* and may cut the text in place, which
// must not happen to a literal.
struct Buffer {
    char* p;
    explicit Buffer(const char* s) : p(new char[strlen(s) + 1]) { strcpy(p, s); }
    ~Buffer() { delete[] p; }
};

}  // namespace

// Pairs other than SERVICE, REQUEST and VERSION are kept and split at the last of those three
// keys. In the fifth case x=1 and y=2 stand before Version and become the prefix "x=1&y=2", while
// z=3 follows it and becomes the suffix. With none of the keys, everything is suffix. The keys
// match without case, and an empty pair keeps its ampersand, as in "a=1&".
TEST(OgcBaseParseUrl, PrefixAndSuffix) {
    struct Case {
        const char* url;
        const char* prefix;
        const char* suffix;
    } cases[] = {
        {"http://h/ows?SERVICE=WCS&map=a&REQUEST=GetCapabilities&VERSION=1.0.0&x=1", "map=a", "x=1"},
        {"http://h/ows?service=WCS", "<null>", "<null>"},
        {"http://h/ows?a=1&b=2", "<null>", "a=1&b=2"},
        {"http://h/ows?", "<null>", "<null>"},
        {"http://h/ows?Service=WMS&x=1&Request=GetMap&y=2&Version=1.1.1&z=3", "x=1&y=2", "z=3"},
        {"http://h:8080/cgi/mapserv?map=/m/x.map&SERVICE=WCS", "map=/m/x.map", "<null>"},
        {"http://h/ows?a=1&&service=WCS&b=2", "a=1&", "b=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        COgcBase b;
        b.OgcBaseParseURL(c.url);
        EXPECT_EQ(S(b.CurlGetQueryPrefix()), c.prefix);
        EXPECT_EQ(S(b.CurlGetQuerySuffix()), c.suffix);
    }
    COgcBase b;
    b.OgcBaseParseURL("http://127.0.0.1:8080/cgi-bin/mapserv?map=x&SERVICE=WCS");
    EXPECT_EQ(S(b.CurlGetHost()), "127.0.0.1");
    EXPECT_EQ(S(b.CurlGetPort()), "8080");
    // The path is stored without its leading slash.
    EXPECT_EQ(S(b.CurlGetPath()), "cgi-bin/mapserv");
    EXPECT_EQ(Thrown([&] { b.OgcBaseParseURL("http://h/ows"); }),
              "Error: url does not contain a ? cannot locate a path in url.");
    // a prefix or suffix that would be cut sends another request: refused
    std::string longSuffix = "http://h/ows?SERVICE=WCS&x=" + std::string(1100, 'v');
    // The URL has 1127 characters, well within the 4096 bytes of the request buffer, so the
    // refusal comes from the smaller room for the suffix.
    EXPECT_EQ(Thrown([&] { b.OgcBaseParseURL(longSuffix.c_str()); }), "Error: Request url is too long.");
    std::string longPrefix = "http://h/ows?x=" + std::string(1100, 'v') + "&SERVICE=WCS";
    EXPECT_EQ(Thrown([&] { b.OgcBaseParseURL(longPrefix.c_str()); }), "Error: Request url is too long.");
}

// Parameters after the semicolon are dropped, and a type that ends in xml gives "xml" even if it
// also mentions xhtml; only plain application/xhtml becomes "html". The case of the header
// survives, "text/XML" giving "XML", so code that compares the result must ignore case.
TEST(OgcBaseContentType, Normalised) {
    struct Case {
        const char* header;
        const char* parsed;
    } cases[] = {
        {"application/vnd.ogc.se_xml", "xml"}, {"text/xml; charset=UTF-8", "xml"}, {"text/XML", "XML"},
        {"application/xhtml+xml", "xml"},      {"text/html", "html"},               {"application/xhtml", "html"},
        {"image/png", "png"},                  {"image/tiff", "tiff"},              {"image/svg+xml", "xml"},
    };
    ContentTypeProbe p;
    for (const Case& c : cases) EXPECT_EQ(p.Parse(c.header), c.parsed) << c.header;
}

// Only the value of the FORMAT key counts: COVERAGE=xml with FORMAT=png is no XML. The key matches
// without case, GML is taken as XML, and an escaped plus sign is accepted as %2B or %2b. A query
// without FORMAT gives false.
TEST(OgcBaseFormat, XmlFormatsNamed) {
    struct Case {
        const char* query;
        bool xml;
    } cases[] = {
        {"COVERAGE=a&FORMAT=GTiff", false},
        {"COVERAGE=a&FORMAT=GML", true},
        {"format=application%2Bgml&x=1", true},
        {"FORMAT=image/svg%2bxml", true},
        {"Format=text/XML", true},
        {"COVERAGE=xml&FORMAT=png", false},
        {"COVERAGE=a", false},
    };
    for (const Case& c : cases) EXPECT_EQ(OgcFormatIsXml(c.query), c.xml) << c.query;
}

TEST(OgcBaseChecks, FileExistsAndServerErrors) {
    COgcWcs b;
    nftest::Recorder rec;
    Attach(b, rec);
    nftest::TempDir dir;
    nftest::WriteFile(dir.File("here"), "x");
    EXPECT_EQ(b.OgcBaseFileExistsCheck(dir.File("here").c_str(), "Error: gone."), 0);
    EXPECT_EQ(Thrown([&] { b.OgcBaseFileExistsCheck(dir.File("not").c_str(), "Error: gone."); }),
              "Error: gone.  file: (" + dir.File("not") + ").");
    // Neither error text is set yet, so the check has to return quietly; a throw here would fail
    // the test.
    b.OgcBaseServerErrorCheck();
    b.OgcBaseStringHandler(&b.m_pszExceptionReport, "r");
    EXPECT_EQ(Thrown([&] { b.OgcBaseServerErrorCheck(); }),
              "Error: Remote OGC server returned a exception report: (r).");
    // The exception report "r" is still set, so this also fixes the order: with both texts
    // present, the service exception is the one thrown.
    b.OgcBaseStringHandler(&b.m_pszSrvException, "s");
    EXPECT_EQ(Thrown([&] { b.OgcBaseServerErrorCheck(); }),
              "Error: Remote OGC server returned a service exception: (s).");
    // The message goes to the status callback as well as into the exception.
    EXPECT_TRUE(rec.Has("Error: Remote OGC server returned a service exception: (s)"));
    // An empty text has to leave a null pointer, since null is what marks an absent value.
    b.OgcBaseStringHandler(&b.m_pszSrvException, "");
    EXPECT_EQ(b.m_pszSrvException, nullptr);
}

TEST(SaxHelper, AppendAndTrim) {
    char* t = nullptr;
    Buffer a("a"), bb("b"), empty("");
    COgcSaxHelper::AppendStrings(&t, a.p, 0, 0);
    COgcSaxHelper::AppendStrings(&t, bb.p, 0, 0);
    // Empty and null texts add nothing, not even a separator; otherwise the result would end in
    // blanks after "a b".
    COgcSaxHelper::AppendStrings(&t, empty.p, 0, 0);
    COgcSaxHelper::AppendStrings(&t, nullptr, 0, 0);
    EXPECT_EQ(S(t), "a b");
    // With comma set, the separator is a comma and a blank, no longer a blank alone.
    COgcSaxHelper::AppendStrings(&t, a.p, 0, 1);
    EXPECT_EQ(S(t), "a b, a");
    delete[] t;
    // The buffer has just been freed; without the reset the next call would append to it.
    t = nullptr;
    // Trimming strips any mix of blanks, commas, CR and LF from the end, so "value ,\r\n" becomes
    // "value". A tab is not in that set and stays.
    Buffer v("value ,\r\n"), tab("value\t");
    COgcSaxHelper::AppendStrings(&t, v.p, 1, 0);
    EXPECT_EQ(S(t), "value");
    delete[] t;
    t = nullptr;
    COgcSaxHelper::AppendStrings(&t, tab.p, 1, 0);
    EXPECT_EQ(S(t), "value\t");
    delete[] t;
}

// Runs of separators count as one, so "a,,b" gives two nodes and leading or trailing separators
// give none.
TEST(SaxHelper, ConcatenatedValuesAndNodes) {
    struct Case {
        const char* text;
        V nodes;
    } cases[] = {
        {"a b,c", {"a", "b", "c"}},
        {"a,,b", {"a", "b"}},
        {"EPSG:4326 , EPSG:32633", {"EPSG:4326", "EPSG:32633"}},
        {"  lone", {"lone"}},
        {"\n\tx\r\n\ty,\n", {"x", "y"}},
        {"x,", {"x"}},
    };
    COgcWcs w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        COgcWcsSaxCapHandler h(&w);
        xNodeStr_t* head = nullptr;
        // The first value joins the current node and does not make one, so a node has to exist
        // before the call.
        COgcSaxHelper::AddStringNode(&head, &h.m_pCurNode);
        Buffer text(c.text);
        h.ParseConcatenatedValues(text.p, 1);
        EXPECT_EQ(Texts(head), c.nodes);
        CCurl::CurlCleanUpStrNodes(&head);
    }
    // a long value is not cut
    COgcWcsSaxCapHandler h(&w);
    xNodeStr_t* head = nullptr;
    COgcSaxHelper::AddStringNode(&head, &h.m_pCurNode);
    // Far longer than a usual reference system name, to catch a fixed-size buffer in the splitting
    // code.
    std::string big(3000, 'z');
    std::string joined = "a " + big;
    h.ParseConcatenatedValues(joined.data(), 1);
    EXPECT_EQ(Texts(head), (V{"a", big}));
    // a list that has nodes grows at its tail when no node is current
    xNodeStr_t* cur = nullptr;
    COgcSaxHelper::AddStringNode(&head, &cur);
    // The list held "a" and the long value, so the new node must be the third; with a null cur it
    // could otherwise have replaced the head.
    EXPECT_EQ(head->next->next, cur);
    CCurl::CurlCleanUpStrNodes(&head);

    // n1 has no text, so the search must step over a null text to reach n2. The nodes live on the
    // stack and point to a literal, so they must not go through the node clean-up.
    xNodeStr_t n2{const_cast<char*>("EPSG:4326"), nullptr}, n1{nullptr, &n2};
    EXPECT_EQ(COgcWmsSaxHelper::CheckStringNode(&n1, "epsg:4326"), 1);
    EXPECT_EQ(COgcWmsSaxHelper::CheckStringNode(&n1, "EPSG:3857"), 0);
    EXPECT_EQ(COgcWmsSaxHelper::CheckStringNode(&n1, nullptr), 0);
}

// Plays the parser by hand, because only then is it certain where the text is cut. The start and
// end events must come in document order, as the handler keeps its section between calls.
TEST(SaxHelper, TextInPieces) {
    COgcWcs w;
    COgcWcsSaxCapHandler h(&w);
    Attrs none, dims(Attrs::List{{u"dimension", u"2"}});
    Attrs href(Attrs::List{{u"href", u"http://x/"}, {u"type", u"simple"}});
    h.startElement(u"", u"Service", u"Service", none);
    h.startElement(u"", u"label", u"label", none);
    // The blank at the end of the piece must survive. If each piece were trimmed on its own, the
    // label would become "Roads& Rails".
    h.characters(u"Roads ", 6);
    h.characters(u"& Rails", 7);
    h.endElement(u"", u"label", u"label");
    // The start event has a prefixed qualified name and the end event does not, so the handler has
    // to go by the local name.
    h.startElement(u"", u"onlineResource", u"xlink:onlineResource", href);
    h.endElement(u"", u"onlineResource", u"onlineResource");
    h.endElement(u"", u"Service", u"Service");
    h.startElement(u"", u"ContentMetadata", u"ContentMetadata", none);
    h.startElement(u"", u"CoverageOfferingBrief", u"CoverageOfferingBrief", none);
    // Three positions for two corners: the first arrives as "-10" and " 40" and becomes pos1, the
    // second becomes pos2, and the third must not be appended to it, or pos2 would no longer be
    // "5".
    for (int i = 0; i < 3; ++i) {
        h.startElement(u"", u"pos", u"gml:pos", dims);
        h.characters(i == 0 ? u"-10" : u"5", i == 0 ? 3 : 1);
        if (i == 0) h.characters(u" 40", 3);
        h.endElement(u"", u"pos", u"gml:pos");
    }
    // text outside any target is ignored
    h.characters(u"stray", 5);
    h.endElement(u"", u"CoverageOfferingBrief", u"CoverageOfferingBrief");
    ASSERT_NE(w.m_pCapSrvSec, nullptr);
    EXPECT_EQ(S(w.m_pCapSrvSec->label), "Roads & Rails");
    EXPECT_EQ(S(w.m_pCapSrvSec->onlineResource), "http://x/");
    ASSERT_NE(w.m_pCOBHead, nullptr);
    EXPECT_EQ(S(w.m_pCOBHead->pos1), "-10 40");
    EXPECT_EQ(S(w.m_pCOBHead->pos2), "5");
    EXPECT_EQ(S(w.m_pCOBHead->dims2), "2");

    // one element's text is capped
    h.startElement(u"", u"CoverageOfferingBrief", u"CoverageOfferingBrief", none);
    // Opens a text target first, since text outside any target is ignored and would not be sure to
    // reach the limit.
    h.startElement(u"", u"name", u"name", none);
    std::u16string chunk(64 * 1024, u'x');
    std::string err = Thrown([&] {
        // Sixteen chunks of 65536 characters make 1048576, exactly kMaxElementText, so the
        // seventeenth is certain to go over.
        for (int i = 0; i < 17; ++i) h.characters(chunk.c_str(), chunk.size());
    });
    EXPECT_EQ(err, "Error: XML element text is longer than 1 MiB.");
}

// An empty expected error means that the parse must succeed. An empty version attribute counts as
// missing, not as unsupported, and DescribeCoverage answers use the same message as the
// capabilities.
TEST(SaxHelper, VersionChecks) {
    struct Case {
        const char* root;
        bool wms;
        const char* error;
    } cases[] = {
        {"<WMT_MS_Capabilities version=\"1.1.1\"/>", true, ""},
        {"<WMS_Capabilities version=\"1.3.0\"/>", true, ""},
        {"<WMS_Capabilities version=\"1.1.0\"/>", true,
         "Error: OGC WMS version number (1.1.0) is not supported. This WMS Client supports OGC WMS version 1.1.1 "
         "and 1.3.0.."},
        {"<WMS_Capabilities/>", true, "Error: The WMS Capabilities Version number attribute is missing.."},
        {"<WMS_Capabilities version=\"\"/>", true, "Error: The WMS Capabilities Version number attribute is missing.."},
        {"<WCS_Capabilities version=\"1.1.0\"/>", false,
         "Error: OGC WCS version number (1.1.0) is not supported. This WCS Client supports OGC WCS version "
         "1.0.0.."},
        {"<CoverageDescription/>", false, "Error: The WCS_Capabilities Version number attribute is missing.."},
    };
    nftest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        nftest::WriteFile(dir.File("doc.xml"), c.root);
        // A fresh client for each case keeps records and error texts of one document out of the
        // next.
        COgcWcs w;
        if (c.wms) {
            // The document goes through the real parser, but the handler has no records to fill,
            // so only the version check can fail.
            WmsRoot h(&w);
            EXPECT_EQ(Thrown([&] { w.OgcBaseParse(&h, dir.File("doc.xml").c_str(), 0, 0); }), c.error);
        } else {
            EXPECT_EQ(Thrown([&] {
                          // Tells <CoverageDescription> from <WCS_Capabilities> by the two letters
                          // after the bracket, "Co" against "WC", to choose the request that reads
                          // such a document.
                          if (c.root[1] == 'C' && c.root[2] == 'o')
                              w.OgcWcsDescribeCoverage(nullptr, 0, dir.File("doc.xml").c_str(), 0, 0);
                          else
                              w.OgcWcsGetCap(dir.File("doc.xml").c_str(), nullptr, 0, 0);
                      }),
                      c.error);
        }
    }
}

TEST(SaxHelper, ParserWarningsAndErrorsAreReported) {
    nftest::TempDir dir;
    // validation errors are reported and the parse completes
    nftest::WriteFile(dir.File("doc.xml"),
                      "<?xml version=\"1.0\"?>\n<!DOCTYPE WCS_Capabilities [<!ELEMENT WCS_Capabilities EMPTY>"
                      "<!ATTLIST WCS_Capabilities version CDATA #REQUIRED>]>\n"
                      "<WCS_Capabilities version=\"1.0.0\"><Service><name>x</name></Service></WCS_Capabilities>");
    // The message store is shared by the tests, and the checks below look at its first entry.
    InfoMessages().clear();
    COgcWcs w;
    nftest::Recorder rec;
    Attach(w, rec);
    // Validation 2 validates against the DTD in any case, while 1 does so only if the document has
    // one. The root is declared EMPTY but has a Service child, which is the error wanted here.
    w.OgcWcsGetCap(dir.File("doc.xml").c_str(), nullptr, 0, 2);
    EXPECT_TRUE(rec.Has("XML DTD validation is on. "));
    // Has to stop the test when it fails, because the next lines read element 0.
    ASSERT_FALSE(InfoMessages().empty());
    EXPECT_EQ(InfoMessages()[0].rfind("Error SAX Parser: Message (", 0), 0u) << InfoMessages()[0];
    EXPECT_NE(InfoMessages()[0].find("), Line (3), Column ("), std::string::npos) << InfoMessages()[0];
    ASSERT_NE(w.OgcWcsGetCapSrvSecPtr(), nullptr);
    // The invalid document was still read in full: a validation error is reported, but the record
    // is kept.
    EXPECT_EQ(S(w.OgcWcsGetCapSrvSecPtr()->name), "x");
    // a document without DTD parses in mode 1
    w.OgcWcsGetCap(Fixture("caps_three.xml").c_str(), nullptr, 1, 1);
    EXPECT_TRUE(rec.Has("XML DTD validation is on, if DTD is present. "));
    EXPECT_TRUE(rec.Has("XML Schema validation is on. "));
    EXPECT_EQ(w.OgcWcsGetCOBCount(), 3);
}
