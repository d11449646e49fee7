// Dates, constants, machine constants, vector norms and data sets.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/utilities.h>

namespace {

// What Catch saw last. The text is copied into a string, so a test can read it after the library
// call has returned.
struct Caught {
    int type = 0;
    int64_t code = 0;
    std::string text;
};
Caught g_last;
// Messages since the last Reset, from both halves of the library. It lets a test tell one error
// from several, which g_last alone cannot show.
int g_count = 0;

// Installed as the printer of both halves. The routine name is ignored, and a null text becomes an
// empty string because a std::string must not be built from a null pointer.
void Catch(int type, int64_t code, const char *, const char *text) {
    g_last = {type, code, text ? text : ""};
    ++g_count;
}

// Each test starts with messages routed to Catch and stopping switched off, calls the library, and
// then settles the outcome with ExpectTerminal or ExpectClean. Both of these reset the record, so
// they can be called repeatedly within one test.
class Utilities : public testing::Test {
protected:
    void SetUp() override {
        // For the types 1 to 7, printing is set to 1 so that Catch hears of them, and stopping to
        // 0 so that a terminal error returns to the test instead of ending the process. The
        // arguments are variadic and get no conversion to a parameter type, hence the explicit
        // int64_t.
        for (int64_t t = 1; t <= 7; ++t) {
            imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINT}, t, int64_t{1}, int64_t{NUMLIB_OPT_MATH_STOP}, t,
                               int64_t{0}, NUMLIB_END);
            imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINT}, t, int64_t{1}, int64_t{NUMLIB_OPT_STAT_STOP}, t,
                                int64_t{0}, NUMLIB_END);
        }
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINTER}, &Catch, NUMLIB_END);
        imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINTER}, &Catch, NUMLIB_END);
        Reset();
    }
    // Takes Catch out again so that it does not stay installed after this test. The null is cast
    // to a pointer because a bare 0 would travel through the variadic call as an int.
    void TearDown() override {
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINTER}, static_cast<void *>(nullptr), NUMLIB_END);
        imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINTER}, static_cast<void *>(nullptr), NUMLIB_END);
    }
    static void Reset() {
        g_last = {};
        g_count = 0;
    }
    // The last call ended with exactly one terminal error of this code.
    static void ExpectTerminal(int64_t code, int half = NUMLIB_HALF_MATH) {
        EXPECT_EQ(g_count, 1);
        EXPECT_EQ(g_last.type, NUMLIB_TERMINAL);
        EXPECT_EQ(g_last.code, code) << g_last.text;
        // Each half keeps its own error type, so the caller names the half whose routine was
        // called.
        EXPECT_EQ(half == NUMLIB_HALF_MATH ? imsl_n1rty(1) : imsls_n1rty(1), NUMLIB_TERMINAL);
        Reset();
    }
    // The count covers both halves, since Catch serves both, but the error type is read from the
    // math half. A test of a statistics routine has to ask imsls_n1rty itself.
    static void ExpectClean() {
        EXPECT_EQ(g_count, 0) << g_last.text;
        EXPECT_EQ(imsl_n1rty(1), 0);
        Reset();
    }
};

// ---- dates ----

struct DateCase {
    // A calendar date and its day number, counted from 1 January 1900 as day 0; earlier dates are
    // negative.
    int64_t day, month, year, days;
};

// The day numbers can be followed by hand: 1 March 1900 is 31 + 28 = 59, and 29 February 2000 is
// 100 * 365 + 24 leap days + 31 + 28 = 36583. 4 and 15 October 1582 have consecutive numbers,
// because the ten dates between them do not exist.
const DateCase kDates[] = {
    {1, 1, 1900, 0},
    {1, 3, 1900, 59},        // 1900 is not a Gregorian leap year
    {15, 10, 1582, -115860}, // the reform
    {4, 10, 1582, -115861},  // its day before, Julian
    {29, 2, 1500, -146029},  // a Julian leap year that Gregorian would not have
    {29, 2, 2000, 36583},
    {31, 12, 1899, -1},
    {1, 1, 1, -693597},      // Julian 1 January AD 1
    {31, 12, -1, -693598},   // the day before: 1 BC, no year 0
};

