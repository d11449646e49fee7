// Linear hypotheses HBU = G on a regression record: the completely testable
// part of H, the hypothesis sums of squares and crossproducts, and the four
// multivariate tests with their F approximations.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <boost/math/distributions/fisher_f.hpp>

#include <numlib/regression.h>

#include "errors.hpp"
#include "linsys_lapack.hpp"
#include "options.hpp"
#include "registry.hpp"
#include "regression.hpp"

namespace numlib::reg {

namespace {

// Tests linear hypotheses on a fitted regression held in a record. partial reduces the hypothesis
// rows to independent, estimable ones; scph turns such rows into a matrix of sums of squares and
// crossproducts; test compares that matrix with the residual one from the record and returns a
// p-value. Callers use them in that order, because scph stops on dependent rows and test needs the
// matrix and degrees of freedom scph writes. Each reads the record afresh into double and keeps
// nothing between calls.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
using Mat = std::vector<double>;  // by rows

// Every address option passes through here, so the code after the option loops can take a null
// pointer to mean that the option wasn't given.
void *need(const char *entry, const Option &o, int i) {
    if (!o.v[i].a)
        terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: The address given with option %lld is null.", entry,
                 static_cast<long long>(o.code));
    return o.v[i].a;
}

// Copies n values into double. It reads without a check, so null and size tests must come first.
template <class T>
Mat load(const T *a, int64_t n) {
    return Mat(a, a + n);
}

// Null space of the design in parameter order: p x (p - rank), by rows.
Mat design_null_space(const Model &m) {
    // R is [R11 R12] in its first r rows, and only R11 is invertible. Setting one dropped
    // coefficient to 1 and solving for the kept ones gives a vector the design maps to zero. With
    // p = 2, r = 1 and R = [2 4], z = (-2, 1). At full rank nn is 0 and the result is empty.
    const int64_t p = m.d.p, r = m.rank, nn = p - r;
    const Mat &R = m.a[kR];
    Mat n(static_cast<std::size_t>(p * nn), 0.0);
    for (int64_t c = 0; c < nn; ++c) {
        // z = [-R11^-1 R12 e_c ; e_c] in pivoted order.
        std::vector<double> z(static_cast<std::size_t>(p), 0.0);
        z[r + c] = 1;
        // Back substitution runs from the last kept row up, because each z[i] needs the later
        // ones.
        for (int64_t i = r - 1; i >= 0; --i) {
            double s = -R[i * p + r + c];
            for (int64_t j = i + 1; j < r; ++j) s -= R[i * p + j] * z[j];
            z[i] = s / R[i * p + i];
        }
        // perm takes a pivoted position to its parameter index, so the vector is put back in the
        // order in which H's columns are given.
        for (int64_t i = 0; i < p; ++i) n[m.perm[i] * nn + c] = z[i];
    }
    return n;
}

// SVD of an a x b matrix by rows: singular values and the right vectors'
// transpose (b x b) and left vectors (a x a).
void svd(Mat A, int64_t a, int64_t b, std::vector<double> &s, Mat &u, Mat &vt) {
    // The full square u and vt are formed, not just the leading vectors: partial reads null-space
    // rows of vt that have no singular value of their own. A is taken by value because LAPACK
    // overwrites it.
    s.assign(static_cast<std::size_t>(std::min(a, b)), 0.0);
    u.assign(static_cast<std::size_t>(a * a), 0.0);
    vt.assign(static_cast<std::size_t>(b * b), 0.0);
    std::vector<double> sup(static_cast<std::size_t>(std::max<int64_t>(std::min(a, b), 1)));
    // An empty matrix gets identity vectors and no singular values. For a full-rank design this
    // makes partial keep every hypothesis row as estimable.
    if (a == 0 || b == 0) {
        for (int64_t i = 0; i < a; ++i) u[i * a + i] = 1;
        for (int64_t i = 0; i < b; ++i) vt[i * b + i] = 1;
        return;
    }
    LAPACKE_dgesvd(LAPACK_ROW_MAJOR, 'A', 'A', static_cast<int>(a), static_cast<int>(b), A.data(), static_cast<int>(b),
                   s.data(), u.data(), static_cast<int>(a), vt.data(), static_cast<int>(b), sup.data());
}

// H (R'R)^-1 H' over the kept columns: W = R11^-T H_kept', HGH' = W'W.
Mat hgh(const Model &m, const Mat &H, int64_t h) {
    // Forward substitution with R11' avoids forming an inverse. Only H's entries for kept
    // parameters are read, which is enough when its rows are estimable. With one parameter, R =
    // [2] and H = [1], W is 1/2 and the result 1/4.
    const int64_t p = m.d.p, r = m.rank;
    const Mat &R = m.a[kR];
    Mat W(static_cast<std::size_t>(r * h));
    for (int64_t c = 0; c < h; ++c)
        for (int64_t i = 0; i < r; ++i) {
            double s = H[c * p + m.perm[i]];
            // R[j * p + i] with j < i is an entry of the upper triangle read as its transpose, so
            // no transposed copy is made.
            for (int64_t j = 0; j < i; ++j) s -= R[j * p + i] * W[j * h + c];
            W[i * h + c] = s / R[i * p + i];
        }
    Mat out(static_cast<std::size_t>(h * h), 0.0);
    for (int64_t a = 0; a < h; ++a)
        for (int64_t b = 0; b < h; ++b) {
            double s = 0;
            for (int64_t i = 0; i < r; ++i) s += W[i * h + a] * W[i * h + b];
            out[a * h + b] = s;
        }
    return out;
}

// A is n x k and B is k x m, both by rows. Sizes are the caller's duty; k = 0 gives a zero matrix,
// which the start from zeros provides.
Mat mul(const Mat &A, const Mat &B, int64_t n, int64_t k, int64_t m) {
    Mat C(static_cast<std::size_t>(n * m), 0.0);
    for (int64_t i = 0; i < n; ++i)
        for (int64_t l = 0; l < k; ++l)
            for (int64_t j = 0; j < m; ++j) C[i * m + j] += A[i * k + l] * B[l * m + j];
    return C;
}
// A is n x m and the result m x n. Applied to arrays stored one variable after another, this also
// serves to change the storage order.
Mat transpose(const Mat &A, int64_t n, int64_t m) {
    Mat T(static_cast<std::size_t>(n * m));
    for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j < m; ++j) T[j * n + i] = A[i * m + j];
    return T;
}

