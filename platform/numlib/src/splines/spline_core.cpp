/*
 * Evaluates, differentiates and integrates B-splines and piecewise polynomials, and builds and
 * unpacks the single memory block that stores one. create lays out a block and records its
 * capacities; take checks a block against those records and copies it into a View. The numerical
 * routines work on plain double arrays and do not validate them: they use fixed work buffers and
 * divide by knot differences, so the order limit of 60 and the knot rules in check_knots must
 * already hold. B-spline evaluation first finds the knot interval, then the basis values on it,
 * then combines them with the matching coefficients.
 */
#include "spline_core.hpp"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <new>

#include "registry.hpp"

namespace numlib::spline {

// Formats into a fixed buffer, so a message beyond 511 characters is cut off. The finished text
// goes on through "%s" so that a percent sign in it is not read as a format again. Callers depend
// on control not coming back: create, for one, reads orders right after its null test.
void fail(int64_t code, const char *fmt, ...) {
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    terminal(Half::Math, code, "%s", text);
}

int64_t find_left(const double *t, int64_t n, int64_t k, double x) {
    // the last index in [k-1, n-1] whose knot is <= x
    const double *p = std::upper_bound(t + k, t + n, x);
    return static_cast<int64_t>(p - t) - 1;
}

// Gives the same index as the plain search, but tries hint and its successor first, which saves
// the binary search when successive x values move slowly to the right. A poor hint costs only
// time.
int64_t find_left(const double *t, int64_t n, int64_t k, double x, int64_t hint) {
    // The end cases l == k-1 and l == n-1 drop one side of the test to match the clamping of the
    // full search. The test l >= k-1 comes first, so a negative hint never indexes t.
    for (int64_t l = hint; l <= hint + 1 && l < n; ++l)
        if (l >= k - 1 && (l == k - 1 || t[l] <= x) && (l == n - 1 || x < t[l + 1])) return l;
    return find_left(t, n, k, x);
}

// Writes the d-th derivatives at x of the k B-splines that can be nonzero on interval left. It
// needs t[left] < t[left+1], or the recurrence divides by zero. An x outside that interval
// continues the polynomial piece that holds there.
void basis(const double *t, int64_t k, int64_t left, double x, int64_t d, double *out) {
    for (int64_t i = 0; i < k; ++i) out[i] = 0.0;
    // Differentiating a piece of degree k-1 at least k times gives zero, so the cleared output is
    // already the answer.
    if (d >= k) return;
    const int64_t kd = k - d;
    // BSPLVB: the kd B-splines of order kd at x, placed at the top of out.
    double *b = out + d;
    double dr[64], dl[64];
    b[0] = 1.0;
    // Each pass raises the order by one, in place; saved carries the share of the old b[i] that
    // belongs to the next entry. On the interval [0, 1] with x = 0.25, the first pass turns 1 into
    // 0.75 and 0.25.
    for (int64_t j = 0; j + 1 < kd; ++j) {
        dr[j] = t[left + j + 1] - x;
        dl[j] = x - t[left - j];
        double saved = 0.0;
        for (int64_t i = 0; i <= j; ++i) {
            const double term = b[i] / (dr[i] + dl[j - i]);
            b[i] = saved + dr[i] * term;
            saved = dl[j - i] * term;
        }
        b[j + 1] = saved;
    }
    // BSPLVD: the transposed differencing, order kd back up to k. Entry m of
    // out stands for B_{left-k+1+m}.
    for (int64_t j = d; j >= 1; --j) {
        // Each pass uses B_i' = ord * (B_i / (t[i+ord] - t[i]) - B_{i+1} / (t[i+1+ord] - t[i+1])),
        // with the lower-order splines on the right. Entry m therefore adds to itself and
        // subtracts from m-1, which an earlier step has already scaled or which is still zero. For
        // k = 2, d = 1 on an interval of length 2, the 1 in out[1] becomes -0.5, 0.5.
        const int64_t ord = k - j;  // the order of the values in out[j..k-1]
        for (int64_t m = j; m < k; ++m) {
            const int64_t i = left - k + 1 + m;
            const double f = static_cast<double>(ord) / (t[i + ord] - t[i]);
            const double u = out[m] * f;
            out[m] = u;
            out[m - 1] -= u;
        }
    }
}

double value(const double *t, const double *c, int64_t n, int64_t k, double x, int64_t d) {
    if (d >= k) return 0.0;
    double b[64];
    const int64_t left = find_left(t, n, k, x);
    basis(t, k, left, x, d, b);
    // basis numbers its output from B_{left-k+1}, so the coefficients are shifted to start at the
    // same spline.
    const double *cc = c + (left - k + 1);
    double s = 0.0;
    for (int64_t i = 0; i < k; ++i) s += b[i] * cc[i];
    return s;
}

// Sets out[i] to the integral of B_i from a to b, for all n splines. Swapping a and b flips the
// signs.
void basis_integrals(const double *t, int64_t n, int64_t k, double a, double b, double *out) {
    // The antiderivative of B_i is ((t[i+k] - t[i]) / k) times the sum of the
    // order-(k+1) B-splines j > i on the knots t extended by one at each end.
    const int64_t k1 = k + 1, n1 = n + 1;
    // Raising the order by one and adding a knot at each end gives n+1 splines, which need (n+1) +
    // (k+1) knots. The shift makes spline i+1 on te start at t[i], where B_i starts.
    std::vector<double> te(static_cast<std::size_t>(n + k + 2));
    te[0] = t[0];
    for (int64_t i = 0; i < n + k; ++i) te[static_cast<std::size_t>(i + 1)] = t[i];
    te[static_cast<std::size_t>(n + k + 1)] = t[n + k - 1];
    std::vector<double> e(static_cast<std::size_t>(n1) + 1, 0.0);
    double v[65];
    // e collects the higher-order values at b minus those at a. Both limits add into the same
    // array because their intervals may overlap.
    for (int side = 0; side < 2; ++side) {
        const double x = side ? b : a;
        const int64_t left = find_left(te.data(), n1, k1, x);
        basis(te.data(), k1, left, x, 0, v);
        for (int64_t m = 0; m < k1; ++m) {
            const double w = side ? v[m] : -v[m];
            e[static_cast<std::size_t>(left - k1 + 1 + m)] += w;
        }
    }
    // Going from the last spline down lets one running sum serve every i. For k = 1 and knots 0, 1
    // with a = 0, b = 1, e starts with -1, 1, so the suffix is 1 and the integral is 1.
    double suffix = 0.0;
    for (int64_t i = n - 1; i >= 0; --i) {
        suffix += e[static_cast<std::size_t>(i + 1)];
        out[i] = (t[i + k] - t[i]) / static_cast<double>(k) * suffix;
    }
}

namespace {

// Here l counts pieces, so xi holds l+1 breakpoints. An interior breakpoint belongs to the piece
// on its right, and x outside the range falls to the first or last piece.
int64_t pp_piece(const double *xi, int64_t l, double x) {
    const double *p = std::upper_bound(xi + 1, xi + l, x);
    return static_cast<int64_t>(p - xi) - 1;
}

// The integral of piece i from its left breakpoint over length h.
double pp_piece_integral(const double *c, int64_t k, double h) {
    // The coefficients are derivatives at the left breakpoint, hence the factorials. For c = 1, 2
    // and h = 3 the factors are 3 and 4.5, and the sum is 12.
    double s = 0.0, f = h;  // h^(j+1) / (j+1)!
    for (int64_t j = 0; j < k; ++j) {
        s += c[j] * f;
        f *= h / static_cast<double>(j + 2);
    }
    return s;
}

}  // namespace

double pp_value(const double *xi, const double *c, int64_t l, int64_t k, double x, int64_t d) {
    if (d >= k) return 0.0;
    const int64_t i = pp_piece(xi, l, x);
    const double h = x - xi[i];
    const double *ci = c + i * k;
    // Horner on sum_{j>=d} c_j h^(j-d) / (j-d)!
    double s = 0.0;
    // The division before each multiplication builds up the factorials. For c = 1, 2, 4 with h = 3
    // and d = 0, s runs through 4, 8 and 25, which equals 1 + 2*3 + 4*9/2.
    for (int64_t j = k - 1; j >= d; --j) s = s / static_cast<double>(j - d + 1) * h + ci[j];
    return s;
}

double pp_integral(const double *xi, const double *c, int64_t l, int64_t k, double a, double b) {
    auto F = [&](double x) {  // the integral from xi[0] to x
        const int64_t i = pp_piece(xi, l, x);
        double s = 0.0;
        for (int64_t p = 0; p < i; ++p) s += pp_piece_integral(c + p * k, k, xi[p + 1] - xi[p]);
        return s + pp_piece_integral(c + i * k, k, x - xi[i]);
    };
    const int64_t ia = pp_piece(xi, l, a), ib = pp_piece(xi, l, b);
    // Within one piece the integral over the earlier pieces would cancel, so leaving it out saves
    // the work and avoids the rounding error of subtracting two large sums.
    if (ia == ib) return pp_piece_integral(c + ia * k, k, b - xi[ia]) - pp_piece_integral(c + ia * k, k, a - xi[ia]);
    return F(b) - F(a);
}

// Accepts n+k knots only if they do not decrease, no value occurs more than k times and the basic
// interval has positive length. The second rule gives t[i] < t[i+k], which the divisions by knot
// differences depend on.
void check_knots(const double *t, int64_t n, int64_t k, const char *what) {
    const int64_t m = n + k;
    int64_t run = 1;
    for (int64_t i = 0; i + 1 < m; ++i) {
        // Written as a negated comparison so that a NaN knot is rejected too.
        if (!(t[i] <= t[i + 1]))
            fail(NUMLIB_MATH_KNOT_NOT_INCREASING, "%s %lld (%g) exceeds %s %lld (%g); knots must not decrease", what,
                 static_cast<long long>(i), t[i], what, static_cast<long long>(i + 1), t[i + 1]);
        run = t[i] == t[i + 1] ? run + 1 : 1;
        if (run > k)
            fail(NUMLIB_MATH_KNOT_MULTIPLICITY, "%s %lld (%g) occurs %lld times; the order %lld allows at most %lld", what,
                 static_cast<long long>(i + 1), t[i], static_cast<long long>(run), static_cast<long long>(k),
                 static_cast<long long>(k));
    }
    if (!(t[k - 1] < t[n]))
        fail(NUMLIB_MATH_KNOT_NOT_INCREASING, "the %s leave an empty basic interval [%g, %g]", what, t[k - 1], t[n]);
}

// ---- blocks ----

namespace {

// Keeps a count plus its order, and 60 times a count, far inside the int64_t range.
constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

// Rounds up to a multiple of 8, so 52 bytes take 56, and the next section of a block starts
// suitably aligned.
std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

}  // namespace

// Checks the sizes, then obtains one block for the header, the integer arrays, the pointers, the
// knots and the coefficients. The knot and coefficient values are left for the caller to fill in.
template <class T>
Spline<T> *create(int64_t kind, int64_t domain_dim, int64_t target_dim, const int64_t *orders, const int64_t *num) {
    const bool pp = kind == NUMLIB_SPLINE_PPOLY;
    if (domain_dim < 1 || domain_dim > 2)
        fail(NUMLIB_MATH_ARG_OUT_OF_RANGE, "the domain dimension is %lld; it must be 1 or 2",
             static_cast<long long>(domain_dim));
    if (target_dim != 1)
        fail(NUMLIB_MATH_ARG_OUT_OF_RANGE, "the target dimension is %lld; it must be 1",
             static_cast<long long>(target_dim));
    if (!orders || !num) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the orders or counts are null");
    int64_t ncoef[2] = {0, 0}, nknots[2] = {0, 0};
    int64_t total_knots = 0, total_coef = 1;
    for (int64_t i = 0; i < domain_dim; ++i) {
        if (orders[i] < 1)
            fail(NUMLIB_MATH_KORDER_NOT_POSITIVE, "the order of variable %lld is %lld; it must be positive",
                 static_cast<long long>(i + 1), static_cast<long long>(orders[i]));
        if (orders[i] > 60)
            fail(NUMLIB_MATH_SPLINE_BAD_ORDER, "the order of variable %lld is %lld; at most 60 is supported",
                 static_cast<long long>(i + 1), static_cast<long long>(orders[i]));
        if (pp) {
            if (num[i] < 2 || num[i] > kMaxCount)
                fail(NUMLIB_MATH_SPLINE_NEED_DATA_PTS, "the breakpoint count of variable %lld is %lld; it must lie in 2 to %lld",
                     static_cast<long long>(i + 1), static_cast<long long>(num[i]), static_cast<long long>(kMaxCount));
            nknots[i] = num[i];
            // Each piece stores its own set of coefficients: order 4 with 5 breakpoints gives 4
            // pieces and 16 coefficients. A B-spline of order 4 with 10 coefficients has 14 knots
            // instead.
            ncoef[i] = orders[i] * (num[i] - 1);
        } else {
            if (num[i] < orders[i] || num[i] > kMaxCount)
                fail(NUMLIB_MATH_SPLINE_MORE_COEF_REQ,
                     "variable %lld has %lld coefficients; order %lld needs at least as many, and at most %lld",
                     static_cast<long long>(i + 1), static_cast<long long>(num[i]), static_cast<long long>(orders[i]),
                     static_cast<long long>(kMaxCount));
            ncoef[i] = num[i];
            nknots[i] = num[i] + orders[i];
        }
        total_knots += nknots[i];
        // The overflow test runs first, so the comparison with the cap sees a valid product.
        if (__builtin_mul_overflow(total_coef, ncoef[i], &total_coef) || total_coef > (int64_t{1} << 40))
            fail(NUMLIB_MATH_SPLINE_BAD_COEFFS, "the spline would have too many coefficients");
    }
    const std::size_t d = static_cast<std::size_t>(domain_dim);
    const std::size_t head = align8(sizeof(Spline<T>));
    const std::size_t ints = align8(3 * d * sizeof(int64_t));
    const std::size_t ptrs = align8((d + 1) * sizeof(T *));
    const std::size_t kbytes = align8(static_cast<std::size_t>(total_knots) * sizeof(T));
    const std::size_t cbytes = static_cast<std::size_t>(total_coef) * sizeof(T);
    char *p = static_cast<char *>(hand_out(head + ints + ptrs + kbytes + cbytes));
    auto *sp = reinterpret_cast<Spline<T> *>(p);
    int64_t *iv = reinterpret_cast<int64_t *>(p + head);
    T **pv = reinterpret_cast<T **>(p + head + ints);
    T *kv = reinterpret_cast<T *>(p + head + ints + ptrs);
    T *cv = reinterpret_cast<T *>(p + head + ints + ptrs + kbytes);
    sp->domain_dim = domain_dim;
    sp->target_dim = 1;
    sp->order = iv;
    sp->num_coef = iv + d;
    sp->num_knots = iv + 2 * d;
    sp->knots = pv;
    sp->coef = pv + d;
    sp->kind = kind;
    sp->elt_size = sizeof(T);
    // This and knot_space keep the capacities apart from the current counts, so take can tell when
    // a count has outgrown the block.
    sp->coef_space = total_coef;
    T *next = kv;
    for (std::size_t i = 0; i < d; ++i) {
        sp->order[i] = orders[i];
        sp->num_coef[i] = ncoef[i];
        sp->num_knots[i] = nknots[i];
        sp->knots[i] = next;
        sp->knot_space[i] = nknots[i];
        next += nknots[i];
    }
    sp->coef[0] = cv;
    return sp;
}

// The template bodies are in this source file, so other sources can link only to the types
// instantiated here.
template Spline<float> *create<float>(int64_t, int64_t, int64_t, const int64_t *, const int64_t *);
template Spline<double> *create<double>(int64_t, int64_t, int64_t, const int64_t *, const int64_t *);

// Rebuilds v from the block's current fields, testing each count before it governs a copy, since
// the fields may have changed after create.
template <class T>
void take(const Spline<T> *sp, int64_t kind, int64_t dim, View &v) {
    const bool pp = kind == NUMLIB_SPLINE_PPOLY;
    const char *what = pp ? "piecewise polynomial" : "B-spline";
    if (!sp) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the %s is null", what);
    // handed_out comes first because the fields may be read only once the pointer is known to be a
    // library block. elt_size tells a float spline from a double one, which kind does not.
    if (!handed_out(sp) || sp->kind != kind || sp->elt_size != static_cast<int64_t>(sizeof(T)))
        fail(NUMLIB_MATH_ARG_OUT_OF_RANGE, "the argument is not a %s-precision library %s",
             sizeof(T) == 4 ? "single" : "double", what);
    if (sp->domain_dim != dim || sp->target_dim != 1)
        fail(NUMLIB_MATH_ARG_OUT_OF_RANGE, "the %s has %lld independent and %lld dependent variables; %lld and 1 are expected",
             what, static_cast<long long>(sp->domain_dim), static_cast<long long>(sp->target_dim),
             static_cast<long long>(dim));
    v.dim = dim;
    int64_t total = 1;
    for (int64_t i = 0; i < dim; ++i) {
        const int64_t k = sp->order[i], nc = sp->num_coef[i], nk = sp->num_knots[i];
        if (k < 1 || k > 60)
            fail(NUMLIB_MATH_KORDER_NOT_POSITIVE, "the order of variable %lld is %lld", static_cast<long long>(i + 1),
                 static_cast<long long>(k));
        // The bound by knot_space keeps the knot copy below inside its section; the equations tie
        // coefficients to knots exactly as create does.
        const bool counts_ok = pp ? (nk >= 2 && nk <= sp->knot_space[i] && nc == k * (nk - 1))
                                  : (nc >= k && nk == nc + k && nk <= sp->knot_space[i]);
        if (!counts_ok)
            fail(NUMLIB_MATH_SPLINE_BAD_COEFFS, "the counts of variable %lld do not fit together (order %lld, %lld coefficients, %lld %s)",
                 static_cast<long long>(i + 1), static_cast<long long>(k), static_cast<long long>(nc),
                 static_cast<long long>(nk), pp ? "breakpoints" : "knots");
        v.order[i] = k;
        v.ncoef[i] = nc;
        v.nknots[i] = nk;
        total *= nc;
        if (total > sp->coef_space)
            fail(NUMLIB_MATH_SPLINE_BAD_COEFFS, "the %s has more coefficients than its block holds", what);
        const T *src = sp->knots[i];
        v.knots[i].assign(src, src + nk);
        if (pp) {
            // Equal breakpoints are refused here, unlike repeated knots, because they would
            // enclose an empty piece.
            for (int64_t j = 0; j + 1 < nk; ++j)
                if (!(v.knots[i][static_cast<std::size_t>(j)] < v.knots[i][static_cast<std::size_t>(j + 1)]))
                    fail(NUMLIB_MATH_KNOT_NOT_INCREASING, "breakpoint %lld is not below breakpoint %lld",
                         static_cast<long long>(j), static_cast<long long>(j + 1));
        } else {
            check_knots(v.knots[i].data(), nc, k, i == 0 ? "knot" : "y knot");
        }
    }
    if (pp && dim != 1) fail(NUMLIB_MATH_ARG_OUT_OF_RANGE, "piecewise polynomials have one independent variable");
    v.coef.assign(sp->coef[0], sp->coef[0] + total);
}

template void take<float>(const Spline<float> *, int64_t, int64_t, View &);
template void take<double>(const Spline<double> *, int64_t, int64_t, View &);

}  // namespace numlib::spline
