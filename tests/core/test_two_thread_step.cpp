#include <doctest/doctest.h>

#include <sched.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "simulator/simulator.h"

// A step on two threads against the same step on one, bit for bit: positions,
// particle ids and entry steps, counts, the generator's position and the fuel,
// step after step, on every vector path of the generator, in
// scenarios where the cell search draws early in the pass, only late in it,
// all through it, or nowhere, and where particles leave the map.

namespace {

struct Spill {
  const char* name;
  int32_t cap;
  double gamma;
  // Particles whose index, as a fraction of all, lies in [crowd_from,
  // crowd_to) crowd into four cells, where searches follow; the others spread
  // over the whole sea.
  double crowd_from, crowd_to;
  int32_t fuel;
  int32_t particles = 3000;
};

SIMULATOR spill_simulator(const Spill& spill, int32_t threads) {
  IntMatrix grid = IntMatrix::Ones(40, 30);
  for (int32_t x = 0; x < 40; ++x) grid(x, 0) = 0;                       // a coast
  for (int32_t y = 10; y < 20; ++y) grid(20, y) = 0;                     // a wall
  SIMULATOR s(grid, 0.5, 0.3, 0.8, spill.gamma, 3.0, 2, spill.cap, spill.fuel, 77, false);
  s.step_threads = threads;
  s.two_thread_particles = 64;  // well under the particles, so every step splits,
  s.two_thread_rests = false;    // however busy the machine
  return s;
}

void start(SIMULATOR& s, const Spill& spill, int32_t particles) {
  DoubleMatrix positions(2, particles);
  Generator spread;
  spread.seed(5);
  for (int32_t j = 0; j < particles; ++j) {
    const bool crowded = j >= spill.crowd_from * particles && j < spill.crowd_to * particles;
    positions(0, j) = crowded ? 12.0 + draw_real(spread, 0.0, 2.0) : draw_real(spread, 0.0, 40.0);
    positions(1, j) = crowded ? 9.0 + draw_real(spread, 0.0, 2.0) : draw_real(spread, 1.0, 30.0);
  }
  DoubleVector wind(2);
  wind << 0.4, -0.3;
  s.reset(9, IntMatrix(), DoubleMatrix(), DoubleMatrix(), wind, positions);
}

bool same_bits(const StableMatrix<double>& a, const StableMatrix<double>& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         std::memcmp(a.data(), b.data(), sizeof(double) * static_cast<size_t>(a.size())) == 0;
}

// Steps both simulators `steps` times, comparing their state after each.
void step_both(SIMULATOR& one, SIMULATOR& two, int steps) {
  for (int step = 0; step < steps; ++step) {
    CAPTURE(step);
    one.step();
    two.step();
    REQUIRE(same_bits(one.contamination_position, two.contamination_position));
    REQUIRE(one.density.matrix() == two.density.matrix());
    REQUIRE(one.generator == two.generator);
    REQUIRE(one.source_fuel == two.source_fuel);
    REQUIRE(one.particle_ids().matrix() == two.particle_ids().matrix());
    REQUIRE(one.entry_steps().matrix() == two.entry_steps().matrix());
  }
}

// Holds the process to the core it runs on while it lives.
struct OneCore {
  cpu_set_t all{};
  OneCore() {
    REQUIRE(sched_getaffinity(0, sizeof all, &all) == 0);
    cpu_set_t one_core;
    CPU_ZERO(&one_core);
    CPU_SET(sched_getcpu(), &one_core);
    REQUIRE(sched_setaffinity(0, sizeof one_core, &one_core) == 0);
  }
  ~OneCore() { sched_setaffinity(0, sizeof all, &all); }
};

}  // namespace

TEST_CASE("two threads move particles to the bits of one") {
  const Spill spills[] = {
      {"room everywhere, particles leaving the map", 100000, 1.5, 0.0, 0.0, 0},
      {"searches only late in the pass", 20, 0.3, 0.6, 1.0, 0},
      {"searches early in the pass", 20, 0.3, 0.0, 0.3, 0},
      {"searches everywhere, rings beyond the first, emission", 3, 0.6, 0.0, 1.0, 400},
      // More chunks than the ring holds, so that the first full target
      // comes with many chunks worked out past it, whose positions, moved
      // down by the particles that left, must all be put back.
      {"particles leaving, then a search many chunks in", 100, 1.5, 0.7, 1.0, 0, 40000},
  };
  for (const CpuPath path : kCpuPaths) {
  if (!cpu_supports(path)) continue;
  CAPTURE(cpu_path_name(path));
  for (const Spill& spill : spills) {
    CAPTURE(std::string(spill.name));
    SIMULATOR one = spill_simulator(spill, 1);
    SIMULATOR two = spill_simulator(spill, 2);
    one.generator.use_cpu_path(path);
    two.generator.use_cpu_path(path);
    start(one, spill, spill.particles);
    start(two, spill, spill.particles);
    step_both(one, two, 12);
    // The spills that drop or emit particles must have done so.
    CHECK(one.particle_ids().cols() == one.contamination_position.cols());
    if (spill.gamma > 1.0 || spill.fuel > 0) CHECK(one.particle_ids().cols() != spill.particles);
  }
  }
}

TEST_CASE("the number of threads comes from PELAGRIN_THREADS") {
  const struct {
    const char* value;
    int32_t threads;
  } cases[] = {{nullptr, 1}, {"1", 1}, {"2", 2}, {"8", 2}, {"0", 1}, {"-3", 1}, {"two", 1}, {"2x", 1}, {"", 1}};
  for (const auto& c : cases) {
    CAPTURE(c.value ? c.value : "(unset)");
    if (c.value) {
      setenv("PELAGRIN_THREADS", c.value, 1);
    } else {
      unsetenv("PELAGRIN_THREADS");
    }
    CHECK(SIMULATOR::step_threads_from_environment() == c.threads);
  }
  unsetenv("PELAGRIN_THREADS");
}

TEST_CASE("two threads held to one core give the bits of one") {
  // On one core the calling thread waits for the helper about half of the
  // time: the pass gives up the split after a few chunks and finishes alone
  // (its generator brought to the walk draws of the chunk it stopped at),
  // and the steps after it rest on one thread.
  const OneCore held;
  const Spill spill{"room everywhere", 100000, 0.5, 0.0, 0.0, 0};
  SIMULATOR one = spill_simulator(spill, 1);
  SIMULATOR two = spill_simulator(spill, 2);
  two.two_thread_rests = true;
  start(one, spill, 100000);
  start(two, spill, 100000);
  step_both(one, two, 3);
}
