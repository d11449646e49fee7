// The shared generator: multiplicative congruential streams modulo 2^31 - 1
// (options 1, 3, 5), the same through a 128-entry shuffle table (2, 4, 6),
// and a generalized feedback shift register X_t = X_{t-1563} ^ X_{t-96}
// (Lewis and Payne; three interleaved x^521 + x^32 + 1 sequences after
// Fushimi) filled from the seed (7). The settings entries.
#include <numlib/random.h>

#include <cmath>
#include <ctime>

#include "errors.hpp"
#include "random.hpp"

namespace numlib::rnd {

namespace {

// One instance, held in state(), serves the whole process. For options 1 to 6 seed is also the
// running state and moves with each draw; option 7 reads it only to fill its register.
struct State {
    bool seeded = false;
    int64_t seed = 0;
    int option = 1;
    ShuffleTable shuffle{};
    GfsrTable gfsr{};
};

State& state() {
    static State s;
    return s;
}

// The remainder plus 1 lies in 1 to 2^31 - 2; a state of 0 must not occur, because the recurrence
// would stay at 0.
int64_t clock_seed() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    const uint64_t mixed = static_cast<uint64_t>(ts.tv_sec) * 1000000007u + static_cast<uint64_t>(ts.tv_nsec);
    return static_cast<int64_t>(mixed % static_cast<uint64_t>(kModulus - 1)) + 1;
}

// The clock supplies a seed on first use when none was set. The filled flags are left alone, so a
// table installed before the first draw survives.
State& ready() {
    State& s = state();
    if (!s.seeded) {
        s.seed = clock_seed();
        s.seeded = true;
    }
    return s;
}

inline int64_t step(int64_t x, int64_t a) { return a * x % kModulus; }

// The seed ends 128 steps further on, so later draws continue past the states now in the table.
// Seed 1 with multiplier 16807 gives t[0] = 16807 and t[1] = 282475249.
void fill_shuffle(State& s) {
    const int64_t a = multiplier(s.option);
    int64_t x = s.seed;
    for (int i = 0; i < kShuffleSize; ++i) s.shuffle.t[i] = x = step(x, a);
    s.seed = x;
    s.shuffle.filled = true;
}

void fill_gfsr(State& s) {
    int64_t x = s.seed;
    for (int i = 0; i < kGfsrSize; ++i) s.gfsr.x[i] = static_cast<uint32_t>(x = step(x, 16807));
    s.gfsr.pos = 0;
    s.gfsr.filled = true;
    // Twenty full turns stir the congruential start values, and pos comes back to 0. Position p
    // holds X_{t-1563}, and X_{t-96} lies 1467 further round: p = 100 reads word 4.
    for (int i = 0; i < 20 * kGfsrSize; ++i) {
        uint32_t* w = s.gfsr.x;
        int& p = s.gfsr.pos;
        w[p] ^= w[(p + kGfsrSize - kGfsrLag) % kGfsrSize];
        p = p + 1 == kGfsrSize ? 0 : p + 1;
    }
}

inline uint32_t gfsr_next(GfsrTable& g) {
    int q = g.pos + (kGfsrSize - kGfsrLag);
    if (q >= kGfsrSize) q -= kGfsrSize;
    const uint32_t x = g.x[g.pos] ^ g.x[q];
    g.x[g.pos] = x;
    g.pos = g.pos + 1 == kGfsrSize ? 0 : g.pos + 1;
    return x;
}

// Gives 1 to 2^31 - 2 for the congruential options and 0 to 2^31 - 1 for option 7; deviate() and
// below() depend on this difference. Tables are filled here, at the first draw that needs them.
inline uint32_t raw(State& s) {
    switch (s.option) {
        case 7:
            if (!s.gfsr.filled) fill_gfsr(s);
            return gfsr_next(s.gfsr);
        case 2:
        case 4:
        case 6: {
            if (!s.shuffle.filled) fill_shuffle(s);
            s.seed = step(s.seed, multiplier(s.option));
            // The new state selects the slot, the old content goes out and the state takes its
            // place: 16807 % 128 is slot 39.
            int64_t& slot = s.shuffle.t[s.seed % kShuffleSize];
            const int64_t out = slot;
            slot = s.seed;
            return static_cast<uint32_t>(out);
        }
        default:
            s.seed = step(s.seed, multiplier(s.option));
            return static_cast<uint32_t>(s.seed);
    }
}

// Setting the low bit turns a register word of 0 into 1, so option 7 also stays strictly between 0
// and 1.
inline double deviate(int option, uint32_t x) {
    return option == 7 ? static_cast<double>(x | 1u) / 2147483648.0 : static_cast<double>(x) / 2147483647.0;
}

// a^e mod (2^31 - 1)
int64_t power_mod(int64_t a, int64_t e) {
    // Square and multiply: e is consumed bit by bit, so 100000 takes 17 passes. For a = 3 and e =
    // 5, r goes 3, 3, 243.
    int64_t r = 1;
    for (a %= kModulus; e > 0; e >>= 1) {
        if (e & 1) r = r * a % kModulus;
        a = a * a % kModulus;
    }
    return r;
}

}  // namespace

int64_t multiplier(int option) {
    switch (option) {
        case 3:
        case 4:
            return 397204094;
        case 5:
        case 6:
            return 950706376;
        default:
            return 16807;
    }
}

int64_t seed() { return ready().seed; }
int option() { return state().option; }

