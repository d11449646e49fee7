// WMS capabilities parsed from files into the layer model, layer
// inheritance, iteration and the layer pointer cache.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "geofetch/COgcWms.h"
#include "ogctest.h"

using namespace ogctest;
using nftest::Thrown;
using V = std::vector<std::string>;

namespace {

// The 1.1.1 fixture, its DTD named by url.
std::string Doc111(const std::string& url) {
    std::string doc = nftest::ReadFile(Fixture("wms_111.xml"));
    // The 5 is the length of the "@DTD@" marker. If the fixture lost the marker, find would return
    // npos and replace would throw std::out_of_range, so the test stops instead of parsing an
    // unpatched document.
    doc.replace(doc.find("@DTD@"), 5, url);
    return doc;
}

// Parallel vectors: entry i of each one describes the layer at position i, so a whole tree can be
// compared with four short lists.
struct Layers {
    std::vector<int> index, parent, level;
    V names;
};

// Asks for each layer by position and records the index stored in the layer itself, so a test can
// check that the two agree. The nesting survives only as parent, the index of the enclosing layer
// or -1 at the top, and level, which starts at 1.
Layers Shape(COgcWms& w) {
    Layers s;
    for (int i = 0; i < w.OgcWmsGetLayerCount(); ++i) {
        WmsLayer* l = w.OgcWmsGetLayer(i);
        s.index.push_back(l->index);
        s.parent.push_back(l->parent);
        s.level.push_back(l->level);
        s.names.push_back(S(l->name));
    }
    return s;
}

}  // namespace

