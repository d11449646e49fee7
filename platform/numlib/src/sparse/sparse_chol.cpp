// Sparse Cholesky of a positive definite (Hermitian) matrix given by its
// lower triangle, after George and Liu: minimum-degree ordering (AMD on the
// quotient graph), elimination tree and column counts (Gilbert, Ng and
// Peyton), symbolic factorisation into compressed subscripts shared by the
// columns of a supernode, numeric factorisation left-looking by supernodes
// (Ng and Peyton) or multifrontal (Liu) over BLAS-3, and the triangular
// solves. The factor crosses to the caller in 1-based compressed columns.
#include <cblas.h>
#include <suitesparse/amd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <new>

#include "options.hpp"
#include "registry.hpp"
#include "sparse_chol.hpp"

extern "C" {
// Fortran takes its arguments by address, and the trailing size_t is the hidden length of the
// character argument uplo, which the wrappers below pass as 1.
void spotrf_(const char *uplo, const int *n, float *a, const int *lda, int *info, std::size_t);
void dpotrf_(const char *uplo, const int *n, double *a, const int *lda, int *info, std::size_t);
void cpotrf_(const char *uplo, const int *n, void *a, const int *lda, int *info, std::size_t);
void zpotrf_(const char *uplo, const int *n, void *a, const int *lda, int *info, std::size_t);
}

namespace numlib::sparse {

namespace {

using cf = std::complex<float>;
using cd = std::complex<double>;

// ---- dense kernels by working type (column major, lower) ----

int potrf(int n, float *a, int lda) {
    // LAPACK sets info to 0 on success and to i > 0 when the leading minor of order i is not
    // positive definite. Only the lower triangle is read or written, so the strict upper part of
    // the block keeps what it held.
    int info = 0;
    spotrf_("L", &n, a, &lda, &info, 1);
    return info;
}
int potrf(int n, double *a, int lda) {
    int info = 0;
    dpotrf_("L", &n, a, &lda, &info, 1);
    return info;
}
int potrf(int n, cf *a, int lda) {
    int info = 0;
    cpotrf_("L", &n, a, &lda, &info, 1);
    return info;
}
int potrf(int n, cd *a, int lda) {
    int info = 0;
    zpotrf_("L", &n, a, &lda, &info, 1);
    return info;
}

// B := B L^{-H}, B m × n, L n × n lower.
void trsm(int m, int n, const float *l, int ldl, float *b, int ldb) {
    // For real types the plain transpose equals the conjugate transpose, so the float and double
    // versions can ask for CblasTrans. Only m × n of b is overwritten; l is left as it was.
    cblas_strsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, m, n, 1.0f, l, ldl, b, ldb);
}
void trsm(int m, int n, const double *l, int ldl, double *b, int ldb) {
    cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, m, n, 1.0, l, ldl, b, ldb);
}
void trsm(int m, int n, const cf *l, int ldl, cf *b, int ldb) {
    // CBLAS takes complex scalars by address, so they need a named object here.
    const cf one(1);
    cblas_ctrsm(CblasColMajor, CblasRight, CblasLower, CblasConjTrans, CblasNonUnit, m, n, &one, l, ldl, b, ldb);
}
void trsm(int m, int n, const cd *l, int ldl, cd *b, int ldb) {
    const cd one(1);
    cblas_ztrsm(CblasColMajor, CblasRight, CblasLower, CblasConjTrans, CblasNonUnit, m, n, &one, l, ldl, b, ldb);
}

// W := A B^H, A m × k, B n × k.
void gemm_nh(int m, int n, int k, const float *a, int lda, const float *b, int ldb, float *w, int ldw) {
    // With beta zero BLAS overwrites w without reading it, so the caller need not clear its work
    // array first.
    cblas_sgemm(CblasColMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0f, a, lda, b, ldb, 0.0f, w, ldw);
}
void gemm_nh(int m, int n, int k, const double *a, int lda, const double *b, int ldb, double *w, int ldw) {
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, m, n, k, 1.0, a, lda, b, ldb, 0.0, w, ldw);
}
void gemm_nh(int m, int n, int k, const cf *a, int lda, const cf *b, int ldb, cf *w, int ldw) {
    const cf one(1), zero(0);
    cblas_cgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, m, n, k, &one, a, lda, b, ldb, &zero, w, ldw);
}
void gemm_nh(int m, int n, int k, const cd *a, int lda, const cd *b, int ldb, cd *w, int ldw) {
    const cd one(1), zero(0);
    cblas_zgemm(CblasColMajor, CblasNoTrans, CblasConjTrans, m, n, k, &one, a, lda, b, ldb, &zero, w, ldw);
}

// C := C - A A^H (lower), A n × k.
void herk_sub(int n, int k, const float *a, int lda, float *c, int ldc) {
    cblas_ssyrk(CblasColMajor, CblasLower, CblasNoTrans, n, k, -1.0f, a, lda, 1.0f, c, ldc);
}
void herk_sub(int n, int k, const double *a, int lda, double *c, int ldc) {
    cblas_dsyrk(CblasColMajor, CblasLower, CblasNoTrans, n, k, -1.0, a, lda, 1.0, c, ldc);
}
void herk_sub(int n, int k, const cf *a, int lda, cf *c, int ldc) {
    // The Hermitian update takes real alpha and beta even for complex data, and it sets the
    // imaginary part of the diagonal to zero, which keeps the diagonal real for the next potrf.
    cblas_cherk(CblasColMajor, CblasLower, CblasNoTrans, n, k, -1.0f, a, lda, 1.0f, c, ldc);
}
void herk_sub(int n, int k, const cd *a, int lda, cd *c, int ldc) {
    cblas_zherk(CblasColMajor, CblasLower, CblasNoTrans, n, k, -1.0, a, lda, 1.0, c, ldc);
}

// Drops the imaginary part of a complex diagonal element, since the diagonal of a Hermitian matrix
// must be real.
template <class T>
T real_part(T v) {
    if constexpr (is_cplx<T>::value)
        return T(v.real(), 0);
    else
        return v;
}

// ---- ordering and symbolic factorisation ----

