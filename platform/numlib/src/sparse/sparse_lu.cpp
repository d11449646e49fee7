// Sparse LU of a general square matrix over SuperLU (?gstrf, ?gstrs, ?gscon,
// ?gsrfs), the factor handed out as sorted elements and pivot sequences,
// and solves from such a factor handed back (validated first).
#include <superlu/slu_cdefs.h>
#include <superlu/slu_ddefs.h>
#include <superlu/slu_sdefs.h>
#include <superlu/slu_zdefs.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

#include "options.hpp"
#include "registry.hpp"
#include "sparse_common.hpp"

extern "C" {
// LAPACK's norm estimators under their Fortran symbols, so arguments go by address. The complex
// pair has no isgn array and receives std::complex data through void pointers.
void slacn2_(int *n, float *v, float *x, int *isgn, float *est, int *kase, int *isave);
void dlacn2_(int *n, double *v, double *x, int *isgn, double *est, int *kase, int *isave);
void clacn2_(int *n, void *v, void *x, float *est, int *kase, int *isave);
void zlacn2_(int *n, void *v, void *x, double *est, int *kase, int *isave);
}

namespace numlib::sparse {

namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;

// ---- SuperLU by working type ----

template <class T>
struct Slu;

// Binds one working type to the SuperLU routines of prefix P. csc and dense build headers that
// point at the given arrays without copying them, so those arrays must outlive the SuperMatrix.
// The casts rely on S and T sharing a layout, which for complex numbers is two adjacent reals.
// gstrf passes a null workspace of length 0, which makes SuperLU allocate its own memory. gsrfs
// passes N for equed because the matrix is not scaled here, so both scale arrays can be null.
#define NUMLIB_SLU_TRAITS(T, P, S, DT)                                                                            \
    template <>                                                                                                  \
    struct Slu<T> {                                                                                              \
        static constexpr Dtype_t dtype = DT;                                                                     \
        static void csc(SuperMatrix *A, int n, int nnz, T *v, int *r, int *c) {                                   \
            P##Create_CompCol_Matrix(A, n, n, nnz, reinterpret_cast<S *>(v), r, c, SLU_NC, DT, SLU_GE);          \
        }                                                                                                        \
        static void dense(SuperMatrix *B, int n, T *x) {                                                         \
            P##Create_Dense_Matrix(B, n, 1, reinterpret_cast<S *>(x), n, SLU_DN, DT, SLU_GE);                    \
        }                                                                                                        \
        static void gstrf(superlu_options_t *o, SuperMatrix *AC, int relax, int panel, int *etree, int *pc,     \
                          int *pr, SuperMatrix *L, SuperMatrix *U, GlobalLU_t *g, SuperLUStat_t *st, int *info) { \
            P##gstrf(o, AC, relax, panel, etree, nullptr, 0, pc, pr, L, U, g, st, info);                         \
        }                                                                                                        \
        static void gstrs(trans_t t, SuperMatrix *L, SuperMatrix *U, int *pc, int *pr, SuperMatrix *B,          \
                          SuperLUStat_t *st, int *info) {                                                        \
            P##gstrs(t, L, U, pc, pr, B, st, info);                                                              \
        }                                                                                                        \
        static void gscon(SuperMatrix *L, SuperMatrix *U, Real<T> anorm, Real<T> *rcond, SuperLUStat_t *st,       \
                          int *info) {                                                                           \
            char one[] = "1";                                                                                    \
            P##gscon(one, L, U, anorm, rcond, st, info);                                                         \
        }                                                                                                        \
        static void gsrfs(trans_t t, SuperMatrix *A, SuperMatrix *L, SuperMatrix *U, int *pc, int *pr,          \
                          SuperMatrix *B, SuperMatrix *X, Real<T> *ferr, Real<T> *berr, SuperLUStat_t *st,       \
                          int *info) {                                                                           \
            char equed[] = "N";                                                                                  \
            P##gsrfs(t, A, L, U, pc, pr, equed, nullptr, nullptr, B, X, ferr, berr, st, info);                   \
        }                                                                                                        \
    };

NUMLIB_SLU_TRAITS(float, s, float, SLU_S)
NUMLIB_SLU_TRAITS(double, d, double, SLU_D)
NUMLIB_SLU_TRAITS(cf, c, ::complex, SLU_C)
NUMLIB_SLU_TRAITS(cd, z, ::doublecomplex, SLU_Z)
#undef NUMLIB_SLU_TRAITS

void lacn2(int n, float *v, float *x, int *isgn, float *est, int *kase, int *isave) {
    slacn2_(&n, v, x, isgn, est, kase, isave);
}
void lacn2(int n, double *v, double *x, int *isgn, double *est, int *kase, int *isave) {
    dlacn2_(&n, v, x, isgn, est, kase, isave);
}
// The isgn argument is taken and ignored, so that norm1_estimate can write one call for real and
// complex types.
void lacn2(int n, cf *v, cf *x, int *, float *est, int *kase, int *isave) { clacn2_(&n, v, x, est, kase, isave); }
void lacn2(int n, cd *v, cd *x, int *, double *est, int *kase, int *isave) { zlacn2_(&n, v, x, est, kase, isave); }

// 1-norm estimate of an operator given by apply(x, conj_transposed).
template <class T, class F>
Real<T> norm1_estimate(int n, F apply) {
    std::vector<T> v(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n), T(1) / static_cast<Real<T>>(n));
    std::vector<int> isgn(static_cast<std::size_t>(n));
    Real<T> est = 0;
    // A kase of 0 starts a new estimate. isave carries the estimator's state between calls, so
    // neither may be reset inside the loop.
    int kase = 0, isave[3] = {0, 0, 0};
    for (;;) {
        lacn2(n, v.data(), x.data(), isgn.data(), &est, &kase, isave);
        // The estimator hands control back whenever it needs a product: kase 1 asks for the
        // operator applied to x in place, 2 for its conjugate transpose, and 0 says est is final.
        // The result is a lower bound on the norm, reached in a few products without forming the
        // operator's matrix.
        if (kase == 0) return est;
        apply(x.data(), kase == 2);
    }
}

