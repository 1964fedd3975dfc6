// Native benchmark of the step and the readout. Prints figures measured in this
// run only, and ratios against the bare generator, so results compare across
// machines.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "simulator/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// CPU time of the calling thread: time spent waiting for a core on a shared
// machine is left out (meaningful for one thread only).
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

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
  const char* target;
};

// Starts `particles` particles spread over the first sea cells, then times
// `steps` steps. Returns nanoseconds per particle-step.
double time_steps(const IntMatrix& cells, const Scenario& scenario, int particles, int steps, long& particle_steps,
                  int32_t threads = 1, DoubleMatrix* end = nullptr, bool follow = true, double wind_scale = 1.0,
                  bool read_ids = false, bool thread_cpu = false) {
  const int32_t cap = scenario.cap;
  SIMULATOR sim(cells, 0.5, 0.05 * wind_scale, 0.2, 0.3, 0.0, 1, cap, 0, 12345, false);
  sim.step_threads = threads;
  sim.follow_particles = follow;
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
  const double cpu_start = thread_cpu_seconds();
  int64_t id_checksum = 0;
  for (int i = 0; i < steps; ++i) {
    particle_steps += sim.contamination_position.cols();
    sim.step();
    // Reading the ids brings them up to date (their compaction is lazy).
    if (read_ids) id_checksum += sim.particle_ids().cols();
  }
  const double elapsed = thread_cpu ? thread_cpu_seconds() - cpu_start : seconds_since(start);
  if (end != nullptr) *end = sim.contamination_position.matrix();
  if (id_checksum < 0) std::printf("impossible\n");
  return elapsed * 1e9 / static_cast<double>(particle_steps);
}

// Nanoseconds per word of the bare generator, the floor of any step: a moved
// particle needs four words. The words are folded into `checksum`, which the
// caller prints, so the loop cannot be optimised away.
template <typename Engine = Generator>
double time_generator(long words, uint32_t& checksum, Engine generator = Engine()) {
  uint32_t folded = 0;
  const auto start = Clock::now();
  for (long i = 0; i < words; ++i) folded ^= generator();
  const double elapsed = seconds_since(start);
  checksum ^= folded;
  return elapsed * 1e9 / static_cast<double>(words);
}

// Runs `work` with standard output sent to /dev/null and returns its result:
// searches that find no room write a line each, by design.
template <typename Work>
double without_output(Work&& work) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int sink = open("/dev/null", O_WRONLY);
  dup2(sink, STDOUT_FILENO);
  const double result = work();
  std::cout.flush();
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(sink);
  close(saved);
  return result;
}

// Every sea cell holds `per_cell` particles under a cap of 1. Moving, the walk
// and the drift carry most particles a cell or two; at rest, every particle
// arrives back in its own cell. Returns nanoseconds per particle-step.
double time_full_map(const IntMatrix& cells, int per_cell, bool moving, int steps) {
  const double walk = moving ? 0.3 : 0.0, drift = moving ? 1.0 : 0.0;
  SIMULATOR sim(cells, 0.5, 0.05 * drift, 0.2 * drift, walk, 0.0, 1, 1, 0, 12345, false);
  const auto& sea = sim.map.visitable_cells;
  DoubleMatrix positions(2, static_cast<Eigen::Index>(sea.size()) * per_cell);
  for (Eigen::Index j = 0; j < positions.cols(); ++j) {
    const auto& cell = sea[static_cast<size_t>(j) % sea.size()];
    positions(0, j) = cell.first + 0.5;
    positions(1, j) = cell.second + 0.5;
  }
  DoubleVector wind(2);
  wind << 0.3, -0.2;
  sim.reset(-1, IntMatrix(), DoubleMatrix(), DoubleMatrix(), wind, positions);
  long particle_steps = 0;
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) {
    particle_steps += sim.contamination_position.cols();
    sim.step();
  }
  return seconds_since(start) * 1e9 / static_cast<double>(particle_steps);
}