// Elimination tree of the lower-triangle pattern (columns of C).
std::vector<int32_t> etree_of(int32_t n, const std::vector<int32_t> &start, const std::vector<int32_t> &row) {
    // Rows of the lower triangle = columns of the upper: for row k, the columns j < k.
    std::vector<int32_t> rstart(static_cast<std::size_t>(n) + 1, 0), rcol(row.size());
    // Counts are stored one place to the right, so that the running sum below turns rstart[i] into
    // the first position of row i.
    for (int32_t j = 0; j < n; ++j)
        for (int32_t p = start[j]; p < start[j + 1]; ++p) ++rstart[row[p] + 1];
    for (int32_t i = 0; i < n; ++i) rstart[i + 1] += rstart[i];
    std::vector<int32_t> next(rstart.begin(), rstart.end() - 1);
    // Columns are visited in ascending order, so each row's list of columns comes out ascending
    // without a sort.
    for (int32_t j = 0; j < n; ++j)
        for (int32_t p = start[j]; p < start[j + 1]; ++p) rcol[next[row[p]]++] = j;
    std::vector<int32_t> parent(static_cast<std::size_t>(n), -1), ancestor(static_cast<std::size_t>(n), -1);
    // Row k links the root of each subtree it touches to k. If row 1 holds column 0, parent[0]
    // becomes 1; if row 3 then holds column 0, the climb goes 0, 1, finds no ancestor above 1 and
    // sets parent[1] to 3.
    for (int32_t k = 0; k < n; ++k) {
        for (int32_t p = rstart[k]; p < rstart[k + 1]; ++p) {
            int32_t i = rcol[p];
            // The test i < k skips the diagonal element and also ends a climb that reaches k,
            // which means an earlier entry of this row has already joined that subtree.
            while (i != -1 && i < k) {
                const int32_t up = ancestor[i];
                // Path compression: each node passed is pointed straight at k, so later rows skip
                // the climbed path. This is why ancestor is kept apart from parent, which must
                // hold the true tree.
                ancestor[i] = k;
                if (up == -1) {
                    parent[i] = k;
                    break;
                }
                i = up;
            }
        }
    }
    return parent;
}

// Depth-first postorder of the forest: post[k] is the node in place k, and a node comes after all
// its descendants. The stack is explicit, so a tree that is one long chain does not use up the
// call stack.
std::vector<int32_t> postorder(const std::vector<int32_t> &parent) {
    const int32_t n = static_cast<int32_t>(parent.size());
    std::vector<int32_t> head(static_cast<std::size_t>(n), -1), next(static_cast<std::size_t>(n), -1), post, stack;
    // Children are pushed at the front of their parent's list, so going down from n - 1 leaves
    // every list in ascending order.
    for (int32_t j = n - 1; j >= 0; --j)
        if (parent[j] != -1) {
            next[j] = head[parent[j]];
            head[parent[j]] = j;
        }
    post.reserve(static_cast<std::size_t>(n));
    for (int32_t r = 0; r < n; ++r) {
        if (parent[r] != -1) continue;
        stack.push_back(r);
        while (!stack.empty()) {
            const int32_t p = stack.back();
            const int32_t c = head[p];
            if (c == -1) {
                stack.pop_back();
                post.push_back(p);
            } else {
                // The child is unlinked before the descent, so when p is on top again head[p] is
                // the next unvisited child, and an empty list means that p's whole subtree has
                // been emitted.
                head[p] = next[c];
                stack.push_back(c);
            }
        }
    }
    return post;
}

// Column counts of L (diagonal included) for a postordered tree, by the
// row-subtree skeleton of Gilbert, Ng and Peyton.
std::vector<int64_t> column_counts(int32_t n, const std::vector<int32_t> &start, const std::vector<int32_t> &row,
                                   const std::vector<int32_t> &parent) {
    // delta first holds the amounts by which a column's count differs from the sum over its
    // children; the last loop adds up the subtrees. For a tridiagonal matrix of order 3 it reaches
    // 2, 0, -1 and sums to the counts 2, 2, 1.
    std::vector<int64_t> delta(static_cast<std::size_t>(n), 0);
    std::vector<int32_t> first(static_cast<std::size_t>(n), -1), maxfirst(static_cast<std::size_t>(n), -1),
        prevleaf(static_cast<std::size_t>(n), -1), ancestor(static_cast<std::size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        ancestor[k] = k;
        // Children have smaller numbers than their parent, so a node whose first is still unset
        // when k reaches it has no descendants. Such a leaf starts at 1 for its own diagonal
        // element.
        delta[k] = first[k] == -1 ? 1 : 0;
        // first[j] becomes the lowest-numbered descendant of j, or j itself. The climb stops at
        // the first node already set, so each node is written once and the whole loop takes linear
        // time.
        for (int32_t j = k; j != -1 && first[j] == -1; j = parent[j]) first[j] = k;
    }
    for (int32_t j = 0; j < n; ++j) {
        // A child's structure contains its own diagonal row, which the parent does not have, so
        // each child takes one off the parent's sum.
        if (parent[j] != -1) --delta[parent[j]];
        for (int32_t p = start[j]; p < start[j + 1]; ++p) {
            const int32_t i = row[p];
            // In postorder the descendants of j are numbered first[j] to j. If an earlier column
            // of row i has a first of at least first[j], it lies below j, so j is an inner node of
            // the row's subtree and adds nothing. This test fails on a tree that is not
            // postordered.
            if (i <= j || first[j] <= maxfirst[i]) continue;  // j is not a leaf of row i's subtree
            maxfirst[i] = first[j];
            const int32_t jprev = prevleaf[i];
            prevleaf[i] = j;
            ++delta[j];
            if (jprev == -1) continue;  // the first leaf: its path ends at i
            int32_t q = jprev;
            while (q != ancestor[q]) q = ancestor[q];
            // Compresses the path from the previous leaf to the set's root q, so that later
            // searches from the same nodes are short.
            for (int32_t s = jprev; s != q;) {
                const int32_t up = ancestor[s];
                ancestor[s] = q;
                s = up;
            }
            --delta[q];  // paths of consecutive leaves meet at their common ancestor
        }
        // Joined to the parent only after j has been handled, so that a search from an earlier
        // leaf stops at the lowest node whose subtree is still being walked, which is the common
        // ancestor with the current column.
        if (parent[j] != -1) ancestor[j] = parent[j];
    }
    // A parent has a larger number than its child, so delta[j] is already complete when it is
    // passed up.
    for (int32_t j = 0; j < n; ++j)
        if (parent[j] != -1) delta[parent[j]] += delta[j];
    return delta;
}

}  // namespace

