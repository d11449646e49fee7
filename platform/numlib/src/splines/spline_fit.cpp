// Spline fitting: knot sequences (default and optimal), interpolation by the
// banded collocation system (de Boor's SPLINT, solved with LAPACK ?gbsv),
// weighted least squares with fixed knots by a banded QR built row by row
// with Givens rotations, and on grids both as 1-D operations along each axis
// (SPLI2D); least squares under linear constraints on the coefficients
// (values, derivatives, integrals, periodicity) through the constrained
// least squares of the linear-systems part.
#include <lapacke.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <numeric>
#include <type_traits>
#include <vector>

#include <numlib/splines.h>

#include "errors.hpp"
#include "lsq_constraints.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "spline_core.hpp"

namespace numlib::spline {

namespace {

using Vec = std::vector<double>;
using LL = long long;

// The letters name one argument each, in order: "i" is read below through o.v[].i, "a" through
// o.v[].a, and "" stands for an option without arguments. A changed string therefore has to go
// together with the loop in the entry that reads it.
const OptionRule kKnotsOptions[] = {{NUMLIB_OPT_ORDER, "i"},
                                    {NUMLIB_OPT_OPTIMUM_KNOTS, ""},
                                    {NUMLIB_OPT_KNOTS_ITMAX, "i"},
                                    {NUMLIB_OPT_RETURN_USER, "a"}};
const OptionRule kInterpOptions[] = {{NUMLIB_OPT_ORDER, "i"}, {NUMLIB_OPT_KNOTS, "a"}};
const OptionRule kInterp2Options[] = {{NUMLIB_OPT_ORDER, "ii"}, {NUMLIB_OPT_KNOTS, "aa"}};
const OptionRule kLsqOptions[] = {{NUMLIB_OPT_ORDER, "i"},
                                  {NUMLIB_OPT_KNOTS, "a"},
                                  {NUMLIB_OPT_WEIGHTS, "a"},
                                  {NUMLIB_OPT_OPTIMIZE, ""},
                                  {NUMLIB_OPT_SSE, "a"}};
const OptionRule kConLsqOptions[] = {
    {NUMLIB_OPT_NHARD, "i"}, {NUMLIB_OPT_ORDER, "i"}, {NUMLIB_OPT_KNOTS, "a"}, {NUMLIB_OPT_WEIGHTS, "a"}};
const OptionRule kLsq2Options[] = {
    {NUMLIB_OPT_ORDER, "ii"}, {NUMLIB_OPT_KNOTS, "aa"}, {NUMLIB_OPT_WEIGHTS, "aa"}, {NUMLIB_OPT_SSE, "a"}};

// Indices are kept signed so that differences such as left - k + 1 can go negative in between;
// this cast comes last. A negative argument would wrap to a huge index, so the range must be
// settled before the call.
std::size_t z(int64_t i) { return static_cast<std::size_t>(i); }

// The upper limit of 60 is tied to the local buffers of 64 doubles (v and h below) that receive
// the k basis values at a point; raising it means enlarging them too. A nonpositive order has one
// fixed code, while the code for too large an order is the caller's, so that the 2-D entries can
// tell x from y.
void need_order(int64_t k, int64_t code) {
    if (k < 1) fail(NUMLIB_MATH_KORDER_NOT_POSITIVE, "the order is %lld; it must be positive", static_cast<LL>(k));
    if (k > 60) fail(code, "the order is %lld; at most 60 is supported", static_cast<LL>(k));
}

// Expects k >= 1 to be checked already, so passing also means n >= 1 and that front() and back()
// of the data exist. The cap of 2^28 keeps later 64-bit products from overflowing: nx * ny is at
// most 2^56, and the band storage of (3k - 2) n numbers stays far below 2^63.
void need_points(int64_t n, int64_t k, const char *what) {
    if (n < k)
        fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "there are %lld %s; order %lld needs at least %lld", static_cast<LL>(n),
             what, static_cast<LL>(k), static_cast<LL>(k));
    if (n > (int64_t{1} << 28)) fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "there are too many %s (%lld)", what, static_cast<LL>(n));
}

// Float and double input both become double here, so all the numerical work has one precision and
// the results are narrowed again only when written out. NaN has to be refused before sorting,
// because comparisons with NaN are not a valid ordering. The length n is taken on trust from the
// caller, so it must be validated first.
template <class T>
Vec widen(const T *p, int64_t n, const char *what) {
    if (!p) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the %s are null", what);
    Vec v(p, p + n);
    for (double d : v)
        if (std::isnan(d)) fail(NUMLIB_MATH_SPLINE_BAD_XYDATA, "the %s hold a NaN", what);
    return v;
}

// 1-D data sorted by abscissa (stable), carrying values and weights along.
void sort_data(Vec &x, Vec &y, Vec *w) {
    if (std::is_sorted(x.begin(), x.end())) return;
    std::vector<int64_t> idx(x.size());
    std::iota(idx.begin(), idx.end(), 0);
    // Positions are sorted instead of the data, so that one permutation serves x, y and w alike.
    // With x = {3, 1, 2} the index becomes {1, 2, 0}, and y is then read in the order y[1], y[2],
    // y[0]. The stable sort keeps points with equal abscissae in their input order.
    std::stable_sort(idx.begin(), idx.end(), [&](int64_t a, int64_t b) { return x[z(a)] < x[z(b)]; });
    auto permute = [&](Vec &v) {
        // A second array is needed since idx refers to the old positions; writing in place would
        // overwrite values still to be read.
        Vec s(v.size());
        for (std::size_t i = 0; i < idx.size(); ++i) s[i] = v[z(idx[i])];
        v.swap(s);
    };
    permute(x);
    permute(y);
    if (w) permute(*w);
}

// Compares neighbours only, so x must be sorted before the call.
void need_distinct(const Vec &x) {
    for (std::size_t i = 0; i + 1 < x.size(); ++i)
        if (x[i] == x[i + 1])
            fail(NUMLIB_MATH_DUPLICATE_XDATA_VALUES, "the abscissa %g occurs more than once", x[i]);
}

// Grids are checked and not sorted, unlike 1-D data, because the rows and columns of the value
// matrix are tied to the grid positions. Equal neighbours are refused as well.
void need_increasing(const Vec &x, int64_t code, const char *what) {
    for (std::size_t i = 0; i + 1 < x.size(); ++i)
        if (!(x[i] < x[i + 1]))
            fail(code, "the %s grid is not increasing: element %lld (%g) is not below element %lld (%g)", what,
                 static_cast<LL>(i), x[i], static_cast<LL>(i + 1), x[i + 1]);
}

// A zero weight is allowed: BandQR::add leaves such a point out of the fit, and
// need_lsq_interlacing does not count it as support for a B-spline.
void need_weights(const Vec &w) {
    for (std::size_t i = 0; i < w.size(); ++i)
        if (!(w[i] >= 0.0)) fail(NUMLIB_MATH_NEGATIVE_WEIGHTS, "weight %lld is %g; weights must not be negative",
                                 static_cast<LL>(i), w[i]);
}

// Default knots for interpolation at sorted distinct x: k-fold ends; for
// even k the data x[k/2] .. x[n-k/2-1] (not-a-knot), for odd k the midpoints
// of x[i], x[i+1], i = (k-1)/2 .. n-(k+3)/2.
Vec default_knots(const Vec &x, int64_t k) {
    // Both cases give n - k interior knots, hence n + k knots and as many coefficients as data
    // points. For k = 4, n = 6 the interior knots are x[2] and x[3], while x[1] and x[4] are
    // passed over. For k = 3, n = 5 they are the midpoints of x[1], x[2] and of x[2], x[3]. With n
    // == k neither loop runs and a single polynomial remains.
    const int64_t n = static_cast<int64_t>(x.size());
    Vec t;
    t.reserve(z(n + k));
    for (int64_t i = 0; i < k; ++i) t.push_back(x.front());
    if (k % 2 == 0) {
        for (int64_t i = k / 2; i <= n - k / 2 - 1; ++i) t.push_back(x[z(i)]);
    } else {
        for (int64_t i = (k - 1) / 2; i <= n - (k + 3) / 2; ++i) t.push_back(0.5 * (x[z(i)] + x[z(i + 1)]));
    }
    for (int64_t i = 0; i < k; ++i) t.push_back(x.back());
    return t;
}

// k-fold ends at a and b, dim - k equally spaced interior knots.
Vec uniform_knots(double a, double b, int64_t dim, int64_t k) {
    Vec t;
    t.reserve(z(dim + k));
    for (int64_t i = 0; i < k; ++i) t.push_back(a);
    // With a = 0, b = 3, dim = 6 and k = 4 there are m = 2 interior knots, at 1 and 2, and 4 + 2 +
    // 4 = 10 = dim + k knots in all. For dim == k there are none.
    const int64_t m = dim - k;
    for (int64_t i = 1; i <= m; ++i) t.push_back(a + (b - a) * static_cast<double>(i) / static_cast<double>(m + 1));
    for (int64_t i = 0; i < k; ++i) t.push_back(b);
    return t;
}

// Reads nc + k numbers of the entry's own type T from an untyped option argument; the array's
// length cannot be verified here. For interpolation nc is the number of data points, for least
// squares the dimension of the spline space.
template <class T>
Vec user_knots(const void *p, int64_t nc, int64_t k, const char *what) {
    if (!p) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the %s are null", what);
    Vec t = widen(static_cast<const T *>(p), nc + k, what);
    check_knots(t.data(), nc, k, what);
    return t;
}

