#include <doctest/doctest.h>

#include <cmath>
#include <random>
#include <cstdint>
#include <vector>

#include "simulator/random_draws.h"

namespace {

// Hands out chosen words, and counts them.
struct ScriptedWords {
  std::vector<uint32_t> words;
  size_t taken = 0;
  uint32_t operator()() { return words.at(taken++); }
};

}  // namespace

TEST_CASE("the generator is the reference MT19937") {
  Generator generator;
  uint32_t word = 0;
  for (int i = 0; i < 10000; ++i) word = generator();
  CHECK(word == 4123659995u);

  Generator seeded_5489, by_default;
  seed_generator(seeded_5489, 5489);
  CHECK(seeded_5489() == by_default());

  Generator minus_two, unsigned_twin;
  seed_generator(minus_two, -2);
  unsigned_twin.seed(4294967294u);
  for (int i = 0; i < 700; ++i) REQUIRE(minus_two() == unsigned_twin());
}

TEST_CASE("the generator gives the standard engine's words across blocks, on every vector path") {
  for (const CpuPath path : kCpuPaths) {
    if (!cpu_supports(path)) continue;
    CAPTURE(cpu_path_name(path));
    for (const uint32_t seed : {0u, 1u, 5489u, 4294967294u, 2026121500u}) {
      CAPTURE(seed);
      Generator generator;
      generator.use_cpu_path(path);
      generator.seed(seed);
      std::mt19937 reference(seed);
      for (int i = 0; i < 3 * 624 + 5; ++i) REQUIRE(generator() == reference());
    }
  }
}

TEST_CASE("four words at once are the next four words, wherever the block ends") {
  // Every offset into the block, so some groups of four straddle a refill.
  for (int offset = 0; offset < 8; ++offset) {
    CAPTURE(offset);
    Generator generator;
    std::mt19937 reference;
    for (int i = 0; i < offset; ++i) REQUIRE(generator() == reference());
    for (int group = 0; group < 2 * 624 / 4 + 3; ++group) {
      uint64_t pairs[2];
      generator.next_four(pairs);
      for (const uint64_t pair : pairs) {
        REQUIRE(static_cast<uint32_t>(pair) == reference());
        REQUIRE(static_cast<uint32_t>(pair >> 32) == reference());
      }
    }
    CHECK(generator() == reference());
  }
}

TEST_CASE("reseeding restarts the stream") {
  Generator generator;
  seed_generator(generator, 42);
  const double first = draw_real(generator, -2.0, 2.0);
  for (int i = 0; i < 1000; ++i) generator();
  seed_generator(generator, 42);
  CHECK(draw_real(generator, -2.0, 2.0) == first);
}

TEST_CASE("draw_int takes words as Lemire's method does") {
  SUBCASE("a single value takes one word") {
    ScriptedWords words{{123456789u}};
    CHECK(draw_int(words, 5, 5) == 5);
    CHECK(words.taken == 1);
  }
  SUBCASE("[-1, 1] rejects only the word 0") {
    ScriptedWords words{{0u, 1u, 0x80000000u, 0xFFFFFFFFu}};
    CHECK(draw_int(words, -1, 1) == -1);  // 0 rejected, then 1
    CHECK(words.taken == 2);
    CHECK(draw_int(words, -1, 1) == 0);
    CHECK(draw_int(words, -1, 1) == 1);
    CHECK(words.taken == 4);
  }
  SUBCASE("[0, 9] keeps drawing while the low half is below the threshold 6") {
    // 0 * 10 -> low 0; 429496730 * 10 = 2^32 + 4 -> low 4 (< 6, rejected);
    // 429496731 * 10 = 2^32 + 14 -> low 14, high 1.
    ScriptedWords words{{0u, 429496730u, 429496731u}};
    CHECK(draw_int(words, 0, 9) == 1);
    CHECK(words.taken == 3);
  }
  SUBCASE("the full 32-bit range takes one word as it is") {
    ScriptedWords words{{7u}};
    CHECK(draw_int(words, INT32_MIN, INT32_MAX) == INT32_MIN + 7);
    CHECK(words.taken == 1);
  }
}

TEST_CASE("draw_real builds 53 bits from two words") {
  SUBCASE("zero words give lo") {
    ScriptedWords words{{0u, 0u}};
    CHECK(draw_real(words, 3.0, 100.0) == 3.0);
    CHECK(words.taken == 2);
  }
  SUBCASE("all-ones words stay below hi for the bounds in use") {
    for (const auto& [lo, hi] : std::vector<std::pair<double, double>>{{-1, 1}, {3, 100}, {-2, 2}}) {
      ScriptedWords words{{0xFFFFFFFFu, 0xFFFFFFFFu}};
      CHECK(draw_real(words, lo, hi) < hi);
    }
  }
  SUBCASE("the second word is the high part") {
    ScriptedWords half{{0u, 0x80000000u}};
    CHECK(draw_real(half, -2.0, 2.0) == 0.0);
    ScriptedWords low_bits{{0xFFFFFFFFu, 0u}};
    CHECK(draw_real(low_bits, -2.0, 2.0) == -2.0 + 4.0 * (std::ldexp(1.0, 21) - 1.0) * std::ldexp(1.0, -53));
  }
}