// Both tables are dropped and refilled from the new seed when next needed, so a saved table must
// be installed after the seed and the option are set.
void set_seed(int64_t seed) {
    State& s = state();
    s.seed = seed == 0 ? clock_seed() : seed;
    s.seeded = true;
    s.shuffle.filled = false;
    s.gfsr.filled = false;
}

void set_option(int option) {
    State& s = state();
    s.option = option;
    s.shuffle.filled = false;
    s.gfsr.filled = false;
}

void shuffle_table(ShuffleTable& out) { out = state().shuffle; }
// Marking the table filled keeps raw() from rebuilding it. The seed is not part of it, so resuming
// a shuffled stream also needs the saved seed.
void set_shuffle_table(const ShuffleTable& in) {
    state().shuffle = in;
    state().shuffle.filled = true;
}
void gfsr_table(GfsrTable& out) { out = state().gfsr; }
void set_gfsr_table(const GfsrTable& in) {
    state().gfsr = in;
    state().gfsr.filled = true;
}
void rebuild_shuffle_table() { state().shuffle.filled = false; }
void rebuild_gfsr_table() { state().gfsr.filled = false; }

uint32_t next_raw() { return raw(ready()); }

double uniform() {
    State& s = ready();
    return deviate(s.option, raw(s));
}

// Rounding to float can go up: 2147483646 / 2147483647 would become 1.0f, and the step towards 0
// gives 0.99999994f instead.
float to_float(double u) {
    float f = static_cast<float>(u);
    if (static_cast<double>(f) > u) f = std::nextafter(f, 0.0f);
    return f;
}

void uniforms(double* out, std::size_t n) {
    State& s = ready();
    // The unshuffled options run on a local state that is written back once; the values match n
    // calls of uniform().
    if (s.option == 1 || s.option == 3 || s.option == 5) {
        const int64_t a = multiplier(s.option);
        int64_t x = s.seed;
        for (std::size_t i = 0; i < n; ++i) {
            x = step(x, a);
            out[i] = static_cast<double>(x) / 2147483647.0;
        }
        s.seed = x;
        return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = deviate(s.option, raw(s));
}

int64_t below(int64_t k) {
    State& s = ready();
    // Values one draw carries: 0 .. range - 1.
    const bool gfsr = s.option == 7;
    const uint64_t range = gfsr ? 2147483648u : 2147483646u;
    auto draw = [&]() -> uint64_t { return gfsr ? raw(s) : raw(s) - 1u; };
    const uint64_t kk = static_cast<uint64_t>(k);
    if (kk <= range) {
        // Draws from limit on are repeated so that each remainder is equally likely: k = 10 with
        // range 2147483646 gives limit 2147483640, and 6 values are redrawn.
        const uint64_t limit = range - range % kk;
        for (;;) {
            const uint64_t r = draw();
            if (r < limit) return static_cast<int64_t>(r % kk);
        }
    }
    // Two draws act as the digits of a number in base range; range squared is at most 2^62, so it
    // fits.
    const uint64_t joined = range * range;
    const uint64_t limit = joined - joined % kk;
    for (;;) {
        const uint64_t r = draw() * range + draw();
        if (r < limit) return static_cast<int64_t>(r % kk);
    }
}

}  // namespace numlib::rnd

using namespace numlib;

namespace {
constexpr Half kStat = Half::Stat;
}

extern "C" {

void imsls_random_seed_set(int64_t seed) {
    run_entry_void(kStat, "imsls_random_seed_set", [&] {
        if (seed < 0 || seed > rnd::kModulus - 1) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
                  "The seed is %lld; it must lie in 0 to 2147483646.", static_cast<long long>(seed));
            return;
        }
        rnd::set_seed(seed);
    });
}

int64_t imsls_random_seed_get(void) {
    return run_entry(kStat, "imsls_random_seed_get", int64_t{0}, [] { return rnd::seed(); });
}

void imsls_random_option(int64_t option) {
    run_entry_void(kStat, "imsls_random_option", [&] {
        if (option < 1 || option > 7) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
                  "The generator option is %lld; it must lie in 1 to 7.", static_cast<long long>(option));
            return;
        }
        rnd::set_option(static_cast<int>(option));
    });
}

int64_t imsls_random_option_get(void) {
    return run_entry(kStat, "imsls_random_option_get", int64_t{0}, [] { return int64_t{rnd::option()}; });
}

// One multiplication by a^100000 jumps 100000 draws ahead of the given seed. The generator's own
// seed is neither read nor moved; only its option matters.
int64_t imsls_random_substream_seed_get(int64_t seed) {
    return run_entry(kStat, "imsls_random_substream_seed_get", int64_t{0}, [&]() -> int64_t {
        const int opt = rnd::option();
        if (opt == 7) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NO_GFSR_SUBSTREAM,
                  "Substreams are not defined for the feedback shift register (option 7).");
            return 0;
        }
        if (opt % 2 == 0) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_NO_SHUFFLE_SUBSTREAM,
                  "Substreams are not defined for the shuffled generators (option %d).", opt);
            return 0;
        }
        if (seed < 1 || seed > rnd::kModulus - 1) {
            raise(kStat, NUMLIB_FATAL, NUMLIB_STAT_INTEGER_OUT_OF_RANGE,
                  "The seed is %lld; it must lie in 1 to 2147483646.", static_cast<long long>(seed));
            return 0;
        }
        return seed * rnd::power_mod(rnd::multiplier(opt), 100000) % rnd::kModulus;
    });
}

}  // extern "C"
