// Krylov solvers with the operator known only through a callback:
// preconditioned conjugate gradients (Saad, Iterative Methods for Sparse
// Linear Systems, 2nd ed., Alg. 9.1) and restarted GMRES preconditioned on
// the right (Alg. 9.5) with modified Gram-Schmidt (Alg. 6.9) or Householder
// reflections (Walker 1988). Both iterate in double from x = 0 and stop when
// ||b - A x|| <= tol ||b||.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <vector>

#include <numlib/iterative.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Each letter matches the member of o.v[0] that the solvers read for that code: "a" for a data
// pointer, "p" for a routine. A rule changed here must change the matching read in read_common or
// conjugate_gradients.
const OptionRule kCgOptions[] = {
    {NUMLIB_OPT_JACOBI, "a"},  {NUMLIB_OPT_RETURN_USER, "a"}, {NUMLIB_OPT_MAX_ITER, "a"},
    {NUMLIB_OPT_PRECOND, "p"}, {NUMLIB_OPT_REL_ERR, "a"},
};

const OptionRule kGmresOptions[] = {
    {NUMLIB_OPT_RETURN_USER, "a"}, {NUMLIB_OPT_MAX_ITER, "a"},   {NUMLIB_OPT_PRECOND, "p"},
    {NUMLIB_OPT_KDMAX, "i"},       {NUMLIB_OPT_HOUSEHOLDER, ""}, {NUMLIB_OPT_GMRES_TOL, "a"},
};

// Restart cycles that lower the residual norm by less than this (relative)
// have stagnated.
constexpr double kStagnation = 1e-10;

// The loop runs over a.size(), so b must be at least as long as a.
double dot(const std::vector<double> &a, const std::vector<double> &b) {
    double s = 0;
    for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
    return s;
}

double norm2(const std::vector<double> &a) {
    // Scaled, so that no square overflows or underflows.
    double scale = 0;
    for (double v : a) scale = std::max(scale, std::fabs(v));
    // An all-zero vector returns here, before the division by scale, and an infinite entry makes
    // the result infinity.
    if (scale == 0 || !std::isfinite(scale)) return scale;
    double s = 0;
    for (double v : a) {
        const double t = v / scale;
        s += t * t;
    }
    // For {3e200, 4e200} scale is 4e200, the scaled squares sum to 0.5625 + 1 = 1.5625 and the
    // result is 4e200 * 1.25 = 5e200, although 4e200 squared would overflow.
    return scale * std::sqrt(s);
}

// Calls of the user's routines in the working type T: every call gets a
// scratch copy of its input, which the solver does not read afterwards.
template <class T>
struct Routine {
    void (*fn)(T *, T *);
    int64_t n;
    const char *what;  // "operator" or "preconditioner", for messages
    std::vector<T> in, out;
    Routine(void (*f)(T *, T *), int64_t size, const char *name)
        : fn(f), n(size), what(name), in(static_cast<std::size_t>(size)), out(static_cast<std::size_t>(size)) {}
    // Runs the routine on x and stores the result in y, both of length n. y is assigned only after
    // every element of out has passed the finite test, so a rejected result never reaches the
    // solver's vectors.
    void apply(const std::vector<double> &x, std::vector<double> &y) {
        for (std::size_t i = 0; i < x.size(); ++i) in[i] = static_cast<T>(x[i]);
        // Clearing out keeps the previous call's result from showing through in elements that the
        // routine leaves unset.
        std::fill(out.begin(), out.end(), T(0));
        call_user([&] { fn(in.data(), out.data()); });
        // A NaN or an infinity would steer the Krylov steps and the stopping
        // test: the solve ends before anything is written.
        for (std::size_t i = 0; i < y.size(); ++i)
            if (!std::isfinite(static_cast<double>(out[i])))
                terminal(Half::Math, NUMLIB_MATH_NAN_NOT_ALLOWED,
                         "The %s routine returned %s in element %zu of its result; every value must be finite.", what,
                         std::isnan(static_cast<double>(out[i])) ? "NaN" : "an infinity", i);
        for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<double>(out[i]);
    }
};

