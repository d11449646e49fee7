// The regression procedures through the real core: NIST certified values by
// MULTIREGRESS, the information array it hands out and its checks in
// MATHSTAT_272, refusals with the ring as it was, no block left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cmath_regress.h"
#include "numlib_test_entry.h"
#include "registry.hpp"
#include <numlib/numlib.h>
#include <numlib/regression.h>
#include "frame_fixture.h"
#include "numlink_int.h"
#include "strd.h"

namespace {

template <class T>
std::vector<T> Values(const char *name, int type) {
    ZOL_VPTR v = ZOL_GetVarAddr1(name, 0);
    EXPECT_NE(v, nullptr) << name;
    if (!v) return {};
    EXPECT_EQ(v->type, type) << name;
    ZOL_MEMINT n = 0;
    char *data = nullptr;
    ZOL_VarGetData(v, &n, &data, 0);
    const T *d = reinterpret_cast<const T *>(data);
    return std::vector<T>(d, d + n);
}
std::vector<double> Doubles(const char *name) { return Values<double>(name, ZOL_TYP_DOUBLE); }
std::vector<unsigned char> Bytes(const char *name) { return Values<unsigned char>(name, ZOL_TYP_BYTE); }

void ImportDoubles(const char *name, const std::vector<double> &values) {
    ZOL_MEMINT dims[1] = {static_cast<ZOL_MEMINT>(values.size())};
    double *data = static_cast<double *>(std::malloc(values.size() * sizeof(double)));
    std::copy(values.begin(), values.end(), data);
    ZOL_ImportNamedArray(name, 1, dims, ZOL_TYP_DOUBLE, reinterpret_cast<UCHAR *>(data),
                         [](UCHAR *p) { std::free(p); }, nullptr);
}

// The statement fails with a message containing err, the ring as it was.
void ExpectRefused(const std::string &stmt, const std::string &err) {
    SCOPED_TRACE(stmt);
    const int64_t ring = curr_fcn_idx;
    ExecResult r = Exec(stmt);
    EXPECT_NE(0, r.rc);
    EXPECT_NE(r.err.find(err), std::string::npos) << r.err;
    EXPECT_EQ(ring, curr_fcn_idx);
}

class RegressProcedures : public Frame {
protected:
    void SetUp() override { ASSERT_EQ(0, Exec("!QUIET = 0 & st = 9L").rc); }

