// Ordinary differential equations through the library's entries, with C++
// right-hand sides: closed forms, scipy goldens (scripts/gen_ode_goldens.py),
// the set-up conditions, the step call's contract, counters, limits, stops.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/ode.h>

#include "errors.hpp"
#include "ode.hpp"
#include "recorder.h"

namespace {

using Row = std::vector<double>;  // t, y...

// Each fixture line reads "name t y0 y1 ...", and lines sharing a name collect under it. A file
// that cannot be opened gives an empty map, so the tests' at() then throws instead of comparing
// against nothing.
std::map<std::string, std::vector<Row>> Goldens() {
    std::map<std::string, std::vector<Row>> out;
    std::ifstream in(std::string(NUMLIB_FIXTURES) + "/ode_goldens.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream s(line);
        std::string name;
        s >> name;
        Row r;
        double v;
        while (s >> v) r.push_back(v);
        // Rows keep their order in the file, and callers depend on it: row 0 is the starting state
        // and the later rows are stepped through in sequence.
        out[name].push_back(r);
    }
    return out;
}

// ---- problems: y' = f(t, y) in double, with counts ----

struct Problem {
    const char *name;
    int neq;
    std::vector<double> y0;
    void (*f)(double t, const double *y, double *yp);
    void (*exact)(double t, double *y);  // null: goldens
    double t0, t1;
    // Count of equally spaced times including both ends. It must be at least 2 when exact is set,
    // because MaxError divides by points - 1.
    int points;
};

void decay(double, const double *y, double *yp) { yp[0] = -y[0]; }
void decay_x(double t, double *y) { y[0] = std::exp(-t); }
void osc(double, const double *y, double *yp) { yp[0] = y[1], yp[1] = -y[0]; }
void osc_x(double t, double *y) { y[0] = std::cos(t), y[1] = -std::sin(t); }
void square(double, const double *y, double *yp) { yp[0] = y[0] * y[0]; }
// The solution has a pole at t = 1, so the interval in kProblems ends at 0.9, where y has grown to
// 10.
void square_x(double t, double *y) { y[0] = 1 / (1 - t); }
// Row i holds the coefficients of equation i. The matrix is not symmetric, so swapping rows and
// columns would change the solution.
const double kA[3][3] = {{-0.5, 1.0, 0.2}, {-1.0, -0.3, 0.4}, {0.1, -0.6, -0.2}};
void linear3(double, const double *y, double *yp) {
    for (int i = 0; i < 3; ++i) yp[i] = kA[i][0] * y[0] + kA[i][1] * y[1] + kA[i][2] * y[2];
}
const double kB[3][3] = {{-20.0, 1.0, 0.5}, {1.0, -40.0, 2.0}, {0.5, 1.0, -5.0}};
void mildstiff(double, const double *y, double *yp) {
    for (int i = 0; i < 3; ++i) yp[i] = kB[i][0] * y[0] + kB[i][1] * y[1] + kB[i][2] * y[2];
}
// yp[1] is formed last, from the other two, so the three derivatives sum to zero up to rounding.
// That keeps y[0] + y[1] + y[2] at 1, which the tests check.
void robertson(double, const double *y, double *yp) {
    yp[0] = -0.04 * y[0] + 1e4 * y[1] * y[2];
    yp[2] = 3e7 * y[1] * y[1];
    yp[1] = -yp[0] - yp[2];
}
// Entry 3 * i + j is d f_i / d y_j. Each column sums to zero, matching the conserved total in
// robertson, and 6e7 is the derivative factor 2 * 3e7. Keep this in step with robertson when
// either changes.
void robertson_jac_rowmajor(const double *y, double *j) {
    const double r[9] = {-0.04, 1e4 * y[2], 1e4 * y[1], 0.04, -1e4 * y[2] - 6e7 * y[1], -1e4 * y[1], 0, 6e7 * y[1], 0};
    for (int k = 0; k < 9; ++k) j[k] = r[k];
}

// The running problem, called through the entries' function types.
const Problem *g_p = nullptr;
// The float callback goes through fd as well, so g_calls counts evaluations in either precision
// exactly once.
int64_t g_calls = 0, g_jac_calls = 0;
int64_t g_fail_at = -1;     // request a stop at this call
int64_t g_bad_neq = 0;
int64_t g_method = 1;  // Adams-Gear: Adams for the non-stiff problems

// The count goes up before the stop test, so call number g_fail_at requests the stop and still
// delivers its derivative. The default of -1 can never match, since the first call is number 1.
void fd(int64_t neq, double t, double *y, double *yp) {
    ++g_calls;
    if (neq != g_p->neq) ++g_bad_neq;
    if (g_calls == g_fail_at) numlib_request_stop();
    g_p->f(t, y, yp);
}
// Evaluates in double and narrows only the result, so each problem needs one right-hand side. The
// fixed buffers limit neq to 8.
void ff(int64_t neq, float t, float *y, float *yp) {
    double yd[8], ypd[8];
    for (int64_t i = 0; i < neq; ++i) yd[i] = y[i];
    fd(neq, t, yd, ypd);
    for (int64_t i = 0; i < neq; ++i) yp[i] = static_cast<float>(ypd[i]);
}
// Ignores the equation count and writes nine entries, so it may only be passed for a problem with
// three equations.
void jd(int64_t, double *y, double *, double *dfdy, double) {
    ++g_jac_calls;
    robertson_jac_rowmajor(y, dfdy);
}

enum Which { RK, AG };

// Start hands the library the addresses of these members and the counters change during later step
// calls, so an object must stay in place until Release. The -1 start values tell a counter that
// was never written from one that counted zero.
struct Integration {
    void *h = nullptr;
    int64_t steps = -1, evals = -1, jacs = -1;
};

// Integer options go in as int64_t, hence the braces at every call, and reals go in by address in
// the precision of the entry. NUMLIB_END must close the list.
template <class... O>
void Start(Which m, bool dbl, Integration &r, O... opts) {
    // The Jacobian counter is requested only for AG, because the Runge-Kutta manager rejects that
    // option as unknown. For RK, r.jacs therefore stays at -1.
    if (m == RK)
        (dbl ? imsl_d_ode_runge_kutta_mgr : imsl_f_ode_runge_kutta_mgr)(
            int64_t{1}, &r.h, int64_t{NUMLIB_OPT_ODE_N_STEPS}, &r.steps, int64_t{NUMLIB_OPT_ODE_N_EVALS}, &r.evals,
            opts..., NUMLIB_END);
    else
        (dbl ? imsl_d_ode_adams_gear_mgr : imsl_f_ode_adams_gear_mgr)(
            int64_t{1}, &r.h, int64_t{NUMLIB_OPT_ODE_N_STEPS}, &r.steps, int64_t{NUMLIB_OPT_ODE_N_EVALS}, &r.evals,
            int64_t{NUMLIB_OPT_ODE_N_JACOBIANS}, &r.jacs, opts..., NUMLIB_END);
}

// Task 3 frees the state and nulls the handle. It must use the same method and precision as Start
// did.
void Release(Which m, bool dbl, Integration &r) {
    if (m == RK)
        (dbl ? imsl_d_ode_runge_kutta_mgr : imsl_f_ode_runge_kutta_mgr)(int64_t{3}, &r.h, NUMLIB_END);
    else
        (dbl ? imsl_d_ode_adams_gear_mgr : imsl_f_ode_adams_gear_mgr)(int64_t{3}, &r.h, NUMLIB_END);
}

// One step call in the precision; y in and out in double.
void Step(Which m, bool dbl, Integration &r, int neq, double &t, double tend, double *y) {
    if (dbl) {
        (m == RK ? imsl_d_ode_runge_kutta : imsl_d_ode_adams_gear)(neq, &t, tend, y, r.h, fd);
        return;
    }
    // The float entry works on narrowed copies. The time it returns widens to double exactly and
    // narrows back to the same float on the next call, so the library's check for a changed time
    // is not set off by rounding. yf limits neq to 8.
    float tf = static_cast<float>(t), yf[8];
    for (int i = 0; i < neq; ++i) yf[i] = static_cast<float>(y[i]);
    (m == RK ? imsl_f_ode_runge_kutta : imsl_f_ode_adams_gear)(neq, &tf, static_cast<float>(tend), yf, r.h, ff);
    t = tf;
    for (int i = 0; i < neq; ++i) y[i] = yf[i];
}

class Ode : public ::testing::Test {
protected:
    // g_p is not reset here, so a test must point it at its problem before the first step that
    // calls fd or ff.
    void SetUp() override {
        RecordBoth();
        g_calls = g_jac_calls = g_bad_neq = 0;
        g_fail_at = -1;
    }
    // An ASSERT that leaves a test early also skips its Release, so this check can fail as a
    // consequence of an earlier failure.
    void TearDown() override { EXPECT_EQ(0, numlib_ode_live_states()) << "a state was left set up"; }
};

// Largest error over the time points of a problem, relative to max(1, |y|),
// at tolerance tol; sets *worst_calls_ok when the counts matched.
double MaxError(Which m, bool dbl, const Problem &p, double tol, bool backward,
                const std::vector<Row> *golden = nullptr) {
    // Must be set before the first Step, since fd and ff find the right-hand side only through
    // this pointer.
    g_p = &p;
    g_calls = 0;
    Integration r;
    double tolv = tol;
    float tolf = static_cast<float>(tol);
    // The calls differ because METHOD is an unknown option to Runge-Kutta. The step limit is
    // raised since the default of 500 could end the runs at tight tolerances.
    if (m == RK)
        Start(m, dbl, r, int64_t{NUMLIB_OPT_ODE_TOL}, dbl ? static_cast<void *>(&tolv) : static_cast<void *>(&tolf),
              int64_t{NUMLIB_OPT_ODE_MAX_STEPS}, int64_t{100000});
    else
        Start(m, dbl, r, int64_t{NUMLIB_OPT_ODE_TOL}, dbl ? static_cast<void *>(&tolv) : static_cast<void *>(&tolf),
              int64_t{NUMLIB_OPT_ODE_MAX_STEPS}, int64_t{100000}, int64_t{NUMLIB_OPT_ODE_METHOD}, int64_t{g_method});
    EXPECT_NE(nullptr, r.h);
    std::vector<double> times;
    std::vector<std::vector<double>> want;
    if (golden) {
        for (const Row &g : *golden) {
            times.push_back(g[0]);
            want.emplace_back(g.begin() + 1, g.end());
        }
    } else {
        for (int k = 0; k < p.points; ++k) {
            // For decay, with 11 points on [0, 5], k = 3 gives 5 * 3 / 10 = 1.5.
            times.push_back(p.t0 + (p.t1 - p.t0) * k / (p.points - 1));
            std::vector<double> y(p.neq);
            p.exact(times.back(), y.data());
            want.push_back(y);
        }
    }
    // Times and values are reversed together, so a backward run starts from the known end value.
    // For square it starts at y(0.9) = 10 and goes back to 1.
    if (backward) {
        std::reverse(times.begin(), times.end());
        std::reverse(want.begin(), want.end());
    }
    // Only the start comes from the reference. Later steps continue from the library's own result,
    // so worst measures accumulated error and not the error of one interval.
    std::vector<double> y = want[0];
    double t = times[0], worst = 0;
    for (std::size_t k = 1; k < times.size(); ++k) {
        Step(m, dbl, r, p.neq, t, times[k], y.data());
        EXPECT_EQ(0, imsl_n1rty(1)) << p.name << " at " << times[k];
        // Compared as floats so that one check serves both precisions; the float entry cannot
        // return a time such as 0.1 exactly in double.
        EXPECT_EQ(static_cast<float>(times[k]), static_cast<float>(t));
        // With a reference of 10, a result of 10.001 counts as 1e-4. Below magnitude 1 the error
        // is absolute, so zeros of the solution cause no division by a tiny number.
        for (int i = 0; i < p.neq; ++i)
            worst = std::max(worst, std::fabs(y[i] - want[k][i]) / std::max(1.0, std::fabs(want[k][i])));
    }
    EXPECT_EQ(g_calls, r.evals) << "the evaluation counter counts every call";
    EXPECT_EQ(0, g_bad_neq);
    Release(m, dbl, r);
    EXPECT_EQ(nullptr, r.h);
    return worst;
}

// The oscillator runs for ten full periods with output every pi, where y[0] is 1 or -1 and y[1] is
// 0.
const Problem kProblems[] = {
    {"decay", 1, {1}, decay, decay_x, 0, 5, 11},
    {"oscillator", 2, {1, 0}, osc, osc_x, 0, 20 * M_PI, 21},
    {"square", 1, {1}, square, square_x, 0, 0.9, 10},
};

TEST_F(Ode, ClosedFormsBothMethodsBothDirectionsWithinTheTolerance) {
    const auto goldens = Goldens();
    // The times and the starting state come from the golden rows, so the interval and the point
    // count are left at zero.
    const Problem linear{"linear3", 3, {}, linear3, nullptr, 0, 0, 0};
    for (Which m : {RK, AG}) {
        for (bool backward : {false, true}) {
            for (const Problem *p : {&kProblems[0], &kProblems[1], &kProblems[2], &linear}) {
                const std::vector<Row> *g = p->exact ? nullptr : &goldens.at("linear3");
                SCOPED_TRACE(std::string(p->name) + (m == RK ? " RK" : " AG") + (backward ? " backward" : ""));
                const double e6 = MaxError(m, true, *p, 1e-6, backward, g);
                const double e9 = MaxError(m, true, *p, 1e-9, backward, g);
                // The tolerance governs single steps while the error measured here builds up over
                // the whole interval, which is why a factor of 1000 is allowed.
                EXPECT_LE(e6, 1000 * 1e-6);
                EXPECT_LE(e9, 1000 * 1e-9);
                // Tightening the tolerance 1000 times must cut the error at least 50 times. If e6
                // is 2e-5, e9 may be at most 4e-7. This catches a tolerance that is accepted but
                // has no effect.
                EXPECT_LE(50 * e9, e6);
                // Float: the values carry float rounding.
                EXPECT_LE(MaxError(m, false, *p, 1e-5, backward, g), 1e-2);
            }
        }
    }
}

TEST_F(Ode, RobertsonWithBothNewtonKinds) {
    const auto goldens = Goldens();
    const std::vector<Row> &g = goldens.at("robertson");
    // One starting row and twelve output times; the loop below indexes rows 1 to 12 directly.
    ASSERT_EQ(13u, g.size());
    const Problem p{"robertson", 3, {}, robertson, nullptr, 0, 0, 0};
    g_p = &p;
    // Kind 2 gets the Jacobian from jd and kind 3 runs without a user function.
    for (int kind : {2, 3}) {
        for (bool dbl : {true}) {
            SCOPED_TRACE("kind " + std::to_string(kind));
            Integration r;
            double tol = 1e-8, floor = 1e-6;
            g_calls = g_jac_calls = 0;
            // FLOOR given alone is a set-up error, so NORM 2 goes with it. For kind 2 no ITERATION
            // is passed: supplying the Jacobian is enough to select it, which the jd count below
            // confirms.
            if (kind == 2)
                Start(AG, dbl, r, int64_t{NUMLIB_OPT_ODE_TOL}, &tol, int64_t{NUMLIB_OPT_ODE_NORM}, int64_t{2},
                      int64_t{NUMLIB_OPT_ODE_FLOOR}, &floor, int64_t{NUMLIB_OPT_ODE_JACOBIAN}, jd);
            else
                Start(AG, dbl, r, int64_t{NUMLIB_OPT_ODE_TOL}, &tol, int64_t{NUMLIB_OPT_ODE_NORM}, int64_t{2},
                      int64_t{NUMLIB_OPT_ODE_FLOOR}, &floor, int64_t{NUMLIB_OPT_ODE_ITERATION}, int64_t{3});
            double t = 0, y[3] = {1, 0, 0};
            int64_t last_steps = 0;
            for (int k = 1; k < 13; ++k) {
                Step(AG, dbl, r, 3, t, g[k][0], y);
                ASSERT_EQ(0, imsl_n1rty(1)) << "at " << g[k][0];
                // The bound is relative for each component because y[1] is smaller than the others
                // by orders of magnitude, and one absolute bound would accept a wrong value there.
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[k][i + 1], y[i], 1e-4 * std::fabs(g[k][i + 1])) << k << i;
                EXPECT_NEAR(1.0, y[0] + y[1] + y[2], 1e-10);
                // r.steps runs on across calls, so the difference is the number of steps this one
                // call took.
                EXPECT_LE(r.steps - last_steps, 500);
                last_steps = r.steps;
            }
            EXPECT_EQ(g_calls, r.evals);
            EXPECT_GT(r.jacs, 0);
            // In kind 3 the library still counts Jacobians, but jd was never passed and must not
            // have been called.
            EXPECT_EQ(kind == 2 ? r.jacs : 0, g_jac_calls);
            Release(AG, dbl, r);
        }
    }
}