// ---- SuperLU objects, released when they go ----

struct SluRun {
    // The flags record which objects exist, so an early return or an exception releases just what
    // had been built by then.
    SuperMatrix A{}, AC{}, L{}, U{};
    bool a = false, ac = false, lu = false;
    SuperLUStat_t stat{};
    bool stat_on = false;
    ~SluRun() {
        if (lu) {
            // SuperLU allocated the arrays of L and U itself, so both go completely, values
            // included.
            Destroy_SuperNode_Matrix(&L);
            Destroy_CompCol_Matrix(&U);
        }
        if (ac) Destroy_CompCol_Permuted(&AC);
        // Only the header is freed: the values, rows and starts belong to the Csc that A was built
        // on.
        if (a) Destroy_SuperMatrix_Store(&A);
        if (stat_on) StatFree(&stat);
    }
};

struct DenseRef {
    // Owns the header alone; the vector's values stay with whoever supplied them.
    SuperMatrix B{};
    bool made = false;
    ~DenseRef() {
        if (made) Destroy_SuperMatrix_Store(&B);
    }
};

// ---- a factor as sorted elements ----

template <class T>
struct Factor {
    // L and U share one row-sorted element list, borrowed through e and not freed here. In row i,
    // the elements from rs[i] up to dpos[i] are L's, and those from dpos[i] to rs[i + 1] are U's.
    // L's unit diagonal is not stored. Elements (0,0), (0,1), (1,0), (1,1) give rs = 0, 2, 4 and
    // dpos = 0, 3.
    int32_t n = 0;
    const Elem<T> *e = nullptr;
    std::vector<int64_t> rs;    // n + 1 row starts into e
    std::vector<int64_t> dpos;  // diagonal element of each row
    const int64_t *pr = nullptr, *pc = nullptr;

    T v(int64_t p) const { return elem_value<T>(e[p]); }
    int64_t c(int64_t p) const { return e[p].col; }

    // x := L^{-1} x, U^{-1} x and the (conjugate) transposes.
    void solve_l(T *x) const {
        // Forward substitution by rows; there is no division because L's diagonal is 1.
        for (int32_t i = 0; i < n; ++i) {
            T s = x[i];
            for (int64_t p = rs[i]; p < dpos[i]; ++p) s -= v(p) * x[c(p)];
            x[i] = s;
        }
    }
    void solve_u(T *x) const {
        // Runs backwards, since row i needs the finished x of the columns to its right. The
        // division needs a nonzero pivot, which solve_supplied checks before any solve.
        for (int32_t i = n - 1; i >= 0; --i) {
            T s = x[i];
            for (int64_t p = dpos[i] + 1; p < rs[i + 1]; ++p) s -= v(p) * x[c(p)];
            x[i] = s / v(dpos[i]);
        }
    }
    void solve_ut(T *x, bool cj) const {
        // U's rows serve as the columns of its transpose: once x[i] is final, its share is
        // subtracted from the later entries. This avoids building a column-wise copy of the
        // factor.
        for (int32_t i = 0; i < n; ++i) {
            const T d = v(dpos[i]);
            x[i] /= cj ? conj_(d) : d;
            const T xi = x[i];
            for (int64_t p = dpos[i] + 1; p < rs[i + 1]; ++p) x[c(p)] -= (cj ? conj_(v(p)) : v(p)) * xi;
        }
    }
    void solve_lt(T *x, bool cj) const {
        // The same column-wise scheme from the bottom up. x[i] is final when reached because the
        // rows below it have already subtracted their shares.
        for (int32_t i = n - 1; i >= 0; --i) {
            const T xi = x[i];
            for (int64_t p = rs[i]; p < dpos[i]; ++p) x[c(p)] -= (cj ? conj_(v(p)) : v(p)) * xi;
        }
    }
    // x := L U x, and (L U)^H x.
    void apply(T *x) const {
        // U goes first, in ascending order: row i reads x at columns i and beyond, which are not
        // yet overwritten, so no second vector is needed.
        for (int32_t i = 0; i < n; ++i) {
            T s = 0;
            for (int64_t p = dpos[i]; p < rs[i + 1]; ++p) s += v(p) * x[c(p)];
            x[i] = s;
        }
        // L then runs in descending order, for the same reason: it reads columns below i, which
        // still hold U x. Starting from x[i] accounts for the unit diagonal.
        for (int32_t i = n - 1; i >= 0; --i) {
            T s = x[i];
            for (int64_t p = rs[i]; p < dpos[i]; ++p) s += v(p) * x[c(p)];
            x[i] = s;
        }
    }
    void apply_h(T *x) const {
        // The conjugate transpose reverses the factors, so L^H is applied before U^H. Row i adds
        // only to earlier entries, so x[i] still has its old value when it is read.
        for (int32_t i = 0; i < n; ++i) {
            const T xi = x[i];
            for (int64_t p = rs[i]; p < dpos[i]; ++p) x[c(p)] += conj_(v(p)) * xi;
        }
        for (int32_t i = n - 1; i >= 0; --i) {
            const T xi = x[i];
            for (int64_t p = dpos[i] + 1; p < rs[i + 1]; ++p) x[c(p)] += conj_(v(p)) * xi;
            // The diagonal is applied last, after the old x[i] has been spread to the later
            // entries.
            x[i] = conj_(v(dpos[i])) * xi;
        }
    }
};

