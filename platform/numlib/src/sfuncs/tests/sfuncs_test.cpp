// Special and distribution functions against the committed goldens
// (golden/sfuncs.json, written by golden/sfuncs.py), identities over
// fixed-seed samples, and the errors of each entry.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <boost/math/special_functions/owens_t.hpp>

#include <numlib/numlib.h>
#include <numlib/sfuncs.h>

namespace {

// ---- the goldens ----

struct Point {
    // Arguments in the order the entry takes them. The family's lambdas index this vector without
    // a check, so its length must match the arity.
    std::vector<double> x;
    long double v;   // golden, rounded from 30 digits
    double scale;    // 0: relative error
};

// A reader for the goldens' JSON: objects, arrays, strings and numbers.
class Json {
public:
    explicit Json(std::string text) : s_(std::move(text)) {}
    // Walks the top-level object, keeps the member "rows" and skips the others. Each loop here and
    // in points() reads an element before looking for the closing character, so an empty object or
    // array throws.
    std::map<std::string, std::vector<Point>> rows() {
        std::map<std::string, std::vector<Point>> out;
        expect('{');
        while (true) {
            const std::string key = str();
            expect(':');
            if (key == "rows") {
                expect('{');
                while (true) {
                    const std::string name = str();
                    expect(':');
                    out[name] = points();
                    if (!more('}')) break;
                }
            } else {
                skip_value();
            }
            if (!more('}')) break;
        }
        return out;
    }

private:
    std::vector<Point> points() {
        std::vector<Point> ps;
        expect('[');
        while (true) {
            // v and scale start at zero, so a point without an "s" member is judged by relative
            // error alone.
            Point p{{}, 0, 0};
            expect('{');
            while (true) {
                const std::string key = str();
                expect(':');
                if (key == "x") {
                    expect('[');
                    while (true) {
                        // Numbers are stored as JSON strings and converted here, which leaves the
                        // choice of precision to the reader: strtod for arguments and scale,
                        // strtold for the golden value.
                        p.x.push_back(std::strtod(str().c_str(), nullptr));
                        if (!more(']')) break;
                    }
                } else if (key == "v") {
                    p.v = std::strtold(str().c_str(), nullptr);
                } else if (key == "s") {
                    p.scale = std::strtod(str().c_str(), nullptr);
                }
                // A key other than x, v or s leaves its value unread, so this call finds neither a
                // comma nor a brace and throws. A new member of the points therefore needs a
                // branch above.
                if (!more('}')) break;
            }
            ps.push_back(p);
            if (!more(']')) break;
        }
        return ps;
    }
    void ws() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    void expect(char c) {
        ws();
        // All structural checks end up here. On empty text, as from a golden file that could not
        // be opened, the first expect('{') throws rather than yielding an empty table.
        if (i_ >= s_.size() || s_[i_] != c) throw std::runtime_error(std::string("golden JSON: expected ") + c);
        ++i_;
    }
    // After an element: true on ',', false on the closing character.
    bool more(char close) {
        ws();
        if (s_[i_] == ',') {
            ++i_;
            return true;
        }
        // Anything but a comma has to be the closing character, which expect() consumes or
        // rejects.
        expect(close);
        return false;
    }
    std::string str() {
        expect('"');
        const size_t start = i_;
        while (s_[i_] != '"') ++i_;
        // At this point i_ is on the closing quote. The length uses that position, and the
        // increment then steps past it: with start 11 and the quote at 14, three characters are
        // returned and the cursor moves to 15. Escapes are not interpreted.
        return s_.substr(start, i_++ - start);
    }
    // Moves to the comma or closing bracket after the value without consuming it, because the
    // caller's more() has to see it. For {"a": [1, 2]}, the depth rises to 2 and falls back to 0,
    // so the inner comma does not end the scan.
    void skip_value() {
        ws();
        int depth = 0;
        bool in_str = false;
        for (; i_ < s_.size(); ++i_) {
            const char c = s_[i_];
            // Brackets and commas inside a string are text and must not change the depth.
            if (in_str) {
                if (c == '"') in_str = false;
                continue;
            }
            if (c == '"') in_str = true;
            else if (c == '{' || c == '[') ++depth;
            else if (c == '}' || c == ']') {
                // A closing bracket at depth 0 belongs to the enclosing object, so the value ended
                // before it.
                if (depth == 0) return;
                --depth;
            } else if (c == ',' && depth == 0) return;
        }
    }
    std::string s_;
    size_t i_ = 0;
};

const std::map<std::string, std::vector<Point>> &goldens() {
    // Read on first use and shared by later calls; the map is not changed afterwards, so
    // references to its rows stay valid.
    static const auto rows = [] {
        std::ifstream in(NUMLIB_GOLDEN "/sfuncs.json");
        std::stringstream ss;
        ss << in.rdbuf();
        return Json(ss.str()).rows();
    }();
    return rows;
}

// ---- errors seen ----

struct Caught {
    int type = 0;
    int64_t code = 0;
    // 0 for the math half, 1 for the stat half, matching ErrCase::half; -1 means not recorded.
    int half = -1;
};
// Errors in order of arrival since the last clear. The handlers only append, so a test that counts
// errors per call has to clear it before each one.
std::vector<Caught> g_errors;

// One handler for each half: the callback's arguments do not say which half raised the error, so
// the function itself records it.
void CatchMath(int type, int64_t code, const char *, const char *) { g_errors.push_back({type, code, 0}); }
void CatchStat(int type, int64_t code, const char *, const char *) { g_errors.push_back({type, code, 1}); }

class Special : public testing::Test {
protected:
    void SetUp() override {
        // For types 1 to 7, in both halves, printing is switched on and stopping off. Errors then
        // reach the handlers below, and the failing call returns to the test. The integers are
        // spelled int64_t because variadic arguments are not converted to the type the callee
        // reads.
        for (int64_t t = 1; t <= 7; ++t) {
            imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINT}, t, int64_t{1}, int64_t{NUMLIB_OPT_MATH_STOP}, t,
                               int64_t{0}, NUMLIB_END);
            imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINT}, t, int64_t{1}, int64_t{NUMLIB_OPT_STAT_STOP}, t,
                                int64_t{0}, NUMLIB_END);
        }
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINTER}, &CatchMath, NUMLIB_END);
        imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINTER}, &CatchStat, NUMLIB_END);
        g_errors.clear();
    }
    void TearDown() override {
        // Takes the handlers out again, so that code running after the test does not append to
        // g_errors.
        imsl_error_options(int64_t{NUMLIB_OPT_MATH_PRINTER}, static_cast<void *>(nullptr), NUMLIB_END);
        imsls_error_options(int64_t{NUMLIB_OPT_STAT_PRINTER}, static_cast<void *>(nullptr), NUMLIB_END);
    }
};

