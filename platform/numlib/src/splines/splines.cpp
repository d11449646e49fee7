// Spline entries: creation, values and derivatives, integrals.
#include <cstdarg>
#include <cstdint>
#include <vector>

#include <numlib/splines.h>

#include "errors.hpp"
#include "options.hpp"
#include "spline_core.hpp"

namespace numlib::spline {

namespace {

// Each letter of a pattern matches one slot the entries later read from the option: i is read
// through .i as an integer, a through .a as a pointer. So iaa for the grid gives v[0].i as the
// point count, v[1].a as the points and v[2].a as the output. A changed pattern needs the same
// change in the loops that unpack it.
const OptionRule kValueOptions[] = {{NUMLIB_OPT_DERIV, "i"}, {NUMLIB_OPT_GRID, "iaa"}};
// Here the derivative option carries two orders, x then y, and the grid option carries nx, the x
// points, ny, the y points and the output, in slots 0 to 4.
const OptionRule kValue2Options[] = {{NUMLIB_OPT_DERIV, "ii"}, {NUMLIB_OPT_GRID, "iaiaa"}};

template <class T>
Spline<T> *create_entry(const char *entry, int64_t kind, int64_t dd, int64_t td, const int64_t *orders,
                        const int64_t *num, va_list ap) {
    OptionList opts;
    // The rule table is empty because creation has no options of its own. The 4 equals the number
    // of named parameters ahead of the variable ones; the one-dimensional value entries pass 2 and
    // the two-dimensional ones 3.
    opts.read(Half::Math, entry, 4, std::nullopt, ap, std::span<const OptionRule>());
    return create<T>(kind, dd, td, orders, num);
}

// var is pasted directly after "order", so it is either empty or starts with a space, as in " in
// x". Callers test no result and carry on with d, so they depend on fail not returning. Zero
// passes and is the default when no derivative is requested.
void check_deriv(int64_t d, int64_t code, const char *var) {
    if (d < 0)
        fail(code, "the derivative order%s is %lld; it must not be negative", var, static_cast<long long>(d));
}

// A count of zero is accepted: the evaluation loops then make no passes and nothing is written.
void check_count(int64_t n, const char *what) {
    if (n < 0) fail(NUMLIB_MATH_SPLINE_POS_DATA_PTS, "the number of %s is %lld; it must not be negative", what,
                    static_cast<long long>(n));
}

// One-dimensional values of a B-spline (pp false) or piecewise polynomial.
template <class T>
T value_entry(const char *entry, bool pp, double x, const Spline<T> *sp, va_list ap) {
    OptionList opts;
    opts.read(Half::Math, entry, 2, std::nullopt, ap, kValueOptions);
    View v;
    take<T>(sp, pp ? NUMLIB_SPLINE_PPOLY : NUMLIB_SPLINE_BSPLINE, 1, v);
    // n = -1 together with a null xs marks that no grid option was seen, which selects the
    // single-point result below.
    int64_t d = 0, n = -1;
    const T *xs = nullptr;
    T *out = nullptr;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_DERIV) d = o.v[0].i;
        if (o.code == NUMLIB_OPT_GRID) {
            n = o.v[0].i;
            xs = static_cast<const T *>(o.v[1].a);
            out = static_cast<T *>(o.v[2].a);
        }
    }
    check_deriv(d, NUMLIB_MATH_SPLINE_DERIV_X, "");
    const int64_t k = v.order[0];
    const double *t = v.knots[0].data();
    const double *c = v.coef.data();
    // Both forms share this evaluator, but their sizes differ: a piecewise polynomial is given its
    // number of pieces, one less than its breakpoints (5 breakpoints make 4 pieces), while a
    // B-spline is given its number of coefficients.
    auto at = [&](double p) {
        return pp ? pp_value(t, c, v.nknots[0] - 1, k, p, d) : value(t, c, v.ncoef[0], k, p, d);
    };
    // Without a grid, x is evaluated and returned directly. With a grid, x is ignored, results go
    // only to out, and the function returns 0.
    if (n < 0 && !xs) return static_cast<T>(at(x));
    check_count(n, "points");
    if (n > 0 && (!xs || !out)) fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the points or the values are null");
    // These cases go point by point through the same evaluator as a single x. Only B-splines with
    // a derivative order below k reach the loop that reuses intervals.
    if (pp || d >= k) {
        for (int64_t i = 0; i < n; ++i) out[i] = static_cast<T>(at(static_cast<double>(xs[i])));
        return T(0);
    }
    // B-spline at many points: the previous interval is tried first.
    const int64_t nc = v.ncoef[0];
    // left is the index of the knot that starts the current interval and runs from k - 1 to nc -
    // 1. For k = 4 and nc = 10 that is 3 to 9. It survives from one point to the next, so sorted
    // or clustered points rarely need a new search.
    int64_t left = k - 1;
    double b[64];
    for (int64_t i = 0; i < n; ++i) {
        const double p = static_cast<double>(xs[i]);
        // The first interval has no lower test and the last no upper test, so points beyond either
        // end stay with the end interval. In between the interval is half open: a point equal to
        // t[left + 1] belongs to a later one and triggers the search.
        const bool inside = (left == k - 1 || t[left] <= p) && (left == nc - 1 || p < t[left + 1]);
        if (!inside) left = find_left(t, nc, k, p);
        basis(t, k, left, p, d, b);
        // Only k basis functions can be nonzero on an interval, and their coefficients end at
        // index left. With k = 4 and left = 5 they are coefficients 2 to 5, matched by b[0] to
        // b[3].
        const double *cc = c + (left - k + 1);
        double s = 0.0;
        for (int64_t j = 0; j < k; ++j) s += b[j] * cc[j];
        out[i] = static_cast<T>(s);
    }
    return T(0);
}

