// Radial-basis fits: A_ij = phi(|x_i - z_j|), rows scaled by sqrt(w_i),
// solved in the least-squares sense by LAPACK's SVD (gelsd) or pivoted QR
// (gelsy) with rcond = max(np, nc)·eps. Centers not given: m^d on a regular
// grid over the data's bounding box (m the largest integer with
// m^d <= round(fraction·nc)), the rest distinct data points drawn by a
// partial Fisher-Yates shuffle driven by std::mt19937_64 (seeded with the
// seed, indices reduced by multiply-shift), the same on every build. Runs
// in double; the float entries round their results.
#include <lapacke.h>

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <random>
#include <type_traits>
#include <vector>

#include <numlib/numlib_codes.h>
#include <numlib/scattered.h>

#include "errors.hpp"
#include "optim_entry.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// The codes match how radial_fit reads each value: an address, an integer for the seed, a function
// pointer for the basis, and nothing for the QR switch.
const OptionRule kFitOptions[] = {{NUMLIB_OPT_RADIAL_DELTA, "a"}, {NUMLIB_OPT_CENTERS, "a"},
                                  {NUMLIB_OPT_RANDOM_FRACTION, "a"}, {NUMLIB_OPT_RANDOM_SEED, "i"},
                                  {NUMLIB_OPT_WEIGHTS, "a"},       {NUMLIB_OPT_RADIAL_QR, ""},
                                  {NUMLIB_OPT_SUPPLY_BASIS, "p"},  {NUMLIB_OPT_RETURN_USER, "a"}};
const OptionRule kEvalOptions[] = {{NUMLIB_OPT_RETURN_USER, "a"}};

// Maps the working precision to the public record type, so one template serves both the float and
// the double entries.
template <class T>
struct FitOf;
template <>
struct FitOf<float> {
    using type = Imsl_f_radial_basis_fit;
};
template <>
struct FitOf<double> {
    using type = Imsl_d_radial_basis_fit;
};

// The built-in multiquadric: a record holding it is evaluated with its own
// delta; called directly it uses the delta of the last fit or evaluation
// (the library runs on the interpreter's one thread).
double t_delta = 1.0;
// For r = 3 and delta = 4 this gives 5. Its address also serves as the mark by which is_builtin
// recognises a fit made with the default function.
template <class T>
T multiquadric(T r) {
    return static_cast<T>(std::sqrt(static_cast<double>(r) * r + t_delta * t_delta));
}

// A caller's own functions declared to compute the same multiquadric with
// the fit's delta: a fit holding one is treated as holding the built-in.
float (*g_f_declared)(float) = nullptr;
double (*g_d_declared)(double) = nullptr;
// The null checks keep a null function from matching a declaration that was never made.
template <class T>
bool is_builtin(T (*fcn)(T)) {
    if (fcn == multiquadric<T>) return true;
    if constexpr (std::is_same_v<T, float>)
        return fcn && fcn == g_f_declared;
    else
        return fcn && fcn == g_d_declared;
}

// phi(r) in double: the built-in directly, a caller's function through
// call_user with an argument of the entry's precision.
template <class T>
struct Phi {
    T (*fcn)(T);
    double delta;
    double operator()(double r) const {
        // Uses the delta stored here, not t_delta, and keeps r in double instead of rounding it to
        // T first.
        if (is_builtin(fcn)) return std::sqrt(r * r + delta * delta);
        return static_cast<double>(call_user([&] { return fcn(static_cast<T>(r)); }));
    }
};

// Index in [0, range) from a 64-bit draw.
inline uint64_t reduce(uint64_t draw, uint64_t range) {
    // Takes the high 64 bits of the 128-bit product, that is draw·range / 2^64 rounded down: a
    // draw of 2^63 with range 10 gives 5. The result is always below range, with no division.
    return static_cast<uint64_t>((static_cast<unsigned __int128>(draw) * range) >> 64);
}

