// GET of one large file from nginx on loopback into a file through a ZOLnetURL
// object in an in-process interpreter, beside the curl program fetching the
// same file in the same run: without a status function, and with one that
// answers 1 to every report. Prints the median of fresh runs and the ratio
// object/curl. NETFETCH_BENCH_MB sets the file size (default 1024),
// NETFETCH_BENCH_RUNS the number of runs (default 5).
#include <sys/wait.h>
#include <unistd.h>
#include <zol/zol.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench_util.h"
#include "servers.h"

namespace {

using nfbench::EnvInt;
using nfbench::MakeFile;
using nfbench::RunCurl;

std::string g_err;
void Capture(int flags, char* text, int len) {
    if ((flags & ZOL_TOUT_ERROR) && text && len > 0) g_err.append(text, len);
}

double Time(const std::function<bool()>& once, const std::string& outFile) {
    unlink(outFile.c_str());
    auto t0 = std::chrono::steady_clock::now();
    if (!once()) return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> t) {
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

bool Exec(const std::string& stmt) {
    g_err.clear();
    if (ZOL_ExecuteStr(stmt.c_str()) == 0) return true;
    fprintf(stderr, "netfetch url bench: %s: %s\n", stmt.c_str(), g_err.c_str());
    return false;
}

}  // namespace

int main() {
    const int mb = EnvInt("NETFETCH_BENCH_MB", 1024);
    const int runs = EnvInt("NETFETCH_BENCH_RUNS", 5);
    nftest::NginxServer nginx;
    if (!nginx.Start()) {
        fprintf(stderr, "netfetch url bench: nginx did not start\n");
        return 1;
    }
    if (!MakeFile(nginx.Root() + "/big.bin", static_cast<long long>(mb) << 20)) return 1;
    const std::string url = nginx.Url("/big.bin");
    nftest::TempDir out;
    const std::string curlOut = out.File("curl.bin"), objOut = out.File("object.bin");

    ZOL_ToutPush(Capture);
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init)) return 1;
    if (!Exec("function benchcb, text, p\n  return, 1\nend") ||
        !Exec("o = obj_new('ZOLnetURL') & o2 = obj_new('ZOLnetURL', callback_function='benchcb')"))
        return 1;
    const std::string get = "x = o->get(url='" + url + "', filename='" + objOut + "')";
    const std::string getCb = "x = o2->get(url='" + url + "', filename='" + objOut + "')";
    // warm the page cache and the connection paths once
    if (!Exec(get)) return 1;
    // The three kinds of run take turns, so each sees the same state of the
    // machine (page cache, writeback, other load).
    std::vector<double> curlT, objT, cbT;
    for (int i = 0; i < runs; ++i) {
        curlT.push_back(Time([&] { return RunCurl(url, curlOut); }, curlOut));
        objT.push_back(Time([&] { return Exec(get); }, objOut));
        cbT.push_back(Time([&] { return Exec(getCb); }, objOut));
        if (curlT.back() < 0 || objT.back() < 0 || cbT.back() < 0) {
            fprintf(stderr, "netfetch url bench: a transfer failed\n");
            return 1;
        }
    }
    ZOL_Cleanup(0);
    double c = Median(curlT), o = Median(objT), cb = Median(cbT);
    printf("netfetch ZOLnetURL GET %d MiB to a file: object %.3f s, curl %.3f s, ratio %.2f\n", mb, o, c, o / c);
    printf("netfetch ZOLnetURL GET %d MiB to a file, status function on every report: object %.3f s, curl %.3f s, "
           "ratio %.2f\n",
           mb, cb, c, cb / c);
    return 0;
}