const OptionRule kPartialOptions[] = {{NUMLIB_OPT_HYP_HP, "a"}, {NUMLIB_OPT_HYP_GP, "a"}, {NUMLIB_OPT_HYP_G, "a"},
                                      {NUMLIB_OPT_HYP_RANK_H, "a"}};
// "ia" means two values, a column count and then an address, read as v[0].i and v[1].a.
const OptionRule kScphOptions[] = {{NUMLIB_OPT_REG_RETURN_USER, "a"}, {NUMLIB_OPT_HYP_U, "ia"}, {NUMLIB_OPT_HYP_G_SCPH, "a"}};
// test finds a statistic's place by subtracting the Wilks code from the option's code, so the four
// codes must be consecutive in the order Wilks, Roy, Hotelling, Pillai.
const OptionRule kTestOptions[] = {{NUMLIB_OPT_HYP_U, "ia"},     {NUMLIB_OPT_HYP_WILKS, "aa"}, {NUMLIB_OPT_HYP_ROY, "aa"},
                                   {NUMLIB_OPT_HYP_HOTELLING, "aa"}, {NUMLIB_OPT_HYP_PILLAI, "aa"}};

// The upper limit keeps h within the int that LAPACK takes. The callers run this before any size
// is computed from h.
void check_h(const char *entry, int64_t h, const void *H) {
    if (h < 1 || h > (int64_t{1} << 20))
        terminal(Half::Stat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "%s: The hypothesis has %lld rows; it must have 1 to 2^20.",
                 entry, static_cast<long long>(h));
    if (!H) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: The hypothesis matrix is null.", entry);
}

