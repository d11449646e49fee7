// K-means clustering by Hartigan and Wong's transfer algorithm (AS 136,
// 1979): optimal-transfer and quick-transfer stages over the live sets,
// generalised to observation masses (weight times frequency): moving a
// point of mass w from a cluster of mass W changes its sum of squares by
// w·W/(W − w)·d² (out) or w·W/(W + w)·d² (in). With unit masses it is the
// published algorithm step for step. Computed in double in both precisions
// on copies; the caller's arrays are only read.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <limits>
#include <vector>

#include <numlib/multivariate.h>

#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// The letter gives the kind of argument after each code: "i" is read as an integer, "a" as an
// address.
const OptionRule kKmOptions[] = {
    {NUMLIB_KM_X_COL_DIM, "i"},      {NUMLIB_OPT_STAT_RETURN_USER, "a"}, {NUMLIB_KM_WEIGHTS, "a"},
    {NUMLIB_KM_FREQUENCIES, "a"},    {NUMLIB_KM_X_INDICES, "a"},         {NUMLIB_KM_CLUSTER_MEANS, "a"},
    {NUMLIB_KM_CLUSTER_SSQ, "a"},    {NUMLIB_KM_CLUSTER_COUNTS, "a"},
};

constexpr int kMaxIterations = 30;
// Stands in for an unbounded factor where the real quotient would divide by zero or less.
constexpr double kBig = std::numeric_limits<double>::max();

// State shared by the two transfer stages. Both change clusters only through move(), which keeps
// centres, masses, counts and assignments in step; the stages themselves maintain the bookkeeping
// of what changed and when.
struct KMeans {
    int m, n, k;
    std::vector<double> a, c, w;  // data m x n, centres k x n, masses m
    // ic1 is a point's present cluster and ic2 its best known alternative. count holds numbers of
    // points, not masses. itran marks clusters changed in the last quick-transfer stage, and live
    // gives the step at which a cluster stops being live.
    std::vector<int> ic1, ic2, count, ncp, itran, live;
    // d caches, for each point, how much the sum of squares falls if it leaves its cluster; it is
    // recomputed only when that cluster has changed.
    std::vector<double> mass, d;
    // Successive optimal-transfer steps without a transfer, carried over from one stage to the
    // next; reaching m means every point was examined without a move.
    int indx = 0;

    double dist(int i, int l) const {
        double s = 0;
        for (int j = 0; j < n; ++j) {
            const double t = a[static_cast<std::size_t>(i) * n + j] - c[static_cast<std::size_t>(l) * n + j];
            s += t * t;
        }
        return s;
    }
    // Partial distance, stopping once it reaches `bound`.
    bool closer(int i, int l, double bound, double &s) const {
        // On false, s is only a partial sum and must not be used. A distance equal to the bound
        // also counts as not closer, so ties never cause a change.
        s = 0;
        for (int j = 0; j < n; ++j) {
            const double t = a[static_cast<std::size_t>(i) * n + j] - c[static_cast<std::size_t>(l) * n + j];
            s += t * t;
            if (s >= bound) return false;
        }
        return true;
    }
    // Factors of the change in the sum of squares for point i leaving l / joining l.
    double an1(int l, int i) const {
        // The mass left after the point goes. A cluster of mass 3 losing a point of mass 1 gives 3
        // / 2 = 1.5.
        const double rest = mass[l] - w[i];
        return count[l] <= 1 || rest <= 0 ? kBig : mass[l] / rest;
    }
    // Joining costs less than the plain distance suggests: mass 3 gaining a point of mass 1 gives
    // 3 / 4 = 0.75.
    double an2(int l, int i) const { return mass[l] / (mass[l] + w[i]); }

