// Exact tests on two-way tables of counts, conditional on both margins.
// Enumeration lists every table with the observed margins cell by cell;
// the network algorithm (Mehta and Patel 1983, 1986) fills one column per
// stage, keeps the remaining row totals (sorted) as the node, merges paths
// that reach a node with the same past, and decides whole sub-networks from
// the exact shortest and longest remaining paths; optionally a sub-table
// meeting Cochran's conditions is summed by the chi-squared approximation.
// A table counts when its probability is at most the observed one's times
// 1 + 1e-7. Work is in ln terms: S(T) = sum ln x_ij!, P(T) = exp(K - S(T)).
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include <pthread.h>

#include <boost/math/special_functions/gamma.hpp>

#include <numlib/exact.h>
#include <numlib/statistics.h>

#include "errors.hpp"
#include "options.hpp"
#include "stat_common.hpp"

namespace numlib {

namespace {

constexpr Half kHalf = Half::Stat;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRelTol = 1e-7;

using stat::address;
using stat::Sum;

// ln k! from a table (lgamma beyond it).
class LogFact {
public:
    // Sums of logarithms, restarted from lgamma every 32 entries.
    explicit LogFact(int64_t n) : t_(static_cast<size_t>(std::min<int64_t>(n, 1 << 20) + 1)) {
        for (size_t k = 0; k < t_.size(); ++k)
            t_[k] = k % 32 == 0 ? std::lgamma(static_cast<double>(k) + 1) : t_[k - 1] + std::log(static_cast<double>(k));
    }
    double operator()(int64_t k) const {
        return static_cast<size_t>(k) < t_.size() ? t_[static_cast<size_t>(k)] : std::lgamma(static_cast<double>(k) + 1);
    }

private:
    std::vector<double> t_;
};

// The observed table without its empty rows and columns, with its margins.
struct Counts {
    std::vector<int64_t> rows, cols, x;
    int64_t n = 0;
};

template <class T>
Counts read_table(int64_t r, int64_t c, const T *t) {
    if (r < 2 || c < 2)
        terminal(kHalf, NUMLIB_STAT_DIM_OF_TABLE_GT_1, "The table has %lld rows and %lld columns; each must be at least 2.",
                 static_cast<long long>(r), static_cast<long long>(c));
    int64_t rc = 0;
    if (__builtin_mul_overflow(r, c, &rc) || rc > INT32_MAX)
        terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE, "The table has %lld rows and %lld columns; too many cells.",
                 static_cast<long long>(r), static_cast<long long>(c));
    if (!t) terminal(kHalf, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The table is a null pointer.");
    std::vector<int64_t> all(static_cast<size_t>(rc)), R(static_cast<size_t>(r)), C(static_cast<size_t>(c));
    int64_t n = 0;
    for (int64_t k = 0; k < rc; ++k) {
        const double v = static_cast<double>(t[k]);
        if (!(v >= 0) || !std::isfinite(v))
            terminal(kHalf, NUMLIB_STAT_INVALID_DATA_9,
                     "Table element %lld is %g; counts must be finite and nonnegative.", static_cast<long long>(k), v);
        if (v != std::floor(v) || v > INT32_MAX - static_cast<double>(n))
            terminal(kHalf, NUMLIB_STAT_INVALID_DATA_10,
                     "Table element %lld is %g; counts must be whole and total at most 2147483647.",
                     static_cast<long long>(k), v);
        const int64_t x = static_cast<int64_t>(v);
        all[static_cast<size_t>(k)] = x;
        R[static_cast<size_t>(k / c)] += x;
        C[static_cast<size_t>(k % c)] += x;
        n += x;
    }
    if (n == 0) terminal(kHalf, NUMLIB_STAT_NO_COUNTS_IN_TABLE, "Every count of the table is 0.");
    Counts out;
    out.n = n;
    for (int64_t j = 0; j < c; ++j)
        if (C[static_cast<size_t>(j)] > 0) out.cols.push_back(C[static_cast<size_t>(j)]);
    for (int64_t i = 0; i < r; ++i) {
        if (R[static_cast<size_t>(i)] == 0) continue;
        out.rows.push_back(R[static_cast<size_t>(i)]);
        for (int64_t j = 0; j < c; ++j)
            if (C[static_cast<size_t>(j)] > 0) out.x.push_back(all[static_cast<size_t>(i * c + j)]);
    }
    return out;
}

// K = sum ln r_i! + sum ln c_j! - ln n!, and S of the observed table.
struct Base {
    double K = 0, s_obs = 0;
};

Base base(const Counts &t, const LogFact &lf) {
    Sum k, s;
    for (int64_t v : t.rows) k.add(lf(v));
    for (int64_t v : t.cols) k.add(lf(v));
    k.add(-lf(t.n));
    for (int64_t v : t.x) s.add(lf(v));
    return {k.value(), s.value()};
}

// Pearson's chi-squared of a table with the margins of t.
double pearson(const Counts &t, const std::vector<int64_t> &x) {
    double q = 0;
    const size_t c = t.cols.size();
    for (size_t k = 0; k < x.size(); ++k) {
        const double v = static_cast<double>(x[k]);
        q += v * v / (static_cast<double>(t.rows[k / c]) * static_cast<double>(t.cols[k % c]));
    }
    return static_cast<double>(t.n) * (q - 1);
}

// ---- enumeration ----

class Enumerator {
public:
    Enumerator(const Counts &t, const LogFact &lf, const Base &b)
        : t_(t), lf_(lf), K_(b.K), r_(t.rows.size()), c_(t.cols.size()), rem_(t.rows),
          suf_(c_, std::vector<int64_t>(r_)), w_(r_ * c_) {
        thr_ = b.s_obs - std::log1p(kRelTol);
        const double chi = pearson(t, t.x);
        chi_thr_ = chi - kRelTol * std::max(chi, 1.0);
        for (size_t i = 0; i < r_; ++i)
            for (size_t j = 0; j < c_; ++j)
                w_[i * c_ + j] = 1.0 / (static_cast<double>(t.rows[i]) * static_cast<double>(t.cols[j]));
    }
    void run() { column(0, 0.0, 0.0); }
    double p_value() const { return p_.value(); }
    double p_chi() const { return pchi_.value(); }

private:
    void column(size_t j, double s, double q) {
        if (j + 1 == c_) {
            for (size_t i = 0; i < r_; ++i) {
                const double x = static_cast<double>(rem_[i]);
                s += lf_(rem_[i]);
                q += x * x * w_[i * c_ + j];
            }
            const double p = std::exp(K_ - s);
            if (s >= thr_) p_.add(p);
            if (static_cast<double>(t_.n) * (q - 1) >= chi_thr_) pchi_.add(p);
            return;
        }
        std::vector<int64_t> &suf = suf_[j];
        int64_t below = 0;
        for (size_t i = r_; i-- > 0;) {
            suf[i] = below;
            below += rem_[i];
        }
        cell(j, 0, t_.cols[j], s, q);
    }
    void cell(size_t j, size_t i, int64_t left, double s, double q) {
        if (i + 1 == r_) {
            rem_[i] -= left;
            const double x = static_cast<double>(left);
            column(j + 1, s + lf_(left), q + x * x * w_[i * c_ + j]);
            rem_[i] += left;
            return;
        }
        const int64_t lo = std::max<int64_t>(0, left - suf_[j][i]), hi = std::min(rem_[i], left);
        for (int64_t x = lo; x <= hi; ++x) {
            rem_[i] -= x;
            const double xd = static_cast<double>(x);
            cell(j, i + 1, left - x, s + lf_(x), q + xd * xd * w_[i * c_ + j]);
            rem_[i] += x;
        }
    }