// Returns the number t of independent estimable rows. One decomposition finds the combinations of
// hypothesis rows that are estimable, and a second removes the dependence among them; both are
// applied to G as well, so the reduced equations stay true to the original ones.
template <class T>
int64_t partial(const char *entry, void *record, int64_t h, const T *Hin, va_list ap) {
    OptionList opts;
    opts.read(Half::Stat, entry, 3, std::nullopt, ap, kPartialOptions);
    // The entry's element size is passed on as the record's expected precision, so a record must
    // go to the entries of the precision that built it.
    const Model m = read_record(Half::Stat, entry, record, sizeof(T) == 8);
    check_h(entry, h, Hin);
    const int64_t p = m.d.p, q = m.d.q;
    T *hp_out = nullptr, *gp_out = nullptr;
    int64_t *rank_out = nullptr;
    // Without the option the right-hand side is zero.
    Mat G(static_cast<std::size_t>(h * q), 0.0);
    for (const Option &o : opts) {
        void *a = need(entry, o, 0);
        if (o.code == NUMLIB_OPT_HYP_HP) hp_out = static_cast<T *>(a);
        if (o.code == NUMLIB_OPT_HYP_GP) gp_out = static_cast<T *>(a);
        if (o.code == NUMLIB_OPT_HYP_G) G = load(static_cast<const T *>(a), h * q);
        if (o.code == NUMLIB_OPT_HYP_RANK_H) rank_out = static_cast<int64_t *>(a);
    }
    const Mat H = load(Hin, h * p);
    std::vector<double> s;
    Mat u, vt;
    // Combinations a with N'H'a = 0: the estimable part of H's row space.
    const int64_t nn = p - m.rank;
    // Column j of M is hypothesis row j multiplied into the null space. A combination a with M a =
    // 0 is one whose row a'H vanishes on every direction the design can't see, which is what makes
    // it estimable.
    const Mat M = mul(transpose(design_null_space(m), p, nn), transpose(H, h, p), nn, p, h);  // nn x h
    svd(M, nn, h, s, u, vt);
    const double smax = s.empty() ? 0 : s[0];
    int64_t rm = 0;
    // The floor of 1 in the cutoff makes it absolute for small matrices, so an M of pure rounding
    // noise has rank 0 instead of being judged against itself.
    for (double v : s)
        if (v > 1e-10 * std::max(1.0, smax)) ++rm;
    // With one null direction, three hypothesis rows and a nonzero M, s has one value and rm = 1,
    // so rows 1 and 2 of vt are kept and na = 2.
    const int64_t na = h - rm;  // rows of vt from rm on span the null space
    Mat A(static_cast<std::size_t>(na * h));
    for (int64_t i = 0; i < na; ++i)
        for (int64_t j = 0; j < h; ++j) A[i * h + j] = vt[(rm + i) * h + j];
    // H and G are multiplied by the same combinations; changing one without the other would alter
    // the hypothesis.
    Mat H1 = mul(A, H, na, h, p), G1 = mul(A, G, na, h, q);
    // Full row rank: the leading left singular vectors of H1.
    svd(H1, na, p, s, u, vt);
    const double s1 = s.empty() ? 0 : s[0];
    int64_t t = 0;
    for (double v : s)
        if (v > 1e-10 * std::max(1.0, s1) * std::max<double>(static_cast<double>(std::max(na, p)), 1.0)) ++t;
    // This is the rank of H as given, not of its testable part. It is found before the early
    // return, so it is written even when nothing is testable.
    if (rank_out) {
        std::vector<double> sh;
        Mat uh, vh;
        svd(H, h, p, sh, uh, vh);
        int64_t rh = 0;
        for (double v : sh)
            if (v > 1e-10 * std::max(1.0, sh.empty() ? 0.0 : sh[0])) ++rh;
        *rank_out = rh;
    }
    // Reached when no combination is estimable (na = 0) or when those that are come out as zero
    // rows. The reduced H and G are not written in this case.
    if (t == 0) {
        raise(Half::Stat, NUMLIB_FATAL, NUMLIB_STAT_HYP_NOT_TESTABLE,
              "No linear combination of the hypothesis rows is estimable in this model.");
        return 0;
    }
    // The leading t left singular vectors turn H1 into t rows that are orthogonal to each other,
    // each as long as its singular value, so scph receives independent rows.
    Mat Ut(static_cast<std::size_t>(t * na));
    for (int64_t i = 0; i < t; ++i)
        for (int64_t j = 0; j < na; ++j) Ut[i * na + j] = u[j * na + i];
    const Mat Hp = mul(Ut, H1, t, na, p), Gp = mul(Ut, G1, t, na, q);
    // The arrays are filled to the full h rows, with zeros after row t, so the caller must provide
    // h x p and h x q places whatever t turns out to be.
    if (hp_out)
        for (int64_t i = 0; i < h * p; ++i) hp_out[i] = static_cast<T>(i < t * p ? Hp[i] : 0.0);
    if (gp_out)
        for (int64_t i = 0; i < h * q; ++i) gp_out[i] = static_cast<T>(i < t * q ? Gp[i] : 0.0);
    return t;
}