TEST_F(Utilities, DatesOfTheTableBothWays) {
    for (const DateCase &c : kDates) {
        SCOPED_TRACE(testing::Message() << c.day << "." << c.month << "." << c.year);
        EXPECT_EQ(imsl_date_to_days(c.day, c.month, c.year), c.days);
        // Zero is not a valid day, month or year, so an output that was left unwritten fails the
        // comparison.
        int64_t d = 0, m = 0, y = 0;
        imsl_days_to_date(c.days, &d, &m, &y);
        EXPECT_EQ(d, c.day);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(y, c.year);
        ExpectClean();
    }
}

TEST_F(Utilities, GregorianDatesAgreeWithPythonOrdinals) {
    std::ifstream in(NUMLIB_FIXTURES "/gregorian_days.txt");
    ASSERT_TRUE(in) << "no fixture";
    std::string line;
    int rows = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        // The fixture rows run year, month, day, day number, while the library takes day, month,
        // year.
        int64_t y, m, d, days;
        ASSERT_TRUE(fields >> y >> m >> d >> days) << line;
        ASSERT_EQ(imsl_date_to_days(d, m, y), days) << line;
        int64_t d2, m2, y2;
        imsl_days_to_date(days, &d2, &m2, &y2);
        ASSERT_TRUE(d2 == d && m2 == m && y2 == y) << line;
        ++rows;
    }
    // Without a lower bound on the rows, an empty or truncated fixture would pass with nothing
    // compared.
    EXPECT_GT(rows, 1000);
    ExpectClean();
}

TEST_F(Utilities, DayNumbersRoundTripAcrossBothCalendars) {
    int64_t prev_day = 0;
    // The range is about 985,000 years to either side of 1900, which stays below the year 1000001
    // that is rejected as out of range. The step of 999983 days gives 721 samples spread over
    // varying days and months.
    for (int64_t days = -360000000; days <= 360000000; days += 999983) {
        int64_t d, m, y;
        imsl_days_to_date(days, &d, &m, &y);
        ASSERT_EQ(imsl_date_to_days(d, m, y), days) << d << "." << m << "." << y;
    }
    // Consecutive days around the reform and around 1 BC / AD 1.
    for (int64_t start : {int64_t{-115870}, int64_t{-693600}}) {
        // Each window is 20 days long and contains its break: -115870 to -115851 holds the step
        // from -115861 to -115860, and -693600 to -693581 the step from -693598 to -693597.
        for (int64_t days = start; days < start + 20; ++days) {
            int64_t d, m, y;
            imsl_days_to_date(days, &d, &m, &y);
            ASSERT_EQ(imsl_date_to_days(d, m, y), days);
            if (days > start) {
                // A day may follow its predecessor in three ways: one higher, back to 1 at a
                // month's start, or from 4 to 15 at the reform. The round trip alone would not
                // notice two dates swapped consistently in both directions. The first day of a
                // window has no predecessor and is skipped.
                EXPECT_TRUE(d == prev_day + 1 || d == 1 || (d == 15 && prev_day == 4)) << days;
            }
            prev_day = d;
        }
    }
    ExpectClean();
}

