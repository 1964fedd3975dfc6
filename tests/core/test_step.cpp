#include <doctest/doctest.h>

#include <cmath>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>

#include "point_lists.h"
#include "simulator/simulator.h"

// The step's state that Python cannot see: step_count, source_fuel, the
// emission accumulator, the generator's position (how many words each outcome
// takes) and the diagnostics written to standard output.

namespace {

constexpr int32_t kSeed = 2024;

// Everything given to reset: the step's draws are the only words taken after
// the seed. kw 0 and kc 1, so with gamma 0 a particle moves by its cell's
// current alone.
SIMULATOR make(const IntMatrix& grid, double dt, double gamma, double flow, int32_t sources, int32_t cap,
               int32_t fuel) {
  return SIMULATOR(grid, dt, 0.0, 1.0, gamma, flow, sources, cap, fuel, kSeed, false);
}



// Starts a scenario with no wind and the given currents (zero when empty).
void start(SIMULATOR& s, const IntMatrix& sources, const DoubleMatrix& particles, DoubleMatrix v = DoubleMatrix(),
           DoubleMatrix u = DoubleMatrix()) {
  if (v.size() == 0) v = DoubleMatrix::Zero(s.map.rows, s.map.cols);
  if (u.size() == 0) u = DoubleMatrix::Zero(s.map.rows, s.map.cols);
  s.reset(kSeed, sources, v, u, DoubleVector::Zero(2), particles);
}

// Words drawn from `before` to reach `after`; -1 when more than `limit`.
int words_between(Generator before, const Generator& after, int limit = 64) {
  for (int n = 0; n <= limit; ++n, before()) {
    if (before == after) return n;
  }
  return -1;
}

// What `work` writes to std::cout. The capture ends before any check runs, so
// the test framework's own reports are not swallowed.
template <typename Work>
std::string printed_by(Work&& work) {
  std::ostringstream text;
  std::streambuf* previous = std::cout.rdbuf(text.rdbuf());
  try {
    work();
  } catch (...) {
    std::cout.rdbuf(previous);
    throw;
  }
  std::cout.rdbuf(previous);
  return text.str();
}

}  // namespace

TEST_CASE("step refuses to run before reset and changes nothing") {
  SIMULATOR s = make(IntMatrix::Ones(5, 4), 1.0, 1.0, 3.0, 2, 5, 100);
  const Generator before = s.generator;
  CHECK_THROWS_WITH_AS(s.step(), "Environment not initiated!", std::runtime_error);
  CHECK(s.generator == before);
  CHECK(s.step_count == 0);
  CHECK(s.source_fuel == 100);
  CHECK(s.emission_accumulator == 0.0f);
  CHECK(s.contamination_position.size() == 0);
  CHECK(s.density.size() == 0);
}

TEST_CASE("step_count counts the steps since the last reset") {
  SIMULATOR s = make(IntMatrix::Ones(5, 4), 1.0, 0.0, 0.0, 0, 5, 0);
  start(s, IntMatrix(2, 0), DoubleMatrix());
  REQUIRE(s.contamination_position.cols() == 0);
  const Generator before = s.generator;
  for (int i = 0; i < 3; ++i) s.step();
  // With no particle and no fuel a step draws nothing and changes nothing else.
  CHECK(s.step_count == 3);
  CHECK(s.generator == before);
  CHECK(s.emission_accumulator == 0.0f);
  start(s, IntMatrix(2, 0), DoubleMatrix());
  CHECK(s.step_count == 0);
  s.step();
  CHECK(s.step_count == 1);
}

TEST_CASE("the sources share one emission accumulator") {
  struct Case {
    double dt;
    int emitted[2][3];
    float left[2];
  };
  // dt 1, flow 2.5: 2.5 -> 0.5 (two), 3.0 -> 1.0 (two), 3.5 -> 0.5 (three),
  // and the 0.5 carried on gives 2, 3, 2 in the next step. With dt 0.5 the
  // accumulator has to exceed 2.
  const Case table[] = {{1.0, {{2, 2, 3}, {2, 3, 2}}, {0.5f, 1.0f}}, {0.5, {{1, 2, 3}, {2, 3, 2}}, {1.5f, 2.0f}}};
  for (const Case& c : table) {
    CAPTURE(c.dt);
    SIMULATOR s = make(IntMatrix::Ones(12, 12), c.dt, 0.0, 2.5, 3, 100, 1000);
    const IntMatrix sources = cells({{2, 2}, {5, 5}, {8, 8}});
    start(s, sources, DoubleMatrix());
    int32_t fuel = 1000;
    Eigen::Index count = 3;
    for (int step = 0; step < 2; ++step) {
      s.step();
      for (int source = 0; source < 3; ++source) {
        for (int k = 0; k < c.emitted[step][source]; ++k, ++count) {
          REQUIRE(count < s.contamination_position.cols());
          CHECK(s.contamination_position(0, count) == sources(0, source));
          CHECK(s.contamination_position(1, count) == sources(1, source));
        }
        fuel -= c.emitted[step][source];
      }
      CHECK(s.contamination_position.cols() == count);
      CHECK(s.emission_accumulator == c.left[step]);
      CHECK(s.source_fuel == fuel);
    }
  }
}