TEST_F(Ode, FixedPointAndDiagonalKindsOnAMildlyStiffProblem) {
    const auto goldens = Goldens();
    const std::vector<Row> &g = goldens.at("mildstiff");
    const Problem p{"mildstiff", 3, {}, mildstiff, nullptr, 0, 0, 0};
    g_p = &p;
    for (int method : {1, 2})
        for (int kind : {1, 4})
            for (bool dbl : {true, false}) {
                SCOPED_TRACE("method " + std::to_string(method) + " kind " + std::to_string(kind));
                Integration r;
                double tol = 1e-8;
                float tolf = 1e-5f;
                Start(AG, dbl, r, int64_t{NUMLIB_OPT_ODE_TOL}, dbl ? static_cast<void *>(&tol) : &tolf,
                      int64_t{NUMLIB_OPT_ODE_METHOD}, int64_t{method}, int64_t{NUMLIB_OPT_ODE_ITERATION},
                      int64_t{kind}, int64_t{NUMLIB_OPT_ODE_MAX_STEPS}, int64_t{5000});
                // The start is written out here and not read from row 0, so it has to agree with
                // the initial state in the golden file.
                double t = 0, y[3] = {1, 1, 1};
                for (std::size_t k = 1; k < g.size(); ++k) {
                    Step(AG, dbl, r, 3, t, g[k][0], y);
                    ASSERT_EQ(0, imsl_n1rty(1));
                    for (int i = 0; i < 3; ++i) EXPECT_NEAR(g[k][i + 1], y[i], dbl ? 1e-6 : 1e-3);
                }
                // Kind 1 iterates without a Jacobian, so its counter must have been written as
                // exactly 0. Kind 4 does need Jacobian information.
                if (kind == 1) {
                    EXPECT_EQ(0, r.jacs);
                } else {
                    EXPECT_GT(r.jacs, 0);
                }
                Release(AG, dbl, r);
            }
}

