// The reference of the round-trip benchmarks: a one-byte ping-pong over two
// pipes between this process and a forked child.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

// Mean microseconds per round trip over `rounds`, or -1 on failure. With
// child_core set, the child runs on that core only.
inline double RawPingPongUs(int rounds, int child_core = -1) {
    int to_child[2], to_parent[2];
    if (pipe(to_child) || pipe(to_parent)) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (child_core >= 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            CPU_SET(child_core, &set);
            if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(1);
        }
        close(to_child[1]);
        close(to_parent[0]);
        char b;
        while (read(to_child[0], &b, 1) == 1 && write(to_parent[1], &b, 1) == 1) {
        }
        _exit(0);
    }
    close(to_child[0]);
    close(to_parent[1]);
    char b = 'x';
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i)
        if (write(to_child[1], &b, 1) != 1 || read(to_parent[0], &b, 1) != 1) return -1;
    auto t1 = std::chrono::steady_clock::now();
    close(to_child[1]);
    close(to_parent[0]);
    waitpid(pid, nullptr, 0);
    return std::chrono::duration<double, std::micro>(t1 - t0).count() / rounds;
}
