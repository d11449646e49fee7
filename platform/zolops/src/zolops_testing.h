// Entry points for the library's own tests; not part of the public interface.
#pragma once

#include "zolops/zol_ops.h"

extern "C" {
// A client state over descriptors the caller created (no server process); the
// state takes them over. Freed with ZOL_OPSShutdown(state, 0, ...).
__attribute__((visibility("default"))) ZOL_OPS_STATE_PTR zolops_testing_AttachChannel(int fd_cmd, int fd_rsp,
                                                                                      int fd_ans, int fd_int);
}
