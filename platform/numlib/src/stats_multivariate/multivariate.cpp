// Multivariate analysis of a covariance or correlation matrix: principal
// components by LAPACK's symmetric eigensolver (dsyevr), in double in both
// precisions.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <lapacke.h>

#include <numlib/multivariate.h>

#include "errors.hpp"
#include "multivariate.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

// Solves the symmetric eigenproblem and derives principal components from it. The float and double
// entries at the end share one template, which reads the option list, checks the dimension, the
// pointer and the diagonal, and copies the matrix into double. sym_eigen runs the solver on that
// copy and turns a false return into a terminal error. The descending values and sign-fixed
// vectors then feed the cumulative shares, the correlations and the standard errors. Because the
// solver destroys its input, whatever is needed later from the matrix must be saved before that
// call.
bool multivariate::eigen_desc(std::vector<double> &a, int v, std::vector<double> &lambda, std::vector<double> &z) {
    const std::size_t V = static_cast<std::size_t>(v);
    std::vector<double> w(V), zc(V * V);
    std::vector<int> isuppz(2 * V);
    int found = 0;
    // With 'A' the four range arguments are not referenced, so zeros will do. 'U' in column-major
    // order is the lower triangle of a row-major matrix; symmetry makes the two equal, so no
    // transposition is needed.
    const int info = LAPACKE_dsyevr(LAPACK_COL_MAJOR, 'V', 'A', 'U', v, a.data(), v, 0, 0, 0, 0, 0.0, &found,
                                    w.data(), zc.data(), v, isuppz.data());
    if (info != 0 || found != v) return false;
    lambda.assign(V, 0);
    z.assign(V * V, 0);
    for (std::size_t j = 0; j < V; ++j) {
        const std::size_t src = V - 1 - j;  // ascending from LAPACK
        lambda[j] = w[src];
        const double *col = zc.data() + src * V;
        std::size_t big = 0;
        // The strict comparison lets the lowest index win an exact tie, so (-0.5, 0.5, 0) is
        // judged by its first element and turned over.
        for (std::size_t i = 1; i < V; ++i)
            if (std::fabs(col[i]) > std::fabs(col[big])) big = i;
        const double sign = col[big] < 0 ? -1.0 : 1.0;
        // This also transposes: LAPACK's contiguous column becomes column j of the row-major z.
        // Adding 0.0 turns -0.0 into +0.0 and leaves other values alone.
        for (std::size_t i = 0; i < V; ++i) z[i * V + j] = sign * col[i] + 0.0;  // no negative zeros
    }
    return true;
}

