// The numerical module's 149 procedures under random argument lists, called
// through the real interpreter. The argument rows each procedure checks are
// learnt at start-up (numlink_args_observer); an input then picks a
// procedure, a type code and, for every position, a value after one of the
// position's rows (its kind, element type and count) or something else:
// sizes at the 64-bit edges, arrays shorter or longer than their counts,
// NaN and infinities, strings, undefined variables, type codes no procedure
// knows. A call may fail with any error of the language; it must not crash,
// leave the module's name ring unbalanced or run longer than the watchdog.
#include <fuzzer/FuzzedDataProvider.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <zol/zol.h>

#include "cmast_sup.h"
#include "numlink_int.h"

namespace {

constexpr int kMaxPos = NUMLINK_MAX_POS;
constexpr unsigned kWatchdogSeconds = 20;  // one call; libFuzzer's own limit is above it

struct Procedure {
    const char *name;
    int lo, hi;                   // argument counts the interpreter accepts
    std::vector<ArgRow> rows[kMaxPos];  // every row seen for a position
};

std::vector<Procedure> g_procs;
Procedure *g_learning = nullptr;
const char *g_calling = "";

// Rows are kept per procedure, whatever sub-table number they carry (ZEROPOLY
// checks 197 and then 1970).
void Observe(const ArgRow *rows, int n, int procedure) {
    if (!g_learning) return;
    for (int i = 0; i < n; ++i) {
        const ArgRow &r = rows[i];
        if (r.procedure != procedure || r.pos < 2 || r.pos >= kMaxPos) continue;
        std::vector<ArgRow> &seen = g_learning->rows[r.pos];
        bool known = false;
        for (const ArgRow &s : seen)
            known = known || (s.kind == r.kind && s.elt == r.elt && s.codes == r.codes && s.count.k == r.count.k &&
                              s.count.a == r.count.a && s.count.b == r.count.b && s.count.fn == r.count.fn);
        if (!known) seen.push_back(r);
    }
}

void Discard(int, char *, int) {}
void ToStderr(int flags, char *text, int len) {
    if (text && len > 0) fwrite(text, 1, static_cast<std::size_t>(len), stderr);
    if (flags & ZOL_TOUT_NEWLINE) fputc('\n', stderr);
}

void Watchdog(int) {
    static const char head[] = "\nfuzz_numlink_args: a call ran longer than the watchdog: ";
    if (write(2, head, sizeof head - 1) < 0 || write(2, g_calling, strlen(g_calling)) < 0 || write(2, "\n", 1) < 0) {
    }
    abort();
}

void Arm(unsigned seconds) {
    itimerval t{};
    t.it_value.tv_sec = seconds;
    setitimer(ITIMER_REAL, &t, nullptr);
}

// Language routines a text position may name: functions of up to four
// arguments giving back their first (or 1), a constant, NaN, an error; a
// procedure defining every output it was given undefined.
const char *const kRoutines[][2] = {
    {"fz_f.pro", "FUNCTION fz_f, a, b, c, d\n  IF N_ELEMENTS(a) EQ 0 THEN RETURN, 1d\n  RETURN, a\nEND\n"},
    {"fz_one.pro", "FUNCTION fz_one, a, b, c, d\n  RETURN, 1d\nEND\n"},
    {"fz_nan.pro", "FUNCTION fz_nan, a, b, c, d\n  RETURN, !VALUES.D_NAN\nEND\n"},
    {"fz_err.pro", "FUNCTION fz_err, a, b, c, d\n  RETURN, undefined_in_fz_err\nEND\n"},
    {"fz_p.pro",
     "PRO fz_p, a, b, c, d, e, f\n"
     "  IF N_ELEMENTS(b) EQ 0 THEN b = 0d\n  IF N_ELEMENTS(c) EQ 0 THEN c = 0d\n"
     "  IF N_ELEMENTS(d) EQ 0 THEN d = 0d\n  IF N_ELEMENTS(e) EQ 0 THEN e = 0d\n"
     "  IF N_ELEMENTS(f) EQ 0 THEN f = 0d\nEND\n"},
};
const char *const kNames[] = {"fz_f", "fz_one", "fz_nan", "fz_err", "fz_p", "", "no_such_routine", "EXP", "x y"};

std::string g_dir;

std::string VarName(int pos) { return "FZ_A" + std::to_string(pos); }
ZOL_VPTR Var(int pos) { return ZOL_GetVarAddr1(VarName(pos).c_str(), 1); }

// FUZZ_NUMLINK_TRACE set: the call and its arguments on standard error, to
// read an input that failed.
void Trace(const std::string &call, int argc) {
    static const bool on = getenv("FUZZ_NUMLINK_TRACE") != nullptr;
    if (!on) return;
    ZOL_ToutPush(ToStderr);
    fprintf(stderr, "== %s\n", call.c_str());
    for (int pos = 0; pos < argc && pos < kMaxPos; ++pos) {
        ZOL_ExecuteStr(("HELP, " + VarName(pos)).c_str());
        ZOL_ExecuteStr(("IF N_ELEMENTS(" + VarName(pos) + ") LE 16 THEN PRINT, " + VarName(pos)).c_str());
    }
    ZOL_ToutPop();
}

// ---- values ----

const int64_t kEdgeInts[] = {0,
                             1,
                             -1,
                             2,
                             3,
                             INT32_MAX,
                             int64_t{INT32_MAX} + 1,
                             INT32_MIN,
                             int64_t{UINT32_MAX},
                             int64_t{UINT32_MAX} + 1,
                             int64_t{1} << 62,
                             std::numeric_limits<int64_t>::max(),
                             std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max() - 1,
                             -2};

int64_t PickInt(FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
    case 0:
    case 1: return in.PickValueInArray(kEdgeInts);
    case 2: return in.ConsumeIntegral<int64_t>();
    default: return in.ConsumeIntegralInRange<int64_t>(0, 8);
    }
}

