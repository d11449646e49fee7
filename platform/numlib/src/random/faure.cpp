// Faure sequences: coordinate j of point N has the base-b digits of N
// multiplied by the j-th power of the Pascal matrix modulo b. The state is
// set directly from the skip's digits; each step adds the change of the
// index digits through the same matrix.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <numlib/faure.h>
#include <numlib/quadrature.h>

#include "box.hpp"
#include "errors.hpp"
#include "options.hpp"
#include "registry.hpp"

namespace numlib {

namespace {

// Produces Faure points one at a time for the sequence entries, and integrates a user function
// over a box with the same points. init and qmc each check base and skip, then have fill lay out a
// state that advance moves on point by point. A state is a record pointing at four arrays in one
// stretch of storage; advance changes counter and digits together, so between calls the digits
// match the counter. check_state relies on that bond: it rebuilds a reference state from the shape
// and counter and compares.
constexpr Half kStat = Half::Stat;
// The largest base and dimension init accepts. It is itself prime, so next_prime of an accepted
// dimension cannot pass it, and the product of two residues stays below 2^62, inside int64_t.
constexpr int64_t kMaxBase = 2147483647;

// Trial division by odd numbers up to the square root, so near 2147483647 a prime costs about
// 23,000 divisions.
bool is_prime(int64_t x) {
    if (x <= 1) return false;
    if (x == 2) return true;
    if (x % 2 == 0) return false;
    for (int64_t i = 3; i * i <= x; i += 2)
        if (x % i == 0) return false;
    return true;
}

// The smallest prime not below x; x itself when it is prime. Setting the low bit skips even
// candidates: 8 becomes 9, which fails, and 11 is returned.
int64_t next_prime(int64_t x) {
    if (x <= 2) return 2;
    x |= 1;
    while (!is_prime(x)) x += 2;
    return x;
}

// The largest k with base^k at most 2^31 - 1, by truncating the quotient of logarithms: 30 for
// base 2, 19 for base 3, 1 for base 2147483647. A larger base gives 0.
int64_t digits_for(int64_t base) {
    return static_cast<int64_t>(std::log(2147483647.0) / std::log(static_cast<double>(base)));
}

// There is no overflow check, so callers keep b^e small by taking e from digits_for. A negative e
// skips the loop and gives 1, which the default skip relies on when k is 0 or 1.
int64_t power(int64_t b, int64_t e) {
    int64_t r = 1;
    for (int64_t i = 0; i < e; ++i) r *= b;
    return r;
}

// The inverse of a modulo the prime b (extended Euclid), 0 for a = 0.
int64_t mod_inverse(int64_t a, int64_t b) {
    // Each remainder stays congruent to its t times a modulo b, so the t beside the last nonzero
    // remainder, 1 for a prime b, is the inverse. For a = 3, b = 7 it ends at t0 = -2, returned as
    // 5, and 3 * 5 = 15 is 1 modulo 7.
    int64_t r0 = b, r1 = a % b, t0 = 0, t1 = 1;
    if (r1 == 0) return 0;
    while (r1 != 0) {
        const int64_t q = r0 / r1;
        int64_t t = r0 - q * r1;
        r0 = r1, r1 = t;
        t = t0 - q * t1;
        t0 = t1, t1 = t;
    }
    return t0 < 0 ? t0 + b : t0;
}

// (P^j)_{m,r} = C(r, m) j^(r-m) mod b, r >= m.
int64_t pascal_power(const Imsls_faure &s, int64_t j, int64_t m, int64_t r) {
    const int64_t k = s.ndigits, d = s.dimension, b = s.base;
    if (r < m) return 0;
    const int64_t c = s.binomial[r * k + m] % b;
    // With d not above b this is coordinate 0 alone. The zeroth power of the matrix is the
    // identity, and 0 has no inverse for the formula below, so the case is settled here.
    if (j % b == 0) return r == m ? c : 0;
    // j^(r-m) = j^r * inverse(j^m) mod b
    const int64_t jr = s.powers[r * d + j], jm_inv = s.powers[k * d + m * d + j];
    // Reducing after the inner product keeps both products below b^2; multiplying all three
    // factors first could overflow.
    return c * (jr * jm_inv % b) % b;
}

// The digits of every coordinate for the counter's index, from scratch.
void set_digits(Imsls_faure &s) {
    const int64_t k = s.ndigits, d = s.dimension, b = s.base;
    for (int64_t j = 0; j < d; ++j)
        for (int64_t m = 0; m < k; ++m) {
            // The matrix is upper triangular, so digit m depends only on counter digits r >= m.
            // Reducing at every term keeps the sum within int64_t.
            int64_t y = 0;
            for (int64_t r = m; r < k; ++r) y = (y + pascal_power(s, j, m, r) * s.counter[r]) % b;
            s.digits[j + d * m] = y;
        }
}

// The terms are the sizes of digits, counter, binomial and powers, the last holding powers and
// inverses. They must agree with the offsets fill computes.
size_t state_words(int64_t d, int64_t base) {
    const int64_t k = digits_for(base);
    return static_cast<size_t>(k * d + k + k * k + 2 * k * d);
}

// A state of dimension d, base b, at index skip (set from its digits), its
// arrays in p (state_words of them).
void fill(Imsls_faure &st, int64_t *p, int64_t d, int64_t base, int64_t skip) {
    // Nothing is checked here: the callers ensure a prime base not below d and a skip below
    // base^k. The state only points into p, so p must outlive it.
    Imsls_faure *s = &st;
    const int64_t k = digits_for(base), bk = power(base, k);
    s->skip = skip;
    s->digits = p;
    s->dimension = d;
    s->ndigits = k;
    s->base = base;
    s->counter = p + k * d;
    s->binomial = s->counter + k;
    s->powers = s->binomial + k * k;
    s->scale = static_cast<double>(bk);
    for (int64_t i = 0; i < k; ++i) {
        // Pascal's triangle row by row, each entry the sum of two in the row above; the last entry
        // of a row has only one. The values are kept unreduced, which fits because k is at most
        // 30.
        s->binomial[i * k] = 1;
        for (int64_t j = 1; j <= i; ++j)
            s->binomial[i * k + j] = s->binomial[(i - 1) * k + j - 1] + (j < i ? s->binomial[(i - 1) * k + j] : 0);
    }
    for (int64_t j = 0; j < d; ++j) {
        // Row m of the first half holds j^m mod base and the second half its inverse. For j = 0
        // the rows after the first hold 0 in both halves.
        int64_t pw = 1;
        for (int64_t m = 0; m < k; ++m) {
            s->powers[m * d + j] = pw;
            s->powers[k * d + m * d + j] = mod_inverse(pw, base);
            pw = pw * (j % base) % base;
        }
    }
    // Least significant digit first: skip 11 in base 3 gives 2, 0, 1 and then zeros.
    int64_t rest = skip;
    for (int64_t m = 0; m < k; ++m) {
        s->counter[m] = rest % base;
        rest /= base;
    }
    set_digits(*s);
}

// Advances to the next index and writes its point; false (nothing changed)
// when the index would pass b^k - 1.
template <class T>
bool advance(Imsls_faure &st, T *out) {
    Imsls_faure *s = &st;
    const int64_t k = s->ndigits, d = s->dimension, b = s->base;
    // q becomes the position where the carry stops. In base 3, index 8 has digits 2, 2, 0, so q is
    // 2 and index 9 has digits 0, 0, 1.
    int64_t q = 0;
    while (q < k && s->counter[q] == b - 1) ++q;
    if (q == k) return false;
    // Digits 0 .. q-1 go from b - 1 to 0 (a change of +1 mod b), digit q up by 1.
    for (int64_t r = 0; r < q; ++r) s->counter[r] = 0;
    // The counter moves before the point is formed, so the first point taken from a fresh state is
    // that of index skip + 1.
    ++s->counter[q];
    for (int64_t j = 0; j < d; ++j)
        for (int64_t m = 0; m <= q; ++m) {
            // Every counter digit up to q changed by +1 modulo b, so the change of digit m is the
            // plain sum of its matrix row from m to q. Rows beyond q see no change and are left
            // alone.
            int64_t delta = 0;
            for (int64_t r = m; r <= q; ++r) delta += pascal_power(*s, j, m, r);
            int64_t &y = s->digits[j + d * m];
            y = (y + delta) % b;
        }
    for (int64_t j = 0; j < d; ++j) {
        // the digits as an integer below b^k, over b^k
        int64_t num = 0;
        // Digit 0 becomes the most significant, which mirrors the index about the radix point. For
        // coordinate 0 in base 3, index 1 gives 3^18 / 3^19 = 1/3.
        for (int64_t m = 0; m < k; ++m) num = num * b + s->digits[j + d * m];
        out[j] = static_cast<T>(static_cast<double>(num) / s->scale);
        // A quotient just below 1 can round to 1 when narrowed to float; the largest value below 1
        // is used instead, so coordinates stay under 1.
        if (!(out[j] < T(1))) out[j] = std::nextafter(T(1), T(0));
    }
    return true;
}

const OptionRule kInitOptions[] = {{NUMLIB_OPT_FAURE_BASE, "i"}, {NUMLIB_OPT_FAURE_SKIP, "i"}};

Imsls_faure *init(int64_t d, va_list ap) {
    OptionList opts;
    opts.read(kStat, "imsls_faure_sequence_init", 1, std::nullopt, ap, kInitOptions);
    int64_t base = 0, skip = -1;
    bool base_given = false, skip_given = false;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_FAURE_BASE) base = o.v[0].i, base_given = true;
        if (o.code == NUMLIB_OPT_FAURE_SKIP) skip = o.v[0].i, skip_given = true;
    }
    if (d < 1 || d > kMaxBase)
        terminal(kStat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "The dimension is %lld; it must lie in 1 to 2147483647.",
                 static_cast<long long>(d));
    // The dimension must have passed its test first, since that bounds the search for a prime.
    if (!base_given) base = next_prime(d);
    // A base not below d keeps the multipliers 0 to d - 1 distinct modulo the base. The size test
    // comes first, so an oversized base is refused without trial division.
    if (base > kMaxBase || !is_prime(base) || base < d)
        terminal(kStat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "The base is %lld; it must be a prime not below %lld.",
                 static_cast<long long>(base), static_cast<long long>(d));
    const int64_t k = digits_for(base), bk = power(base, k);
    // Starts about b^(k/2 - 1) into the sequence: 2^14 = 16384 for base 2, 3^8 = 6561 for base 3.
    // For k below 4 the result is 1.
    if (!skip_given) skip = std::max<int64_t>(1, power(base, k / 2 - 1));
    if (skip < 1 || skip >= bk)
        terminal(kStat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "The skip is %lld; it must be 1 to %lld.",
                 static_cast<long long>(skip), static_cast<long long>(bk - 1));
    // One block: the record, then digits, counter, binomial, powers.
    auto *s = static_cast<Imsls_faure *>(hand_out(sizeof(Imsls_faure) + state_words(d, base) * sizeof(int64_t)));
    // The arrays start right behind the record, so the block is released as a whole through the
    // record's pointer. A bytewise copy of the record would still point into the original block.
    fill(*s, reinterpret_cast<int64_t *>(s + 1), d, base, skip);
    return s;
}

