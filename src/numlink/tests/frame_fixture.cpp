#include "frame_fixture.h"

#include <cstring>

#include <numlib/numlib.h>

#include "numlib_test_entry.h"
#include "numlink_int.h"

namespace {

std::string g_out, g_err;

void capture(int flags, char *text, int len) {
    std::string &dst = (flags & ZOL_TOUT_ERROR) ? g_err : g_out;
    if (text && len > 0) dst.append(text, len);
    if (flags & ZOL_TOUT_NEWLINE) dst += '\n';
}

int32_t *LongData(ZOL_VPTR v) {
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    return reinterpret_cast<int32_t *>(data);
}

void TEST_RAISE(int, ZOL_VPTR argv[], char *) {
    const int half = static_cast<int>(ZOL_LongScalar(argv[0]));
    const int type = static_cast<int>(ZOL_LongScalar(argv[1]));
    const int64_t code = static_cast<int64_t>(ZOL_DoubleScalar(argv[2]));
    const char *text = ZOL_VarGetString(argv[3]);
    const char *key = ZOL_VarGetString(argv[4]);
    int32_t *status = LongData(argv[5]);
    if (cmast_init(key)) return;
    numlib_test_raise(half, type, code, text);
    int64_t err_code = 0;
    cmast_opi_clear_errors(half == NUMLIB_HALF_MATH, &err_code, status, 1);
}

void TEST_PRINT_PROCS(int, ZOL_VPTR argv[], char *) {
    int32_t *count = LongData(argv[0]);
    for (uint32_t t = 1; t <= 7; ++t) {
        NUMLINK_err_print_proc(t, 101, "imsl_x", "pinned", 0);
        ++*count;
    }
}

ZOL_SYSFUN_DEF2 test_procs[] = {
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(TEST_RAISE), "TEST_RAISE", 6, 6, 0, nullptr},
    {reinterpret_cast<ZOL_SYSRTN_GENERIC>(TEST_PRINT_PROCS), "TEST_PRINT_PROCS", 1, 1, 0, nullptr},
};

}  // namespace

ExecResult Exec(const std::string &stmt) {
    g_out.clear();
    g_err.clear();
    int rc = ZOL_ExecuteStr(stmt.c_str());
    return {rc, g_out, g_err};
}

int64_t MainLong(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    return v ? static_cast<int64_t>(ZOL_DoubleScalar(v)) : INT64_MIN;
}

void StartFrame() {
    static bool started = false;
    if (started) return;
    started = true;
    ZOL_ToutPush(capture);
    ZOL_INIT_DATA init{};
    ASSERT_TRUE(ZOL_Initialize(&init));
    ASSERT_EQ(1, ZOL_Load());
    ASSERT_NE(0, ZOL_SysRtnAdd(test_procs, 0, 2));
}

std::vector<double> MainNumbers(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    EXPECT_NE(v, nullptr) << name;
    if (!v) return {};
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    EXPECT_TRUE(v->type == ZOL_TYP_DOUBLE || v->type == ZOL_TYP_FLOAT || v->type == ZOL_TYP_LONG64) << name;
    std::vector<double> out;
    for (ZOL_MEMINT i = 0; i < n; ++i) {
        if (v->type == ZOL_TYP_DOUBLE) {
            double d;
            std::memcpy(&d, data + 8 * i, 8);
            out.push_back(d);
        } else if (v->type == ZOL_TYP_FLOAT) {
            float f;
            std::memcpy(&f, data + 4 * i, 4);
            out.push_back(f);
        } else if (v->type == ZOL_TYP_LONG64) {
            int64_t l;
            std::memcpy(&l, data + 8 * i, 8);
            out.push_back(static_cast<double>(l));
        }
    }
    return out;
}

std::string PositionalCall(int proc, int last, int type, const std::vector<std::pair<int, std::string>> &set) {
    std::vector<std::string> args(static_cast<size_t>(last + 1), "u");
    for (const auto &[pos, text] : set) args[static_cast<size_t>(pos)] = text;
    std::string s = "MATHSTAT_" + std::to_string(proc) + ", " + std::to_string(type) + ", st";
    for (int i = 2; i <= last; ++i) s += ", " + args[static_cast<size_t>(i)];
    return s;
}

std::vector<double> MainDoubles(const char *name) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    EXPECT_TRUE(!v || v->type == ZOL_TYP_DOUBLE || v->type == ZOL_TYP_FLOAT) << name;
    return MainNumbers(name);
}