double PickReal(FuzzedDataProvider &in) {
    static const double kReals[] = {0.0,
                                    1.0,
                                    -1.0,
                                    0.5,
                                    2.0,
                                    0.05,
                                    0.95,
                                    10.0,
                                    1e-300,
                                    1e300,
                                    -1e300,
                                    std::numeric_limits<double>::denorm_min(),
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity(),
                                    -std::numeric_limits<double>::infinity(),
                                    9.223372036854775807e18,
                                    3.0e38};
    switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
    case 1: return in.PickValueInArray(kReals);
    case 2: return in.ConsumeFloatingPoint<double>();
    case 3: return in.ConsumeFloatingPointInRange(-10.0, 10.0);
    default: return static_cast<double>(in.ConsumeIntegralInRange(-3, 12));
    }
}

void SetScalar(ZOL_VPTR v, int type, FuzzedDataProvider &in, int64_t as_int) {
    ZOL_Delvar(v);
    ZOL_ALLTYPES x{};
    const double d = PickReal(in);
    switch (type) {
    case ZOL_TYP_BYTE: x.c = static_cast<UCHAR>(as_int); break;
    case ZOL_TYP_INT: x.i = static_cast<ZOL_INT>(as_int); break;
    case ZOL_TYP_LONG: x.l = static_cast<ZOL_LONG>(as_int); break;
    case ZOL_TYP_LONG64: x.l64 = as_int; break;
    case ZOL_TYP_FLOAT: x.f = static_cast<float>(d); break;
    case ZOL_TYP_DOUBLE: x.d = d; break;
    case ZOL_TYP_COMPLEX: x.cmp.r = static_cast<float>(d), x.cmp.i = static_cast<float>(PickReal(in)); break;
    case ZOL_TYP_DCOMPLEX: x.dcmp.r = d, x.dcmp.i = PickReal(in); break;
    default: x.l64 = as_int; type = ZOL_TYP_LONG64; break;
    }
    ZOL_StoreScalar(v, type, &x);
}

