// Square systems: LU with partial pivoting, Cholesky, and an unpivoted
// Cholesky for non-negative definite matrices. The caller's matrix (stored
// by rows) is, read by columns as LAPACK reads it, the transpose M of A; the
// factorizations work on M as it is, so A x = b is the transposed solve of M.
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "linsys_common.hpp"

namespace numlib::linsys {

namespace {

// The LU factor option takes two addresses, the factor and its pivot array; the Cholesky tables
// below take only one because no rows are exchanged.
const OptionRule kGenOptions[] = {
    {NUMLIB_LS_TRANSPOSE, ""},   {NUMLIB_LS_FACTOR_ONLY, ""},   {NUMLIB_LS_SOLVE_ONLY, ""},
    {NUMLIB_LS_FACTOR_USER, "aa"}, {NUMLIB_LS_INVERSE_USER, "a"}, {NUMLIB_LS_INVERSE_ONLY, ""},
    {NUMLIB_LS_RETURN_USER, "a"}, {NUMLIB_LS_CONDITION, "a"},
};
const OptionRule kPosdefRealOptions[] = {
    {NUMLIB_LS_FACTOR_ONLY, ""},  {NUMLIB_LS_SOLVE_ONLY, ""},  {NUMLIB_LS_FACTOR_USER, "a"},
    {NUMLIB_LS_INVERSE_USER, "a"}, {NUMLIB_LS_INVERSE_ONLY, ""}, {NUMLIB_LS_RETURN_USER, "a"},
    {NUMLIB_LS_CONDITION, "a"},
};
// The inverse options are absent here, which matches lin_sol_posdef compiling its inverse step for
// real types only. Adding them to this table alone would have no effect on that step.
const OptionRule kPosdefComplexOptions[] = {
    {NUMLIB_LS_FACTOR_ONLY, ""},   {NUMLIB_LS_SOLVE_ONLY, ""}, {NUMLIB_LS_FACTOR_USER, "a"},
    {NUMLIB_LS_RETURN_USER, "a"}, {NUMLIB_LS_CONDITION, "a"},
};
// This table has a tolerance for zero pivots in place of the condition option.
const OptionRule kNonnegOptions[] = {
    {NUMLIB_LS_FACTOR_ONLY, ""},  {NUMLIB_LS_SOLVE_ONLY, ""},  {NUMLIB_LS_FACTOR_USER, "a"},
    {NUMLIB_LS_INVERSE_USER, "a"}, {NUMLIB_LS_INVERSE_ONLY, ""}, {NUMLIB_LS_RETURN_USER, "a"},
    {NUMLIB_LS_NONNEG_TOL, "a"},
};

int order(int64_t n64, const char *entry) {
    const int32_t n = int32_arg(Half::Math, n64, entry);
    if (n < 1) terminal(Half::Math, NUMLIB_MATH_NEGATIVE_ORDER, "The order of the matrix is %d; it must be at least 1.", n);
    return n;
}

// The inputs every square entry checks before it computes.
template <class T>
void check_inputs(const Request &r, const T *a, const T *b, const char *entry) {
    // A solve-only call works from the given factor, so the matrix may be absent. The right-hand
    // side may be absent when only a factor or an inverse is wanted.
    if (!r.solve_only) need(a, entry, "matrix");
    if (!r.factor_only && !r.inverse_only) need(b, entry, "right-hand side");
}

// Where a factorization is formed: the caller's factor array (kept) or a
// buffer of our own, filled with a copy of A.
template <class T>
T *factor_copy(const Request &r, const T *a, std::unique_ptr<T[]> &own, std::size_t nn) {
    T *f;
    if (r.fac) {
        f = static_cast<T *>(r.fac);
    } else {
        // The buffer belongs to the caller's unique_ptr, which must therefore live as long as the
        // returned pointer is used.
        own = buffer<T>(nn);
        f = own.get();
    }
    assign(f, a, nn);
    return f;
}

// A given factorization with a zero on its diagonal: fatal SINGULAR_MATRIX.
template <class T>
bool singular_factor(const T *f, std::size_t n) {
    // Diagonal elements are n + 1 apart, at 0, 4 and 8 for n = 3. Only an exact zero is refused,
    // since a triangular solve would divide by it; a tiny pivot passes. The callers return null on
    // true.
    for (std::size_t k = 0; k < n; ++k)
        if (f[k * (n + 1)] == T(0)) {
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_SINGULAR_MATRIX,
                  "The given factorization is singular: diagonal element %zu is zero.", k);
            return true;
        }
    return false;
}

// Estimates the 1-norm of an n x n operator from products with it (apply)
// and with its conjugate transpose (apply_h), by LAPACK's lacn2.
template <class T, class F, class G>
real_t<T> estimate_norm1(int n, F &&apply, G &&apply_h) {
    using R = real_t<T>;
    std::vector<T> v(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n));
    std::vector<int> isgn(static_cast<std::size_t>(n));
    R est = 0;
    int kase = 0;
    int isave[3] = {0, 0, 0};
    // lacn2 works by reverse communication: it returns with kase 1 or 2 to ask for x to be
    // replaced by the operator or its conjugate transpose applied to x, and with kase 0 when est
    // is final. kase must be 0 on the first call, and v, isgn and isave must be left alone between
    // calls.
    do {
        lacn2(n, v.data(), x.data(), isgn.data(), &est, &kase, isave);
        if (kase == 1) apply(x.data());
        if (kase == 2) apply_h(x.data());
    } while (kase != 0);
    return est;
}

