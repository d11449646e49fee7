// The sparse LU and Cholesky entries over the four types: solutions against
// dense LAPACK, residuals, factors that rebuild the ordered matrix, both
// input forms, both numeric Cholesky paths, fill against an independent
// symbolic count, condition estimates, errors, and refused factors.
#include <gtest/gtest.h>
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/sparse.h>

#include "recorder.h"
#include "sparse_chol.hpp"

using namespace numlib::sparse;

namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;

// The primary template stays undefined, so a scalar type with no specialisation below stops at
// compile time instead of reaching an entry of the wrong precision.
template <class T>
struct Api;
template <>
struct Api<float> {
    static constexpr auto lu = imsl_f_lin_sol_gen_coordinate;
    static constexpr auto chol = imsl_f_lin_sol_posdef_coordinate;
    static constexpr auto free_num = imsl_f_free_numeric_factor;
};
template <>
struct Api<double> {
    static constexpr auto lu = imsl_d_lin_sol_gen_coordinate;
    static constexpr auto chol = imsl_d_lin_sol_posdef_coordinate;
    static constexpr auto free_num = imsl_d_free_numeric_factor;
};
template <>
struct Api<cf> {
    static constexpr auto lu = imsl_c_lin_sol_gen_coordinate;
    static constexpr auto chol = imsl_c_lin_sol_posdef_coordinate;
    static constexpr auto free_num = imsl_c_free_numeric_factor;
};
template <>
struct Api<cd> {
    static constexpr auto lu = imsl_z_lin_sol_gen_coordinate;
    static constexpr auto chol = imsl_z_lin_sol_posdef_coordinate;
    static constexpr auto free_num = imsl_z_free_numeric_factor;
};

// The decltype calls nothing: it only names the entry's return type, and b is cast to that same
// pointer type, so one body serves the four C signatures. The options travel through a C variadic
// list, where nothing converts or checks them, so their order and widths must be exactly what the
// entry reads. NUMLIB_END is appended here and must not be passed by the caller.
template <class T>
T *lu_call(int64_t n, int64_t nz, Elem<T> *a, T *b, auto... opts) {
    return reinterpret_cast<T *>(Api<T>::lu(n, nz, a, reinterpret_cast<decltype(Api<T>::lu(0, 0, nullptr, nullptr, 0))>(b), opts..., NUMLIB_END));
}
// The Cholesky twin of lu_call, with the same cast and the same NUMLIB_END at the end. Elements
// given here must lie on or below the diagonal.
template <class T>
T *chol_call(int64_t n, int64_t nz, Elem<T> *a, T *b, auto... opts) {
    return reinterpret_cast<T *>(Api<T>::chol(n, nz, a, reinterpret_cast<decltype(Api<T>::chol(0, 0, nullptr, nullptr, 0))>(b), opts..., NUMLIB_END));
}

// Widens an option code or a count to 64 bits. A plain int literal would go into the variadic list
// as an int, while the entry reads a 64-bit argument.
constexpr int64_t O(int64_t c) { return c; }

// For real types the imaginary part is dropped without notice, so a real test must get its matrix
// from a generator called with cplx false or a zero shift. Otherwise the matrix under test is
// merely the real part of the one described.
template <class T>
T value(double re, double im) {
    if constexpr (is_cplx<T>::value)
        return T(static_cast<Real<T>>(re), static_cast<Real<T>>(im));
    else
        return static_cast<T>(re);
}

// Complex types use the epsilon of their component: about 1.2e-7 for float and cf, 2.2e-16 for
// double and cd.
template <class T>
Real<T> eps() {
    return std::numeric_limits<Real<T>>::epsilon();
}

// ---- test matrices (all elements, full) ----

struct Coo {
    // Zero-based triplets, held in double complex whatever type is under test and rounded to T on
    // the way out. A pair (i, j) must be added once at most: dense() overwrites on a repeat while
    // residual() sums, so the two would then describe different matrices.
    int64_t n;
    std::vector<int64_t> r, c;
    std::vector<cd> v;
    void add(int64_t i, int64_t j, cd x) {
        r.push_back(i);
        c.push_back(j);
        v.push_back(x);
    }
};

// Five-point (2-D) or seven-point (3-D) Laplacian; complex types get a
// non-Hermitian (LU) imaginary shift on the diagonal when asked.
Coo laplacian(int dims, int k, cd shift = 0) {
    // n becomes k to the power dims: laplacian(2, 30) has 900 rows and laplacian(3, 12) has 1728.
    // Neighbours beyond the grid's edge are left out while the diagonal stays 2·dims, which makes
    // the unshifted matrix positive definite and fit for the Cholesky tests as well.
    Coo m;
    m.n = 1;
    for (int d = 0; d < dims; ++d) m.n *= k;
    // x runs fastest, then y, then z: with k = 4 the point (1, 2, 0) is row 1 + 4·2 = 9. The inner
    // cast makes the product with z 64 bits wide.
    auto idx = [&](int x, int y, int z) { return static_cast<int64_t>(x) + k * (y + static_cast<int64_t>(k) * z); };
    for (int z = 0; z < (dims == 3 ? k : 1); ++z)
        for (int y = 0; y < k; ++y)
            for (int x = 0; x < k; ++x) {
                const int64_t i = idx(x, y, z);
                // The diagonal is added once per grid point, outside the neighbour tests. With
                // dims = 2 and a shift of 0.5i it is 4 + 0.5i, which keeps the matrix symmetric
                // but no longer Hermitian.
                m.add(i, i, cd(2.0 * dims) + shift);
                if (x > 0) m.add(i, idx(x - 1, y, z), -1.0);
                if (x < k - 1) m.add(i, idx(x + 1, y, z), -1.0);
                if (y > 0) m.add(i, idx(x, y - 1, z), -1.0);
                if (y < k - 1) m.add(i, idx(x, y + 1, z), -1.0);
                if (dims == 3 && z > 0) m.add(i, idx(x, y, z - 1), -1.0);
                if (dims == 3 && z < k - 1) m.add(i, idx(x, y, z + 1), -1.0);
            }
    return m;
}

// Random n × n, about density·n² elements plus a diagonal (fixed seed);
// zero_diag: rows shifted cyclically so that the diagonal is empty.
Coo random_general(int64_t n, double density, bool cplx, bool zero_diag, unsigned seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    // A dense n × n table of flags, which is affordable for the few hundred rows used here and
    // makes the duplicate check in put a single lookup.
    std::vector<std::vector<char>> used(static_cast<std::size_t>(n), std::vector<char>(static_cast<std::size_t>(n), 0));
    Coo m;
    m.n = n;
    auto put = [&](int64_t i, int64_t j, cd x) {
        // With zero_diag the row moves down by one and wraps round: for n = 500 the element meant
        // for (0, 0) lands on (1, 0), and the one for (499, 499) on (0, 499). The flag is tested
        // after the move, so uniqueness holds for the final position.
        const int64_t ri = zero_diag ? (i + 1) % n : i;
        if (used[ri][j]) return;
        used[ri][j] = 1;
        m.add(ri, j, x);
    };
    // These go in before the random elements because put keeps the first value at a position. A
    // later random hit on the same place is dropped, so the real parts here stay between 3 and 5.
    for (int64_t i = 0; i < n; ++i) put(i, i, cd(4 + u(g), cplx ? u(g) : 0));
    // The number of draws, not of elements: n = 500 with density 0.01 gives 2500 draws, and with
    // the 500 elements above at most 3000 in the matrix, fewer when draws collide.
    const int64_t extra = static_cast<int64_t>(density * n * n);
    for (int64_t k = 0; k < extra; ++k) {
        const int64_t i = static_cast<int64_t>(g() % n), j = static_cast<int64_t>(g() % n);
        put(i, j, cd(u(g), cplx ? u(g) : 0));
    }
    return m;
}

// B B^H + I, B random sparse lower with a diagonal (fixed seed): full matrix.
Coo random_spd(int64_t n, double density, bool cplx, unsigned seed) {
    std::mt19937_64 g(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<std::vector<std::pair<int64_t, cd>>> rows(static_cast<std::size_t>(n));
    // The leading element of row i of B, between 0.5 and 1.5. Positive definiteness does not rest
    // on it: B B^H is positive semidefinite for whatever B, and the added identity lifts every
    // eigenvalue to at least about 1.
    for (int64_t i = 0; i < n; ++i) rows[i].push_back({i, cd(1 + u(g) * 0.5, 0)});
    // B gets a quarter of the draws that density would give, 625 for n = 500 and 0.01, since the
    // product holds an element wherever two rows of B share a column. Repeated columns within a
    // row are harmless, because the product below sums over all matching pairs and so treats them
    // as added together.
    const int64_t extra = static_cast<int64_t>(density * n * n / 4);
    for (int64_t k = 0; k < extra; ++k)
        rows[g() % n].push_back({static_cast<int64_t>(g() % n), cd(u(g), cplx ? u(g) : 0)});
    std::vector<std::vector<cd>> d(static_cast<std::size_t>(n), std::vector<cd>(static_cast<std::size_t>(n), 0));
    // The identity is placed first and the product is added on top of it.
    for (int64_t i = 0; i < n; ++i) d[i][i] = 1;
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < n; ++j) {
            cd s = 0;
            // (B B^H)(i, j) = sum_k B(i,k) conj(B(j,k)), sparse rows
            for (auto &a : rows[i])
                for (auto &b : rows[j])
                    if (a.first == b.first) s += a.second * std::conj(b.second);
            d[i][j] += s;
        }
    Coo m;
    m.n = n;
    // The exact comparison works because rows of B without a common column leave d at the zero it
    // was given. Both triangles are stored, which dense() and residual() need; the Cholesky tests
    // cut out the lower one through elems.
    for (int64_t j = 0; j < n; ++j)
        for (int64_t i = 0; i < n; ++i)
            if (d[i][j] != cd(0)) m.add(i, j, d[i][j]);
    return m;
}