// Computes S = D'C^-1 D with D = HBU - G and C = H(R'R)^-1 H'. For one row and one variable, D = 3
// and C = 0.25 give S = 36.
template <class T>
void scph(const char *entry, void *record, int64_t h, const T *Hin, T *dfh, va_list ap) {
    OptionList opts;
    opts.read(Half::Stat, entry, 4, std::nullopt, ap, kScphOptions);
    const Model m = read_record(Half::Stat, entry, record, sizeof(T) == 8);
    check_h(entry, h, Hin);
    const int64_t p = m.d.p, q = m.d.q;
    int64_t u = q;
    const T *Uin = nullptr, *Gin = nullptr;
    T *out = nullptr;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_REG_RETURN_USER) out = static_cast<T *>(need(entry, o, 0));
        if (o.code == NUMLIB_OPT_HYP_U) {
            u = o.v[0].i;
            Uin = static_cast<const T *>(need(entry, o, 1));
        }
        if (o.code == NUMLIB_OPT_HYP_G_SCPH) Gin = static_cast<const T *>(need(entry, o, 0));
    }
    if (!out) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: The result's address (14280) is required.", entry);
    // u must be checked before U is loaded, since it sets how many values are read from the
    // caller's address.
    if (u < 1 || u > q)
        terminal(Half::Stat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "%s: U has %lld columns; it must have 1 to %lld.", entry,
                 static_cast<long long>(u), static_cast<long long>(q));
    const Mat H = load(Hin, h * p);
    // Without U the identity is used, so all q dependent variables are tested as they stand.
    Mat U(static_cast<std::size_t>(q * u), 0.0);
    if (Uin)
        U = load(Uin, q * u);
    else
        for (int64_t i = 0; i < q; ++i) U[i * u + i] = 1;
    // D = H B U - G, with B p x q by rows (stored p contiguous per variable).
    const Mat B = transpose(m.a[kCoef], q, p);
    Mat D = mul(mul(H, B, h, p, q), U, h, q, u);
    // Here G is h x u, matching HBU; in partial it is h x q, before any U is applied.
    if (Gin)
        for (int64_t i = 0; i < h * u; ++i) D[i] -= Gin[i];
    Mat C = hgh(m, H, h);
    // C^-1 D by Cholesky; a singular C means H is not testable as given.
    if (LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', static_cast<int>(h), C.data(), static_cast<int>(h)) != 0)
        terminal(Half::Stat, NUMLIB_STAT_HYP_NOT_TESTABLE,
                 "%s: H (R'R)^-1 H' is singular; reduce H to its testable part first.", entry);
    // The solve overwrites its right-hand side, and D is needed again for the product, hence the
    // copy.
    Mat X = D;
    LAPACKE_dpotrs(LAPACK_ROW_MAJOR, 'L', static_cast<int>(h), static_cast<int>(u), C.data(), static_cast<int>(h),
                   X.data(), static_cast<int>(u));
    const Mat S = mul(transpose(D, h, u), X, u, h, u);
    for (int64_t i = 0; i < u * u; ++i) out[i] = static_cast<T>(S[i]);
    // The degrees of freedom are the number of rows, which is right because the factorization has
    // required those rows to be independent.
    if (dfh) *dfh = static_cast<T>(h);
}

