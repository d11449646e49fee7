// Calendar dates and day numbers: day 0 is 1 January 1900; the Gregorian
// calendar from 15 October 1582 on, the Julian calendar before, so 4 and
// 15 October 1582 are consecutive days. Years have no 0: 1 BC is -1.
#include <cstdint>

#include <numlib/utilities.h>

#include "errors.hpp"

namespace numlib {

namespace {

// Years (and their day numbers) outside this range are refused, which keeps
// all arithmetic far from overflow.
constexpr int64_t kMaxYear = 1000000;

constexpr int64_t floor_div(int64_t a, int64_t b) { return (a >= 0 ? a : a - (b - 1)) / b; }

// Days of a date counted from 1 March of astronomical year 0, in a calendar
// whose years start in March, so the leap day ends the year.
constexpr int64_t march_day_of_year(int64_t m, int64_t d) { return (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1; }

// Gregorian (proleptic) and Julian day counts with a common origin:
// 1 March of astronomical year 0 in each calendar.
constexpr int64_t gregorian_count(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = floor_div(y, 400);
    const int64_t yoe = y - era * 400;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + march_day_of_year(m, d);
}

constexpr int64_t julian_count(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = floor_div(y, 4);
    const int64_t yoe = y - era * 4;
    return era * 1461 + yoe * 365 + march_day_of_year(m, d);
}

constexpr int64_t kGregorianDay0 = gregorian_count(1900, 1, 1);
constexpr int64_t kReformDay = gregorian_count(1582, 10, 15) - kGregorianDay0;
// Julian 4 October 1582 is the day before the reform.
constexpr int64_t kJulianDay0 = julian_count(1582, 10, 4) - (kReformDay - 1);

struct Date {
    int64_t y, m, d;  // astronomical year
};

Date from_march_count(int64_t era, int64_t era_days, int64_t yoe, int64_t doe) {
    const int64_t doy = doe - era_days;
    const int64_t mp = (5 * doy + 2) / 153;
    Date out;
    out.d = doy - (153 * mp + 2) / 5 + 1;
    out.m = mp < 10 ? mp + 3 : mp - 9;
    out.y = era + yoe + (out.m <= 2);
    return out;
}

Date gregorian_date(int64_t count) {
    const int64_t era = floor_div(count, 146097);
    const int64_t doe = count - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    return from_march_count(era * 400, yoe * 365 + yoe / 4 - yoe / 100, yoe, doe);
}

Date julian_date(int64_t count) {
    const int64_t era = floor_div(count, 1461);
    const int64_t doe = count - era * 1461;
    const int64_t yoe = (doe - doe / 1460) / 365;
    return from_march_count(era * 4, yoe * 365, yoe, doe);
}

bool julian_leap(int64_t astro) { return astro % 4 == 0; }
bool gregorian_leap(int64_t astro) { return astro % 4 == 0 && (astro % 100 != 0 || astro % 400 == 0); }

int64_t days_in_month(int64_t m, bool leap) {
    static const int64_t n[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap ? 29 : n[m - 1];
}

// Day numbers of 1 January of -kMaxYear and of 31 December of kMaxYear.
int64_t first_day() { return julian_count(-kMaxYear + 1, 1, 1) - kJulianDay0; }
int64_t last_day() { return gregorian_count(kMaxYear, 12, 31) - kGregorianDay0; }

}  // namespace

}  // namespace numlib

using namespace numlib;

extern "C" int64_t imsl_date_to_days(int64_t day, int64_t month, int64_t year) {
    return run_entry<int64_t>(Half::Math, "imsl_date_to_days", 0, [&]() -> int64_t {
        if (year == 0) terminal(Half::Math, NUMLIB_MATH_YEAR_0, "there is no year 0; 1 BC is year -1");
        if (year < -kMaxYear || year > kMaxYear)
            terminal(Half::Math, NUMLIB_MATH_ARG_OUT_OF_RANGE, "the year is %lld; it must lie in %lld to %lld",
                     static_cast<long long>(year), static_cast<long long>(-kMaxYear),
                     static_cast<long long>(kMaxYear));
        if (month < 1 || month > 12)
            terminal(Half::Math, NUMLIB_MATH_ARG_OUT_OF_RANGE, "the month is %lld; it must lie in 1 to 12",
                     static_cast<long long>(month));
        const int64_t astro = year < 0 ? year + 1 : year;
        const bool gregorian = year > 1582 || (year == 1582 && (month > 10 || (month == 10 && day >= 15)));
        const bool leap = gregorian ? gregorian_leap(astro) : julian_leap(astro);
        const int64_t last = days_in_month(month, leap);
        if (month == 2 && day == 29 && !leap)
            terminal(Half::Math, NUMLIB_MATH_LEAP_YEAR_DAYS, "%lld is not a leap year; February has 28 days",
                     static_cast<long long>(year));
        if (day < 1 || day > last)
            terminal(Half::Math, NUMLIB_MATH_BAD_DAY, "the day is %lld; month %lld of %lld has %lld days",
                     static_cast<long long>(day), static_cast<long long>(month), static_cast<long long>(year),
                     static_cast<long long>(last));
        if (year == 1582 && month == 10 && day > 4 && day < 15)
            terminal(Half::Math, NUMLIB_MATH_YEAR_1582, "5 to 14 October 1582 do not exist; 4 October is followed by 15 October");
        return gregorian ? gregorian_count(astro, month, day) - kGregorianDay0
                         : julian_count(astro, month, day) - kJulianDay0;
    });
}

extern "C" void imsl_days_to_date(int64_t days, int64_t *day, int64_t *month, int64_t *year) {
    run_entry_void(Half::Math, "imsl_days_to_date", [&] {
        if (!day || !month || !year)
            terminal(Half::Math, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "an output address is null");
        if (days < first_day() || days > last_day())
            terminal(Half::Math, NUMLIB_MATH_ARG_OUT_OF_RANGE, "the day number is %lld; it must lie in %lld to %lld",
                     static_cast<long long>(days), static_cast<long long>(first_day()),
                     static_cast<long long>(last_day()));
        const Date d = days >= kReformDay ? gregorian_date(days + kGregorianDay0) : julian_date(days + kJulianDay0);
        *day = d.d;
        *month = d.m;
        *year = d.y <= 0 ? d.y - 1 : d.y;
    });
}