// Keeps the order of the triplets. lower_only drops elements with row < column, since the Cholesky
// entries refuse an element above the diagonal; the diagonal itself stays.
template <class T>
std::vector<Elem<T>> elems(const Coo &m, bool lower_only) {
    std::vector<Elem<T>> e;
    for (std::size_t k = 0; k < m.v.size(); ++k) {
        if (lower_only && m.r[k] < m.c[k]) continue;
        Elem<T> x{};
        set_elem<T>(x, m.r[k], m.c[k], value<T>(m.v[k].real(), m.v[k].imag()));
        e.push_back(x);
    }
    return e;
}

// Element (i, j) sits at i + j·n, the layout LAPACK is told to expect. Positions without a triplet
// are zero.
template <class T>
std::vector<T> dense(const Coo &m) {  // column major
    std::vector<T> a(static_cast<std::size_t>(m.n * m.n), T(0));
    for (std::size_t k = 0; k < m.v.size(); ++k) a[m.r[k] + m.c[k] * m.n] = value<T>(m.v[k].real(), m.v[k].imag());
    return a;
}

// A fixed, smooth right-hand side that needs no random generator, so each call with the same n and
// type gives the same vector. It starts with sin(1), and for complex types cos(0) = 1 as the
// imaginary part.
template <class T>
std::vector<T> rhs(int64_t n) {
    std::vector<T> b(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) b[i] = value<T>(std::sin(0.37 * i + 1), std::cos(0.11 * i));
    return b;
}

// Dense reference solve (gesv / posv), column major.
template <class T>
std::vector<T> dense_solve(std::vector<T> a, std::vector<T> b, bool posdef, bool trans = false) {
    // The order comes from b, so a must hold b.size() squared values. Both vectors are taken by
    // value because LAPACK overwrites the matrix with its factor and b with the solution.
    const lapack_int n = static_cast<lapack_int>(b.size());
    if (trans) {  // plain transpose
        std::vector<T> t(a.size());
        // No conjugation for complex types, in line with the trans case of residual().
        for (lapack_int i = 0; i < n; ++i)
            for (lapack_int j = 0; j < n; ++j) t[j + i * n] = a[i + j * n];
        a.swap(t);
    }
    // Used by the gesv branch only; posv does no pivoting and reads just the lower triangle that
    // 'L' selects.
    std::vector<lapack_int> piv(static_cast<std::size_t>(n));
    lapack_int info = 0;
    if constexpr (std::is_same_v<T, float>)
        info = posdef ? LAPACKE_sposv(LAPACK_COL_MAJOR, 'L', n, 1, a.data(), n, b.data(), n)
                      : LAPACKE_sgesv(LAPACK_COL_MAJOR, n, 1, a.data(), n, piv.data(), b.data(), n);
    else if constexpr (std::is_same_v<T, double>)
        info = posdef ? LAPACKE_dposv(LAPACK_COL_MAJOR, 'L', n, 1, a.data(), n, b.data(), n)
                      : LAPACKE_dgesv(LAPACK_COL_MAJOR, n, 1, a.data(), n, piv.data(), b.data(), n);
    else if constexpr (std::is_same_v<T, cf>)
        info = posdef ? LAPACKE_cposv(LAPACK_COL_MAJOR, 'L', n, 1, reinterpret_cast<lapack_complex_float *>(a.data()), n,
                                      reinterpret_cast<lapack_complex_float *>(b.data()), n)
                      : LAPACKE_cgesv(LAPACK_COL_MAJOR, n, 1, reinterpret_cast<lapack_complex_float *>(a.data()), n,
                                      piv.data(), reinterpret_cast<lapack_complex_float *>(b.data()), n);
    else
        info = posdef ? LAPACKE_zposv(LAPACK_COL_MAJOR, 'L', n, 1, reinterpret_cast<lapack_complex_double *>(a.data()), n,
                                      reinterpret_cast<lapack_complex_double *>(b.data()), n)
                      : LAPACKE_zgesv(LAPACK_COL_MAJOR, n, 1, reinterpret_cast<lapack_complex_double *>(a.data()), n,
                                      piv.data(), reinterpret_cast<lapack_complex_double *>(b.data()), n);
    // A nonzero info marks the test as failed but does not end it, and b then comes back in
    // whatever state LAPACK left it.
    EXPECT_EQ(0, info);
    return b;
}

// ‖A x − b‖∞ / (‖A‖∞ ‖x‖∞), A x or A^T x from the elements.
template <class T>
double residual(const Coo &m, const T *x, const std::vector<T> &b, bool trans = false) {
    // Sums run in double complex even for single precision, so the rounding of the check itself
    // stays far below the error it measures.
    std::vector<cd> ax(static_cast<std::size_t>(m.n), 0);
    std::vector<double> rowsum(static_cast<std::size_t>(m.n), 0);
    for (std::size_t k = 0; k < m.v.size(); ++k) {
        // Swapping the two indices turns the same triplets into A^T without a conjugate. rowsum
        // follows the swap, so the norm used is that of the matrix actually applied.
        const int64_t i = trans ? m.c[k] : m.r[k], j = trans ? m.r[k] : m.c[k];
        // The element is first rounded to T, as elems does, so the residual belongs to the matrix
        // the entry received and not to its double precision source.
        const cd a(value<T>(m.v[k].real(), m.v[k].imag()));
        ax[i] += a * cd(x[j]);
        rowsum[i] += std::abs(a);
    }
    double r = 0, an = 0, xn = 0;
    for (int64_t i = 0; i < m.n; ++i) {
        r = std::max(r, std::abs(ax[i] - cd(b[i])));
        an = std::max(an, rowsum[i]);
        xn = std::max(xn, std::abs(cd(x[i])));
    }
    // Scaling by both norms makes the result independent of the size of A and x, so it can be held
    // against a multiple of epsilon. A solution of zeros gives a division by zero and fails the
    // comparison in the callers.
    return r / (an * xn);
}

// Errors are recorded, not printed, and stop nothing.
struct Quiet : ::testing::Environment {
    // Sets printing and stopping to 0 for types 1 to 7. Without it a provoked error of a type that
    // stops could end the process before the test reads imsl_n1rty.
    void SetUp() override {
        for (int64_t t = 1; t <= 7; ++t)
            imsl_error_options(O(NUMLIB_OPT_MATH_PRINT), t, O(0), O(NUMLIB_OPT_MATH_STOP), t, O(0), NUMLIB_END);
    }
};
// The initialiser registers the environment before main runs, and gtest then owns the object and
// deletes it. The variable exists so that the call happens during static initialisation.
const auto *const kQuiet = ::testing::AddGlobalTestEnvironment(new Quiet);

// An empty fixture: it carries just the type parameter, and each TYPED_TEST body is compiled and
// run once per entry of Types.
template <class T>
class Sparse : public ::testing::Test {};
using Types = ::testing::Types<float, double, cf, cd>;
TYPED_TEST_SUITE(Sparse, Types);

struct Case {
    const char *name;
    Coo m;
};

// Orders 900, 1728, 500 and 500. The real types get a zero shift and cplx false, so value() has no
// imaginary part to lose.
std::vector<Case> lu_cases(bool cplx) {
    const cd shift = cplx ? cd(0, 0.5) : cd(0);
    return {{"laplacian 30 x 30", laplacian(2, 30, shift)},
            {"laplacian 12^3", laplacian(3, 12, shift)},
            {"random 500, 1 %", random_general(500, 0.01, cplx, false, 7)},
            {"random 500, zero diagonal", random_general(500, 0.01, cplx, true, 11)}};
}

// ---- LU ----

