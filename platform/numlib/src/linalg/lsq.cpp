// Rectangular problems: least squares by QR with column pivoting, and the
// singular value decomposition with the generalized inverse. Matrices are
// stored by rows; both work on a transposing copy, A by columns.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "linsys_common.hpp"

namespace numlib::linsys {

namespace {

// The factorization takes two addresses here, which read_request stores as the auxiliary array and
// then the factor. A code added to this table also needs a case in read_request, whose default
// branch ignores it silently.
const OptionRule kQrOptions[] = {
    {NUMLIB_LS_FACTOR_ONLY, ""}, {NUMLIB_LS_SOLVE_ONLY, ""}, {NUMLIB_LS_FACTOR_USER, "aa"},
    {NUMLIB_LS_PIVOT, "a"},      {NUMLIB_LS_RESIDUAL, "a"},  {NUMLIB_LS_Q_USER, "a"},
    {NUMLIB_LS_QR_RANK, "aa"},   {NUMLIB_LS_RETURN_USER, "a"},
};
const OptionRule kSvdOptions[] = {
    {NUMLIB_LS_RETURN_USER, "a"}, {NUMLIB_LS_SVD_RANK, "aa"}, {NUMLIB_LS_U_USER, "a"},
    {NUMLIB_LS_V_USER, "a"},      {NUMLIB_LS_INVERSE_USER, "a"},
};

// Narrows both dimensions to the int that the LAPACK wrappers take. The later reads of qr[0] and
// s[0] rely on both being at least 1.
void shape(int64_t m64, int64_t n64, const char *entry, int &m, int &n) {
    m = int32_arg(Half::Math, m64, entry);
    n = int32_arg(Half::Math, n64, entry);
    if (m < 1)
        terminal(Half::Math, NUMLIB_MATH_NEED_NUM_ROWS_GT_ZERO, "The number of rows is %d; it must be at least 1.", m);
    if (n < 1)
        terminal(Half::Math, NUMLIB_MATH_NEED_NUM_COLS_GT_ZERO, "The number of columns is %d; it must be at least 1.",
                 n);
}

// dst (cols x rows, by columns) := transpose of src (rows x cols, by columns),
// in tiles that stay in cache.
template <class T>
void transpose(T *dst, const T *src, std::size_t rows, std::size_t cols) {
    constexpr std::size_t kTile = 32;
    for (std::size_t j0 = 0; j0 < cols; j0 += kTile)
        for (std::size_t i0 = 0; i0 < rows; i0 += kTile) {
            // The last tile is cut at the edge: 40 columns give 0 to 31 and 32 to 39.
            const std::size_t j1 = std::min(cols, j0 + kTile), i1 = std::min(rows, i0 + kTile);
            // With rows = 2 and cols = 3, element (1, 0) moves from src[1] to dst[3]. The two
            // arrays must not overlap.
            for (std::size_t j = j0; j < j1; ++j)
                for (std::size_t i = i0; i < i1; ++i) dst[j + i * cols] = src[i + j * rows];
        }
}

// ---- QR least squares ----

template <class T>
T *lin_least_squares_gen(const char *entry, int64_t m64, int64_t n64, T *a, T *b, va_list ap) {
    int m, n;
    shape(m64, n64, entry, m, n);
    OptionList opts;
    opts.read(Half::Math, entry, 4, std::nullopt, ap, kQrOptions);
    const Request r = read_request(opts, entry);
    // Solving from given factors never reads a, and factoring alone never reads b, so either may
    // be null in that mode.
    if (!r.solve_only) need(a, entry, "matrix");
    if (!r.factor_only) need(b, entry, "right-hand side");
    const std::size_t M = static_cast<std::size_t>(m), N = static_cast<std::size_t>(n);
    const std::size_t K = std::min(M, N);
    auto qr = buffer<T>(M * N);  // m x n by columns
    // geqp3 fills only the first K entries; the rest stay zero, so the N entries copied to the
    // caller are defined even when M < N.
    std::vector<T> tau(N, T(0));
    std::vector<int> jpvt(N, 0);
    int64_t *pivot = static_cast<int64_t *>(r.pivot);
    if (r.solve_only) {
        // A factorization from outside: the pivots must be a permutation.
        std::vector<char> seen(N, 0);
        // Callers count pivots from 0, LAPACK from 1: {2, 0, 1} becomes {3, 1, 2}, while {2, 0, 2}
        // is refused at its last element. Without a pivot array the columns count as unpermuted.
        // The check keeps the later writes to x inside its N elements.
        for (std::size_t j = 0; j < N; ++j) {
            const int64_t p = pivot ? pivot[j] : static_cast<int64_t>(j);
            if (p < 0 || p >= n || seen[static_cast<std::size_t>(p)])
                terminal(Half::Math, NUMLIB_MATH_BAD_SOLVE_FACTOR,
                         "The given column pivots are not a permutation of 0 to %d (element %zu is %lld).", n - 1, j,
                         static_cast<long long>(p));
            seen[static_cast<std::size_t>(p)] = 1;
            jpvt[j] = static_cast<int>(p) + 1;
        }
        transpose(qr.get(), static_cast<const T *>(r.fac), N, M);
        const T *aux = static_cast<const T *>(r.aux);
        std::copy(aux, aux + K, tau.begin());
    } else {
        // A stored by rows is an n x m matrix by columns, so N is passed as the row count and the
        // copy is A itself by columns.
        transpose(qr.get(), a, N, M);
        // A nonzero entry moves its column to the front, out of the pivoting.
        if (pivot)
            for (std::size_t j = 0; j < N; ++j) jpvt[j] = pivot[j] != 0 ? 1 : 0;
        // jpvt goes in as flags and comes out as the permutation, so the caller's pivot array is
        // read before this call and overwritten after it.
        geqp3(m, n, qr.get(), jpvt.data(), tau.data());
        if (r.factor) {
            transpose(static_cast<T *>(r.fac), qr.get(), M, N);
            T *aux = static_cast<T *>(r.aux);
            std::copy(tau.begin(), tau.end(), aux);
        }
        if (pivot)
            for (std::size_t j = 0; j < N; ++j) pivot[j] = jpvt[j] - 1;
    }
    // Rank: the leading |R_jj| above tol |R_00|.
    const T tol = tolerance<T>(r.tol, T(100) * eps<T>());
    const T r00 = std::fabs(qr[0]);
    // Counting stops at the first small diagonal element. With diagonal 8, -2, 0.001 and tol 0.001
    // the bound is 0.008 and the rank is 2. A zero R_00 gives rank 0.
    std::size_t rank = 0;
    while (rank < K && r00 > 0 && std::fabs(qr[rank + rank * M]) > tol * r00) ++rank;
    if (r.rank) *static_cast<int64_t *>(r.rank) = static_cast<int64_t>(rank);
    if (r.q) {
        // orgqr overwrites its input, and the reflectors in qr are still needed for Q^T b and the
        // residual, so Q is built in a copy.
        auto q = buffer<T>(M * M);
        std::copy(qr.get(), qr.get() + M * K, q.get());
        orgqr(m, static_cast<int>(K), q.get(), tau.data());
        transpose(static_cast<T *>(r.q), q.get(), M, M);
    }
    // Null is the normal result here; the output has gone to the arrays given in the options.
    if (r.factor_only) return nullptr;
    // c = Q^T b; R11 y = c(0:rank); x = P [y; 0]; residual Q [0; c(rank:m)].
    std::vector<T> c(b, b + M);
    // c is a copy, so the caller's b keeps its values.
    ormqr('T', m, static_cast<int>(K), qr.get(), tau.data(), c.data());
    std::vector<T> y(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(rank));
    // Rank 0 has no triangle to solve, and trtrs needs at least one row.
    if (rank > 0) trtrs(static_cast<int>(rank), qr.get(), m, y.data());
    Result<T> xr;
    T *x = user_or(r.x, xr, N);
    std::fill(x, x + N, T(0));
    // Columns beyond the rank keep a zero coefficient. With jpvt {3, 1, 2}, rank 2 and y = {5, 7},
    // x becomes {7, 0, 5}.
    for (std::size_t j = 0; j < rank; ++j) x[jpvt[j] - 1] = y[j];
    if (r.residual) {
        // The first rank columns of R are zero below row rank, so x cancels exactly the leading
        // part of c; what remains, multiplied by Q, is b - A x.
        std::fill(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(rank), T(0));
        ormqr('N', m, static_cast<int>(K), qr.get(), tau.data(), c.data());
        std::copy(c.begin(), c.end(), static_cast<T *>(r.residual));
    }
    // xr is empty when the caller supplied the array; otherwise release keeps its destructor from
    // taking the block back.
    return xr.get() ? xr.release() : x;
}

// ---- SVD ----

template <class T>
real_t<T> *lin_svd_gen(const char *entry, int64_t m64, int64_t n64, T *a, va_list ap) {
    using R = real_t<T>;
    int m, n;
    shape(m64, n64, entry, m, n);
    OptionList opts;
    opts.read(Half::Math, entry, 3, std::nullopt, ap, kSvdOptions);
    const Request r = read_request(opts, entry);
    need(a, entry, "matrix");
    const std::size_t M = static_cast<std::size_t>(m), N = static_cast<std::size_t>(n);
    const std::size_t K = std::min(M, N);
    // The inverse is built from U and V, so it needs the vectors even if neither was asked for.
    const bool vectors = r.u || r.v || r.inverse;
    // The decomposition of A itself (a transposing copy): bidiagonalizing the
    // tall orientation keeps the accuracy of badly scaled columns. With A =
    // U S V^H by columns, V stored by rows is the conjugate of V^H by columns.
    auto work = buffer<T>(M * N);
    transpose(work.get(), a, N, M);
    Result<R> sr;
    // For this entry the result array holds the K singular values, which are real even for a
    // complex matrix.
    R *s = user_or(r.x, sr, K);
    std::unique_ptr<T[]> u1, vt_own;
    T *vt = nullptr;
    if (vectors) {
        u1 = buffer<T>(M * K);
        // The caller's V array doubles as the K x N output of gesdd, which saves a copy.
        if (r.v) {
            vt = static_cast<T *>(r.v);
        } else {
            vt_own = buffer<T>(K * N);
            vt = vt_own.get();
        }
    }
    const int info = gesdd(vectors ? 'S' : 'N', m, n, work.get(), s, u1.get(), vt);
    // On this return sr's destructor takes back a block that was handed out for s.
    if (info > 0) {
        raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_SLOWCONVERGENT_MATRIX,
              "The singular value decomposition did not converge.");
        return nullptr;
    }
    const R tol = tolerance<R>(r.tol, R(100) * eps<R>());
    std::size_t rank = 0;
    while (rank < K && s[0] > 0 && s[rank] > tol * s[0]) ++rank;
    if (r.rank) *static_cast<int64_t *>(r.rank) = static_cast<int64_t>(rank);
    // U has to be copied out first, because building the inverse scales the columns of u1 in
    // place.
    if (r.u) transpose(static_cast<T *>(r.u), u1.get(), M, K);
    if (r.inverse) {
        // A^+ stored by rows is, by columns, (A^+)^T = conj(U_r S_r^-1 V_r^H).
        for (std::size_t j = 0; j < rank; ++j) {
            // Only values that passed the rank test are inverted; the smaller ones are dropped, as
            // their reciprocals would swamp the result.
            const R d = R(1) / s[j];
            for (std::size_t i = 0; i < M; ++i) u1[i + j * M] *= d;
        }
        T *g = static_cast<T *>(r.inverse);
        if (rank > 0) {
            // Uses the first rank columns of u1 and rows of vt; vt keeps leading dimension K. The
            // m x n result by columns is the n x m inverse by rows.
            gemm(CblasNoTrans, CblasNoTrans, m, n, static_cast<int>(rank), u1.get(), m, vt, static_cast<int>(K), g, m);
            conjugate(g, M * N);
        } else {
            // The generalized inverse of a zero matrix is zero.
            std::fill(g, g + M * N, T(0));
        }
    }
    // This must follow the inverse, which reads vt as V^H. For real types it does nothing.
    if (r.v) conjugate(vt, K * N);
    return sr.get() ? sr.release() : s;
}

}  // namespace

}  // namespace numlib::linsys