// Work the caller asks for, which a call does in full however long it
// takes: iteration and evaluation limits, rule sizes and the lot size of
// the hypergeometric distribution (linear time in it) are always given,
// after their row, and at most 10000 (0 and the negative edges still come;
// left out, some limits default to 10^6 evaluations of a language routine).
// Any longer call is a fault.
bool AsksForWork(const ArgRow &r) {
    const std::string w = r.what ? r.what : "";
    return (w.find("iteration") != std::string::npos || w.find("evaluations") != std::string::npos ||
            w == "number of points" || w == "lot size") &&
           w.find("history") == std::string::npos && w.find("kind") == std::string::npos;
}
void SetArray(ZOL_VPTR v, int type, int64_t n, FuzzedDataProvider &in) {
    ZOL_Delvar(v);
    ZOL_VPTR tmp = nullptr;
    char *data = ZOL_MakeTempVector(type, static_cast<ZOL_MEMINT>(n), 0, &tmp);
    if (!data || !tmp) return;
    const int64_t fill = in.ConsumeIntegralInRange(0, 3);  // 0: every element its own value
    const double same = PickReal(in);
    const int64_t same_i = PickInt(in);
    for (int64_t i = 0; i < n; ++i) {
        const double d = fill == 0 ? PickReal(in) : fill == 1 ? static_cast<double>(i + 1) : same;
        const int64_t k = fill == 0 ? PickInt(in) : fill == 1 ? i + 1 : same_i;
        switch (type) {
        case ZOL_TYP_BYTE: reinterpret_cast<UCHAR *>(data)[i] = static_cast<UCHAR>(k); break;
        case ZOL_TYP_LONG: reinterpret_cast<int32_t *>(data)[i] = static_cast<int32_t>(k); break;
        case ZOL_TYP_LONG64: reinterpret_cast<int64_t *>(data)[i] = k; break;
        case ZOL_TYP_FLOAT: reinterpret_cast<float *>(data)[i] = static_cast<float>(d); break;
        case ZOL_TYP_DOUBLE: reinterpret_cast<double *>(data)[i] = d; break;
        case ZOL_TYP_COMPLEX:
            reinterpret_cast<float *>(data)[2 * i] = static_cast<float>(d);
            reinterpret_cast<float *>(data)[2 * i + 1] = fill == 0 ? static_cast<float>(PickReal(in)) : 0.0f;
            break;
        case ZOL_TYP_DCOMPLEX:
            reinterpret_cast<double *>(data)[2 * i] = d;
            reinterpret_cast<double *>(data)[2 * i + 1] = fill == 0 ? PickReal(in) : 0.0;
            break;
        default: break;
        }
    }
    ZOL_VarCopy(tmp, v);
}

void SetText(ZOL_VPTR v, FuzzedDataProvider &in) {
    ZOL_Delvar(v);
    const std::string s = in.ConsumeBool() ? std::string(in.PickValueInArray(kNames)) : in.ConsumeRandomLengthString(300);
    ZOL_VarCopy(ZOL_StrToSTRING(s.c_str()), v);
}

int ElementType(Elt e, int code) {
    const bool dbl = code == ZOL_TYP_DOUBLE || code == ZOL_TYP_DCOMPLEX || code == ZOL_TYP_LONG64;
    const bool cplx = code == ZOL_TYP_COMPLEX || code == ZOL_TYP_DCOMPLEX;
    switch (e) {
    case Elt::Real: return dbl ? ZOL_TYP_DOUBLE : ZOL_TYP_FLOAT;
    case Elt::Work: return cplx ? (dbl ? ZOL_TYP_DCOMPLEX : ZOL_TYP_COMPLEX) : (dbl ? ZOL_TYP_DOUBLE : ZOL_TYP_FLOAT);
    case Elt::F32: return ZOL_TYP_FLOAT;
    case Elt::F64: return ZOL_TYP_DOUBLE;
    case Elt::I32: return ZOL_TYP_LONG;
    case Elt::I64: return ZOL_TYP_LONG64;
    }
    return ZOL_TYP_DOUBLE;
}