TYPED_TEST(Sparse, LuSolvesAgainstDenseAndRebuildsTheMatrix) {
    using T = TypeParam;
    // Each matrix takes the same path: solve and keep the factor, solve transposed, rebuild A from
    // the factor, then solve both ways from the factor alone.
    for (const Case &c : lu_cases(is_cplx<T>::value)) {
        SCOPED_TRACE(c.name);
        const int64_t n = c.m.n;
        std::vector<Elem<T>> e = elems<T>(c.m, false);
        const std::vector<T> b = rhs<T>(n);
        std::vector<T> x(static_cast<std::size_t>(n)), xt(static_cast<std::size_t>(n));
        int64_t nzf = 0;
        Elem<T> *fe = nullptr;
        int64_t *pr = nullptr, *pc = nullptr;
        // With RETURN_USER the entry returns the caller's own buffer, so comparing the returned
        // pointer with x proves success and shows that no separate array was handed out.
        ASSERT_EQ(x.data(), lu_call<T>(n, static_cast<int64_t>(e.size()), e.data(), const_cast<T *>(b.data()),
                                       O(NUMLIB_OPT_RETURN_USER), x.data(), O(NUMLIB_OPT_RETURN_NUMNZ), &nzf,
                                       O(NUMLIB_OPT_RETURN_SPARSE_LU_FACTOR), &fe, &pr, &pc));
        ASSERT_EQ(0, imsl_n1rty(1));
        // Grows with n: for n = 500 in double precision it is about 1.1e-11, for n = 900 in single
        // precision about 0.011.
        const double tol = 100.0 * n * eps<T>();
        EXPECT_LT(residual(c.m, x.data(), b), tol);
        // This compares solutions and not residuals, so the error is multiplied by the condition
        // number. Single precision, with an epsilon near 1.2e-7, could not meet the fixed 1e-9.
        if constexpr (std::is_same_v<Real<T>, double>) {
            const std::vector<T> ref = dense_solve<T>(dense<T>(c.m), b, false);
            double d = 0, s = 0;
            for (int64_t i = 0; i < n; ++i) {
                d = std::max(d, static_cast<double>(std::abs(x[i] - ref[i])));
                s = std::max(s, static_cast<double>(std::abs(ref[i])));
            }
            EXPECT_LT(d / s, 1e-9);
        }
        // Transposed.
        ASSERT_EQ(xt.data(), lu_call<T>(n, static_cast<int64_t>(e.size()), e.data(), const_cast<T *>(b.data()),
                                        O(NUMLIB_OPT_TRANSPOSE), O(NUMLIB_OPT_RETURN_USER), xt.data()));
        EXPECT_LT(residual(c.m, xt.data(), b, true), tol);
        // L U = A(p_r, p_c), by rows.
        ASSERT_TRUE(fe && pr && pc);
        // U is collected by rows first, diagonal included, because building row i of the product
        // needs the earlier rows of U.
        std::vector<std::vector<std::pair<int64_t, T>>> u(static_cast<std::size_t>(n));
        for (int64_t k = 0; k < nzf; ++k)
            if (fe[k].row <= fe[k].col) u[fe[k].row].push_back({fe[k].col, elem_value<T>(fe[k])});
        std::vector<T> dense_a = dense<T>(c.m);
        double amax = 0;
        for (const T &v : dense_a) amax = std::max(amax, static_cast<double>(std::abs(v)));
        std::vector<T> row(static_cast<std::size_t>(n));
        double worst = 0;
        // k moves through the factor once over all rows, so the elements must come grouped by
        // ascending row. An element out of place would stop the inner loop and leave the rest of L
        // out of the product.
        int64_t k = 0;
        for (int64_t i = 0; i < n; ++i) {
            std::fill(row.begin(), row.end(), T(0));
            // This is the contribution of L's unit diagonal, which is not stored. With U rows (2,
            // 1) and (0, 3) and L(1, 0) = 0.5, row 1 starts as (0, 3) and the loop below adds
            // 0.5·(2, 1), giving (1, 3.5).
            for (auto &q : u[i]) row[q.first] += q.second;
            for (; k < nzf && fe[k].row == i; ++k)
                if (fe[k].col < i)
                    for (auto &q : u[fe[k].col]) row[q.first] += elem_value<T>(fe[k]) * q.second;
            // The permutations are zero-based: row i of the product is row pr[i] of A, and column
            // j is column pc[j]. Every position is compared, zeros included, so an element that
            // strayed into an empty place is seen too.
            for (int64_t j = 0; j < n; ++j)
                worst = std::max(worst, static_cast<double>(std::abs(row[j] - dense_a[pr[i] + pc[j] * n])));
        }
        // Relative to the largest element of A and without a factor n, so it is tighter than the
        // bound on the residuals.
        EXPECT_LT(worst, 100 * eps<T>() * amax);
        // The factor handed back solves the same way, both directions.
        std::vector<T> y(static_cast<std::size_t>(n)), yt(static_cast<std::size_t>(n));
        // The matrix pointer is null, so the solution can come only from the supplied factor. The
        // element count is given twice, as the nz argument and inside the option.
        ASSERT_EQ(y.data(), lu_call<T>(n, nzf, nullptr, const_cast<T *>(b.data()), O(NUMLIB_OPT_RETURN_USER), y.data(),
                                       O(NUMLIB_OPT_SUPPLY_SPARSE_LU_FACTOR), nzf, fe, pr, pc, O(NUMLIB_OPT_SOLVE_ONLY)));
        EXPECT_LT(residual(c.m, y.data(), b), tol);
        ASSERT_EQ(yt.data(), lu_call<T>(n, nzf, nullptr, const_cast<T *>(b.data()), O(NUMLIB_OPT_RETURN_USER), yt.data(),
                                        O(NUMLIB_OPT_SUPPLY_SPARSE_LU_FACTOR), nzf, fe, pr, pc,
                                        O(NUMLIB_OPT_SOLVE_ONLY), O(NUMLIB_OPT_TRANSPOSE)));
        EXPECT_LT(residual(c.m, yt.data(), b, true), tol);
        // The three arrays were handed to the caller as separate allocations and are released one
        // by one, after the last solve that reads them.
        imsl_free_allocated_memory(fe);
        imsl_free_allocated_memory(pr);
        imsl_free_allocated_memory(pc);
    }
}

TYPED_TEST(Sparse, LuBothInputFormsGiveTheSameFactor) {
    using T = TypeParam;
    // The elements arrive in random order, which gives the column form below an order of its own
    // to differ from.
    const Coo m = random_general(200, 0.03, is_cplx<T>::value, false, 3);
    std::vector<Elem<T>> e = elems<T>(m, false);
    // Compressed columns from the same elements, rows in reverse order in each column.
    std::vector<int64_t> starts(static_cast<std::size_t>(m.n) + 1, 0), rows;
    std::vector<T> vals;
    // Counting goes one slot ahead so that the running sum turns counts into starts: for three
    // columns holding 2, 0 and 1 elements the array is 0, 2, 0, 1 and then 0, 2, 2, 3. An empty
    // column has equal neighbours, and the last slot is the element count.
    for (auto &x : e) ++starts[x.col + 1];
    for (int64_t j = 0; j < m.n; ++j) starts[j + 1] += starts[j];
    // Scanning the list backwards reverses the order within a column relative to the triplets.
    // Equal factors therefore also show that the input order does not matter. The whole list is
    // read once per column, which is fine at n = 200.
    for (int64_t j = 0; j < m.n; ++j)
        for (auto it = e.rbegin(); it != e.rend(); ++it)
            if (it->col == j) {
                rows.push_back(it->row);
                vals.push_back(elem_value<T>(*it));
            }
    int64_t n1 = 0, n2 = 0;
    Elem<T> *f1 = nullptr, *f2 = nullptr;
    int64_t *r1 = nullptr, *c1 = nullptr, *r2 = nullptr, *c2 = nullptr;
    // FACTOR_ONLY needs no right-hand side, hence the null b. Both calls must use the same options
    // apart from the input form, or the pivots could differ for another reason.
    lu_call<T>(m.n, static_cast<int64_t>(e.size()), e.data(), nullptr, O(NUMLIB_OPT_FACTOR_ONLY), O(NUMLIB_OPT_RETURN_NUMNZ),
               &n1, O(NUMLIB_OPT_RETURN_SPARSE_LU_FACTOR), &f1, &r1, &c1);
    lu_call<T>(m.n, static_cast<int64_t>(e.size()), nullptr, nullptr, O(NUMLIB_OPT_FACTOR_ONLY), O(NUMLIB_OPT_RETURN_NUMNZ),
               &n2, O(NUMLIB_OPT_CSC_FORMAT), starts.data(), rows.data(), vals.data(),
               O(NUMLIB_OPT_RETURN_SPARSE_LU_FACTOR), &f2, &r2, &c2);
    // Must stop the test on a mismatch, since n1 sets the length of both arrays in the byte
    // comparison below.
    ASSERT_EQ(n1, n2);
    ASSERT_TRUE(f1 && f2);
    // Bytes and not a tolerance: both inputs are expected to lead to the same pivots and the same
    // arithmetic in the same order. Whole Elem objects are compared, so any padding inside them
    // takes part.
    EXPECT_EQ(0, std::memcmp(f1, f2, static_cast<std::size_t>(n1) * sizeof(Elem<T>)));
    EXPECT_EQ(0, std::memcmp(r1, r2, static_cast<std::size_t>(m.n) * 8));
    EXPECT_EQ(0, std::memcmp(c1, c2, static_cast<std::size_t>(m.n) * 8));
    for (void *p : {static_cast<void *>(f1), static_cast<void *>(f2), static_cast<void *>(r1), static_cast<void *>(r2),
                    static_cast<void *>(c1), static_cast<void *>(c2)})
        imsl_free_allocated_memory(p);
}