// Basis values (derivative d) at points p: for each point its first
// coefficient index and k values.
void basis_rows(const View &v, int axis, const double *p, int64_t n, int64_t d, std::vector<int64_t> &first,
                std::vector<double> &vals) {
    const int64_t k = v.order[axis], nc = v.ncoef[axis];
    const double *t = v.knots[axis].data();
    first.resize(static_cast<std::size_t>(n));
    // The values lie in one flat array, k per point, so those for point i start at i * k.
    // value2_entry reads them with the same stride.
    vals.resize(static_cast<std::size_t>(n * k));
    for (int64_t i = 0; i < n; ++i) {
        const int64_t left = find_left(t, nc, k, p[i]);
        first[static_cast<std::size_t>(i)] = left - k + 1;
        basis(t, k, left, p[i], d, &vals[static_cast<std::size_t>(i * k)]);
    }
}

// Evaluates a tensor-product spline. The x basis first collapses the coefficient table to a single
// row for each x, then the y basis is applied to that row for every y. Basis values for both axes
// are computed once up front, so a grid does not recompute them for each pair.
template <class T>
T value2_entry(const char *entry, double x, double y, const Spline<T> *sp, va_list ap) {
    OptionList opts;
    opts.read(Half::Math, entry, 3, std::nullopt, ap, kValue2Options);
    View v;
    take<T>(sp, NUMLIB_SPLINE_BSPLINE, 2, v);
    int64_t dx = 0, dy = 0, nx = 0, ny = 0;
    // A separate flag records the grid option, so a negative count given with it still reaches
    // check_count instead of being taken for a single-point call.
    bool grid = false;
    const T *xs = nullptr, *ys = nullptr;
    T *out = nullptr;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_DERIV) {
            dx = o.v[0].i;
            dy = o.v[1].i;
        }
        if (o.code == NUMLIB_OPT_GRID) {
            grid = true;
            nx = o.v[0].i;
            xs = static_cast<const T *>(o.v[1].a);
            ny = o.v[2].i;
            ys = static_cast<const T *>(o.v[3].a);
            out = static_cast<T *>(o.v[4].a);
        }
    }
    check_deriv(dx, NUMLIB_MATH_SPLINE_DERIV_X, " in x");
    check_deriv(dy, NUMLIB_MATH_SPLINE_DERIV_Y, " in y");
    std::vector<double> px, py;
    if (grid) {
        check_count(nx, "x points");
        check_count(ny, "y points");
        // Pointers are required only where they would be used: an axis with no points may have a
        // null array, and out may be null when either count is zero.
        if ((nx > 0 && !xs) || (ny > 0 && !ys) || (nx > 0 && ny > 0 && !out))
            fail(NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "the points or the values are null");
        // Copying to double lets basis_rows serve both the float and double entries.
        px.assign(xs, xs + nx);
        py.assign(ys, ys + ny);
    } else {
        // A single point is handled as a 1 by 1 grid, so the same loops serve both cases.
        nx = ny = 1;
        px.assign(1, x);
        py.assign(1, y);
    }
    const int64_t kx = v.order[0], ky = v.order[1], ncy = v.ncoef[1];
    std::vector<int64_t> fx, fy;
    std::vector<double> bx, by;
    basis_rows(v, 0, px.data(), nx, dx, fx, bx);
    basis_rows(v, 1, py.data(), ny, dy, fy, by);
    std::vector<double> row(static_cast<std::size_t>(ncy));
    double single = 0.0;
    for (int64_t i = 0; i < nx; ++i) {
        // row = sum over the x basis of the coefficient rows
        std::fill(row.begin(), row.end(), 0.0);
        for (int64_t p = 0; p < kx; ++p) {
            const double w = bx[static_cast<std::size_t>(i * kx + p)];
            if (w == 0.0) continue;
            // Coefficients are stored with the y index running fastest. With ncy = 5, the
            // coefficient at x index 2 and y index 3 is element 2 * 5 + 3 = 13.
            const double *cr = &v.coef[static_cast<std::size_t>((fx[static_cast<std::size_t>(i)] + p) * ncy)];
            // The full row is summed, not just the ky entries one point needs, because the y
            // points that share it may fall in different intervals.
            for (int64_t j = 0; j < ncy; ++j) row[static_cast<std::size_t>(j)] += w * cr[j];
        }
        for (int64_t j = 0; j < ny; ++j) {
            const double *rr = &row[static_cast<std::size_t>(fy[static_cast<std::size_t>(j)])];
            const double *bb = &by[static_cast<std::size_t>(j * ky)];
            double s = 0.0;
            for (int64_t q = 0; q < ky; ++q) s += bb[q] * rr[q];
            // Output is also stored with y fastest: for ny = 3, the value at i = 2, j = 1 goes to
            // out[7]. Without a grid out is null, so the one result is kept in single.
            if (grid)
                out[i * ny + j] = static_cast<T>(s);
            else
                single = s;
        }
    }
    return grid ? T(0) : static_cast<T>(single);
}