TEST_F(Ode, RungeKuttaOnRobertsonStopsAtTheStepLimit) {
    const Problem p{"robertson", 3, {}, robertson, nullptr, 0, 0, 0};
    g_p = &p;
    Integration r;
    double tol = 1e-8;
    // No MAX_STEPS is passed, so the default limit of 500 applies, and the step count below pins
    // that value.
    Start(RK, true, r, int64_t{NUMLIB_OPT_ODE_TOL}, &tol);
    double t = 0, y[3] = {1, 0, 0};
    // On a stiff problem stability keeps an explicit method's steps small, so 500 of them cannot
    // reach t = 40.
    Step(RK, true, r, 3, t, 40, y);
    EXPECT_EQ(NUMLIB_FATAL, imsl_n1rty(1));
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(NUMLIB_MATH_ODE_TOO_MANY_STEPS, g_deliveries.back().code);
    EXPECT_EQ(500, r.steps);
    EXPECT_GT(t, 0);
    EXPECT_LT(t, 40);
    EXPECT_NEAR(1.0, y[0] + y[1] + y[2], 1e-6);  // y as reached
    Release(RK, true, r);
    EXPECT_EQ(NUMLIB_FATAL, imsl_n1rty(1)) << "the release keeps the held error";
}

// Only one of ival and rval is used per case; the loop below picks it from the option code.
struct SetUpCase {
    Which m;
    int64_t code;        // option
    int64_t ival;        // integer value, or
    double rval;         // a real (by address)
    int64_t expected;
};