    void move(int i, int l1, int l2) {
        // The old masses are kept for the whole loop, as each coordinate needs them. The caller
        // must leave l1 some mass, or the division by m1 - wi fails.
        const double wi = w[i], m1 = mass[l1], m2 = mass[l2];
        for (int j = 0; j < n; ++j) {
            const double x = a[static_cast<std::size_t>(i) * n + j];
            double &c1 = c[static_cast<std::size_t>(l1) * n + j];
            double &c2 = c[static_cast<std::size_t>(l2) * n + j];
            // Updates the weighted mean without revisiting the members: centre 2 with mass 4
            // losing a point at 5 of mass 1 becomes (8 - 5) / 3 = 1.
            c1 = (c1 * m1 - wi * x) / (m1 - wi);
            c2 = (c2 * m2 + wi * x) / (m2 + wi);
        }
        mass[l1] = m1 - wi;
        mass[l2] = m2 + wi;
        --count[l1];
        ++count[l2];
        ic1[i] = l2;
        // The cluster just left becomes the alternative, so a quick-transfer step can later move
        // the point back.
        ic2[i] = l1;
    }

    void optra() {
        for (int l = 0; l < k; ++l)
            if (itran[l]) live[l] = m + 1;  // live through the whole of this stage
        for (int i = 0; i < m; ++i) {
            const int step = i + 1;  // steps and live limits count from 1
            ++indx;
            const int l1 = ic1[i];
            // The only member of a cluster stays where it is, which keeps clusters from becoming
            // empty.
            if (count[l1] != 1) {
                // ncp is 0 when the cluster has not changed since d was last brought up to date;
                // the starting value -1 forces the first calculation.
                if (ncp[l1] != 0) d[i] = dist(i, l1) * w[i] * an1(l1, i);
                const int ll = ic2[i];
                int l2 = ll;
                double r2 = dist(i, ll) * w[i] * an2(ll, i);
                for (int l = 0; l < k; ++l) {
                    // If the point's own cluster is live, every other one is tried; if not, only
                    // live ones are, since nothing has changed between two clusters that are not
                    // live. l1 and ll are already accounted for.
                    if ((step >= live[l1] && step >= live[l]) || l == l1 || l == ll) continue;
                    const double f = w[i] * an2(l, i);
                    double dc;
                    // Dividing by f turns the cost to beat into a distance bound, so the sum can
                    // stop early: a cost of 6 with f = 0.75 gives the bound 8.
                    if (closer(i, l, r2 / f, dc)) {
                        r2 = dc * f;
                        l2 = l;
                    }
                }
                // A move must lower the sum of squares strictly. On a tie the point stays and only
                // its best alternative is noted.
                if (r2 >= d[i]) {
                    ic2[i] = l2;
                } else {
                    indx = 0;
                    // Beyond any step of this stage, so both clusters stay live to its end. With m
                    // = 100, a transfer at step 30 sets 130, which the subtraction at the end
                    // turns into 30: live for steps 1 to 29 of the next stage.
                    live[l1] = m + step;
                    live[l2] = m + step;
                    ncp[l1] = step;
                    ncp[l2] = step;
                    move(i, l1, l2);
                }
            }
            // A full round without a transfer is convergence; the caller recognises it by the same
            // comparison.
            if (indx == m) return;
        }
        // Clears the marks for the coming quick-transfer stage and shifts the limits to the step
        // numbers of the next optimal-transfer stage.
        for (int l = 0; l < k; ++l) {
            itran[l] = 0;
            live[l] -= m;
        }
    }