// Whether B_j (order k, nc coefficients) is nonzero at x (right-continuous,
// the last interval closed).
bool supports(const Vec &t, int64_t nc, int64_t k, int64_t j, double x) {
    // The support of B_j runs from knot j to knot j + k; strictly inside it the B-spline is
    // positive, and only the two ends need a closer look.
    const double a = t[z(j)], b = t[z(j + k)];
    if (a < x && x < b) return true;
    // At its left end a B-spline is nonzero only if its first k knots coincide there. With k = 4
    // and knots 0, 0, 0, 0, 1, ... the point x = 0 is covered by B_0, whose knots 0 to 3 are all
    // 0, but not by B_1, whose knot 4 is already 1.
    if (x == a && t[z(j + k - 1)] == a && a < b) return true;
    // The mirror case at the right end belongs to the last B-spline alone, and needs knots nc to
    // nc + k - 1 to coincide. Without it the last data point, which normally sits on the last
    // knot, would count as uncovered.
    return j == nc - 1 && x == b && t[z(nc)] == b;
}

// Between knots k - 1 and nc every point has its full set of k B-splines; outside, the evaluation
// would lack some. Only the first and last abscissa are looked at, so x must be sorted and not
// empty.
void need_inside(const Vec &t, int64_t nc, int64_t k, const Vec &x, const char *what) {
    const double lo = t[z(k - 1)], hi = t[z(nc)];
    if (x.front() < lo || x.back() > hi)
        fail(NUMLIB_MATH_KNOT_DATA_INTERLACING, "the %s data [%g, %g] reach outside the knots' interval [%g, %g]", what,
             x.front(), x.back(), lo, hi);
}

// Schoenberg-Whitney for interpolation: B_i(x_i) != 0 for every i.
void need_interlacing(const Vec &t, int64_t k, const Vec &x, const char *what) {
    // For k = 2 and knots {0, 0, 1, 2, 2} the data {0, 1, 2} pass. The data {0, 0.5, 0.8} do not,
    // since B_2 lives on (1, 2) and 0.8 lies to its left. Passing makes the collocation matrix
    // nonsingular in theory, and it also bounds its bandwidth, on which collocate relies.
    const int64_t n = static_cast<int64_t>(x.size());
    need_inside(t, n, k, x, what);
    for (int64_t i = 0; i < n; ++i)
        if (!supports(t, n, k, i, x[z(i)]))
            fail(NUMLIB_MATH_KNOT_DATA_INTERLACING,
                 "the %s knots and data do not interlace: data point %lld (%g) lies outside (%g, %g)", what,
                 static_cast<LL>(i), x[z(i)], t[z(i)], t[z(i + k)]);
}

// Schoenberg-Whitney for least squares: a subsequence of the data points
// with positive weight such that B_j(x_pj) != 0 for every j.
void need_lsq_interlacing(const Vec &t, int64_t nc, int64_t k, const Vec &x, const Vec &w, const char *what) {
    need_inside(t, nc, k, x, what);
    // A greedy match: each B-spline in turn takes the first point left that supports it. A point
    // skipped as too far left for B_j is too far left for the later ones too, because the knots do
    // not decrease, so p never has to go back. With k = 2, knots {0, 0, 1, 2, 2} and points {0,
    // 0.5, 2}, B_0, B_1 and B_2 take them in that order; with {0, 0.5, 0.9} nothing is left for
    // B_2.
    std::size_t p = 0;
    for (int64_t j = 0; j < nc; ++j) {
        while (p < x.size() && !(w[p] > 0.0 && supports(t, nc, k, j, x[p]))) {
            if (x[p] >= t[z(j + k)]) break;
            ++p;
        }
        if (p >= x.size() || !(w[p] > 0.0 && supports(t, nc, k, j, x[p])))
            fail(NUMLIB_MATH_KNOT_DATA_INTERLACING,
                 "the %s knots and data do not interlace: no data point of positive weight is left for B-spline %lld "
                 "on (%g, %g)",
                 what, static_cast<LL>(j), t[z(j)], t[z(j + k)]);
        // The point is used up, so no two B-splines can claim the same one. The fit therefore
        // needs at least nc points of positive weight.
        ++p;
    }
}

// Band LU with partial pivoting in LAPACK's band layout (as ?gbtf2 and
// ?gbtrs do, without their calls per column): a, n x n with kl subdiagonals
// and ku superdiagonals, (i, j) at a[kv + i - j + j * ld], kv = kl + ku,
// ld = 2 kl + ku + 1 (kl rows for the fill). Returns 0, or j + 1 for a zero
// pivot in column j.
int64_t band_factor(double *a, int64_t n, int64_t kl, int64_t ku, int64_t *ipiv) {
    const int64_t kv = kl + ku, ld = 2 * kl + ku + 1;
    // ju is the last column that any pivot row so far reaches. Row swaps lengthen rows to the
    // right, and updating only up to ju spares the columns that are still zero there.
    int64_t ju = 0;
    for (int64_t j = 0; j < n; ++j) {
        double *col = a + j * ld + kv;  // col[i] is (j + i, j)
        const int64_t km = std::min(kl, n - 1 - j);
        int64_t jp = 0;
        // The strict comparison keeps the topmost of equally large candidates, so a tie does not
        // cause a needless swap.
        for (int64_t i = 1; i <= km; ++i)
            if (std::fabs(col[i]) > std::fabs(col[jp])) jp = i;
        ipiv[j] = j + jp;
        if (col[jp] == 0.0) return j + 1;
        // Row j + jp originally ends at column j + jp + ku. With kl = ku = 1, j = 0 and jp = 1, ju
        // becomes 2: the swap brings an entry to (0, 2), outside the original band. The kl extra
        // rows of storage exist for this fill.
        ju = std::max(ju, std::min(j + ku + jp, n - 1));
        // Columns left of j are not swapped, so the multipliers stored there stay in the rows
        // where they were computed. band_solve has to take this into account in its forward pass.
        if (jp != 0)  // rows j and j + jp over columns j .. ju
            for (int64_t c = j; c <= ju; ++c) std::swap(a[kv + jp + j - c + c * ld], a[kv + j - c + c * ld]);
        const double inv = 1.0 / col[0];
        for (int64_t i = 1; i <= km; ++i) col[i] *= inv;
        // Subtracts the multiples of the pivot row from the km rows below, one column at a time; a
        // zero in the pivot row leaves that column unchanged and is skipped.
        for (int64_t c = j + 1; c <= ju; ++c) {
            double *cc = a + c * ld + kv + j - c;  // cc[i] is (j + i, c)
            const double v = cc[0];
            if (v == 0.0) continue;
            for (int64_t i = 1; i <= km; ++i) cc[i] -= col[i] * v;
        }
    }
    return 0;
}

// Solves with band_factor's factors; b holds m right-hand sides by row
// (b[i*m + s]).
void band_solve(const double *a, int64_t n, int64_t kl, int64_t ku, const int64_t *ipiv, double *b, int64_t m) {
    const int64_t kv = kl + ku, ld = 2 * kl + ku + 1;
    // Forward pass: each interchange comes just before the elimination with its column, in the
    // order band_factor made them. Applying all interchanges first would not match the
    // multipliers, which were not moved by later swaps.
    for (int64_t j = 0; j < n; ++j) {
        const int64_t p = ipiv[j];
        if (p != j)
            for (int64_t s = 0; s < m; ++s) std::swap(b[p * m + s], b[j * m + s]);
        const double *col = a + j * ld + kv;
        const int64_t km = std::min(kl, n - 1 - j);
        for (int64_t i = 1; i <= km; ++i) {
            const double l = col[i];
            if (l == 0.0) continue;
            for (int64_t s = 0; s < m; ++s) b[(j + i) * m + s] -= l * b[j * m + s];
        }
    }
    // Backward pass with U. Through the fill it has up to kv = kl + ku superdiagonals rather than
    // ku, which is why nu is bounded by kv. Division by col[0] relies on band_factor having
    // returned 0.
    for (int64_t j = n - 1; j >= 0; --j) {
        const double *col = a + j * ld + kv;  // col[-u] is (j - u, j)
        for (int64_t s = 0; s < m; ++s) b[j * m + s] /= col[0];
        const int64_t nu = std::min(kv, j);
        for (int64_t u = 1; u <= nu; ++u) {
            const double v = col[-u];
            if (v == 0.0) continue;
            for (int64_t s = 0; s < m; ++s) b[(j - u) * m + s] -= v * b[j * m + s];
        }
    }
}

