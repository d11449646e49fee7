// Shared pieces of the sparse solvers: element layouts per working type,
// conjugation, and the compressed-column form of an input matrix.
#pragma once

#include <complex>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include <numlib/sparse.h>

#include "errors.hpp"

namespace numlib::sparse {

template <class T>
struct is_cplx : std::false_type {};
template <class R>
struct is_cplx<std::complex<R>> : std::true_type {};

template <class T>
struct real_of {
    using type = T;
};
template <class R>
struct real_of<std::complex<R>> {
    using type = R;
};
template <class T>
using Real = typename real_of<T>::type;

template <class T>
inline T conj_(T v) {
    if constexpr (is_cplx<T>::value)
        return std::conj(v);
    else
        return v;
}
template <class T>
inline Real<T> mag(T v) {
    return std::abs(v);
}

// The element structure of a working type.
template <class T>
struct ElemOf;
template <>
struct ElemOf<float> {
    using type = imsl_f_sparse_elem;
};
template <>
struct ElemOf<double> {
    using type = imsl_d_sparse_elem;
};
template <>
struct ElemOf<std::complex<float>> {
    using type = imsl_c_sparse_elem;
};
template <>
struct ElemOf<std::complex<double>> {
    using type = imsl_z_sparse_elem;
};
template <class T>
using Elem = typename ElemOf<T>::type;

static_assert(sizeof(imsl_f_sparse_elem) == 24 && sizeof(imsl_d_sparse_elem) == 24 &&
              sizeof(imsl_c_sparse_elem) == 24 && sizeof(imsl_z_sparse_elem) == 32);

template <class T>
inline T elem_value(const Elem<T> &e) {
    T v;
    std::memcpy(static_cast<void *>(&v), &e.val, sizeof v);
    return v;
}
template <class T>
inline void set_elem(Elem<T> &e, int64_t row, int64_t col, T v) {
    e.row = row;
    e.col = col;
    std::memcpy(&e.val, &v, sizeof v);
}

// A square matrix in compressed columns, rows sorted within each column.
template <class T>
struct Csc {
    int32_t n = 0;
    std::vector<int32_t> start;  // n + 1
    std::vector<int32_t> row;
    std::vector<T> val;
};

// What the input checks accept: the whole matrix, or the lower triangle.
enum class Shape { General, Lower };

// The matrix from coordinate elements or the compressed-column form (starts
// non-null), checked: indices in range, no repeated pair, for Lower nothing
// above the diagonal. Errors are terminal.
// n and nz of an entry: 32-bit, n at least 1 (terminal errors).
inline void order_and_count(const char *entry, int64_t n64, int64_t nz64, int32_t &n, int32_t &nz) {
    n = int32_arg(Half::Math, n64, entry);
    nz = int32_arg(Half::Math, nz64, entry);
    if (n < 1) terminal(Half::Math, NUMLIB_MATH_NEGATIVE_ORDER, "The order of the matrix is %d; it must be at least 1.", n);
}

template <class T>
Csc<T> read_matrix(int32_t n, int32_t nz, const Elem<T> *a, const int64_t *starts, const int64_t *rows,
                   const T *values, Shape shape);

}  // namespace numlib::sparse

// An entry (n, nz, elements, right-hand side, options...) of type T running
// body<T>(name, n, nz, a, b, ap) inside its own level.
#define NUMLIB_SPARSE_ENTRY(name, body, RT, T, ET, BT)                                                        \
    extern "C" RT *name(int64_t n, int64_t nz, ET *a, BT *b, ...) {                                            \
        va_list ap;                                                                                           \
        va_start(ap, b);                                                                                      \
        T *r = numlib::run_entry<T *>(numlib::Half::Math, #name, nullptr, [&] {                               \
            return numlib::sparse::body<T>(#name, n, nz, a, reinterpret_cast<const T *>(b), ap);               \
        });                                                                                                   \
        va_end(ap);                                                                                           \
        return reinterpret_cast<RT *>(r);                                                                     \
    }
