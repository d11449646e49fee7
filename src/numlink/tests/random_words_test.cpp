// The words RANDOM hands to each entry, captured through the real core: every
// distribution entry is replaced at link time (--wrap) by one that records
// its name, its named arguments and its option list, and writes nothing.
#include <gtest/gtest.h>
#include <zol/zol.h>

#include <cstdarg>
#include <cstdio>
#include <string>

#include "frame_fixture.h"

namespace {

std::string g_call;
const void* g_sample = nullptr;

void add(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void add(const char* fmt, ...) {
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_call += buf;
}

// The option list: 14280 with the sample's address (shown as "x" when it is
// position 9's data), 20430, 20670 with a double, then the closing 0.
void options(va_list ap) {
    for (int i = 0; i < 8; ++i) {
        const int64_t code = va_arg(ap, int64_t);
        add(" %lld", static_cast<long long>(code));
        if (code == 0) return;
        if (code == 14280) {
            g_sample = va_arg(ap, void*);
            add(" x");
        } else if (code == 20670) {
            add(" %.9g", va_arg(ap, double));
        }
    }
}

}  // namespace

#define NUMLINK_UNPAREN(...) __VA_ARGS__
// One capturing entry: `params` the named parameters after n (in
// parentheses, each with its leading comma), `last` the last of them, `fmt`
// and the arguments printing them.
#define WRAP(ret, name, params, last, fmt, ...)                            \
    extern "C" ret* __wrap_##name(int64_t n NUMLINK_UNPAREN params, ...) { \
        g_call = #name;                                                    \
        add("(%lld" fmt " |", static_cast<long long>(n) __VA_ARGS__);      \
        va_list ap;                                                        \
        va_start(ap, last);                                                \
        options(ap);                                                       \
        va_end(ap);                                                        \
        g_call += ")";                                                     \
        return static_cast<ret*>(const_cast<void*>(g_sample));             \
    }
#define W0(ret, name) WRAP(ret, name, (), n, "")
#define W1(ret, name, T1, f1) WRAP(ret, name, (, T1 a1), a1, ", " f1, , a1)
#define W2(ret, name, T1, f1, T2, f2) WRAP(ret, name, (, T1 a1, T2 a2), a2, ", " f1 ", " f2, , a1, a2)
#define W3(ret, name, T1, f1, T2, f2, T3, f3) \
    WRAP(ret, name, (, T1 a1, T2 a2, T3 a3), a3, ", " f1 ", " f2 ", " f3, , a1, a2, a3)

