// Linear programs by a bounded revised simplex method. Each row i becomes a
// logical variable s_i = A_i x whose bounds follow the row's kind, so the
// problem is [A -I] z = 0 with bounds on every z. Phase 1 minimises the sum
// of the basic variables' infeasibilities, phase 2 the cost. The basis is
// factored densely (dgetrf) every kRefactor steps, with product-form etas
// between; Harris's two-pass ratio test picks large pivots and flips an
// entering variable between its bounds when that is the shorter step;
// after a run of degenerate steps Bland's rule holds until one step moves.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <limits>
#include <vector>

#include <cblas.h>
#include <lapacke.h>

#include <numlib/optimization.h>

#include "optim_entry.hpp"

namespace numlib {

namespace {

// Finds the minimum of a linear cost by moving from basis to basis, for two C entries that take
// options and for an internal call on plain double arrays. Both callers fill an LpProblem with the
// matrix stored by columns and one list of bounds for variables and rows, then run a Simplex on it
// and read the results from the same object. Inside run, each round prices the nonbasic variables,
// chooses one to enter, solves for its effect on the basic ones and finds the step. The factors,
// the etas and the list of basic variables describe one basis and must change together.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Every eta adds work to each solve and lets rounding build up, so the basis is factored afresh
// after this many.
constexpr int kRefactor = 64;    // steps between factorisations
constexpr int kDegenerateRun = 8; // degenerate steps before Bland's rule
// The first two are scaled by the size of the bound or the costs, and the third by the largest
// element of the entering column, each with a floor of 1.
constexpr double kPrimalTol = 1e-9, kDualTol = 1e-9, kPivotTol = 1e-9;

// solve_dense returns these as integers, 0 for Optimal to 4 for Singular, so a change of order
// changes what its callers see.
enum class LpStatus { Optimal, Unbounded, Infeasible, IterationLimit, Singular };

// The pointers are borrowed and Simplex keeps a reference to the whole struct, so the struct and
// the arrays behind it must outlive the solver.
struct LpProblem {
    int m = 0, n = 0;
    const double *a = nullptr;  // m x n by rows
    // Column j starts at j * m. Every matrix access in Simplex goes through this copy, so it must
    // be filled before run.
    std::vector<double> at;     // its columns, each contiguous
    const double *c = nullptr;  // n
    // Row i has its bounds at index n + i. Absent bounds must be true infinities here, because the
    // solver tests them with isfinite.
    std::vector<double> lo, up; // n + m: variables, then rows (-inf / +inf: none)
    int max_itn = 10000;
};

// Holds one solve: run relies on pos_ being -1 throughout and itn_ being 0, as the constructor
// leaves them, so each problem needs a new object.
class Simplex {
public:
    explicit Simplex(const LpProblem &p)
        : p_(p), m_(p.m), n_(p.n), N_(p.m + p.n), x_(static_cast<size_t>(N_)), head_(static_cast<size_t>(m_)),
          pos_(static_cast<size_t>(N_), -1), lu_(static_cast<size_t>(m_) * m_), ipiv_(static_cast<size_t>(m_)),
          y_(static_cast<size_t>(m_)), d_(static_cast<size_t>(N_)), alpha_(static_cast<size_t>(m_)),
          work_(static_cast<size_t>(m_)) {}

    LpStatus run();
    // Holds n + m values, the variables first and then the value of each row.
    const std::vector<double> &x() const { return x_; }
    // The simplex multipliers of the cost on the final basis.
    const std::vector<double> &duals();
    int iterations() const { return itn_; }

private:
    double cost(int j) const { return j < n_ ? p_.c[j] : 0.0; }
    // Column j of [A -I] into v (m).
    void column(int j, double *v) const {
        if (j < n_) {
            std::copy_n(&p_.at[static_cast<size_t>(j) * m_], m_, v);
        } else {
            std::fill(v, v + m_, 0.0);
            v[j - n_] = -1;
        }
    }
    // Relative for large bounds: a bound of 1000 allows about 1e-6, a bound of 0 allows 1e-9. For
    // an infinite bound the tolerance is infinite too, and the comparisons in infeasibility then
    // come out false.
    double tol(double bound) const { return kPrimalTol * (1 + std::fabs(bound)); }
    // -1 below its lower bound, 1 above its upper, 0 within.
    int infeasibility(int j) const {
        if (x_[j] < p_.lo[j] - tol(p_.lo[j])) return -1;
        if (x_[j] > p_.up[j] + tol(p_.up[j])) return 1;
        return 0;
    }
    bool factor();
    void basic_values();
    void ftran(double *v);
    void btran(double *v);
    bool choose_entering(bool phase1, bool bland, int &q, double &dir);
    void prices(bool phase1);

