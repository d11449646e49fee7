// Band linear systems over LAPACK: gbtrf/gbtf2, gbtrs, gbcon for general
// band matrices, pbtrf, pbtrs, pbcon for Hermitian positive definite ones.
// The callers' band arrays (stored by rows) are LAPACK's band arrays
// transposed; only positions inside the matrix are copied either way, so
// the others may hold anything.
#include <numlib/band.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "linsys_common.hpp"

extern "C" {
// The unblocked band LU, which LAPACKE does not wrap.
void sgbtf2_(const int *m, const int *n, const int *kl, const int *ku, float *ab, const int *ldab, int *ipiv, int *info);
// Called by the Fortran convention: each argument goes by address, and the outcome comes back in
// info instead of a return value.
void dgbtf2_(const int *m, const int *n, const int *kl, const int *ku, double *ab, const int *ldab, int *ipiv,
             int *info);
void cgbtf2_(const int *m, const int *n, const int *kl, const int *ku, std::complex<float> *ab, const int *ldab,
             int *ipiv, int *info);
void zgbtf2_(const int *m, const int *n, const int *kl, const int *ku, std::complex<double> *ab, const int *ldab,
             int *ipiv, int *info);
}

namespace numlib::band {

namespace {

using namespace numlib::linsys;

// The general factor takes two addresses, the factor and its pivots. The block size exists for
// real matrices alone, so it stays 0 for complex ones, which are therefore factored by the
// unblocked routine.
const OptionRule kGenRealOptions[] = {
    {NUMLIB_LS_TRANSPOSE, ""},   {NUMLIB_LS_FACTOR_ONLY, ""}, {NUMLIB_LS_SOLVE_ONLY, ""},
    {NUMLIB_LS_FACTOR_USER, "aa"}, {NUMLIB_LS_RETURN_USER, "a"}, {NUMLIB_LS_CONDITION, "a"},
    {NUMLIB_LS_BLOCK_SIZE, "i"},
};
const OptionRule kGenComplexOptions[] = {
    {NUMLIB_LS_TRANSPOSE, ""},   {NUMLIB_LS_FACTOR_ONLY, ""}, {NUMLIB_LS_SOLVE_ONLY, ""},
    {NUMLIB_LS_FACTOR_USER, "aa"}, {NUMLIB_LS_RETURN_USER, "a"}, {NUMLIB_LS_CONDITION, "a"},
};
// A Cholesky factorization has no pivots, so the factor is a single address. There is no transpose
// option.
const OptionRule kPosdefOptions[] = {
    {NUMLIB_LS_FACTOR_ONLY, ""}, {NUMLIB_LS_SOLVE_ONLY, ""}, {NUMLIB_LS_FACTOR_USER, "a"},
    {NUMLIB_LS_RETURN_USER, "a"}, {NUMLIB_LS_CONDITION, "a"},
};

// ---- LAPACK by element type ----

template <class T>
int gbtrf(int n, int kl, int ku, T *ab, int ld, int *p, bool blocked) {
    // Needed by the unblocked routines alone; the blocked ones return their status directly.
    // Either way 0 means success and a positive value names the zero pivot, counted from 1.
    int info = 0;
    if (blocked) {
        if constexpr (std::is_same_v<T, float>) return LAPACKE_sgbtrf_work(kCol, n, n, kl, ku, ab, ld, p);
        if constexpr (std::is_same_v<T, double>) return LAPACKE_dgbtrf_work(kCol, n, n, kl, ku, ab, ld, p);
        if constexpr (std::is_same_v<T, cf>) return LAPACKE_cgbtrf_work(kCol, n, n, kl, ku, ab, ld, p);
        if constexpr (std::is_same_v<T, cd>) return LAPACKE_zgbtrf_work(kCol, n, n, kl, ku, ab, ld, p);
    }
    if constexpr (std::is_same_v<T, float>) sgbtf2_(&n, &n, &kl, &ku, ab, &ld, p, &info);
    if constexpr (std::is_same_v<T, double>) dgbtf2_(&n, &n, &kl, &ku, ab, &ld, p, &info);
    if constexpr (std::is_same_v<T, cf>) cgbtf2_(&n, &n, &kl, &ku, ab, &ld, p, &info);
    if constexpr (std::is_same_v<T, cd>) zgbtf2_(&n, &n, &kl, &ku, ab, &ld, p, &info);
    return info;
}

template <class T>
int gbtrs(char t, int n, int kl, int ku, const T *ab, int ld, const int *p, T *x) {
    // One right-hand side, solved in place: x holds b on entry and the solution on return. For
    // complex types 'T' is the plain transpose, without conjugation.
    if constexpr (std::is_same_v<T, float>) return LAPACKE_sgbtrs_work(kCol, t, n, kl, ku, 1, ab, ld, p, x, n);
    if constexpr (std::is_same_v<T, double>) return LAPACKE_dgbtrs_work(kCol, t, n, kl, ku, 1, ab, ld, p, x, n);
    if constexpr (std::is_same_v<T, cf>) return LAPACKE_cgbtrs_work(kCol, t, n, kl, ku, 1, ab, ld, p, x, n);
    if constexpr (std::is_same_v<T, cd>) return LAPACKE_zgbtrs_work(kCol, t, n, kl, ku, 1, ab, ld, p, x, n);
}

template <class T>
int gbcon(int n, int kl, int ku, const T *ab, int ld, const int *p, real_t<T> anorm, real_t<T> *rc) {
    using R = real_t<T>;
    const std::size_t N = static_cast<std::size_t>(n);
    // The real routines need 3n reals and n integers, the complex ones 2n complex and n real
    // elements. All three buffers are sized to serve either kind, and each call uses two of them.
    auto iw = buffer<int>(N);
    auto rw = buffer<R>(3 * N);
    auto w = buffer<T>(2 * N);
    // '1' asks for the 1-norm condition number, so anorm must be the largest column sum of the
    // matrix as it was before factoring.
    if constexpr (std::is_same_v<T, float>)
        return LAPACKE_sgbcon_work(kCol, '1', n, kl, ku, ab, ld, p, anorm, rc, rw.get(), iw.get());
    if constexpr (std::is_same_v<T, double>)
        return LAPACKE_dgbcon_work(kCol, '1', n, kl, ku, ab, ld, p, anorm, rc, rw.get(), iw.get());
    if constexpr (std::is_same_v<T, cf>)
        return LAPACKE_cgbcon_work(kCol, '1', n, kl, ku, ab, ld, p, anorm, rc, w.get(), rw.get());
    if constexpr (std::is_same_v<T, cd>)
        return LAPACKE_zgbcon_work(kCol, '1', n, kl, ku, ab, ld, p, anorm, rc, w.get(), rw.get());
}

template <class T>
int pbtrf(int n, int kd, T *ab) {
    // 'U' selects the upper triangle, held in kd + 1 rows with the diagonal in the last one. The
    // solve and the condition estimate must use the same letter and leading dimension, or they
    // would misread the factor.
    if constexpr (std::is_same_v<T, float>) return LAPACKE_spbtrf_work(kCol, 'U', n, kd, ab, kd + 1);
    if constexpr (std::is_same_v<T, double>) return LAPACKE_dpbtrf_work(kCol, 'U', n, kd, ab, kd + 1);
    if constexpr (std::is_same_v<T, cf>) return LAPACKE_cpbtrf_work(kCol, 'U', n, kd, ab, kd + 1);
    if constexpr (std::is_same_v<T, cd>) return LAPACKE_zpbtrf_work(kCol, 'U', n, kd, ab, kd + 1);
}

template <class T>
int pbtrs(int n, int kd, const T *ab, T *x) {
    if constexpr (std::is_same_v<T, float>) return LAPACKE_spbtrs_work(kCol, 'U', n, kd, 1, ab, kd + 1, x, n);
    if constexpr (std::is_same_v<T, double>) return LAPACKE_dpbtrs_work(kCol, 'U', n, kd, 1, ab, kd + 1, x, n);
    if constexpr (std::is_same_v<T, cf>) return LAPACKE_cpbtrs_work(kCol, 'U', n, kd, 1, ab, kd + 1, x, n);
    if constexpr (std::is_same_v<T, cd>) return LAPACKE_zpbtrs_work(kCol, 'U', n, kd, 1, ab, kd + 1, x, n);
}

template <class T>
int pbcon(int n, int kd, const T *ab, real_t<T> anorm, real_t<T> *rc) {
    using R = real_t<T>;
    const std::size_t N = static_cast<std::size_t>(n);
    // The same workspace sizes as in gbcon, again shared between the real and complex routines.
    auto iw = buffer<int>(N);
    auto rw = buffer<R>(3 * N);
    auto w = buffer<T>(2 * N);
    if constexpr (std::is_same_v<T, float>)
        return LAPACKE_spbcon_work(kCol, 'U', n, kd, ab, kd + 1, anorm, rc, rw.get(), iw.get());
    if constexpr (std::is_same_v<T, double>)
        return LAPACKE_dpbcon_work(kCol, 'U', n, kd, ab, kd + 1, anorm, rc, rw.get(), iw.get());
    if constexpr (std::is_same_v<T, cf>)
        return LAPACKE_cpbcon_work(kCol, 'U', n, kd, ab, kd + 1, anorm, rc, w.get(), rw.get());
    if constexpr (std::is_same_v<T, cd>)
        return LAPACKE_zpbcon_work(kCol, 'U', n, kd, ab, kd + 1, anorm, rc, w.get(), rw.get());
}

// ---- shared pieces ----

int order(int64_t n64, const char *entry) {
    // LAPACK is called with int sizes here, so the 64-bit order is narrowed by int32_arg first. An
    // order of 0 is an error and not an empty system.
    const int32_t n = int32_arg(Half::Math, n64, entry);
    if (n < 1) terminal(Half::Math, NUMLIB_MATH_NEGATIVE_ORDER, "The order of the matrix is %d; it must be at least 1.", n);
    return n;
}

// The estimate needs the norm of the original matrix, which cannot be had when just the factor is
// given.
void no_condition_from_factor(const Request &r) {
    if (r.solve_only && r.cond)
        terminal(Half::Math, NUMLIB_MATH_CONDITION_ONLY_SPECIFIER,
                 "The condition number is estimated only when the matrix is factored, not from a given factor.");
}

// LAPACK's band solvers do not test for singularity and would divide by a zero diagonal element.
// The caller says in which row of the band array the diagonal lies. The message counts elements
// from 0. On true the error has been raised and the caller has to return without solving.
template <class T>
bool zero_diagonal(const T *ab, std::size_t n, std::size_t row, std::size_t ld) {
    for (std::size_t c = 0; c < n; ++c)
        if (ab[row + c * ld] == T(0)) {
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_FACTORED_MATRIX_SINGULAR,
                  "The given factor is singular: its diagonal element %zu is zero.", c);
            return true;
        }
    return false;
}

// ---- general band ----

template <class T>
T *gen_band(const char *entry, int64_t n64, T *a, int64_t nlca, int64_t nuca, T *b, va_list ap) {
    using R = real_t<T>;
    const int n = order(n64, entry);
    // Compared while still 64 bits wide, so a huge count is refused here and not cut down to a
    // plausible int. Passing both checks makes the casts below exact.
    if (nlca < 0 || nlca >= n)
        terminal(Half::Math, NUMLIB_MATH_LOWER_CODIAGONALS, "The number of lower codiagonals is %lld; it must lie in 0 to %d.",
                 static_cast<long long>(nlca), n - 1);
    if (nuca < 0 || nuca >= n)
        terminal(Half::Math, NUMLIB_MATH_UPPER_CODIAGONALS, "The number of upper codiagonals is %lld; it must lie in 0 to %d.",
                 static_cast<long long>(nuca), n - 1);
    const int kl = static_cast<int>(nlca), ku = static_cast<int>(nuca);
    OptionList opts;
    if constexpr (is_complex_v<T>)
        opts.read(Half::Math, entry, 5, std::nullopt, ap, kGenComplexOptions);
    else
        opts.read(Half::Math, entry, 5, std::nullopt, ap, kGenRealOptions);
    const Request r = read_request(opts, entry);
    int64_t block = 0;
    // The block size is picked up separately here; if it is given twice, the last one counts.
    for (const Option &o : opts)
        if (o.code == NUMLIB_LS_BLOCK_SIZE) block = o.v[0].i;
    no_condition_from_factor(r);
    // A solve from a given factor does not need the matrix, and a factorization alone does not
    // need a right-hand side, so either may be null in its case.
    if (!r.solve_only) need(a, entry, "band matrix");
    if (!r.factor_only) need(b, entry, "right-hand side");
    // The interchanges of the LU factorization can push elements up to kl rows above the band, so
    // LAPACK wants kl extra rows on top. With kl = 1 and ku = 2 the band has 4 rows and ld is 5.
    const std::size_t N = static_cast<std::size_t>(n), L = static_cast<std::size_t>(kl),
                      U = static_cast<std::size_t>(ku), ld = 2 * L + U + 1;
    std::vector<int> ipiv(N);
    std::unique_ptr<T[]> own;
    T *ab;
    // The caller's factor array is used directly as LAPACK's array, so it must hold ld * n
    // elements and stays in column order. Otherwise a private buffer is used, and own keeps it
    // alive until the solve is done.
    if (r.factor) {
        ab = static_cast<T *>(r.fac);
    } else {
        own = buffer<T>(ld * N);
        ab = own.get();
    }
    if (r.solve_only) {
        // Each interchange p_i (1-based) lies in i to min(n, i + nlca).
        const int64_t *piv = static_cast<const int64_t *>(r.aux);
        // The solver uses the pivots as row numbers, so a wrong one would reach outside x. With n
        // = 5 and kl = 1 the first pivot must be 1 or 2, and the last, limited by n, must be 5.
        // The check also makes the narrowing to int exact.
        for (std::size_t i = 0; i < N; ++i) {
            const int64_t hi = std::min<int64_t>(n, static_cast<int64_t>(i) + 1 + kl);
            if (piv[i] < static_cast<int64_t>(i) + 1 || piv[i] > hi)
                terminal(Half::Math, NUMLIB_MATH_BAD_SOLVE_FACTOR,
                         "Pivot %zu of the given factor is %lld; it must lie in %zu to %lld.", i + 1,
                         static_cast<long long>(piv[i]), i + 1, static_cast<long long>(hi));
            ipiv[i] = static_cast<int>(piv[i]);
        }
        // In this layout the diagonal of U is in row kl + ku, below the kl rows kept for fill.
        if (zero_diagonal(ab, N, L + U, ld)) return nullptr;
    } else {
        R anorm = 0;
        // Clears the fill rows and the corners outside the matrix, which the copy below does not
        // reach.
        std::fill(ab, ab + ld * N, T(0));
        for (std::size_t c = 0; c < N; ++c) {
            R col = 0;
            // The rows of column c inside both band and matrix. With n = 5, kl = 1, ku = 2 and c =
            // 3 these are rows 1 to 4; row 1 is read from a[0 * 5 + 3] and stored at ab[1 + 3 *
            // 5]. As i is at least c - U, the unsigned index U + i - c does not wrap.
            const std::size_t r0 = c > U ? c - U : 0, r1 = std::min(N - 1, c + L);
            for (std::size_t i = r0; i <= r1; ++i) {
                const T v = a[(U + i - c) * N + c];
                ab[(L + U + i - c) + c * ld] = v;
                col += std::abs(v);
            }
            // A comparison with NaN is false, so without the explicit test a NaN column would be
            // passed over. Once anorm is NaN, later finite columns cannot replace it.
            if (std::isnan(col) || col > anorm) anorm = col;
        }
        // The norm had to be collected before this call, which overwrites ab with the factor. The
        // block size is not handed to LAPACK; it just chooses the routine: 2 to kl takes the
        // blocked one, any other value the unblocked one.
        const int info = gbtrf(n, kl, ku, ab, static_cast<int>(ld), ipiv.data(), block >= 2 && block <= kl);
        // Done before the singularity test, so the caller's pivots are filled in even when the
        // matrix turns out singular, matching the factor already in the caller's array. They are
        // widened back to 64 bits.
        if (r.factor) {
            int64_t *piv = static_cast<int64_t *>(r.aux);
            for (std::size_t i = 0; i < N; ++i) piv[i] = ipiv[i];
        }
        // A zero pivot means the solve would divide by zero, so neither the condition estimate nor
        // the solve is attempted.
        if (info > 0) {
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_SINGULAR_MATRIX,
                  "The band matrix is singular: pivot %d of its LU factorization is zero.", info);
            return nullptr;
        }
        if (r.cond) {
            R rc = 0;
            gbcon(n, kl, ku, ab, static_cast<int>(ld), ipiv.data(), anorm, &rc);
            report_condition(rc, r.cond);
        }
    }
    if (r.factor_only) return nullptr;
    // xr owns a newly allocated solution until release hands it to the caller. If it is empty, x
    // is the caller's own vector and is returned as it is.
    Result<T> xr;
    T *x = user_or(r.x, xr, N);
    // The solver works in place, so b is copied first and solved in x.
    assign(x, b, N);
    gbtrs(r.transpose ? 'T' : 'N', n, kl, ku, ab, static_cast<int>(ld), ipiv.data(), x);
    return xr.get() ? xr.release() : x;
}

