#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "simulator/simulator.h"

DoubleMatrix SIMULATOR::get_normalized_density(bool gaussian) const {
  const int32_t width = map.cols;
  const int32_t height = map.rows;
  DoubleMatrix result = DoubleMatrix::Zero(width, height);
  // Before the first reset there are no counts yet: nothing has drifted. A
  // map without cells has no counts either, and its extents size nothing.
  if (density.size() == 0) return result;
  const double cap = static_cast<double>(max_contamination_value);

  if (!gaussian) {
    for (const auto& [cx, cy] : map.visitable_cells) result(cx, cy) = static_cast<double>(density(cx, cy)) / cap;
    return result;
  }

  // The smoothing runs a row of cells at a time, with the neighbour loop
  // outside the loop over the row: every cell still sees its 25 neighbours in
  // the same order with the same operations, so the bits are those of a cell
  // by cell loop, but the row loop has no branch and vectorises. A neighbour
  // that does not take part adds +0.0 to the sum and subtracts 0.0 from the
  // divisor, which changes neither (the sum starts at +0.0, so it is never
  // -0.0). Counts are read from a copy padded like the mask, so the loop
  // needs no bounds tests.
  const Eigen::Index padded_width = width + 4;
  std::vector<double> padded_counts(smoothing_mask_.size(), 0.0);
  for (Eigen::Index k = 0; k < height; ++k) {
    for (Eigen::Index i = 0; i < width; ++i) padded_counts[(i + 2) + (k + 2) * padded_width] = density(i, k);
  }
  std::vector<double> sum(width), divisor(width);
  std::vector<uint8_t> any(width);
  for (Eigen::Index y = 0; y < height; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(divisor.begin(), divisor.end(), kernel_sum);
    std::fill(any.begin(), any.end(), uint8_t{0});
    for (int a = 0; a < 5; ++a) {
      for (int b = 0; b < 5; ++b) {
        const double w = kernel[a][b];
        // Neighbour (x - 2 + a, y - 2 + b) is at (x + a, y + b) in the padded grids.
        const Eigen::Index row = a + (y + b) * padded_width;
        const uint8_t* __restrict takes_part = smoothing_mask_.data() + row;
        const double* __restrict counts = padded_counts.data() + row;
        double* __restrict row_sum = sum.data();
        double* __restrict row_divisor = divisor.data();
        uint8_t* __restrict row_any = any.data();
        uint64_t weight_bits;
        std::memcpy(&weight_bits, &w, sizeof w);
        for (Eigen::Index x = 0; x < width; ++x) {
          const double term = (counts[x] * w) / cap;
          // Selections written as bit masks, which the compiler vectorises:
          // `term` or +0.0 for the sum, +0.0 or `w` for the divisor.
          const uint64_t part = 0 - static_cast<uint64_t>(takes_part[x]);
          uint64_t term_bits;
          std::memcpy(&term_bits, &term, sizeof term);
          const uint64_t kept_bits = term_bits & part;
          const uint64_t dropped_bits = weight_bits & ~part;
          double kept, dropped;
          std::memcpy(&kept, &kept_bits, sizeof kept);
          std::memcpy(&dropped, &dropped_bits, sizeof dropped);
          row_sum[x] += kept;
          row_divisor[x] -= dropped;
          row_any[x] |= takes_part[x];
        }
      }
    }
    for (Eigen::Index x = 0; x < width; ++x) {
      if (map.value(static_cast<int32_t>(x), static_cast<int32_t>(y)) == 1) result(x, y) = any[x] ? sum[x] / divisor[x] : 0.0;
    }
  }
  return result;
}