    // ncp holds the step of each cluster's last update; steps count from 1.
    void qtran() {
        // icoun counts steps since the last transfer, while istep runs on across passes so that it
        // can be compared with ncp.
        int icoun = 0, istep = 0;
        const long long limit = 50LL * m;  // a bound on the stage's steps
        for (;;) {
            for (int i = 0; i < m; ++i) {
                ++icoun;
                ++istep;
                if (istep >= limit) return;
                // Only the present cluster and its one alternative are weighed against each other
                // here, which makes a step cheap; the wider search is left to optra().
                const int l1 = ic1[i], l2 = ic2[i];
                if (count[l1] != 1) {
                    // Equality belongs here but not in the next test. After a transfer at step s,
                    // ncp is s + m, the step that revisits the same point: its d must be renewed
                    // for its new cluster, but without further changes there is nothing to
                    // compare.
                    if (istep <= ncp[l1]) d[i] = dist(i, l1) * w[i] * an1(l1, i);
                    if (istep < ncp[l1] || istep < ncp[l2]) {
                        const double f = w[i] * an2(l2, i);
                        double dd;
                        if (closer(i, l2, d[i] / f, dd)) {
                            icoun = 0;
                            // Cancels the quiet steps counted by optra(), and itran makes both
                            // clusters live for its whole next stage.
                            indx = 0;
                            itran[l1] = 1;
                            itran[l2] = 1;
                            // Keeps the two clusters marked as recently changed for one full pass
                            // over the points.
                            ncp[l1] = istep + m;
                            ncp[l2] = istep + m;
                            move(i, l1, l2);
                        }
                    }
                }
                if (icoun == m) return;
            }
        }
    }
};