TEST_F(Ode, SetUpConditionsAreTerminalAndMakeNoState) {
    const SetUpCase cases[] = {
        {AG, NUMLIB_OPT_ODE_TOL, 0, 0.0, NUMLIB_MATH_ODE_NEG_TOL},
        {RK, NUMLIB_OPT_ODE_TOL, 0, -1e-3, NUMLIB_MATH_ODE_NEG_TOL},
        {AG, NUMLIB_OPT_ODE_HMIN, 0, -1.0, NUMLIB_MATH_MIN_STEPSIZE_TOO_SMALL},
        {RK, NUMLIB_OPT_ODE_HMAX, 0, 0.0, NUMLIB_MATH_MAX_STEPSIZE_TOO_SMALL},
        {AG, NUMLIB_OPT_ODE_NORM, 4, 0, NUMLIB_MATH_INORM_OUTSIDE_OF_RANGE},
        {RK, NUMLIB_OPT_ODE_NORM, -1, 0, NUMLIB_MATH_INORM_OUTSIDE_OF_RANGE},
        {AG, NUMLIB_OPT_ODE_FLOOR, 0, 1e-6, NUMLIB_MATH_INVALID_MATH_FLOOR_USAGE},
        {AG, NUMLIB_OPT_ODE_METHOD, 3, 0, NUMLIB_MATH_WRONG_METHOD_INDICATOR},
        {AG, NUMLIB_OPT_ODE_ITERATION, 5, 0, NUMLIB_MATH_WRONG_METHOD_INDICATOR},
        {AG, NUMLIB_OPT_ODE_ITERATION, 2, 0, NUMLIB_MATH_WRONG_METHOD_INDICATOR},  // no Jacobian
        {AG, NUMLIB_OPT_ODE_MAX_ORDER, 6, 0, NUMLIB_MATH_INTEGER_OUT_OF_RANGE},   // BDF: 1 to 5
        {AG, NUMLIB_OPT_ODE_MAX_ORDER, 0, 0, NUMLIB_MATH_INTEGER_OUT_OF_RANGE},
        {RK, NUMLIB_OPT_ODE_SCALE, 0, 0.0, NUMLIB_MATH_PARAM_CANNOT_BE_NEGATIVE},
        {RK, NUMLIB_OPT_ODE_METHOD, 1, 0, NUMLIB_MATH_UNKNOWN_OPTION},
        {RK, NUMLIB_OPT_ODE_MAX_ORDER, 4, 0, NUMLIB_MATH_UNKNOWN_OPTION},
        {RK, NUMLIB_OPT_ODE_ITERATION, 3, 0, NUMLIB_MATH_UNKNOWN_OPTION},
        {RK, NUMLIB_OPT_ODE_N_JACOBIANS, 0, 0, NUMLIB_MATH_UNKNOWN_OPTION},
        {RK, NUMLIB_OPT_ODE_JACOBIAN, 0, 0, NUMLIB_MATH_UNKNOWN_OPTION},
    };
    for (const SetUpCase &c : cases) {
        SCOPED_TRACE(c.code);
        g_deliveries.clear();
        // Starts as a non-null junk value so that the null check at the end proves the failing
        // manager call cleared the handle.
        void *h = reinterpret_cast<void *>(0x1);
        double r = c.rval;
        int64_t counter = 0;
        auto mgr = c.m == RK ? imsl_d_ode_runge_kutta_mgr : imsl_d_ode_adams_gear_mgr;
        // Codes from 11000 up are the options with a real value, passed by address. The counter
        // and the Jacobian need their own branches because they take a pointer and a function.
        if (c.code >= 11000)
            mgr(int64_t{1}, &h, c.code, &r, NUMLIB_END);
        else if (c.code == NUMLIB_OPT_ODE_N_JACOBIANS)
            mgr(int64_t{1}, &h, c.code, &counter, NUMLIB_END);
        else if (c.code == NUMLIB_OPT_ODE_JACOBIAN)
            mgr(int64_t{1}, &h, c.code, jd, NUMLIB_END);
        else
            mgr(int64_t{1}, &h, c.code, c.ival, NUMLIB_END);
        EXPECT_EQ(NUMLIB_TERMINAL, imsl_n1rty(1));
        ASSERT_FALSE(g_deliveries.empty());
        EXPECT_EQ(c.expected, g_deliveries.back().code);
        EXPECT_EQ(nullptr, h);
    }
    // hmin > hmax, either directly or through the scale's bound 1/s.
    void *h = nullptr;
    // With scale 0.75 the upper bound is 1 / 0.75, about 1.33, which is below hmin = 2, so the
    // second call fails although no HMAX is given.
    double hmin = 2, hmax = 1, scale = 0.75;
    imsl_d_ode_runge_kutta_mgr(int64_t{1}, &h, int64_t{NUMLIB_OPT_ODE_HMIN}, &hmin, int64_t{NUMLIB_OPT_ODE_HMAX}, &hmax,
                               NUMLIB_END);
    EXPECT_EQ(NUMLIB_MATH_HMIN_GT_HMAX, g_deliveries.back().code);
    imsl_d_ode_runge_kutta_mgr(int64_t{1}, &h, int64_t{NUMLIB_OPT_ODE_HMIN}, &hmin, int64_t{NUMLIB_OPT_ODE_SCALE},
                               &scale, NUMLIB_END);
    EXPECT_EQ(NUMLIB_MATH_HMIN_GT_HMAX, g_deliveries.back().code);
    // Another task.
    imsl_d_ode_adams_gear_mgr(int64_t{2}, &h, NUMLIB_END);
    EXPECT_EQ(NUMLIB_MATH_IDO_OUT_OF_RANGE, g_deliveries.back().code);
    // Order 12 is Adams' largest, in either order of the options.
    for (bool order_first : {false, true}) {
        // Without METHOD the largest order is 5, so 12 can be judged only after all options are
        // read. Checking it as it is parsed would fail the case where the order comes first.
        if (order_first)
            imsl_d_ode_adams_gear_mgr(int64_t{1}, &h, int64_t{NUMLIB_OPT_ODE_MAX_ORDER}, int64_t{12},
                                      int64_t{NUMLIB_OPT_ODE_METHOD}, int64_t{1}, NUMLIB_END);
        else
            imsl_d_ode_adams_gear_mgr(int64_t{1}, &h, int64_t{NUMLIB_OPT_ODE_METHOD}, int64_t{1},
                                      int64_t{NUMLIB_OPT_ODE_MAX_ORDER}, int64_t{12}, NUMLIB_END);
        EXPECT_EQ(0, imsl_n1rty(1));
        ASSERT_NE(nullptr, h);
        imsl_d_ode_adams_gear_mgr(int64_t{3}, &h, NUMLIB_END);
    }
}

