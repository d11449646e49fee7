// The WCS object's request methods from language code: documents from files,
// nginx's access log as witness, cgi-mapserver behind fcgiwrap and nginx.
#include <string>

#include "ogc_lang.h"
#include "ogctest.h"

using nftest::Outcome;
using ogctest::OgcLang;

namespace {

// An offering without grids whose two axes have 1 and 3 intervals.
const char* kSparseOffering =
    "<?xml version=\"1.0\"?>\n<CoverageDescription version=\"1.0.0\" xmlns=\"http://www.opengis.net/wcs\" "
    "xmlns:gml=\"http://www.opengis.net/gml\"><CoverageOffering><name>sparse</name>"
    "<lonLatEnvelope srsName=\"WGS84(DD)\"><gml:pos>0 0</gml:pos><gml:pos>1 1</gml:pos></lonLatEnvelope>"
    "<rangeSet><RangeSet><name>r</name><label>R</label>"
    "<axisDescription><AxisDescription><name>a1</name><label>A1</label><values>"
    "<interval><min>0</min><max>1</max></interval></values></AxisDescription></axisDescription>"
    "<axisDescription><AxisDescription><name>a3</name><label>A3</label><values>"
    "<interval><min>0</min><max>1</max></interval><interval><min>1</min><max>2</max></interval>"
    "<interval><min>2</min><max>3</max><res>1</res></interval></values></AxisDescription></axisDescription>"
    "</RangeSet></rangeSet></CoverageOffering></CoverageDescription>\n";

// Every test starts with a new object in the variable w that has neither capabilities nor coverage
// descriptions.
class OgcWcs : public OgcLang {
protected:
    void SetUp() override {
        // Must come before the object is made, because the default answer files lie under the
        // per-user directory it sets.
        OgcLang::SetUp();
        Ok("w = obj_new('ZOLnetOGCWCS')");
    }
};

// INDEX and NUMBER select a window of the briefs. A NUMBER beyond the end is cut to what is left,
// whereas an INDEX beyond the end or a negative value of either is an error.
TEST_F(OgcWcs, BriefsAndTheirEdges) {
    // before any capabilities
    EXPECT_EQ(Ok("k = 9 & print, w->getcoverageofferingbriefs(count=k), k"), "       0           0\n");
    EXPECT_EQ(Ok("print, w->getservicesection()"), "       0\n");
    // Brief i has i % 3 keywords, so c0 to c4 have 0, 1, 2, 0 and 1; the checks on keyword lists
    // below rest on these counts.
    std::string five = Doc("five.xml", ogctest::WcsCaps(5, true));
    EXPECT_EQ(Ok("print, w->getcapabilities(from_file=" + five + ")"), "       5\n");
    // The expected text is count, index tags and names, separated by bars. For index=3 that is
    // 2|3,4|c3,c4: without NUMBER the window runs to the last brief.
    struct Row {
        std::string kw, out;
    } rows[] = {
        // INDEX tags are the briefs' own positions
        {"index=3", "2|3,4|c3,c4"},
        {"", "5|0,1,2,3,4|c0,c1,c2,c3,c4"},
        {"index=1, number=2", "2|1,2|c1,c2"},
        {"number=99", "5|0,1,2,3,4|c0,c1,c2,c3,c4"},
        {"index=4, number=1", "1|4|c4"},
    };
    // The separating comma is added only when there are keywords, since the empty row asks for all
    // briefs with COUNT alone.
    for (const Row& r : rows)
        EXPECT_EQ(Ok("b = w->getcoverageofferingbriefs(count=k" + std::string(r.kw.empty() ? "" : ", ") + r.kw +
                     ") & print, strtrim(k, 2) + '|' + strjoin(b.index, ',') + '|' + strjoin(b.name, ',')"),
                  r.out + "\n")
            << r.kw;
    // keyword lists as long as the longest among the briefs returned
    EXPECT_EQ(Ok("b = w->getcoverageofferingbriefs() & print, n_elements(b[0].keywords), '|', b[2].keywords"),
              "           2|k2_0 k2_1\n");
    // Brief 3 has 3 % 3 = 0 keywords and is the only one returned, yet its list still has one
    // element. The longest list of the whole document, two, plays no part.
    EXPECT_EQ(Ok("b = w->getcoverageofferingbriefs(index=3, number=1) & print, n_elements(b[0].keywords)"),
              "           1\n");
    // Asking for no briefs is not an error: the result is the number 0 and COUNT is set to 0, just
    // as before any capabilities were read.
    EXPECT_EQ(Ok("print, w->getcoverageofferingbriefs(number=0, count=k), k"), "       0           0\n");
    Fails("b = w->getcoverageofferingbriefs(index=5)",
          "Error: Invalid Index keyword value. Index is greater than the total available briefs.");
    Fails("b = w->getcoverageofferingbriefs(index=-1)", "Error: Invalid Index keyword value. It is less than zero.");
    Fails("b = w->getcoverageofferingbriefs(number=-1)",
          "Error: Invalid Number keyword value. It is less than zero.");
    // 65536 is no longer 0 (16 bits), nor is 65539 the index 3
    Fails("b = w->getcoverageofferingbriefs(index=65539)", "Index is greater than the total available briefs.");
    // briefs without keywords: one empty string
    Ok("n = w->getcapabilities(from_file=" + Doc("plain.xml", ogctest::WcsCaps(2, false)) + ")");
    // With no keyword in any brief the field is a scalar empty string, shown by zero dimensions
    // and nothing between the bars.
    EXPECT_EQ(Ok("b = w->getcoverageofferingbriefs() & print, n_tags(b), size(b[0].keywords, /n_dimensions), '|' + "
                 "b[0].keywords + '|'"),
              "          14           0||\n");
    // Fixes the order of the tags as well as their names, because language code can also reach
    // them by position.
    EXPECT_EQ(Ok("print, strjoin(tag_names(b[0]), ' ')"),
              "INDEX NAME LABEL SRS_NAME POS1 DIMS1 POS2 DIMS2 TM_POS1 TM_POS2 KEYWORDS DESCRIPTION VERSION "
              "UPDATE_SEQ\n");
}

// The section belongs to the document read last. Loading one without a service section must drop
// the earlier one, so the call goes back to returning 0.
TEST_F(OgcWcs, ServiceSection) {
    Ok("n = w->getcapabilities(from_file=" + Fix("caps_three.xml") + ")");
    // An ampersand can stand in XML text only in escaped form, so the label "Roads & Rails" also
    // shows that the escape is resolved. Keywords are joined because the field is an array.
    EXPECT_EQ(Ok("s = w->getservicesection() & print, n_tags(s), n_elements(s) & print, s.name, '|', s.label, '|', "
                 "strjoin(s.keywords, ','), '|', s.individual, '|', s.email, '|', s.online"),
              "          18           1\nTestWCS|Roads & Rails|raster,elevation|Ana Example|ana@example.org|"
              "http://example.org/contact\n");
    // a document without a service section
    Ok("n = w->getcapabilities(from_file=" + Doc("plain.xml", ogctest::WcsCaps(2, false)) + ")");
    EXPECT_EQ(Ok("print, w->getservicesection()"), "       0\n");
}

// Covers argument checks first, then a description with two offerings, then one whose lists are
// empty or of unequal length. GETCOVERAGEOFFERING works on the result of the last
// DESCRIBECOVERAGE, which is why it fails at the start.
TEST_F(OgcWcs, DescribeCoverageAndOfferings) {
    Fails("x = w->getcoverageoffering()", "Error: No coverage offerings are available...call DescribeCoverage first.");
    Fails("x = w->describecoverage()", "Error: The NAMES keyword must be set.");
    // Names ask the server and FROM_FILE reads a local document, so giving both is refused, as is
    // giving neither in the call before.
    Fails("x = w->describecoverage(names='a', from_file=" + Fix("describe_two.xml") + ")",
          "Error: NAMES and FROM_FILE keywords are mutally exclusive..");
    Fails("x = w->describecoverage(from_file='/no/such/file.xml')",
          "Error: Passed in FROM_FILE does not exist:  /no/such/file.xml");
    Fails("x = w->describecoverage(from_file=" + Fix("describe_two.xml") + ", schema_checking=3)",
          "Error: Schema_Check keyword value is not valid.");
    Fails("x = w->describecoverage(from_file=" + Fix("describe_two.xml") + ", validation_mode=-1)",
          "Error: Validation_Mode keyword value is not valid.");
    // The function returns the coverage names as a string array; COUNT receives how many there
    // are.
    EXPECT_EQ(Ok("print, w->describecoverage(from_file=" + Fix("describe_two.xml") + ", count=k), k"),
              "dem plain           2\n");
    // The output runs together because the counts inside the structure are strings and print
    // without padding: 23 tags, then dem, 2 and 2. Only the last 2, from n_elements, is a number
    // with its usual width.
    EXPECT_EQ(Ok("co = w->getcoverageoffering() & print, n_tags(co), co.co_name, co.num_spat_dom_lles, "
                 "co.num_spat_dom_grids, n_elements(co.spat_dom_grid)"),
              "          23dem22           2\n");
    // Arrays inside an array of structures share one length, that of the longest. The first grid
    // has two axes and the second three, so the first is filled up with an empty name and joins to
    // "x,y,". The second grid has no offset vectors of its own and shows empty ones.
    EXPECT_EQ(Ok("g = co.spat_dom_grid & print, strjoin(g[0].axis_names, ','), '|', strjoin(g[1].axis_names, ','), "
                 "'|', n_elements(g[1].offset_vectors), '|', g[1].offset_vectors[0] + '.'"),
              "x,y,|i,j,k|           2|.\n");
    // Single null values and null intervals are kept in separate fields, so two single values
    // stand beside a count of one interval.
    EXPECT_EQ(Ok("r = co.range & print, r.name, ' ', r.num_null_intervals, ' ', strjoin(r.null_single_values, ','), "
                 "' ', r.null_interval.min"),
              "bands 1 -9999,-32768 -9999\n");
    EXPECT_EQ(Ok("c = co.crs & print, strjoin(c.request, ','), '|', strjoin(c.native, ',')"),
              "EPSG:4326,EPSG:3857|EPSG:4326,EPSG:3035\n");
    EXPECT_EQ(Ok("print, co.native_format, '|', strjoin(co.interpolation_method, ','), '|', co.native_interpolation"),
              "GeoTIFF|nearest neighbor,bilinear|nearest neighbor\n");
    EXPECT_EQ(Ok("co = w->getcoverageoffering(index=1) & print, co.index, ' ', co.co_name"), "1 plain\n");
    // Two offerings make 0 and 1 the valid indexes, so 2 is the first one refused.
    Fails("co = w->getcoverageoffering(index=2)", "Error: Index keyword is not a valid index.");
    Fails("co = w->getcoverageoffering(index=-1)", "Error: Index keyword is not a valid index.");
    // no grids, axes with 1 and 3 intervals
    EXPECT_EQ(Ok("print, w->describecoverage(from_file=" + Doc("sparse.xml", kSparseOffering) + ")"), "sparse\n");
    // With no grids the count is "0", but the field still holds one structure of empty strings.
    // Language code has to look at the count, not at the size of the field.
    EXPECT_EQ(Ok("co = w->getcoverageoffering() & print, co.num_spat_dom_grids, size(co.spat_dom_grid, "
                 "/n_dimensions), '|' + co.spat_dom_grid.rectified + '|'"),
              "0           0||\n");
    // Both interval arrays have three elements because the second axis has three. Element 1 of the
    // first axis is filler and prints empty, while the last interval of the second axis carries
    // its own res of 1. The num_intervals field keeps the true counts, 1 and 3.
    EXPECT_EQ(Ok("a = co.range_axis & print, a.num_intervals, n_elements(a[0].interval), n_elements(a[1].interval), "
                 "'|' + a[0].interval[1].min + '|' + a[1].interval[2].res"),
              "1 3           3           3||1\n");
}

// The server answers with a fixed file whatever is asked, so the access log is what shows the
// request that was really sent.
TEST_F(OgcWcs, NamesAreSentWithoutBlanksAndEmptyCoverageSendsNothing) {
    std::unique_ptr<nftest::NginxServer> nginx(
        ogctest::StartCannedNginx({{"ows", "text/xml"}}, {"describe_two.xml", "caps_three.xml"}));
    ASSERT_TRUE(nginx);
    Ok("w->parseurl, " + Q(nginx->Url("/ows/describe_two.xml?map=/m.map&SERVICE=WCS")));
    // Numbers are turned into strings padded with blanks on the left; the names must be trimmed
    // before they enter the URL.
    EXPECT_EQ(Ok("print, w->describecoverage(names=[12, 345], count=k), k"), "dem plain           2\n");
    // This call and the three after it must fail while checking their arguments, before anything
    // is sent. The request count further down verifies that.
    Fails("f = w->getcoverage('')", "Error: Passed in coverage argument is empty.");
    Fails("f = w->getcoverage(5)", "String expression required");
    Fails("n = w->getcapabilities(schema_checking=3)", "Error: Schema_Check keyword value is not valid.");
    Fails("n = w->getcapabilities(from_url='')", "Error: Passed in FROM_URL is empty.");
    std::string log = ogctest::SettledAccessLog(*nginx);
    // Shows the order in which the request is put together: the query prefix from PARSEURL, then
    // version, service, request and the coverage names. The blank after 345 ends the URL in the
    // log line, so it also proves that nothing follows the names.
    EXPECT_NE(log.find("GET /ows/describe_two.xml?map=/m.map&Version=1.0.0&Service=WCS&Request=DescribeCoverage&"
                       "Coverage=12,345 "),
              std::string::npos)
        << log;
    // Exactly one request, the DescribeCoverage above; a second would mean that one of the refused
    // calls reached the server.
    EXPECT_EQ(ogctest::CountRequests(log, "/ows/"), 1) << log;
    // FROM_URL: stored, not parsed
    EXPECT_EQ(Ok("print, w->getcapabilities(from_url=" + Q(nginx->Url("/ows/caps_three.xml")) + ")"), "       0\n");
    // The answer is written to the default capabilities file even though the call returned 0
    // coverages.
    EXPECT_NE(nftest::ReadFile(Store("wcs") + "/cap.xml").find("TestWCS"), std::string::npos);
}

// Runs the object against a real MapServer. The server is started once and shared by the tests of
// this class, while the working directory and the object belong to each test.
class MapServerWcsLang : public OgcLang {
protected:
    static void SetUpTestSuite() {
        OgcLang::SetUpTestSuite();
        s_server = new nftest::MapServer;
        const nftest::TempDir& dir = s_server->Dir();
        std::string raster = dir.File("r.tif");
        // The raster is 64 by 32 cells over -10 to 10 degrees east and 40 to 60 north. The map
        // file below repeats this extent and size, and the expected grid limits and BBOX values in
        // the test follow from it.
        ASSERT_EQ(nftest::RunShell("gdal_create -q -of GTiff -outsize 64 32 -bands 1 -ot Int16 -a_srs EPSG:4326 "
                                   "-a_ullr -10 60 10 40 '" + raster + "'"),
                  0);
        nftest::WriteFile(dir.File("test.map"),
                          "MAP\n  NAME \"test\"\n  EXTENT -10 40 10 60\n  SIZE 64 32\n"
                          "  PROJECTION \"init=epsg:4326\" END\n"
                          "  WEB\n    METADATA\n      \"wcs_label\" \"Test WCS\"\n"
                          "      \"ows_enable_request\" \"*\"\n    END\n  END\n"
                          "  OUTPUTFORMAT\n    NAME \"GTiff\"\n    DRIVER \"GDAL/GTiff\"\n"
                          "    MIMETYPE \"image/tiff\"\n    IMAGEMODE INT16\n    EXTENSION \"tif\"\n  END\n"
                          "  LAYER\n    NAME \"elev\"\n    TYPE RASTER\n    STATUS ON\n    DATA \"" + raster +
                          "\"\n    PROJECTION \"init=epsg:4326\" END\n    METADATA\n"
                          "      \"wcs_label\" \"elev label\"\n      \"wcs_formats\" \"GTiff\"\n    END\n  END\n"
                          "END\n");
        ASSERT_TRUE(ogctest::StartConfiguredMapServer(*s_server)) << s_server->Log();
    }
    // Takes down in reverse order: the server goes before the base class ends its own suite. The
    // pointer is cleared so that it never refers to a deleted server.
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
        OgcLang::TearDownTestSuite();
    }
    static nftest::MapServer* s_server;
};