    const Counts &t_;
    const LogFact &lf_;
    double K_, thr_ = 0, chi_thr_ = 0;
    size_t r_, c_;
    std::vector<int64_t> rem_;
    std::vector<std::vector<int64_t>> suf_;
    std::vector<double> w_;
    Sum p_, pchi_;
};

// ---- network ----

// A workspace limit met; `code` names which.
struct Workspace {
    int64_t code;
    const char *what;
};

struct Limits {
    int64_t keys;        // nodes of a stage, and bound entries of a stage
    int64_t node_pasts;  // distinct pasts on one node
    int64_t pasts;       // pasts of a stage
};

struct Cochran {
    double expect, percent, emin;
};

// Node keys: the remaining row totals in decreasing order, packed in one
// integer when they fit, else as bytes.
struct PackedCodec {
    uint64_t base;
    uint64_t encode(const std::vector<int32_t> &d) const {
        uint64_t k = 0;
        for (size_t i = d.size(); i-- > 0;) k = k * base + static_cast<uint64_t>(d[i]);
        return k;
    }
    void decode(uint64_t k, std::vector<int32_t> &d) const {
        for (int32_t &v : d) {
            v = static_cast<int32_t>(k % base);
            k /= base;
        }
    }
};
struct BytesCodec {
    std::string encode(const std::vector<int32_t> &d) const {
        return std::string(reinterpret_cast<const char *>(d.data()), d.size() * sizeof(int32_t));
    }
    void decode(const std::string &k, std::vector<int32_t> &d) const { std::memcpy(d.data(), k.data(), k.size()); }
};

template <class Key, class Codec>
class Network {
public:
    Network(const std::vector<int64_t> &rows, const std::vector<int64_t> &cols, const LogFact &lf, const Base &b,
            const Limits &lim, const Cochran &ch, Codec codec)
        : lf_(lf), K_(b.K), lim_(lim), ch_(ch), codec_(codec), rows0_(rows), cols_(cols) {
        r_ = rows0_.size();
        c_ = cols_.size();
        thr_ = b.s_obs - std::log1p(kRelTol);
        lf_cols_.assign(c_ + 1, 0.0);
        n_left_.assign(c_ + 1, 0);
        for (size_t j = c_; j-- > 0;) {
            lf_cols_[j] = lf_cols_[j + 1] + lf_(cols_[j]);
            n_left_[j] = n_left_[j + 1] + cols_[j];
        }
        bounds_.resize(c_);
        m_.assign(c_ + 1, std::vector<int32_t>(r_));
        d_.assign(c_ + 1, std::vector<int32_t>(r_));
        x_.assign(c_ + 1, std::vector<int32_t>(r_));
        suf_.assign(c_ + 1, std::vector<int64_t>(r_));
        hybrid_ = ch.expect > 0 && ch.expect < DBL_MAX;
        // Pasts are merged on a grid fine enough to keep 1e-9 of the value.
        scale_ = std::min(1e9, 4e18 / (lf_(n_left_[0]) + 1));
    }