// ---- the golden table ----

using DFn = std::function<double(const std::vector<double> &)>;
using FFn = std::function<float(const std::vector<double> &)>;

// One golden row name bound to its double and float entries. Both take the full argument vector,
// which gives functions of different arity a single type.
struct Family {
    const char *row;
    DFn d;
    FFn f;
    double tol;     // double: relative to max(|v|, scale)
    bool absolute;  // tol is absolute (the bivariate normal)
};

template <class D, class F>
Family fam1(const char *row, D d, F f, double tol) {
    // The entry is captured by value, so the lambda outlives this call. The float version narrows
    // each argument; the test calls it only where narrowing changes nothing.
    return {row, [d](const std::vector<double> &x) { return d(x[0]); },
            [f](const std::vector<double> &x) { return f(static_cast<float>(x[0])); }, tol, false};
}
template <class D, class F>
Family fam2(const char *row, D d, F f, double tol) {
    return {row, [d](const std::vector<double> &x) { return d(x[0], x[1]); },
            [f](const std::vector<double> &x) { return f(static_cast<float>(x[0]), static_cast<float>(x[1])); }, tol,
            false};
}
template <class D, class F>
Family fam3(const char *row, D d, F f, double tol, bool absolute = false) {
    return {row, [d](const std::vector<double> &x) { return d(x[0], x[1], x[2]); },
            [f](const std::vector<double> &x) {
                return f(static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2]));
            },
            tol, absolute};
}

// Tolerances by kind of computation: kF for the plain functions, kInc for incomplete functions,
// most distributions and inverses, and kNc for the non-central distributions.
const double kF = 1e-14, kInc = 1e-13, kNc = 1e-12;

// The names have to match the golden rows exactly. Entries with integer parameters, or with four
// arguments, are written out instead of going through fam1 to fam3; their int64_t casts are exact
// for whole numbers up to 2^53.
std::vector<Family> families() {
    return {
        fam1("GAMMA", imsl_d_gamma, imsl_f_gamma, kF),
        fam1("LNGAMMA", imsl_d_log_gamma, imsl_f_log_gamma, kF),
        fam2("BETA", imsl_d_beta, imsl_f_beta, kF),
        fam2("LNBETA", imsl_d_log_beta, imsl_f_log_beta, kF),
        fam2("GAMMAI", imsl_d_gamma_incomplete, imsl_f_gamma_incomplete, kInc),
        fam3("BETAI", imsl_d_beta_incomplete, imsl_f_beta_incomplete, kInc),
        fam1("ERF", imsl_d_erf, imsl_f_erf, kF),
        fam1("ERFC", imsl_d_erfc, imsl_f_erfc, kF),
        fam1("ERF_INV", imsl_d_erf_inverse, imsl_f_erf_inverse, kInc),
        fam1("ERFC_INV", imsl_d_erfc_inverse, imsl_f_erfc_inverse, kInc),
        fam1("AIRY_AI", imsl_d_airy_Ai, imsl_f_airy_Ai, kF),
        fam1("AIRY_BI", imsl_d_airy_Bi, imsl_f_airy_Bi, kF),
        fam1("AIRY_AI_PRIME", imsl_d_airy_Ai_derivative, imsl_f_airy_Ai_derivative, kF),
        fam1("AIRY_BI_PRIME", imsl_d_airy_Bi_derivative, imsl_f_airy_Bi_derivative, kF),
        fam3("ELRF", imsl_d_elliptic_integral_RF, imsl_f_elliptic_integral_RF, kF),
        fam3("ELRD", imsl_d_elliptic_integral_RD, imsl_f_elliptic_integral_RD, kF),
        fam2("ELRC", imsl_d_elliptic_integral_RC, imsl_f_elliptic_integral_RC, kF),
        {"ELRJ", [](const std::vector<double> &x) { return imsl_d_elliptic_integral_RJ(x[0], x[1], x[2], x[3]); },
         [](const std::vector<double> &x) {
             return imsl_f_elliptic_integral_RJ(static_cast<float>(x[0]), static_cast<float>(x[1]),
                                                static_cast<float>(x[2]), static_cast<float>(x[3]));
         },
         kF, false},
        fam1("ELK", imsl_d_elliptic_integral_K, imsl_f_elliptic_integral_K, kF),
        fam1("ELE", imsl_d_elliptic_integral_E, imsl_f_elliptic_integral_E, kF),
        fam1("FRESNEL_SINE", imsl_d_fresnel_integral_S, imsl_f_fresnel_integral_S, kF),
        fam1("FRESNEL_COSINE", imsl_d_fresnel_integral_C, imsl_f_fresnel_integral_C, kF),
        fam1("BESSI0_EXP", imsl_d_bessel_exp_I0, imsl_f_bessel_exp_I0, kF),
        fam1("BESSI1_EXP", imsl_d_bessel_exp_I1, imsl_f_bessel_exp_I1, kF),
        fam1("BESSK0_EXP", imsl_d_bessel_exp_K0, imsl_f_bessel_exp_K0, kF),
        fam1("BESSK1_EXP", imsl_d_bessel_exp_K1, imsl_f_bessel_exp_K1, kF),
        fam1("NORMALCDF", imsls_d_normal_cdf, imsls_f_normal_cdf, kF),
        fam1("NORMALCDF_INV", imsls_d_normal_inverse_cdf, imsls_f_normal_inverse_cdf, kInc),
        fam2("CHISQCDF", imsls_d_chi_squared_cdf, imsls_f_chi_squared_cdf, kInc),
        fam2("CHISQCDF_INV", imsls_d_chi_squared_inverse_cdf, imsls_f_chi_squared_inverse_cdf, kInc),
        fam3("CHISQCDF_NC", imsls_d_non_central_chi_sq, imsls_f_non_central_chi_sq, kNc),
        fam3("CHISQCDF_NC_INV", imsls_d_non_central_chi_sq_inv, imsls_f_non_central_chi_sq_inv, kNc),
        fam2("TCDF", imsls_d_t_cdf, imsls_f_t_cdf, kInc),
        fam2("TCDF_INV", imsls_d_t_inverse, imsls_f_t_inverse, kInc),
        fam2("GAMMACDF", imsls_d_gamma_cdf, imsls_f_gamma_cdf, kInc),
        fam3("FCDF", imsls_d_F_cdf, imsls_f_F_cdf, kInc),
        fam3("FCDF_INV", imsls_d_F_inverse_cdf, imsls_f_F_inverse_cdf, kInc),
        fam3("BETACDF", imsls_d_beta_cdf, imsls_f_beta_cdf, kInc),
        fam3("BETACDF_INV", imsls_d_beta_inverse_cdf, imsls_f_beta_inverse_cdf, kInc),
        fam3("BINORMALCDF", imsls_d_bivariate_normal_cdf, imsls_f_bivariate_normal_cdf, 1e-15, true),
        {"NCT", [](const std::vector<double> &x) { return imsls_d_non_central_t_cdf(x[0], int64_t(x[1]), x[2]); },
         [](const std::vector<double> &x) {
             return imsls_f_non_central_t_cdf(float(x[0]), int64_t(x[1]), float(x[2]));
         },
         kNc, false},
        {"NCT_INV",
         [](const std::vector<double> &x) { return imsls_d_non_central_t_inv_cdf(x[0], int64_t(x[1]), x[2]); },
         [](const std::vector<double> &x) {
             return imsls_f_non_central_t_inv_cdf(float(x[0]), int64_t(x[1]), float(x[2]));
         },
         kNc, false},
        {"POISSONCDF", [](const std::vector<double> &x) { return imsls_d_poisson_cdf(int64_t(x[0]), x[1]); },
         [](const std::vector<double> &x) { return imsls_f_poisson_cdf(int64_t(x[0]), float(x[1])); }, kInc, false},
        {"HYPERGEOCDF",
         [](const std::vector<double> &x) {
             return imsls_d_hyper_cdf(int64_t(x[0]), int64_t(x[1]), int64_t(x[2]), int64_t(x[3]));
         },
         [](const std::vector<double> &x) {
             return imsls_f_hyper_cdf(int64_t(x[0]), int64_t(x[1]), int64_t(x[2]), int64_t(x[3]));
         },
         kInc, false},
        {"BINOMIALCDF", [](const std::vector<double> &x) { return imsls_d_binomial_cdf(int64_t(x[0]), int64_t(x[1]), x[2]); },
         [](const std::vector<double> &x) { return imsls_f_binomial_cdf(int64_t(x[0]), int64_t(x[1]), float(x[2])); },
         kInc, false},
    };
}

