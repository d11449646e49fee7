// Zeros of polynomials by both methods and all four entries: mpmath
// polyroots goldens compared as multisets, Wilkinson's polynomial by its
// backward error, the degree limits and a zero leading coefficient.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

#include <numlib/numlib.h>
#include <numlib/optimization.h>

#include "recorder.h"

namespace {

using C = std::complex<double>;

// Coefficients run from the constant term upwards, so the degree is one less than their number.
// zeros lists a multiple zero as often as it occurs, and mult sets the tolerance of the
// comparison.
struct Golden {
    const char *name;
    bool complex_coef;
    int mult;  // largest multiplicity of a zero
    std::vector<C> coef;
    std::vector<C> zeros;
};

const std::vector<Golden> kGolden = {
#include "golden/poly_golden.inc"
};

// F and D pass real coefficients in single and double precision, C and Z complex ones. The numeric
// value appears in failure messages.
enum class Entry { F, D, C, Z };

// The zeros by one entry; empty when the entry returned null.
std::vector<C> solve(Entry e, const std::vector<C> &coef, bool eigen) {
    const int64_t deg = static_cast<int64_t>(coef.size()) - 1;
    std::vector<C> out(static_cast<size_t>(deg));
    // At least one element is kept, because data() of an empty vector may be null and the refused
    // degree 0 should still come with a real array.
    const size_t room = static_cast<size_t>(std::max<int64_t>(deg, 1));
    // For the iterative method this is 0, which ends the option list at that point; the 0 after it
    // in the calls is then never reached.
    const int64_t method = eigen ? NUMLIB_OPT_EIGEN : 0;
    // Generic so that it accepts both the single and the double complex struct. It reads deg
    // results, and a null pointer becomes an empty vector.
    auto take = [&](auto *r) {
        if (!r) return std::vector<C>{};
        for (int64_t k = 0; k < deg; ++k) out[k] = C{r[k].re, r[k].im};
        return out;
    };
    switch (e) {
    case Entry::F: {
        std::vector<float> c;
        for (const C &x : coef) c.push_back(static_cast<float>(x.real()));
        std::vector<numlib_complex> z(room);
        return take(imsl_f_zeros_poly(deg, c.data(), int64_t{NUMLIB_OPT_RETURN_USER}, z.data(), method, 0));
    }
    case Entry::D: {
        std::vector<double> c;
        for (const C &x : coef) c.push_back(x.real());
        // The only call without a caller's array, so the library's own allocation is covered too.
        // The zeros are copied before it is freed.
        numlib_d_complex *r = imsl_d_zeros_poly(deg, c.data(), method, 0);  // handed out
        std::vector<C> v = take(r);
        if (r) imsl_free_allocated_memory(r);
        return v;
    }
    case Entry::C: {
        std::vector<numlib_complex> c;
        for (const C &x : coef) c.push_back({static_cast<float>(x.real()), static_cast<float>(x.imag())});
        std::vector<numlib_complex> z(room);
        return take(imsl_c_zeros_poly(deg, c.data(), int64_t{NUMLIB_OPT_RETURN_USER}, z.data(), method, 0));
    }
    case Entry::Z: {
        std::vector<numlib_d_complex> c;
        for (const C &x : coef) c.push_back({x.real(), x.imag()});
        std::vector<numlib_d_complex> z(room);
        return take(imsl_z_zeros_poly(deg, c.data(), int64_t{NUMLIB_OPT_RETURN_USER}, z.data(), method, 0));
    }
    }
    return {};
}

// Each expected zero matched to the nearest computed one not yet used.
void expect_same_multiset(const std::vector<C> &want, std::vector<C> got, double tol, const std::string &what) {
    // Equal sizes guarantee that got still has an element for each expected zero, as one is
    // removed per round. The assertion leaves only this helper, not the calling test.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (const C &w : want) {
        size_t best = 0;
        for (size_t k = 1; k < got.size(); ++k)
            if (std::abs(got[k] - w) < std::abs(got[best] - w)) best = k;
        // The tolerance is relative for zeros larger than 1 in modulus and absolute below that, so
        // zeros at the origin can be compared.
        EXPECT_LE(std::abs(got[best] - w), tol * std::max(1.0, std::abs(w))) << what << ": zero " << w;
        // Removing the match forces a double zero to be found twice; one computed value cannot
        // satisfy both.
        got.erase(got.begin() + static_cast<long>(best));
    }
}