// Exact 1-norm condition from dense LAPACK.
template <class T>
double dense_cond1(const Coo &m) {
    // The inverse is formed explicitly in the precision of T, so this is exact only up to
    // rounding. That is ample for a band of a factor three.
    std::vector<T> a = dense<T>(m);
    const lapack_int n = static_cast<lapack_int>(m.n);
    double anorm = 0;
    // The 1-norm is the largest column sum of magnitudes. It has to be taken now, because getrf
    // overwrites a.
    for (lapack_int j = 0; j < n; ++j) {
        double s = 0;
        for (lapack_int i = 0; i < n; ++i) s += std::abs(a[i + j * n]);
        anorm = std::max(anorm, s);
    }
    // getri needs the pivots that getrf stores here to undo the row interchanges.
    std::vector<lapack_int> piv(static_cast<std::size_t>(n));
    if constexpr (std::is_same_v<T, float>) {
        LAPACKE_sgetrf(LAPACK_COL_MAJOR, n, n, a.data(), n, piv.data());
        LAPACKE_sgetri(LAPACK_COL_MAJOR, n, a.data(), n, piv.data());
    } else if constexpr (std::is_same_v<T, double>) {
        LAPACKE_dgetrf(LAPACK_COL_MAJOR, n, n, a.data(), n, piv.data());
        LAPACKE_dgetri(LAPACK_COL_MAJOR, n, a.data(), n, piv.data());
    } else if constexpr (std::is_same_v<T, cf>) {
        LAPACKE_cgetrf(LAPACK_COL_MAJOR, n, n, reinterpret_cast<lapack_complex_float *>(a.data()), n, piv.data());
        LAPACKE_cgetri(LAPACK_COL_MAJOR, n, reinterpret_cast<lapack_complex_float *>(a.data()), n, piv.data());
    } else {
        LAPACKE_zgetrf(LAPACK_COL_MAJOR, n, n, reinterpret_cast<lapack_complex_double *>(a.data()), n, piv.data());
        LAPACKE_zgetri(LAPACK_COL_MAJOR, n, reinterpret_cast<lapack_complex_double *>(a.data()), n, piv.data());
    }
    // a now holds the inverse, and the same column sums give its 1-norm.
    double inorm = 0;
    for (lapack_int j = 0; j < n; ++j) {
        double s = 0;
        for (lapack_int i = 0; i < n; ++i) s += std::abs(a[i + j * n]);
        inorm = std::max(inorm, s);
    }
    return anorm * inorm;
}

TYPED_TEST(Sparse, LuConditionEstimateWithinAFactorThree) {
    using T = TypeParam;
    for (const Case &c : lu_cases(is_cplx<T>::value)) {
        // Leaves out the 12^3 grid with its 1728 rows, for which the dense inverse costs on the
        // order of n cubed. The orders 900, 500 and 500 remain.
        if (c.m.n > 1000) continue;
        SCOPED_TRACE(c.name);
        std::vector<Elem<T>> e = elems<T>(c.m, false);
        const double exact = dense_cond1<T>(c.m);
        Real<T> cond = 0, cond2 = 0, growth = 0, pmin = 0;
        int64_t nzf = 0;
        Elem<T> *fe = nullptr;
        int64_t *pr = nullptr, *pc = nullptr;
        lu_call<T>(c.m.n, static_cast<int64_t>(e.size()), e.data(), nullptr, O(NUMLIB_OPT_FACTOR_ONLY),
                   O(NUMLIB_OPT_CONDITION), &cond, O(NUMLIB_OPT_GROWTH_FACTOR), &growth, O(NUMLIB_OPT_SMALLEST_PIVOT),
                   &pmin, O(NUMLIB_OPT_RETURN_NUMNZ), &nzf, O(NUMLIB_OPT_RETURN_SPARSE_LU_FACTOR), &fe, &pr, &pc);
        // An estimator gives the right size, not the digits: for an exact value of 300, results
        // between 100 and 900 pass.
        EXPECT_GT(cond, exact / 3);
        EXPECT_LT(cond, exact * 3);
        EXPECT_GT(growth, 0);
        EXPECT_GT(pmin, 0);
        // From the factor handed back: estimator on L U and its inverse.
        std::vector<T> b = rhs<T>(c.m.n), x(b.size());
        // A is not passed, so the estimate has to come from the factor. The same band applies
        // because reordering rows and columns leaves the 1-norms of the matrix and of its inverse
        // unchanged.
        lu_call<T>(c.m.n, nzf, nullptr, b.data(), O(NUMLIB_OPT_SUPPLY_SPARSE_LU_FACTOR), nzf, fe, pr, pc,
                   O(NUMLIB_OPT_SOLVE_ONLY), O(NUMLIB_OPT_CONDITION), &cond2, O(NUMLIB_OPT_RETURN_USER), x.data());
        EXPECT_GT(cond2, exact / 3);
        EXPECT_LT(cond2, exact * 3);
        imsl_free_allocated_memory(fe);
        imsl_free_allocated_memory(pr);
        imsl_free_allocated_memory(pc);
    }
}

// ---- Cholesky ----

std::vector<Case> chol_cases(bool cplx) {
    // The Laplacians are built without a shift, so they stay real symmetric even for complex
    // types. The random matrix is the one that brings in Hermitian elements with imaginary parts.
    return {{"laplacian 30 x 30", laplacian(2, 30)},
            {"laplacian 12^3", laplacian(3, 12)},
            {"random B B^H + I, 500", random_spd(500, 0.01, cplx, 5)}};
}

// Nonzeros of L for A(perm, perm) by dense symbolic elimination.
int64_t dense_symbolic_count(const Coo &m, const int64_t *perm1) {
    // perm1 is one-based: perm1[k] is the original number of the row placed at k. invp is its
    // zero-based inverse and maps an element of A to its place in the ordered matrix.
    const int64_t n = m.n;
    std::vector<int64_t> invp(static_cast<std::size_t>(n));
    for (int64_t k = 0; k < n; ++k) invp[perm1[k] - 1] = k;
    std::vector<std::vector<char>> p(static_cast<std::size_t>(n), std::vector<char>(static_cast<std::size_t>(n), 0));
    for (std::size_t k = 0; k < m.v.size(); ++k) {
        const int64_t i = invp[m.r[k]], j = invp[m.c[k]];
        // Folds both triangles into the lower one, so full and half storage give the same pattern
        // and a second hit changes nothing.
        p[std::max(i, j)][std::min(i, j)] = 1;
    }
    int64_t count = 0;
    std::vector<int64_t> below;
    // Eliminating column k links the rows below it pairwise. If column 0 reaches rows 1 and 2,
    // element (2, 1) fills in and the counts are 3 + 2 + 1 = 6; with that hub ordered last they
    // are 2 + 2 + 1 = 5. The result thus depends on the ordering, which is why the library's own
    // is passed in.
    for (int64_t k = 0; k < n; ++k) {
        below.clear();
        // Collected in ascending order, which keeps below[a] >= below[b] for b <= a in the marking
        // loop and so all marks in the lower triangle. The diagonal marks made there are not read,
        // as this loop starts at k + 1.
        for (int64_t i = k + 1; i < n; ++i)
            if (p[i][k]) below.push_back(i);
        count += 1 + static_cast<int64_t>(below.size());
        for (std::size_t a = 0; a < below.size(); ++a)
            for (std::size_t b = 0; b <= a; ++b) p[below[a]][below[b]] = 1;
    }
    return count;
}