// What every solver reads from its options.
template <class T>
struct Common {
    // Stays null when no array is supplied, and output_array then hands out a block instead.
    T *user = nullptr;
    // Both input and output: read_common takes the limit from it and Output::write stores the
    // count there. Null tells the solvers that no limit was given, so they set their own default.
    int64_t *iterations = nullptr;
    void (*precond)(T *, T *) = nullptr;
    // The default depends on the working type: about 3.5e-4 for float and 1.5e-8 for double.
    double tol = std::sqrt(static_cast<double>(std::numeric_limits<T>::epsilon()));
    int64_t max_iter = 0;
};

// Handles one option, and each solver calls it for every option in its list. Codes it does not
// know pass through untouched, and a repeated code overwrites the earlier value. The tolerance has
// a different code in each solver, hence tol_code.
template <class T>
void read_common(Half h, const Option &o, Common<T> &c, int64_t tol_code) {
    if (o.code == NUMLIB_OPT_RETURN_USER) c.user = static_cast<T *>(o.v[0].a);
    if (o.code == NUMLIB_OPT_MAX_ITER) {
        c.iterations = static_cast<int64_t *>(o.v[0].a);
        if (!c.iterations) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The iteration count is a null pointer.");
        // The limit has to be copied now, because the same location receives the iteration count
        // at the end.
        c.max_iter = *c.iterations;
        if (c.max_iter < 1)
            terminal(h, NUMLIB_MATH_BAD_MAX_ITERATIONS, "The maximum number of iterations is %lld; it must be at least 1.",
                     static_cast<long long>(c.max_iter));
    }
    if (o.code == NUMLIB_OPT_PRECOND) c.precond = reinterpret_cast<void (*)(T *, T *)>(o.v[0].p);
    if (o.code == tol_code) {
        const T *t = static_cast<const T *>(o.v[0].a);
        if (!t) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The tolerance is a null pointer.");
        c.tol = static_cast<double>(*t);
        // Written as a negated comparison so that a NaN tolerance is rejected too. Zero is allowed
        // and makes the solver go on until the residual is exactly zero, another stop applies or
        // the limit is reached.
        if (!(c.tol >= 0))
            terminal(h, NUMLIB_MATH_TOL_OUT_OF_RANGE, "The tolerance is %g; it must be at least 0.", c.tol);
    }
}

// The solution array and the count, written before any condition is raised.
// A handed-out block goes back unless the entry returns it.
template <class T>
struct Output {
    T *x = nullptr;
    bool handed = false;
    bool kept = false;
    Output() = default;
    // The destructor gives the block back, so a copy would give the same block back twice.
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;
    ~Output() {
        if (handed && !kept) take_back(x);
    }
    // The result: a handed-out block only when no fatal error is held.
    T *result(Half h) {
        // kept stays false on this path, so the destructor takes the block back and the caller
        // gets null. A user's own array is returned even after a fatal error, holding the last
        // iterate.
        if (handed && failed(h)) return nullptr;
        kept = true;
        return x;
    }
    // Narrows the double iterate to T. The solvers call this once, after their loop, so the
    // caller's array and count keep their old contents during the iteration.
    void write(const std::vector<double> &v, int64_t count, int64_t *iterations) {
        for (std::size_t i = 0; i < v.size(); ++i) x[i] = static_cast<T>(v[i]);
        if (iterations) *iterations = count;
    }
};

// Must run before n is cast to an unsigned size: a negative order would turn into a huge vector
// length.
template <class T>
void check_size(Half h, int64_t n, void *amultp, const T *b) {
    if (n < 1) terminal(h, NUMLIB_MATH_NEGATIVE_ORDER, "The order of the system is %lld; it must be at least 1.",
                        static_cast<long long>(n));
    if (!amultp) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The operator routine is a null pointer.");
    if (!b) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The right-hand side is a null pointer.");
}