const OptionRule kNextOptions[] = {{NUMLIB_OPT_RETURN_USER, "a"}, {NUMLIB_OPT_FAURE_SKIP_OUT, "a"}};

template <class T>
T *next_point(const char *entry, Imsls_faure *s, va_list ap) {
    OptionList opts;
    opts.read(kStat, entry, 1, std::nullopt, ap, kNextOptions);
    T *user = nullptr;
    int64_t *skip_out = nullptr;
    for (const Option &o : opts) {
        if (o.code == NUMLIB_OPT_RETURN_USER) user = static_cast<T *>(o.v[0].a);
        if (o.code == NUMLIB_OPT_FAURE_SKIP_OUT) skip_out = static_cast<int64_t *>(o.v[0].a);
    }
    if (!s) terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The sequence state is a null pointer.");
    const int64_t k = s->ndigits, d = s->dimension;
    // The point after index b^k - 1 is past the k counter digits.
    bool spent = true;
    // The state is spent when every digit is b - 1. Testing this before the output array is
    // obtained means a spent sequence returns null with nothing allocated for the point.
    for (int64_t m = 0; m < k; ++m) spent = spent && s->counter[m] == s->base - 1;
    if (spent) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_ARG_OUT_OF_RANGE,
              "The sequence is spent: index %.0f is the last of %lld base-%lld digits.", s->scale - 1,
              static_cast<long long>(k), static_cast<long long>(s->base));
        return nullptr;
    }
    T *out = user ? user : static_cast<T *>(hand_out(static_cast<size_t>(d) * sizeof(T)));
    // The result can be ignored because the spent test has already excluded the one case where
    // advance returns false.
    advance(*s, out);
    if (skip_out) *skip_out = s->skip;
    return out;
}