    double run() {
        std::vector<int32_t> m(rows0_.begin(), rows0_.end());
        const Key root = codec_.encode(m);
        Stage cur;
        cur.add(root, 0.0, 1.0, scale_, lim_);
        for (size_t k = 0; k + 1 < c_ && !cur.keys.empty(); ++k) {
            Stage next;
            for (size_t id = 0; id < cur.keys.size(); ++id) expand(k, cur.keys[id], cur.pasts[id], next);
            cur = std::move(next);
        }
        return p_.value();
    }

private:
    struct Bound {
        double lo, hi;  // least and greatest S of a completion
        bool cochran;   // the sub-table meets Cochran's conditions
    };
    struct Past {
        double past, mult;
    };
    struct PastKey {
        int32_t node;
        int64_t grid;
        bool operator==(const PastKey &o) const { return node == o.node && grid == o.grid; }
    };
    struct PastHash {
        size_t operator()(const PastKey &k) const {
            return std::hash<int64_t>()(k.grid * 1000003 + k.node);
        }
    };
    // The open paths of a stage: nodes with their distinct pasts.
    struct Stage {
        std::unordered_map<Key, int32_t> ids;
        std::vector<Key> keys;
        std::vector<std::vector<Past>> pasts;
        std::unordered_map<PastKey, size_t, PastHash> past_ids;
        int64_t n_pasts = 0;

        void add(const Key &key, double past, double mult, double scale, const Limits &lim) {
            auto it = ids.find(key);
            int32_t id;
            if (it == ids.end()) {
                if (static_cast<int64_t>(keys.size()) >= lim.keys)
                    throw Workspace{NUMLIB_STAT_HASH_TABLE_ERROR_1, "nodes of a stage"};
                id = static_cast<int32_t>(keys.size());
                ids.emplace(key, id);
                keys.push_back(key);
                pasts.emplace_back();
            } else {
                id = it->second;
            }
            const PastKey pk{id, std::llround(past * scale)};
            auto pit = past_ids.find(pk);
            std::vector<Past> &list = pasts[static_cast<size_t>(id)];
            if (pit != past_ids.end()) {
                list[pit->second].mult += mult;
                return;
            }
            if (static_cast<int64_t>(list.size()) >= lim.node_pasts)
                throw Workspace{NUMLIB_STAT_HASH_TABLE_ERROR_3, "pasts of a node"};
            if (n_pasts >= lim.pasts) throw Workspace{NUMLIB_STAT_STACK_ERROR, "pasts of a stage"};
            ++n_pasts;
            past_ids.emplace(pk, list.size());
            list.push_back({past, mult});
        }
    };