// Solves the collocation system A c = rhs at sorted x (m right-hand sides,
// rhs and result stored by data row: r[i*m + s]) by band elimination with
// partial pivoting (SPLINT's system; LAPACK's ?gbsv algorithm in place).
void collocate(const Vec &t, int64_t k, const Vec &x, const double *rhs, int64_t m, double *out) {
    const int64_t n = static_cast<int64_t>(x.size());
    // Here ku = kl = k - 1, so band_factor's ld = 2 kl + ku + 1 equals 3k - 2, for cubics (k = 4)
    // 10 rows per column. The two formulas must stay in step.
    const int64_t kl = k - 1, ldab = 3 * k - 2;
    if (ldab * n > std::numeric_limits<int32_t>::max() || n * m > std::numeric_limits<int32_t>::max())
        fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "the interpolation problem is too large (%lld points)", static_cast<LL>(n));
    Vec ab(z(ldab * n), 0.0);
    double v[64];
    // The first interval that can hold data. As x is sorted, the interval found for one point is
    // handed to the search for the next.
    int64_t left = k - 1;
    for (int64_t i = 0; i < n; ++i) {
        left = find_left(t.data(), n, k, x[z(i)], left);
        basis(t.data(), k, left, x[z(i)], 0, v);
        for (int64_t p = 0; p < k; ++p) {
            // In the interval that starts at knot left, the k B-splines left - k + 1 to left are
            // the ones that can be nonzero. For k = 4 and left = 5, v[0] to v[3] belong to columns
            // 2 to 5.
            const int64_t j = left - k + 1 + p;
            if (v[p] == 0.0) continue;
            // If B_i and B_j are both nonzero at x_i, their supports overlap and i and j differ by
            // at most k - 1. The test keeps the write below inside the column of ab.
            if (j - i > kl || i - j > kl)  // interlacing was checked, so never
                fail(NUMLIB_MATH_KNOT_DATA_INTERLACING, "the knots and data do not interlace");
            // The diagonal lies kl + kl rows down the column, the top kl rows being left zero for
            // fill. For k = 4 the entry (i, i) is at row 6 and (i + 1, i) at row 7.
            ab[z((kl + kl + i - j) + j * ldab)] = v[p];
        }
    }
    std::vector<int64_t> ipiv(z(n));
    const int64_t info = band_factor(ab.data(), n, kl, kl, ipiv.data());
    if (info > 0)
        fail(NUMLIB_MATH_ILL_COND_INTERP_PROB, "the collocation matrix is singular (pivot %lld)", static_cast<LL>(info));
    // The matrix is factored once for all m right-hand sides, which the 2-D interpolation uses to
    // treat a whole grid direction in one call. The solve runs in place in out, leaving rhs as it
    // was; out needs room for n * m values.
    std::copy(rhs, rhs + n * m, out);
    band_solve(ab.data(), n, kl, kl, ipiv.data(), out, m);
}

// Weighted least squares with nc coefficients: rows are added one at a time
// and folded into the banded triangle R (nc x k) by Givens rotations; m
// right-hand sides.
struct BandQR {
    int64_t nc, k, m;
    // R holds only the band: element (i, i + l) is at R[i * k + l], so each row starts with its
    // diagonal. Z holds the rotated right-hand sides, m to a row. Both start at zero, which stands
    // for a fit without data.
    Vec R, Z;
    // Sum of the squared weighted residuals over all m right-hand sides together, grown by add.
    double sse = 0.0;

    BandQR(int64_t nc_, int64_t k_, int64_t m_) : nc(nc_), k(k_), m(m_), R(z(nc_ * k_), 0.0), Z(z(nc_ * m_), 0.0) {}

    // Row: B-spline values h[0..k-1] for columns first..first+k-1, values r[0..m-1], weight w.
    void add(int64_t first, double *h, double *r, double w) {
        // Leaves before the scaling. Otherwise h and r are used as work space and hold no usable
        // values after the call, so callers must refill them for each row.
        if (w == 0.0) return;
        // The root is applied to both sides of the row, so that its squared residual carries the
        // factor w.
        const double sw = std::sqrt(w);
        for (int64_t p = 0; p < k; ++p) h[p] *= sw;
        for (int64_t s = 0; s < m; ++s) r[s] *= sw;
        for (int64_t p = 0; p < k; ++p) {
            const double piv = h[p];
            // Nothing to eliminate. The test also guarantees ww > 0 below, even where the diagonal
            // of R is still zero.
            if (piv == 0.0) continue;
            const int64_t col = first + p;
            double *Rc = &R[z(col * k)];
            // The rotation turns the pair (Rc[0], piv) into (ww, 0): 3 and 4 give ww = 5, c = 0.6,
            // s = 0.8. On an empty row of R it gives c = 0 and s = +-1, so the new row simply
            // moves in and what remains of h and r is zero.
            const double ww = std::hypot(Rc[0], piv);
            const double c = Rc[0] / ww, s = piv / ww;
            Rc[0] = ww;
            // Rc[q - p] and h[q] both belong to column first + q. The data row ends at column
            // first + k - 1, which row col of R already covers, so the rotations never widen the
            // band.
            for (int64_t q = p + 1; q < k; ++q) {
                const double a = Rc[q - p], bq = h[q];
                Rc[q - p] = c * a + s * bq;
                h[q] = -s * a + c * bq;
            }
            double *Zc = &Z[z(col * m)];
            for (int64_t e = 0; e < m; ++e) {
                const double a = Zc[e], bq = r[e];
                Zc[e] = c * a + s * bq;
                r[e] = -s * a + c * bq;
            }
        }
        // After the eliminations r holds the part of the data that no choice of coefficients can
        // reach. Example with k = 1 and the values 1 and 3 at weight 1: the second row leaves Z =
        // 4/sqrt(2) and r = 2/sqrt(2), so sse = 2, and the coefficient is Z/R = 2 with residuals
        // -1 and 1.
        for (int64_t e = 0; e < m; ++e) sse += r[e] * r[e];
    }

    // Back substitution into out (nc x m by coefficient row); the first
    // rank-deficient coefficient (from the last), or -1.
    int64_t back_substitute(double *out) const {
        // The tolerance is relative to the largest diagonal element, so scaling all weights does
        // not change the verdict. If R is entirely zero, tiny is 0 as well.
        double big = 0.0;
        for (int64_t i = 0; i < nc; ++i) big = std::max(big, std::fabs(R[z(i * k)]));
        const double tiny = big * 1e-13;
        for (int64_t i = nc - 1; i >= 0; --i) {
            const double d = R[z(i * k)];
            // Written as a negation so that a zero diagonal with tiny == 0 and a NaN both count as
            // deficient. On this return only the rows of out after i have been set, so the result
            // must not be used.
            if (!(std::fabs(d) > tiny)) return i;
            for (int64_t e = 0; e < m; ++e) {
                double s = Z[z(i * m + e)];
                for (int64_t l = 1; l < k && i + l < nc; ++l) s -= R[z(i * k + l)] * out[(i + l) * m + e];
                out[i * m + e] = s / d;
            }
        }
        return -1;
    }
    // For callers that try out knots and expect some of them to fail; solve is the variant that
    // turns the same condition into an error.
    bool solve_quiet(double *out) const { return back_substitute(out) < 0; }
    void solve(double *out, const char *what) const {
        const int64_t i = back_substitute(out);
        if (i >= 0)
            fail(NUMLIB_MATH_KNOT_DATA_INTERLACING,
                 "the %s least-squares system is rank deficient at coefficient %lld; the knots and data do not "
                 "interlace",
                 what, static_cast<LL>(i));
    }
};

// Least squares along one axis: data x (sorted), rows of m values, weights w.
// Folds the data rows (x sorted, qr.m values each, weights w) into qr on knots t.
void fold_rows(BandQR &qr, const Vec &t, const Vec &x, const double *rows, const Vec &w) {
    // The rows arrive with nondecreasing first column because x is sorted. Each is copied to r
    // before add, which overwrites its arguments; h is refilled by basis in each pass.
    const int64_t nc = qr.nc, k = qr.k, m = qr.m;
    double h[64];
    Vec r(z(m));
    int64_t left = k - 1;
    for (std::size_t i = 0; i < x.size(); ++i) {
        left = find_left(t.data(), nc, k, x[i], left);
        basis(t.data(), k, left, x[i], 0, h);
        std::copy(rows + static_cast<int64_t>(i) * m, rows + static_cast<int64_t>(i + 1) * m, r.begin());
        qr.add(left - k + 1, h, r.data(), w[i]);
    }
}

double lsq_axis(const Vec &t, int64_t nc, int64_t k, const Vec &x, const double *rows, int64_t m, const Vec &w,
                double *out, const char *what) {
    // The returned sum covers all m right-hand sides. In the 2-D fit it describes only one axis,
    // so lsq2_entry ignores it and computes its own.
    BandQR qr(nc, k, m);
    fold_rows(qr, t, x, rows, w);
    qr.solve(out, what);
    return qr.sse;
}

// ---- least squares with variable knots ----

// Jupp's transformation: the m interior knots strictly inside (a, b) as the
// logarithms of the ratios of neighbouring gaps, unconstrained and keeping
// any image ordered.
Vec knots_to_jupp(const double *ti, int64_t m, double a, double b) {
    Vec phi(z(m));
    // m knots leave m + 1 gaps and thus m ratios. For a = 0, b = 4 and knots 1, 2 the gaps are 1,
    // 1, 2 and phi = {0, log 2}. All gaps must be positive, which vary_knots verifies beforehand.
    double prev = ti[0] - a;
    for (int64_t i = 1; i <= m; ++i) {
        const double gap = (i < m ? ti[i] : b) - ti[i - 1];
        phi[z(i - 1)] = std::log(gap / prev);
        prev = gap;
    }
    return phi;
}
// Inverse of knots_to_jupp. Ratios fix the gaps only up to a common factor, so the first is set to
// 1 and the sum is scaled to b - a. With phi = {0, log 2} the gaps are 1, 1, 2 with sum 4, and on
// (0, 4) the knots come out as 1 and 2 again.
void jupp_to_knots(const Vec &phi, double a, double b, double *ti) {
    const int64_t m = static_cast<int64_t>(phi.size());
    Vec g(z(m + 1));
    g[0] = 1.0;
    double sum = 1.0;
    for (int64_t i = 1; i <= m; ++i) {
        g[z(i)] = g[z(i - 1)] * std::exp(phi[z(i - 1)]);
        sum += g[z(i)];
    }
    double acc = 0.0;
    for (int64_t i = 0; i < m; ++i) {
        acc += g[z(i)];
        ti[i] = a + (b - a) * (acc / sum);
    }
}