TEST(WmsCapabilitiesFile, Version130EveryRecord) {
    COgcWms w;
    w.OgcWmsInit();
    nftest::Recorder rec;
    // The recorder has to be attached before the parse, because the message with the layer count
    // is sent while OgcWmsGetCap runs.
    Attach(w, rec);
    // The last argument, 1, turns inheritance off, so the counts and texts below are what each
    // layer declares for itself. With 0, inner1 and inner2 could also carry records of their
    // parent.
    w.OgcWmsGetCap(Fixture("wms_130.xml").c_str(), nullptr, 0, 0, 1);
    EXPECT_TRUE(rec.Has("Number of layers found: 5."));
    WmsServiceSection* s = w.OgcWmsGetCapSrvSecPtr();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(S(s->name) + "|" + S(s->title) + "|" + S(s->abstract), "WMS|Test map service|Roads & Rails");
    EXPECT_EQ(s->keywordCount, 2);
    // The count and the list are kept separately in the model, so both are checked, here and for
    // the other lists below.
    EXPECT_EQ(Texts(s->keywords), (V{"maps", "test"}));
    EXPECT_EQ(S(s->onlineResource), "http://example.org/wms");
    EXPECT_EQ(S(s->contactPerson) + "|" + S(s->contactOrganization) + "|" + S(s->contactPosition),
              "Ana Example|Example Org|Keeper");
    EXPECT_EQ(S(s->addressType) + "|" + S(s->address) + "|" + S(s->city) + "|" + S(s->stateOrProvince) + "|" +
                  S(s->postCode) + "|" + S(s->country),
              "postal|1 Main St|Springfield|ST|12345|Nowhere");
    EXPECT_EQ(S(s->voiceTelephone) + "|" + S(s->facsimileTelephone) + "|" + S(s->electronicMailAddress),
              "+1 555 0100|+1 555 0101|ana@example.org");
    EXPECT_EQ(S(s->fees) + "|" + S(s->accessConstraints) + "|" + S(s->layerLimit) + "|" + S(s->maxWidth) + "|" +
                  S(s->maxHeight),
              "none|open|16|2048|1024");

    Layers shape = Shape(w);
    EXPECT_EQ(shape.index, (std::vector<int>{0, 1, 2, 3, 4}));
    // Layers are numbered in document order with a parent ahead of its children: group is 1, so
    // inner1 and inner2 have parent 1 and level 2, and last returns to parent -1 and level 1.
    EXPECT_EQ(shape.parent, (std::vector<int>{-1, -1, 1, 1, -1}));
    EXPECT_EQ(shape.level, (std::vector<int>{1, 1, 2, 2, 1}));
    EXPECT_EQ(shape.names, (V{"first", "group", "inner1", "inner2", "last"}));

    WmsLayer* l = w.OgcWmsGetLayer(0);
    // In WMS these two are attributes of the document's root element, yet they are read from the
    // layer, so the parser has to hand them down.
    EXPECT_EQ(S(l->version) + "|" + S(l->updateSeq), "1.3.0|5");
    EXPECT_EQ(S(l->abstract), "the first layer");
    EXPECT_EQ(l->mapFormatCount, 3);
    EXPECT_EQ(Texts(l->mapFormats), (V{"image/png", "image/jpeg", "image/svg+xml"}));
    EXPECT_EQ(l->featureFormatCount, 2);
    EXPECT_EQ(Texts(l->featureFormats), (V{"text/plain", "application/vnd.ogc.gml"}));
    for (int i = 1; i < 5; ++i) {
        // Compares the list pointers, not the texts: all five layers refer to one shared list.
        // Code that frees layers must therefore not free the formats once per layer.
        EXPECT_EQ(w.OgcWmsGetLayer(i)->mapFormats, l->mapFormats);
        EXPECT_EQ(w.OgcWmsGetLayer(i)->mapFormatCount, 3);
    }
    EXPECT_EQ(l->keywordCount, 1);
    EXPECT_EQ(Texts(l->keywords), (V{"k1"}));
    EXPECT_EQ(l->crsCount, 2);
    EXPECT_EQ(Texts(l->crsList), (V{"EPSG:4326", "CRS:84"}));
    EXPECT_EQ(l->geoBBoxCount, 1);
    EXPECT_EQ(S(l->geoBBox->west) + " " + S(l->geoBBox->east) + " " + S(l->geoBBox->south) + " " +
                  S(l->geoBBox->north),
              "-10 10 40 60");
    ASSERT_EQ(l->bboxCount, 2);
    // The first argument is the layer's index, the second the position of the box in that layer.
    WmsBoundingBox* b = w.OgcWmsGetLyrBBox(0, 0);
    // In 1.3.0, EPSG:4326 puts latitude first, so minx is 40, the south edge of the geographic box
    // above, and miny is -10, its west edge. The texts stay as written; the parser swaps no axes.
    EXPECT_EQ(S(b->crs) + " " + S(b->minx) + " " + S(b->miny) + " " + S(b->maxx) + " " + S(b->maxy) + " " +
                  S(b->resx) + " " + S(b->resy),
              "EPSG:4326 40 -10 60 10 1 2");
    EXPECT_EQ(S(w.OgcWmsGetLyrBBox(0, 1)->crs), "CRS:84");
    // The layer has boxes 0 and 1. A position equal to the count gives null, unlike
    // OgcWmsGetLayer, which throws on a bad index.
    EXPECT_EQ(w.OgcWmsGetLyrBBox(0, 2), nullptr);
    ASSERT_EQ(l->dimensionCount, 1);
    WmsDimension* d = w.OgcWmsGetLyrDim(0, 0);
    // Attribute values stay text, flags such as multipleValues included, so "1" and "0" are
    // compared as strings.
    EXPECT_EQ(S(d->name) + "|" + S(d->units) + "|" + S(d->unitSymbol) + "|" + S(d->defaultValue) + "|" +
                  S(d->multipleValues) + "|" + S(d->nearestValue) + "|" + S(d->current) + "|" + S(d->value),
              "time|ISO8601|s|2020|1|0|1|2020/2021/P1Y");
    EXPECT_EQ(l->attributionCount, 1);
    WmsAttribution* a = l->attribution;
    EXPECT_EQ(S(a->title) + "|" + S(a->onlineResource) + "|" + S(a->logoFormat) + "|" + S(a->logoOnlineResource) +
                  "|" + S(a->logoWidth) + "|" + S(a->logoHeight),
              "Provider|http://example.org/provider|image/png|http://example.org/logo.png|10|20");
    EXPECT_EQ(l->authorityCount, 1);
    EXPECT_EQ(S(w.OgcWmsGetLyrAuth(0, 0)->name) + "|" + S(w.OgcWmsGetLyrAuth(0, 0)->onlineResource),
              "auth|http://example.org/auth");
    EXPECT_EQ(l->identifierCount, 1);
    EXPECT_EQ(S(w.OgcWmsGetLyrId(0, 0)->value) + "|" + S(w.OgcWmsGetLyrId(0, 0)->authority), "id-1|auth");
    EXPECT_EQ(l->metadataCount, 1);
    WmsMetadataUrl* m = w.OgcWmsGetLyrMeta(0, 0);
    EXPECT_EQ(S(m->type) + "|" + S(m->format) + "|" + S(m->onlineResource), "ISO19115:2003|text/xml|http://example.org/meta");
    EXPECT_EQ(l->dataURLCount, 1);
    EXPECT_EQ(S(w.OgcWmsGetLyrData(0, 0)->format) + "|" + S(w.OgcWmsGetLyrData(0, 0)->onlineResource),
              "application/zip|http://example.org/data");
    EXPECT_EQ(l->featureListCount, 1);
    EXPECT_EQ(S(w.OgcWmsGetLyrFeat(0, 0)->format) + "|" + S(w.OgcWmsGetLyrFeat(0, 0)->onlineResource),
              "text/xml|http://example.org/features");
    ASSERT_EQ(l->styleCount, 1);
    WmsStyle* st = w.OgcWmsGetLyrStyle(0, 0);
    EXPECT_EQ(S(st->name) + "|" + S(st->title) + "|" + S(st->abstract), "default|Default|plain");
    EXPECT_EQ(S(st->legendFormat) + "|" + S(st->legendOnlineResource) + "|" + S(st->legendWidth) + "|" +
                  S(st->legendHeight),
              "image/png|http://example.org/legend|20|10");
    EXPECT_EQ(S(st->styleSheetFormat) + "|" + S(st->styleSheetOnlineResource), "text/xsl|http://example.org/sheet");
    EXPECT_EQ(S(st->styleURLFormat) + "|" + S(st->styleURLOnlineResource), "text/xml|http://example.org/style");
    // scale denominators after the styles are read
    EXPECT_EQ(l->minScaleSet, 1);
    EXPECT_EQ(S(l->minScale) + "|" + S(l->maxScale), "1000|50000");
    // The separate Set field tells a declared value from an absent one: it is 1 here and 0 for
    // group, which has no queryable of its own.
    EXPECT_EQ(l->queryableSet, 1);
    EXPECT_EQ(S(l->queryable), "1");

    WmsLayer* g = w.OgcWmsGetLayer(1);
    // The five texts are joined without separators; the result fits opaque 0, cascaded 2,
    // noSubsets 1, width 100 and height 50.
    EXPECT_EQ(S(g->opaque) + S(g->cascaded) + S(g->noSubsets) + S(g->fixedWidth) + S(g->fixedHeight), "02110050");
    EXPECT_EQ(g->fixedHeightSet, 1);
    EXPECT_EQ(g->queryableSet, 0);
    // a layer without bounding boxes: count 0, one zeroed record
    WmsLayer* last = w.OgcWmsGetLayer(4);
    EXPECT_EQ(last->bboxCount, 0);
    ASSERT_NE(last->bboxes, nullptr);
    EXPECT_EQ(last->bboxes->next, nullptr);
    EXPECT_EQ(last->bboxes->crs, nullptr);
    EXPECT_EQ(last->styleCount, 0);
    // Styles follow the same pattern as the boxes: a record exists although the count is 0, so a
    // walk has to be bounded by the count and not by the pointer alone. A code list such as
    // crsList is simply null when empty.
    EXPECT_NE(last->styles, nullptr);
    EXPECT_EQ(last->crsList, nullptr);
}