// Largest m with m^d <= k.
int64_t int_root(int64_t k, int64_t d) {
    // Stops as soon as the product overflows or passes k, so a large d or m cannot wrap round to a
    // small value.
    auto pow_le = [&](int64_t m) {
        int64_t p = 1;
        for (int64_t i = 0; i < d; ++i) {
            if (__builtin_mul_overflow(p, m, &p) || p > k) return false;
        }
        return true;
    };
    // Counts up from 0: for k = 10 and d = 2, 3 passes with 9 and 4 fails with 16, so the result
    // is 3. Needs d >= 1, because with d = 0 every m would pass and the loop would not end.
    int64_t m = 0;
    while (pow_le(m + 1)) ++m;
    return m;
}

// Centers placed by the library into z (d x nc).
void place_centers(int64_t d, int64_t np, int64_t nc, const std::vector<double> &x, double fraction, int64_t seed,
                   double *z) {
    // For nc = 20, fraction 0.5 and d = 2, k is 10, m is 3 and the grid takes 9 centers, leaving
    // 11 to be drawn from the data. The grid never exceeds k, so it fits within the nc slots of z.
    const int64_t k = std::min<int64_t>(nc, std::llround(fraction * static_cast<double>(nc)));
    const int64_t m = k > 0 ? int_root(k, d) : 0;
    int64_t grid = 1;
    // Stays 0 when k is 0, in which case all centers are drawn from the data.
    for (int64_t i = 0; i < d; ++i) grid = m > 0 ? grid * m : 0;
    // Starting from opposite infinities lets the first point set both bounds in every coordinate.
    std::vector<double> lo(static_cast<size_t>(d), std::numeric_limits<double>::infinity()),
        hi(static_cast<size_t>(d), -std::numeric_limits<double>::infinity());
    for (int64_t i = 0; i < np; ++i)
        for (int64_t c = 0; c < d; ++c) {
            const double v = x[static_cast<size_t>(i * d + c)];
            lo[static_cast<size_t>(c)] = std::min(lo[static_cast<size_t>(c)], v);
            hi[static_cast<size_t>(c)] = std::max(hi[static_cast<size_t>(c)], v);
        }
    // Grid point g: digit c of g in base m gives coordinate c (the first fastest).
    for (int64_t g = 0; g < grid; ++g) {
        // With m = 3 and d = 2, g = 5 splits into the digits 2 and 1: the far end of the first
        // coordinate and the middle of the second.
        int64_t rest = g;
        for (int64_t c = 0; c < d; ++c) {
            const int64_t i = rest % m;
            rest /= m;
            const double a = lo[static_cast<size_t>(c)], b = hi[static_cast<size_t>(c)];
            // A single grid point per axis goes to the middle of the box, which also avoids
            // dividing by m - 1 = 0. Otherwise i = 0 and i = m - 1 land on the two ends of the
            // range.
            z[g * d + c] = m == 1 ? 0.5 * (a + b) : a + (b - a) * static_cast<double>(i) / static_cast<double>(m - 1);
        }
    }
    // The generator starts afresh from the seed on each call, so equal input and seed give equal
    // centers.
    std::mt19937_64 rng(static_cast<uint64_t>(seed));
    std::vector<int64_t> idx(static_cast<size_t>(np));
    for (int64_t i = 0; i < np; ++i) idx[static_cast<size_t>(i)] = i;
    // Only the first nc - grid places of the permutation are needed, so the shuffle stops there.
    // Because nc <= np, np - r stays positive.
    for (int64_t r = 0; r < nc - grid; ++r) {
        // j lies in [r, np), among the indices not yet chosen; the swap moves the chosen one to
        // place r, so no index is drawn twice.
        const int64_t j = r + static_cast<int64_t>(reduce(rng(), static_cast<uint64_t>(np - r)));
        std::swap(idx[static_cast<size_t>(r)], idx[static_cast<size_t>(j)]);
        for (int64_t c = 0; c < d; ++c) z[(grid + r) * d + c] = x[static_cast<size_t>(idx[static_cast<size_t>(r)] * d + c)];
    }
}

double distance(const double *a, const double *b, int64_t d) {
    double s = 0;
    for (int64_t c = 0; c < d; ++c) {
        const double t = a[c] - b[c];
        s += t * t;
    }
    return std::sqrt(s);
}