bool is_permutation(const int64_t *p, int32_t n) {
    std::vector<char> seen(static_cast<std::size_t>(n), 0);
    for (int32_t i = 0; i < n; ++i) {
        // The range test must come before seen is indexed. n distinct values within 0 to n - 1 are
        // necessarily a permutation, so nothing is left to check after the loop.
        if (p[i] < 0 || p[i] >= n || seen[p[i]]) return false;
        seen[p[i]] = 1;
    }
    return true;
}

// Does not return, which take_factor relies on: the code after each check assumes that the check
// passed. The two numbers are whatever helps to locate the problem, such as a row and column.
[[noreturn]] void bad_factor(const char *what, long long a, long long b) {
    terminal(Half::Math, NUMLIB_MATH_BAD_SOLVE_FACTOR, "The supplied factor is not valid: %s (%lld, %lld).", what, a, b);
}

// A handed-back factor, checked so that its indices steer no access outside
// its arrays: every element inside the matrix, strictly increasing (row,
// column), every diagonal element present, both pivot sequences
// permutations.
template <class T>
Factor<T> take_factor(int32_t n, int64_t count, const Elem<T> *e, const int64_t *pr, const int64_t *pc) {
    if (!e || !pr || !pc) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "an address of the supplied factor is null");
    // Each row needs a stored diagonal element, so fewer than n elements cannot be enough. Since n
    // is at least 1, this also rejects a zero or negative count.
    if (count < n) bad_factor("fewer elements than the order", count, n);
    Factor<T> f;
    f.n = n;
    f.e = e;
    f.pr = pr;
    f.pc = pc;
    f.rs.assign(static_cast<std::size_t>(n) + 1, count);
    // -1 marks a diagonal element not yet seen; the loop after the scan looks for any that remain.
    f.dpos.assign(static_cast<std::size_t>(n), -1);
    int64_t prev_r = -1, prev_c = -1;
    for (int64_t p = 0; p < count; ++p) {
        const int64_t r = e[p].row, c = e[p].col;
        if (r < 0 || r >= n || c < 0 || c >= n) bad_factor("an element outside the matrix", r, c);
        // Strict order rules out duplicates too. It also puts a row's L elements before its
        // diagonal and its U elements after it, the split that Factor's loops depend on.
        if (r < prev_r || (r == prev_r && c <= prev_c)) bad_factor("elements out of order at", r, c);
        // Rows skipped between two elements get a start as well. If row 2 follows row 0 at p = 3,
        // both rs[1] and rs[2] become 3, leaving row 1 empty; the diagonal check then rejects it.
        if (r != prev_r)
            for (int64_t i = prev_r + 1; i <= r; ++i) f.rs[i] = p;
        if (r == c) f.dpos[r] = p;
        prev_r = r;
        prev_c = c;
    }
    // Closes the rows after the last element, including the end mark rs[n].
    for (int64_t i = prev_r + 1; i <= n; ++i) f.rs[i] = count;
    for (int32_t i = 0; i < n; ++i)
        if (f.dpos[i] < 0) bad_factor("a missing diagonal element", i, i);
    // The pivots index b and x during the solve, so a value out of range would reach outside them,
    // and a repeated one would leave an entry of x unset.
    if (!is_permutation(pr, n)) bad_factor("the row pivots are not a permutation of 0 to n - 1", n, 0);
    if (!is_permutation(pc, n)) bad_factor("the column pivots are not a permutation of 0 to n - 1", n, 0);
    return f;
}