TEST(WmsCapabilitiesFile, Version111) {
    nftest::TempDir dir;
    nftest::WriteFile(dir.File("doc.xml"), Doc111("http://127.0.0.1:9/none.dtd"));
    // OgcWmsInit is left out on purpose of the case: parsing makes the layer cache itself when
    // none exists.
    COgcWms w;
    // validation mode 0 reads no DTD: nothing reaches the network
    w.OgcWmsGetCap(dir.File("doc.xml").c_str(), nullptr, 0, 0, 1);
    ASSERT_EQ(w.OgcWmsGetLayerCount(), 5);
    EXPECT_EQ(Shape(w).parent, (std::vector<int>{-1, -1, 1, 1, -1}));
    WmsLayer* l = w.OgcWmsGetLayer(0);
    EXPECT_EQ(S(l->version), "1.1.1");
    // one SRS element with two codes, and a group repeated after a bounding box
    EXPECT_EQ(l->srsCount, 3);
    EXPECT_EQ(Texts(l->srsList), (V{"EPSG:4326", "EPSG:32633", "EPSG:3857"}));
    EXPECT_EQ(l->latLonBBoxCount, 1);
    // A 1.1.1 document fills latLonBBox, with x as longitude, where 1.3.0 fills geoBBox with west,
    // east, south and north.
    EXPECT_EQ(S(l->latLonBBox->minx) + " " + S(l->latLonBBox->maxy), "-10 60");
    EXPECT_EQ(l->bboxCount, 1);
    // The reference system of a 1.1.1 box is stored in srs, that of a 1.3.0 box in crs; a reader
    // of the model has to pick the field by version.
    EXPECT_EQ(S(w.OgcWmsGetLyrBBox(0, 0)->srs) + " " + S(w.OgcWmsGetLyrBBox(0, 0)->resx), "EPSG:4326 0.5");
    EXPECT_EQ(l->dimensionCount, 1);
    EXPECT_EQ(S(w.OgcWmsGetLyrDim(0, 0)->unitSymbol), "t");
    // In 1.1.1 the values of a dimension come in a separate Extent element tied to it by name. In
    // 1.3.0 they are part of the dimension itself.
    EXPECT_EQ(l->extentCount, 1);
    WmsExtent* e = w.OgcWmsGetLyrExt(0, 0);
    EXPECT_EQ(S(e->name) + "|" + S(e->defaultValue) + "|" + S(e->nearestValue) + "|" + S(e->value),
              "time|2020|1|2020/2021/P1Y");
    EXPECT_EQ(l->styleCount, 1);
    // ScaleHint after the styles, with only a max
    EXPECT_EQ(l->maxScaleSet, 1);
    EXPECT_EQ(S(l->maxScale), "5000");
    // The absent minimum leaves its flag at 0, so the two ends of the scale range have to be
    // tested one by one.
    EXPECT_EQ(l->minScaleSet, 0);
    EXPECT_EQ(Texts(l->mapFormats), (V{"image/png", "image/gif"}));
    // an SRS element without a value adds no node
    EXPECT_EQ(w.OgcWmsGetLayer(4)->srsCount, 0);
    EXPECT_EQ(w.OgcWmsGetLayer(4)->srsList, nullptr);
    ASSERT_NE(w.OgcWmsGetCapSrvSecPtr(), nullptr);
    EXPECT_EQ(S(w.OgcWmsGetCapSrvSecPtr()->onlineResource), "http://example.org/old");
}

