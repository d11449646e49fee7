// WCS documents parsed from files into the client's records.
#include <gtest/gtest.h>

#include "geofetch/COgcWcs.h"
#include "ogctest.h"

using namespace ogctest;
using nftest::Thrown;
using V = std::vector<std::string>;

namespace {

// Feeds fixture files to COgcWcs and compares the records, error texts and request strings that
// come out with expected values. GetCap hands over a path and no URL, so the document is read from
// disk; DescribeCoverage takes its file as the third argument. Parsed records stay in the client
// and are reached through a cursor, an index or a pointer until the next request or a clean-up.
// Several tests therefore reuse one client to show what a later call replaces. Expected failures
// run inside Thrown, which yields the exception's text, or an empty string when nothing is thrown.
void GetCap(COgcWcs& w, const std::string& fixture, int validation = 0) {
    w.OgcWcsGetCap(Fixture(fixture).c_str(), nullptr, 0, validation);
}

}  // namespace

TEST(WcsCapabilitiesFile, ServiceSectionAndBriefs) {
    COgcWcs w;
    nftest::Recorder rec;
    Attach(w, rec);
    GetCap(w, "caps_three.xml");
    WcsServiceSection* s = w.OgcWcsGetCapSrvSecPtr();
    // Stops the test on null, because every check below reads through s.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(S(s->name), "TestWCS");
    EXPECT_EQ(S(s->description), "Test coverages");
    // a reference splits the text; the pieces are not joined with a blank
    EXPECT_EQ(S(s->label), "Roads & Rails");
    // The parentheses around V{...} are needed: the preprocessor does not treat braces as
    // grouping, so the comma would otherwise split the macro's arguments.
    EXPECT_EQ(Texts(s->keywords), (V{"raster", "elevation"}));
    EXPECT_EQ(S(s->individualName), "Ana Example");
    EXPECT_EQ(S(s->organisationName), "Example Org");
    EXPECT_EQ(S(s->positionName), "Keeper");
    EXPECT_EQ(S(s->voice), "+1 555 0100");
    EXPECT_EQ(S(s->facsimile), "+1 555 0101");
    EXPECT_EQ(S(s->deliveryPoint), "1 Main St");
    EXPECT_EQ(S(s->city), "Springfield");
    EXPECT_EQ(S(s->administrativeArea), "State");
    EXPECT_EQ(S(s->postalCode), "12345");
    EXPECT_EQ(S(s->country), "Nowhere");
    EXPECT_EQ(S(s->electronicMailAddress), "ana@example.org");
    EXPECT_EQ(S(s->onlineResource), "http://example.org/contact");
    EXPECT_EQ(S(s->fees), "NONE");
    EXPECT_EQ(S(s->accessConstraints), "none");

    // The briefs are read with a moving cursor: each OgcWcsGetNextCOB call hands out the next one.
    // The three blocks below must therefore stay in the order of the document.
    ASSERT_EQ(w.OgcWcsGetCOBCount(), 3);
    WcsCoverageBrief* b = w.OgcWcsGetNextCOB();
    ASSERT_NE(b, nullptr);
    // The index is the zero-based position in the document, kept as text like the other fields.
    EXPECT_EQ(S(b->index), "0");
    EXPECT_EQ(S(b->version), "1.0.0");
    EXPECT_EQ(S(b->updateSeq), "7");
    EXPECT_EQ(S(b->name), "first");
    EXPECT_EQ(S(b->label), "abc");  // CDATA section in the middle
    EXPECT_EQ(S(b->srsName), "urn:ogc:def:crs:OGC:1.3:CRS84");
    // a character reference splits the first position; the second is kept
    // and the third dropped
    EXPECT_EQ(S(b->pos1), "-10 40");
    // The dimensions belong to each position separately: 2 for the first and 3 for the second
    // here.
    EXPECT_EQ(S(b->dims1), "2");
    EXPECT_EQ(S(b->pos2), "10 60");
    EXPECT_EQ(S(b->dims2), "3");
    // A value the brief does not have stays a null pointer; it does not become an empty string or
    // an empty list.
    EXPECT_EQ(b->timePos1, nullptr);
    EXPECT_EQ(b->keywords, nullptr);

    b = w.OgcWcsGetNextCOB();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(S(b->index), "1");
    EXPECT_EQ(S(b->description), "second brief");
    // The text arrives as UTF-8: C3 B6 is the o umlaut and C3 BC the u umlaut. The literal is cut
    // before "ber" because b and e are hex digits and would be taken into the \xBC escape.
    EXPECT_EQ(S(b->label), "H\xC3\xB6he \xC3\xBC" "ber Meer");
    EXPECT_EQ(S(b->timePos1), "2020-01-01");
    EXPECT_EQ(S(b->timePos2), "2021-01-01");
    EXPECT_EQ(Texts(b->keywords), (V{"one"}));

    b = w.OgcWcsGetNextCOB();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(S(b->index), "2");
    EXPECT_EQ(S(b->label), "Roads & Rails");
    EXPECT_EQ(S(b->timePos1), "2019-05-01");
    EXPECT_EQ(S(b->timePos2), "2019-06-01");
    EXPECT_EQ(Texts(b->keywords), (V{"a", "b", "c"}));
    // Past the last brief the cursor gives null, which is how a caller's loop ends.
    EXPECT_EQ(w.OgcWcsGetNextCOB(), nullptr);

    // GetCap's default validation of 0 turns off both kinds of checking, and the client reports
    // each one as its own status message.
    EXPECT_TRUE(rec.Has("XML DTD validation is off. "));
    EXPECT_TRUE(rec.Has("XML Schema validation is off. "));
    EXPECT_TRUE(rec.Has("Number of brief coverage decriptions found: 3."));
    EXPECT_TRUE(rec.Has("Get Capabilites request completed."));
}

