// Unconstrained minimisation: of a function of one variable on [a, b]
// (Brent's minimiser after a bracket from the guess; or safeguarded cubic
// interpolation on f and f' keeping a bracket by the sign of f'), and of a
// function of n variables by the factored BFGS method with line search
// (Dennis and Schnabel, Appendix A). All work in double.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <vector>

#include <numlib/optimization.h>

#include "optim_core.hpp"
#include "optim_entry.hpp"

namespace numlib {

namespace {

// Three templated searches share one pattern: read the options, check the arguments, wrap the
// caller's functions in counting lambdas, iterate in double, then report. T only chooses the
// precision constants and the callback type. The wrappers enforce the evaluation limit by throwing
// LimitReached, which is caught in the same search, so a usable point is still returned along with
// the error. The one-variable searches remember the best point seen, while the multivariate one
// keeps its last accepted iterate. A closing check for a value that was never finite turns an
// apparent success into an error. The entry macros at the end instantiate each search for float
// and double.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Thrown by a counted callback past its limit; the entry reports the limit.
struct LimitReached {
    int which;  // 0 functions, 1 gradients
};

// ---- one variable, values only ----

const OptionRule kMinOptions[] = {
    {NUMLIB_OPT_XGUESS, "d"}, {NUMLIB_OPT_OPT_ERR_ABS, "d"}, {NUMLIB_OPT_STEP, "d"}, {NUMLIB_OPT_MAX_FCN, "i"}};

// Brackets a minimum by stepping downhill from the guess, then shrinks the bracket with Brent's
// method. The result is the converged point, an end of the interval if f still falls there, or the
// best point seen if the evaluation limit stops the search.
template <class T>
double min_uncon(const char *entry, T (*fcn)(T), double a, double b, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    // The 3 equals the number of named arguments before the option list (fcn, a, b). The other
    // searches pass their own count in the same place, so it must change with the signature.
    opts.read(h, entry, 3, std::nullopt, ap, kMinOptions);
    if (!fcn) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The function is a null pointer.");
    const double eps = optim::Prec<T>::eps;
    // Defaults: the midpoint as guess, and an accuracy that grows with the interval but never
    // drops below sqrt(eps). On [0, 10] this gives a guess of 5 and an accuracy of 10 * sqrt(eps).
    // A step of 0 means not set and is replaced below.
    double guess = 0.5 * (a + b), acc = std::sqrt(eps) * std::max(1.0, std::fabs(b - a)), step = 0;
    int64_t max_fcn = 1000;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_XGUESS) guess = o.v[0].d;
        // A negative accuracy counts as 0. So does NaN, because std::max keeps its first argument
        // when the comparison is false.
        if (o.code == NUMLIB_OPT_OPT_ERR_ABS) acc = std::max(0.0, o.v[0].d);
        if (o.code == NUMLIB_OPT_STEP) step = o.v[0].d;
        if (o.code == NUMLIB_OPT_MAX_FCN) max_fcn = o.v[0].i;
    }
    // Written as a negated test so that a NaN guess or bound fails it. A reversed interval fails
    // too, since no guess can satisfy both comparisons when a > b.
    if (!(a <= guess && guess <= b))
        terminal(h, NUMLIB_MATH_INIT_GUESS_OUT_BOUNDS, "The guess %g is not in the interval [%g, %g].", guess, a, b);
    // Guards against an accuracy so coarse that the guess would already do. On [0, 1] with guess
    // 0.5, an accuracy of 0.5 or more is rejected. An interval with a == b always lands here, as
    // both distances are 0.
    if (acc >= std::max(guess - a, b - guess))
        terminal(h, NUMLIB_MATH_INTERVAL_TOO_SMALL,
                 "The accuracy %g is not below the larger distance %g from the guess to an end of the interval.", acc,
                 std::max(guess - a, b - guess));
    // A step that is zero, NaN or infinite is replaced by a tenth of the interval. The next line
    // drops the sign and caps the step at the interval width, so only its size matters; the
    // direction is found by trial.
    if (!(step != 0) || !std::isfinite(step)) step = 0.1 * (b - a);
    step = std::min(std::fabs(step), b - a);

