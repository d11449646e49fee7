// LAPACK (through LAPACKE's column-major work routines, so no transposing or
// NaN-checking copy) and CBLAS, overloaded on the four element types.
#pragma once

#include <complex>

// The two macros must stand before lapack.h and lapacke.h, which otherwise pick their own complex
// types; with them the prototypes take std::complex pointers and the cf and cd overloads pass
// their arrays without casts.
#define lapack_complex_float std::complex<float>
#define lapack_complex_double std::complex<double>
#include <cblas.h>
#include <lapack.h>
#include <lapacke.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace numlib::lapack {

using cf = std::complex<float>;
using cd = std::complex<double>;
// With this layout a leading dimension is a count of rows, which is why the square routines below
// pass n, and lange, geqp3 and gesdd pass m.
constexpr int kCol = LAPACK_COL_MAJOR;

// A type that is not std::complex is its own real type; the specialization below unwraps the
// complex ones, so real_t<cd> is double and real_t<float> is float.
template <class T>
struct real_of {
    using type = T;
};
template <class R>
struct real_of<std::complex<R>> {
    using type = R;
};
template <class T>
using real_t = typename real_of<T>::type;
// A type is complex exactly when unwrapping changes it: cf becomes float, so true; double stays
// double, so false.
template <class T>
constexpr bool is_complex_v = !std::is_same_v<T, real_t<T>>;

template <class T>
T conj(T x) {
    // The real branch cannot use std::conj, which returns a std::complex even for a real argument
    // and would not convert back to T.
    if constexpr (is_complex_v<T>)
        return std::conj(x);
    else
        return x;
}

// Uninitialised buffer of n elements (n may be 0).
template <class T>
std::unique_ptr<T[]> buffer(std::size_t n) {
    // A request for 0 elements still gets room for one, so work[0] exists for routines that store
    // a length there. Float, double and int elements hold indeterminate values until written.
    return std::unique_ptr<T[]>(new T[n > 0 ? n : 1]);
}

// ---- LU ----
inline int getrf(int n, float *a, int *p) { return LAPACKE_sgetrf_work(kCol, n, n, a, n, p); }
// Overwrites a with both factors; the unit diagonal of L is not stored. p receives n interchanges
// counted from 1. A positive result i means U(i,i) is exactly zero: the factors are complete, but
// solving with them would divide by zero.
inline int getrf(int n, double *a, int *p) { return LAPACKE_dgetrf_work(kCol, n, n, a, n, p); }
inline int getrf(int n, cf *a, int *p) { return LAPACKE_cgetrf_work(kCol, n, n, a, n, p); }
inline int getrf(int n, cd *a, int *p) { return LAPACKE_zgetrf_work(kCol, n, n, a, n, p); }

// Takes a and p as getrf left them and replaces the single right-hand side b by the solution. t is
// 'N', 'T' or 'C' for A, its transpose or its conjugate transpose. A zero on the diagonal of U is
// not detected here, so getrf's result has to be checked first.
inline int getrs(char t, int n, const float *a, const int *p, float *b) {
    return LAPACKE_sgetrs_work(kCol, t, n, 1, a, n, p, b, n);
}
inline int getrs(char t, int n, const double *a, const int *p, double *b) {
    return LAPACKE_dgetrs_work(kCol, t, n, 1, a, n, p, b, n);
}
inline int getrs(char t, int n, const cf *a, const int *p, cf *b) {
    return LAPACKE_cgetrs_work(kCol, t, n, 1, a, n, p, b, n);
}
inline int getrs(char t, int n, const cd *a, const int *p, cd *b) {
    return LAPACKE_zgetrs_work(kCol, t, n, 1, a, n, p, b, n);
}