const OptionRule kQmcOptions[] = {
    {NUMLIB_OPT_REL_BY_ADDR, "a"}, {NUMLIB_OPT_ABS_BY_ADDR, "a"}, {NUMLIB_OPT_MAX_EVALS, "i"},
    {NUMLIB_OPT_ERR_EST, "a"},     {NUMLIB_OPT_BASE, "i"},        {NUMLIB_OPT_SKIP, "i"},
};

// Quasi-Monte Carlo over the box: means over Faure points in batches that
// double the count (64, 128, ...); stops when two successive means agree.
template <class T>
double qmc(const char *entry, T (*fcn)(int64_t, T *), int64_t n, const T *a, const T *b, va_list ap) {
    const Half h = Half::Math;
    const BoxOptions<T> o = read_box_options<T>(entry, ap, kQmcOptions, 1e-2, 2147483647, fcn != nullptr, a && b);
    if (n < 1)
        terminal(h, NUMLIB_MATH_DIM_OF_HYPER_REC_0, "The number of dimensions is %lld; it must be at least 1.",
                 static_cast<long long>(n));
    const int64_t base = o.base_given ? o.base : next_prime(n);
    if (!is_prime(base) || base < n)
        terminal(h, NUMLIB_MATH_BASE_NOT_PRIME, "The base is %lld; it must be a prime not below %lld.",
                 static_cast<long long>(base), static_cast<long long>(n));
    const int64_t k = digits_for(base), bk = power(base, k);
    const int64_t skip = o.skip_given ? o.skip : std::max<int64_t>(1, power(base, k / 2 - 1));
    // This also stops a base above 2147483647: digits_for gives 0 digits, bk is 1, and no skip can
    // satisfy both bounds.
    if (skip < 1 || skip >= bk)
        terminal(h, NUMLIB_MATH_SKIP_NEG, "The skip is %lld; it must be 1 to %lld.", static_cast<long long>(skip),
                 static_cast<long long>(bk - 1));
    const int64_t max_evals = o.max_evals;
    std::vector<int64_t> store(state_words(n, base));
    Imsls_faure st;
    // st points into store, which therefore has to stay alive and unresized until the last
    // advance.
    fill(st, store.data(), n, base, skip);
    const size_t dims = static_cast<size_t>(n);
    std::vector<T> u(dims), x(dims);
    double volume = 1;
    // The widths are signed, so each dimension with its limits reversed flips the sign of the
    // integral.
    for (size_t j = 0; j < dims; ++j) volume *= static_cast<double>(b[j]) - static_cast<double>(a[j]);
    // advance steps before it writes, so a state at index skip has this many points left before
    // b^k - 1 is used.
    const int64_t left_in_sequence = bk - 1 - skip;
    double sum = 0, est = 0, prev = 0, err = 0;
    int64_t used = 0;
    bool converged = false, have = false;
    // used and sum carry over between passes, so a doubled target evaluates only the new points:
    // 64, then 64 more, then 128. The limit on points left in the sequence ends the loop long
    // before target could overflow.
    for (int64_t target = 64;; target *= 2) {
        int64_t want = target;
        if (want > max_evals || want > left_in_sequence) {
            // An estimate from a full batch is kept rather than extended by a partial one. With a
            // limit of 100 evaluations the loop stops at 64 points; with a limit of 50 it makes
            // one batch of 50.
            if (have) break;
            want = std::min(max_evals, left_in_sequence);  // one short batch for an estimate
            // If skip is already the last index, want is 0; leaving here avoids dividing by zero
            // points below.
            if (want < 1) break;
        }
        for (; used < want; ++used) {
            advance(st, u.data());
            for (size_t j = 0; j < dims; ++j)
                x[j] = static_cast<T>(static_cast<double>(a[j]) + (static_cast<double>(b[j]) - a[j]) * u[j]);
            sum += static_cast<double>(call_user([&] { return fcn(n, x.data()); }));
        }
        est = volume * sum / static_cast<double>(used);
        // A sum that is not finite stays so: no further points can help.
        if (!std::isfinite(sum)) {
            err = std::numeric_limits<double>::quiet_NaN();
            break;
        }
        if (next_estimate(o, est, !have, prev, err)) {
            converged = true;
            break;
        }
        have = true;
        // A shortened batch has used up the limit, so there is no second mean to compare with.
        if (want < target) break;
    }
    char stop[96];
    std::snprintf(stop, sizeof stop, "After %lld points the tolerance is not met", static_cast<long long>(used));
    return finish_box(o, est, err, converged, stop);
}

}  // namespace

}  // namespace numlib