// Lower triangle of the symmetrically permuted matrix, where invp[i] is the new position of old
// index i. Every entry is kept, repeated ones included, and the rows of each column end up
// ascending.
template <class T>
Csc<T> permute_lower(const Csc<T> &m, const std::vector<int32_t> &invp) {
    const int32_t n = m.n;
    Csc<T> c;
    c.n = n;
    c.start.assign(static_cast<std::size_t>(n) + 1, 0);
    // The smaller of the two new positions becomes the column. An entry whose row moves to 1 and
    // whose column moves to 4 would fall above the diagonal, so it is counted, and later stored,
    // as row 4 of column 1 with its value conjugated.
    for (int32_t j = 0; j < n; ++j)
        for (int32_t p = m.start[j]; p < m.start[j + 1]; ++p) ++c.start[std::min(invp[m.row[p]], invp[j]) + 1];
    for (int32_t j = 0; j < n; ++j) c.start[j + 1] += c.start[j];
    c.row.resize(m.row.size());
    c.val.resize(m.val.size());
    std::vector<int32_t> next(c.start.begin(), c.start.end() - 1);
    for (int32_t j = 0; j < n; ++j)
        for (int32_t p = m.start[j]; p < m.start[j + 1]; ++p) {
            const int32_t r = invp[m.row[p]], cc = invp[j];
            T v = m.val[p];
            if (r == cc) v = real_part(v);
            const int32_t col = std::min(r, cc);
            const int32_t q = next[col]++;
            c.row[q] = std::max(r, cc);
            c.val[q] = r >= cc ? v : conj_(v);  // A(j, i) = conj(A(i, j))
        }
    // Entries arrive in the order of the old columns, so the new rows are in no useful order until
    // each column is sorted together with its values.
    for (int32_t j = 0; j < n; ++j) {
        std::vector<std::pair<int32_t, T>> tmp;
        for (int32_t p = c.start[j]; p < c.start[j + 1]; ++p) tmp.emplace_back(c.row[p], c.val[p]);
        std::sort(tmp.begin(), tmp.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (int32_t p = c.start[j]; p < c.start[j + 1]; ++p) {
            c.row[p] = tmp[p - c.start[j]].first;
            c.val[p] = tmp[p - c.start[j]].second;
        }
    }
    return c;
}

// Orders the matrix and works out the structure of its factor from the pattern alone. The result's
// perm and invp define the ordering in which factor_numeric expects its matrix, so the caller must
// apply permute_lower with s.invp before the numeric step.
template <class T>
Symbolic analyse(const Csc<T> &m) {
    const int32_t n = m.n;
    Symbolic s;
    s.n = n;
    // Minimum degree on the quotient graph.
    std::vector<int64_t> ap(m.start.begin(), m.start.end()), ai(m.row.begin(), m.row.end());
    // AMD writes to p the old index of each pivot, so p[k] is the column eliminated k-th. It
    // orders the pattern of the matrix plus its transpose, so the lower triangle is enough.
    std::vector<int64_t> p(static_cast<std::size_t>(n));
    double control[AMD_CONTROL], info[AMD_INFO];
    amd_l_defaults(control);
    const int64_t st = amd_l_order(n, ap.data(), ai.data(), p.data(), control, info);
    // Out of memory is itself a negative status, so it must be tested before the general refusal.
    // Positive statuses are warnings, such as unsorted or repeated entries, and the ordering is
    // still good.
    if (st == AMD_OUT_OF_MEMORY) throw std::bad_alloc();
    if (st < 0) terminal(Half::Math, NUMLIB_MATH_MAJOR_VIOLATION, "The ordering refused the matrix (%lld).", static_cast<long long>(st));
    std::vector<int32_t> invp(static_cast<std::size_t>(n));
    for (int32_t k = 0; k < n; ++k) invp[p[k]] = k;
    // Postorder the elimination tree so that supernodes are consecutive columns.
    {
        const Csc<T> c = permute_lower(m, invp);
        const std::vector<int32_t> post = postorder(etree_of(n, c.start, c.row));
        std::vector<int64_t> p2(static_cast<std::size_t>(n));
        // post refers to positions in the AMD ordering, so the two permutations are composed: the
        // new k-th column is the AMD column post[k], which is the original column p[post[k]].
        // Renumbering by a postorder does not change the amount of fill.
        for (int32_t k = 0; k < n; ++k) p2[k] = p[post[k]];
        p.swap(p2);
        for (int32_t k = 0; k < n; ++k) invp[p[k]] = k;
    }
    s.perm.assign(p.begin(), p.end());
    s.invp = invp;
    // The matrix is permuted again with the final ordering, and the tree is built anew from it,
    // because the first tree is numbered by the AMD positions. column_counts needs this
    // postordered one.
    const Csc<T> c = permute_lower(m, invp);
    s.parent = etree_of(n, c.start, c.row);
    s.colcount = column_counts(n, c.start, c.row, s.parent);
    // Fundamental supernodes.
    std::vector<int32_t> children(static_cast<std::size_t>(n), 0);
    for (int32_t j = 0; j < n; ++j)
        if (s.parent[j] != -1) ++children[s.parent[j]];
    // Column j joins the supernode of j - 1 when it is the parent of j - 1, has exactly one row
    // fewer and has no other child. With the tridiagonal counts 2, 2, 1 column 1 starts a new
    // supernode, since 2 is not 2 - 1, and column 2 joins it, giving starts 0, 1, 3.
    s.super_start.push_back(0);
    for (int32_t j = 1; j < n; ++j)
        if (!(s.parent[j - 1] == j && s.colcount[j] == s.colcount[j - 1] - 1 && children[j] == 1))
            s.super_start.push_back(j);
    s.super_start.push_back(n);
    const int32_t ns = static_cast<int32_t>(s.super_start.size()) - 1;
    s.super_of.resize(static_cast<std::size_t>(n));
    for (int32_t k = 0; k < ns; ++k)
        for (int32_t j = s.super_start[k]; j < s.super_start[k + 1]; ++j) s.super_of[j] = k;
    // Row structure of each supernode: its own columns, then the rows below.
    s.srow_start.assign(static_cast<std::size_t>(ns) + 1, 0);
    // The first column of a supernode has the longest structure and the others are its tails, so
    // its count alone gives the length of the shared row list.
    for (int32_t k = 0; k < ns; ++k) s.srow_start[k + 1] = s.srow_start[k] + s.colcount[s.super_start[k]];
    s.srow.resize(static_cast<std::size_t>(s.srow_start[ns]));
    std::vector<int32_t> mark(static_cast<std::size_t>(n), -1);
    std::vector<std::vector<int32_t>> kids(static_cast<std::size_t>(ns));
    for (int32_t k = 0; k < ns; ++k) {
        const int32_t last = s.super_start[k + 1] - 1;
        // The parent of the last column decides the parent supernode. That column is numbered
        // higher, so a child supernode always comes before its parent, and both the loop below and
        // the numeric step can go in ascending order.
        if (s.parent[last] != -1) kids[s.super_of[s.parent[last]]].push_back(k);
    }
    s.super_parent.assign(static_cast<std::size_t>(ns), -1);
    for (int32_t k = 0; k < ns; ++k)
        for (int32_t c2 : kids[k]) s.super_parent[c2] = k;
    std::vector<int32_t> list;
    for (int32_t k = 0; k < ns; ++k) {
        const int32_t f = s.super_start[k], l = s.super_start[k + 1] - 1;
        list.clear();
        for (int32_t j = f; j <= l; ++j) {
            // mark holds the number of the supernode that last listed a row, so duplicates are
            // caught without clearing the array for each supernode.
            mark[j] = k;
            list.push_back(j);
        }
        for (int32_t j = f; j <= l; ++j)
            for (int32_t q = c.start[j]; q < c.start[j + 1]; ++q)
                if (c.row[q] > l && mark[c.row[q]] != k) {
                    mark[c.row[q]] = k;
                    list.push_back(c.row[q]);
                }
        // Fill comes from the children: their rows below the diagonal block pass up to this
        // supernode. Those within f to l are already listed as its own columns, so only rows
        // beyond l are added.
        for (int32_t ch : kids[k]) {
            const int32_t cl = s.super_start[ch + 1] - 1;
            for (int64_t q = s.srow_start[ch]; q < s.srow_start[ch + 1]; ++q) {
                const int32_t r = s.srow[q];
                if (r > l && r > cl && mark[r] != k) {
                    mark[r] = k;
                    list.push_back(r);
                }
            }
        }
        // Own columns were pushed in order, so only the tail is sorted. The numeric step relies on
        // ascending rows: the first entries must be the diagonal block, and a scan must be able to
        // stop at the first row beyond l.
        std::sort(list.begin() + (l - f + 1), list.end());
        // The slot in srow was sized from the column counts, so a list of another length would
        // leave a gap or run into the next supernode's rows.
        if (static_cast<int64_t>(list.size()) != s.srow_start[k + 1] - s.srow_start[k])
            terminal(Half::Math, NUMLIB_MATH_MAJOR_VIOLATION, "Internal error: the symbolic factorisation disagrees with the column counts.");
        std::copy(list.begin(), list.end(), s.srow.begin() + s.srow_start[k]);
    }
    s.nnz_offdiag = 0;
    // The sum counts every column in full, although the subscripts of a supernode are stored once,
    // so it gives the number of off-diagonal values and not the length of nzsub.
    for (int32_t j = 0; j < n; ++j) s.nnz_offdiag += s.colcount[j] - 1;
    return s;
}

namespace {

// Scatters the columns f..l of C into a dense block whose rows are given by
// rel (global row -> local row), leading dimension ld, column 0 = f.
template <class T>
void assemble(const Csc<T> &c, int32_t f, int32_t l, const std::vector<int32_t> &rel, T *block, int64_t ld) {
    // rel must already map this supernode's rows. The value is added and not assigned, so repeated
    // entries sum and updates already in the block would be kept.
    for (int32_t j = f; j <= l; ++j)
        for (int32_t q = c.start[j]; q < c.start[j + 1]; ++q)
            block[rel[c.row[q]] + static_cast<int64_t>(j - f) * ld] += c.val[q];
}

}  // namespace

// Numeric factorisation into the supernodes' dense panels (rows × columns,
// column major). Returns the first column that is not positive definite, or -1.
template <class T>
int32_t factor_numeric(const Symbolic &s, const Csc<T> &c, bool multifrontal, std::vector<T> &panel,
                       std::vector<int64_t> &poff) {
    const int32_t n = s.n;
    const int32_t ns = static_cast<int32_t>(s.super_start.size()) - 1;
    // Each panel is a full rectangle: a supernode of 5 rows and 2 columns takes 10 elements. The
    // places above the diagonal are never filled and stay zero.
    poff.assign(static_cast<std::size_t>(ns) + 1, 0);
    for (int32_t k = 0; k < ns; ++k) {
        const int64_t rows = s.srow_start[k + 1] - s.srow_start[k];
        const int64_t cols = s.super_start[k + 1] - s.super_start[k];
        poff[k + 1] = poff[k] + rows * cols;
    }
    panel.assign(static_cast<std::size_t>(poff[ns]), T(0));
    // rel is not reset between supernodes, so entries for rows outside the current one are stale.
    // Nothing reads them, because the matrix entries and the updates reach only rows that analyse
    // listed for this supernode.
    std::vector<int32_t> rel(static_cast<std::size_t>(n), 0);
    auto rows_of = [&](int32_t k) { return static_cast<int32_t>(s.srow_start[k + 1] - s.srow_start[k]); };
    auto cols_of = [&](int32_t k) { return s.super_start[k + 1] - s.super_start[k]; };
    if (!multifrontal) {
        // Left-looking: each supernode gathers the updates of the supernodes
        // whose next rows fall into its columns (linked by next row).
        std::vector<int32_t> head(static_cast<std::size_t>(ns), -1), link(static_cast<std::size_t>(ns), -1);
        // nextpos[d] is the index in d's row list of the first row whose update has not been
        // applied. While d waits in the list of a supernode, that row is one of the supernode's
        // columns.
        std::vector<int32_t> nextpos(static_cast<std::size_t>(ns), 0);
        std::vector<T> w;
        for (int32_t k = 0; k < ns; ++k) {
            const int32_t f = s.super_start[k], l = s.super_start[k + 1] - 1, nc = cols_of(k), nr = rows_of(k);
            const int32_t *rk = s.srow.data() + s.srow_start[k];
            for (int32_t i = 0; i < nr; ++i) rel[rk[i]] = i;
            T *pk = panel.data() + poff[k];
            assemble(c, f, l, rel, pk, nr);
            for (int32_t d = head[k]; d != -1;) {
                // The successor is saved now because d may be linked into another supernode's list
                // further down, which overwrites link[d].
                const int32_t after = link[d];
                const int32_t dr = rows_of(d), dc = cols_of(d), p0 = nextpos[d];
                const int32_t *rd = s.srow.data() + s.srow_start[d];
                int32_t p1 = p0;
                while (p1 < dr && rd[p1] <= l) ++p1;
                // Rows p0 to p1 - 1 of d are columns of k, and all rows from p0 on receive
                // updates. If d has rows 0, 3, 5, 8 with one column and k covers 3 to 5, then p0
                // is 1, p1 is 3, m is 3 and n1 is 2; afterwards d moves on to the supernode that
                // holds 8.
                const int32_t m = dr - p0, n1 = p1 - p0;
                const T *pd = panel.data() + poff[d];
                w.resize(static_cast<std::size_t>(m) * n1);
                gemm_nh(m, n1, dc, pd + p0, dr, pd + p0, dr, w.data(), m);
                for (int32_t cc = 0; cc < n1; ++cc) {
                    T *dst = pk + static_cast<int64_t>(rd[p0 + cc] - f) * nr;
                    const T *src = w.data() + static_cast<int64_t>(cc) * m;
                    // Starting at cc keeps to the lower triangle; the entries of w above it repeat
                    // the others by symmetry. The rows of d need not be adjacent in k, so every
                    // element goes through rel.
                    for (int32_t r = cc; r < m; ++r) dst[rel[rd[p0 + r]]] -= src[r];
                }
                nextpos[d] = p1;
                if (p1 < dr) {
                    // Row rd[p1] lies beyond l, so the target supernode has a higher number than k
                    // and its list has not been walked yet. A supernode with no rows left drops
                    // out.
                    const int32_t to = s.super_of[rd[p1]];
                    link[d] = head[to];
                    head[to] = d;
                }
                d = after;
            }
            const int info = potrf(nc, pk, nr);
            // info counts from 1 within the block, so with f = 10 and info = 3 the failing column
            // is 12, counted from 0 in the ordered matrix. The panels are then incomplete and must
            // not be exported.
            if (info > 0) return f + info - 1;
            // Turns the rows below the diagonal block into rows of the factor. It needs the
            // block's own factor, so it must follow potrf.
            if (nr > nc) trsm(nr - nc, nc, pk, nr, pk + nc, nr);
            // The first nc rows are the supernode's own columns, so its updates to others start at
            // row nc, and the supernode that owns that row is the first to need them.
            nextpos[k] = nc;
            if (nc < nr) {
                const int32_t to = s.super_of[rk[nc]];
                link[k] = head[to];
                head[to] = k;
            }
        }
        return -1;
    }
    // Multifrontal: a dense front per supernode, children's update matrices
    // added into it (extend-add), factored, its own update matrix passed on.
    std::vector<std::vector<T>> update(static_cast<std::size_t>(ns));
    std::vector<std::vector<int32_t>> kids(static_cast<std::size_t>(ns));
    for (int32_t k = 0; k < ns; ++k)
        if (s.super_parent[k] != -1) kids[s.super_parent[k]].push_back(k);
    std::vector<T> front;
    // Children come before their parent, so every update matrix a front needs is ready when its
    // turn comes.
    for (int32_t k = 0; k < ns; ++k) {
        const int32_t f = s.super_start[k], l = s.super_start[k + 1] - 1, nc = cols_of(k), nr = rows_of(k);
        const int32_t *rk = s.srow.data() + s.srow_start[k];
        for (int32_t i = 0; i < nr; ++i) rel[rk[i]] = i;
        // The front is square over all the rows of the supernode, not just its columns, since the
        // part beyond nc collects updates that are passed on to ancestors.
        front.assign(static_cast<std::size_t>(nr) * nr, T(0));
        assemble(c, f, l, rel, front.data(), nr);
        for (int32_t ch : kids[k]) {
            const int32_t cr = rows_of(ch), cc = cols_of(ch), m = cr - cc;
            const int32_t *rc = s.srow.data() + s.srow_start[ch] + cc;
            const std::vector<T> &u = update[ch];
            for (int32_t a = 0; a < m; ++a) {
                // Every row of the child beyond its own columns occurs in this supernode's list,
                // so rel is valid for it. Both lists ascend, so b >= a maps to a row at or below
                // the column and the sums stay in the lower triangle.
                T *dst = front.data() + static_cast<int64_t>(rel[rc[a]]) * nr;
                const T *src = u.data() + static_cast<int64_t>(a) * m;
                // The sign is already in the update matrix, since herk_sub subtracted the product
                // there; that is why this adds where the left-looking branch subtracts.
                for (int32_t b = a; b < m; ++b) dst[rel[rc[b]]] += src[b];
            }
            // The swap with an empty vector releases the memory, which clear would keep. An update
            // matrix has a single parent, so it is not needed again.
            std::vector<T>().swap(update[ch]);
        }
        const int info = potrf(nc, front.data(), nr);
        if (info > 0) return f + info - 1;
        const int32_t m = nr - nc;
        if (m > 0) {
            trsm(m, nc, front.data(), nr, front.data() + nc, nr);
            T *f22 = front.data() + nc + static_cast<int64_t>(nc) * nr;
            // f22 starts at row and column nc of the front. It already holds the children's
            // contributions to later columns, and this supernode's own product is subtracted from
            // them.
            herk_sub(m, nc, front.data() + nc, nr, f22, nr);
            std::vector<T> &u = update[k];
            u.resize(static_cast<std::size_t>(m) * m);
            // Columns are copied without the gap of nr - m elements between them, so the stored
            // matrix has leading dimension m. The upper triangle is copied too but the extend-add
            // does not read it.
            for (int32_t a = 0; a < m; ++a)
                std::copy(f22 + static_cast<int64_t>(a) * nr, f22 + static_cast<int64_t>(a) * nr + m,
                          u.data() + static_cast<int64_t>(a) * m);
        }
        T *pk = panel.data() + poff[k];
        // Only the first nc columns belong to the factor. They go out in the same layout as the
        // left-looking panels, so export_factor need not know which method ran.
        for (int32_t a = 0; a < nc; ++a)
            std::copy(front.data() + static_cast<int64_t>(a) * nr, front.data() + static_cast<int64_t>(a) * nr + nr,
                      pk + static_cast<int64_t>(a) * nr);
    }
    return -1;
}

// The factor in 1-based compressed columns.
template <class T>
void export_factor(const Symbolic &s, const std::vector<T> &panel, const std::vector<int64_t> &poff, CholFactor<T> &out) {
    const int32_t n = s.n;
    const int32_t ns = static_cast<int32_t>(s.super_start.size()) - 1;
    out.n = n;
    out.xlnz.assign(static_cast<std::size_t>(n) + 1, 1);
    out.xnzsub.assign(static_cast<std::size_t>(n) + 1, 1);
    out.diag.assign(static_cast<std::size_t>(n), T(0));
    // At least one element is kept, so a diagonal matrix still has an array with an address to
    // hand out.
    out.alnz.assign(static_cast<std::size_t>(std::max<int64_t>(s.nnz_offdiag, 1)), T(0));
    out.perm.resize(static_cast<std::size_t>(n));
    for (int32_t k = 0; k < n; ++k) out.perm[k] = s.perm[k] + 1;
    out.nzsub.clear();
    for (int32_t k = 0; k < ns; ++k) {
        const int32_t f = s.super_start[k], nc = s.super_start[k + 1] - f;
        const int32_t nr = static_cast<int32_t>(s.srow_start[k + 1] - s.srow_start[k]);
        const int64_t base = static_cast<int64_t>(out.nzsub.size());  // subscripts of column f start here
        // The first row is the diagonal of column f, held in diag, so the list starts one row
        // later. The + 1 makes the subscripts 1-based.
        for (int64_t q = s.srow_start[k] + 1; q < s.srow_start[k + 1]; ++q) out.nzsub.push_back(s.srow[q] + 1);
        const T *pk = panel.data() + poff[k];
        for (int32_t t = 0; t < nc; ++t) {
            const int32_t j = f + t;
            // Column f + t shares the list and starts t places further on. For columns 4 and 5
            // with rows 4, 5, 9 the list gains 6 and 10: column 4 uses both, column 5 starts at
            // the second and uses only 10.
            out.xnzsub[j] = base + t + 1;
            const T *col = pk + static_cast<int64_t>(t) * nr;
            out.diag[j] = col[t];
            const int64_t cnt = nr - t - 1;
            // xlnz[j] was set while handling the previous column, so the columns must be taken in
            // ascending order. Unlike the subscripts, the values are stored separately for every
            // column.
            std::copy(col + t + 1, col + nr, out.alnz.begin() + (out.xlnz[j] - 1));
            out.xlnz[j + 1] = out.xlnz[j] + cnt;
        }
    }
    out.xnzsub[n] = static_cast<int64_t>(out.nzsub.size()) + 1;
    // A diagonal factor has no subscripts; the single 0 only gives the array an element, and no
    // column's count leads to it.
    if (out.nzsub.empty()) out.nzsub.push_back(0);
}

// The template bodies are in this source, so other sources can link to them only for the types
// instantiated here.
template Symbolic analyse(const Csc<float> &);
template Symbolic analyse(const Csc<double> &);
template Symbolic analyse(const Csc<cf> &);
template Symbolic analyse(const Csc<cd> &);
#define NUMLIB_CHOL_INST(T)                                                                             \
    template int32_t factor_numeric(const Symbolic &, const Csc<T> &, bool, std::vector<T> &, std::vector<int64_t> &); \
    template void export_factor(const Symbolic &, const std::vector<T> &, const std::vector<int64_t> &, CholFactor<T> &);
NUMLIB_CHOL_INST(float)
NUMLIB_CHOL_INST(double)
NUMLIB_CHOL_INST(cf)
NUMLIB_CHOL_INST(cd)
#undef NUMLIB_CHOL_INST
template Csc<float> permute_lower(const Csc<float> &, const std::vector<int32_t> &);
template Csc<double> permute_lower(const Csc<double> &, const std::vector<int32_t> &);
template Csc<cf> permute_lower(const Csc<cf> &, const std::vector<int32_t> &);
template Csc<cd> permute_lower(const Csc<cd> &, const std::vector<int32_t> &);

namespace {

// ---- the entries ----

template <class T>
struct CholOptions {
    bool solve_only = false, factor_only = false, multifrontal = false;
    T *user = nullptr;
    // Kept apart from the pointer, so that an option given with a null address can be told from
    // one not given and reported as an error.
    bool user_given = false;
    imsl_symbolic_factor *sym = nullptr;
    imsl_numeric_factor *num = nullptr;
    const imsl_supplied_factor *supplied = nullptr;
    bool sym_given = false, num_given = false, supplied_given = false;
    // For these result addresses null simply means that the value was not asked for.
    Real<T> *dmin = nullptr, *dmax = nullptr;
    int64_t *nzf = nullptr;
    bool csc = false;
    const int64_t *starts = nullptr, *rows = nullptr;
    const T *values = nullptr;
};

// Each letter of a rule stands for one address argument that follows the option's code, matching
// the x.v entries read below. A new option needs both a rule here and a case in read_chol_options.
const OptionRule kCholOptions[] = {
    {NUMLIB_OPT_SOLVE_ONLY, ""},
    {NUMLIB_OPT_RETURN_USER, "a"},
    {NUMLIB_OPT_SYMBOLIC_FACTOR, "a"},
    {NUMLIB_OPT_NUMERIC_FACTOR, "a"},
    {NUMLIB_OPT_SUPPLY_NUMERIC_FACTOR, "a"},
    {NUMLIB_OPT_CHOL_FACTOR_ONLY, ""},
    {NUMLIB_OPT_MULTIFRONTAL, ""},
    {NUMLIB_OPT_SMALLEST_DIAG, "a"},
    {NUMLIB_OPT_LARGEST_DIAG, "a"},
    {NUMLIB_OPT_RETURN_NUMNZ, "a"},
    {NUMLIB_OPT_CSC_FORMAT, "aaa"},
};

template <class T>
CholOptions<T> read_chol_options(const char *entry, va_list ap) {
    OptionList list;
    list.read(Half::Math, entry, 4, std::nullopt, ap, kCholOptions);
    CholOptions<T> o;
    for (const Option &x : list) {
        switch (x.code) {
        case NUMLIB_OPT_SOLVE_ONLY: o.solve_only = true; break;
        case NUMLIB_OPT_RETURN_USER:
            o.user = static_cast<T *>(x.v[0].a);
            o.user_given = true;
            break;
        case NUMLIB_OPT_SYMBOLIC_FACTOR:
            o.sym = static_cast<imsl_symbolic_factor *>(x.v[0].a);
            o.sym_given = true;
            break;
        case NUMLIB_OPT_NUMERIC_FACTOR:
            o.num = static_cast<imsl_numeric_factor *>(x.v[0].a);
            o.num_given = true;
            break;
        case NUMLIB_OPT_SUPPLY_NUMERIC_FACTOR:
            o.supplied = static_cast<const imsl_supplied_factor *>(x.v[0].a);
            o.supplied_given = true;
            break;
        case NUMLIB_OPT_CHOL_FACTOR_ONLY: o.factor_only = true; break;
        case NUMLIB_OPT_MULTIFRONTAL: o.multifrontal = true; break;
        case NUMLIB_OPT_SMALLEST_DIAG: o.dmin = static_cast<Real<T> *>(x.v[0].a); break;
        case NUMLIB_OPT_LARGEST_DIAG: o.dmax = static_cast<Real<T> *>(x.v[0].a); break;
        case NUMLIB_OPT_RETURN_NUMNZ: o.nzf = static_cast<int64_t *>(x.v[0].a); break;
        case NUMLIB_OPT_CSC_FORMAT:
            o.csc = true;
            o.starts = static_cast<const int64_t *>(x.v[0].a);
            o.rows = static_cast<const int64_t *>(x.v[1].a);
            o.values = static_cast<const T *>(x.v[2].a);
            // chol_entry passes null starts to read_matrix when the format is not compressed
            // columns, so null starts given with this option have to be refused here.
            if (!o.starts) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the column starts' address is null");
            break;
        default:
            break;
        }
    }
    // Conflicts are checked after the whole list has been read, so the order in which the caller
    // gives the options does not matter.
    if (o.supplied_given) {
        if (o.sym_given)
            terminal(Half::Math, NUMLIB_MATH_EXCLUSIVE_SYMFAC_REQUEST,
                     "A symbolic factor cannot be returned while a numeric factor is supplied.");
        if (o.num_given)
            terminal(Half::Math, NUMLIB_MATH_EXCLUSIVE_NUMFAC_REQUEST,
                     "A numeric factor cannot be returned while one is supplied.");
        if (o.nzf)
            terminal(Half::Math, NUMLIB_MATH_BAD_RETURN_NUMNZ_REQUEST,
                     "The number of nonzeros cannot be returned while a numeric factor is supplied.");
        if (!o.supplied) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the supplied factor's address is null");
    } else if (o.solve_only) {
        terminal(Half::Math, NUMLIB_MATH_BAD_SOLVE_FACTOR, "Solving only needs a supplied numeric factor.");
    }
    if ((o.sym_given && !o.sym) || (o.num_given && !o.num))
        terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the address of a factor record is null");
    return o;
}

[[noreturn]] void bad_chol(const char *what, long long a) {
    terminal(Half::Math, NUMLIB_MATH_BAD_SOLVE_FACTOR, "The supplied factor is not valid: %s (%lld).", what, a);
}

// A handed-back factor, checked against its arrays' lengths so that no index
// in it leads outside them.
template <class T>
FactorView<T> take_chol(int32_t n, const imsl_supplied_factor &r) {
    // The record holds addresses of the caller's pointers, so both the address and the pointer
    // behind it are checked before the first use.
    if (!r.nzsub || !r.xnzsub || !r.xlnz || !r.alnz || !r.perm || !r.diag || !*r.nzsub || !*r.xnzsub || !*r.xlnz ||
        !*r.alnz || !*r.perm || !*r.diag)
        terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "an address of the supplied factor is null");
    if (r.xlnz_len < n + 1) bad_chol("the value starts hold fewer than n + 1 elements", r.xlnz_len);
    if (r.xnzsub_len < n + 1) bad_chol("the subscript starts hold fewer than n + 1 elements", r.xnzsub_len);
    if (r.perm_len < n) bad_chol("the ordering holds fewer than n elements", r.perm_len);
    if (r.diag_len < n) bad_chol("the diagonal holds fewer than n elements", r.diag_len);
    FactorView<T> f;
    f.n = n;
    f.nzsub = *r.nzsub;
    f.xnzsub = *r.xnzsub;
    f.xlnz = *r.xlnz;
    f.alnz = static_cast<const T *>(*r.alnz);
    f.perm = *r.perm;
    f.diag = static_cast<const T *>(*r.diag);
    if (f.xlnz[0] != 1) bad_chol("the first value start is not 1", f.xlnz[0]);
    // Starting at 1, never decreasing and ending within alnz_len together keep the value range of
    // every column inside the array.
    for (int32_t k = 0; k < n; ++k)
        if (f.xlnz[k + 1] < f.xlnz[k]) bad_chol("the value starts decrease at column", k + 1);
    if (f.xlnz[n] - 1 > r.alnz_len) bad_chol("the value starts reach past the off-diagonal values", f.xlnz[n]);
    for (int32_t k = 0; k < n; ++k) {
        const int64_t cnt = f.xlnz[k + 1] - f.xlnz[k];
        // An empty column has no subscripts, and export_factor can give it a start one past the
        // end of the list, so its start is not checked.
        if (cnt == 0) continue;
        const int64_t s0 = f.xnzsub[k];
        // Written as a subtraction so that a huge start cannot overflow the sum. With 5 subscripts
        // and a count of 3, a start of 3 passes since 2 is not more than 2, and a start of 4 is
        // refused.
        if (s0 < 1 || s0 - 1 > r.nzsub_len - cnt) bad_chol("the subscripts of a column reach outside them, column", k + 1);
        for (int64_t q = 0; q < cnt; ++q) {
            const int64_t i = f.nzsub[s0 - 1 + q];
            // Subscripts must lie strictly below the diagonal: chol_solve updates only unknowns
            // that come after the current column, and one at or before it would disturb a finished
            // result.
            if (i <= k + 1 || i > n) bad_chol("a subscript outside (k, n] in column", k + 1);
        }
    }
    // n values in range with no repeat must be a permutation, so the solve reads every element of
    // b and sets every element of x. The range test comes first and guards the index into seen.
    std::vector<char> seen(static_cast<std::size_t>(n), 0);
    for (int32_t k = 0; k < n; ++k) {
        const int64_t p = f.perm[k];
        if (p < 1 || p > n || seen[p - 1]) bad_chol("the ordering is not a permutation of 1 to n at", k + 1);
        seen[p - 1] = 1;
    }
    return f;
}

template <class T>
void diag_range(const FactorView<T> &f, const CholOptions<T> &o) {
    Real<T> lo = std::numeric_limits<Real<T>>::max(), hi = 0;
    for (int32_t k = 0; k < f.n; ++k) {
        // This is a plain conditional, so both branches are compiled for every T; std::real gives
        // the second one the type Real<T> for complex types too.
        const Real<T> v = is_cplx<T>::value ? mag(f.diag[k]) : std::real(f.diag[k]);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (o.dmin) *o.dmin = lo;
    if (o.dmax) *o.dmax = hi;
}

// Solves into the caller's array if one was given, otherwise into a new block from hand_out. The
// caller must remember which, because only the second kind may go back through take_back.
template <class T>
T *solve_into(const FactorView<T> &f, const CholOptions<T> &o, const T *b) {
    if (!b) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the right-hand side's address is null");
    T *x;
    if (o.user_given) {
        if (!o.user) terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the solution's address is null");
        x = o.user;
    } else {
        x = static_cast<T *>(hand_out(static_cast<std::size_t>(f.n) * sizeof(T)));
    }
    chol_solve(f, b, x);
    return x;
}

template <class T>
int64_t *copy_out(const std::vector<int64_t> &v, std::vector<void *> &made) {
    int64_t *p = static_cast<int64_t *>(hand_out(v.size() * sizeof(int64_t)));
    // The block is noted in made as soon as it exists, so that the handler in chol_entry can
    // return it if a later allocation throws.
    made.push_back(p);
    std::copy(v.begin(), v.end(), p);
    return p;
}

// Runs one call from options to solution. With a supplied factor it is checked and used directly
// and the matrix arguments are not read; otherwise the matrix is read, analysed, permuted and
// factored. It returns null on failure and when only the factor is wanted.
template <class T>
T *chol_entry(const char *entry, int64_t n64, int64_t nz64, const Elem<T> *a, const T *b, va_list ap) {
    int32_t n = 0, nz = 0;
    order_and_count(entry, n64, nz64, n, nz);
    CholOptions<T> o = read_chol_options<T>(entry, ap);
    if (o.supplied_given) {
        const FactorView<T> f = take_chol<T>(n, *o.supplied);
        // chol_solve divides by each diagonal element twice, so a zero is reported before any
        // solve.
        for (int32_t k = 0; k < n; ++k)
            if (f.diag[k] == T(0))
                raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_FACTORED_MATRIX_SINGULAR,
                      "The supplied factor has a zero diagonal element in column %d.", k + 1);
        if (failed(Half::Math)) return nullptr;
        diag_range(f, o);
        if (o.factor_only) return nullptr;
        return solve_into(f, o, b);
    }
    // A positive definite matrix has n nonzero diagonal elements, so fewer than n entries cannot
    // describe one.
    if (nz < n)
        terminal(Half::Math, NUMLIB_MATH_NZ_LESS_THAN_N, "The number of elements is %d; it must be at least the order %d.", nz, n);
    const Csc<T> m = read_matrix<T>(n, nz, a, o.csc ? o.starts : nullptr, o.rows, o.values, Shape::Lower);
    const Symbolic s = analyse(m);
    CholFactor<T> cf_;
    {
        // The permuted matrix and the panels live only in this block, so their memory is released
        // before the solution and the records' arrays are allocated.
        const Csc<T> c = permute_lower(m, s.invp);
        std::vector<T> panel;
        std::vector<int64_t> poff;
        const int32_t bad = factor_numeric(s, c, o.multifrontal, panel, poff);
        if (bad >= 0) {
            raise(Half::Math, NUMLIB_FATAL, NUMLIB_MATH_BAD_SQUARE_ROOT,
                  "The matrix is not positive definite: the square root of a nonpositive number would be taken at column %d of the ordered matrix.",
                  bad + 1);
            return nullptr;
        }
        export_factor(s, panel, poff, cf_);
    }
    const FactorView<T> f = cf_.view();
    // The factor's nonzeros are the off-diagonal ones plus the n diagonal elements, which are
    // stored separately.
    if (o.nzf) *o.nzf = n + s.nnz_offdiag;
    diag_range(f, o);
    T *x = nullptr;
    if (!o.factor_only) x = solve_into(f, o, b);
    if (!o.sym_given && !o.num_given) return x;
    // Hand out the records' arrays; on failure take back what was made.
    std::vector<void *> made;
    try {
        // These three arrays are made once and, when both records are requested, shared by both.
        // free_numeric relies on the link stored in the numeric record to keep them from being
        // returned twice.
        int64_t *nzsub = copy_out<T>(cf_.nzsub, made);
        int64_t *xnzsub = copy_out<T>(cf_.xnzsub, made);
        int64_t *perm = copy_out<T>(cf_.perm, made);
        int64_t *invp = nullptr;
        if (o.sym_given) {
            std::vector<int64_t> ip(static_cast<std::size_t>(n));
            for (int32_t k = 0; k < n; ++k) ip[k] = s.invp[k] + 1;
            invp = copy_out<T>(ip, made);
        }
        int64_t *xlnz = nullptr;
        T *alnz = nullptr, *diag = nullptr;
        if (o.num_given) {
            xlnz = copy_out<T>(cf_.xlnz, made);
            alnz = static_cast<T *>(hand_out(cf_.alnz.size() * sizeof(T)));
            made.push_back(alnz);
            std::copy(cf_.alnz.begin(), cf_.alnz.end(), alnz);
            diag = static_cast<T *>(hand_out(cf_.diag.size() * sizeof(T)));
            made.push_back(diag);
            std::copy(cf_.diag.begin(), cf_.diag.end(), diag);
        }
        // The records are filled only after every allocation has succeeded, so a failure leaves
        // the caller's records as they were.
        if (o.sym_given) {
            *o.sym = {nzsub, xnzsub, perm, invp, static_cast<int64_t>(cf_.xnzsub[n] - 1), s.nnz_offdiag};
        }
        if (o.num_given) *o.num = {nzsub, xnzsub, xlnz, alnz, perm, diag, o.sym_given ? o.sym : nullptr};
    } catch (...) {
        for (void *p : made) take_back(p);
        // The solution goes back only if the library allocated it; an array given by the caller
        // stays with the caller.
        if (x && !o.user_given) take_back(x);
        throw;
    }
    return x;
}

// Returns a numeric record's arrays and clears it, so a second call does nothing. If the record is
// linked to a symbolic one, it must be freed first, while the symbolic record still exists,
// because the shared arrays are released here.
void free_numeric(imsl_numeric_factor *f) {
    if (!f) return;
    void *arrays[] = {f->nzsub, f->xnzsub, f->xlnz, f->alnz, f->perm, f->diag};
    for (void *p : arrays)
        if (p && !take_back(p))
            terminal(Half::Math, NUMLIB_MATH_MAJOR_VIOLATION, "A numeric factor's array was not handed out by the library.");
    // The shared arrays are gone, so the symbolic record's copies of their addresses are cleared.
    // Its invp is its own and remains for imsl_free_symbolic_factor.
    if (f->symbolic) {
        f->symbolic->nzsub = nullptr;
        f->symbolic->xnzsub = nullptr;
        f->symbolic->perm = nullptr;
    }
    *f = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
}

}  // namespace