// ---- positive definite band ----

template <class T>
T *posdef_band(const char *entry, int64_t n64, T *a, int64_t ncoda, T *b, va_list ap) {
    using R = real_t<T>;
    const int n = order(n64, entry);
    // A negative count and one too large for the order have separate error codes, unlike in the
    // general case.
    if (ncoda < 0)
        terminal(Half::Math, NUMLIB_MATH_NEED_NCODA_GE_ZERO, "The number of codiagonals is %lld; it must be at least 0.",
                 static_cast<long long>(ncoda));
    if (ncoda >= n)
        terminal(Half::Math, NUMLIB_MATH_TOO_MANY_CODIAGONALS,
                 "The number of codiagonals is %lld; a matrix of order %d has at most %d.",
                 static_cast<long long>(ncoda), n, n - 1);
    const int kd = static_cast<int>(ncoda);
    OptionList opts;
    opts.read(Half::Math, entry, 4, std::nullopt, ap, kPosdefOptions);
    const Request r = read_request(opts, entry);
    no_condition_from_factor(r);
    if (!r.solve_only) need(a, entry, "band matrix");
    if (!r.factor_only) need(b, entry, "right-hand side");
    // No interchanges take place, so no fill rows are needed: the diagonal and kd codiagonals make
    // kd + 1 rows.
    const std::size_t N = static_cast<std::size_t>(n), K = static_cast<std::size_t>(kd), ld = K + 1;
    // A scratch copy in LAPACK's layout: the caller's arrays are only read,
    // and the factor is written back only after a factorization succeeds.
    std::vector<T> ab(ld * N, T(0));
    // A given factor is stored by rows just like the matrix, so the same copy loop serves for
    // both.
    const T *src = r.solve_only ? static_cast<const T *>(r.fac) : a;
    // The upper triangle is all that is read. With n = 4, kd = 1 and c = 2 it takes rows 1 and 2;
    // row 1 goes from src[0 * 4 + 2] to ab[0 + 2 * 2].
    for (std::size_t c = 0; c < N; ++c)
        for (std::size_t i = c > K ? c - K : 0; i <= c; ++i) ab[(K + i - c) + c * ld] = src[(K + i - c) * N + c];
    if (r.solve_only) {
        // The diagonal is in row kd, the last of the band array.
        if (zero_diagonal(ab.data(), N, K, ld)) return nullptr;
    } else {
        R anorm = 0;
        // One element of the stored triangle stands for two of the matrix, so it counts in column
        // c and, mirrored, in column i. The sums are therefore complete only after the whole loop.
        // For rows (4, 1) and (1, 3), column 0 gets 4 and later 1, column 1 gets 1 + 3, and anorm
        // is 5.
        std::vector<R> col(N, R(0));
        for (std::size_t c = 0; c < N; ++c)
            for (std::size_t i = c > K ? c - K : 0; i <= c; ++i) {
                T v = ab[(K + i - c) + c * ld];
                // The diagonal of a Hermitian matrix is real, so an imaginary part stored there is
                // left out of the norm.
                if (i == c) v = T(std::real(v));
                col[c] += std::abs(v);
                if (i != c) col[i] += std::abs(v);
            }
        // As in the general case, NaN needs its own test because it fails the comparison.
        for (R s : col)
            if (std::isnan(s) || s > anorm) anorm = s;
        const int info = pbtrf(n, kd, ab.data());
        // A positive info is the order of the first leading minor that is not positive. Returning
        // here leaves the caller's factor array as it was.
        if (info > 0) {
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_NONPOSITIVE_MATRIX,
                  "The band matrix is not positive definite: its leading minor of order %d is not positive.", info);
            return nullptr;
        }
        if (r.factor) {
            T *f = static_cast<T *>(r.fac);
            // The corners outside the matrix come back as zeros, not as whatever the caller's
            // array held. The factor is turned back to storage by rows, the form a later
            // solve-only call reads.
            std::fill(f, f + ld * N, T(0));
            for (std::size_t c = 0; c < N; ++c)
                for (std::size_t i = c > K ? c - K : 0; i <= c; ++i) f[(K + i - c) * N + c] = ab[(K + i - c) + c * ld];
        }
        if (r.cond) {
            R rc = 0;
            // Must follow the factorization, since it works from the factor in ab together with
            // the norm taken earlier.
            pbcon(n, kd, ab.data(), anorm, &rc);
            report_condition(rc, r.cond);
        }
    }
    if (r.factor_only) return nullptr;
    Result<T> xr;
    // As in the general case, the solution goes to the caller's vector or to a new block that xr
    // owns until it is released.
    T *x = user_or(r.x, xr, N);
    assign(x, b, N);
    pbtrs(n, kd, ab.data(), x);
    return xr.get() ? xr.release() : x;
}

}  // namespace

}  // namespace numlib::band

