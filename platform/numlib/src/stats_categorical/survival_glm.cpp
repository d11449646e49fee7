// Survival models for censored data: exponential, linear hazard and the
// location-scale families of t or log t (normal, logistic, least and
// greatest extreme value), fitted by maximum likelihood: Newton-Raphson on
// (beta, log scale) with the analytic gradient and its central-difference
// Jacobian, step halving on the log-likelihood. The fitted model is a
// handed-out block the estimates entry reads (S(t | x) on a grid).
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <lapacke.h>

#include <numlib/survival.h>

#include "errors.hpp"
#include "glm_common.hpp"
#include "registry.hpp"

namespace numlib::surv {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// The line search starts at the full step and may halve it 40 times, down to a factor of 2^-40,
// before the iteration gives up.
constexpr int kHalvings = 40;
constexpr uint64_t kMagic = 0x5355525647'4c4d31ull;  // the block's tag

// The values are the codes used in the data's censoring column, which fit casts straight to int;
// renumbering them would change the meaning of the input.
enum Censor { Exact = 0, Right = 1, Left = 2, Interval = 3 };
enum Family { Normal, Logistic, MinEV, MaxEV };

// The shared options, then the survival models' own.
constexpr auto kOptions = [] {
    constexpr OptionRule own[] = {{NUMLIB_SGLM_CENSORING, "iii"}, {NUMLIB_SGLM_MODEL_OUT, "a"},
                                  {NUMLIB_SGLM_LP_MAX, "i"}, {NUMLIB_SGLM_HISTORY, "aa"}};
    // The two rule lists are joined at compile time into an array of exactly their combined
    // length, so a rule added to either needs no size changed here.
    std::array<OptionRule, std::size(glm::kSharedOptions) + std::size(own)> a{};
    size_t k = 0;
    for (const OptionRule &r : glm::kSharedOptions) a[k++] = r;
    for (const OptionRule &r : own) a[k++] = r;
    return a;
}();

struct ModelKind {
    bool log_time;  // the family is on log t
    int family;
    bool has_scale;   // a fitted scale (models 2 to 10)
    bool lin_hazard;  // model 1
};

// The model must already be known to lie in 0 to 10, since the default branch indexes an
// eight-entry table with model - 2. Even models there work on log t, odd ones on t: model 5 picks
// f[3], Logistic, on t. Model 10 gets the same description as model 6 and differs only in how its
// scale is given and reported, as the reciprocal.
ModelKind kind_of(int64_t model) {
    switch (model) {
        case 0: return {true, MinEV, false, false};
        case 1: return {false, MinEV, false, true};
        case 10: return {true, MinEV, true, false};
        default: {
            const int f[] = {Normal, Normal, Logistic, Logistic, MinEV, MinEV, MaxEV, MaxEV};
            return {model % 2 == 0, f[model - 2], true, false};
        }
    }
}

// The standard family at z: log f, d log f / dz, log S, log F, f / S, f / F.
struct Std {
    double logf, dlogf, logS, logF, hS, hF;
};

// Works in logs and takes each tail from its own formula rather than as one minus the other, so
// small tail probabilities keep their relative accuracy. The hazard-like ratios hS and hF serve as
// the derivatives of log S (negated) and log F in row_ll.
Std standard(int family, double z) {
    Std r{};
    switch (family) {
        case Normal: {
            r.logf = -0.5 * z * z - 0.5 * std::log(2 * M_PI);
            r.dlogf = -z;
            const double S = 0.5 * std::erfc(z / M_SQRT2), F = 0.5 * std::erfc(-z / M_SQRT2);
            r.logS = std::log(S);
            r.logF = std::log(F);
            const double f = std::exp(r.logf);
            // Far out in the tail S underflows to 0 and f / S would be 0 / 0; the ratio approaches
            // z there, so z stands in. The lower tail mirrors this with -z.
            r.hS = S > 0 ? f / S : z;
            r.hF = F > 0 ? f / F : -z;
            break;
        }
        case Logistic: {
            // Taking the exponential of -|z| keeps e at most 1, so nothing overflows for large
            // |z|. The density equals F * S in this family, which is why f / S is simply F and f /
            // F is S.
            const double e = std::exp(-std::fabs(z));
            const double F = z >= 0 ? 1 / (1 + e) : e / (1 + e), S = z >= 0 ? e / (1 + e) : 1 / (1 + e);
            r.logf = -std::fabs(z) - 2 * std::log1p(e);
            r.dlogf = S - F;
            r.logS = z >= 0 ? -z - std::log1p(e) : -std::log1p(e);
            r.logF = z >= 0 ? -std::log1p(e) : z - std::log1p(e);
            r.hS = F;
            r.hF = S;
            break;
        }
        case MinEV: {
            const double ez = std::exp(z);
            r.logf = z - ez;
            r.dlogf = 1 - ez;
            r.logS = -ez;
            // F is 1 - exp(-ez); expm1 keeps its digits when ez is tiny, where the plain
            // subtraction would round to 0.
            r.logF = std::log(-std::expm1(-ez));
            r.hS = ez;
            r.hF = std::exp(r.logf - r.logF);
            break;
        }
        default: {  // greatest extreme value
            // The mirror image of the least extreme value family: with -z in place of z, the roles
            // of S and F are exchanged.
            const double ez = std::exp(-z);
            r.logf = -z - ez;
            r.dlogf = -1 + ez;
            r.logF = -ez;
            r.logS = std::log(-std::expm1(-ez));
            r.hF = ez;
            r.hS = std::exp(r.logf - r.logS);
            break;
        }
    }
    return r;
}

// One row of the fit: its censoring, its ends on the model's scale, its
// frequency and the log of the exact time (the Jacobian of log t).
struct Obs {
    int cens;
    double lo, hi, f, jac;
};

// One row's log-likelihood at linear predictor eta and the extra parameter
// a (log scale, or the linear hazard's slope), with its partials.
double row_ll(const ModelKind &k, const Obs &o, double eta, double a, double &d_eta, double &d_a) {
    d_eta = d_a = 0;
    // The hazard is lam + th * t with lam = exp(-eta), so the cumulative hazard is H(t) = lam * t
    // + th * t^2 / 2 and S = exp(-H). Since d lam / d eta = -lam, every eta partial below carries
    // the factor -lam. Times are on the original scale here, not logged.
    if (k.lin_hazard) {
        // The slope is kept at 0 or above by the iteration; negative values
        // are evaluated for the difference quotients at the boundary.
        const double lam = std::exp(-eta), th = a;
        auto H = [&](double t) { return lam * t + 0.5 * th * t * t; };
        const double t = o.cens == Left ? o.hi : o.lo;
        switch (o.cens) {
            case Exact: {
                const double h = lam + th * t;
                if (!(h > 0)) return -kInf;
                d_eta = -lam / h + lam * t;
                d_a = t / h - 0.5 * t * t;
                return std::log(h) - H(t);
            }
            case Right:
                d_eta = lam * t;
                d_a = -0.5 * t * t;
                return -H(t);
            case Left: {
                // The log of 1 - exp(-H) has derivative 1 / (exp(H) - 1) with respect to H; c is
                // that factor, and the chain rule supplies the rest.
                const double Ht = H(t), c = 1 / std::expm1(Ht);
                d_eta = c * -lam * t;
                d_a = c * 0.5 * t * t;
                return std::log(-std::expm1(-Ht));
            }
            default: {
                const double Hl = H(o.lo), Hu = H(o.hi);
                // Dividing S_l out leaves only the difference Hl - Hu in the exponentials, so the
                // result survives cumulative hazards so large that both survival values would
                // underflow to 0.
                const double L = -std::expm1(Hl - Hu);  // (S_l - S_u) / S_l
                const double sl = 1 / L, su = std::exp(Hl - Hu) / L;
                // d ll = (-S_l dH_l + S_u dH_u) / (S_l - S_u)
                d_eta = -sl * (-lam * o.lo) + su * (-lam * o.hi);
                d_a = -sl * (0.5 * o.lo * o.lo) + su * (0.5 * o.hi * o.hi);
                return -Hl + std::log(L);
            }
        }
    }
    // The extra parameter is the log of the scale, so any real value gives a positive scale.
    // Without a fitted scale sig is 1, and loglik ignores d_a because na is 0.
    const double s = k.has_scale ? a : 0.0, sig = std::exp(s);
    switch (o.cens) {
        case Exact: {
            const double z = (o.lo - eta) / sig;
            const Std r = standard(k.family, z);
            d_eta = -r.dlogf / sig;
            d_a = -r.dlogf * z - 1;
            // The density of t is f(z) / (sig * t) on a log-time model, hence the subtraction of s
            // and of the row's log time. The -1 in d_a is the derivative of -s; dz / ds = -z gives
            // the other term.
            return r.logf - s - o.jac;
        }
        case Right: {
            const double z = (o.lo - eta) / sig;
            const Std r = standard(k.family, z);
            d_eta = r.hS / sig;
            d_a = r.hS * z;
            return r.logS;
        }
        case Left: {
            const double z = (o.hi - eta) / sig;
            const Std r = standard(k.family, z);
            d_eta = -r.hF / sig;
            d_a = -r.hF * z;
            return r.logF;
        }
        default: {
            // An open end turns the interval into one-sided censoring. A lower end at or below
            // time 0 arrives here as -infinity on a log-time model, and is then handled as
            // left-censored at the upper end.
            if (o.lo == -kInf) return row_ll(k, Obs{Left, o.lo, o.hi, o.f, 0}, eta, a, d_eta, d_a);
            if (o.hi == kInf) return row_ll(k, Obs{Right, o.lo, o.hi, o.f, 0}, eta, a, d_eta, d_a);
            const double zl = (o.lo - eta) / sig, zu = (o.hi - eta) / sig;
            const Std l = standard(k.family, zl), u = standard(k.family, zu);
            // log(F(zu) - F(zl)) from the smaller tail.
            double logL, fl, fu;
            // For z from 10 to 11 in the normal family both F values round to 1 and their
            // difference would be 0, while the S values, below 1e-22, are still distinct. So the
            // upper tail is used for positive zl and the lower tail otherwise.
            if (zl > 0) {
                logL = l.logS + std::log(-std::expm1(u.logS - l.logS));
            } else {
                logL = u.logF + std::log(-std::expm1(l.logF - u.logF));
            }
            // Dividing by the interval's probability in logs avoids a quotient of two underflowed
            // numbers.
            fl = std::exp(l.logf - logL);
            fu = std::exp(u.logf - logL);
            // d ll = (f_u dz_u - f_l dz_l) / L, dz/deta = -1/sig, dz/ds = -z.
            d_eta = (-fu + fl) / sig;
            d_a = -fu * zu + fl * zl;
            return logL;
        }
    }
}

// z holds m rows of p design values, row after row, and off and obs run parallel to those rows.
// Rows left out of the fit are not stored, so the index here is not the row number in x; fit keeps
// that mapping in rows. A parameter vector holds the p coefficients, then the extra parameter if
// na is 1.
struct Fit {
    ModelKind k;
    int p = 0, na = 0, m = 0;  // design columns, extra parameters (0 or 1), used rows
    std::vector<double> z, off;
    std::vector<Obs> obs;
    double lp_max = 500;
};

// Log-likelihood and gradient at theta (p + na values).
double loglik(const Fit &F, const std::vector<double> &th, std::vector<double> *g) {
    const int p = F.p;
    if (g) g->assign(th.size(), 0.0);
    double s = 0;
    const double a = F.na ? th[p] : 0.0;
    for (int i = 0; i < F.m; ++i) {
        double eta = F.off[i];
        const double *zi = &F.z[static_cast<size_t>(i) * p];
        for (int j = 0; j < p; ++j) eta += zi[j] * th[j];
        // Bounding eta keeps exp(-eta) in range: at the default bound of 500 it is about 1e217,
        // whereas 710 would already overflow a double. It also makes the line search turn back
        // from coefficients running off to infinity.
        if (std::fabs(eta) > F.lp_max) return -kInf;
        double de, da;
        const double l = row_ll(F.k, F.obs[i], eta, a, de, da);
        if (!std::isfinite(l)) return -kInf;
        // A row with frequency 3 counts as three identical rows, in the gradient as well as the
        // sum.
        const double f = F.obs[i].f;
        s += f * l;
        if (g) {
            for (int j = 0; j < p; ++j) (*g)[j] += f * de * zi[j];
            if (F.na) (*g)[p] += f * da;
        }
    }
    return s;
}

// The information: minus the central-difference Jacobian of the gradient.
bool information(const Fit &F, const std::vector<double> &th, std::vector<double> &info) {
    const int n = static_cast<int>(th.size());
    info.assign(static_cast<size_t>(n) * n, 0.0);
    std::vector<double> t(th), gp, gm;
    for (int k = 0; k < n; ++k) {
        // The step grows with the parameter but never falls below 1e-5: a value of 3 is moved by
        // 4e-5, a value of 0 by 1e-5.
        const double h = 1e-5 * (std::fabs(th[k]) + 1);
        t[k] = th[k] + h;
        if (!std::isfinite(loglik(F, t, &gp))) return false;
        t[k] = th[k] - h;
        if (!std::isfinite(loglik(F, t, &gm))) return false;
        t[k] = th[k];
        for (int j = 0; j < n; ++j) info[static_cast<size_t>(j) * n + k] = -(gp[j] - gm[j]) / (2 * h);
    }
    // The differences leave mirrored entries slightly unequal, and the Cholesky routine reads only
    // one triangle. Averaging each pair uses both estimates: 2.0002 and 2.0000 become 2.0001.
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < j; ++k) {
            const double v = 0.5 * (info[static_cast<size_t>(j) * n + k] + info[static_cast<size_t>(k) * n + j]);
            info[static_cast<size_t>(j) * n + k] = info[static_cast<size_t>(k) * n + j] = v;
        }
    return true;
}

