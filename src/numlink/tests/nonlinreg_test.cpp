// NONLINREGRESS and NONLINOPT through the real core with model functions
// written in the language: the NIST StRD nonlinear sets to their certified
// values (and the constrained fit unconstrained agreeing with them), single
// precision, Misra1a under a bound, an inequality and an equality against
// the scipy goldens, the callbacks' failures (a short Jacobian, an error on
// the seventh call, a fatal library error), a fit inside a model, the
// Jacobian name that does not count, and partners left undefined.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <numlib/numlib.h>

#include "callbacks.h"
#include "core/value.hpp"
#include "frame_fixture.h"
#include "nist_models.h"
#include "numlink_int.h"

namespace fs = std::filesystem;

namespace {

#include "fixtures/nonlinopt_goldens.inc"

const char *const kFiles[][2] = {
    {"m_misra1a.pro", "function m_misra1a, x, b\n  return, b[0]*(1 - exp(-b[1]*x[0]))\nend\n"},
    {"j_misra1a.pro",
     "function j_misra1a, x, b\n  common jcount, nj\n  nj = nj + 1\n"
     "  e = exp(-b[1]*x[0])\n  return, [1 - e, b[0]*x[0]*e]\nend\n"},
    {"m_chwirut.pro", "function m_chwirut, x, b\n  return, exp(-b[0]*x[0])/(b[1] + b[2]*x[0])\nend\n"},
    {"m_lanczos.pro",
     "function m_lanczos, x, b\n  t = x[0]\n"
     "  return, b[0]*exp(-b[1]*t) + b[2]*exp(-b[3]*t) + b[4]*exp(-b[5]*t)\nend\n"},
    {"m_gauss.pro",
     "function m_gauss, x, b\n  t = x[0]\n"
     "  return, b[0]*exp(-b[1]*t) + b[2]*exp(-(t - b[3])^2/b[4]^2) + b[5]*exp(-(t - b[6])^2/b[7]^2)\nend\n"},
    {"m_danwood.pro", "function m_danwood, x, b\n  return, b[0]*x[0]^b[1]\nend\n"},
    {"m_misra1b.pro", "function m_misra1b, x, b\n  return, b[0]*(1 - (1 + b[1]*x[0]/2)^(-2))\nend\n"},
    {"m_kirby2.pro",
     "function m_kirby2, x, b\n  t = x[0]\n  return, (b[0] + b[1]*t + b[2]*t^2)/(1 + b[3]*t + b[4]*t^2)\nend\n"},
    {"m_hahn1.pro",
     "function m_hahn1, x, b\n  t = x[0]\n"
     "  return, (b[0] + b[1]*t + b[2]*t^2 + b[3]*t^3)/(1 + b[4]*t + b[5]*t^2 + b[6]*t^3)\nend\n"},
    {"j_hahn1.pro",
     "function j_hahn1, x, b\n  t = x[0]\n  n = b[0] + b[1]*t + b[2]*t^2 + b[3]*t^3\n"
     "  d = 1 + b[4]*t + b[5]*t^2 + b[6]*t^3\n"
     "  return, [1/d, t/d, t^2/d, t^3/d, -n*t/d^2, -n*t^2/d^2, -n*t^3/d^2]\nend\n"},
    {"m_misra1c.pro", "function m_misra1c, x, b\n  return, b[0]*(1 - (1 + 2*b[1]*x[0])^(-0.5d))\nend\n"},
    {"m_misra1d.pro", "function m_misra1d, x, b\n  return, b[0]*b[1]*x[0]/(1 + b[1]*x[0])\nend\n"},
    {"m_mgh17.pro",
     "function m_mgh17, x, b\n  t = x[0]\n  return, b[0] + b[1]*exp(-b[3]*t) + b[2]*exp(-b[4]*t)\nend\n"},
    {"m_enso.pro",
     "function m_enso, x, b\n  t = x[0]\n  w = 2*3.14159265358979323846d*t\n"
     "  return, b[0] + b[1]*cos(w/12) + b[2]*sin(w/12) + b[4]*cos(w/b[3]) + b[5]*sin(w/b[3]) + "
     "b[7]*cos(w/b[6]) + b[8]*sin(w/b[6])\nend\n"},
    {"m_mgh09.pro", "function m_mgh09, x, b\n  t = x[0]\n  return, b[0]*(t^2 + b[1]*t)/(t^2 + b[2]*t + b[3])\nend\n"},
    {"j_mgh09.pro",
     "function j_mgh09, x, b\n  t = x[0]\n  n = t^2 + b[1]*t\n  d = t^2 + b[2]*t + b[3]\n"
     "  return, [n/d, b[0]*t/d, -b[0]*n*t/d^2, -b[0]*n/d^2]\nend\n"},
    {"m_mgh10.pro", "function m_mgh10, x, b\n  return, b[0]*exp(b[1]/(b[2] + x[0]))\nend\n"},
    {"m_eckerle4.pro",
     "function m_eckerle4, x, b\n  z = (x[0] - b[2])/b[1]\n  return, (b[0]/b[1])*exp(-0.5d*z^2)\nend\n"},
    {"j_eckerle4.pro",
     "function j_eckerle4, x, b\n  z = (x[0] - b[2])/b[1]\n  f = (b[0]/b[1])*exp(-0.5d*z^2)\n"
     "  return, [f/b[0], f*(z^2 - 1)/b[1], f*z/b[1]]\nend\n"},
    {"m_rat42.pro", "function m_rat42, x, b\n  return, b[0]/(1 + exp(b[1] - b[2]*x[0]))\nend\n"},
    {"m_rat43.pro", "function m_rat43, x, b\n  return, b[0]/(1 + exp(b[1] - b[2]*x[0]))^(1/b[3])\nend\n"},
    {"m_bennett5.pro", "function m_bennett5, x, b\n  return, b[0]*(b[1] + x[0])^(-1/b[2])\nend\n"},
    // Callback failures and counters.
    {"j_short.pro", "function j_short, x, b\n  return, [1d]\nend\n"},
    {"m_seventh.pro",
     "function m_seventh, x, b\n  common mcount, nm\n  nm = nm + 1\n"
     "  if nm eq 7 then message, 'seventh call fails'\n  return, b[0]*(1 - exp(-b[1]*x[0]))\nend\n"},
    {"counts_reset.pro", "pro counts_reset\n  common mcount, nm\n  common jcount, nj\n  nm = 0\n  nj = 0\nend\n"},
    {"mcalls.pro", "function mcalls\n  common mcount, nm\n  return, nm\nend\n"},
    {"jcalls.pro", "function jcalls\n  common jcount, nj\n  return, nj\nend\n"},
    // A model whose value comes from an inner fit of a line through
    // (1, 1), (2, 2), (3, 3 + x[0]/1000): its slope is 1 + x[0]/2000.
    {"m_line.pro", "function m_line, x, b\n  return, b[0]*x[0]\nend\n"},
    {"j_line.pro", "function j_line, x, b\n  return, [x[0]]\nend\n"},
    {"slope.pro",
     "function slope, x\n  s = dblarr(1) & st = 0L\n"
     "  MATHSTAT_165, 5, st, 'm_line', 1LL, [1d, 2, 3], [1d, 2, 3 + x[0]/1000], 3LL, 1LL, u, u, u, u, 'j_line', "
     "u, u, u, u, u, u, u, [1d], u, u, u, u, u, u, u, s\n"
     "  return, s[0]\nend\n"},
    {"m_nested.pro",
     "function m_nested, x, b\n  return, b[0]*(1 - exp(-b[1]*x[0]*slope(x)))\nend\n"},
    {"j_nested.pro",
     "function j_nested, x, b\n  t = x[0]*slope(x)\n  e = exp(-b[1]*t)\n  return, [1 - e, b[0]*t*e]\nend\n"},
};

struct SetModel {
    const char *set, *model, *jac;
};
const SetModel kSets[] = {
    {"Misra1a", "m_misra1a", "j_misra1a"}, {"Chwirut2", "m_chwirut", ""},  {"Chwirut1", "m_chwirut", ""},
    {"Lanczos3", "m_lanczos", ""},         {"Gauss1", "m_gauss", ""},      {"Gauss2", "m_gauss", ""},
    {"DanWood", "m_danwood", ""},          {"Misra1b", "m_misra1b", ""},   {"Kirby2", "m_kirby2", ""},
    {"Hahn1", "m_hahn1", ""},              {"Lanczos1", "m_lanczos", ""},  {"Lanczos2", "m_lanczos", ""},
    {"Gauss3", "m_gauss", ""},             {"Misra1c", "m_misra1c", ""},   {"Misra1d", "m_misra1d", ""},
    {"MGH17", "m_mgh17", ""},              {"ENSO", "m_enso", ""},         {"MGH09", "m_mgh09", "j_mgh09"},
    {"Thurber", "m_hahn1", "j_hahn1"},     {"BoxBOD", "m_misra1a", ""},    {"Rat42", "m_rat42", ""},
    {"MGH10", "m_mgh10", ""},              {"Eckerle4", "m_eckerle4", "j_eckerle4"},
    {"Rat43", "m_rat43", ""},              {"Bennett5", "m_bennett5", ""},
};

fs::path g_dir;

std::string Array(const std::vector<double> &v, const char *suffix = "d") {
    std::string s = "[";
    char buf[40];
    for (size_t i = 0; i < v.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%.17g", v[i]);
        std::string num = buf;
        const size_t e = num.find('e');
        if (e != std::string::npos && *suffix == 'd')
            num[e] = 'd';
        else
            num += suffix;
        s += (i ? ", " : "") + num;
    }
    return s + "]";
}

// "MATHSTAT_165, <type>, st, ..." with positions 2 to 28 from `set`, u elsewhere.
std::string Call(int type, std::initializer_list<std::pair<int, std::string>> set) {
    return PositionalCall(165, 28, type, {set.begin(), set.end()});
}

std::string Fixtures() { return NUMLINK_STRD_DIR; }

class NonlinRegress : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        StartFrame();
        g_dir = fs::temp_directory_path() / ("numlink_nonlinreg_" + std::to_string(getpid()));
        fs::create_directories(g_dir);
        for (auto &f : kFiles) std::ofstream(g_dir / f[0]) << f[1];
        ASSERT_EQ(0, Exec("!PATH = '" + g_dir.string() + "' & !QUIET = 1").rc);
    }
    static void TearDownTestSuite() { fs::remove_all(g_dir); }
    void SetUp() override {
        ring_ = curr_fcn_idx;
        temps_ = zol::live_temps();
        ASSERT_EQ(0, Exec("counts_reset").rc);
    }
    void TearDown() override {
        EXPECT_EQ(ring_, curr_fcn_idx) << "the name ring moved";
        EXPECT_EQ(temps_, zol::live_temps()) << "temporaries leaked";
        EXPECT_EQ(nullptr, numlink_ctx_current());
    }
    // Misra1a's data as X and Y.
    static void Misra(bool single = false) {
        const NistSet s = load_nist(Fixtures(), "Misra1a");
        const char *suf = single ? "" : "d";
        ASSERT_EQ(0, Exec("X = " + Array(s.x, suf) + " & Y = " + Array(s.y, suf)).rc);
    }
    int64_t ring_;
    long temps_;
};

