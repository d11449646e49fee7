// The reference of the output benchmarks: `cat` of a file of `lines` lines of
// `lineLen` characters (plus newline) through a pipe into this process.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

extern char** environ;

// MB/s reaching this process, or -1 on failure.
inline double CatThroughPipeMBs(int lineLen, int lines) {
    const size_t bytes = size_t(lines) * size_t(lineLen + 1);
    char path[] = "/tmp/zol_cat_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return -1;
    std::string line(size_t(lineLen), 'A');
    line += '\n';
    for (int i = 0; i < lines; ++i)
        if (write(fd, line.data(), line.size()) != ssize_t(line.size())) {
            close(fd);
            unlink(path);
            return -1;
        }
    close(fd);
    int p[2];
    if (pipe(p)) {
        unlink(path);
        return -1;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, p[1], 1);
    posix_spawn_file_actions_addclose(&fa, p[0]);
    char cat[] = "cat";
    char* argv[] = {cat, path, nullptr};
    pid_t pid;
    auto t0 = std::chrono::steady_clock::now();
    const int rc = posix_spawnp(&pid, "cat", &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    close(p[1]);
    if (rc != 0) {
        close(p[0]);
        unlink(path);
        return -1;
    }
    static char buf[1 << 16];
    size_t got = 0;
    while (got < bytes) {
        ssize_t n = read(p[0], buf, sizeof buf);
        if (n <= 0) break;
        got += size_t(n);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(p[0]);
    waitpid(pid, nullptr, 0);
    unlink(path);
    return got == bytes ? double(got) / 1e6 / secs : -1;
}
