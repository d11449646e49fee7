// OgcWcsGetCap from a generated capabilities file beside a bare Xerces-C SAX2
// pass with an empty handler over the same file and features, in one run.
// Prints the median of fresh runs and the ratios: client/bare at 20,000
// briefs, and 40,000 briefs against 20,000 (linear growth is 2).
// GEOFETCH_BENCH_RUNS sets the number of runs (default 9).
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

using namespace xercesc;

namespace {

std::string Generate(int briefs) {
    char tmpl[] = "/tmp/geofetch_bench.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return "";
    FILE* f = fdopen(fd, "w");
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
    return tmpl;
}

double Median(int runs, const std::function<void()>& once) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        once();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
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

double Client(int runs, const std::string& file, int expected) {
    return Median(runs, [&] {
        COgcWcs w;
        w.OgcWcsGetCap(file.c_str(), nullptr, 0, 0);
        if (w.OgcWcsGetCOBCount() != expected) {
            fprintf(stderr, "unexpected brief count %d\n", w.OgcWcsGetCOBCount());
            exit(1);
        }
    });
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
    Client(1, f20, 20000);
    double bare = Median(runs, [&] { BarePass(f20); });
    double bare40 = Median(runs, [&] { BarePass(f40); });
    double client20 = Client(runs, f20, 20000);
    double client40 = Client(runs, f40, 40000);
    printf("wcs capabilities 20000 briefs: OgcWcsGetCap %.4f s, bare SAX2 pass %.4f s, ratio %.2f (aim <= 4)\n",
           client20, bare, client20 / bare);
    printf("wcs capabilities 40000 vs 20000 briefs: %.4f s, %.4f s, ratio %.2f (aim <= 2.2)\n", client40, client20,
           client40 / client20);
    printf("bare SAX2 pass 40000 vs 20000 briefs (reference): %.4f s, %.4f s, ratio %.2f\n", bare40, bare,
           bare40 / bare);
    unlink(f20.c_str());
    unlink(f40.c_str());
    return 0;
}
