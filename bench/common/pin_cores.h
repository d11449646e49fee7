// Core placement for the round-trip benchmarks: a ping-pong between two
// processes costs very different amounts on one core, on two hyperthreads of
// a core or on two cores, so a measurement and its reference are made with
// the same two cores, one for each side.
#pragma once

#include <sched.h>
#include <stdlib.h>

#include <cstdio>

// The two cores: BENCH_CORES="a,b" when set, else the first two this
// process may run on. False when there are not two.
inline bool ChooseTwoCores(int* first, int* second) {
    if (const char* env = getenv("BENCH_CORES")) {
        if (sscanf(env, "%d,%d", first, second) == 2 && *first >= 0 && *second >= 0 && *first != *second &&
            *first < CPU_SETSIZE && *second < CPU_SETSIZE)
            return true;
        fprintf(stderr, "BENCH_CORES: expected two different core numbers \"a,b\"\n");
        return false;
    }
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return false;
    int found = 0;
    for (int c = 0; c < CPU_SETSIZE && found < 2; ++c) {
        if (!CPU_ISSET(c, &set)) continue;
        (found == 0 ? *first : *second) = c;
        ++found;
    }
    return found == 2;
}

// Pins the calling thread (and what it forks from now on) to one core.
inline bool PinToCore(int core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}