TEST(WmsCapabilitiesFile, Version111WithServedDtd) {
    nftest::NginxServer nginx;
    ASSERT_TRUE(nginx.Start()) << nginx.Log();
    nftest::WriteFile(nginx.Root() + "/wms.dtd", nftest::ReadFile(Fixture("wms_111.dtd")));
    nftest::TempDir dir;
    nftest::WriteFile(dir.File("doc.xml"), Doc111(nginx.Url("/wms.dtd")));
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        // A new client for each mode, so the second parse cannot profit from anything the first
        // one loaded.
        COgcWms w;
        w.OgcWmsGetCap(dir.File("doc.xml").c_str(), nullptr, 0, mode, 0);
        EXPECT_EQ(w.OgcWmsGetLayerCount(), 5);
        EXPECT_EQ(w.OgcWmsGetLayer(0)->srsCount, 3);
    }
    std::string log = SettledAccessLog(nginx);
    // One fetch for each of the two validating modes makes 2. A lower count would mean that a mode
    // skipped the DTD, a higher one that a parse fetched it twice.
    EXPECT_EQ(CountRequests(log, "/wms.dtd"), 2) << log;
}

TEST(WmsCapabilitiesFile, OtherDocuments) {
    COgcWms w;
    EXPECT_EQ(Thrown([&] { w.OgcWmsGetCap(Fixture("wms_100.xml").c_str(), nullptr, 0, 0, 0); }),
              "Error: OGC WMS version number (1.0.0) is not supported. This WMS Client supports OGC WMS version "
              "1.1.1 and 1.3.0..");
    // an exception report as the whole answer: no layer
    EXPECT_EQ(Thrown([&] { w.OgcWmsGetCap(Fixture("exception_130.xml").c_str(), nullptr, 0, 0, 0); }).rfind(
                  "Error: Remote OGC server returned a service exception: ( Code= LayerNotDefined", 0),
              0u);
    EXPECT_EQ(w.OgcWmsGetLayerCount(), 0);
    // request descriptions without layers: the format lists are freed with the model
    w.OgcWmsGetCap(Fixture("wms_no_layer.xml").c_str(), nullptr, 0, 0, 0);
    EXPECT_EQ(w.OgcWmsGetLayerCount(), 0);
    // With no layer to point at them, the format lists have to be held by the client itself, or
    // nothing could free them.
    EXPECT_EQ(w.m_formatLists.size(), 2u);
    w.OgcWmsGetCap(Fixture("wms_130.xml").c_str(), nullptr, 0, 0, 0);
    // The same client has by now refused two documents and read one without layers. A count of
    // exactly 5 shows that a new parse starts from an empty model.
    EXPECT_EQ(w.OgcWmsGetLayerCount(), 5);
    EXPECT_EQ(w.OgcWmsCleanup(), 1);
    // Cleanup may be repeated: on a model that is already empty it still returns 1.
    EXPECT_EQ(w.OgcWmsCleanup(), 1);
    EXPECT_EQ(w.OgcWmsGetLayerCount(), 0);
}