std::string describe(const std::string &row, const Point &p) {
    std::ostringstream os;
    // 17 significant digits identify a double uniquely, so the arguments of a failed point can be
    // copied back and give the same call.
    os.precision(17);
    os << row << "(";
    for (size_t i = 0; i < p.x.size(); ++i) os << (i ? ", " : "") << p.x[i];
    os << ")";
    return os.str();
}

// True if float holds every argument exactly. Otherwise the float entry would be evaluated at a
// neighbouring point, where the golden does not apply: 0.5 passes, 0.1 does not.
bool float_args(const Point &p) {
    for (double a : p.x)
        if (static_cast<double>(static_cast<float>(a)) != a) return false;
    return true;
}

float float_ulp(float v) {
    v = std::fabs(v);
    // The gap to the next float above |v|: about 1.19e-7 at 1, and the smallest subnormal at 0.
    return std::nextafter(v, INFINITY) - v;
}

TEST_F(Special, MeetsTheGoldensInBothPrecisions) {
    const auto &rows = goldens();
    // There are 45 families with distinct names, and each must be found below. Together with this
    // count it means that no golden row goes unused; a new row needs a new family and a new count.
    ASSERT_EQ(rows.size(), 45u);
    for (const Family &fam : families()) {
        auto it = rows.find(fam.row);
        ASSERT_NE(it, rows.end()) << fam.row;
        for (const Point &p : it->second) {
            const std::string what = describe(fam.row, p);
            g_errors.clear();
            const double d = fam.d(p.x);
            const long double v = p.v;
            // Goldens beyond the double range are not judged in double; their points still serve
            // the float check below.
            if (std::fabs(v) <= DBL_MAX) {
                // The error is measured against the larger of |v| and the point's own scale, so a
                // value near a zero of the function can be given a sensible yardstick.
                const long double scale = std::max(std::fabs(v), static_cast<long double>(p.scale));
                const double allowed = fam.absolute ? fam.tol : fam.tol * static_cast<double>(scale);
                // The floor of one smallest subnormal matters for tiny goldens. For v = 1e-310 and
                // a tolerance of 1e-14 the product rounds to 0, which would demand exact equality.
                EXPECT_LE(std::fabs(static_cast<long double>(d) - v), std::max<long double>(allowed, DBL_TRUE_MIN))
                    << what << " = " << d << ", golden " << static_cast<double>(v);
                // The streamed text is evaluated only if the check fails, so g_errors[0] is not
                // read from an empty list.
                EXPECT_TRUE(g_errors.empty()) << what << " raised " << g_errors[0].code;
            }
            if (!float_args(p)) continue;
            g_errors.clear();
            const float f = fam.f(p.x);
            // A golden that fits double or long double but not float must give infinity and
            // exactly one fatal error from the float entry.
            if (std::fabs(v) > FLT_MAX) {
                EXPECT_TRUE(std::isinf(f)) << what << " in float = " << f;
                // ASSERT rather than EXPECT, since the next line reads the first element.
                ASSERT_EQ(g_errors.size(), 1u) << what;
                EXPECT_EQ(g_errors[0].type, NUMLIB_FATAL) << what;
                continue;
            }
            // The golden is rounded to float once, from its long double form, and the result may
            // differ from it by one float step at the larger of |want| and the scale.
            const float want = static_cast<float>(v);
            const float at = std::max(std::fabs(want), static_cast<float>(p.scale));
            // An absolute tolerance holds in float too (the double error passes through).
            const double allowed_f = fam.absolute ? std::max<double>(float_ulp(at), fam.tol) : float_ulp(at);
            EXPECT_LE(std::fabs(f - want), allowed_f) << what << " in float = " << f << ", golden " << want;
            EXPECT_TRUE(g_errors.empty()) << what << " in float raised " << g_errors[0].code;
        }
    }
}