// Replaces the factors from getrf by the inverse, so any solve or condition estimate that needs
// them must come earlier. The caller supplies w with lw of at least n; lw = -1 computes nothing
// but the best length, stored in w[0].
inline int getri(int n, float *a, const int *p, float *w, int lw) { return LAPACKE_sgetri_work(kCol, n, a, n, p, w, lw); }
inline int getri(int n, double *a, const int *p, double *w, int lw) {
    return LAPACKE_dgetri_work(kCol, n, a, n, p, w, lw);
}
inline int getri(int n, cf *a, const int *p, cf *w, int lw) { return LAPACKE_cgetri_work(kCol, n, a, n, p, w, lw); }
inline int getri(int n, cd *a, const int *p, cd *w, int lw) { return LAPACKE_zgetri_work(kCol, n, a, n, p, w, lw); }

// Reciprocal condition in the given norm; work 4n (real: 4n and n ints;
// complex: 2n and 2n reals).
inline int gecon(char nm, int n, const float *a, float an, float *rc) {
    // an is the norm of the matrix before getrf overwrote it, in the same norm as nm, so it has to
    // be taken ahead of the factorization. Widening n before the product keeps the size out of int
    // arithmetic: 4 * 600000000 would not fit in an int.
    auto w = buffer<float>(4 * static_cast<std::size_t>(n));
    auto iw = buffer<int>(static_cast<std::size_t>(n));
    return LAPACKE_sgecon_work(kCol, nm, n, a, n, an, rc, w.get(), iw.get());
}
inline int gecon(char nm, int n, const double *a, double an, double *rc) {
    auto w = buffer<double>(4 * static_cast<std::size_t>(n));
    auto iw = buffer<int>(static_cast<std::size_t>(n));
    return LAPACKE_dgecon_work(kCol, nm, n, a, n, an, rc, w.get(), iw.get());
}
inline int gecon(char nm, int n, const cf *a, float an, float *rc) {
    // The complex routine has no integer workspace; a second real array takes its place.
    auto w = buffer<cf>(2 * static_cast<std::size_t>(n));
    auto rw = buffer<float>(2 * static_cast<std::size_t>(n));
    return LAPACKE_cgecon_work(kCol, nm, n, a, n, an, rc, w.get(), rw.get());
}
inline int gecon(char nm, int n, const cd *a, double an, double *rc) {
    auto w = buffer<cd>(2 * static_cast<std::size_t>(n));
    auto rw = buffer<double>(2 * static_cast<std::size_t>(n));
    return LAPACKE_zgecon_work(kCol, nm, n, a, n, an, rc, w.get(), rw.get());
}

// Norms of an m x n column-major matrix ('1', 'I', 'M', 'F').
inline float lange(char nm, int m, int n, const float *a) {
    // Only the 'I' norm uses the workspace, one running sum per row, hence m entries; it is
    // allocated for the other norms too. The result is the norm itself, not a status code.
    auto w = buffer<float>(static_cast<std::size_t>(m));
    return LAPACKE_slange_work(kCol, nm, m, n, a, m, w.get());
}
inline double lange(char nm, int m, int n, const double *a) {
    auto w = buffer<double>(static_cast<std::size_t>(m));
    return LAPACKE_dlange_work(kCol, nm, m, n, a, m, w.get());
}
inline float lange(char nm, int m, int n, const cf *a) {
    auto w = buffer<float>(static_cast<std::size_t>(m));
    return LAPACKE_clange_work(kCol, nm, m, n, a, m, w.get());
}
inline double lange(char nm, int m, int n, const cd *a) {
    auto w = buffer<double>(static_cast<std::size_t>(m));
    return LAPACKE_zlange_work(kCol, nm, m, n, a, m, w.get());
}

// Row interchanges k <-> p[k] - 1 of a vector, forward (inc 1) or backward (inc -1).
inline void laswp(int n, float *x, const int *p, int inc) { LAPACKE_slaswp_work(kCol, 1, x, n, 1, n, p, inc); }
// The order of the swaps matters, and inc -1 undoes inc 1. With p = {3, 3, 3}, forward turns (a,
// b, c) into (c, b, a) and then (c, a, b); backward swaps the last two first and then the outer
// two, giving (a, b, c) again.
inline void laswp(int n, double *x, const int *p, int inc) { LAPACKE_dlaswp_work(kCol, 1, x, n, 1, n, p, inc); }
inline void laswp(int n, cf *x, const int *p, int inc) { LAPACKE_claswp_work(kCol, 1, x, n, 1, n, p, inc); }
inline void laswp(int n, cd *x, const int *p, int inc) { LAPACKE_zlaswp_work(kCol, 1, x, n, 1, n, p, inc); }

