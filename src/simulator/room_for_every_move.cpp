// Whether a step's moves can change the counts in any order: when no count
// can reach the cap, no target is full (no search draws), no count crosses
// the cap (the free cells stay as they are), and each cell's count ends at
// what it started with, less the particles that left it, plus those that
// came. That holds when, for every visitable cell, the particles that could
// be in it at some point of the pass are fewer than the cap: those within a
// move's reach of it, on each axis, itself included.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "simulator/simulator.h"

namespace {

// The largest magnitude of `values`, or -1 when one is not finite.
double largest_magnitude(const double* values, Eigen::Index size) {
  double largest = 0.0;
  for (Eigen::Index k = 0; k < size; ++k) {
    const double magnitude = std::abs(values[k]);
    if (!std::isfinite(magnitude)) return -1.0;
    largest = std::max(largest, magnitude);
  }
  return largest;
}

// How many cells a move can go along one axis, at most: the walk (gamma
// times a draw in [-2, 2)) and the drift at the largest current. The target's
// cell is the position's truncated; between cells k apart on the map the
// positions differ by more than k - 1, and the sums and products that form a
// target round by far less than the margin. -1 when a move may go anywhere.
int64_t reach_in_cells(double walk_scale, double step_length, double wind_term, double current_factor,
                       double largest_current) {
  if (largest_current < 0.0) return -1;
  const double reach = 2.0 * std::abs(walk_scale) +
                       std::abs(step_length) * (std::abs(wind_term) + std::abs(current_factor) * largest_current);
  constexpr double kMargin = 1e-6;
  constexpr double kFarthest = 1e6;
  if (!(reach * (1.0 + kMargin) + kMargin < kFarthest)) return -1;
  return static_cast<int64_t>(std::ceil(reach * (1.0 + kMargin) + kMargin));
}

}  // namespace

bool SIMULATOR::every_target_has_room() {
  if (!counts_match_positions_ || max_contamination_value <= 0) return false;
  const int64_t reach_x = reach_in_cells(gamma, dt, kw * wind_speed(0, 0), kc, largest_magnitude(v.data(), v.size()));
  const int64_t reach_y = reach_in_cells(gamma, dt, kw * wind_speed(1, 0), kc, largest_magnitude(u.data(), u.size()));
  if (reach_x < 0 || reach_y < 0) return false;

  // Sums of the counts over the rectangles from the map's corner:
  // sums[(x) + (y) * (cols + 1)] holds the cells below x and below y.
  const int64_t cols = map.cols, rows = map.rows;
  const int64_t stride = cols + 1;
  count_sums_.assign(static_cast<size_t>(stride * (rows + 1)), 0);
  int64_t* sums = count_sums_.data();
  const int32_t* counts = density.data();
  for (int64_t y = 0; y < rows; ++y) {
    int64_t row_sum = 0;
    for (int64_t x = 0; x < cols; ++x) {
      row_sum += counts[x + y * cols];
      sums[(x + 1) + (y + 1) * stride] = sums[(x + 1) + y * stride] + row_sum;
    }
  }
  const int32_t* values = map.values();
  const int64_t cap = max_contamination_value;
  for (int64_t y = 0; y < rows; ++y) {
    const int64_t low_y = std::max<int64_t>(0, y - reach_y), high_y = std::min(rows, y + reach_y + 1);
    for (int64_t x = 0; x < cols; ++x) {
      if (values[x + y * cols] != 1) continue;
      const int64_t low_x = std::max<int64_t>(0, x - reach_x), high_x = std::min(cols, x + reach_x + 1);
      const int64_t within_reach = sums[high_x + high_y * stride] - sums[low_x + high_y * stride] -
                                   sums[high_x + low_y * stride] + sums[low_x + low_y * stride];
      if (within_reach >= cap) return false;
    }
  }
  return true;
}