    const LpProblem &p_;
    int m_, n_, N_;
    std::vector<double> x_;
    // The two are inverse to each other: head_[k] = j exactly when pos_[j] = k. Every pivot
    // updates both.
    std::vector<int> head_, pos_;  // basic variable of each row; row of each basic variable (-1: nonbasic)
    std::vector<double> lu_;
    std::vector<lapack_int> ipiv_;
    // One basis change: the entering column in terms of the basis before it, and the row r it
    // replaced. d[r] is the pivot that the solves divide by.
    struct Eta {
        int r;
        std::vector<double> d;
    };
    std::vector<Eta> etas_;
    std::vector<double> y_, d_, alpha_, work_;
    // Marks columns that allowed no finite step in phase 1, so that they are not chosen again at
    // the same point.
    std::vector<char> rejected_;
    int itn_ = 0;
};

bool Simplex::factor() {
    std::fill(lu_.begin(), lu_.end(), 0.0);
    // Column k of the factored matrix is the variable basic in row k, so positions in a solved
    // vector match head_.
    for (int k = 0; k < m_; ++k) column(head_[static_cast<size_t>(k)], &lu_[static_cast<size_t>(k) * m_]);
    // The old etas are already contained in the columns of head_; keeping them would apply those
    // changes twice.
    etas_.clear();
    // A nonzero result here means an exactly zero pivot, so a basis that is only close to singular
    // still passes.
    return LAPACKE_dgetrf_work(LAPACK_COL_MAJOR, m_, m_, lu_.data(), m_, ipiv_.data()) == 0;
}

// B x_B = -N x_N.
void Simplex::basic_values() {
    // Computes the basic variables anew from the nonbasic ones, which removes the rounding
    // gathered by step updates. It needs current factors, so factor runs first wherever the two
    // are paired.
    std::fill(work_.begin(), work_.end(), 0.0);
    for (int j = 0; j < N_; ++j) {
        if (pos_[static_cast<size_t>(j)] >= 0 || x_[j] == 0) continue;
        if (j < n_) {
            const double *col = &p_.at[static_cast<size_t>(j) * m_];
            for (int i = 0; i < m_; ++i) work_[i] -= col[i] * x_[j];
        } else
            work_[j - n_] += x_[j];
    }
    ftran(work_.data());
    for (int k = 0; k < m_; ++k) x_[head_[static_cast<size_t>(k)]] = work_[k];
}

// Solves B w = v in place: first with the factored basis, then through the etas from oldest to
// newest.
void Simplex::ftran(double *v) {
    LAPACKE_dgetrs_work(LAPACK_COL_MAJOR, 'N', m_, 1, lu_.data(), m_, ipiv_.data(), v, m_);
    for (const Eta &e : etas_) {
        // With d = (2, 4), r = 1 and v = (6, 8), vr is 8 / 4 = 2 and v becomes (6 - 2 * 2, 2) =
        // (2, 2). The loop also changes v[r], which is then overwritten with vr.
        const double vr = v[e.r] / e.d[e.r];
        if (vr != 0)
            for (int i = 0; i < m_; ++i) v[i] -= e.d[i] * vr;
        v[e.r] = vr;
    }
}

// Solves with the transposed basis, so everything runs backwards: etas from newest to oldest, then
// the factors. With d = (2, 4), r = 1 and v = (1, 10), the new v[1] is (10 - 2 * 1) / 4 = 2.
void Simplex::btran(double *v) {
    for (auto it = etas_.rbegin(); it != etas_.rend(); ++it) {
        const Eta &e = *it;
        double s = v[e.r];
        for (int i = 0; i < m_; ++i)
            if (i != e.r) s -= e.d[i] * v[i];
        v[e.r] = s / e.d[e.r];
    }
    LAPACKE_dgetrs_work(LAPACK_COL_MAJOR, 'T', m_, 1, lu_.data(), m_, ipiv_.data(), v, m_);
}

// y = B^-T c_B with the phase's costs, then the reduced costs d of the
// nonbasic variables: d_j = c_j - y'A_j, d_(n+i) = y_i.
void Simplex::prices(bool phase1) {
    for (int k = 0; k < m_; ++k) {
        const int j = head_[static_cast<size_t>(k)];
        // In phase 1 the cost is the slope of the total infeasibility: -1 for a basic variable
        // below its range, 1 above and 0 inside. It changes as variables become feasible, so the
        // prices are computed afresh in every round.
        y_[k] = phase1 ? infeasibility(j) : cost(j);
    }
    btran(y_.data());
    for (int j = 0; j < n_; ++j) d_[j] = phase1 ? 0.0 : p_.c[j];
    // Read by rows as n x m, the column storage is the transpose of A, so this subtracts A'y from
    // the costs without a second copy of the matrix.
    cblas_dgemv(CblasRowMajor, CblasNoTrans, n_, m_, -1.0, p_.at.data(), m_, y_.data(), 1, 1.0, d_.data(), 1);
    for (int i = 0; i < m_; ++i) d_[n_ + i] = y_[i];
}

const std::vector<double> &Simplex::duals() {
    prices(false);
    return y_;
}

// The entering variable: the largest reduced cost that improves (Dantzig),
// or the first such (Bland). dir +1: it increases.
bool Simplex::choose_entering(bool phase1, bool bland, int &q, double &dir) {
    // Large costs bring proportionally large rounding into the reduced costs. With a largest cost
    // of 1000 a reduced cost must exceed 1e-6 in size to count.
    double scale = 1;
    if (!phase1)
        for (int j = 0; j < n_; ++j) scale = std::max(scale, std::fabs(p_.c[j]));
    const double dtol = kDualTol * scale;
    double best = 0;
    q = -1;
    for (int j = 0; j < N_; ++j) {
        // A variable with equal bounds cannot move, so letting it enter could bring no gain.
        if (pos_[static_cast<size_t>(j)] >= 0 || rejected_[static_cast<size_t>(j)] || p_.lo[j] == p_.up[j]) continue;
        const double dj = d_[j];
        // A negative reduced cost improves when the variable rises, a positive one when it falls,
        // and there must be room in that direction. A free variable may go either way.
        const bool up_ok = dj < -dtol && x_[j] < p_.up[j], down_ok = dj > dtol && x_[j] > p_.lo[j];
        if (!up_ok && !down_ok) continue;
        if (std::fabs(dj) > best) {
            best = std::fabs(dj);
            q = j;
            dir = up_ok ? 1.0 : -1.0;
            // Taking the lowest index is half of Bland's rule; the ratio test in run supplies the
            // other half.
            if (bland) break;
        }
    }
    return q >= 0;
}

LpStatus Simplex::run() {
    // Every row's logical variable basic; the variables at a finite bound (free ones at 0).
    for (int k = 0; k < m_; ++k) {
        // This start basis is minus the identity, so it can be factored for any matrix. Its rows
        // may well violate their limits, which is what phase 1 is for.
        head_[static_cast<size_t>(k)] = n_ + k;
        pos_[static_cast<size_t>(n_ + k)] = k;
    }
    for (int j = 0; j < n_; ++j) x_[j] = std::isfinite(p_.lo[j]) ? p_.lo[j] : std::isfinite(p_.up[j]) ? p_.up[j] : 0.0;
    rejected_.assign(static_cast<size_t>(N_), 0);
    if (!factor()) return LpStatus::Singular;
    basic_values();
    int degenerate = 0, checks = 0;
    bool bland = false;
    for (;;) {
        // Done between steps, when head_ is consistent; the basic values are recomputed so that
        // they match the new factors.
        if (static_cast<int>(etas_.size()) >= kRefactor) {
            if (!factor()) return LpStatus::Singular;
            basic_values();
        }
        bool phase1 = false;
        // Decided anew in every round, so the method moves to phase 2 as soon as all basic
        // variables are within tolerance and returns to phase 1 if one drifts out.
        for (int k = 0; k < m_ && !phase1; ++k) phase1 = infeasibility(head_[static_cast<size_t>(k)]) != 0;
        prices(phase1);
        int q;
        double dir = 1;
        // If etas are present, the verdict might rest on rounding, so it is reached again on new
        // factors with the rejected columns allowed back. With no etas left, the phase alone
        // decides between infeasible and optimal.
        if (!choose_entering(phase1, bland, q, dir)) {
            // Confirm on a fresh factorisation before stopping.
            if (!etas_.empty() && checks < 3) {
                ++checks;
                if (!factor()) return LpStatus::Singular;
                basic_values();
                std::fill(rejected_.begin(), rejected_.end(), 0);
                continue;
            }
            return phase1 ? LpStatus::Infeasible : LpStatus::Optimal;
        }
        // Tested after the search for an entering variable, so a limit of 0 still reports Optimal
        // when the starting basis is optimal.
        if (itn_ >= p_.max_itn) return LpStatus::IterationLimit;
        column(q, alpha_.data());
        ftran(alpha_.data());
        // Basic k changes by -theta * a_k with a_k = dir * alpha_k.
        double amax = 0;
        for (int k = 0; k < m_; ++k) amax = std::max(amax, std::fabs(alpha_[k]));
        // Elements below this count as zero in the ratio test, since dividing by them would let
        // rounding decide the step and the next basis.
        const double ptol = kPivotTol * std::max(1.0, amax);
        // Where basic k stops: the bound it moves towards when it is
        // feasible, the bound it violates when it moves back towards it.
        auto limit = [&](int k, double a, double &bound) {
            // For a variable with bounds 0 and 5 that is decreasing: from 3 it stops at 0, from 7
            // it stops at 5, where it becomes feasible, and from -1 it only moves further away and
            // sets no limit. An infinite bound sets none either.
            const int j = head_[static_cast<size_t>(k)];
            const int inf = infeasibility(j);
            if (a > 0) {  // decreasing
                if (inf < 0) return false;
                bound = inf > 0 ? p_.up[j] : p_.lo[j];
            } else {
                if (inf > 0) return false;
                bound = inf < 0 ? p_.lo[j] : p_.up[j];
            }
            return std::isfinite(bound);
        };
        // Whether basic k blocks the step: its bound, pivot size, exact ratio
        // and Harris's ratio with the bound relaxed by its tolerance.
        struct Block {
            double b, a, t, relaxed;
        };
        auto blocks = [&](int k, Block &o) {
            const double a = dir * alpha_[k];
            if (std::fabs(a) <= ptol || !limit(k, a, o.b)) return false;
            const double x = x_[head_[static_cast<size_t>(k)]], dist = a > 0 ? x - o.b : o.b - x;
            o.a = std::fabs(a);
            // A variable already past its bound by less than the tolerance would give a negative
            // ratio; 0 keeps the step from going backwards.
            o.t = std::max(dist / o.a, 0.0);
            o.relaxed = (dist + tol(o.b)) / o.a;
            return true;
        };
        const double range = p_.up[q] - p_.lo[q];
        int r = -1;
        double theta = kInf, bound_r = 0;
        Block o;
        if (!bland) {
            double tmax = kInf;
            // The first pass finds the longest step that keeps every blocking variable within its
            // tolerance; the second takes the largest pivot among rows whose exact ratio is no
            // longer than that. With bounds at 0, distance 0 and pivot 1e-4 give a relaxed ratio
            // of 1e-5, distance 5e-6 and pivot 1 give 5.001e-6. The second row wins, and the first
            // oversteps by just 5e-10.
            for (int k = 0; k < m_; ++k)
                if (blocks(k, o)) tmax = std::min(tmax, o.relaxed);
            double big = 0;
            for (int k = 0; k < m_ && std::isfinite(tmax); ++k)
                if (blocks(k, o) && o.t <= tmax && o.a > big) {
                    big = o.a;
                    r = k;
                    theta = o.t;
                    bound_r = o.b;
                }
            // The entering variable reaches its own opposite bound first, so no basic variable
            // leaves. If both are infinite, theta is infinite as well.
            if (range <= tmax) r = -1, theta = range;
        } else {
            // Exact ratios, with ties going to the lowest variable index. Together with the lowest
            // entering index this is what rules out cycling.
            for (int k = 0; k < m_; ++k)
                if (blocks(k, o) && (o.t < theta || (o.t == theta && head_[static_cast<size_t>(k)] <
                                                                         head_[static_cast<size_t>(r)]))) {
                    r = k;
                    theta = o.t;
                    bound_r = o.b;
                }
            if (range <= theta) r = -1, theta = range;
        }
        if (!std::isfinite(theta)) {
            // A feasible point with an improving direction that nothing blocks means the cost has
            // no lower limit.
            if (!phase1) return LpStatus::Unbounded;
            rejected_[static_cast<size_t>(q)] = 1;  // no improvement along q within the pivot tolerance
            continue;
        }
        ++itn_;
        if (theta != 0) {
            x_[q] += dir * theta;
            for (int k = 0; k < m_; ++k) x_[head_[static_cast<size_t>(k)]] -= theta * dir * alpha_[k];
        }
        if (r < 0) {
            // Set to the exact bound, because adding theta may miss it by rounding. The basis is
            // unchanged, so no eta is added.
            x_[q] = dir > 0 ? p_.up[q] : p_.lo[q];  // a flip between bounds
        } else {
            const int leaving = head_[static_cast<size_t>(r)];
            // Nonbasic variables sit exactly on their bounds; choose_entering and basic_values
            // both use these values.
            x_[leaving] = bound_r;
            pos_[static_cast<size_t>(leaving)] = -1;
            head_[static_cast<size_t>(r)] = q;
            pos_[static_cast<size_t>(q)] = r;
            // alpha_ is copied, as the next round overwrites it. It was computed with the basis
            // before this change, which is the form ftran and btran expect.
            etas_.push_back({r, alpha_});
        }
        // The point or the basis has changed, so a column without a usable step before may have
        // one now.
        std::fill(rejected_.begin(), rejected_.end(), 0);
        checks = 0;
        // theta times the reduced cost is the gain of the step. Eight steps in a row with almost
        // none switch to Bland's rule, and the first real gain switches back.
        if (theta * std::fabs(d_[q]) <= 1e-12 * (1 + std::fabs(d_[q]))) {
            if (++degenerate >= kDegenerateRun) bland = true;
        } else {
            degenerate = 0;
            bland = false;
        }
    }
}

// A bound counts as none at 1e30 or beyond (less the square root of the
// entry's unit roundoff), either sign.
template <class T>
bool no_bound(double v) {
    // The margin accepts a 1e30 that lost some digits on its way. For float the limit is about
    // 9.9965e29.
    return std::fabs(v) >= 1e30 * (1 - std::sqrt(std::numeric_limits<T>::epsilon()));
}

const OptionRule kLpOptions[] = {
    {NUMLIB_OPT_RETURN_USER, "a"},  {NUMLIB_OPT_MAX_ITN, "i"},     {NUMLIB_OPT_UPPER_LIMIT, "a"},
    {NUMLIB_OPT_CONSTR_TYPE, "a"},  {NUMLIB_OPT_LOWER_BOUND, "a"}, {NUMLIB_OPT_UPPER_BOUND, "a"},
    {NUMLIB_OPT_DUAL, "a"},         {NUMLIB_OPT_OBJ, "a"},
};

// Turns the caller's arrays and options into an LpProblem, solves it and reports the outcome.
// Without options the variables range from 0 to infinity and every row is an equality with bl.
template <class T>
T *lin_prog(const char *entry, int64_t m64, int64_t n64, const T *a, const T *bl, const T *c, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 5, std::nullopt, ap, kLpOptions);
    if (n64 < 1)
        terminal(h, NUMLIB_MATH_NEGATIVE_ORDER, "The number of variables is %lld; it must be positive.",
                 static_cast<long long>(n64));
    if (m64 < 1)
        terminal(h, NUMLIB_MATH_NEG_CONSTRAINT_VALUE, "The number of constraints is %lld; it must be positive.",
                 static_cast<long long>(m64));
    const int n = int32_arg(h, n64, "number of variables"), m = int32_arg(h, m64, "number of constraints");
    if (static_cast<int64_t>(m) * n > (int64_t{1} << 31))
        terminal(h, NUMLIB_MATH_INTEGER_OUT_OF_RANGE, "The constraint matrix of %d x %d elements is too large.", m, n);
    if (!a || !bl || !c) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "A data array is a null pointer.");
    T *user = nullptr, *dual_out = nullptr, *obj_out = nullptr;
    const T *bu = nullptr, *xlb = nullptr, *xub = nullptr;
    const int64_t *kinds = nullptr;
    int64_t max_itn = 10000;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_RETURN_USER: user = static_cast<T *>(optim::option_address(o, "result array")); break;
        case NUMLIB_OPT_MAX_ITN: max_itn = o.v[0].i; break;
        case NUMLIB_OPT_UPPER_LIMIT: bu = static_cast<const T *>(optim::option_address(o, "upper limits")); break;
        case NUMLIB_OPT_CONSTR_TYPE:
            kinds = static_cast<const int64_t *>(optim::option_address(o, "constraint kinds"));
            break;
        case NUMLIB_OPT_LOWER_BOUND: xlb = static_cast<const T *>(optim::option_address(o, "lower bounds")); break;
        case NUMLIB_OPT_UPPER_BOUND: xub = static_cast<const T *>(optim::option_address(o, "upper bounds")); break;
        case NUMLIB_OPT_DUAL: dual_out = static_cast<T *>(optim::option_address(o, "dual solution")); break;
        case NUMLIB_OPT_OBJ: obj_out = static_cast<T *>(optim::option_address(o, "objective value")); break;
        }
    }
    if (max_itn < 0)
        terminal(h, NUMLIB_MATH_INVALID_OPTION_VALUE, "The iteration limit is %lld; it must not be negative.",
                 static_cast<long long>(max_itn));
    LpProblem p;
    p.m = m;
    p.n = n;
    p.max_itn = static_cast<int>(max_itn);
    const size_t N = static_cast<size_t>(m) + static_cast<size_t>(n);
    p.lo.assign(N, 0.0);
    p.up.assign(N, kInf);
    for (int j = 0; j < n; ++j) {
        double lo = xlb ? static_cast<double>(xlb[j]) : 0.0, up = xub ? static_cast<double>(xub[j]) : kInf;
        if (no_bound<T>(lo)) lo = -kInf;
        if (no_bound<T>(up)) up = kInf;
        // Equal bounds are allowed and fix the variable.
        if (lo > up)
            terminal(h, NUMLIB_MATH_BOUNDS_INCONSISTENT,
                     "The lower bound %g of variable %d is greater than its upper bound %g.", lo, j, up);
        p.lo[static_cast<size_t>(j)] = lo;
        p.up[static_cast<size_t>(j)] = up;
    }
    for (int i = 0; i < m; ++i) {
        const int64_t kind = kinds ? kinds[i] : 0;
        // Without upper limits u equals l, so kinds 0 and 3 ask for equality. With bl = 4 alone,
        // kind 1 means at most 4 and kind 2 at least 4; if bu = 9 is given as well, kind 1 means
        // at most 9.
        const double l = static_cast<double>(bl[i]), u = bu ? static_cast<double>(bu[i]) : l;
        double lo = l, up = u;
        switch (kind) {
        case 0:
        case 3: break;
        case 1: lo = -kInf; break;
        case 2: up = kInf; break;
        default:
            terminal(h, NUMLIB_MATH_WRONG_CONSTRAINT_TYPE,
                     "The kind of constraint %d is %lld; it must be 0, 1, 2 or 3.", i, static_cast<long long>(kind));
        }
        if (lo > up)
            terminal(h, NUMLIB_MATH_BOUNDS_INCONSISTENT,
                     "The lower limit %g of constraint %d is greater than its upper limit %g.", lo, i, up);
        p.lo[static_cast<size_t>(n + i)] = lo;
        p.up[static_cast<size_t>(n + i)] = up;
    }
    // These copies must live as long as the solver, since p points into them and s refers to p.
    const std::vector<double> ad = optim::widen(a, static_cast<int64_t>(m) * n), cd = optim::widen(c, n);
    p.a = ad.data();
    p.at.resize(ad.size());
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j)
            p.at[static_cast<size_t>(j) * m + i] = ad[static_cast<size_t>(i) * n + j];
    p.c = cd.data();
    Simplex s(p);
    const LpStatus st = s.run();
    const std::vector<double> &x = s.x();
    T *out = optim::result_array(user, n64);
    // Only the first n values are the caller's variables; the row values behind them are not
    // returned.
    optim::narrow(x.data(), n, out);
    switch (st) {
    case LpStatus::Singular:
        raise(h, NUMLIB_FATAL, NUMLIB_MATH_NUMERIC_DIFFICULTY,
              "The basis matrix stayed singular after refactoring; the last point reached is returned.");
        // Leaves before the duals are computed, because they need a factored basis and there is
        // none.
        return optim::result_or_null(h, user, out);
    case LpStatus::Unbounded:
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_PROB_UNBOUNDED, "The problem is unbounded.");
        break;
    case LpStatus::Infeasible:
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_PROB_INFEASIBLE, "The problem has no feasible point.");
        break;
    case LpStatus::IterationLimit:
        raise(h, NUMLIB_WARNING, NUMLIB_MATH_TOO_MANY_ITN,
              "The iteration limit %d was reached; the last point reached is returned.", p.max_itn);
        break;
    case LpStatus::Optimal: break;
    }
    // Pricing changes y_ and the reduced costs but not x, so the objective below can still be
    // summed from it.
    if (dual_out) optim::narrow(s.duals().data(), m, dual_out);
    if (obj_out) {
        double f = 0;
        // An unbounded or infeasible problem has no meaningful value, so 0 is stored for it.
        if (st == LpStatus::Optimal || st == LpStatus::IterationLimit)
            for (int j = 0; j < n; ++j) f += cd[static_cast<size_t>(j)] * x[static_cast<size_t>(j)];
        *obj_out = static_cast<T>(f);
    }
    return out;
}

}  // namespace

}  // namespace numlib

