// The WCS client against cgi-mapserver (behind fcgiwrap and nginx) on loopback.
#include <gtest/gtest.h>

#include <algorithm>

#include "geofetch/COgcWcs.h"
#include "geofetch/COgcWms.h"
#include "ogctest.h"
#include "servers.h"

using namespace ogctest;
using nftest::Thrown;
using V = std::vector<std::string>;

namespace {

// Starts the server with a configuration that lets it read map files from its
// own directory only.
bool StartConfigured(nftest::MapServer& server) {
    const nftest::TempDir& dir = server.Dir();
    std::string pattern;
    // Every byte that is neither a letter, a digit nor a slash gets two backslashes in front, so
    // the path is matched as text and not as an expression: "/tmp/a.b" goes into the file as
    // "/tmp/a\\.b". The cast matters because isalnum is undefined for negative char values, which
    // bytes above 127 can be.
    for (char c : dir.Path())
        pattern += isalnum(static_cast<unsigned char>(c)) || c == '/' ? std::string(1, c) : std::string("\\\\") + c;
    // The "^" and the closing slash tie the pattern to this one directory; without the slash
    // "/tmp/ab" would also admit "/tmp/abc/x.map". The file has to exist before Start is given its
    // name.
    nftest::WriteFile(dir.File("mapserver.conf"),
                      "CONFIG\n  ENV\n    MS_MAP_PATTERN \"^" + pattern + "/\"\n  END\nEND\n");
    return server.Start(dir.File("mapserver.conf"));
}

// Builds one LAYER block. The values are what the describe test expects back: the label is the
// name plus " label", and the lists of reference systems, times and bands come back as separate
// entries. Layers may share a raster, as only the name tells them apart.
std::string Layer(const std::string& name, const std::string& raster) {
    return "  LAYER\n    NAME \"" + name + "\"\n    TYPE RASTER\n    STATUS ON\n    DATA \"" + raster +
           "\"\n    PROJECTION \"init=epsg:4326\" END\n    METADATA\n"
           "      \"wcs_label\" \"" + name + " label\"\n"
           "      \"wcs_srs\" \"EPSG:4326 EPSG:32633\"\n"
           "      \"wcs_timeposition\" \"2020-01-01,2021-01-01\"\n"
           "      \"wcs_rangeset_name\" \"bands\"\n      \"wcs_rangeset_label\" \"Bands\"\n"
           "      \"wcs_rangeset_axes\" \"bands\"\n      \"wcs_rangeset_nullvalue\" \"-9999\"\n"
           "      \"wcs_bands_values\" \"1,2\"\n      \"wcs_bands_name\" \"bands\"\n"
           "      \"wcs_bands_label\" \"bands\"\n"
           "      \"wcs_nativeformat\" \"GTiff\"\n      \"wcs_formats\" \"GTiff\"\n    END\n  END\n";
}

// Runs one server for the whole suite, with one raster and one map file, and gives each test its
// own client and output directory. Tests must therefore leave the server's directory as they find
// it, but may change version or settings of m_w freely.
class MapServerWcs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new nftest::MapServer;
        const nftest::TempDir& dir = s_server->Dir();
        std::string raster = dir.File("r.tif");
        // The corners are given as upper left then lower right, so -10 60 10 40 covers longitude
        // -10 to 10 and latitude 40 to 60. With 64 by 32 cells, one cell is 20/64 = 0.3125 degrees
        // wide and 20/32 = 0.625 high.
        ASSERT_EQ(nftest::RunShell("gdal_create -q -of GTiff -outsize 64 32 -bands 2 -ot Int16 -a_srs EPSG:4326 "
                                   "-a_ullr -10 60 10 40 -a_nodata -9999 '" +
                                   raster + "'"),
                  0);
        // EXTENT takes the minimum corner first, unlike the corner order of gdal_create above, but
        // names the same area. The output format's INT16 mode matches the cell type of the raster,
        // and both layers read that one raster.
        std::string map = "MAP\n  NAME \"test\"\n  EXTENT -10 40 10 60\n  SIZE 64 32\n"
                          "  PROJECTION \"init=epsg:4326\" END\n"
                          "  WEB\n    METADATA\n      \"wcs_label\" \"Test WCS\"\n"
                          "      \"ows_enable_request\" \"*\"\n    END\n  END\n"
                          "  OUTPUTFORMAT\n    NAME \"GTiff\"\n    DRIVER \"GDAL/GTiff\"\n"
                          "    MIMETYPE \"image/tiff\"\n    IMAGEMODE INT16\n    EXTENSION \"tif\"\n  END\n" +
                          Layer("elev", raster) + Layer("temp", raster) + "END\n";
        // The map has to lie in the server's own directory, the only place the pattern written by
        // StartConfigured admits.
        nftest::WriteFile(dir.File("test.map"), map);
        ASSERT_TRUE(StartConfigured(*s_server)) << s_server->Log();
    }
    static void TearDownTestSuite() {
        // Tests reach the server through the static pointer, so it can go only after the last of
        // them; deleting null is harmless if set-up never got as far as creating it.
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override {
        Attach(m_w, m_rec);
        UseDir(m_w, m_dir);
        // the map file stands before SERVICE=, so it is sent before the request's own query
        m_w.OgcBaseParseURL(
            s_server->Url("/ows?map=" + s_server->Dir().File("test.map") + "&SERVICE=WCS&VERSION=1.0.0").c_str());
    }

    // Static because SetUpTestSuite has no fixture object to store it in.
    static nftest::MapServer* s_server;
    // Declared before the client and so destroyed after it: the directory is still there while the
    // client is torn down.
    nftest::TempDir m_dir;
    COgcWcs m_w;
    nftest::Recorder m_rec;
};

