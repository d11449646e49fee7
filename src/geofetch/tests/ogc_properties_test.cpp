// Properties of both OGC classes: defaults after INIT, every keyword set and
// read back, headers, callback data, numbers beyond 16 bits, failed INITs,
// PARSEURL.
#include <string>

#include "ogc_lang.h"
#include "ogctest.h"

using nftest::Outcome;
using ogctest::OgcLang;

namespace {

// What differs between the two classes, so that each test body below is written once and runs for
// both.
struct Kind {
    const char* cls;
    const char* store;  // "wcs" / "wms"
    const char* file2;  // describe coverage / map keyword
    const char* file3;  // coverage / feature information keyword
    const char* names[3];
    const char* versionKw;
    const char* version;
};

// The names are the base names of the default answer files, in the order capabilities, file2,
// file3. They carry no extension; one is added from the type of the answer.
const Kind kKinds[] = {
    {"ZOLnetOGCWCS", "wcs", "DESCRIBE_COVERAGE_FILENAME", "COVERAGE_FILENAME", {"cap", "descov", "cov"},
     "WCS_VERSION", "1.0.0"},
    {"ZOLnetOGCWMS", "wms", "MAP_FILENAME", "FEATURE_INFO_FILENAME", {"cap", "map", "feature"}, "WMS_VERSION",
     "1.1.1"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Kind.
// A failing test then shows the class name instead of the bytes of the struct.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.cls; }

class OgcProperties : public OgcLang, public ::testing::WithParamInterface<Kind> {
protected:
    // The keywords are pasted straight after the class name, so they must begin with a comma: ",
    // timeout=36000" gives obj_new('ZOLnetOGCWCS', timeout=36000). The object always lands in the
    // variable o, which Prop reads.
    std::string New(const std::string& keywords = "") {
        return std::string("o = obj_new('") + GetParam().cls + "'" + keywords + ")";
    }
    // "type:value" of one property.
    std::string Prop(const std::string& kw) {
        // The type code comes first so that a value of the right text but the wrong type fails: 7
        // is a string, 3 a long, 2 a short integer. Array elements are trimmed and joined with
        // commas, so a long array of 4 and 5 reads "3:4,5".
        return Ok("o->getproperty, " + kw + "=v & print, strtrim(string(size(v, /type)), 2) + ':' + "
                  "strjoin(strtrim(string(v), 2), ',')");
    }
};

TEST_P(OgcProperties, DefaultsAfterInit) {
    const Kind& k = GetParam();
    Ok(New());
    std::string store = Store(k.store);
    EXPECT_EQ(Prop("CAPABILITIES_FILENAME"), "7:" + store + "/" + k.names[0] + "\n");
    EXPECT_EQ(Prop(k.file2), "7:" + store + "/" + k.names[1] + "\n");
    EXPECT_EQ(Prop(k.file3), "7:" + store + "/" + k.names[2] + "\n");
    // The store directory is already there although no request has been made.
    EXPECT_TRUE(nftest::FileExists(store));
    EXPECT_EQ(Prop(k.versionKw), std::string("7:") + k.version + "\n");
    ZOL_STRING* root = ZOL_SysvDirFunc();
    // The string carries its own length, so the expected path is built from slen and not from a
    // terminator.
    EXPECT_EQ(Prop("SSL_CERTIFICATE_FILE"),
              "7:" + std::string(root->s, static_cast<size_t>(root->slen)) + "/bin/bin.linux.x86_64/ca-bundle.crt\n");
    // Ports are strings while timeouts and switches are longs. Callback data that was never set
    // reads as the short integer 0, not as an empty string.
    const char* defaults[][2] = {
        {"URL_SCHEME", "7:http"},   {"URL_PORT", "7:80"},       {"PROXY_PORT", "7:80"},
        {"URL_HOSTNAME", "7:"},     {"URL_PATH", "7:"},         {"URL_QUERY_PREFIX", "7:"},
        {"URL_QUERY_SUFFIX", "7:"}, {"USERNAME", "7:"},         {"PROXY_USERNAME", "7:"},
        {"PROXY_HOSTNAME", "7:"},   {"CALLBACK_FUNCTION", "7:"}, {"HEADERS", "7:"},
        {"AUTHENTICATION", "3:3"},  {"PROXY_AUTHENTICATION", "3:3"}, {"ENCODE", "3:0"},
        {"VERBOSE", "3:0"},         {"SSL_VERIFY_PEER", "3:1"}, {"SSL_VERIFY_HOST", "3:1"},
        {"CONNECT_TIMEOUT", "3:180"}, {"TIMEOUT", "3:1800"},    {"CALLBACK_DATA", "2:0"},
        {"LAST_FILE", "7:"},        {"CONTENT_TYPE", "7:"},     {"RESPONSE_HEADER", "7:"},
    };
    for (auto& d : defaults) EXPECT_EQ(Prop(d[0]), std::string(d[1]) + "\n") << d[0];
}

TEST_P(OgcProperties, EveryKeywordSetAndReadBack) {
    const Kind& k = GetParam();
    // The assignment as SETPROPERTY takes it, the keyword to read back, and the expected
    // "type:value".
    struct Row {
        std::string set, get, want;
    };
    // Some values come back changed: ports given as numbers return as strings, and VERBOSE=5
    // returns as 1. CONNECT_TIMEOUT=70000 needs more than 16 bits, which would leave 70000 - 65536
    // = 4464.
    const Row rows[] = {
        {"CALLBACK_FUNCTION='cb'", "CALLBACK_FUNCTION", "7:cb"},
        {"CALLBACK_DATA=[4,5]", "CALLBACK_DATA", "3:4,5"},
        {"URL_SCHEME='https'", "URL_SCHEME", "7:https"},
        {"URL_HOSTNAME='h.example'", "URL_HOSTNAME", "7:h.example"},
        {"URL_PORT=8080", "URL_PORT", "7:8080"},
        {"PROXY_HOSTNAME='proxy'", "PROXY_HOSTNAME", "7:proxy"},
        {"PROXY_PORT=3128", "PROXY_PORT", "7:3128"},
        {"URL_PATH='/ows'", "URL_PATH", "7:/ows"},
        {"URL_QUERY_PREFIX='map=a'", "URL_QUERY_PREFIX", "7:map=a"},
        {"URL_QUERY_SUFFIX='x=1'", "URL_QUERY_SUFFIX", "7:x=1"},
        {"CAPABILITIES_FILENAME='c1'", "CAPABILITIES_FILENAME", "7:c1"},
        {std::string(k.file2) + "='f2'", k.file2, "7:f2"},
        {std::string(k.file3) + "='f3'", k.file3, "7:f3"},
        {"ENCODE=2", "ENCODE", "3:2"},
        {"TIMEOUT=36000", "TIMEOUT", "3:36000"},
        {"CONNECT_TIMEOUT=70000", "CONNECT_TIMEOUT", "3:70000"},
        {std::string(k.versionKw) + "='1.3.0'", k.versionKw, "7:1.3.0"},
        {"USERNAME='ana'", "USERNAME", "7:ana"},
        {"AUTHENTICATION=1", "AUTHENTICATION", "3:1"},
        {"PROXY_AUTHENTICATION=2", "PROXY_AUTHENTICATION", "3:2"},
        {"PROXY_USERNAME='pu'", "PROXY_USERNAME", "7:pu"},
        {"VERBOSE=5", "VERBOSE", "3:1"},
        {"SSL_VERIFY_PEER=0", "SSL_VERIFY_PEER", "3:0"},
        {"SSL_VERIFY_HOST=0", "SSL_VERIFY_HOST", "3:0"},
        {"SSL_CERTIFICATE_FILE='/etc/ca.crt'", "SSL_CERTIFICATE_FILE", "7:/etc/ca.crt"},
        // 16 bits would make this 0: inheritance or authentication taken as off
        {"TIMEOUT=65537", "TIMEOUT", "3:65537"},
    };
    // One object takes all the rows in turn, so earlier settings stay in force; each value is read
    // back before the next row is applied.
    Ok(New());
    for (const Row& r : rows) {
        Ok("o->setproperty, " + r.set);
        EXPECT_EQ(Prop(r.get), r.want + "\n") << r.set;
    }
    // the same through INIT
    Ok(New(", timeout=36000, url_port=8080, " + std::string(k.versionKw) + "='9'"));
    EXPECT_EQ(Prop("TIMEOUT"), "3:36000\n");
    EXPECT_EQ(Prop("URL_PORT"), "7:8080\n");
    EXPECT_EQ(Prop(k.versionKw), "7:9\n");
    // passwords cannot be read back, in no way
    Ok("o->setproperty, password='pw', proxy_password='ppw'");
    Fails("o->getproperty, password=p", "PASSWORD");
    Fails("o->getproperty, proxy_password=p", "PROXY_PASSWORD");
    // Picks a field by its position, which would get round the property keywords if it worked from
    // outside the object.
    Fails("print, o.(1)", "");
}

// Setting HEADERS appends to the list and an empty string clears it. An array that starts with an
// empty string clears it too, and its remaining elements are not added: after 'A: 1', setting ['',
// 'B: 2'] leaves nothing.
TEST_P(OgcProperties, Headers) {
    Ok(New());
    Ok("o->setproperty, headers='A: 1'");
    Ok("o->setproperty, headers=['B: 2', 'C: 3']");
    EXPECT_EQ(Prop("HEADERS"), "7:A: 1,B: 2,C: 3\n");
    Ok("o->setproperty, headers=''");
    EXPECT_EQ(Prop("HEADERS"), "7:\n");
    Ok("o->setproperty, headers='A: 1' & o->setproperty, headers=['', 'B: 2']");
    // Zero dimensions means a scalar: an empty list reads as one empty string and not as an array
    // of one element.
    EXPECT_EQ(Ok("o->getproperty, headers=h & print, size(h, /n_dimensions), '|' + h + '|'"), "           0||\n");
    Ok("o->setproperty, headers=[12, 345]");
    // Numbers are accepted and converted to strings. The list was empty before, so only these two
    // are in it.
    EXPECT_EQ(Prop("HEADERS"), "7:12,345\n");
}

// Headers set before a request are gone after it, while the content type, response header and file
// name of the answer can then be read.
TEST_P(OgcProperties, HeadersServeOneRequest) {
    std::unique_ptr<nftest::NginxServer> nginx(
        ogctest::StartCannedNginx({{"caps", "text/xml"}}, {"caps_three.xml", "wms_130.xml"}));
    ASSERT_TRUE(nginx);
    Ok(New());
    // The second letter of the store name tells the classes apart, 'c' in "wcs" and 'm' in "wms",
    // and picks a document of the matching service.
    Ok("o->parseurl, " + Q(nginx->Url(GetParam().store[1] == 'c' ? "/caps/caps_three.xml?SERVICE=WCS"
                                                                   : "/caps/wms_130.xml?SERVICE=WMS")));
    Ok("o->setproperty, headers='X-One: 1' & o->setproperty, headers='X-Two: 2'");
    Ok("n = o->getcapabilities()");
    EXPECT_EQ(Prop("HEADERS"), "7:\n");
    // Only the subtype of text/xml is kept, and the same word becomes the extension that turns the
    // default name cap into cap.xml.
    EXPECT_EQ(Prop("CONTENT_TYPE"), "7:xml\n");
    EXPECT_NE(Prop("RESPONSE_HEADER").find("200 OK"), std::string::npos);
    EXPECT_EQ(Prop("LAST_FILE"), "7:" + Store(GetParam().store) + "/cap.xml\n");
}

// Callback data may be of any type, and a new value replaces the old one whatever its type: here a
// structure gives way to a string.
TEST_P(OgcProperties, CallbackData) {
    Ok(New(", callback_data={a:1}"));
    Ok("o->setproperty, callback_data='second'");
    EXPECT_EQ(Prop("CALLBACK_DATA"), "7:second\n");
    // undefined: the data goes, reading gives 0
    Ok("o->setproperty, callback_data=undefined_variable");
    EXPECT_EQ(Prop("CALLBACK_DATA"), "2:0\n");
    // data freed behind the object's back: the variable is left alone
    Ok("o->setproperty, callback_data=5 & ptr_free, ptr_valid()");
    // ptr_valid() without arguments lists every heap pointer, so the ptr_free before this also
    // released the one holding the object's data. GETPROPERTY has to notice that and leave v as it
    // was.
    EXPECT_EQ(Ok("v = 'kept' & o->getproperty, callback_data=v & print, v"), "kept\n");
    // Setting new data and destroying the object must both still work after its earlier data was
    // freed from outside.
    Ok("o->setproperty, callback_data=6 & obj_destroy, o");
}

// INIT fails in two ways. A value libcurl's side rejects prints a CCurlException, the statement
// itself succeeds and o is a null object; an unknown keyword or a wrong type stops the statement
// with an error.
TEST_P(OgcProperties, FailedInitsAreCleanedUp) {
    Outcome r = Exec(New(", authentication=7"));
    EXPECT_EQ(r.rc, 0) << r.err;
    EXPECT_NE(r.out.find("CCurlException:"), std::string::npos) << r.out;
    EXPECT_EQ(Ok("print, obj_valid(o)"), "   0\n");
    Fails(New(", BOGUS=1"), "BOGUS");
    Fails(New(", timeout=[1,2]"), "must be a scalar");
    Fails(New(", callback_function=5"), "String expression required");
    // nothing of these is left behind: AddressSanitizer's leak check at exit
}

// The SERVICE pair splits the query: what stands before it becomes the prefix, what follows it the
// suffix, and the pair itself is in neither. The path loses its leading slash. Both classes run
// this, so the WCS class takes a URL with SERVICE=WMS as well.
TEST_P(OgcProperties, ParseUrl) {
    Ok(New());
    Ok("o->parseurl, 'http://h.example:8081/cgi/ms?map=/m/a.map&SERVICE=WMS&x=1'");
    EXPECT_EQ(Prop("URL_HOSTNAME"), "7:h.example\n");
    EXPECT_EQ(Prop("URL_PORT"), "7:8081\n");
    EXPECT_EQ(Prop("URL_PATH"), "7:cgi/ms\n");
    EXPECT_EQ(Prop("URL_QUERY_PREFIX"), "7:map=/m/a.map\n");
    EXPECT_EQ(Prop("URL_QUERY_SUFFIX"), "7:x=1\n");
    // This URL has no query, hence no SERVICE pair to split at, and is refused.
    Fails("o->parseurl, 'http://h.example/ows'", "CCurlException:");
    Fails("o->parseurl, 5", "String expression required");
}

// The store name becomes the last part of the test name, as in Both/OgcProperties.Headers/wcs, so
// one class can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Both, OgcProperties, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.store); });

}  // namespace
