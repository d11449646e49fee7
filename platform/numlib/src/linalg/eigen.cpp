// Eigensystems over LAPACK: geev, syevr/heevr, sygvd and ggev. The caller's
// matrices are stored by rows; read by columns they are the transposes, so
// the general entries transpose a copy, and the symmetric ones read the
// library's lower triangle as the upper triangle of the column-major view
// (for Hermitian data that view holds conj(A), whose eigenvectors are the
// conjugates of A's).
#include <numlib/eigen.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include "linsys_common.hpp"

namespace numlib::eigen {

namespace {

using namespace numlib::linsys;

// The string has one letter for each argument that follows the option code; read_eig takes an "a"
// argument from the address member. eig_symgen reads its options by this table too.
const OptionRule kGenOptions[] = {{NUMLIB_EIG_VALUES_USER, "a"}, {NUMLIB_EIG_VECTORS_USER, "a"}};
// NUMLIB_EIG_RANGE is the one option here with two arguments, the addresses of the lower and upper
// bounds in that order.
const OptionRule kSymOptions[] = {{NUMLIB_EIG_VALUES_USER, "a"},
                                  {NUMLIB_EIG_VECTORS_USER, "a"},
                                  {NUMLIB_EIG_RANGE, "aa"},
                                  {NUMLIB_EIG_NUMBER, "a"}};
const OptionRule kGeneigOptions[] = {{NUMLIB_EIG_VECTORS_USER, "a"}};

// What the optional arguments asked for. A member keeps its null or false default unless its
// option was in the list, and the entries test vectors, range and number for that to choose the
// LAPACK job and what to write back.
struct EigRequest {
    void *values = nullptr;
    void *vectors = nullptr;
    const void *lower = nullptr;
    const void *upper = nullptr;
    bool range = false;
    int64_t *number = nullptr;
};

// Goes through the options in list order, so if one occurs twice the later value stays. Codes
// outside the four cases are passed over, which lets entries with different option tables share
// this function.
EigRequest read_eig(const OptionList &opts, const char *entry) {
    EigRequest r;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_EIG_VALUES_USER: r.values = o.v[0].a; need(r.values, entry, "eigenvalues' array"); break;
        case NUMLIB_EIG_VECTORS_USER: r.vectors = o.v[0].a; need(r.vectors, entry, "eigenvectors' array"); break;
        case NUMLIB_EIG_RANGE:
            r.range = true;
            // The bounds stay untyped addresses here because their element type depends on the
            // entry; eig_sym reads them as its real type, so the caller must pass addresses of
            // that precision.
            r.lower = o.v[0].a;
            r.upper = o.v[1].a;
            need(r.lower, entry, "lower bound's address");
            need(r.upper, entry, "upper bound's address");
            break;
        case NUMLIB_EIG_NUMBER:
            // The count is written through a 64-bit pointer although LAPACK reports it as an int,
            // so the caller's variable must be an int64_t.
            r.number = static_cast<int64_t *>(o.v[0].a);
            need(r.number, entry, "address of the number of eigenvalues");
            break;
        default: break;
        }
    }
    return r;
}

// Narrows the order to the 32-bit int passed to LAPACK and refuses values below 1. The entries
// then widen it to size_t before squaring: n = 50000 needs 2500000000 elements, more than an int
// can hold.
int order(int64_t n64, const char *entry) {
    const int32_t n = int32_arg(Half::Math, n64, entry);
    if (n < 1)
        terminal(Half::Math, NUMLIB_MATH_MATRIX_ORDER_NOT_POSITIVE, "The order of the matrix is %d; it must be at least 1.",
                 n);
    return n;
}

[[noreturn]] void no_convergence(int64_t code, int info) {
    // LAPACKE reports a refused argument as minus its position. For geev the matrix is argument 5,
    // so a NaN in it gives info -5 and the message prints 5.
    if (info < 0)
        terminal(Half::Math, code, "The eigenvalue iteration cannot run: the matrix holds a NaN (argument %d refused).",
                 -info);
    // raise can return to its caller, as the note in eig_sym shows, so the throw is what ends the
    // computation and keeps the [[noreturn]] promise.
    raise(Half::Math, NUMLIB_FATAL, code, "The eigenvalue iteration did not converge (LAPACK info %d).", info);
    throw Terminated{};
}