struct Fit {
    std::vector<double> b, R;
    double sse = 0;
    int64_t rank = 0, df = 0;
};

// The statement fitting set s with `model` from `start` into b and sse
// (X, Y, b, sse and st set up first), with the positions in `more`.
std::string FitStatement(const NistSet &s, const char *model, const std::vector<double> &start,
                         std::vector<std::pair<int, std::string>> more) {
    const std::string p = std::to_string(s.n), n = std::to_string(s.x.size());
    more.insert(more.end(), {{2, std::string("'") + model + "'"},
                             {3, p + "LL"},
                             {4, "X"},
                             {5, "Y"},
                             {6, n + "LL"},
                             {7, "1LL"},
                             {20, Array(start)},
                             {24, "sse"},
                             {28, "b"}});
    return "X = " + Array(s.x) + " & Y = " + Array(s.y) + " & b = dblarr(" + p + ") & sse = 0d & st = 7L & " +
           PositionalCall(165, 28, 5, more);
}

// Fits set s from `start` with tight tests; false when the call threw.
bool FitSet(const NistSet &s, const SetModel &m, const std::vector<double> &start, Fit &out, std::string &err) {
    const std::string p = std::to_string(s.n);
    const std::string stmt = "R = dblarr(" + p + ", " + p + ") & rank = 0LL & df = 0LL & " +
                             FitStatement(s, m.model, start,
                                          {{8, "1000LL"},
                                           {10, "5000LL"},
                                           {11, "5000LL"},
                                           {12, std::string("'") + m.jac + "'"},
                                           {13, "1d-15"},
                                           {14, "1d-15"},
                                           {15, "1d-15"},
                                           {16, "0d"},
                                           {22, "df"},
                                           {23, "rank"},
                                           {27, "R"}});
    const ExecResult r = Exec(stmt);
    err = r.err;
    if (r.rc != 0) return false;
    out.b = MainDoubles("b");
    out.R = MainDoubles("R");
    out.sse = MainDoubles("sse")[0];
    out.rank = MainLong("rank");
    out.df = MainLong("df");
    return true;
}

