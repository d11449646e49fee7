// L1, Lp and least-maximum linear regression. L1 and least maximum are
// linear programs solved by the dense bounded simplex; Lp (p > 1) is
// Newton's method on sum c|r|^p, each step a weighted least-squares solve
// (the reweighted step scaled by 1/(p - 1)) with backtracking.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <lapacke.h>

#include <numlib/regression2.h>

#include "errors.hpp"
#include "lp_dense.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib::reg {

namespace {

// Fits a linear model under one of three criteria and writes the coefficients, plus the statistics
// asked for through options. lnorm reads and checks the options, drops rows with missing values,
// and copies the rest in double into a design stored by rows, a response and a cost per row. The
// least absolute and least maximum criteria, and Lp with p equal to 1, become one dense linear
// program; other p start from weighted least squares and take damped Newton steps. Both branches
// leave the same coefficients, residuals and iteration count, and the output section works from
// these alone.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Marks residuals of rows left out of the fit, and the scale when no degrees of freedom remain.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kMaxNewton = 500;

// The letters give the kind of value that follows each code: "a" is read back as v[0].a, "d" as
// v[0].d, and an empty string has no value. A rule here and the case in lnorm's switch that reads
// it must agree, and a new option needs both.
const OptionRule kLnormOptions[] = {
    {NUMLIB_OPT_LNORM_LAV, ""},        {NUMLIB_OPT_LNORM_LLP, "d"},       {NUMLIB_OPT_LNORM_LMV, ""},
    {14280, "a"},                      {13350, ""},                       {15400, "a"},
    {11790, "a"},                      {NUMLIB_OPT_LNORM_TOLERANCE, "d"}, {NUMLIB_OPT_LNORM_EPS, "d"},
    {14110, "a"},                      {NUMLIB_OPT_LNORM_ITERATIONS, "a"}, {NUMLIB_OPT_LNORM_N_MISSING, "a"},
    {NUMLIB_OPT_LNORM_SEA, "a"},       {NUMLIB_OPT_LNORM_AEMAX, "a"},     {NUMLIB_OPT_LNORM_RES_LP, "a"},
    {NUMLIB_OPT_LNORM_R, "a"},         {NUMLIB_OPT_LNORM_DF, "a"},        {NUMLIB_OPT_LNORM_RESIDUAL, "a"},
    {NUMLIB_OPT_LNORM_SCALE, "a"},
};

// LAV and LMV are solved by the simplex; LLP goes to Newton steps unless its exponent is exactly
// 1.
enum Crit { LAV, LLP, LMV };

// Rank of the m x p matrix z (by rows) by pivoted QR.
// Whether the L1 optimum b is one of many. With the optimal basis' dual y,
// the optimal set is {b + d}, small d, with z_i d = 0 on interpolated rows
// with |y_i| < c_i, and on interpolated rows whose e+ (y_i = c_i) or e-
// (y_i = -c_i) has a zero reduced cost, z_i d <= 0 or >= 0: the fit is
// unique when that cone is {0}, which 2p small linear programs decide.
bool l1_other_optima(const std::vector<double> &z, const std::vector<double> &r, const std::vector<double> &c,
                     const std::vector<double> &y, int m, int p, bool unweighted, double ymax)
{
    // Without one dual value per row the test can't be made, and the fit is reported as having no
    // other optimum.
    if (static_cast<int>(y.size()) != m) return false;
    // The first p bounds are a box of -1 to 1 on each component of d. The cone has no end of its
    // own, so the box keeps the small programs bounded without changing whether a nonzero d
    // exists.
    std::vector<double> A, lo(static_cast<size_t>(p), -1.0), up(static_cast<size_t>(p), 1.0), rlo, rup;
    for (int i = 0; i < m; ++i) {
        const double ci = unweighted ? 1.0 : c[static_cast<size_t>(i)];
        // Rows with zero cost or a residual clearly off zero put no limit on a small move d, so
        // they're left out. The cutoff grows with the largest response: for ymax = 99 it is 1e-10.
        if (!(ci > 0) || std::fabs(r[static_cast<size_t>(i)]) > 1e-12 * (1 + ymax)) continue;
        const double yi = y[static_cast<size_t>(i)];
        A.insert(A.end(), z.begin() + static_cast<std::ptrdiff_t>(i) * p, z.begin() + static_cast<std::ptrdiff_t>(i + 1) * p);
        // With c_i = 1, a dual of 0.3 gives the bounds 0 and 0 (the row must stay interpolated), a
        // dual of 1 gives -inf to 0, and a dual of -1 gives 0 to inf. The factor 1 - 1e-9 lets a
        // dual that rounding left just inside the limit count as being on it.
        rlo.push_back(yi <= -ci * (1 - 1e-9) ? 0.0 : (yi >= ci * (1 - 1e-9) ? -kInf : 0.0));
        rup.push_back(yi >= ci * (1 - 1e-9) ? 0.0 : (yi <= -ci * (1 - 1e-9) ? kInf : 0.0));
    }
    const int rows = static_cast<int>(rlo.size());
    // solve_dense takes one bounds array: variables first, then rows. The row bounds are appended
    // only now, when their number is known.
    lo.insert(lo.end(), rlo.begin(), rlo.end());
    up.insert(up.end(), rup.begin(), rup.end());
    std::vector<double> cost(static_cast<size_t>(p), 0.0), d;
    // Each component is pushed both ways, since the cone may open on one side only. A cost of +1
    // drives d_j down and -1 drives it up.
    for (int j = 0; j < p; ++j)
        for (double sign : {1.0, -1.0}) {
            cost.assign(static_cast<size_t>(p), 0.0);
            cost[static_cast<size_t>(j)] = sign;
            int itn = 0;
            // A small program that doesn't reach its optimum proves nothing, so it is passed over,
            // not taken as a sign of another solution.
            if (lp::solve_dense(rows, p, A.data(), cost.data(), lo.data(), up.data(), 50 * (rows + p) + 50, d, itn) != 0)
                continue;
            // d = 0 is feasible in all these programs, so a component away from 0 is a direction
            // along which the fit can move at no cost.
            if (std::fabs(d[static_cast<size_t>(j)]) > 1e-7) return true;
        }
    return false;
}

// Column pivoting puts the diagonal of R in falling order of size, so the rank is the number of
// diagonal entries above tol times the first. The factorization overwrites its input, hence the
// copy. A failed factorization or an all-zero matrix gives 0.
int64_t rank_of(const std::vector<double> &z, int m, int p, double tol) {
    if (m == 0 || p == 0) return 0;
    std::vector<double> a(z);
    // Zeros in jpvt leave every column free to be moved; a nonzero entry would pin that column to
    // the front.
    std::vector<lapack_int> jpvt(static_cast<size_t>(p), 0);
    std::vector<double> tau(static_cast<size_t>(std::min(m, p)));
    if (LAPACKE_dgeqp3(LAPACK_ROW_MAJOR, m, p, a.data(), p, jpvt.data(), tau.data()) != 0) return 0;
    const double r11 = std::fabs(a[0]);
    int64_t r = 0;
    for (int j = 0; j < std::min(m, p); ++j)
        if (std::fabs(a[static_cast<size_t>(j) * p + j]) > tol * r11) ++r;
    return r11 > 0 ? r : 0;
}

// min sum u_i (b_i - z_i d)^2, minimum-norm when rank deficient.
bool weighted_ls(const std::vector<double> &z, const std::vector<double> &u, const std::vector<double> &b, int m, int p,
                 std::vector<double> &d) {
    // dgelsy returns the p unknowns in the right-hand side, so that vector needs max(m, p) places
    // even when there are fewer rows than unknowns.
    std::vector<double> a(static_cast<size_t>(m) * p), rhs(static_cast<size_t>(std::max(m, p)), 0.0);
    for (int i = 0; i < m; ++i) {
        // Multiplying a row and its response by sqrt(u_i) turns the weighted sum into a plain one.
        // With u_i = 4 both double, and the squared residual counts four times.
        const double s = std::sqrt(u[i]);
        for (int j = 0; j < p; ++j) a[static_cast<size_t>(i) * p + j] = s * z[static_cast<size_t>(i) * p + j];
        rhs[i] = s * b[i];
    }
    std::vector<lapack_int> jpvt(static_cast<size_t>(p), 0);
    lapack_int rank = 0;
    // 1e-12 is the reciprocal condition below which trailing columns are treated as dependent. On
    // failure d is left as it was, which the caller's starting fit relies on.
    if (LAPACKE_dgelsy(LAPACK_ROW_MAJOR, m, p, 1, a.data(), p, rhs.data(), 1, jpvt.data(), 1e-12, &rank) != 0)
        return false;
    d.assign(rhs.begin(), rhs.begin() + p);
    return true;
}

// The sum is left without its p-th root; the line search compares these raw sums, and the outputs
// take the root later.
double lp_sum(const std::vector<double> &r, const std::vector<double> &c, double p) {
    double s = 0;
    for (size_t i = 0; i < r.size(); ++i) s += c[i] * std::pow(std::fabs(r[i]), p);
    return s;
}

// The sign is response minus fit. The Newton step depends on it: regressing r on the design gives
// the change to add to beta.
void residuals(const std::vector<double> &z, const std::vector<double> &y, const std::vector<double> &beta, int m,
               int p, std::vector<double> &r) {
    r.resize(static_cast<size_t>(m));
    for (int i = 0; i < m; ++i) {
        double s = y[i];
        for (int j = 0; j < p; ++j) s -= z[static_cast<size_t>(i) * p + j] * beta[j];
        r[i] = s;
    }
}

// lnorm's switch relies on this not returning, since the cases after the check store the address
// for writing later.
[[noreturn]] void null_address(const char *entry, int64_t code) {
    terminal(Half::Stat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "%s: The address given with option %lld is null.", entry,
             static_cast<long long>(code));
}

// Returns the p coefficients, intercept first when there is one, either in the caller's array or
// in storage from hand_out. T sets only the element type read and written and the default
// tolerances; the arithmetic is in double.
template <class T>
T *lnorm(const char *entry, int64_t n, int64_t k, const T *x, const T *y, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 4, std::nullopt, ap, kLnormOptions);
    int n_crit = 0;
    Crit crit = LAV;
    // -1 means not given. The later tests are for below zero, so a negative tolerance or eps also
    // selects the default, while an eps of 0 is kept as it is.
    double pw = 1, tol = -1, eps = -1;
    bool intercept = true, llp_only = false;
    const char *llp_name = nullptr;
    T *coef_user = nullptr, *sea = nullptr, *aemax = nullptr, *res_lp = nullptr, *r_out = nullptr, *df_out = nullptr,
      *resid_out = nullptr, *scale_out = nullptr;
    const T *w_in = nullptr, *f_in = nullptr;
    int64_t *rank_out = nullptr, *itn_out = nullptr, *miss_out = nullptr;
    bool coef_given = false;
    for (const Option &o : opts) {
        // For options carrying a number this value isn't used; they're handled in the outer cases,
        // before the null check that guards every address option.
        void *a = o.n > 0 ? o.v[0].a : nullptr;
        switch (o.code) {
            case NUMLIB_OPT_LNORM_LAV: ++n_crit; crit = LAV; break;
            case NUMLIB_OPT_LNORM_LLP: ++n_crit; crit = LLP; pw = o.v[0].d; break;
            case NUMLIB_OPT_LNORM_LMV: ++n_crit; crit = LMV; break;
            case 13350: intercept = false; break;
            case NUMLIB_OPT_LNORM_TOLERANCE: tol = o.v[0].d; llp_only = true; llp_name = "tolerance"; break;
            case NUMLIB_OPT_LNORM_EPS: eps = o.v[0].d; llp_only = true; llp_name = "eps"; break;
            default:
                if (!a) null_address(entry, o.code);
                switch (o.code) {
                    case 14280: coef_user = static_cast<T *>(a); coef_given = true; break;
                    case 15400: w_in = static_cast<T *>(a); llp_only = true; llp_name = "weights"; break;
                    case 11790: f_in = static_cast<T *>(a); llp_only = true; llp_name = "frequencies"; break;
                    case 14110: rank_out = static_cast<int64_t *>(a); break;
                    case NUMLIB_OPT_LNORM_ITERATIONS: itn_out = static_cast<int64_t *>(a); break;
                    case NUMLIB_OPT_LNORM_N_MISSING: miss_out = static_cast<int64_t *>(a); break;
                    case NUMLIB_OPT_LNORM_SEA: sea = static_cast<T *>(a); break;
                    case NUMLIB_OPT_LNORM_AEMAX: aemax = static_cast<T *>(a); break;
                    case NUMLIB_OPT_LNORM_RES_LP: res_lp = static_cast<T *>(a); llp_only = true; llp_name = "Lp norm of the residuals"; break;
                    case NUMLIB_OPT_LNORM_R: r_out = static_cast<T *>(a); llp_only = true; llp_name = "R"; break;
                    case NUMLIB_OPT_LNORM_DF: df_out = static_cast<T *>(a); llp_only = true; llp_name = "degrees of freedom"; break;
                    case NUMLIB_OPT_LNORM_RESIDUAL: resid_out = static_cast<T *>(a); llp_only = true; llp_name = "residuals"; break;
                    case NUMLIB_OPT_LNORM_SCALE: scale_out = static_cast<T *>(a); llp_only = true; llp_name = "scale"; break;
                    default: break;
                }
        }
    }
    // n_crit counts occurrences, so none at all is accepted and leaves the least absolute values
    // criterion.
    if (n_crit > 1)
        terminal(h, NUMLIB_STAT_MUT_EXCLUSIVE, "Only one of the options %d, %d and %d may be given.",
                 NUMLIB_OPT_LNORM_LAV, NUMLIB_OPT_LNORM_LLP, NUMLIB_OPT_LNORM_LMV);
    if (sea && crit != LAV)
        terminal(h, NUMLIB_STAT_BAD_SEA_OPTION,
                 "The sum of the absolute errors is given by the least absolute values criterion only.");
    if (aemax && crit != LMV)
        terminal(h, NUMLIB_STAT_BAD_LMV_OPTION,
                 "The largest absolute error is given by the least maximum value criterion only.");
    // llp_name holds the last such option read, so with several of them the message names only
    // that one.
    if (llp_only && crit != LLP)
        terminal(h, NUMLIB_STAT_BAD_LLP_OPTION, "The %s option belongs to the Lp norm criterion only.", llp_name);
    if (crit == LLP && !(pw >= 1 && std::isfinite(pw)))
        terminal(h, NUMLIB_STAT_BAD_P_LPNORM, "p is %g; it must be at least 1.", pw);
    if (n < 1)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    // A model with no independent variables is still valid with an intercept: p is then 1 and x
    // may be null.
    if (k < 0 || (k == 0 && !intercept))
        terminal(h, k < 0 ? NUMLIB_STAT_BAD_N_INDEPENDENT : NUMLIB_STAT_NO_REGRESSORS,
                 "The number of independent variables is %lld; the model has no regressors.",
                 static_cast<long long>(k));
    const int64_t p64 = k + (intercept ? 1 : 0);
    const int nn = int32_arg(h, n, "number of observations"), p = int32_arg(h, p64, "number of coefficients");
    if (!x && k > 0) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "X is null.");
    if (!y) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "Y is null.");
    // Tolerances follow the precision of the caller's data, not of the double arithmetic; float
    // data can't support a double-sized tolerance.
    const double meps = sizeof(T) == 8 ? DBL_EPSILON : FLT_EPSILON;
    // The default is epsilon to the power 2/3, about 3.7e-11 for double and 2.4e-5 for float.
    if (tol < 0) tol = std::cbrt(meps * meps);
    // Rows used: no NaN among x, y, weight and frequency.
    std::vector<int> rows;
    // z is m x p by rows, and z, yv, c and rows grow together, so position i in each refers to the
    // same kept row.
    std::vector<double> z, yv, c;
    double ymax = 0, fsum = 0;
    for (int i = 0; i < nn; ++i) {
        bool nan = std::isnan(static_cast<double>(y[i]));
        for (int64_t j = 0; j < k && !nan; ++j) nan = std::isnan(static_cast<double>(x[i * k + j]));
        const double w = w_in ? static_cast<double>(w_in[i]) : 1.0, f = f_in ? static_cast<double>(f_in[i]) : 1.0;
        // The test for missing values comes before the sign tests, so a row with a NaN weight is
        // dropped without an error.
        if (nan || std::isnan(w) || std::isnan(f)) continue;
        if (w < 0) terminal(h, NUMLIB_STAT_NEG_WEIGHT, "The weight of row %d is %g; it must not be negative.", i, w);
        if (f < 0)
            terminal(h, NUMLIB_STAT_NEGATIVE_FREQUENCY, "The frequency of row %d is %g; it must not be negative.", i, f);
        rows.push_back(i);
        if (intercept) z.push_back(1.0);
        for (int64_t j = 0; j < k; ++j) z.push_back(static_cast<double>(x[i * k + j]));
        yv.push_back(static_cast<double>(y[i]));
        // The cost is weight times frequency, but the degrees of freedom count frequency alone,
        // and only where the product is positive. Weight 2 with frequency 3 gives cost 6 and adds
        // 3 to fsum; weight 0 with frequency 3 gives cost 0 and adds nothing, though the row stays
        // and gets a residual.
        c.push_back(w * f);
        ymax = std::max(ymax, std::fabs(static_cast<double>(y[i])));
        if (w * f > 0) fsum += f;
    }
    const int m = static_cast<int>(rows.size());
    if (m == 0 || !(fsum > 0))
        terminal(h, NUMLIB_STAT_ZERO_SUM_OF_WEIGHTS, "No observation without missing values has a positive weight.");
    // eps is a floor for residual sizes, so its default scales with the response: for double data
    // and ymax = 99 it is about 3.7e-9.
    if (eps < 0) eps = std::cbrt(meps * meps) * (1 + ymax);
    // The relative cutoff grows with the larger dimension: 20 rows and 3 columns in double give
    // 100 * 2.2e-16 * 20, about 4.4e-13.
    const int64_t rank = rank_of(z, m, p, 100 * meps * std::max(m, p));
    std::vector<double> beta(static_cast<size_t>(p), 0.0), r;
    int itn = 0;
    if (crit == LMV || crit == LAV || pw == 1) {
        // L1: rows z_i b + e+_i - e-_i = y_i, cost c_i on e+ and e-.
        // Least maximum: rows -inf <= z_i b - t <= y_i <= z_i b + t < inf, cost t.
        const bool l1 = crit != LMV;
        // With m = 10 and p = 2, L1 has 22 variables and 10 rows, and least maximum has 3
        // variables and 20 rows.
        const int nv = l1 ? p + 2 * m : p + 1, nr = l1 ? m : 2 * m;
        // The limit of 2^28 entries is 2 GiB of doubles. The L1 matrix grows as 2m^2, so with few
        // coefficients it is reached near 11,500 observations. The product is formed in 64 bits to
        // keep the test itself from overflowing.
        if (static_cast<int64_t>(nr) * nv > (int64_t{1} << 28))
            terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "%d observations are too many for the simplex fit.", m);
        // Bounds hold the nv variables first and the nr rows after them. The defaults of 0 and
        // infinity already suit e+, e- and t; the coefficients are freed below.
        std::vector<double> A(static_cast<size_t>(nr) * nv, 0.0), cost(static_cast<size_t>(nv), 0.0),
            lo(static_cast<size_t>(nv + nr), 0.0), up(static_cast<size_t>(nv + nr), kInf);
        for (int j = 0; j < p; ++j) lo[j] = -kInf;
        for (int i = 0; i < m; ++i) {
            double *row = &A[static_cast<size_t>(i) * nv];
            for (int j = 0; j < p; ++j) row[j] = z[static_cast<size_t>(i) * p + j];
            if (l1) {
                // Where the cost is positive, an optimum never has both e+ and e- above 0, since
                // lowering both by the same amount is cheaper. Their sum is then |r_i|: a residual
                // of -2 is e+ = 0, e- = 2.
                row[p + i] = 1;
                row[p + m + i] = -1;
                cost[p + i] = cost[p + m + i] = crit == LAV ? 1.0 : c[i];
                lo[nv + i] = up[nv + i] = yv[i];
            } else {
                double *row2 = &A[static_cast<size_t>(m + i) * nv];
                for (int j = 0; j < p; ++j) row2[j] = row[j];
                // Together the two rows force t >= |y_i - z_i b|: with y_i = 5 and z_i b = 3 the
                // first needs t >= 2 and the second holds for any t >= 0.
                row[p] = 1;
                row2[p] = -1;
                lo[nv + i] = yv[i];
                lo[nv + m + i] = -kInf;
                up[nv + m + i] = yv[i];
            }
        }
        if (!l1) cost[p] = 1;
        std::vector<double> sol, y_dual;
        // The dual values are asked for only in L1, where the uniqueness test uses them.
        const int st = lp::solve_dense(nr, nv, A.data(), cost.data(), lo.data(), up.data(), 50 * (nr + nv), sol, itn,
                                       l1 ? &y_dual : nullptr);
        if (st != 0)
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_NO_CONVERGENCE_P,
                  "The simplex fit stopped before the optimum (status %d); the last point reached is returned.", st);
        beta.assign(sol.begin(), sol.begin() + p);
        // Residuals are worked out again from the coefficients, not taken from the program's
        // variables, so they match the returned beta even after an early stop.
        residuals(z, yv, beta, m, p, r);
        // The test reads the dual of an optimal basis, so it is skipped when the simplex stopped
        // short.
        const bool other = l1 && st == 0 && l1_other_optima(z, r, c, y_dual, m, p, crit == LAV, ymax);
        if (other)
            raise(h, NUMLIB_NOTE, NUMLIB_STAT_NON_UNIQUE_SOLUTION,
                  "The least absolute values solution is not unique; one of the optimal solutions is returned.");
    } else {
        // Start from least squares, then Newton steps.
        std::vector<double> u(c), d;
        // For p = 2 this is already the answer. If the solve fails, beta keeps its zeros and the
        // iteration starts there.
        weighted_ls(z, u, yv, m, p, beta);
        residuals(z, yv, beta, m, p, r);
        double f = lp_sum(r, c, pw);
        bool done = false, stuck = false;
        // An exact fit has f = 0 and nothing left to reduce, so it ends without an iteration or a
        // warning.
        while (!done && itn < kMaxNewton && f > 0) {
            ++itn;
            // The weight c|r|^(p-2) makes a squared residual count as c|r|^p. The floor eps keeps
            // it finite for p < 2 and above zero for p > 2, where a tiny residual would otherwise
            // remove its row from the system.
            for (int i = 0; i < m; ++i) u[i] = c[i] * std::pow(std::max(std::fabs(r[i]), eps), pw - 2);
            // A weight without bound (a zero residual with eps = 0) leaves
            // no step to take.
            if (!weighted_ls(z, u, r, m, p, d) ||
                !std::all_of(d.begin(), d.end(), [](double v) { return std::isfinite(v); })) {
                // beta, r and f still belong to the last accepted step, so the outputs below
                // remain consistent with one another.
                stuck = true;
                break;
            }
            // The second derivative of |r|^p carries a factor p - 1 that the weighted solve lacks.
            // For p = 3 the step is halved; for p = 1.5 it is doubled.
            for (double &v : d) v /= pw - 1;
            double step = 1, fn = f;
            std::vector<double> bn(beta), rn;
            bool moved = false;
            for (int half = 0; half < 60; ++half, step /= 2) {
                for (int j = 0; j < p; ++j) bn[j] = beta[j] + step * d[j];
                residuals(z, yv, bn, m, p, rn);
                fn = lp_sum(rn, c, pw);
                // Equality is accepted so that a step too small to change the sum can still reach
                // the convergence test. A NaN sum fails the comparison and the step is halved
                // again.
                if (fn <= f) {
                    moved = true;
                    break;
                }
            }
            // Step and coefficient sizes are taken before beta is overwritten. dmax uses the
            // shortened step actually made, not the full Newton step.
            double dmax = 0, bmax = 0;
            for (int j = 0; j < p; ++j) {
                dmax = std::max(dmax, std::fabs(step * d[j]));
                bmax = std::max(bmax, std::fabs(beta[j]));
            }
            // None of 60 halvings kept the sum from rising, so the current point stands. This exit
            // doesn't set stuck, and it warns only if it falls on the last iteration allowed.
            if (!moved) break;
            beta = bn;
            r = rn;
            f = fn;
            // Adding 1 to the largest coefficient makes the test relative for large coefficients
            // and absolute near zero: bmax = 9 allows a change of 10 tol.
            done = dmax <= tol * (1 + bmax);
        }
        if (stuck)
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_NO_CONVERGENCE_P,
                  "The Lp fit found no finite step at iteration %d (eps %g); the last point reached is returned.",
                  itn, eps);
        else if (!done && f > 0 && itn >= kMaxNewton)
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_NO_CONVERGENCE_P,
                  "The Lp fit did not converge in %d iterations; the last point reached is returned.", kMaxNewton);
    }
    // Outputs.
    if (sea) {
        // r holds plain residuals, so neither weights nor frequencies enter this sum or the
        // maximum below.
        double s = 0;
        for (double v : r) s += std::fabs(v);
        *sea = static_cast<T>(s);
    }
    if (aemax) {
        double s = 0;
        for (double v : r) s = std::max(s, std::fabs(v));
        *aemax = static_cast<T>(s);
    }
    const double fsum_p = crit == LLP ? lp_sum(r, c, pw) : 0;
    const double df = fsum - static_cast<double>(rank);
    if (res_lp) *res_lp = static_cast<T>(std::pow(fsum_p, 1 / pw));
    // Residuals 3, 4 and 0 with unit costs, p = 2 and rank 1 give a sum of 25 and df = 2: the norm
    // is 5 and the scale is sqrt(12.5), about 3.54.
    if (scale_out) *scale_out = static_cast<T>(df > 0 ? std::pow(fsum_p / df, 1 / pw) : kNaN);
    if (df_out) *df_out = static_cast<T>(df);
    if (resid_out) {
        // The caller's array has one place per original row. With row 1 of 4 missing, rows is {0,
        // 2, 3}, so r[1] goes to place 2 and place 1 stays NaN.
        for (int i = 0; i < nn; ++i) resid_out[i] = static_cast<T>(kNaN);
        for (int i = 0; i < m; ++i) resid_out[rows[i]] = static_cast<T>(r[i]);
    }
    if (r_out) {
        // R of the weighted design at the solution (no pivoting).
        std::vector<double> a(static_cast<size_t>(std::max(m, p)) * p, 0.0), tau(static_cast<size_t>(p));
        for (int i = 0; i < m; ++i) {
            const double s = std::sqrt(c[i] * std::pow(std::max(std::fabs(r[i]), eps), pw - 2));
            for (int j = 0; j < p; ++j) a[static_cast<size_t>(i) * p + j] = s * z[static_cast<size_t>(i) * p + j];
        }
        LAPACKE_dgeqrf(LAPACK_ROW_MAJOR, std::max(m, p), p, a.data(), p, tau.data());
        // The factorization stores its reflectors below the diagonal, so those places are written
        // as zeros. The signs of the diagonal are left as they come.
        for (int i = 0; i < p; ++i)
            for (int j = 0; j < p; ++j) r_out[i * p + j] = static_cast<T>(j >= i ? a[static_cast<size_t>(i) * p + j] : 0.0);
    }
    if (rank_out) *rank_out = rank;
    if (itn_out) *itn_out = itn;
    if (miss_out) *miss_out = nn - m;
    // When the caller supplied an array, the returned pointer is that same array and nothing is
    // requested from hand_out.
    T *out = coef_given ? coef_user : static_cast<T *>(hand_out(static_cast<size_t>(p) * sizeof(T)));
    for (int j = 0; j < p; ++j) out[j] = static_cast<T>(beta[j]);
    return out;
}

}  // namespace

}  // namespace numlib::reg

using namespace numlib;

// The two entries: T the precision of the caller's data.
#define NUMLIB_LNORM_ENTRY(T, name)                                                                    \
    extern "C" T *name(int64_t n, int64_t k, T *x, T *y, ...) {                                         \
        va_list ap;                                                                                      \
        va_start(ap, y);                                                                                 \
        T *r = run_entry<T *>(Half::Stat, #name, nullptr, [&] { return reg::lnorm<T>(#name, n, k, x, y, ap); }); \
        va_end(ap);                                                                                      \
        return r;                                                                                        \
    }

// Both entries run the same double arithmetic, so results for float data are rounded only when
// they are stored.
NUMLIB_LNORM_ENTRY(float, imsls_f_Lnorm_regression)
NUMLIB_LNORM_ENTRY(double, imsls_d_Lnorm_regression)