TEST_F(Ode, StepCallContract) {
    const Problem &p = kProblems[0];
    g_p = &p;
    for (Which m : {RK, AG}) {
        Integration r;
        Start(m, true, r);
        // A handle the manager did not make, or of the other method.
        double t = 0, y[1] = {1}, bogus = 0;
        (m == RK ? imsl_d_ode_runge_kutta : imsl_d_ode_adams_gear)(1, &t, 1, y, &bogus, fd);
        // bogus is the address of an ordinary double, so the entry has to recognise its own
        // handles and not merely test for null.
        EXPECT_EQ(NUMLIB_MATH_MAJOR_VIOLATION, g_deliveries.back().code);
        (m == RK ? imsl_d_ode_adams_gear : imsl_d_ode_runge_kutta)(1, &t, 1, y, r.h, fd);
        EXPECT_EQ(NUMLIB_MATH_MAJOR_VIOLATION, g_deliveries.back().code);
        // The float entry does not take a double state.
        float tf = 0, yf = 1;
        (m == RK ? imsl_f_ode_runge_kutta : imsl_f_ode_adams_gear)(1, &tf, 1, &yf, r.h, ff);
        EXPECT_EQ(NUMLIB_MATH_MAJOR_VIOLATION, g_deliveries.back().code);
        // neq below 1 on the first step.
        (m == RK ? imsl_d_ode_runge_kutta : imsl_d_ode_adams_gear)(0, &t, 1, y, r.h, fd);
        EXPECT_EQ(NUMLIB_MATH_ODE_NEG_NEQ, g_deliveries.back().code);
        // None of the refused calls evaluated the function, and the same state must still work for
        // the steps that follow.
        EXPECT_EQ(0, g_calls);
        // tend = t runs nothing.
        Step(m, true, r, 1, t, 0, y);
        EXPECT_EQ(0, imsl_n1rty(1));
        EXPECT_EQ(1.0, y[0]);
        Step(m, true, r, 1, t, 1, y);
        EXPECT_NEAR(std::exp(-1.0), y[0], 1e-4);
        // Later steps ignore y's input.
        y[0] = 42;
        Step(m, true, r, 1, t, 2, y);
        // The expected value is about 0.135. Had the 42 been taken as the state at t = 1, the
        // result would be near 15.5.
        EXPECT_NEAR(std::exp(-2.0), y[0], 1e-4);
        // A changed time.
        double t2 = 1.5;
        Step(m, true, r, 1, t2, 3, y);
        // The state stands at t = 2 while the call claims 1.5. A separate variable is used so that
        // t keeps the right time for the next step.
        EXPECT_EQ(NUMLIB_MATH_ODE_T_CHANGED, g_deliveries.back().code);
        // Back again: a change of direction.
        Step(m, true, r, 1, t, 0.5, y);
        EXPECT_EQ(0, imsl_n1rty(1));
        EXPECT_EQ(0.5, t);
        // Going backward this solution grows, and with it the error: from 2 to 0.5 by a factor of
        // e^1.5, about 4.5. Hence the looser bound than for the forward steps.
        EXPECT_NEAR(std::exp(-0.5), y[0], 1e-3);
        EXPECT_EQ(g_calls, r.evals);
        EXPECT_GT(r.steps, 0);
        Release(m, true, r);
        EXPECT_EQ(nullptr, r.h);
        // A released handle is no longer known; a second release is ignored.
        Release(m, true, r);
        // The next method gets a new state whose counter starts again, so the test's own count
        // must too.
        g_calls = 0;
    }
}