// A piecewise polynomial is integrated directly. For a B-spline the integral is linear in the
// coefficients, so each basis function is integrated from a to b and the results are summed,
// weighted by the coefficients.
template <class T>
T integral_entry(bool pp, double a, double b, const Spline<T> *sp) {
    View v;
    take<T>(sp, pp ? NUMLIB_SPLINE_PPOLY : NUMLIB_SPLINE_BSPLINE, 1, v);
    if (pp) return static_cast<T>(pp_integral(v.knots[0].data(), v.coef.data(), v.nknots[0] - 1, v.order[0], a, b));
    std::vector<double> w(static_cast<std::size_t>(v.ncoef[0]));
    basis_integrals(v.knots[0].data(), v.ncoef[0], v.order[0], a, b, w.data());
    double s = 0.0;
    for (std::size_t i = 0; i < w.size(); ++i) s += w[i] * v.coef[i];
    return static_cast<T>(s);
}

// The integral over the rectangle, a to b in x and c to d in y, separates into one weight vector
// per axis. With coefficient rows (1, 2) and (3, 4), wx = (0.5, 0.5) and wy = (1, 1), the row sums
// r are 3 and 7 and the result is 5.
template <class T>
T integral2_entry(double a, double b, double c, double d, const Spline<T> *sp) {
    View v;
    take<T>(sp, NUMLIB_SPLINE_BSPLINE, 2, v);
    std::vector<double> wx(static_cast<std::size_t>(v.ncoef[0])), wy(static_cast<std::size_t>(v.ncoef[1]));
    basis_integrals(v.knots[0].data(), v.ncoef[0], v.order[0], a, b, wx.data());
    basis_integrals(v.knots[1].data(), v.ncoef[1], v.order[1], c, d, wy.data());
    double s = 0.0;
    for (std::size_t i = 0; i < wx.size(); ++i) {
        const double *cr = &v.coef[i * wy.size()];
        double r = 0.0;
        for (std::size_t j = 0; j < wy.size(); ++j) r += wy[j] * cr[j];
        s += wx[i] * r;
    }
    return static_cast<T>(s);
}

}  // namespace

}  // namespace numlib::spline

using namespace numlib;
using namespace numlib::spline;