    // The key of the node m - x, sorted (the buffers of stage k).
    Key child(size_t k, const std::vector<int32_t> &m, const std::vector<int32_t> &x) {
        std::vector<int32_t> &d = d_[k];
        for (size_t i = 0; i < r_; ++i) {
            const int32_t v = m[i] - x[i];
            size_t j = i;
            for (; j > 0 && d[j - 1] < v; --j) d[j] = d[j - 1];
            d[j] = v;
        }
        return codec_.encode(d);
    }

    // Calls f(x, sum ln x_i!) for every filling x of column k under the row
    // totals m.
    template <class F>
    void fillings(size_t k, const std::vector<int32_t> &m, F &&f) {
        std::vector<int64_t> &suf = suf_[k];
        int64_t below = 0;
        for (size_t i = r_; i-- > 0;) {
            suf[i] = below;
            below += m[i];
        }
        fill(k, 0, cols_[k], 0.0, m, f);
    }
    template <class F>
    void fill(size_t k, size_t i, int64_t left, double s, const std::vector<int32_t> &m, F &f) {
        std::vector<int32_t> &x = x_[k];
        if (i + 1 == r_) {
            x[i] = static_cast<int32_t>(left);
            f(x, s + lf_(left));
            return;
        }
        const int64_t lo = std::max<int64_t>(0, left - suf_[k][i]), hi = std::min<int64_t>(m[i], left);
        for (int64_t v = lo; v <= hi; ++v) {
            x[i] = static_cast<int32_t>(v);
            fill(k, i + 1, left - v, s + lf_(v), m, f);
        }
    }

    // The last column is forced: its bounds need no table.
    Bound bound(size_t k, const Key &key) {
        if (k + 1 == c_) {
            std::vector<int32_t> &m = m_[k];
            codec_.decode(key, m);
            Bound b{0, 0, false};
            for (int32_t v : m) b.lo += lf_(v);
            b.hi = b.lo;
            return b;
        }
        auto &memo = bounds_[k];
        auto it = memo.find(key);
        if (it != memo.end()) return it->second;
        std::vector<int32_t> &m = m_[k];
        codec_.decode(key, m);
        Bound b{0, 0, false};
        {
            b.lo = std::numeric_limits<double>::infinity();
            b.hi = -b.lo;
            fillings(k, m, [&](const std::vector<int32_t> &x, double sx) {
                const Bound cb = bound(k + 1, child(k, m, x));
                b.lo = std::min(b.lo, sx + cb.lo);
                b.hi = std::max(b.hi, sx + cb.hi);
            });
            b.cochran = hybrid_ && cochran(k, m);
        }
        if (static_cast<int64_t>(memo.size()) >= lim_.keys)
            throw Workspace{NUMLIB_STAT_HASH_TABLE_ERROR_2, "bounds of a stage"};
        return memo.emplace(key, b).first->second;
    }

    // Cochran's conditions on the sub-table of rows m and columns k on.
    bool cochran(size_t k, const std::vector<int32_t> &m) const {
        const double n = static_cast<double>(n_left_[k]);
        int64_t cells = 0, big = 0;
        for (int32_t v : m) {
            if (v == 0) continue;
            for (size_t j = k; j < c_; ++j) {
                const double e = static_cast<double>(v) * static_cast<double>(cols_[j]) / n;
                if (!(e >= ch_.emin)) return false;
                ++cells;
                if (e >= ch_.expect) ++big;
            }
        }
        return static_cast<double>(big) >= ch_.percent / 100 * static_cast<double>(cells);
    }

    // ln of the sum over completions of node m at stage k of prod 1/x!,
    // plus K: exp of it is the probability of reaching the node's
    // completions from a past of 0.
    double ln_mass(size_t k, const std::vector<int32_t> &m) const {
        double v = K_ + lf_(n_left_[k]) - lf_cols_[k];
        for (int32_t x : m) v -= lf_(x);
        return v;
    }