using namespace numlib;
using namespace numlib::band;
using numlib::lapack::cd;
using numlib::lapack::cf;

// Defines one public entry. T is the element type used inside and CT the one in the interface; the
// casts rely on both having the same layout. #name passes the entry's own name on for messages.
// The lambda reads ap by reference, so va_end follows run_entry, and nullptr is the result after a
// terminal error.
#define NUMLIB_GEN_BAND_ENTRY(name, T, CT)                                                                          \
    extern "C" CT *name(int64_t n, CT *a, int64_t nlca, int64_t nuca, CT *b, ...) {                                 \
        va_list ap;                                                                                                 \
        va_start(ap, b);                                                                                            \
        T *r = run_entry<T *>(Half::Math, #name, nullptr, [&] {                                                     \
            return gen_band<T>(#name, n, reinterpret_cast<T *>(a), nlca, nuca, reinterpret_cast<T *>(b), ap);       \
        });                                                                                                         \
        va_end(ap);                                                                                                 \
        return reinterpret_cast<CT *>(r);                                                                           \
    }
// The same wrapper for positive definite matrices, which have a single codiagonal count because
// the lower half mirrors the upper.
#define NUMLIB_POSDEF_BAND_ENTRY(name, T, CT)                                                                       \
    extern "C" CT *name(int64_t n, CT *a, int64_t ncoda, CT *b, ...) {                                              \
        va_list ap;                                                                                                 \
        va_start(ap, b);                                                                                            \
        T *r = run_entry<T *>(Half::Math, #name, nullptr, [&] {                                                     \
            return posdef_band<T>(#name, n, reinterpret_cast<T *>(a), ncoda, reinterpret_cast<T *>(b), ap);         \
        });                                                                                                         \
        va_end(ap);                                                                                                 \
        return reinterpret_cast<CT *>(r);                                                                           \
    }

// For the real types T and CT are the same and the casts change nothing; the complex entries turn
// the interface's complex types into cf and cd.
NUMLIB_GEN_BAND_ENTRY(imsl_f_lin_sol_gen_band, float, float)
NUMLIB_GEN_BAND_ENTRY(imsl_d_lin_sol_gen_band, double, double)
NUMLIB_GEN_BAND_ENTRY(imsl_c_lin_sol_gen_band, cf, numlib_complex)
NUMLIB_GEN_BAND_ENTRY(imsl_z_lin_sol_gen_band, cd, numlib_d_complex)
NUMLIB_POSDEF_BAND_ENTRY(imsl_f_lin_sol_posdef_band, float, float)
NUMLIB_POSDEF_BAND_ENTRY(imsl_d_lin_sol_posdef_band, double, double)
NUMLIB_POSDEF_BAND_ENTRY(imsl_c_lin_sol_posdef_band, cf, numlib_complex)
NUMLIB_POSDEF_BAND_ENTRY(imsl_z_lin_sol_posdef_band, cd, numlib_d_complex)