template <class T>
struct LuOptions {
    bool transpose = false, factor_only = false, solve_only = false, refine = false;
    // user_given is kept apart from the pointer, so that a null address passed with the option is
    // reported instead of being taken as the option's absence.
    T *user = nullptr;
    bool user_given = false;
    // A null pointer here means that the quantity was not asked for.
    Real<T> *cond = nullptr, *growth = nullptr, *min_pivot = nullptr;
    int64_t *nzf = nullptr;
    // Strategy 2 orders on the pattern of A + A^T and favours diagonal pivots; 0 and 1 both take
    // the column ordering COLAMD. The default stability of 10 becomes a pivot threshold of 0.1.
    int64_t strategy = 2;
    Real<T> stability = 10, limit = Real<T>(1e16);
    const int64_t *starts = nullptr, *rows = nullptr;
    const T *values = nullptr;
    bool csc = false;
    Elem<T> **out_e = nullptr;
    int64_t **out_pr = nullptr, **out_pc = nullptr;
    bool ret_factor = false;
    bool supplied = false;
    int64_t s_count = 0;
    const Elem<T> *s_e = nullptr;
    const int64_t *s_pr = nullptr, *s_pc = nullptr;
};

// The letters give the arguments that follow each option, in order: a is an address, read as
// v[k].a, and i an integer, read as v[k].i. The string must agree with the case in
// read_lu_options: "iaaa" supplies v[0].i and then v[1].a to v[3].a.
const OptionRule kLuOptions[] = {
    {NUMLIB_OPT_TRANSPOSE, ""},
    {NUMLIB_OPT_FACTOR_ONLY, ""},
    {NUMLIB_OPT_SOLVE_ONLY, ""},
    {NUMLIB_OPT_RETURN_USER, "a"},
    {NUMLIB_OPT_CONDITION, "a"},
    {NUMLIB_OPT_RETURN_NUMNZ, "a"},
    {NUMLIB_OPT_PIVOT_SEARCH, "i"},
    {NUMLIB_OPT_REFINEMENT, ""},
    {NUMLIB_OPT_GROWTH_FACTOR, "a"},
    {NUMLIB_OPT_SMALLEST_PIVOT, "a"},
    {NUMLIB_OPT_BLOCK_SIZE, "i"},
    {NUMLIB_OPT_CSC_FORMAT, "aaa"},
    {NUMLIB_OPT_RETURN_SPARSE_LU_FACTOR, "aaa"},
    {NUMLIB_OPT_SUPPLY_SPARSE_LU_FACTOR, "iaaa"},
    {NUMLIB_OPT_PIVOTING_STRATEGY, "i"},
    {NUMLIB_OPT_DROP_TOLERANCE, "a"},
    {NUMLIB_OPT_HYBRID_FACTORIZATION, "ai"},
    {NUMLIB_OPT_GROWTH_LIMIT, "a"},
    {NUMLIB_OPT_STABILITY_FACTOR, "a"},
};

template <class R>
R read_real(const OptionWord &w) {
    // R must be the entry's own real type, because the caller's variable is read through the
    // pointer with no conversion.
    if (!w.a) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the address of a real option is null");
    return *static_cast<const R *>(w.a);
}