// ---- identities over fixed-seed samples ----

std::mt19937_64 &rng() {
    // One generator serves the whole test program, so the numbers a test draws depend on which
    // tests ran before it. A test run alone sees other samples than in a full run.
    static std::mt19937_64 r(20261217);
    return r;
}
double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng()); }

TEST_F(Special, AiryWronskian) {
    for (int i = 0; i < 200; ++i) {
        const double x = uniform(-30, 5);
        // Ai Bi' - Ai' Bi = 1/pi for every x. Both terms stay of the order of 1/pi across this
        // interval, so an absolute tolerance is enough.
        const double w = imsl_d_airy_Ai(x) * imsl_d_airy_Bi_derivative(x) -
                         imsl_d_airy_Ai_derivative(x) * imsl_d_airy_Bi(x);
        EXPECT_NEAR(w, 1 / M_PI, 1e-13) << x;
    }
}

TEST_F(Special, LegendreRelation) {
    for (int i = 0; i < 200; ++i) {
        // The argument is the parameter m, the square of the modulus, and its complement is 1 - m.
        // Staying 1e-6 away from the ends keeps both K values moderate, at most about 8.3, because
        // K grows without bound as m nears 1.
        const double m = uniform(1e-6, 1 - 1e-6);
        const double k = imsl_d_elliptic_integral_K(m), k1 = imsl_d_elliptic_integral_K(1 - m);
        const double e = imsl_d_elliptic_integral_E(m), e1 = imsl_d_elliptic_integral_E(1 - m);
        EXPECT_NEAR(e * k1 + e1 * k - k * k1, M_PI / 2, 1e-13) << m;
    }
}

TEST_F(Special, CarlsonIdentities) {
    for (int i = 0; i < 200; ++i) {
        // y and z keep away from zero, where RC and RD are singular. x may come close to it, so RF
        // with three equal arguments is taken at x + 0.01 to keep 1/sqrt(x) bounded.
        const double x = uniform(0, 10), y = uniform(0.01, 10), z = uniform(0.01, 10);
        EXPECT_NEAR(imsl_d_elliptic_integral_RF(x + 0.01, x + 0.01, x + 0.01), 1 / std::sqrt(x + 0.01),
                    1e-14 / std::sqrt(x + 0.01));
        const double rc = imsl_d_elliptic_integral_RC(x, y);
        // RC is RF with its last two arguments equal, and RJ with its fourth argument equal to the
        // third is RD. Separate entries thus check each other without goldens.
        EXPECT_NEAR(rc, imsl_d_elliptic_integral_RF(x, y, y), 1e-14 * rc);
        const double rd = imsl_d_elliptic_integral_RD(x, y, z);
        EXPECT_NEAR(imsl_d_elliptic_integral_RJ(x, y, z, z), rd, 1e-13 * rd);
    }
}

TEST_F(Special, ScaledBesselWronskian) {
    // I0 K1 + I1 K0 = 1/x, exact in the scaled functions too; across the switch at 500.
    for (int i = 0; i < 300; ++i) {
        // A hundred samples each for small x, for the wide range, and for the narrow band on both
        // sides of 500, which the wide range would seldom hit.
        const double x = i < 100 ? uniform(0.01, 5) : i < 200 ? uniform(5, 1000) : uniform(499, 501);
        const double s = imsl_d_bessel_exp_I0(x) * imsl_d_bessel_exp_K1(x) +
                         imsl_d_bessel_exp_I1(x) * imsl_d_bessel_exp_K0(x);
        // Multiplying by x turns the expected 1/x into 1, so the tolerance is a relative one over
        // the whole range.
        EXPECT_NEAR(s * x, 1, 1e-14) << x;
    }
}

TEST_F(Special, GammaRecurrenceAndErfRoundTrip) {
    for (int i = 0; i < 300; ++i) {
        const double x = uniform(-30, 30);
        // Gamma has poles at zero and the negative integers, and near them the rounding of x + 1
        // is magnified beyond the tolerance. The skip also drops the two erf checks of that round.
        if (std::fabs(x - std::round(x)) < 1e-3 && x < 1) continue;
        const double g = imsl_d_gamma(x);
        EXPECT_NEAR(imsl_d_gamma(x + 1), x * g, 1e-14 * std::fabs(x * g)) << x;
        const double e = uniform(-0.999, 0.999);
        EXPECT_NEAR(imsl_d_erf(imsl_d_erf_inverse(e)), e, 4e-16) << e;
        const double c = uniform(0.001, 1.999);
        // The tolerance scales with c here, because erfc values near 0 have to keep their relative
        // digits; the erf check above is absolute.
        EXPECT_NEAR(imsl_d_erfc(imsl_d_erfc_inverse(c)), c, 1e-15 * c) << c;
    }
}

