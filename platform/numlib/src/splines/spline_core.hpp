// B-spline and piecewise-polynomial arithmetic in double precision, after de
// Boor, A Practical Guide to Splines (BSPLVB, BSPLVD, BVALUE, PPVALU), and the
// library spline blocks: creation and the checks every entry makes.
#pragma once

#include <cstdint>
#include <vector>

#include <numlib/splines.h>

#include "errors.hpp"

namespace numlib::spline {

// Index `left` with t[left] <= x < t[left + 1], k - 1 <= left <= n - 1
// (n coefficients, order k): outside the basic interval the end intervals.
int64_t find_left(const double *t, int64_t n, int64_t k, double x);
// The same, trying `hint` and the next interval first (points in order).
int64_t find_left(const double *t, int64_t n, int64_t k, double x, int64_t hint);

// Values at x of the d-th derivatives of the k B-splines of order k that are
// nonzero on interval `left`: out[i] belongs to B_{left-k+1+i}. Zero for d >= k.
void basis(const double *t, int64_t k, int64_t left, double x, int64_t d, double *out);

// The d-th derivative of a spline (n coefficients c, order k, knots t) at x.
double value(const double *t, const double *c, int64_t n, int64_t k, double x, int64_t d);

// Integrals over [a, b] of each of the n B-splines of order k (extended past
// the basic interval by its end polynomials): out[0 .. n-1].
void basis_integrals(const double *t, int64_t n, int64_t k, double a, double b, double *out);

// A piecewise polynomial: l pieces on breakpoints xi[0..l], order k, piece i
// holding D^j s(xi_i+) at c[i*k + j].
double pp_value(const double *xi, const double *c, int64_t l, int64_t k, double x, int64_t d);
double pp_integral(const double *xi, const double *c, int64_t l, int64_t k, double a, double b);

// Checks of knot sequences: non-decreasing (KNOT_NOT_INCREASING),
// multiplicity at most k (KNOT_MULTIPLICITY), a basic interval of positive
// length. `what` names the sequence in messages.
void check_knots(const double *t, int64_t n, int64_t k, const char *what);

// Terminal errors of the spline entries (math half).
[[noreturn]] void fail(int64_t code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- library blocks ----

template <class T>
struct Block;
template <>
struct Block<float> {
    using type = Imsl_f_spline;
};
template <>
struct Block<double> {
    using type = Imsl_d_spline;
};
template <class T>
using Spline = typename Block<T>::type;

// A new block: B-spline with num_coef coefficients (knots num_coef + order)
// or piecewise polynomial with num (breakpoint counts) per variable.
template <class T>
Spline<T> *create(int64_t kind, int64_t domain_dim, int64_t target_dim, const int64_t *orders, const int64_t *num);

// A spline given to an entry, checked (kind, precision, dimension,
// consistent counts, knots) and widened to double.
struct View {
    int64_t dim;
    int64_t order[2];
    int64_t ncoef[2];
    int64_t nknots[2];
    std::vector<double> knots[2];
    std::vector<double> coef;
};
template <class T>
void take(const Spline<T> *sp, int64_t kind, int64_t dim, View &v);

}  // namespace numlib::spline

// A C entry with a variable option list whose body is CALL, run inside its
// own level (null on a terminal error).
#define NUMLIB_VA_ENTRY(R, NAME, PARAMS, LAST, CALL) NUMLIB_VARIADIC_ENTRY(Math, R, NAME, PARAMS, LAST, CALL)