// ---- Cholesky (lower triangle) ----
inline int potrf(int n, float *a) { return LAPACKE_spotrf_work(kCol, 'L', n, a, n); }
// Reads and overwrites the lower triangle only; what lies strictly above the diagonal stays as it
// was. A positive result i means the leading minor of order i is not positive definite, and the
// factor is then incomplete and must not go to potrs, potri or pocon.
inline int potrf(int n, double *a) { return LAPACKE_dpotrf_work(kCol, 'L', n, a, n); }
inline int potrf(int n, cf *a) { return LAPACKE_cpotrf_work(kCol, 'L', n, a, n); }
inline int potrf(int n, cd *a) { return LAPACKE_zpotrf_work(kCol, 'L', n, a, n); }

// Needs the lower factor from potrf in a, and overwrites b, a single right-hand side, with the
// solution.
inline int potrs(int n, const float *a, float *b) { return LAPACKE_spotrs_work(kCol, 'L', n, 1, a, n, b, n); }
inline int potrs(int n, const double *a, double *b) { return LAPACKE_dpotrs_work(kCol, 'L', n, 1, a, n, b, n); }
inline int potrs(int n, const cf *a, cf *b) { return LAPACKE_cpotrs_work(kCol, 'L', n, 1, a, n, b, n); }
inline int potrs(int n, const cd *a, cd *b) { return LAPACKE_zpotrs_work(kCol, 'L', n, 1, a, n, b, n); }

// Turns the factor from potrf into the inverse in place, lower triangle only; a caller that wants
// the full matrix has to mirror it. There are overloads for the real types alone.
inline int potri(int n, float *a) { return LAPACKE_spotri_work(kCol, 'L', n, a, n); }
inline int potri(int n, double *a) { return LAPACKE_dpotri_work(kCol, 'L', n, a, n); }

// a holds the factor from potrf, while an is the 1-norm of the matrix before factoring, which
// lanhe gives if it is called first. The real routine needs 3n reals and n ints.
inline int pocon(int n, const float *a, float an, float *rc) {
    auto w = buffer<float>(3 * static_cast<std::size_t>(n));
    auto iw = buffer<int>(static_cast<std::size_t>(n));
    return LAPACKE_spocon_work(kCol, 'L', n, a, n, an, rc, w.get(), iw.get());
}
inline int pocon(int n, const double *a, double an, double *rc) {
    auto w = buffer<double>(3 * static_cast<std::size_t>(n));
    auto iw = buffer<int>(static_cast<std::size_t>(n));
    return LAPACKE_dpocon_work(kCol, 'L', n, a, n, an, rc, w.get(), iw.get());
}
// The complex routine needs 2n complex elements and n reals instead.
inline int pocon(int n, const cf *a, float an, float *rc) {
    auto w = buffer<cf>(2 * static_cast<std::size_t>(n));
    auto rw = buffer<float>(static_cast<std::size_t>(n));
    return LAPACKE_cpocon_work(kCol, 'L', n, a, n, an, rc, w.get(), rw.get());
}
inline int pocon(int n, const cd *a, double an, double *rc) {
    auto w = buffer<cd>(2 * static_cast<std::size_t>(n));
    auto rw = buffer<double>(static_cast<std::size_t>(n));
    return LAPACKE_zpocon_work(kCol, 'L', n, a, n, an, rc, w.get(), rw.get());
}