template <class T>
LuOptions<T> read_lu_options(const char *entry, va_list ap) {
    using R = Real<T>;
    OptionList list;
    list.read(Half::Math, entry, 4, std::nullopt, ap, kLuOptions);
    LuOptions<T> o;
    for (const Option &x : list) {
        switch (x.code) {
        case NUMLIB_OPT_TRANSPOSE: o.transpose = true; break;
        case NUMLIB_OPT_FACTOR_ONLY: o.factor_only = true; break;
        case NUMLIB_OPT_SOLVE_ONLY: o.solve_only = true; break;
        case NUMLIB_OPT_RETURN_USER:
            o.user = static_cast<T *>(x.v[0].a);
            o.user_given = true;
            break;
        case NUMLIB_OPT_CONDITION: o.cond = static_cast<R *>(x.v[0].a); break;
        case NUMLIB_OPT_RETURN_NUMNZ: o.nzf = static_cast<int64_t *>(x.v[0].a); break;
        case NUMLIB_OPT_PIVOT_SEARCH:
        case NUMLIB_OPT_BLOCK_SIZE:
            if (x.v[0].i < 1)
                terminal(Half::Math, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The value of option %lld is %lld; it must be at least 1.",
                         static_cast<long long>(x.code), static_cast<long long>(x.v[0].i));
            break;
        case NUMLIB_OPT_REFINEMENT: o.refine = true; break;
        case NUMLIB_OPT_GROWTH_FACTOR: o.growth = static_cast<R *>(x.v[0].a); break;
        case NUMLIB_OPT_SMALLEST_PIVOT: o.min_pivot = static_cast<R *>(x.v[0].a); break;
        case NUMLIB_OPT_CSC_FORMAT:
            o.csc = true;
            o.starts = static_cast<const int64_t *>(x.v[0].a);
            o.rows = static_cast<const int64_t *>(x.v[1].a);
            o.values = static_cast<const T *>(x.v[2].a);
            // factor_and_solve passes starts on to read_matrix, which takes a null there as a
            // request for the coordinate form. A null must therefore stop here; rows and values
            // are checked in read_matrix.
            if (!o.starts) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the column starts' address is null");
            break;
        case NUMLIB_OPT_RETURN_SPARSE_LU_FACTOR:
            o.ret_factor = true;
            o.out_e = static_cast<Elem<T> **>(x.v[0].a);
            o.out_pr = static_cast<int64_t **>(x.v[1].a);
            o.out_pc = static_cast<int64_t **>(x.v[2].a);
            break;
        case NUMLIB_OPT_SUPPLY_SPARSE_LU_FACTOR:
            o.supplied = true;
            o.s_count = x.v[0].i;
            o.s_e = static_cast<const Elem<T> *>(x.v[1].a);
            o.s_pr = static_cast<const int64_t *>(x.v[2].a);
            o.s_pc = static_cast<const int64_t *>(x.v[3].a);
            break;
        case NUMLIB_OPT_PIVOTING_STRATEGY:
            if (x.v[0].i < 0 || x.v[0].i > 2)
                terminal(Half::Math, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The pivoting strategy is %lld; it must be 0, 1 or 2.",
                         static_cast<long long>(x.v[0].i));
            o.strategy = x.v[0].i;
            break;
        case NUMLIB_OPT_DROP_TOLERANCE: {
            const R t = read_real<R>(x.v[0]);
            // Written as a negation so that a NaN, which fails every comparison, is rejected as
            // well. The other real options use the same form.
            if (!(t >= 0))
                terminal(Half::Math, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The drop tolerance is %g; it must not be negative.",
                         static_cast<double>(t));
            break;
        }
        case NUMLIB_OPT_HYBRID_FACTORIZATION: {
            const R d = read_real<R>(x.v[0]);
            if (!(d > 0 && d <= 1))
                terminal(Half::Math, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The hybrid density is %g; it must lie in (0, 1].",
                         static_cast<double>(d));
            if (x.v[1].i < 1)
                terminal(Half::Math, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The hybrid order is %lld; it must be at least 1.",
                         static_cast<long long>(x.v[1].i));
            break;
        }
        case NUMLIB_OPT_GROWTH_LIMIT:
            o.limit = read_real<R>(x.v[0]);
            if (!(o.limit >= 0))
                terminal(Half::Math, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The growth factor limit is %g; it must not be negative.",
                         static_cast<double>(o.limit));
            break;
        case NUMLIB_OPT_STABILITY_FACTOR:
            o.stability = read_real<R>(x.v[0]);
            if (!(o.stability >= 1))
                terminal(Half::Math, NUMLIB_MATH_REAL_OUT_OF_RANGE, "The stability factor is %g; it must be at least 1.",
                         static_cast<double>(o.stability));
            break;
        default:
            break;
        }
    }
    return o;
}

template <class T>
void warn_condition(Real<T> rcond) {
    // Below machine epsilon, about 2.2e-16 for double, the solution may have no correct digits.
    // This is a warning, so both callers carry on to the solve.
    if (rcond < std::numeric_limits<Real<T>>::epsilon())
        raise(Half::Math, NUMLIB_WARNING, NUMLIB_MATH_ILL_CONDITIONED,
              "The matrix is ill-conditioned: the estimated reciprocal condition number is %g.", static_cast<double>(rcond));
}

template <class T>
T *solution_block(const LuOptions<T> &o, int32_t n, bool &own) {
    // own tells the caller whether the block came from hand_out and may be taken back after a
    // failure; memory supplied by the user must be left alone.
    if (o.user_given) {
        if (!o.user) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the solution's address is null");
        own = false;
        return o.user;
    }
    own = true;
    return static_cast<T *>(hand_out(static_cast<std::size_t>(n) * sizeof(T)));
}

// Solve from a handed-back factor.
template <class T>
T *solve_supplied(const LuOptions<T> &o, int32_t n, const T *b) {
    const Factor<T> f = take_factor<T>(n, o.s_count, o.s_e, o.s_pr, o.s_pc);
    if (o.nzf) *o.nzf = o.s_count;
    // L's diagonal is 1, so the factor is singular exactly when a diagonal element of U is zero.
    // The check precedes the condition estimate because that already divides by these pivots.
    for (int32_t i = 0; i < n; ++i)
        if (f.v(f.dpos[i]) == T(0))
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_FACTORED_MATRIX_SINGULAR,
                  "The supplied factor has a zero pivot in row %d.", i);
    if (failed(Half::Math)) return nullptr;
    if (o.cond) {
        const Real<T> na = norm1_estimate<T>(n, [&](T *x, bool h) { h ? f.apply_h(x) : f.apply(x); });
        // The inverse is applied through triangular solves: L then U, or for the conjugate
        // transpose U^H then L^H.
        const Real<T> ni = norm1_estimate<T>(n, [&](T *x, bool h) {
            if (h) {
                f.solve_ut(x, true);
                f.solve_lt(x, true);
            } else {
                f.solve_l(x);
                f.solve_u(x);
            }
        });
        // Both norms are those of A with its rows and columns permuted, which leaves the 1-norm
        // unchanged, so the product estimates the condition number of A itself.
        const Real<T> c = na * ni;
        *o.cond = c;
        warn_condition<T>(c > 0 ? 1 / c : Real<T>(0));
    }
    // Without a solve, the validation, the element count and the condition estimate are the whole
    // result, so b may be null.
    if (o.factor_only) return nullptr;
    if (!b) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the right-hand side's address is null");
    // The right-hand side is gathered in full before x is written, since the permutations would
    // otherwise overwrite entries still to be read if the two shared memory.
    std::vector<T> y(static_cast<std::size_t>(n));
    bool own = false;
    T *x = solution_block(o, n, own);
    if (!o.transpose) {
        // With L U = A(pr, pc), A x = b becomes L U y = b(pr) with y = x(pc). For pr = 1, 2, 0 the
        // permuted right-hand side is b[1], b[2], b[0].
        for (int32_t i = 0; i < n; ++i) y[i] = b[f.pr[i]];
        f.solve_l(y.data());
        f.solve_u(y.data());
        for (int32_t j = 0; j < n; ++j) x[f.pc[j]] = y[j];
    } else {
        // Transposing swaps the roles of the two permutations: b is gathered by columns and x
        // scattered by rows. The false arguments give the plain transpose, also for complex types.
        for (int32_t j = 0; j < n; ++j) y[j] = b[f.pc[j]];
        f.solve_ut(y.data(), false);
        f.solve_lt(y.data(), false);
        for (int32_t i = 0; i < n; ++i) x[f.pr[i]] = y[i];
    }
    return x;
}

