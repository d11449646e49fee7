// The server state and the small writers every response and notice uses.
#include <string.h>

#include "proxrun.h"

namespace proxrun {

std::atomic<bool> g_statement_running{false};

// The state is built on the first call, so it is ready however early another file's code asks for
// it.
State& S() {
    static State s;
    return s;
}

bool put_u8(uint8_t v, ZOL_OPS_ERRSTATE* err) { return ZOL_OPSCoreWrite(kFdRsp, &v, 1, err) != 0; }
bool put_u32(uint32_t v, ZOL_OPS_ERRSTATE* err) { return ZOL_OPSCoreWrite(kFdRsp, &v, 4, err) != 0; }
// A null text or a negative length goes out as an empty string, which keeps the field in place for
// the reader.
bool put_str(const char* text, int len, ZOL_OPS_ERRSTATE* err) {
    if (!text || len < 0) len = 0;
    return ZOL_OPSCoreWriteString(kFdRsp, text ? text : "", len, err) != 0;
}
bool put_cstr(const char* text, ZOL_OPS_ERRSTATE* err) {
    return put_str(text ? text : "", text ? int(strlen(text)) : 0, err);
}
// Starts a response. Flushing first puts output written so far ahead of the response code.
bool put_code(ZOL_OPS_RSP_T code, ZOL_OPS_ERRSTATE* err) {
    flush_output();
    return ZOL_OPSServerSendResponseCode(kFdRsp, code, err) != 0;
}
bool put_trailer(ZOL_OPS_ERR_T code, ZOL_OPS_ERRSTATE* err) {
    return ZOL_OPSServerSendResponseErrstate(kFdRsp, code, 0, 0, err) != 0;
}

}  // namespace proxrun