// Standard deviations sqrt(s^2 [(R'R)^-1]_jj); R as the library wrote it,
// upper triangular, row i at i * p.
std::vector<double> Deviations(const Fit &f, size_t n) {
    const int p = static_cast<int>(f.b.size());
    std::vector<double> sd(p);
    const double s2 = f.sse / static_cast<double>(n - p);
    for (int j = 0; j < p; ++j) {
        std::vector<double> z(p, 0.0);
        for (int i = 0; i < p; ++i) {
            double v = i == j ? 1 : 0;
            for (int l = 0; l < i; ++l) v -= f.R[l * p + i] * z[l];
            z[i] = v / f.R[i * p + i];
        }
        double q = 0;
        for (double v : z) q += v * v;
        sd[j] = std::sqrt(s2 * q);
    }
    return sd;
}

}  // namespace

TEST_F(NonlinRegress, NistSetsFromBothStarts) {
    for (const SetModel &m : kSets) {
        const NistSet s = load_nist(Fixtures(), m.set);
        ASSERT_GT(s.n, 0) << m.set;
        const std::string nm = m.set;
        const bool lanczos1 = nm == "Lanczos1", lanczos23 = nm == "Lanczos2" || nm == "Lanczos3";
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(nm + " from start " + std::to_string(start));
            // Higher difficulty from start 1: MGH10 ends elsewhere; the others reach the certified values.
            if (start == 1 && nm == "MGH10") continue;
            Fit f;
            std::string err;
            ASSERT_TRUE(FitSet(s, m, start == 1 ? s.start1 : s.start2, f, err)) << err;
            EXPECT_EQ(MainLong("st"), 0);
            EXPECT_GE(lre(f.sse, s.rss), lanczos1 ? 2 : 6) << f.sse;
            for (int j = 0; j < s.n; ++j)
                EXPECT_GE(lre(f.b[j], s.cert[j]), lanczos23 ? 5 : 6) << "b" << j + 1 << " " << f.b[j];
            EXPECT_EQ(f.rank, s.n);
            EXPECT_EQ(f.df, static_cast<int64_t>(s.x.size()) - s.n);
            if (start == 2) {
                const std::vector<double> sd = Deviations(f, s.x.size());
                for (int j = 0; j < s.n; ++j)
                    EXPECT_GE(lre(sd[j], s.sd[j]), lanczos1 ? 2 : 4) << "sd b" << j + 1 << " " << sd[j];
            }
        }
    }
}

