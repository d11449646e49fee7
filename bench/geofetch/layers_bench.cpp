// GETLAYERS of every layer beside the GETCAPABILITIES (FROM_FILE, inheritance
// on) that parsed them, through a ZOLnetOGCWMS object in an in-process
// interpreter, on generated WMS 1.3.0 documents of 5,000 and 10,000 layers
// (a root with 10 CRS codes and 2 styles). Prints medians of runs taken in
// turns and the ratios: GETLAYERS/GETCAPABILITIES at 5,000 layers, and
// GETLAYERS at 10,000 against 5,000 (linear growth is 2).
// GEOFETCH_BENCH_RUNS sets the number of runs (default 7).
#include <stdlib.h>
#include <unistd.h>
#include <zol/zol.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string g_err;

void Capture(int flags, char* text, int len) {
    if ((flags & ZOL_TOUT_ERROR) && text && len > 0) g_err.append(text, len);
}

std::string Generate(const std::string& dir, int layers) {
    std::string name = dir + "/wms" + std::to_string(layers) + ".xml";
    FILE* f = fopen(name.c_str(), "w");
    if (!f) return "";
    fprintf(f,
            "<?xml version=\"1.0\"?>\n<WMS_Capabilities version=\"1.3.0\" xmlns=\"http://www.opengis.net/wms\">\n"
            "<Service><Name>WMS</Name><Title>bench</Title></Service>\n<Capability>\n<Layer queryable=\"1\">"
            "<Name>root</Name><Title>Root</Title>\n");
    for (int c = 0; c < 10; ++c) fprintf(f, "<CRS>EPSG:%d</CRS>\n", 32601 + c);
    fprintf(f, "<Style><Name>a</Name><Title>A</Title></Style><Style><Name>b</Name><Title>B</Title></Style>\n");
    for (int i = 1; i < layers; ++i)
        fprintf(f,
                "<Layer><Name>l%d</Name><Title>Layer %d</Title><Abstract>generated</Abstract><CRS>EPSG:4326</CRS>"
                "<BoundingBox CRS=\"EPSG:4326\" minx=\"-90\" miny=\"-180\" maxx=\"90\" maxy=\"180\"/></Layer>\n",
                i, i);
    fprintf(f, "</Layer>\n</Capability>\n</WMS_Capabilities>\n");
    fclose(f);
    return name;
}

double Seconds(const std::string& stmt) {
    auto t0 = std::chrono::steady_clock::now();
    int rc = ZOL_ExecuteStr(stmt.c_str());
    auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) {
        fprintf(stderr, "failed: %s\n%s", stmt.c_str(), g_err.c_str());
        exit(1);
    }
    return std::chrono::duration<double>(t1 - t0).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main() {
    int runs = getenv("GEOFETCH_BENCH_RUNS") ? atoi(getenv("GEOFETCH_BENCH_RUNS")) : 7;
    if (runs < 1) runs = 1;
    char tmpl[] = "/tmp/geofetch_layers.XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    std::string dir = tmpl;
    setenv("ZOL_APP_USER_DIR", dir.c_str(), 1);
    ZOL_ToutPush(Capture);
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init)) return 1;
    const int sizes[2] = {5000, 10000};
    std::string files[2] = {Generate(dir, sizes[0]), Generate(dir, sizes[1])};
    Seconds("m = obj_new('ZOLnetOGCWMS')");
    std::vector<double> cap[2], lay[2];
    for (int r = 0; r < runs; ++r) {
        for (int s = 0; s < 2; ++s) {
            Seconds("l = 0");
            cap[s].push_back(Seconds("n = m->getcapabilities(from_file='" + files[s] + "')"));
            lay[s].push_back(Seconds("l = m->getlayers()"));
        }
    }
    Seconds("l = 0 & if n_elements(l) ne 1 then message, 'bad'");
    double c5 = Median(cap[0]), l5 = Median(lay[0]), l10 = Median(lay[1]);
    printf("WMS GETLAYERS vs GETCAPABILITIES (5,000 layers): %.4f s vs %.4f s, ratio %.2f (aim <= 2)\n", l5, c5,
           l5 / c5);
    printf("WMS GETLAYERS 10,000 vs 5,000 layers: %.4f s vs %.4f s, ratio %.2f (aim <= 2.2)\n", l10, l5, l10 / l5);
    ZOL_ExecuteStr("obj_destroy, m");
    ZOL_Cleanup(0);
    for (int s = 0; s < 2; ++s) unlink(files[s].c_str());
    std::string cleanup = "rm -rf '" + dir + "'";
    return system(cleanup.c_str()) == 0 ? 0 : 1;
}