// 1-norm of a Hermitian matrix from its lower triangle.
inline float lanhe(int n, const float *a) {
    // Real symmetric and Hermitian mean the same, so the real overloads call lansy. The n
    // workspace entries collect column sums, because each stored off-diagonal element counts in
    // two columns.
    auto w = buffer<float>(static_cast<std::size_t>(n));
    return LAPACKE_slansy_work(kCol, '1', 'L', n, a, n, w.get());
}
inline double lanhe(int n, const double *a) {
    auto w = buffer<double>(static_cast<std::size_t>(n));
    return LAPACKE_dlansy_work(kCol, '1', 'L', n, a, n, w.get());
}
// The Hermitian routine takes the diagonal as real and ignores any imaginary parts there.
inline float lanhe(int n, const cf *a) {
    auto w = buffer<float>(static_cast<std::size_t>(n));
    return LAPACKE_clanhe_work(kCol, '1', 'L', n, a, n, w.get());
}
inline double lanhe(int n, const cd *a) {
    auto w = buffer<double>(static_cast<std::size_t>(n));
    return LAPACKE_zlanhe_work(kCol, '1', 'L', n, a, n, w.get());
}

// ---- 1-norm estimation by reverse communication ----
inline void lacn2(int n, float *v, float *x, int *isgn, float *est, int *kase, int *isave) {
    // Set *kase to 0 before the first call. After each call, 1 asks the caller to replace x by A
    // x, 2 by A^T x, and then to call again; 0 means *est is final. v, isgn and isave carry the
    // state between calls and must not be touched in the loop.
    LAPACK_slacn2(&n, v, x, isgn, est, kase, isave);
}
inline void lacn2(int n, double *v, double *x, int *isgn, double *est, int *kase, int *isave) {
    LAPACK_dlacn2(&n, v, x, isgn, est, kase, isave);
}
// The complex routine has no sign array; the unnamed parameter keeps the signature equal, so a
// template can call lacn2 for all four types. Here *kase = 2 asks for the conjugate transpose, A^H
// x.
inline void lacn2(int n, cf *v, cf *x, int *, float *est, int *kase, int *isave) {
    LAPACK_clacn2(&n, v, x, est, kase, isave);
}
inline void lacn2(int n, cd *v, cd *x, int *, double *est, int *kase, int *isave) {
    LAPACK_zlacn2(&n, v, x, est, kase, isave);
}

// ---- triangular product x := op(A) x, column-major lda n ----
inline void trmv(CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int n, const float *a, float *x) {
    // Reads only the triangle named by u, and with CblasUnit not even its diagonal, so L and U can
    // each be applied from the one array getrf fills.
    cblas_strmv(CblasColMajor, u, t, d, n, a, n, x, 1);
}
inline void trmv(CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int n, const double *a, double *x) {
    cblas_dtrmv(CblasColMajor, u, t, d, n, a, n, x, 1);
}
inline void trmv(CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int n, const cf *a, cf *x) {
    cblas_ctrmv(CblasColMajor, u, t, d, n, a, n, x, 1);
}
inline void trmv(CBLAS_UPLO u, CBLAS_TRANSPOSE t, CBLAS_DIAG d, int n, const cd *a, cd *x) {
    cblas_ztrmv(CblasColMajor, u, t, d, n, a, n, x, 1);
}

// ---- C := op(A) op(B), column-major ----
inline void gemm(CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, const float *a, int lda,
                 const float *b, int ldb, float *c, int ldc) {
    // k is the inner dimension, and m x n is the shape of c. As beta is zero, c is not read and
    // may be uninitialised, but it must not overlap a or b.
    cblas_sgemm(CblasColMajor, ta, tb, m, n, k, 1.0f, a, lda, b, ldb, 0.0f, c, ldc);
}
inline void gemm(CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, const double *a, int lda,
                 const double *b, int ldb, double *c, int ldc) {
    cblas_dgemm(CblasColMajor, ta, tb, m, n, k, 1.0, a, lda, b, ldb, 0.0, c, ldc);
}
inline void gemm(CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, const cf *a, int lda, const cf *b,
                 int ldb, cf *c, int ldc) {
    // CBLAS takes complex scalars by address, so they need named variables.
    const cf one(1), zero(0);
    cblas_cgemm(CblasColMajor, ta, tb, m, n, k, &one, a, lda, b, ldb, &zero, c, ldc);
}
inline void gemm(CBLAS_TRANSPOSE ta, CBLAS_TRANSPOSE tb, int m, int n, int k, const cd *a, int lda, const cd *b,
                 int ldb, cd *c, int ldc) {
    const cd one(1), zero(0);
    cblas_zgemm(CblasColMajor, ta, tb, m, n, k, &one, a, lda, b, ldb, &zero, c, ldc);
}