TEST_F(Special, DistributionRoundTrips) {
    struct Pair {
        const char *name;
        std::function<double(double)> cdf, inv;
    };
    for (int i = 0; i < 40; ++i) {
        const double a = uniform(0.5, 40), b = uniform(0.5, 40), lam = uniform(0, 60);
        // Whole degrees of freedom from 1 to 50, for the non-central t entries, which take an
        // integer.
        const int64_t df = 1 + static_cast<int64_t>(uniform(0, 50));
        const double delta = uniform(-3, 3);
        // The lambdas copy this round's parameters and leave one free variable, so each
        // distribution becomes a plain pair of functions of one argument.
        const Pair pairs[] = {
            {"normal", imsls_d_normal_cdf, imsls_d_normal_inverse_cdf},
            {"chi2", [=](double x) { return imsls_d_chi_squared_cdf(x, a); },
             [=](double p) { return imsls_d_chi_squared_inverse_cdf(p, a); }},
            {"nc chi2", [=](double x) { return imsls_d_non_central_chi_sq(x, a, lam); },
             [=](double p) { return imsls_d_non_central_chi_sq_inv(p, a, lam); }},
            {"t", [=](double x) { return imsls_d_t_cdf(x, a); }, [=](double p) { return imsls_d_t_inverse(p, a); }},
            {"F", [=](double x) { return imsls_d_F_cdf(x, a, b); },
             [=](double p) { return imsls_d_F_inverse_cdf(p, a, b); }},
            {"beta", [=](double x) { return imsls_d_beta_cdf(x, a, b); },
             [=](double p) { return imsls_d_beta_inverse_cdf(p, a, b); }},
            {"nc t", [=](double x) { return imsls_d_non_central_t_cdf(x, df, delta); },
             [=](double p) { return imsls_d_non_central_t_inv_cdf(p, df, delta); }},
        };
        for (const Pair &pr : pairs) {
            const double p = uniform(0.001, 0.999);
            // The round trip starts and ends with a probability. Going from x to p and back would
            // instead divide the error by the density, which is tiny in the tails.
            EXPECT_NEAR(pr.cdf(pr.inv(p)), p, 1e-11 * p) << pr.name << " a=" << a << " b=" << b << " p=" << p;
        }
        const double t = uniform(-10, 10);
        EXPECT_NEAR(imsls_d_t_cdf(-t, a), 1 - imsls_d_t_cdf(t, a), 1e-15) << t;
    }
    EXPECT_TRUE(g_errors.empty());
}

TEST_F(Special, BivariateNormalIdentities) {
    for (int i = 0; i < 400; ++i) {
        const double x = uniform(-5, 5), y = uniform(-5, 5), r = uniform(-1, 1);
        const double p = imsls_d_bivariate_normal_cdf(x, y, r);
        // Reflecting y and rho gives the probability that X <= x and Y > y; with the first term
        // this adds up to the marginal of x.
        EXPECT_NEAR(p + imsls_d_bivariate_normal_cdf(x, -y, -r), imsls_d_normal_cdf(x), 2e-15) << x << y << r;
        // With rho = 0 the variables are independent, so the value is the product of the
        // marginals.
        EXPECT_NEAR(imsls_d_bivariate_normal_cdf(x, y, 0), imsls_d_normal_cdf(x) * imsls_d_normal_cdf(y), 1e-16);
        // Owen's T: Phi2(x, y; r) = (Phi(x) + Phi(y))/2 - T(x, a_x) - T(y, a_y) - beta (x, y nonzero).
        const double s = std::sqrt(1 - r * r);
        const double ax = (y / x - r) / s, ay = (x / y - r) / s;
        // beta is one half when x and y have opposite signs. For x = 1, y = -1, r = 0 both slopes
        // are -1 and each T is -0.0667, so the sum is 0.5 + 0.0667 + 0.0667 - 0.5 = 0.1335, which
        // equals Phi(1) Phi(-1).
        const double beta = (x * y > 0 || (x * y == 0 && x + y >= 0)) ? 0 : 0.5;
        const double owen = (imsls_d_normal_cdf(x) + imsls_d_normal_cdf(y)) / 2 - boost::math::owens_t(x, ax) -
                            boost::math::owens_t(y, ay) - beta;
        EXPECT_NEAR(p, owen, 1e-14) << x << " " << y << " " << r;
    }
}

// Lower tails, where the value is far below the product of the marginals
// (rho < 0) or near it (rho > 0): relative accuracy against mpmath wherever
// the value is a normal double (golden/binormal_tails.py), x, y down to
// -37. The float entry against the double one at the same arguments.
TEST_F(Special, BivariateNormalLowerTailsAreRelativelyAccurate) {
    // The included file supplies the initializer rows, so its columns must follow the member order
    // x, y, r, v.
    const struct {
        double x, y, r, v;
    } points[] = {
#include "golden/binormal_tails_golden.inc"
    };
    // Guards against a truncated table, with which the loop would pass after checking little.
    ASSERT_GT(std::size(points), 300u);
    for (const auto &p : points) {
        // The function is symmetric in x and y, so each golden is used in both orders, and both
        // must meet the same bound.
        for (const bool swap : {false, true}) {
            const double x = swap ? p.y : p.x, y = swap ? p.x : p.y;
            const double got = imsls_d_bivariate_normal_cdf(x, y, p.r);
            EXPECT_LE(std::fabs(got - p.v), 1e-12 * p.v) << x << " " << y << " " << p.r << " got " << got;
        }
        const float fx = static_cast<float>(p.x), fy = static_cast<float>(p.y), fr = static_cast<float>(p.r);
        // The double entry is called at the rounded arguments, not at the golden's own. In the far
        // tails rounding x alone changes the value noticeably, which would mask the float entry's
        // own error.
        const double d = imsls_d_bivariate_normal_cdf(fx, fy, fr);
        // Below FLT_MIN a float has fewer digits left, so a relative bound of 1e-6 could not be
        // met.
        if (d > FLT_MIN)
            EXPECT_LE(std::fabs(imsls_f_bivariate_normal_cdf(fx, fy, fr) - d), 1e-6 * d) << fx << " " << fy << " " << fr;
    }
    EXPECT_TRUE(g_errors.empty());
}

// A grid dense in rho near -1, 0 and 1 and at each change of method (|rho|
// = 0.3, 0.75, 0.925 and the value 0.1), x and y across the range with
// x = y, x = -y, zeros, the clamp at 40 and infinities: relative 1e-12
// against mpmath (golden/binormal_grid.py). Near rho = -1 with x + y > 0
// the lower form's integrand steps from 0 to 1 within sqrt(1 - rho^2).
TEST_F(Special, BivariateNormalGridIsRelativelyAccurate) {
    constexpr double kInf = HUGE_VAL;
    const struct {
        double x, y, r, v;
    } points[] = {
#include "golden/binormal_grid_golden.inc"
    };
    for (const auto &p : points) {
        for (const bool swap : {false, true}) {
            const double x = swap ? p.y : p.x, y = swap ? p.x : p.y;
            const double got = imsls_d_bivariate_normal_cdf(x, y, p.r);
            // The bound is purely relative: where the golden is 0, the result has to be exactly 0.
            EXPECT_LE(std::fabs(got - p.v), 1e-12 * p.v) << x << " " << y << " " << p.r << " got " << got;
        }
    }
    EXPECT_TRUE(g_errors.empty());
}