#define LL long long
W0(float, imsls_f_random_uniform)
W0(double, imsls_d_random_uniform)
W0(float, imsls_f_random_normal)
W0(double, imsls_d_random_normal)
W0(float, imsls_f_random_exponential)
W0(double, imsls_d_random_exponential)
W1(int64_t, imsls_random_poisson, float, "float %.9g")
W1(float, imsls_f_random_gamma, float, "float %.9g")
W1(double, imsls_d_random_gamma, double, "%.17g")
W2(float, imsls_f_random_beta, float, "float %.9g", float, "float %.9g")
W2(double, imsls_d_random_beta, double, "%.17g", double, "%.17g")
W2(float, imsls_f_random_normal_multivariate, LL, "%lld", float*, "factor %p")
W2(double, imsls_d_random_normal_multivariate, LL, "%lld", double*, "factor %p")
W0(float, imsls_f_random_triangular)
W0(double, imsls_d_random_triangular)
W0(float, imsls_f_random_cauchy)
W0(double, imsls_d_random_cauchy)
W1(float, imsls_f_random_chi_squared, float, "float %.9g")
W1(double, imsls_d_random_chi_squared, double, "%.17g")
W1(float, imsls_f_random_von_mises, float, "float %.9g")
W1(double, imsls_d_random_von_mises, double, "%.17g")
W2(float, imsls_f_random_lognormal, float, "float %.9g", float, "float %.9g")
W2(double, imsls_d_random_lognormal, double, "%.17g", double, "%.17g")
W1(float, imsls_f_random_weibull, float, "float %.9g")
W1(double, imsls_d_random_weibull, double, "%.17g")
W1(float, imsls_f_random_student_t, float, "float %.9g")
W1(double, imsls_d_random_student_t, double, "%.17g")
W3(float, imsls_f_random_exponential_mix, float, "float %.9g", float, "float %.9g", float, "float %.9g")
W3(double, imsls_d_random_exponential_mix, double, "%.17g", double, "%.17g", double, "%.17g")
W1(int64_t, imsls_f_random_uniform_discrete, LL, "%lld")
W1(int64_t, imsls_d_random_uniform_discrete, LL, "%lld")
W1(int64_t, imsls_f_random_geometric, float, "float %.9g")
W1(int64_t, imsls_d_random_geometric, double, "%.17g")
W1(int64_t, imsls_f_random_logarithmic, float, "float %.9g")
W1(int64_t, imsls_d_random_logarithmic, double, "%.17g")
W2(int64_t, imsls_d_random_neg_binomial, double, "%.17g", double, "%.17g")
W3(int64_t, imsls_f_random_hypergeometric, LL, "%lld", LL, "%lld", LL, "%lld")
W3(int64_t, imsls_d_random_hypergeometric, LL, "%lld", LL, "%lld", LL, "%lld")
W2(int64_t, imsls_f_random_binomial, LL, "%lld", float, "float %.9g")
W2(int64_t, imsls_d_random_binomial, LL, "%lld", double, "%.17g")
W0(int64_t, imsls_random_permutation)
W1(float, imsls_f_random_sphere, LL, "%lld")
W1(double, imsls_d_random_sphere, LL, "%lld")
W1(int64_t, imsls_random_sample_indices, LL, "%lld")
W2(float, imsls_f_random_stable, float, "float %.9g", float, "float %.9g")
W2(double, imsls_d_random_stable, double, "%.17g", double, "%.17g")
W3(int64_t, imsls_f_random_multinomial, LL, "%lld", LL, "%lld", float*, "probabilities %p")