// va_start and va_end must sit in the same function, so the lambda borrows ap by reference and the
// list is closed only after run_entry returns. The nullptr handed to run_entry has the place that
// T(0) takes in the value and integral macros. The value macros follow the same pattern, while the
// integral ones take no options and need no argument list.
#define NUMLIB_CREATE(P, T, NAME, KIND)                                                                       \
    extern "C" Imsl_##P##_spline *imsl_##P##_##NAME(int64_t dd, int64_t td, const int64_t *orders,           \
                                                    const int64_t *num, ...) {                               \
        va_list ap;                                                                                           \
        va_start(ap, num);                                                                                    \
        auto *r = run_entry<Spline<T> *>(Half::Math, "imsl_" #P "_" #NAME, nullptr,                            \
                                         [&] { return create_entry<T>("imsl_" #P "_" #NAME, KIND, dd, td, orders, num, ap); }); \
        va_end(ap);                                                                                           \
        return r;                                                                                             \
    }
// The two creation names differ only in the kind constant they pass; everything else is shared
// through create_entry.
NUMLIB_CREATE(f, float, spline_create, NUMLIB_SPLINE_BSPLINE)
NUMLIB_CREATE(d, double, spline_create, NUMLIB_SPLINE_BSPLINE)
NUMLIB_CREATE(f, float, ppoly_create, NUMLIB_SPLINE_PPOLY)
NUMLIB_CREATE(d, double, ppoly_create, NUMLIB_SPLINE_PPOLY)

#define NUMLIB_VALUE(P, T, NAME, PP)                                                                             \
    extern "C" T imsl_##P##_##NAME(T x, const Imsl_##P##_spline *sp, ...) {                                    \
        va_list ap;                                                                                              \
        va_start(ap, sp);                                                                                        \
        T r = run_entry<T>(Half::Math, "imsl_" #P "_" #NAME, T(0),                                              \
                           [&] { return value_entry<T>("imsl_" #P "_" #NAME, PP, static_cast<double>(x), sp, ap); }); \
        va_end(ap);                                                                                              \
        return r;                                                                                                \
    }
NUMLIB_VALUE(f, float, spline_value, false)
NUMLIB_VALUE(d, double, spline_value, false)
NUMLIB_VALUE(f, float, cub_spline_value, true)
NUMLIB_VALUE(d, double, cub_spline_value, true)

#define NUMLIB_VALUE2(P, T)                                                                                     \
    extern "C" T imsl_##P##_spline_2d_value(T x, T y, const Imsl_##P##_spline *sp, ...) {                     \
        va_list ap;                                                                                             \
        va_start(ap, sp);                                                                                       \
        T r = run_entry<T>(Half::Math, "imsl_" #P "_spline_2d_value", T(0), [&] {                              \
            return value2_entry<T>("imsl_" #P "_spline_2d_value", static_cast<double>(x), static_cast<double>(y), sp, ap); \
        });                                                                                                     \
        va_end(ap);                                                                                             \
        return r;                                                                                               \
    }
NUMLIB_VALUE2(f, float)
NUMLIB_VALUE2(d, double)

#define NUMLIB_INTEGRAL(P, T, NAME, PP)                                                                 \
    extern "C" T imsl_##P##_##NAME(T a, T b, const Imsl_##P##_spline *sp) {                           \
        return run_entry<T>(Half::Math, "imsl_" #P "_" #NAME, T(0), [&] {                              \
            return integral_entry<T>(PP, static_cast<double>(a), static_cast<double>(b), sp);           \
        });                                                                                             \
    }
NUMLIB_INTEGRAL(f, float, spline_integral, false)
NUMLIB_INTEGRAL(d, double, spline_integral, false)
NUMLIB_INTEGRAL(f, float, cub_spline_integral, true)
NUMLIB_INTEGRAL(d, double, cub_spline_integral, true)

#define NUMLIB_INTEGRAL2(P, T)                                                                                      \
    extern "C" T imsl_##P##_spline_2d_integral(T a, T b, T c, T d, const Imsl_##P##_spline *sp) {                 \
        return run_entry<T>(Half::Math, "imsl_" #P "_spline_2d_integral", T(0), [&] {                              \
            return integral2_entry<T>(static_cast<double>(a), static_cast<double>(b), static_cast<double>(c),      \
                                      static_cast<double>(d), sp);                                                  \
        });                                                                                                         \
    }
NUMLIB_INTEGRAL2(f, float)
NUMLIB_INTEGRAL2(d, double)