// Whether every column can be matched to its own row (structural full
// rank), by augmenting paths. SuperLU's pivot search writes outside its
// arrays when a column has no candidate row at all, which only a
// structurally singular matrix produces.
template <class T>
bool structurally_nonsingular(const Csc<T> &m) {
    const int32_t n = m.n;
    // owner[r] is the column matched to row r, or -1. seen[r] holds the last column whose search
    // visited r, so it needs no clearing between searches. pos[c] is the place in column c where
    // its search stands.
    std::vector<int32_t> owner(static_cast<std::size_t>(n), -1), seen(static_cast<std::size_t>(n), -1),
        pos(static_cast<std::size_t>(n)), stack;
    for (int32_t j = 0; j < n; ++j) {
        bool done = false;
        // A free row is taken at once where there is one, which spares most columns of an ordinary
        // matrix the path search.
        for (int32_t p = m.start[j]; p < m.start[j + 1] && !done; ++p)
            if (owner[m.row[p]] == -1) {
                owner[m.row[p]] = j;
                done = true;
            }
        if (done) continue;
        // Depth-first search on an explicit stack, so that a long path cannot exhaust the call
        // stack.
        stack.assign(1, j);
        pos[j] = m.start[j];
        while (!stack.empty() && !done) {
            const int32_t c = stack.back();
            bool deeper = false;
            for (; pos[c] < m.start[c + 1]; ++pos[c]) {
                const int32_t r = m.row[pos[c]];
                if (seen[r] == j) continue;
                seen[r] = j;
                if (owner[r] == -1) {
                    // Each column on the stack stands at the row it wants, so assigning those rows
                    // moves the whole path at once. If column 0 owns row 0 and could use row 1,
                    // while column 1 has row 0 alone, column 0 moves to row 1 and column 1 gets
                    // row 0.
                    for (int32_t k : stack) owner[m.row[pos[k]]] = k;
                    done = true;
                } else {
                    // The row is taken, so its owner is asked to find another. The break below
                    // leaves pos[c] on this row, as the reassignment needs it there; on a later
                    // return the seen mark steps past it.
                    const int32_t next = owner[r];
                    pos[next] = m.start[next];
                    stack.push_back(next);
                    deeper = true;
                }
                break;
            }
            // No row of this column leads on, so the search resumes in the column that asked for
            // it.
            if (!deeper && !done) stack.pop_back();
        }
        // If no path exists for column j, no later matching can include it together with the
        // earlier columns, so the answer is final.
        if (!done) return false;
    }
    return true;
}

