/*
 * Supports tests that drive the OGC objects through interpreter statements. The fixture wraps the
 * base fixture's set-up and tear-down with a per-user directory in the environment, and turns
 * fixture files and generated documents into quoted literals ready to paste into a statement.
 * WcsCaps and WmsCaps build capabilities text of a chosen size, which a test writes with Doc and
 * loads through FROM_FILE.
 */
#include "ogc_lang.h"

#include <dirent.h>
#include <stdlib.h>

#include <sstream>

namespace ogctest {

void OgcLang::SetUp() {
    nftest::UrlLang::SetUp();
    setenv("ZOL_APP_USER_DIR", Cwd("user").c_str(), 1);
}

// The variable goes last, so it is still set while the base fixture shuts down.
void OgcLang::TearDown() {
    nftest::UrlLang::TearDown();
    unsetenv("ZOL_APP_USER_DIR");
}

std::string OgcLang::Fix(const std::string& name) { return Q(std::string(GEOFETCH_FIXTURES) + "/" + name); }

std::string OgcLang::Doc(const std::string& name, const std::string& text) {
    nftest::WriteFile(Cwd(name), text);
    return Q(Cwd(name));
}

std::vector<std::string> OgcLang::Lines(const std::string& stmt) {
    std::vector<std::string> out;
    std::istringstream in(Ok(stmt));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

std::string WcsCaps(int n, bool keywords) {
    std::string d =
        "<?xml version=\"1.0\"?>\n<WCS_Capabilities version=\"1.0.0\" xmlns=\"http://www.opengis.net/wcs\" "
        "xmlns:gml=\"http://www.opengis.net/gml\">\n<ContentMetadata>\n";
    for (int i = 0; i < n; ++i) {
        d += "<CoverageOfferingBrief><name>c" + std::to_string(i) + "</name><label>L" + std::to_string(i) +
             "</label>";
        // The keywords element is left out entirely at zero: five briefs carry 0, 1, 2, 0 and 1
        // keywords.
        if (keywords && i % 3) {
            d += "<keywords>";
            for (int k = 0; k < i % 3; ++k) d += "<keyword>k" + std::to_string(i) + "_" + std::to_string(k) + "</keyword>";
            d += "</keywords>";
        }
        d += "<lonLatEnvelope srsName=\"WGS84(DD)\"><gml:pos>0 0</gml:pos><gml:pos>1 1</gml:pos></lonLatEnvelope>"
             "</CoverageOfferingBrief>\n";
    }
    return d + "</ContentMetadata>\n</WCS_Capabilities>\n";
}

std::string WmsCaps(int n, int crs, int styles) {
    std::string d;
    d.reserve(static_cast<size_t>(n) * 80 + 1024);
    d += "<?xml version=\"1.0\"?>\n<WMS_Capabilities version=\"1.3.0\" xmlns=\"http://www.opengis.net/wms\">\n"
         "<Service><Name>WMS</Name><Title>gen</Title></Service>\n<Capability>\n<Layer><Name>root</Name>"
         "<Title>Root</Title>";
    for (int c = 0; c < crs; ++c) d += "<CRS>EPSG:" + std::to_string(4000 + c) + "</CRS>";
    for (int s = 0; s < styles; ++s)
        d += "<Style><Name>s" + std::to_string(s) + "</Name><Title>Style " + std::to_string(s) + "</Title></Style>";
    d += "\n";
    // Starts at 1 because the root is one of the n layers, so layer l33000 also has index 33000.
    for (int i = 1; i < n; ++i) d += "<Layer><Name>l" + std::to_string(i) + "</Name><Title>T</Title></Layer>\n";
    return d + "</Layer>\n</Capability>\n</WMS_Capabilities>\n";
}

// The count includes the . and .. entries and the descriptor opendir itself holds, a constant
// extra that cancels out when two results are compared. Returns -1 if the directory cannot be
// opened.
int OpenDescriptors() {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (readdir(d)) ++n;
    closedir(d);
    return n;
}

}  // namespace ogctest