// ---- LU ----

template <class T>
T *lin_sol_gen(const char *entry, int64_t n64, T *a, T *b, va_list ap) {
    using R = real_t<T>;
    const int n = order(n64, entry);
    OptionList opts;
    opts.read(Half::Math, entry, 3, std::nullopt, ap, kGenOptions);
    const Request r = read_request(opts, entry);
    check_inputs(r, a, b, entry);
    const std::size_t N = static_cast<std::size_t>(n), NN = N * N;
    const bool want_inverse = r.inverse || r.inverse_only;
    // An inverse also brings a condition estimate, even if the caller gave no address for it.
    const bool want_cond = r.cond || want_inverse;
    auto ipiv = buffer<int>(N);
    std::unique_ptr<T[]> own;
    T *lu;
    R anorm = 0;
    if (r.solve_only) {
        lu = static_cast<T *>(r.fac);
        const int64_t *piv = static_cast<const int64_t *>(r.aux);
        for (int k = 0; k < n; ++k) {
            // The caller's pivots count from 0, LAPACK's from 1. Step k can only exchange row k
            // with itself or a later row, so other values are refused before they are used as
            // indices into x. For n = 3, pivots (2, 1, 2) pass and become (3, 2, 3).
            if (piv[k] < k || piv[k] >= n)
                terminal(Half::Math, NUMLIB_MATH_BAD_SOLVE_FACTOR,
                         "Pivot %d of the given factorization is %lld; it must lie in %d to %d.", k,
                         static_cast<long long>(piv[k]), k, n - 1);
            ipiv[static_cast<std::size_t>(k)] = static_cast<int>(piv[k]) + 1;
        }
        if (singular_factor(lu, N)) return nullptr;
        // A is not read in a solve-only call, so its norm is estimated from the factors. The
        // wanted |M|_inf equals the 1-norm of M^H, which is why the first operator is M^H and the
        // second M. Each product applies its rightmost factor first, so the order of the calls
        // matters.
        if (want_cond)
            anorm = estimate_norm1<T>(
                n,
                [&](T *x) {  // M^H x = U^H L^H P^T x
                    laswp(n, x, ipiv.get(), 1);
                    trmv(CblasLower, CblasConjTrans, CblasUnit, n, lu, x);
                    trmv(CblasUpper, CblasConjTrans, CblasNonUnit, n, lu, x);
                },
                [&](T *x) {  // M x = P L U x
                    trmv(CblasUpper, CblasNoTrans, CblasNonUnit, n, lu, x);
                    trmv(CblasLower, CblasNoTrans, CblasUnit, n, lu, x);
                    laswp(n, x, ipiv.get(), -1);
                });
    } else {
        lu = factor_copy(r, a, own, NN);
        // This must precede getrf, which overwrites the matrix with its factors.
        if (want_cond) anorm = lange('I', n, n, lu);  // |M|_inf = |A|_1
        const int info = getrf(n, lu, ipiv.get());
        if (info > 0) {
            // LAPACK counts pivots from 1 and the message from 0, so info = 3 is reported as pivot
            // 2.
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_SINGULAR_MATRIX,
                  "The matrix is singular: pivot %d of its LU factorization is zero.", info - 1);
            return nullptr;
        }
        if (r.factor) {
            int64_t *piv = static_cast<int64_t *>(r.aux);
            // Turns LAPACK's pivots back to counting from 0, the reverse of the solve-only
            // conversion, so that a later solve-only call can take these arrays as they are.
            for (std::size_t k = 0; k < N; ++k) piv[k] = ipiv[k] - 1;
        }
    }
    if (want_cond) {
        R rc = 0;
        // The norm type must agree with how anorm was formed. The infinity-norm condition of M is
        // the 1-norm condition of A.
        gecon('I', n, lu, anorm, &rc);
        report_condition(rc, r.cond);
    }
    Result<T> handed;
    if (want_inverse) {
        // getri's inverse of M, read by rows, is the inverse of A.
        T *inv = user_or(r.inverse, handed, NN);
        // getri replaces the factors with the inverse, so it works on a copy; lu is still needed
        // if a solve follows.
        assign(inv, lu, NN);
        T q = 0;
        // A work length of -1 only asks for the best workspace size, which comes back in q; the
        // inverse is formed by the second call.
        getri(n, inv, ipiv.get(), &q, -1);
        const int lw = std::max(1, static_cast<int>(std::real(q)));
        auto w = buffer<T>(static_cast<std::size_t>(lw));
        getri(n, inv, ipiv.get(), w.get(), lw);
    }
    // handed holds an inverse only if user_or had to allocate one. That happens only in an
    // inverse-only call, which ends here, so nothing is left in it when a solve follows.
    if (r.factor_only || r.inverse_only) return handed.release();
    Result<T> xr;
    T *x = user_or(r.x, xr, N);
    assign(x, b, N);
    // A is M^T, so A^H is conj(M), and conj(M) x = b is the same as M conj(x) = conj(b).
    // Conjugating before and after lets the plain solve do the work.
    if (is_complex_v<T> && r.transpose) {  // A^H x = b: conj(M) x = b
        conjugate(x, N);
        getrs('N', n, lu, ipiv.get(), x);
        conjugate(x, N);
    } else {
        // A x = b needs M^T, hence 'T' without transposing and 'N' with it. For complex data 'T'
        // must not become 'C', which would solve with conj(A).
        getrs(r.transpose ? 'N' : 'T', n, lu, ipiv.get(), x);
    }
    return xr.get() ? xr.release() : x;
}