    // MULTIREGRESS of a NIST set in double into b, an, tt, info.
    void FitStrd(const char *name, int degree, const char *tol = "u") {
        const std::string nm = name;
        s_ = nm == "Wampler1" ? Wampler(1) : nm == "Wampler2" ? Wampler(2) : ReadStrd(NUMLINK_STRD_DIR, nm);
        int64_t k = 0;
        ImportDoubles("SX", Predictors(s_, degree, k));
        ImportDoubles("SY", s_.y);
        p_ = k + 1;
        const std::string n = std::to_string(s_.y.size()), ks = std::to_string(k), ps = std::to_string(p_);
        ExecResult r = Exec("b = dblarr(" + ps + ") & an = dblarr(15) & tt = dblarr(4, " + ps +
                            ") & info = 0b & MATHSTAT_162, 5, st, SX, SY, " + n + "LL, " + ks + "LL, u, u, " + tol +
                            ", u, u, u, an, info, u, u, u, u, tt, b");
        ASSERT_EQ(0, r.rc) << r.err;
    }
    StrdSet s_;
    int64_t p_ = 0;
};

TEST_F(RegressProcedures, NistCertifiedValues) {
    struct Case {
        const char *name;
        int degree;
        double digits;
        const char *tol;
    };
    for (const Case &c : {Case{"Longley", 0, 9, "u"}, Case{"Norris", 0, 9, "u"}, Case{"Wampler1", 5, 8, "u"},
                          Case{"Wampler2", 5, 8, "u"}, Case{"Filip", 10, 6, "1d-20"}}) {
        SCOPED_TRACE(c.name);
        FitStrd(c.name, c.degree, c.tol);
        const std::vector<double> b = Doubles("b"), tt = Doubles("tt"), an = Doubles("an");
        for (int64_t j = 0; j < p_; ++j) {
            EXPECT_GE(Digits(b[j], s_.certified[j]), c.digits) << "B" << j;
            EXPECT_EQ(tt[j * 4], b[j]);
        }
        EXPECT_EQ(MainLong("st"), 0);
    }
    // Longley's certified deviations, residual deviation and R^2.
    FitStrd("Longley", 0);
    const double sd[] = {890420.383607373, 84.9149257747669, 0.334910077722432E-01, 0.488399681651699,
                         0.214274163161675, 0.226073200069370,  455.478499142212};
    const std::vector<double> tt = Doubles("tt"), an = Doubles("an");
    for (int j = 0; j < 7; ++j) EXPECT_GE(Digits(tt[j * 4 + 1], sd[j]), 9) << "sd B" << j;
    EXPECT_GE(Digits(an[12], 304.854073561965), 9);
    EXPECT_GE(Digits(an[10] / 100, 0.995479004577296), 9);
}

TEST_F(RegressProcedures, NorrisInFloat) {
    const StrdSet s = ReadStrd(NUMLINK_STRD_DIR, "Norris");
    std::vector<double> x;
    for (const auto &row : s.x) x.push_back(row[0]);
    ImportDoubles("NX", x);
    ImportDoubles("NY", s.y);
    ExecResult r = Exec("b = fltarr(2) & MATHSTAT_162, 4, st, float(NX), float(NY), 36LL, 1LL, u, u, u, u, u, u, u, "
                        "u, u, u, u, u, u, b");
    ASSERT_EQ(0, r.rc) << r.err;
    const std::vector<float> b = Values<float>("b", ZOL_TYP_FLOAT);
    EXPECT_GE(Digits(b[0], s.certified[0]), 4);
    EXPECT_GE(Digits(b[1], s.certified[1]), 4);
}

// The array: layout, zero address words, identical for the same fit, and
// MATHSTAT_272's report.
TEST_F(RegressProcedures, InformationArrayAndItsReport) {
    ASSERT_EQ(0, Exec("x = [[1d, 2], [2, 1], [3, 5], [4, 3], [5, 8], [6, 5]] & y = [2d, 3, 6, 6, 10, 9] & b = dblarr(3)").rc);
    const std::string fit = "MATHSTAT_162, 5, st, x, y, 6LL, 2LL, 1LL, u, u, u, u, u, u, info, u, u, u, u, u, b";
    ASSERT_EQ(0, Exec("info = 0b & " + fit + " & i1 = info & info = 0b & " + fit).rc);
    const std::vector<unsigned char> a = Bytes("info"), a1 = Bytes("i1");
    ASSERT_EQ(a.size(), 392u);  // q = 1, p = 3: 160 + 29 * 8
    EXPECT_EQ(a, a1);
    float f[3];
    std::memcpy(f, a.data(), 12);
    EXPECT_EQ(f[0], 5.0f);
    EXPECT_EQ(f[1], 392.0f);
    EXPECT_EQ(f[2], numlink_reginfo_checksum(a.data(), 392));
    for (int i = 16 + 56; i < 160; ++i) EXPECT_EQ(a[i], 0) << i;
    ExecResult r = Exec("q = -1LL & p = -1LL & t = -1LL & MATHSTAT_272, 5, info, 392LL, q, p, t");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(MainLong("q"), 1);
    EXPECT_EQ(MainLong("p"), 3);
    EXPECT_EQ(MainLong("t"), 5);
    // Without position 4: p untouched.
    ASSERT_EQ(0, Exec("p = -1LL & MATHSTAT_272, 5, info, 392LL, q, u, t").rc);
    EXPECT_EQ(MainLong("p"), -1);
    // Without intercept p = k; two responses in float.
    ASSERT_EQ(0, Exec("info = 0b & b = fltarr(2, 2) & MATHSTAT_162, 4, st, float(x), float([[2, 1], [3, 1], [6, 2], "
                      "[6, 2], [10, 4], [9, 3]]), 6LL, 2LL, 2LL, u, u, u, 1, u, u, info, u, u, u, u, u, b & "
                      "MATHSTAT_272, 4, info, n_elements(info), q, p, t")
                     .rc);
    EXPECT_EQ(MainLong("q"), 2);
    EXPECT_EQ(MainLong("p"), 2);
    EXPECT_EQ(MainLong("t"), 4);
    // D = (q + p)q + p^2 + p + pq + 3k + 3q + 1 = 8 + 4 + 2 + 4 + 6 + 6 + 1
    EXPECT_EQ(Bytes("info").size(), 160u + 4 * 31);
}

// Each altered array is refused with the one message, the ring as it was.
TEST_F(RegressProcedures, AlteredArraysAreRefused) {
    ASSERT_EQ(0, Exec("x = [[1d, 2], [2, 1], [3, 5], [4, 3], [5, 8], [6, 5]] & y = [2d, 3, 6, 6, 10, 9] & b = dblarr(3) "
                      "& info = 0b & MATHSTAT_162, 5, st, x, y, 6LL, 2LL, 1LL, u, u, u, u, u, u, info, u, u, u, u, "
                      "u, b")
                    .rc);
    const std::string msg = "PREDICT_INFO is not valid, it must be exactly as returned by MULTIREGRESS";
    // q + 1 with a compensating byte, so the checksum holds.
    const char *const stmts[] = {
        "a = info[0:14] & MATHSTAT_272, 5, a, 15LL, q, p, t",
        "MATHSTAT_272, 5, info, 393LL, q, p, t",
        "MATHSTAT_272, 5, info, 391LL, q, p, t",
        "a = info & a[32] = a[32] + 1b & a[200] = a[200] - 1b & MATHSTAT_272, 5, a, 392LL, q, p, t",
        "a = info & a[40] = a[40] + 1b & a[201] = a[201] - 1b & MATHSTAT_272, 5, a, 392LL, q, p, t",
        "a = info & a[48] = a[48] + 1b & a[202] = a[202] - 1b & MATHSTAT_272, 5, a, 392LL, q, p, t",
        "a = info & a[4:7] = byte(!VALUES.F_NAN, 0, 4) & MATHSTAT_272, 5, a, 392LL, q, p, t",
        "a = info & a[4:7] = byte(1e30, 0, 4) & MATHSTAT_272, 5, a, 392LL, q, p, t",
        "a = info & a[0:3] = byte(6.0, 0, 4) & MATHSTAT_272, 5, a, 392LL, q, p, t",
        "a = info & a[300] = a[300] + 1b & MATHSTAT_272, 5, a, 392LL, q, p, t",
        "a = float(info) & MATHSTAT_272, 5, a, 392LL, q, p, t",
    };
    for (const char *s : stmts) {
        ExpectRefused(s, msg);
    }
    // Bytes 12 to 15 are outside the checksum; 4.5 is read as 4 and checked as such.
    ASSERT_EQ(0, Exec("a = info & a[12:15] = 7b & MATHSTAT_272, 5, a, 392LL, q, p, t").rc);
    ASSERT_EQ(0, Exec("a = info & a[0:3] = byte(5.5, 0, 4) & MATHSTAT_272, 5, a, 392LL, q, p, t").rc);
    EXPECT_EQ(MainLong("t"), 5);
    // Two bytes exchanged: passes the three checks and the header's.
    ASSERT_EQ(0, Exec("a = info & c = a[300] & a[300] = a[301] & a[301] = c & MATHSTAT_272, 5, a, 392LL, q, p, t").rc);
}

TEST_F(RegressProcedures, LibraryErrorsAndWarnings) {
    // A duplicated column: the warning, rank 3 of 4, the fit kept.
    ExecResult r = Exec("x = [[1d, 2, 2], [2, 1, 4], [3, 5, 6], [4, 3, 8], [5, 8, 10], [6, 5, 12]] & y = [2d, 3, 6, "
                        "6, 10, 9] & b = dblarr(4) & rk = 0LL & MATHSTAT_162, 5, st, x, y, 6LL, 3LL, u, u, u, u, u, u, "
                        "u, u, u, u, u, rk, u, b");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_NE(r.out.find("STAT_RANK_DEFICIENT"), std::string::npos) << r.out;
    EXPECT_EQ(MainLong("rk"), 3);
    // A negative weight: terminal, thrown, nothing written, the ring as it was.
    const int64_t ring = curr_fcn_idx;
    r = Exec("info = 0b & vif = dblarr(3) & MATHSTAT_162, 5, st, x[0:1, *], y, 6LL, 2LL, u, [1d, 1, -1, 1, 1, 1], u, "
             "u, u, u, u, info, u, u, vif, u, u, b");
    EXPECT_NE(0, r.rc);
    EXPECT_NE(r.err.find("STAT_NEG_WEIGHT"), std::string::npos) << r.err;
    EXPECT_EQ(ring, curr_fcn_idx);
    EXPECT_EQ(Bytes("info").size(), 1u);
    // Refusals before the library: a short output, an integer type for X.
    for (const char *s : {"b = dblarr(2) & MATHSTAT_162, 5, st, x[0:1, *], y, 6LL, 2LL, u, u, u, u, u, u, u, u, u, u, "
                          "u, u, u, b",
                          "b = dblarr(3) & MATHSTAT_162, 5, st, fix(x[0:1, *]), y, 6LL, 2LL, u, u, u, u, u, u, u, u, "
                          "u, u, u, u, u, b"}) {
        SCOPED_TRACE(s);
        r = Exec(s);
        EXPECT_NE(0, r.rc);
        EXPECT_EQ(r.err.rfind("% IMSL Error: MULTIREGRESS: argument", 0), 0u) << r.err;
        EXPECT_EQ(ring, curr_fcn_idx);
    }
}

// A fit, then MULTIPREDICT on the same rows: fitted values and residuals
// again; the two-address options get both halves of one 2 x m array.
TEST_F(RegressProcedures, PredictFromTheArray) {
    ASSERT_EQ(0, Exec("x = [[1d, 2], [2, 1], [3, 5], [4, 3], [5, 8], [6, 5]] & y = [2d, 3, 6, 6, 10, 9] & b = dblarr(3) "
                      "& info = 0b & res = dblarr(6) & MATHSTAT_162, 5, st, x, y, 6LL, 2LL, u, u, u, u, u, res, u, "
                      "info, u, u, u, u, u, b")
                    .rc);
    ExecResult r = Exec("f = dblarr(6) & r2 = dblarr(6) & ci = dblarr(6, 2) & lev = dblarr(6) & MATHSTAT_161, 5, st, "
                        "info, n_elements(info), x, 2LL, 6LL, u, u, y, ci, u, u, lev, r2, u, u, u, u, f");
    ASSERT_EQ(0, r.rc) << r.err;
    const std::vector<double> f = Doubles("f"), res = Doubles("res"), r2 = Doubles("r2"), ci = Doubles("ci"),
                              lev = Doubles("lev");
    const double y[] = {2, 3, 6, 6, 10, 9};
    double trace = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(f[i] + res[i], y[i], 1e-12);
        EXPECT_NEAR(r2[i], res[i], 1e-12);
        EXPECT_LT(ci[i], f[i]);
        EXPECT_NEAR(ci[6 + i] - f[i], f[i] - ci[i], 1e-12);
        trace += lev[i];
    }
    EXPECT_NEAR(trace, 3, 1e-12);  // the leverages of the fit's rows sum to p
    // Refusals: a double array with code 4; k one less; a residual without y
    // from the library; each with the ring as it was.
    struct Case {
        const char *stmt, *err;
    } cases[] = {
        {"g = fltarr(6) & MATHSTAT_161, 4, st, info, n_elements(info), float(x), 2LL, 6LL, u, u, u, u, u, u, u, u, u, "
         "u, u, u, g",
         "PREDICT_INFO is not valid, it must be exactly as returned by MULTIREGRESS"},
        {"MATHSTAT_161, 5, st, info, n_elements(info) - 1, x, 2LL, 6LL, u, u, u, u, u, u, u, u, u, u, u, u, f",
         "PREDICT_INFO is not valid, it must be exactly as returned by MULTIREGRESS"},
        {"MATHSTAT_161, 5, st, info, n_elements(info), x, 1LL, 6LL, u, u, u, u, u, u, u, u, u, u, u, u, f",
         "The number of independent variables, as determined by X, does not match what is contained in PREDICT_INFO"},
        {"MATHSTAT_161, 5, st, info, n_elements(info), x, 2LL, 6LL, u, u, u, u, u, u, u, r2, u, u, u, u, f",
         "STAT_SPECIFY_OBSERVED"},
    };
    for (const Case &c : cases) {
        ExpectRefused(c.stmt, c.err);
    }
}

