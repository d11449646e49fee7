// Ordinary differential equations: the state both methods share, the
// registry of live states, and the calls of the user's functions.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include <numlib/ode.h>

#include "errors.hpp"

namespace numlib::ode {

enum class Method { RungeKutta, AdamsGear };

// What the manager's options set; reals in double whatever the precision.
struct Settings {
    double tol = 1e-5;
    double h0 = 0;        // 0: chosen by the method
    double hmin = 0;
    double hmax = 0;      // 0: none; otherwise min(11020, 1/scale)
    double floor = 1;
    int norm = 0;
    int64_t max_steps = 500;
    int64_t max_evals = 0;  // 0: none
    int method = 2;         // Adams-Gear: 1 Adams, 2 BDF
    int max_order = 5;
    int iteration = 3;      // Adams-Gear: 1 to 4
    int64_t *n_steps = nullptr, *n_evals = nullptr, *n_jacobians = nullptr;
    void (*jacobian)() = nullptr;
};

// Thrown by an evaluation past the limit of one step call, after the
// fatal error is raised; ends the step call with y and t as reached.
struct EvalLimit {};

class State {
public:
    State(Method m, bool dbl, const Settings &s) : method(m), dbl(dbl), set(s) {}
    virtual ~State() = default;

    const Method method;
    const bool dbl;
    const Settings set;

    bool started = false;
    int64_t neq = 0;
    double t = 0;
    std::vector<double> y;
    int64_t steps = 0, evals = 0, jacobians = 0;

    // The right-hand side of the running step call (one of the two).
    imsl_d_ode_fcn fcn_d = nullptr;
    imsl_f_ode_fcn fcn_f = nullptr;
    double tend = 0;  // end of the running step call; f is never evaluated beyond
    int call_dir = 0; // its direction: 1 forward, -1 backward
    int64_t evals_call = 0;

    // y' = f(t, y), counted and limited; through call_user.
    void eval(double at, const double *yy, double *yp);
    // The Jacobian callback into a column-major neq x neq matrix.
    void jacobian_dense(double at, const double *yy, const double *fy, double *colmajor);
    // sk[i] = tol * s_i for the scale of norm kind set.norm at y (and at y2
    // when given: the larger magnitude of the two).
    void tolerances(const double *y1, const double *y2, double *sk) const;

    // Starts from y at t (neq, t, y set).
    virtual void start() = 0;
    // Advances from t to tend; t and y as reached also when it throws.
    virtual void advance() = 0;

private:
    std::vector<float> yf_, ff_, jf_;
};

std::unique_ptr<State> make_runge_kutta(bool dbl, const Settings &s);
std::unique_ptr<State> make_adams_gear(bool dbl, const Settings &s);

// The Jacobian conversion the Adams-Gear method uses (also for tests):
// calls jac (imsl_f_ode_jac / imsl_d_ode_jac) and stores the row-major
// result column-major.
void jacobian_to_dense(bool dbl, void (*jac)(), int64_t neq, double t, const double *y, const double *fy,
                       double *colmajor, std::vector<float> &work);

}  // namespace numlib::ode
