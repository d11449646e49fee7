// The sparse Cholesky pieces the entries use, open to the library's tests:
// analysis (ordering, tree, counts, supernodes), numeric factorisation, the
// exported factor and its solve.
#pragma once

#include <cstdint>
#include <vector>

#include "sparse_common.hpp"

namespace numlib::sparse {

struct Symbolic {
    int32_t n = 0;
    std::vector<int32_t> perm, invp;  // 0-based; perm: new -> old
    std::vector<int32_t> parent;      // elimination tree of the ordered matrix (postordered)
    std::vector<int64_t> colcount;    // nonzeros of each column of L, diagonal included
    std::vector<int32_t> super_start; // supernode k: columns super_start[k] .. super_start[k + 1] - 1
    std::vector<int32_t> super_of, super_parent;
    std::vector<int64_t> srow_start;  // row structure of supernode k
    std::vector<int32_t> srow;
    int64_t nnz_offdiag = 0;
};

// A factor in 1-based compressed columns, read in place.
template <class T>
struct FactorView {
    int32_t n = 0;
    const int64_t *nzsub = nullptr, *xnzsub = nullptr, *xlnz = nullptr, *perm = nullptr;
    const T *alnz = nullptr, *diag = nullptr;
};

template <class T>
struct CholFactor {
    int32_t n = 0;
    std::vector<int64_t> nzsub, xnzsub, xlnz, perm;
    std::vector<T> alnz, diag;
    FactorView<T> view() const {
        return {n, nzsub.data(), xnzsub.data(), xlnz.data(), perm.data(), alnz.data(), diag.data()};
    }
};

// Lower triangle of A(perm, perm) for invp (old -> new), rows sorted.
template <class T>
Csc<T> permute_lower(const Csc<T> &m, const std::vector<int32_t> &invp);
template <class T>
Symbolic analyse(const Csc<T> &m);
// Returns the first column (ordered) that is not positive definite, or -1.
template <class T>
int32_t factor_numeric(const Symbolic &s, const Csc<T> &c, bool multifrontal, std::vector<T> &panel,
                       std::vector<int64_t> &poff);
template <class T>
void export_factor(const Symbolic &s, const std::vector<T> &panel, const std::vector<int64_t> &poff,
                   CholFactor<T> &out);
// x := A^{-1} b with A(perm, perm) = L L^H.
template <class T>
void chol_solve(const FactorView<T> &f, const T *b, T *x);

}  // namespace numlib::sparse