// Every set from both starts with nothing but the model (no Jacobian) and
// the default settings: each meets the certified values or the fit ends
// with a warning; none is quietly wrong.
TEST_F(NonlinRegress, NistSetsWithTheDefaultSettings) {
    for (const SetModel &m : kSets) {
        const NistSet s = load_nist(Fixtures(), m.set);
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(std::string(m.set) + " from start " + std::to_string(start));
            const ExecResult r = Exec(FitStatement(s, m.model, start == 1 ? s.start1 : s.start2, {}));
            // A limit reached is a fatal error (thrown); a tolerance reached
            // before the gradient test is a warning (LITTLE_FCN_CHANGE,
            // STEP_TOLERANCE): both tell the caller. Quiet success must be right.
            if (r.rc != 0) {
                EXPECT_NE(r.err.find("Fatal error"), std::string::npos) << r.err;
                continue;
            }
            if (cmast_opi_err_code != 0) continue;
            const std::string nm = m.set;
            const std::vector<double> b = MainDoubles("b");
            for (int j = 0; j < s.n; ++j)
                EXPECT_GE(lre(b[j], s.cert[j]), nm == "Lanczos2" || nm == "Lanczos3" ? 5 : 6) << "b" << j + 1;
            // Lanczos1's certified sum (1.4e-25) is rounding noise: its parameters judge it.
            if (nm != "Lanczos1") EXPECT_GE(lre(MainDoubles("sse")[0], s.rss), 6);
        }
    }
}

