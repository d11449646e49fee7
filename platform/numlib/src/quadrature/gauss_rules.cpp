// Gauss, Gauss-Radau and Gauss-Lobatto rules by Golub and Welsch: nodes as
// the eigenvalues of the Jacobi matrix of the weight's three-term
// recurrence (LAPACK dsterf), weights from the normalized recurrence at each
// node, so no n-by-n matrix is formed. Fixed points by Golub's modification
// of the last row (1973).
#include <cmath>
#include <cstdarg>
#include <limits>
#include <vector>

#include <lapacke.h>

#include <numlib/quadrature.h>

#include "errors.hpp"
#include "options.hpp"

namespace numlib {

namespace {

// Each letter stands for one argument, here the address of a T; the weights with an empty string
// take no parameters.
const OptionRule kGaussOptions[] = {
    {NUMLIB_OPT_CHEBYSHEV_FIRST, ""},  {NUMLIB_OPT_CHEBYSHEV_SECOND, ""}, {NUMLIB_OPT_HERMITE, ""},
    {NUMLIB_OPT_COSH, ""},             {NUMLIB_OPT_JACOBI, "aa"},         {NUMLIB_OPT_GEN_LAGUERRE, "a"},
    {NUMLIB_OPT_FIXED_POINT, "a"},     {NUMLIB_OPT_TWO_FIXED_POINTS, "aa"},
};

// Monic recurrence p_{k+1} = (x - a_k) p_k - b_k p_{k-1} of weight `kind`:
// a_k for k >= 0, b_k for k >= 1; mu0 the weight's integral.
struct Recurrence {
    // Set by gauss_rule: 1 Legendre (the default), 2 and 3 Chebyshev of the first and second kind,
    // 4 Hermite, 5 Jacobi, 6 generalized Laguerre, 7 the cosh weight.
    int kind;
    // Jacobi uses both, generalized Laguerre only alpha; gauss_rule requires those in use to be
    // above -1 before calling a, b or mu0.
    double alpha, beta;
    double a(int64_t k) const {
        const double kk = static_cast<double>(k);
        switch (kind) {
        case 5: {
            const double s = alpha + beta;
            // The general formula is 0/0 here when alpha + beta = 0; the common factor s is
            // cancelled beforehand.
            if (k == 0) return (beta - alpha) / (s + 2);
            return (beta * beta - alpha * alpha) / ((2 * kk + s) * (2 * kk + s + 2));
        }
        case 6: return 2 * kk + alpha + 1;
        // The other weights are symmetric about 0, so their diagonal is zero.
        default: return 0;
        }
    }
    double b(int64_t k) const {
        const double kk = static_cast<double>(k);
        switch (kind) {
        case 1: return kk * kk / (4 * kk * kk - 1);
        case 2: return k == 1 ? 0.5 : 0.25;
        case 3: return 0.25;
        case 4: return kk / 2;
        case 5: {
            const double s = alpha + beta;
            // As with a(0), a factor is cancelled: 1 + s would give 0/0 at alpha = beta = -0.5.
            // This form then yields 4 * 0.25 / (1 * 1 * 2) = 0.5, the same as kind 2.
            if (k == 1) return 4 * (1 + alpha) * (1 + beta) / ((2 + s) * (2 + s) * (3 + s));
            const double t = 2 * kk + s;
            return 4 * kk * (kk + alpha) * (kk + beta) * (kk + s) / (t * t * (t + 1) * (t - 1));
        }
        case 6: return kk * (kk + alpha);
        case 7: return (kk * M_PI / 2) * (kk * M_PI / 2);
        default: return 0;
        }
    }
    double mu0() const {
        switch (kind) {
        case 1: return 2;
        case 2: return M_PI;
        case 3: return M_PI / 2;
        case 4: return std::sqrt(M_PI);
        case 5:
            // Summing logarithms keeps large gamma values from overflowing before they are
            // divided; alpha = beta = 0 gives 2, the Legendre value.
            return std::exp((alpha + beta + 1) * std::log(2.0) + std::lgamma(alpha + 1) + std::lgamma(beta + 1) -
                            std::lgamma(alpha + beta + 2));
        case 6: return std::tgamma(alpha + 1);
        default: return M_PI;
        }
    }
};

// p_{m}(x) and p_{m-1}(x) of the monic recurrence, scaled by a common
// positive factor (the ratio is what the modification needs).
void monic_pair(const Recurrence &r, int64_t m, double x, double &pm, double &pm1) {
    // Starts from p_{-1} = 0 and p_0 = 1, so m = 0 returns the pair 1 and 0.
    double p0 = 0, p1 = 1;
    for (int64_t k = 0; k < m; ++k) {
        const double p2 = (x - r.a(k)) * p1 - (k > 0 ? r.b(k) * p0 : 0.0);
        p0 = p1;
        p1 = p2;
        const double big = std::max(std::fabs(p0), std::fabs(p1));
        // Both values shrink together, which prevents overflow at high degree and leaves their
        // ratio unchanged.
        if (big > 1e150) {
            p0 *= 1e-150;
            p1 *= 1e-150;
        }
    }
    pm = p1;
    pm1 = p0;
}

// Picks the recurrence, checks the fixed points against its support, adjusts the last row for
// them, takes the eigenvalues as nodes and computes the weights node by node. Either output array
// may be null and is then skipped.
template <class T>
void gauss_rule(const char *entry, int64_t n, T *weights, T *points, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kGaussOptions);
    // Without a weight option the rule is Legendre. Each weight option overwrites the whole of r,
    // so a later one in the list replaces an earlier one.
    Recurrence r{1, 0, 0};
    int nfix = 0;
    double fixed[2] = {0, 0};
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_CHEBYSHEV_FIRST: r = {2, 0, 0}; break;
        case NUMLIB_OPT_CHEBYSHEV_SECOND: r = {3, 0, 0}; break;
        case NUMLIB_OPT_HERMITE: r = {4, 0, 0}; break;
        case NUMLIB_OPT_COSH: r = {7, 0, 0}; break;
        case NUMLIB_OPT_JACOBI:
            r = {5, static_cast<double>(*static_cast<const T *>(o.v[0].a)),
                 static_cast<double>(*static_cast<const T *>(o.v[1].a))};
            break;
        case NUMLIB_OPT_GEN_LAGUERRE: r = {6, static_cast<double>(*static_cast<const T *>(o.v[0].a)), 0}; break;
        case NUMLIB_OPT_FIXED_POINT:
            nfix = 1;
            fixed[0] = static_cast<double>(*static_cast<const T *>(o.v[0].a));
            break;
        case NUMLIB_OPT_TWO_FIXED_POINTS:
            nfix = 2;
            fixed[0] = static_cast<double>(*static_cast<const T *>(o.v[0].a));
            fixed[1] = static_cast<double>(*static_cast<const T *>(o.v[1].a));
            break;
        }
    }
    if (n < 1)
        terminal(h, NUMLIB_MATH_NUM_QUADRATURE_POINTS, "The number of points is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    // At least one node must stay free; this also ensures that the last row changed below has a
    // row before it.
    if (nfix >= n)
        terminal(h, NUMLIB_MATH_NEED_MORE_QUAD_POINTS,
                 "With %d fixed points the rule needs more than %lld points.", nfix, static_cast<long long>(n));
    if ((r.kind == 5 || r.kind == 6) && !(r.alpha > -1))
        terminal(h, NUMLIB_MATH_WEIGHT_FCN_PARAMETER, "Alpha is %g; it must be greater than -1.", r.alpha);
    if (r.kind == 5 && !(r.beta > -1))
        terminal(h, NUMLIB_MATH_WEIGHT_FCN_PARAMETER, "Beta is %g; it must be greater than -1.", r.beta);
    if (nfix > 0 && (r.kind == 4 || r.kind == 7))
        terminal(h, NUMLIB_MATH_NO_FIXED_POINTS_ALLOWED,
                 "Weight function %d is supported on the whole real line; it takes no fixed points.", r.kind);
    if (nfix == 2 && r.kind == 6)
        terminal(h, NUMLIB_MATH_NFIX_CANNOT_EQUAL_TWO,
                 "The generalized Laguerre weight takes at most one fixed point.");
    // The open support: (-1, 1), or (0, inf) for the Laguerre weight.
    const double lo = r.kind == 6 ? 0.0 : -1.0, hi = r.kind == 6 ? std::numeric_limits<double>::infinity() : 1.0;
    // An endpoint counts as outside, as Radau and Lobatto rules need; a NaN counts as inside and
    // is refused.
    const auto inside = [&](double x) { return !(x <= lo || x >= hi); };
    if (nfix >= 1 && inside(fixed[0]))
        terminal(h, NUMLIB_MATH_A_MUST_BE_OUTSIDE_INTERVAL,
                 "The fixed point %g lies inside the weight's interval; it must be outside it or at its end.",
                 fixed[0]);
    if (nfix == 2) {
        if (inside(fixed[1]))
            terminal(h, NUMLIB_MATH_B_MUST_BE_OUTSIDE_INTERVAL,
                     "The fixed point %g lies inside the weight's interval; it must be outside it or at its end.",
                     fixed[1]);
        // Both points are known to be outside by now, so comparing each with lo alone tells its
        // side.
        if ((fixed[0] <= lo) == (fixed[1] <= lo))
            terminal(h, NUMLIB_MATH_A_AND_B_ON_OPPOSITE_SIDES,
                     "The fixed points %g and %g lie on one side of the interval; they must be on opposite sides.",
                     fixed[0], fixed[1]);
    }
    const size_t nn = static_cast<size_t>(n);
    // Jacobi matrix: diagonal d, off-diagonal sqrt(b) in e.
    std::vector<double> d(nn), e(nn), bb(nn);
    for (size_t k = 0; k < nn; ++k) d[k] = r.a(static_cast<int64_t>(k));
    for (size_t k = 1; k < nn; ++k) bb[k] = r.b(static_cast<int64_t>(k));
    if (nfix == 1) {
        // a_{n-1} chosen so that the fixed point is a zero of p_n.
        double pm, pm1;
        monic_pair(r, n - 1, fixed[0], pm, pm1);
        // Solves (x - a) p_{n-1} = b p_{n-2} for a at the fixed point. p_{n-1} is not 0 there,
        // since its zeros lie inside the open support. Legendre with n = 2 and -1 fixed gives a =
        // -1 + 1/3 = -2/3, and the nodes are -1 and 1/3.
        d[nn - 1] = fixed[0] - bb[nn - 1] * pm1 / pm;
    } else if (nfix == 2) {
        // a_{n-1} and b_{n-1} from the two conditions p_n(x) = 0 at both points.
        double pa, pa1, pb, pb1;
        monic_pair(r, n - 1, fixed[0], pa, pa1);
        monic_pair(r, n - 1, fixed[1], pb, pb1);
        // (x - a) p_{n-1}(x) - b p_{n-2}(x) = 0 at x = fixed[0], fixed[1].
        const double det = pa * pb1 - pb * pa1;
        // Cramer's rule for a p_{n-1} + b p_{n-2} = x p_{n-1} at the two points; the scale of each
        // pair cancels against det. Legendre with n = 3 and -1, 1 fixed has det = 4/3, a = 0 and b
        // = 2/3, which gives the nodes -1, 0, 1.
        const double ra = fixed[0] * pa, rb = fixed[1] * pb;
        d[nn - 1] = (ra * pb1 - rb * pa1) / det;
        bb[nn - 1] = (pa * rb - pb * ra) / det;
    }
    // e[k - 1] couples rows k - 1 and k, so the last entry of e stays 0 and bb[0] is not used.
    for (size_t k = 1; k < nn; ++k) e[k - 1] = std::sqrt(bb[k]);
    // dsterf overwrites both its arrays, so it works on copies: the weights below still need d and
    // e. For n = 1 the diagonal entry itself is the node.
    std::vector<double> x(d);
    if (nn > 1) {
        std::vector<double> ework(e.begin(), e.end() - 1);
        if (LAPACKE_dsterf(static_cast<lapack_int>(n), x.data(), ework.data()) != 0)
            terminal(h, NUMLIB_MATH_NO_CONVERGE_100_ITERATIONS, "The eigenvalues of the Jacobi matrix did not converge.");
    }
    if (nfix >= 1) {
        // The fixed points are nodes exactly.
        size_t best = 0;
        for (size_t i = 1; i < nn; ++i)
            if (std::fabs(x[i] - fixed[0]) < std::fabs(x[best] - fixed[0])) best = i;
        // The eigenvalue nearest to the fixed point differs from it by rounding only; replacing it
        // before the weights are computed makes them match the exact node.
        x[best] = fixed[0];
        if (nfix == 2) {
            best = 0;
            for (size_t i = 1; i < nn; ++i)
                if (std::fabs(x[i] - fixed[1]) < std::fabs(x[best] - fixed[1])) best = i;
            x[best] = fixed[1];
        }
    }
    const double mu0 = r.mu0();
    std::vector<double> inv_e(nn);
    // The divisors are the same at each node, so they are inverted once.
    for (size_t k = 0; k + 1 < nn; ++k) inv_e[k] = 1 / e[k];
    for (size_t i = 0; i < nn; ++i) {
        if (points) points[i] = static_cast<T>(x[i]);
        if (!weights) continue;
        // sum of the squares of the normalized polynomials q_0 = 1, ...
        double q0 = 0, q1 = 1, sum = 1, scale = 0;  // sum * 2^scale
        for (size_t k = 0; k + 1 < nn; ++k) {
            // Dividing by e[k] normalizes the next polynomial, and the weight is mu0 over the sum
            // of squares. For two-point Legendre at x = 0.577, e[0] is also 0.577, so q_1 = 1, the
            // sum is 2 and the weight 2 / 2 = 1.
            const double q2 = ((x[i] - d[k]) * q1 - (k > 0 ? e[k - 1] * q0 : 0.0)) * inv_e[k];
            q0 = q1;
            q1 = q2;
            sum += q1 * q1;
            // The true sum is sum times 10^scale. The polynomials shrink by 1e-100 so that their
            // squares shrink by 1e-200 like the sum.
            if (sum > 1e200) {
                sum *= 1e-200;
                q0 *= 1e-100;
                q1 *= 1e-100;
                scale += 200;
            }
        }
        // A node far out may have a weight below the smallest number of T, which is then stored as
        // 0.
        weights[i] = static_cast<T>(scale > 0 ? mu0 / sum * std::pow(10.0, -scale) : mu0 / sum);
    }
}

}  // namespace

}  // namespace numlib

// The lambda returns a dummy 0 because the results go into the caller's arrays; ap stays open
// until run_entry is back. Option addresses must point to floats here.
extern "C" void imsl_f_gauss_quad_rule(int64_t n, float weights[], float points[], ...) {
    va_list ap;
    va_start(ap, points);
    numlib::run_entry(numlib::Half::Math, "imsl_f_gauss_quad_rule", 0, [&] {
        numlib::gauss_rule<float>("imsl_f_gauss_quad_rule", n, weights, points, ap);
        return 0;
    });
    va_end(ap);
}

// The same in double: the option addresses must point to doubles, as gauss_rule reads them as T.
extern "C" void imsl_d_gauss_quad_rule(int64_t n, double weights[], double points[], ...) {
    va_list ap;
    va_start(ap, points);
    numlib::run_entry(numlib::Half::Math, "imsl_d_gauss_quad_rule", 0, [&] {
        numlib::gauss_rule<double>("imsl_d_gauss_quad_rule", n, weights, points, ap);
        return 0;
    });
    va_end(ap);
}
