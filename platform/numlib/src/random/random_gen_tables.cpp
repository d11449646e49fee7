// The generator's tables moved to and from the caller: the feedback shift
// register of option 7 and the shuffle table of options 2, 4 and 6, each
// validated before it is installed.
#include <numlib/random.h>
#include <numlib/random_tables.h>

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "errors.hpp"
#include "random.hpp"
#include "random_entry.hpp"

namespace numlib {

namespace {

constexpr Half kStat = Half::Stat;
// The 1563 register words are followed by the two lag positions.
constexpr int kGfsrWords = rnd::kGfsrSize + 2;
constexpr int kOtherLag = rnd::kGfsrSize - rnd::kGfsrLag;  // X_{t-96} sits this far past the oldest

// terminal is relied on not to return, since the callers read t[0] right after this check.
bool null_table(const void* t) {
    if (t) return false;
    terminal(kStat, NUMLIB_STAT_UNEXPECTED_NULL_POINTER, "The table is a null pointer.");
}

// A first element of 0 or less, as gfsr_get writes for an unfilled register, asks for a refill
// from the seed. Otherwise the register is built in g and installed after the last check, so a
// rejected table leaves the current one as it was.
void gfsr_set(const int64_t* t) {
    null_table(t);
    if (t[0] <= 0) {
        rnd::rebuild_gfsr_table();
        return;
    }
    rnd::GfsrTable g{};
    for (int i = 0; i < rnd::kGfsrSize; ++i) {
        if (t[i] <= 0) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NONPOSITIVE_TABLE,
                  "Element %d of the table is %lld; every element must be positive.", i + 1,
                  static_cast<long long>(t[i]));
            return;
        }
        if (t[i] > int64_t{1} << 31) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
                  "Element %d of the table is %lld; it must lie in 1 to 2147483648.", i + 1,
                  static_cast<long long>(t[i]));
            return;
        }
        // Words are saved plus 1, so a word of 0 still passes the positive test, and 2^31 becomes
        // 2^31 - 1.
        g.x[i] = static_cast<uint32_t>(t[i] - 1);
    }
    const int64_t p1 = t[rnd::kGfsrSize], p2 = t[rnd::kGfsrSize + 1];
    // p1 is the 1-based place of the oldest word and p2 that of X_{t-96}: p1 = 1 requires p2 =
    // 1468, and p1 = 100 wraps to p2 = 4.
    if (p1 < 1 || p1 > rnd::kGfsrSize || p2 != (p1 - 1 + kOtherLag) % rnd::kGfsrSize + 1) {
        raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
              "The lag positions are %lld and %lld; they must lie in 1 to 1563, the second %d past the first "
              "cyclically.",
              static_cast<long long>(p1), static_cast<long long>(p2), kOtherLag);
        return;
    }
    g.pos = static_cast<int>(p1 - 1);
    rnd::set_gfsr_table(g);
}

// The saved form; zeros while the register waits to be filled.
void gfsr_get(int64_t* out) {
    rnd::GfsrTable g{};
    // Copying does not fill the register, so after a new seed or option the caller gets zeros
    // until option 7 is drawn from or a table is installed.
    rnd::gfsr_table(g);
    if (!g.filled) {
        std::memset(out, 0, sizeof(int64_t) * kGfsrWords);
        return;
    }
    for (int i = 0; i < rnd::kGfsrSize; ++i) out[i] = int64_t{g.x[i]} + 1;
    out[rnd::kGfsrSize] = g.pos + 1;
    out[rnd::kGfsrSize + 1] = (g.pos + kOtherLag) % rnd::kGfsrSize + 1;
}

// Shuffle values are the states over 2^31 - 1; a value given is taken to
// the nearest state in 1 to 2^31 - 2.
template <class T>
void shuffle_set(const T* t) {
    null_table(t);
    if (t[0] <= 0) {
        rnd::rebuild_shuffle_table();
        return;
    }
    rnd::ShuffleTable s{};
    for (int i = 0; i < rnd::kShuffleSize; ++i) {
        const double v = static_cast<double>(t[i]);
        // The negated form also rejects NaN.
        if (!(v > 0 && v < 1)) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_STRICTLY_POS_TABLE_ELMNTS,
                  "Element %d of the table is %.9g; every element must lie strictly between 0 and 1.", i + 1, v);
            return;
        }
        // A table saved as double gets its exact states back; float keeps 24 bits, so a state may
        // shift by up to about 128. The clamp matters for a value such as 1e-12, which rounds to
        // state 0 and is raised to 1.
        const int64_t x = std::llround(v * static_cast<double>(rnd::kModulus));
        s.t[i] = std::min<int64_t>(std::max<int64_t>(x, 1), rnd::kModulus - 1);
    }
    rnd::set_shuffle_table(s);
}

template <class T>
void shuffle_get(T* out) {
    rnd::ShuffleTable s{};
    rnd::shuffle_table(s);
    for (int i = 0; i < rnd::kShuffleSize; ++i) {
        // An unfilled table yields zeros, which shuffle_set takes as a request to refill.
        const double v = s.filled ? static_cast<double>(s.t[i]) / static_cast<double>(rnd::kModulus) : 0.0;
        // to_float keeps a state near the top from becoming 1.0f, which shuffle_set would reject.
        if constexpr (std::is_same_v<T, float>)
            out[i] = v > 0 ? rnd::to_float(v) : 0.0f;
        else
            out[i] = v;
    }
}

// With a caller's block *table is not written and table may be null; with neither, nothing is
// done. A handed-out block reaches *table only once it is filled.
template <class T, class Fill>
void table_get(const char* name, T** table, int count, va_list ap, Fill fill) {
    run_entry_void(kStat, name, [&] {
        T* user = static_cast<T*>(rnd::return_user_option(name, 1, ap));
        if (user) {
            fill(user);
            return;
        }
        if (!table) return;
        T* block = rnd::output<T>(nullptr, count);
        fill(block);
        *table = block;
    });
}

}  // namespace

}  // namespace numlib

using namespace numlib;

extern "C" void imsls_random_GFSR_table_set(const int64_t* table) {
    run_entry_void(kStat, "imsls_random_GFSR_table_set", [&] { gfsr_set(table); });
}
extern "C" void imsls_random_GFSR_table_get(int64_t** table, ...) {
    va_list ap;
    va_start(ap, table);
    table_get<int64_t>("imsls_random_GFSR_table_get", table, kGfsrWords, ap, gfsr_get);
    va_end(ap);
}
// The float and double entries install into the same shuffle table, so the one set last is the one
// drawn from.
extern "C" void imsls_f_random_table_set(const float* table) {
    run_entry_void(kStat, "imsls_f_random_table_set", [&] { shuffle_set(table); });
}
extern "C" void imsls_d_random_table_set(const double* table) {
    run_entry_void(kStat, "imsls_d_random_table_set", [&] { shuffle_set(table); });
}
extern "C" void imsls_f_random_table_get(float** table, ...) {
    va_list ap;
    va_start(ap, table);
    table_get<float>("imsls_f_random_table_get", table, rnd::kShuffleSize, ap, shuffle_get<float>);
    va_end(ap);
}
extern "C" void imsls_d_random_table_get(double** table, ...) {
    va_list ap;
    va_start(ap, table);
    table_get<double>("imsls_d_random_table_get", table, rnd::kShuffleSize, ap, shuffle_get<double>);
    va_end(ap);
}
