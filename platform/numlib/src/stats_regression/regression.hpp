// The regression information record shared by the regression entries:
// layout, checks of a record handed back, and reading it in double.
#pragma once

#include <cstdint>
#include <vector>

#include "errors.hpp"

namespace numlib::reg {

constexpr int kHeaderWords = 18;
constexpr int64_t kHeaderBytes = kHeaderWords * 8;
constexpr int kArrays = 11;

// Header words.
enum Word : int { kRowsGiven = 0, kRowsUsed = 1, kQ = 2, kP = 3, kIntercept = 4, kRank = 5, kDfError = 6, kAddr = 7 };
// Arrays, in record order.
enum Array : int {
    kCoef = 0,   // p x q, p contiguous per dependent variable
    kSscp,       // q x q residual sums of squares and crossproducts
    kR,          // p x p upper triangular, by rows, in pivoted order
    kPerm,       // p: original index of each pivoted column (reals)
    kQty,        // p x q: first p rows of Q'y (weighted, centred), p contiguous per variable
    kXMean,      // k
    kXMin,       // k
    kXMax,       // k
    kYMean,      // q
    kYMin,       // q
    kYMax,       // q
};

struct Dims {
    int64_t q, p, icpt, k;
};

// Elements of each array and the total D (with the spare element); false on
// overflow.
bool layout(const Dims &d, int64_t count[kArrays], int64_t &total);

// A record read into double: dimensions, rank, df and the arrays.
struct Model {
    Dims d{};
    int64_t rows_given = 0, rows_used = 0, rank = 0;
    double df_error = 0;
    std::vector<double> a[kArrays];
    std::vector<int64_t> perm;  // pivoted position -> parameter index
    // (R11'R11)^-1 of the kept columns, in pivoted order (rank x rank, by rows).
    std::vector<double> rinv_gram() const;
    // Covariance of the coefficients of dependent variable r, p x p by rows
    // in parameter order; dropped parameters 0.
    std::vector<double> covariance(int64_t r) const;
};

// Checks a record handed to `entry` (header sizes, flag, rank, address words,
// permutation) and reads it; `dbl` is the entry's precision. Any fault is
// terminal STAT_BAD_STRUCTURE_INPUT_1.
Model read_record(Half half, const char *entry, const void *record, bool dbl);

// A polynomial fit's record read into double: t = scale x + offset, the
// orthogonal basis P_0 = 1, P_1 = t - a_0, P_{j+1} = (t - a_j) P_j - b_j P_{j-1}
// (a, b: d each, b_0 unused), the fit sum coef_j P_j, norm_j = sum w P_j^2.
struct PolyModel {
    int64_t d = 0;
    double dfe = 0, sse = 0, scale = 1, offset = 0;
    std::vector<double> a, b, coef, norm;
    void basis(double x, double *P) const;
};
// Record layout (E the element size, H = 16 or 32 header bytes): dfe, sse,
// scale, offset at H, H + E, H + 2E, H + 3E; four address words; d; the
// arrays a, b, coef, norm back to back; one spare 8-byte word.
constexpr int64_t poly_header(bool dbl) { return dbl ? 32 : 16; }
constexpr int64_t poly_data(bool dbl) { return dbl ? 104 : 72; }
constexpr int64_t poly_bytes(int64_t d, bool dbl) { return poly_data(dbl) + (4 * d + 2) * (dbl ? 8 : 4) + 8; }
// Checks (d, the address words, finite header values, positive norms) and
// reads; any fault terminal STAT_BAD_STRUCTURE_INPUT_1.
PolyModel read_poly_record(Half half, const char *entry, const void *record, bool dbl);

// The 15-value analysis-of-variance table of one dependent variable.
void anova_table(double *t, double df_reg, double df_err, double ss_tot, double ss_err, double ybar);

}  // namespace numlib::reg