// Chooses where the solution goes. Only a block obtained here is marked handed, which keeps the
// destructor from ever taking back the user's array.
template <class T>
T *output_array(Output<T> &out, T *user, int64_t n) {
    if (user) {
        out.x = user;
    } else {
        out.x = static_cast<T *>(hand_out(static_cast<std::size_t>(n) * sizeof(T)));
        out.handed = true;
    }
    return out.x;
}

// Conjugate gradients for a positive definite operator. Options and arguments are checked before
// any output block is requested. The loop then records its outcome in failure instead of raising
// at once, so that the iterate and count are written first. Loss of definiteness and a singular
// preconditioner are fatal, while reaching the limit is only a warning.
template <class T>
T *conjugate_gradients(const char *entry, int64_t n, void (*amultp)(T *, T *), T *b, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kCgOptions);
    Common<T> c;
    const T *jacobi = nullptr;
    for (const Option &o : opts) {
        read_common(h, o, c, NUMLIB_OPT_REL_ERR);
        if (o.code == NUMLIB_OPT_JACOBI) jacobi = static_cast<const T *>(o.v[0].a);
    }
    check_size(h, n, reinterpret_cast<void *>(amultp), b);
    // The square root takes over only above n = 1000000; n = 4000000, for example, allows 2000
    // iterations.
    if (!c.iterations) c.max_iter = std::max<int64_t>(1000, static_cast<int64_t>(std::sqrt(static_cast<double>(n))));
    const std::size_t un = static_cast<std::size_t>(n);
    std::vector<double> diag;
    // A preconditioner routine takes precedence: the Jacobi diagonal is then neither checked nor
    // used, and diag stays empty.
    if (jacobi && !c.precond) {
        // One sign throughout and no zero: M = diag(d) is definite.
        int sign = 0;
        diag.resize(un);
        for (std::size_t i = 0; i < un; ++i) {
            const double d = static_cast<double>(jacobi[i]);
            const int s = d > 0 ? 1 : d < 0 ? -1 : 0;
            if (s == 0 || (sign != 0 && s != sign))
                terminal(h, NUMLIB_MATH_BAD_JACOBI_PRECONDITION,
                         "The Jacobi diagonal has %s at element %zu; it must have no zero and one sign.",
                         s == 0 ? "a zero" : "a change of sign", i);
            sign = s;
            diag[i] = d;
        }
    }

    Output<T> out;
    output_array(out, c.user, n);
    Routine<T> op(amultp, n, "operator");
    // amultp only fills the slot when there is no preconditioner; the lambda below tests c.precond
    // first, so pre is not applied in that case.
    Routine<T> pre(c.precond ? c.precond : amultp, n, "preconditioner");
    std::vector<double> x(un, 0.0), r(un), z(un), p(un), w(un);
    for (std::size_t i = 0; i < un; ++i) r[i] = static_cast<double>(b[i]);
    const double bnorm = norm2(r);
    // Fixed for the whole solve. With b = 0 the loop is skipped, and the result is x = 0 with a
    // count of 0.
    const double goal = c.tol * bnorm;
    int64_t count = 0;
    // Solves M z = r by the user's routine, by the Jacobi diagonal, or with M = I. A non-empty
    // diag is what marks the Jacobi case.
    auto precondition = [&] {
        if (c.precond)
            pre.apply(r, z);
        else if (!diag.empty())
            for (std::size_t i = 0; i < un; ++i) z[i] = r[i] / diag[i];
        else
            z = r;
    };
    int failure = 0;  // 1 A not definite, 2 M not definite, 3 M singular, 4 limit
    double rnorm = bnorm;
    if (bnorm > 0 && rnorm > goal) {
        precondition();
        double rz = dot(r, z);
        // Tested before the sign of rz, because z = 0 also gives rz = 0 and would otherwise be
        // reported as an indefinite preconditioner.
        if (norm2(z) == 0)
            failure = 3;
        else if (!(rz > 0))
            failure = 2;
        p = z;
        while (!failure) {
            // The limit is tested before the operator is applied, so the last permitted step still
            // gets its convergence test below and can end the loop without a warning.
            if (count >= c.max_iter) {
                failure = 4;
                break;
            }
            op.apply(p, w);
            ++count;
            const double pap = dot(p, w);
            // The negated test catches NaN as well as zero and negative curvature. Leaving before
            // the update keeps x at the last good iterate, and p and w stay unchanged for the
            // message that recomputes p'Ap.
            if (!(pap > 0)) {
                failure = 1;
                break;
            }
            // For the 1 by 1 system 4x = 8: r = z = p = 8, rz = 64, w = 32 and pap = 256, so alpha
            // = 0.25, x becomes 2 and r becomes 0.
            const double alpha = rz / pap;
            for (std::size_t i = 0; i < un; ++i) {
                x[i] += alpha * p[i];
                // The residual follows from w, which is already known, so one operator call per
                // iteration serves both the step and the stopping test.
                r[i] -= alpha * w[i];
            }
            rnorm = norm2(r);
            if (rnorm <= goal) break;
            precondition();
            const double rz_new = dot(r, z);
            if (norm2(z) == 0) {
                failure = 3;
                break;
            }
            if (!(rz_new > 0)) {
                failure = 2;
                break;
            }
            // beta needs the old rz, so rz may be replaced only after this line. The new p is then
            // conjugate to the previous directions with respect to A.
            const double beta = rz_new / rz;
            rz = rz_new;
            for (std::size_t i = 0; i < un; ++i) p[i] = z[i] + beta * p[i];
        }
    }
    // Has to come before the switch, so that a raised condition still leaves the iterate and count
    // with the caller.
    out.write(x, count, c.iterations);
    switch (failure) {
    case 1:
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_NOT_POSITIVE_DEFINITE_A,
              "The operator is not positive definite: p'Ap = %g at iteration %lld.", dot(p, w),
              static_cast<long long>(count));
        break;
    case 2:
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_NOT_POSITIVE_DEFINITE_M,
              "The preconditioner is not positive definite: r'z is not positive after %lld iterations.",
              static_cast<long long>(count));
        break;
    case 3:
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_SINGULAR_M_MATRIX,
              "The preconditioner is singular: it gave z = 0 for a nonzero residual after %lld iterations.",
              static_cast<long long>(count));
        break;
    case 4:
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_NO_CONVERGENCE,
              "No convergence after %lld iterations: the relative residual is %g, the tolerance %g.",
              static_cast<long long>(count), bnorm > 0 ? rnorm / bnorm : 0.0, c.tol);
        break;
    default:
        break;
    }
    return out.result(h);
}

