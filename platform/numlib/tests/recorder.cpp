#include "recorder.h"

#include "numlib_test_entry.h"

std::vector<Delivery> g_deliveries;

namespace {

void record(int half, int type, int64_t code, const char *routine, const char *text) {
    g_deliveries.push_back({half, type, code, routine ? routine : "", text ? text : "", numlib_test_inside != 0});
}
void math_printer(int type, int64_t code, const char *routine, const char *text) {
    record(NUMLIB_HALF_MATH, type, code, routine, text);
}
void stat_printer(int type, int64_t code, const char *routine, const char *text) {
    record(NUMLIB_HALF_STAT, type, code, routine, text);
}

}  // namespace

void RecordHalf(int half) {
    const bool m = half == NUMLIB_HALF_MATH;
    auto options = m ? imsl_error_options : imsls_error_options;
    const int64_t print = m ? NUMLIB_OPT_MATH_PRINT : NUMLIB_OPT_STAT_PRINT;
    const int64_t stop = m ? NUMLIB_OPT_MATH_STOP : NUMLIB_OPT_STAT_STOP;
    const int64_t printer = m ? NUMLIB_OPT_MATH_PRINTER : NUMLIB_OPT_STAT_PRINTER;
    for (int64_t t = 1; t <= 7; ++t) options(print, t, int64_t{1}, stop, t, int64_t{0}, NUMLIB_END);
    options(printer, m ? &math_printer : &stat_printer, NUMLIB_END);
    numlib_level_enter(half, " ");
    numlib_level_leave(half, " ");
    g_deliveries.clear();
}

void RecordBoth() {
    RecordHalf(NUMLIB_HALF_MATH);
    RecordHalf(NUMLIB_HALF_STAT);
}

std::string LastName() {
    return g_deliveries.empty() ? std::string()
                                : numlib_error_name(g_deliveries.back().half, g_deliveries.back().code);
}