#include "fixtures/regression_goldens.inc"

std::string List(const double *v, int n) {
    std::string s = "[";
    char buf[40];
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%s%.17gd", i ? ", " : "", v[i]);
        s += buf;
    }
    return s + "]";
}

// 272, then 278, 274 and 273 on the array of a three-response fit, against
// the R goldens; a double array with code 4 refused by each.
TEST_F(RegressProcedures, HypothesesOnTheArray) {
    std::vector<double> xy;
    for (int i = 0; i < 12; ++i) xy.insert(xy.end(), {kX1[i], kX2[i]});
    ImportDoubles("HX", xy);
    xy.clear();
    for (int i = 0; i < 12; ++i) xy.insert(xy.end(), {kY1[i], kY2[i], kY3[i]});
    ImportDoubles("HY", xy);
    ExecResult r = Exec("b = dblarr(3, 3) & info = 0b & MATHSTAT_162, 5, st, HX, HY, 12LL, 2LL, 3LL, u, u, u, u, u, u, "
                        "info, u, u, u, u, u, b & q = 0LL & p = 0LL & t = 0LL & MATHSTAT_272, 5, info, n_elements(info), q, p, t");
    ASSERT_EQ(0, r.rc) << r.err;
    ASSERT_EQ(MainLong("q"), 3);
    ASSERT_EQ(MainLong("p"), 3);
    ASSERT_EQ(MainLong("t"), 5);
    r = Exec("H = " + List(kHH, 6) + " & UM = " + List(kHU, 6) + " & G = " + List(kHG, 4) +
             " & hp = dblarr(6) & res = 0LL & rh = 0LL & MATHSTAT_278, 5, st, info, n_elements(info), u, 2LL, H, u, "
             "rh, hp, u, res & df = 0d & s = dblarr(4) & MATHSTAT_274, 5, st, info, n_elements(info), u, df, H, u, "
             "2LL, 2LL, u, G, UM, s & w = dblarr(2) & ro = dblarr(2) & hl = dblarr(2) & pi = dblarr(2) & wp = 0d & "
             "MATHSTAT_273, 5, st, info, n_elements(info), u, df, s, u, 2LL, UM, w, ro, hl, pi, wp");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(MainLong("res"), 2);
    EXPECT_EQ(MainLong("rh"), 2);
    const std::vector<double> s = Doubles("s"), w = Doubles("w"), ro = Doubles("ro"), hl = Doubles("hl"),
                              pi = Doubles("pi"), wp = Doubles("wp");
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(s[i], kHSsph[i], 1e-10 * std::fabs(kHSsph[i]));
    const std::vector<double> *tests[] = {&w, &ro, &hl, &pi};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR((*tests[i])[0], kHStat[i], 1e-10 * std::max(1.0, kHStat[i])) << i;
        EXPECT_NEAR((*tests[i])[1] / kHP[i], 1, 1e-8) << i;
    }
    EXPECT_EQ(wp[0], w[1]);
    const char *bad[] = {
        "MATHSTAT_278, 4, st, info, n_elements(info), u, 2LL, float(H), u, rh, u, u, res",
        "MATHSTAT_274, 4, st, info, n_elements(info), u, df, float(H), u, 2LL, 2LL, u, u, u, fltarr(9)",
        "MATHSTAT_273, 4, st, info, n_elements(info), u, 2.0, fltarr(9), u, u, u, u, u, u, u, wp",
        "MATHSTAT_273, 5, st, info[0:200], 201LL, u, 2d, s, u, 2LL, UM, u, u, u, u, wp",
        "MATHSTAT_273, 5, st, fi, n_elements(fi), u, 2d, dblarr(9), u, u, u, u, u, u, u, wp",
    };
    ASSERT_EQ(0, Exec("fi = 0b & MATHSTAT_162, 4, st, float(HX), float(HY), 12LL, 2LL, 3LL, u, u, u, u, u, u, fi, u, "
                      "u, u, u, u, fltarr(9)").rc);
    for (const char *stmt : bad) {
        ExpectRefused(stmt, "PREDICT_INFO is not valid");
    }
}

