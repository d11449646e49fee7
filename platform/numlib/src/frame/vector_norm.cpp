// Vector norms over CBLAS: the Euclidean norm (?nrm2, which scales, so large
// and tiny elements neither overflow nor underflow), the 1-norm (?asum) and
// the infinity norm with its index (i?amax).
#include <cblas.h>

#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <vector>

#include <numlib/utilities.h>

#include "errors.hpp"
#include "options.hpp"

namespace numlib {

namespace {

// The string describes the arguments that follow an option: "a" is one address, an empty string
// means none.
const OptionRule kNormOptions[] = {
    {NUMLIB_OPT_ONE_NORM, ""},
    {NUMLIB_OPT_INF_NORM, "a"},
    {NUMLIB_OPT_SECOND_VECTOR, "a"},
};

// These overloads let the template below choose the CBLAS routine by element type. The stride is
// fixed at 1, so vectors must be contiguous.
float nrm2(int n, const float *x) { return cblas_snrm2(n, x, 1); }
double nrm2(int n, const double *x) { return cblas_dnrm2(n, x, 1); }
float asum(int n, const float *x) { return cblas_sasum(n, x, 1); }
double asum(int n, const double *x) { return cblas_dasum(n, x, 1); }
std::size_t iamax(int n, const float *x) { return cblas_isamax(n, x, 1); }
std::size_t iamax(int n, const double *x) { return cblas_idamax(n, x, 1); }

template <class T>
T vector_norm(const char *entry, int32_t n, const T *x, va_list ap) {
    // The code below counts on terminal not coming back: everything after this line may assume n
    // >= 1.
    if (n < 1) terminal(Half::Math, NUMLIB_MATH_N_MUST_BE_POSITIVE, "the length is %d; it must be at least 1", n);
    OptionList opts;
    opts.read(Half::Math, entry, 2, std::nullopt, ap, kNormOptions);
    bool one = false, inf = false, second = false;
    int64_t *index = nullptr;
    const T *y = nullptr;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_ONE_NORM) one = true;
        if (o.code == NUMLIB_OPT_INF_NORM) {
            inf = true;
            index = static_cast<int64_t *>(o.v[0].a);
        }
        if (o.code == NUMLIB_OPT_SECOND_VECTOR) {
            second = true;
            y = static_cast<const T *>(o.v[0].a);
        }
    }
    // Checked after all options are read, because their order is free: a 1-norm request that
    // follows the infinity norm still makes a null index acceptable.
    if (!x || (inf && !one && !index) || (second && !y))
        terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "an address is null");
    // Declared outside the if because x points into it until the norm has been computed. The
    // caller's vectors are not changed.
    std::vector<T> diff;
    if (y) {
        diff.resize(static_cast<std::size_t>(n));
        for (int32_t i = 0; i < n; ++i) diff[static_cast<std::size_t>(i)] = x[i] - y[i];
        x = diff.data();
    }
    if (one) return asum(n, x);
    if (inf) {  // with the 1-norm it was answered above, and no index is written
        const std::size_t k = iamax(n, x);
        *index = static_cast<int64_t>(k);
        // iamax gives the position, counted from 0, and not the value, so the magnitude is taken
        // here.
        return std::fabs(x[k]);
    }
    return nrm2(n, x);
}

}  // namespace

}  // namespace numlib

using namespace numlib;

// The lambda reads the options through ap by reference, so va_end must wait until run_entry has
// returned. After a terminal error the result is the 0 passed to run_entry.
extern "C" float imsl_f_vector_norm(int32_t n, const float *x, ...) {
    va_list ap;
    va_start(ap, x);
    float r = run_entry<float>(Half::Math, "imsl_f_vector_norm", 0.0f,
                               [&] { return vector_norm<float>("imsl_f_vector_norm", n, x, ap); });
    va_end(ap);
    return r;
}

extern "C" double imsl_d_vector_norm(int32_t n, const double *x, ...) {
    va_list ap;
    va_start(ap, x);
    double r = run_entry<double>(Half::Math, "imsl_d_vector_norm", 0.0,
                                 [&] { return vector_norm<double>("imsl_d_vector_norm", n, x, ap); });
    va_end(ap);
    return r;
}