// Weighted residuals sqrt(w_i) (y_i - s(x_i)) of the least-squares fit on
// knots t; false when the system is rank deficient.
bool lsq_residuals(const Vec &t, int64_t nc, int64_t k, const Vec &x, const Vec &y, const Vec &w, Vec &r) {
    // Extreme trial values of phi can overflow in exp and produce NaN knots. The negated
    // comparison turns these away as well as decreasing ones, before the interval search sees
    // them.
    for (int64_t i = 1; i < nc + k; ++i)
        if (!(t[z(i)] >= t[z(i - 1)])) return false;
    // The coefficients are solved for anew on each set of knots, so the residuals depend on the
    // knots alone. That is what lets vary_knots search over m unknowns instead of m + nc.
    BandQR qr(nc, k, 1);
    fold_rows(qr, t, x, y.data(), w);
    Vec c(z(nc));
    if (!qr.solve_quiet(c.data())) return false;
    r.resize(x.size());
    double h[64];
    int64_t left = k - 1;
    for (std::size_t i = 0; i < x.size(); ++i) {
        left = find_left(t.data(), nc, k, x[i], left);
        basis(t.data(), k, left, x[i], 0, h);
        double s = 0.0;
        for (int64_t p = 0; p < k; ++p) s += h[p] * c[z(left - k + 1 + p)];
        // A point of weight zero gives residual 0 but keeps its place, so r has one element per
        // data point, as the Jacobian's indexing expects.
        r[i] = std::sqrt(w[i]) * (y[i] - s);
    }
    return true;
}

double sumsq(const Vec &r) {
    double s = 0.0;
    for (double v : r) s += v * v;
    return s;
}

// The interior knots moved to lower the weighted sum of squares: the
// coefficients are projected out (the fit on given knots is a least-squares
// solve; Golub and Pereyra), the knots taken through Jupp's transformation,
// and Gauss-Newton steps with Levenberg-Marquardt damping taken on the
// transformed knots with a forward-difference Jacobian of the residuals.
void vary_knots(Vec &t, int64_t nc, int64_t k, const Vec &x, const Vec &y, const Vec &w) {
    // Without interior knots there is nothing to move and t stays as it is.
    const int64_t m = nc - k;
    if (m < 1) return;
    const double a = t[z(k - 1)], b = t[z(nc)];
    // Starting at i = k compares the first interior knot with a = t[k - 1], so this one loop
    // ensures that all m + 1 gaps are positive and the logarithms defined.
    for (int64_t i = k; i < nc; ++i)
        if (!(t[z(i)] > t[z(i - 1)]) || !(t[z(i)] < b))
            fail(NUMLIB_MATH_OPT_KNOTS_STACKED_1,
                 "variable knots need distinct interior knots strictly inside the basic interval; knot %lld is %g",
                 static_cast<LL>(i), t[z(i)]);
    // tt starts as a copy of t and only its elements k to nc - 1 are rewritten, so the knots at
    // and beyond both ends remain fixed.
    Vec phi = knots_to_jupp(&t[z(k)], m, a, b), r, rt, trial(phi), tt(t);
    if (!lsq_residuals(t, nc, k, x, y, w, r))
        fail(NUMLIB_MATH_KNOT_DATA_INTERLACING, "the starting knots and data do not interlace");
    double f = sumsq(r), mu = 1e-3;
    const std::size_t n = x.size();
    Vec J(n * z(m)), A(z(m * m)), g(z(m)), step(z(m));
    // Stops early at an exact fit, where no decrease is possible. t is replaced only by accepted
    // steps, so each return below leaves it at the best knots found.
    for (int it = 0; it < 200 && f > 0.0; ++it) {
        // Jacobian by forward differences
        for (int64_t j = 0; j < m; ++j) {
            trial = phi;
            // The increment is relative for large components and absolute for small ones: phi = 0
            // gives 1e-7, phi = -5 gives 5e-7.
            const double d = 1e-7 * std::max(1.0, std::fabs(phi[z(j)]));
            trial[z(j)] += d;
            jupp_to_knots(trial, a, b, &tt[z(k)]);
            if (!lsq_residuals(tt, nc, k, x, y, w, rt)) {
                // The trial already contains +d, so subtracting 2d puts it at phi - d, and the
                // difference below is taken backwards. If both sides are rank deficient there is
                // no derivative, and the search ends with the knots reached so far.
                trial[z(j)] -= 2 * d;
                jupp_to_knots(trial, a, b, &tt[z(k)]);
                if (!lsq_residuals(tt, nc, k, x, y, w, rt)) return;
                for (std::size_t i = 0; i < n; ++i) J[i + z(j) * n] = (r[i] - rt[i]) / d;
            } else {
                for (std::size_t i = 0; i < n; ++i) J[i + z(j) * n] = (rt[i] - r[i]) / d;
            }
        }
        // Forms g = J'r and A = J'J, with J stored by columns (residual i, knot j at i + j n).
        // Solving A step = -g is the Gauss-Newton step. A is symmetric, so one triangle is
        // computed and mirrored.
        for (int64_t p = 0; p < m; ++p) {
            double s = 0.0;
            for (std::size_t i = 0; i < n; ++i) s += J[i + z(p) * n] * r[i];
            g[z(p)] = s;
            for (int64_t q = 0; q <= p; ++q) {
                double v = 0.0;
                for (std::size_t i = 0; i < n; ++i) v += J[i + z(p) * n] * J[i + z(q) * n];
                A[z(p + q * m)] = A[z(q + p * m)] = v;
            }
        }
        bool accepted = false;
        double moved = 0.0;
        for (int tries = 0; tries < 30 && !accepted; ++tries) {
            // dposv overwrites both the matrix and the right-hand side, so M and step are rebuilt
            // for every try; A and g stay valid while mu grows.
            Vec M = A;
            // Damping in proportion to the diagonal makes the step independent of the scale of
            // each component. The floor gives a positive diagonal even to a knot that has no
            // influence on the residuals.
            for (int64_t p = 0; p < m; ++p) M[z(p + p * m)] += mu * std::max(A[z(p + p * m)], 1e-300);
            for (int64_t p = 0; p < m; ++p) step[z(p)] = -g[z(p)];
            const lapack_int info = LAPACKE_dposv(LAPACK_COL_MAJOR, 'L', static_cast<lapack_int>(m), 1, M.data(),
                                                  static_cast<lapack_int>(m), step.data(), static_cast<lapack_int>(m));
            if (info == 0) {
                for (int64_t p = 0; p < m; ++p) trial[z(p)] = phi[z(p)] + step[z(p)];
                jupp_to_knots(trial, a, b, &tt[z(k)]);
                // Only a strict decrease is accepted. A trial with a rank deficient system counts
                // as a failure and is answered, like a failed factorization, by more damping and
                // so a shorter step.
                if (lsq_residuals(tt, nc, k, x, y, w, rt) && sumsq(rt) < f) {
                    moved = 0.0;
                    // Measured on the knots and not on phi, and before t is overwritten, so that
                    // the stopping test can compare it with b - a.
                    for (int64_t p = 0; p < m; ++p) moved = std::max(moved, std::fabs(tt[z(k + p)] - t[z(k + p)]));
                    const double fn = sumsq(rt);
                    const bool tiny = f - fn <= 1e-15 * f;
                    phi = trial;
                    t = tt;
                    r.swap(rt);
                    f = fn;
                    // mu falls by 3 after a success and rises by 4 after a failure: from 1e-3, one
                    // failure gives 4e-3 and the success after it about 1.33e-3. The break leaves
                    // before the factor 4 is applied.
                    mu = std::max(mu / 3.0, 1e-12);
                    accepted = true;
                    if (tiny) return;
                    break;
                }
            }
            mu *= 4.0;
        }
        // Either 30 increases of the damping found no better point, or the knots have stopped
        // moving relative to the interval.
        if (!accepted || moved <= 1e-14 * (b - a)) return;
    }
}

// ---- optimal knots: de Boor's SPLOPT ----

