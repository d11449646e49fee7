// The shared generator every random entry draws from, and the samplers the
// distribution entries are built of. One state per process; the library is
// driven by one interpreter thread, so nothing here is locked.
#pragma once

#include <cstddef>
#include <cstdint>

namespace numlib::rnd {

constexpr int64_t kModulus = 2147483647;  // 2^31 - 1
constexpr int kShuffleSize = 128;
constexpr int kGfsrSize = 1563;
constexpr int kGfsrLag = 96;

// Multiplier of options 1 to 6 (1, 2: 16807; 3, 4: 397204094; 5, 6: 950706376).
int64_t multiplier(int option);

// ---- the state ----

// Seed (the congruential state, 1 to 2^31 - 2) and option (1 to 7).
// seed() starts a state never seeded from the clock.
int64_t seed();
int option();
// Settings as the entries apply them (checked by the caller): both tables
// are rebuilt at the next draw.
void set_seed(int64_t seed);  // 1 to 2^31 - 2; 0 takes one from the clock
void set_option(int option);  // 1 to 7

// The shuffle table (options 2, 4, 6): 128 congruential states. filled: the
// table is current (else the next draw refills it from the seed).
struct ShuffleTable {
    bool filled;
    int64_t t[kShuffleSize];
};
// The feedback shift register (option 7): 1563 words of 31 bits, the oldest
// at `pos` (X_{t-1563}); X_{t-96} is at (pos + 1467) mod 1563.
struct GfsrTable {
    bool filled;
    int pos;
    uint32_t x[kGfsrSize];
};
// Read and replace the tables (the form part two saves and restores).
// Replacing marks the table filled, so the next draw continues from it.
void shuffle_table(ShuffleTable& out);
void set_shuffle_table(const ShuffleTable& in);
void gfsr_table(GfsrTable& out);
void set_gfsr_table(const GfsrTable& in);
// Marks one table for refilling from the seed at the next draw.
void rebuild_shuffle_table();
void rebuild_gfsr_table();

// ---- streams ----

// The next numerator of the current option: options 1 to 6 a state in
// 1 .. 2^31 - 2 (deviate x / (2^31 - 1)), option 7 a register word in
// 0 .. 2^31 - 1 (deviate (x | 1) / 2^31).
uint32_t next_raw();
// The next uniform deviate in (0, 1).
double uniform();
// The double deviate rounded toward zero: a float in (0, 1).
float to_float(double u);
// n deviates, the option chosen once.
void uniforms(double* out, std::size_t n);
// A uniform integer in 0 .. k - 1, 1 <= k <= 2^31 - 1, by rejection on the
// raw stream (two draws joined when one draw has fewer than k values).
int64_t below(int64_t k);

// ---- samplers (double; parameters checked by the caller) ----

double normal_inverse(double u);        // Wichura's AS 241
double normal();                        // one uniform through AS 241
double normal_kr();                     // Kinderman-Ramage
double exponential();                   // -ln u
double gamma(double a);                 // Marsaglia-Tsang, shape a > 0, scale 1
double beta(double a, double b);        // Cheng's BB and BC
int64_t poisson(double theta);          // inversion below 10, PTRS above
int64_t binomial(int64_t n, double p);  // inversion or BTPE
int64_t hypergeometric(int64_t drawn, int64_t special, int64_t population);

}  // namespace numlib::rnd
