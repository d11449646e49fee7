// Helpers of the netfetch benchmarks: settings from the environment, the
// file served, and the curl program as the reference.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace nfbench {

inline int EnvInt(const char* name, int fallback) {
    const char* v = getenv(name);
    return v && atoi(v) > 0 ? atoi(v) : fallback;
}

inline bool RunCurl(const std::string& url, const std::string& out) {
    pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-s", "-f", "--noproxy", "*", "-o", out.c_str(), url.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline bool MakeFile(const std::string& path, long long bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 + (i >> 9));
    for (long long done = 0; done < bytes; done += static_cast<long long>(block.size()))
        fwrite(block.data(), 1, block.size(), f);
    return fclose(f) == 0;
}

}  // namespace nfbench