TEST_F(Utilities, InvalidDatesAreTerminalWithTheirNames) {
    const struct {
        // The code depends on why the date is wrong. 29 February in a common year has its own
        // code, while 30 February is simply a bad day. The skipped dates are tried at both ends, 5
        // and 14 October 1582, and in the middle. Month 13, month 0 and years beyond the limit are
        // range errors, but year 0 is reported separately.
        int64_t day, month, year, code;
    } cases[] = {
        {30, 2, 2000, NUMLIB_MATH_BAD_DAY},
        {29, 2, 1900, NUMLIB_MATH_LEAP_YEAR_DAYS},
        {0, 5, 2000, NUMLIB_MATH_BAD_DAY},
        {31, 4, 2000, NUMLIB_MATH_BAD_DAY},
        {10, 10, 1582, NUMLIB_MATH_YEAR_1582},
        {5, 10, 1582, NUMLIB_MATH_YEAR_1582},
        {14, 10, 1582, NUMLIB_MATH_YEAR_1582},
        {1, 13, 2000, NUMLIB_MATH_ARG_OUT_OF_RANGE},
        {1, 0, 2000, NUMLIB_MATH_ARG_OUT_OF_RANGE},
        {1, 1, 0, NUMLIB_MATH_YEAR_0},
        {1, 1, 1000001, NUMLIB_MATH_ARG_OUT_OF_RANGE},
        {1, 1, INT64_MIN, NUMLIB_MATH_ARG_OUT_OF_RANGE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.day << "." << c.month << "." << c.year);
        // 0 is also the valid number of 1 January 1900, so the return value alone does not reveal
        // a failure; the error state does.
        EXPECT_EQ(imsl_date_to_days(c.day, c.month, c.year), 0);
        ExpectTerminal(c.code);
    }
    // The value -7 cannot be a day, so finding it afterwards shows that the failed call did not
    // write the day.
    int64_t d = -7, m = -7, y = -7;
    imsl_days_to_date(INT64_MAX, &d, &m, &y);
    ExpectTerminal(NUMLIB_MATH_ARG_OUT_OF_RANGE);
    EXPECT_EQ(d, -7);
}

// ---- machine constants ----

TEST_F(Utilities, MachineConstantsByBitPattern) {
    // Compared as bit patterns because the sixth entry is a NaN, which compares unequal even to
    // itself, and because a pattern leaves no room for a rounding difference.
    const uint32_t f[8] = {0x00800000u, 0x7f7fffffu, 0x33800000u, 0x34000000u,
                           0x3e9a209bu, 0x7fffffffu, 0x7f800000u, 0xff800000u};
    const uint64_t d[8] = {0x0010000000000000ull, 0x7fefffffffffffffull, 0x3ca0000000000000ull,
                           0x3cb0000000000000ull, 0x3fd344133fd34413ull, 0x7fffffffffffffffull,
                           0x7ff0000000000000ull, 0xfff0000000000000ull};
    // The library numbers these constants from 1, the arrays from 0.
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(imsl_f_machine(i)), f[i - 1]) << i;
        EXPECT_EQ(std::bit_cast<uint64_t>(imsl_d_machine(i)), d[i - 1]) << i;
    }
    // The same values as the compiler's own limits, where they are limits.
    EXPECT_EQ(imsl_f_machine(1), std::numeric_limits<float>::min());
    EXPECT_EQ(imsl_f_machine(2), std::numeric_limits<float>::max());
    EXPECT_EQ(imsl_f_machine(4), std::numeric_limits<float>::epsilon());
    EXPECT_EQ(imsl_d_machine(1), std::numeric_limits<double>::min());
    EXPECT_EQ(imsl_d_machine(2), std::numeric_limits<double>::max());
    EXPECT_EQ(imsl_d_machine(4), std::numeric_limits<double>::epsilon());
    EXPECT_EQ(imsl_f_machine(5), std::log10(2.0f));
    // The integer constants start at index 0, unlike the floating-point ones, for which 0 is an
    // error. The last six are the binary digits and the exponent limits of float (24, -125, 128)
    // and of double (53, -1021, 1024), as in std::numeric_limits.
    const int64_t ints[13] = {8, 2, 15, 32767, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
    for (int i = 0; i <= 12; ++i) EXPECT_EQ(imsl_i_machine(i), ints[i]) << i;
    ExpectClean();
    // 0 and 9 are the nearest indices outside 1 to 8; 2^32 needs more than 32 bits.
    for (int64_t bad : {int64_t{0}, int64_t{9}, int64_t{1} << 32}) {
        EXPECT_EQ(imsl_f_machine(bad), 0.0f);
        ExpectTerminal(NUMLIB_MATH_ARG_OUT_OF_RANGE);
        EXPECT_EQ(imsl_d_machine(bad), 0.0);
        ExpectTerminal(NUMLIB_MATH_ARG_OUT_OF_RANGE);
    }
    // 13 and -1 are the nearest indices outside 0 to 12.
    imsl_i_machine(13);
    ExpectTerminal(NUMLIB_MATH_ARG_OUT_OF_RANGE);
    imsl_i_machine(-1);
    ExpectTerminal(NUMLIB_MATH_ARG_OUT_OF_RANGE);
}