// The n - k interior knots xi for which the spline interpolating at tau is
// the optimal recovery scheme: with h = +-1 changing sign at each xi,
// the integral of h times each of the n - k B-splines of order k on tau is 0.
// Newton's method from the knot averages.
Vec optimal_knots(const Vec &tau, int64_t k, int64_t itmax, bool &converged) {
    const int64_t n = static_cast<int64_t>(tau.size());
    // tau must be sorted and distinct with n >= k; otherwise m would be negative.
    const int64_t m = n - k;  // unknowns and equations
    converged = true;
    Vec xi(z(m));
    for (int64_t i = 0; i < m; ++i) {
        // The averages lie strictly between the end points and in increasing order, which is what
        // the step control below requires of a start. For tau = 0, 1, ..., 5 and k = 4 they are
        // (1+2+3)/3 = 2 and (2+3+4)/3 = 3. Order 1 has no inner knots to average, so midpoints are
        // used.
        double s = 0.0;
        for (int64_t j = i + 1; j < i + k; ++j) s += tau[z(j)];
        xi[z(i)] = k > 1 ? s / static_cast<double>(k - 1) : 0.5 * (tau[z(i)] + tau[z(i + 1)]);
    }
    if (m == 0) return xi;
    // The m B-splines of order k on the knots tau are B-splines k - 1 to
    // n - 2 of the knots tau with both ends k-fold: a B-spline depends only
    // on its own k + 1 knots. On these knots every point of [tau_0, tau_n-1]
    // has all k basis functions the evaluation reads, also when m < k.
    const int64_t ne = n + k - 2;  // B-splines on the extended knots
    // For n = 6, k = 4 this makes 3 + 6 + 3 = 12 knots and ne = 8 B-splines, of which numbers 3
    // and 4 are the m = 2 wanted. Hence the shift by k - 1 wherever te and tau meet.
    Vec te(z(k - 1), tau.front());
    te.insert(te.end(), tau.begin(), tau.end());
    te.insert(te.end(), z(k - 1), tau.back());
    // Integrates piece by piece between successive knots, flipping the sign each time; the last of
    // the m + 1 pieces ends at tau's last point. The knots in q must be ordered and inside the
    // interval, so trials are checked before this is called.
    auto residual = [&](const Vec &q, Vec &F) {
        F.assign(z(m), 0.0);
        Vec Ia(z(ne));
        double sign = 1.0;
        double a = tau.front();
        for (int64_t j = 0; j <= m; ++j) {
            const double b = j < m ? q[z(j)] : tau.back();
            basis_integrals(te.data(), ne, k, a, b, Ia.data());
            for (int64_t i = 0; i < m; ++i) F[z(i)] += sign * Ia[z(i + k - 1)];
            sign = -sign;
            a = b;
        }
    };
    auto norm = [](const Vec &v) {
        double s = 0.0;
        for (double d : v) s = std::max(s, std::fabs(d));
        return s;
    };
    // The integrals have the dimension of a length, so both they and the knot movements are
    // compared with the length of the data interval.
    const double scale = tau.back() - tau.front();
    Vec F, Fn, J(z(m * m)), step(z(m)), trial(z(m));
    residual(xi, F);
    double fnorm = norm(F);
    double v[64];
    for (int64_t it = 0; it < itmax; ++it) {
        // dF_i / dxi_j = 2 (-1)^j B_i(xi_j), j from 0
        std::fill(J.begin(), J.end(), 0.0);
        // Moving xi_j by d moves the end of piece j and the start of piece j + 1 together.
        // B_i(xi_j) d is gained with sign (-1)^j and no longer counted with the opposite one,
        // which explains the factor 2.
        for (int64_t j = 0; j < m; ++j) {
            const double x = xi[z(j)];
            const int64_t left = find_left(te.data(), ne, k, x);
            basis(te.data(), k, left, x, 0, v);
            const double sgn = (j % 2 == 0) ? 2.0 : -2.0;
            for (int64_t p = 0; p < k; ++p) {
                const int64_t i = left - k + 1 + p - (k - 1);  // B-spline i of tau
                // The B-splines that exist only through the added end knots have no equation and
                // are dropped.
                if (i >= 0 && i < m) J[z(i + j * m)] = sgn * v[p];  // column major
            }
        }
        for (int64_t i = 0; i < m; ++i) step[z(i)] = -F[z(i)];
        std::vector<lapack_int> ipiv(z(m));
        const lapack_int info = LAPACKE_dgesv(LAPACK_COL_MAJOR, static_cast<lapack_int>(m), 1, J.data(),
                                              static_cast<lapack_int>(m), ipiv.data(), step.data(),
                                              static_cast<lapack_int>(m));
        // A singular Jacobian gives no direction. The current iterate is still ordered and is
        // returned, marked as not converged.
        if (info != 0) {
            converged = false;
            return xi;
        }
        // damped so that the knots stay strictly inside and ordered
        double lambda = 1.0;
        bool accepted = false;
        // Halves the step up to 30 times. An unordered trial is rejected before its residual is
        // computed, and the loop's own increment still halves lambda on that path.
        for (int tries = 0; tries < 30; ++tries, lambda *= 0.5) {
            for (int64_t i = 0; i < m; ++i) trial[z(i)] = xi[z(i)] + lambda * step[z(i)];
            bool ordered = trial.front() > tau.front() && trial.back() < tau.back();
            for (int64_t i = 0; ordered && i + 1 < m; ++i) ordered = trial[z(i)] < trial[z(i + 1)];
            if (!ordered) continue;
            residual(trial, Fn);
            const double fn = norm(Fn);
            // Near the solution rounding can prevent a further decrease, so a residual at rounding
            // level is accepted without one.
            if (fn < fnorm || fn <= 1e-15 * scale) {
                accepted = true;
                break;
            }
        }
        // A stalled iteration is not yet a failure; the test after the loop decides.
        if (!accepted) break;
        double moved = 0.0;
        for (int64_t i = 0; i < m; ++i) moved = std::max(moved, std::fabs(trial[z(i)] - xi[z(i)]));
        xi.swap(trial);
        F.swap(Fn);
        fnorm = norm(F);
        if (moved <= 1e-14 * scale || fnorm <= 1e-15 * scale) return xi;
    }
    // Reached when the iterations ran out or no step helped. The limit is a thousand times looser
    // than the one inside the loop, so a stall close to the solution still counts as converged.
    converged = fnorm <= 1e-12 * scale;
    return xi;
}

// ---- entries ----

template <class T>
T *knots_entry(const char *entry, int64_t n, const T *xp, va_list ap) {
    OptionList opts;
    // The number is the count of fixed arguments before the options, here n and x; each entry
    // passes its own.
    opts.read(Half::Math, entry, 2, std::nullopt, ap, kKnotsOptions);
    int64_t k = 4, itmax = 10;
    bool optimum = false;
    T *user = nullptr;
    bool to_user = false;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_ORDER) k = o.v[0].i;
        if (o.code == NUMLIB_OPT_OPTIMUM_KNOTS) optimum = true;
        if (o.code == NUMLIB_OPT_KNOTS_ITMAX) itmax = o.v[0].i;
        // A separate flag records that the option was given, so a null address is reported as an
        // error and not mistaken for a request to allocate.
        if (o.code == NUMLIB_OPT_RETURN_USER) {
            to_user = true;
            user = static_cast<T *>(o.v[0].a);
        }
    }
    need_order(k, NUMLIB_MATH_SPLINE_BAD_ORDER);
    need_points(n, k, "data points");
    if (itmax < 1)
        fail(NUMLIB_MATH_INVALID_OPTION_VALUE, "the iteration limit is %lld; it must be positive", static_cast<LL>(itmax));
    Vec x = widen(xp, n, "abscissae");
    std::sort(x.begin(), x.end());
    need_distinct(x);
    Vec t;
    bool converged = true;
    // With n == k there are no interior knots to optimize, and the default sequence already is the
    // answer.
    if (optimum && n > k) {
        Vec xi = optimal_knots(x, k, itmax, converged);
        // k end knots, n - k optimal ones and k end knots again, the same length and layout as
        // default_knots gives, so the result can be passed on as a knot option.
        t.assign(z(k), x.front());
        t.insert(t.end(), xi.begin(), xi.end());
        t.insert(t.end(), z(k), x.back());
    } else {
        t = default_knots(x, k);
    }
    if (to_user && !user) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the result's address is null");
    // The user's array must have room for n + k elements of type T; its size is not known here.
    T *out = to_user ? user : static_cast<T *>(hand_out(t.size() * sizeof(T)));
    for (std::size_t i = 0; i < t.size(); ++i) out[i] = static_cast<T>(t[i]);
    // The result is complete before the warning is raised, so the caller gets the last iterate
    // along with the message.
    if (!converged)
        raise(Half::Math, NUMLIB_WARNING, NUMLIB_MATH_NO_CONV_NEWTON,
              "the optimal knots did not converge within %lld Newton iterations; the last iterate is returned",
              static_cast<LL>(itmax));
    return out;
}

// Narrows knots and coefficients to T. The arrays in sp must already have the sizes implied by the
// orders and coefficient counts given to create.
template <class T>
void copy_out(Spline<T> *sp, const Vec *t, int64_t dims, const Vec &c) {
    for (int64_t i = 0; i < dims; ++i)
        for (std::size_t j = 0; j < t[i].size(); ++j) sp->knots[i][j] = static_cast<T>(t[i][j]);
    for (std::size_t j = 0; j < c.size(); ++j) sp->coef[0][j] = static_cast<T>(c[j]);
}

// The coefficients in c are ordered with the last dimension running fastest; for two dimensions
// the coefficient (i, j) is c[i * nc[1] + j].
template <class T>
Spline<T> *new_bspline(int64_t dims, const int64_t *k, const int64_t *nc, const Vec *t, const Vec &c) {
    Spline<T> *sp = create<T>(NUMLIB_SPLINE_BSPLINE, dims, 1, k, nc);
    copy_out<T>(sp, t, dims, c);
    return sp;
}

template <class T>
Spline<T> *interp_entry(const char *entry, int64_t n, const T *xp, const T *yp, va_list ap) {
    OptionList opts;
    opts.read(Half::Math, entry, 3, std::nullopt, ap, kInterpOptions);
    int64_t k = 4;
    const void *knots = nullptr;
    bool given = false;
    // given is kept apart from the pointer, so that an explicit null knot array is refused by
    // user_knots and does not silently select the default knots. The other entries do the same.
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_ORDER) k = o.v[0].i;
        if (o.code == NUMLIB_OPT_KNOTS) {
            knots = o.v[0].a;
            given = true;
        }
    }
    need_order(k, NUMLIB_MATH_SPLINE_BAD_ORDER);
    need_points(n, k, "data points");
    Vec x = widen(xp, n, "abscissae"), y = widen(yp, n, "values");
    // Sorting must come before the test for duplicates, the default knots and the interlacing
    // test, all of which read x in order.
    sort_data(x, y, nullptr);
    need_distinct(x);
    Vec t = given ? user_knots<T>(knots, n, k, "knot") : default_knots(x, k);
    // The default knots go through the same test as the user's, so collocate can count on it in
    // either case.
    need_interlacing(t, k, x, "");
    Vec c(z(n));
    collocate(t, k, x, y.data(), 1, c.data());
    return new_bspline<T>(1, &k, &n, &t, c);
}

// Transposes a rows x cols matrix stored by rows.
Vec transpose(const double *a, int64_t rows, int64_t cols) {
    Vec r(z(rows * cols));
    for (int64_t i = 0; i < rows; ++i)
        for (int64_t j = 0; j < cols; ++j) r[z(j * rows + i)] = a[i * cols + j];
    return r;
}

