// Integrals over hyper-rectangles by product Gauss-Legendre rules of 1, 2,
// 3, ... points per coordinate, the points enumerated one at a time.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <vector>

#include <numlib/quadrature.h>

#include "box.hpp"
#include "errors.hpp"
#include "options.hpp"

namespace numlib {

namespace {

// The m-point Gauss-Legendre rule on [-1, 1] by Newton's method on P_m.
void gauss_legendre(int64_t m, std::vector<double> &x, std::vector<double> &w) {
    // Both arrays are rebuilt at the new size, so hyper_rect can reuse one pair of vectors for
    // each m.
    x.assign(static_cast<size_t>(m), 0.0);
    w.assign(static_cast<size_t>(m), 0.0);
    // The roots are symmetric about 0, so only the non-negative half is iterated, largest first,
    // and each is stored with its mirror image; storing -z at i leaves x in ascending order.
    for (int64_t i = 0; i < (m + 1) / 2; ++i) {
        // The starting guess is near enough for Newton: with m = 2 it gives cos(0.3 pi) = 0.588
        // for the root 0.577.
        double z = std::cos(M_PI * (static_cast<double>(i) + 0.75) / (static_cast<double>(m) + 0.5));
        double dp = 1;
        for (int it = 0; it < 100; ++it) {
            // The recurrence (k+1) P_{k+1} = (2k+1) z P_k - k P_{k-1} ends with p1 = P_m and p0 =
            // P_{m-1}, the two values the derivative formula needs.
            double p0 = 1, p1 = z;
            for (int64_t k = 1; k < m; ++k) {
                const double p2 = ((2 * k + 1) * z * p1 - k * p0) / static_cast<double>(k + 1);
                p0 = p1;
                p1 = p2;
            }
            if (m == 1) p0 = 1;
            dp = static_cast<double>(m) * (z * p1 - p0) / (z * z - 1);
            const double dz = p1 / dp;
            z -= dz;
            if (std::fabs(dz) <= 1e-16 * std::fabs(z) || std::fabs(dz) < 1e-300) break;
        }
        // P_m is evaluated once more because the last dp belongs to z before its final step, and
        // the weight depends on the square of the derivative.
        double p0 = 1, p1 = z;
        for (int64_t k = 1; k < m; ++k) {
            const double p2 = ((2 * k + 1) * z * p1 - k * p0) / static_cast<double>(k + 1);
            p0 = p1;
            p1 = p2;
        }
        dp = m == 1 ? 1.0 : static_cast<double>(m) * (z * p1 - p0) / (z * z - 1);
        // For m = 2, z^2 = 1/3 and dp^2 = 3, so each weight is 2 / (2/3 * 3) = 1; the weights of a
        // rule add up to 2, the length of [-1, 1].
        const double wi = 2 / ((1 - z * z) * dp * dp);
        x[static_cast<size_t>(i)] = -z;
        x[static_cast<size_t>(m - 1 - i)] = z;
        w[static_cast<size_t>(i)] = w[static_cast<size_t>(m - 1 - i)] = wi;
    }
    // The middle root is known exactly, so what rounding left in z is dropped.
    if (m % 2 == 1) x[static_cast<size_t>(m / 2)] = 0;
    if (m == 1) w[0] = 2;
}

const OptionRule kHyperOptions[] = {
    {NUMLIB_OPT_REL_BY_ADDR, "a"},
    {NUMLIB_OPT_ABS_BY_ADDR, "a"},
    {NUMLIB_OPT_MAX_EVALS, "i"},
    {NUMLIB_OPT_ERR_EST, "a"},
};

// Runs rules of growing m until two successive estimates agree or the next rule does not fit in
// the limit; in the latter case the last complete rule's estimate is returned with a warning.
template <class T>
double hyper_rect(const char *entry, T (*fcn)(int64_t, T *), int64_t n, const T *a, const T *b, va_list ap) {
    const Half h = Half::Math;
    const BoxOptions<T> o = read_box_options<T>(entry, ap, kHyperOptions, 1e-3, 1000000, fcn != nullptr, a && b);
    if (n < 1 || n > 20)
        terminal(h, NUMLIB_MATH_DIM_OF_HYPER_REC, "The number of dimensions is %lld; it must be 1 to 20.",
                 static_cast<long long>(n));
    const int64_t max_evals = o.max_evals;
    const size_t dims = static_cast<size_t>(n);
    std::vector<double> centre(dims), half(dims);
    double volume = 1;
    for (size_t j = 0; j < dims; ++j) {
        centre[j] = 0.5 * (static_cast<double>(b[j]) + static_cast<double>(a[j]));
        // Reversed limits make half negative, which flips the sign of volume and so of the
        // integral. Over [0, 2] x [0, 3] volume is 1 * 1.5, and weights adding up to 4 give the
        // area 6.
        half[j] = 0.5 * (static_cast<double>(b[j]) - static_cast<double>(a[j]));
        volume *= half[j];
    }
    std::vector<T> point(dims);
    std::vector<int64_t> index(dims);
    std::vector<double> x, w;
    double prev = 0, est = 0, err = 0;
    int64_t used = 0;
    bool converged = false;
    for (int64_t m = 1;; ++m) {
        // m^n points, unless that passes what is left of the limit.
        int64_t points = 1;
        bool fits = true;
        // The test follows each factor, so m^n can't overflow unnoticed. With n = 20 and the
        // default limit, m = 1 uses one point and m = 2 would need 1048576, so the run ends with a
        // single estimate, whose error is its own size.
        for (size_t j = 0; j < dims && fits; ++j)
            if (__builtin_mul_overflow(points, m, &points) || points > max_evals - used) fits = false;
        if (!fits) break;
        gauss_legendre(m, x, w);
        for (auto &i : index) i = 0;
        double sum = 0;
        for (int64_t p = 0; p < points; ++p) {
            // The point is set afresh each time: the integrand may change it.
            double wt = 1;
            for (size_t j = 0; j < dims; ++j) {
                const size_t k = static_cast<size_t>(index[j]);
                wt *= w[k];
                point[j] = static_cast<T>(centre[j] + half[j] * x[k]);
            }
            sum += wt * static_cast<double>(call_user([&] { return fcn(n, point.data()); }));
            // The indices count like an odometer: for m = 2, n = 2 they run (0,0), (1,0), (0,1),
            // (1,1).
            for (size_t j = 0; j < dims; ++j) {  // the first coordinate fastest
                if (++index[j] < m) break;
                index[j] = 0;
            }
        }
        used += points;
        est = sum * volume;
        if (next_estimate(o, est, m == 1, prev, err)) {
            converged = true;
            break;
        }
    }
    char stop[96];
    // This text is used only when the run did not converge; the buffer holds it even with the
    // widest 64-bit count.
    std::snprintf(stop, sizeof stop, "The next product rule would pass %lld evaluations",
                  static_cast<long long>(max_evals));
    return finish_box(o, est, err, converged, stop);
}

}  // namespace

}  // namespace numlib

NUMLIB_VARIADIC_ENTRY_NAN(Math, float, imsl_f_int_fcn_hyper_rect,
                          (float (*fcn)(int64_t, float *), int64_t n, const float a[], const float b[], ...),
                          b,
                          numlib::result_in_precision<float>(
                              numlib::Half::Math, "integral",
                              numlib::hyper_rect<float>("imsl_f_int_fcn_hyper_rect", fcn, n, a, b, ap)))

NUMLIB_VARIADIC_ENTRY_NAN(Math, double, imsl_d_int_fcn_hyper_rect,
                          (double (*fcn)(int64_t, double *), int64_t n, const double a[], const double b[],
                           ...),
                          b, numlib::hyper_rect<double>("imsl_d_int_fcn_hyper_rect", fcn, n, a, b, ap))
