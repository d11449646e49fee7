// GET of one large file from nginx on loopback, into a file and into memory,
// by the engine and by the curl program in the same run. Every measurement is
// a single run in a fresh process (this program started again in a helper
// mode), so no run finds pages or connections of an earlier one; each line
// gives the median of the runs and the ratio engine/reference.
// Into memory, the reference is curl writing to /dev/null plus one memcpy of
// the same bytes into a fresh buffer: the least any copy into memory costs.
// The same reference is set beside the whole /BUFFER path of a ZOLnetURL
// object: the zol program started on one GET into a byte vector.
// NETFETCH_BENCH_MB sets the file size (default 1024), NETFETCH_BENCH_RUNS the
// number of runs of each kind (default 5).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "netfetch/CCurl.h"
#include "servers.h"

namespace {

using Clock = std::chrono::steady_clock;

using nfbench::EnvInt;
using nfbench::MakeFile;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs a program to its end; the wall time of the whole process, or -1.
double TimeProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    auto t0 = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    double s = Since(t0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? s : -1;
}

// The time a helper mode reports for its own step, or -1.
double TimeStep(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(fds[1]);
    char buf[64] = "";
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (n <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    buf[n] = '\0';
    return atof(buf);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}


// Helper modes, each one step in this fresh process.

// The engine's GET: into memory (no file) or into the file. Exit status 1
// when the transfer failed.
int OneEngineGet(const char* url, long long bytes, const char* file) {
    try {
        CCurl c;
        c.CurlSetExtVers(1);
        c.CurlSetToBuf(file ? 0 : 1);
        if (file) c.CurlSetFileNameHttpGetRsp(file);
        c.CurlProcessRequest(url, RQ_HTTP_GET);
        bool ok = c.CurlGetResponseCode() == 200 && (file || c.CurlGetToBufLen() == bytes);
        c.CurlReleaseToBuf();
        return ok ? 0 : 1;
    } catch (const CCurlException& e) {
        fprintf(stderr, "netfetch bench: %s\n", e.ErrMsg());
        return 1;
    }
}

// One memcpy of the bytes into a fresh buffer, the source already in memory.
int OneMemcpy(long long bytes) {
    std::vector<char> src(static_cast<size_t>(bytes), 1);
    auto t0 = Clock::now();
    char* dst = new char[static_cast<size_t>(bytes)];
    memcpy(dst, src.data(), static_cast<size_t>(bytes));
    double s = Since(t0);
    volatile char keep = dst[bytes / 2];
    (void)keep;
    delete[] dst;
    printf("%.6f\n", s);
    return 0;
}

void Line(const char* what, int mb, int runs, double engine, const char* refName, double ref) {
    printf("netfetch GET %d MiB %s: engine %.3f s, %s %.3f s, ratio %.2f (median of %d fresh runs)\n", mb, what,
           engine, refName, ref, engine / ref, runs);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--engine-memory") == 0) return OneEngineGet(argv[2], atoll(argv[3]), nullptr);
    if (argc == 5 && strcmp(argv[1], "--engine-file") == 0) return OneEngineGet(argv[2], atoll(argv[3]), argv[4]);
    if (argc == 3 && strcmp(argv[1], "--memcpy") == 0) return OneMemcpy(atoll(argv[2]));

    const int mb = EnvInt("NETFETCH_BENCH_MB", 1024);
    const int runs = EnvInt("NETFETCH_BENCH_RUNS", 5);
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
    const std::string self = argv[0], size = std::to_string(bytes);
    const std::vector<std::string> engineMem = {self, "--engine-memory", url, size},
                                   engineFile = {self, "--engine-file", url, size, engineOut},
                                   curlNull = {"curl", "-s", "-f", "--noproxy", "*", "-o", "/dev/null", url},
                                   curlFile = {"curl", "-s", "-f", "--noproxy", "*", "-o", curlOut, url},
                                   copy = {self, "--memcpy", size};
    const char* dist = getenv("ZOL_DIR");
    const std::vector<std::string> objectMem = {
        std::string(dist ? dist : ".") + "/bin/zol", "-e",
        "o = obj_new('ZOLnetURL') & b = o->get(url='" + url + "', /buffer) & if n_elements(b) ne " + size +
            "LL then exit, status=1"};

    // The file in the page cache first.
    if (TimeProcess(curlNull) < 0) {
        fprintf(stderr, "netfetch bench: curl failed\n");
        return 1;
    }
    std::vector<double> eMem, oMem, cNull, mcpy, eFile, cFile;
    // Interleaved, so that a change in the machine's load meets every kind.
    for (int i = 0; i < runs; ++i) {
        eMem.push_back(TimeProcess(engineMem));
        oMem.push_back(TimeProcess(objectMem));
        cNull.push_back(TimeProcess(curlNull));
        mcpy.push_back(TimeStep(copy));
        unlink(engineOut.c_str());
        eFile.push_back(TimeProcess(engineFile));
        unlink(curlOut.c_str());
        cFile.push_back(TimeProcess(curlFile));
    }
    for (auto* v : {&eMem, &oMem, &cNull, &mcpy, &eFile, &cFile})
        if (std::count(v->begin(), v->end(), -1.0) > 0) {
            fprintf(stderr, "netfetch bench: a transfer failed\n");
            return 1;
        }
    Line("to a file", mb, runs, Median(eFile), "curl", Median(cFile));
    Line("to memory", mb, runs, Median(eMem), "curl to /dev/null + memcpy", Median(cNull) + Median(mcpy));
    printf("netfetch ZOLnetURL GET %d MiB /BUFFER (the zol program): object %.3f s, curl to /dev/null + memcpy "
           "%.3f s, ratio %.2f (median of %d fresh runs)\n",
           mb, Median(oMem), Median(cNull) + Median(mcpy), Median(oMem) / (Median(cNull) + Median(mcpy)), runs);
    printf("  (curl to /dev/null %.3f s, memcpy %.3f s)\n", Median(cNull), Median(mcpy));
    return 0;
}