// Interpolation on a grid with f[i * ny + j] the value at (x_i, y_j). The system is a product of
// one matrix per axis, so two banded solves, one per axis, replace a single system with nx * ny
// unknowns.
template <class T>
Spline<T> *interp2_entry(const char *entry, int64_t nx, const T *xp, int64_t ny, const T *yp, const T *fp,
                         va_list ap) {
    OptionList opts;
    opts.read(Half::Math, entry, 5, std::nullopt, ap, kInterp2Options);
    int64_t k[2] = {4, 4};
    const void *knots[2] = {nullptr, nullptr};
    bool given = false;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_ORDER) {
            k[0] = o.v[0].i;
            k[1] = o.v[1].i;
        }
        if (o.code == NUMLIB_OPT_KNOTS) {
            knots[0] = o.v[0].a;
            knots[1] = o.v[1].a;
            given = true;
        }
    }
    need_order(k[0], NUMLIB_MATH_SPLINE_ORDER_X);
    need_order(k[1], NUMLIB_MATH_SPLINE_ORDER_Y);
    need_points(nx, k[0], "x grid points");
    need_points(ny, k[1], "y grid points");
    // The product is formed only after need_points has capped both factors, so it cannot overflow
    // 64 bits.
    if (nx * ny > std::numeric_limits<int32_t>::max())
        fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "the grid is too large");
    Vec x = widen(xp, nx, "x grid"), y = widen(yp, ny, "y grid"), f = widen(fp, nx * ny, "values");
    need_increasing(x, NUMLIB_MATH_XDATA_NOT_INCREASING, "x");
    need_increasing(y, NUMLIB_MATH_YDATA_NOT_INCREASING, "y");
    Vec t[2] = {given ? user_knots<T>(knots[0], nx, k[0], "x knot") : default_knots(x, k[0]),
                given ? user_knots<T>(knots[1], ny, k[1], "y knot") : default_knots(y, k[1])};
    need_interlacing(t[0], k[0], x, "x");
    need_interlacing(t[1], k[1], y, "y");
    // along x: rows are the x points, each with ny values
    Vec a(z(nx * ny));
    collocate(t[0], k[0], x, f.data(), ny, a.data());
    // along y: rows are the y points, each with nx values
    Vec at = transpose(a.data(), nx, ny), ct(z(ny * nx));
    collocate(t[1], k[1], y, at.data(), nx, ct.data());
    Vec c = transpose(ct.data(), ny, nx);
    const int64_t nc[2] = {nx, ny};
    return new_bspline<T>(2, k, nc, t, c);
}

// Fits dim coefficients to n points. Repeated abscissae are allowed, unlike in interpolation, so
// there is no test for distinct data.
template <class T>
Spline<T> *lsq_entry(const char *entry, int64_t n, const T *xp, const T *yp, int64_t dim, va_list ap) {
    OptionList opts;
    opts.read(Half::Math, entry, 4, std::nullopt, ap, kLsqOptions);
    int64_t k = 4;
    const void *knots = nullptr, *weights = nullptr;
    bool given = false, weighted = false, optimize = false;
    T *sse = nullptr;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_ORDER) k = o.v[0].i;
        if (o.code == NUMLIB_OPT_KNOTS) {
            knots = o.v[0].a;
            given = true;
        }
        if (o.code == NUMLIB_OPT_WEIGHTS) {
            weights = o.v[0].a;
            weighted = true;
        }
        if (o.code == NUMLIB_OPT_OPTIMIZE) optimize = true;
        if (o.code == NUMLIB_OPT_SSE) {
            sse = static_cast<T *>(o.v[0].a);
            // Checked while reading the options, before any fitting work is spent.
            if (!sse) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the address for the sum of squares is null");
        }
    }
    need_order(k, NUMLIB_MATH_SPLINE_BAD_ORDER);
    // A small n is not refused here; need_lsq_interlacing does that, as it asks for dim points of
    // positive weight.
    if (n < 1) fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "there are %lld data points", static_cast<LL>(n));
    if (dim < k || dim > (int64_t{1} << 28))
        fail(NUMLIB_MATH_SPLINE_MORE_COEF_REQ, "the spline space has dimension %lld; order %lld needs at least %lld",
             static_cast<LL>(dim), static_cast<LL>(k), static_cast<LL>(k));
    Vec x = widen(xp, n, "abscissae"), y = widen(yp, n, "values");
    Vec w = weighted ? widen(static_cast<const T *>(weights), n, "weights") : Vec(z(n), 1.0);
    if (weighted) need_weights(w);
    // The weights travel with their points; sorting x and y alone would attach them to the wrong
    // data.
    sort_data(x, y, &w);
    Vec t = given ? user_knots<T>(knots, dim, k, "knot") : uniform_knots(x.front(), x.back(), dim, k);
    if (!given && !(x.front() < x.back()))
        fail(NUMLIB_MATH_DUPLICATE_XDATA_VALUES, "all abscissae equal %g", x.front());
    need_lsq_interlacing(t, dim, k, x, w, "");
    // Changes only the interior knots of t. The fit after it is needed in any case, because
    // vary_knots keeps neither the coefficients nor a result for the caller.
    if (optimize) vary_knots(t, dim, k, x, y, w);
    Vec c(z(dim));
    const double s = lsq_axis(t, dim, k, x, y.data(), 1, w, c.data(), "");
    Spline<T> *sp = new_bspline<T>(1, &k, &dim, &t, c);
    // Stored last, so that a failure on the way leaves the caller's variable untouched.
    if (sse) *sse = static_cast<T>(s);
    return sp;
}

// Least squares on a grid with product weights wx_i * wy_j. Because grid, basis and weights all
// factor by axis, fitting along x and then fitting those coefficients along y gives the minimizer
// of the full problem.
template <class T>
Spline<T> *lsq2_entry(const char *entry, int64_t nx, const T *xp, int64_t ny, const T *yp, const T *fp, int64_t dimx,
                      int64_t dimy, va_list ap) {
    OptionList opts;
    opts.read(Half::Math, entry, 7, std::nullopt, ap, kLsq2Options);
    int64_t k[2] = {4, 4};
    const void *knots[2] = {nullptr, nullptr}, *weights[2] = {nullptr, nullptr};
    bool given = false, weighted = false;
    T *sse = nullptr;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_ORDER) {
            k[0] = o.v[0].i;
            k[1] = o.v[1].i;
        }
        if (o.code == NUMLIB_OPT_KNOTS) {
            knots[0] = o.v[0].a;
            knots[1] = o.v[1].a;
            given = true;
        }
        if (o.code == NUMLIB_OPT_WEIGHTS) {
            weights[0] = o.v[0].a;
            weights[1] = o.v[1].a;
            weighted = true;
        }
        if (o.code == NUMLIB_OPT_SSE) {
            sse = static_cast<T *>(o.v[0].a);
            if (!sse) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the address for the sum of squares is null");
        }
    }
    need_order(k[0], NUMLIB_MATH_SPLINE_ORDER_X);
    need_order(k[1], NUMLIB_MATH_SPLINE_ORDER_Y);
    // Each dimension is bounded before dimx * dimy is formed further down, which keeps that
    // product within 64 bits.
    const int64_t dims[2] = {dimx, dimy};
    for (int a = 0; a < 2; ++a)
        if (dims[a] < k[a] || dims[a] > (int64_t{1} << 28))
            fail(NUMLIB_MATH_SPLINE_MORE_COEF_REQ, "the spline space has dimension %lld in %s; order %lld needs at least %lld",
                 static_cast<LL>(dims[a]), a ? "y" : "x", static_cast<LL>(k[a]), static_cast<LL>(k[a]));
    if (nx < 1 || ny < 1 || nx > (int64_t{1} << 28) || ny > (int64_t{1} << 28) ||
        nx * ny > std::numeric_limits<int32_t>::max())
        fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "the grid has %lld x %lld points", static_cast<LL>(nx), static_cast<LL>(ny));
    if (dimx * dimy > std::numeric_limits<int32_t>::max())
        fail(NUMLIB_MATH_SPLINE_MORE_COEF_REQ, "the spline space is too large");
    Vec x = widen(xp, nx, "x grid"), y = widen(yp, ny, "y grid"), f = widen(fp, nx * ny, "values");
    need_increasing(x, NUMLIB_MATH_XDATA_NOT_INCREASING, "x");
    need_increasing(y, NUMLIB_MATH_YDATA_NOT_INCREASING, "y");
    Vec wx = weighted ? widen(static_cast<const T *>(weights[0]), nx, "x weights") : Vec(z(nx), 1.0);
    Vec wy = weighted ? widen(static_cast<const T *>(weights[1]), ny, "y weights") : Vec(z(ny), 1.0);
    need_weights(wx);
    need_weights(wy);
    Vec t[2] = {given ? user_knots<T>(knots[0], dimx, k[0], "x knot") : uniform_knots(x.front(), x.back(), dimx, k[0]),
                given ? user_knots<T>(knots[1], dimy, k[1], "y knot") : uniform_knots(y.front(), y.back(), dimy, k[1])};
    need_lsq_interlacing(t[0], dimx, k[0], x, wx, "x");
    need_lsq_interlacing(t[1], dimy, k[1], y, wy, "y");
    // along x: rows x_i with ny values -> dimx x ny
    Vec a(z(dimx * ny));
    // One triangle serves all ny columns of f, which are fitted as separate right-hand sides.
    lsq_axis(t[0], dimx, k[0], x, f.data(), ny, wx, a.data(), "x");
    // along y: rows y_j with dimx values -> dimy x dimx
    Vec at = transpose(a.data(), dimx, ny), ct(z(dimy * dimx));
    lsq_axis(t[1], dimy, k[1], y, at.data(), dimx, wy, ct.data(), "y");
    Vec c = transpose(ct.data(), dimy, dimx);
    double s = 0.0;
    // The sums returned by the two axis fits do not add up to the residual of the surface, since
    // the second fit sees coefficients and not data. The residuals are therefore evaluated
    // directly, and only on request.
    if (sse) {
        // the weighted residuals on the grid
        Vec bx(z(nx * k[0])), by(z(ny * k[1]));
        std::vector<int64_t> fx(z(nx)), fy(z(ny));
        for (int64_t i = 0; i < nx; ++i) {
            const int64_t l = find_left(t[0].data(), dimx, k[0], x[z(i)]);
            // The first of the k coefficients that count at x_i; the k basis values themselves are
            // kept at bx[i * k[0]] onwards. The y axis is tabulated likewise, so no basis is
            // evaluated inside the grid loop.
            fx[z(i)] = l - k[0] + 1;
            basis(t[0].data(), k[0], l, x[z(i)], 0, &bx[z(i * k[0])]);
        }
        for (int64_t j = 0; j < ny; ++j) {
            const int64_t l = find_left(t[1].data(), dimy, k[1], y[z(j)]);
            fy[z(j)] = l - k[1] + 1;
            basis(t[1].data(), k[1], l, y[z(j)], 0, &by[z(j * k[1])]);
        }
        Vec row(z(dimy));
        for (int64_t i = 0; i < nx; ++i) {
            // row becomes the coefficients in y of the curve s(x_i, .). Computing it once per x_i
            // leaves only k[1] products for each grid point, instead of k[0] * k[1].
            std::fill(row.begin(), row.end(), 0.0);
            for (int64_t p = 0; p < k[0]; ++p) {
                const double bv = bx[z(i * k[0] + p)];
                const double *cr = &c[z((fx[z(i)] + p) * dimy)];
                for (int64_t q = 0; q < dimy; ++q) row[z(q)] += bv * cr[q];
            }
            for (int64_t j = 0; j < ny; ++j) {
                double v = 0.0;
                for (int64_t q = 0; q < k[1]; ++q) v += by[z(j * k[1] + q)] * row[z(fy[z(j)] + q)];
                const double r = f[z(i * ny + j)] - v;
                // The same product weight that the two axis fits imply together.
                s += wx[z(i)] * wy[z(j)] * r * r;
            }
        }
    }
    Spline<T> *sp = new_bspline<T>(2, k, dims, t, c);
    if (sse) *sse = static_cast<T>(s);
    return sp;
}