// Solves with the permuted factor: forward with L, then backward with its conjugate transpose.
// With diagonal 2, 2, one value 1 below and b = 8, 12 the first pass gives 4, 4 and the second 1,
// 2, the solution for rows 4, 2 and 2, 5.
template <class T>
void chol_solve(const FactorView<T> &f, const T *b, T *x) {
    const int32_t n = f.n;
    // The work is done in a copy and x is written only at the end, so x may be the same array as
    // b.
    std::vector<T> y(static_cast<std::size_t>(n));
    for (int32_t k = 0; k < n; ++k) y[k] = b[f.perm[k] - 1];
    for (int32_t j = 0; j < n; ++j) {
        const T yj = y[j] / f.diag[j];
        y[j] = yj;
        // Converts the 1-based starts. Values and subscripts have separate starts, because the
        // columns of a supernode share subscripts but not values.
        const int64_t p0 = f.xlnz[j] - 1, cnt = f.xlnz[j + 1] - f.xlnz[j], s0 = f.xnzsub[j] - 1;
        for (int64_t q = 0; q < cnt; ++q) y[f.nzsub[s0 + q] - 1] -= f.alnz[p0 + q] * yj;
    }
    for (int32_t j = n - 1; j >= 0; --j) {
        T sum = y[j];
        const int64_t p0 = f.xlnz[j] - 1, cnt = f.xlnz[j + 1] - f.xlnz[j], s0 = f.xnzsub[j] - 1;
        // Column j of L, conjugated, is row j of the conjugate transpose, so the backward pass can
        // take a dot product over the same storage. All the y it reads have higher numbers and are
        // final.
        for (int64_t q = 0; q < cnt; ++q) sum -= conj_(f.alnz[p0 + q]) * y[f.nzsub[s0 + q] - 1];
        y[j] = sum / conj_(f.diag[j]);
    }
    for (int32_t k = 0; k < n; ++k) x[f.perm[k] - 1] = y[k];
}