// ---- QR with column pivoting (real) ----
inline int geqp3(int m, int n, float *a, int *jp, float *tau) {
    // A length of -1 is a workspace query: the routine only stores the best length in q, and the
    // second call does the work. On entry a nonzero jp[j] moves column j to the front and 0 leaves
    // it free; on return jp[j] is the 1-based original number of the column now at j. tau takes
    // min(m, n) entries.
    float q = 0;
    LAPACKE_sgeqp3_work(kCol, m, n, a, m, jp, tau, &q, -1);
    const int lw = static_cast<int>(q);
    auto w = buffer<float>(static_cast<std::size_t>(lw));
    return LAPACKE_sgeqp3_work(kCol, m, n, a, m, jp, tau, w.get(), lw);
}
inline int geqp3(int m, int n, double *a, int *jp, double *tau) {
    double q = 0;
    LAPACKE_dgeqp3_work(kCol, m, n, a, m, jp, tau, &q, -1);
    const int lw = static_cast<int>(q);
    auto w = buffer<double>(static_cast<std::size_t>(lw));
    return LAPACKE_dgeqp3_work(kCol, m, n, a, m, jp, tau, w.get(), lw);
}
// c := op(Q) c for an m-vector c, Q from k reflectors in a (m x k, lda m).
inline int ormqr(char t, int m, int k, const float *a, const float *tau, float *c) {
    // Same two-step workspace query as in geqp3. a and tau must be as geqp3 left them; t is 'T'
    // for Q^T c or 'N' for Q c, and k may not exceed m.
    float q = 0;
    LAPACKE_sormqr_work(kCol, 'L', t, m, 1, k, a, m, tau, c, m, &q, -1);
    const int lw = static_cast<int>(q);
    auto w = buffer<float>(static_cast<std::size_t>(lw));
    return LAPACKE_sormqr_work(kCol, 'L', t, m, 1, k, a, m, tau, c, m, w.get(), lw);
}
inline int ormqr(char t, int m, int k, const double *a, const double *tau, double *c) {
    double q = 0;
    LAPACKE_dormqr_work(kCol, 'L', t, m, 1, k, a, m, tau, c, m, &q, -1);
    const int lw = static_cast<int>(q);
    auto w = buffer<double>(static_cast<std::size_t>(lw));
    return LAPACKE_dormqr_work(kCol, 'L', t, m, 1, k, a, m, tau, c, m, w.get(), lw);
}
// The m x m matrix Q from k reflectors held in q's first k columns.
inline int orgqr(int m, int k, float *q, const float *tau) {
    // q needs room for m x m elements although only its first k columns are read; the reflectors
    // there are overwritten by Q, so callers that still need them pass a copy.
    float s = 0;
    LAPACKE_sorgqr_work(kCol, m, m, k, q, m, tau, &s, -1);
    const int lw = static_cast<int>(s);
    auto w = buffer<float>(static_cast<std::size_t>(lw));
    return LAPACKE_sorgqr_work(kCol, m, m, k, q, m, tau, w.get(), lw);
}
inline int orgqr(int m, int k, double *q, const double *tau) {
    double s = 0;
    LAPACKE_dorgqr_work(kCol, m, m, k, q, m, tau, &s, -1);
    const int lw = static_cast<int>(s);
    auto w = buffer<double>(static_cast<std::size_t>(lw));
    return LAPACKE_dorgqr_work(kCol, m, m, k, q, m, tau, w.get(), lw);
}
// Solves the leading r x r upper triangle of a (lda m) for one vector.
inline int trtrs(int r, const float *a, int lda, float *b) {
    // b has r elements, and r must be at least 1 because it also serves as b's leading dimension.
    // A positive result i reports a zero diagonal element, in which case b is not solved.
    return LAPACKE_strtrs_work(kCol, 'U', 'N', 'N', r, 1, a, lda, b, r);
}
inline int trtrs(int r, const double *a, int lda, double *b) {
    return LAPACKE_dtrtrs_work(kCol, 'U', 'N', 'N', r, 1, a, lda, b, r);
}