TEST_CASE("fuel that runs out stops emission in the middle of a source, across resets") {
  SIMULATOR s = make(IntMatrix::Ones(12, 12), 1.0, 0.0, 2.5, 3, 100, 3);
  const IntMatrix sources = cells({{2, 2}, {5, 5}, {8, 8}});
  start(s, sources, DoubleMatrix());
  s.step();
  // Source 0 emits two (2.5 -> 0.5), source 1 one (3.0 -> 2.0), source 2 is skipped.
  CHECK(s.source_fuel == 0);
  CHECK(s.emission_accumulator == 2.0f);
  CHECK(s.contamination_position.cols() == 6);
  CHECK(s.contamination_position(0, 5) == 5.0);
  s.step();
  CHECK(s.emission_accumulator == 2.0f);
  CHECK(s.contamination_position.cols() == 6);
  start(s, sources, DoubleMatrix());
  CHECK(s.source_fuel == 0);
  CHECK(s.emission_accumulator == 2.0f);
  s.step();
  CHECK(s.contamination_position.cols() == 3);
}

TEST_CASE("a threshold that is never reached still feeds the accumulator") {
  struct Case {
    double dt, flow;
    float after_two_steps;
  };
  const Case table[] = {{1.0, -0.25, -1.5f}, {0.0, 2.0, 12.0f}, {-1.0, 0.5, 3.0f}};
  for (const Case& c : table) {
    CAPTURE(c.dt);
    CAPTURE(c.flow);
    SIMULATOR s = make(IntMatrix::Ones(8, 8), c.dt, 0.0, c.flow, 3, 100, 50);
    start(s, cells({{1, 1}, {4, 4}, {6, 2}}), DoubleMatrix());
    s.step();
    s.step();
    CHECK(s.emission_accumulator == c.after_two_steps);
    CHECK(s.source_fuel == 50);
    CHECK(s.contamination_position.cols() == 3);
  }
}

TEST_CASE("a spawn outside the map costs accumulator and words but no fuel") {
  // Jitter of up to 2e6 cells: every spawn around the corner source lands outside.
  SIMULATOR s = make(IntMatrix::Ones(3, 3), 1.0, 1e6, 3.5, 1, 100, 40);
  start(s, cells({{0, 0}}), DoubleMatrix());
  const Generator before = s.generator;
  const std::string printed = printed_by([&] { s.step(); });
  CHECK(printed ==
        "something really bad happened with simulator, particle spawned outside map\n"
        "something really bad happened with simulator, particle spawned outside map\n"
        "something really bad happened with simulator, particle spawned outside map\n");
  CHECK(s.emission_accumulator == 0.5f);
  CHECK(s.source_fuel == 40);
  CHECK(s.contamination_position.cols() == 0);  // the first particle was blown off the map too
  CHECK(s.density.matrix().isZero());
  // Two reals (four words) for the particle's walk and for each of the three attempts.
  CHECK(words_between(before, s.generator) == 16);
}

