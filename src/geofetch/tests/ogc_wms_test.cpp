// The WMS object's request methods from language code: documents from files,
// nginx's access log as witness, cgi-mapserver behind fcgiwrap and nginx.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "ogc_lang.h"
#include "ogctest.h"

using nftest::Outcome;
using ogctest::OgcLang;

namespace {

// Five layers: a root without Name, one layer with one bounding box, one
// with three, two without styles; a service without keywords.
const char* kFive =
    "<?xml version=\"1.0\"?>\n<WMS_Capabilities version=\"1.3.0\" updateSequence=\"4\" "
    "xmlns=\"http://www.opengis.net/wms\"><Service><Name>WMS</Name><Title>Five</Title></Service><Capability>"
    "<Layer><Title>Root</Title><CRS>EPSG:4326</CRS>"
    "<Layer><Name>one</Name><Title>One</Title>"
    "<BoundingBox CRS=\"EPSG:4326\" minx=\"1\" miny=\"2\" maxx=\"3\" maxy=\"4\"/></Layer>"
    "<Layer><Name>three</Name><Title>Three</Title>"
    "<BoundingBox CRS=\"EPSG:4326\" minx=\"1\" miny=\"2\" maxx=\"3\" maxy=\"4\"/>"
    "<BoundingBox CRS=\"CRS:84\" minx=\"5\" miny=\"6\" maxx=\"7\" maxy=\"8\"/>"
    "<BoundingBox CRS=\"EPSG:3857\" minx=\"9\" miny=\"10\" maxx=\"11\" maxy=\"12\" resx=\"1\" resy=\"2\"/>"
    "</Layer><Layer><Name>l3</Name><Title>L3</Title></Layer><Layer><Name>l4</Name><Title>L4</Title></Layer>"
    "</Layer></Capability></WMS_Capabilities>\n";

// Every test starts with a new object in the variable m that has no layers yet.
class OgcWms : public OgcLang {
protected:
    void SetUp() override {
        OgcLang::SetUp();
        Ok("m = obj_new('ZOLnetOGCWMS')");
    }
};

// The root counts as a layer with index 0, so the document gives five. Inheritance is switched
// off, which leaves each layer with only what its own element states.
TEST_F(OgcWms, LayersAndTheirEdges) {
    EXPECT_EQ(Ok("k = 9 & print, m->getlayers(count=k), k"), "       0           0\n");
    EXPECT_EQ(Ok("print, m->getcapabilities(from_file=" + Doc("five.xml", kFive) + ", /disable_inheritance)"),
              "       5\n");
    EXPECT_EQ(Ok("print, m->getlayers(number=0, count=k), k"), "       0           0\n");
    // A NUMBER beyond the end is cut to what is left: from index 3 of five layers, asking for 10
    // gives 2.
    EXPECT_EQ(Ok("l = m->getlayers(index=3, number=10, count=k) & print, k, ' ', strjoin(l.name, ',')"),
              "           2 l3,l4\n");
    // Index 5 is the first one refused, since five layers make 0 to 4 valid.
    Fails("l = m->getlayers(index=5)", "Error: Invalid Index keyword value. It is too large.");
    Fails("l = m->getlayers(index=-1)", "Error: Invalid Index keyword value. It is less than zero.");
    Fails("l = m->getlayers(number=-1)", "Error: Invalid Number keyword value. It is less than zero.");
    Ok("l = m->getlayers()");
    // Without INDEX and NUMBER all layers are returned. The variable l is used by the checks that
    // follow until it is fetched again.
    EXPECT_EQ(Ok("print, n_tags(l[0]), n_elements(l)"), "          47           5\n");
    // the root: no Name, no parent, level 1
    EXPECT_EQ(Ok("print, '|' + l[0].name + '|' + l[0].layer + '|' + l[0].parent + '|' + l[0].level + '|' + "
                 "l[0].version + '|' + l[0].update_seq"),
              "||0|-1|1|1.3.0|4\n");
    // no style anywhere: one zeroed structure
    EXPECT_EQ(Ok("print, l[1].num_style, size(l[1].style, /n_dimensions), '|' + l[1].style.name + '|'"),
              "0           0||\n");
    // one and three boxes: three in both, SRS before CRS
    Ok("l = m->getlayers(index=1, number=2)");
    // Fetching layers 1 and 2 together gives both arrays the length of the longer one, three. The
    // num_bounding_box field keeps the true count of 1 for the first layer, whose element 1 is
    // filler with an empty crs; element 2 of the second layer is its real third box.
    EXPECT_EQ(Ok("print, n_elements(l[0].bounding_box), n_elements(l[1].bounding_box), ' ', l[0].num_bounding_box, "
                 "'|' + l[0].bounding_box[1].crs + '|' + l[1].bounding_box[2].crs + '|' + l[1].bounding_box[2].resy"),
              "           3           3 1||EPSG:3857|2\n");
    EXPECT_EQ(Ok("print, strjoin(tag_names(l[0].bounding_box), ',')"), "SRS,CRS,MINX,MINY,MAXX,MAXY,RESX,RESY\n");
    // the service section without keywords
    EXPECT_EQ(Ok("s = m->getservicesection() & print, n_tags(s), ' ', s.num_keyword, ' ', "
                 "size(s.keyword, /n_dimensions), '|' + s.keyword + '|' + s.title"),
              "          23 0            0||Five\n");
}

// The same call without DISABLE_INHERITANCE. The first layer is checked across all its repeated
// parts, one element of each, so a part that is lost or put in the wrong field shows up here.
TEST_F(OgcWms, LayersOfTheFixtureWithInheritance) {
    EXPECT_EQ(Ok("print, m->getcapabilities(from_file=" + Fix("wms_130.xml") + ")"), "       5\n");
    Ok("l = m->getlayers()");
    EXPECT_EQ(Ok("print, l[0].name, '|', strjoin(l[0].crs, ','), '|', l[0].ex_geobbox.west, '|', "
                 "l[0].bounding_box[0].crs, '|', l[0].dimension[0].extent, '|', l[0].attribution.logo_width, '|', "
                 "l[0].authority[0].name, '|', l[0].identifier[0].id, '|', l[0].metadata_url[0].type, '|', "
                 "l[0].style[0].name, '|', l[0].queryable"),
              "first|EPSG:4326,CRS:84|-10|EPSG:4326|2020/2021/P1Y|10|auth|id-1|ISO19115:2003|default|1\n");
    // The keywords come from an array and are joined; max_height is a field of the service
    // section, not of a layer.
    EXPECT_EQ(Ok("s = m->getservicesection() & print, strjoin(s.keyword, ','), '|', s.person, '|', s.max_height"),
              "maps,test|Ana Example|1024\n");
}

// 34000 layers are more than the 32767 a signed 16-bit integer holds, so counts, indexes and
// parent links all have to be wider than that.
TEST_F(OgcWms, CountsBeyond16Bits) {
    std::string doc = Doc("big.xml", ogctest::WmsCaps(34000));
    // HELP prints the type along with the value, which shows that the count is returned as a LONG.
    EXPECT_EQ(Ok("n = m->getcapabilities(from_file=" + doc + ") & help, n"),
              "N               LONG      =        34000\n");
    // From index 33000 there are 34000 - 33000 = 1000 layers left, so element 999 is the last one,
    // l33999. Its EPSG:4000 stands only on the root and has reached it through inheritance.
    EXPECT_EQ(Ok("l = m->getlayers(index=33000, count=k) & print, k, ' ', l[0].name, ' ', l[0].layer, ' ', "
                 "strjoin(l[999].crs, ',')"),
              "        1000 l33000 33000 EPSG:4000\n");
    // inheritance asked off with a value 16 bits would see as 0
    Ok("n = m->getcapabilities(from_file=" + doc + ", disable_inheritance=65536)");
    // Layer 1 has no CRS element of its own, so a count of 0 proves that nothing was inherited.
    // Had only the low 16 bits of 65536 been looked at, the count would be 1.
    EXPECT_EQ(Ok("l = m->getlayers(index=1, number=1) & print, l.num_crs"), "0\n");
}

// The first part checks that bad arguments are caught before a request goes out; the second reads
// what a server sends back. The type of the second location is the one WMS servers use for service
// exceptions.
TEST_F(OgcWms, RequestsAndWhatIsNeverSent) {
    std::unique_ptr<nftest::NginxServer> nginx(ogctest::StartCannedNginx(
        {{"ows", "text/xml"}, {"bad", "application/vnd.ogc.se_xml"}}, {"wms_130.xml", "exception_130.xml"}));
    ASSERT_TRUE(nginx);
    Ok("m->parseurl, " + Q(nginx->Url("/ows/wms_130.xml?SERVICE=WMS")));
    Fails("n = m->getcapabilities(schema_checking=3)", "Error: Schema_Check keyword value is not valid.");
    Fails("n = m->getcapabilities(validation_mode=3)", "Error: Validation_Mode keyword value is not valid.");
    Fails("n = m->getcapabilities(from_url='')", "Error: Passed in FROM_URL is empty.");
    Fails("n = m->getcapabilities(from_file='/no/such.xml')", "Error: Passed in FROM_FILE does not exist:  /no/such.xml");
    Fails("f = m->getmap('')", "Error: Passed in Map argument is empty.");
    Fails("f = m->getmap(5)", "String expression required");
    Fails("f = m->getfeatureinfo('')", "Error: Passed in Feature argument is empty.");
    // The seven refused calls above must have left no trace under /ows/. The log is read before
    // the first request that is meant to succeed.
    std::string log = ogctest::SettledAccessLog(*nginx);
    EXPECT_EQ(ogctest::CountRequests(log, "/ows/"), 0) << log;
    // FROM_URL only: stored, nothing parsed, no layers
    EXPECT_EQ(Ok("print, m->getcapabilities(from_url=" + Q(nginx->Url("/ows/wms_130.xml")) + ")"), "       0\n");
    // FROM_URL alone only stores the document, so the object still has no layers.
    EXPECT_EQ(Ok("print, m->getlayers()"), "       0\n");
    // a service exception
    Ok("m->parseurl, " + Q(nginx->Url("/bad/exception_130.xml?SERVICE=WMS")));
    // The type of the answer marks it as a service exception, so GETMAP must raise an error
    // although the HTTP request itself was answered.
    Outcome r = Exec("f = m->getmap('LAYERS=x&FORMAT=image/png')");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("CCurlException:  Error: Remote OGC server returned a service exception"), std::string::npos)
        << r.err;
}