nftest::MapServer* MapServerWcsLang::s_server = nullptr;

TEST_F(MapServerWcsLang, CapabilitiesDescriptionAndCoverage) {
    Ok("w = obj_new('ZOLnetOGCWCS')");
    // The map parameter stands before SERVICE, so it becomes the query prefix and goes along with
    // each later request; MapServer needs it to find the map file.
    Ok("w->parseurl, " + Q(s_server->Url("/ows?map=" + s_server->Dir().File("test.map") + "&SERVICE=WCS")));
    EXPECT_EQ(Ok("print, w->getcapabilities()"), "       1\n");
    EXPECT_EQ(Ok("b = w->getcoverageofferingbriefs() & print, b.name, ' ', b.label"), "elev elev label\n");
    EXPECT_EQ(Ok("print, w->describecoverage(names='elev')"), "elev\n");
    // Grid limits are the highest cell indexes, so 64 by 32 cells give 63 and 31.
    EXPECT_EQ(Ok("co = w->getcoverageoffering() & print, co.spat_dom_grid[0].limits_env_high"), "63 31\n");
    // The extension comes from the MIME type image/tiff in the answer, giving cov.tiff, and not
    // from the EXTENSION "tif" in the map file.
    EXPECT_EQ(Ok("print, w->getcoverage('COVERAGE=elev&CRS=EPSG:4326&BBOX=-10,40,10,60&WIDTH=16&HEIGHT=8&"
                 "FORMAT=GTiff')"),
              Store("wcs") + "/cov.tiff\n");
    // The server does not know this coverage. Its refusal has to surface as a failed statement
    // with a CCurlException, not as a stored coverage file.
    Outcome r = Exec("f = w->getcoverage('COVERAGE=nope&CRS=EPSG:4326&BBOX=-10,40,10,60&WIDTH=16&HEIGHT=8&"
                     "FORMAT=GTiff')");
    EXPECT_NE(r.rc, 0);
    EXPECT_NE(r.err.find("CCurlException: "), std::string::npos) << r.err;
}

}  // namespace