// Checks the arguments, settles the centers, builds the weighted matrix in double, solves, and
// packs the result into a record that radial_eval can use. The options are read first, since the
// weights, seed and fraction are checked with the other arguments.
template <class T>
typename FitOf<T>::type *radial_fit(const char *entry, int64_t d, int64_t np, const T *x, const T *f, int64_t nc,
                                    va_list ap) {
    using Fit = typename FitOf<T>::type;
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 5, std::nullopt, ap, kFitOptions);
    // Values used when the options are absent: half of the centers are aimed at the grid, and the
    // default seed makes repeated calls agree.
    double delta = 1.0, fraction = 0.5;
    int64_t seed = 234579;
    const T *centers = nullptr, *w = nullptr;
    bool qr = false;
    T (*fcn)(T) = nullptr;
    Fit *user = nullptr;
    for (const Option &o : opts) {
        switch (o.code) {
        case NUMLIB_OPT_RADIAL_DELTA: delta = optim::option_real<T>(o, "delta"); break;
        case NUMLIB_OPT_CENTERS: centers = static_cast<const T *>(optim::option_address(o, "centers")); break;
        case NUMLIB_OPT_RANDOM_FRACTION: fraction = optim::option_real<T>(o, "grid fraction"); break;
        case NUMLIB_OPT_RANDOM_SEED: seed = o.v[0].i; break;
        case NUMLIB_OPT_WEIGHTS: w = static_cast<const T *>(optim::option_address(o, "weights")); break;
        case NUMLIB_OPT_RADIAL_QR: qr = true; break;
        case NUMLIB_OPT_SUPPLY_BASIS:
            fcn = reinterpret_cast<T (*)(T)>(o.v[0].p);
            if (!fcn) terminal(h, NUMLIB_MATH_INVALID_RAD_FUNC_POINTER, "The radial function is a null pointer.");
            break;
        case NUMLIB_OPT_RETURN_USER: user = static_cast<Fit *>(optim::option_address(o, "fit")); break;
        default: break;
        }
    }
    if (d < 1)
        terminal(h, NUMLIB_MATH_DIM_LESS_THAN_ONE, "The dimension is %lld; it must be at least 1.",
                 static_cast<long long>(d));
    if (np < 1)
        terminal(h, NUMLIB_MATH_NUM_POINTS_LESS_THAN_ONE, "The number of data points is %lld; it must be at least 1.",
                 static_cast<long long>(np));
    if (nc < 1)
        terminal(h, NUMLIB_MATH_NUM_CENTERS_LESS_THAN_ONE, "The number of centers is %lld; it must be at least 1.",
                 static_cast<long long>(nc));
    // Besides being a rule for the caller, this bound is relied on twice below: the shuffle cannot
    // run out of points, and b, with np entries, has room for the nc coefficients the solver
    // writes into it.
    if (nc > np)
        terminal(h, NUMLIB_MATH_CENTERS_GT_POINTS,
                 "The number of centers, %lld, must not exceed the number of data points, %lld.",
                 static_cast<long long>(nc), static_cast<long long>(np));
    if (seed < 0)
        terminal(h, NUMLIB_MATH_SEED_NEGATIVE, "The seed is %lld; it must not be negative.", static_cast<long long>(seed));
    // Written as a negated range test so that a NaN fraction is rejected too; the rounding in
    // place_centers needs a number in [0, 1].
    if (!(fraction >= 0 && fraction <= 1))
        terminal(h, NUMLIB_MATH_PROPORTION_PARAM, "The grid fraction is %g; it must lie in [0, 1].", fraction);
    if (!x || !f) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The data arrays must not be null.");
    // As a negated test this catches NaN as well as negative weights, before their square roots
    // are taken.
    if (w)
        for (int64_t i = 0; i < np; ++i)
            if (!(w[i] >= 0))
                terminal(h, NUMLIB_MATH_NEGATIVE_WEIGHTS, "The weight %lld is %g; weights must not be negative.",
                         static_cast<long long>(i), static_cast<double>(w[i]));
    const int32_t m32 = int32_arg(h, np, entry), n32 = int32_arg(h, nc, entry);
    int64_t dnp = 0, dnc = 0, mn = 0;
    // The products are checked for overflow before any vector is sized from them. dnc needs no cap
    // of its own, because nc <= np makes it at most dnp.
    if (__builtin_mul_overflow(d, np, &dnp) || __builtin_mul_overflow(d, nc, &dnc) ||
        __builtin_mul_overflow(np, nc, &mn) || dnp > (int64_t{1} << 40) || mn > (int64_t{1} << 40))
        terminal(h, NUMLIB_MATH_OUT_OF_MEMORY, "The fit of %lld points and %lld centers in %lld dimensions is too large.",
                 static_cast<long long>(np), static_cast<long long>(nc), static_cast<long long>(d));
    if (!fcn) fcn = multiquadric<T>;
    // Keeps a direct call of the built-in function through the record's pointer consistent with
    // this fit; phi below carries its own copy.
    t_delta = delta;
    const Phi<T> phi{fcn, delta};
    const std::vector<double> xd = optim::widen(x, dnp);
    std::vector<double> z(static_cast<size_t>(dnc));
    // Centers from the caller are used in the order given, and the fraction and seed then have no
    // effect.
    if (centers)
        for (int64_t i = 0; i < dnc; ++i) z[static_cast<size_t>(i)] = static_cast<double>(centers[i]);
    else
        place_centers(d, np, nc, xd, fraction, seed, z.data());
    // a is stored by columns, one per center, so entry (i, j) is at j·np + i. b starts as the
    // right-hand side and is overwritten with the solution.
    std::vector<double> a(static_cast<size_t>(mn)), b(static_cast<size_t>(np));
    for (int64_t i = 0; i < np; ++i) {
        const double s = w ? std::sqrt(static_cast<double>(w[i])) : 1.0;
        b[static_cast<size_t>(i)] = s * static_cast<double>(f[i]);
        for (int64_t j = 0; j < nc; ++j)
            a[static_cast<size_t>(j * np + i)] = s * phi(distance(&xd[static_cast<size_t>(i * d)], &z[static_cast<size_t>(j * d)], d));
    }
    // The relative threshold below which the solver treats directions as dependent: 1000 points
    // give about 2.2e-13. It lets coinciding centers, which produce equal columns, yield a
    // solution instead of a failure.
    const double rcond = static_cast<double>(std::max(np, nc)) * std::numeric_limits<double>::epsilon();
    lapack_int rank = 0, info;
    if (qr) {
        // Zero entries leave every column free to be pivoted.
        std::vector<lapack_int> jp(static_cast<size_t>(nc), 0);
        info = LAPACKE_dgelsy(LAPACK_COL_MAJOR, m32, n32, 1, a.data(), m32, b.data(), m32, jp.data(), rcond, &rank);
    } else {
        // Receives the singular values, at most nc of them since nc <= np; they are not used
        // afterwards.
        std::vector<double> sv(static_cast<size_t>(nc));
        info = LAPACKE_dgelsd(LAPACK_COL_MAJOR, m32, n32, 1, a.data(), m32, b.data(), m32, sv.data(), rcond, &rank);
    }
    // Negative codes from LAPACKE cover rejected arguments and its own failed work allocations; a
    // positive code from gelsd means the iteration did not converge.
    if (info < 0) terminal(h, NUMLIB_MATH_OUT_OF_MEMORY, "The least-squares solver failed (%d).", static_cast<int>(info));
    if (info > 0)
        terminal(h, NUMLIB_MATH_NO_CONVERGENCE, "The singular value decomposition of the fit's matrix did not converge.");
    // One block: the record (unless the caller's), the centers, the coefficients.
    const size_t head = user ? 0 : (sizeof(Fit) + 15) / 16 * 16;
    // head rounds the record's size up to a multiple of 16 so that the arrays start aligned: a
    // size of 60 would become 64. With a caller's record head is 0 and the block holds only the
    // arrays, so its start is then fit->centers; otherwise it is the returned record itself.
    char *block = static_cast<char *>(hand_out(head + static_cast<size_t>(dnc + nc) * sizeof(T)));
    Fit *fit = user ? user : reinterpret_cast<Fit *>(block);
    // Clears the whole record, including a caller's, so earlier contents do not survive and fields
    // not set below read as zero.
    std::memset(static_cast<void *>(fit), 0, sizeof(Fit));
    fit->dimension = d;
    fit->num_centers = nc;
    // The fit has no polynomial part, so radial_eval finds exactly nc coefficients and adds no
    // further terms.
    fit->extra_terms = 0;
    // Both arrays lie in the one block, centers first and coefficients directly after, so neither
    // is an allocation of its own.
    fit->centers = reinterpret_cast<T *>(block + head);
    fit->coefficients = fit->centers + dnc;
    fit->radial_function = fcn;
    // Rounded to T here, so a float evaluation uses the rounded delta while the fit itself used
    // the double one.
    fit->delta = static_cast<T>(delta);
    optim::narrow(z.data(), dnc, fit->centers);
    // Only the first nc entries of b are coefficients; the others are left over from the solve.
    optim::narrow(b.data(), nc, fit->coefficients);
    return fit;
}