const int kAnyTypes[] = {ZOL_TYP_BYTE,    ZOL_TYP_LONG,     ZOL_TYP_FLOAT,  ZOL_TYP_DOUBLE,
                         ZOL_TYP_COMPLEX, ZOL_TYP_DCOMPLEX, ZOL_TYP_LONG64, ZOL_TYP_INT};

// Something of no row's making: undefined, a string, a scalar or an array of any type.
void SetJunk(ZOL_VPTR v, FuzzedDataProvider &in) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: ZOL_Delvar(v); break;
    case 1: SetText(v, in); break;
    case 2: SetScalar(v, in.PickValueInArray(kAnyTypes), in, PickInt(in)); break;
    default: SetArray(v, in.PickValueInArray(kAnyTypes), in.ConsumeIntegralInRange(1, 12), in); break;
    }
}

struct Chosen {
    bool set = false;
    int64_t value = 0;  // Int and Size rows: the number given
};

// Elements a count of a row asks for, from the numbers already chosen; -1
// when a function decides (the fuzzer then guesses).
int64_t Wanted(const ArgCount &c, const Chosen *chosen) {
    if (c.fn) return -1;
    __int128 n = c.k;
    for (int8_t p : {c.a, c.b}) {
        if (p < 0) continue;
        const int64_t s = chosen[p].set && chosen[p].value > 0 ? chosen[p].value : 0;
        n *= s;
    }
    return n > 4096 ? -1 : static_cast<int64_t>(n);
}

void SetByRow(ZOL_VPTR v, const ArgRow &r, int code, const Chosen *chosen, FuzzedDataProvider &in) {
    switch (r.kind) {
    case ArgKind::Int:
    case ArgKind::Size:
    case ArgKind::Flag:
        break;  // numbers are set in the first pass
    case ArgKind::Real:
        SetScalar(v, ElementType(r.elt, code), in, 0);
        break;
    case ArgKind::Store:
        SetScalar(v, in.ConsumeBool() ? ZOL_TYP_DOUBLE : in.PickValueInArray(kAnyTypes), in, 0);
        break;
    case ArgKind::Text:
        SetText(v, in);
        break;
    default: {  // arrays of every kind
        int64_t n = Wanted(r.count, chosen);
        switch (in.ConsumeIntegralInRange(0, 7)) {
        case 0: n = in.ConsumeIntegralInRange(1, 40); break;
        case 1: n = n > 1 ? n - 1 : 1; break;
        case 2: n = n >= 0 ? n + 1 : 2; break;
        default: break;
        }
        if (n < 1) n = in.ConsumeIntegralInRange(1, 12);
        if (n > 4096) n = 4096;
        SetArray(v, ElementType(r.elt, code), n, in);
        break;
    }
    }
}