// ---- SVD by divide and conquer; job 'N' or 'S' ----
template <class T, class R>
int gesdd(char job, int m, int n, T *a, R *s, T *u, T *vt) {
    // k singular values come back in s in descending order, and a is destroyed. With job 'S', u is
    // m x k and vt is k x n; with 'N' neither is referenced, so both may be null.
    const int k = m < n ? m : n;
    const int ldu = m, ldvt = k > 0 ? k : 1;
    auto iw = buffer<int>(8 * static_cast<std::size_t>(k));
    // The complex routines take an extra real workspace, so the calls differ in their arguments;
    // if constexpr keeps the branch for the other types from being compiled.
    if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
        T q = 0;
        int info;
        if constexpr (std::is_same_v<T, float>)
            info = LAPACKE_sgesdd_work(kCol, job, m, n, a, m, s, u, ldu, vt, ldvt, &q, -1, iw.get());
        else
            info = LAPACKE_dgesdd_work(kCol, job, m, n, a, m, s, u, ldu, vt, ldvt, &q, -1, iw.get());
        // Leave before q is used as a length, since a failed query need not have set it.
        if (info != 0) return info;
        const int lw = static_cast<int>(q);
        auto w = buffer<T>(static_cast<std::size_t>(lw));
        if constexpr (std::is_same_v<T, float>)
            return LAPACKE_sgesdd_work(kCol, job, m, n, a, m, s, u, ldu, vt, ldvt, w.get(), lw, iw.get());
        else
            return LAPACKE_dgesdd_work(kCol, job, m, n, a, m, s, u, ldu, vt, ldvt, w.get(), lw, iw.get());
    } else {
        const std::size_t mx = static_cast<std::size_t>(m > n ? m : n), mn = static_cast<std::size_t>(k);
        // The length of the real workspace depends on the shape. For 100 x 10 and job 'S' it is 10
        // * max(57, 221) = 2210; for 10 x 10 it is 10 * max(57, 41) = 570. Job 'N' needs 7 * 10 =
        // 70 in both cases.
        const std::size_t lrw = job == 'N' ? 7 * mn : mn * std::max(5 * mn + 7, 2 * mx + 2 * mn + 1);
        auto rw = buffer<R>(lrw);
        T q = 0;
        int info;
        if constexpr (std::is_same_v<T, cf>)
            info = LAPACKE_cgesdd_work(kCol, job, m, n, a, m, s, u, ldu, vt, ldvt, &q, -1, rw.get(), iw.get());
        else
            info = LAPACKE_zgesdd_work(kCol, job, m, n, a, m, s, u, ldu, vt, ldvt, &q, -1, rw.get(), iw.get());
        if (info != 0) return info;
        // The query returns the length in the real part of a complex element.
        const int lw = static_cast<int>(q.real());
        auto w = buffer<T>(static_cast<std::size_t>(lw));
        if constexpr (std::is_same_v<T, cf>)
            return LAPACKE_cgesdd_work(kCol, job, m, n, a, m, s, u, ldu, vt, ldvt, w.get(), lw, rw.get(), iw.get());
        else
            return LAPACKE_zgesdd_work(kCol, job, m, n, a, m, s, u, ldu, vt, ldvt, w.get(), lw, rw.get(), iw.get());
    }
}

}  // namespace numlib::lapack