TYPED_TEST(Sparse, CholeskySolvesRebuildsAndCountsFill) {
    using T = TypeParam;
    for (const Case &c : chol_cases(is_cplx<T>::value)) {
        SCOPED_TRACE(c.name);
        const int64_t n = c.m.n;
        // Lower triangle only for the entry, while c.m stays full for the residual and the dense
        // comparison.
        std::vector<Elem<T>> e = elems<T>(c.m, true);
        const std::vector<T> b = rhs<T>(n);
        std::vector<T> x(static_cast<std::size_t>(n)), x2(static_cast<std::size_t>(n));
        // Zeroed so that the null checks below show what the calls filled in.
        imsl_symbolic_factor sym{};
        imsl_numeric_factor num{}, num2{};
        int64_t nzf = 0;
        Real<T> dmin = 0, dmax = 0;
        ASSERT_EQ(x.data(), chol_call<T>(n, static_cast<int64_t>(e.size()), e.data(), const_cast<T *>(b.data()),
                                         O(NUMLIB_OPT_RETURN_USER), x.data(), O(NUMLIB_OPT_RETURN_NUMNZ), &nzf,
                                         O(NUMLIB_OPT_SYMBOLIC_FACTOR), &sym, O(NUMLIB_OPT_NUMERIC_FACTOR), &num,
                                         O(NUMLIB_OPT_SMALLEST_DIAG), &dmin, O(NUMLIB_OPT_LARGEST_DIAG), &dmax));
        ASSERT_EQ(0, imsl_n1rty(1));
        const double tol = 100.0 * n * eps<T>();
        EXPECT_LT(residual(c.m, x.data(), b), tol);
        if constexpr (std::is_same_v<Real<T>, double>) {
            const std::vector<T> ref = dense_solve<T>(dense<T>(c.m), b, true);
            double d = 0, s = 0;
            for (int64_t i = 0; i < n; ++i) {
                d = std::max(d, static_cast<double>(std::abs(x[i] - ref[i])));
                s = std::max(s, static_cast<double>(std::abs(ref[i])));
            }
            EXPECT_LT(d / s, 1e-9);
        }
        ASSERT_TRUE(num.xlnz && num.alnz && num.diag && sym.invp);
        // xlnz is one-based, so its last value minus one is the number of off-diagonal elements.
        // The diagonal is kept apart in diag and adds n.
        EXPECT_EQ(n + num.xlnz[n] - 1, nzf);
        EXPECT_EQ(sym.offdiag_count, num.xlnz[n] - 1);
        // Both structures point to one and the same subscript array. Whoever frees them must count
        // it once; the checks after the release rely on this.
        EXPECT_EQ(sym.nzsub, num.nzsub);
        // Fill against an independent symbolic elimination.
        EXPECT_EQ(dense_symbolic_count(c.m, num.perm), nzf);
        // L L^H = A(perm, perm).
        const T *al = static_cast<const T *>(num.alnz), *dg = static_cast<const T *>(num.diag);
        std::vector<T> llh(static_cast<std::size_t>(n * n), T(0));
        double lmax = 0;
        for (int64_t j = 0; j < n; ++j) {
            // Column j is its diagonal followed by the stored elements. Values start at xlnz[j]
            // and subscripts at xnzsub[j], both one-based and separate; the length comes from xlnz
            // alone. With xlnz 5 and 8 and xnzsub 3, the values are al[4] to al[6] and their rows
            // nzsub[2] - 1 to nzsub[4] - 1.
            std::vector<std::pair<int64_t, T>> col{{j, dg[j]}};
            for (int64_t q = 0; q < num.xlnz[j + 1] - num.xlnz[j]; ++q)
                col.push_back({num.nzsub[num.xnzsub[j] - 1 + q] - 1, al[num.xlnz[j] - 1 + q]});
            // Adds the outer product of the column with its conjugate, which fills both triangles
            // of L L^H. lmax is the largest magnitude in L and scales the comparison with the
            // multifrontal factor further down.
            for (auto &a : col) {
                lmax = std::max(lmax, static_cast<double>(std::abs(a.second)));
                for (auto &bq : col) llh[a.first + bq.first * n] += a.second * conj_(bq.second);
            }
        }
        const std::vector<T> da = dense<T>(c.m);
        double amax = 0, worst = 0;
        for (const T &v : da) amax = std::max(amax, static_cast<double>(std::abs(v)));
        // perm is one-based, unlike the LU permutations, hence the subtractions. The full square
        // is checked, so fill that should cancel to zero is tested as well.
        for (int64_t i = 0; i < n; ++i)
            for (int64_t j = 0; j < n; ++j)
                worst = std::max(worst, static_cast<double>(std::abs(llh[i + j * n] - da[(num.perm[i] - 1) + (num.perm[j] - 1) * n])));
        EXPECT_LT(worst, 100 * eps<T>() * amax);
        // Multifrontal gives the same factor.
        chol_call<T>(n, static_cast<int64_t>(e.size()), e.data(), nullptr, O(NUMLIB_OPT_CHOL_FACTOR_ONLY),
                     O(NUMLIB_OPT_MULTIFRONTAL), O(NUMLIB_OPT_NUMERIC_FACTOR), &num2);
        ASSERT_TRUE(num2.alnz);
        // Equal column starts are needed before the values are compared: only then does position q
        // mean the same element in both factors.
        ASSERT_EQ(0, std::memcmp(num.xlnz, num2.xlnz, static_cast<std::size_t>(n + 1) * 8));
        double diff = 0;
        for (int64_t q = 0; q < num.xlnz[n] - 1; ++q)
            diff = std::max(diff, static_cast<double>(std::abs(al[q] - static_cast<const T *>(num2.alnz)[q])));
        for (int64_t j = 0; j < n; ++j)
            diff = std::max(diff, static_cast<double>(std::abs(dg[j] - static_cast<const T *>(num2.diag)[j])));
        // A tolerance and not a byte comparison, as the two numeric paths may add the same terms
        // in a different order and round differently.
        EXPECT_LT(diff, 10.0 * n * eps<T>() * lmax);
        // Solve from the factor handed back.
        imsl_supplied_factor sf{&num.nzsub, &num.xnzsub, &num.xlnz, &num.alnz, &num.perm, &num.diag,
                                sym.nzsub_count, n + 1, n + 1, std::max<int64_t>(1, num.xlnz[n] - 1), n, n};
        // No elements are given and nz is 0, so the system is solved from sf alone. sf holds
        // addresses of the pointers inside num, so num must stay alive until this call is done.
        ASSERT_EQ(x2.data(), chol_call<T>(n, 0, nullptr, const_cast<T *>(b.data()), O(NUMLIB_OPT_RETURN_USER), x2.data(),
                                          O(NUMLIB_OPT_SOLVE_ONLY), O(NUMLIB_OPT_SUPPLY_NUMERIC_FACTOR), &sf));
        EXPECT_LT(residual(c.m, x2.data(), b), tol);
        // Releasing the numeric factor also has to clear the pointers sym shares with it, so that
        // the later release of sym cannot free them again. invp belongs to sym alone and goes with
        // it.
        Api<T>::free_num(&num);
        EXPECT_EQ(nullptr, sym.nzsub);
        EXPECT_EQ(nullptr, sym.perm);
        imsl_free_symbolic_factor(&sym);
        EXPECT_EQ(nullptr, sym.invp);
        Api<T>::free_num(&num2);
        ASSERT_EQ(0, imsl_n1rty(1));
    }
}

TYPED_TEST(Sparse, CholeskyBothInputFormsGiveTheSameFactor) {
    using T = TypeParam;
    // About 300 random draws for B on top of its diagonal (200·200·0.03/4).
    const Coo m = random_spd(200, 0.03, is_cplx<T>::value, 13);
    std::vector<Elem<T>> e = elems<T>(m, true);
    std::vector<int64_t> starts(static_cast<std::size_t>(m.n) + 1, 0), rows;
    std::vector<T> vals;
    // Same construction as in the LU test: count one slot ahead, sum up, then fill each column in
    // the reverse order of the triplets.
    for (auto &x : e) ++starts[x.col + 1];
    for (int64_t j = 0; j < m.n; ++j) starts[j + 1] += starts[j];
    for (int64_t j = 0; j < m.n; ++j)
        for (auto it = e.rbegin(); it != e.rend(); ++it)
            if (it->col == j) {
                rows.push_back(it->row);
                vals.push_back(elem_value<T>(*it));
            }
    imsl_numeric_factor f1{}, f2{};
    chol_call<T>(m.n, static_cast<int64_t>(e.size()), e.data(), nullptr, O(NUMLIB_OPT_CHOL_FACTOR_ONLY),
                 O(NUMLIB_OPT_NUMERIC_FACTOR), &f1);
    chol_call<T>(m.n, static_cast<int64_t>(e.size()), nullptr, nullptr, O(NUMLIB_OPT_CHOL_FACTOR_ONLY),
                 O(NUMLIB_OPT_CSC_FORMAT), starts.data(), rows.data(), vals.data(), O(NUMLIB_OPT_NUMERIC_FACTOR), &f2);
    ASSERT_TRUE(f1.alnz && f2.alnz);
    // Taken after the ASSERT above, because xlnz is read through f1. It counts the stored
    // off-diagonal values, without the diagonal.
    const std::size_t n = static_cast<std::size_t>(m.n), off = static_cast<std::size_t>(f1.xlnz[m.n] - 1);
    // The pointer arrays come first, as the lengths used for nzsub and alnz are taken from f1 and
    // suit f2 only if these agree.
    EXPECT_EQ(0, std::memcmp(f1.xlnz, f2.xlnz, (n + 1) * 8));
    EXPECT_EQ(0, std::memcmp(f1.xnzsub, f2.xnzsub, (n + 1) * 8));
    EXPECT_EQ(0, std::memcmp(f1.perm, f2.perm, n * 8));
    // xnzsub is one-based with one slot beyond the last column, so its final value minus one is
    // the number of subscripts.
    EXPECT_EQ(0, std::memcmp(f1.nzsub, f2.nzsub, static_cast<std::size_t>(f1.xnzsub[m.n] - 1) * 8));
    EXPECT_EQ(0, std::memcmp(f1.alnz, f2.alnz, off * sizeof(T)));
    EXPECT_EQ(0, std::memcmp(f1.diag, f2.diag, n * sizeof(T)));
    Api<T>::free_num(&f1);
    Api<T>::free_num(&f2);
}