TEST(WmsClient, IterationAndIndexes) {
    COgcWms w;
    w.OgcWmsInit();
    w.OgcWmsGetCap(Fixture("wms_130.xml").c_str(), nullptr, 0, 0, 0);
    EXPECT_EQ(S(w.OgcWmsGetNextLayer()->name), "first");
    EXPECT_EQ(S(w.OgcWmsGetNextLayer()->name), "group");
    // The two values just outside the valid range 0 to 4 of the five layers.
    for (int bad : {-1, 5})
        EXPECT_EQ(Thrown([&] { w.OgcWmsGetLayer(bad); }), "Error: Invalid index in OgcWcsGetLayer call..");
    // The skip counts from the first layer, not from the current position. Two layers were already
    // taken, so a relative skip of 4 would go past the end; counted from the start it passes 0 to
    // 3 and the next layer is 4, "last".
    w.OgcWmsGetNextLayerSkip(4);
    EXPECT_EQ(S(w.OgcWmsGetNextLayer()->name), "last");
    // Skipping exactly as many layers as there are is allowed and leaves the iteration at its end,
    // where each further call gives null. One more, 6, throws.
    w.OgcWmsGetNextLayerSkip(5);
    EXPECT_EQ(w.OgcWmsGetNextLayer(), nullptr);
    EXPECT_EQ(w.OgcWmsGetNextLayer(), nullptr);
    EXPECT_EQ(Thrown([&] { w.OgcWmsGetNextLayerSkip(6); }), "Error: unable to skip over the desired number of layers..");

    // One row per file name setting, with pointers to its setter and getter, so the same three
    // checks run on each pair.
    struct Case {
        void (COgcWms::*set)(const char*);
        char* (COgcWms::*get)() const;
        const char* initial;
        const char* error;
    } cases[] = {
        {&COgcWms::OgcWmsSetCapFN, &COgcWms::OgcWmsGetCapFN, "cap", "Error: Capabilities Filename can not be null.."},
        {&COgcWms::OgcWmsSetMapFN, &COgcWms::OgcWmsGetMapFN, "map", "Error: Map Filename can not be null.."},
        {&COgcWms::OgcWmsSetFeatFN, &COgcWms::OgcWmsGetFeatFN, "map", "Error: Feature Info Filename can not be null.."},
    };
    // A client on which no setter has run, so the getters show the values set by construction.
    COgcWms fresh;
    EXPECT_EQ(S(fresh.OgcWmsGetVer()), "1.1.1");
    for (const Case& c : cases) {
        // The outer parentheses are needed because a call binds tighter than the .* operator.
        EXPECT_EQ(S((fresh.*c.get)()), c.initial);
        EXPECT_EQ(Thrown([&] { (fresh.*c.set)(""); }), c.error);
        // The refused empty string must not have touched the stored name.
        EXPECT_EQ(S((fresh.*c.get)()), c.initial);
    }
}