// ---- constants ----

TEST_F(Utilities, ConstantsInSiAndInOtherUnits) {
    // Null and empty units both select the SI value, and names match without regard to case. The
    // expected values spell out the conversion: J*s to g*cm^2/s is 10^3 for the mass times 10^4
    // for the area, so 1e7. In "cm^3/g/s^2" each slash divides by the unit after it, which makes
    // it equal to "cm^3*g^-1*s^-2".
    const struct {
        const char *name;
        const char *units;
        double value;
    } cases[] = {
        {"pi", nullptr, M_PI},
        {"PI", "", M_PI},
        {"e", nullptr, M_E},
        {"speed of light in vacuum", nullptr, 299792458.0},
        {"Speed Of Light In Vacuum", "m/s", 299792458.0},
        {"speed of light in vacuum", "km/hour", 1079252848.8},
        {"speed of light in vacuum", "mile / h", 299792458.0 * 3600 / 1609.344},
        {"speed of light in vacuum", "ft/ns", 299792458.0 * 1e-9 / 0.3048},
        {"Planck constant", nullptr, 6.62607015e-34},
        {"Planck constant", "J*s", 6.62607015e-34},
        {"Planck constant", "eV*s", 6.62607015e-34 / 1.602176634e-19},
        {"Planck constant", "g*cm^2/s", 6.62607015e-34 * 1e7},
        {"Planck constant", "kcal/Hz", 6.62607015e-34 / 4184},
        {"Newtonian constant of gravitation", "cm^3/g/s^2", 6.6743e-8},
        {"Newtonian constant of gravitation", "cm^3*g^-1*s^-2", 6.6743e-8},
        {"standard atmosphere", "atm", 1.0},
        {"molar volume of ideal gas (273.15 K, 101.325 kPa)", "L/mol", 22.41396954},
        {"elementary charge", "C", 1.602176634e-19},
        {"Boltzmann constant", "J/K", 1.380649e-23},
        {"Avogadro constant", "mol^-1", 6.02214076e23},
        {"standard acceleration of gravity", "in/min^2", 9.80665 * 3600 / 0.0254},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " in " << (c.units ? c.units : "(null)"));
        // The tolerance is relative, a little under twice the double epsilon of 2.2e-16, which
        // leaves room for the rounding of a unit factor.
        EXPECT_NEAR(imsl_d_constant(c.name, c.units), c.value, std::fabs(c.value) * 4e-16);
        // The float routine has to give the double value rounded once; a conversion carried out in
        // float could differ in the last bit.
        EXPECT_EQ(imsl_f_constant(c.name, c.units), static_cast<float>(imsl_d_constant(c.name, c.units)));
        ExpectClean();
    }
    // Defining constants are exact.
    EXPECT_EQ(imsl_d_constant("speed of light in vacuum", nullptr), 299792458.0);
    EXPECT_EQ(imsl_d_constant("Planck constant", nullptr), 6.62607015e-34);
    // Here the converted value, 299792.458 * 3600, must also be the double nearest to the literal,
    // with no tolerance.
    EXPECT_EQ(imsl_d_constant("speed of light in vacuum", "km/hour"), 1079252848.8);
}

