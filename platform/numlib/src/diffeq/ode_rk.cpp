// Runge-Kutta: the Dormand-Prince 5(4) pair (Boost.Odeint's error stepper
// for the stages) with our own step control in the maximum norm.
#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <boost/numeric/odeint/stepper/runge_kutta_dopri5.hpp>

#include "ode.hpp"

namespace numlib::ode {

namespace {

using Vec = std::vector<double>;
using Stepper = boost::numeric::odeint::runge_kutta_dopri5<Vec>;

// The next step is h times 0.9 e^-0.2, with e the scaled error, held between 0.2 and 5. For e = 32
// that is 0.9 x 0.5 = 0.45; e = 0.00001 would give 9 and is cut to 5.
constexpr double kSafety = 0.9;
constexpr double kShrinkMost = 0.2;
constexpr double kGrowMost = 5.0;

// Between calls dydt_ holds the derivative at the current (t, y), so y and dydt_ have to change
// together. The other vectors are scratch, overwritten by each trial step.
class RungeKutta final : public State {
public:
    RungeKutta(bool dbl, const Settings &s) : State(Method::RungeKutta, dbl, s) {}

    void start() override {
        const auto n = static_cast<std::size_t>(neq);
        dydt_.assign(n, 0);
        ynew_.assign(n, 0);
        dnew_.assign(n, 0);
        err_.assign(n, 0);
        sk_.assign(n, 0);
        have_dydt_ = false;
        h_ = 0;
    }

    // Repeats trial steps until t equals tend. A trial goes to ynew_ and dnew_, so after a raised
    // condition t and y still stand at the last accepted step, and h_ keeps a size for the next
    // call.
    void advance() override {
        const int dir = call_dir;
        auto sys = [this](const Vec &x, Vec &dx, double at) { eval(at, x.data(), dx.data()); };
        if (!have_dydt_) {
            eval(t, y.data(), dydt_.data());
            have_dydt_ = true;
        }
        // A new direction starts the step size afresh.
        if (dir != last_dir_) h_ = 0;
        last_dir_ = dir;
        const double bound = set.hmax > 0 ? set.hmax : std::numeric_limits<double>::infinity();
        double h = h_;
        if (h == 0) h = set.h0 > 0 ? set.h0 : starting_step(dir, bound);
        // The floor comes after the ceiling, here and after an accepted step, so hmin wins if the
        // two conflict.
        h = std::min(h, bound);
        h = std::max(h, set.hmin);
        int64_t taken = 0;
        bool rejected = false;
        const double eps = std::numeric_limits<double>::epsilon();
        while (t != tend) {
            const double remaining = std::fabs(tend - t);
            const double planned = h;
            const bool last = h >= remaining;
            if (last) h = remaining;
            // Accepted steps alone are counted. The planned size is kept because h may just have
            // been cut to the remaining distance.
            if (taken >= set.max_steps) {
                h_ = planned;
                raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_ODE_TOO_MANY_STEPS,
                      "%lld steps were taken in this step call, the largest number allowed, reaching t = %.17g.",
                      static_cast<long long>(taken), t);
                return;
            }
            // The signed step gives the direction; h itself stays positive. The pair's last stage
            // is the derivative at the new point, so dnew_ serves as dydt_ for the next step
            // without another evaluation.
            stepper_.do_step(sys, y, dydt_, t, ynew_, dnew_, dir * h, err_);
            tolerances(y.data(), ynew_.data(), sk_.data());
            double e = 0;
            // A NaN anywhere (error estimate or new state) rejects the step:
            // std::max would drop it.
            for (std::size_t i = 0; i < err_.size(); ++i) {
                const double q = std::fabs(err_[i]) / sk_[i];
                if (!std::isfinite(q) || !std::isfinite(ynew_[i])) {
                    e = std::numeric_limits<double>::infinity();
                    break;
                }
                e = std::max(e, q);
            }
            if (e <= 1) {
                // Assigning tend itself, not a rounded sum, is what lets the loop's equality test
                // end.
                t = last ? tend : t + dir * h;
                y.swap(ynew_);
                dydt_.swap(dnew_);
                ++steps;
                ++taken;
                double fac = e == 0 ? kGrowMost : std::clamp(kSafety * std::pow(e, -0.2), kShrinkMost, kGrowMost);
                // Directly after a rejection the step may not grow, which avoids rejecting the
                // same size again.
                if (rejected) fac = std::min(fac, 1.0);
                rejected = false;
                // With 0.1 planned and 0.03 left, next is at least min(0.1, 0.15) = 0.1; with
                // 0.001 left it is at least 0.005.
                double next = h * fac;
                // A last step cut short keeps the size planned before it.
                if (last) next = std::max(next, std::min(planned, h * kGrowMost));
                h = std::max(std::min(next, bound), set.hmin);
            } else {
                rejected = true;
                const double fac = std::isfinite(e) ? std::max(kShrinkMost, kSafety * std::pow(e, -0.2)) : kShrinkMost;
                h *= fac;
                // Below about 16 rounding units of the larger time, t + h hardly moves t. This
                // floor also bounds a run of rejections, which the step count does not see.
                if (h < set.hmin || h <= 16 * eps * std::max(std::fabs(t), std::fabs(tend))) {
                    h_ = std::max(h, set.hmin);
                    raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_TOL_TOO_SMALL_OR_STIFF,
                          "At t = %.17g the step size would have to be %g to meet the tolerance %g: the tolerance "
                          "is too small, or the problem is stiff.",
                          t, h, set.tol);
                    return;
                }
            }
        }
        h_ = h;
    }

private:
    // Hairer's starting step, in the maximum norm of the error control; f is
    // evaluated once more, within the interval.
    double starting_step(int dir, double bound) {
        const double remaining = std::fabs(tend - t);
        tolerances(y.data(), nullptr, sk_.data());
        double d0 = 0, d1 = 0;
        for (std::size_t i = 0; i < y.size(); ++i) {
            d0 = std::max(d0, std::fabs(y[i]) / sk_[i]);
            d1 = std::max(d1, std::fabs(dydt_[i]) / sk_[i]);
        }
        // For d0 = 1 and d1 = 10 the trial step is 0.001. If m is then 10 as well, h1 = 0.001^0.2,
        // about 0.25, and the result is min(0.1, 0.25) = 0.1.
        double h0 = (d0 < 1e-5 || d1 < 1e-5) ? 1e-6 : 0.01 * d0 / d1;
        h0 = std::min({h0, bound, remaining});
        for (std::size_t i = 0; i < y.size(); ++i) ynew_[i] = y[i] + dir * h0 * dydt_[i];
        eval(t + dir * h0, ynew_.data(), dnew_.data());
        double d2 = 0;
        for (std::size_t i = 0; i < y.size(); ++i) d2 = std::max(d2, std::fabs(dnew_[i] - dydt_[i]) / sk_[i]);
        d2 /= h0;
        const double m = std::max(d1, d2);
        const double h1 = m <= 1e-15 ? std::max(1e-6, h0 * 1e-3) : std::pow(0.01 / m, 0.2);
        double h = std::min(100 * h0, h1);
        if (!(h > 0) || !std::isfinite(h)) h = h0;
        return h;
    }

    Stepper stepper_;
    Vec dydt_, ynew_, dnew_, err_, sk_;
    bool have_dydt_ = false;
    double h_ = 0;
    int last_dir_ = 0;
};

}  // namespace

std::unique_ptr<State> make_runge_kutta(bool dbl, const Settings &s) { return std::make_unique<RungeKutta>(dbl, s); }

}  // namespace numlib::ode