    int64_t nfev = 0;
    // The best value starts at infinity so that NaN and +infinity never replace it. If it is still
    // infinite at the end, no usable value was ever seen.
    double best_x = guess, best_f = std::numeric_limits<double>::infinity();
    auto f = [&](double x) {
        // The limit is tested before the call, so exactly max_fcn evaluations can take place. A
        // limit of 0 or less throws on the first call, and the guess is returned.
        if (nfev >= max_fcn) throw LimitReached{0};
        ++nfev;
        const double v = static_cast<double>(call_user([&] { return fcn(static_cast<T>(x)); }));
        if (v < best_f) best_f = v, best_x = x;
        return v;
    };
    bool limited = false;
    // The search sits in a lambda called on the spot so that its several return statements all
    // pass through the check for a finite value that follows.
    const double xmin = [&]() -> double {
        try {
            // A bracket lo < mid < hi with f(mid) below both, downhill from the guess.
            double mid = guess, fmid = f(mid);
            // If the guess is already at b, right equals mid, no call is spent, and fr == fmid
            // sends the search to the left side.
            double right = std::min(b, mid + step), fr = right > mid ? f(right) : fmid;
            double dir = 1, far = right, ffar = fr;
            if (!(fr < fmid)) {
                const double left = std::max(a, mid - step), fl = left < mid ? f(left) : fmid;
                if (!(fl < fmid)) {
                    // Neither neighbour is lower, so left and right already enclose mid and the
                    // walk is not needed. With guess 5 and step 1 on [0, 10], that means f(4) and
                    // f(6) are not below f(5).
                    dir = 0;  // bracketed by left and right
                    far = left;
                    ffar = fl;
                } else {
                    dir = -1, far = left, ffar = fl;
                }
            }
            double lo, hi;
            if (dir == 0) {
                lo = far, hi = right;
            } else {
                // Walk downhill doubling the step until f rises or the end is reached.
                double s = step;
                // On each pass f(far) < f(mid), with mid one step behind far. From guess 0 with
                // step 1, the points tried to the right are 1, 3, 7, 15, clipped to b.
                for (;;) {
                    const double end = dir > 0 ? b : a;
                    // Exact comparison works here because std::min and std::max return the end
                    // itself when a step is clipped. Returning now skips Brent's method, since no
                    // point beyond the end can close a bracket.
                    if (far == end) {
                        raise(h, NUMLIB_WARNING, NUMLIB_MATH_MIN_AT_BOUND,
                              "The function decreases towards the end %g of the interval; that end is returned.", end);
                        return far;
                    }
                    s *= 2;
                    const double next = dir > 0 ? std::min(b, far + s) : std::max(a, far - s);
                    const double fn = f(next);
                    // An equal or NaN value also ends the walk, because the test is negated. The
                    // old mid and next then enclose far, which becomes the middle point; lo and hi
                    // must be set first, as they read the old mid.
                    if (!(fn < ffar)) {
                        lo = std::min(mid, next), hi = std::max(mid, next);
                        mid = far, fmid = ffar;
                        break;
                    }
                    mid = far, fmid = ffar;
                    far = next, ffar = fn;
                }
            }
            // Brent's minimiser on [lo, hi] from mid.
            const double c = 0.5 * (3 - std::sqrt(5.0));
            // x is the best point, w the second best and v the previous w; d is the latest step
            // and e the one before it. With e at 0, the first pass has to be a golden section
            // step, as three distinct points for a parabola do not exist yet.
            double x = mid, w = mid, v = mid, fx = fmid, fw = fmid, fv = fmid, d = 0, e = 0;
            // The stopping test leaves x within 2 * tol1 of both bracket ends, so taking a third
            // of acc keeps that part of the error below acc. The tiny floor keeps tol1 positive
            // even when acc and x are both 0, so a trial point is never asked to coincide with x.
            const double tol_abs = std::max(acc / 3, 1e-300);
            for (;;) {
                const double xm = 0.5 * (lo + hi);
                const double tol1 = std::sqrt(eps) * std::fabs(x) + tol_abs, tol2 = 2 * tol1;
                // Equivalent to asking that the farther bracket end lie within tol2 of x. With lo
                // = 1, hi = 1.2 and x = 1.05 the farther end is 0.15 away, so the loop stops once
                // tol2 reaches 0.15.
                if (std::fabs(x - xm) <= tol2 - 0.5 * (hi - lo)) break;
                bool golden = true;
                // Fits a parabola through x, w and v, whose minimum lies at x + p / q. It is tried
                // only if the step before last was larger than tol1; otherwise the fit would rest
                // on points too close together.
                if (std::fabs(e) > tol1) {
                    double r = (x - w) * (fx - fv), q = (x - v) * (fx - fw), p = (x - v) * q - (x - w) * r;
                    q = 2 * (q - r);
                    // The sign of the step is moved into p so that q is not negative. The
                    // acceptance tests can then be multiplied through by q without reversing an
                    // inequality.
                    if (q > 0) p = -p;
                    q = std::fabs(q);
                    const double etemp = e;
                    e = d;
                    // The parabolic step is taken only if it is shorter than half the step before
                    // last and lands strictly inside the bracket. When q is 0 the first comparison
                    // holds and the step is refused, so the division is never by zero.
                    if (!(std::fabs(p) >= std::fabs(0.5 * q * etemp) || p <= q * (lo - x) || p >= q * (hi - x))) {
                        d = p / q;
                        const double u = x + d;
                        // A trial within tol2 of a bracket end is replaced by a step of tol1
                        // towards the middle, so that the bracket can close from the other side as
                        // well.
                        if (u - lo < tol2 || hi - u < tol2) d = xm >= x ? tol1 : -tol1;
                        golden = false;
                    }
                }
                if (golden) {
                    // The golden step goes into the larger of the two segments. With lo = 0, hi =
                    // 1 and x = 0.4, e is 0.6 and d about 0.229, so the next trial is near 0.629.
                    e = x >= xm ? lo - x : hi - x;
                    d = c * e;
                }
                // A trial is kept at least tol1 away from x, because closer values of f would
                // differ by little more than rounding.
                const double u = std::fabs(d) >= tol1 ? x + d : x + (d > 0 ? tol1 : -tol1);
                const double fu = f(u);
                // If u is no worse than x, the old x becomes the bracket end on the far side and
                // the three points shift down; the assignments must run from v to x or values
                // would be overwritten. A NaN value takes the other branch, where u becomes a
                // bracket end and x stays.
                if (fu <= fx) {
                    (u >= x ? lo : hi) = x;
                    v = w, fv = fw, w = x, fw = fx, x = u, fx = fu;
                } else {
                    (u < x ? lo : hi) = u;
                    if (fu <= fw || w == x) {
                        v = w, fv = fw, w = u, fw = fu;
                    } else if (fu <= fv || v == x || v == w) {
                        v = u, fv = fu;
                    }
                }
            }
            return x;
        } catch (const LimitReached &) {
            // Setting the flag suppresses the check for a finite value after the search, so a
            // search that ran out of evaluations gives one error rather than two.
            limited = true;
            raise(h, NUMLIB_FATAL, NUMLIB_MATH_TOO_MANY_FCN_EVAL,
                  "The largest number of function evaluations %lld was reached; the best point %g is returned.",
                  static_cast<long long>(max_fcn), best_x);
            return best_x;
        }
    }();
    // Never a finite value: nothing was minimised, the guess is no answer.
    if (!limited && !(best_f < std::numeric_limits<double>::infinity()))
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_FALSE_CONVERGENCE,
              "The function is not finite at any point evaluated; no minimum was found.");
    return xmin;
}

