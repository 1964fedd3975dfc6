#include <doctest/doctest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "simulator/density_smoothing.h"
#include "simulator/random_draws.h"
#include "simulator/simulator.h"

// The smoothed readout on every vector path this processor runs, against the
// plain cell-by-cell loop, bit for bit. The Python tests cover the readout
// through the module on the widest path only; here counts that the module's
// reset cannot produce (negative ones) take part too.

namespace {

// The readout as a plain loop over cells and their 25 neighbours.
std::vector<double> plain_smoothing(const MAP& map, const std::vector<int32_t>& counts, int32_t cap,
                                    const double (&kernel)[5][5], double kernel_sum) {
  const int32_t width = map.cols, height = map.rows;
  const double m = static_cast<double>(cap);
  std::vector<double> levels(counts.size(), 0.0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      if (map.value(x, y) != 1) continue;
      double sum = 0.0, divisor = kernel_sum;
      bool any = false;
      for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 5; ++b) {
          const int32_t i = x - 2 + a, k = y - 2 + b;
          if (i >= 2 && i <= width - 3 && k >= 2 && k <= height - 2 && map.value(i, k) != 0) {
            sum += (static_cast<double>(counts[i + k * width]) * kernel[a][b]) / m;
            any = true;
          } else {
            divisor = divisor - kernel[a][b];
          }
        }
      }
      levels[x + y * width] = any ? sum / divisor : 0.0;
    }
  }
  return levels;
}

// Sea with land of values 0, 2 and -1, on `width` x `height` cells.
MAP mixed_map(int32_t width, int32_t height) {
  MAP::IntMatrix cells = MAP::IntMatrix::Ones(width, height);
  for (int32_t y = 0; y < height; ++y) cells(0, y) = 0;
  for (int32_t y = 1; y < height - 1; y += 2) cells(width / 2, y) = 2;
  for (int32_t x = 1; x < width - 1; x += 3) cells(x, height / 2) = -1;
  cells(width - 2, height - 3) = 0;
  cells(width / 3, height / 3) = 0;
  return MAP(cells);
}

// Counts mostly small, some past the tabulated ones and some negative.
std::vector<int32_t> random_counts(size_t cells, uint32_t seed) {
  Generator generator;
  generator.seed(seed);
  std::vector<int32_t> counts(cells);
  for (auto& count : counts) {
    const int32_t kind = draw_int(generator, 0, 9);
    count = kind < 7   ? draw_int(generator, 0, 6)
            : kind < 9 ? draw_int(generator, 200, 5000)
                       : draw_int(generator, -40, -1);
  }
  return counts;
}

void check_same_bits(const std::vector<double>& got, const std::vector<double>& expected) {
  REQUIRE(got.size() == expected.size());
  CHECK(std::memcmp(got.data(), expected.data(), sizeof(double) * got.size()) == 0);
}

}  // namespace

TEST_CASE("every vector path smooths to the plain loop's bits") {
  // The simulator's own kernel, whose 25 weights take 6 distinct values.
  const SIMULATOR reference(IntMatrix::Ones(3, 3), 0.1, 0.1, 0.1, 0.1, 1.0, 0, 5, 0, 1, false);
  for (const CpuPath path : kCpuPaths) {
    if (!cpu_supports(path)) continue;
    CAPTURE(cpu_path_name(path));
    for (const auto& [width, height] : {std::pair{9, 8}, {5, 12}, {12, 5}, {37, 23}, {4, 9}}) {
      CAPTURE(width);
      CAPTURE(height);
      const MAP map = mixed_map(width, height);
      DensitySmoothing smoothing(path);
      // One instance across readouts: new counts and a new cap each time.
      for (const int32_t cap : {5, 1, 0, -2, 1000}) {
        CAPTURE(cap);
        const std::vector<int32_t> counts = random_counts(static_cast<size_t>(width * height), width * 1000u + cap);
        std::vector<double> levels(counts.size(), -1.0);
        smoothing.smooth(map, counts.data(), cap, reference.kernel, reference.kernel_sum, levels.data());
        check_same_bits(levels, plain_smoothing(map, counts, cap, reference.kernel, reference.kernel_sum));
      }
    }
  }
}

TEST_CASE("a kernel of all distinct weights is followed when it changes") {
  const MAP map = mixed_map(14, 11);
  const std::vector<int32_t> counts = random_counts(14 * 11, 7);
  DensitySmoothing smoothing;
  double kernel[5][5];
  double kernel_sum = 0.0;
  for (int round = 0; round < 2; ++round) {
    kernel_sum = 0.0;
    for (int a = 0; a < 5; ++a) {
      for (int b = 0; b < 5; ++b) {
        kernel[a][b] = 0.01 * (a * 5 + b + 1) + round * 0.003;
        kernel_sum = kernel[a][b] + kernel_sum;
      }
    }
    std::vector<double> levels(counts.size());
    smoothing.smooth(map, counts.data(), 3, kernel, kernel_sum, levels.data());
    check_same_bits(levels, plain_smoothing(map, counts, 3, kernel, kernel_sum));
  }
}