NUMLIB_VARIADIC_ENTRY(Stat, Imsls_faure *, imsls_faure_sequence_init, (int64_t dimension, ...), dimension,
                      numlib::init(dimension, ap))

extern "C" void imsls_faure_sequence_free(Imsls_faure *state) {
    // Null is accepted and ignored. The arrays need no release of their own, as init placed them
    // in the same block.
    if (state) numlib::take_back(state);
}

// The state holds nothing that depends on the result's precision, so float and double calls may
// take turns on one sequence.
NUMLIB_VARIADIC_ENTRY(Stat, float *, imsls_f_faure_next_point, (Imsls_faure *state, ...), state,
                      numlib::next_point<float>("imsls_f_faure_next_point", state, ap))

NUMLIB_VARIADIC_ENTRY(Stat, double *, imsls_d_faure_next_point, (Imsls_faure *state, ...), state,
                      numlib::next_point<double>("imsls_d_faure_next_point", state, ap))

NUMLIB_VARIADIC_ENTRY_NAN(Math, float, imsl_f_int_fcn_qmc,
                          (float (*fcn)(int64_t, float *), int64_t n, const float a[], const float b[], ...),
                          b,
                          numlib::result_in_precision<float>(numlib::Half::Math, "integral",
                                                             numlib::qmc<float>("imsl_f_int_fcn_qmc", fcn, n, a, b,
                                                                                ap)))

