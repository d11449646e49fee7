// Test support: the server processes a test (or a test's client program)
// started itself.
#pragma once

#include <stddef.h>

#include <vector>

namespace testsupport {

struct ChildProc {
    int pid;
    char state;  // the state letter of /proc/<pid>/stat; 'Z' once exited and not yet reaped
};

// Server processes (proxrun) whose parent is this process, zombies included,
// in /proc order. Aborts when /proc cannot be read, so a count of none is never
// taken from a scan that did not happen.
std::vector<ChildProc> ChildServers();

// The pids of those still running (zombies left out).
std::vector<int> LiveChildServers();

// Waits up to five seconds for exactly n of them to be running.
bool WaitLiveChildServers(size_t n);

}  // namespace testsupport