// ---- one variable, values and derivatives ----

const OptionRule kMinDerivOptions[] = {{NUMLIB_OPT_XGUESS, "d"}, {NUMLIB_OPT_OPT_ERR_REL, "d"}, {NUMLIB_OPT_GTOL, "d"},
                                       {NUMLIB_OPT_MAX_FCN, "i"}, {NUMLIB_OPT_FVALUE, "a"},     {NUMLIB_OPT_GVALUE, "a"}};

// Evaluates f and f' together, brackets a minimum between the guess and the end of the interval
// that lies downhill, and narrows the bracket until it is relatively small or the derivative is
// within gtol. Every return after the arguments are checked goes through finish.
template <class T>
double min_uncon_deriv(const char *entry, T (*fcn)(T), T (*grad)(T), double a, double b, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, kMinDerivOptions);
    if (!fcn || !grad) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The function or derivative is a null pointer.");
    const double eps = optim::Prec<T>::eps;
    double guess = 0.5 * (a + b), rtol = std::sqrt(eps), gtol = 0;
    int64_t max_fcn = 1000;
    T *fout = nullptr, *gout = nullptr;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_XGUESS) guess = o.v[0].d;
        // A negative relative accuracy restores the default instead of counting as 0, unlike the
        // derivative tolerance on the next line.
        if (o.code == NUMLIB_OPT_OPT_ERR_REL) rtol = o.v[0].d < 0 ? std::sqrt(eps) : o.v[0].d;
        if (o.code == NUMLIB_OPT_GTOL) gtol = std::max(0.0, o.v[0].d);
        if (o.code == NUMLIB_OPT_MAX_FCN) max_fcn = o.v[0].i;
        if (o.code == NUMLIB_OPT_FVALUE) fout = static_cast<T *>(optim::option_address(o, "function value output"));
        if (o.code == NUMLIB_OPT_GVALUE) gout = static_cast<T *>(optim::option_address(o, "derivative output"));
    }
    if (!(a <= guess && guess <= b))
        terminal(h, NUMLIB_MATH_NEED_A_LE_XGUESS_LE_B, "The guess %g is not in the interval [%g, %g].", guess, a, b);

    struct Pt {
        double x, f, g;
    };
    int64_t nfev = 0;
    // Until a point with f below infinity is seen, best is the guess with infinity and NaN as its
    // values. Those are what the optional outputs receive if the limit allows no evaluation.
    Pt best{guess, std::numeric_limits<double>::infinity(), kNaN};
    auto at = [&](double x) {
        if (nfev >= max_fcn) throw LimitReached{0};
        ++nfev;
        // One count covers a call of f and a call of f'. The braces fix the order, so f is always
        // called before f'.
        Pt p{x, static_cast<double>(call_user([&] { return fcn(static_cast<T>(x)); })),
             static_cast<double>(call_user([&] { return grad(static_cast<T>(x)); }))};
        if (p.f < best.f) best = p;
        return p;
    };
    bool limited = false;
    // Writes the optional outputs and reports a function that was never finite. It reads limited,
    // so the limit handler has to set that flag before calling it.
    auto finish = [&](const Pt &p) {
        if (fout) *fout = static_cast<T>(p.f);
        if (gout) *gout = static_cast<T>(p.g);
        // Never a finite value: nothing was minimised, the point is no answer.
        if (!limited && !(best.f < std::numeric_limits<double>::infinity()))
            raise(h, NUMLIB_FATAL, NUMLIB_MATH_FALSE_CONVERGENCE,
                  "The function is not finite at any point evaluated; no minimum was found.");
        return p.x;
    };
    try {
        const Pt x0 = at(guess);
        // With the default gtol of 0, only a derivative of exactly 0 ends the search here. The
        // test looks at the slope alone, so any stationary point is accepted.
        if (std::fabs(x0.g) <= gtol) return finish(x0);
        Pt lo, hi;
        if (x0.g < 0) {
            lo = x0;
            hi = at(b);
            // The end is the answer only if f still slopes down there and is no higher than at the
            // guess. For f = -x on [0, 1] with guess 0.5, the slope at 1 is -1 and f falls from
            // -0.5 to -1, so 1 is returned with a warning.
            if (hi.g <= 0 && hi.f <= lo.f) {
                raise(h, NUMLIB_WARNING, NUMLIB_MATH_MIN_AT_UPPERBOUND, "The minimum is at the upper bound %g.", b);
                return finish(hi);
            }
        } else {
            hi = x0;
            lo = at(a);
            if (lo.g >= 0 && lo.f <= hi.f) {
                raise(h, NUMLIB_WARNING, NUMLIB_MATH_MIN_AT_LOWERBOUND, "The minimum is at the lower bound %g.", a);
                return finish(lo);
            }
        }
        // f' < 0 at lo and > 0 at hi (or f rose): a minimiser lies between.
        for (;;) {
            const double w = hi.x - lo.x;
            const Pt &bp = lo.f <= hi.f ? lo : hi;
            // The width is compared relative to |x|, with 1 as the smallest scale: for rtol = 1e-4
            // the bracket may be 0.01 wide near x = 100 but only 1e-4 near 0. An earlier point
            // that has dropped out of the bracket is returned if its f was lower than at both
            // ends.
            if (w <= rtol * std::max(1.0, std::fabs(bp.x))) return finish(best.f < bp.f ? best : bp);
            // Minimiser of the cubic matching f and f' at both ends.
            double t;
            const double z = 3 * (lo.f - hi.f) / w + lo.g + hi.g;
            const double disc = z * z - lo.g * hi.g;
            if (disc >= 0) {
                const double wq = std::sqrt(disc);
                t = lo.x + w * (lo.g + wq - z) / (lo.g - hi.g + 2 * wq);
            } else {
                t = lo.x + 0.5 * w;
            }
            // Safeguard: stay well inside the bracket, else bisect.
            const double margin = 0.1 * w;
            // A NaN or infinite t fails the negated test and gives the midpoint. For a bracket
            // from 0 to 3, only t from 0.3 to 2.7 is kept, otherwise 1.5 is used; so each pass
            // cuts the width by at least a tenth.
            if (!(t >= lo.x + margin && t <= hi.x - margin)) t = lo.x + 0.5 * w;
            const Pt p = at(t);
            if (std::fabs(p.g) <= gtol) return finish(p);
            // The lower end moves up only if f still slopes down at p and is no higher than at lo.
            // A rise in f means a minimum was passed, so p becomes the upper end even where its
            // slope is negative.
            if (p.g < 0 && p.f <= lo.f)
                lo = p;
            else
                hi = p;
        }
    } catch (const LimitReached &) {
        limited = true;
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_TOO_MANY_FCN_EVAL,
              "The largest number of function evaluations %lld was reached; the best point %g is returned.",
              static_cast<long long>(max_fcn), best.x);
        return finish(best);
    }
}

