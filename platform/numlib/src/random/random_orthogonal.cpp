// Random orthogonal matrices: the QR factorisation of a matrix of normal
// deviates with R's diagonal signs moved into Q (Mezzadri 2007), by LAPACK.
// Random correlation matrices: Q diag(lambda) Q^T brought to unit diagonal
// by Givens rotations (Davies and Higham 2000, the stable form of Bendel
// and Mickey 1978).
#include <numlib/random.h>
#include <numlib/random_tables.h>

#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <new>
#include <vector>

#include "errors.hpp"
#include "options.hpp"
#include "random.hpp"
#include "random_entry.hpp"

namespace numlib {

namespace {

// Builds a random orthogonal matrix or, when eigenvalues are given, a random correlation matrix
// with those eigenvalues. The entry points at the end hand their variable arguments to orthogonal,
// which reads the options and checks them before a deviate is drawn. The orthogonal factor comes
// from haar or from the caller's array; correlation then forms the product and rotates its
// diagonal to 1. The arithmetic is in double for both element types and is narrowed in the last
// copy, so a rejected call writes nothing to the caller's result array.
constexpr Half kStat = Half::Stat;

// An n x n Haar orthogonal matrix by rows.
void haar(int n, std::vector<double>& q) {
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    q.assign(nn, 0);
    for (double& x : q) x = rnd::normal();
    std::vector<double> tau(static_cast<size_t>(n));
    std::vector<double> diag(static_cast<size_t>(n));
    // Row-major LAPACKE works on a transposed copy whose allocation can fail; a nonzero code is
    // thrown as bad_alloc.
    if (LAPACKE_dgeqrf(LAPACK_ROW_MAJOR, n, n, q.data(), n, tau.data()) != 0) throw std::bad_alloc();
    // R's diagonal must be saved now, because dorgqr overwrites q with the explicit factor Q.
    for (int j = 0; j < n; ++j) diag[static_cast<size_t>(j)] = q[static_cast<size_t>(j) * n + j];
    if (LAPACKE_dorgqr(LAPACK_ROW_MAJOR, n, n, n, q.data(), n, tau.data()) != 0) throw std::bad_alloc();
    // Column j is negated where R's diagonal was negative, as if R had a positive diagonal. That
    // makes the factorisation unique; without it the distribution of Q would depend on LAPACK's
    // sign convention.
    for (int j = 0; j < n; ++j)
        if (diag[static_cast<size_t>(j)] < 0)
            for (int i = 0; i < n; ++i) q[static_cast<size_t>(i) * n + j] = -q[static_cast<size_t>(i) * n + j];
}

// C = Q diag(lambda) Q^T, then rotations (i, j) with C_ii - 1 and C_jj - 1
// of opposite signs, each making C_ii exactly 1: at most n - 1 of them.
void correlation(int n, const std::vector<double>& q, const double* lambda, std::vector<double>& c) {
    const size_t un = static_cast<size_t>(n);
    c.assign(un * un, 0);
    // The lower triangle is summed and mirrored, so C starts exactly symmetric. Its trace is the
    // sum of lambda, which the caller has checked to be n within a tolerance.
    for (size_t i = 0; i < un; ++i)
        for (size_t j = 0; j <= i; ++j) {
            double s = 0;
            for (size_t k = 0; k < un; ++k) s += q[i * un + k] * lambda[k] * q[j * un + k];
            c[i * un + j] = c[j * un + i] = s;
        }
    auto at = [&](size_t i, size_t j) -> double& { return c[i * un + j]; };
    std::vector<bool> done(un, false);
    for (int step = 0; step + 1 < n; ++step) {
        size_t i = un, j = un;
        for (size_t k = 0; k < un && i == un; ++k)
            if (!done[k] && at(k, k) != 1) i = k;
        if (i == un) break;
        const bool below = at(i, i) < 1;
        // A rotation keeps the trace, so an entry below 1 has a partner above 1 among those left,
        // rounding aside. The strict comparisons also keep d - 1 from being zero in the division
        // below.
        for (size_t k = 0; k < un && j == un; ++k)
            if (k != i && !done[k] && (below ? at(k, k) > 1 : at(k, k) < 1)) j = k;
        if (j == un) break;  // what is left differs from 1 by rounding only
        const double a = at(i, i), d = at(j, j), b = at(i, j);
        const double root = std::sqrt(std::max(b * b - (a - 1) * (d - 1), 0.0));
        // Setting the new C_ii to 1 gives (d - 1)t^2 - 2bt + (a - 1) = 0. Since a - 1 and d - 1
        // differ in sign, the root is real, and giving it the sign of b avoids cancellation. With
        // a = 0.5, d = 1.5, b = 0: root = 0.5, t = 1, cs = sn = 0.7071, and C_ii becomes 0.25 +
        // 0.75 = 1.
        const double t = (b + std::copysign(root, b)) / (d - 1);
        const double cs = 1 / std::sqrt(1 + t * t), sn = cs * t;
        // The row pass and the column pass together form G C G^T. Both are needed to keep the
        // eigenvalues and the symmetry.
        for (size_t k = 0; k < un; ++k) {  // rows i and j
            const double x = at(i, k), y = at(j, k);
            at(i, k) = cs * x - sn * y;
            at(j, k) = sn * x + cs * y;
        }
        for (size_t k = 0; k < un; ++k) {  // columns i and j
            const double x = at(k, i), y = at(k, j);
            at(k, i) = cs * x - sn * y;
            at(k, j) = sn * x + cs * y;
        }
        // Rounding is removed from the finished entry. Later rotations pick rows not yet done, so
        // they leave this diagonal entry alone.
        at(i, i) = 1;
        done[i] = true;
    }
    // The entry that was never a pivot is set to 1 as well, and the two triangles, which the
    // rotations may have let drift apart by rounding, are averaged.
    for (size_t i = 0; i < un; ++i) {
        at(i, i) = 1;
        for (size_t j = 0; j < i; ++j) at(i, j) = at(j, i) = (at(i, j) + at(j, i)) / 2;
    }
}

template <class T>
T* orthogonal(const char* name, int64_t order, va_list ap) {
    static const OptionRule kRules[] = {{NUMLIB_OPT_RANDOM_RETURN_USER, "a"},
                                        {NUMLIB_OPT_RANDOM_EIGENVALUES, "a"},
                                        {NUMLIB_OPT_RANDOM_A_MATRIX, "a"}};
    OptionList list;
    list.read(kStat, name, 1, std::nullopt, ap, kRules);
    void* user = nullptr;
    const T *eig = nullptr, *given = nullptr;
    // The flags tell an option given with a null array, which is an error, from an option not
    // given.
    bool eig_set = false, given_set = false;
    for (const Option& x : list) {
        if (x.code == NUMLIB_OPT_RANDOM_RETURN_USER) user = x.v[0].a;
        if (x.code == NUMLIB_OPT_RANDOM_EIGENVALUES) eig = static_cast<const T*>(x.v[0].a), eig_set = true;
        if (x.code == NUMLIB_OPT_RANDOM_A_MATRIX) given = static_cast<const T*>(x.v[0].a), given_set = true;
    }
    const int32_t n = int32_arg(kStat, order, "the order of the matrix");
    if (n < 2) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_MATRIX_ORDER, "The order is %d; it must be at least 2.", n);
        return nullptr;
    }
    if (given_set && !eig_set) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_EIG_AND_A_MATRIX,
              "An orthogonal matrix is given without eigenvalues; it is used only for a correlation matrix.");
        return nullptr;
    }
    if ((eig_set && !eig) || (given_set && !given))
        terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "An option's array is a null pointer.");
    const size_t un = static_cast<size_t>(n);
    std::vector<double> lambda;
    if (eig) {
        lambda.assign(eig, eig + n);
        double sum = 0;
        bool all_equal = true;
        for (size_t k = 0; k < un; ++k) {
            // The negated comparison also catches NaN, which a plain lambda[k] <= 0 would let
            // through.
            if (!(lambda[k] > 0) || !std::isfinite(lambda[k])) {
                raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_EIGENVALUE_NOT_POS,
                      "Eigenvalue %zu is %g; every eigenvalue must be positive.", k + 1, lambda[k]);
                return nullptr;
            }
            sum += lambda[k];
            all_equal = all_equal && lambda[k] == lambda[0];
        }
        // The tolerance grows with n and follows the caller's type: for n = 3 it is about 6.7e-14
        // in double and 3.6e-5 in float.
        const double tol = 100 * n * std::numeric_limits<T>::epsilon();
        if (std::fabs(sum - n) > tol) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_BAD_EIG_SUM,
                  "The eigenvalues sum to %.17g; they must sum to the order %d (within %g).", sum, n, tol);
            return nullptr;
        }
        // Equal eigenvalues make Q diag(lambda) Q^T a multiple of the identity whatever Q is, so
        // nothing random would be left.
        if (all_equal) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_EIGS_NOT_DIFFERENT,
                  "The eigenvalues are all equal; at least two must differ.");
            return nullptr;
        }
    }
    std::vector<double> q;
    if (given) {
        q.assign(given, given + un * un);
        // The correlation matrix is only one if Q is orthogonal: QᵀQ = I
        // within 100·n·ε of the working type, every element finite.
        const double tol = 100.0 * n * std::numeric_limits<T>::epsilon();
        for (size_t k = 0; k < un * un; ++k)
            if (!std::isfinite(q[k]))
                terminal(kStat, NUMLIB_STAT_EIG_AND_A_MATRIX, "Element %zu of the given matrix is not finite.", k);
        // Columns i and j are multiplied for j <= i, which is enough because the product is
        // symmetric. The test is written as a negation so that a NaN from overflowing products
        // fails too.
        for (size_t i = 0; i < un; ++i)
            for (size_t j = 0; j <= i; ++j) {
                double s = 0;
                for (size_t k = 0; k < un; ++k) s += q[k * un + i] * q[k * un + j];
                const double off = std::fabs(s - (i == j ? 1.0 : 0.0));
                if (!(off <= tol))
                    terminal(kStat, NUMLIB_STAT_EIG_AND_A_MATRIX,
                             "The given matrix is not orthogonal: (QᵀQ)[%zu][%zu] is off by %g, more than %g.", i, j,
                             off, tol);
            }
    } else {
        haar(n, q);
    }
    std::vector<double> c;
    if (eig) correlation(n, q, lambda.data(), c);
    // Without eigenvalues the result is haar's matrix, since a given matrix was refused above in
    // that case.
    const std::vector<double>& result = eig ? c : q;
    T* out = rnd::output<T>(user, static_cast<int64_t>(un * un));
    for (size_t k = 0; k < un * un; ++k) out[k] = static_cast<T>(result[k]);
    return out;
}

}  // namespace

}  // namespace numlib

using namespace numlib;

// The va_list is started and ended in the entry itself, and the lambda borrows it by reference in
// between. NAME is also turned into text, so that orthogonal gets the public name; a null R* is
// the value passed for failure.
#define NUMLIB_ORTHOGONAL(R, NAME)                                                                      \
    extern "C" R* NAME(int64_t n, ...) {                                                                \
        va_list ap;                                                                                     \
        va_start(ap, n);                                                                                \
        R* r = run_entry(kStat, #NAME, static_cast<R*>(nullptr), [&] { return orthogonal<R>(#NAME, n, ap); }); \
        va_end(ap);                                                                                     \
        return r;                                                                                       \
    }
NUMLIB_ORTHOGONAL(float, imsls_f_random_orthogonal_matrix)
NUMLIB_ORTHOGONAL(double, imsls_d_random_orthogonal_matrix)