// One pass of learning: every procedure called with each working type code,
// positions it has rows for given plausible values (sizes 2, arrays of 64),
// the others by round undefined, a routine name or 2 (some procedures read
// a name or a count before their first table).
void Learn(Procedure &p, int code, unsigned seed, int round) {
    std::vector<uint8_t> bytes(4096);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>((seed * 2654435761u + i * 40503u) >> 7);
    FuzzedDataProvider in(bytes.data(), bytes.size());
    Chosen chosen[kMaxPos];
    std::string call = std::string(p.name) + ", " + VarName(0) + ", " + VarName(1);
    ZOL_ALLTYPES x{};
    x.l = code;
    ZOL_Delvar(Var(0));
    ZOL_StoreScalar(Var(0), ZOL_TYP_LONG, &x);
    x.l = 0;
    ZOL_Delvar(Var(1));
    ZOL_StoreScalar(Var(1), ZOL_TYP_LONG, &x);
    for (int pos = 2; pos < p.hi && pos < kMaxPos; ++pos) {
        ZOL_VPTR v = Var(pos);
        ZOL_Delvar(v);
        if (p.rows[pos].empty() && round % 3 == 1) ZOL_VarCopy(ZOL_StrToSTRING("fz_f"), v);
        if (p.rows[pos].empty() && round % 3 == 2) {
            x.l64 = 2;
            ZOL_StoreScalar(v, ZOL_TYP_LONG64, &x);
        }
        for (const ArgRow &r : p.rows[pos]) {
            if (r.kind == ArgKind::Int || r.kind == ArgKind::Size) {
                x.l64 = 2;
                ZOL_StoreScalar(v, ZOL_TYP_LONG64, &x);
                chosen[pos] = {true, 2};
            } else if (r.kind == ArgKind::Flag) {
                x.l64 = 1;
                ZOL_StoreScalar(v, ZOL_TYP_LONG64, &x);
            } else if (r.kind == ArgKind::Text) {
                ZOL_VarCopy(ZOL_StrToSTRING("fz_f"), v);
            } else if (r.kind == ArgKind::Real || r.kind == ArgKind::Store) {
                SetScalar(v, ElementType(r.elt, code), in, 0);
            } else {
                SetArray(v, ElementType(r.elt, code), 64, in);
            }
            break;
        }
        call += ", " + VarName(pos);
    }
    g_learning = &p;
    g_calling = p.name;
    Arm(kWatchdogSeconds);
    ZOL_ExecuteStr(call.c_str());
    Arm(0);
    g_learning = nullptr;
}

