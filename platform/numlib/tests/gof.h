// Goodness-of-fit p-values for the random number tests: Kolmogorov-Smirnov
// against a distribution function, chi-squared over integer cells.
#pragma once

#include <numlib/sfuncs.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

inline double ks_pvalue(std::vector<double> x, const std::function<double(double)>& cdf) {
    std::sort(x.begin(), x.end());
    const double n = static_cast<double>(x.size());
    double d = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        const double f = cdf(x[i]);
        d = std::max({d, f - static_cast<double>(i) / n, static_cast<double>(i + 1) / n - f});
    }
    const double lambda = (std::sqrt(n) + 0.12 + 0.11 / std::sqrt(n)) * d;
    double p = 0;
    for (int j = 1; j <= 100; ++j) p += 2 * ((j % 2) ? 1 : -1) * std::exp(-2.0 * j * j * lambda * lambda);
    return std::clamp(p, 0.0, 1.0);
}

// χ² over the support from lo, cells of expected count >= 20 (the tails
// lumped), pmf from the cdf.
inline double chi2_pvalue(const std::vector<int64_t>& x, const std::function<double(int64_t)>& cdf, int64_t lo) {
    const double n = static_cast<double>(x.size());
    std::vector<int64_t> edges;  // cell c holds values in (edges[c-1], edges[c]]
    double prev = 0;
    int64_t k = lo;
    for (;; ++k) {
        const double f = cdf(k);
        if ((f - prev) * n >= 20 && (1 - f) * n >= 20) {
            edges.push_back(k);
            prev = f;
        }
        if ((1 - f) * n < 20 || k > lo + 100000) break;
    }
    if (!edges.empty()) edges.pop_back();  // the last cell takes the tail
    std::vector<double> obs(edges.size() + 1, 0), expct(edges.size() + 1, 0);
    for (int64_t v : x) {
        const size_t c = static_cast<size_t>(std::lower_bound(edges.begin(), edges.end(), v) - edges.begin());
        obs[c] += 1;
    }
    double before = 0;
    for (size_t c = 0; c < edges.size(); ++c) {
        const double f = cdf(edges[c]);
        expct[c] = (f - before) * n;
        before = f;
    }
    expct.back() = (1 - before) * n;
    double chi = 0;
    for (size_t c = 0; c < obs.size(); ++c) chi += (obs[c] - expct[c]) * (obs[c] - expct[c]) / expct[c];
    const double df = static_cast<double>(obs.size()) - 1;
    return df < 1 ? 1.0 : 1 - imsls_d_chi_squared_cdf(chi, df);
}