// Column-major copy of a matrix stored by rows.
template <class T>
std::vector<T> transposed(const T *a, std::size_t n) {
    // For n = 2 the rows (1, 2) and (3, 4), stored as 1, 2, 3, 4, become 1, 3, 2, 4. The copy also
    // takes the overwriting that geev and ggev do to their input, so the caller's matrix is
    // unchanged.
    std::vector<T> m(n * n);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) m[i + j * n] = a[i * n + j];
    return m;
}

// Writes column-major z (n x cols) as the first cols columns of the n x n
// matrix v stored by rows, conjugated if asked; the other columns 0.
template <class T>
void store_vectors(T *v, const T *z, std::size_t n, std::size_t cols, bool conjugated) {
    for (std::size_t r = 0; r < n; ++r)
        for (std::size_t j = 0; j < n; ++j) {
            // Columns from cols on are never read from z. With n = 3 and cols = 2, v[2], v[5] and
            // v[8] become 0, while vector 1 goes to v[1], v[4] and v[7].
            T x = j < cols ? z[r + j * n] : T(0);
            v[r * n + j] = conjugated ? conj(x) : x;
        }
}

// Real packed pairs (wi[j] > 0: columns j and j + 1 hold re and im) into
// complex vectors stored by rows.
template <class R>
void store_real_pairs(std::complex<R> *v, const R *z, const R *wi, std::size_t n) {
    // LAPACK returns a conjugate pair in adjacent places with the positive imaginary part first,
    // so the pair is always met at its first column. With n = 3 and wi = (0, 2, -2), column 0 is a
    // real vector, and columns 1 and 2 of z give re + i im in column 1 of v and re - i im in
    // column 2.
    for (std::size_t j = 0; j < n; ++j) {
        // The second test keeps the read of column j + 1 inside z when j is the last column.
        if (wi[j] != 0 && j + 1 < n) {
            for (std::size_t r = 0; r < n; ++r) {
                const R re = z[r + j * n], im = z[r + (j + 1) * n];
                v[r * n + j] = std::complex<R>(re, im);
                v[r * n + j + 1] = std::complex<R>(re, -im);
            }
            // Steps over the second column of the pair, which has just been written. Without this
            // it would be taken for the start of another pair, since its wi is also nonzero.
            ++j;
        } else {
            for (std::size_t r = 0; r < n; ++r) v[r * n + j] = z[r + j * n];
        }
    }
}

// Scales each column of v (stored by rows) to unit 2-norm.
template <class C>
void unit_columns(C *v, std::size_t n) {
    using R = real_t<C>;
    // hypot builds the norm without squaring large or tiny entries, which could overflow or
    // vanish. A column (1, 0.75) has norm 1.25 and becomes (0.8, 0.6); a zero column fails the s >
    // 0 test and stays zero instead of being divided by 0.
    for (std::size_t j = 0; j < n; ++j) {
        R s = 0;
        for (std::size_t r = 0; r < n; ++r) s = std::hypot(s, std::abs(v[r * n + j]));
        if (s > 0)
            for (std::size_t r = 0; r < n; ++r) v[r * n + j] /= s;
    }
}

// ---- general ----