TEST(WcsCapabilitiesFile, BriefCursor) {
    COgcWcs w;
    GetCap(w, "caps_three.xml");
    struct Case {
        int skip;
        const char* next;  // name of the brief after the skip, "" for none, null when the skip fails
    } cases[] = {{0, "first"}, {1, "second"}, {2, "third"}, {3, ""}, {4, nullptr}, {-1, nullptr}};
    // All cases share one client, which shows that a skip counts from the first brief and not from
    // the cursor. After the first case has read "first", a skip of 1 still leads to "second";
    // counted from the cursor it would lead to "third". Skipping all 3 briefs is allowed and
    // leaves nothing to read, while 4 and -1 are refused.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.skip);
        std::string err = Thrown([&] { w.OgcWcsGetNextCOBSkip(c.skip); });
        if (!c.next) {
            EXPECT_EQ(err, "Error: unable to skip over the desired number of coverage briefs..");
            continue;
        }
        EXPECT_EQ(err, "");
        WcsCoverageBrief* b = w.OgcWcsGetNextCOB();
        // A null brief is turned into "" here so that it matches the table's entry for an
        // exhausted list.
        EXPECT_EQ(b ? S(b->name) : "", c.next);
    }
}

TEST(WcsCapabilitiesFile, ServiceWithoutChildrenAndNoBriefs) {
    COgcWcs w;
    GetCap(w, "caps_three.xml");
    // The same client parses a second document, so the zero count below also proves that the three
    // briefs of the first one are gone.
    GetCap(w, "caps_empty_service.xml");
    EXPECT_EQ(w.OgcWcsGetCapSrvSecPtr(), nullptr);
    EXPECT_EQ(w.OgcWcsGetCOBCount(), 0);
    EXPECT_EQ(w.OgcWcsGetNextCOB(), nullptr);
}

