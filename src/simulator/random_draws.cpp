#include "simulator/random_draws.h"

void seed_generator(Generator& generator, int32_t seed) { generator.seed(static_cast<uint32_t>(seed)); }

void MersenneTwister::refill() {
  uint32_t* s = state_;
  // Three loops instead of one with a modulo, so each has fixed offsets and
  // vectorises: the first reads words not yet regenerated, the second words
  // regenerated 227 places earlier.
  for (uint32_t i = 0; i < kSize - kShift; ++i) s[i] = twist(s[i], s[i + 1], s[i + kShift]);
  for (uint32_t i = kSize - kShift; i < kSize - 1; ++i) s[i] = twist(s[i], s[i + 1], s[i + kShift - kSize]);
  s[kSize - 1] = twist(s[kSize - 1], s[0], s[kShift - 1]);
  for (uint32_t i = 0; i < kSize; ++i) {
    uint32_t t = s[i];
    t ^= t >> 11;
    t ^= (t << 7) & 0x9d2c5680u;
    t ^= (t << 15) & 0xefc60000u;
    t ^= t >> 18;
    tempered_[i] = t;
  }
  index_ = 0;
}