template <class T>
std::complex<real_t<T>> *eig_gen(const char *entry, int64_t n64, T *a, va_list ap) {
    using R = real_t<T>;
    using C = std::complex<R>;
    const int n = order(n64, entry);
    OptionList opts;
    // The 2 equals the number of named parameters, n and a, that the C entry has before its
    // variable arguments; eig_symgen passes 3 and geneig 5 on the same count.
    opts.read(Half::Math, entry, 2, std::nullopt, ap, kGenOptions);
    const EigRequest r = read_eig(opts, entry);
    need(a, entry, "matrix");
    const std::size_t N = static_cast<std::size_t>(n);
    std::vector<T> m = transposed(a, N);
    const char jv = r.vectors ? 'V' : 'N';
    // Without vectors LAPACK does not reference this array, so one element is enough to give it a
    // valid pointer.
    std::vector<T> vr(r.vectors ? N * N : 1);
    Result<C> own;
    // w is where the eigenvalues go in either case: the caller's array if one was given, otherwise
    // one held by own.
    C *w = user_or(r.values, own, N);
    int info;
    if constexpr (is_complex_v<T>) {
        // The eigenvalues are computed into ww and copied only after info has been checked, so a
        // failed iteration leaves the caller's array as it was.
        std::vector<C> ww(N);
        if constexpr (std::is_same_v<R, float>)
            info = LAPACKE_cgeev(kCol, 'N', jv, n, m.data(), n, ww.data(), nullptr, 1, vr.data(), n);
        else
            info = LAPACKE_zgeev(kCol, 'N', jv, n, m.data(), n, ww.data(), nullptr, 1, vr.data(), n);
        if (info != 0) no_convergence(NUMLIB_MATH_SLOW_CONVERGENCE_GEN, info);
        std::copy(ww.begin(), ww.end(), w);
        if (r.vectors) store_vectors(static_cast<C *>(r.vectors), vr.data(), N, N, false);
    } else {
        std::vector<R> wr(N), wi(N);
        if constexpr (std::is_same_v<R, float>)
            info = LAPACKE_sgeev(kCol, 'N', jv, n, m.data(), n, wr.data(), wi.data(), nullptr, 1, vr.data(), n);
        else
            info = LAPACKE_dgeev(kCol, 'N', jv, n, m.data(), n, wr.data(), wi.data(), nullptr, 1, vr.data(), n);
        if (info != 0) no_convergence(NUMLIB_MATH_SLOW_CONVERGENCE_GEN, info);
        // The real routine returns real and imaginary parts in two arrays. They are joined here,
        // but wi is still needed afterwards to tell which columns of vr form pairs.
        for (std::size_t j = 0; j < N; ++j) w[j] = C(wr[j], wi[j]);
        if (r.vectors) store_real_pairs(static_cast<C *>(r.vectors), vr.data(), wi.data(), N);
    }
    // An array held by own passes to the caller through release; otherwise the returned pointer is
    // the caller's own array.
    return own.get() ? own.release() : w;
}

// ---- symmetric and Hermitian ----