// Returns the Wilks p-value whatever options are given; the other statistics reach the caller only
// through their options.
template <class T>
double test(const char *entry, void *record, const T *Sin, double dfh, va_list ap) {
    OptionList opts;
    opts.read(Half::Stat, entry, 3, std::nullopt, ap, kTestOptions);
    const Model m = read_record(Half::Stat, entry, record, sizeof(T) == 8);
    const int64_t q = m.d.q;
    if (!Sin) terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: The hypothesis matrix is null.", entry);
    if (!(dfh >= 1 && std::isfinite(dfh)))
        terminal(Half::Stat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "%s: The hypothesis degrees of freedom are %g; they must be at least 1.",
                 entry, dfh);
    int64_t u = q;
    const T *Uin = nullptr;
    // Each pair holds the addresses for a statistic and its p-value. need has checked both, so
    // testing the first later is enough.
    T *res[4][2] = {};
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_HYP_U) {
            u = o.v[0].i;
            Uin = static_cast<const T *>(need(entry, o, 1));
        } else {
            const int i = static_cast<int>(o.code - NUMLIB_OPT_HYP_WILKS);
            res[i][0] = static_cast<T *>(need(entry, o, 0));
            res[i][1] = static_cast<T *>(need(entry, o, 1));
        }
    }
    if (u < 1 || u > q)
        terminal(Half::Stat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "%s: U has %lld columns; it must have 1 to %lld.", entry,
                 static_cast<long long>(u), static_cast<long long>(q));
    Mat U(static_cast<std::size_t>(q * u), 0.0);
    if (Uin)
        U = load(Uin, q * u);
    else
        for (int64_t i = 0; i < q; ++i) U[i * u + i] = 1;
    // The residual matrix is carried through the same U as the hypothesis matrix; the u given here
    // must therefore be the one used to build S.
    Mat E = mul(mul(transpose(U, q, u), m.a[kSscp], u, q, q), U, u, q, u);
    Mat S = load(Sin, u * u);
    const double dfe = m.df_error;
    // Eigenvalues of E^-1 S: S x = lambda E x.
    std::vector<double> lam(static_cast<std::size_t>(u));
    // The test on dfe comes first, so the solver isn't run without error degrees of freedom. The
    // solver factors E, and fails if it isn't positive definite. Both S and E are overwritten, and
    // only the eigenvalues are used afterwards.
    if (!(dfe > 0) || LAPACKE_dsygv(LAPACK_ROW_MAJOR, 1, 'N', 'U', static_cast<int>(u), S.data(), static_cast<int>(u),
                                    E.data(), static_cast<int>(u), lam.data()) != 0)
        terminal(Half::Stat, NUMLIB_STAT_SINGULAR_MATRIX,
                 "%s: The error sums of squares and crossproducts are singular or have no degrees of freedom.", entry);
    // When S has rank below u some eigenvalues are zero in theory, and rounding can make them
    // slightly negative. Clipping keeps every 1 + l at 1 or more.
    for (double &l : lam) l = std::max(l, 0.0);
    const double pp = static_cast<double>(u), qq = dfh, v = dfe;
    // Upper tail of the F distribution. Inputs outside its domain, including a NaN F, give NaN
    // here, because Boost would by default throw on them.
    auto pval = [](double f, double d1, double d2) {
        if (!(d1 > 0 && d2 > 0 && f >= 0 && std::isfinite(f))) return kNaN;
        return boost::math::cdf(boost::math::complement(boost::math::fisher_f_distribution<double>(d1, d2), f));
    };
    double stat[4], f[4], d1[4], d2[4];
    // Wilks' lambda, Rao's F.
    {
        // Eigenvalues 1 and 0.25 give w = 0.5 * 0.8 = 0.4.
        double w = 1;
        for (double l : lam) w /= 1 + l;
        const double t1 = v - 0.5 * (pp - qq + 1), t2 = (pp * qq - 2) / 4, t3a = pp * pp + qq * qq - 5;
        // For u = 1 and dfh = 2, or the reverse, the ratio would be 0/0, so t3 is set to 1. For u
        // = 2 and dfh = 3 it is sqrt(32 / 8) = 2; with v = 20 the degrees of freedom are 6 and 38,
        // and w = 0.4 gives F of about 3.68.
        const double t3 = t3a > 0 ? std::sqrt((pp * qq * pp * qq - 4) / t3a) : 1;
        stat[0] = w;
        d1[0] = pp * qq;
        d2[0] = t1 * t3 - 2 * t2;
        f[0] = (std::pow(w, -1 / t3) - 1) * d2[0] / d1[0];
    }
    // These are shared by the two traces: u = 2, dfh = 3 and v = 20 give s = 2, mm = 0 and nn =
    // 8.5. With u = 1 all four F values reduce to v * lambda / dfh on dfh and v degrees of
    // freedom, a useful check after any change.
    const double s = std::min(pp, qq), mm = 0.5 * (std::fabs(pp - qq) - 1), nn = 0.5 * (v - pp - 1);
    // Roy's largest root, its upper bound F.
    {
        // Because F is an upper bound, its p-value is a lower bound. The same example has t1 = 3
        // and t2 = 20, so a largest root of 1 gives F = 20/3.
        const double t1 = std::max(pp, qq), t2 = v - t1 + qq;
        stat[1] = *std::max_element(lam.begin(), lam.end());
        d1[1] = t1;
        d2[1] = t2;
        f[1] = t2 * stat[1] / t1;
    }
    // Hotelling-Lawley trace.
    {
        double tr = 0;
        for (double l : lam) tr += l;
        // In the example the trace is 1.25, t1 = 3 and t2 = 36, so F = 36 * 1.25 / 12 = 3.75 on 6
        // and 36 degrees of freedom.
        const double t1 = 2 * mm + s + 1, t2 = 2 * (s * nn + 1);
        stat[2] = tr;
        d1[2] = s * t1;
        d2[2] = t2;
        f[2] = t2 * tr / s / s / t1;
    }
    // Pillai's trace.
    {
        double tr = 0;
        for (double l : lam) tr += l / (1 + l);
        // In the example the trace is 0.5 + 0.2 = 0.7 and F = 20/3 * 0.7/1.3, about 3.59 on 6 and
        // 40. A trace above s, possible if dfh is below the rank of S, makes F negative and the
        // p-value NaN.
        const double t1 = 2 * mm + s + 1, t2 = 2 * nn + s + 1;
        stat[3] = tr;
        d1[3] = s * t1;
        d2[3] = s * t2;
        f[3] = t2 / t1 * tr / (s - tr);
    }
    double wilks_p = kNaN;
    for (int i = 0; i < 4; ++i) {
        const double pv = pval(f[i], d1[i], d2[i]);
        if (i == 0) wilks_p = pv;
        if (res[i][0]) {
            *res[i][0] = static_cast<T>(stat[i]);
            *res[i][1] = static_cast<T>(pv);
        }
    }
    return wilks_p;
}

}  // namespace

}  // namespace numlib::reg

