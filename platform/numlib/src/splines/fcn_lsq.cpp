// Linear least squares with caller-supplied basis functions: the design
// matrix from nb·n calls (point by point, k = 1 to nb), the constant column
// first when asked for, rows scaled by sqrt(w_i), columns scaled to unit
// norm, then a pivoted QR (LAPACK geqp3, ormqr, trtrs). A column is
// dependent when |R_jj| <= 1000·eps·|R_00|; it gets coefficient 0 and a
// warning. Runs in double; the float entry rounds its results.
#include <cmath>
#include <cstdarg>
#include <limits>
#include <vector>

#include <numlib/numlib_codes.h>
#include <numlib/scattered.h>

#include "errors.hpp"
#include "linsys_lapack.hpp"
#include "optim_entry.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Each of these options carries one address, fetched in fcn_lsq through optim::option_address.
const OptionRule kOptions[] = {{NUMLIB_OPT_RETURN_USER, "a"},
                               {NUMLIB_OPT_WEIGHTS, "a"},
                               {NUMLIB_OPT_INTERCEPT, "a"},
                               {NUMLIB_OPT_SSE, "a"}};

// Relative size below which a column of R counts as dependent.
constexpr double kRankTol = 1000 * std::numeric_limits<double>::epsilon();

// Works on two copies of the matrix: design stays unweighted and unscaled for the residuals, while
// a is weighted, scaled and then overwritten by the factorisation. Coefficients are solved for in
// the scaled, pivoted order and mapped back before anything is returned.
template <class T>
T *fcn_lsq(const char *entry, T (*fcn)(int64_t, T), int64_t nb, int64_t n, const T *x, const T *f, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 5, std::nullopt, ap, kOptions);
    T *user = nullptr, *intercept = nullptr, *sse = nullptr;
    const T *w = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_RETURN_USER: user = static_cast<T *>(optim::option_address(o, "coefficients")); break;
        case NUMLIB_OPT_WEIGHTS: w = static_cast<const T *>(optim::option_address(o, "weights")); break;
        case NUMLIB_OPT_INTERCEPT: intercept = static_cast<T *>(optim::option_address(o, "constant term")); break;
        case NUMLIB_OPT_SSE: sse = static_cast<T *>(optim::option_address(o, "sum of squared errors")); break;
        default: break;
        }
    }
    if (nb < 1)
        terminal(h, NUMLIB_MATH_NBASIS_FCNS_TOO_SMALL, "The number of basis functions is %lld; it must be at least 1.",
                 static_cast<long long>(nb));
    if (n < 1)
        terminal(h, NUMLIB_MATH_NEED_AT_LEAST_1_PT, "The number of data points is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    if (!fcn) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The basis function is a null pointer.");
    if (!x || !f) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The data arrays must not be null.");
    const int32_t nn = int32_arg(h, n, entry);
    const int32_t nbb = int32_arg(h, nb, entry);
    // The negated test also rejects a NaN weight, which w[i] < 0 would let through. Zero is
    // accepted and takes the point out of the fit, since its row becomes all zeros.
    if (w)
        for (int64_t i = 0; i < n; ++i)
            if (!(w[i] >= 0))
                terminal(h, NUMLIB_MATH_NEGATIVE_WEIGHTS, "The weight %lld is %g; weights must not be negative.",
                         static_cast<long long>(i), static_cast<double>(w[i]));
    // With a constant term, column 0 holds it and basis function k sits in column k; without one,
    // function k sits in column k - 1. So nb = 3 with a constant gives p = 4.
    const int off = intercept ? 1 : 0;
    const int p = nbb + off;
    const size_t m = static_cast<size_t>(nn);
    // Dividing the limit instead of multiplying n by p keeps the test itself from overflowing;
    // both are at least 1 here, so there is no division by zero.
    if (static_cast<size_t>(p) > std::numeric_limits<size_t>::max() / sizeof(double) / m)
        terminal(h, NUMLIB_MATH_OUT_OF_MEMORY, "The design matrix of %d by %d is too large.", nn, p);
    std::vector<double> design(m * static_cast<size_t>(p));  // column-major, unweighted
    for (int32_t i = 0; i < nn; ++i) {
        if (off) design[static_cast<size_t>(i)] = 1.0;
        for (int32_t k = 1; k <= nbb; ++k) {
            // The function gets the 1-based index k and x in the entry's own precision; only its
            // result is widened.
            const double v = static_cast<double>(call_user([&] { return fcn(k, x[i]); }));
            design[static_cast<size_t>(off + k - 1) * m + static_cast<size_t>(i)] = v;
        }
    }
    std::vector<double> a(design), b(m), scale(static_cast<size_t>(p), 1.0);
    for (size_t i = 0; i < m; ++i) {
        // Scaling a row and its right-hand side by sqrt(w) multiplies its squared residual by w: a
        // weight of 4 scales the row by 2 and counts the square 4 times.
        const double s = w ? std::sqrt(static_cast<double>(w[i])) : 1.0;
        b[i] = s * static_cast<double>(f[i]);
        for (int j = 0; j < p; ++j) a[static_cast<size_t>(j) * m + i] *= s;
    }
    for (int j = 0; j < p; ++j) {
        double *col = &a[static_cast<size_t>(j) * m];
        const double nrm = cblas_dnrm2(nn, col, 1);
        // A column of zeros or with a non-finite norm is left as it is and keeps scale 1, so the
        // later division by scale stays defined.
        if (nrm > 0 && std::isfinite(nrm)) {
            scale[static_cast<size_t>(j)] = nrm;
            for (size_t i = 0; i < m; ++i) col[i] /= nrm;
        }
    }
    const int kq = std::min<int>(nn, p);
    // Zero entries leave the columns free for LAPACK to pivot; on return jp holds 1-based column
    // numbers.
    std::vector<int> jp(static_cast<size_t>(p), 0);
    std::vector<double> tau(static_cast<size_t>(kq));
    // The order matters: ormqr applies the transposed Q that geqp3 left in a and tau, turning b
    // into the right-hand side of the triangular system.
    if (lapack::geqp3(nn, p, a.data(), jp.data(), tau.data()) != 0 ||
        lapack::ormqr('T', nn, kq, a.data(), tau.data(), b.data()) != 0)
        terminal(h, NUMLIB_MATH_OUT_OF_MEMORY, "The QR factorisation of the design matrix failed.");
    // Pivoting puts the largest diagonal entry first and keeps the rest from growing, so the first
    // entry at or below about 2.2e-13 times R_00 ends the count. The strict comparison gives rank
    // 0 for an all-zero matrix and also stops at a NaN.
    const double r00 = kq > 0 ? std::fabs(a[0]) : 0.0;
    int rank = 0;
    while (rank < kq) {
        const double rjj = std::fabs(a[static_cast<size_t>(rank) * m + static_cast<size_t>(rank)]);
        if (!(rjj > kRankTol * r00)) break;
        ++rank;
    }
    // At least one element is copied even at rank 0; b has n >= 1 entries, so this stays in range.
    std::vector<double> z(b.begin(), b.begin() + std::max(rank, 1));
    if (rank > 0 && lapack::trtrs(rank, a.data(), nn, z.data()) != 0)
        terminal(h, NUMLIB_MATH_OUT_OF_MEMORY, "The triangular solve failed.");
    std::vector<double> coef(static_cast<size_t>(p), 0.0);
    std::vector<bool> dependent(static_cast<size_t>(p), true);
    // Undoes the pivoting and then the scaling: a solution value of 10 for a column of norm 5
    // becomes the coefficient 2. Columns past the rank keep coefficient 0 and stay marked
    // dependent, which includes at least p - n of them when there are fewer points than columns.
    for (int j = 0; j < rank; ++j) {
        const size_t col = static_cast<size_t>(jp[static_cast<size_t>(j)] - 1);
        coef[col] = z[static_cast<size_t>(j)] / scale[col];
        dependent[col] = false;
    }
    if (off && dependent[0])
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_LINEAR_DEPENDENCE_CONST,
              "The constant term depends linearly on the basis functions; it is set to 0.");
    int64_t first_dep = 0, n_dep = 0;
    // The post-increment makes only the first hit set first_dep, as the 1-based k the caller's
    // function receives.
    for (int j = off; j < p; ++j)
        if (dependent[static_cast<size_t>(j)] && n_dep++ == 0) first_dep = j - off + 1;
    if (n_dep)
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_LINEAR_DEPENDENCE,
              "%lld basis functions depend linearly on the others (the first is %lld); their coefficients are "
              "set to 0.",
              static_cast<long long>(n_dep), static_cast<long long>(first_dep));
    // The sum is weighted, and is taken from the double coefficients before they are rounded to T.
    if (sse) {
        double s = 0;
        for (size_t i = 0; i < m; ++i) {
            double r = static_cast<double>(f[i]);
            for (int j = 0; j < p; ++j) r -= coef[static_cast<size_t>(j)] * design[static_cast<size_t>(j) * m + i];
            s += (w ? static_cast<double>(w[i]) : 1.0) * r * r;
        }
        *sse = static_cast<T>(s);
    }
    // The returned array holds only the nb basis coefficients; the constant goes out through its
    // own address.
    T *out = optim::result_array(user, nb);
    for (int j = 0; j < nbb; ++j) out[j] = static_cast<T>(coef[static_cast<size_t>(off + j)]);
    if (intercept) *intercept = static_cast<T>(coef[0]);
    return out;
}

}  // namespace

}  // namespace numlib

// f is the last named parameter, after which the options begin.
NUMLIB_VARIADIC_ENTRY(Math, float *, imsl_f_user_fcn_least_squares,
                      (float (*fcn)(int64_t, float), int64_t nb, int64_t n, float *x, float *f, ...), f,
                      numlib::fcn_lsq<float>("imsl_f_user_fcn_least_squares", fcn, nb, n, x, f, ap))

NUMLIB_VARIADIC_ENTRY(Math, double *, imsl_d_user_fcn_least_squares,
                      (double (*fcn)(int64_t, double), int64_t nb, int64_t n, double *x, double *f, ...), f,
                      numlib::fcn_lsq<double>("imsl_d_user_fcn_least_squares", fcn, nb, n, x, f, ap))