// ---- Cholesky ----

// Zeros the strict upper triangle of an n x n column-major matrix.
template <class T>
void zero_upper(int n, T *l) {
    // Starts at column 1, because column 0 has nothing above its diagonal.
    const std::size_t N = static_cast<std::size_t>(n);
    for (std::size_t j = 1; j < N; ++j)
        for (std::size_t i = 0; i < j; ++i) l[i + j * N] = T(0);
}

// Fills the strict upper triangle from the lower (Hermitian).
template <class T>
void mirror_lower(int n, T *s) {
    const std::size_t N = static_cast<std::size_t>(n);
    for (std::size_t j = 1; j < N; ++j)
        for (std::size_t i = 0; i < j; ++i) s[i + j * N] = conj(s[j + i * N]);
}

// Factors M = L L^H, with L in the lower triangle by columns. That is the upper triangle of A by
// rows, so it is A's upper triangle that is used, whereas the symmetric eigenvalue entries use the
// lower. A given factor must have the same layout.
template <class T>
T *lin_sol_posdef(const char *entry, int64_t n64, T *a, T *b, va_list ap) {
    using R = real_t<T>;
    const int n = order(n64, entry);
    OptionList opts;
    if constexpr (is_complex_v<T>)
        opts.read(Half::Math, entry, 3, std::nullopt, ap, kPosdefComplexOptions);
    else
        opts.read(Half::Math, entry, 3, std::nullopt, ap, kPosdefRealOptions);
    const Request r = read_request(opts, entry);
    check_inputs(r, a, b, entry);
    const std::size_t N = static_cast<std::size_t>(n), NN = N * N;
    const bool want_inverse = r.inverse || r.inverse_only;
    const bool want_cond = r.cond || want_inverse;
    std::unique_ptr<T[]> own;
    T *l;
    R anorm = 0;
    if (r.solve_only) {
        l = static_cast<T *>(r.fac);
        if (singular_factor(l, N)) return nullptr;
        if (want_cond) {
            // M is Hermitian, so one product serves as both the operator and its conjugate
            // transpose, and its 1-norm and infinity-norm are equal. L^H must be applied before L.
            auto apply = [&](T *x) {  // M x = L L^H x
                trmv(CblasLower, CblasConjTrans, CblasNonUnit, n, l, x);
                trmv(CblasLower, CblasNoTrans, CblasNonUnit, n, l, x);
            };
            anorm = estimate_norm1<T>(n, apply, apply);
        }
    } else {
        l = factor_copy(r, a, own, NN);
        // Taken before potrf, which overwrites the triangle with L.
        if (want_cond) anorm = lanhe(n, l);
        const int info = potrf(n, l);
        if (info > 0) {
            // Here info is the order of a minor and already counts from 1, so it is printed
            // unchanged.
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_NONPOSITIVE_MATRIX,
                  "The matrix is not positive definite: its leading minor of order %d is not positive.", info);
            return nullptr;
        }
        // potrf leaves the elements of the copy above the diagonal in place. They are cleared only
        // for a factor that the caller keeps, since the steps below work on the lower triangle
        // alone.
        if (r.factor) zero_upper(n, l);
    }
    if (want_cond) {
        R rc = 0;
        pocon(n, l, anorm, &rc);
        report_condition(rc, r.cond);
    }
    Result<T> handed;
    if constexpr (!is_complex_v<T>) {
        if (want_inverse) {
            T *inv = user_or(r.inverse, handed, NN);
            // potri turns L into the inverse in place and fills only the lower triangle. It
            // therefore gets a copy, as potrs still needs L, and the other half is mirrored
            // afterwards.
            assign(inv, l, NN);
            potri(n, inv);
            mirror_lower(n, inv);
        }
    }
    if (r.factor_only || r.inverse_only) return handed.release();
    Result<T> xr;
    T *x = user_or(r.x, xr, N);
    assign(x, b, N);
    conjugate(x, N);  // A = conj(M): M conj(x) = conj(b)
    potrs(n, l, x);
    conjugate(x, N);
    return xr.get() ? xr.release() : x;
}

