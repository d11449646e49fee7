// Matrix norms: dense by LAPACK's lange on the column-major view (the
// transpose, so the one and infinity norms swap), coordinate and band forms
// by own loops that read only positions inside the matrix. The Frobenius
// norm keeps a scaled sum of squares (lassq's method), so large entries do
// not overflow.
#include <numlib/matrix_norm.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include "linsys_common.hpp"

namespace numlib::norms {

namespace {

using namespace numlib::linsys;

// Computes the Frobenius, one or infinity norm of a matrix in dense, coordinate or band form. Each
// form checks its sizes first, then reads the options into a NormRequest, and only then looks at
// the array. Dense data goes to lange; coordinate elements are mirrored if symmetric, merged and
// summed in runs; band data is gathered in one pass over the stored diagonals. The last two share
// SumSquares for the Frobenius norm, and all their sums are built so that a NaN among the elements
// reaches the result.
const OptionRule kDenseOptions[] = {{NUMLIB_NORM_ONE, ""}, {NUMLIB_NORM_INF, ""}};
const OptionRule kSparseOptions[] = {{NUMLIB_NORM_ONE, ""}, {NUMLIB_NORM_INF, ""}, {NUMLIB_NORM_SYMMETRIC, ""}};

enum class Which { Frobenius, One, Inf };

struct NormRequest {
    Which which = Which::Frobenius;
    bool symmetric = false;
};

// With neither norm option the result is Frobenius; if both are given, the one norm wins whatever
// their order.
NormRequest read_norm(const OptionList &opts) {
    NormRequest r;
    bool one = false, inf = false;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_NORM_ONE) one = true;
        if (o.code == NUMLIB_NORM_INF) inf = true;
        if (o.code == NUMLIB_NORM_SYMMETRIC) r.symmetric = true;
    }
    r.which = one ? Which::One : inf ? Which::Inf : Which::Frobenius;
    return r;
}

// Scaled sum of squares: the norm is scale * sqrt(ssq).
template <class R>
struct SumSquares {
    // scale is the largest size seen and scale^2 * ssq the sum of squares. Adding 3 gives scale 3
    // and ssq 1; adding 4 then gives ssq 1 + (3/4)^2 = 1.5625 and scale 4, so the value is 4 *
    // 1.25 = 5. With nothing added it is 0.
    R scale = 0, ssq = 1;
    void add(R x) {
        if (x == 0) return;
        const R a = std::fabs(x);
        // A NaN fails ordinary comparisons, so it is tested for by itself and stored in ssq, where
        // later additions cannot remove it.
        if (std::isnan(a) || scale < a) {
            ssq = std::isnan(a) ? a : 1 + ssq * (scale / a) * (scale / a);
            scale = std::isnan(a) ? scale : a;
        } else {
            // Equal sizes add 1 without dividing, because inf / inf would turn an infinite norm
            // into NaN.
            ssq += a == scale ? R(1) : (a / scale) * (a / scale);  // inf == inf
        }
    }
    R value() const { return scale * std::sqrt(ssq); }
};

template <class R>
R max_of(const std::vector<R> &v) {
    // Once m is NaN, x > m is false for the numbers that follow, so it stays to the end.
    R m = 0;
    for (R x : v)
        if (std::isnan(x) || x > m) m = x;  // NaN wins
    return m;
}

void need_positive(int64_t v, int64_t code, const char *what) {
    if (v < 1) terminal(Half::Math, code, "The %s is %lld; it must be at least 1.", what, static_cast<long long>(v));
}

template <class R>
R dense(const char *entry, int64_t nrows, int64_t ncols, R *a, va_list ap) {
    need_positive(nrows, NUMLIB_MATH_M_GT_ZERO, "number of rows");
    need_positive(ncols, NUMLIB_MATH_N_GT_ZERO, "number of columns");
    const int m = int32_arg(Half::Math, nrows, entry), n = int32_arg(Half::Math, ncols, entry);
    OptionList opts;
    opts.read(Half::Math, entry, 3, std::nullopt, ap, kDenseOptions);
    const NormRequest r = read_norm(opts);
    need(a, entry, "matrix");
    // By columns the data is the ncols x nrows transpose.
    const char nm = r.which == Which::One ? 'I' : r.which == Which::Inf ? '1' : 'F';
    return lange(nm, n, m, a);
}

// Norm of the elements (r, c, v), positions already distinct.
template <class R>
struct Element {
    int64_t r, c;
    R v;
};