// ---- n variables: BFGS ----

const OptionRule kMultiOptions[] = {
    {NUMLIB_OPT_XGUESS, "a"},     {NUMLIB_OPT_XSCALE, "a"},      {NUMLIB_OPT_FSCALE_SCALAR, "a"},
    {NUMLIB_OPT_GRAD_TOL, "a"},   {NUMLIB_OPT_STEP_TOL, "a"},    {NUMLIB_OPT_REL_FCN_TOL, "a"},
    {NUMLIB_OPT_MAX_STEP, "a"},   {NUMLIB_OPT_GOOD_DIGIT, "i"},  {NUMLIB_OPT_MAX_ITN, "i"},
    {NUMLIB_OPT_MAX_GRAD, "i"},   {NUMLIB_OPT_MAX_FCN, "i"},     {NUMLIB_OPT_INIT_HESSIAN, "i"},
    {NUMLIB_OPT_FVALUE, "a"},     {NUMLIB_OPT_GRAD, "p"},        {NUMLIB_OPT_RETURN_USER, "a"},
};

// Each pass solves for a direction with the factored Hessian, searches along it, takes the
// gradient at the new point, updates the factor and then tests for stopping. The outcome is only
// noted in type and code inside the loop; messages are raised after the outputs are written, so
// the caller gets the last point with them.
template <class T>
T *min_uncon_multivar(const char *entry, T (*fcn)(int64_t, T *), int64_t n64, va_list ap) {
    using Grad = void (*)(int64_t, T *, T *);
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 2, std::nullopt, ap, kMultiOptions);
    if (!fcn) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The function is a null pointer.");
    const int32_t n = int32_arg(h, n64, "n");
    if (n < 1) terminal(h, NUMLIB_MATH_N_MUST_BE_POSITIVE, "The number of variables n = %d must be positive.", n);
    const double eps = optim::Prec<T>::eps;
    double grad_tol = std::is_same_v<T, float> ? std::sqrt(eps) : std::cbrt(eps);
    double step_tol = std::pow(eps, 2.0 / 3.0), rel_tol = std::max(1e-10, std::pow(eps, 2.0 / 3.0));
    double max_step = 0, fscale = 1;
    int digits = optim::Prec<T>::digits, max_itn = 100, max_grad = 400, max_fcn = 400;
    int64_t ihess = 0;
    const T *xguess = nullptr, *xscale = nullptr;
    T *user = nullptr, *fvalue = nullptr;
    Grad grad = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_XGUESS: xguess = static_cast<const T *>(optim::option_address(o, "initial guess")); break;
        case NUMLIB_OPT_XSCALE: xscale = static_cast<const T *>(optim::option_address(o, "scaling of x")); break;
        case NUMLIB_OPT_FSCALE_SCALAR: {
            const double v = optim::option_real<T>(o, "function scaling");
            optim::checked(fscale, v, v > 0, 1.0, NUMLIB_MATH_FSCALE_VALUE_TOO_SMALL, "function scaling");
            break;
        }
        case NUMLIB_OPT_GRAD_TOL: {
            const double v = optim::option_real<T>(o, "gradient tolerance");
            optim::checked(grad_tol, v, v >= 0, grad_tol, NUMLIB_MATH_NEED_POSITIVE_GRADTL, "gradient tolerance");
            break;
        }
        case NUMLIB_OPT_STEP_TOL: {
            const double v = optim::option_real<T>(o, "step tolerance");
            optim::checked(step_tol, v, v >= 0, step_tol, NUMLIB_MATH_NEGATIVE_STEP_TOL, "step tolerance");
            break;
        }
        case NUMLIB_OPT_REL_FCN_TOL: {
            const double v = optim::option_real<T>(o, "relative function tolerance");
            optim::checked(rel_tol, v, v >= 0, rel_tol, NUMLIB_MATH_NEGATIVE_REL_FCN_TOL, "relative function tolerance");
            break;
        }
        case NUMLIB_OPT_MAX_STEP: {
            const double v = optim::option_real<T>(o, "largest step");
            optim::checked(max_step, v, v > 0, 0.0, NUMLIB_MATH_NEED_NONNEGATIVE_STEPMX, "largest step");
            break;
        }
        case NUMLIB_OPT_GOOD_DIGIT:
            optim::checked_int(digits, o.v[0].i, digits, NUMLIB_MATH_NEED_POSITIVE_NDIGIT, "number of good digits");
            break;
        case NUMLIB_OPT_MAX_ITN:
            optim::checked_int(max_itn, o.v[0].i, 100, NUMLIB_MATH_NEED_POSITIVE_MXITER, "largest number of iterations");
            break;
        case NUMLIB_OPT_MAX_GRAD:
            optim::checked_int(max_grad, o.v[0].i, 400, NUMLIB_MATH_MAXGRAD_VALUE_TOO_SMALL,
                               "largest number of gradient evaluations");
            break;
        case NUMLIB_OPT_MAX_FCN:
            optim::checked_int(max_fcn, o.v[0].i, 400, NUMLIB_MATH_NEED_POSITIVE_MAXFCN,
                               "largest number of function evaluations");
            break;
        case NUMLIB_OPT_INIT_HESSIAN: ihess = o.v[0].i; break;
        case NUMLIB_OPT_FVALUE: fvalue = static_cast<T *>(optim::option_address(o, "function value output")); break;
        // The option carries an untyped pointer, so the caller's function must have exactly the
        // Grad signature: n, x, then the gradient to fill.
        case NUMLIB_OPT_GRAD: grad = reinterpret_cast<Grad>(o.v[0].p); break;
        case NUMLIB_OPT_RETURN_USER: user = static_cast<T *>(optim::option_address(o, "result array")); break;
        }
    }
    const double eta = optim::noise_from_digits(eps, digits);
    std::vector<double> sx(static_cast<size_t>(n), 1.0);
    if (xscale)
        sx = optim::positive_scale(h, xscale, n, NUMLIB_MATH_SCALING_WITH_IDENT_MATRIX,
                                   "An element of the scaling of x is not positive; the identity is used.");
    std::vector<double> x(static_cast<size_t>(n), 0.0), xp(x), g(x), gp(x), p(x), s(x), y(x);
    if (xguess)
        for (int j = 0; j < n; ++j) x[j] = xguess[j];
    // Default step limit: 1000 times the larger of the scaled length of the start and the length
    // of the scaling vector. Four variables with unit scaling starting at the origin give 1000 *
    // max(0, 2) = 2000. It depends on x, so the guess must be loaded first.
    if (!(max_step > 0)) {
        double a1 = 0, a2 = 0;
        for (int j = 0; j < n; ++j) a1 += sx[j] * x[j] * sx[j] * x[j], a2 += sx[j] * sx[j];
        max_step = 1000 * std::max(std::sqrt(a1), std::sqrt(a2));
    }

    std::vector<T> xc(static_cast<size_t>(n)), gc(static_cast<size_t>(n));
    int nfev = 0, ngev = 0;
    // The caller sees xc, refilled before each call, so writing to its argument cannot alter the
    // iterate. Difference gradients go through this wrapper too, so their evaluations also count
    // against max_fcn.
    const optim::ScalarFn f = [&](const double *xx) {
        if (nfev >= max_fcn) throw LimitReached{0};
        ++nfev;
        for (int j = 0; j < n; ++j) xc[j] = static_cast<T>(xx[j]);
        return static_cast<double>(call_user([&] { return fcn(n, xc.data()); }));
    };
    bool central = false;
    // Uses the caller's gradient if there is one, otherwise central or forward differences
    // depending on the flag. ngev counts only calls of the caller's gradient, so max_grad has no
    // effect on differences.
    auto gradient = [&](double *xx, double fx, double *gg) {
        if (grad) {
            if (ngev >= max_grad) throw LimitReached{1};
            ++ngev;
            for (int j = 0; j < n; ++j) xc[j] = static_cast<T>(xx[j]);
            call_user([&] { grad(n, xc.data(), gc.data()); });
            for (int j = 0; j < n; ++j) gg[j] = gc[j];
        } else if (central) {
            optim::central_gradient(f, n, xx, sx.data(), eta, gg);
        } else {
            optim::forward_gradient(f, n, xx, fx, sx.data(), eta, gg);
        }
    };
    // Largest gradient element measured relative to the sizes of x and f, so the tolerance does
    // not depend on their units. A gradient element of 0.002 with typical x of 1 and f = 50 gives
    // 4e-5. fscale keeps the divisor away from 0 when f is near 0.
    auto relgrad = [&](const double *gg, const double *xx, double fx) {
        double r = 0;
        for (int j = 0; j < n; ++j)
            r = std::max(r, std::fabs(gg[j]) * optim::typical(xx[j], sx[j]) / std::max(std::fabs(fx), fscale));
        return r;
    };

    double fx = kNaN;
    int code = 0;  // 0 success; else the error
    int type = 0;
    try {
        fx = f(x.data());
        gradient(x.data(), fx, g.data());
        // The start must pass a test a thousand times stricter than the one in the loop before the
        // iteration is skipped. If f is NaN at the start, std::max discards the NaN ratios and the
        // result is 0, so the loop is skipped and the final check for a finite f reports it.
        if (relgrad(g.data(), x.data(), fx) > 1e-3 * grad_tol) {
            optim::BfgsFactor hess(n);
            if (ihess != 0) {
                std::vector<double> d(static_cast<size_t>(n));
                // Square roots are used because hess holds a factor, not the Hessian itself. With
                // f = 9, fscale = 1 and a scale of 2, the diagonal entry is 6, standing for a
                // Hessian entry of 36.
                for (int j = 0; j < n; ++j) d[j] = std::sqrt(std::max(std::fabs(fx), fscale)) * sx[j];
                hess.set_diagonal(d.data());
            }
            int itn = 0, consec = 0;
            for (;;) {
                hess.solve_neg(g.data(), p.data());
                const optim::LineSearchResult ls =
                    optim::line_search(f, n, x.data(), fx, g.data(), p.data(), sx.data(), max_step, step_tol, xp.data());
                if (!ls.ok) {
                    // A failed line search may only mean that the forward differences are too
                    // crude. The search then switches to central differences for good and retries
                    // from the same x; this happens at most once and does not count as an
                    // iteration.
                    if (!grad && !central) {
                        central = true;
                        gradient(x.data(), fx, g.data());
                        continue;
                    }
                    type = NUMLIB_WARNING, code = NUMLIB_MATH_NO_FURTHER_PROGRESS;
                    break;
                }
                ++itn;
                gradient(xp.data(), ls.fplus, gp.data());
                double relstep = 0;
                for (int j = 0; j < n; ++j) {
                    s[j] = xp[j] - x[j];
                    y[j] = gp[j] - g[j];
                    relstep = std::max(relstep, std::fabs(s[j]) / optim::typical(xp[j], sx[j]));
                }
                const double fold = fx;
                // The last argument tells the update how noisy the gradients are: eps for the
                // caller's, sqrt(eta) for differences. It must run before the swaps, while g and
                // gp are still the old and new gradients.
                hess.update(s.data(), y.data(), g.data(), gp.data(), grad ? eps : std::sqrt(eta));
                x.swap(xp);
                g.swap(gp);
                fx = ls.fplus;
                // Counts full-length steps in a row; one shorter step resets it. Five in a row are
                // taken below as a sign that f has no lower bound.
                consec = ls.max_taken ? consec + 1 : 0;
                // The order of the tests decides the report. A small gradient is success even if
                // the step was tiny too, and the iteration limit comes after the convergence
                // tests, so a solution found on the last allowed iteration still counts.
                if (relgrad(g.data(), x.data(), fx) <= grad_tol) break;
                if (relstep <= step_tol) {
                    type = NUMLIB_WARNING, code = NUMLIB_MATH_STEP_TOLERANCE;
                    break;
                }
                if (std::fabs(fx - fold) <= rel_tol * std::max(std::fabs(fx), fscale)) {
                    type = NUMLIB_WARNING, code = NUMLIB_MATH_REL_FCN_TOLERANCE;
                    break;
                }
                if (itn >= max_itn) {
                    type = NUMLIB_FATAL, code = NUMLIB_MATH_TOO_MANY_ITN;
                    break;
                }
                if (consec >= 5) {
                    type = NUMLIB_FATAL, code = NUMLIB_MATH_UNBOUNDED;
                    break;
                }
            }
        }
    } catch (const LimitReached &l) {
        // x, g and fx change only after all evaluations of a pass have succeeded, so they still
        // describe the last accepted point when the limit interrupts one.
        type = NUMLIB_FATAL;
        code = l.which == 0 ? NUMLIB_MATH_TOO_MANY_FCN_EVAL : NUMLIB_MATH_TOO_MANY_GRAD_EVAL;
    }
    T *out = optim::result_array<T>(user, n);
    optim::narrow(x.data(), n, out);
    if (fvalue) *fvalue = static_cast<T>(fx);
    // A function not finite where the search stops (undefined at the start,
    // say) leaves no minimum: the start is no answer.
    if (type != NUMLIB_FATAL && !std::isfinite(fx)) {
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_FALSE_CONVERGENCE,
              "The function is not finite at the point reached; no minimum was found.");
        // Clearing the code skips the switch below, so a warning noted earlier does not follow
        // this error.
        code = 0;
    }
    switch (code) {
    case 0: break;
    case NUMLIB_MATH_NO_FURTHER_PROGRESS:
        raise(h, type, code,
              "The last step failed to find a point below the current one: x may be an approximate minimiser, or the "
              "gradient is too inaccurate, or the step tolerance too large.");
        break;
    case NUMLIB_MATH_STEP_TOLERANCE:
        raise(h, type, code, "The scaled step is at most the step tolerance %g.", step_tol);
        break;
    case NUMLIB_MATH_REL_FCN_TOLERANCE:
        raise(h, type, code, "The relative change of the function is at most the relative function tolerance %g.",
              rel_tol);
        break;
    case NUMLIB_MATH_TOO_MANY_ITN: raise(h, type, code, "The largest number of iterations %d was reached.", max_itn); break;
    case NUMLIB_MATH_TOO_MANY_FCN_EVAL:
        raise(h, type, code, "The largest number of function evaluations %d was reached.", max_fcn);
        break;
    case NUMLIB_MATH_TOO_MANY_GRAD_EVAL:
        raise(h, type, code, "The largest number of gradient evaluations %d was reached.", max_grad);
        break;
    // Only NUMLIB_MATH_UNBOUNDED reaches the default. A new stopping code needs its own case or it
    // will be reported with this text.
    default:
        raise(h, type, code,
              "Five consecutive steps of the largest length were taken: the function may be unbounded below, or the "
              "largest step is too small.");
    }
    return optim::result_or_null(h, user, out);
}

}  // namespace

}  // namespace numlib