// Householder reflection P = I - 2 u u' (u of unit length, zero before k)
// taking w[k..] to alpha e_k; u empty when w[k..] is already 0.
void apply_reflection(const std::vector<double> &u, std::vector<double> &w, std::size_t k) {
    // An empty u stands for the identity, the form make_reflection leaves when there was nothing
    // to eliminate.
    if (u.empty()) return;
    double s = 0;
    for (std::size_t i = k; i < w.size(); ++i) s += u[i] * w[i];
    s *= 2;
    for (std::size_t i = k; i < w.size(); ++i) w[i] -= s * u[i];
}

// Builds the unit vector u for position k, overwrites w with its reflected form and returns alpha,
// the new w[k]. Entries before k are untouched. For w = (3, 4) and k = 0, sigma is 5, alpha is -5,
// u is (8, 4) / sqrt(80) and w becomes (-5, 0).
double make_reflection(std::vector<double> &w, std::size_t k, std::vector<double> &u) {
    std::vector<double> tail(w.begin() + static_cast<std::ptrdiff_t>(k), w.end());
    const double sigma = norm2(tail);
    u.clear();
    if (sigma == 0) return 0;
    // alpha takes the sign opposite to w[k], so that w[k] - alpha adds magnitudes instead of
    // cancelling digits.
    const double alpha = w[k] > 0 ? -sigma : sigma;
    u.assign(w.size(), 0.0);
    for (std::size_t i = k; i < w.size(); ++i) u[i] = w[i];
    u[k] -= alpha;
    const double un = norm2(u);
    for (std::size_t i = k; i < w.size(); ++i) u[i] /= un;
    w[k] = alpha;
    for (std::size_t i = k + 1; i < w.size(); ++i) w[i] = 0;
    return alpha;
}

