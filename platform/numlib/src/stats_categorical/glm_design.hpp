// The design matrix of the generalized linear models: class variables
// coded by indicators of all their levels but the last, continuous
// variables as they are, effects as products of their variables' codings
// (the first variable varying fastest), an intercept column first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace numlib::glm {

struct Spec {
    int64_t n_obs = 0, x_col_dim = 0, n_class = 0, n_continuous = 0;
    int64_t n_effects = -1;  // -1: one main effect per variable
    const int64_t *nvef = nullptr;   // variables of each effect
    const int64_t *indef = nullptr;  // their indices, effect after effect
    bool intercept = true;
    int64_t max_class = -1;  // -1: no bound on the distinct values of a class variable
};

// A fault found while building: the error code and its text (code 0: none).
struct Fault {
    int64_t code = 0;
    std::string text;
};

class Design {
public:
    // Checks the specification and reads the class levels (ascending, NaN
    // left out) from x (n_obs rows of x_col_dim values). False with `fault`
    // set on a bad specification; x is not read then.
    bool build(const Spec &s, const double *x, Fault &fault) { return build_t(s, x, fault); }
    bool build(const Spec &s, const float *x, Fault &fault) { return build_t(s, x, fault); }
    // The same from class levels kept from an earlier build (one ascending
    // list per class variable) instead of reading them from data.
    bool build(const Spec &s, const std::vector<std::vector<double>> &levels, Fault &fault);

    int64_t n_coef() const { return n_coef_; }
    bool intercept() const { return intercept_; }
    int64_t n_class() const { return static_cast<int64_t>(levels_.size()); }
    const std::vector<double> &levels(int64_t c) const { return levels_[static_cast<size_t>(c)]; }
    int64_t n_class_values() const;
    // Variables (column indices) the design reads.
    const std::vector<int64_t> &used_columns() const { return used_; }

    // Codes one row (x_col_dim values) into z (n_coef values). False when a
    // variable the design reads is NaN (z is then not complete).
    bool row(const double *x, double *z) const { return row_t(x, z); }
    bool row(const float *x, double *z) const { return row_t(x, z); }

private:
    template <class T>
    bool build_t(const Spec &s, const T *x, Fault &fault, const std::vector<std::vector<double>> *kept = nullptr);
    template <class T>
    bool row_t(const T *x, double *z) const;

    int64_t n_class_var_ = 0, n_coef_ = 0;
    bool intercept_ = true;
    std::vector<std::vector<double>> levels_;
    std::vector<std::vector<int64_t>> effects_;
    std::vector<int64_t> used_;
};

// The design's coefficient count (and the number of distinct class values)
// without raising; -1 on a bad specification. x is double when dbl.
int64_t shape(bool dbl, const void *x, const Spec &s, int64_t *n_class_values);

}  // namespace numlib::glm