TEST_CASE("each outcome of a move takes its own number of words") {
  struct Case {
    const char* name;
    int32_t width, height, cap;
    bool land;                  // the target cell is land
    bool occupied;              // one particle already in the target cell
    int words;                  // taken by one step: four for each walk
    const char* output;
  };
  // The mover goes one cell along x, into column 2 (column 1 on a 2-wide map),
  // carried by the current of its own cell.
  const Case table[] = {
      {"land target: the walk only", 4, 3, 5, true, false, 4, ""},
      {"full target, free first ring: one more word", 6, 6, 1, false, true, 9, ""},
      {"full target, W 3 and H 2: one ring searched", 3, 2, 1, false, true, 9, ""},
      {"full target, W 2 and H 3: one ring searched", 2, 3, 1, false, true, 9, ""},
      // The particle already there then finds its cell full as well.
      {"full target, W 2 and H 2: no ring, no word", 2, 2, 1, false, true, 8,
       "looked for too long\nlooked for too long\n"},
      {"cap 0: every ring searched in vain", 6, 6, 0, false, true, 8,
       "looked for too long\nlooked for too long\n"},
  };
  for (const Case& c : table) {
    const std::string name = c.name;
    CAPTURE(name);
    const int32_t tx = c.width < 3 ? 1 : 2;
    IntMatrix grid = IntMatrix::Ones(c.width, c.height);
    if (c.land) grid(tx, 1) = 0;
    SIMULATOR s = make(grid, 1.0, 0.0, 0.0, 1, c.cap, 0);
    DoubleMatrix v = DoubleMatrix::Zero(c.height, c.width);
    v(1, tx - 1) = 1.0;
    const DoubleMatrix particles = c.occupied ? points({{tx - 0.5, 1.5}, {tx + 0.5, 1.5}}) : points({{tx - 0.5, 1.5}});
    start(s, cells({{0, 0}}), particles, v);
    const Generator before = s.generator;
    const std::string printed = printed_by([&] { s.step(); });
    CHECK(words_between(before, s.generator) == c.words);
    CHECK(printed == c.output);
    if (c.land) {
      CHECK(s.contamination_position(0, 0) == tx - 0.5);
      CHECK(s.density(tx - 1, 1) == 1);
    }
  }
}

TEST_CASE("counts that disagree with the positions are reported, not trusted") {
  IntMatrix grid = IntMatrix::Ones(6, 20);
  SIMULATOR s = make(grid, 1.0, 0.0, 0.0, 1, 5, 0);
  DoubleMatrix v = DoubleMatrix::Zero(20, 6);
  SUBCASE("leaving the map leaves the count negative") {
    v(12, 3) = 10.0;
    start(s, cells({{0, 0}}), points({{3.5, 12.25}}), v);
    s.density(3, 12) = 0;
    s.step_count = 7;
    const std::string printed = printed_by([&] { s.step(); });
    CHECK(printed == "something weird happened, erased particle where should be none, move out at 7  3.5\n12.25\n");
    CHECK(s.density(3, 12) == -1);
    CHECK(s.contamination_position.cols() == 0);
  }
  SUBCASE("moving within the map sets the count back to zero first") {
    start(s, cells({{0, 0}}), points({{3.5, 12.25}}), v);
    s.density(3, 12) = 0;
    s.step_count = 7;
    const std::string printed = printed_by([&] { s.step(); });
    CHECK(printed == "something weird happened, erased particle where should be none, move in at 7    3.5\n12.25\n");
    CHECK(s.density(3, 12) == 1);
  }
  CHECK(s.step_count == 8);
}

TEST_CASE("a source stops for the step at a spawn outside that brings its emission no nearer the end") {
  struct Case {
    const char* name;
    double dt, flow;
    float after_one_step;
    int attempts;
  };
  // Jitter of up to 2e6 cells: every spawn around the corner source lands outside.
  const Case table[] = {
      {"1e8 owed: subtracting 1 changes nothing", 1.0, 1e8, 1e8f, 1},
      {"2^24 + 4 owed: the subtraction rounds back up", 1.0, 16777220.0, 16777220.0f, 1},
      {"infinitely many owed", 1.0, INFINITY, INFINITY, 1},
      {"dt < 0: the subtraction moves away from the threshold", -1.0, -3.0, -4.0f, 1},
      // Just below 2^24 every subtraction is exact again; this dt ends the loop at 16777214.
      {"2^24 + 2 owed: the subtraction rounds down, so emission goes on", 1.0 / 16777214.5, 16777218.0, 16777214.0f,
       3},
  };
  for (const Case& c : table) {
    const std::string name = c.name;
    CAPTURE(name);
    SIMULATOR s = make(IntMatrix::Ones(3, 3), c.dt, 1e6, c.flow, 1, 100, 40);
    start(s, cells({{0, 0}}), DoubleMatrix());
    Generator expected = s.generator;
    const std::string printed = printed_by([&] { s.step(); });
    CHECK(s.emission_accumulator == c.after_one_step);
    CHECK(s.source_fuel == 40);
    CHECK(s.contamination_position.cols() == 0);
    // The particle's walk, then two reals per attempt, one line per attempt.
    for (int word = 0; word < 4 + 4 * c.attempts; ++word) expected();
    CHECK(s.generator == expected);
    CHECK(printed.size() == static_cast<size_t>(c.attempts) * 75);
  }
}