using namespace numlib;

// Given to run_entry by the two test entries; the constant of the same value inside reg isn't
// visible by its bare name here.
static const double kNaNValue = std::numeric_limits<double>::quiet_NaN();

// ap is captured by reference and read inside the lambda, so va_end has to wait until run_entry
// has returned.
extern "C" int64_t imsls_f_hypothesis_partial(void *record, int64_t h, float *H, ...) {
    va_list ap;
    va_start(ap, H);
    const int64_t r = run_entry<int64_t>(Half::Stat, "imsls_f_hypothesis_partial", 0,
                                         [&] { return reg::partial<float>("imsls_f_hypothesis_partial", record, h, H, ap); });
    va_end(ap);
    return r;
}
extern "C" int64_t imsls_d_hypothesis_partial(void *record, int64_t h, double *H, ...) {
    va_list ap;
    va_start(ap, H);
    const int64_t r = run_entry<int64_t>(Half::Stat, "imsls_d_hypothesis_partial", 0,
                                         [&] { return reg::partial<double>("imsls_d_hypothesis_partial", record, h, H, ap); });
    va_end(ap);
    return r;
}
// Nothing is returned: the matrix goes to the address given with the required return option, and
// the degrees of freedom to dfh unless it is null.
extern "C" void imsls_f_hypothesis_scph(void *record, int64_t h, float *H, float *dfh, ...) {
    va_list ap;
    va_start(ap, dfh);
    run_entry_void(Half::Stat, "imsls_f_hypothesis_scph",
                   [&] { reg::scph<float>("imsls_f_hypothesis_scph", record, h, H, dfh, ap); });
    va_end(ap);
}
extern "C" void imsls_d_hypothesis_scph(void *record, int64_t h, double *H, double *dfh, ...) {
    va_list ap;
    va_start(ap, dfh);
    run_entry_void(Half::Stat, "imsls_d_hypothesis_scph",
                   [&] { reg::scph<double>("imsls_d_hypothesis_scph", record, h, H, dfh, ap); });
    va_end(ap);
}
extern "C" float imsls_f_hypothesis_test(void *record, float *scph, float dfh, ...) {
    va_list ap;
    va_start(ap, dfh);
    // The test runs in double throughout, and the p-value is narrowed to float only on return.
    const double r = run_entry<double>(Half::Stat, "imsls_f_hypothesis_test", kNaNValue,
                                       [&] { return reg::test<float>("imsls_f_hypothesis_test", record, scph, dfh, ap); });
    va_end(ap);
    return static_cast<float>(r);
}
extern "C" double imsls_d_hypothesis_test(void *record, double *scph, double dfh, ...) {
    va_list ap;
    va_start(ap, dfh);
    const double r = run_entry<double>(Half::Stat, "imsls_d_hypothesis_test", kNaNValue,
                                       [&] { return reg::test<double>("imsls_d_hypothesis_test", record, scph, dfh, ap); });
    va_end(ap);
    return r;
}
