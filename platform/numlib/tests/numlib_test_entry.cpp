#include "numlib_test_entry.h"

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