template <class T>
T *factor_and_solve(const LuOptions<T> &o, int32_t n, int32_t nz, const Elem<T> *a, const T *b) {
    using R = Real<T>;
    if (nz < 1) terminal(Half::Math, NUMLIB_MATH_NZ_LESS_THAN_N, "The number of elements is %d; it must be at least 1.", nz);
    Csc<T> m = read_matrix<T>(n, nz, a, o.csc ? o.starts : nullptr, o.rows, o.values, Shape::General);
    // amax, the largest element, is the base of the growth factor; anorm, the largest column sum,
    // is the 1-norm that gscon needs.
    R amax = 0, anorm = 0;
    for (int32_t j = 0; j < n; ++j) {
        R s = 0;
        for (int32_t p = m.start[j]; p < m.start[j + 1]; ++p) {
            s += mag(m.val[p]);
            amax = std::max(amax, mag(m.val[p]));
        }
        anorm = std::max(anorm, s);
    }
    if (!structurally_nonsingular(m)) {
        raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_SINGULAR_MATRIX, "The matrix is singular: its structure has no full matching of rows to columns.");
        return nullptr;
    }
    // run is declared after m, so it is destroyed first, while the arrays that A points to still
    // exist.
    SluRun run;
    Slu<T>::csc(&run.A, n, nz, m.val.data(), m.row.data(), m.start.data());
    run.a = true;
    superlu_options_t opt;
    set_default_options(&opt);
    opt.ColPerm = o.strategy == 2 ? MMD_AT_PLUS_A : COLAMD;
    opt.SymmetricMode = o.strategy == 2 ? YES : NO;
    // A diagonal element is accepted as pivot if it reaches this fraction of the largest candidate
    // in its column. Stability 10 gives 0.1, and 1 gives ordinary partial pivoting.
    opt.DiagPivotThresh = static_cast<double>(1 / o.stability);
    std::vector<int> perm_c(static_cast<std::size_t>(n)), perm_r(static_cast<std::size_t>(n)),
        etree(static_cast<std::size_t>(n));
    // The first argument repeats the choice made in opt.ColPerm: 2 is MMD_AT_PLUS_A and 3 is
    // COLAMD. The two must be changed together, as get_perm_c does not see opt.
    get_perm_c(o.strategy == 2 ? 2 : 3, &run.A, perm_c.data());
    // May also postorder the columns and update perm_c to match, so perm_c is final only after
    // this call.
    sp_preorder(&opt, &run.A, perm_c.data(), etree.data(), &run.AC);
    run.ac = true;
    StatInit(&run.stat);
    run.stat_on = true;
    GlobalLU_t glu{};
    int info = 0;
    Slu<T>::gstrf(&opt, &run.AC, sp_ienv(2), sp_ienv(1), etree.data(), perm_c.data(), perm_r.data(), &run.L, &run.U,
                  &glu, &run.stat, &info);
    // SuperLU reports memory failure as info above n. L and U have not been formed then, so run.lu
    // must still be false when the error unwinds.
    if (info > n)
        terminal(Half::Math, NUMLIB_MATH_OUT_OF_MEMORY, "The factor does not fit: the factorisation ran out of memory.");
    // Set before the singular case is examined: with info from 1 to n the factors exist despite
    // the zero pivot and have to be released.
    run.lu = true;
    if (info > 0) {
        raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_SINGULAR_MATRIX, "The matrix is singular: pivot %d is zero.", info);
        return nullptr;
    }
    // The factor's elements in the permuted numbering.
    const SCformat *Ls = static_cast<const SCformat *>(run.L.Store);
    const NCformat *Us = static_cast<const NCformat *>(run.U.Store);
    const T *lv = static_cast<const T *>(Ls->nzval);
    const T *uv = static_cast<const T *>(Us->nzval);
    R umax = 0, pmin = std::numeric_limits<R>::max();
    int64_t count = 0;
    // Hands emit the row, column and value of each stored element, first from L's supernodes and
    // then from U. The order is the same on each call, but it is not sorted by row.
    auto visit = [&](auto emit) {
        for (int k = 0; k <= Ls->nsuper; ++k) {
            // A supernode is a dense block that also holds U's part of its diagonal square. For
            // columns 2 and 3 with rows 2, 3 and 5, element (2,3) belongs to U and (5,2) to L. U's
            // own storage has just the elements above such blocks, so the two loops do not
            // overlap.
            const int f = Ls->sup_to_col[k], l = Ls->sup_to_col[k + 1];
            const int is = Ls->rowind_colptr[f], nsupr = Ls->rowind_colptr[f + 1] - is;
            for (int j = f; j < l; ++j) {
                const int base = Ls->nzval_colptr[j];
                for (int i = 0; i < nsupr; ++i) emit(Ls->rowind[is + i], j, lv[base + i]);
            }
        }
        for (int j = 0; j < n; ++j)
            for (int p = Us->colptr[j]; p < Us->colptr[j + 1]; ++p) emit(Us->rowind[p], j, uv[p]);
    };
    // The count includes zeros stored inside the dense blocks. r <= c picks out U's elements
    // wherever they are kept.
    visit([&](int r, int c, T v) {
        ++count;
        if (r <= c) umax = std::max(umax, mag(v));
        if (r == c) pmin = std::min(pmin, mag(v));
    });
    const R growth = amax > 0 ? umax / amax : R(0);
    // Both values are stored before the limit is tested, so the caller can still read them when
    // the growth factor is refused. With amax = 4 and umax = 12 the growth is 3.
    if (o.growth) *o.growth = growth;
    if (o.min_pivot) *o.min_pivot = pmin;
    if (growth > o.limit) {
        raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_GROWTH_FACTOR_EXCEEDED,
              "The growth factor %g exceeds its limit %g.", static_cast<double>(growth), static_cast<double>(o.limit));
        return nullptr;
    }
    if (o.nzf) *o.nzf = count;
    if (o.cond) {
        R rcond = 0;
        int ci = 0;
        Slu<T>::gscon(&run.L, &run.U, anorm, &rcond, &run.stat, &ci);
        *o.cond = rcond > 0 ? 1 / rcond : std::numeric_limits<R>::infinity();
        warn_condition<T>(rcond);
    }
    T *x = nullptr;
    bool own = false;
    if (!o.factor_only) {
        if (!b) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the right-hand side's address is null");
        x = solution_block(o, n, own);
        // gstrs overwrites its right-hand side with the solution, so b is copied into x and solved
        // there. gstrs applies both permutations itself.
        std::copy(b, b + n, x);
        DenseRef X;
        Slu<T>::dense(&X.B, n, x);
        X.made = true;
        const trans_t t = o.transpose ? TRANS : NOTRANS;
        int si = 0;
        Slu<T>::gstrs(t, &run.L, &run.U, perm_c.data(), perm_r.data(), &X.B, &run.stat, &si);
        if (o.refine) {
            // Refinement forms residuals against run.A, so it needs the right-hand side in its
            // original form next to the solution.
            std::vector<T> bb(b, b + n);
            DenseRef B;
            Slu<T>::dense(&B.B, n, bb.data());
            B.made = true;
            R ferr = 0, berr = 0;
            Slu<T>::gsrfs(t, &run.A, &run.L, &run.U, perm_c.data(), perm_r.data(), &B.B, &X.B, &ferr, &berr,
                          &run.stat, &si);
        }
    }
    if (o.ret_factor) {
        if (!o.out_e || !o.out_pr || !o.out_pc)
            terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "an address for the returned factor is null");
        // Sorted by row, then column: rows bucketed, columns sorted within each.
        std::vector<int64_t> rs(static_cast<std::size_t>(n) + 1, 0);
        // A counting pass gives the row starts, and a second pass over the same elements fills the
        // slots. take_factor demands this row-then-column order when the factor is handed back.
        visit([&](int r, int, T) { ++rs[r + 1]; });
        for (int32_t i = 0; i < n; ++i) rs[i + 1] += rs[i];
        std::vector<int64_t> next(rs.begin(), rs.end() - 1);
        Elem<T> *e = static_cast<Elem<T> *>(hand_out(static_cast<std::size_t>(count) * sizeof(Elem<T>)));
        visit([&](int r, int c, T v) { set_elem<T>(e[next[r]++], r, c, v); });
        for (int32_t i = 0; i < n; ++i)
            std::sort(e + rs[i], e + rs[i + 1], [](const Elem<T> &x, const Elem<T> &y) { return x.col < y.col; });
        int64_t *pr = nullptr, *pc = nullptr;
        try {
            pr = static_cast<int64_t *>(hand_out(static_cast<std::size_t>(n) * sizeof(int64_t)));
            pc = static_cast<int64_t *>(hand_out(static_cast<std::size_t>(n) * sizeof(int64_t)));
        } catch (...) {
            // The blocks from hand_out have no automatic owner, so they are returned by hand
            // before the exception moves on. x goes back only if it was allocated here.
            take_back(e);
            take_back(pr);
            if (own) take_back(x);
            throw;
        }
        // L U = A(p_r, p_c): position k of the permuted matrix holds row p_r[k].
        for (int32_t i = 0; i < n; ++i) {
            // SuperLU's arrays map an old index to its new position, and the caller receives the
            // inverse. perm_r = 2, 0, 1 becomes pr = 1, 2, 0, the form that solve_supplied uses to
            // gather b.
            pr[perm_r[i]] = i;
            pc[perm_c[i]] = i;
        }
        *o.out_e = e;
        *o.out_pr = pr;
        *o.out_pc = pc;
    }
    return x;
}

