// The client's view of one server: descriptors, the buffered response reader
// and the records decoded responses point into.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "wire.h"

namespace zolops {

// Storage behind the variable-information records of one request kind.
struct VarInfoArena {
    std::deque<ZOL_OPS_VARINFO_T> nodes;
    std::deque<std::string> texts;
    std::deque<std::vector<int64_t>> indices;
    std::vector<ZOL_OPS_FRAMEINFO_T> frames;
    void Clear() {
        nodes.clear();
        texts.clear();
        indices.clear();
        frames.clear();
    }
};

}  // namespace zolops

struct ZOL_OPS_STATE_S {
    pid_t pid = -1;
    std::atomic<bool> reaped{false};
    int fd_cmd = -1;  // server's descriptor 0
    int fd_rsp = -1;  // server's descriptor 3
    int fd_ans = -1;  // server's descriptor 4
    int fd_int = -1;  // server's descriptor 5
    int fd_out = -1;  // read end of the server's standard output and error
    bool out_handed_out = false;

    std::mutex cmd_mtx, ans_mtx, int_mtx;
    std::recursive_mutex rd_mtx;
    std::atomic<bool> abort_mode{false};

    // Response reader.
    std::vector<unsigned char> rbuf = std::vector<unsigned char>(64 * 1024);
    size_t rpos = 0, rlen = 0;
    int64_t deadline_ms = -1;  // monotonic deadline for reads, -1 none
    bool have_code = false;    // a code was read whose body is still on the wire
    ZOL_OPS_RSP_T cur_code = ZOL_OPS_RSP_NONE;
    uint32_t xdata_left = 0;
    ZOL_OPS_RSP_T xdata_kind = ZOL_OPS_RSP_NONE;

    zolops::VarInfoArena stack_arena, sysv_arena, heap_arena;
    std::string path_change;
};