template <class T>
real_t<T> *eig_sym(const char *entry, int64_t n64, T *a, va_list ap) {
    using R = real_t<T>;
    const int n = order(n64, entry);
    OptionList opts;
    opts.read(Half::Math, entry, 2, std::nullopt, ap, kSymOptions);
    const EigRequest r = read_eig(opts, entry);
    need(a, entry, "matrix");
    R lo = 0, hi = 0;
    if (r.range) {
        lo = *static_cast<const R *>(r.lower);
        hi = *static_cast<const R *>(r.upper);
        // Written as a negation so that a NaN bound is refused as well. Equal bounds are refused
        // too, because the interval (lo, hi] would be empty.
        if (!(lo < hi))
            terminal(Half::Math, NUMLIB_MATH_NEED_ELOW_LESS_THAN_EHIGH,
                     "The lower bound of the range, %g, must be less than its upper bound, %g.",
                     static_cast<double>(lo), static_cast<double>(hi));
    }
    const std::size_t N = static_cast<std::size_t>(n);
    std::vector<T> m(a, a + N * N);  // column-major view: the upper triangle holds A's lower
    const char jz = r.vectors ? 'V' : 'N';
    std::vector<T> z(r.vectors ? N * N : 1);
    // LAPACK stores two support indices for each eigenvector found, and at most N can be found.
    std::vector<int> isuppz(2 * N);
    Result<R> own;
    // The array needs all N places even when a range is given: the number found is not known
    // beforehand, and the places after it are zeroed below.
    R *w = user_or(r.values, own, N);
    int found = 0;
    // 'V' selects the eigenvalues in the half-open interval (lo, hi]; with 'A' LAPACK ignores both
    // bounds.
    const char range = r.range ? 'V' : 'A';
    int info;
    // The two zeros after the bounds are index limits, used only in selection by index. An
    // absolute tolerance of 0 makes LAPACK use its own default. The routine overwrites m, which is
    // why it works on a copy.
    if constexpr (std::is_same_v<T, float>)
        info = LAPACKE_ssyevr(kCol, jz, range, 'U', n, m.data(), n, lo, hi, 0, 0, 0.0f, &found, w, z.data(), n,
                              isuppz.data());
    else if constexpr (std::is_same_v<T, double>)
        info = LAPACKE_dsyevr(kCol, jz, range, 'U', n, m.data(), n, lo, hi, 0, 0, 0.0, &found, w, z.data(), n,
                              isuppz.data());
    else if constexpr (std::is_same_v<T, cf>)
        info = LAPACKE_cheevr(kCol, jz, range, 'U', n, m.data(), n, lo, hi, 0, 0, 0.0f, &found, w, z.data(), n,
                              isuppz.data());
    else
        info = LAPACKE_zheevr(kCol, jz, range, 'U', n, m.data(), n, lo, hi, 0, 0, 0.0, &found, w, z.data(), n,
                              isuppz.data());
    if (info != 0) no_convergence(NUMLIB_MATH_SLOW_CONVERGENCE_SYM, info);
    const std::size_t F = static_cast<std::size_t>(found);
    // If n = 4 and the range holds two eigenvalues, w ends as (e0, e1, 0, 0). These zeros are
    // filler, and only the number option tells them from true zero eigenvalues.
    for (std::size_t j = F; j < N; ++j) w[j] = 0;
    // The matrix passed for complex data was conj(A), so its vectors are conjugated to become
    // those of A. The unfilled columns become 0, in line with the zeros in w.
    if (r.vectors) store_vectors(static_cast<T *>(r.vectors), z.data(), N, F, is_complex_v<T>);
    if (r.number) *r.number = found;
    // This is a note and not a failure: the function goes on and returns the array of zeros.
    if (r.range && found == 0)
        raise(Half::Math, NUMLIB_NOTE, NUMLIB_MATH_NO_EIGENVALUES_RETURNED,
              "No eigenvalue lies in the range (%g, %g].", static_cast<double>(lo), static_cast<double>(hi));
    return own.get() ? own.release() : w;
}

// ---- symmetric definite pair ----

template <class T>
T *eig_symgen(const char *entry, int64_t n64, T *a, T *b, va_list ap) {
    const int n = order(n64, entry);
    OptionList opts;
    opts.read(Half::Math, entry, 3, std::nullopt, ap, kGenOptions);
    const EigRequest r = read_eig(opts, entry);
    need(a, entry, "matrix A");
    need(b, entry, "matrix B");
    const std::size_t N = static_cast<std::size_t>(n);
    // sygvd overwrites both matrices, A with the eigenvectors if asked for and B with its Cholesky
    // factor, so both are copied. A row-stored symmetric matrix equals its transpose, so no
    // transposing or conjugating is needed.
    std::vector<T> ma(a, a + N * N), mb(b, b + N * N);
    Result<T> own;
    T *w = user_or(r.values, own, N);
    const char jz = r.vectors ? 'V' : 'N';
    int info;
    // The 1 after the layout selects the problem A x = lambda B x.
    if constexpr (std::is_same_v<T, float>)
        info = LAPACKE_ssygvd(kCol, 1, jz, 'U', n, ma.data(), n, mb.data(), n, w);
    else
        info = LAPACKE_dsygvd(kCol, 1, jz, 'U', n, ma.data(), n, mb.data(), n, w);
    // This test must come before the general one, because LAPACK adds n to the failing order of B.
    // With n = 3, info = 5 means that the leading minor of order 2 is not positive, while 1 to 3
    // mean no convergence.
    if (info > n) {
        raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_MATRIX_B_NOT_POS_DEFINITE,
              "The matrix B is not positive definite: its leading minor of order %d is not positive.", info - n);
        throw Terminated{};
    }
    if (info != 0) no_convergence(NUMLIB_MATH_SLOW_CONVERGENCE_SYM, info);
    // The vectors were left in ma, scaled by LAPACK so that x^T B x = 1 and not to unit 2-norm.
    if (r.vectors) store_vectors(static_cast<T *>(r.vectors), ma.data(), N, N, false);
    return own.get() ? own.release() : w;
}