TEST_F(Utilities, ConstantErrorsAreTerminalWithTheirNames) {
    // Two kinds of unit error are kept apart. Text that cannot be read as a unit, such as "m/",
    // "m**s" or an exponent of 999, is illegal; units that can be read but have the wrong
    // dimension, such as "kg" for a speed or "m" for the plain number pi, are incompatible.
    const struct {
        const char *name;
        const char *units;
        int64_t code;
    } cases[] = {
        {"no such constant", nullptr, NUMLIB_MATH_BAD_CONST_NAME},
        {"", nullptr, NUMLIB_MATH_BAD_CONST_NAME},
        {"speed of light in vacuum", "kg", NUMLIB_MATH_INCOMPATIBLE_UNITS},
        {"speed of light in vacuum", "m/s^2", NUMLIB_MATH_INCOMPATIBLE_UNITS},
        {"pi", "m", NUMLIB_MATH_INCOMPATIBLE_UNITS},
        {"speed of light in vacuum", "furlong/fortnight", NUMLIB_MATH_ILLEGAL_UNIT},
        {"speed of light in vacuum", "m/", NUMLIB_MATH_ILLEGAL_UNIT},
        {"speed of light in vacuum", "m**s", NUMLIB_MATH_ILLEGAL_UNIT},
        {"speed of light in vacuum", "m^x", NUMLIB_MATH_ILLEGAL_UNIT},
        {"speed of light in vacuum", "kmin", NUMLIB_MATH_ILLEGAL_UNIT},  // no prefix on a minute
        {"speed of light in vacuum", "Ym^999/s", NUMLIB_MATH_ILLEGAL_UNIT},
        {nullptr, nullptr, NUMLIB_MATH_UNEXPECTED_NULL_POINTER},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.name ? c.name : "(null)") << " in " << (c.units ? c.units : "(null)"));
        EXPECT_EQ(imsl_d_constant(c.name, c.units), 0.0);
        ExpectTerminal(c.code);
    }
    // A caller's text is cut in the message and never read as a format.
    std::string name(300, 'x');
    // The name is now 304 characters long. Taken as a format, %s and %n would use arguments that
    // were never passed, and %n would even write through one.
    name += "%s%n";
    imsl_f_constant(name.c_str(), nullptr);
    // The text has to be examined before ExpectTerminal, which clears g_last.
    EXPECT_EQ(g_last.text.find("%s"), std::string::npos);
    EXPECT_LT(g_last.text.size(), 200u);
    ExpectTerminal(NUMLIB_MATH_BAD_CONST_NAME);
}

// ---- vector norms ----

TEST_F(Utilities, NormsForEveryOptionCombination) {
    // The element of largest magnitude is the negative last one. A search that forgot the absolute
    // value would answer 12 at index 2 instead of 12.5 at index 4. The difference from y also
    // peaks there, with -13.5.
    const double x[5] = {3, -4, 12, 0.5, -12.5};
    const double y[5] = {1, 1, 1, 1, 1};
    double euclid = 0, one = 0, inf = 0, deuclid = 0, done = 0, dinf = 0;
    int64_t at = 0, dat = 0;
    for (int i = 0; i < 5; ++i) {
        euclid += x[i] * x[i];
        one += std::fabs(x[i]);
        // The strict comparison keeps the first of equal maxima, and the index counts from 0.
        if (std::fabs(x[i]) > inf) inf = std::fabs(x[i]), at = i;
        const double d = x[i] - y[i];
        deuclid += d * d;
        done += std::fabs(d);
        if (std::fabs(d) > dinf) dinf = std::fabs(d), dat = i;
    }
    euclid = std::sqrt(euclid);
    deuclid = std::sqrt(deuclid);
    // Held as int64_t because they are passed through variadic arguments, where a plain constant
    // would go as an int.
    const int64_t kOne = NUMLIB_OPT_ONE_NORM, kInf = NUMLIB_OPT_INF_NORM, kY = NUMLIB_OPT_SECOND_VECTOR;

    int64_t index = -1;
    EXPECT_NEAR(imsl_d_vector_norm(5, x, NUMLIB_END), euclid, 1e-14);
    EXPECT_DOUBLE_EQ(imsl_d_vector_norm(5, x, kOne, NUMLIB_END), one);
    EXPECT_DOUBLE_EQ(imsl_d_vector_norm(5, x, kInf, &index, NUMLIB_END), inf);
    EXPECT_EQ(index, at);
    // Put back to -1 because the call before has stored an index, and the next check must see that
    // none is written.
    index = -1;
    EXPECT_DOUBLE_EQ(imsl_d_vector_norm(5, x, kInf, &index, kOne, NUMLIB_END), one);
    EXPECT_EQ(index, -1);  // both: the 1-norm and no index
    EXPECT_NEAR(imsl_d_vector_norm(5, x, kY, y, NUMLIB_END), deuclid, 1e-14);
    EXPECT_DOUBLE_EQ(imsl_d_vector_norm(5, x, kOne, kY, y, NUMLIB_END), done);
    EXPECT_DOUBLE_EQ(imsl_d_vector_norm(5, x, kInf, &index, kY, y, NUMLIB_END), dinf);
    EXPECT_EQ(index, dat);

    // These elements are exact in float, so the references computed in double above serve for the
    // float routine too.
    const float xf[5] = {3, -4, 12, 0.5f, -12.5f};
    const float yf[5] = {1, 1, 1, 1, 1};
    EXPECT_NEAR(imsl_f_vector_norm(5, xf, NUMLIB_END), euclid, 1e-5);
    EXPECT_FLOAT_EQ(imsl_f_vector_norm(5, xf, kOne, NUMLIB_END), one);
    // The earlier calls left the expected index here already, so without this the check could pass
    // on an old value.
    index = -1;
    EXPECT_FLOAT_EQ(imsl_f_vector_norm(5, xf, kInf, &index, kY, yf, NUMLIB_END), dinf);
    EXPECT_EQ(index, dat);
    ExpectClean();
}

