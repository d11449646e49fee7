// Two-way contingency tables: Pearson and likelihood-ratio chi-squared,
// expected values and contributions with their margins, five summaries and
// 23 measures of association. Standard errors of the measures are the delta
// method's, (sum p f'^2 - (sum p f')^2) / n, with the gradient f' taken
// exactly by forward differentiation of the measure. The standard errors
// under independence: the concordance measures' closed forms (Brown and
// Benedetti 1977), for the others the delta method at the independence fit
// R C / N, in closed form (Agresti 2013). Lambda, tau and the uncertainty
// coefficients have a zero gradient there; their p-values come from the
// chi-squared forms of tau (Light and Margolin 1971) and of G^2.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

#include <boost/math/distributions/chi_squared.hpp>
#include <boost/math/distributions/normal.hpp>

#include <numlib/statistics.h>

#include "errors.hpp"
#include "options.hpp"
#include "stat_common.hpp"

namespace numlib {

namespace {

constexpr Half kHalf = Half::Stat;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using stat::address;
using stat::Sum;

// A value with one directional derivative.
struct Dual {
    double v = 0, d = 0;
    Dual() = default;
    Dual(double x) : v(x) {}  // NOLINT: constants mix freely
    Dual(double x, double dx) : v(x), d(dx) {}
};
Dual operator+(Dual a, Dual b) { return {a.v + b.v, a.d + b.d}; }
Dual operator-(Dual a, Dual b) { return {a.v - b.v, a.d - b.d}; }
Dual operator*(Dual a, Dual b) { return {a.v * b.v, a.d * b.v + a.v * b.d}; }
Dual operator/(Dual a, Dual b) { return {a.v / b.v, (a.d * b.v - a.v * b.d) / (b.v * b.v)}; }
Dual &operator+=(Dual &a, Dual b) { return a = a + b; }
bool operator>(Dual a, Dual b) { return a.v > b.v; }
Dual sqrt(Dual a) {
    const double s = std::sqrt(a.v);
    return {s, a.d / (2 * s)};
}
Dual log(Dual a) { return {std::log(a.v), a.d / a.v}; }
// x log x with 0 log 0 = 0.
Dual xlogx(Dual a) { return a.v > 0 ? a * log(a) : Dual(0.0); }
double sqrt(double a) { return std::sqrt(a); }
double log(double a) { return std::log(a); }
double xlogx(double a) { return a > 0 ? a * std::log(a) : 0.0; }

// A table of nonnegative cell weights, r rows of c, by rows.
template <class S>
struct Table {
    int64_t r, c;
    std::vector<S> p;
    S at(int64_t i, int64_t j) const { return p[static_cast<size_t>(i * c + j)]; }
    S total() const {
        S s = 0.0;
        for (const S &x : p) s += x;
        return s;
    }
    std::vector<S> rows() const {
        std::vector<S> s(static_cast<size_t>(r), S(0.0));
        for (int64_t i = 0; i < r; ++i)
            for (int64_t j = 0; j < c; ++j) s[static_cast<size_t>(i)] += at(i, j);
        return s;
    }
    std::vector<S> cols() const {
        std::vector<S> s(static_cast<size_t>(c), S(0.0));
        for (int64_t i = 0; i < r; ++i)
            for (int64_t j = 0; j < c; ++j) s[static_cast<size_t>(j)] += at(i, j);
        return s;
    }
};

// Concordance: for each cell the weights of the cells concordant (A) and
// discordant (D) with it, from corner sums.
template <class S>
void concordance(const Table<S> &t, std::vector<S> &A, std::vector<S> &D) {
    const int64_t r = t.r, c = t.c;
    // q[i][j]: sum over rows < i and columns < j, on an (r+1) x (c+1) grid.
    std::vector<S> q(static_cast<size_t>((r + 1) * (c + 1)), S(0.0));
    auto Q = [&](int64_t i, int64_t j) -> S & { return q[static_cast<size_t>(i * (c + 1) + j)]; };
    for (int64_t i = 0; i < r; ++i)
        for (int64_t j = 0; j < c; ++j) Q(i + 1, j + 1) = Q(i, j + 1) + Q(i + 1, j) - Q(i, j) + t.at(i, j);
    // Sum over rows in [i0, i1) and columns in [j0, j1).
    auto box = [&](int64_t i0, int64_t i1, int64_t j0, int64_t j1) { return Q(i1, j1) - Q(i0, j1) - Q(i1, j0) + Q(i0, j0); };
    A.assign(t.p.size(), S(0.0));
    D.assign(t.p.size(), S(0.0));
    for (int64_t i = 0; i < r; ++i)
        for (int64_t j = 0; j < c; ++j) {
            const size_t k = static_cast<size_t>(i * c + j);
            A[k] = box(0, i, 0, j) + box(i + 1, r, j + 1, c);
            D[k] = box(0, i, j + 1, c) + box(i + 1, r, 0, j);
        }
}

// P - Q and the tie-corrected denominators w_r = n^2 - sum R^2, w_c.
template <class S>
void pairs(const Table<S> &t, S &pq, S &pplusq, S &wr, S &wc) {
    std::vector<S> A, D;
    concordance(t, A, D);
    S P = 0.0, Qd = 0.0;
    for (size_t k = 0; k < t.p.size(); ++k) {
        P += t.p[k] * A[k];
        Qd += t.p[k] * D[k];
    }
    pq = P - Qd;
    pplusq = P + Qd;
    const S n = t.total();
    wr = n * n;
    wc = n * n;
    for (const S &x : t.rows()) wr = wr - x * x;
    for (const S &x : t.cols()) wc = wc - x * x;
}

// Correlation of row and column scores (the indices, or midranks).
template <class S>
S score_correlation(const Table<S> &t, bool ranks) {
    const auto R = t.rows(), C = t.cols();
    const S n = t.total();
    std::vector<S> x(R.size()), y(C.size());
    S run = 0.0;
    for (size_t i = 0; i < R.size(); ++i) {
        x[i] = ranks ? run + R[i] / 2.0 : S(static_cast<double>(i + 1));
        run += R[i];
    }
    run = 0.0;
    for (size_t j = 0; j < C.size(); ++j) {
        y[j] = ranks ? run + C[j] / 2.0 : S(static_cast<double>(j + 1));
        run += C[j];
    }
    S mx = 0.0, my = 0.0;
    for (size_t i = 0; i < R.size(); ++i) mx += R[i] * x[i];
    for (size_t j = 0; j < C.size(); ++j) my += C[j] * y[j];
    mx = mx / n;
    my = my / n;
    S sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (size_t i = 0; i < R.size(); ++i) sxx += R[i] * (x[i] - mx) * (x[i] - mx);
    for (size_t j = 0; j < C.size(); ++j) syy += C[j] * (y[j] - my) * (y[j] - my);
    for (int64_t i = 0; i < t.r; ++i)
        for (int64_t j = 0; j < t.c; ++j)
            sxy += t.at(i, j) * (x[static_cast<size_t>(i)] - mx) * (y[static_cast<size_t>(j)] - my);
    return sxy / sqrt(sxx * syy);
}

template <class S>
S max_of(const std::vector<S> &v) {
    S m = v[0];
    for (const S &x : v)
        if (x > m) m = x;
    return m;
}

// Goodman-Kruskal lambda with the row (row_dep) or column variable predicted;
// sym: the symmetric form.
template <class S>
S lambda(const Table<S> &t, int which) {
    const auto R = t.rows(), C = t.cols();
    const S n = t.total();
    S sr = 0.0, sc = 0.0;  // sum over columns of the largest cell, and over rows
    for (int64_t j = 0; j < t.c; ++j) {
        S m = t.at(0, j);
        for (int64_t i = 1; i < t.r; ++i)
            if (t.at(i, j) > m) m = t.at(i, j);
        sr += m;
    }
    for (int64_t i = 0; i < t.r; ++i) {
        S m = t.at(i, 0);
        for (int64_t j = 1; j < t.c; ++j)
            if (t.at(i, j) > m) m = t.at(i, j);
        sc += m;
    }
    const S mr = max_of(R), mc = max_of(C);
    if (which == 0) return (sr - mr) / (n - mr);
    if (which == 1) return (sc - mc) / (n - mc);
    return (sr + sc - mr - mc) / (2.0 * n - mr - mc);
}

// Goodman-Kruskal tau with the row (0) or column (1) variable predicted.
template <class S>
S gk_tau(const Table<S> &t, int which) {
    const auto R = t.rows(), C = t.cols();
    const S n = t.total();
    const auto &cond = which == 0 ? C : R;  // the given variable
    const auto &pred = which == 0 ? R : C;
    S a = 0.0, b = 0.0;
    for (int64_t i = 0; i < t.r; ++i)
        for (int64_t j = 0; j < t.c; ++j) {
            const S x = t.at(i, j);
            a += x * x / cond[static_cast<size_t>(which == 0 ? j : i)];
        }
    for (const S &x : pred) b += x * x;
    // (sum p_ij^2 / p_given - sum p_pred^2) / (1 - sum p_pred^2), in counts.
    return (a / n - b / (n * n)) / (1.0 - b / (n * n));
}

// Uncertainty coefficient: row (0) or column (1) predicted, or symmetric (2).
template <class S>
S uncertainty(const Table<S> &t, int which) {
    const auto R = t.rows(), C = t.cols();
    const S n = t.total();
    // Entropies in counts: H = log n - sum x log x / n.
    auto H = [&](const std::vector<S> &v) {
        S s = 0.0;
        for (const S &x : v) s += xlogx(x);
        return log(n) - s / n;
    };
    const S hr = H(R), hc = H(C), hrc = H(t.p);
    const S info = hr + hc - hrc;
    if (which == 0) return info / hr;
    if (which == 1) return info / hc;
    return 2.0 * info / (hr + hc);
}

// Cohen's kappa (weighted: Cicchetti-Allison weights 1 - |i - j| / (k - 1)).
template <class S>
S kappa(const Table<S> &t, bool weighted) {
    const int64_t k = t.r;
    const auto R = t.rows(), C = t.cols();
    const S n = t.total();
    S po = 0.0, pe = 0.0;
    for (int64_t i = 0; i < k; ++i)
        for (int64_t j = 0; j < k; ++j) {
            const double w = weighted ? 1.0 - std::fabs(static_cast<double>(i - j)) / static_cast<double>(k - 1)
                                      : (i == j ? 1.0 : 0.0);
            if (w == 0) continue;
            po += w * t.at(i, j);
            pe += w * R[static_cast<size_t>(i)] * C[static_cast<size_t>(j)];
        }
    po = po / n;
    pe = pe / (n * n);
    return (po - pe) / (1.0 - pe);
}

template <class S>
S odds_ratio(const Table<S> &t) {
    return t.at(0, 0) * t.at(1, 1) / (t.at(0, 1) * t.at(1, 0));
}

constexpr int kMeasures = 23;

// Measure m of the table (NaN where it does not apply to this shape).
template <class S>
S measure(const Table<S> &t, int m) {
    const bool square = t.r == t.c, two = t.r == 2 && t.c == 2;
    switch (m) {
    case 0: case 1: case 2: case 3: case 4: case 5: {
        S pq, ppq, wr, wc;
        pairs(t, pq, ppq, wr, wc);
        const S n = t.total();
        const double mm = static_cast<double>(std::min(t.r, t.c));
        switch (m) {
        case 0: return pq / ppq;
        case 1: return pq / sqrt(wr * wc);
        case 2: return mm * pq / (n * n * (mm - 1));
        case 3: return pq / wc;  // rows predicted: ties on the columns
        case 4: return pq / wr;
        default: return 2.0 * pq / (wr + wc);
        }
    }
    case 6: return score_correlation(t, false);
    case 7: return score_correlation(t, true);
    case 8: case 9: case 10: return lambda(t, m - 8);
    case 11: case 12: return gk_tau(t, m - 11);
    case 13: case 14: case 15: return uncertainty(t, m - 13);
    case 16: case 17: return square ? kappa(t, m == 17) : S(kNaN);
    case 20: return two ? odds_ratio(t) : S(kNaN);
    case 21: case 22: {
        if (!two) return S(kNaN);
        const S o = m == 21 ? odds_ratio(t) : sqrt(odds_ratio(t));
        return (o - 1.0) / (o + 1.0);
    }
    }
    return S(kNaN);
}

double two_sided_normal(double z) {
    if (!std::isfinite(z)) return kNaN;
    return 2 * boost::math::cdf(boost::math::complement(boost::math::normal(), std::fabs(z)));
}

// Standard error under independence.
double ase0(const Table<double> &t, int m) {
    const double n = t.total();
    const auto R = t.rows(), C = t.cols();
    if (m <= 5) {
        std::vector<double> A, D;
        concordance(t, A, D);
        double pq, ppq, wr, wc;
        pairs(t, pq, ppq, wr, wc);
        Sum s;
        for (size_t k = 0; k < t.p.size(); ++k) s.add(t.p[k] * (A[k] - D[k]) * (A[k] - D[k]));
        const double root = std::sqrt(std::max(0.0, s.value() - pq * pq / n));
        const double mm = static_cast<double>(std::min(t.r, t.c));
        switch (m) {
        case 0: return 2 * root / ppq;
        case 1: return 2 * root / std::sqrt(wr * wc);
        case 2: return 2 * mm * root / ((mm - 1) * n * n);
        case 3: return 2 * root / wc;
        case 4: return 2 * root / wr;
        default: return 4 * root / (wr + wc);
        }
    }
    if ((m == 16 || m == 17) && t.r == t.c) {
        const int64_t k = t.r;
        std::vector<double> pr(R.size()), pc(C.size());
        for (size_t i = 0; i < R.size(); ++i) pr[i] = R[i] / n, pc[i] = C[i] / n;
        auto w = [&](int64_t i, int64_t j) {
            return m == 17 ? 1.0 - std::fabs(static_cast<double>(i - j)) / static_cast<double>(k - 1) : (i == j ? 1.0 : 0.0);
        };
        double pe = 0;
        std::vector<double> wi(static_cast<size_t>(k), 0.0), wj(static_cast<size_t>(k), 0.0);
        for (int64_t i = 0; i < k; ++i)
            for (int64_t j = 0; j < k; ++j) {
                pe += w(i, j) * pr[static_cast<size_t>(i)] * pc[static_cast<size_t>(j)];
                wi[static_cast<size_t>(i)] += pc[static_cast<size_t>(j)] * w(i, j);
                wj[static_cast<size_t>(j)] += pr[static_cast<size_t>(i)] * w(i, j);
            }
        Sum s;
        for (int64_t i = 0; i < k; ++i)
            for (int64_t j = 0; j < k; ++j) {
                const double e = w(i, j) - (wi[static_cast<size_t>(i)] + wj[static_cast<size_t>(j)]);
                s.add(pr[static_cast<size_t>(i)] * pc[static_cast<size_t>(j)] * e * e);
            }
        return std::sqrt(std::max(0.0, s.value() - pe * pe)) / ((1 - pe) * std::sqrt(n));
    }
    // At R C / N both correlations have the gradient (x - mx)(y - my) / sqrt(sxx syy).
    if (m == 6 || m == 7) return 1 / std::sqrt(n);
    // Lambda keeps its modal row and column near R C / N; tau and the
    // uncertainty coefficients are quadratic in the departure from it.
    if (m >= 8 && m <= 15) return 0;
    if (m >= 20 && m <= 22 && t.r == 2 && t.c == 2) {
        // The odds ratio is 1 there with gradient (1/E11 - 1/E12 - 1/E21 + 1/E22);
        // Q and Y change by 1/2 and 1/4 of it.
        Sum s;
        for (int64_t i = 0; i < 2; ++i)
            for (int64_t j = 0; j < 2; ++j) s.add(n / (R[static_cast<size_t>(i)] * C[static_cast<size_t>(j)]));
        return std::sqrt(s.value()) / (m == 20 ? 1.0 : m == 21 ? 2.0 : 4.0);
    }
    return kNaN;
}

// Symmetry test of a square table (McNemar's for 2 x 2): statistic, df.
void symmetry(const Table<double> &t, double &stat, int64_t &df) {
    Sum s;
    df = 0;
    for (int64_t i = 0; i < t.r; ++i)
        for (int64_t j = i + 1; j < t.c; ++j) {
            const double a = t.at(i, j), b = t.at(j, i);
            if (a + b > 0) {
                s.add((a - b) * (a - b) / (a + b));
                ++df;
            }
        }
    stat = s.value();
}

// g2: the likelihood-ratio statistic of the table.
void measures(const Table<double> &t, double g2, double *out) {
    const double n = t.total();
    const double df = static_cast<double>((t.r - 1) * (t.c - 1));
    auto chi2_p = [&](double x) { return boost::math::cdf(boost::math::complement(boost::math::chi_squared(df), x)); };
    for (int m = 0; m < kMeasures; ++m) {
        double *row = out + 5 * m;
        for (int k = 0; k < 5; ++k) row[k] = kNaN;
        if (m == 18 || m == 19) {
            if (t.r != t.c || (m == 18 && t.r != 2)) continue;
            double stat;
            int64_t df;
            symmetry(t, stat, df);
            if (df == 0) continue;
            row[0] = stat;
            row[4] = boost::math::cdf(boost::math::complement(boost::math::chi_squared(static_cast<double>(df)), stat));
            if (t.r == 2) {
                // The difference of the off-diagonal proportions: its standard
                // error, that under symmetry, and their ratio (the signed root
                // of the statistic).
                const double d = (t.at(0, 1) - t.at(1, 0)) / n, s = (t.at(0, 1) + t.at(1, 0)) / n;
                row[1] = std::sqrt(std::max(0.0, s - d * d) / n);
                row[2] = std::sqrt(s / n);
                row[3] = d / row[2];
            }
            continue;
        }
        const double v = measure(t, m);
        if (!std::isfinite(v)) continue;
        row[0] = v;
        // Delta method with the exact gradient, one cell at a time.
        Table<Dual> d{t.r, t.c, std::vector<Dual>(t.p.begin(), t.p.end())};
        Sum s1, s2;
        for (size_t k = 0; k < t.p.size(); ++k) {
            d.p[k].d = 1;
            const double g = measure(d, m).d;
            d.p[k].d = 0;
            s1.add(t.p[k] * g);
            s2.add(t.p[k] * g * g);
        }
        // In counts: var = (sum n g^2 - (sum n g)^2 / n) / n, g = df/dn_k.
        const double var = (s2.value() - s1.value() * s1.value() / n);
        row[1] = var >= 0 ? std::sqrt(var) : kNaN;
        const double a0 = ase0(t, m);
        row[2] = a0;
        if (a0 > 0) {
            const double z = (m == 20 ? v - 1 : v) / a0;  // the odds ratio's null value is 1
            row[3] = z;
            row[4] = two_sided_normal(z);
        } else if (m == 11 || m == 12) {
            const double k = static_cast<double>(m == 11 ? t.r : t.c);  // categories predicted
            row[4] = chi2_p((n - 1) * (k - 1) * v);
        } else if (m >= 13 && m <= 15) {
            row[4] = chi2_p(g2);
        }
    }
}

const OptionRule kOptions[] = {
    {NUMLIB_STAT_CHI_SQUARED, "aaa"}, {NUMLIB_STAT_LR_CHI_SQUARED, "aaa"}, {NUMLIB_STAT_EXPECTED, "a"},
    {NUMLIB_STAT_CHI_SQ_CONTRIB, "a"}, {NUMLIB_STAT_CHI_SQ_STATS, "a"},  {NUMLIB_STAT_ASSOCIATION, "a"},
};

template <class T>
void put(void *p, double v) {
    *static_cast<T *>(p) = static_cast<T>(v);
}

template <class T>
T contingency_table(const char *entry, int64_t r, int64_t c, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 3, std::nullopt, ap, kOptions);
    if (r < 2 || c < 2)
        terminal(kHalf, NUMLIB_STAT_DIM_OF_TABLE_GT_1, "The table has %lld rows and %lld columns; each must be at least 2.",
                 static_cast<long long>(r), static_cast<long long>(c));
    if (!x) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The table is a null pointer.");
    for (const Option &o : opts)
        for (int i = 0; i < o.n; ++i) address(o, i, "output");
    Table<double> t{r, c, std::vector<double>(static_cast<size_t>(r * c))};
    for (int64_t k = 0; k < r * c; ++k) {
        const double v = static_cast<double>(x[k]);
        if (!(v >= 0) || !std::isfinite(v))
            terminal(kHalf, NUMLIB_STAT_TABLE_VALUES_GT_0, "Table element %lld is %g; counts must be finite and nonnegative.",
                     static_cast<long long>(k), v);
        t.p[static_cast<size_t>(k)] = v;
    }
    const auto R = t.rows(), C = t.cols();
    const double n = t.total();
    for (double v : R)
        if (!(v > 0)) terminal(kHalf, NUMLIB_STAT_MARG_TOTAL_NEAR_ZERO, "A row of the table sums to 0.");
    for (double v : C)
        if (!(v > 0)) terminal(kHalf, NUMLIB_STAT_MARG_TOTAL_NEAR_ZERO, "A column of the table sums to 0.");
    const size_t rc = static_cast<size_t>(r * c);
    std::vector<double> E(rc), contrib(rc);
    Sum chi, g2;
    for (int64_t i = 0; i < r; ++i)
        for (int64_t j = 0; j < c; ++j) {
            const size_t k = static_cast<size_t>(i * c + j);
            E[k] = R[static_cast<size_t>(i)] * C[static_cast<size_t>(j)] / n;
            const double o = t.p[k];
            contrib[k] = (o - E[k]) * (o - E[k]) / E[k];
            chi.add(contrib[k]);
            if (o > 0) g2.add(2 * o * std::log(o / E[k]));
        }
    const int64_t df = (r - 1) * (c - 1);
    const boost::math::chi_squared dist(static_cast<double>(df));
    const double x2 = chi.value(), lr = std::max(0.0, g2.value());
    const double p = boost::math::cdf(boost::math::complement(dist, x2));
    // The table with its margins: row sums in the last column, column sums in
    // the last row, the total in the corner.
    auto bordered = [&](const std::vector<double> &v, void *out) {
        T *o = static_cast<T *>(out);
        std::vector<Sum> cs(static_cast<size_t>(c));
        Sum all;
        for (int64_t i = 0; i < r; ++i) {
            Sum rs;
            for (int64_t j = 0; j < c; ++j) {
                const double e = v[static_cast<size_t>(i * c + j)];
                o[i * (c + 1) + j] = static_cast<T>(e);
                rs.add(e);
                cs[static_cast<size_t>(j)].add(e);
                all.add(e);
            }
            o[i * (c + 1) + c] = static_cast<T>(rs.value());
        }
        for (int64_t j = 0; j < c; ++j) o[r * (c + 1) + j] = static_cast<T>(cs[static_cast<size_t>(j)].value());
        o[r * (c + 1) + c] = static_cast<T>(all.value());
    };
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_STAT_CHI_SQUARED:
        case NUMLIB_STAT_LR_CHI_SQUARED: {
            const double s = o.code == NUMLIB_STAT_CHI_SQUARED ? x2 : lr;
            *static_cast<int64_t *>(o.v[0].a) = df;
            put<T>(o.v[1].a, s);
            put<T>(o.v[2].a, boost::math::cdf(boost::math::complement(dist, s)));
            break;
        }
        case NUMLIB_STAT_EXPECTED: bordered(E, o.v[0].a); break;
        case NUMLIB_STAT_CHI_SQ_CONTRIB: bordered(contrib, o.v[0].a); break;
        case NUMLIB_STAT_CHI_SQ_STATS: {
            const double mm = static_cast<double>(std::min(r, c));
            double s[5] = {std::sqrt(x2 / n), std::sqrt(x2 / (x2 + n)), std::sqrt(x2 / (n * (mm - 1))), kNaN, kNaN};
            if (r == 2 && c == 2) {
                Sum y;
                for (size_t k = 0; k < 4; ++k) {
                    const double dev = std::fabs(t.p[k] - E[k]);
                    const double a = dev - std::min(0.5, dev);
                    y.add(a * a / E[k]);
                }
                s[3] = y.value();
                s[4] = boost::math::cdf(boost::math::complement(boost::math::chi_squared(1), s[3]));
            }
            for (int k = 0; k < 5; ++k) put<T>(static_cast<T *>(o.v[0].a) + k, s[k]);
            break;
        }
        case NUMLIB_STAT_ASSOCIATION: {
            double m[kMeasures * 5];
            measures(t, lr, m);
            for (int k = 0; k < kMeasures * 5; ++k) put<T>(static_cast<T *>(o.v[0].a) + k, m[k]);
            break;
        }
        }
    }
    return static_cast<T>(p);
}

}  // namespace

}  // namespace numlib

NUMLIB_VARIADIC_ENTRY_NAN(Stat, float, imsls_f_contingency_table, (int64_t r, int64_t c, float *x, ...), x,
                          numlib::contingency_table<float>("imsls_f_contingency_table", r, c, x, ap))

NUMLIB_VARIADIC_ENTRY_NAN(Stat, double, imsls_d_contingency_table, (int64_t r, int64_t c, double *x, ...), x,
                          numlib::contingency_table<double>("imsls_d_contingency_table", r, c, x, ap))