TEST(WmsClient, LayerCacheWithoutInitAndGrowth) {
    // destroyed without OgcWmsInit
    { COgcWms w; }
    // parsing without OgcWmsInit makes the cache
    {
        COgcWms w;
        w.OgcWmsGetCap(Fixture("wms_130.xml").c_str(), nullptr, 0, 0, 0);
        // The size with only five layers, to compare with the sizes after the large documents
        // below.
        EXPECT_EQ(w.m_lLayerPtrCacheSize, 2000);
        EXPECT_EQ(S(w.OgcWmsGetLayer(3)->name), "inner2");
    }
    nftest::TempDir dir;
    // Five layers left the cache at 2000 entries. Here 2000 and 2001 layers both end with 6000, so
    // the larger size is in place as soon as the count equals 2000, not only beyond it.
    for (int n : {2000, 2001}) {
        SCOPED_TRACE(n);
        std::string doc = "<WMS_Capabilities version=\"1.3.0\"><Capability>";
        for (int i = 0; i < n; ++i) doc += "<Layer><Name>l" + std::to_string(i) + "</Name></Layer>";
        doc += "</Capability></WMS_Capabilities>";
        nftest::WriteFile(dir.File("many.xml"), doc);
        COgcWms w;
        w.OgcWmsInit();
        w.OgcWmsGetCap(dir.File("many.xml").c_str(), nullptr, 0, 0, 0);
        ASSERT_EQ(w.OgcWmsGetLayerCount(), n);
        EXPECT_EQ(w.m_lLayerPtrCacheSize, 6000);
        // Every pointer is looked up again after the growth, so entries stored earlier must have
        // been carried over. Each name holds its own index, which exposes a lost or shifted entry,
        // and ASSERT stops at the first one.
        for (int i = 0; i < n; ++i) ASSERT_EQ(S(w.OgcWmsGetLayer(i)->name), "l" + std::to_string(i));
    }
}

namespace {

// A small 1.3.0 or 1.1.1 document around the given layers, parsed with inheritance.
void Parse(COgcWms& w, const std::string& version, const std::string& layers, int disable = 0) {
    // One directory serves all calls, and each call overwrites the same file. That works because
    // OgcWmsGetCap has finished with the file when it returns.
    static nftest::TempDir dir;
    // Any version other than "1.3.0" gets the 1.1.1 root element.
    std::string root = version == "1.3.0" ? "WMS_Capabilities" : "WMT_MS_Capabilities";
    nftest::WriteFile(dir.File("inh.xml"), "<" + root + " version=\"" + version + "\"><Capability>" + layers +
                                                "</Capability></" + root + ">");
    w.OgcWmsGetCap(dir.File("inh.xml").c_str(), nullptr, 0, 0, disable);
}

std::vector<std::string> StyleNames(WmsLayer* l) {
    V v;
    WmsStyle* s = l->styles;
    // The walk stops at the count or at the end of the list, whichever comes first. The count
    // keeps out the empty record of a layer without styles; the pointer test turns a list that is
    // too short into missing names rather than a crash.
    for (int i = 0; i < l->styleCount && s; ++i, s = s->next) v.push_back(S(s->name));
    return v;
}

}  // namespace