// Milliseconds per step of a W x 1 strip whose only sea cell holds two
// particles under a cap of 1: both moves look for room that does not exist.
double time_strip(int32_t width, int steps) {
  IntMatrix strip = IntMatrix::Zero(width, 1);
  strip(width / 2, 0) = 1;
  SIMULATOR sim(strip, 1.0, 0.0, 0.0, 0.3, 0.0, 1, 1, 0, 5, false);
  DoubleMatrix positions(2, 2);
  positions << width / 2 + 0.5, width / 2 + 0.25, 0.5, 0.75;
  sim.reset(3, IntMatrix(), DoubleMatrix::Zero(1, width), DoubleMatrix::Zero(1, width), DoubleVector::Zero(2),
            positions);
  const auto start = Clock::now();
  for (int i = 0; i < steps; ++i) sim.step();
  return seconds_since(start) * 1e3 / steps;
}

// Nanoseconds per diagnostic line written to /dev/null: the part of a failed
// search that the search itself cannot shorten.
double time_diagnostic_line(int lines) {
  const auto start = Clock::now();
  for (int i = 0; i < lines; ++i) std::cout << "looked for too long" << std::endl;
  return seconds_since(start) * 1e9 / lines;
}

// Holds the calling thread, and the threads and processes it starts, to two
// of the processors it may use, while it lives (nothing on a machine of two).
struct TwoProcessors {
  cpu_set_t all{};
  bool held = false;
  TwoProcessors() {
    if (sched_getaffinity(0, sizeof all, &all) != 0 || CPU_COUNT(&all) <= 2) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
      if (CPU_ISSET(cpu, &all)) {
        CPU_SET(cpu, &two);
        ++taken;
      }
    }
    held = sched_setaffinity(0, sizeof two, &two) == 0;
  }
  ~TwoProcessors() {
    if (held) sched_setaffinity(0, sizeof all, &all);
  }
  TwoProcessors(const TwoProcessors&) = delete;
  TwoProcessors& operator=(const TwoProcessors&) = delete;
};

}  // namespace