TEST_F(Ode, EvaluationLimitAndStopRequest) {
    const Problem &p = kProblems[1];
    g_p = &p;
    for (Which m : {RK, AG}) {
        for (bool dbl : {true, false}) {
            SCOPED_TRACE(std::string(m == RK ? "RK" : "AG") + (dbl ? " double" : " float"));
            Integration r;
            g_calls = 0;
            Start(m, dbl, r, int64_t{NUMLIB_OPT_ODE_MAX_EVALS}, int64_t{40});
            double t = 0, y[2] = {1, 0};
            Step(m, dbl, r, 2, t, 1, y);
            ASSERT_EQ(0, imsl_n1rty(1));
            // The limit applies to each call and not to the whole integration. If the first call
            // used 20 evaluations, the second must stop at a total of 60.
            const int64_t before = g_calls;
            EXPECT_LE(before, 40);
            Step(m, dbl, r, 2, t, 100, y);
            EXPECT_EQ(NUMLIB_FATAL, imsl_n1rty(1));
            EXPECT_EQ(NUMLIB_MATH_ODE_TOO_MANY_EVALS, g_deliveries.back().code);
            EXPECT_EQ(before + 40, g_calls) << "at most the limit within one call";
            EXPECT_EQ(g_calls, r.evals);
            EXPECT_GT(t, 1);
            EXPECT_LT(t, 100);
            // Compared at the time actually returned, which shows that t and y still belong
            // together after the limit is hit.
            EXPECT_NEAR(std::cos(t), y[0], dbl ? 1e-3 : 1e-2);  // as reached
            Release(m, dbl, r);

            // A stop requested from the function ends the call with nothing recorded.
            g_deliveries.clear();
            g_calls = 0;
            g_fail_at = 10;
            Start(m, dbl, r);
            t = 0, y[0] = 1, y[1] = 0;
            Step(m, dbl, r, 2, t, 10, y);
            // A requested stop is not an error, so the caller can notice it here only by t falling
            // short of tend.
            EXPECT_EQ(0, imsl_n1rty(1));
            EXPECT_TRUE(g_deliveries.empty());
            EXPECT_EQ(10, g_calls) << "no evaluation after the stop";
            EXPECT_LT(t, 10);
            Release(m, dbl, r);
            // SetUp runs once per test and not per loop pass, so without this the next pass would
            // stop at its tenth evaluation during the limit check.
            g_fail_at = -1;
        }
    }
}