// Inverse of a symmetric positive definite matrix by Cholesky; false if not definite.
bool spd_inverse(std::vector<double> a, int n, std::vector<double> &inv) {
    if (LAPACKE_dpotrf(LAPACK_ROW_MAJOR, 'U', n, a.data(), n) != 0) return false;
    if (LAPACKE_dpotri(LAPACK_ROW_MAJOR, 'U', n, a.data(), n) != 0) return false;
    // dpotri fills only the upper triangle, so the lower one is copied from it before callers read
    // the full matrix.
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < i; ++j) a[static_cast<size_t>(i) * n + j] = a[static_cast<size_t>(j) * n + i];
    inv = std::move(a);
    return true;
}

// ---- the model block ----

// Header, then n_class counts, the levels, n_effects counts, the effect
// indices and the coefficients (p + na doubles), all 8-byte words.
struct Header {
    uint64_t magic;
    int64_t model, n_class, n_cont, x_col_dim, n_effects, intercept, p, na, ifix, n_levels, n_indef, bytes;
};

// Fills in the three size fields that the caller leaves at 0, then writes the sections in order.
// estimates reads them back in the same order, so a change here needs one there. With one class
// variable of 3 levels, an intercept, no listed effects and a scale, the size is 104 + 8 * (1 + 3
// + 0 + 0 + 4) = 168 bytes.
void *make_block(const Header &h0, const glm::Design &d, const std::vector<int64_t> &nvef,
                 const std::vector<int64_t> &indef, const std::vector<double> &th) {
    Header h = h0;
    h.n_levels = d.n_class_values();
    h.n_indef = static_cast<int64_t>(indef.size());
    h.bytes = static_cast<int64_t>(sizeof(Header)) +
              8 * (h.n_class + h.n_levels + std::max<int64_t>(h.n_effects, 0) + h.n_indef +
                   static_cast<int64_t>(th.size()));
    auto *b = static_cast<unsigned char *>(hand_out(static_cast<size_t>(h.bytes)));
    std::memcpy(b, &h, sizeof h);
    auto *w = reinterpret_cast<int64_t *>(b + sizeof h);
    for (int64_t c = 0; c < h.n_class; ++c) *w++ = static_cast<int64_t>(d.levels(c).size());
    auto *dv = reinterpret_cast<double *>(w);
    for (int64_t c = 0; c < h.n_class; ++c)
        for (double v : d.levels(c)) *dv++ = v;
    w = reinterpret_cast<int64_t *>(dv);
    for (int64_t v : nvef) *w++ = v;
    for (int64_t v : indef) *w++ = v;
    dv = reinterpret_cast<double *>(w);
    for (double v : th) *dv++ = v;
    return b;
}