namespace {

const void* DataOf(const char* name) {
    ZOL_MEMINT n = 0;
    char* d = nullptr;
    ZOL_VarGetData(ZOL_GetVarAddr1(const_cast<char*>(name), 0), &n, &d, 0);
    return d;
}

struct Case {
    int code, selector;
    const char* positions;  // "p=value;..." for positions 2 to 34 other than 9
    const char* sample;     // position 9
    const char* words;      // %p: the data of position 4 or 32
};

// Selector 7's factor r4 (2 x 2), 26's probabilities r32; position 2 is n.
const Case kCases[] = {
    {5, 1, "2=8LL", "dblarr(8)", "imsls_d_random_uniform(8 | 14280 x 0)"},
    {4, 1, "2=8LL;27=1", "fltarr(8)", "imsls_f_random_uniform(8 | 14280 x 20430 0)"},
    {5, 2, "2=8LL;27=1", "dblarr(8)", "imsls_d_random_normal(8 | 14280 x 20430 0)"},
    {4, 2, "2=8LL", "fltarr(8)", "imsls_f_random_normal(8 | 14280 x 0)"},
    {5, 3, "2=8LL;27='any'", "dblarr(8)", "imsls_d_random_exponential(8 | 14280 x 20430 0)"},
    {5, 4, "2=8LL;8=2.75d", "lon64arr(8)", "imsls_random_poisson(8, float 2.75 | 14280 x 0)"},
    {4, 4, "2=8LL;8=2.1d", "lon64arr(8)", "imsls_random_poisson(8, float 2.0999999 | 14280 x 0)"},
    {5, 5, "2=8LL;3=2.5d;27=1", "dblarr(8)", "imsls_d_random_gamma(8, 2.5 | 14280 x 0)"},
    {4, 5, "2=8LL;3=2.5d", "fltarr(8)", "imsls_f_random_gamma(8, float 2.5 | 14280 x 0)"},
    {5, 6, "2=8LL;6=2;7=0.1d", "dblarr(8)", "imsls_d_random_beta(8, 2, 0.10000000000000001 | 14280 x 0)"},
    {4, 6, "2=8LL;6=2;7=3", "fltarr(8)", "imsls_f_random_beta(8, float 2, float 3 | 14280 x 0)"},
    {5, 7, "2=3LL;4=r4;5=2LL", "dblarr(6)",
     "imsls_d_random_normal_multivariate(3, 2, factor %p | 14280 x 0)"},
    {4, 7, "2=3LL;4=float(r4);5=2LL", "fltarr(6)",
     "imsls_f_random_normal_multivariate(3, 2, factor %p | 14280 x 0)"},
    {5, 8, "2=8LL", "dblarr(8)", "imsls_d_random_triangular(8 | 14280 x 0)"},
    {4, 9, "2=8LL", "fltarr(8)", "imsls_f_random_cauchy(8 | 14280 x 0)"},
    {5, 10, "2=8LL;10=3", "dblarr(8)", "imsls_d_random_chi_squared(8, 3 | 14280 x 0)"},
    {4, 11, "2=8LL;11=1.5", "fltarr(8)", "imsls_f_random_von_mises(8, float 1.5 | 14280 x 0)"},
    {5, 12, "2=8LL;12=-1;13=2", "dblarr(8)", "imsls_d_random_lognormal(8, -1, 2 | 14280 x 0)"},
    {5, 13, "2=8LL;3=1.5;14=4", "dblarr(8)", "imsls_d_random_weibull(8, 1.5 | 20670 4 14280 x 0)"},
    {4, 13, "2=8LL;3=1.5;14=0.1d", "fltarr(8)", "imsls_f_random_weibull(8, float 1.5 | 20670 0.1 14280 x 0)"},
    {5, 14, "2=8LL;10=7", "dblarr(8)", "imsls_d_random_student_t(8, 7 | 14280 x 0)"},
    {5, 15, "2=8LL;15=3;16=1;17=0.25", "dblarr(8)",
     "imsls_d_random_exponential_mix(8, 3, 1, 0.25 | 14280 x 0)"},
    {4, 15, "2=8LL;15=3;16=1;17=0.25", "fltarr(8)",
     "imsls_f_random_exponential_mix(8, float 3, float 1, float 0.25 | 14280 x 0)"},
    {5, 16, "2=8LL;18=2147483647LL", "lon64arr(8)",
     "imsls_d_random_uniform_discrete(8, 2147483647 | 14280 x 0)"},
    {4, 16, "2=8LL;18=9", "lon64arr(8)", "imsls_f_random_uniform_discrete(8, 9 | 14280 x 0)"},
    {5, 17, "2=8LL;19=0.25", "lon64arr(8)", "imsls_d_random_geometric(8, 0.25 | 14280 x 0)"},
    {4, 18, "2=8LL;3=0.5", "lon64arr(8)", "imsls_f_random_logarithmic(8, float 0.5 | 14280 x 0)"},
    {5, 19, "2=8LL;20=2.5;21=0.25", "lon64arr(8)", "imsls_d_random_neg_binomial(8, 2.5, 0.25 | 14280 x 0)"},
    {4, 19, "2=8LL;20=2.5;21=0.1", "lon64arr(8)",
     "imsls_d_random_neg_binomial(8, 2.5, 0.10000000149011612 | 14280 x 0)"},
    {5, 20, "2=8LL;22=5LL;23=4LL;24=12LL", "lon64arr(8)",
     "imsls_d_random_hypergeometric(8, 4, 5, 12 | 14280 x 0)"},
    {4, 20, "2=8LL;22=5LL;23=4LL;24=12LL", "lon64arr(8)",
     "imsls_f_random_hypergeometric(8, 4, 5, 12 | 14280 x 0)"},
    {5, 21, "2=8LL;25=0.5;26=10LL", "lon64arr(8)", "imsls_d_random_binomial(8, 10, 0.5 | 14280 x 0)"},
    {4, 21, "2=8LL;25=0.5;26=10LL", "lon64arr(8)", "imsls_f_random_binomial(8, 10, float 0.5 | 14280 x 0)"},
    {4, 22, "2=8LL", "lon64arr(8)", "imsls_random_permutation(8 | 14280 x 0)"},
    {5, 23, "2=4LL;28=3LL", "dblarr(12)", "imsls_d_random_sphere(4, 3 | 14280 x 0)"},
    {4, 23, "2=4LL;28=3LL", "fltarr(12)", "imsls_f_random_sphere(4, 3 | 14280 x 0)"},
    {5, 24, "2=8LL;29=100LL", "lon64arr(8)", "imsls_random_sample_indices(8, 100 | 14280 x 0)"},
    {5, 25, "2=8LL;30=1.5;31=-0.5", "dblarr(8)", "imsls_d_random_stable(8, 1.5, -0.5 | 14280 x 0)"},
    {4, 25, "2=8LL;30=1.5;31=-0.5", "fltarr(8)",
     "imsls_f_random_stable(8, float 1.5, float -0.5 | 14280 x 0)"},
    {5, 26, "2=2LL;32=r32;33=10LL;34=3LL", "lon64arr(6)",
     "imsls_f_random_multinomial(2, 10, 3, probabilities %p | 14280 x 0)"},
};

std::string Statement(const Case& c) {
    std::string pos[36];
    for (std::string& p : pos) p = "u";
    pos[0] = std::to_string(c.code);
    pos[1] = "st";
    pos[9] = "x";
    pos[35] = std::to_string(c.selector) + "LL";
    for (std::string rest = c.positions; !rest.empty();) {
        const size_t semi = rest.find(';');
        const std::string item = rest.substr(0, semi);
        rest = semi == std::string::npos ? "" : rest.substr(semi + 1);
        const size_t eq = item.find('=');
        pos[std::stoi(item.substr(0, eq))] = item.substr(eq + 1);
    }
    std::string s = "MATHSTAT_181";
    for (const std::string& p : pos) s += ", " + p;
    return s;
}

}  // namespace