// REGRESSORS: the regressors as an r x n array, the coding choices.
TEST_F(RegressProcedures, RegressorsThroughTheProcedure) {
    std::vector<double> xr;
    for (int i = 0; i < 8; ++i) xr.insert(xr.end(), {kGA[i], kGB[i], kGZ[i]});
    ImportDoubles("GX", xr);
    struct Case {
        const char *method;
        int64_t r;
        const double *want;
    };
    for (const Case &c : {Case{"u", kGR1, kGM1}, Case{"1LL", kGR1, kGM1}, Case{"2LL", kGR2, kGM2}, Case{"3LL", kGR1, kGM1}}) {
        SCOPED_TRACE(c.method);
        ExecResult r = Exec(std::string("g = 0 & MATHSTAT_184, 5, st, GX, 2LL, 1LL, 8LL, u, u, ") + c.method +
                            ", u, 2LL, u, g & s = size(g)");
        ASSERT_EQ(0, r.rc) << r.err;
        const std::vector<double> g = Doubles("g");
        ASSERT_EQ(static_cast<int64_t>(g.size()), 8 * c.r);
        ASSERT_EQ(0, Exec("d0 = (size(g))[1] & d1 = (size(g))[2]").rc);
        EXPECT_EQ(MainLong("d0"), c.r);
        EXPECT_EQ(MainLong("d1"), 8);
        for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i], c.want[i]) << i;
    }
    // Explicit effects in float; a bad index refused by the library.
    ExecResult r = Exec("g = 0 & MATHSTAT_184, 4, st, float(GX), 2LL, 1LL, 8LL, 2LL, u, u, [2LL, 0LL, 1LL], u, [1LL, 2LL], g");
    ASSERT_EQ(0, r.rc) << r.err;
    const std::vector<float> g = Values<float>("g", ZOL_TYP_FLOAT);
    ASSERT_EQ(static_cast<int64_t>(g.size()), 8 * kGR3);
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i], static_cast<float>(kGM3[i])) << i;
    const int64_t ring = curr_fcn_idx;
    r = Exec("g = 0 & MATHSTAT_184, 5, st, GX, 2LL, 1LL, 8LL, 1LL, u, u, [7LL], u, [1LL], g");
    EXPECT_NE(0, r.rc);
    EXPECT_NE(r.err.find("STAT_INDEX_ERROR_1"), std::string::npos) << r.err;
    EXPECT_EQ(ring, curr_fcn_idx);
    EXPECT_EQ(MainLong("g"), 0);
}