// At rho = -1 the value is the mass of phi over (-y, x]: a small mass keeps
// its digits (Simpson's rule on a piece 1e-4 wide is exact to rounding).
TEST_F(Special, BivariateNormalAtRhoMinusOneIsTheMassBetween) {
    auto phi = [](double t) { return std::exp(-t * t / 2) / std::sqrt(2 * M_PI); };
    const struct {
        double x, y;
    } narrow[] = {{-3, 3.0001}, {0.5, -0.4999}, {-20, 20.0001}, {37.5, -37.4999}};
    for (const auto &c : narrow) {
        // At rho = -1, Y equals -X, so the event is -y <= X <= x. For x = -3, y = 3.0001 the
        // interval runs from -3.0001 to -3 and holds about 4.4e-7. Forming Phi(x) + Phi(y) - 1
        // would leave an error near 1e-16, a relative 2e-10, far above the 1e-13 required here.
        const double a = -c.y, b = c.x, m = (a + b) / 2;
        const double simpson = (b - a) / 6 * (phi(a) + 4 * phi(m) + phi(b));
        EXPECT_NEAR(imsls_d_bivariate_normal_cdf(c.x, c.y, -1), simpson, 1e-13 * simpson) << c.x << " " << c.y;
    }
    // Here -y is not below x, so the interval is empty or a single point, and the result must be
    // exactly zero, not a small remainder of a subtraction.
    EXPECT_EQ(imsls_d_bivariate_normal_cdf(-3, 3, -1), 0);
    EXPECT_EQ(imsls_d_bivariate_normal_cdf(-3, 1, -1), 0);
    EXPECT_NEAR(imsls_d_bivariate_normal_cdf(1, 0.5, -1), imsls_d_normal_cdf(1) - imsls_d_normal_cdf(-0.5), 1e-15);
    EXPECT_DOUBLE_EQ(imsls_d_bivariate_normal_cdf(HUGE_VAL, HUGE_VAL, -1), 1);
    EXPECT_TRUE(g_errors.empty());
}

// The non-central t's lower tail at large degrees of freedom, where the
// density of s = sqrt(chi^2 / df) is a narrow peak: relative 1e-11 against
// mpmath (golden/nct_large_df.py).
TEST_F(Special, NonCentralTLowerTailAtLargeDegreesOfFreedom) {
    const struct {
        double t;
        int64_t df;
        double delta, v;
    } points[] = {
#include "golden/nct_large_df_golden.inc"
    };
    for (const auto &p : points) {
        const double got = imsls_d_non_central_t_cdf(p.t, p.df, p.delta);
        // Relative to the golden, so the small lower-tail values have to keep their digits too.
        EXPECT_LE(std::fabs(got - p.v), 1e-11 * p.v) << p.t << " " << p.df << " " << p.delta << " got " << got;
    }
    EXPECT_TRUE(g_errors.empty());
}

// ---- errors: the half, the type, the code and the element ----

struct ErrCase {
    const char *what;
    // Wrapped in a function so that the call runs only after g_errors has been cleared for its
    // row.
    std::function<double()> call;
    int half;
    int64_t code;
    int type;
    double want;  // NaN, +inf or -inf
};