// Reorders and shrinks the caller's vector as it works, so the elements are no longer in input
// order afterwards.
template <class R>
R of_elements(std::vector<Element<R>> &e, Which which) {
    // Sum the values at a position given more than once.
    std::sort(e.begin(), e.end(), [](const Element<R> &x, const Element<R> &y) {
        return x.r != y.r ? x.r < y.r : x.c < y.c;
    });
    // Sorting has put equal positions side by side, so comparing with the last kept element is
    // enough; k counts those kept. Merging comes before absolute values are taken: 3 and -3 at one
    // position count as 0, not 6.
    std::size_t k = 0;
    for (std::size_t i = 0; i < e.size(); ++i) {
        if (k > 0 && e[k - 1].r == e[i].r && e[k - 1].c == e[i].c)
            e[k - 1].v += e[i].v;
        else
            e[k++] = e[i];
    }
    e.resize(k);
    if (which == Which::Frobenius) {
        SumSquares<R> s;
        for (const Element<R> &x : e) s.add(x.v);
        return s.value();
    }
    // The elements are already ordered by row, which suits the infinity norm. The one norm needs
    // each column in one unbroken run.
    if (which == Which::One)
        std::stable_sort(e.begin(), e.end(), [](const Element<R> &x, const Element<R> &y) { return x.c < y.c; });
    R best = 0;
    // The inner loop moves i past one whole row or column, so the outer loop has no step of its
    // own. Rows without elements never appear, and the start of 0 covers them.
    for (std::size_t i = 0; i < e.size();) {
        const int64_t key = which == Which::One ? e[i].c : e[i].r;
        R s = 0;
        for (; i < e.size() && (which == Which::One ? e[i].c : e[i].r) == key; ++i) s += std::fabs(e[i].v);
        if (std::isnan(s) || s > best) best = s;
        if (std::isnan(best)) return best;
    }
    return best;
}

template <class R, class E>
R coordinate(const char *entry, int64_t nrows, int64_t ncols, int64_t nz, E *a, va_list ap) {
    need_positive(nrows, NUMLIB_MATH_M_GT_ZERO, "number of rows");
    need_positive(ncols, NUMLIB_MATH_N_GT_ZERO, "number of columns");
    // Tests nz > nrows * ncols without forming the product, which could overflow. For a 3 x 4
    // matrix, 12 elements give quotient 3 and remainder 0 and pass, while 13 leave remainder 1 and
    // are refused. The division relies on ncols having been checked above.
    const bool too_many = nz > 0 && nz / ncols >= nrows && !(nz / ncols == nrows && nz % ncols == 0);
    if (nz < 0 || too_many)
        terminal(Half::Math, NUMLIB_MATH_NZ_GE_ZERO_LT_MN,
                 "The number of elements is %lld; it must lie in 0 to the %lld x %lld elements of the matrix.",
                 static_cast<long long>(nz), static_cast<long long>(nrows), static_cast<long long>(ncols));
    OptionList opts;
    opts.read(Half::Math, entry, 4, std::nullopt, ap, kSparseOptions);
    const NormRequest r = read_norm(opts);
    // An empty list needs no array; the norm is then 0.
    if (nz > 0) need(a, entry, "element array");
    std::vector<Element<R>> e;
    e.reserve(static_cast<std::size_t>(nz) * (r.symmetric ? 2 : 1));
    for (int64_t k = 0; k < nz; ++k) {
        const int64_t row = a[k].row, col = a[k].col;
        if (row < 0 || row >= nrows)
            terminal(Half::Math, NUMLIB_MATH_BAD_ROW_INDEX, "Element %lld has the row %lld, outside 0 to %lld.",
                     static_cast<long long>(k), static_cast<long long>(row), static_cast<long long>(nrows - 1));
        if (col < 0 || col >= ncols)
            terminal(Half::Math, NUMLIB_MATH_BAD_COLUMN_INDEX, "Element %lld has the column %lld, outside 0 to %lld.",
                     static_cast<long long>(k), static_cast<long long>(col), static_cast<long long>(ncols - 1));
        e.push_back({row, col, a[k].val});
        // Diagonal elements are their own mirror and would be doubled by the merge. For the same
        // reason a symmetric matrix should list each off-diagonal pair once, as both halves would
        // add up.
        if (r.symmetric && row != col) {
            // The matrix need not be square, so the mirror of a valid element can still fall
            // outside it.
            if (col >= nrows)
                terminal(Half::Math, NUMLIB_MATH_BAD_ROW_INDEX,
                         "The mirror (%lld, %lld) of element %lld lies outside the %lld rows of the matrix.",
                         static_cast<long long>(col), static_cast<long long>(row), static_cast<long long>(k),
                         static_cast<long long>(nrows));
            if (row >= ncols)
                terminal(Half::Math, NUMLIB_MATH_BAD_COLUMN_INDEX,
                         "The mirror (%lld, %lld) of element %lld lies outside the %lld columns of the matrix.",
                         static_cast<long long>(col), static_cast<long long>(row), static_cast<long long>(k),
                         static_cast<long long>(ncols));
            e.push_back({col, row, a[k].val});
        }
    }
    return of_elements(e, r.which);
}