// POLYREGRESS: NIST certified values; its array; POLYPREDICT and its checks.
TEST_F(RegressProcedures, PolynomialFitAndPrediction) {
    for (const auto &c : {std::pair<const char *, int>{"Filip", 10}, {"Norris", 1}, {"Wampler1", 5}}) {
        SCOPED_TRACE(c.first);
        const std::string nm = c.first;
        const StrdSet s = nm == "Wampler1" ? Wampler(1) : ReadStrd(NUMLINK_STRD_DIR, nm);
        std::vector<double> x;
        for (const auto &row : s.x) x.push_back(row[0]);
        ImportDoubles("PX", x);
        ImportDoubles("PY", s.y);
        const std::string d = std::to_string(c.second), n = std::to_string(x.size());
        ExecResult r = Exec("b = dblarr(" + d + " + 1) & MATHSTAT_174, 5, st, PX, PY, " + d + "LL, " + n +
                            "LL, u, u, u, u, u, u, u, u, u, u, b");
        ASSERT_EQ(0, r.rc) << r.err;
        const std::vector<double> b = Doubles("b");
        for (int j = 0; j <= c.second; ++j) EXPECT_GE(Digits(b[j], s.certified[j]), 9) << "B" << j;
    }
    ASSERT_EQ(0, Exec("px = [1d, 1, 2, 3, 3, 3, 4, 5, 5, 6, 7, 7] & py = [2.1d, 2.5, 3.9, 6.2, 5.8, 6.5, 9.1, 13.2, "
                      "12.4, 17.9, 24.8, 23.9]").rc);
    ExecResult r = Exec("b = dblarr(3) & res = dblarr(12) & pinfo = 0b & dfpe = 0LL & sspe = 0d & xm = 0d & "
                        "MATHSTAT_174, 5, st, px, py, 2LL, 12LL, u, res, u, dfpe, pinfo, u, u, sspe, xm, u, b & "
                        "f = dblarr(12) & MATHSTAT_173, 5, st, pinfo, n_elements(pinfo), px, 12LL, u, u, u, u, u, u, "
                        "u, u, u, u, u, u, f");
    ASSERT_EQ(0, r.rc) << r.err;
    EXPECT_EQ(Bytes("pinfo").size(), 204u);  // 32 d + 140
    EXPECT_EQ(MainLong("dfpe"), 5);
    const std::vector<double> f = Doubles("f"), res = Doubles("res"), xm = Doubles("xm");
    const std::vector<double> py = Doubles("py");
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(f[i] + res[i], py[i], 1e-12);
    EXPECT_NEAR(xm[0], 47.0 / 12, 1e-14);
    // The array carries no address; two fits give the same bytes.
    const std::vector<unsigned char> p1 = Bytes("pinfo");
    for (int i = 12 + 64; i < 12 + 96; ++i) EXPECT_EQ(p1[i], 0) << i;
    ASSERT_EQ(0, Exec("pinfo = 0b & MATHSTAT_174, 5, st, px, py, 2LL, 12LL, u, u, u, u, pinfo, u, u, u, u, u, b").rc);
    EXPECT_EQ(Bytes("pinfo"), p1);
    // Float: 16 d + 100 bytes.
    ASSERT_EQ(0, Exec("fb = fltarr(3) & finfo = 0b & MATHSTAT_174, 4, st, float(px), float(py), 2LL, 12LL, u, u, u, "
                      "u, finfo, u, u, u, u, u, fb").rc);
    EXPECT_EQ(Bytes("finfo").size(), 132u);
    const std::string poly = "PREDICT_INFO is not valid, it must be exactly as returned by POLYREGRESS";
    struct Case {
        const char *stmt;
        std::string err;
    } cases[] = {
        {"g = fltarr(12) & MATHSTAT_173, 4, st, pinfo, 204LL, float(px), 12LL, u, u, u, u, u, u, u, u, u, u, u, u, g",
         "Double precision must be used for the with the input PREDICT_INFO array"},
        {"MATHSTAT_173, 5, st, finfo, 132LL, px, 12LL, u, u, u, u, u, u, u, u, u, u, u, u, f",
         "Single precision must be used for the with the input PREDICT_INFO array"},
        {"MATHSTAT_173, 5, st, pinfo, 205LL, px, 12LL, u, u, u, u, u, u, u, u, u, u, u, u, f", poly},
        {"a = pinfo[0:10] & MATHSTAT_173, 5, st, a, 11LL, px, 12LL, u, u, u, u, u, u, u, u, u, u, u, u, f", poly},
        {"a = pinfo & a[150] = a[150] + 1b & MATHSTAT_173, 5, st, a, 204LL, px, 12LL, u, u, u, u, u, u, u, u, u, u, u, "
         "u, f",
         poly},
        // d + 1 with a compensating byte: the checksum holds, the length does not.
        {"a = pinfo & a[108] = a[108] + 1b & a[150] = a[150] - 1b & MATHSTAT_173, 5, st, a, 204LL, px, 12LL, u, u, u, "
         "u, u, u, u, u, u, u, u, u, f",
         poly},
        {"a = pinfo & a[8:11] = byte(6.0, 0, 4) & MATHSTAT_173, 5, st, a, 204LL, px, 12LL, u, u, u, u, u, u, u, u, u, "
         "u, u, u, f",
         poly},
    };
    for (const Case &c : cases) {
        ExpectRefused(c.stmt, c.err);
    }
}