TEST(WcsCapabilitiesFile, VersionsAndMalformedDocuments) {
    struct Case {
        const char* file;
        const char* error;
    } cases[] = {
        {"caps_v110.xml",
         "Error: OGC WCS version number (1.1.0) is not supported. This WCS Client supports OGC WCS version "
         "1.0.0.."},
        {"caps_noversion.xml", "Error: The WCS_Capabilities Version number attribute is missing.."},
        {"caps_emptyversion.xml", "Error: The WCS_Capabilities Version number attribute is missing.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A new client and recorder for each document keep a message from one case from satisfying
        // the check of the next.
        COgcWcs w;
        nftest::Recorder rec;
        Attach(w, rec);
        EXPECT_EQ(Thrown([&] { GetCap(w, c.file); }), c.error);
        // the status callback saw it first
        std::string shown = c.error;
        // The exception text ends in one more full stop than the reported message, so the last
        // character is cut off before the search: "missing.." is looked up as "missing.".
        EXPECT_TRUE(rec.Has(shown.substr(0, shown.size() - 1)));
    }
    COgcWcs w;
    std::string err = Thrown([&] { GetCap(w, "not_well_formed.xml"); });
    // rfind with position 0 can match only at the start, so this tests for a prefix. The parser's
    // own wording and the column are left open; the line number and the file name are checked.
    EXPECT_EQ(err.rfind("Fatal Error: SAX Parser: Message (", 0), 0u) << err;
    EXPECT_NE(err.find("Line (3), Column( "), std::string::npos) << err;
    EXPECT_NE(err.find("not_well_formed.xml)."), std::string::npos) << err;
}

TEST(WcsCapabilitiesFile, ExceptionReports) {
    struct Case {
        const char* file;
        // A service exception and an exception report have different lead-ins. Several exceptions
        // in one document are joined into a single text in document order, and one without a code
        // still contributes an empty "Code=" entry.
        const char* error;
    } cases[] = {
        {"exception_120.xml",
         "Error: Remote OGC server returned a service exception: ( Code= InvalidParameterValue  Locator= coverage "
         "Service Exception Text= COVERAGE=nope not found)."},
        {"exception_130.xml",
         "Error: Remote OGC server returned a service exception: ( Code= LayerNotDefined  Locator= Service "
         "Exception Text= first & worst  Code=  Locator= Service Exception Text= second)."},
        {"exception_ows.xml",
         "Error: Remote OGC server returned a exception report: ( Code= MissingParameterValue Exception Text= "
         "Required parameter CRS was not supplied.)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        COgcWcs w;
        nftest::Recorder rec;
        Attach(w, rec);
        EXPECT_EQ(Thrown([&] { GetCap(w, c.file); }), c.error);
        EXPECT_EQ(w.OgcWcsGetCOBCount(), 0);
        EXPECT_EQ(w.OgcWcsGetCapSrvSecPtr(), nullptr);
        // This is the part that "a service exception" and "a exception report" have in common, so
        // one check fits all three cases.
        EXPECT_TRUE(rec.Has("Error: Remote OGC server returned a"));
        // a DescribeCoverage answer of the same kind fails the same way
        EXPECT_EQ(Thrown([&] { w.OgcWcsDescribeCoverage(nullptr, 0, Fixture(c.file).c_str(), 0, 0); }), c.error);
        // An exception answer adds no offering to the client.
        EXPECT_EQ(w.OgcWcsGetCOCount(), 0);
    }
}

TEST(WcsCapabilitiesFile, MissingFiles) {
    COgcWcs w;
    nftest::Recorder rec;
    Attach(w, rec);
    // a name that looks like a URL is a file name, never fetched
    const char* url = "http://127.0.0.1:9/x";
    EXPECT_EQ(Thrown([&] { w.OgcWcsGetCap(url, nullptr, 0, 0); }),
              "Error: File does not exist.  file: (http://127.0.0.1:9/x).");
    EXPECT_TRUE(rec.Has("Error: File does not exist.  file: (http://127.0.0.1:9/x)"));
    // A name of 1024 characters is refused for its length; the error is not the one for a missing
    // file, although no such file is expected either.
    std::string longName(1024, 'a');
    EXPECT_EQ(Thrown([&] { w.OgcWcsGetCap(longName.c_str(), nullptr, 0, 0); }), "Error: Filename is too long.");
}

TEST(WcsDescribeCoverageFile, EveryRecord) {
    COgcWcs w;
    nftest::Recorder rec;
    Attach(w, rec);
    // With no coverage names and a file given, the document is parsed from disk and no request is
    // sent.
    w.OgcWcsDescribeCoverage(nullptr, 0, Fixture("describe_two.xml").c_str(), 0, 0);
    ASSERT_EQ(w.OgcWcsGetCOCount(), 2);
    EXPECT_TRUE(rec.Has("Number of Describe Coverages found: 2."));
    WcsCoverageOffering* co = w.OgcWcsGetCO(0);
    EXPECT_EQ(S(co->index), "0");
    EXPECT_EQ(S(co->version), "1.0.0");
    EXPECT_EQ(S(co->updateSeq), "3");
    EXPECT_EQ(S(co->description), "Elevation model");
    EXPECT_EQ(S(co->name), "dem");
    EXPECT_EQ(S(co->label), "DEM");
    WcsEnvelope* ll = co->lonLatEnv;
    EXPECT_EQ(S(ll->srsName), "urn:ogc:def:crs:OGC:1.3:CRS84");
    // Joining fields with a bar checks them in one comparison and still shows which one differs. S
    // turns a null field into "<null>", so null and empty remain distinct.
    EXPECT_EQ(S(ll->pos1) + "|" + S(ll->pos2), "-10 40|10 60");
    // Two dimensions of "2" set side by side, not the number 22.
    EXPECT_EQ(S(ll->dims1) + S(ll->dims2), "22");
    EXPECT_EQ(S(ll->timePos1) + "|" + S(ll->timePos2), "2020-01-01|2021-01-01");

    ASSERT_EQ(w.OgcWcsGetCOSDLLECount(0), 2);
    WcsEnvelope* e = w.OgcWcsGetCOSDLLE(0, 0);
    EXPECT_EQ(S(e->srsName) + "|" + S(e->pos1) + "|" + S(e->pos2) + "|" + S(e->dims1), "EPSG:4326|-10 40|10 60|2");
    e = w.OgcWcsGetCOSDLLE(0, 1);
    EXPECT_EQ(S(e->srsName) + "|" + S(e->pos1) + "|" + S(e->pos2), "EPSG:32633|100 200|300 400");
    EXPECT_EQ(S(e->timePos1) + "|" + S(e->timePos2), "2020-01-01|2020-12-31");
    // An index past the end gives null, whereas -1 is taken as the first envelope: the next line
    // compares the pointers themselves.
    EXPECT_EQ(w.OgcWcsGetCOSDLLE(0, 2), nullptr);
    EXPECT_EQ(w.OgcWcsGetCOSDLLE(0, -1), w.OgcWcsGetCOSDLLE(0, 0));

    ASSERT_EQ(w.OgcWcsGetCOSDGridCount(0), 2);
    WcsGrid* g = w.OgcWcsGetCOSDGrid(0, 0);
    // Whether a grid is rectified is stored as the text "Yes" or "No". The second grid, a "No",
    // has no offset vectors, and its list is null.
    EXPECT_EQ(S(g->rectified), "Yes");
    EXPECT_EQ(S(g->dimension), "2");
    EXPECT_EQ(S(g->srsName), "EPSG:4326");
    EXPECT_EQ(S(g->low) + "|" + S(g->high), "0 0|63 31");
    EXPECT_EQ(Texts(g->axisNames), (V{"x", "y"}));
    EXPECT_EQ(S(g->origin), "-10 60");
    EXPECT_EQ(Texts(g->offsetVectors), (V{"0.3125 0", "0 -0.625"}));
    g = w.OgcWcsGetCOSDGrid(0, 1);
    EXPECT_EQ(S(g->rectified), "No");
    EXPECT_EQ(Texts(g->axisNames), (V{"i", "j", "k"}));
    EXPECT_EQ(g->offsetVectors, nullptr);
    // For these counts -1 means the largest count among the offering's grids. The grids have 2 and
    // 3 axis names, giving 3 and not the sum 5; with 2 and 0 offset vectors the result is 2. An
    // index past the last grid counts as 0.
    EXPECT_EQ(w.OgcWcsGetCOSDGridAxisNameCount(0, -1), 3);
    EXPECT_EQ(w.OgcWcsGetCOSDGridAxisNameCount(0, 0), 2);
    EXPECT_EQ(w.OgcWcsGetCOSDGridAxisNameCount(0, 5), 0);
    EXPECT_EQ(w.OgcWcsGetCOSDGridOffsetVectorCount(0, -1), 2);
    EXPECT_EQ(w.OgcWcsGetCOSDGridOffsetVectorCount(0, 1), 0);

    ASSERT_EQ(w.OgcWcsGetCOTempTimePosCount(0), 2);
    WcsTimePosition* tp = w.OgcWcsGetCOTempTimePos(0, 0);
    EXPECT_EQ(S(tp->position) + "|" + S(tp->frame) + "|" + S(tp->calendarEraName) + "|" +
                  S(tp->indeterminatePosition),
              "2020-01-01|#ISO-8601|AD|after");
    EXPECT_EQ(S(w.OgcWcsGetCOTempTimePos(0, 1)->position), "2021-01-01");
    ASSERT_EQ(w.OgcWcsGetCOTempTimePeriodCount(0), 1);
    WcsTimePeriod* tpd = w.OgcWcsGetCOTempTimePeriod(0, 0);
    EXPECT_EQ(S(tpd->beginPosition) + "|" + S(tpd->endPosition) + "|" + S(tpd->timeResolution),
              "2019-01-01|2019-12-31|P1D");
    EXPECT_EQ(S(tpd->beginFrame) + "|" + S(tpd->beginCalendarEraName) + "|" + S(tpd->beginIndeterminatePosition),
              "#ISO-8601|AD|before");

    WcsRangeSet* rs = co->rangeSet;
    EXPECT_EQ(S(rs->description) + "|" + S(rs->name) + "|" + S(rs->label), "Bands of the model|bands|Bands");
    EXPECT_EQ(Texts(rs->nullSingleValues), (V{"-9999", "-32768"}));
    ASSERT_EQ(w.OgcWcsGetCORngNullIntervalCount(0), 1);
    WcsInterval* in = w.OgcWcsGetCORngNullInterval(0, 0);
    // The interval has no resolution, so res is null and S shows it as "<null>".
    EXPECT_EQ(S(in->min) + "|" + S(in->max) + "|" + S(in->res), "-9999|-9000|<null>");

    ASSERT_EQ(w.OgcWcsGetCORngAxisCount(0), 2);
    WcsAxisDescription* ax = w.OgcWcsGetCORngAxis(0, 0);
    EXPECT_EQ(S(ax->name) + "|" + S(ax->label) + "|" + S(ax->defaultValue), "band|Band|1");
    EXPECT_EQ(Texts(ax->singleValues), (V{"1", "2"}));
    ax = w.OgcWcsGetCORngAxis(0, 1);
    EXPECT_EQ(S(ax->description) + "|" + S(ax->name), "Height levels|height");
    EXPECT_EQ(w.OgcWcsGetCORngAxisIntCount(0, 0), 1);
    EXPECT_EQ(w.OgcWcsGetCORngAxisIntCount(0, 1), 3);
    // As with grids, -1 asks for the largest count over the axes: intervals of 1 and 3 give 3,
    // single values of 2 and 0 give 2.
    EXPECT_EQ(w.OgcWcsGetCORngAxisIntCount(0, -1), 3);
    EXPECT_EQ(w.OgcWcsGetCORngAxisSingleCount(0, -1), 2);
    EXPECT_EQ(w.OgcWcsGetCORngAxisSingleCount(0, 1), 0);
    in = w.OgcWcsGetCORngAxisInt(0, 1, 2);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(S(in->min) + "|" + S(in->max) + "|" + S(in->res), "100|1000|100");
    // Either index may be out of range: axis 2 of two axes, then interval 3 of three. Both give
    // null and do not throw.
    EXPECT_EQ(w.OgcWcsGetCORngAxisInt(0, 2, 0), nullptr);
    EXPECT_EQ(w.OgcWcsGetCORngAxisInt(0, 1, 3), nullptr);

    // value lists: blanks, ", ", " , ", ",," and a trailing comma
    EXPECT_EQ(Texts(co->crss->requestResponseCRSs), (V{"EPSG:4326", "EPSG:32633"}));
    EXPECT_EQ(Texts(co->crss->requestCRSs), (V{"EPSG:4326", "EPSG:3857"}));
    EXPECT_EQ(Texts(co->crss->responseCRSs), (V{"EPSG:4326", "EPSG:32633"}));
    EXPECT_EQ(Texts(co->crss->nativeCRSs), (V{"EPSG:4326", "EPSG:3035"}));
    EXPECT_EQ(Texts(co->formats), (V{"GeoTIFF", "NetCDF", "PNG"}));
    EXPECT_EQ(S(co->nativeFormat), "GeoTIFF");
    // A blank inside "nearest neighbor" does not split it, unlike the blanks between CRS names
    // above.
    EXPECT_EQ(Texts(co->interpolations), (V{"nearest neighbor", "bilinear"}));
    EXPECT_EQ(S(co->defaultInterpolation), "nearest neighbor");

    WcsCoverageOffering* co2 = w.OgcWcsGetCO(1);
    EXPECT_EQ(S(co2->index), "1");
    EXPECT_EQ(S(co2->name), "plain");
    // Each offering owns a separate envelope; a shared one would let the second offering overwrite
    // the first one's positions.
    EXPECT_NE(co2->lonLatEnv, co->lonLatEnv);
    EXPECT_EQ(S(co2->lonLatEnv->pos1) + "|" + S(co2->lonLatEnv->pos2), "0 0|1 1");
    // the lower-case rangeset opens no range set
    EXPECT_EQ(co2->rangeSet->name, nullptr);
    // a list over several lines, and a kind that returns after another
    EXPECT_EQ(Texts(co2->crss->requestResponseCRSs), (V{"EPSG:4326", "EPSG:32633", "EPSG:3857"}));
    EXPECT_EQ(Texts(co2->crss->nativeCRSs), (V{"EPSG:4326"}));
    EXPECT_EQ(Texts(co2->formats), (V{"GTiff"}));
    // With no grids or axes to look at, the largest count asked for with -1 is 0.
    EXPECT_EQ(w.OgcWcsGetCOSDGridCount(1), 0);
    EXPECT_EQ(w.OgcWcsGetCOSDGridAxisNameCount(1, -1), 0);
    EXPECT_EQ(w.OgcWcsGetCORngAxisSingleCount(1, -1), 0);
    EXPECT_EQ(w.OgcWcsGetCORngAxisIntCount(1, -1), 0);

    // Here -1 has no special meaning: both ends out of range throw, unlike the envelope and count
    // calls above.
    for (int bad : {-1, 2})
        EXPECT_EQ(Thrown([&] { w.OgcWcsGetCO(bad); }), "Error: Invalid index in OgcWcsGetCO call..");
}

TEST(WcsClient, PropertiesAndCleanup) {
    COgcWcs w;
    EXPECT_EQ(S(w.OgcWcsGetCapFN()), "cap");
    EXPECT_EQ(S(w.OgcWcsGetDesCovFN()), "descov");
    EXPECT_EQ(S(w.OgcWcsGetCovFN()), "cov");
    EXPECT_EQ(S(w.OgcWcsGetVer()), "1.0.0");
    EXPECT_EQ(w.OgcWcsInit(), 1);
    struct Case {
        // Member pointers pair each setter with its getter and error text, so one loop body covers
        // all three file names.
        void (COgcWcs::*set)(const char*);
        char* (COgcWcs::*get)() const;
        const char* error;
    } cases[] = {
        {&COgcWcs::OgcWcsSetCapFN, &COgcWcs::OgcWcsGetCapFN, "Error: Capabilities Filename can not be null.."},
        {&COgcWcs::OgcWcsSetDesCovFN, &COgcWcs::OgcWcsGetDesCovFN,
         "Error: Describe Coverage Filename can not be null.."},
        {&COgcWcs::OgcWcsSetCovFN, &COgcWcs::OgcWcsGetCovFN, "Error: Coverage Filename can not be null.."},
    };
    for (const Case& c : cases) {
        (w.*c.set)("kept");
        // An empty name is refused just as the error text says for null, and the name set before
        // survives the failed call.
        EXPECT_EQ(Thrown([&] { (w.*c.set)(""); }), c.error);
        EXPECT_EQ(S((w.*c.get)()), "kept");
    }
    // The version, unlike the file names, may be emptied; it is then held as null.
    w.OgcWcsSetVer("");
    EXPECT_EQ(w.OgcWcsGetVer(), nullptr);

    // a failed request, a good one and two clean-ups leave nothing behind
    EXPECT_NE(Thrown([&] { GetCap(w, "caps_v110.xml"); }), "");
    GetCap(w, "caps_three.xml");
    w.OgcWcsDescribeCoverage(nullptr, 0, Fixture("describe_two.xml").c_str(), 0, 0);
    EXPECT_EQ(w.OgcWcsCleanup(), 1);
    // The second call finds everything already released and must still report success.
    EXPECT_EQ(w.OgcWcsCleanup(), 1);
    EXPECT_EQ(w.OgcWcsGetCOBCount(), 0);
    EXPECT_EQ(w.OgcWcsGetCOCount(), 0);
    // A clean-up also drops the file names and does not restore the defaults checked at the top.
    EXPECT_EQ(w.OgcWcsGetCapFN(), nullptr);
}

TEST(WcsClient, DescribeCoverageQueries) {
    struct Case {
        std::vector<std::string> names;
        const char* version;
        const char* query;
    } cases[] = {
        {{"a", "b", "c"}, "1.0.0", "Version=1.0.0&Service=WCS&Request=DescribeCoverage&Coverage=a,b,c"},
        {{"only"}, "1.0.0", "Version=1.0.0&Service=WCS&Request=DescribeCoverage&Coverage=only"},
        {{"a", "b"}, "", "Service=WCS&Request=DescribeCoverage&Coverage=a,b"},
    };
    for (const Case& c : cases) {
        COgcWcs w;
        w.OgcWcsSetVer(c.version);
        std::vector<char*> names;
        // The client takes char pointers that are not const, hence the cast. They point into
        // c.names, which outlives the call.
        for (const auto& n : c.names) names.push_back(const_cast<char*>(n.c_str()));
        // the host is unset, so the request stops before any transfer
        Thrown([&] { w.OgcWcsDescribeCoverage(names.data(), static_cast<int>(names.size()), nullptr, 0, 0); });
        char url[4096];
        w.CurlSetHost("h");
        w.CurlSetPath("p");
        w.CurlBuildUrlRq(url, sizeof url);
        EXPECT_EQ(std::string(url), std::string("http://h/p?") + c.query);
    }
    // a list that would be cut asks for other coverages: refused
    std::string big(1100, 'n');
    // Joined with commas the names take 5 + 1 + 1100 + 1 + 1100 = 2207 characters. The last two
    // entries may share one buffer because only their text matters.
    std::vector<char*> names = {const_cast<char*>("first"), big.data(), big.data()};
    COgcWcs w;
    EXPECT_EQ(Thrown([&] { w.OgcWcsDescribeCoverage(names.data(), 3, nullptr, 0, 0); }),
              "Error: Request url is too long.");
    // GetCoverage gets its query as one ready string, so here the length of that string alone,
    // 4090 characters, leads to the refusal.
    std::string huge(4090, 'q');
    EXPECT_EQ(Thrown([&] { w.OgcWcsGetCoverage(huge.c_str()); }), "Error: Request url is too long.");
}