template <class R>
R band(const char *entry, int64_t n, R *a, int64_t nlca, int64_t nuca, va_list ap) {
    need_positive(n, NUMLIB_MATH_N_GT_ZERO, "order of the matrix");
    if (nlca < 0 || nlca >= n)
        terminal(Half::Math, NUMLIB_MATH_NEED_ZERO_LE_NLCA_LT_N,
                 "The number of lower codiagonals is %lld; it must lie in 0 to %lld.", static_cast<long long>(nlca),
                 static_cast<long long>(n - 1));
    if (nuca < 0 || nuca >= n)
        terminal(Half::Math, NUMLIB_MATH_NEED_ZERO_LE_NUCA_LT_N,
                 "The number of upper codiagonals is %lld; it must lie in 0 to %lld.", static_cast<long long>(nuca),
                 static_cast<long long>(n - 1));
    OptionList opts;
    opts.read(Half::Math, entry, 4, std::nullopt, ap, kSparseOptions);
    const NormRequest r = read_norm(opts);
    need(a, entry, "band matrix");
    const std::size_t N = static_cast<std::size_t>(n);
    // The sums are needed only for the one and infinity norms, so for Frobenius both vectors stay
    // empty and add must not touch them.
    std::vector<R> col(r.which == Which::Frobenius ? 0 : N, R(0)), row(col.size(), R(0));
    SumSquares<R> s;
    auto add = [&](int64_t i, int64_t j, R v) {
        if (r.which == Which::Frobenius) {
            s.add(v);
        } else {
            col[static_cast<std::size_t>(j)] += std::fabs(v);
            row[static_cast<std::size_t>(i)] += std::fabs(v);
        }
    };
    // In the symmetric case only the diagonal and the upper codiagonals are read; the lower half
    // comes from mirroring them below.
    const int64_t lower = r.symmetric ? 0 : nlca;
    for (int64_t c = 0; c < n; ++c)
        for (int64_t i = std::max<int64_t>(0, c - nuca); i <= std::min<int64_t>(n - 1, c + lower); ++i) {
            // Diagonals are stored as rows of length n, the topmost first, with each element kept
            // in its own column. For n = 4 and nuca = 1, element (0, 1) is at index 1 and (2, 2)
            // at 1 * 4 + 2 = 6. The loop limits skip the unused corners of this layout.
            const R v = a[static_cast<std::size_t>(nuca + i - c) * N + static_cast<std::size_t>(c)];
            add(i, c, v);
            // Adds the element again with row and column exchanged; the diagonal is left out so
            // that it counts once.
            if (r.symmetric && i != c) add(c, i, v);
        }
    if (r.which == Which::Frobenius) return s.value();
    return max_of(r.which == Which::One ? col : row);
}

}  // namespace

}  // namespace numlib::norms

using namespace numlib;
using namespace numlib::norms;

// Each form has a float and a double entry that differ in the template argument and the name
// passed for messages. The name after the parameter list is the last fixed parameter, the one just
// before the options.
NUMLIB_VARIADIC_ENTRY_NAN(Math, float, imsl_f_matrix_norm, (int64_t nrows, int64_t ncols, float *a, ...), a,
                          dense<float>("imsl_f_matrix_norm", nrows, ncols, a, ap))
NUMLIB_VARIADIC_ENTRY_NAN(Math, double, imsl_d_matrix_norm, (int64_t nrows, int64_t ncols, double *a, ...), a,
                          dense<double>("imsl_d_matrix_norm", nrows, ncols, a, ap))
NUMLIB_VARIADIC_ENTRY_NAN(Math, float, imsl_f_matrix_norm_coordinate,
                          (int64_t nrows, int64_t ncols, int64_t nz, imsl_f_sparse_elem *a, ...), a,
                          coordinate<float>("imsl_f_matrix_norm_coordinate", nrows, ncols, nz, a, ap))
NUMLIB_VARIADIC_ENTRY_NAN(Math, double, imsl_d_matrix_norm_coordinate,
                          (int64_t nrows, int64_t ncols, int64_t nz, imsl_d_sparse_elem *a, ...), a,
                          coordinate<double>("imsl_d_matrix_norm_coordinate", nrows, ncols, nz, a, ap))
NUMLIB_VARIADIC_ENTRY_NAN(Math, float, imsl_f_matrix_norm_band,
                          (int64_t n, float *a, int64_t nlca, int64_t nuca, ...), nuca,
                          band<float>("imsl_f_matrix_norm_band", n, a, nlca, nuca, ap))
NUMLIB_VARIADIC_ENTRY_NAN(Math, double, imsl_d_matrix_norm_band,
                          (int64_t n, double *a, int64_t nlca, int64_t nuca, ...), nuca,
                          band<double>("imsl_d_matrix_norm_band", n, a, nlca, nuca, ap))