// ---- least squares under constraints ----

// One constraint: rows of coefficients with bounds; `eq` an equality row
// (lo == hi), else lo/hi bound the row when finite. `hard` units are never
// dropped.
struct Unit {
    // Dense, one factor per coefficient: the constrained quantity is the dot product of row and c.
    Vec row;
    // An absent side is stored as an infinity, which solve_under leaves out.
    double lo, hi;
    // hard comes from the number of leading records declared hard and decides which units
    // conlsq_entry may drop.
    bool eq, hard;
    int64_t first;  // its first record
};

// The constraint records as units; every bad record refused by name.
template <class C>
std::vector<Unit> constraint_units(const C *rec, int64_t m, int64_t nhard, const Vec &t, int64_t nc, int64_t k) {
    std::vector<Unit> units;
    const double lo_t = t[z(k - 1)], hi_t = t[z(nc)];
    double v[64];
    // Adds sign times the d-th derivatives of the B-splines at x to the row. It accumulates, so
    // two calls with opposite signs make a difference. From order k on the derivative of a
    // piecewise polynomial of order k vanishes, so the row stays zero.
    auto at = [&](double x, int64_t d, Vec &row, double sign) {
        if (d >= k) return;
        const int64_t left = find_left(t.data(), nc, k, x);
        basis(t.data(), k, left, x, d, v);
        for (int64_t p = 0; p < k; ++p) row[z(left - k + 1 + p)] += sign * v[p];
    };
    for (int64_t i = 0; i < m; ++i) {
        const C &r = rec[i];
        const int64_t kind = r.type, d = r.der;
        const double x = static_cast<double>(r.xval);
        if (kind < 0 || kind > 9)
            fail(NUMLIB_MATH_BAD_CNSTR_TYPE, "constraint %lld has kind %lld; the kinds are 0 to 9", static_cast<LL>(i),
                 static_cast<LL>(kind));
        // A closing record is consumed together with its opener by the extra ++i below, so one met
        // here stands alone.
        if (kind == 8)
            fail(NUMLIB_MATH_BAD_TYPE_PAIR,
                 "constraint %lld (kind 8) ends a range or period that no constraint of kind 4 to 7 or 9 opens",
                 static_cast<LL>(i));
        if (d < 0)
            fail(NUMLIB_MATH_DER_GE_ZERO, "constraint %lld has derivative order %lld; it must not be negative",
                 static_cast<LL>(i), static_cast<LL>(d));
        // The negated form also refuses a NaN abscissa, which no earlier test has looked for.
        if (!(x >= lo_t && x <= hi_t))
            fail(NUMLIB_MATH_XVAL_WITHIN_KNOTS, "constraint %lld is at %g, outside the knots' interval [%g, %g]",
                 static_cast<LL>(i), x, lo_t, hi_t);
        const bool pair = kind >= 4;
        double x2 = x;
        if (pair) {
            if (i + 1 >= m || rec[i + 1].type != 8)
                fail(NUMLIB_MATH_BAD_TYPE_PAIR, "constraint %lld (kind %lld) must be followed by one of kind 8",
                     static_cast<LL>(i), static_cast<LL>(kind));
            x2 = static_cast<double>(rec[i + 1].xval);
            if (!(x2 >= lo_t && x2 <= hi_t))
                fail(NUMLIB_MATH_XVAL_WITHIN_KNOTS, "constraint %lld is at %g, outside the knots' interval [%g, %g]",
                     static_cast<LL>(i + 1), x2, lo_t, hi_t);
        }
        // A pair is hard if its opening record is among the first nhard: with a pair in records 2
        // and 3 and nhard = 3, the whole pair is hard.
        Unit u{Vec(z(nc), 0.0), 0.0, 0.0, false, i < nhard, i};
        if (kind == 9) {
            // Periodicity: the d-th derivative at x minus that at x2 must be 0. Both bounds stay
            // at the 0 set above, and the record's own bounds are not read.
            at(x, d, u.row, 1.0);
            at(x2, d, u.row, -1.0);
            u.eq = true;
        } else {
            // Kinds 4 to 7 repeat the meanings of 0 to 3 for an integral from x to x2. Remainder 1
            // uses only the upper bound, 2 only the lower, 0 and 3 both. Kind 6, for example,
            // demands an integral of at least bl.
            const int64_t rel = kind % 4;
            if (kind >= 4) {
                if (d != 0)
                    fail(NUMLIB_MATH_BAD_INTGR_DER, "constraint %lld bounds an integral; its derivative order must be 0, "
                         "not %lld", static_cast<LL>(i), static_cast<LL>(d));
                if (!(x2 > x))
                    fail(NUMLIB_MATH_BAD_INTGR_RANGE, "constraint %lld integrates from %g to %g; the end must lie above "
                         "the start", static_cast<LL>(i), x, x2);
                basis_integrals(t.data(), nc, k, x, x2, u.row.data());
            } else {
                at(x, d, u.row, 1.0);
            }
            const double lo = static_cast<double>(r.bl), hi = static_cast<double>(r.bu);
            const bool use_lo = rel != 1, use_hi = rel != 2;
            // A bound that the kind does not use may hold anything, so only those in use are
            // tested.
            if ((use_lo && std::isnan(lo)) || (use_hi && std::isnan(hi)))
                fail(NUMLIB_MATH_BAD_RANGE, "constraint %lld has a bound that is not a number", static_cast<LL>(i));
            if (use_lo && use_hi && lo > hi)
                fail(NUMLIB_MATH_BAD_RANGE, "constraint %lld has the lower bound %g above its upper bound %g",
                     static_cast<LL>(i), lo, hi);
            u.lo = use_lo ? lo : -std::numeric_limits<double>::infinity();
            u.hi = use_hi ? hi : std::numeric_limits<double>::infinity();
            // Equal bounds become one equality instead of two opposing inequalities.
            u.eq = use_lo && use_hi && lo == hi;
        }
        if (pair) ++i;
        units.push_back(std::move(u));
    }
    return units;
}

// The fit under the units marked active; false when they are infeasible.
bool solve_under(const Vec &R, const Vec &Zr, int64_t nc, const std::vector<Unit> &units,
                 const std::vector<char> &active, Vec &c) {
    // Collects the active rows as equalities E c = f and inequalities G c >= h. The matrices are
    // stored by rows and simply grow at the end.
    Vec e, f, g, h;
    int me = 0, mg = 0;
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit &u = units[i];
        if (!active[i]) continue;
        if (u.eq) {
            e.insert(e.end(), u.row.begin(), u.row.end());
            f.push_back(u.lo);
            ++me;
            continue;
        }
        if (std::isfinite(u.lo)) {
            g.insert(g.end(), u.row.begin(), u.row.end());
            h.push_back(u.lo);
            ++mg;
        }
        // An upper bound row . c <= hi enters negated, as -row . c >= -hi. A unit with two finite
        // bounds therefore adds two rows to G.
        if (std::isfinite(u.hi)) {
            for (double r : u.row) g.push_back(-r);
            h.push_back(-u.hi);
            ++mg;
        }
    }
    // The narrowing is harmless because conlsq_entry limits the dimension to 4096.
    const int n = static_cast<int>(nc);
    return linsys::constrained_lsq(n, n, R.data(), Zr.data(), me, e.data(), f.data(), mg, g.data(), h.data(), c);
}