using numlib::Half;

// The argument after the parameter list, here b, is the last named parameter, from which the
// variable arguments start; ap in the call is the list opened by the macro. If a named parameter
// is added at the end, that argument must change with it.
NUMLIB_VARIADIC_ENTRY_NAN(Math, float, imsl_f_min_uncon, (float (*fcn)(float), float a, float b, ...), b,
                          static_cast<float>(numlib::min_uncon<float>("imsl_f_min_uncon", fcn, a, b, ap)))

NUMLIB_VARIADIC_ENTRY_NAN(Math, double, imsl_d_min_uncon, (double (*fcn)(double), double a, double b, ...), b,
                          numlib::min_uncon<double>("imsl_d_min_uncon", fcn, a, b, ap))

NUMLIB_VARIADIC_ENTRY_NAN(Math, float, imsl_f_min_uncon_deriv,
                          (float (*fcn)(float), float (*grad)(float), float a, float b, ...), b,
                          static_cast<float>(numlib::min_uncon_deriv<float>("imsl_f_min_uncon_deriv", fcn,
                                                                            grad, a, b, ap)))

NUMLIB_VARIADIC_ENTRY_NAN(Math, double, imsl_d_min_uncon_deriv,
                          (double (*fcn)(double), double (*grad)(double), double a, double b, ...), b,
                          numlib::min_uncon_deriv<double>("imsl_d_min_uncon_deriv", fcn, grad, a, b, ap))

NUMLIB_VARIADIC_ENTRY(Math, float *, imsl_f_min_uncon_multivar,
                      (float (*fcn)(int64_t, float *), int64_t n, ...), n,
                      numlib::min_uncon_multivar<float>("imsl_f_min_uncon_multivar", fcn, n, ap))

NUMLIB_VARIADIC_ENTRY(Math, double *, imsl_d_min_uncon_multivar,
                      (double (*fcn)(int64_t, double *), int64_t n, ...), n,
                      numlib::min_uncon_multivar<double>("imsl_d_min_uncon_multivar", fcn, n, ap))