using namespace numlib;
using namespace numlib::linsys;

// The lambda uses ap by reference, so va_end may only come after run_entry has returned. #name
// turns the entry's own name into the text used in messages.
#define NUMLIB_QR_ENTRY(name, T)                                                                     \
    extern "C" T *name(int64_t m, int64_t n, T *a, T *b, ...) {                                            \
        va_list ap;                                                                                        \
        va_start(ap, b);                                                                                   \
        T *r = run_entry<T *>(Half::Math, #name, nullptr,                                                  \
                              [&] { return lin_least_squares_gen<T>(#name, m, n, a, b, ap); });            \
        va_end(ap);                                                                                        \
        return r;                                                                                          \
    }

// Only the real types are instantiated, matching the real-only overloads of geqp3, ormqr, orgqr
// and trtrs.
NUMLIB_QR_ENTRY(imsl_f_lin_least_squares_gen, float)
NUMLIB_QR_ENTRY(imsl_d_lin_least_squares_gen, double)

#define NUMLIB_SVD_ENTRY(name, T, CT, R)                                                                       \
    extern "C" R *name(int64_t m, int64_t n, CT *a, ...) {                                                     \
        va_list ap;                                                                                            \
        va_start(ap, a);                                                                                       \
        R *r = run_entry<R *>(Half::Math, #name, nullptr,                                                      \
                              [&] { return lin_svd_gen<T>(#name, m, n, reinterpret_cast<T *>(a), ap); });      \
        va_end(ap);                                                                                            \
        return r;                                                                                              \
    }

NUMLIB_SVD_ENTRY(imsl_f_lin_svd_gen, float, float, float)
NUMLIB_SVD_ENTRY(imsl_d_lin_svd_gen, double, double, double)
NUMLIB_SVD_ENTRY(imsl_c_lin_svd_gen, cf, numlib_complex, float)
NUMLIB_SVD_ENTRY(imsl_z_lin_svd_gen, cd, numlib_d_complex, double)