// Evaluates the sum of coefficient times phi over the centers at each point, plus the polynomial
// terms if the record has any. The record is checked field by field, because it is a plain
// structure that the caller can fill or change.
template <class T>
T *radial_eval(const char *entry, int64_t n, const T *x, const typename FitOf<T>::type *fit, va_list ap) {
    const Half h = Half::Math;
    OptionList opts;
    opts.read(h, entry, 3, std::nullopt, ap, kEvalOptions);
    T *user = nullptr;
    for (const Option &o : opts)
        if (o.code == NUMLIB_OPT_RETURN_USER) user = static_cast<T *>(optim::option_address(o, "values"));
    if (!fit) terminal(h, NUMLIB_MATH_INVALID_RADIAL_STRUCT, "The fit is a null pointer.");
    // extra may be 0 for no polynomial, 1 for a constant, or d + 1 for a constant and one linear
    // term per coordinate. radial_fit writes only 0; the other values come from records filled
    // elsewhere.
    const int64_t d = fit->dimension, nc = fit->num_centers, extra = fit->extra_terms;
    if (d < 1)
        terminal(h, NUMLIB_MATH_DIM_LESS_THAN_ONE, "The fit's dimension is %lld; it must be at least 1.",
                 static_cast<long long>(d));
    if (nc < 1)
        terminal(h, NUMLIB_MATH_NUM_CENTERS_LESS_THAN_ONE, "The fit's number of centers is %lld; it must be at least 1.",
                 static_cast<long long>(nc));
    if (extra != 0 && extra != 1 && extra != d + 1)
        terminal(h, NUMLIB_MATH_INVALID_RADIAL_STRUCT, "The fit's extra terms are %lld; they must be 0, 1 or %lld.",
                 static_cast<long long>(extra), static_cast<long long>(d + 1));
    if (!fit->centers) terminal(h, NUMLIB_MATH_INVALID_CENTERS_POINTER, "The fit's centers are a null pointer.");
    if (!fit->coefficients)
        terminal(h, NUMLIB_MATH_INVALID_COEFF_POINTER, "The fit's coefficients are a null pointer.");
    if (!fit->radial_function)
        terminal(h, NUMLIB_MATH_INVALID_RAD_FUNC_POINTER, "The fit's radial function is a null pointer.");
    if (n < 1)
        terminal(h, NUMLIB_MATH_NUM_POINTS_LESS_THAN_ONE, "The number of points is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    if (!x) terminal(h, NUMLIB_MATH_UNEXPECTED_NULL_POINTER, "The points must not be null.");
    int64_t dn = 0, dnc = 0;
    if (__builtin_mul_overflow(d, n, &dn) || __builtin_mul_overflow(d, nc, &dnc) || dn > (int64_t{1} << 40) ||
        dnc > (int64_t{1} << 40))
        terminal(h, NUMLIB_MATH_OUT_OF_MEMORY, "The evaluation of %lld points in %lld dimensions is too large.",
                 static_cast<long long>(n), static_cast<long long>(d));
    // Set before any evaluation, so that the built-in function called directly agrees with this
    // record from now on.
    t_delta = static_cast<double>(fit->delta);
    const Phi<T> phi{fit->radial_function, static_cast<double>(fit->delta)};
    const std::vector<double> z = optim::widen(fit->centers, dnc);
    // The polynomial coefficients follow the nc radial ones in the same array, so a record with
    // extra terms must supply nc + extra values.
    const std::vector<double> c = optim::widen(fit->coefficients, nc + extra);
    std::vector<double> p(static_cast<size_t>(d)), v(static_cast<size_t>(n)), r2(static_cast<size_t>(nc));
    // Decided once for the whole call, which keeps the function comparison out of the inner loops.
    const bool builtin = is_builtin(phi.fcn);
    const double dd = phi.delta * phi.delta;
    for (int64_t i = 0; i < n; ++i) {
        for (int64_t k = 0; k < d; ++k) p[static_cast<size_t>(k)] = static_cast<double>(x[i * d + k]);
        // Squared distances first (a loop the compiler vectorises), then phi.
        for (int64_t j = 0; j < nc; ++j) {
            const double *zj = &z[static_cast<size_t>(j * d)];
            double t = 0;
            for (int64_t k = 0; k < d; ++k) t += (p[static_cast<size_t>(k)] - zj[k]) * (p[static_cast<size_t>(k)] - zj[k]);
            r2[static_cast<size_t>(j)] = t;
        }
        double s = 0;
        // The built-in needs only the squared distance, so one square root per center is enough.
        // Any other function takes the distance itself and goes through phi, and so through
        // call_user.
        if (builtin)
            for (int64_t j = 0; j < nc; ++j) s += c[static_cast<size_t>(j)] * std::sqrt(r2[static_cast<size_t>(j)] + dd);
        else
            for (int64_t j = 0; j < nc; ++j) s += c[static_cast<size_t>(j)] * phi(std::sqrt(r2[static_cast<size_t>(j)]));
        // For nc = 5 and d = 2 with extra = 3, c[5] is the constant and c[6] and c[7] multiply the
        // two coordinates.
        if (extra > 0) s += c[static_cast<size_t>(nc)];
        if (extra > 1)
            for (int64_t k = 0; k < d; ++k) s += c[static_cast<size_t>(nc + 1 + k)] * p[static_cast<size_t>(k)];
        v[static_cast<size_t>(i)] = s;
    }
    // The output array is obtained only after all values are computed, so a failure in a caller's
    // function leaves a supplied array untouched.
    T *out = optim::result_array(user, n);
    optim::narrow(v.data(), n, out);
    return out;
}

}  // namespace

}  // namespace numlib