template <class T>
Spline<T> *conlsq_entry(const char *entry, int64_t n, const T *xp, const T *yp, int64_t dim, int64_t m,
                        const void *cp, va_list ap) {
    using C = std::conditional_t<std::is_same_v<T, float>, Imsl_f_constraint_struct, Imsl_d_constraint_struct>;
    OptionList opts;
    opts.read(Half::Math, entry, 6, std::nullopt, ap, kConLsqOptions);
    int64_t k = 4, nhard = 0;
    const void *knots = nullptr, *weights = nullptr;
    bool given = false, weighted = false;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_NHARD) nhard = o.v[0].i;
        if (o.code == NUMLIB_OPT_ORDER) k = o.v[0].i;
        if (o.code == NUMLIB_OPT_KNOTS) {
            knots = o.v[0].a;
            given = true;
        }
        if (o.code == NUMLIB_OPT_WEIGHTS) {
            weights = o.v[0].a;
            weighted = true;
        }
    }
    need_order(k, NUMLIB_MATH_SPLINE_BAD_ORDER);
    if (n < 1) fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "there are %lld data points", static_cast<LL>(n));
    if (n > (int64_t{1} << 28)) fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "there are too many data points (%lld)", static_cast<LL>(n));
    // The limit is much lower than in lsq_entry because R is expanded to a full dim x dim matrix:
    // at 4096 that is about 16.8 million doubles, or 128 MiB.
    if (dim < k || dim > 4096)
        fail(NUMLIB_MATH_SPLINE_MORE_COEF_REQ, "the spline space has dimension %lld; order %lld needs %lld to 4096",
             static_cast<LL>(dim), static_cast<LL>(k), static_cast<LL>(k));
    if (m < 1 || m > (int64_t{1} << 20))
        fail(NUMLIB_MATH_NXVAL_POSITIVE, "there are %lld constraints; at least 1 (at most 2^20) is needed",
             static_cast<LL>(m));
    if (nhard > m)
        fail(NUMLIB_MATH_NHARD_GT_TOTAL, "%lld constraints are hard, more than the %lld given", static_cast<LL>(nhard),
             static_cast<LL>(m));
    if (nhard < 0)
        fail(NUMLIB_MATH_INVALID_OPTION_VALUE, "the number of hard constraints is %lld; it must not be negative",
             static_cast<LL>(nhard));
    if (!cp) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the constraints are null");
    Vec x = widen(xp, n, "abscissae"), y = widen(yp, n, "values");
    Vec w = weighted ? widen(static_cast<const T *>(weights), n, "weights") : Vec(z(n), 1.0);
    if (weighted) need_weights(w);
    sort_data(x, y, &w);
    if (!given && !(x.front() < x.back()))
        fail(NUMLIB_MATH_DUPLICATE_XDATA_VALUES, "all abscissae equal %g", x.front());
    Vec t = given ? user_knots<T>(knots, dim, k, "knot") : uniform_knots(x.front(), x.back(), dim, k);
    // Only the range is tested, not the interlacing: a coefficient that no data point reaches may
    // still be fixed by the constraints. For the same reason the triangle is not solved on its
    // own.
    need_inside(t, dim, k, x, "");
    const std::vector<Unit> units = constraint_units(static_cast<const C *>(cp), m, nhard, t, dim, k);
    // The data reduced to a triangle: |W^1/2 (B c - y)|^2 = |R c - Z|^2 + sse.
    BandQR qr(dim, k, 1);
    fold_rows(qr, t, x, y.data(), w);
    // Spreads the band into full rows, with (i, i + l) moving from i * k + l to i * dim + i + l.
    // The data enter the constrained solves through R and Z only, so repeating these for other
    // sets of constraints does not depend on n.
    Vec R(z(dim * dim), 0.0);
    for (int64_t i = 0; i < dim; ++i)
        for (int64_t l = 0; l < k && i + l < dim; ++l) R[z(i * dim + i + l)] = qr.R[z(i * k + l)];
    Vec c;
    std::vector<char> active(units.size(), 1), hard(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) hard[i] = units[i].hard;
    std::size_t removed = 0;
    // First all constraints are tried, then the hard ones alone. Only if the hard set is feasible
    // is it worth looking for the soft ones that can stay.
    if (!solve_under(R, qr.Z, dim, units, active, c)) {
        if (!solve_under(R, qr.Z, dim, units, hard, c)) {
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_NO_FIT_OBTAINED,
                  "no spline satisfies the %lld hard constraints", static_cast<LL>(nhard));
            // No spline has been created yet at this point, so there is nothing to release.
            return nullptr;
        }
        // soft units dropped from the last one back until the rest are feasible
        for (std::size_t i = units.size(); i-- > 0;) {
            // For units H, S, S, S the sets tried are the first three, the first two, then H
            // alone. The last of these is the hard set, already found feasible, so the loop ends
            // with c holding a fit. Each dropped unit costs one more solve.
            if (hard[i]) continue;
            active[i] = 0;
            ++removed;
            if (solve_under(R, qr.Z, dim, units, active, c)) break;
        }
    }
    Spline<T> *sp = new_bspline<T>(1, &k, &dim, &t, c);
    // Counts units, so a pair of records removed together counts as one. The warning follows the
    // construction of the spline, which is returned all the same.
    if (removed)
        raise(Half::Math, NUMLIB_WARNING, NUMLIB_MATH_CONSTR_REMOVED,
              "the constraints are infeasible; the last %lld soft constraints were removed", static_cast<LL>(removed));
    return sp;
}

}  // namespace

}  // namespace numlib::spline

using namespace numlib;
using namespace numlib::spline;

// Defines one C entry point. va_start and va_end have to stand in the same function, so they
// enclose run_entry here, while the work happens in a lambda that uses ap by reference. LAST must
// be the final named parameter. CALL is a single macro argument, so any comma in it must be inside
// parentheses; a template argument list with a comma would split it.
#define NUMLIB_ENTRY(R, NAME, PARAMS, LAST, CALL)                                  \
    extern "C" R NAME PARAMS {                                                     \
        va_list ap;                                                                \
        va_start(ap, LAST);                                                        \
        R r = run_entry<R>(Half::Math, #NAME, nullptr, [&] { return CALL; });      \
        va_end(ap);                                                                \
        return r;                                                                  \
    }

// Each routine exists for float and for double. The type argument of the call must match the
// pointer types in the signature, as the user's optional arrays are cast to that type without a
// check.
NUMLIB_ENTRY(float *, imsl_f_spline_knots, (int64_t n, const float *x, ...), x, knots_entry<float>("imsl_f_spline_knots", n, x, ap))
NUMLIB_ENTRY(double *, imsl_d_spline_knots, (int64_t n, const double *x, ...), x, knots_entry<double>("imsl_d_spline_knots", n, x, ap))
NUMLIB_ENTRY(Imsl_f_spline *, imsl_f_spline_interp, (int64_t n, const float *x, const float *y, ...), y,
             interp_entry<float>("imsl_f_spline_interp", n, x, y, ap))
NUMLIB_ENTRY(Imsl_d_spline *, imsl_d_spline_interp, (int64_t n, const double *x, const double *y, ...), y,
             interp_entry<double>("imsl_d_spline_interp", n, x, y, ap))
NUMLIB_ENTRY(Imsl_f_spline *, imsl_f_spline_2d_interp,
             (int64_t nx, const float *x, int64_t ny, const float *y, const float *f, ...), f,
             interp2_entry<float>("imsl_f_spline_2d_interp", nx, x, ny, y, f, ap))
NUMLIB_ENTRY(Imsl_d_spline *, imsl_d_spline_2d_interp,
             (int64_t nx, const double *x, int64_t ny, const double *y, const double *f, ...), f,
             interp2_entry<double>("imsl_d_spline_2d_interp", nx, x, ny, y, f, ap))
NUMLIB_ENTRY(Imsl_f_spline *, imsl_f_spline_least_squares, (int64_t n, const float *x, const float *y, int64_t dim, ...),
             dim, lsq_entry<float>("imsl_f_spline_least_squares", n, x, y, dim, ap))
NUMLIB_ENTRY(Imsl_d_spline *, imsl_d_spline_least_squares,
             (int64_t n, const double *x, const double *y, int64_t dim, ...), dim,
             lsq_entry<double>("imsl_d_spline_least_squares", n, x, y, dim, ap))
NUMLIB_ENTRY(Imsl_f_spline *, imsl_f_spline_2d_least_squares,
             (int64_t nx, const float *x, int64_t ny, const float *y, const float *f, int64_t dimx, int64_t dimy, ...),
             dimy, lsq2_entry<float>("imsl_f_spline_2d_least_squares", nx, x, ny, y, f, dimx, dimy, ap))
NUMLIB_ENTRY(Imsl_d_spline *, imsl_d_spline_2d_least_squares,
             (int64_t nx, const double *x, int64_t ny, const double *y, const double *f, int64_t dimx, int64_t dimy,
              ...),
             dimy, lsq2_entry<double>("imsl_d_spline_2d_least_squares", nx, x, ny, y, f, dimx, dimy, ap))
NUMLIB_ENTRY(Imsl_f_spline *, imsl_f_spline_lsq_constrained,
             (int64_t n, const float *x, const float *y, int64_t dim, int64_t m, const Imsl_f_constraint_struct *c,
              ...),
             c, conlsq_entry<float>("imsl_f_spline_lsq_constrained", n, x, y, dim, m, c, ap))
NUMLIB_ENTRY(Imsl_d_spline *, imsl_d_spline_lsq_constrained,
             (int64_t n, const double *x, const double *y, int64_t dim, int64_t m, const Imsl_d_constraint_struct *c,
              ...),
             c, conlsq_entry<double>("imsl_d_spline_lsq_constrained", n, x, y, dim, m, c, ap))
