// The data layout of the within-group covariance entries (option 20443):
// the columns of the group number, the frequency and the weight, and the
// variable columns. Every column is checked before a row is read.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "errors.hpp"

namespace numlib {

// The counts of rows, variables and groups: each at least 1.
inline void check_group_counts(Half h, int64_t nr, int64_t nv, int64_t ng) {
    if (nr < 1)
        terminal(h, NUMLIB_STAT_NOBS_LESS_THAN_ONE, "The number of rows is %lld; it must be at least 1.",
                 static_cast<long long>(nr));
    if (nv < 1)
        terminal(h, NUMLIB_STAT_NVAR_LT_1, "The number of variables is %lld; it must be at least 1.",
                 static_cast<long long>(nv));
    if (ng < 1)
        terminal(h, NUMLIB_STAT_BAD_N_GROUPS, "The number of groups is %lld; it must be at least 1.",
                 static_cast<long long>(ng));
}

struct GroupLayout {
    int64_t cols = 0, igrp = 0, ifrq = -1, iwt = -1;  // -1: no frequency or weight column
    const int64_t *ind = nullptr;                      // nv variable columns; null: 1 to nv
    std::vector<std::size_t> vc;                       // the variable columns, once checked
    bool bad_group = false, missing = false;           // rows left out so far, by cause

    // Checks every column against cols (WRONG_COLUMN_3) and fills vc.
    void check(Half h, std::size_t nv) {
        auto check_col = [&](int64_t c, bool may_be_absent, const char *what) {
            if ((may_be_absent && c == -1) || (c >= 0 && c < cols)) return;
            terminal(h, NUMLIB_STAT_WRONG_COLUMN_3, "The %s column is %lld; columns run from 0 to %lld.", what,
                     static_cast<long long>(c), static_cast<long long>(cols - 1));
        };
        check_col(igrp, false, "group");
        check_col(ifrq, true, "frequency");
        check_col(iwt, true, "weight");
        vc.resize(nv);
        for (std::size_t j = 0; j < nv; ++j) {
            const int64_t c = ind ? ind[j] : static_cast<int64_t>(j) + 1;
            check_col(c, false, "variable");
            vc[j] = static_cast<std::size_t>(c);
        }
    }

    // Row i: its group from 0 with its frequency f and weight w (negative
    // ones terminal), or -1 when it is left out: a NaN (with finite_only any
    // value not finite) or a group number that is not an integer 1 to ng.
    template <class T>
    int64_t read(Half h, const T *row, std::size_t i, int64_t ng, bool finite_only, double &f, double &w) {
        const double g = static_cast<double>(row[igrp]);
        f = ifrq >= 0 ? static_cast<double>(row[ifrq]) : 1;
        w = iwt >= 0 ? static_cast<double>(row[iwt]) : 1;
        if (f < 0) terminal(h, NUMLIB_STAT_NEGATIVE_FREQUENCY, "Row %zu has frequency %g; it must not be negative.", i, f);
        if (w < 0) terminal(h, NUMLIB_STAT_NEG_WEIGHT, "Row %zu has weight %g; it must not be negative.", i, w);
        auto bad = [&](double v) { return finite_only ? !std::isfinite(v) : std::isnan(v); };
        bool out = std::isnan(g) || bad(f) || bad(w);
        for (std::size_t j = 0; j < vc.size() && !out; ++j) out = bad(static_cast<double>(row[vc[j]]));
        if (out) {
            missing = true;
            return -1;
        }
        if (!(g >= 1 && g <= static_cast<double>(ng) && g == std::floor(g))) {
            bad_group = true;
            return -1;
        }
        return static_cast<int64_t>(g) - 1;
    }

    // The warnings for the rows left out.
    void warn(Half h, int64_t ng, const char *missing_text) const {
        if (bad_group)
            raise(h, NUMLIB_WARNING, NUMLIB_STAT_BAD_GROUP_1,
                  "Rows whose group number is not an integer from 1 to %lld were left out.", static_cast<long long>(ng));
        if (missing) raise(h, NUMLIB_WARNING, NUMLIB_STAT_ROW_OF_X_CONTAINED_NAN, "%s", missing_text);
    }
};

// Totals over the groups from their counts N (Σf) and weights W (Σf·w):
// the degrees of freedom N − G of the pooled matrix, G the groups with
// observations (none left: NO_DEG_FREEDOM).
inline double pooled_df(Half h, const std::vector<double> &N, const std::vector<double> &W, double &Ntot, double &Wtot,
                        std::size_t &groups_used) {
    Ntot = Wtot = 0;
    groups_used = 0;
    for (std::size_t g = 0; g < N.size(); ++g) {
        Ntot += N[g];
        Wtot += W[g];
        if (N[g] > 0) ++groups_used;
    }
    const double df = Ntot - static_cast<double>(groups_used);
    if (!(df > 0))
        terminal(h, NUMLIB_STAT_NO_DEG_FREEDOM, "%g observations in %zu groups leave no degrees of freedom.", Ntot,
                 groups_used);
    return df;
}

}  // namespace numlib