TEST_F(Special, ErrorsNameTheHalfAndTheCondition) {
    const double nan = NAN, inf = INFINITY;
    // Several rows sit just past a limit. Gamma(172) = 171! is about 1.24e309, above the double
    // range, and Gamma(35.1) is about 4.2e38, above the float range. The K rows expect RF's codes,
    // which fits K(m) = RF(0, 1 - m, 1): m = 1 gives the arguments of the RF(0, 0, 1) row, and m =
    // 1.5 a negative argument.
    const ErrCase cases[] = {
        {"gamma(0)", [] { return imsl_d_gamma(0); }, 0, NUMLIB_MATH_ZERO_ARG_OVERFLOW, 4, inf},
        {"gamma(-0)", [] { return imsl_d_gamma(-0.0); }, 0, NUMLIB_MATH_ZERO_ARG_OVERFLOW, 4, -inf},
        {"gamma(-3)", [] { return imsl_d_gamma(-3); }, 0, NUMLIB_MATH_NEAR_NEG_INT_FATAL, 4, nan},
        {"gamma(172)", [] { return imsl_d_gamma(172); }, 0, NUMLIB_MATH_LARGE_ARG_OVERFLOW, 4, inf},
        {"float gamma(35.1)", [] { return double(imsl_f_gamma(35.1f)); }, 0, NUMLIB_MATH_LARGE_ARG_OVERFLOW, 4, inf},
        {"lngamma(-2)", [] { return imsl_d_log_gamma(-2); }, 0, NUMLIB_MATH_NEAR_NEG_INT_FATAL, 4, nan},
        {"beta(-1, 2)", [] { return imsl_d_beta(-1, 2); }, 0, NUMLIB_MATH_BETA_NEG_ARG, 4, nan},
        {"lnbeta(1, 0)", [] { return imsl_d_log_beta(1, 0); }, 0, NUMLIB_MATH_BETA_NEG_ARG, 4, nan},
        {"gammai(0, 1)", [] { return imsl_d_gamma_incomplete(0, 1); }, 0, NUMLIB_MATH_SHAPE_PARAMETER_NEGATIVE, 4, nan},
        {"gammai(1, -1)", [] { return imsl_d_gamma_incomplete(1, -1); }, 0, NUMLIB_MATH_ARG_LESS_THAN_ZERO, 4, nan},
        {"betai(-0.1)", [] { return imsl_d_beta_incomplete(-0.1, 1, 1); }, 0, NUMLIB_MATH_X_LT_ZERO, 4, nan},
        {"betai(1.1)", [] { return imsl_d_beta_incomplete(1.1, 1, 1); }, 0, NUMLIB_MATH_X_GT_ONE, 4, nan},
        {"erfinv(1)", [] { return imsl_d_erf_inverse(1); }, 0, NUMLIB_MATH_P_OUTSIDE_OPEN_INTERVAL, 4, nan},
        {"erfcinv(2)", [] { return imsl_d_erfc_inverse(2); }, 0, NUMLIB_MATH_P_OUTSIDE_OPEN_INTERVAL, 4, nan},
        {"Bi(120)", [] { return imsl_d_airy_Bi(120); }, 0, NUMLIB_MATH_LARGE_ARG_OVERFLOW, 4, inf},
        {"float Bi(30)", [] { return double(imsl_f_airy_Bi(30)); }, 0, NUMLIB_MATH_LARGE_ARG_OVERFLOW, 4, inf},
        {"RF(-1, 1, 1)", [] { return imsl_d_elliptic_integral_RF(-1, 1, 1); }, 0, NUMLIB_MATH_ARGUMENT_NEGATIVE, 4, nan},
        {"RF(0, 0, 1)", [] { return imsl_d_elliptic_integral_RF(0, 0, 1); }, 0, NUMLIB_MATH_SUM_TOO_SMALL, 4, inf},
        {"RF(1e308, 1, 1)", [] { return imsl_d_elliptic_integral_RF(1e308, 1, 1); }, 0,
         NUMLIB_MATH_ARGUMENTS_TOO_LARGE, 4, nan},
        {"RD(-1, 1, 1)", [] { return imsl_d_elliptic_integral_RD(-1, 1, 1); }, 0, NUMLIB_MATH_ARGUMENT_NEGATIVE_2, 4,
         nan},
        {"RD(1, 1, 0)", [] { return imsl_d_elliptic_integral_RD(1, 1, 0); }, 0, NUMLIB_MATH_ARGUMENT_NOT_POSITIVE_2, 4,
         nan},
        {"RD(0, 0, 1)", [] { return imsl_d_elliptic_integral_RD(0, 0, 1); }, 0, NUMLIB_MATH_SUM_TOO_SMALL_2, 4, inf},
        {"RJ(-1, 1, 1, 1)", [] { return imsl_d_elliptic_integral_RJ(-1, 1, 1, 1); }, 0,
         NUMLIB_MATH_ARGUMENT_NEGATIVE_3, 4, nan},
        {"RJ(1, 1, 1, 0)", [] { return imsl_d_elliptic_integral_RJ(1, 1, 1, 0); }, 0, NUMLIB_MATH_RHO_IS_NEGATIVE, 4,
         nan},
        {"RJ(0, 0, 1, 1)", [] { return imsl_d_elliptic_integral_RJ(0, 0, 1, 1); }, 0, NUMLIB_MATH_SUM_TOO_SMALL_3, 4,
         inf},
        {"K(1)", [] { return imsl_d_elliptic_integral_K(1); }, 0, NUMLIB_MATH_SUM_TOO_SMALL, 4, inf},
        {"K(1.5)", [] { return imsl_d_elliptic_integral_K(1.5); }, 0, NUMLIB_MATH_ARGUMENT_NEGATIVE, 4, nan},
        {"E(1.5)", [] { return imsl_d_elliptic_integral_E(1.5); }, 0, NUMLIB_MATH_ARGUMENT_NEGATIVE, 4, nan},
        {"K0e(0)", [] { return imsl_d_bessel_exp_K0(0); }, 0, NUMLIB_MATH_NON_POSITIVE_ARGUMENT, 4, nan},
        {"K1e(-1)", [] { return imsl_d_bessel_exp_K1(-1); }, 0, NUMLIB_MATH_NON_POSITIVE_ARGUMENT, 4, nan},
        {"float K1e(1e-39)", [] { return double(imsl_f_bessel_exp_K1(1e-39f)); }, 0, NUMLIB_MATH_SMALL_ARG_OVERFLOW, 4,
         inf},
        {"normal inverse(2)", [] { return imsls_d_normal_inverse_cdf(2); }, 1, NUMLIB_STAT_P_OUTSIDE_OPEN_INTERVAL, 4,
         nan},
        {"normal inverse(0)", [] { return imsls_d_normal_inverse_cdf(0); }, 1, NUMLIB_STAT_P_OUTSIDE_OPEN_INTERVAL, 4,
         nan},
        {"chi2(1, 0)", [] { return imsls_d_chi_squared_cdf(1, 0); }, 1, NUMLIB_STAT_NEED_ARGUMENT_GT_ZERO, 4, nan},
        {"nc chi2(1, 1, -1)", [] { return imsls_d_non_central_chi_sq(1, 1, -1); }, 1, NUMLIB_STAT_ARG_LESS_THAN_ZERO,
         4, nan},
        {"t inverse(1, 3)", [] { return imsls_d_t_inverse(1, 3); }, 1, NUMLIB_STAT_P_OUTSIDE_OPEN_INTERVAL, 4, nan},
        {"gamma cdf(1, -1)", [] { return imsls_d_gamma_cdf(1, -1); }, 1, NUMLIB_STAT_SHAPE_PARAMETER_NEGATIVE, 4, nan},
        {"F(1, -1, 2)", [] { return imsls_d_F_cdf(1, -1, 2); }, 1, NUMLIB_STAT_DFN_OR_DFD_IS_NEGATIVE, 4, nan},
        {"beta cdf(0.5, 0, 1)", [] { return imsls_d_beta_cdf(0.5, 0, 1); }, 1, NUMLIB_STAT_PIN_MUST_BE_POSITIVE, 4,
         nan},
        {"Phi2 rho 1.5", [] { return imsls_d_bivariate_normal_cdf(0, 0, 1.5); }, 1, NUMLIB_STAT_NEED_ABS_RHO_LE_1, 4,
         nan},
        {"poisson theta 0", [] { return imsls_d_poisson_cdf(1, 0); }, 1, NUMLIB_STAT_THETA_MUST_BE_POSITIVE, 4, nan},
        {"binomial p 2", [] { return imsls_d_binomial_cdf(1, 3, 2); }, 1, NUMLIB_STAT_BAD_PROBABILITY_VALUE, 4, nan},
        {"hyper lot", [] { return imsls_d_hyper_cdf(1, 5, 10, 8); }, 1, NUMLIB_STAT_LOT_SIZE_TOO_SMALL, 4, nan},
        {"Bi(+inf)", [] { return imsl_d_airy_Bi(INFINITY); }, 0, NUMLIB_MATH_LARGE_ARG_OVERFLOW, 4, inf},
        {"gammai(inf, 1)", [] { return imsl_d_gamma_incomplete(INFINITY, 1); }, 0,
         NUMLIB_MATH_SHAPE_PARAMETER_NEGATIVE, 4, nan},
        // Shapes where the back-end's incomplete gamma and beta lose their accuracy or never end.
        {"betai b 1e11", [] { return imsl_d_beta_incomplete(0.5, 1, 1e11); }, 0, NUMLIB_MATH_A_IS_TOO_LARGE, 4, nan},
        {"beta cdf a 1e300", [] { return imsls_d_beta_cdf(0.5, 1e300, 1e300); }, 1, NUMLIB_STAT_A_IS_TOO_LARGE, 4, nan},
        {"chi2 df 1e12", [] { return imsls_d_chi_squared_cdf(1e12, 1e12); }, 1, NUMLIB_STAT_A_IS_TOO_LARGE, 4, nan},
        {"gamma cdf a 1e12", [] { return imsls_d_gamma_cdf(1e12, 1e12); }, 1, NUMLIB_STAT_A_IS_TOO_LARGE, 4, nan},
        {"F dfd 1e300", [] { return imsls_d_F_cdf(1, 1, 1e300); }, 1, NUMLIB_STAT_A_IS_TOO_LARGE, 4, nan},
        {"nc chi2 lambda 1e10", [] { return imsls_d_non_central_chi_sq(1e10, 3, 1e10); }, 1,
         NUMLIB_STAT_ARG_OUT_OF_RANGE, 4, nan},
        {"nc t delta 1e5", [] { return imsls_d_non_central_t_cdf(1e5, 10, 1e5); }, 1, NUMLIB_STAT_ARG_OUT_OF_RANGE, 4,
         nan},
        {"poisson k 2^32", [] { return imsls_d_poisson_cdf(int64_t{1} << 32, 1); }, 1,
         NUMLIB_STAT_INTEGER_OUT_OF_RANGE, 5, nan},
        {"nc t df 2^31", [] { return imsls_d_non_central_t_cdf(1, int64_t{1} << 31, 0); }, 1,
         NUMLIB_STAT_INTEGER_OUT_OF_RANGE, 5, nan},
    };
    for (const ErrCase &c : cases) {
        g_errors.clear();
        const double v = c.call();
        // Exactly one report for each call; a second one from an inner function would fail here.
        // ASSERT also protects the element reads below.
        ASSERT_EQ(g_errors.size(), 1u) << c.what;
        EXPECT_EQ(g_errors[0].half, c.half) << c.what;
        EXPECT_EQ(g_errors[0].code, c.code) << c.what;
        EXPECT_EQ(g_errors[0].type, c.type) << c.what;
        // The type has to be readable afterwards from the half that raised the error, in agreement
        // with what the handler received.
        EXPECT_EQ(c.half == 0 ? imsl_n1rty(1) : imsls_n1rty(1), c.type) << c.what;
        if (std::isnan(c.want))
            EXPECT_TRUE(std::isnan(v)) << c.what << " = " << v;
        else
            EXPECT_EQ(v, c.want) << c.what;
    }
}