NUMLIB_VARIADIC_ENTRY_NAN(Math, double, imsl_d_int_fcn_qmc,
                          (double (*fcn)(int64_t, double *), int64_t n, const double a[], const double b[],
                           ...),
                          b, numlib::qmc<double>("imsl_d_int_fcn_qmc", fcn, n, a, b, ap))

namespace numlib {
namespace {

// A state handed back by a caller: every member against what (d, k, b)
// imply, before a digit indexes a table. Terminal STAT_ARG_OUT_OF_RANGE.
void check_state(const Imsls_faure *s) {
    // The checks run in order and each relies on those before it, so bad must not return: a wrong
    // k, for example, would otherwise reach power and the table loops.
    auto bad = [](const char *what) {
        terminal(kStat, NUMLIB_STAT_ARG_OUT_OF_RANGE, "The Faure state is not valid: %s.", what);
    };
    if (!s) terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The sequence state is a null pointer.");
    if (!s->digits || !s->counter || !s->binomial || !s->powers) bad("an array is missing");
    const int64_t b = s->base, d = s->dimension, k = s->ndigits;
    if (b < 2 || b > kMaxBase || !is_prime(b)) bad("the base is not a prime of 2 to 2147483647");
    if (d < 1 || d > b) bad("the dimension is outside 1 to the base");
    if (k != digits_for(b)) bad("the number of digits does not belong to the base");
    const int64_t bk = power(b, k);
    if (s->scale != static_cast<double>(bk)) bad("the scale is not the base to the number of digits");
    if (s->skip < 1 || s->skip >= bk) bad("the skip is outside 1 to the scale less 1");
    // Recompute the tables of a fresh state of the same shape at index 0.
    std::vector<int64_t> store(state_words(d, b));
    Imsls_faure ref;
    fill(ref, store.data(), d, b, 1);
    for (int64_t i = 0; i < k * k; ++i)
        if (s->binomial[i] != ref.binomial[i]) bad("the binomial table differs from the one its base implies");
    for (int64_t i = 0; i < 2 * k * d; ++i)
        if (s->powers[i] != ref.powers[i]) bad("the powers table differs from the one its base implies");
    for (int64_t m = 0; m < k; ++m) {
        if (s->counter[m] < 0 || s->counter[m] >= b) bad("a counter digit lies outside 0 to the base less 1");
        ref.counter[m] = s->counter[m];
    }
    // The caller's digits came from many small updates, these from one direct computation. Both
    // are reduced to 0 to b - 1, so they must be equal, not merely congruent.
    set_digits(ref);
    for (int64_t i = 0; i < k * d; ++i)
        if (s->digits[i] != ref.digits[i]) bad("the digits are not those of its counter");
}

}  // namespace
}  // namespace numlib

extern "C" int numlib_faure_state_check(const Imsls_faure *state) {
    return numlib::run_entry(numlib::Half::Stat, "numlib_faure_state_check", 0, [&] {
        numlib::check_state(state);
        return 1;
    });
}