nftest::MapServer* MapServerWcs::s_server = nullptr;

}  // namespace

TEST_F(MapServerWcs, Capabilities) {
    // Only what stands before SERVICE= is kept as the prefix; SERVICE and VERSION are not part of
    // it. Without the prefix the server would not know which map to open.
    EXPECT_EQ(S(m_w.CurlGetQueryPrefix()), "map=" + s_server->Dir().File("test.map"));
    m_w.OgcWcsGetCap(nullptr, nullptr, 0, 0);
    ASSERT_NE(m_w.OgcWcsGetCapSrvSecPtr(), nullptr);
    EXPECT_EQ(S(m_w.OgcWcsGetCapSrvSecPtr()->name), "MapServer WCS");
    EXPECT_EQ(S(m_w.OgcWcsGetCapSrvSecPtr()->label), "Test WCS");
    // Fatal on purpose, since the loop below takes exactly two entries and reads through the
    // pointers it gets.
    ASSERT_EQ(m_w.OgcWcsGetCOBCount(), 2);
    for (const char* name : {"elev", "temp"}) {
        // Each call moves on to the next entry, so the expected names follow the order of the
        // layers in the map file.
        WcsCoverageBrief* b = m_w.OgcWcsGetNextCOB();
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(S(b->name), name);
        EXPECT_EQ(S(b->label), std::string(name) + " label");
        // CRS84 puts longitude first, hence "-10 40" for the lower corner and "10 60" for the
        // upper one.
        EXPECT_EQ(S(b->srsName), "urn:ogc:def:crs:OGC:1.3:CRS84");
        EXPECT_EQ(S(b->pos1), "-10 40");
        EXPECT_EQ(S(b->pos2), "10 60");
        EXPECT_EQ(S(b->timePos1), "2020-01-01");
        EXPECT_EQ(S(b->timePos2), "2021-01-01");
    }
}

