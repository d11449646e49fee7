// OgcWcsGetCap and OgcWmsGetCap from generated capabilities files beside a
// bare Xerces-C SAX2 pass with an empty handler over the same file and
// features, in one run, taken in turns. Prints the median of fresh runs and the ratios:
// client/bare at 20,000 briefs or layers, and 40,000 against 20,000 (linear
// growth is 2). GEOFETCH_BENCH_RUNS sets the number of runs (default 9).
#include <unistd.h>

#include <xercesc/framework/LocalFileInputSource.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLString.hpp>
#include <xercesc/util/XMLUni.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "geofetch/COgcWcs.h"
#include "geofetch/COgcWms.h"

using namespace xercesc;

namespace {

FILE* TempFile(std::string* name) {
    char tmpl[] = "/tmp/geofetch_bench.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return nullptr;
    *name = tmpl;
    return fdopen(fd, "w");
}

// A WMS 1.3.0 document three levels deep: a root with 10 CRS codes, a
// geographic box and 2 styles; groups of 99 layers; every layer with a name,
// title, abstract, one CRS, one bounding box and one style.
std::string GenerateWms(int layers) {
    std::string name;
    FILE* f = TempFile(&name);
    if (!f) return "";
    fprintf(f,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WMS_Capabilities version=\"1.3.0\" "
            "xmlns=\"http://www.opengis.net/wms\" xmlns:xlink=\"http://www.w3.org/1999/xlink\">\n"
            "<Service><Name>WMS</Name><Title>bench</Title></Service>\n<Capability><Request><GetMap>"
            "<Format>image/png</Format><Format>image/jpeg</Format></GetMap></Request>\n"
            "<Layer queryable=\"1\"><Name>root</Name><Title>Root</Title>\n");
    for (int c = 0; c < 10; ++c) fprintf(f, "  <CRS>EPSG:%d</CRS>\n", 32601 + c);
    fprintf(f,
            "  <EX_GeographicBoundingBox><westBoundLongitude>-180</westBoundLongitude><eastBoundLongitude>180"
            "</eastBoundLongitude><southBoundLatitude>-90</southBoundLatitude><northBoundLatitude>90"
            "</northBoundLatitude></EX_GeographicBoundingBox>\n"
            "  <Style><Name>a</Name><Title>A</Title></Style><Style><Name>b</Name><Title>B</Title></Style>\n");
    auto layer = [&](int i, bool open) {
        fprintf(f,
                "  <Layer><Name>l%d</Name><Title>Layer %d</Title><Abstract>Layer number %d</Abstract>"
                "<CRS>EPSG:4326</CRS><BoundingBox CRS=\"EPSG:4326\" minx=\"40\" miny=\"-10\" maxx=\"60\" "
                "maxy=\"10\"/><Style><Name>s%d</Name><Title>Style %d</Title></Style>%s\n",
                i, i, i, i, i, open ? "" : "</Layer>");
    };
    int made = 1;
    for (int g = 0; made < layers; ++g) {
        layer(made++, true);
        for (int k = 0; k < 99 && made < layers; ++k) layer(made++, false);
        fprintf(f, "  </Layer>\n");
    }
    fprintf(f, "</Layer>\n</Capability>\n</WMS_Capabilities>\n");
    fclose(f);
    return name;
}

std::string Generate(int briefs) {
    std::string name;
    FILE* f = TempFile(&name);
    if (!f) return "";
    fprintf(f,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<WCS_Capabilities version=\"1.0.0\" updateSequence=\"1\" xmlns=\"http://www.opengis.net/wcs\" "
            "xmlns:gml=\"http://www.opengis.net/gml\">\n<Service><name>bench</name><label>Bench</label>"
            "</Service>\n<ContentMetadata>\n");
    for (int i = 0; i < briefs; ++i)
        fprintf(f,
                "  <CoverageOfferingBrief>\n    <description>Coverage number %d</description>\n"
                "    <name>cov%d</name>\n    <label>Coverage %d</label>\n"
                "    <lonLatEnvelope srsName=\"urn:ogc:def:crs:OGC:1.3:CRS84\">\n"
                "      <gml:pos>-%d.5 40.25</gml:pos>\n      <gml:pos>%d.5 60.75</gml:pos>\n"
                "      <gml:timePosition>2020-01-01T00:00:00Z</gml:timePosition>\n"
                "      <gml:timePosition>2021-01-01T00:00:00Z</gml:timePosition>\n    </lonLatEnvelope>\n"
                "    <keywords><keyword>raster</keyword><keyword>elevation</keyword><keyword>k%d</keyword>"
                "<keyword>europe</keyword><keyword>model</keyword></keywords>\n  </CoverageOfferingBrief>\n",
                i, i, i, i % 180, i % 180, i);
    fprintf(f, "</ContentMetadata>\n</WCS_Capabilities>\n");
    fclose(f);
    return name;
}

double Seconds(const std::function<void()>& once) {
    auto t0 = std::chrono::steady_clock::now();
    once();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double MedianOf(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// The medians of several runs, taken in turns, so that every candidate meets
// the same conditions of the machine.
std::vector<double> Interleaved(int runs, const std::vector<std::function<void()>>& candidates) {
    std::vector<std::vector<double>> t(candidates.size());
    for (int i = 0; i < runs; ++i)
        for (size_t c = 0; c < candidates.size(); ++c) t[c].push_back(Seconds(candidates[c]));
    std::vector<double> medians;
    for (auto& v : t) medians.push_back(MedianOf(v));
    return medians;
}

// The features the client sets in modes 0 and 0, without its handler.
void BarePass(const std::string& file) {
    std::unique_ptr<SAX2XMLReader> reader(XMLReaderFactory::createXMLReader(XMLPlatformUtils::fgMemoryManager));
    DefaultHandler handler;
    reader->setContentHandler(&handler);
    reader->setErrorHandler(&handler);
    reader->setFeature(XMLUni::fgXercesLoadExternalDTD, false);
    reader->setFeature(XMLUni::fgSAX2CoreValidation, false);
    reader->setFeature(XMLUni::fgXercesDynamic, false);
    reader->setFeature(XMLUni::fgXercesSchema, false);
    reader->setFeature(XMLUni::fgXercesSchemaFullChecking, false);
    reader->setFeature(XMLUni::fgXercesDisableDefaultEntityResolution, true);
    XMLCh* name = XMLString::transcode(file.c_str());
    LocalFileInputSource source(name);
    reader->parse(source);
    XMLString::release(&name);
}

std::function<void()> Wcs(const std::string& file, int expected) {
    return [file, expected] {
        COgcWcs w;
        w.OgcWcsGetCap(file.c_str(), nullptr, 0, 0);
        if (w.OgcWcsGetCOBCount() != expected) {
            fprintf(stderr, "unexpected brief count %d\n", w.OgcWcsGetCOBCount());
            exit(1);
        }
    };
}

std::function<void()> Wms(const std::string& file, int expected, int disableInheritance) {
    return [file, expected, disableInheritance] {
        COgcWms w;
        w.OgcWmsInit();
        w.OgcWmsGetCap(file.c_str(), nullptr, 0, 0, disableInheritance);
        if (w.OgcWmsGetLayerCount() != expected) {
            fprintf(stderr, "unexpected layer count %d\n", w.OgcWmsGetLayerCount());
            exit(1);
        }
    };
}

}  // namespace

int main() {
    const char* env = getenv("GEOFETCH_BENCH_RUNS");
    int runs = env && atoi(env) > 0 ? atoi(env) : 9;
    XMLPlatformUtils::Initialize();
    g_iOgcBaseSaxInitialized = 1;
    std::string f20 = Generate(20000), f40 = Generate(40000);
    if (f20.empty() || f40.empty()) return 1;
    // one warm-up of each, so the first timed run reads a cached file
    BarePass(f20);
    Wcs(f20, 20000)();
    std::vector<double> m = Interleaved(runs, {[&] { BarePass(f20); }, [&] { BarePass(f40); }, Wcs(f20, 20000),
                                               Wcs(f40, 40000)});
    double bare = m[0], bare40 = m[1], client20 = m[2], client40 = m[3];
    printf("wcs capabilities 20000 briefs: OgcWcsGetCap %.4f s, bare SAX2 pass %.4f s, ratio %.2f (aim <= 4)\n",
           client20, bare, client20 / bare);
    printf("wcs capabilities 40000 vs 20000 briefs: %.4f s, %.4f s, ratio %.2f (aim <= 2.2)\n", client40, client20,
           client40 / client20);
    printf("bare SAX2 pass 40000 vs 20000 briefs (reference): %.4f s, %.4f s, ratio %.2f\n", bare40, bare,
           bare40 / bare);
    unlink(f20.c_str());
    unlink(f40.c_str());

    std::string m20 = GenerateWms(20000), m40 = GenerateWms(40000);
    if (m20.empty() || m40.empty()) return 1;
    BarePass(m20);
    m = Interleaved(runs, {[&] { BarePass(m20); }, Wms(m20, 20000, 1), Wms(m20, 20000, 0), Wms(m40, 40000, 1),
                           Wms(m40, 40000, 0)});
    double wmsBare = m[0], plain20 = m[1], inherit20 = m[2], plain40 = m[3], inherit40 = m[4];
    printf("wms capabilities 20000 layers without inheritance: OgcWmsGetCap %.4f s, bare SAX2 pass %.4f s, "
           "ratio %.2f (aim <= 4)\n",
           plain20, wmsBare, plain20 / wmsBare);
    printf("wms capabilities 20000 layers with inheritance: OgcWmsGetCap %.4f s, bare SAX2 pass %.4f s, "
           "ratio %.2f (aim <= 6)\n",
           inherit20, wmsBare, inherit20 / wmsBare);
    printf("wms capabilities 40000 vs 20000 layers without inheritance: %.4f s, %.4f s, ratio %.2f (aim <= 2.2)\n",
           plain40, plain20, plain40 / plain20);
    printf("wms capabilities 40000 vs 20000 layers with inheritance: %.4f s, %.4f s, ratio %.2f (aim <= 2.2)\n",
           inherit40, inherit20, inherit40 / inherit20);
    unlink(m20.c_str());
    unlink(m40.c_str());
    return 0;
}
