// A client for the tests of a client's death: starts proxrun, optionally sends
// one statement without waiting for its reply, prints the server's process id
// and then waits to be killed. "%PID%" in the statement stands for this
// client's process id.
//   proxrun_test_client [statement]
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <zolops/zol_ops.h>

int main(int argc, char** argv) {
    ZOL_OPS_INIT_DATA ops{};
    ops.options = ZOL_OPS_OPT_CAPTURE | ZOL_OPS_OPT_OUT_PIPE;
    ZOL_OPS_ERRSTATE err{};
    ZOL_OPS_STATE_PTR st = ZOL_OPSInit(&ops, nullptr, &err);
    if (!st) return 1;
    ZOL_OPS_RSPDATA body;
    if (!ZOL_OPSProcessResponseUntil(st, ZOL_OPS_RSP_CMD_INIT, &body, &err)) return 1;
    std::string stmt = argc > 1 ? argv[1] : "";
    for (size_t at; (at = stmt.find("%PID%")) != std::string::npos;)
        stmt.replace(at, 5, std::to_string(getpid()));
    if (argc > 1 && !ZOL_OPSCmdZOLStmt(st, stmt.c_str(), &err)) return 1;
    printf("%d\n", ZOL_OPSAccessServerPid(st));
    fflush(stdout);
    for (;;) pause();
}