TEST_F(Ode, JacobianIsReadRowMajor) {
    // d f_i / d y_j = 10 i + j (non-symmetric) lands at column-major (i, j).
    auto jac = [](int64_t n, double *, double *, double *d, double) {
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) d[i * n + j] = 10.0 * i + j;
    };
    auto jacf = [](int64_t n, float *, float *, float *d, float) {
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j) d[i * n + j] = 10.0f * i + j;
    };
    std::vector<float> work;
    const double y[3] = {1, 2, 3}, fy[3] = {0, 0, 0};
    for (bool dbl : {true, false}) {
        double cm[9];
        // The unary plus turns each captureless lambda into a plain function pointer, which the
        // cast then strips of its type. The dbl flag is what tells the callee the real signature,
        // so the two must agree.
        numlib::ode::jacobian_to_dense(dbl, dbl ? reinterpret_cast<void (*)()>(+jac) : reinterpret_cast<void (*)()>(+jacf),
                                       3, 0.0, y, fy, cm, work);
        // For i = 1, j = 2 the callback writes 12 to d[5], and it must arrive in cm[7]. A missing
        // transposition would put 21 there.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) EXPECT_EQ(10.0 * i + j, cm[j * 3 + i]);
    }
}

}  // namespace

namespace {

// y' = -y, NaN from t = 0.3 on (the error estimate of a step that reaches
// it is NaN, which a maximum over components once dropped).
int64_t g_nan_calls = 0;
// The comparison is strict, so t = 0.3 itself already gives NaN. The function keeps its own
// counter and does not touch g_calls.
void fd_nan_late(int64_t, double t, double *y, double *yp) {
    ++g_nan_calls;
    yp[0] = t < 0.3 ? -y[0] : std::nan("");
}

}  // namespace

