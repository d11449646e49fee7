// The OGC clients' XML parsers on documents of any content: every input is
// parsed as WMS capabilities (with layer inheritance), WCS capabilities and a
// WCS coverage description, then everything the parse kept is read. Grammar
// and entity loading stay off, so no input reaches the network or a file.
#include "geofetch/COgcWcs.h"
#include "geofetch/COgcWms.h"

#include "fuzz_common.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint64_t Len(const char* s) { return s ? strlen(s) : 0; }

uint64_t Nodes(const xNodeStr_t* n) {
    uint64_t v = 0;
    for (; n; n = n->next) v += 1 + Len(n->text);
    return v;
}

// The input as a file of this process (tmpfs when there is one).
std::string InputFile(const uint8_t* data, size_t size) {
    static std::string path = [] {
        char name[64];
        snprintf(name, sizeof name, "%s/geofetch-fuzz-%d.xml", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp",
                 static_cast<int>(getpid()));
        atexit([] { unlink(path.c_str()); });
        return std::string(name);
    }();
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) abort();
    for (size_t done = 0; done < size;) {
        ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
    close(fd);
    return path;
}

void Wms(const char* file) {
    COgcWms w;
    try {
        w.OgcWmsGetCap(file, nullptr, 0, 0, 0);
    } catch (const CCurlException& e) {
        fuzz::Keep(Len(e.ErrMsg()));
    }
    uint64_t v = 0;
    if (WmsServiceSection* s = w.OgcWmsGetCapSrvSecPtr()) v += Len(s->name) + Len(s->title) + Len(s->abstract);
    for (int i = 0; i < w.OgcWmsGetLayerCount(); ++i)
        if (WmsLayer* l = w.OgcWmsGetLayer(i))
            v += l->parent + Len(l->name) + Len(l->title) + Nodes(l->mapFormats) + Nodes(l->featureFormats);
    fuzz::Keep(v);
}

void WcsCapabilities(const char* file) {
    COgcWcs w;
    try {
        w.OgcWcsGetCap(file, nullptr, 0, 0);
    } catch (const CCurlException& e) {
        fuzz::Keep(Len(e.ErrMsg()));
    }
    uint64_t v = 0;
    if (WcsServiceSection* s = w.OgcWcsGetCapSrvSecPtr()) v += Len(s->name) + Len(s->label) + Nodes(s->keywords);
    for (WcsCoverageBrief* b = w.m_pCOBHead; b; b = b->next) v += Len(b->name) + Len(b->label) + Nodes(b->keywords);
    fuzz::Keep(v);
}

void WcsDescription(const char* file) {
    COgcWcs w;
    try {
        w.OgcWcsDescribeCoverage(nullptr, 0, file, 0, 0);
    } catch (const CCurlException& e) {
        fuzz::Keep(Len(e.ErrMsg()));
    }
    uint64_t v = 0;
    for (WcsCoverageOffering* o = w.m_pCOHead; o; o = o->next) v += Len(o->name) + Len(o->label) + Len(o->description);
    fuzz::Keep(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string file = InputFile(data, size);
    Wms(file.c_str());
    WcsCapabilities(file.c_str());
    WcsDescription(file.c_str());
    return 0;
}