class RandomWords : public Frame {};

TEST_F(RandomWords, EachSelectorPassesItsWords) {
    ASSERT_EQ(Exec("st = 7L & r4 = [[2d, 1], [0d, 3]] & r32 = [0.25, 0.25, 0.5]").rc, 0);
    for (const Case& c : kCases) {
        SCOPED_TRACE(Statement(c));
        // the factor and probabilities by the name of a variable so their data stay put
        std::string stmt = Statement(c);
        const bool float_factor = std::string(c.positions).find("float(r4)") != std::string::npos;
        if (float_factor) {
            ASSERT_EQ(Exec("r4f = float(r4)").rc, 0);
            stmt.replace(stmt.find("float(r4)"), 9, "r4f");
        }
        ASSERT_EQ(Exec(std::string("x = ") + c.sample).rc, 0);
        g_call.clear();
        g_sample = nullptr;
        const ExecResult r = Exec(stmt);
        ASSERT_EQ(r.rc, 0) << r.err;
        char want[256];
        const void* arr = c.selector == 7 ? DataOf(float_factor ? "r4f" : "r4") : DataOf("r32");
        std::snprintf(want, sizeof want, c.words, arr);
        EXPECT_EQ(g_call, want);
        EXPECT_EQ(g_sample, DataOf("x"));
        EXPECT_EQ(MainLong("st"), 0);
    }
}