// Restarted GMRES. Each cycle builds up to m basis vectors, reduces the small least-squares
// problem with rotations as the columns arrive, updates x and then recomputes the residual. Both
// ways of failing are warnings, so the last iterate is still returned.
template <class T>
T *gmres(const char *entry, int64_t n, void (*amultp)(T *, T *), T *b, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kGmresOptions);
    Common<T> c;
    int64_t kdmax = -1;
    bool householder = false;
    for (const Option &o : opts) {
        read_common(h, o, c, NUMLIB_OPT_GMRES_TOL);
        if (o.code == NUMLIB_OPT_KDMAX) {
            kdmax = o.v[0].i;
            if (kdmax < 1)
                terminal(h, NUMLIB_MATH_BAD_KDMAX, "The Krylov subspace dimension is %lld; it must be at least 1.",
                         static_cast<long long>(kdmax));
        }
        if (o.code == NUMLIB_OPT_HOUSEHOLDER) householder = true;
    }
    check_size(h, n, reinterpret_cast<void *>(amultp), b);
    if (!c.iterations) c.max_iter = 50000;
    // A supplied value is at least 1, so a negative kdmax means the option was absent.
    if (kdmax < 0) kdmax = 20;
    const std::size_t un = static_cast<std::size_t>(n);
    // A Krylov space cannot have more than n dimensions, so a larger kdmax would only waste
    // storage.
    const std::size_t m = static_cast<std::size_t>(std::min<int64_t>(kdmax, n));

    Output<T> out;
    output_array(out, c.user, n);
    Routine<T> op(amultp, n, "operator");
    Routine<T> pre(c.precond ? c.precond : amultp, n, "preconditioner");
    auto precondition = [&](const std::vector<double> &v, std::vector<double> &z) {
        if (c.precond)
            pre.apply(v, z);
        else
            z = v;
    };
    // t has two uses: it holds the current basis vector while a cycle runs, and the combined
    // correction once the cycle is over.
    std::vector<double> x(un, 0.0), r(un), w(un), z(un), t(un);
    for (std::size_t i = 0; i < un; ++i) r[i] = static_cast<double>(b[i]);
    const double bnorm = norm2(r);
    const double goal = c.tol * bnorm;
    std::vector<std::vector<double>> basis(m + 1);  // V (Gram-Schmidt) or u (Householder)
    // H is stored by rows with m columns, and its extra row holds the subdiagonal entry of the
    // last column. g needs m + 1 entries for the same reason.
    std::vector<double> H((m + 1) * m), cs(m), sn(m), g(m + 1), y(m);
    auto Hat = [&](std::size_t i, std::size_t j) -> double & { return H[i * m + j]; };
    int64_t count = 0;
    int failure = 0;  // 1 stagnation, 2 limit
    double rnorm = bnorm;
    while (rnorm > goal) {
        if (count >= c.max_iter) {
            failure = 2;
            break;
        }
        const double start = rnorm;
        std::fill(g.begin(), g.end(), 0.0);
        // Columns left from a longer earlier cycle would otherwise enter hmax and distort the
        // pivot threshold.
        std::fill(H.begin(), H.end(), 0.0);
        if (householder) {
            w = r;
            // The reflection maps r to alpha e_0, so g[0] is the residual norm with either sign.
            // The sign is carried through g and y and must not be dropped.
            g[0] = make_reflection(w, 0, basis[0]);
        } else {
            basis[0].resize(un);
            for (std::size_t i = 0; i < un; ++i) basis[0][i] = r[i] / rnorm;
            g[0] = rnorm;
        }
        std::size_t k = 0;
        // The iteration limit can cut a cycle short; the k columns finished by then still give an
        // update of x.
        for (std::size_t j = 0; j < m && count < c.max_iter; ++j) {
            std::vector<double> &v = t;
            if (householder) {
                std::fill(v.begin(), v.end(), 0.0);
                v[j] = 1;
                // Forms v = P_0 P_1 ... P_j e_j, so the reflections are applied from j down to 0.
                // Counting down with i-- > 0 ends correctly for an unsigned index.
                for (std::size_t i = j + 1; i-- > 0;) apply_reflection(basis[i], v, i);
            } else {
                v = basis[j];
            }
            precondition(v, z);
            op.apply(z, w);
            ++count;
            if (householder) {
                // Applies the reflections in the opposite order, P_0 first, which expresses w in
                // the basis built so far. Entries 0 to j are then the new column of H.
                for (std::size_t i = 0; i <= j; ++i) apply_reflection(basis[i], w, i);
                double alpha = 0;
                // At j + 1 = n nothing is left to eliminate: alpha stays 0, and that zero
                // subdiagonal ends the cycle.
                if (j + 1 < un) alpha = make_reflection(w, j + 1, basis[j + 1]);
                for (std::size_t i = 0; i <= j; ++i) Hat(i, j) = w[i];
                Hat(j + 1, j) = alpha;
            } else {
                for (std::size_t i = 0; i <= j; ++i) {
                    // The coefficient comes from w after the earlier projections have been
                    // subtracted, which is what makes this the modified form. Computing all
                    // coefficients first would lose orthogonality sooner.
                    const double hij = dot(w, basis[i]);
                    Hat(i, j) = hij;
                    for (std::size_t l = 0; l < un; ++l) w[l] -= hij * basis[i][l];
                }
                const double hn = norm2(w);
                Hat(j + 1, j) = hn;
                basis[j + 1].assign(un, 0.0);
                // hn = 0 means the space is exhausted. The zero vector is not used, because bb ==
                // 0 ends the cycle below.
                if (hn > 0)
                    for (std::size_t l = 0; l < un; ++l) basis[j + 1][l] = w[l] / hn;
            }
            // Givens rotations keep H upper triangular and g its right side.
            for (std::size_t i = 0; i < j; ++i) {
                // Both values are copied first, because the second assignment needs the entry that
                // the first one overwrites.
                const double a = Hat(i, j), bb = Hat(i + 1, j);
                Hat(i, j) = cs[i] * a + sn[i] * bb;
                Hat(i + 1, j) = -sn[i] * a + cs[i] * bb;
            }
            const double a = Hat(j, j), bb = Hat(j + 1, j);
            // The new rotation clears the subdiagonal entry. With a = 3, bb = 4 and g[j] = 10, rho
            // is 5, cs 0.6 and sn 0.8, so g[j] becomes 6 and g[j + 1] becomes -8.
            const double rho = std::hypot(a, bb);
            cs[j] = rho == 0 ? 1 : a / rho;
            sn[j] = rho == 0 ? 0 : bb / rho;
            Hat(j, j) = rho;
            Hat(j + 1, j) = 0;
            // Must precede the update of g[j], whose old value it uses.
            g[j + 1] = -sn[j] * g[j];
            g[j] = cs[j] * g[j];
            k = j + 1;
            // Since the preconditioner acts on the right, |g[j + 1]| estimates the norm of the
            // unpreconditioned residual and can be compared with goal without forming x.
            if (std::fabs(g[j + 1]) <= goal || bb == 0) break;
        }
        // y solves the triangle; a pivot at rounding level (a singular
        // operator) drops its term.
        double hmax = 0;
        for (double v : H) hmax = std::max(hmax, std::fabs(v));
        // About 1.4e-14 times the largest entry of H. The comparison below is strict, so a zero
        // pivot is dropped even when H is entirely zero.
        const double tiny = hmax * 64 * std::numeric_limits<double>::epsilon();
        for (std::size_t i = k; i-- > 0;) {
            double s = g[i];
            for (std::size_t l = i + 1; l < k; ++l) s -= Hat(i, l) * y[l];
            y[i] = std::fabs(Hat(i, i)) > tiny ? s / Hat(i, i) : 0;
        }
        if (householder) {
            std::fill(t.begin(), t.end(), 0.0);
            // Accumulates V y from the inside out, as P_0(y_0 e_0 + P_1(y_1 e_1 + ...)), so the
            // basis vectors need not be stored or rebuilt.
            for (std::size_t i = k; i-- > 0;) {
                t[i] += y[i];
                apply_reflection(basis[i], t, i);
            }
        } else {
            std::fill(t.begin(), t.end(), 0.0);
            for (std::size_t i = 0; i < k; ++i)
                for (std::size_t l = 0; l < un; ++l) t[l] += y[i] * basis[i][l];
        }
        // The cycle worked with A M^-1, so the combination must pass through the preconditioner
        // before it is added to x.
        precondition(t, z);
        for (std::size_t l = 0; l < un; ++l) x[l] += z[l];
        // The true residual, for the test and the next cycle.
        op.apply(x, w);
        for (std::size_t l = 0; l < un; ++l) r[l] = static_cast<double>(b[l]) - w[l];
        rnorm = norm2(r);
        if (rnorm <= goal) break;
        // Compares with the residual at the start of this cycle. The negated form also stops on
        // NaN. It comes after the goal test, so a converged cycle is never reported as stagnant.
        if (!(rnorm < start * (1 - kStagnation))) {
            failure = 1;
            break;
        }
    }
    out.write(x, count, c.iterations);
    if (failure == 1)
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_GMRES_STAGNATION,
              "GMRES stagnated after %lld iterations: a restart cycle left the relative residual at %g, the tolerance "
              "%g.",
              static_cast<long long>(count), bnorm > 0 ? rnorm / bnorm : 0.0, c.tol);
    if (failure == 2)
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_NO_CONVERGENCE,
              "No convergence after %lld iterations: the relative residual is %g, the tolerance %g.",
              static_cast<long long>(count), bnorm > 0 ? rnorm / bnorm : 0.0, c.tol);
    return out.result(h);
}

