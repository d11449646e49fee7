// GET of one large file from nginx on loopback, into a file and into memory,
// by the engine and by the curl program in the same run. Prints one line per
// comparison with the best of several runs and the ratio engine/curl.
// NETFETCH_BENCH_MB sets the file size (default 1024), NETFETCH_BENCH_RUNS the
// number of runs (default 3).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "netfetch/CCurl.h"
#include "bench_util.h"
#include "servers.h"

namespace {

using nfbench::EnvInt;
using nfbench::MakeFile;
using nfbench::RunCurl;

// Each run starts without the previous run's output file.
double Best(int runs, const std::function<bool()>& once, const std::string& outFile = "") {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        if (!outFile.empty()) unlink(outFile.c_str());
        auto t0 = std::chrono::steady_clock::now();
        if (!once()) return -1;
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    return best;
}

void Line(const char* what, int mb, double engine, double curl) {
    printf("netfetch GET %d MiB %s: engine %.3f s, curl %.3f s, ratio %.2f\n", mb, what, engine, curl,
           engine / curl);
}

}  // namespace

int main() {
    const int mb = EnvInt("NETFETCH_BENCH_MB", 1024);
    const int runs = EnvInt("NETFETCH_BENCH_RUNS", 3);
    nftest::NginxServer nginx;
    if (!nginx.Start()) {
        fprintf(stderr, "netfetch bench: nginx did not start\n");
        return 1;
    }
    const long long bytes = static_cast<long long>(mb) << 20;
    if (!MakeFile(nginx.Root() + "/big.bin", bytes)) return 1;
    const std::string url = nginx.Url("/big.bin");
    nftest::TempDir out;
    const std::string curlOut = out.File("curl.bin"), engineOut = out.File("engine.bin");

    CCurl c;
    c.CurlSetExtVers(1);
    auto engineFile = [&] {
        c.CurlSetToBuf(0);
        c.CurlSetFileNameHttpGetRsp(engineOut.c_str());
        c.CurlProcessRequest(url.c_str(), RQ_HTTP_GET);
        return c.CurlGetResponseCode() == 200;
    };
    auto engineBuf = [&] {
        c.CurlSetToBuf(1);
        c.CurlProcessRequest(url.c_str(), RQ_HTTP_GET);
        bool ok = c.CurlGetToBufLen() == bytes;
        c.CurlReleaseToBuf();
        return ok;
    };
    try {
        // warm the page cache and the connection paths once
        engineFile();
        double curlFile = Best(
            runs, [&] { return RunCurl(url, curlOut); }, curlOut);
        double engFile = Best(runs, engineFile, engineOut);
        double curlNull = Best(runs, [&] { return RunCurl(url, "/dev/null"); });
        double engBuf = Best(runs, engineBuf);
        if (curlFile < 0 || engFile < 0 || curlNull < 0 || engBuf < 0) {
            fprintf(stderr, "netfetch bench: a transfer failed\n");
            return 1;
        }
        Line("to a file", mb, engFile, curlFile);
        Line("to memory (curl to /dev/null)", mb, engBuf, curlNull);
    } catch (const CCurlException& e) {
        fprintf(stderr, "netfetch bench: %s\n", e.ErrMsg());
        return 1;
    }
    return 0;
}