// Tells whether the coefficients survive a round trip through float: 0.5 does, 0.1 does not.
// Rounded coefficients would define a different polynomial, whose zeros need not match the
// goldens.
bool exact_in_float(const std::vector<C> &coef) {
    for (const C &x : coef)
        if (static_cast<double>(static_cast<float>(x.real())) != x.real() ||
            static_cast<double>(static_cast<float>(x.imag())) != x.imag())
            return false;
    return true;
}

class ZerosPoly : public ::testing::Test {
protected:
    void SetUp() override { RecordBoth(); }
};

TEST_F(ZerosPoly, GoldensEveryEntryBothMethods) {
    for (const Golden &g : kGolden) {
        const int64_t deg = static_cast<int64_t>(g.coef.size()) - 1;
        for (Entry e : {Entry::F, Entry::D, Entry::C, Entry::Z}) {
            const bool real_entry = e == Entry::F || e == Entry::D;
            const bool single = e == Entry::F || e == Entry::C;
            if (real_entry && g.complex_coef) continue;
            if (single && !exact_in_float(g.coef)) continue;
            const double eps = single ? std::numeric_limits<float>::epsilon() : std::numeric_limits<double>::epsilon();
            // An error of eps in the coefficients moves a zero of multiplicity m by about
            // eps^(1/m). In double precision a double zero is therefore allowed about 1.5e-7 and a
            // triple one about 6e-5.
            const double tol = g.mult == 1 ? (single ? 1e-5 : 1e-12) : 10 * std::pow(eps, 1.0 / g.mult);
            for (bool eigen : {true, false}) {
                // The iterative method refuses complex polynomials above degree 50.
                if (!eigen && !real_entry && deg > 50) continue;
                const std::string what = std::string(g.name) + " entry " + std::to_string(static_cast<int>(e)) +
                                         (eigen ? " companion" : " iterative");
                g_deliveries.clear();
                expect_same_multiset(g.zeros, solve(e, g.coef, eigen), tol, what);
                EXPECT_TRUE(g_deliveries.empty()) << what;
            }
        }
    }
}

TEST_F(ZerosPoly, PublishedExampleRealZeros) {
    // 2 - 3z + z^2 by both methods: real zeros with zero imaginary parts.
    for (int64_t method : {int64_t{NUMLIB_OPT_EIGEN}, int64_t{0}}) {
    double c[] = {2, -3, 1};
    numlib_d_complex z[2];
    ASSERT_EQ(imsl_d_zeros_poly(2, c, int64_t{NUMLIB_OPT_RETURN_USER}, z, method, 0), z);
    std::vector<C> got = {C{z[0].re, z[0].im}, C{z[1].re, z[1].im}};
    expect_same_multiset({C{1, 0}, C{2, 0}}, got, 1e-14, "2 - 3z + z^2");
    // The imaginary parts must be exactly zero, not merely within the tolerance used for the
    // multiset.
    EXPECT_EQ(z[0].im, 0.0);
    EXPECT_EQ(z[1].im, 0.0);
    }
}

TEST_F(ZerosPoly, WilkinsonBackwardError) {
    std::vector<C> p = {C{1}};
    for (int r = 1; r <= 20; ++r) {
        // Multiplies p by (z - r): each coefficient moves up one power and r times it is
        // subtracted in place. From {1} this gives {-1, 1}, then {2, -3, 1}.
        std::vector<C> n(p.size() + 1);
        for (size_t k = 0; k < p.size(); ++k) {
            n[k + 1] += p[k];
            n[k] -= p[k] * static_cast<double>(r);
        }
        p = n;
    }
    const double eps = std::numeric_limits<double>::epsilon();
    for (Entry e : {Entry::D, Entry::Z})
        for (bool eigen : {true, false}) {
            const std::vector<C> z = solve(e, p, eigen);
            ASSERT_EQ(z.size(), 20u);
            for (const C &x : z) {
                long double re = 0, im = 0, mag = 0;  // p(x) and sum |a_k||x|^k
                std::complex<long double> v = 0, xl{x.real(), x.imag()};
                // Both sums are built by Horner's rule from the leading coefficient down. The
                // comparison comes before the decrement, so the unsigned index stops after 0
                // instead of wrapping.
                for (size_t k = p.size(); k-- > 0;) {
                    v = v * xl + std::complex<long double>(p[k].real(), p[k].imag());
                    mag = mag * std::abs(xl) + std::abs(p[k].real());
                }
                re = std::abs(v);
                (void)im;
                // These zeros are very sensitive to the coefficients, so distance from 1 to 20
                // would be a poor measure. Instead the residual is held below 200 eps, about
                // 4.4e-14, of the size of the terms that cancel in it.
                EXPECT_LE(static_cast<double>(re / mag), 10 * 20 * eps) << "zero " << x << (eigen ? " companion" : "");
            }
        }
}