// Reads the options, turns the rows of x into Obs records, finds a start, iterates and then writes
// the outputs. All arithmetic is in double whatever T is. The return value is the parameter count,
// coefficients plus the extra parameter.
template <class T>
int64_t fit(int64_t n_obs, int64_t n_class, int64_t n_cont, int64_t model, const T *x, va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, sizeof(T) == 8 ? "imsls_d_survival_glm" : "imsls_f_survival_glm", 5, std::nullopt, ap, kOptions);
    glm::Shared<T> o(n_obs, n_class, n_cont);
    // A column index of -1 means the column is absent: without icen every row is exact, and
    // without ilt or irt the response column supplies that end.
    int64_t icen = -1, ilt = -1, irt = -1, lp_max = 500;
    void **model_out = nullptr;
    T *hist = nullptr;
    int64_t *n_hist = nullptr;
    for (const Option &op : opts) {
        glm::check_addresses(op, kOptions);
        if (op.code == NUMLIB_CGLM_IPAR)
            terminal(h, NUMLIB_STAT_ILLEGAL_OPT_ARG, "Option %d is not an option of the survival models.",
                     NUMLIB_CGLM_IPAR);
        if (o.take(op)) continue;
        switch (op.code) {
            case NUMLIB_SGLM_CENSORING: icen = op.v[0].i; ilt = op.v[1].i; irt = op.v[2].i; break;
            case NUMLIB_SGLM_MODEL_OUT: model_out = static_cast<void **>(op.v[0].a); break;
            case NUMLIB_SGLM_LP_MAX: lp_max = op.v[0].i; break;
            case NUMLIB_SGLM_HISTORY:
                n_hist = static_cast<int64_t *>(op.v[0].a);
                hist = static_cast<T *>(op.v[1].a);
                break;
            default: break;
        }
    }
    const glm::Spec &spec = o.spec;
    const int64_t ifrq = o.ifrq, ifix = o.ifix, maxit = o.maxit, n_init = o.n_init;
    const T *init = o.init;
    if (model < 0 || model > 10)
        terminal(h, NUMLIB_STAT_INVALID_MODEL, "The model is %lld; it must be 0 to 10.", static_cast<long long>(model));
    const double eps = o.eps ? static_cast<double>(*o.eps) : 1e-10;
    // Written as a negated comparison so that a NaN tolerance is refused too.
    if (!(eps >= 0)) terminal(h, NUMLIB_STAT_NEGATIVE_EPS, "The convergence tolerance is %g; it must not be negative.", eps);
    if (maxit < 0)
        terminal(h, NUMLIB_STAT_MAXIT_INIT, "The largest number of iterations is %lld; it must not be negative.",
                 static_cast<long long>(maxit));
    if (lp_max < 1)
        terminal(h, NUMLIB_STAT_ARG_OUT_OF_RANGE, "The largest linear predictor is %lld; it must be positive.",
                 static_cast<long long>(lp_max));
    glm::Design design;
    o.build(design, x, {{"ifrq", ifrq}, {"ifix", ifix}, {"icen", icen}, {"ilt", ilt}, {"irt", irt}});
    const int64_t ncol = spec.x_col_dim;
    Fit F;
    F.k = kind_of(model);
    F.p = static_cast<int>(design.n_coef());
    // Every model but 0 has one extra parameter, stored last: the slope in model 1, the log scale
    // in the others.
    F.na = model == 0 ? 0 : 1;
    F.lp_max = static_cast<double>(lp_max);
    const int p = F.p, nt = p + F.na;
    if (init && n_init != nt)
        terminal(h, NUMLIB_STAT_MAXIT_NCOEF, "%lld initial estimates are given; the model has %d coefficients.",
                 static_cast<long long>(n_init), nt);
    const int64_t iy = n_class + n_cont;
    // Row status for the output: 0 for a row used in the fit, 1 for a missing value, 2 for a
    // frequency of 0.
    std::vector<int64_t> st(static_cast<size_t>(n_obs), 0);
    std::vector<double> zi(static_cast<size_t>(p));
    std::vector<int64_t> rows;
    int64_t n_nan = 0;
    // A time of 0 or less maps to -infinity on the log scale; the checks below let only an
    // interval's lower end get that far.
    auto scale_of = [&](double t) { return F.k.log_time ? (t > 0 ? std::log(t) : -kInf) : t; };
    for (int64_t i = 0; i < n_obs; ++i) {
        const T *r = x + i * ncol;
        const double y = static_cast<double>(r[iy]);
        const double c = icen >= 0 ? static_cast<double>(r[icen]) : 0.0;
        const double lo = ilt >= 0 ? static_cast<double>(r[ilt]) : y, hi = irt >= 0 ? static_cast<double>(r[irt]) : y;
        const double f = ifrq >= 0 ? static_cast<double>(r[ifrq]) : 1.0;
        const double o = ifix >= 0 ? static_cast<double>(r[ifix]) : 0.0;
        // Missing values are looked for before any validity check, so an incomplete row is skipped
        // and counted instead of ending the call. The same call to design.row codes the row into
        // zi.
        if (std::isnan(c) || std::isnan(f) || std::isnan(o) || !design.row(r, zi.data())) {
            st[i] = 1;
            ++n_nan;
            continue;
        }
        if (c != 0 && c != 1 && c != 2 && c != 3)
            terminal(h, NUMLIB_STAT_INVALID_CENSORING_CODE, "The censoring code of row %lld is %g; it must be 0 to 3.",
                     static_cast<long long>(i), c);
        const int cens = static_cast<int>(c);
        // Only the ends that the censoring code calls for are looked at, so a right-censored row
        // with a valid lower end is kept even if its response is NaN.
        const double t1 = cens == Interval ? lo : cens == Left ? hi : (cens == Right ? lo : y);
        const double t2 = cens == Interval ? hi : t1;
        if (std::isnan(t1) || std::isnan(t2)) {
            st[i] = 1;
            ++n_nan;
            continue;
        }
        if (f < 0)
            terminal(h, NUMLIB_STAT_NEGATIVE_FREQUENCY, "The frequency of row %lld is %g; it must not be negative.",
                     static_cast<long long>(i), f);
        const bool positive = F.k.log_time || F.k.lin_hazard;
        // Intervals may have an infinite upper end, and on log-time models a lower end of 0 or
        // less. Every other row needs one finite time, positive where the model is on log t or has
        // a linear hazard.
        if (cens == Interval) {
            if (!(t2 > t1))
                terminal(h, NUMLIB_STAT_INVALID_UPPER_BOUND_1,
                         "Row %lld: the interval's upper end %g must exceed its lower end %g.", static_cast<long long>(i),
                         t2, t1);
            if (positive && !(t2 > 0))
                terminal(h, NUMLIB_STAT_INVALID_UPPER_BOUND_2, "Row %lld: the interval's upper end %g must be positive.",
                         static_cast<long long>(i), t2);
            if (F.k.lin_hazard && t1 < 0)
                terminal(h, NUMLIB_STAT_INVALID_LOWER_BOUND, "Row %lld: the interval's lower end %g is negative.",
                         static_cast<long long>(i), t1);
        } else if (positive && !(t1 > 0)) {
            terminal(h, NUMLIB_STAT_INVALID_DATA_6, "The time of row %lld is %g; it must be positive.",
                     static_cast<long long>(i), t1);
        } else if (!std::isfinite(t1)) {
            terminal(h, NUMLIB_STAT_INVALID_DATA_7, "The time of row %lld is not finite.", static_cast<long long>(i));
        }
        // Comes after the checks, so a row of frequency 0 must still hold valid codes and times
        // even though it takes no part in the fit.
        if (f == 0) {
            st[i] = 2;
            continue;
        }
        Obs ob{cens, 0, 0, f, 0};
        if (F.k.lin_hazard) {
            ob.lo = t1;
            ob.hi = t2;
        } else {
            ob.lo = scale_of(t1);
            ob.hi = std::isinf(t2) ? kInf : scale_of(t2);
            // Only an exact time contributes a density, which picks up the factor 1 / t from the
            // change to log t; censored rows contribute probabilities, which do not change. For t
            // = 7.389, lo and jac are both about 2.
            ob.jac = F.k.log_time && cens == Exact ? std::log(t1) : 0.0;
        }
        rows.push_back(i);
        F.z.insert(F.z.end(), zi.begin(), zi.end());
        F.off.push_back(o);
        F.obs.push_back(ob);
    }
    F.m = static_cast<int>(rows.size());
    if (F.m == 0)
        terminal(h, NUMLIB_STAT_ALL_OBSERVATIONS_MISSING, "No observation has all its values and a positive frequency.");
    // Start: the estimates given, else least squares of the exact (else all)
    // rows' times on the design, the scale from the residuals.
    std::vector<double> th(static_cast<size_t>(nt), 0.0);
    if (init) {
        for (int j = 0; j < nt; ++j) th[j] = static_cast<double>(init[j]);
        // The caller gives the scale itself, while the iteration works on its log. The shape of
        // model 10 is the reciprocal of the scale, so a shape of 2 starts at -log 2, about -0.693.
        if (F.k.has_scale) {
            const double sc = th[p];
            if (!(sc > 0))
                terminal(h, NUMLIB_STAT_MAXIT_INIT, "The initial %s is %g; it must be positive.",
                         model == 10 ? "shape" : "scale", sc);
            th[p] = model == 10 ? -std::log(sc) : std::log(sc);
        }
    } else {
        std::vector<double> a, b;
        // The first pass takes exact rows only; the second runs over all rows just when the first
        // found none. Censored times are then treated as observed, an interval by its midpoint or
        // by its one finite end.
        for (int pass = 0; pass < 2 && b.empty(); ++pass)
            for (int i = 0; i < F.m; ++i) {
                const Obs &o = F.obs[i];
                if (pass == 0 && o.cens != Exact) continue;
                double t = o.cens == Left ? o.hi : o.lo;
                if (o.cens == Interval) t = std::isfinite(o.lo) ? (std::isfinite(o.hi) ? 0.5 * (o.lo + o.hi) : o.lo) : o.hi;
                // Linear hazard times are stored unlogged, but eta relates to log t, so the
                // regression needs the log. The floor keeps a lower end of 0 from giving
                // -infinity.
                if (F.k.lin_hazard) t = std::log(std::max(t, 1e-300));
                if (!std::isfinite(t)) continue;
                a.insert(a.end(), F.z.begin() + static_cast<long>(i) * p, F.z.begin() + static_cast<long>(i + 1) * p);
                // The fixed offset is part of eta but not estimated, so it is removed from the
                // response first.
                b.push_back(t - F.off[i]);
            }
        const int ml = static_cast<int>(b.size());
        if (ml > 0) {
            // LAPACK returns the p coefficients in the right-hand side, which therefore needs at
            // least p rows. Padding with zero rows does not alter the least squares problem.
            const int mm = std::max(ml, p);
            a.resize(static_cast<size_t>(mm) * p, 0.0);
            std::vector<double> rhs(b);
            rhs.resize(static_cast<size_t>(mm), 0.0);
            std::vector<lapack_int> jpvt(static_cast<size_t>(p), 0);
            lapack_int rank = 0;
            // dgelsy overwrites both the matrix and the right-hand side, and the residuals below
            // need the originals. Being rank revealing, it also copes with collinear design
            // columns.
            std::vector<double> a0(a);
            if (LAPACKE_dgelsy(LAPACK_ROW_MAJOR, mm, p, 1, a.data(), p, rhs.data(), 1, jpvt.data(), 1e-10, &rank) == 0)
                for (int j = 0; j < p; ++j) th[j] = rhs[j];
            double ss = 0;
            for (int i = 0; i < ml; ++i) {
                double r = b[i];
                for (int j = 0; j < p; ++j) r -= a0[static_cast<size_t>(i) * p + j] * th[j];
                ss += r * r;
            }
            // The floor of 0.1 matters when the regression fits exactly: ss is then 0 and its log
            // would be -infinity, whereas now the start is log 0.1, about -2.3.
            if (F.k.has_scale) th[p] = std::log(std::max(std::sqrt(ss / ml), 0.1));
        }
        if (F.k.lin_hazard) {
            // log t = eta + W with W least extreme value (mean -Euler's constant): no slope yet.
            for (int j = 0; j < p && design.intercept(); ++j) th[j] += j == 0 ? 0.5772156649015329 : 0.0;
            th[p] = 0;
        }
    }
    std::vector<double> g, info, step(static_cast<size_t>(nt)), trial(static_cast<size_t>(nt));
    double ll = loglik(F, th, &g);
    // A start outside the model's reach: walk the intercept-free start back to 0.
    if (!std::isfinite(ll)) {
        for (int j = 0; j < p; ++j) th[j] = 0;
        ll = loglik(F, th, &g);
    }
    if (!std::isfinite(ll))
        terminal(h, NUMLIB_STAT_INVALID_DATA_8, "The log-likelihood cannot be evaluated at the starting point.");
    // One row for the start and one per iteration, with the iterations capped at 100000.
    const int64_t hist_rows = std::min<int64_t>(maxit, 100000) + 1;
    std::vector<double> hrow;
    // Reads ll and g by reference, so it must be called after both have been moved to the new
    // point. Each record is five numbers: iteration, log-likelihood, largest absolute gradient
    // entry, largest relative change and halvings.
    auto record = [&](int it, int halvings, double dmax) {
        double gmax = 0;
        for (double v : g) gmax = std::max(gmax, std::fabs(v));
        hrow.insert(hrow.end(), {static_cast<double>(it), ll, gmax, dmax, static_cast<double>(halvings)});
    };
    record(0, 0, 0);
    // With maxit 0 the parameters are evaluated where they start, and no convergence warning is
    // raised.
    bool converged = maxit == 0;
    int iter = 0;
    for (; iter < maxit && !converged; ++iter) {
        if (!information(F, th, info)) break;
        // Newton step; where the information is not definite, a ridge.
        std::vector<double> inv;
        // The ridge starts at 0, then 1e-8 * (1 + |info[0]|), and grows tenfold per failed
        // factorization. With info[0] = 99 it runs 0, 1e-6, 1e-5 and so on. A larger ridge
        // shortens the step and turns it towards the gradient, so it still points uphill.
        double ridge = 0;
        for (int tries = 0; tries < 30; ++tries) {
            std::vector<double> a(info);
            for (int j = 0; j < nt; ++j) a[static_cast<size_t>(j) * nt + j] += ridge;
            if (spd_inverse(a, nt, inv)) break;
            inv.clear();
            ridge = ridge == 0 ? 1e-8 * (1 + std::fabs(info[0])) : ridge * 10;
        }
        if (inv.empty()) break;
        // The information is minus the Hessian, so its inverse times the gradient is the step
        // towards the maximum, and it is added rather than subtracted.
        for (int j = 0; j < nt; ++j) {
            double v = 0;
            for (int k = 0; k < nt; ++k) v += inv[static_cast<size_t>(j) * nt + k] * g[k];
            step[j] = v;
        }
        double scale = 1, lt = -kInf;
        int halvings = 0;
        std::vector<double> gt;
        for (; halvings <= kHalvings; ++halvings, scale /= 2) {
            for (int j = 0; j < nt; ++j) trial[j] = th[j] + scale * step[j];
            if (F.k.lin_hazard) trial[p] = std::max(trial[p], 0.0);  // the slope stays on its boundary
            lt = loglik(F, trial, &gt);
            // Accepts any point that does not lower the log-likelihood beyond rounding noise; at
            // ll = -1000 the allowance is 1e-10. Without it, tiny losses close to the maximum
            // would force needless halvings. gt already holds the gradient at the accepted point.
            if (std::isfinite(lt) && lt >= ll - 1e-13 * std::fabs(ll)) break;
        }
        if (halvings > kHalvings) break;
        double dmax = 0;
        // Measured from the trial point after the slope has been clamped, so a slope held at 0
        // counts as unchanged.
        for (int j = 0; j < nt; ++j) dmax = std::max(dmax, std::fabs(trial[j] - th[j]) / (std::fabs(trial[j]) + 1));
        const double gain = lt - ll;
        th = trial;
        ll = lt;
        g = gt;
        record(iter + 1, halvings, dmax);
        // The second test ends the iteration when the log-likelihood no longer rises beyond
        // rounding and the parameters barely move, so a tolerance of 0 can still be met.
        if (dmax <= eps || (gain <= 8 * DBL_EPSILON * (std::fabs(ll) + 1) && dmax <= 1e-6)) converged = true;
    }
    if (!converged) {
        // Stopped without a step to take: converged when the gradient is at rounding level.
        double gmax = 0;
        for (double v : g) gmax = std::max(gmax, std::fabs(v));
        // Leaving the loop by break keeps iter below maxit, which separates being stuck at a point
        // from running out of iterations. Only the former can still count as converged.
        converged = iter < maxit && gmax <= 1e-6 * (std::fabs(ll) + 1);
    }
    // No ridge is added here: if the information at the final point is not definite, the
    // covariances are reported as NaN.
    std::vector<double> cov(static_cast<size_t>(nt) * nt, kNaN);
    if (information(F, th, info)) {
        std::vector<double> inv;
        if (spd_inverse(info, nt, inv)) cov = inv;
    }
    if (!converged)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_NO_CONVERGE_MAX_ITER,
              "The fit did not converge in %lld iterations; the last iterate is returned.", static_cast<long long>(maxit));
    // Reported parameters: the scale (model 10: the shape) in place of its log.
    std::vector<double> rep(th), jac(static_cast<size_t>(nt), 1.0);
    if (F.k.has_scale) {
        const double sig = std::exp(th[p]);
        rep[p] = model == 10 ? 1 / sig : sig;
        jac[p] = model == 10 ? -1 / sig : sig;
    }
    std::vector<double> rcov(cov);
    for (int j = 0; j < nt; ++j)
        for (int k = 0; k < nt; ++k) rcov[static_cast<size_t>(j) * nt + k] *= jac[j] * jac[k];
    // Hand out the model first: a failure here leaves no output written.
    void *block = nullptr;
    if (model_out) {
        Header hd{kMagic, model, n_class, n_cont, ncol, 0, spec.intercept ? 1 : 0, p, F.na, ifix, 0, 0, 0};
        std::vector<int64_t> nvef, indef;
        if (spec.n_effects > 0) {
            hd.n_effects = spec.n_effects;
            int64_t k = 0;
            for (int64_t e = 0; e < spec.n_effects; ++e) {
                nvef.push_back(spec.nvef[e]);
                for (int64_t j = 0; j < spec.nvef[e]; ++j) indef.push_back(spec.indef[k++]);
            }
        } else {
            // Tells estimates to rebuild the design with one effect per variable, so no effect
            // list needs storing.
            hd.n_effects = -1;
        }
        // The block keeps th, with the scale still as a log, not the reported values; estimates
        // relies on this when it takes exp of the last parameter.
        block = make_block(hd, design, nvef, indef, th);
    }
    T *const case_out = o.case_out;
    o.write_fit(rep, rcov, nullptr, ll, g);
    if (case_out) {
        // Per row: linear predictor, standardized residual, S at the time
        // (the lower end), log-likelihood contribution, variance of the
        // linear predictor; with no iteration the linear predictor only.
        const int w = maxit == 0 ? 1 : 5;
        // Every row starts as NaN, so those left out of the fit stay marked.
        for (int64_t k = 0; k < w * n_obs; ++k) case_out[k] = static_cast<T>(kNaN);
        const double a = F.na ? th[p] : 0.0, sig = F.k.has_scale ? std::exp(a) : 1.0;
        for (int i = 0; i < F.m; ++i) {
            const double *zr = &F.z[static_cast<size_t>(i) * p];
            double eta = F.off[i], v = 0;
            for (int j = 0; j < p; ++j) eta += zr[j] * th[j];
            // Uses only the coefficients' part of the covariance: the sums stop at p, while the
            // stride stays nt to step over the extra parameter.
            for (int j = 0; j < p; ++j)
                for (int k = 0; k < p; ++k) v += zr[j] * cov[static_cast<size_t>(j) * nt + k] * zr[k];
            // rows maps the fitted row back to its place in x: for rows[i] = 7 and five columns,
            // the output begins at element 35.
            T *c = case_out + w * rows[i];
            c[0] = static_cast<T>(eta);
            if (w == 1) continue;
            const Obs &o = F.obs[i];
            double de, da, S;
            const double t = o.cens == Left ? o.hi : o.lo;
            if (F.k.lin_hazard) {
                const double lam = std::exp(-eta);
                S = std::exp(-(lam * t + 0.5 * a * t * t));
                // For the linear hazard the residual is the cumulative hazard at t, which is -log
                // S.
                c[1] = static_cast<T>(lam * t + 0.5 * a * t * t);
            } else {
                const double z = (t - eta) / sig;
                S = std::exp(standard(F.k.family, z).logS);
                c[1] = static_cast<T>(z);
            }
            c[2] = static_cast<T>(S);
            // The contribution is that of a single observation; the row's frequency is not
            // applied.
            c[3] = static_cast<T>(row_ll(F.k, o, eta, a, de, da));
            c[4] = static_cast<T>(v);
        }
    }
    std::vector<double> fr(static_cast<size_t>(F.m));
    for (int i = 0; i < F.m; ++i) fr[i] = F.obs[i].f;
    o.write_common(design, F.z, fr, p, st, n_nan);
    if (hist) {
        const int64_t nr = std::min<int64_t>(static_cast<int64_t>(hrow.size() / 5), hist_rows);
        for (int64_t k = 0; k < 5 * nr; ++k) hist[k] = static_cast<T>(hrow[k]);
        *n_hist = nr;
    }
    // Set last, once the other outputs have been written.
    if (model_out) *model_out = block;
    return nt;
}