// ---- error paths that must leave no block behind ----

// Stand-ins that run the real entry, then hold a terminal error as if the
// entry had failed after allocating.
void fail_after(void) { numlib_test_raise(NUMLIB_HALF_STAT, NUMLIB_TERMINAL, 20002, "forced failure"); }
void summary_fails(int64_t, ...) { fail_after(); }
int64_t regressors_then_fail(int64_t n, double *x, int64_t c, int64_t d, int64_t o1, void *a1) {
    const int64_t r = imsls_d_regressors_for_glm(n, x, c, d, o1, a1, int64_t{0});
    fail_after();
    return r;
}
void poly_then_fail(int64_t n, double *x, double *y, int64_t deg, int64_t o1, void *a1, int64_t o2, void *a2) {
    imsls_d_poly_regression(n, x, y, deg, o1, a1, o2, a2, int64_t{0});
    fail_after();
}

TEST_F(RegressProcedures, FailuresAfterAllocationLeaveNothing) {
    ASSERT_EQ(0, Exec("x = [[1d, 2], [2, 1], [3, 5], [4, 3], [5, 8], [6, 5]] & y = [2d, 3, 6, 6, 10, 9] & b = dblarr(3)").rc);
    const std::size_t before = numlib::blocks_out();
    struct Case {
        int entry;
        cmast_vfcn stand_in;
        const char *stmt;
    } cases[] = {
        {1, reinterpret_cast<cmast_vfcn>(summary_fails),
         "info = 0b & vif = dblarr(3) & MATHSTAT_162, 5, st, x, y, 6LL, 2LL, u, u, u, u, u, u, u, info, u, u, vif, u, u, b"},
        {2, reinterpret_cast<cmast_vfcn>(reinterpret_cast<void (*)()>(regressors_then_fail)),
         "g = 0 & MATHSTAT_184, 5, st, [[1d, 0.5], [2, 1.5], [1, 2]], 1LL, 1LL, 3LL, u, u, u, u, u, u, g"},
        {3, reinterpret_cast<cmast_vfcn>(reinterpret_cast<void (*)()>(poly_then_fail)),
         "pinfo = 0b & MATHSTAT_174, 5, st, [1d, 2, 3, 4], [1d, 4, 9, 16], 2LL, 4LL, u, u, u, u, pinfo, u, u, u, u, u, b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stmt);
        const cmast_vfcn saved = numlink_regress_fcn[c.entry][1];
        numlink_regress_fcn[c.entry][1] = c.stand_in;
        const int64_t ring = curr_fcn_idx;
        ExecResult r = Exec(c.stmt);
        numlink_regress_fcn[c.entry][1] = saved;
        EXPECT_NE(0, r.rc);
        EXPECT_NE(r.err.find("forced failure"), std::string::npos) << r.err;
        EXPECT_EQ(ring, curr_fcn_idx);
        EXPECT_EQ(numlib::blocks_out(), before);
    }
    EXPECT_EQ(Bytes("info").size(), 1u);
    EXPECT_EQ(Bytes("pinfo").size(), 1u);
}

// ---- the words MULTIREGRESS hands to the library ----

int64_t g_words[NUMLINK_CALL_WORDS];
int g_summary_calls = 0;
void capture_fit(int64_t first, ...) {
    va_list ap;
    va_start(ap, first);
    KeepCallWords(g_words, first, ap);
    va_end(ap);
}
void count_summary(int64_t, ...) { ++g_summary_calls; }

TEST_F(RegressProcedures, WordsOfTheFit) {
    ASSERT_EQ(0, Exec("x = [[1d, 2], [2, 1], [3, 5], [4, 3], [5, 8], [6, 5]] & y = [2d, 3, 6, 6, 10, 9] & b = dblarr(3) "
                      "& vif = dblarr(3) & w = dblarr(6) + 1 & info = 7b").rc);
    const cmast_vfcn saved_fit = numlink_regress_fcn[0][1], saved_sum = numlink_regress_fcn[1][1];
    numlink_regress_fcn[0][1] = capture_fit;
    numlink_regress_fcn[1][1] = count_summary;
    std::memset(g_words, 0x5a, sizeof g_words);
    g_summary_calls = 0;
    ExecResult r = Exec("MATHSTAT_162, 5, st, x, y, 6LL, 2LL, u, u, u, u, u, u, u, u, u, u, u, u, u, b");
    ASSERT_EQ(0, r.rc) << r.err;
    const int64_t want[] = {6, 2, Addr("x"), Addr("y"), NUMLIB_OPT_REG_RETURN_USER, Addr("b"), 0};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(g_words[i], want[i]) << "word " << i;
    EXPECT_EQ(g_summary_calls, 0);
    // Position 16 without 13: the record asked for, the summary called, 13 untouched.
    std::memset(g_words, 0x5a, sizeof g_words);
    r = Exec("MATHSTAT_162, 5, st, x, y, 6LL, 2LL, u, w, u, u, 1, u, u, u, u, u, vif, u, u, b");
    numlink_regress_fcn[0][1] = saved_fit;
    numlink_regress_fcn[1][1] = saved_sum;
    ASSERT_EQ(0, r.rc) << r.err;
    const int64_t want2[] = {6, 2, Addr("x"), Addr("y"), NUMLIB_OPT_REG_RETURN_USER, Addr("b"),
                             NUMLIB_OPT_REG_NO_INTERCEPT, NUMLIB_OPT_REG_WEIGHTS, Addr("w"), NUMLIB_OPT_REG_INFO};
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(g_words[i], want2[i]) << "word " << i;
    EXPECT_EQ(g_words[11], 0);
    EXPECT_EQ(g_summary_calls, 1);
    EXPECT_EQ(Bytes("info"), std::vector<unsigned char>{7});
}

}  // namespace