// Column counts against row subtrees of the ordered matrix.
TEST(SparseSymbolic, ColumnCountsMatchRowSubtrees) {
    // Works on the internal functions directly, not through an entry: the lower triangle is read,
    // analysed and then put into the order that the tree and the counts refer to.
    const Coo m = random_spd(300, 0.02, false, 9);
    Csc<double> a;
    {
        std::vector<Elem<double>> e = elems<double>(m, true);
        a = read_matrix<double>(300, static_cast<int32_t>(e.size()), e.data(), nullptr, nullptr, nullptr, Shape::Lower);
    }
    const Symbolic s = analyse(a);
    const Csc<double> c = permute_lower(a, s.invp);
    // Starts at 1 for the diagonal, which s.colcount includes.
    std::vector<int64_t> count(300, 1);
    std::vector<int> mark(300, -1);
    // L(i, k) is nonzero for exactly the k met on these climbs, so each new k adds one to its
    // column. The mark stops a climb at a node already seen for this row, and mark[i] = i stops it
    // at the row itself. With parents 0→2, 1→2 and 2→3, row 3 with elements in columns 0 and 1
    // counts columns 0, 2 and 1, column 2 once.
    for (int i = 0; i < 300; ++i) {  // row i: climb the tree from each A(i, j), j < i
        mark[i] = i;
        for (int j = 0; j < 300; ++j)
            for (int p = c.start[j]; p < c.start[j + 1]; ++p)
                if (c.row[p] == i && j < i)
                    for (int k = j; k != -1 && mark[k] != i; k = s.parent[k]) {
                        mark[k] = i;
                        ++count[k];
                    }
    }
    EXPECT_EQ(count, s.colcount);
}

// ---- errors ----

TYPED_TEST(Sparse, ConditionsByNameAndType) {
    using T = TypeParam;
    const T one = value<T>(1, 0), two = value<T>(2, 0);
    auto el = [&](int64_t r, int64_t c, T v) {
        Elem<T> e{};
        set_elem<T>(e, r, c, v);
        return e;
    };
    std::vector<T> b(3, one), x(3);
    // The options for real values take an address, so these need names. small, 0.5, serves both as
    // a stability factor below 1 and as a growth limit that the matrix good exceeds.
    Real<T> small = static_cast<Real<T>>(0.5), negative = -1, dens = 2;
    // Lower triangular with a nonzero diagonal, so it is valid for both families; a run that uses
    // it fails through its options or sizes, not its elements.
    std::vector<Elem<T>> good = {el(0, 0, two), el(1, 1, two), el(2, 2, two), el(1, 0, one)};
    std::vector<Elem<T>> rowbad = {el(0, 0, two), el(3, 1, two), el(2, 2, two)};
    std::vector<Elem<T>> colbad = {el(0, 0, two), el(1, -1, two), el(2, 2, two)};
    std::vector<Elem<T>> twice = {el(0, 0, two), el(1, 1, two), el(1, 1, two)};
    std::vector<Elem<T>> upper = {el(0, 0, two), el(1, 1, two), el(2, 2, two), el(0, 1, one)};
    // Column 1 is empty, so no choice of pivots exists whatever the values are.
    std::vector<Elem<T>> singular = {el(0, 0, two), el(1, 0, one), el(2, 2, two)};
    // The pattern allows pivots, but rows 0 and 1 are equal: after the first step the remaining
    // element is 1 - 1·1 = 0.
    std::vector<Elem<T>> equal_rows = {el(0, 0, one), el(0, 1, one), el(1, 0, one), el(1, 1, one), el(2, 2, two)};
    // The spread of the diagonal gives a condition number of 1e20, beyond 1/epsilon in both
    // precisions, while 1e-20 is still an ordinary float and not zero.
    std::vector<Elem<T>> tiny = {el(0, 0, one), el(1, 1, value<T>(1e-20, 0)), el(2, 2, one)};
    Real<T> cond = 0;
    std::vector<Elem<T>> indefinite = {el(0, 0, two), el(1, 1, value<T>(-2, 0)), el(2, 2, two)};
    // bad_starts falls from 3 to 2 and bad_starts2 begins at 1. starts_two puts two elements in
    // column 0, so that rows_bad repeats row 1 inside one column; the same rows in different
    // columns would be legal.
    int64_t bad_starts[] = {0, 1, 3, 2}, bad_starts2[] = {1, 1, 2, 3}, rows_ok[] = {0, 1, 2}, rows_bad[] = {1, 1, 2}, starts_two[] = {0, 2, 2, 3},
            rows_out[] = {0, 1, 5}, starts_ok[] = {0, 1, 2, 3};
    T vals[] = {two, two, two};
    int64_t nzf = 0;
    imsl_symbolic_factor sym{};
    imsl_numeric_factor num{};
    imsl_supplied_factor sf{};
    // One provoked error: the type and code expected, and the call that causes it.
    struct Run {
        const char *name;
        int type;
        int64_t code;
        std::function<void()> call;
    };
    // The lambdas hold references to the locals above and run later, in the loop. Type 5 is
    // expected for unusable arguments, 4 for failures met in the factorisation and 3 for the
    // ill-conditioned system. In the last three runs sf is empty, so the clash of options has to
    // be reported rather than the state of the factor.
    const std::vector<Run> runs = {
        {"n < 1", 5, NUMLIB_MATH_NEGATIVE_ORDER, [&] { lu_call<T>(0, 4, good.data(), b.data()); }},
        {"nz < 1", 5, NUMLIB_MATH_NZ_LESS_THAN_N, [&] { lu_call<T>(3, 0, good.data(), b.data()); }},
        {"row outside", 5, NUMLIB_MATH_BAD_ROW_INDEX, [&] { lu_call<T>(3, 3, rowbad.data(), b.data()); }},
        {"column outside", 5, NUMLIB_MATH_BAD_COLUMN_INDEX, [&] { lu_call<T>(3, 3, colbad.data(), b.data()); }},
        {"repeated pair", 5, NUMLIB_MATH_BAD_NONZERO, [&] { lu_call<T>(3, 3, twice.data(), b.data()); }},
        {"starts decrease", 5, NUMLIB_MATH_BAD_HB_COL_PTR,
         [&] { lu_call<T>(3, 3, nullptr, b.data(), O(NUMLIB_OPT_CSC_FORMAT), bad_starts, rows_ok, vals); }},
        {"starts not from 0", 5, NUMLIB_MATH_BAD_HB_COL_PTR,
         [&] { lu_call<T>(3, 3, nullptr, b.data(), O(NUMLIB_OPT_CSC_FORMAT), bad_starts2, rows_ok, vals); }},
        {"row repeated in column", 5, NUMLIB_MATH_BAD_HB_ROW_IND,
         [&] { lu_call<T>(3, 3, nullptr, b.data(), O(NUMLIB_OPT_CSC_FORMAT), starts_two, rows_bad, vals); }},
        {"row outside in column", 5, NUMLIB_MATH_BAD_HB_ROW_IND,
         [&] { lu_call<T>(3, 3, nullptr, b.data(), O(NUMLIB_OPT_CSC_FORMAT), starts_ok, rows_out, vals); }},
        {"strategy 3", 5, NUMLIB_MATH_INTEGER_OUT_OF_RANGE,
         [&] { lu_call<T>(3, 4, good.data(), b.data(), O(NUMLIB_OPT_PIVOTING_STRATEGY), O(3)); }},
        {"search count 0", 5, NUMLIB_MATH_INTEGER_OUT_OF_RANGE,
         [&] { lu_call<T>(3, 4, good.data(), b.data(), O(NUMLIB_OPT_PIVOT_SEARCH), O(0)); }},
        {"u < 1", 5, NUMLIB_MATH_REAL_OUT_OF_RANGE,
         [&] { lu_call<T>(3, 4, good.data(), b.data(), O(NUMLIB_OPT_STABILITY_FACTOR), &small); }},
        {"negative drop tolerance", 5, NUMLIB_MATH_REAL_OUT_OF_RANGE,
         [&] { lu_call<T>(3, 4, good.data(), b.data(), O(NUMLIB_OPT_DROP_TOLERANCE), &negative); }},
        {"negative growth limit", 5, NUMLIB_MATH_REAL_OUT_OF_RANGE,
         [&] { lu_call<T>(3, 4, good.data(), b.data(), O(NUMLIB_OPT_GROWTH_LIMIT), &negative); }},
        {"density above 1", 5, NUMLIB_MATH_REAL_OUT_OF_RANGE,
         [&] { lu_call<T>(3, 4, good.data(), b.data(), O(NUMLIB_OPT_HYBRID_FACTORIZATION), &dens, O(10)); }},
        {"structurally singular", 4, NUMLIB_MATH_SINGULAR_MATRIX, [&] { lu_call<T>(3, 3, singular.data(), b.data()); }},
        {"numerically singular", 4, NUMLIB_MATH_SINGULAR_MATRIX, [&] { lu_call<T>(3, 5, equal_rows.data(), b.data()); }},
        {"growth above limit", 4, NUMLIB_MATH_GROWTH_FACTOR_EXCEEDED,
         [&] { lu_call<T>(3, 4, good.data(), b.data(), O(NUMLIB_OPT_GROWTH_LIMIT), &small); }},
        {"ill-conditioned", 3, NUMLIB_MATH_ILL_CONDITIONED,
         [&] { lu_call<T>(3, 3, tiny.data(), b.data(), O(NUMLIB_OPT_CONDITION), &cond, O(NUMLIB_OPT_RETURN_USER), x.data()); }},
        {"unknown option", 5, NUMLIB_MATH_UNKNOWN_OPTION, [&] { lu_call<T>(3, 4, good.data(), b.data(), O(12345)); }},
        {"chol n < 1", 5, NUMLIB_MATH_NEGATIVE_ORDER, [&] { chol_call<T>(-1, 4, good.data(), b.data()); }},
        {"chol nz < n", 5, NUMLIB_MATH_NZ_LESS_THAN_N, [&] { chol_call<T>(3, 2, good.data(), b.data()); }},
        {"chol above the diagonal", 5, NUMLIB_MATH_NONZERO_IN_UP_TRIANGLE, [&] { chol_call<T>(3, 4, upper.data(), b.data()); }},
        {"chol repeated", 5, NUMLIB_MATH_BAD_NONZERO, [&] { chol_call<T>(3, 3, twice.data(), b.data()); }},
        {"chol not positive definite", 4, NUMLIB_MATH_BAD_SQUARE_ROOT,
         [&] { chol_call<T>(3, 3, indefinite.data(), b.data()); }},
        {"chol symbolic beside supplied", 5, NUMLIB_MATH_EXCLUSIVE_SYMFAC_REQUEST,
         [&] { chol_call<T>(3, 3, nullptr, b.data(), O(NUMLIB_OPT_SUPPLY_NUMERIC_FACTOR), &sf, O(NUMLIB_OPT_SYMBOLIC_FACTOR), &sym); }},
        {"chol numeric beside supplied", 5, NUMLIB_MATH_EXCLUSIVE_NUMFAC_REQUEST,
         [&] { chol_call<T>(3, 3, nullptr, b.data(), O(NUMLIB_OPT_SUPPLY_NUMERIC_FACTOR), &sf, O(NUMLIB_OPT_NUMERIC_FACTOR), &num); }},
        {"chol count beside supplied", 5, NUMLIB_MATH_BAD_RETURN_NUMNZ_REQUEST,
         [&] { chol_call<T>(3, 3, nullptr, b.data(), O(NUMLIB_OPT_SUPPLY_NUMERIC_FACTOR), &sf, O(NUMLIB_OPT_RETURN_NUMNZ), &nzf); }},
    };
    for (const Run &r : runs) {
        SCOPED_TRACE(r.name);
        x.assign(3, T(0));
        // Recording is begun anew for each run, as the check below wants exactly one delivery and
        // would otherwise see those of earlier runs.
        RecordHalf(NUMLIB_HALF_MATH);
        r.call();
        EXPECT_EQ(r.type, imsl_n1rty(1));
        // Must be fatal, since g_deliveries[0] is read next. It also catches an error that is
        // reported twice on its way out.
        ASSERT_EQ(1u, g_deliveries.size());
        EXPECT_EQ(r.type, g_deliveries[0].type);
        // Comparing names instead of numbers gives a readable message when a code differs.
        EXPECT_STREQ(numlib_error_name(NUMLIB_HALF_MATH, r.code), numlib_error_name(NUMLIB_HALF_MATH, g_deliveries[0].code));
    }
    // A failed factorisation hands out nothing.
    Elem<T> *fe = nullptr;
    int64_t *pr = nullptr, *pc = nullptr;
    // The outputs start as null and must still be null afterwards; a caller that frees what it was
    // given then has nothing half-built to deal with.
    EXPECT_EQ(nullptr, lu_call<T>(3, 3, singular.data(), b.data(), O(NUMLIB_OPT_RETURN_SPARSE_LU_FACTOR), &fe, &pr, &pc));
    EXPECT_EQ(nullptr, fe);
    EXPECT_EQ(nullptr, chol_call<T>(3, 3, indefinite.data(), b.data(), O(NUMLIB_OPT_NUMERIC_FACTOR), &num));
    EXPECT_EQ(nullptr, num.alnz);
}

