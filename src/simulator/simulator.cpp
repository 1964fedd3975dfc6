#include "simulator/simulator.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <new>
#include <random>
#include <utility>

int32_t SIMULATOR::usable_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  return std::max(1, CPU_COUNT(&allowed));
}

int32_t SIMULATOR::step_threads_from_environment() {
  const int32_t cores = usable_cores();
  const char* text = std::getenv("PELAGRIN_THREADS");
  if (text == nullptr) return cores;
  char* end = nullptr;
  const long threads = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || threads < 1) return 1;
  return static_cast<int32_t>(std::min<long>(threads, cores));
}

namespace {

constexpr double kPi = 3.141592653589793;

// A negative source count is an impossible allocation; callers see it as an
// allocation failure with this text.
struct bad_allocation : std::bad_alloc {
  const char* what() const noexcept override { return "bad allocation"; }
};

}  // namespace

SIMULATOR::SIMULATOR(const std::string& _filepath, double _dt, double _kw, double _kc, double _gamma, double _flow,
                     int32_t _number_of_sources, int32_t _max_contamination_value, int32_t _source_fuel,
                     int32_t _random_seed, bool _triangular)
    : SIMULATOR(MAP(_filepath), _dt, _kw, _kc, _gamma, _flow, _number_of_sources, _max_contamination_value,
                _source_fuel, _random_seed, _triangular) {}

SIMULATOR::SIMULATOR(IntMatrix base_matrix, double _dt, double _kw, double _kc, double _gamma, double _flow,
                     int32_t _number_of_sources, int32_t _max_contamination_value, int32_t _source_fuel,
                     int32_t _random_seed, bool _triangular)
    : SIMULATOR(MAP(std::move(base_matrix)), _dt, _kw, _kc, _gamma, _flow, _number_of_sources,
                _max_contamination_value, _source_fuel, _random_seed, _triangular) {}

SIMULATOR::SIMULATOR(MAP&& environment, double _dt, double _kw, double _kc, double _gamma, double _flow,
                     int32_t _number_of_sources, int32_t _max_contamination_value, int32_t _source_fuel,
                     int32_t _random_seed, bool _triangular)
    : dt(_dt),
      kw(_kw),
      kc(_kc),
      gamma(_gamma),
      flow(_flow),
      number_of_sources(_number_of_sources),
      max_contamination_value(_max_contamination_value),
      source_fuel(_source_fuel),
      random_seed(_random_seed),
      map(std::move(environment)),
      triangular(_triangular) {
  if (number_of_sources < 0) throw bad_allocation();
  // The cells are drawn by reset; until then they read as zeros.
  source_points.resize(2, number_of_sources);
  source_points.fill(0);
  // No particle yet, and no id.
  particle_ids_.resize(1, 0);
  entry_steps_.resize(1, 0);

  y.resize(map.rows, map.cols);
  x.resize(map.rows, map.cols);
  for (int32_t column = 0; column < map.cols; ++column) {
    for (int32_t row = 0; row < map.rows; ++row) {
      y(row, column) = row;
      x(row, column) = column;
    }
  }

  if (random_seed == -1) {
    std::random_device device;
    generator.seed(device());
    std::cout << "no seed specified (-1), using random seed" << std::endl;
  } else {
    seed_generator(generator, random_seed);
  }

  const double sigma = kernel_sigma;
  for (int a = 0; a < 5; ++a) {
    const int di = a - 2;
    for (int b = 0; b < 5; ++b) {
      const int dj = b - 2;
      const double r = std::sqrt(static_cast<double>(di * di + dj * dj));
      const double s = (sigma + sigma) * sigma;
      const double w = std::exp(-(r * r) / s) / (s * kPi);
      kernel[a][b] = w;
      kernel_sum = w + kernel_sum;
    }
  }
}
