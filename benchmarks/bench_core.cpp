// Native benchmark of the step and the readout. Prints figures measured in this
// run only, and ratios against the bare generator, so results compare across
// machines.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "simulator/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A 256 x 256 sea with a coastline along the low-y edge and a few islands.
IntMatrix coastal_map(int size) {
  IntMatrix cells = IntMatrix::Ones(size, size);
  for (int x = 0; x < size; ++x) {
    const int coast = 20 + static_cast<int>(12.0 * std::sin(x / 17.0) + 6.0 * std::sin(x / 5.0));
    for (int y = 0; y < coast; ++y) cells(x, y) = 0;
  }
  const int islands[][3] = {{80, 120, 14}, {170, 90, 10}, {200, 200, 18}, {60, 210, 8}, {130, 180, 6}};
  for (const auto& island : islands) {
    for (int x = island[0] - island[2]; x <= island[0] + island[2]; ++x) {
      for (int y = island[1] - island[2]; y <= island[1] + island[2]; ++y) {
        if ((x - island[0]) * (x - island[0]) + (y - island[1]) * (y - island[1]) <= island[2] * island[2]) {
          cells(x, y) = 0;
        }
      }
    }
  }
  return cells;
}

struct Scenario {
  const char* name;
  int32_t cap;
  int32_t sea_cells_used;  // the particles start spread over this many sea cells (0: all)
};

// Starts `particles` particles spread over the first sea cells, then times
// `steps` steps. Returns nanoseconds per particle-step.
double time_steps(const IntMatrix& cells, const Scenario& scenario, int particles, int steps, long& particle_steps) {
  const int32_t cap = scenario.cap;
  SIMULATOR sim(cells, 0.5, 0.05, 0.2, 0.3, 0.0, 1, cap, 0, 12345, false);
  DoubleMatrix positions(2, particles);
  Generator spread;
  seed_generator(spread, 99);
  const auto& sea = sim.map.visitable_cells;
  for (int j = 0; j < particles; ++j) {
    const auto used = scenario.sea_cells_used > 0 ? scenario.sea_cells_used : static_cast<int32_t>(sea.size());
    const auto& cell = sea[draw_int(spread, 0, used - 1)];
    positions(0, j) = cell.first + draw_real(spread, 0.0, 1.0);
    positions(1, j) = cell.second + draw_real(spread, 0.0, 1.0);
  }
  DoubleVector wind(2);
  wind << 0.3, -0.2;
  sim.reset(-1, IntMatrix(), DoubleMatrix(), DoubleMatrix(), wind, positions);
  particle_steps = 0;
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    particle_steps += sim.contamination_position.cols();
    sim.step();
  }
  return seconds_since(start) * 1e9 / static_cast<double>(particle_steps);
}

// Nanoseconds per word of the bare generator, the floor of any step: a moved
// particle needs four words. The words are folded into `checksum`, which the
// caller prints, so the loop cannot be optimised away.
template <typename Engine = Generator>
double time_generator(long words, uint32_t& checksum) {
  Engine generator;
  uint32_t folded = 0;
  const auto start = Clock::now();
  for (long i = 0; i < words; ++i) folded ^= generator();
  const double elapsed = seconds_since(start);
  checksum ^= folded;
  return elapsed * 1e9 / static_cast<double>(words);
}

}  // namespace

int main() {
  const IntMatrix cells = coastal_map(256);
  const int particles = 100000;
  const int steps = 60;

  std::printf("native step and readout, 256 x 256 coastal map, %d particles, %d steps\n", particles, steps);
  long particle_steps = 0;
  // Crowded: four particles per cell over a band of the sea, under a cap of 5,
  // so many moves end in a full cell and go through the cell search.
  const Scenario scenarios[] = {{"standard (cap 1000)", 1000, 0}, {"crowded (cap 5)", 5, particles / 4}};
  // Best of a few trials: the figures are floors, and a shared machine only
  // ever adds time.
  const int trials = 3;
  uint32_t word_checksum = 0;
  for (const auto& scenario : scenarios) {
    double ns = 1e300, word_ns = 1e300;
    for (int trial = 0; trial < trials; ++trial) {
      ns = std::min(ns, time_steps(cells, scenario, particles, steps, particle_steps));
      word_ns = std::min(word_ns, time_generator(particle_steps * 4, word_checksum));
    }
    std::printf("  %-20s %7.2f ns per particle-step, %5.2f x the generator's 4 words (%.2f ns per word)\n",
                scenario.name, ns, ns / (4 * word_ns), word_ns);
  }
  // The same words from the standard library's engine, for scale: the step is
  // measured against the simulator's own, faster generator.
  double standard_word_ns = 1e300;
  for (int trial = 0; trial < trials; ++trial) {
    standard_word_ns = std::min(standard_word_ns, time_generator<std::mt19937>(particle_steps * 4, word_checksum));
  }
  std::printf("  (std::mt19937 here: %.2f ns per word, 4 words = %.2f ns)\n", standard_word_ns, 4 * standard_word_ns);

  // Readouts of a map whose every sea cell holds particles (the worst case:
  // every neighbour costs a division) and of a spill over a fiftieth of the sea.
  SIMULATOR sim(cells, 0.5, 0.05, 0.2, 0.3, 0.0, 1, 5, 0, 1, false);
  const auto& sea = sim.map.visitable_cells;
  double checksum = 0.0;
  for (const size_t oiled_cells : {sea.size(), sea.size() / 50}) {
    DoubleMatrix positions(2, particles);
    for (int j = 0; j < particles; ++j) {
      const auto& cell = sea[static_cast<size_t>(j) % oiled_cells];
      positions(0, j) = cell.first + 0.5;
      positions(1, j) = cell.second + 0.5;
    }
    sim.reset(3, IntMatrix(), DoubleMatrix(), DoubleMatrix(), DoubleVector(), positions);
    const int readouts = 20;
    double per_cell = 1e300;
    for (int trial = 0; trial < trials; ++trial) {
      const auto start = Clock::now();
      for (int i = 0; i < readouts; ++i) checksum += sim.get_normalized_density(true).sum();
      per_cell = std::min(per_cell, seconds_since(start) * 1e9 / (static_cast<double>(readouts) * 256 * 256));
    }
    std::printf("  smoothed readout     %7.2f ns per cell, %5.1f%% of the sea oiled\n", per_cell,
                100.0 * static_cast<double>(oiled_cells) / static_cast<double>(sea.size()));
  }
  std::printf("  (checksums %.3f, %08x)\n", checksum, word_checksum);
  return 0;
}