// Runs the solver body inside run_entry under the Math half, with T naming the pointer type of the
// result.
template <class T, class F>
T *run_solver(const char *name, F &&body) {
    return run_entry(Half::Math, name, static_cast<T *>(nullptr), [&]() -> T * {
        T *x = body();
        return x;
    });
}

}  // namespace

}  // namespace numlib

// Defines one C entry point. The argument list is started after b, the last named parameter, and
// the lambda captures it by reference, so the options are consumed between va_start and va_end.
#define NUMLIB_ITER_ENTRY(T, name, solver)                                                      \
    extern "C" T *name(int64_t n, void (*amultp)(T *, T *), T *b, ...) {                         \
        va_list ap;                                                                            \
        va_start(ap, b);                                                                       \
        T *r = numlib::run_solver<T>(#name, [&] { return numlib::solver<T>(#name, n, amultp, b, ap); }); \
        va_end(ap);                                                                            \
        return r;                                                                              \
    }

// The float and double entries share one solver template: T sets the type of the arrays, callbacks
// and default tolerance, while the iteration itself stays in double.
NUMLIB_ITER_ENTRY(float, imsl_f_lin_sol_def_cg, conjugate_gradients)
NUMLIB_ITER_ENTRY(double, imsl_d_lin_sol_def_cg, conjugate_gradients)
NUMLIB_ITER_ENTRY(float, imsl_f_lin_sol_gen_min_residual, gmres)
NUMLIB_ITER_ENTRY(double, imsl_d_lin_sol_gen_min_residual, gmres)