// The two entries: T the precision of the caller's data.
#define NUMLIB_LIN_PROG_ENTRY(T, name)                                                                \
    extern "C" T *name(int64_t m, int64_t n, T *a, T *b, T *c, ...) {                                 \
        va_list ap;                                                                                    \
        va_start(ap, c);                                                                               \
        T *r = numlib::run_entry(numlib::Half::Math, #name, static_cast<T *>(nullptr),                 \
                                 [&] { return numlib::lin_prog<T>(#name, m, n, a, b, c, ap); });      \
        va_end(ap);                                                                                    \
        return r;                                                                                      \
    }

// c is the last fixed parameter, so the options start right after it. The argument list is closed
// after run_entry has returned.
NUMLIB_LIN_PROG_ENTRY(float, imsl_f_lin_prog)
NUMLIB_LIN_PROG_ENTRY(double, imsl_d_lin_prog)

// The simplex for other numlib code (lp_dense.hpp).
namespace numlib::lp {

// Skips the checks and conversions of lin_prog: lo and up need n + m entries, variables first,
// with infinities for absent bounds. For x0 + x1 <= 4 with n = 2, lo[2] is minus infinity and
// up[2] is 4.
int solve_dense(int m, int n, const double *a, const double *c, const double *lo, const double *up, int max_itn,
                std::vector<double> &x, int &iterations, std::vector<double> *duals) {
    LpProblem p;
    p.m = m;
    p.n = n;
    p.a = a;
    p.c = c;
    p.max_itn = max_itn;
    p.lo.assign(lo, lo + m + n);
    p.up.assign(up, up + m + n);
    p.at.resize(static_cast<size_t>(m) * n);
    for (int i = 0; i < m; ++i)
        for (int j = 0; j < n; ++j) p.at[static_cast<size_t>(j) * m + i] = a[static_cast<size_t>(i) * n + j];
    Simplex s(p);
    const LpStatus st = s.run();
    // x and iterations are filled for every status, so the caller must look at the result before
    // taking x as a solution.
    x.assign(s.x().begin(), s.x().begin() + n);
    iterations = s.iterations();
    // duals may be null, and it is left as it was when the status is not Optimal.
    if (duals && st == LpStatus::Optimal) *duals = s.duals();
    return static_cast<int>(st);
}

}  // namespace numlib::lp