// This test does not use the Ode fixture, so it installs the recorder itself and gets no check for
// leftover states.
TEST(OdeNotFinite, RungeKuttaRejectsStepsWithNaNAndEndsWithAnError) {
    RecordBoth();
    void *h = nullptr;
    imsl_d_ode_runge_kutta_mgr(int64_t{1}, &h, NUMLIB_END);
    double t = 0, y[1] = {1};
    g_nan_calls = 0;
    // Any step attempt that evaluates at 0.3 or later must be rejected and retried smaller, until
    // the step size can shrink no further and the call ends with the error checked below.
    imsl_d_ode_runge_kutta(1, &t, 1, y, h, fd_nan_late);
    EXPECT_EQ(NUMLIB_FATAL, imsl_n1rty(1));
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(NUMLIB_MATH_TOL_TOO_SMALL_OR_STIFF, g_deliveries.back().code);
    // Only accepted steps move t and y, so the time cannot pass 0.3 and the value stays the last
    // finite one.
    EXPECT_LE(t, 0.3);
    EXPECT_TRUE(std::isfinite(y[0]));
    EXPECT_LT(g_nan_calls, 100000);
    // The state outlives the fatal error and still has to be released.
    imsl_d_ode_runge_kutta_mgr(int64_t{3}, &h, NUMLIB_END);
}