// ---- factors handed back, edited one piece at a time ----

TEST(SparseValidation, EditedLuFactorsAreRefused) {
    // A 4 × 4 grid gives 16 rows, so valid indices in the factor run from 0 to 15.
    const Coo m = laplacian(2, 4);
    std::vector<Elem<double>> e = elems<double>(m, false);
    int64_t nzf = 0;
    Elem<double> *fe = nullptr;
    int64_t *pr = nullptr, *pc = nullptr;
    lu_call<double>(16, static_cast<int64_t>(e.size()), e.data(), nullptr, O(NUMLIB_OPT_FACTOR_ONLY),
                    O(NUMLIB_OPT_RETURN_NUMNZ), &nzf, O(NUMLIB_OPT_RETURN_SPARSE_LU_FACTOR), &fe, &pr, &pc);
    ASSERT_TRUE(fe);
    // Copies of the good factor. Each edit starts from these, so a refusal can be put down to that
    // one change.
    const std::vector<Elem<double>> f0(fe, fe + nzf);
    const std::vector<int64_t> r0(pr, pr + 16), c0(pc, pc + 16);
    std::vector<double> b = rhs<double>(16), x(16);
    // edit receives the elements, the row permutation, the column permutation and the count, and
    // may change any of them.
    struct Edit {
        const char *name;
        std::function<void(std::vector<Elem<double>> &, std::vector<int64_t> &, std::vector<int64_t> &, int64_t &)> edit;
    };
    const int64_t last = nzf - 1;
    // Each entry breaks one rule that a supplied factor must keep: indices from 0 to n - 1,
    // elements in order, a stored diagonal in each row, permutations without repeats, and at least
    // n elements. The missing diagonal lowers the count as well, so that the absence itself is
    // tested and not a wrong length.
    const std::vector<Edit> edits = {
        {"row n", [&](auto &f, auto &, auto &, auto &) { f[last].row = 16; }},
        {"column -1", [&](auto &f, auto &, auto &, auto &) { f[3].col = -1; }},
        {"two elements swapped", [&](auto &f, auto &, auto &, auto &) { std::swap(f[1], f[2]); }},
        {"a missing diagonal", [&](auto &f, auto &, auto &, auto &k) {
             auto it = std::find_if(f.begin(), f.end(), [](const Elem<double> &q) { return q.row == 5 && q.col == 5; });
             f.erase(it);
             --k;
         }},
        {"a repeated row pivot", [&](auto &, auto &r, auto &, auto &) { r[3] = r[4]; }},
        {"a column pivot of n", [&](auto &, auto &, auto &c, auto &) { c[0] = 16; }},
        {"a count below n", [&](auto &, auto &, auto &, auto &k) { k = 15; }},
    };
    for (const Edit &ed : edits) {
        SCOPED_TRACE(ed.name);
        std::vector<Elem<double>> f = f0;
        std::vector<int64_t> r = r0, c = c0;
        int64_t k = nzf;
        ed.edit(f, r, c, k);
        // The edited count goes in both as nz and in the option, so the two agree and cannot be
        // the cause of the refusal.
        EXPECT_EQ(nullptr, lu_call<double>(16, k, nullptr, b.data(), O(NUMLIB_OPT_SUPPLY_SPARSE_LU_FACTOR), k, f.data(),
                                           r.data(), c.data(), O(NUMLIB_OPT_SOLVE_ONLY), O(NUMLIB_OPT_RETURN_USER), x.data()));
        EXPECT_EQ(5, imsl_n1rty(1));
    }
    // A zero pivot: fatal.
    std::vector<Elem<double>> f = f0;
    // The structure remains valid and only a value changes, so this passes the checks on indices
    // and is reported as type 4, unlike the edits above.
    for (auto &q : f)
        if (q.row == 2 && q.col == 2) q.val = 0;
    lu_call<double>(16, nzf, nullptr, b.data(), O(NUMLIB_OPT_SUPPLY_SPARSE_LU_FACTOR), nzf, f.data(), pr, pc,
                    O(NUMLIB_OPT_SOLVE_ONLY), O(NUMLIB_OPT_RETURN_USER), x.data());
    EXPECT_EQ(4, imsl_n1rty(1));
    imsl_free_allocated_memory(fe);
    imsl_free_allocated_memory(pr);
    imsl_free_allocated_memory(pc);
}