// ---- non-negative definite ----

// Solves L L^T x = b in place, setting the components of zero pivots to 0.
template <class T>
void nonneg_solve(int n, const T *l, T *x) {
    const std::size_t N = static_cast<std::size_t>(n);
    // Forward step, L y = b. For A with rows (4, 2) and (2, 1), L has columns (2, 1) and (0, 0).
    // With b = (4, 2), y0 = 4 / 2 = 2, and y1 has a zero pivot, so it becomes 0 and nothing is
    // divided by zero.
    for (std::size_t i = 0; i < N; ++i) {
        T s = x[i];
        for (std::size_t k = 0; k < i; ++k) s -= l[i + k * N] * x[k];
        const T d = l[i + i * N];
        x[i] = d == T(0) ? T(0) : s / d;
    }
    // Back step, L^T x = y, reading column i of L below the diagonal as row i of L^T. In the same
    // example x1 = 0 and x0 = 2 / 2 = 1, and A (1, 0) is indeed (4, 2). The test i-- > 0 runs the
    // unsigned index from N - 1 down to 0 without wrapping round.
    for (std::size_t i = N; i-- > 0;) {
        T s = x[i];
        for (std::size_t k = i + 1; k < N; ++k) s -= l[k + i * N] * x[k];
        const T d = l[i + i * N];
        x[i] = d == T(0) ? T(0) : s / d;
    }
}

