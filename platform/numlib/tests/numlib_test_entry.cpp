#include "numlib_test_entry.h"

#include <memory>

#include "errors.hpp"

int numlib_test_inside = 0;

extern "C" int numlib_test_raise(int half, int type, int64_t code, const char *text) {
    using namespace numlib;
    const Half h = half == NUMLIB_HALF_STAT ? Half::Stat : Half::Math;
    const int done = run_entry(h, h == Half::Math ? "imsl_test_raise" : "imsls_test_raise", 0, [&] {
        numlib_test_inside = 1;
        if (type) raise(h, type, code, "%s", text);
        numlib_test_inside = 0;
        return 1;
    });
    numlib_test_inside = 0;
    return done;
}

namespace {

template <class T>
void call_back(int64_t c, int64_t n, int64_t m, numlib_test_fcn fcn, double &total) {
    std::unique_ptr<T[]> x(new T[static_cast<size_t>(n > 0 ? n : 1)]);
    std::unique_ptr<T[]> y(new T[static_cast<size_t>(m > 0 ? m : 1)]());
    for (int64_t i = 0; i < n; ++i) x[i] = static_cast<T>(c + i + 1);
    numlib::call_user([&] { fcn(c, n, x.get(), m, y.get()); });
    for (int64_t i = 0; i < m; ++i) total += static_cast<double>(y[i]);
}

}  // namespace

extern "C" int64_t numlib_test_callback(int precision, int64_t calls, int64_t n, int64_t m, numlib_test_fcn fcn,
                                        double *sum) {
    using namespace numlib;
    int64_t done = 0;
    double total = 0;
    run_entry(Half::Math, "imsl_test_callback", 0, [&] {
        for (int64_t c = 0; c < calls; ++c) {
            if (precision == 4)
                call_back<float>(c, n, m, fcn, total);
            else
                call_back<double>(c, n, m, fcn, total);
            ++done;
        }
        return 1;
    });
    if (sum) *sum = total;
    return done;
}
