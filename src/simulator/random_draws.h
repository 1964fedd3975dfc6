#pragma once

#include <cstdint>
#include <random>

// The simulator's only source of randomness: the reference 32-bit Mersenne
// Twister. Its output for a seed is fixed by the C++ standard.
using Generator = std::mt19937;

// Seeds with the two's-complement bits of a signed seed (-2 seeds 2^32 - 2).
void seed_generator(Generator& generator, int32_t seed);

// The two draws are written word by word rather than taken from the standard
// distributions: those are not pinned down by the standard and give other bits
// on other libraries. `next_word` is anything that returns the next 32-bit
// word, so tests can feed chosen words.

// Uniform integer in [lo, hi] (lo <= hi), by Lemire's multiply-and-reject.
// Takes one word, plus one per rejection.
template <typename WordSource>
inline int32_t draw_int(WordSource& next_word, int32_t lo, int32_t hi) {
  const uint32_t range = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo);
  if (range == UINT32_MAX) return static_cast<int32_t>(static_cast<uint32_t>(lo) + static_cast<uint32_t>(next_word()));
  const uint64_t n = static_cast<uint64_t>(range) + 1;
  uint64_t product = static_cast<uint64_t>(static_cast<uint32_t>(next_word())) * n;
  uint32_t low = static_cast<uint32_t>(product);
  if (low < n) {
    const uint32_t threshold = static_cast<uint32_t>((uint64_t{1} << 32) - n) % static_cast<uint32_t>(n);
    while (low < threshold) {
      product = static_cast<uint64_t>(static_cast<uint32_t>(next_word())) * n;
      low = static_cast<uint32_t>(product);
    }
  }
  return static_cast<int32_t>(static_cast<uint32_t>(lo) + static_cast<uint32_t>(product >> 32));
}

// Double in [lo, hi) from two words: the second gives the high 32 bits and the
// first its top 21 bits of a 53-bit fraction. Always takes exactly two words.
template <typename WordSource>
inline double draw_real(WordSource& next_word, double lo, double hi) {
  const uint32_t first = static_cast<uint32_t>(next_word());
  const uint32_t second = static_cast<uint32_t>(next_word());
  const uint64_t k = (static_cast<uint64_t>(second) << 21) | (first >> 11);
  const double fraction = static_cast<double>(k) * 0x1p-53;
  return (hi - lo) * fraction + lo;
}