TEST_F(MapServerWcs, DescribeCoverageOfBoth) {
    // The names are passed as an array of char*, which string literals cannot initialise, so
    // writable arrays hold them.
    char a[] = "elev", b[] = "temp";
    char* names[] = {a, b};
    m_w.OgcWcsDescribeCoverage(names, 2, nullptr, 0, 0);
    ASSERT_EQ(m_w.OgcWcsGetCOCount(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        WcsCoverageOffering* co = m_w.OgcWcsGetCO(i);
        EXPECT_EQ(S(co->name), names[i]);
        // Makes sure that grid 0 exists before it is read below; more grids than one would be
        // accepted.
        ASSERT_GE(m_w.OgcWcsGetCOSDGridCount(i), 1);
        WcsGrid* g = m_w.OgcWcsGetCOSDGrid(i, 0);
        EXPECT_EQ(S(g->rectified), "Yes");
        EXPECT_EQ(S(g->low), "0 0");
        // The limits are cell indices and include the last cell: 64 columns and 32 rows run from 0
        // 0 to 63 31.
        EXPECT_EQ(S(g->high), "63 31");
        EXPECT_EQ(Texts(g->axisNames), (V{"x", "y"}));
        // One offset vector for each of the two axes.
        EXPECT_EQ(CCurl::CurlGetStrNodeCount(g->offsetVectors), 2);
        EXPECT_EQ(m_w.OgcWcsGetCOTempTimePosCount(i), 2);
        // Index 1 is the second date of "2020-01-01,2021-01-01" in the layer's metadata.
        EXPECT_EQ(S(m_w.OgcWcsGetCOTempTimePos(i, 1)->position), "2021-01-01");
        ASSERT_EQ(m_w.OgcWcsGetCORngAxisCount(i), 1);
        EXPECT_EQ(Texts(m_w.OgcWcsGetCORngAxis(i, 0)->singleValues), (V{"1", "2"}));
        EXPECT_EQ(Texts(co->rangeSet->nullSingleValues), (V{"-9999"}));
        // The map file lists these codes in one string separated by a blank; they must arrive as
        // two nodes in the same order.
        EXPECT_EQ(Texts(co->crss->requestResponseCRSs), (V{"EPSG:4326", "EPSG:32633"}));
        EXPECT_EQ(Texts(co->formats), (V{"GTiff"}));
        // These two are not written in the map file; they are the server's own answer.
        EXPECT_EQ(Texts(co->interpolations), (V{"nearest neighbor", "bilinear"}));
    }
}

TEST_F(MapServerWcs, CoverageAsGeoTiff) {
    // In this version the box is west, south, east, north. The requested 16 by 8 differs from the
    // 64 by 32 of the raster, so the size check below shows that the request's figures reached the
    // server.
    m_w.OgcWcsGetCoverage("COVERAGE=elev&CRS=EPSG:4326&BBOX=-10,40,10,60&WIDTH=16&HEIGHT=8&FORMAT=GTiff");
    // The ending agrees with the MIME type image/tiff of the output format, not with its
    // EXTENSION, which is "tif".
    EXPECT_EQ(std::string(m_w.m_szFileName), m_dir.File("cov.tiff"));
    std::string info = m_dir.File("info.txt");
    // The output goes through a file because RunShell is used here for its exit status; error
    // output is sent along so that a failed size check prints it.
    ASSERT_EQ(nftest::RunShell("gdalinfo '" + m_dir.File("cov.tiff") + "' > '" + info + "' 2>&1"), 0);
    EXPECT_NE(nftest::ReadFile(info).find("Size is 16, 8"), std::string::npos) << nftest::ReadFile(info);
}

TEST_F(MapServerWcs, ServiceExceptionsAndExceptionReports) {
    std::string err = Thrown([&] {
        m_w.OgcWcsGetCoverage("COVERAGE=nope&CRS=EPSG:4326&BBOX=-10,40,10,60&WIDTH=16&HEIGHT=8&FORMAT=GTiff");
    });
    // rfind with position 0 can match only at the start, so this tests for a prefix. The blanks
    // and the order of code and locator are part of the match, while the server's own wording
    // after them is left open.
    EXPECT_EQ(err.rfind("Error: Remote OGC server returned a service exception: ( Code= InvalidParameterValue  "
                        "Locator= coverage Service Exception Text= ",
                        0),
              0u)
        << err;
    // Replaces the 1.0.0 given in the URL. From here on the server reports errors in another
    // document form, an exception report, and the client's message must say so. The request names
    // the coverage with IDENTIFIER and leaves out the area, which the server answers with a
    // missing parameter.
    m_w.OgcWcsSetVer("1.1.0");
    err = Thrown([&] { m_w.OgcWcsGetCoverage("IDENTIFIER=elev&FORMAT=GTiff"); });
    EXPECT_EQ(err.rfind("Error: Remote OGC server returned a exception report: ( Code= MissingParameterValue "
                        "Exception Text= ",
                        0),
              0u)
        << err;
}

// Covers a failure that the HTTP status does not show: the server, started without the
// configuration of the other suites, answers with an HTML page and status 200. The client must
// throw all the same, quote the page in its message and keep it in a file.
TEST(MapServerUnconfigured, HtmlPageWithStatus200) {
    nftest::MapServer server;
    ASSERT_TRUE(server.Start("")) << server.Log();
    nftest::TempDir dir;
    COgcWcs w;
    // A base name without ending; the client adds ".html" for this reply, as the last check shows.
    w.OgcWcsSetCapFN(dir.File("cap").c_str());
    w.OgcBaseParseURL(server.Url("/ows?map=/none.map&SERVICE=WCS").c_str());
    std::string err = Thrown([&] { w.OgcWcsGetCap(nullptr, nullptr, 0, 0); });
    EXPECT_EQ(err.rfind("Error: Http Get did not succeed. Remote Host(127.0.0.1), Http ErrCode(200)", 0), 0u)
        << err;
    EXPECT_NE(err.find("MapServer Message"), std::string::npos) << err;
    EXPECT_TRUE(nftest::FileExists(dir.File("cap.html")));
}

namespace {

// Template of the map file, with @DIR@ standing for the server's directory. The two layers become
// five in the capabilities: the map itself is the root, and the layer groups "/base/terrain" and
// "/base" add "base" and "terrain" between. The tests quote names, order, scale limits, time
// extent and formats, so a change here needs one there.
const char* kWmsMap = R"(MAP
  NAME "root"
  EXTENT -10 40 10 60
  SIZE 64 32
  PROJECTION "init=epsg:4326" END
  WEB
    METADATA
      "wms_title" "Test WMS"
      "wms_srs" "EPSG:4326 EPSG:3857 EPSG:32633"
      "wms_enable_request" "*"
      "wms_feature_info_mime_type" "application/vnd.ogc.gml"
    END
  END
  OUTPUTFORMAT
    NAME "png"
    DRIVER "AGG/PNG"
    MIMETYPE "image/png"
    IMAGEMODE RGB
    EXTENSION "png"
  END
  OUTPUTFORMAT
    NAME "svg"
    DRIVER "CAIRO/SVG"
    MIMETYPE "image/svg+xml"
    IMAGEMODE RGB
    EXTENSION "svg"
  END
  LAYER
    NAME "elev"
    TYPE RASTER
    STATUS ON
    DATA "@DIR@/r.tif"
    PROJECTION "init=epsg:4326" END
    METADATA
      "wms_title" "Elevation"
      "wms_layer_group" "/base/terrain"
      "wms_timeextent" "2020-01-01/2021-01-01"
    END
  END
  LAYER
    NAME "pts"
    TYPE POINT
    STATUS ON
    DATA "@DIR@/pts"
    PROJECTION "init=epsg:4326" END
    MINSCALEDENOM 1000
    MAXSCALEDENOM 5000000
    TEMPLATE "none"
    METADATA
      "wms_title" "Points"
      "wms_layer_group" "/base"
      "gml_include_items" "all"
    END
    CLASS
      NAME "dots"
      STYLE
        COLOR 255 0 0
        SIZE 5
      END
    END
  END
END
)";

// Same arrangement as the WCS suite, a shared server with a client per test, but with a point
// layer beside the raster so that styles, scale limits and feature queries can be tested.
class MapServerWms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new nftest::MapServer;
        const nftest::TempDir& dir = s_server->Dir();
        std::string d = dir.Path();
        // The ampersand and the UTF-8 letter give the attributes text beyond plain ASCII words.
        // The hex escape ends before "h" only because that is no hex digit; a letter from a to f
        // there would be taken into it.
        nftest::WriteFile(dir.File("pts.csv"),
                          "id,name,WKT\n1,Roads & Rails,\"POINT (0 50)\"\n2,H\xC3\xB6he,\"POINT (5 55)\"\n");
        // The steps are joined with && so that a failure of any of them fails the assertion. After
        // the cd, the relative names land in the directory that @DIR@ will name.
        ASSERT_EQ(nftest::RunShell("cd '" + d +
                                   "' && gdal_create -q -of GTiff -outsize 64 32 -bands 1 -ot Int16 -a_srs EPSG:4326 "
                                   "-a_ullr -10 60 10 40 r.tif && ogr2ogr -f 'ESRI Shapefile' pts.shp pts.csv "
                                   "-oo GEOM_POSSIBLE_NAMES=WKT -oo KEEP_GEOM_COLUMNS=NO -a_srs EPSG:4326"),
                  0);
        std::string map = kWmsMap;
        // Replaces one five-character marker at a time until none is left, here twice. It ends
        // because the inserted path does not itself contain the marker.
        for (size_t p; (p = map.find("@DIR@")) != std::string::npos;) map.replace(p, 5, d);
        nftest::WriteFile(dir.File("wms.map"), map);
        ASSERT_TRUE(StartConfigured(*s_server)) << s_server->Log();
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }

    // The URL carries no version, so a test that wants 1.3.0 has to set it; the 1.1.1 test relies
    // on the client's default.
    void SetUp() override {
        m_w.OgcWmsInit();
        UseDir(m_w, m_dir);
        m_w.OgcBaseParseURL(s_server->Url("/ows?map=" + s_server->Dir().File("wms.map") + "&SERVICE=WMS").c_str());
    }

    static nftest::MapServer* s_server;
    nftest::TempDir m_dir;
    COgcWms m_w;
};

