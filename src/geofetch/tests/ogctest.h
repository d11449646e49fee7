// Shared pieces of the OGC client tests: fixtures, status recording and
// the texts of thrown exceptions.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "geofetch/COgcWcs.h"
#include "geofetch/COgcWms.h"
#include "recorder.h"
#include "servers.h"
#include "thrown.h"

namespace ogctest {

inline std::string Fixture(const std::string& name) { return std::string(GEOFETCH_FIXTURES) + "/" + name; }

inline std::vector<std::string>& InfoMessages() {
    static std::vector<std::string> messages;
    return messages;
}

inline void CollectInfo(const char* text) { InfoMessages().emplace_back(text ? text : ""); }

// Routes the client's status reports to rec, as the module's bridge would.
inline void Attach(COgcBase& client, nftest::Recorder& rec) {
    OgcRegisterCallbacks(&nftest::Recorder::Callback, &CollectInfo);
    client.CurlSetCallback("CB");
    client.CurlSetCallbackData(reinterpret_cast<unsigned long>(&rec));
}

// The client's answer files go into dir.
inline void UseDir(COgcWcs& w, const nftest::TempDir& dir) {
    w.OgcWcsSetCapFN(dir.File("cap").c_str());
    w.OgcWcsSetDesCovFN(dir.File("descov").c_str());
    w.OgcWcsSetCovFN(dir.File("cov").c_str());
}

inline void UseDir(COgcWms& w, const nftest::TempDir& dir) {
    w.OgcWmsSetCapFN(dir.File("cap").c_str());
    w.OgcWmsSetMapFN(dir.File("map").c_str());
    w.OgcWmsSetFeatFN(dir.File("feature").c_str());
}

// nginx serving the fixtures under each folder of types (folder, content
// type), every answer with its folder's content type; null when it fails.
inline nftest::NginxServer* StartCannedNginx(const std::vector<std::pair<std::string, std::string>>& types,
                                             const std::vector<std::string>& fixtures) {
    auto* nginx = new nftest::NginxServer;
    for (const auto& t : types)
        nginx->AddLocations("    location /" + t.first + "/ { types { } default_type " + t.second + "; }\n");
    if (!nginx->Start()) {
        delete nginx;
        return nullptr;
    }
    for (const auto& t : types) {
        std::string d = nginx->Root() + "/" + t.first;
        mkdir(d.c_str(), 0755);
        for (const auto& f : fixtures) nftest::WriteFile(d + "/" + f, nftest::ReadFile(Fixture(f)));
    }
    return nginx;
}

// nginx's access log once every request made so far is in it: a last request
// of its own is awaited (one worker logs its requests in order).
inline std::string SettledAccessLog(const nftest::NginxServer& nginx) {
    static int serial = 0;
    std::string mark = "/index.html?settled=" + std::to_string(++serial);
    nftest::TempDir dir;
    CCurl c;
    c.CurlSetFileNameHttpGetRsp(dir.File("settled").c_str());
    c.CurlProcessRequest(nginx.Url(mark).c_str(), RQ_HTTP_GET);
    for (int i = 0; i < 500; ++i) {
        std::string log = nginx.AccessLog();
        if (log.find("GET " + mark + " ") != std::string::npos) return log;
        usleep(10000);
    }
    return nginx.AccessLog();
}

inline int CountRequests(const std::string& log, const std::string& path) {
    int n = 0;
    for (size_t p = 0; (p = log.find("GET " + path, p)) != std::string::npos; ++p) ++n;
    return n;
}

inline std::vector<std::string> Texts(const xNodeStr_t* n) {
    std::vector<std::string> v;
    for (; n; n = n->next) v.emplace_back(n->text ? n->text : "<null>");
    return v;
}

inline std::string S(const char* t) { return t ? t : "<null>"; }

}  // namespace ogctest
