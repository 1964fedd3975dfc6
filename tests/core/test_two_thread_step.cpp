#include <doctest/doctest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Steps `s` on `threads` threads, and with two, splits every step.
void on_threads(SIMULATOR& s, int32_t threads) {
  s.step_threads = threads;
  s.two_thread_particles = 64;  // well under the particles, so every step splits,
  s.least_part_particles = 64;  // into as many parts as threads,
  s.two_thread_rests = false;    // however busy the machine
}

SIMULATOR spill_simulator(const Spill& spill, int32_t threads) {
  IntMatrix grid = IntMatrix::Ones(40, 30);
  for (int32_t x = 0; x < 40; ++x) grid(x, 0) = 0;                       // a coast
  for (int32_t y = 10; y < 20; ++y) grid(20, y) = 0;                     // a wall
  SIMULATOR s(grid, 0.5, 0.3, 0.8, spill.gamma, 3.0, 2, spill.cap, spill.fuel, 77, false);
  on_threads(s, threads);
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
    REQUIRE(one.free_cells() == two.free_cells());
    REQUIRE(one.free_cells_by_block() == two.free_cells_by_block());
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

TEST_CASE("two or more threads move particles to the bits of one") {
  const Spill spills[] = {
      {"room everywhere, particles leaving the map", 100000, 1.5, 0.0, 0.0, 0},
      // Particles enough for the map that each thread moves part of them at
      // once, in chunks, some leaving the map.
      {"room everywhere, in parts at once, particles leaving the map", 100000, 1.5, 0.0, 0.0, 0, 30000},
      {"room everywhere, in parts at once, emission", 100000, 0.4, 0.0, 0.0, 400, 30000},
      // A walk of up to 8 cells: most particles leave within a few steps, so
      // the later parts move down by more places than some of them keep.
      {"room everywhere, in parts at once, most particles leaving", 100000, 4.0, 0.0, 0.0, 0, 30000},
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
  for (const int32_t threads : {2, 3, 4, 8}) {
    CAPTURE(std::string(spill.name));
    CAPTURE(threads);
    SIMULATOR one = spill_simulator(spill, 1);
    SIMULATOR two = spill_simulator(spill, threads);
    one.generator.use_cpu_path(path);
    two.generator.use_cpu_path(path);
    start(one, spill, spill.particles);
    start(two, spill, spill.particles);
    step_both(one, two, 12);
    // The spills that drop or emit particles must have done so.
    CHECK(one.particle_ids().cols() == one.contamination_position.cols());
    if (spill.gamma > 1.0 || spill.fuel > 0) CHECK(one.particle_ids().cols() != spill.particles);
    // Room everywhere and particles enough: every step in parts at once, as
    // many as threads.
    if (spill.cap == 100000) {
      const bool in_parts = spill.particles > 4 * 40 * 30;
      CHECK(two.passes_in_parts() == (in_parts ? 12u : 0u));
      if (in_parts) CHECK(two.last_pass_parts() == threads);
    }
  }
  }
  }
}

