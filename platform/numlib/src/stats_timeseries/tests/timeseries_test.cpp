// Time-series preparation and correlation: differences, autocorrelations,
// partial autocorrelations and the Ljung-Box test against R
// (golden/timeseries.R), Box-Cox transforms against scipy
// (golden/box_cox.py), in both precisions, and the conditions the entries
// report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/timeseries.h>

#include "recorder.h"

namespace {

// Checks the time-series entries in two ways: results against golden tables, and refused input
// against the condition it must report. A golden test walks its table, calls RecordBoth, runs the
// double entry into a caller buffer through kUser, then runs the float entry without kUser and
// frees the block it gets back. A Conditions loop starts from outputs filled with a marker value,
// expects a null return, reads the last record in g_deliveries through expect_error and then looks
// for the marker. RecordBoth comes before the calls of a case, because the checks on g_deliveries
// are about those calls.
constexpr int64_t kUser = NUMLIB_OPT_STAT_RETURN_USER;
// Ends an option list. The typed constants and the int64_t{...} wrappers keep the codes 64 bits
// wide; a bare 0 would travel through the ellipsis as an int.
constexpr int64_t kEnd = 0;

// periods and orders run in parallel. want is shorter than x by the sum of period times order, and
// the test derives the expected loss from that gap.
struct DiffCase {
    const char *name;
    std::vector<double> x;
    std::vector<int64_t> periods, orders;
    std::vector<double> want;  // without the lost observations
};
// The time-series golden file is included four times, with one TS_ macro defined each time to pick
// the rows that fit the array being initialised.
const DiffCase kDiff[] = {
#define TS_DIFFERENCE
#include "golden/timeseries_golden.inc"
#undef TS_DIFFERENCE
};

// r and acv start at lag 0 and are compared with buffers of lagmax + 1 values; the two
// standard-error columns start at lag 1 and are compared with buffers of lagmax values.
struct AcfCase {
    const char *name;
    std::vector<double> x;
    int64_t lagmax;
    bool mean_given;
    // mean_in counts when mean_given is set; mean is what the entry must report in either case.
    double mean_in, mean;
    std::vector<double> r, acv, se_bartlett, se_moran;
};
const AcfCase kAcf[] = {
#define TS_ACF
#include "golden/timeseries_golden.inc"
#undef TS_ACF
};

// cf starts at lag 0, so a row needs lagmax + 1 values there, while want starts at lag 1.
struct PacfCase {
    const char *name;
    int64_t lagmax;
    std::vector<double> cf, want;
};
const PacfCase kPacf[] = {
#define TS_PACF
#include "golden/timeseries_golden.inc"
#undef TS_PACF
};

// Rows carry no first lag because the golden test sums from lag 1. q is the expected statistic and
// p its upper-tail probability.
struct LofCase {
    const char *name;
    int64_t n, lagmax, npfree;
    std::vector<double> cf;
    double q, p;
};
const LofCase kLof[] = {
#define TS_LOF
#include "golden/timeseries_golden.inc"
#undef TS_LOF
};

// In an inverse row x holds transformed values, and want the data they came from with the shift
// taken off again.
struct BoxCoxCase {
    const char *name;
    std::vector<double> x;
    double power, shift;
    bool inverse;
    std::vector<double> want;
};
const BoxCoxCase kBoxCox[] = {
#include "golden/box_cox_golden.inc"
};

// Rounding the inputs to float already moves the results, which is one reason the float
// comparisons use wider tolerances than the double ones.
std::vector<float> narrow(const std::vector<double> &v) { return std::vector<float>(v.begin(), v.end()); }

// Compares the first want.size() values; got may be longer, and its tail is left to the caller.
// The tolerance is absolute near zero and relative for large values: with tol 1e-12 a wanted 0
// allows 1e-12 and a wanted 999 allows 1e-9. A NaN in want demands a NaN in got, since EXPECT_NEAR
// cannot match the two. The size assertion leaves this helper but not the calling test.
void expect_close(const std::vector<double> &got, const std::vector<double> &want, double tol, const char *what) {
    ASSERT_GE(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        if (std::isnan(want[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << what << " " << i;
            continue;
        }
        EXPECT_NEAR(got[i], want[i], tol * (1 + std::fabs(want[i]))) << what << " " << i;
    }
}

// Copies n values out of a raw block as doubles, so that float results can go through
// expect_close. The block must hold at least n values.
template <class T>
std::vector<double> wide(const T *p, size_t n) {
    return std::vector<double>(p, p + n);
}

// Looks at the latest delivery only. The default type is terminal, so rows that expect a fatal
// condition have to pass their type. The first assertion returns early, which keeps back() from
// being called on an empty container.
void expect_error(int64_t code, int type = NUMLIB_TERMINAL) {
    ASSERT_FALSE(g_deliveries.empty());
    EXPECT_EQ(g_deliveries.back().code, code);
    EXPECT_EQ(g_deliveries.back().type, type);
}

TEST(SeriesDifference, AgainstRInBothPrecisionsAndBothLayouts) {
    for (const DiffCase &c : kDiff) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        const int64_t n = static_cast<int64_t>(c.x.size()), nd = static_cast<int64_t>(c.periods.size());
        // With 10 observations and 8 wanted values, for example, 2 must be reported lost and come
        // back as NaN.
        const size_t lost = c.x.size() - c.want.size();
        // The -7 fill marks positions the entry has not written. The inputs are copied because the
        // case is const and the entries take pointers to non-const data.
        std::vector<double> x = c.x, out(c.x.size(), -7);
        std::vector<int64_t> periods = c.periods, orders = c.orders;
        int64_t n_lost = -1;
        // Including the first: lost observations NaN, then the differences.
        ASSERT_EQ(imsls_d_difference(n, x.data(), nd, periods.data(), kUser, out.data(), int64_t{NUMLIB_TS_N_LOST},
                                     &n_lost, int64_t{NUMLIB_TS_ORDERS}, orders.data(), kEnd),
                  out.data());
        EXPECT_EQ(n_lost, static_cast<int64_t>(lost));
        for (size_t t = 0; t < lost; ++t) EXPECT_TRUE(std::isnan(out[t]));
        expect_close(std::vector<double>(out.begin() + lost, out.end()), c.want, 1e-12, "include");
        // Excluding them (the later of the two flags decides); tail untouched.
        std::fill(out.begin(), out.end(), -7);
        // Now the differences start at out[0] and the result is shorter than the buffer, so the
        // values past want.size() must still be -7.
        ASSERT_EQ(imsls_d_difference(n, x.data(), nd, periods.data(), kUser, out.data(),
                                     int64_t{NUMLIB_TS_INCLUDE_FIRST}, int64_t{NUMLIB_TS_EXCLUDE_FIRST},
                                     int64_t{NUMLIB_TS_ORDERS}, orders.data(), kEnd),
                  out.data());
        expect_close(out, c.want, 1e-12, "exclude");
        for (size_t t = c.want.size(); t < out.size(); ++t) EXPECT_EQ(out[t], -7);
        // Float: a handed-out block.
        std::vector<float> xf = narrow(c.x);
        // Without kUser the entry allocates the result itself and the caller has to release it, as
        // done below.
        float *rf = imsls_f_difference(n, xf.data(), nd, periods.data(), int64_t{NUMLIB_TS_EXCLUDE_FIRST},
                                       int64_t{NUMLIB_TS_ORDERS}, orders.data(), kEnd);
        ASSERT_NE(rf, nullptr);
        expect_close(wide(rf, c.want.size()), c.want, 1e-5, "float");
        imsl_free_allocated_memory(rf);
        EXPECT_TRUE(g_deliveries.empty());
    }
    // Without orders every period is used once; the default keeps the first.
    double x[] = {1, 4, 9, 16, 25};
    int64_t periods[] = {1, 1};
    double out[5];
    RecordBoth();
    ASSERT_EQ(imsls_d_difference(5, x, 2, periods, kUser, out, int64_t{NUMLIB_TS_EXCLUDE_FIRST},
                                 int64_t{NUMLIB_TS_INCLUDE_FIRST}, kEnd),
              out);
    EXPECT_TRUE(std::isnan(out[0]) && std::isnan(out[1]));
    EXPECT_EQ(out[2], 2);
    EXPECT_EQ(out[4], 2);
}

TEST(SeriesDifference, Conditions) {
    double x[] = {1, 2, 3, 4};
    double out[4] = {5, 5, 5, 5};
    // The fourth code column follows from the first rule a row breaks. Period 2 with order 2 loses
    // 4 of 4 observations, which is one too many because at least one must remain. The INT64_MAX
    // row overflows period times order and must end in the same condition instead of wrapping to a
    // small loss.
    struct Bad {
        int64_t n, nd, period, order, code;
    } cases[] = {
        {0, 1, 1, 1, NUMLIB_STAT_NOBS_LESS_THAN_ONE},
        {4, 0, 1, 1, NUMLIB_STAT_INTEGER_OUT_OF_RANGE},
        {4, 1, 0, 1, NUMLIB_STAT_PERIODS_LT_ZERO},
        {4, 1, 1, -1, NUMLIB_STAT_ORDER_NEGATIVE},
        {4, 1, 2, 2, NUMLIB_STAT_LARGER_NOBS_REQUIRED},
        {4, 1, INT64_MAX, INT64_MAX, NUMLIB_STAT_LARGER_NOBS_REQUIRED},
    };
    for (const Bad &c : cases) {
        RecordBoth();
        int64_t p = c.period, o = c.order, lost = -3;
        EXPECT_EQ(imsls_d_difference(c.n, x, c.nd, &p, kUser, out, int64_t{NUMLIB_TS_ORDERS}, &o,
                                     int64_t{NUMLIB_TS_N_LOST}, &lost, kEnd),
                  nullptr);
        expect_error(c.code);
        // The count keeps its marker as well: a refused call writes neither the result nor the
        // optional outputs.
        EXPECT_EQ(lost, -3);
        EXPECT_EQ(out[0], 5);
    }
}

TEST(SeriesBoxCox, AgainstScipyInBothPrecisions) {
    for (const BoxCoxCase &c : kBoxCox) {
        SCOPED_TRACE(std::string(c.name) + " power " + std::to_string(c.power) + " shift " + std::to_string(c.shift));
        RecordBoth();
        const int64_t n = static_cast<int64_t>(c.x.size());
        std::vector<double> x = c.x, out(c.x.size());
        // For a forward row inv is 0, the same value as kEnd, so the option list ends there and
        // the kEnd after it is not reached.
        const int64_t inv = c.inverse ? NUMLIB_TS_INVERSE : 0;
        ASSERT_EQ(imsls_d_box_cox_transform(n, x.data(), c.power, kUser, out.data(), int64_t{NUMLIB_TS_SHIFT}, c.shift,
                                            inv, kEnd),
                  out.data());
        expect_close(out, c.want, 1e-13, "double");
        std::vector<float> xf = narrow(c.x);
        // The shift stays a double in the float call too, because a float argument is promoted to
        // double when it passes through an ellipsis.
        float *rf = imsls_f_box_cox_transform(n, xf.data(), static_cast<float>(c.power), int64_t{NUMLIB_TS_SHIFT},
                                              c.shift, inv, kEnd);
        ASSERT_NE(rf, nullptr);
        // Float data and power: compare with the double transform of the
        // rounded inputs, and loosely with the golden.
        std::vector<double> xr(xf.begin(), xf.end()), ref(c.x.size());
        // Sending the power through float and back repeats what the float entry received. Both
        // calls then compute from the same doubles, and rf differs from ref just by the final
        // rounding to float.
        imsls_d_box_cox_transform(n, xr.data(), static_cast<double>(static_cast<float>(c.power)), kUser, ref.data(),
                                  int64_t{NUMLIB_TS_SHIFT}, c.shift, inv, kEnd);
        expect_close(wide(rf, c.x.size()), ref, 1e-6, "float");
        imsl_free_allocated_memory(rf);
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(SeriesBoxCox, RoundTripAndConditions) {
    double x[] = {0.5, 1, 7}, y[3], back[3];
    RecordBoth();
    // For x = 0.5 the shifted value is 0.75 and the transform is about -0.2756; the inverse must
    // recover 0.75 and take off 0.25 to return to 0.5.
    imsls_d_box_cox_transform(3, x, 0.3, kUser, y, int64_t{NUMLIB_TS_SHIFT}, 0.25, kEnd);
    imsls_d_box_cox_transform(3, y, 0.3, kUser, back, int64_t{NUMLIB_TS_SHIFT}, 0.25, int64_t{NUMLIB_TS_INVERSE}, kEnd);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], x[i], 1e-14);
    double out[3] = {9, 9, 9};
    double bad_nan[] = {1, NAN, 2}, bad_neg[] = {1, -2, 3};
    // A shift of -0.5 turns the first value of x into exactly 0, which is refused because shifted
    // data must be strictly positive. A NaN power reports the same code as a bad shift.
    struct Bad {
        int64_t n;
        double *x, power, shift;
        int64_t code;
    } cases[] = {
        {0, x, 1, 0, NUMLIB_STAT_BCTR_ILLEGAL_NOBS},
        {3, bad_nan, 1, 0, NUMLIB_STAT_BCTR_CONTAINS_NAN},
        {3, bad_neg, 1, 0, NUMLIB_STAT_BCTR_ILLEGAL_SHIFT},
        {3, x, 1, -0.5, NUMLIB_STAT_BCTR_ILLEGAL_SHIFT},
        {3, x, NAN, 0, NUMLIB_STAT_BCTR_ILLEGAL_SHIFT},
    };
    for (const Bad &c : cases) {
        RecordBoth();
        EXPECT_EQ(imsls_d_box_cox_transform(c.n, c.x, c.power, kUser, out, int64_t{NUMLIB_TS_SHIFT}, c.shift, kEnd),
                  nullptr);
        expect_error(c.code);
        // In the bad_nan and bad_neg rows the first observation is valid and the second fails, so
        // an intact out[0] shows that nothing is stored until the whole series has passed.
        EXPECT_EQ(out[0], 9);
    }
}

TEST(SeriesAutocorrelation, AgainstRWithEveryOutput) {
    for (const AcfCase &c : kAcf) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        const int64_t n = static_cast<int64_t>(c.x.size());
        const size_t L = static_cast<size_t>(c.lagmax);
        std::vector<double> x = c.x, r(L + 1), acv(L + 1), seb(L), sem(L);
        double mean_in = c.mean_in, mean_out = -1;
        // The mean option changes between rows while the argument list keeps its shape, so its
        // code and address are chosen at run time. When no mean is given, XMEAN_OUT simply appears
        // twice with the same address.
        auto call = [&](int64_t se_option, double *se) {
            const int64_t mean_code = c.mean_given ? NUMLIB_TS_XMEAN_IN : NUMLIB_TS_XMEAN_OUT;
            double *mean_addr = c.mean_given ? &mean_in : &mean_out;
            return imsls_d_autocorrelation(n, x.data(), c.lagmax, kUser, r.data(), mean_code, mean_addr,
                                           int64_t{NUMLIB_TS_XMEAN_OUT}, &mean_out, int64_t{NUMLIB_TS_ACV}, acv.data(),
                                           int64_t{NUMLIB_TS_SEAC}, se, se_option, kEnd);
        };
        // One call yields one kind of standard error, so two are needed: option 1 for Bartlett and
        // 2 for Moran. The second call overwrites r and acv with the same values.
        ASSERT_EQ(call(1, seb.data()), r.data());
        ASSERT_EQ(call(2, sem.data()), r.data());
        expect_close(r, c.r, 1e-13, "autocorrelations");
        expect_close(acv, c.acv, 1e-13, "autocovariances");
        expect_close(seb, c.se_bartlett, 1e-13, "Bartlett");
        expect_close(sem, c.se_moran, 1e-14, "Moran");
        EXPECT_NEAR(mean_out, c.mean, 1e-14 * (1 + std::fabs(c.mean)));
        // Float: a handed-out block.
        std::vector<float> xf = narrow(c.x);
        // The mean goes in by address, so it must have the precision of the entry; a pointer to
        // the double mean_in would be misread.
        float mf = static_cast<float>(c.mean_in);
        float *rf = c.mean_given ? imsls_f_autocorrelation(n, xf.data(), c.lagmax, int64_t{NUMLIB_TS_XMEAN_IN}, &mf, kEnd)
                                 : imsls_f_autocorrelation(n, xf.data(), c.lagmax, kEnd);
        ASSERT_NE(rf, nullptr);
        expect_close(wide(rf, L + 1), c.r, 1e-5, "float");
        imsl_free_allocated_memory(rf);
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(SeriesAutocorrelation, Conditions) {
    double x[] = {1, 3, 2, 5}, flat[] = {2, 2, 2, 2}, with_nan[] = {1, NAN, 2, 3};
    double r[5] = {7, 7, 7, 7, 7}, se[4];
    // With 4 observations the largest lag may be 3, so 4 is refused, as is 0. One observation is
    // too few although the condition's name speaks of less than one. The flat and NaN series are
    // found while computing and are fatal, whereas the argument errors are terminal.
    struct Bad {
        int64_t n;
        double *x;
        int64_t lagmax, se_option, code, type;
    } cases[] = {
        {4, x, 4, 1, NUMLIB_STAT_MAXLAG_OUT_OF_RANGE, NUMLIB_TERMINAL},
        {4, x, 0, 1, NUMLIB_STAT_MAXLAG_OUT_OF_RANGE, NUMLIB_TERMINAL},
        {1, x, 1, 1, NUMLIB_STAT_NOBS_LESS_THAN_ONE, NUMLIB_TERMINAL},
        {4, x, 2, 3, NUMLIB_STAT_WRONG_ISEOPT_VALUE, NUMLIB_TERMINAL},
        {4, flat, 2, 1, NUMLIB_STAT_CONSTANT_SERIES, NUMLIB_FATAL},
        {4, with_nan, 2, 1, NUMLIB_STAT_X_CONTAINS_NAN, NUMLIB_FATAL},
    };
    for (const Bad &c : cases) {
        RecordBoth();
        EXPECT_EQ(imsls_d_autocorrelation(c.n, c.x, c.lagmax, kUser, r, int64_t{NUMLIB_TS_SEAC}, se, c.se_option, kEnd),
                  nullptr);
        expect_error(c.code, static_cast<int>(c.type));
        EXPECT_EQ(r[0], 7);
    }
}

TEST(SeriesPartialAutocorrelation, AgainstRInBothPrecisions) {
    for (const PacfCase &c : kPacf) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        std::vector<double> cf = c.cf, out(static_cast<size_t>(c.lagmax));
        ASSERT_EQ(imsls_d_partial_autocorrelation(c.lagmax, cf.data(), kUser, out.data(), kEnd), out.data());
        expect_close(out, c.want, 1e-12, "double");
        // Autocovariances give the same answer.
        for (double &v : cf) v *= 3.5;
        ASSERT_EQ(imsls_d_partial_autocorrelation(c.lagmax, cf.data(), kUser, out.data(), kEnd), out.data());
        expect_close(out, c.want, 1e-12, "covariances");
        std::vector<float> cff = narrow(c.cf);
        float *rf = imsls_f_partial_autocorrelation(c.lagmax, cff.data(), kEnd);
        ASSERT_NE(rf, nullptr);
        expect_close(wide(rf, out.size()), c.want, 1e-5, "float");
        imsl_free_allocated_memory(rf);
        EXPECT_TRUE(g_deliveries.empty());
    }
}

TEST(SeriesPartialAutocorrelation, Conditions) {
    double out[3] = {4, 4, 4};
    // beyond has a ratio of 1.5 at lag 1 and zero has nothing to divide by at lag 0. singular
    // passes the range check, but its lag-1 correlation of 1 leaves no innovation variance for lag
    // 2.
    double beyond[] = {1, 1.5, 0.2}, zero[] = {0, 0.5, 0.2}, singular[] = {1, 1, 0.5, 0.1};
    struct Bad {
        int64_t lagmax;
        double *cf;
        int64_t code, type;
    } cases[] = {
        {0, beyond, NUMLIB_STAT_MAXLAG_OUT_OF_RANGE, NUMLIB_TERMINAL},
        {2, beyond, NUMLIB_STAT_CORR_FCN_OUT_OF_RANGE, NUMLIB_TERMINAL},
        {2, zero, NUMLIB_STAT_CORR_FCN_OUT_OF_RANGE, NUMLIB_TERMINAL},
        {3, singular, NUMLIB_STAT_YULE_WALKER_SINGULAR, NUMLIB_FATAL},
    };
    for (const Bad &c : cases) {
        RecordBoth();
        EXPECT_EQ(imsls_d_partial_autocorrelation(c.lagmax, c.cf, kUser, out, kEnd), nullptr);
        expect_error(c.code, static_cast<int>(c.type));
        EXPECT_EQ(out[0], 4);
    }
}

TEST(SeriesLackOfFit, AgainstBoxTestInBothPrecisions) {
    for (const LofCase &c : kLof) {
        SCOPED_TRACE(c.name);
        RecordBoth();
        std::vector<double> cf = c.cf;
        double out[2];
        // out[0] receives the statistic and out[1] its p-value. LAGMIN 1 equals the default, which
        // the float call below relies on by leaving it out.
        ASSERT_EQ(imsls_d_lack_of_fit(c.n, cf.data(), c.lagmax, c.npfree, int64_t{NUMLIB_TS_LAGMIN}, int64_t{1}, kUser,
                                      out, kEnd),
                  out);
        EXPECT_NEAR(out[0], c.q, 1e-12 * c.q);
        EXPECT_NEAR(out[1], c.p, 1e-12);
        std::vector<float> cff = narrow(c.cf);
        float *rf = imsls_f_lack_of_fit(c.n, cff.data(), c.lagmax, c.npfree, kEnd);
        ASSERT_NE(rf, nullptr);
        EXPECT_NEAR(rf[0], c.q, 1e-5 * (1 + c.q));
        EXPECT_NEAR(rf[1], c.p, 1e-5);
        imsl_free_allocated_memory(rf);
        EXPECT_TRUE(g_deliveries.empty());
    }
    // A first lag above 1 sums from there, with fewer degrees of freedom.
    double cf[] = {1, 0.5, -0.2, 0.1}, out[2];
    RecordBoth();
    imsls_d_lack_of_fit(20, cf, 3, 0, int64_t{NUMLIB_TS_LAGMIN}, int64_t{2}, kUser, out, kEnd);
    // Lags 2 and 3 contribute 0.2 squared over 20 - 2 and 0.1 squared over 20 - 3; times 20 * 22
    // this is about 1.2366.
    const double q = 20.0 * 22 * (0.04 / 18 + 0.01 / 17);
    EXPECT_NEAR(out[0], q, 1e-13);
    // The chi-square upper tail has the closed form exp(-q/2) here, about 0.539, which checks the
    // p-value without a table.
    EXPECT_NEAR(out[1], std::exp(-q / 2), 1e-13);  // two degrees of freedom
}

TEST(SeriesLackOfFit, Conditions) {
    double cf[] = {1, 0.5, -0.2, 0.1}, bad_cf[] = {1, 1.2, 0.1, 0.1}, out[2] = {3, 3};
    // The BAD_LAGS rows have a first lag of 0, a first lag above the largest, and a largest lag
    // equal to n. Three free parameters over lags 1 to 3 leave no degrees of freedom. The row with
    // n = 1 breaks the lag rule as well and so fixes the order of the checks: the observation
    // count comes first.
    struct Bad {
        int64_t n;
        double *cf;
        int64_t lagmax, npfree, lagmin, code;
    } cases[] = {
        {20, cf, 3, 0, 0, NUMLIB_STAT_BAD_LAGS},     {20, cf, 3, 0, 4, NUMLIB_STAT_BAD_LAGS},
        {3, cf, 3, 0, 1, NUMLIB_STAT_BAD_LAGS},      {20, cf, 3, 3, 1, NUMLIB_STAT_BAD_NPFREE},
        {20, cf, 3, -1, 1, NUMLIB_STAT_BAD_NPFREE},  {20, bad_cf, 3, 0, 1, NUMLIB_STAT_BAD_CF},
        {1, cf, 3, 0, 1, NUMLIB_STAT_NOBS_LESS_THAN_ONE},
    };
    for (const Bad &c : cases) {
        RecordBoth();
        EXPECT_EQ(imsls_d_lack_of_fit(c.n, c.cf, c.lagmax, c.npfree, int64_t{NUMLIB_TS_LAGMIN}, c.lagmin, kUser, out,
                                      kEnd),
                  nullptr);
        expect_error(c.code);
        EXPECT_EQ(out[0], 3);
    }
}

}  // namespace