int main() {
  const IntMatrix cells = coastal_map(256);
  const int particles = 100000;
  const int steps = 60;

  std::printf("native step and readout, 256 x 256 coastal map, %d particles, %d steps\n", particles, steps);
  long particle_steps = 0;
  // Crowded: four particles per cell over a band of the sea, under a cap of 5,
  // so many moves end in a full cell and go through the cell search.
  const Scenario scenarios[] = {{"standard (cap 1000)", 1000, 0, "at most 2.5 x"},
                                {"crowded (cap 5)", 5, particles / 4, "at most 4.0 x"}};
  // Best of a few trials: the figures are floors, and a shared machine only
  // ever adds time.
  const int trials = 3;
  uint32_t word_checksum = 0;
  // The ratio to the generator comes from trials that time the step and then
  // the same number of words right after it, so both parts of one ratio meet
  // the same load; the median of the trials' ratios is printed with their
  // range. The machine's load changes over seconds, so separate bests of the
  // two could come from different loads.
  const int ratio_trials = 7;
  for (const auto& scenario : scenarios) {
    double ns = 1e300, word_ns = 1e300;
    std::vector<double> ratios;
    for (int trial = 0; trial < ratio_trials; ++trial) {
      const double step_ns = time_steps(cells, scenario, particles, steps, particle_steps);
      // The best of four runs of a quarter of the words each: one long run
      // right after the step was seen to take up to four times as long per
      // word as the same run repeated (on a shared virtual machine), which
      // made the step's ratio look several times better than it is.
      double trial_word_ns = 1e300;
      for (int run = 0; run < 4; ++run) {
        trial_word_ns = std::min(trial_word_ns, time_generator(particle_steps, word_checksum));
      }
      ratios.push_back(step_ns / (4 * trial_word_ns));
      ns = std::min(ns, step_ns);
      word_ns = std::min(word_ns, trial_word_ns);
    }
    std::sort(ratios.begin(), ratios.end());
    std::printf("  %-20s %7.2f ns per particle-step, %5.2f x the generator's 4 words (%.2f to %.2f in %d trials; "
                "%.2f ns per word; target: %s)\n",
                scenario.name, ns, ratios[ratios.size() / 2], ratios.front(), ratios.back(), ratio_trials, word_ns,
                scenario.target);
  }
  // The same words from the standard library's engine, for scale: the step is
  // measured against the simulator's own, faster generator.
  double standard_word_ns = 1e300;
  for (int trial = 0; trial < trials; ++trial) {
    standard_word_ns = std::min(standard_word_ns, time_generator<std::mt19937>(particle_steps * 4, word_checksum));
  }
  std::printf("  (std::mt19937 here: %.2f ns per word, 4 words = %.2f ns)\n", standard_word_ns, 4 * standard_word_ns);

  // One large spill on both cores: the same steps on one thread and on two,
  // whose results must be identical. In the standard scenario no count can
  // reach the cap, and the two threads move parts of the particles at once; under a cap of
  // 100 one might (the 10^6 particles hold about 16 to a sea cell), so the
  // helper only applies the counts of the moves the calling thread works out,
  // and the pass goes on alone at the first full target. Then the standard
  // scenario with the other core kept busy by a spinning process, as on a
  // shared machine: two threads must not fall far behind one there.
  const Scenario room_uncertain{"cap 100", 100, 0, ""};
  auto compare_threads = [&](const char* load, const Scenario& scenario, const char* target) {
    const int large = 1000000;
    double one_ns = 1e300, two_ns = 1e300;
    DoubleMatrix one_end, two_end;
    for (int trial = 0; trial < trials; ++trial) {
      one_ns = std::min(one_ns, time_steps(cells, scenario, large, 10, particle_steps, 1, &one_end));
      two_ns = std::min(two_ns, time_steps(cells, scenario, large, 10, particle_steps, 2, &two_end));
    }
    std::printf("  %-22s 1 thread %6.2f ns, 2 threads %6.2f ns per particle-step: %4.2f x faster, %s (target: %s)\n",
                load, one_ns, two_ns, one_ns / two_ns, one_end == two_end ? "identical" : "RESULTS DIFFER", target);
  };
  std::printf("one simulator on two threads (PELAGRIN_THREADS=2), 10^6 particles\n");
  compare_threads("other core free:", scenarios[0], "at least 1.5 x");
  compare_threads("  cap 100, in order:", room_uncertain, "none; the helper applies the counts in order");
  {
    // On a machine with more cores the spinning process would find a core of
    // its own: the benchmark and it are held to two processors.
    const TwoProcessors held;
    const pid_t spinner = fork();
    if (spinner == 0) {
      volatile uint64_t spins = 0;
      for (;;) spins = spins + 1;
    }
    compare_threads("other core busy:", scenarios[0], "at least 0.9 x");
    if (spinner > 0) {
      kill(spinner, SIGKILL);
      waitpid(spinner, nullptr, 0);
    }
  }

  // What following every particle (its id and entry step, dropped and
  // compacted with it) costs the step: the same steps with the identity left
  // behind, kept, and kept and read after every step (reading compacts what
  // the passes dropped), alternated trials, best of each. "Leaving" blows the
  // standard spill off the map (a wind 40 times stronger): drops all through.
  // A few percent is within what a shared machine adds to one trial, so the
  // one-thread cases take many short trials in the thread's CPU time; the
  // two-thread case needs wall time.
  {
    const Scenario leaving{"leaving the map", 1000, 0, ""};
    struct Case {
      const char* name;
      const Scenario& scenario;
      int particles, steps;
      int32_t threads;
      double wind_scale;
      int trials;
    } cases[] = {{"standard, 1 thread", scenarios[0], particles, 15, 1, 1.0, 30},
                 {"crowded, 1 thread", scenarios[1], particles, 15, 1, 1.0, 30},
                 {"leaving, 1 thread", leaving, particles, 15, 1, 40.0, 30},
                 {"standard 10^6, 2 threads", scenarios[0], 1000000, 10, 2, 1.0, 7}};
    std::printf("particle identity: the step with ids and entry steps against without (target: at most 1.05 x)\n");
    for (const Case& c : cases) {
      double ns[3] = {1e300, 1e300, 1e300};  // without, with, with a read after every step
      DoubleMatrix ends[3];
      for (int trial = 0; trial < c.trials; ++trial) {
        for (int variant = 0; variant < 3; ++variant) {
          long variant_steps = 0;
          ns[variant] = std::min(ns[variant], time_steps(cells, c.scenario, c.particles, c.steps, variant_steps,
                                                         c.threads, &ends[variant], variant > 0, c.wind_scale,
                                                         variant == 2, c.threads == 1));
        }
      }
      std::printf("  %-25s without %6.2f ns; with %6.2f ns, %5.3f x; read every step %6.2f ns, %5.3f x; %s"
                  " (%.0f%% left the map)\n",
                  c.name, ns[0], ns[1], ns[1] / ns[0], ns[2], ns[2] / ns[0],
                  ends[0] == ends[1] && ends[0] == ends[2] ? "same positions" : "POSITIONS DIFFER",
                  100.0 * (1.0 - static_cast<double>(ends[1].cols()) / c.particles));
    }
  }

  // The generator's vector paths: the build runs on any x86-64, and the widest
  // path the processor has is chosen when the module loads.
  std::printf("generator, MT19937 words per ns on each vector path (the step uses %s)\n",
              cpu_path_name(best_cpu_path()));
  for (const CpuPath path : kCpuPaths) {
    if (!cpu_supports(path)) {
      std::printf("  %-9s not on this processor\n", cpu_path_name(path));
      continue;
    }
    Generator generator;
    generator.use_cpu_path(path);
    double word_ns = 1e300, block_ns = 1e300;
    for (int trial = 0; trial < trials; ++trial) {
      word_ns = std::min(word_ns, time_generator(particle_steps * 4, word_checksum, generator));
      // Skipping words regenerates every block and reads none: the vector
      // loops alone, without the word-at-a-time reads of a draw.
      const auto start = Clock::now();
      generator.discard(static_cast<unsigned long long>(particle_steps) * 4);
      block_ns = std::min(block_ns, seconds_since(start) * 1e9 / static_cast<double>(particle_steps * 4));
      word_checksum ^= generator();
    }
    std::printf("  %-9s %5.2f words per ns taken one by one, %5.2f regenerated in blocks\n", cpu_path_name(path),
                1.0 / word_ns, 1.0 / block_ns);
  }
  std::printf("  %-9s %5.2f words per ns\n", "std::mt19937", 1.0 / standard_word_ns);

  // The cell search where it has most to do. The standard scenario again, as
  // the yardstick of this run.
  double standard_ns = 1e300, at_cap_ns = 1e300, over_cap_ns = 1e300, sparse_room_ns = 1e300, line_ns = 1e300,
         strip_ms = 1e300;
  for (int trial = 0; trial < trials; ++trial) {
    standard_ns = std::min(standard_ns, time_steps(cells, scenarios[0], particles, steps, particle_steps));
    at_cap_ns = std::min(at_cap_ns, without_output([&] { return time_full_map(cells, 1, true, steps); }));
    over_cap_ns = std::min(over_cap_ns, without_output([&] { return time_full_map(cells, 2, false, steps / 4); }));
    sparse_room_ns = std::min(sparse_room_ns, without_output([&] { return time_full_map(cells, 2, true, steps / 4); }));
    line_ns = std::min(line_ns, without_output([&] { return time_diagnostic_line(200000); }));
    strip_ms = std::min(strip_ms, without_output([&] { return time_strip(4800, 20); }));
  }
  std::printf("cell search (target: no slower per particle than the standard scenario, %.2f ns)\n", standard_ns);
  std::printf("  every sea cell at its cap of 1, moving: %7.2f ns per particle-step, %5.2f x the standard\n", at_cap_ns,
              at_cap_ns / standard_ns);
  std::printf("  every sea cell over its cap, at rest:   %7.2f ns per particle-step, %5.2f x the standard;\n",
              over_cap_ns, over_cap_ns / standard_ns);
  std::printf("    every search fails, and writes the line \"looked for too long\" (%.2f ns alone):\n", line_ns);
  std::printf("    without it %.2f ns, %5.2f x the standard\n", over_cap_ns - line_ns,
              (over_cap_ns - line_ns) / standard_ns);
  std::printf("  every sea cell over its cap, moving:   %7.2f ns per particle-step, %5.2f x the standard\n",
              sparse_room_ns, sparse_room_ns / standard_ns);
  std::printf("    (room opens only where two particles have left a cell: it is rare and far apart)\n");
  std::printf("  4800 x 1 strip, 2 particles in its only sea cell, cap 1: %.4f ms per step (target: under 10 ms)\n",
              strip_ms);

  // Readouts of a map whose every sea cell holds particles and of a spill over
  // a fiftieth of the sea (about 90 particles in each of its cells).
  std::printf("readout, 256 x 256\n");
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
    std::printf("  smoothed readout     %7.2f ns per cell, %5.1f%% of the sea oiled (target: at most 5 ns)\n", per_cell,
                100.0 * static_cast<double>(oiled_cells) / static_cast<double>(sea.size()));
  }
  std::printf("  (checksums %.3f, %08x)\n", checksum, word_checksum);
  return 0;
}