TEST(WmsInheritance, Cases) {
    {
        SCOPED_TRACE("styles are added");
        COgcWms w;
        Parse(w, "1.3.0",
              "<Layer><Name>A</Name><Style><Name>s1</Name></Style><Style><Name>s2</Name></Style>"
              "<Layer><Name>B</Name><Style><Name>b1</Name></Style><Layer><Name>C</Name></Layer></Layer></Layer>");
        // A layer's own styles come first and those of its parent follow: b1, then s1 and s2 from
        // A.
        EXPECT_EQ(StyleNames(w.OgcWmsGetLayer(1)), (V{"b1", "s1", "s2"}));
        // C declares no style and takes B's finished list. B has to be completed before C, or C
        // would get b1 alone.
        EXPECT_EQ(StyleNames(w.OgcWmsGetLayer(2)), (V{"b1", "s1", "s2"}));
        EXPECT_EQ(w.OgcWmsGetLayer(2)->styleCount, 3);
        // The parent keeps its two styles, so adding to a child must not alter the parent's list.
        EXPECT_EQ(StyleNames(w.OgcWmsGetLayer(0)), (V{"s1", "s2"}));
    }
    {
        SCOPED_TRACE("codes compared without case");
        COgcWms w;
        Parse(w, "1.3.0",
              "<Layer><CRS>EPSG:4326</CRS><CRS>CRS:84</CRS><Layer><CRS>epsg:4326</CRS></Layer></Layer>");
        // The parent's EPSG:4326 equals the child's epsg:4326 apart from case, so it is not added
        // and the child's spelling stays. CRS:84 has no match and is appended, which makes 2 codes
        // and not 3.
        EXPECT_EQ(Texts(w.OgcWmsGetLayer(1)->crsList), (V{"epsg:4326", "CRS:84"}));
        EXPECT_EQ(w.OgcWmsGetLayer(1)->crsCount, 2);
    }
    {
        SCOPED_TRACE("first bounding box only");
        COgcWms w;
        Parse(w, "1.3.0",
              "<Layer><BoundingBox CRS=\"a\" minx=\"1\"/><BoundingBox CRS=\"b\"/><Layer><Name>c</Name></Layer>"
              "<Layer><BoundingBox CRS=\"own\"/></Layer></Layer>");
        WmsLayer* c = w.OgcWmsGetLayer(1);
        EXPECT_EQ(c->bboxCount, 1);
        EXPECT_EQ(S(c->bboxes->crs) + S(c->bboxes->minx), "a1");
        // In the parent, box "a" is followed by "b". A null next shows that the child has a record
        // of its own and not a pointer into the parent's list.
        EXPECT_EQ(c->bboxes->next, nullptr);
        // One own box is enough to keep the parent's out altogether: boxes are not merged as
        // styles and codes are.
        EXPECT_EQ(S(w.OgcWmsGetLayer(2)->bboxes->crs), "own");
        EXPECT_EQ(w.OgcWmsGetLayer(2)->bboxCount, 1);
    }
    {
        SCOPED_TRACE("1.1.1 dimension added, extent replaced");
        COgcWms w;
        Parse(w, "1.1.1",
              "<Layer><Dimension name=\"time\" units=\"ISO8601\" unitSymbol=\"t\" default=\"x\"/>"
              "<Extent name=\"time\" default=\"2020\">2020/2021</Extent>"
              "<Layer><Dimension name=\"elev\" units=\"m\"/></Layer></Layer>");
        WmsLayer* c = w.OgcWmsGetLayer(1);
        ASSERT_EQ(c->dimensionCount, 2);
        EXPECT_EQ(S(c->dimensions->name), "elev");
        WmsDimension* d = c->dimensions->next;
        // S shows a null text as "<null>". The parent's default "x" does not come along with the
        // dimension; the default the child sees is the 2020 of the inherited extent.
        EXPECT_EQ(S(d->name) + "|" + S(d->units) + "|" + S(d->unitSymbol) + "|" + S(d->defaultValue),
                  "time|ISO8601|t|<null>");
        EXPECT_EQ(c->extentCount, 1);
        EXPECT_EQ(S(c->extents->name) + "|" + S(c->extents->defaultValue) + "|" + S(c->extents->value),
                  "time|2020|2020/2021");
    }
    {
        SCOPED_TRACE("1.3.0 dimension replaced with all texts");
        COgcWms w;
        Parse(w, "1.3.0",
              "<Layer><Dimension name=\"time\" units=\"ISO8601\" unitSymbol=\"t\" default=\"d\" "
              "multipleValues=\"1\" nearestValue=\"0\" current=\"1\">2020/2021</Dimension>"
              "<Layer><Name>c</Name></Layer></Layer>");
        WmsLayer* c = w.OgcWmsGetLayer(1);
        ASSERT_EQ(c->dimensionCount, 1);
        WmsDimension* d = c->dimensions;
        EXPECT_EQ(S(d->name) + S(d->units) + S(d->unitSymbol) + S(d->defaultValue) + S(d->multipleValues) +
                      S(d->nearestValue) + S(d->current) + S(d->value),
                  "timeISO8601td1012020/2021");
        EXPECT_EQ(d->next, nullptr);
        EXPECT_EQ(c->extentCount, 0);
    }
    {
        SCOPED_TRACE("queryable reaches two levels down");
        COgcWms w;
        Parse(w, "1.3.0", "<Layer queryable=\"1\"><Layer><Layer/></Layer></Layer><Layer/>");
        // Layer 2 gets the value through layer 1, which declares none itself, so parents have to
        // be handled before their children.
        EXPECT_EQ(S(w.OgcWmsGetLayer(1)->queryable) + S(w.OgcWmsGetLayer(2)->queryable), "11");
        EXPECT_EQ(w.OgcWmsGetLayer(2)->queryableSet, 1);
        // Layer 3 stands beside the queryable layer, not inside it, and stays unset.
        EXPECT_EQ(w.OgcWmsGetLayer(3)->queryableSet, 0);
    }
    {
        SCOPED_TRACE("inheritance disabled");
        COgcWms w;
        Parse(w, "1.3.0",
              "<Layer queryable=\"1\"><Style><Name>s1</Name></Style><CRS>EPSG:4326</CRS><Layer/></Layer>", 1);
        WmsLayer* c = w.OgcWmsGetLayer(1);
        // None of the counts should be above 0, so a single sum covers styles, codes and the
        // queryable flag, each of which the parent does have.
        EXPECT_EQ(c->styleCount + c->crsCount + c->queryableSet, 0);
    }
    {
        SCOPED_TRACE("a single layer");
        COgcWms w;
        Parse(w, "1.3.0", "<Layer><Style><Name>s</Name></Style></Layer>");
        EXPECT_EQ(w.OgcWmsGetLayerCount(), 1);
        EXPECT_EQ(StyleNames(w.OgcWmsGetLayer(0)), (V{"s"}));
    }
    {
        SCOPED_TRACE("authorities, attribution, boxes and scales");
        COgcWms w;
        Parse(w, "1.1.1",
              "<Layer><SRS>EPSG:4326</SRS><LatLonBoundingBox minx=\"1\" miny=\"2\" maxx=\"3\" maxy=\"4\"/>"
              "<Attribution><Title>T</Title></Attribution><AuthorityURL name=\"a\"/><ScaleHint min=\"1\" max=\"9\"/>"
              "<Layer><SRS>EPSG:3857</SRS><AuthorityURL name=\"b\"/></Layer></Layer>");
        WmsLayer* c = w.OgcWmsGetLayer(1);
        EXPECT_EQ(Texts(c->srsList), (V{"EPSG:3857", "EPSG:4326"}));
        EXPECT_EQ(c->srsCount, 2);
        EXPECT_EQ(c->latLonBBoxCount, 1);
        EXPECT_EQ(S(c->latLonBBox->maxy), "4");
        EXPECT_EQ(S(c->attribution->title), "T");
        EXPECT_EQ(c->authorityCount, 2);
        // Authorities are added like styles, own first: "b", then the parent's "a".
        EXPECT_EQ(S(c->authorities->name) + S(c->authorities->next->name), "ba");
        // The minimum "1" and maximum "9" joined, both taken from the parent's ScaleHint.
        EXPECT_EQ(S(c->minScale) + S(c->maxScale), "19");
    }
}