nftest::MapServer* MapServerWms::s_server = nullptr;

}  // namespace

TEST_F(MapServerWms, Capabilities130) {
    m_w.OgcWmsSetVer("1.3.0");
    m_w.OgcWmsGetCap(nullptr, nullptr, 0, 0, 1);
    ASSERT_EQ(m_w.OgcWmsGetLayerCount(), 5);
    std::vector<int> parents, levels;
    V names;
    for (int i = 0; i < 5; ++i) {
        WmsLayer* l = m_w.OgcWmsGetLayer(i);
        parents.push_back(l->parent);
        levels.push_back(l->level);
        names.push_back(S(l->name));
        EXPECT_EQ(S(l->version), "1.3.0");
        EXPECT_GE(l->mapFormatCount, 2);
    }
    // Layers are listed depth first. A parent is an index into this same list, -1 for the root,
    // and the level is the parent's plus one: "elev" at index 3 has parent 2, "terrain", and level
    // 4, while "pts" goes back to parent 1, "base", and gets level 3.
    EXPECT_EQ(names, (V{"root", "base", "terrain", "elev", "pts"}));
    EXPECT_EQ(parents, (std::vector<int>{-1, 0, 1, 2, 1}));
    EXPECT_EQ(levels, (std::vector<int>{1, 2, 3, 4, 3}));
    WmsLayer* root = m_w.OgcWmsGetLayer(0);
    EXPECT_EQ(Texts(root->crsList), (V{"EPSG:4326", "EPSG:3857", "EPSG:32633"}));
    EXPECT_EQ(root->geoBBoxCount, 1);
    // Compared as a prefix because the server may write decimals: "-10" and "-10.000000" both
    // pass.
    EXPECT_EQ(S(root->geoBBox->west).rfind("-10", 0), 0u);
    WmsLayer* elev = m_w.OgcWmsGetLayer(3);
    ASSERT_EQ(elev->dimensionCount, 1);
    EXPECT_EQ(S(elev->dimensions->name) + "|" + S(elev->dimensions->value), "time|2020-01-01/2021-01-01");
    WmsLayer* pts = m_w.OgcWmsGetLayer(4);
    // The one style comes from the single CLASS of the layer.
    EXPECT_EQ(pts->styleCount, 1);
    EXPECT_EQ(S(pts->styles->legendFormat), "image/png");
    // written after the style, read all the same
    EXPECT_EQ(pts->minScaleSet, 1);
    EXPECT_EQ(S(pts->minScale), "1000");
    EXPECT_EQ(pts->maxScaleSet, 1);
    EXPECT_NE(CCurl::CurlGetStrNode(pts->mapFormats, 0), nullptr);
    V formats = Texts(pts->mapFormats);
    // Searched for rather than compared as a whole list, since the other formats depend on how the
    // server was built.
    EXPECT_NE(std::find(formats.begin(), formats.end(), "image/svg+xml"), formats.end());

    // The same document again with the last argument 0 instead of 1. Now the layers below the root
    // must show the root's three codes too, although neither layer block in the map sets any.
    // Membership is tested, so order and repeats do not matter.
    m_w.OgcWmsGetCap(nullptr, nullptr, 0, 0, 0);
    for (int i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        V crs = Texts(m_w.OgcWmsGetLayer(i)->crsList);
        for (const char* code : {"EPSG:4326", "EPSG:3857", "EPSG:32633"})
            EXPECT_NE(std::find(crs.begin(), crs.end(), code), crs.end()) << code;
    }
}