TEST_CASE("the number of threads comes from PELAGRIN_THREADS, bounded by the cores the process may use") {
  const int32_t cores = SIMULATOR::usable_cores();
  CHECK(cores >= 1);
  const struct {
    const char* value;
    int32_t threads;
  } cases[] = {{nullptr, cores},
               {"1", 1},
               {"2", std::min(2, cores)},
               {"8", std::min(8, cores)},
               {"100000", cores},
               {"0", 1},
               {"-3", 1},
               {"two", 1},
               {"2x", 1},
               {"", 1}};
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

TEST_CASE("the cores the process may use are those of its affinity mask") {
  const OneCore held;
  CHECK(SIMULATOR::usable_cores() == 1);
  setenv("PELAGRIN_THREADS", "8", 1);
  CHECK(SIMULATOR::step_threads_from_environment() == 1);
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

TEST_CASE("particles move in parts at once only when no target can be full, with the bits of one thread") {
  // A crowd around four cells, pushed by a strong current and wind over
  // several cells a step: with caps around the crowd's size, some steps may
  // move in parts at once, others not, and a target that can be full must
  // never be left to a pass in parts.
  IntMatrix grid = IntMatrix::Ones(40, 30);
  for (const int32_t many : {2, 8}) {
  CAPTURE(many);
  uint64_t in_parts = 0, steps = 0;
  for (const int32_t cap : {1500, 2400, 2700, 3000, 3300, 3600, 6000}) {
    CAPTURE(cap);
    auto make = [&](int32_t threads) {
      SIMULATOR s(grid, 0.5, 0.3, 2.5, 0.2, 0.0, 1, cap, 0, 31, false);
      on_threads(s, threads);
      return s;
    };
    SIMULATOR one = make(1), two = make(many);
    const Spill crowd{"crowd", cap, 0.2, 0.0, 1.0, 0, 6000};
    start(one, crowd, crowd.particles);
    start(two, crowd, crowd.particles);
    step_both(one, two, 6);
    in_parts += two.passes_in_parts();
    steps += 6;
  }
  CHECK(in_parts > 0);
  CHECK(in_parts < steps);
  }
}

TEST_CASE("a restored snapshot steps in parts at once") {
  const Spill spill{"room everywhere", 100000, 0.5, 0.0, 0.0, 0, 20000};
  SIMULATOR one = spill_simulator(spill, 1);
  start(one, spill, spill.particles);
  one.step();
  SIMULATOR two(one.snapshot(), SIMULATOR::FromSnapshot{});
  on_threads(two, 2);
  step_both(one, two, 3);
  CHECK(two.passes_in_parts() == 3);
}

TEST_CASE("the pass in parts is refused whenever a count could reach the cap") {
  // Every particle of a 5 x 5 block of cells is carried into its centre cell
  // by the currents, those two cells out by 1.5 and 1.75 cells: 500 particles
  // end in one cell. With a cap of 499 the last to arrive finds it full and
  // searches; with 500 it fills the cell (its count crosses the cap); from
  // 501 on there is room for every move, and the step goes in parts at once.
  IntMatrix grid = IntMatrix::Ones(10, 10);
  const double drift_from[5] = {1.75, 1.0, 0.0, -1.0, -1.5};  // by the offset from the centre, -2 to 2
  DoubleMatrix v = DoubleMatrix::Zero(10, 10), u = DoubleMatrix::Zero(10, 10);
  for (int32_t offset_x = -2; offset_x <= 2; ++offset_x) {
    for (int32_t offset_y = -2; offset_y <= 2; ++offset_y) {
      v(5 + offset_y, 5 + offset_x) = drift_from[offset_x + 2];
      u(5 + offset_y, 5 + offset_x) = drift_from[offset_y + 2];
    }
  }
  const int32_t particles = 500;
  DoubleMatrix positions(2, particles);
  for (int32_t j = 0; j < particles; ++j) {
    const int32_t cell = j % 25;
    const double fraction = 0.25 + 0.2 * j / particles;
    positions(0, j) = 3 + cell % 5 + fraction;
    positions(1, j) = 3 + cell / 5 + fraction;
  }
  DoubleVector calm = DoubleVector::Zero(2);
  const struct {
    int32_t cap;
    uint64_t in_parts;  // of two steps: the second leaves the particles in place
  } cases[] = {{499, 0}, {500, 0}, {501, 2}, {1000000, 2}};
  // With eight threads the room check's rows are shared out in bands too.
  for (const int32_t many : {2, 8}) {
  for (const auto& c : cases) {
    CAPTURE(many);
    CAPTURE(c.cap);
    auto make = [&](int32_t threads) {
      SIMULATOR s(grid, 1.0, 0.0, 1.0, 0.0, 0.0, 1, c.cap, 0, 3, false);
      on_threads(s, threads);
      s.reset(5, IntMatrix(), v, u, calm, positions);
      return s;
    };
    SIMULATOR one = make(1), two = make(many);
    step_both(one, two, 2);
    CHECK(one.density(5, 5) == (c.cap == 499 ? 499 : 500));
    CHECK(two.passes_in_parts() == c.in_parts);
  }
  }
}

TEST_CASE("a snapshot whose counts disagree with its particles is refused") {
  // Counts that disagree can only come from damaged bytes; the pass in parts
  // relies on counts that agree, and the one-thread pass would set the counts
  // it finds empty to 0 in an order that only the moves decide.
  const Spill spill{"room everywhere", 100000, 0.5, 0.0, 0.0, 0, 20000};
  SIMULATOR one = spill_simulator(spill, 1);
  start(one, spill, spill.particles);
  const auto x = static_cast<Eigen::Index>(one.contamination_position(0, 0));
  const auto y = static_cast<Eigen::Index>(one.contamination_position(1, 0));
  one.density(x, y) = 0;
  CHECK_THROWS_WITH_AS(SIMULATOR(one.snapshot(), SIMULATOR::FromSnapshot{}),
                       "not a simulator snapshot of this build: the counts disagree with the particles' cells",
                       std::runtime_error);
}

// ThreadSanitizer refuses to start threads in a child forked from a process
// that has some, which is what this case does.
#if !defined(__SANITIZE_THREAD__)
TEST_CASE("a process forked from a simulator with a helper thread starts its own") {
  // The helper lives from the first two-thread step to the simulator's end.
  // A child process has no copy of the parent's threads: it starts a new
  // helper instead of waiting for a thread that is not there.
  const Spill spill{"room everywhere", 100000, 0.5, 0.0, 0.0, 0, 20000};
  SIMULATOR one = spill_simulator(spill, 1);
  SIMULATOR two = spill_simulator(spill, 2);
  start(one, spill, spill.particles);
  start(two, spill, spill.particles);
  step_both(one, two, 2);

  const pid_t child = fork();
  REQUIRE(child >= 0);
  if (child == 0) {
    // No test framework here: the exit status says whether the bits agree,
    // and a step that waits for the parent's thread is ended by the alarm.
    alarm(30);
    const uint64_t before = two.passes_in_parts();
    one.step();
    two.step();
    const bool same = one.contamination_position.matrix() == two.contamination_position.matrix() &&
                      one.generator == two.generator && two.passes_in_parts() == before + 1;
    _exit(same ? 0 : 1);
  }
  int status = 0;
  REQUIRE(waitpid(child, &status, 0) == child);
  CHECK(WIFEXITED(status));
  CHECK(WEXITSTATUS(status) == 0);
  // And the parent's helper still serves the parent.
  step_both(one, two, 1);
  CHECK(two.passes_in_parts() == 3);
}
#endif