// Answer files that exist and are not regular files (here FIFOs) are
// refused and kept: named as given before the request, named with the
// extension the answer's type gives them when the body arrives.
TEST_F(OgcWms, AnswerFileThatIsNotARegularFileIsRefusedAndKept) {
    std::unique_ptr<nftest::NginxServer> nginx(
        ogctest::StartCannedNginx({{"png", "image/png"}, {"caps", "text/xml"}}, {"wms_130.xml"}));
    ASSERT_TRUE(nginx);
    // The file has no extension, so its image/png type comes from the configured location, and
    // that type decides the extension of the stored map.
    nftest::WriteFile(nginx->Root() + "/png/map", "PNGDATA");
    const std::string refused = "Error: The response file exists and is not a regular file: ";
    const std::string fifo = Cwd("map.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string getmap = "f = m->getmap('LAYERS=x&FORMAT=image/png')";
    Ok("m->parseurl, " + Q(nginx->Url("/png/map?SERVICE=WMS")));
    // Both names end up at map.png. The first is that path as given and can be refused before the
    // request; the second becomes map.png only once the type of the answer is known.
    for (const std::string& name : {fifo, Cwd("map")}) {
        SCOPED_TRACE(name);
        Ok("m->setproperty, map_filename=" + Q(name));
        Fails(getmap, refused + fifo);
        struct stat st;
        // Checks the node itself after the refusal: it must still be a FIFO, neither removed nor
        // replaced by a regular file.
        ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        // The body must not have been left under the bare name either.
        EXPECT_FALSE(nftest::FileExists(Cwd("map")));
    }
    // a node named as given is no answer file when the answer's type adds an
    // extension: the map goes to map.png, the node stays
    ASSERT_EQ(remove(fifo.c_str()), 0);
    for (const char* kind : {"dir", "fifo"}) {
        SCOPED_TRACE(kind);
        const std::string base = Cwd("map");
        // The kind is compared as a std::string because comparing two char pointers would compare
        // addresses. Either call returns 0 on success.
        ASSERT_EQ(kind == std::string("dir") ? mkdir(base.c_str(), 0755) : mkfifo(base.c_str(), 0644), 0);
        Ok("m->setproperty, map_filename=" + Q(base));
        EXPECT_EQ(Ok("print, m->getmap('LAYERS=x&FORMAT=image/png')"), fifo + "\n");
        EXPECT_EQ(nftest::ReadFile(fifo), "PNGDATA");
        struct stat st;
        ASSERT_EQ(lstat(base.c_str(), &st), 0);
        // S_IFMT masks out the permission bits and leaves the file type, which must be that of the
        // node created above.
        EXPECT_EQ(st.st_mode & S_IFMT, kind == std::string("dir") ? S_IFDIR : S_IFIFO);
        // Both have to go before the next round: an existing node would make mkfifo fail, and a
        // map.png left over would hide a map that was not written.
        ASSERT_EQ(remove(base.c_str()), 0);
        ASSERT_EQ(remove(fifo.c_str()), 0);
    }
    // a regular file of that name is replaced as before
    nftest::WriteFile(fifo, "old");
    // MAP_FILENAME still holds the bare name from the last round of the loop, whose node has been
    // removed, so the answer again goes to map.png.
    EXPECT_EQ(Ok("print, m->getmap('LAYERS=x&FORMAT=image/png')"), fifo + "\n");
    EXPECT_EQ(nftest::ReadFile(fifo), "PNGDATA");
    // capabilities files too
    ASSERT_EQ(mkfifo(Cwd("caps.xml").c_str(), 0644), 0);
    // The refusal must also hold for both ways of fetching capabilities, the ordinary request and
    // FROM_URL.
    Ok("m->parseurl, " + Q(nginx->Url("/caps/wms_130.xml?SERVICE=WMS")));
    Ok("m->setproperty, capabilities_filename=" + Q(Cwd("caps.xml")));
    Fails("n = m->getcapabilities()", refused + Cwd("caps.xml"));
    Fails("n = m->getcapabilities(from_url=" + Q(nginx->Url("/caps/wms_130.xml")) + ")", refused + Cwd("caps.xml"));
    // A refused answer is not parsed either, so there are no layers.
    EXPECT_EQ(Ok("print, m->getlayers()"), "       0\n");
}

// A map with a single point layer. The point at 0 50 lies in the middle of the extent, and the
// layer needs no data file.
const char* kWmsMap =
    "MAP\n  NAME \"wms\"\n  EXTENT -10 40 10 60\n  SIZE 64 32\n  PROJECTION \"init=epsg:4326\" END\n"
    "  WEB\n    METADATA\n      \"wms_title\" \"Test WMS\"\n      \"wms_srs\" \"EPSG:4326\"\n"
    "      \"ows_enable_request\" \"*\"\n    END\n  END\n"
    "  LAYER\n    NAME \"pts\"\n    TYPE POINT\n    STATUS ON\n"
    "    FEATURE POINTS 0 50 END END\n"
    "    CLASS\n      STYLE\n        COLOR 255 0 0\n        SIZE 4\n      END\n    END\n  END\nEND\n";

// Runs the object against a real MapServer that is started once and shared by the tests of this
// class.
class MapServerWmsLang : public OgcLang {
protected:
    static void SetUpTestSuite() {
        OgcLang::SetUpTestSuite();
        s_server = new nftest::MapServer;
        // The map file must be in the server's directory before the test asks for it by that path.
        nftest::WriteFile(s_server->Dir().File("wms.map"), kWmsMap);
        ASSERT_TRUE(ogctest::StartConfiguredMapServer(*s_server)) << s_server->Log();
    }
    static void TearDownTestSuite() {
        // The server goes before the base class ends its suite, and the pointer is cleared so that
        // it does not refer to a deleted server.
        delete s_server;
        s_server = nullptr;
        OgcLang::TearDownTestSuite();
    }
    static nftest::MapServer* s_server;
};

nftest::MapServer* MapServerWmsLang::s_server = nullptr;

TEST_F(MapServerWmsLang, CapabilitiesAndMap) {
    // Asks for version 1.3.0 because the class default is 1.1.1. In 1.3.0 the parameter is CRS
    // instead of SRS, and EPSG:4326 puts latitude first, so the BBOX below reads 40,-10,60,10.
    Ok("m = obj_new('ZOLnetOGCWMS', wms_version='1.3.0')");
    Ok("m->parseurl, " + Q(s_server->Url("/ows?map=" + s_server->Dir().File("wms.map") + "&SERVICE=WMS")));
    // MapServer reports the map itself as the root layer, so the single LAYER of the map file
    // makes two.
    EXPECT_EQ(Ok("print, m->getcapabilities()"), "       2\n");
    // A parent is given as a layer index, and 0 is the root.
    EXPECT_EQ(Ok("l = m->getlayers() & print, l[1].name, ' ', l[1].parent"), "pts 0\n");
    // The default name map gains its extension from the image/png type of the answer.
    EXPECT_EQ(Ok("print, m->getmap('LAYERS=pts&STYLES=&CRS=EPSG:4326&BBOX=40,-10,60,10&WIDTH=16&HEIGHT=8&"
                 "FORMAT=image/png')"),
              Store("wms") + "/map.png\n");
    // An unknown layer makes the server refuse the request, which must end the statement with an
    // error instead of returning a file name.
    Outcome r = Exec("f = m->getmap('LAYERS=nope&STYLES=&CRS=EPSG:4326&BBOX=40,-10,60,10&WIDTH=16&HEIGHT=8&"
                     "FORMAT=image/png')");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("CCurlException: "), std::string::npos) << r.err;
}

}  // namespace