    // The share of a node's completions that count for a path needing S of
    // at least `need` from them: 1 when all do, else (the node meeting
    // Cochran's conditions) the chi-squared tail on the sub-table's degrees
    // of freedom at 2 ln(P(e) / P_need): P_need the sub-table probability
    // the path allows, P(e) the normal approximation's peak, Stirling's
    // value of the probability at the expected table,
    //   ln P(e) = -(df ln 2 pi + (c - 1) sum ln m_i + (r - 1) sum ln c_j
    //               - (r c - 1) ln N) / 2.
    static constexpr double kLn2Pi = 1.8378770664093454836;  // ln 2 pi
    double share(size_t k, const std::vector<int32_t> &m, const Bound &b, double need) const {
        if (b.lo >= need) return 1.0;
        int64_t rows_left = 0, cols_left = 0;
        double ln_rows = 0, ln_cols = 0;
        for (int32_t v : m)
            if (v > 0) {
                ++rows_left;
                ln_rows += std::log(static_cast<double>(v));
            }
        for (size_t j = k; j < c_; ++j)
            if (cols_[j] > 0) {
                ++cols_left;
                ln_cols += std::log(static_cast<double>(cols_[j]));
            }
        const int64_t df = (rows_left - 1) * (cols_left - 1);
        if (df <= 0) return 0.0;
        const double n = static_cast<double>(n_left_[k]);
        const double ln_peak = -0.5 * (static_cast<double>(df) * kLn2Pi +
                                       static_cast<double>(cols_left - 1) * ln_rows +
                                       static_cast<double>(rows_left - 1) * ln_cols -
                                       static_cast<double>(rows_left * cols_left - 1) * std::log(n));
        double ln_need = lf_cols_[k] - lf_(n_left_[k]) - need;
        for (int32_t v : m) ln_need += lf_(v);
        const double half = ln_peak - ln_need;
        return half > 0 ? boost::math::gamma_q(static_cast<double>(df) / 2, half) : 1.0;
    }

    // The open pasts of node `key` at stage k along every filling of column
    // k: paths the child decides are summed at once (a suffix of the sorted
    // pasts counts whole), the rest go to the next stage.
    void expand(size_t k, const Key &key, std::vector<Past> &pasts, Stage &next) {
        std::sort(pasts.begin(), pasts.end(), [](const Past &a, const Past &b) { return a.past < b.past; });
        const size_t n = pasts.size();
        const double p0 = pasts.front().past;
        std::vector<double> tail(n + 1, 0.0);  // sum of mult e^(p0 - past) from i on
        for (size_t i = n; i-- > 0;) tail[i] = tail[i + 1] + pasts[i].mult * std::exp(p0 - pasts[i].past);
        std::vector<int32_t> &m = m_[k];
        codec_.decode(key, m);
        fillings(k, m, [&](const std::vector<int32_t> &x, double sx) {
            const Key ck = child(k, m, x);
            const Bound cb = bound(k + 1, ck);
            auto first_at_least = [&](double v) {
                return static_cast<size_t>(std::lower_bound(pasts.begin(), pasts.end(), v,
                                                            [](const Past &a, double w) { return a.past < w; }) -
                                           pasts.begin());
            };
            const size_t open = first_at_least(thr_ - sx - cb.hi), all = first_at_least(thr_ - sx - cb.lo);
            if (open == n) return;
            std::vector<int32_t> &cm = m_[k + 1];
            codec_.decode(ck, cm);
            const double ln_m = ln_mass(k + 1, cm) - sx - p0;
            if (all < n) p_.add(tail[all] * std::exp(ln_m));
            for (size_t i = open; i < all; ++i) {
                const double past = pasts[i].past + sx;
                if (cb.cochran)
                    p_.add(pasts[i].mult * std::exp(ln_m + p0 - pasts[i].past) * share(k + 1, cm, cb, thr_ - past));
                else
                    next.add(ck, past, pasts[i].mult, scale_, lim_);
            }
        });
    }