template void chol_solve(const FactorView<float> &, const float *, float *);
template void chol_solve(const FactorView<double> &, const double *, double *);
template void chol_solve(const FactorView<cf> &, const cf *, cf *);
template void chol_solve(const FactorView<cd> &, const cd *, cd *);

}  // namespace numlib::sparse

using namespace numlib;
using namespace numlib::sparse;

NUMLIB_SPARSE_ENTRY(imsl_f_lin_sol_posdef_coordinate, chol_entry, float, float, imsl_f_sparse_elem, float)
NUMLIB_SPARSE_ENTRY(imsl_d_lin_sol_posdef_coordinate, chol_entry, double, double, imsl_d_sparse_elem, double)
NUMLIB_SPARSE_ENTRY(imsl_c_lin_sol_posdef_coordinate, chol_entry, void, std::complex<float>, imsl_c_sparse_elem, void)
NUMLIB_SPARSE_ENTRY(imsl_z_lin_sol_posdef_coordinate, chol_entry, void, std::complex<double>, imsl_z_sparse_elem, void)

extern "C" void imsl_free_symbolic_factor(imsl_symbolic_factor *s) {
    run_entry_void(Half::Math, "imsl_free_symbolic_factor", [&] {
        if (!s) return;
        // Addresses cleared by free_numeric are null and are skipped, so after that call only invp
        // is returned here.
        void *arrays[] = {s->nzsub, s->xnzsub, s->perm, s->invp};
        for (void *p : arrays)
            if (p && !take_back(p))
                terminal(Half::Math, NUMLIB_MATH_MAJOR_VIOLATION, "A symbolic factor's array was not handed out by the library.");
        // Clearing the addresses makes a repeated call harmless to the arrays: every null is
        // skipped.
        s->nzsub = s->xnzsub = s->perm = s->invp = nullptr;
    });
}

// The arrays are returned by address alone, so the four entries share one body whatever the value
// type; #name passes each entry's own name to run_entry_void.
#define NUMLIB_FREE_NUMERIC(name) \
    extern "C" void name(imsl_numeric_factor *f) { run_entry_void(Half::Math, #name, [&] { free_numeric(f); }); }
NUMLIB_FREE_NUMERIC(imsl_f_free_numeric_factor)
NUMLIB_FREE_NUMERIC(imsl_c_free_numeric_factor)
NUMLIB_FREE_NUMERIC(imsl_d_free_numeric_factor)
NUMLIB_FREE_NUMERIC(imsl_z_free_numeric_factor)