TEST_F(Utilities, EuclideanNormNeitherOverflowsNorUnderflows) {
    // 1e200 squared is 1e400, beyond the double limit of about 1.8e308, so a plain sum of squares
    // would give infinity.
    const double big[2] = {1e200, 1e200};
    EXPECT_NEAR(imsl_d_vector_norm(2, big, NUMLIB_END), std::sqrt(2.0) * 1e200, 1e186);
    // The squares, near 1e-399, would vanish to 0 and so would the norm; the right answer is the
    // 3-4-5 triangle scaled by 1e-200.
    const double tiny[2] = {3e-200, 4e-200};
    EXPECT_NEAR(imsl_d_vector_norm(2, tiny, NUMLIB_END), 5e-200, 1e-214);
    // The same two cases in float: squares near 1e61 exceed its limit of about 3.4e38, and those
    // near 1e-59 below fall under its smallest positive number. The tolerances are about 2e-7 of
    // the result, close to the float precision.
    const float fbig[2] = {3e30f, 4e30f};
    EXPECT_NEAR(imsl_f_vector_norm(2, fbig, NUMLIB_END), 5e30f, 1e24f);
    const float ftiny[2] = {3e-30f, 4e-30f};
    EXPECT_NEAR(imsl_f_vector_norm(2, ftiny, NUMLIB_END), 5e-30f, 1e-36f);
    ExpectClean();
}

TEST_F(Utilities, NormErrors) {
    const double x[2] = {1, 2};
    // Both lengths are rejected with the result 0.0, so an empty vector is an error here and does
    // not have the norm 0.
    for (int32_t n : {0, -1}) {
        EXPECT_EQ(imsl_d_vector_norm(n, x, NUMLIB_END), 0.0);
        ExpectTerminal(NUMLIB_MATH_N_MUST_BE_POSITIVE);
    }
    imsl_d_vector_norm(2, x, int64_t{10999}, NUMLIB_END);
    ExpectTerminal(NUMLIB_MATH_UNKNOWN_OPTION);
    // The option is given but its address is null. This must fail and not fall back to the norm of
    // x alone.
    imsl_d_vector_norm(2, x, int64_t{NUMLIB_OPT_SECOND_VECTOR}, static_cast<double *>(nullptr), NUMLIB_END);
    ExpectTerminal(NUMLIB_MATH_UNEXPECTED_NULL_POINTER);
}