// ---- general pair ----

template <class T>
void geneig(const char *entry, int64_t n64, T *a, T *b, std::complex<real_t<T>> *alpha, T *beta, va_list ap) {
    using R = real_t<T>;
    using C = std::complex<R>;
    const int n = order(n64, entry);
    OptionList opts;
    // The eigenvalues go to the required arrays alpha and beta, so the table for this entry has
    // only the vectors option.
    opts.read(Half::Math, entry, 5, std::nullopt, ap, kGeneigOptions);
    const EigRequest r = read_eig(opts, entry);
    need(a, entry, "matrix A");
    need(b, entry, "matrix B");
    need(alpha, entry, "array alpha");
    need(beta, entry, "array beta");
    const std::size_t N = static_cast<std::size_t>(n);
    std::vector<T> ma = transposed(a, N), mb = transposed(b, N);
    const char jv = r.vectors ? 'V' : 'N';
    std::vector<T> vr(r.vectors ? N * N : 1);
    int info;
    // The vectors are complex even for a real pair, since a real pair can have complex
    // eigenvalues.
    C *v = static_cast<C *>(r.vectors);
    if constexpr (is_complex_v<T>) {
        std::vector<C> al(N), be(N);
        if constexpr (std::is_same_v<R, float>)
            info = LAPACKE_cggev(kCol, 'N', jv, n, ma.data(), n, mb.data(), n, al.data(), be.data(), nullptr, 1,
                                 vr.data(), n);
        else
            info = LAPACKE_zggev(kCol, 'N', jv, n, ma.data(), n, mb.data(), n, al.data(), be.data(), nullptr, 1,
                                 vr.data(), n);
        // Unlike eig_symgen, info above n says nothing about B here; ggev uses n + 1 and n + 2 for
        // other failures of its iteration or vector step, so every nonzero value goes the same
        // way.
        if (info != 0) no_convergence(NUMLIB_MATH_SLOW_CONVERGENCE_GEN, info);
        std::copy(al.begin(), al.end(), alpha);
        std::copy(be.begin(), be.end(), beta);
        if (v) store_vectors(v, vr.data(), N, N, false);
    } else {
        std::vector<R> ar(N), ai(N), be(N);
        if constexpr (std::is_same_v<R, float>)
            info = LAPACKE_sggev(kCol, 'N', jv, n, ma.data(), n, mb.data(), n, ar.data(), ai.data(), be.data(),
                                 nullptr, 1, vr.data(), n);
        else
            info = LAPACKE_dggev(kCol, 'N', jv, n, ma.data(), n, mb.data(), n, ar.data(), ai.data(), be.data(),
                                 nullptr, 1, vr.data(), n);
        if (info != 0) no_convergence(NUMLIB_MATH_SLOW_CONVERGENCE_GEN, info);
        for (std::size_t j = 0; j < N; ++j) {
            // Eigenvalue j is the ratio alpha[j] / beta[j]. It is left undivided because beta[j]
            // can be 0, which stands for an infinite eigenvalue.
            alpha[j] = C(ar[j], ai[j]);
            beta[j] = be[j];
        }
        // ggev packs pairs by the sign of ai just as geev does by wi, so the same unpacking serves
        // both.
        if (v) store_real_pairs(v, vr.data(), ai.data(), N);
    }
    // ggev scales each vector so that its largest component has |re| + |im| = 1, so unit 2-norm
    // needs this extra step. It comes after unpacking because the norm of a complex vector needs
    // both of its packed columns. geev already returns unit vectors, so eig_gen has no such step.
    if (v) unit_columns(v, N);
}

}  // namespace

}  // namespace numlib::eigen

