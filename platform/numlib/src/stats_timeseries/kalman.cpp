// One Kalman filter step in covariance form: update the state with a block
// of observations (innovation v = y - Z b, F = Z P Z' + R by Cholesky), add
// to the running totals, then propagate with T and Q. Computed in double in
// both precisions; the caller's state is written only when the step succeeds.
#include <lapacke.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <numlib/kalman.h>

#include "errors.hpp"
#include "options.hpp"

namespace numlib {

namespace {

// Carries out one filter step behind the C entries imsls_f_kalman and imsls_d_kalman, which differ
// only in element type. The macro at the end opens the variadic list and hands it to the kalman
// template, which reads the options, checks the arguments and widens the inputs into local double
// vectors. The observation update works on those copies first, and the optional T and Q then act
// on its result. Nothing goes back to the caller until the last check, the Cholesky test, has
// passed. Matrices are dense and stored by rows.
constexpr Half h = Half::Stat;

// Each string gives the argument types that follow an option code, and the switch in kalman reads
// them back by position: "iaaa" is one integer in v[0].i, then three addresses in v[1].a to
// v[3].a. A changed string needs the matching case changed with it.
const OptionRule kKalmanOptions[] = {
    {NUMLIB_KALMAN_TOLERANCE, "d"}, {NUMLIB_KALMAN_UPDATE, "iaaa"}, {NUMLIB_KALMAN_T, "a"},
    {NUMLIB_KALMAN_Q, "a"},         {NUMLIB_KALMAN_V, "a"},         {NUMLIB_KALMAN_COVV, "a"},
};

// Callers dereference p straight after this, so they depend on terminal not returning.
void need(const void *p, const char *what) {
    if (!p) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The %s is a null pointer.", what);
}

template <class T>
std::vector<double> widen(const T *p, std::size_t n) {
    std::vector<double> w(n);
    for (std::size_t k = 0; k < n; ++k) w[k] = static_cast<double>(p[k]);
    return w;
}

template <class T>
void narrow(T *out, const std::vector<double> &w) {
    for (std::size_t k = 0; k < w.size(); ++k) out[k] = static_cast<T>(w[k]);
}

template <class T>
void kalman(const char *entry, int64_t nb64, T *b, T *covb, int64_t *n_total, T *ss, T *alndet, va_list ap) {
    OptionList opts;
    opts.read(h, entry, 6, std::nullopt, ap, kKalmanOptions);
    // About 2.2e-14, used when the caller gives no tolerance.
    double tol = 100 * std::numeric_limits<double>::epsilon();
    // With no update option ny stays 0, the whole observation block is skipped, and the step is a
    // pure propagation.
    int64_t ny64 = 0;
    const T *y = nullptr, *z = nullptr, *r = nullptr, *tm = nullptr, *q = nullptr;
    T *v_out = nullptr, *f_out = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_KALMAN_TOLERANCE: tol = o.v[0].d; break;
        case NUMLIB_KALMAN_UPDATE:
            ny64 = o.v[0].i;
            y = static_cast<const T *>(o.v[1].a);
            z = static_cast<const T *>(o.v[2].a);
            r = static_cast<const T *>(o.v[3].a);
            break;
        case NUMLIB_KALMAN_T: tm = static_cast<const T *>(o.v[0].a); break;
        case NUMLIB_KALMAN_Q: q = static_cast<const T *>(o.v[0].a); break;
        case NUMLIB_KALMAN_V: v_out = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_KALMAN_COVV: f_out = static_cast<T *>(o.v[0].a); break;
        }
    }
    // The range is checked on the signed value, since a negative count would become huge once cast
    // to size_t. The cap keeps nb * nb at or below 2147395600, under 2^31, and lets nb fit a
    // lapack_int.
    if (nb64 < 1 || nb64 > 46340)
        terminal(h, NUMLIB_STAT_NB_GT_ONE, "The number of state components is %lld; it must be at least 1 and at most "
                 "46340.", static_cast<long long>(nb64));
    if (ny64 < 0 || ny64 > 46340)
        terminal(h, NUMLIB_STAT_NY_GT_ZERO, "The number of observations is %lld; it must be at least 0 and at most "
                 "46340.", static_cast<long long>(ny64));
    // Written as a negated range so that a NaN tolerance, which fails both comparisons, is
    // rejected too.
    if (!(tol >= 0 && tol < 1))
        terminal(h, NUMLIB_STAT_ILLEGAL_TOL, "The tolerance is %g; it must be at least 0 and less than 1.", tol);
    need(b, "state vector");
    need(covb, "state covariance");
    need(n_total, "running count");
    need(ss, "running sum of squares");
    need(alndet, "running log determinant");
    const std::size_t nb = static_cast<std::size_t>(nb64), ny = static_cast<std::size_t>(ny64);
    // The observation arrays may be null when ny is 0, because nothing reads them then.
    if (ny > 0) {
        need(y, "observation vector");
        need(z, "observation matrix");
        need(r, "observation error matrix");
        for (std::size_t i = 0; i < ny; ++i)
            if (std::isnan(static_cast<double>(y[i])))
                terminal(h, NUMLIB_STAT_KALMAN_CONTAINS_NAN, "Observation %zu is NaN.", i);
    }
    std::vector<double> bv = widen(b, nb), p = widen(covb, nb * nb);
    std::vector<double> v(ny), f(ny * ny);
    double add_ss = 0, add_det = 0;
    if (ny > 0) {
        const std::vector<double> zm = widen(z, ny * nb), rm = widen(r, ny * ny);
        // The innovation uses the prior state, so this has to run before bv is updated below.
        for (std::size_t i = 0; i < ny; ++i) {
            double s = static_cast<double>(y[i]);
            for (std::size_t j = 0; j < nb; ++j) s -= zm[i * nb + j] * bv[j];
            v[i] = s;
        }
        // ZP (ny x nb), then F = ZP Z' + R.
        std::vector<double> zp(ny * nb, 0.0);
        for (std::size_t i = 0; i < ny; ++i)
            for (std::size_t k = 0; k < nb; ++k)
                for (std::size_t j = 0; j < nb; ++j) zp[i * nb + j] += zm[i * nb + k] * p[k * nb + j];
        // f keeps this matrix as computed, because it is what the caller receives through the
        // covariance output. The factorisation works on a separate copy.
        for (std::size_t i = 0; i < ny; ++i)
            for (std::size_t j = 0; j < ny; ++j) {
                double s = rm[i * ny + j];
                for (std::size_t k = 0; k < nb; ++k) s += zp[i * nb + k] * zm[j * nb + k];
                f[i * ny + j] = s;
            }
        // Symmetrise, then factor F = L L'; a pivot at or below tol times the
        // largest diagonal element means F is not positive definite.
        std::vector<double> l(ny * ny);
        double dmax = 0;
        for (std::size_t i = 0; i < ny; ++i) {
            for (std::size_t j = 0; j < ny; ++j) l[i * ny + j] = 0.5 * (f[i * ny + j] + f[j * ny + i]);
            dmax = std::max(dmax, std::fabs(l[i * ny + i]));
        }
        const lapack_int nyl = static_cast<lapack_int>(ny);
        // On success the lower triangle of l holds L. A nonzero result covers a pivot that is not
        // positive; the loop below applies the stricter relative test.
        bool ok = LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'L', nyl, l.data(), nyl) == 0;
        for (std::size_t i = 0; ok && i < ny; ++i) {
            // d is a diagonal element of L, so the pivot of F is d * d. With F = diag(4, 1e-16)
            // and the default tolerance, the second pivot 1e-16 is below 2.2e-14 * 4 and the step
            // is refused. The negated comparison also catches NaN.
            const double d = l[i * ny + i];
            if (!(d * d > tol * dmax) || !std::isfinite(d)) ok = false;
        }
        if (!ok)
            terminal(h, NUMLIB_STAT_CHOLESKY_TOL,
                     "The covariance matrix of the innovations is not positive definite within the tolerance %g.", tol);
        // det F is the squared product of the diagonal of L, hence twice the sum of logs. The
        // pivot test has already made each d nonzero, and Cholesky diagonals are positive.
        for (std::size_t i = 0; i < ny; ++i) add_det += 2 * std::log(l[i * ny + i]);
        // F^-1 v and F^-1 ZP by the factor.
        std::vector<double> fv = v, fzp = zp;
        // dpotrs overwrites its right-hand side with the solution. That is why fv and fzp are
        // copies: v and zp are still needed in the products below.
        LAPACKE_dpotrs(LAPACK_ROW_MAJOR, 'L', nyl, 1, l.data(), nyl, fv.data(), 1);
        LAPACKE_dpotrs(LAPACK_ROW_MAJOR, 'L', nyl, static_cast<lapack_int>(nb), l.data(), nyl, fzp.data(),
                       static_cast<lapack_int>(nb));
        for (std::size_t i = 0; i < ny; ++i) add_ss += v[i] * fv[i];
        // b += (ZP)' F^-1 v; P -= (ZP)' F^-1 (ZP).
        for (std::size_t j = 0; j < nb; ++j)
            for (std::size_t i = 0; i < ny; ++i) bv[j] += zp[i * nb + j] * fv[i];
        // p can be changed in place because zp and fzp were formed from the prior covariance. For
        // one state with P = 2, Z = 1, R = 2 and v = 4: F = 4, zp = 2, fzp = 0.5, fv = 1, so b
        // grows by 2 and P drops from 2 to 1.
        for (std::size_t a = 0; a < nb; ++a)
            for (std::size_t c = 0; c < nb; ++c) {
                double s = 0;
                for (std::size_t i = 0; i < ny; ++i) s += zp[i * nb + a] * fzp[i * nb + c];
                p[a * nb + c] -= s;
            }
    }
    // Without T the transition is the identity. The results go to fresh vectors, since each new
    // element needs the old values of the whole state.
    if (tm) {
        const std::vector<double> t = widen(tm, nb * nb);
        std::vector<double> nbv(nb, 0.0), tp(nb * nb, 0.0), np(nb * nb, 0.0);
        for (std::size_t i = 0; i < nb; ++i)
            for (std::size_t j = 0; j < nb; ++j) nbv[i] += t[i * nb + j] * bv[j];
        for (std::size_t i = 0; i < nb; ++i)
            for (std::size_t k = 0; k < nb; ++k)
                for (std::size_t j = 0; j < nb; ++j) tp[i * nb + j] += t[i * nb + k] * p[k * nb + j];
        // Indexing t by [j, k] applies the transpose, giving T P T'.
        for (std::size_t i = 0; i < nb; ++i)
            for (std::size_t j = 0; j < nb; ++j)
                for (std::size_t k = 0; k < nb; ++k) np[i * nb + j] += tp[i * nb + k] * t[j * nb + k];
        bv = std::move(nbv);
        p = std::move(np);
    }
    // Q is added whether or not T was given, and after T P T', so it is not itself propagated.
    if (q)
        for (std::size_t k = 0; k < nb * nb; ++k) p[k] += static_cast<double>(q[k]);
    // Success: write the state and the outputs.
    narrow(b, bv);
    narrow(covb, p);
    *n_total += ny64;
    *ss = static_cast<T>(static_cast<double>(*ss) + add_ss);
    *alndet = static_cast<T>(static_cast<double>(*alndet) + add_det);
    // With no observations v and f are empty, and these calls leave the caller's arrays untouched.
    if (v_out) narrow(v_out, v);
    if (f_out) narrow(f_out, f);
}

}  // namespace

}  // namespace numlib

// va_start must name alndet, the last fixed parameter. The lambda captures ap by reference, which
// works because it runs inside this frame, before va_end. #name passes the entry's own name on as
// text.
#define NUMLIB_KALMAN_ENTRY(T, name)                                                                        \
    extern "C" void name(int64_t nb, T *b, T *covb, int64_t *n, T *ss, T *alndet, ...) {                    \
        va_list ap;                                                                                         \
        va_start(ap, alndet);                                                                               \
        numlib::run_entry_void(numlib::Half::Stat, #name,                                                   \
                               [&] { numlib::kalman<T>(#name, nb, b, covb, n, ss, alndet, ap); });          \
        va_end(ap);                                                                                         \
    }

NUMLIB_KALMAN_ENTRY(float, imsls_f_kalman)
NUMLIB_KALMAN_ENTRY(double, imsls_d_kalman)