TEST_F(MapServerWms, Capabilities111) {
    // the DOCTYPE names a DTD on the internet; mode 0 reads none
    m_w.OgcWmsGetCap(nullptr, nullptr, 0, 0, 1);
    ASSERT_EQ(m_w.OgcWmsGetLayerCount(), 5);
    EXPECT_EQ(S(m_w.OgcWmsGetLayer(0)->version), "1.1.1");
    // In 1.1.1 the codes are found in srsList, where the 1.3.0 test reads crsList.
    EXPECT_EQ(Texts(m_w.OgcWmsGetLayer(0)->srsList), (V{"EPSG:4326", "EPSG:3857", "EPSG:32633"}));
    EXPECT_EQ(m_w.OgcWmsGetLayer(0)->srsCount, 3);
    WmsLayer* pts = m_w.OgcWmsGetLayer(4);
    EXPECT_EQ(pts->maxScaleSet, 1);
    EXPECT_EQ(pts->minScaleSet, 1);
    EXPECT_EQ(pts->styleCount, 1);
}

TEST_F(MapServerWms, MapsAndFeatureInformation) {
    m_w.OgcWmsSetVer("1.3.0");
    // WMS 1.3.0 takes EPSG:4326 with latitude first, so the box reads south, west, north, east.
    // The string ends in an empty STYLES=, so whatever is appended must begin with "&".
    const std::string common = "CRS=EPSG:4326&BBOX=40,-10,60,10&WIDTH=16&HEIGHT=8&STYLES=";
    m_w.OgcWmsGetMap(("LAYERS=pts&FORMAT=image/png&" + common).c_str());
    EXPECT_EQ(std::string(m_w.m_szFileName), m_dir.File("map.png"));
    std::string info = m_dir.File("info.txt");
    ASSERT_EQ(nftest::RunShell("gdalinfo '" + m_dir.File("map.png") + "' > '" + info + "' 2>&1"), 0);
    EXPECT_NE(nftest::ReadFile(info).find("Size is 16, 8"), std::string::npos) << nftest::ReadFile(info);

    // The plus sign is sent as %2B because a bare one in a query is read as a blank. The file gets
    // the ending xml, not svg.
    m_w.OgcWmsGetMap(("LAYERS=pts&FORMAT=image/svg%2Bxml&" + common).c_str());
    EXPECT_EQ(std::string(m_w.m_szFileName), m_dir.File("map.xml"));
    EXPECT_NE(nftest::ReadFile(m_dir.File("map.xml")).find("<svg"), std::string::npos);

    std::string err = Thrown([&] { m_w.OgcWmsGetMap(("LAYERS=nope&FORMAT=image/png&" + common).c_str()); });
    EXPECT_EQ(err.rfind("Error: Remote OGC server returned a service exception: ( Code= LayerNotDefined", 0), 0u) << err;

    const std::string query = "LAYERS=pts&QUERY_LAYERS=pts&I=8&J=4&" + common;
    m_w.OgcWmsGetFeature((query + "&INFO_FORMAT=text/plain").c_str());
    // Only the heading of the text reply is looked for, not a particular feature.
    EXPECT_NE(nftest::ReadFile(m_w.CurlGetFileNameHttpGetRsp()).find("GetFeatureInfo results"), std::string::npos);
    m_w.OgcWmsGetFeature((query + "&INFO_FORMAT=application/vnd.ogc.gml").c_str());
    // kept as received, named after the content type's word
    EXPECT_EQ(std::string(m_w.m_szFileName), m_dir.File("feature.vnd.ogc.gml"));
    EXPECT_NE(nftest::ReadFile(m_w.m_szFileName).find("<?xml"), std::string::npos);
}