// ---- estimates ----

template <class T>
T *estimates(void *model, int64_t n, const T *x, double t0, int64_t npt, double delta, va_list ap) {
    // Works in two stages: the design is rebuilt from the stored levels and effects and each row
    // of x reduced to its eta, then S and -log S are evaluated for every time point from eta
    // alone. The columns of x must be laid out as in the fit.
    const Half h = Half::Stat;
    const OptionRule rules[] = {{NUMLIB_SGLM_ESTIMATES, "a"}, {NUMLIB_SGLM_EST_LP, "a"}};
    OptionList opts;
    opts.read(h, sizeof(T) == 8 ? "imsls_d_survival_estimates" : "imsls_f_survival_estimates", 6, std::nullopt, ap,
              rules);
    T *out = nullptr, *lp = nullptr;
    for (const Option &o : opts) {
        if (!o.v[0].a)
            terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address given with option %lld is null.",
                     static_cast<long long>(o.code));
        if (o.code == NUMLIB_SGLM_ESTIMATES) out = static_cast<T *>(o.v[0].a);
        if (o.code == NUMLIB_SGLM_EST_LP) lp = static_cast<T *>(o.v[0].a);
    }
    Header hd{};
    // The address is looked up before anything is read through it; the tag then tells this kind of
    // block from others that were handed out.
    if (!model || !handed_out(model)) terminal(h, NUMLIB_STAT_BAD_STRUCTURE_INPUT_1, "The model is not a fitted survival model.");
    std::memcpy(&hd, model, sizeof hd);
    if (hd.magic != kMagic) terminal(h, NUMLIB_STAT_BAD_STRUCTURE_INPUT_1, "The model is not a fitted survival model.");
    if (n < 1)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of observations is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    if (npt < 1)
        terminal(h, NUMLIB_STAT_ARG_OUT_OF_RANGE, "The number of time points is %lld; it must be at least 1.",
                 static_cast<long long>(npt));
    // Each time point takes 2 * n + 1 values. With both counts bounded first, the division tests
    // the total size without overflow.
    if (n > (int64_t{1} << 28) || npt > (int64_t{1} << 28) || (2 * n + 1) > (int64_t{1} << 40) / npt)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The estimates are too large.");
    if (!x) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "x is null.");
    // Read the block back.
    const auto *w = reinterpret_cast<const int64_t *>(static_cast<const unsigned char *>(model) + sizeof hd);
    std::vector<std::vector<double>> levels(static_cast<size_t>(hd.n_class));
    // The level counts come first because they say how many doubles to read for each class
    // variable. Integer and double sections alternate, so w and dv take turns as the read
    // position.
    std::vector<int64_t> nl(w, w + hd.n_class);
    w += hd.n_class;
    const auto *dv = reinterpret_cast<const double *>(w);
    for (int64_t c = 0; c < hd.n_class; ++c) {
        levels[c].assign(dv, dv + nl[c]);
        dv += nl[c];
    }
    w = reinterpret_cast<const int64_t *>(dv);
    std::vector<int64_t> nvef, indef;
    if (hd.n_effects > 0) {
        nvef.assign(w, w + hd.n_effects);
        w += hd.n_effects;
    }
    indef.assign(w, w + hd.n_indef);
    w += hd.n_indef;
    dv = reinterpret_cast<const double *>(w);
    std::vector<double> th(dv, dv + hd.p + hd.na);
    glm::Spec s;
    s.n_obs = n;
    s.x_col_dim = hd.x_col_dim;
    s.n_class = hd.n_class;
    s.n_continuous = hd.n_cont;
    s.n_effects = hd.n_effects;
    s.nvef = nvef.empty() ? nullptr : nvef.data();
    s.indef = indef.empty() ? nullptr : indef.data();
    s.intercept = hd.intercept != 0;
    glm::Design d;
    glm::Fault f;
    // Using the stored levels instead of those in the new x gives the columns the same meaning as
    // in the fit, even if x lacks some levels. The count must match p, as th and zi are indexed
    // together.
    if (!d.build(s, levels, f) || d.n_coef() != hd.p)
        terminal(h, NUMLIB_STAT_BAD_STRUCTURE_INPUT_1, "The model is not a fitted survival model.");
    const ModelKind k = kind_of(hd.model);
    const double a = hd.na ? th[hd.p] : 0.0, sig = k.has_scale ? std::exp(a) : 1.0;
    // A row with a missing value keeps an eta of NaN, which marks it in the optional linear
    // predictor output as well.
    std::vector<double> eta(static_cast<size_t>(n), kNaN), zi(static_cast<size_t>(hd.p));
    for (int64_t i = 0; i < n; ++i) {
        const T *r = x + i * hd.x_col_dim;
        if (!d.row(r, zi.data())) continue;
        double e = hd.ifix >= 0 ? static_cast<double>(r[hd.ifix]) : 0.0;
        for (int64_t j = 0; j < hd.p; ++j) e += zi[j] * th[j];
        eta[i] = e;
    }
    const int64_t width = 2 * n + 1;
    // Each time point fills one row: t, then S and -log S for each observation in turn. With n = 2
    // a row has 5 values and the second time starts at res[5].
    T *res = out ? out : static_cast<T *>(hand_out(static_cast<size_t>(npt * width) * sizeof(T)));
    for (int64_t j = 0; j < npt; ++j) {
        // Computed from the index rather than by repeated addition, so rounding errors do not
        // build up along the grid.
        const double t = t0 + static_cast<double>(j) * delta;
        T *row = res + j * width;
        row[0] = static_cast<T>(t);
        for (int64_t i = 0; i < n; ++i) {
            double H;  // -log S
            if (k.lin_hazard) {
                H = t <= 0 ? 0.0 : std::exp(-eta[i]) * t + 0.5 * a * t * t;
            } else {
                const double g = k.log_time ? (t > 0 ? std::log(t) : -kInf) : t;
                H = -standard(k.family, (g - eta[i]) / sig).logS;
                // On a log-time model nothing has failed by time 0, so S is exactly 1 for every
                // row, including one whose eta is NaN. The linear hazard branch does the same for
                // t <= 0.
                if (g == -kInf) H = 0;
            }
            // S is derived from H and not the other way round, so H stays accurate where S is too
            // small to represent.
            row[1 + 2 * i] = static_cast<T>(std::exp(-H));
            row[2 + 2 * i] = static_cast<T>(H);
        }
    }
    if (lp)
        for (int64_t i = 0; i < n; ++i) lp[i] = static_cast<T>(eta[i]);
    return res;
}

}  // namespace

}  // namespace numlib::surv