template <class T>
T *lu_entry(const char *entry, int64_t n64, int64_t nz64, const Elem<T> *a, const T *b, va_list ap) {
    // Order and count are checked before the options are read, and a supplied factor then decides
    // the path: with one, a is not touched and nz needs only to fit in 32 bits.
    int32_t n = 0, nz = 0;
    order_and_count(entry, n64, nz64, n, nz);
    LuOptions<T> o = read_lu_options<T>(entry, ap);
    if (o.supplied) {
        // The factor is handed back: nothing is returned, the matrix is not read.
        return solve_supplied<T>(o, n, b);
    }
    return factor_and_solve<T>(o, n, nz, a, b);
}

}  // namespace

}  // namespace numlib::sparse

using namespace numlib;
using namespace numlib::sparse;

// The complex entries expose solution and right-hand side as void pointers, which the macro casts
// to and from the working type.
NUMLIB_SPARSE_ENTRY(imsl_f_lin_sol_gen_coordinate, lu_entry, float, float, imsl_f_sparse_elem, float)
NUMLIB_SPARSE_ENTRY(imsl_d_lin_sol_gen_coordinate, lu_entry, double, double, imsl_d_sparse_elem, double)
NUMLIB_SPARSE_ENTRY(imsl_c_lin_sol_gen_coordinate, lu_entry, void, std::complex<float>, imsl_c_sparse_elem, void)
NUMLIB_SPARSE_ENTRY(imsl_z_lin_sol_gen_coordinate, lu_entry, void, std::complex<double>, imsl_z_sparse_elem, void)

// SuperLU's abort routine reaches here: inside an entry the entry ends with
// OUT_OF_MEMORY (SuperLU aborts mostly on failed allocations); elsewhere
// the text is printed and the process ends as SuperLU would.
extern "C" void numlib_sparse_abort(const char *text) {
    if (depth(Half::Math) > 0) throw std::bad_alloc();
    // Passing null to %s is undefined, hence the empty string in its place.
    std::fprintf(stderr, "%s\n", text ? text : "");
    std::exit(-1);
}