    const LogFact &lf_;
    double K_, thr_ = 0, scale_ = 1;
    Limits lim_;
    Cochran ch_;
    Codec codec_;
    bool hybrid_ = false;
    std::vector<int64_t> rows0_, cols_, n_left_;
    std::vector<double> lf_cols_;
    size_t r_ = 0, c_ = 0;
    std::vector<std::unordered_map<Key, Bound>> bounds_;
    // Buffers of each stage: node, child, filling, suffix sums.
    std::vector<std::vector<int32_t>> m_, d_, x_;
    std::vector<std::vector<int64_t>> suf_;
    Sum p_;
};

// Fisher's p-value by the network: rows the shorter side, columns in
// increasing order.
double network_p(const Counts &t, const LogFact &lf, const Base &b, const Limits &lim, const Cochran &ch) {
    const bool tr = t.rows.size() > t.cols.size();
    std::vector<int64_t> rows = tr ? t.cols : t.rows, cols = tr ? t.rows : t.cols;
    std::sort(rows.begin(), rows.end(), std::greater<>());
    std::sort(cols.begin(), cols.end());
    const uint64_t base = static_cast<uint64_t>(rows.front()) + 1;
    long double span = 1;
    for (size_t i = 0; i < rows.size(); ++i) span *= static_cast<long double>(base);
    if (span < 9e18L) return Network<uint64_t, PackedCodec>(rows, cols, lf, b, lim, ch, PackedCodec{base}).run();
    return Network<std::string, BytesCodec>(rows, cols, lf, b, lim, ch, BytesCodec{}).run();
}

// Runs f on a thread whose stack holds `frames` recursion frames when the
// caller's might not (both methods recurse once per cell of a column and
// per column); its exception comes back to the caller.
template <class F>
void run_deep(uint64_t frames, F &&f) {
    constexpr uint64_t kFrame = 512, kDirect = 4u << 20;
    if (frames * kFrame <= kDirect) {
        f();
        return;
    }
    struct Job {
        F *f;
        std::exception_ptr e;
    } job{&f, nullptr};
    auto body = [](void *arg) -> void * {
        Job *j = static_cast<Job *>(arg);
        try {
            (*j->f)();
        } catch (...) {
            j->e = std::current_exception();
        }
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_t th;
    if (pthread_attr_init(&attr) != 0) throw std::bad_alloc();
    const bool ok = pthread_attr_setstacksize(&attr, static_cast<size_t>(frames * kFrame + kDirect)) == 0 &&
                    pthread_create(&th, &attr, body, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) throw std::bad_alloc();
    pthread_join(th, nullptr);
    if (job.e) std::rethrow_exception(job.e);
}

// ---- entries ----

template <class T>
void put(void *p, double v) {
    if (p) *static_cast<T *>(p) = static_cast<T>(v);
}

const OptionRule kEnumOptions[] = {
    {NUMLIB_EXACT_PROB_TABLE, "a"}, {NUMLIB_EXACT_P_VALUE, "a"}, {NUMLIB_EXACT_P_CHI_SQUARED, "a"}};
const OptionRule kNetworkOptions[] = {{NUMLIB_EXACT_PROB_TABLE, "a"},
                                      {NUMLIB_EXACT_P_VALUE, "a"},
                                      {NUMLIB_EXACT_WORKSPACE, "iiia"},
                                      {NUMLIB_EXACT_COCHRAN, "ddd"},
                                      {NUMLIB_EXACT_NO_APPROXIMATION, ""}};

// The probability outputs of the list, NaN until computed.
struct Outputs {
    void *table = nullptr, *p = nullptr, *chi = nullptr;
};

template <class T>
Outputs outputs(const OptionList &opts) {
    Outputs o;
    for (const Option &op : opts) {
        if (op.code == NUMLIB_EXACT_PROB_TABLE) o.table = address(op, 0, "probability of the table");
        if (op.code == NUMLIB_EXACT_P_VALUE) o.p = address(op, 0, "p-value");
        if (op.code == NUMLIB_EXACT_P_CHI_SQUARED) o.chi = address(op, 0, "chi-squared p-value");
    }
    put<T>(o.table, kNaN);
    put<T>(o.p, kNaN);
    put<T>(o.chi, kNaN);
    return o;
}

double clamp01(double p) { return std::min(1.0, std::max(0.0, p)); }

template <class T>
T exact_enumeration(const char *entry, int64_t r, int64_t c, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 3, std::nullopt, ap, kEnumOptions);
    const Outputs o = outputs<T>(opts);
    const Counts t = read_table(r, c, x);
    const LogFact lf(t.n);
    const Base b = base(t, lf);
    double p = 1, pchi = 1, p_table = 1;
    if (t.rows.size() > 1 && t.cols.size() > 1) {
        p_table = std::exp(b.K - b.s_obs);
        Enumerator e(t, lf, b);
        const uint64_t r_ = t.rows.size(), c_ = t.cols.size();
        run_deep(r_ * c_ + 16, [&] { e.run(); });
        p = clamp01(e.p_value());
        pchi = clamp01(e.p_chi());
    }
    put<T>(o.table, p_table);
    put<T>(o.p, p);
    put<T>(o.chi, pchi);
    return static_cast<T>(p);
}

template <class T>
T exact_network(const char *entry, int64_t r, int64_t c, const T *x, va_list ap) {
    OptionList opts;
    opts.read(kHalf, entry, 3, std::nullopt, ap, kNetworkOptions);
    const Outputs o = outputs<T>(opts);
    int64_t f1 = 100, f2 = 3000, attempts = 10;
    int64_t *made = nullptr;
    Cochran ch{5, 80, 1};
    bool exact = false;
    for (const Option &op : opts) {
        if (op.code == NUMLIB_EXACT_WORKSPACE) {
            f1 = op.v[0].i;
            f2 = op.v[1].i;
            attempts = op.v[2].i;
            made = static_cast<int64_t *>(address(op, 3, "count of attempts"));
            *made = 0;
        } else if (op.code == NUMLIB_EXACT_COCHRAN) {
            ch = {op.v[0].d, op.v[1].d, op.v[2].d};
        } else if (op.code == NUMLIB_EXACT_NO_APPROXIMATION) {
            exact = true;
        }
    }
    if (exact) ch.expect = DBL_MAX;
    if (f1 < 1 || f2 < 1 || attempts < 1)
        terminal(kHalf, NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
                 "The workspace factors are %lld and %lld and the attempts %lld; each must be at least 1.",
                 static_cast<long long>(f1), static_cast<long long>(f2), static_cast<long long>(attempts));
    const Counts t = read_table(r, c, x);
    const LogFact lf(t.n);
    const Base b = base(t, lf);
    double p = 1, p_table = 1;
    if (t.rows.size() > 1 && t.cols.size() > 1) {
        p_table = std::exp(b.K - b.s_obs);
        Workspace last{0, nullptr};
        int64_t a = 0;
        bool done = false;
        while (!done && a < attempts) {
            ++a;
            const Limits lim{f1 * 1000, f2 * 10, f2 * 1000};
            try {
                const uint64_t r_ = t.rows.size(), c_ = t.cols.size();
                run_deep((r_ + 4) * (c_ + 4), [&] { p = clamp01(network_p(t, lf, b, lim, ch)); });
                done = true;
            } catch (const Workspace &w) {
                last = w;
                f1 = std::min<int64_t>(f1, INT64_MAX / 4000) * 2;
                f2 = std::min<int64_t>(f2, INT64_MAX / 4000) * 2;
            }
        }
        if (made) *made = a;
        if (!done) {
            if (attempts == 1)
                raise(kHalf, NUMLIB_FATAL, last.code, "The workspace is too small: the %s exceed their limit.", last.what);
            else
                raise(kHalf, NUMLIB_FATAL, NUMLIB_STAT_MAX_ATTEMPTS_EXCEEDED,
                      "The workspace was too small in all %lld attempts (last: the %s exceeded their limit).",
                      static_cast<long long>(attempts), last.what);
            return static_cast<T>(kNaN);
        }
    } else if (made) {
        *made = 1;
    }
    put<T>(o.table, p_table);
    put<T>(o.p, p);
    return static_cast<T>(p);
}

}  // namespace

}  // namespace numlib

#define NUMLIB_EXACT_ENTRY(NAME, T, FN)                                             \
    NUMLIB_VARIADIC_ENTRY_NAN(Stat, T, NAME, (int64_t r, int64_t c, T *x, ...), x, \
                              numlib::FN<T>(#NAME, r, c, x, ap))

NUMLIB_EXACT_ENTRY(imsls_f_exact_enumeration, float, exact_enumeration)
NUMLIB_EXACT_ENTRY(imsls_d_exact_enumeration, double, exact_enumeration)
NUMLIB_EXACT_ENTRY(imsls_f_exact_network, float, exact_network)
NUMLIB_EXACT_ENTRY(imsls_d_exact_network, double, exact_network)