TEST_F(ZerosPoly, Degree500ByCompanion) {
    std::vector<C> c(501, C{0});
    c[0] = -1;
    c[500] = 1;
    std::vector<C> want;
    // The 500th roots of unity are about 0.0126 apart, far more than the tolerance, so matching by
    // nearest value cannot confuse neighbours.
    for (int k = 0; k < 500; ++k) want.push_back(std::polar(1.0, 2 * M_PI * k / 500));
    expect_same_multiset(want, solve(Entry::D, c, true), 1e-12, "z^500 - 1 real");
    expect_same_multiset(want, solve(Entry::Z, c, true), 1e-12, "z^500 - 1 complex");
}

TEST_F(ZerosPoly, ZerosAtTheOrigin) {
    // z^2 (z - 1)(z + 3) = z^4 + 2 z^3 - 3 z^2
    const std::vector<C> c = {0, 0, -3, 2, 1};
    // The double zero at the origin is accurate only to about the square root of eps, 1.5e-8,
    // hence the loose tolerance.
    for (bool eigen : {true, false})
        expect_same_multiset({0, 0, 1, -3}, solve(Entry::D, c, eigen), 1e-7, eigen ? "companion" : "iterative");
}

TEST_F(ZerosPoly, RefusedDegreesAndCoefficients) {
    struct Case {
        Entry e;
        int64_t deg;
        bool eigen;
        bool zero_lead;
        int64_t code;
    } cases[] = {
        {Entry::D, 101, false, false, NUMLIB_MATH_POLYNOMIAL_DEGREE},
        {Entry::F, 101, false, false, NUMLIB_MATH_POLYNOMIAL_DEGREE},
        {Entry::Z, 51, false, false, NUMLIB_MATH_POLYNOMIAL_DEGREE_50},
        {Entry::C, 51, false, false, NUMLIB_MATH_POLYNOMIAL_DEGREE_50},
        {Entry::D, 0, true, false, NUMLIB_MATH_POLYNOMIAL_DEGREE},
        {Entry::Z, 0, false, false, NUMLIB_MATH_POLYNOMIAL_DEGREE_50},
        {Entry::D, 3, true, true, NUMLIB_MATH_ZERO_COEFF},
        {Entry::Z, 3, false, true, NUMLIB_MATH_ZERO_COEFF},
    };
    for (const Case &c : cases) {
        // All coefficients are 1, so the leading one is nonzero and only the degree can be at
        // fault, unless zero_lead clears the last entry.
        std::vector<C> coef(static_cast<size_t>(c.deg + 1), C{1});
        if (c.zero_lead) coef.back() = 0;
        g_deliveries.clear();
        EXPECT_TRUE(solve(c.e, coef, c.eigen).empty()) << c.deg;
        ASSERT_FALSE(g_deliveries.empty()) << c.deg;
        EXPECT_EQ(g_deliveries.back().code, c.code) << c.deg;
    }
    // Degree 101 is fine by the companion matrix.
    std::vector<C> coef(102, C{1});
    g_deliveries.clear();
    // This is the same degree that the iterative method refuses for real coefficients in the table
    // above.
    EXPECT_EQ(solve(Entry::D, coef, true).size(), 101u);
    EXPECT_TRUE(g_deliveries.empty());
}

}  // namespace