// ---- data sets ----

TEST_F(Utilities, DataSetsShapesAndValues) {
    const struct {
        int64_t number, rows, columns;
        std::vector<double> first_row, last_row;
        // The sum over the first column involves every row, so it catches damage in the middle
        // that the first and last rows would not show.
        double column0_sum;
    } sets[] = {
        {1, 150, 5, {5.1, 3.5, 1.4, 0.2, 1}, {5.9, 3.0, 5.1, 1.8, 3}, 876.5},
        {2, 16, 7, {83, 234.289, 235.6, 159, 107.608, 1947, 60.323},
         {116.9, 554.894, 400.7, 282.7, 130.081, 1962, 70.551}, 1626.9},
    };
    for (const auto &s : sets) {
        SCOPED_TRACE(s.number);
        int64_t rows = 0, columns = 0;
        ASSERT_EQ(numlib_data_set_shape(s.number, &rows, &columns), 1);
        EXPECT_EQ(rows, s.rows);
        EXPECT_EQ(columns, s.columns);
        // Filled with -1 so that an element the library leaves unwritten stands out from the data.
        std::vector<double> into(static_cast<std::size_t>(rows * columns), -1);
        EXPECT_EQ(imsls_d_data_sets(s.number, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, into.data(), NUMLIB_END),
                  into.data());
        // Without the user option the library allocates the block, and the caller has to release
        // it, as done below.
        double *block = imsls_d_data_sets(s.number, NUMLIB_END);
        ASSERT_NE(block, nullptr);
        std::vector<float> intof(into.size());
        imsls_f_data_sets(s.number, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, intof.data(), NUMLIB_END);
        double sum = 0;
        // The data is stored by rows, so element j of row r is at r * columns + j. For the first
        // set the last row starts at 149 * 5 = 745.
        for (int64_t r = 0; r < rows; ++r) sum += into[static_cast<std::size_t>(r * columns)];
        EXPECT_NEAR(sum, s.column0_sum, 1e-9);
        for (int64_t j = 0; j < columns; ++j) {
            const std::size_t last = static_cast<std::size_t>((rows - 1) * columns + j);
            EXPECT_EQ(into[static_cast<std::size_t>(j)], s.first_row[static_cast<std::size_t>(j)]);
            EXPECT_EQ(into[last], s.last_row[static_cast<std::size_t>(j)]);
            EXPECT_EQ(block[last], into[last]);
            EXPECT_EQ(intof[last], static_cast<float>(into[last]));
        }
        imsl_free_allocated_memory(block);
        // Data sets belong to the statistics half, whose error type ExpectClean does not read.
        EXPECT_EQ(imsls_n1rty(1), 0);
        ExpectClean();
    }
}

TEST_F(Utilities, UnknownDataSetIsTerminalAndWritesNothing) {
    // Starting from 7 shows that the failed query really sets both outputs to 0. It signals
    // failure by its return value.
    int64_t rows = 7, columns = 7;
    EXPECT_EQ(numlib_data_set_shape(0, &rows, &columns), 0);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(columns, 0);
    EXPECT_EQ(numlib_data_set_shape(3, &rows, &columns), 0);
    double into[4] = {-1, -1, -1, -1};
    for (int64_t n : {int64_t{0}, int64_t{3}, int64_t{-5}}) {
        EXPECT_EQ(imsls_d_data_sets(n, int64_t{NUMLIB_OPT_STAT_RETURN_USER}, into, NUMLIB_END), nullptr);
        ExpectTerminal(NUMLIB_STAT_ARG_OUT_OF_RANGE, NUMLIB_HALF_STAT);
        EXPECT_EQ(imsls_f_data_sets(n, NUMLIB_END), nullptr);
        ExpectTerminal(NUMLIB_STAT_ARG_OUT_OF_RANGE, NUMLIB_HALF_STAT);
    }
    // Still the initial -1, so the failed calls did not touch the start of the caller's array.
    EXPECT_EQ(into[0], -1);
}

}  // namespace
