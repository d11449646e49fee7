/*
 * Turns a caller's sparse input, given as coordinate elements or as compressed columns, into one
 * checked Csc with 32-bit indices and rows sorted within each column. Both forms pass their range
 * and shape checks first, then share the same column sort, which also brings repeated positions to
 * light. Bad input ends in a terminal error, so the solvers can index the result without repeating
 * the range tests.
 */
#include "sparse_common.hpp"

#include <algorithm>
#include <numeric>

namespace numlib::sparse {

namespace {

// Sorts each column by row; a repeated row is reported by `repeated`.
template <class T, class F>
void sort_columns(Csc<T> &m, F repeated) {
    std::vector<std::pair<int32_t, T>> tmp;
    for (int32_t j = 0; j < m.n; ++j) {
        const int32_t b = m.start[j], e = m.start[j + 1];
        tmp.clear();
        for (int32_t p = b; p < e; ++p) tmp.emplace_back(m.row[p], m.val[p]);
        // Rows alone are compared, since T may be std::complex, which has no ordering. The order
        // among equal rows does not matter because they are reported below.
        std::sort(tmp.begin(), tmp.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
        for (int32_t p = b; p < e; ++p) {
            m.row[p] = tmp[p - b].first;
            m.val[p] = tmp[p - b].second;
            // Equal rows are neighbours once sorted, so one look back finds them.
            if (p > b && m.row[p] == m.row[p - 1]) repeated(m.row[p], j);
        }
    }
}

}  // namespace

// A non-null starts selects the compressed form, and a is then not read.
template <class T>
Csc<T> read_matrix(int32_t n, int32_t nz, const Elem<T> *a, const int64_t *starts, const int64_t *rows,
                   const T *values, Shape shape) {
    Csc<T> m;
    m.n = n;
    m.start.assign(static_cast<std::size_t>(n) + 1, 0);
    if (starts) {
        if (!rows || !values) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "an address of the compressed-column form is null");
        if (starts[0] != 0)
            terminal(Half::Math, NUMLIB_MATH_BAD_HB_COL_PTR, "The column starts must begin with 0; the first is %lld.",
                     static_cast<long long>(starts[0]));
        // With the first start 0 and the last equal to nz, this keeps p inside the nz entries of
        // rows and values, and lets the starts fit in 32 bits. For nz = 3, starts 0, 2, 3 pass,
        // while 0, 4, 3 stop at start 1.
        for (int32_t j = 0; j < n; ++j)
            if (starts[j + 1] < starts[j] || starts[j + 1] > nz)
                terminal(Half::Math, NUMLIB_MATH_BAD_HB_COL_PTR,
                         "The column starts must not decrease and must lie in 0 to nz = %d; start %d is %lld.", nz,
                         j + 1, static_cast<long long>(starts[j + 1]));
        if (starts[n] != nz)
            terminal(Half::Math, NUMLIB_MATH_BAD_HB_COL_PTR, "The last column start is %lld; it must be nz = %d.",
                     static_cast<long long>(starts[n]), nz);
        m.row.resize(static_cast<std::size_t>(nz));
        m.val.resize(static_cast<std::size_t>(nz));
        for (int32_t j = 0; j < n; ++j) {
            m.start[j + 1] = static_cast<int32_t>(starts[j + 1]);
            for (int64_t p = starts[j]; p < starts[j + 1]; ++p) {
                const int64_t r = rows[p];
                if (r < 0 || r >= n)
                    terminal(Half::Math, NUMLIB_MATH_BAD_HB_ROW_IND,
                             "Row index %lld of column %d lies outside 0 to %d.", static_cast<long long>(r), j, n - 1);
                if (shape == Shape::Lower && r < j)
                    terminal(Half::Math, NUMLIB_MATH_NONZERO_IN_UP_TRIANGLE,
                             "The element (%lld, %d) lies above the diagonal; give the lower triangle only.",
                             static_cast<long long>(r), j);
                m.row[p] = static_cast<int32_t>(r);
                m.val[p] = values[p];
            }
        }
        sort_columns(m, [](int32_t r, int32_t j) {
            terminal(Half::Math, NUMLIB_MATH_BAD_HB_ROW_IND, "Row index %d appears twice in column %d.", r, j);
        });
        return m;
    }
    if (!a) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the address of the elements is null");
    for (int32_t k = 0; k < nz; ++k) {
        const int64_t r = a[k].row, c = a[k].col;
        if (r < 0 || r >= n)
            terminal(Half::Math, NUMLIB_MATH_BAD_ROW_INDEX, "Element %d has row %lld, outside 0 to %d.", k,
                     static_cast<long long>(r), n - 1);
        if (c < 0 || c >= n)
            terminal(Half::Math, NUMLIB_MATH_BAD_COLUMN_INDEX, "Element %d has column %lld, outside 0 to %d.", k,
                     static_cast<long long>(c), n - 1);
        if (shape == Shape::Lower && r < c)
            terminal(Half::Math, NUMLIB_MATH_NONZERO_IN_UP_TRIANGLE,
                     "Element %d, (%lld, %lld), lies above the diagonal; give the lower triangle only.", k,
                     static_cast<long long>(r), static_cast<long long>(c));
        // Counted one place ahead, so that the running sum yields the starts. With n = 3 and
        // elements in columns 0, 0, 2, the counts 0, 2, 0, 1 become starts 0, 2, 2, 3, and column
        // 1 is empty.
        ++m.start[c + 1];
    }
    std::partial_sum(m.start.begin(), m.start.end(), m.start.begin());
    m.row.resize(static_cast<std::size_t>(nz));
    m.val.resize(static_cast<std::size_t>(nz));
    // A moving copy of the starts gives the next free slot of each column, while m.start itself
    // must stay intact for the sort and the caller.
    std::vector<int32_t> next(m.start.begin(), m.start.end() - 1);
    for (int32_t k = 0; k < nz; ++k) {
        const int32_t p = next[a[k].col]++;
        m.row[p] = static_cast<int32_t>(a[k].row);
        m.val[p] = elem_value<T>(a[k]);
    }
    sort_columns(m, [](int32_t r, int32_t j) {
        terminal(Half::Math, NUMLIB_MATH_BAD_NONZERO, "The element (%d, %d) is given more than once.", r, j);
    });
    return m;
}

// The template's body is visible in this source alone, so other sources can link only to the types
// instantiated here.
template Csc<float> read_matrix(int32_t, int32_t, const Elem<float> *, const int64_t *, const int64_t *,
                                const float *, Shape);
template Csc<double> read_matrix(int32_t, int32_t, const Elem<double> *, const int64_t *, const int64_t *,
                                 const double *, Shape);
template Csc<std::complex<float>> read_matrix(int32_t, int32_t, const Elem<std::complex<float>> *, const int64_t *,
                                              const int64_t *, const std::complex<float> *, Shape);
template Csc<std::complex<double>> read_matrix(int32_t, int32_t, const Elem<std::complex<double>> *,
                                               const int64_t *, const int64_t *, const std::complex<double> *, Shape);

}  // namespace numlib::sparse