// The lambda reads ap by reference, so va_end must come after run_entry has returned.
extern "C" Imsl_f_radial_basis_fit *imsl_f_radial_scattered_fit(int64_t d, int64_t np, float *x, float *f, int64_t nc,
                                                                ...) {
    va_list ap;
    va_start(ap, nc);
    auto *r = numlib::run_entry(numlib::Half::Math, "imsl_f_radial_scattered_fit", (Imsl_f_radial_basis_fit *)nullptr,
                                [&] { return numlib::radial_fit<float>("imsl_f_radial_scattered_fit", d, np, x, f, nc, ap); });
    va_end(ap);
    return r;
}

// Same steps as the float entry, with the double record and no narrowing of the results.
extern "C" Imsl_d_radial_basis_fit *imsl_d_radial_scattered_fit(int64_t d, int64_t np, double *x, double *f,
                                                                int64_t nc, ...) {
    va_list ap;
    va_start(ap, nc);
    auto *r = numlib::run_entry(numlib::Half::Math, "imsl_d_radial_scattered_fit", (Imsl_d_radial_basis_fit *)nullptr,
                                [&] { return numlib::radial_fit<double>("imsl_d_radial_scattered_fit", d, np, x, f, nc, ap); });
    va_end(ap);
    return r;
}

// fit is the last named parameter; the options follow it.
NUMLIB_VARIADIC_ENTRY(Math, float *, imsl_f_radial_evaluate,
                      (int64_t n, float *x, Imsl_f_radial_basis_fit *fit, ...), fit,
                      numlib::radial_eval<float>("imsl_f_radial_evaluate", n, x, fit, ap))

NUMLIB_VARIADIC_ENTRY(Math, double *, imsl_d_radial_evaluate,
                      (int64_t n, double *x, Imsl_d_radial_basis_fit *fit, ...), fit,
                      numlib::radial_eval<double>("imsl_d_radial_evaluate", n, x, fit, ap))

extern "C" void numlib_radial_declare_multiquadric(float (*f)(float), double (*d)(double)) {
    // Each call replaces both declarations, and a null pointer withdraws the one for its
    // precision. Since is_builtin compares at the time of use, the change also applies to records
    // that already exist.
    numlib::g_f_declared = f;
    numlib::g_d_declared = d;
}