using namespace numlib;
using namespace numlib::eigen;
using numlib::lapack::cd;
using numlib::lapack::cf;

// va_start has to stand in the variadic function itself, so each entry gets its own body. The
// lambda captures ap by reference and must finish inside run_entry, before va_end. The casts rely
// on the C complex structs having the layout of std::complex, real part first.
#define NUMLIB_EIG1_ENTRY(name, RT, CRT, T, CT, body)                                                 \
    extern "C" CRT *name(int64_t n, CT *a, ...) {                                                      \
        va_list ap;                                                                                    \
        va_start(ap, a);                                                                               \
        RT *r = run_entry<RT *>(Half::Math, #name, nullptr,                                            \
                                [&] { return body<T>(#name, n, reinterpret_cast<T *>(a), ap); });      \
        va_end(ap);                                                                                    \
        return reinterpret_cast<CRT *>(r);                                                             \
    }

// RT is the element type of the returned eigenvalues and T that of the matrix. They differ where a
// real general matrix gives complex eigenvalues and where a complex Hermitian one gives real ones.
NUMLIB_EIG1_ENTRY(imsl_f_eig_gen, std::complex<float>, numlib_complex, float, float, eig_gen)
NUMLIB_EIG1_ENTRY(imsl_d_eig_gen, std::complex<double>, numlib_d_complex, double, double, eig_gen)
NUMLIB_EIG1_ENTRY(imsl_c_eig_gen, std::complex<float>, numlib_complex, cf, numlib_complex, eig_gen)
NUMLIB_EIG1_ENTRY(imsl_z_eig_gen, std::complex<double>, numlib_d_complex, cd, numlib_d_complex, eig_gen)
NUMLIB_EIG1_ENTRY(imsl_f_eig_sym, float, float, float, float, eig_sym)
NUMLIB_EIG1_ENTRY(imsl_d_eig_sym, double, double, double, double, eig_sym)
NUMLIB_EIG1_ENTRY(imsl_c_eig_herm, float, float, cf, numlib_complex, eig_sym)
NUMLIB_EIG1_ENTRY(imsl_z_eig_herm, double, double, cd, numlib_d_complex, eig_sym)

#define NUMLIB_SYMGEN_ENTRY(name, T)                                                                          \
    extern "C" T *name(int64_t n, T *a, T *b, ...) {                                                          \
        va_list ap;                                                                                           \
        va_start(ap, b);                                                                                      \
        T *r = run_entry<T *>(Half::Math, #name, nullptr, [&] { return eig_symgen<T>(#name, n, a, b, ap); }); \
        va_end(ap);                                                                                           \
        return r;                                                                                             \
    }

NUMLIB_SYMGEN_ENTRY(imsl_f_eig_symgen, float)
NUMLIB_SYMGEN_ENTRY(imsl_d_eig_symgen, double)

#define NUMLIB_GENEIG_ENTRY(name, T, CT, CC, CB)                                                                \
    extern "C" void name(int64_t n, CT *a, CT *b, CC *alpha, CB *beta, ...) {                                   \
        va_list ap;                                                                                             \
        va_start(ap, beta);                                                                                     \
        run_entry_void(Half::Math, #name, [&] {                                                                 \
            geneig<T>(#name, n, reinterpret_cast<T *>(a), reinterpret_cast<T *>(b),                             \
                      reinterpret_cast<std::complex<real_t<T>> *>(alpha), reinterpret_cast<T *>(beta), ap);     \
        });                                                                                                     \
        va_end(ap);                                                                                             \
    }

NUMLIB_GENEIG_ENTRY(imsl_f_geneig, float, float, numlib_complex, float)
NUMLIB_GENEIG_ENTRY(imsl_d_geneig, double, double, numlib_d_complex, double)
NUMLIB_GENEIG_ENTRY(imsl_c_geneig, cf, numlib_complex, numlib_complex, numlib_complex)
NUMLIB_GENEIG_ENTRY(imsl_z_geneig, cd, numlib_d_complex, numlib_d_complex, numlib_d_complex)