using namespace numlib;

NUMLIB_GLM_ENTRY(float, imsls_f_survival_glm, surv::fit)
NUMLIB_GLM_ENTRY(double, imsls_d_survival_glm, surv::fit)

NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_survival_estimates,
                      (void *model, int64_t n, float *x, float t0, int64_t npt, float delta, ...), delta,
                      surv::estimates<float>(model, n, x, t0, npt, delta, ap))
NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_survival_estimates,
                      (void *model, int64_t n, double *x, double t0, int64_t npt, double delta, ...), delta,
                      surv::estimates<double>(model, n, x, t0, npt, delta, ap))

extern "C" int64_t numlib_survival_glm_shape(int dbl, const void *x, int64_t n_observations, int64_t x_col_dim,
                                             int64_t n_class, int64_t n_continuous, int64_t n_effects,
                                             const int64_t *nvef, const int64_t *indef, int intercept,
                                             int64_t max_class, int64_t model, int64_t *n_class_values) {
    // Cleared before the model check, so the count is 0 on every -1 return.
    if (n_class_values) *n_class_values = 0;
    if (model < 0 || model > 10) return -1;
    const int64_t p = glm::shape(dbl != 0, x,
                                 glm::make_spec(n_observations, x_col_dim, n_class, n_continuous, n_effects, nvef,
                                                indef, intercept, max_class),
                                 n_class_values);
    // Matches the parameter count that fit uses for initial estimates and returns: a design of 3
    // columns gives 3 for model 0 and 4 for any other model.
    return p < 0 ? -1 : p + (model == 0 ? 0 : 1);
}