// Unlike lin_sol_posdef, this accepts a singular matrix: a pivot that is zero within the tolerance
// drops its column and the work goes on. The factor is therefore computed here instead of by
// potrf, which stops at such a pivot.
template <class T>
T *lin_sol_nonnegdef(const char *entry, int64_t n64, T *a, T *b, va_list ap) {
    const int n = order(n64, entry);
    OptionList opts;
    opts.read(Half::Math, entry, 3, std::nullopt, ap, kNonnegOptions);
    const Request r = read_request(opts, entry);
    check_inputs(r, a, b, entry);
    const T tol = tolerance<T>(r.tol, T(100) * eps<T>());
    const std::size_t N = static_cast<std::size_t>(n), NN = N * N;
    std::unique_ptr<T[]> own;
    T *l;
    if (r.solve_only) {
        // No check for zeros on the diagonal here: they are valid in this kind of factor and
        // nonneg_solve handles them.
        l = static_cast<T *>(r.fac);
    } else {
        l = factor_copy(r, a, own, NN);
        // Left-looking Cholesky of the lower triangle; a column whose pivot is
        // at or below tol times its diagonal is dependent and set to zero.
        for (int j = 0; j < n; ++j) {
            const std::size_t J = static_cast<std::size_t>(j);
            T *col = l + J + J * N;
            // Keeps the original diagonal element, which the update below overwrites. Both tests
            // measure the pivot against it, so the result does not depend on the scale of the row.
            const T scale = std::fabs(*col);
            // Subtracts from column j, from the diagonal down, the part explained by columns 0 to
            // j - 1. The vector is row j of L, hence its stride of n. Column 0 has nothing before
            // it.
            if (j > 0) {
                if constexpr (std::is_same_v<T, float>)
                    cblas_sgemv(CblasColMajor, CblasNoTrans, n - j, j, -1.0f, l + J, n, l + J, n, 1.0f, col, 1);
                else
                    cblas_dgemv(CblasColMajor, CblasNoTrans, n - j, j, -1.0, l + J, n, l + J, n, 1.0, col, 1);
            }
            const T d = *col;
            // With a diagonal of 4 and tol = 0.001, a pivot below -0.004 is fatal, one from -0.004
            // to 0.004 counts as zero, and a larger one is used.
            if (d < -tol * scale) {
                raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_NOT_NONNEG_DEFINITE,
                      "The matrix is not non-negative definite: pivot %d is %g, below minus the tolerance %g times "
                      "its diagonal %g.",
                      j, static_cast<double>(d), static_cast<double>(tol), static_cast<double>(scale));
                return nullptr;
            }
            if (d <= tol * scale) {
                // The whole column is cleared, not just the pivot, so it adds nothing to later
                // columns. For rows (4, 2) and (2, 1), column 0 becomes (2, 1), and column 1 then
                // has pivot 1 - 1 * 1 = 0 and is cleared.
                for (std::size_t i = J; i < N; ++i) l[i + J * N] = 0;
            } else {
                const T s = std::sqrt(d);
                col[0] = s;
                for (std::size_t i = J + 1; i < N; ++i) l[i + J * N] /= s;
            }
        }
        zero_upper(n, l);
    }
    Result<T> handed;
    if (r.inverse || r.inverse_only) {
        T *inv = user_or(r.inverse, handed, NN);
        // Solves for one column of the identity at a time. If pivot k is zero, row k and column k
        // of the result are zero: rows (4, 2) and (2, 1) give (0.25, 0) and (0, 0). The result is
        // symmetric, so storing it by columns also suits a caller who reads by rows.
        for (std::size_t j = 0; j < N; ++j) {
            T *c = inv + j * N;
            for (std::size_t i = 0; i < N; ++i) c[i] = i == j ? T(1) : T(0);
            nonneg_solve(n, l, c);
        }
    }
    if (r.factor_only || r.inverse_only) return handed.release();
    Result<T> xr;
    T *x = user_or(r.x, xr, N);
    assign(x, b, N);
    nonneg_solve(n, l, x);
    return xr.get() ? xr.release() : x;
}

}  // namespace

}  // namespace numlib::linsys

using namespace numlib;
using namespace numlib::linsys;

// Has the same shape as the eigenvalue entries, with a single element type for both the matrices
// and the returned pointer. The body uses ap inside run_entry, so va_end must stay after that
// call.
#define NUMLIB_SQUARE_ENTRY(name, T, CT, body)                                                  \
    extern "C" CT *name(int64_t n, CT *a, CT *b, ...) {                                          \
        va_list ap;                                                                              \
        va_start(ap, b);                                                                         \
        T *r = run_entry<T *>(Half::Math, #name, nullptr, [&] {                                  \
            return body<T>(#name, n, reinterpret_cast<T *>(a), reinterpret_cast<T *>(b), ap);   \
        });                                                                                      \
        va_end(ap);                                                                              \
        return reinterpret_cast<CT *>(r);                                                        \
    }

// T selects the arithmetic and CT is the type seen by C callers. The non-negative definite solver
// is instantiated for real types only, as its matrix-vector step has just a float and a double
// form.
NUMLIB_SQUARE_ENTRY(imsl_f_lin_sol_gen, float, float, lin_sol_gen)
NUMLIB_SQUARE_ENTRY(imsl_d_lin_sol_gen, double, double, lin_sol_gen)
NUMLIB_SQUARE_ENTRY(imsl_c_lin_sol_gen, cf, numlib_complex, lin_sol_gen)
NUMLIB_SQUARE_ENTRY(imsl_z_lin_sol_gen, cd, numlib_d_complex, lin_sol_gen)
NUMLIB_SQUARE_ENTRY(imsl_f_lin_sol_posdef, float, float, lin_sol_posdef)
NUMLIB_SQUARE_ENTRY(imsl_d_lin_sol_posdef, double, double, lin_sol_posdef)
NUMLIB_SQUARE_ENTRY(imsl_c_lin_sol_posdef, cf, numlib_complex, lin_sol_posdef)
NUMLIB_SQUARE_ENTRY(imsl_z_lin_sol_posdef, cd, numlib_d_complex, lin_sol_posdef)
NUMLIB_SQUARE_ENTRY(imsl_f_lin_sol_nonnegdef, float, float, lin_sol_nonnegdef)
NUMLIB_SQUARE_ENTRY(imsl_d_lin_sol_nonnegdef, double, double, lin_sol_nonnegdef)