namespace {

// The string lists the arguments after each code, i for an integer and a for an address. "ia" must
// keep that order, since the template reads v[0].i and need_address takes the last argument.
const OptionRule kPcOptions[] = {
    {NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_PC_COVARIANCE, ""},   {NUMLIB_PC_CORRELATION, ""},
    {NUMLIB_PC_CUM_PERCENT, "a"},       {NUMLIB_PC_EIGENVECTORS, "a"}, {NUMLIB_PC_CORRELATIONS, "a"},
    {NUMLIB_PC_STD_DEV, "ia"},
};

void *need_address(const Option &o, const char *what) {
    if (!o.v[o.n - 1].a)
        terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of the %s is null.", what);
    return o.v[o.n - 1].a;
}

// The eigensystem, or the terminal FAILED_TO_CONVERGE.
void sym_eigen(std::vector<double> &s, int v, std::vector<double> &lambda, std::vector<double> &z) {
    if (!multivariate::eigen_desc(s, v, lambda, z))
        terminal(Half::Stat, NUMLIB_STAT_FAILED_TO_CONVERGE, "The eigenvalues of the matrix could not be computed.");
}

template <class T>
T *principal_components(const char *entry, int64_t v64, const T *a, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 2, std::nullopt, ap, kPcOptions);
    if (v64 < 2)
        terminal(h, NUMLIB_STAT_NVAR_TOO_SMALL_2, "The number of variables is %lld; it must be at least 2.",
                 static_cast<long long>(v64));
    int64_t vv = 0;
    // V*V has to fit 32 bits: V = 46340 gives 2147395600 and passes, 46341 gives 2147488281 and
    // stops. This also makes the narrowing of v64 to int below lossless.
    if (__builtin_mul_overflow(v64, v64, &vv) || vv > INT32_MAX)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The number of matrix elements V*V is too large.");
    if (!a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The matrix is a null pointer.");
    T *user = nullptr, *cum = nullptr, *vec = nullptr, *cor = nullptr, *se = nullptr;
    bool correlation = false;
    int64_t df = 0;
    bool want_se = false;
    // Options are applied in list order, so the last of two conflicting codes holds.
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<T *>(need_address(o, "eigenvalues")); break;
        case NUMLIB_PC_COVARIANCE: correlation = false; break;
        case NUMLIB_PC_CORRELATION: correlation = true; break;
        case NUMLIB_PC_CUM_PERCENT: cum = static_cast<T *>(need_address(o, "cumulative proportions")); break;
        case NUMLIB_PC_EIGENVECTORS: vec = static_cast<T *>(need_address(o, "eigenvectors")); break;
        case NUMLIB_PC_CORRELATIONS: cor = static_cast<T *>(need_address(o, "correlations")); break;
        case NUMLIB_PC_STD_DEV:
            df = o.v[0].i;
            se = static_cast<T *>(need_address(o, "standard errors"));
            want_se = true;
            break;
        }
    }
    const int v = static_cast<int>(v64);
    const std::size_t V = static_cast<std::size_t>(v);
    std::vector<double> s(V * V);
    for (std::size_t k = 0; k < V * V; ++k) s[k] = static_cast<double>(a[k]);
    std::vector<double> diag(V);
    for (std::size_t i = 0; i < V; ++i) {
        diag[i] = s[i * V + i];
        // The negated test also rejects a NaN, which diag[i] < 0 would let through. Zero passes
        // and is dealt with in the correlations.
        if (!(diag[i] >= 0))
            terminal(h, NUMLIB_STAT_COV_DIAG_NONNEGATIVE,
                     "Diagonal element %zu of the matrix is %g; the diagonal must not be negative.", i, diag[i]);
    }
    // The correlation standard errors need the matrix after the solver has
    // overwritten its copy.
    std::vector<double> rho;
    if (want_se && correlation) rho = s;
    std::vector<double> lambda, z;
    sym_eigen(s, v, lambda, z);
    double total = 0, amax = 0;
    for (double l : lambda) {
        total += l;
        amax = std::max(amax, std::fabs(l));
    }
    // The tolerance uses the epsilon of T, not of double, because float input already carries
    // float rounding. For {1, 2, 2, 1} in double it is about 1.3e-13, so the eigenvalue -1 draws
    // the warning and the work goes on.
    const double tol = 100.0 * static_cast<double>(V) * std::numeric_limits<T>::epsilon() * amax;
    if (lambda[V - 1] < -tol)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_COV_NOT_NONNEG_DEF,
              "The matrix is not nonnegative definite: its smallest eigenvalue is %g.", lambda[V - 1]);
    if (cum) {
        double run = 0;
        for (std::size_t j = 0; j < V; ++j) {
            // The results are fractions, not percentages: eigenvalues 2 and 1 give 2/3 and 1.
            run += lambda[j];
            cum[j] = static_cast<T>(run / total);
        }
    }
    if (vec)
        for (std::size_t k = 0; k < V * V; ++k) vec[k] = static_cast<T>(z[k]);
    if (cor)
        for (std::size_t i = 0; i < V; ++i)
            for (std::size_t j = 0; j < V; ++j) {
                const double d = diag[i] > 0 ? std::sqrt(diag[i]) : 0;
                // Correlation of variable i with component j. A slightly negative eigenvalue
                // counts as zero to keep the root real, and a variable without variance gets NaN.
                cor[i * V + j] = static_cast<T>(d > 0 ? z[i * V + j] * std::sqrt(std::max(lambda[j], 0.0)) / d
                                                      : std::numeric_limits<double>::quiet_NaN());
            }
    if (want_se) {
        if (df <= 0) {
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_100_DF,
                  "The degrees of freedom are %lld; they must be positive. 100 is used.", static_cast<long long>(df));
            df = 100;
        }
        const double c = 2.0 / static_cast<double>(df);
        for (std::size_t j = 0; j < V; ++j) {
            const double l = lambda[j];
            if (!correlation) {
                se[j] = static_cast<T>(std::sqrt(c) * std::fabs(l));
                continue;
            }
            // Girshick (1939): var = (2/df) l^2 (1 - 2 l sum g^4 + sum_ik g_i^2 g_k^2 rho_ik^2).
            double g4 = 0, q = 0;
            for (std::size_t i = 0; i < V; ++i) {
                const double gi = z[i * V + j];
                g4 += gi * gi * gi * gi;
                for (std::size_t k = 0; k < V; ++k) {
                    const double gk = z[k * V + j], r = rho[i * V + k];
                    // The k = i terms belong to the sum. For correlation 0.6 and l = 1.6, g4 = 0.5
                    // and q = 0.68, leaving a factor of 0.08.
                    q += gi * gi * gk * gk * r * r;
                }
            }
            const double var = c * l * l * (1 - 2 * l * g4 + q);
            // Perfect correlation of two variables makes the factor exactly zero in theory, so
            // rounding could push it below; the clamp avoids a NaN.
            se[j] = static_cast<T>(std::sqrt(std::max(var, 0.0)));
        }
    }
    T *out = user ? user : static_cast<T *>(hand_out(V * sizeof(T)));
    for (std::size_t j = 0; j < V; ++j) out[j] = static_cast<T>(lambda[j]);
    return out;
}

}  // namespace

}  // namespace numlib

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_principal_components,
                      (int64_t n_variables, float *covariances, ...), covariances,
                      numlib::principal_components<float>("imsls_f_principal_components", n_variables,
                                                          covariances, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_principal_components,
                      (int64_t n_variables, double *covariances, ...), covariances,
                      numlib::principal_components<double>("imsls_d_principal_components", n_variables,
                                                           covariances, ap))