TEST_F(Special, LimitsUnderflowNaNAndHardQuantilesRaiseNothing) {
    // All calls run while the array is initialised, and the checks below refer to them by
    // position, so an entry added in the middle shifts the indices. The single check of g_errors
    // at the end covers the whole list.
    const double cases[] = {
        imsls_d_poisson_cdf(-1, 2),          // 0
        imsls_d_binomial_cdf(11, 10, 0.5),   // 1
        imsls_d_hyper_cdf(6, 5, 10, 30),     // 1
        imsls_d_hyper_cdf(-1, 5, 10, 30),    // 0
        imsls_d_chi_squared_cdf(-1, 3),      // 0
        imsls_d_beta_cdf(1.5, 2, 2),         // 1
        imsl_d_gamma(-200.5),                // underflows to 0
        imsl_d_airy_Ai(200),                 // underflows to 0
        double(imsl_f_erfc(15)),             // underflows in float
        imsl_d_gamma(NAN),                   // NaN in, NaN out
        imsl_d_airy_Ai(INFINITY),            // 0
        imsl_d_beta(2, INFINITY),            // 0
        imsls_d_bivariate_normal_cdf(-1e300, 1e300, 0.5),  // 0
        imsls_d_bivariate_normal_cdf(1e300, 1e300, -0.5),  // 1
        // The back-end's root finder gives up here; the bisection does not.
        imsls_d_F_inverse_cdf(0.5, 10, 10),  // the median of F(10, 10): 1
        imsls_d_beta_inverse_cdf(0.5, 5, 5), // 1/2
    };
    EXPECT_EQ(cases[0], 0);
    EXPECT_EQ(cases[1], 1);
    EXPECT_EQ(cases[2], 1);
    EXPECT_EQ(cases[3], 0);
    EXPECT_EQ(cases[4], 0);
    EXPECT_EQ(cases[5], 1);
    // Only the magnitude is bounded, so a zero of either sign passes.
    EXPECT_LT(std::fabs(cases[6]), 1e-300);
    EXPECT_EQ(cases[7], 0);
    // erfc(15) is about 7e-100, well inside double but far below the smallest float, so the float
    // entry has to return 0 without raising an error.
    EXPECT_EQ(cases[8], 0);
    EXPECT_TRUE(std::isnan(cases[9]));
    EXPECT_EQ(cases[10], 0);
    EXPECT_EQ(cases[11], 0);
    EXPECT_EQ(cases[12], 0);
    EXPECT_EQ(cases[13], 1);
    // With equal degrees of freedom X and 1/X have the same distribution, so the median is 1.
    // Beta(5, 5) is likewise symmetric about 1/2.
    EXPECT_NEAR(cases[14], 1, 1e-14);
    EXPECT_NEAR(cases[15], 0.5, 1e-15);
    EXPECT_TRUE(g_errors.empty());
}

}  // namespace