TEST(SparseValidation, EditedCholeskyFactorsAreRefused) {
    const Coo m = laplacian(2, 5);
    const int64_t n = 25;
    std::vector<Elem<double>> e = elems<double>(m, true);
    imsl_symbolic_factor sym{};
    imsl_numeric_factor num{};
    chol_call<double>(n, static_cast<int64_t>(e.size()), e.data(), nullptr, O(NUMLIB_OPT_CHOL_FACTOR_ONLY),
                      O(NUMLIB_OPT_SYMBOLIC_FACTOR), &sym, O(NUMLIB_OPT_NUMERIC_FACTOR), &num);
    ASSERT_TRUE(num.alnz);
    // Lengths without the diagonal: nsub subscripts and noff values. They can differ, which is why
    // they are kept apart.
    const int64_t nsub = sym.nzsub_count, noff = num.xlnz[n] - 1;
    const std::vector<int64_t> s0(num.nzsub, num.nzsub + nsub), xs0(num.xnzsub, num.xnzsub + n + 1),
        xl0(num.xlnz, num.xlnz + n + 1), p0(num.perm, num.perm + n);
    const std::vector<double> a0(static_cast<double *>(num.alnz), static_cast<double *>(num.alnz) + noff),
        d0(static_cast<double *>(num.diag), static_cast<double *>(num.diag) + n);
    std::vector<double> b = rhs<double>(n), x(static_cast<std::size_t>(n));
    // An editable copy of the six arrays. slen and alen are the lengths told to the entry,
    // separate from the vectors' real sizes, so an edit can understate a length while the memory
    // behind it stays whole.
    struct Pieces {
        std::vector<int64_t> s, xs, xl, p;
        std::vector<double> a, d;
        int64_t slen, alen;
    };
    // Column 0 has off-diagonal elements: find the first column that does.
    int64_t k0 = 0;
    while (xl0[k0 + 1] == xl0[k0]) ++k0;
    // Positions are one-based: q.s[q.xs[k0] - 1] is the first subscript of column k0, and k0 + 1
    // is that column's own number, so the subscript no longer lies below the diagonal. Setting
    // xs[k0] to nsub starts the column at the last slot, from where two or more subscripts run
    // past the end. The ordering must be a permutation of 1 to n, which a repeat or a 0 breaks.
    const std::vector<std::pair<const char *, std::function<void(Pieces &)>>> edits = {
        {"XLNZ(1) not 1", [](Pieces &q) { q.xl[0] = 2; }},
        {"XLNZ decreasing", [&](Pieces &q) { q.xl[k0 + 1] = q.xl[k0] - 1; }},
        {"XLNZ past the values", [&](Pieces &q) { q.alen = noff - 1; }},
        {"a subscript <= k", [&](Pieces &q) { q.s[q.xs[k0] - 1] = k0 + 1; }},
        {"a subscript > n", [&](Pieces &q) { q.s[q.xs[k0] - 1] = n + 1; }},
        {"subscripts past their array", [&](Pieces &q) { q.xs[k0] = nsub; }},
        {"a count above the subscripts' length", [&](Pieces &q) { q.slen = 1; }},
        {"ordering repeated", [](Pieces &q) { q.p[1] = q.p[0]; }},
        {"ordering 0", [](Pieces &q) { q.p[2] = 0; }},
    };
    for (const auto &ed : edits) {
        SCOPED_TRACE(ed.first);
        Pieces q{s0, xs0, xl0, p0, a0, d0, nsub, noff};
        ed.second(q);
        // sf wants the address of each pointer, so the pointers need variables of their own that
        // live until the call returns. They are taken after the edit.
        int64_t *ps = q.s.data(), *pxs = q.xs.data(), *pxl = q.xl.data(), *pp = q.p.data();
        void *pa = q.a.data(), *pd = q.d.data();
        // The six lengths follow the order of the six pointers: subscripts, their starts, the
        // value starts, values, ordering, diagonal.
        imsl_supplied_factor sf{&ps, &pxs, &pxl, &pa, &pp, &pd, q.slen, n + 1, n + 1, q.alen, n, n};
        EXPECT_EQ(nullptr, chol_call<double>(n, 0, nullptr, b.data(), O(NUMLIB_OPT_SOLVE_ONLY),
                                             O(NUMLIB_OPT_SUPPLY_NUMERIC_FACTOR), &sf, O(NUMLIB_OPT_RETURN_USER), x.data()));
        EXPECT_EQ(5, imsl_n1rty(1));
    }
    // A zero on the diagonal: fatal.
    Pieces q{s0, xs0, xl0, p0, a0, d0, nsub, noff};
    // Indices and lengths stay intact, so the factor is accepted as a structure and the zero
    // divisor is reported as type 4 instead of 5.
    q.d[3] = 0;
    int64_t *ps = q.s.data(), *pxs = q.xs.data(), *pxl = q.xl.data(), *pp = q.p.data();
    void *pa = q.a.data(), *pd = q.d.data();
    imsl_supplied_factor sf{&ps, &pxs, &pxl, &pa, &pp, &pd, nsub, n + 1, n + 1, noff, n, n};
    chol_call<double>(n, 0, nullptr, b.data(), O(NUMLIB_OPT_SOLVE_ONLY), O(NUMLIB_OPT_SUPPLY_NUMERIC_FACTOR), &sf,
                      O(NUMLIB_OPT_RETURN_USER), x.data());
    EXPECT_EQ(4, imsl_n1rty(1));
    imsl_d_free_numeric_factor(&num);
    imsl_free_symbolic_factor(&sym);
}

TEST(SparseCholesky, DiagonalMatrixAndOneByOne) {
    // [4]: both diagonal outputs are 2.
    Elem<double> e{};
    set_elem<double>(e, 0, 0, 4.0);
    // The factor of [4] is [2], and the solution is 8 / 4 = 2, so exact comparison is possible for
    // all three results.
    double b = 8, x = 0, lo = 0, hi = 0;
    chol_call<double>(1, 1, &e, &b, O(NUMLIB_OPT_RETURN_USER), &x, O(NUMLIB_OPT_SMALLEST_DIAG), &lo,
                      O(NUMLIB_OPT_LARGEST_DIAG), &hi);
    EXPECT_EQ(2.0, lo);
    EXPECT_EQ(2.0, hi);
    EXPECT_EQ(2.0, x);
    // A diagonal matrix: no subscripts, no off-diagonal values.
    std::vector<Elem<double>> d(4);
    // Diagonal 1, 2, 3, 4: positive definite and without a single off-diagonal element, the case
    // in which the subscript and value arrays have length zero.
    for (int i = 0; i < 4; ++i) set_elem<double>(d[i], i, i, 1.0 + i);
    imsl_symbolic_factor sym{};
    imsl_numeric_factor num{};
    int64_t nzf = 0;
    chol_call<double>(4, 4, d.data(), nullptr, O(NUMLIB_OPT_CHOL_FACTOR_ONLY), O(NUMLIB_OPT_RETURN_NUMNZ), &nzf,
                      O(NUMLIB_OPT_SYMBOLIC_FACTOR), &sym, O(NUMLIB_OPT_NUMERIC_FACTOR), &num);
    EXPECT_EQ(4, nzf);
    EXPECT_EQ(0, sym.nzsub_count);
    // One-based starts that do not advance: no column has elements below the diagonal, so the end
    // is still 1. The same holds for xnzsub.
    EXPECT_EQ(1, num.xlnz[4]);
    EXPECT_EQ(1, num.xnzsub[4]);
    imsl_d_free_numeric_factor(&num);
    imsl_free_symbolic_factor(&sym);
}

}  // namespace

namespace {

// SuperLU's abort inside an entry ends the entry with OUT_OF_MEMORY; outside
// any entry it prints and exits, as SuperLU's own does.
TEST(SparseAbort, InsideAnEntryIsOutOfMemory) {
    RecordHalf(NUMLIB_HALF_MATH);
    // The third argument, -1, is the result expected when the entry fails. The lambda would return
    // 1 if the abort came back, so r tells the two outcomes apart.
    const int r = numlib::run_entry(numlib::Half::Math, "imsl_x", -1, [] {
        numlib_sparse_abort("no memory for the factor");
        return 1;
    });
    EXPECT_EQ(-1, r);
    EXPECT_EQ(5, imsl_n1rty(1));
    ASSERT_EQ(1u, g_deliveries.size());
    EXPECT_EQ(NUMLIB_MATH_OUT_OF_MEMORY, g_deliveries[0].code);
}

TEST(SparseAbortDeathTest, OutsideAnEntryExits) {
    // gtest runs the statement in a child process, so the exit does not end the test run, and
    // matches the text against what the child wrote to stderr.
    EXPECT_EXIT(numlib_sparse_abort("superlu gave up"), ::testing::ExitedWithCode(255), "superlu gave up");
}

}  // namespace