template <class T>
int64_t *cluster_k_means(const char *entry, int64_t m64, int64_t n64, const T *x, int64_t k64, const T *seeds,
                         va_list ap) {
    const Half h = Half::Stat;
    OptionList opts;
    opts.read(h, entry, 5, std::nullopt, ap, kKmOptions);
    int64_t *user = nullptr, *counts_out = nullptr;
    const T *weights = nullptr, *freqs = nullptr;
    const int64_t *cols = nullptr;
    T *means_out = nullptr, *ssq_out = nullptr;
    int64_t ldx = n64;
    for (const Option &o : opts) {
        // Handled before the null check, because this option carries an integer and not an
        // address.
        if (o.code == NUMLIB_KM_X_COL_DIM) {
            ldx = o.v[0].i;
            continue;
        }
        if (!o.v[0].a) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The address of option %lld is null.",
                                static_cast<long long>(o.code));
        switch (o.code) {
        case NUMLIB_OPT_STAT_RETURN_USER: user = static_cast<int64_t *>(o.v[0].a); break;
        case NUMLIB_KM_WEIGHTS: weights = static_cast<const T *>(o.v[0].a); break;
        case NUMLIB_KM_FREQUENCIES: freqs = static_cast<const T *>(o.v[0].a); break;
        case NUMLIB_KM_X_INDICES: cols = static_cast<const int64_t *>(o.v[0].a); break;
        case NUMLIB_KM_CLUSTER_MEANS: means_out = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_KM_CLUSTER_SSQ: ssq_out = static_cast<T *>(o.v[0].a); break;
        case NUMLIB_KM_CLUSTER_COUNTS: counts_out = static_cast<int64_t *>(o.v[0].a); break;
        }
    }
    if (m64 < 1 || n64 < 1)
        terminal(h, NUMLIB_STAT_K2EAN_ERROR_56,
                 "The numbers of observations (%lld) and variables (%lld) must be at least 1.",
                 static_cast<long long>(m64), static_cast<long long>(n64));
    if (ldx < n64)
        terminal(h, NUMLIB_STAT_K2EAN_ERROR_57,
                 "The column dimension of the data, %lld, must be at least the number of variables, %lld.",
                 static_cast<long long>(ldx), static_cast<long long>(n64));
    int64_t cells = 0;
    // The overflow test comes first, so cells is valid when compared. As ldx is at least n and
    // both are at least 1, the bound on cells also covers m and n in the conversions to int.
    if (__builtin_mul_overflow(m64, ldx, &cells) || cells > INT32_MAX || k64 > INT32_MAX)
        terminal(h, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The data matrix is too large.");
    // At least two clusters are needed because each point keeps an alternative cluster besides its
    // own.
    if (k64 < 2 || k64 > m64)
        terminal(h, NUMLIB_STAT_INCORRECT_N_CLUSTERS,
                 "The number of clusters is %lld; it must lie in 2 to the number of observations, %lld.",
                 static_cast<long long>(k64), static_cast<long long>(m64));
    if (!x || !seeds) terminal(h, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The data or the seeds are a null pointer.");
    const int m = static_cast<int>(m64), n = static_cast<int>(n64), k = static_cast<int>(k64);
    std::vector<int64_t> col(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        // Column numbers count from 0; without a list the first n columns are used in order.
        col[j] = cols ? cols[j] : j;
        if (col[j] < 0 || col[j] >= ldx)
            terminal(h, NUMLIB_STAT_K2EAN_ERROR_58,
                     "Column number %d of the variables is %lld; it must lie in 0 to %lld.", j,
                     static_cast<long long>(col[j]), static_cast<long long>(ldx - 1));
    }
    // The initialisers follow the order in which KMeans declares its members, so a member added in
    // the middle must be added here too.
    KMeans km{m, n, k, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}, 0};
    km.a.resize(static_cast<std::size_t>(m) * n);
    km.w.assign(static_cast<std::size_t>(m), 1.0);
    // Kept apart from the masses, because the reported counts add up frequencies alone.
    std::vector<double> freq(static_cast<std::size_t>(m), 1.0);
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j)
            km.a[static_cast<std::size_t>(i) * n + j] = static_cast<double>(x[static_cast<std::size_t>(i) * ldx + col[j]]);
        if (weights) {
            const double v = static_cast<double>(weights[i]);
            // Written as a negated comparison so that NaN is refused together with zero and
            // negative values.
            if (!(v > 0) || !std::isfinite(v))
                terminal(h, NUMLIB_STAT_INVALID_WEIGHT, "Weight %d is %g; weights must be positive.", i, v);
            km.w[i] = v;
        }
        if (freqs) {
            const double v = static_cast<double>(freqs[i]);
            if (!(v > 0) || !std::isfinite(v))
                terminal(h, NUMLIB_STAT_INVALID_FREQUENCY, "Frequency %d is %g; frequencies must be positive.", i, v);
            freq[i] = v;
            // A weight of 0.5 with frequency 4 acts as a mass of 2.
            km.w[i] *= v;
        }
    }
    // Seeds are k packed rows of n values in the order of the selected columns; neither ldx nor
    // the column list applies to them.
    km.c.assign(seeds, seeds + static_cast<std::size_t>(k) * n);
    km.ic1.assign(m, 0);
    km.ic2.assign(m, 1);
    // Each point's two closest seeds.
    for (int i = 0; i < m; ++i) {
        // Seeds 0 and 1 are ranked first. Distances 5, 2, 3 start with seed 1 closest and seed 0
        // second; seed 2 then replaces seed 0 as second.
        double dt0 = km.dist(i, 0), dt1 = km.dist(i, 1);
        if (dt0 > dt1) {
            km.ic1[i] = 1;
            km.ic2[i] = 0;
            std::swap(dt0, dt1);
        }
        for (int l = 2; l < k; ++l) {
            double db;
            // Only a seed nearer than the present second can alter either place.
            if (!km.closer(i, l, dt1, db)) continue;
            if (db < dt0) {
                dt1 = dt0;
                km.ic2[i] = km.ic1[i];
                dt0 = db;
                km.ic1[i] = l;
            } else {
                dt1 = db;
                km.ic2[i] = l;
            }
        }
    }
    // Rebuilds counts, masses and centres from the assignments alone, and stops if a cluster has
    // no points, since its mean would be a division by zero.
    auto centres = [&] {
        km.count.assign(k, 0);
        km.mass.assign(k, 0.0);
        std::fill(km.c.begin(), km.c.end(), 0.0);
        for (int i = 0; i < m; ++i) {
            const int l = km.ic1[i];
            ++km.count[l];
            km.mass[l] += km.w[i];
            for (int j = 0; j < n; ++j)
                km.c[static_cast<std::size_t>(l) * n + j] += km.w[i] * km.a[static_cast<std::size_t>(i) * n + j];
        }
        for (int l = 0; l < k; ++l) {
            if (km.count[l] == 0)
                terminal(h, NUMLIB_STAT_CLUSTER_EMPTY, "Cluster %d is empty; give other cluster seeds.", l + 1);
            for (int j = 0; j < n; ++j) km.c[static_cast<std::size_t>(l) * n + j] /= km.mass[l];
        }
    };
    // Replaces the seeds by the means of the points nearest to them; both stages require centres
    // that are true weighted means.
    centres();
    // Marks all clusters as changed, so the first stage treats them all as live and compares every
    // point with every centre.
    km.itran.assign(k, 1);
    km.ncp.assign(k, -1);
    km.live.assign(k, 0);
    km.d.assign(m, 0.0);
    bool converged = false;
    for (int it = 0; it < kMaxIterations; ++it) {
        km.optra();
        // Checked before qtran(), which resets indx when it moves a point.
        if (km.indx == m) {
            converged = true;
            break;
        }
        km.qtran();
        // With two clusters the alternative is the only other cluster, so the quick-transfer stage
        // has already made every possible comparison.
        if (k == 2) {
            converged = true;
            break;
        }
        for (int l = 0; l < k; ++l) km.ncp[l] = 0;  // 0: not updated in the coming stage
    }
    if (!converged)
        raise(h, NUMLIB_WARNING, NUMLIB_STAT_NO_CONVERGENCE,
              "The clusters did not settle within %d iterations; the last ones are returned.", kMaxIterations);
    // Calculated afresh from the final assignments, which removes the rounding gathered by the
    // step-by-step updates in move().
    centres();
    std::vector<double> ssq(static_cast<std::size_t>(k), 0.0), nobs(static_cast<std::size_t>(k), 0.0);
    for (int i = 0; i < m; ++i) {
        ssq[km.ic1[i]] += km.w[i] * km.dist(i, km.ic1[i]);
        nobs[km.ic1[i]] += freq[i];
    }
    // Memory is obtained only when the caller gave no array, and only after the last check that
    // can end the call.
    int64_t *out = user ? user : static_cast<int64_t *>(hand_out(static_cast<std::size_t>(m) * sizeof(int64_t)));
    // Clusters are numbered from 1 for the caller and from 0 inside.
    for (int i = 0; i < m; ++i) out[i] = km.ic1[i] + 1;
    if (means_out)
        for (std::size_t q = 0; q < km.c.size(); ++q) means_out[q] = static_cast<T>(km.c[q]);
    if (ssq_out)
        for (int l = 0; l < k; ++l) ssq_out[l] = static_cast<T>(ssq[l]);
    if (counts_out)
        for (int l = 0; l < k; ++l) counts_out[l] = std::llround(nobs[l]);
    return out;
}

}  // namespace

}  // namespace numlib

// Both precisions share one template and differ only in the caller's type; cluster_seeds is named
// separately as the last fixed parameter, after which the options begin.
NUMLIB_VARIADIC_ENTRY(Stat, int64_t *, imsls_f_cluster_k_means,
                      (int64_t n_observations, int64_t n_variables, float *x, int64_t n_clusters,
                       float *cluster_seeds, ...),
                      cluster_seeds,
                      numlib::cluster_k_means<float>("imsls_f_cluster_k_means", n_observations, n_variables,
                                                     x, n_clusters, cluster_seeds, ap))

NUMLIB_VARIADIC_ENTRY(Stat, int64_t *, imsls_d_cluster_k_means,
                      (int64_t n_observations, int64_t n_variables, double *x, int64_t n_clusters,
                       double *cluster_seeds, ...),
                      cluster_seeds,
                      numlib::cluster_k_means<double>("imsls_d_cluster_k_means", n_observations, n_variables,
                                                      x, n_clusters, cluster_seeds, ap))