void Start() {
    ZOL_ToutPush(Discard);
    ZOL_INIT_DATA init{};
    if (!ZOL_Initialize(&init) || ZOL_Load() != 1) abort();
    char dir[] = "/tmp/numlink-fuzz-XXXXXX";
    if (!mkdtemp(dir)) abort();
    g_dir = dir;
    for (const auto &f : kRoutines) std::ofstream(g_dir + "/" + f[0]) << f[1];
    atexit([] { std::filesystem::remove_all(g_dir); });
    if (ZOL_ExecuteStr(("!PATH = '" + g_dir + "'").c_str()) != 0) abort();
    signal(SIGALRM, Watchdog);
    numlink_args_observer = Observe;
    // The exact tests are left out: EXACT_ENUM enumerates every table with
    // the given margins and EXACT_NETWORK's network grows combinatorially
    // too, so legal tables of a few dozen counts outlast the watchdog.
    for (const ZOL_SYSFUN_DEF2 &d : procedure_addr)
        if (std::strcmp(d.name, "MATHSTAT_253") != 0 && std::strcmp(d.name, "MATHSTAT_254") != 0)
            g_procs.push_back(Procedure{d.name, d.arg_min, d.arg_max, {}});
    // Later checks of a procedure (a second table, rows for other type
    // codes) are reached once the earlier positions are good.
    for (int round = 0; round < 4; ++round)
        for (Procedure &p : g_procs)
            for (int code : {ZOL_TYP_DOUBLE, ZOL_TYP_FLOAT, ZOL_TYP_DCOMPLEX})
                Learn(p, code, static_cast<unsigned>(round * 7 + code), round);
    if (getenv("FUZZ_NUMLINK_ROWS")) {
        for (const Procedure &p : g_procs) {
            int n = 0;
            for (const auto &rows : p.rows) n += static_cast<int>(rows.size());
            fprintf(stderr, "%s: %d rows\n", p.name, n);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started = false;
    if (!started) {
        Start();
        started = true;
    }
    FuzzedDataProvider in(data, size);
    Procedure &p = g_procs[in.ConsumeIntegralInRange<std::size_t>(0, g_procs.size() - 1)];
    static const int kCodes[] = {ZOL_TYP_DOUBLE, ZOL_TYP_DOUBLE, ZOL_TYP_FLOAT,  ZOL_TYP_FLOAT, ZOL_TYP_COMPLEX,
                                 ZOL_TYP_DCOMPLEX, ZOL_TYP_LONG64, 0,            ZOL_TYP_STRING, 3,
                                 -1,             99};
    const int code = in.PickValueInArray(kCodes);
    const int argc = in.ConsumeIntegralInRange(p.lo, p.hi);

    // Position 0: the type code (now and then not a LONG); 1: the status.
    ZOL_ALLTYPES x{};
    ZOL_Delvar(Var(0));
    x.l = code;
    if (in.ConsumeIntegralInRange(0, 15) == 0)
        SetJunk(Var(0), in);
    else
        ZOL_StoreScalar(Var(0), ZOL_TYP_LONG, &x);
    ZOL_Delvar(Var(1));
    x.l = -1;
    if (in.ConsumeIntegralInRange(0, 15) == 0)
        SetJunk(Var(1), in);
    else
        ZOL_StoreScalar(Var(1), ZOL_TYP_LONG, &x);

    // First the numbers (counts of the arrays), then everything else.
    Chosen chosen[kMaxPos];
    const ArgRow *row[kMaxPos] = {};
    int mode[kMaxPos] = {};  // 0: by the row, 1: junk, 2: undefined
    for (int pos = 2; pos < argc && pos < kMaxPos; ++pos) {
        const std::vector<ArgRow> &rows = p.rows[pos];
        const int m = in.ConsumeIntegralInRange(0, 19);
        mode[pos] = rows.empty() ? (m < 14 ? 1 : 2) : m < 16 ? 0 : m < 18 ? 1 : 2;
        const ArgRow *work = nullptr;
        for (const ArgRow &r : rows)
            if (AsksForWork(r)) work = &r;
        if (work) mode[pos] = 0;
        if (mode[pos] != 0) continue;
        row[pos] = work ? work : &rows[in.ConsumeIntegralInRange<std::size_t>(0, rows.size() - 1)];
        ZOL_VPTR v = Var(pos);
        if (row[pos]->kind == ArgKind::Int || row[pos]->kind == ArgKind::Size) {
            int64_t n = PickInt(in);
            const int t = in.ConsumeIntegralInRange(0, 9);
            int type = t < 7 ? ZOL_TYP_LONG64 : t == 7 ? ZOL_TYP_LONG : t == 8 ? ZOL_TYP_DOUBLE : ZOL_TYP_BYTE;
            if (work) {  // a LONG keeps the low 32 bits, which may be large and positive
                type = t < 8 ? ZOL_TYP_LONG64 : ZOL_TYP_LONG;
                if (n > 10000 || (type == ZOL_TYP_LONG && n < INT32_MIN)) n %= 10001;
            }
            chosen[pos] = {true, n};
            SetScalar(v, type, in, n);
        } else if (row[pos]->kind == ArgKind::Flag) {
            SetScalar(v, ZOL_TYP_LONG64, in, PickInt(in));
        }
    }
    std::string call = std::string(p.name) + ", " + VarName(0) + ", " + VarName(1);
    for (int pos = 2; pos < argc && pos < kMaxPos; ++pos) {
        ZOL_VPTR v = Var(pos);
        if (mode[pos] == 0)
            SetByRow(v, *row[pos], code, chosen, in);
        else if (mode[pos] == 1)
            SetJunk(v, in);
        else
            ZOL_Delvar(v);
        call += ", " + VarName(pos);
    }

    Trace(call, argc);
    const int64_t ring = curr_fcn_idx;
    g_calling = p.name;
    Arm(kWatchdogSeconds);
    ZOL_ExecuteStr(call.c_str());
    Arm(0);
    if (curr_fcn_idx != ring) {
        fprintf(stderr, "fuzz_numlink_args: %s left the name ring at %lld (was %lld)\n", p.name,
                static_cast<long long>(curr_fcn_idx), static_cast<long long>(ring));
        abort();
    }
    for (int pos = 0; pos < kMaxPos; ++pos) ZOL_Delvar(Var(pos));
    return 0;
}