TEST_F(NonlinRegress, SinglePrecisionAndOutputs) {
    Misra(true);
    const NistSet s = load_nist(Fixtures(), "Misra1a");
    for (const char *jac : {"'j_misra1a'", "''"}) {
        SCOPED_TRACE(jac);
        ExecResult r = Exec("b = fltarr(2) & pr = fltarr(14) & res = fltarr(14) & sse = 0. & st = 7L & " +
                            Call(4, {{2, "'m_misra1a'"}, {3, "2LL"}, {4, "X"}, {5, "Y"}, {6, "14LL"}, {7, "1LL"},
                                     {12, jac}, {20, "[250., 5e-4]"}, {24, "sse"}, {25, "pr"}, {26, "res"},
                                     {28, "b"}}) +
                            " & ok = max(abs(res - (Y - pr))) LT 1e-4 ? 1LL : 0LL & tb = size(b, /type)");
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(MainLong("st"), 0);
        EXPECT_EQ(MainLong("ok"), 1);
        EXPECT_EQ(MainLong("tb"), 4);
        const std::vector<double> b = MainDoubles("b");
        for (int j = 0; j < 2; ++j) EXPECT_GE(lre(b[j], s.cert[j]), 4) << b[j];
        EXPECT_GE(lre(MainDoubles("sse")[0], s.rss), 3);
    }
}

TEST_F(NonlinRegress, JacobianNameCountsOnlyAsANonEmptyString) {
    Misra();
    for (const char *jac : {"''", "3LL", "u", "'j_misra1a'"}) {
        SCOPED_TRACE(jac);
        ASSERT_EQ(0, Exec("counts_reset").rc);
        ExecResult r = Exec("b = dblarr(2) & st = 7L & " +
                            Call(5, {{2, "'m_misra1a'"}, {3, "2LL"}, {4, "X"}, {5, "Y"}, {6, "14LL"}, {7, "1LL"},
                                     {12, jac}, {20, "[500d, 1d-4]"}, {28, "b"}}));
        ASSERT_EQ(0, r.rc) << r.err;
        const int64_t calls = std::strcmp(jac, "'j_misra1a'") == 0 ? 1 : 0;
        EXPECT_EQ(calls, Exec("print, jcalls() GT 0").out == "   1\n" ? 1 : 0) << Exec("print, jcalls()").out;
        EXPECT_NEAR(MainDoubles("b")[0], 238.94212918, 1e-4);
    }
}

