// Ordinary differential equations: managers, step entries, the registry of
// live states and the calls of the user's functions.
#include "ode.hpp"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <unordered_set>

#include "options.hpp"

namespace numlib::ode {

namespace {

const Half H = Half::Math;

std::unordered_set<State *> &live() {
    static std::unordered_set<State *> set;
    return set;
}

State *find(void *handle, Method m, bool dbl) {
    auto *s = static_cast<State *>(handle);
    if (!handle || !live().count(s) || s->method != m || s->dbl != dbl) return nullptr;
    return s;
}

const OptionRule kRungeKuttaOptions[] = {
    {NUMLIB_OPT_ODE_TOL, "a"},       {NUMLIB_OPT_ODE_H0, "a"},        {NUMLIB_OPT_ODE_HMIN, "a"},
    {NUMLIB_OPT_ODE_HMAX, "a"},      {NUMLIB_OPT_ODE_SCALE, "a"},     {NUMLIB_OPT_ODE_FLOOR, "a"},
    {NUMLIB_OPT_ODE_MAX_STEPS, "i"}, {NUMLIB_OPT_ODE_NORM, "i"},      {NUMLIB_OPT_ODE_MAX_EVALS, "i"},
    {NUMLIB_OPT_ODE_N_STEPS, "a"},   {NUMLIB_OPT_ODE_N_EVALS, "a"},
};

const OptionRule kAdamsGearOptions[] = {
    {NUMLIB_OPT_ODE_TOL, "a"},       {NUMLIB_OPT_ODE_H0, "a"},         {NUMLIB_OPT_ODE_HMIN, "a"},
    {NUMLIB_OPT_ODE_HMAX, "a"},      {NUMLIB_OPT_ODE_SCALE, "a"},      {NUMLIB_OPT_ODE_FLOOR, "a"},
    {NUMLIB_OPT_ODE_MAX_STEPS, "i"}, {NUMLIB_OPT_ODE_NORM, "i"},       {NUMLIB_OPT_ODE_MAX_EVALS, "i"},
    {NUMLIB_OPT_ODE_N_STEPS, "a"},   {NUMLIB_OPT_ODE_N_EVALS, "a"},    {NUMLIB_OPT_ODE_METHOD, "i"},
    {NUMLIB_OPT_ODE_MAX_ORDER, "i"}, {NUMLIB_OPT_ODE_ITERATION, "i"},  {NUMLIB_OPT_ODE_N_JACOBIANS, "a"},
    {NUMLIB_OPT_ODE_JACOBIAN, "p"},
};

template <class T>
double real_at(const Option &o) {
    if (!o.v[0].a)
        terminal(H, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The value of option %lld is a null address.",
                 static_cast<long long>(o.code));
    const double v = static_cast<double>(*static_cast<const T *>(o.v[0].a));
    if (std::isnan(v))
        terminal(H, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The value of option %lld is not a number.",
                 static_cast<long long>(o.code));
    return v;
}

int64_t *counter_at(const Option &o) {
    if (!o.v[0].a)
        terminal(H, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The counter of option %lld is a null address.",
                 static_cast<long long>(o.code));
    return static_cast<int64_t *>(o.v[0].a);
}

// Reads and checks the options of task 1; every condition is terminal.
template <class T>
Settings settings(Method m, const char *entry, va_list ap) {
    OptionList list;
    if (m == Method::RungeKutta)
        list.read(H, entry, 2, std::nullopt, ap, kRungeKuttaOptions);
    else
        list.read(H, entry, 2, std::nullopt, ap, kAdamsGearOptions);
    Settings s;
    bool have_hmax = false, have_floor = false, have_order = false, have_iteration = false, have_scale = false;
    double hmax = 0, scale = 0;
    int64_t order = 0;
    int64_t method = 2, iteration = 0, norm = 0;
    for (const Option &o : list) {
        switch (o.code) {
        case NUMLIB_OPT_ODE_TOL: s.tol = real_at<T>(o); break;
        case NUMLIB_OPT_ODE_H0: s.h0 = real_at<T>(o); break;
        case NUMLIB_OPT_ODE_HMIN: s.hmin = real_at<T>(o); break;
        case NUMLIB_OPT_ODE_HMAX: hmax = real_at<T>(o), have_hmax = true; break;
        case NUMLIB_OPT_ODE_SCALE: scale = real_at<T>(o), have_scale = true; break;
        case NUMLIB_OPT_ODE_FLOOR: s.floor = real_at<T>(o), have_floor = true; break;
        case NUMLIB_OPT_ODE_MAX_STEPS: s.max_steps = o.v[0].i; break;
        case NUMLIB_OPT_ODE_NORM: norm = o.v[0].i; break;
        case NUMLIB_OPT_ODE_MAX_EVALS: s.max_evals = o.v[0].i > 0 ? o.v[0].i : 0; break;
        case NUMLIB_OPT_ODE_METHOD: method = o.v[0].i; break;
        case NUMLIB_OPT_ODE_MAX_ORDER: order = o.v[0].i, have_order = true; break;
        case NUMLIB_OPT_ODE_ITERATION: iteration = o.v[0].i, have_iteration = true; break;
        case NUMLIB_OPT_ODE_N_STEPS: s.n_steps = counter_at(o); break;
        case NUMLIB_OPT_ODE_N_EVALS: s.n_evals = counter_at(o); break;
        case NUMLIB_OPT_ODE_N_JACOBIANS: s.n_jacobians = counter_at(o); break;
        case NUMLIB_OPT_ODE_JACOBIAN:
            if (!o.v[0].p) terminal(H, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The Jacobian procedure is a null pointer.");
            s.jacobian = o.v[0].p;
            break;
        }
    }
    if (!(s.tol > 0)) terminal(H, NUMLIB_MATH_ODE_NEG_TOL, "The error tolerance is %g; it must be positive.", s.tol);
    if (s.hmin < 0)
        terminal(H, NUMLIB_MATH_MIN_STEPSIZE_TOO_SMALL, "The smallest step size is %g; it must not be negative.",
                 s.hmin);
    if (have_hmax && !(hmax > 0))
        terminal(H, NUMLIB_MATH_MAX_STEPSIZE_TOO_SMALL, "The largest step size is %g; it must be positive.", hmax);
    if (have_hmax && s.hmin > hmax)
        terminal(H, NUMLIB_MATH_HMIN_GT_HMAX, "The smallest step size %g is greater than the largest %g.", s.hmin,
                 hmax);
    if (norm < 0 || norm > 3)
        terminal(H, NUMLIB_MATH_INORM_OUTSIDE_OF_RANGE, "The norm kind is %lld; it must be 0, 1, 2 or 3.",
                 static_cast<long long>(norm));
    s.norm = static_cast<int>(norm);
    if (have_floor && norm != 2)
        terminal(H, NUMLIB_MATH_INVALID_MATH_FLOOR_USAGE,
                 "A floor value is given with norm kind %lld; it is used only with norm kind 2.",
                 static_cast<long long>(norm));
    if (method < 1 || method > 2)
        terminal(H, NUMLIB_MATH_WRONG_METHOD_INDICATOR, "The method indicator is %lld; it must be 1 or 2.",
                 static_cast<long long>(method));
    if (have_iteration && (iteration < 1 || iteration > 4))
        terminal(H, NUMLIB_MATH_WRONG_METHOD_INDICATOR, "The iteration kind is %lld; it must be 1, 2, 3 or 4.",
                 static_cast<long long>(iteration));
    s.method = static_cast<int>(method);
    const int64_t top = method == 1 ? 12 : 5;
    if (have_order && (order < 1 || order > top))
        terminal(H, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The largest order is %lld; it must lie in 1 to %lld.",
                 static_cast<long long>(order), static_cast<long long>(top));
    s.max_order = static_cast<int>(have_order ? order : top);
    if (have_scale && !(scale > 0))
        terminal(H, NUMLIB_MATH_PARAM_CANNOT_BE_NEGATIVE, "The scale of the problem is %g; it must be positive.",
                 scale);
    if (s.max_steps < 1)
        terminal(H, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The largest number of steps is %lld; it must be positive.",
                 static_cast<long long>(s.max_steps));
    if (s.h0 < 0 || !std::isfinite(s.h0))
        terminal(H, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The initial step size is %g; it must be 0 or positive.", s.h0);
    if (!(s.floor > 0) || !std::isfinite(s.floor))
        terminal(H, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The floor value is %g; it must be positive.", s.floor);
    if (s.jacobian == nullptr && iteration == 2)
        terminal(H, NUMLIB_MATH_WRONG_METHOD_INDICATOR,
                 "Iteration kind 2 uses the Jacobian procedure, and none is given.");
    s.iteration = static_cast<int>(have_iteration ? iteration : (s.jacobian ? 2 : 3));
    // The step bound: the smaller of the largest step and 1 / scale.
    double bound = have_hmax ? hmax : std::numeric_limits<double>::infinity();
    if (have_scale) bound = std::min(bound, 1 / scale);
    if (s.hmin > bound)
        terminal(H, NUMLIB_MATH_HMIN_GT_HMAX, "The smallest step size %g is greater than the largest %g.", s.hmin,
                 bound);
    s.hmax = std::isfinite(bound) ? bound : 0;
    return s;
}

template <class T>
void manager(Method m, bool dbl, const char *entry, int64_t task, va_list ap) {
    if (task == NUMLIB_ODE_RELEASE) {
        // No level: the held error of the last call stays as it was.
        void **handle = va_arg(ap, void **);
        if (!handle || !*handle) return;
        State *s = find(*handle, m, dbl);
        if (!s) return;
        live().erase(s);
        delete s;
        *handle = nullptr;
        return;
    }
    run_entry_void(H, entry, [&] {
        if (task != NUMLIB_ODE_SET_UP)
            terminal(H, NUMLIB_MATH_IDO_OUT_OF_RANGE, "The task is %lld; it must be 1 (set up) or 3 (release).",
                     static_cast<long long>(task));
        void **handle = va_arg(ap, void **);
        if (!handle) terminal(H, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The address of the state handle is null.");
        *handle = nullptr;
        const Settings s = settings<T>(m, entry, ap);
        std::unique_ptr<State> state = m == Method::RungeKutta ? make_runge_kutta(dbl, s) : make_adams_gear(dbl, s);
        live().insert(state.get());
        *handle = state.release();
    });
}

template <class T, class Fcn>
void step(Method m, const char *entry, int64_t neq, T *t, T tend, T *y, void *handle, Fcn fcn) {
    constexpr bool dbl = std::is_same_v<T, double>;
    run_entry_void(H, entry, [&] {
        State *s = find(handle, m, dbl);
        if (!s)
            terminal(H, NUMLIB_MATH_MAJOR_VIOLATION,
                     "The state handle was not set up by the manager of %s, or it has been released.", entry);
        if (!t || !y || !fcn) terminal(H, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "t, y or the function is null.");
        if (!std::isfinite(static_cast<double>(*t)) || !std::isfinite(static_cast<double>(tend)))
            terminal(H, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The times %g and %g must be finite.",
                     static_cast<double>(*t), static_cast<double>(tend));
        if (!s->started) {
            if (neq < 1)
                terminal(H, NUMLIB_MATH_ODE_NEG_NEQ, "The number of equations is %lld; it must be positive.",
                         static_cast<long long>(neq));
            s->neq = neq;
            s->t = static_cast<double>(*t);
            s->y.assign(y, y + neq);
        } else {
            if (neq != s->neq)
                terminal(H, NUMLIB_MATH_MAJOR_VIOLATION,
                         "The number of equations is %lld; the integration started with %lld.",
                         static_cast<long long>(neq), static_cast<long long>(s->neq));
            if (*t != static_cast<T>(s->t))
                terminal(H, NUMLIB_MATH_ODE_T_CHANGED,
                         "The time %.17g differs from %.17g, where the integration stands.",
                         static_cast<double>(*t), s->t);
        }
        if constexpr (dbl)
            s->fcn_d = fcn, s->fcn_f = nullptr;
        else
            s->fcn_f = fcn, s->fcn_d = nullptr;
        s->tend = static_cast<double>(tend);
        s->call_dir = s->tend > s->t ? 1 : (s->tend < s->t ? -1 : 0);
        s->evals_call = 0;
        auto write = [&] {
            for (int64_t i = 0; i < s->neq; ++i) y[i] = static_cast<T>(s->y[i]);
            *t = static_cast<T>(s->t);
            if (s->set.n_steps) *s->set.n_steps = s->steps;
            if (s->set.n_evals) *s->set.n_evals = s->evals;
            if (s->set.n_jacobians) *s->set.n_jacobians = s->jacobians;
        };
        try {
            if (!s->started) {
                s->start();
                s->started = true;
            }
            if (s->tend != s->t) s->advance();
        } catch (const EvalLimit &) {
        } catch (...) {
            write();
            throw;
        }
        write();
    });
}

}  // namespace

void State::eval(double at, const double *yy, double *yp) {
    if (set.max_evals > 0 && evals_call >= set.max_evals) {
        raise(H, NUMLIB_FATAL, NUMLIB_MATH_ODE_TOO_MANY_EVALS,
              "The right-hand side was evaluated %lld times in this step call, the largest number allowed, at "
              "t = %.17g.",
              static_cast<long long>(evals_call), t);
        throw EvalLimit{};
    }
    // Never beyond the end of the step call (a last step rounds onto it).
    if ((at - tend) * call_dir > 0) at = tend;
    ++evals;
    ++evals_call;
    if (fcn_d) {
        call_user([&] { fcn_d(neq, at, const_cast<double *>(yy), yp); });
        return;
    }
    const auto n = static_cast<std::size_t>(neq);
    yf_.resize(n);
    ff_.assign(n, 0.0f);
    for (std::size_t i = 0; i < n; ++i) yf_[i] = static_cast<float>(yy[i]);
    call_user([&] { fcn_f(neq, static_cast<float>(at), yf_.data(), ff_.data()); });
    for (std::size_t i = 0; i < n; ++i) yp[i] = static_cast<double>(ff_[i]);
}

void jacobian_to_dense(bool dbl, void (*jac)(), int64_t neq, double t, const double *y, const double *fy,
                       double *colmajor, std::vector<float> &work) {
    const auto n = static_cast<std::size_t>(neq);
    if (dbl) {
        auto f = reinterpret_cast<imsl_d_ode_jac>(jac);
        std::fill(colmajor, colmajor + n * n, 0.0);
        call_user([&] { f(neq, const_cast<double *>(y), const_cast<double *>(fy), colmajor, t); });
        // Row-major to column-major: the transpose, in place.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = i + 1; j < n; ++j) std::swap(colmajor[i * n + j], colmajor[j * n + i]);
        return;
    }
    auto f = reinterpret_cast<imsl_f_ode_jac>(jac);
    work.assign(2 * n + n * n, 0.0f);
    float *yf = work.data(), *fyf = yf + n, *jf = fyf + n;
    for (std::size_t i = 0; i < n; ++i) yf[i] = static_cast<float>(y[i]), fyf[i] = static_cast<float>(fy[i]);
    call_user([&] { f(neq, yf, fyf, jf, static_cast<float>(t)); });
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) colmajor[j * n + i] = static_cast<double>(jf[i * n + j]);
}

void State::jacobian_dense(double at, const double *yy, const double *fy, double *colmajor) {
    if ((at - tend) * call_dir > 0) at = tend;
    jacobian_to_dense(dbl, set.jacobian, neq, at, yy, fy, colmajor, jf_);
}

void State::tolerances(const double *y1, const double *y2, double *sk) const {
    const auto n = static_cast<std::size_t>(neq);
    auto mag = [&](std::size_t i) { return y2 ? std::max(std::fabs(y1[i]), std::fabs(y2[i])) : std::fabs(y1[i]); };
    switch (set.norm) {
    case 1:
        std::fill(sk, sk + n, set.tol);
        return;
    case 2:
        for (std::size_t i = 0; i < n; ++i) sk[i] = set.tol * std::max(set.floor, mag(i));
        return;
    case 3: {
        double m = 1;
        for (std::size_t i = 0; i < n; ++i) m = std::max(m, mag(i));
        std::fill(sk, sk + n, set.tol * m);
        return;
    }
    default:
        for (std::size_t i = 0; i < n; ++i) sk[i] = set.tol * std::max(1.0, mag(i));
        return;
    }
}

}  // namespace numlib::ode

using numlib::ode::Method;

extern "C" {

void imsl_f_ode_runge_kutta_mgr(int64_t task, ...) {
    va_list ap;
    va_start(ap, task);
    numlib::ode::manager<float>(Method::RungeKutta, false, "imsl_f_ode_runge_kutta_mgr", task, ap);
    va_end(ap);
}

void imsl_d_ode_runge_kutta_mgr(int64_t task, ...) {
    va_list ap;
    va_start(ap, task);
    numlib::ode::manager<double>(Method::RungeKutta, true, "imsl_d_ode_runge_kutta_mgr", task, ap);
    va_end(ap);
}

void imsl_f_ode_adams_gear_mgr(int64_t task, ...) {
    va_list ap;
    va_start(ap, task);
    numlib::ode::manager<float>(Method::AdamsGear, false, "imsl_f_ode_adams_gear_mgr", task, ap);
    va_end(ap);
}

void imsl_d_ode_adams_gear_mgr(int64_t task, ...) {
    va_list ap;
    va_start(ap, task);
    numlib::ode::manager<double>(Method::AdamsGear, true, "imsl_d_ode_adams_gear_mgr", task, ap);
    va_end(ap);
}

void imsl_f_ode_runge_kutta(int64_t neq, float *t, float tend, float *y, void *state, imsl_f_ode_fcn fcn) {
    numlib::ode::step(Method::RungeKutta, "imsl_f_ode_runge_kutta", neq, t, tend, y, state, fcn);
}

void imsl_d_ode_runge_kutta(int64_t neq, double *t, double tend, double *y, void *state, imsl_d_ode_fcn fcn) {
    numlib::ode::step(Method::RungeKutta, "imsl_d_ode_runge_kutta", neq, t, tend, y, state, fcn);
}

void imsl_f_ode_adams_gear(int64_t neq, float *t, float tend, float *y, void *state, imsl_f_ode_fcn fcn) {
    numlib::ode::step(Method::AdamsGear, "imsl_f_ode_adams_gear", neq, t, tend, y, state, fcn);
}

void imsl_d_ode_adams_gear(int64_t neq, double *t, double tend, double *y, void *state, imsl_d_ode_fcn fcn) {
    numlib::ode::step(Method::AdamsGear, "imsl_d_ode_adams_gear", neq, t, tend, y, state, fcn);
}

int64_t numlib_ode_live_states(void) { return static_cast<int64_t>(numlib::ode::live().size()); }

}  // extern "C"