TEST_F(NonlinRegress, FailuresUnwindWithNothingWritten) {
    Misra();
    struct Case {
        const char *what;
        std::string call;
        const char *err;
    } cases[] = {
        {"a Jacobian of p - 1 values",
         Call(5, {{2, "'m_misra1a'"}, {3, "2LL"}, {4, "X"}, {5, "Y"}, {6, "14LL"}, {7, "1LL"}, {12, "'j_short'"},
                  {20, "[500d, 1d-4]"}, {24, "sse"}, {28, "b"}}),
         "Incorrect number of elements"},
        {"an error on the seventh model call",
         Call(5, {{2, "'m_seventh'"}, {3, "2LL"}, {4, "X"}, {5, "Y"}, {6, "14LL"}, {7, "1LL"},
                  {20, "[500d, 1d-4]"}, {24, "sse"}, {28, "b"}}),
         "seventh call fails"},
        {"the iteration limit", 
         Call(5, {{2, "'m_misra1a'"}, {3, "2LL"}, {4, "X"}, {5, "Y"}, {6, "14LL"}, {7, "1LL"}, {8, "1LL"},
                  {20, "[500d, 1d-4]"}, {24, "sse"}, {28, "b"}}),
         "STAT_TOO_MANY_ITN"},
        {"n below p",
         Call(5, {{2, "'m_misra1a'"}, {3, "2LL"}, {4, "X"}, {5, "Y"}, {6, "1LL"}, {7, "1LL"}, {28, "b"}}),
         "STAT_TOO_MANY_VARIABLES"},
        {"y undefined",
         Call(5, {{2, "'m_misra1a'"}, {3, "2LL"}, {4, "X"}, {5, "nothing"}, {6, "14LL"}, {7, "1LL"}, {28, "b"}}),
         "undefined"},
        {"x too short",
         Call(5, {{2, "'m_misra1a'"}, {3, "2LL"}, {4, "[1d]"}, {5, "Y"}, {6, "14LL"}, {7, "1LL"}, {28, "b"}}),
         "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, Exec("counts_reset").rc);
        ExecResult r = Exec("b = [-1d, -1d] & sse = -1d & st = 7L & " + c.call);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
        EXPECT_EQ(MainDoubles("b"), (std::vector<double>{-1, -1}));
        EXPECT_EQ(MainDoubles("sse")[0], -1);
        if (std::strcmp(c.what, "an error on the seventh model call") == 0) {
            EXPECT_EQ(MainLong("st"), 7);
            EXPECT_EQ("           7\n", Exec("print, mcalls()").out);
        }
    }
    // The next fit works.
    ExecResult r = Exec("b = dblarr(2) & st = 7L & " + Call(5, {{2, "'m_misra1a'"}, {3, "2LL"}, {4, "X"}, {5, "Y"},
                                                               {6, "14LL"}, {7, "1LL"}, {20, "[500d, 1d-4]"},
                                                               {28, "b"}}));
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_NEAR(MainDoubles("b")[0], 238.94212918, 1e-4);
}

TEST_F(NonlinRegress, AFitInsideTheModelLeavesTheOuterFitAlone) {
    // Model and Jacobian each run an inner fit with its own model and
    // Jacobian (a slope per observation); the outer fit must keep calling
    // its own routines and agree with a direct fit on the rescaled x.
    Misra();
    ExecResult r = Exec("b = dblarr(2) & st = 7L & " +
                        Call(5, {{2, "'m_nested'"}, {3, "2LL"}, {4, "X"}, {5, "Y"}, {6, "14LL"}, {7, "1LL"},
                                 {12, "'j_nested'"}, {20, "[500d, 1d-4]"}, {28, "b"}}) +
                        " & xs = X & for i = 0, 13 do xs[i] = X[i]*slope(X[i]) & b2 = dblarr(2) & " +
                        Call(5, {{2, "'m_misra1a'"}, {3, "2LL"}, {4, "xs"}, {5, "Y"}, {6, "14LL"}, {7, "1LL"},
                                 {12, "'j_misra1a'"}, {20, "[500d, 1d-4]"}, {28, "b2"}}));
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(MainLong("st"), 0);
    const std::vector<double> b = MainDoubles("b"), b2 = MainDoubles("b2");
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(b[j], b2[j], 1e-7 * std::fabs(b2[j])) << j;
}

namespace {

// "MATHSTAT_283, <type>, st, ..." with positions 2 to 27 from `set`, u elsewhere.
std::string OptCall(int type, std::initializer_list<std::pair<int, std::string>> set) {
    return PositionalCall(283, 27, type, {set.begin(), set.end()});
}

}  // namespace

TEST_F(NonlinRegress, ConstrainedFitWithoutConstraintsAgreesWithTheRegression) {
    for (const SetModel &m : kSets) {
        const NistSet s = load_nist(Fixtures(), m.set);
        SCOPED_TRACE(m.set);
        Fit f;
        std::string err;
        ASSERT_TRUE(FitSet(s, m, s.start2, f, err)) << err;
        const std::string p = std::to_string(s.n), n = std::to_string(s.x.size());
        ExecResult r = Exec("b2 = dblarr(" + p + ") & sse2 = 0d & mf = 20000LL & " +
                            OptCall(5, {{2, std::string("'") + m.model + "'"},
                                        {3, std::string("'") + m.jac + "'"},
                                        {4, n + "LL"},
                                        {6, "1LL"},
                                        {7, p + "LL"},
                                        {9, "mf"},
                                        {10, "X"},
                                        {11, "Y"},
                                        {12, Array(s.start2)},
                                        {19, "1d-15"},
                                        {26, "sse2"},
                                        {27, "b2"}}));
        ASSERT_EQ(0, r.rc) << r.err;
        const std::vector<double> b2 = MainDoubles("b2");
        for (int j = 0; j < s.n; ++j) EXPECT_NEAR(b2[j], f.b[j], 1e-5 * std::fabs(f.b[j])) << "b" << j + 1;
        EXPECT_NEAR(MainDoubles("sse2")[0], f.sse, 1e-5 * f.sse + 1e-20);
        // The evaluations used, written back through position 9.
        EXPECT_GT(MainLong("mf"), 0);
        EXPECT_LT(MainLong("mf"), 20000);
    }
}

TEST_F(NonlinRegress, MisraUnderOneConditionMatchesTheGoldens) {
    Misra();
    const std::string fit = "b = dblarr(2) & sse = 0d & g = dblarr(2) & st = 7L & ";
    const auto common = [](std::initializer_list<std::pair<int, std::string>> more) {
        std::vector<std::pair<int, std::string>> v = {{2, "'m_misra1a'"}, {3, "'j_misra1a'"}, {4, "14LL"},
                                                      {6, "1LL"},         {7, "2LL"},          {10, "X"},
                                                      {11, "Y"},          {12, "[500d, 1d-4]"}, {19, "1d-15"},
                                                      {23, "g"},          {26, "sse"},         {27, "b"}};
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    struct Case {
        const char *what;
        std::vector<std::pair<int, std::string>> set;
        const double *want;
    } cases[] = {
        {"bound", common({{21, "[-1d300, -1d300]"}, {20, "[200d, 1d300]"}, {22, "0LL"}}), kMisraBound},
        {"inequality", common({{5, "1LL"}, {8, "0LL"}, {17, "[1d, 1d5]"}, {18, "[280d]"}}), kMisraInequality},
        {"equality", common({{5, "1LL"}, {8, "1LL"}, {17, "[1d, -4d5]"}, {18, "[0d]"}}), kMisraEquality},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string call = "MATHSTAT_283, 5, st";
        std::string args[28];
        for (int i = 2; i < 28; ++i) args[i] = "u";
        for (const auto &[pos, text] : c.set) args[pos] = text;
        for (int i = 2; i < 28; ++i) call += ", " + args[i];
        ExecResult r = Exec(fit + call);
        ASSERT_EQ(0, r.rc) << r.err;
        EXPECT_EQ(MainLong("st"), 0);
        const std::vector<double> b = MainDoubles("b"), g = MainDoubles("g");
        for (int j = 0; j < 2; ++j) EXPECT_NEAR(b[j], c.want[j], 1e-6 * std::fabs(c.want[j])) << j;
        EXPECT_NEAR(MainDoubles("sse")[0], c.want[2], 1e-6 * c.want[2]);
        // KKT: the gradient of half the sum against the active condition's normal.
        if (std::strcmp(c.what, "bound") == 0) {
            EXPECT_LT(g[0], 0);
            EXPECT_LT(std::fabs(g[1]) * b[1], 1e-6 * c.want[2]);
        } else {
            const double a2 = std::strcmp(c.what, "inequality") == 0 ? 1e5 : -4e5;
            const double lambda = -g[0];
            if (a2 > 0) {
                EXPECT_GT(lambda, 0);
            }
            EXPECT_NEAR(-g[1], lambda * a2, 1e-5 * std::fabs(lambda * a2));
        }
    }
}

TEST_F(NonlinRegress, ConstrainedFitRefusalsAndErrors) {
    Misra();
    const std::string base = "b = [-1d, -1d] & st = 7L & mf = 400LL & ";
    const std::vector<std::pair<int, std::string>> need = {{2, "'m_seventh'"}, {4, "14LL"}, {6, "1LL"}, {7, "2LL"},
                                                           {10, "X"}, {11, "Y"}, {12, "[500d, 1d-4]"}, {27, "b"}};
    auto call = [&](std::initializer_list<std::pair<int, std::string>> more) {
        std::string args[28];
        for (int i = 2; i < 28; ++i) args[i] = "u";
        for (const auto &[pos, text] : need) args[pos] = text;
        for (const auto &[pos, text] : more) args[pos] = text;
        std::string s = "MATHSTAT_283, 5, st";
        for (int i = 2; i < 28; ++i) s += ", " + args[i];
        return s;
    };
    struct Case {
        const char *what;
        std::string stmt;
        const char *err;
    } cases[] = {
        // Partners left undefined: refused before any model call.
        {"upper bounds", call({{21, "[0d, 0]"}, {22, "0LL"}}), "undefined"},
        {"bound type", call({{21, "[0d, 0]"}, {20, "[1d3, 1]"}}), "undefined"},
        {"right-hand sides", call({{5, "1LL"}, {8, "0LL"}, {17, "[1d, 0]"}}), "undefined"},
        {"number of constraints", call({{8, "0LL"}, {17, "[1d, 0]"}, {18, "[1d]"}}), "undefined"},
        {"number of equalities", call({{5, "1LL"}, {17, "[1d, 0]"}, {18, "[1d]"}}), "undefined"},
        // Position 9 must be a LONG64 variable.
        {"a LONG limit", call({{9, "400L"}}), "largest number of evaluations"},
        // Inconsistent constraints: fatal, thrown.
        {"inconsistent", call({{5, "2LL"}, {8, "0LL"}, {17, "[1d, 0, -1, 0]"}, {18, "[1d, -2]"}}),
         "STAT_CONSTR_INCONSISTENT"},
        {"inconsistent equalities", call({{5, "2LL"}, {8, "2LL"}, {17, "[1d, 0, 1, 0]"}, {18, "[1d, 2]"}}),
         "STAT_EQ_CONSTR_INCONSISTENT"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(0, Exec("counts_reset").rc);
        ExecResult r = Exec(base + c.stmt);
        EXPECT_NE(0, r.rc);
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
        EXPECT_EQ(MainDoubles("b"), (std::vector<double>{-1, -1}));
        EXPECT_EQ("           0\n", Exec("print, mcalls()").out);
    }
    // The evaluation limit read and written back through position 9; the
    // seventh model call's error unwinds.
    ASSERT_EQ(0, Exec("counts_reset").rc);
    ExecResult r = Exec(base + call({{9, "mf"}}));
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("seventh call fails")) << r.err;
    EXPECT_EQ(MainLong("mf"), 400);
    EXPECT_EQ(MainLong("st"), 7);
    r = Exec("b = dblarr(2) & st = 7L & mf = 2LL & " +
             OptCall(5, {{2, "'m_misra1a'"}, {4, "14LL"}, {6, "1LL"}, {7, "2LL"}, {9, "mf"}, {10, "X"}, {11, "Y"},
                         {12, "[500d, 1d-4]"}, {27, "b"}}));
    EXPECT_NE(0, r.rc);
    EXPECT_NE(std::string::npos, r.err.find("STAT_TOO_MANY_FCN_EVAL")) << r.err;
    EXPECT_EQ(MainLong("mf"), 2);
    // Single precision through code 4.
    Misra(true);
    r = Exec("b = fltarr(2) & st = 7L & " + OptCall(4, {{2, "'m_misra1a'"}, {3, "'j_misra1a'"}, {4, "14LL"},
                                                       {6, "1LL"}, {7, "2LL"}, {10, "X"}, {11, "Y"},
                                                       {12, "[250., 5e-4]"}, {27, "b"}}) +
             " & tb = size(b, /type)");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(MainLong("tb"), 4);
    EXPECT_NEAR(MainDoubles("b")[0], 238.94212918, 238.94212918 * 1e-4);
    EXPECT_NEAR(MainDoubles("b")[1], 5.5015643181e-4, 5.5015643181e-4 * 1e-4);
}

// NONLINOPT on every set from both starts with nothing but the model and the
// default settings: each fit meets the certified values to the five digits
// the default accuracy aims at, or tells the caller (an error, or the rank
// or convergence warning with the values kept); a warning comes only with a
// fit short of them. BoxBOD from start 1 ends where its second parameter has
// no effect: the rank warning.
TEST_F(NonlinRegress, ConstrainedFitWithTheDefaultsMeetsTheCertifiedValuesOrWarns) {
    for (const SetModel &m : kSets) {
        const NistSet s = load_nist(Fixtures(), m.set);
        const std::string p = std::to_string(s.n), n = std::to_string(s.x.size()), nm = m.set;
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(nm + " from start " + std::to_string(start));
            const ExecResult r = Exec("X = " + Array(s.x) + " & Y = " + Array(s.y) + " & b = dblarr(" + p +
                                      ") & sse = 0d & st = 7L & " +
                                      OptCall(5, {{2, std::string("'") + m.model + "'"},
                                                  {4, n + "LL"},
                                                  {6, "1LL"},
                                                  {7, p + "LL"},
                                                  {10, "X"},
                                                  {11, "Y"},
                                                  {12, Array(start == 1 ? s.start1 : s.start2)},
                                                  {26, "sse"},
                                                  {27, "b"}}));
            if (r.rc != 0) {
                EXPECT_NE(r.err.find("Fatal error"), std::string::npos) << r.err;
                continue;
            }
            const std::vector<double> b = MainDoubles("b");
            double got = nm == "Lanczos1" ? 99 : lre(MainDoubles("sse")[0], s.rss);
            for (int j = 0; j < s.n; ++j) got = std::min(got, lre(b[j], s.cert[j]));
            // Warnings are quiet: the code tells them.
            const int64_t code = cmast_opi_err_code;
            const int64_t rank = cmast_imsl_num_wave_num(NUMLIB_STAT_RANK_DEFICIENT, 0, 1),
                          conv = cmast_imsl_num_wave_num(NUMLIB_STAT_FALSE_CONVERGENCE, 0, 1);
            const bool warned = code != 0;
            if (nm == "BoxBOD" && start == 1) EXPECT_EQ(code, rank);
            if (warned) {
                EXPECT_TRUE(code == rank || code == conv) << code;
                EXPECT_LT(got, 5.5) << "a warning on a good fit";
            } else {
                EXPECT_GE(got, 5);
            }
        }
    }
}
