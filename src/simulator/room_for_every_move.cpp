// Whether a step's moves can change the counts in any order: when no count
// can reach the cap, no target is full (no search draws), no count crosses
// the cap (the free cells stay as they are), and each cell's count ends at
// what it started with, less the particles that left it, plus those that
// came. That holds when, for every visitable cell, the particles that could
// be in it at some point of the pass are fewer than the cap: those within a
// move's reach of it, on each axis, itself included.

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <limits>
#include <vector>

#include "simulator/simulator.h"

namespace {

// The largest magnitude of `values`, or -1 when one is not finite. Four
// maxima side by side: one chain of them waits on each step's latency, and
// the compiler may not reorder a floating-point maximum by itself.
double largest_magnitude(const double* values, Eigen::Index size) {
  constexpr int kLanes = 4;
  double largest[kLanes] = {0.0, 0.0, 0.0, 0.0};
  bool finite = true;
  Eigen::Index k = 0;
  for (; k + kLanes <= size; k += kLanes) {
    for (int lane = 0; lane < kLanes; ++lane) {
      const double magnitude = std::abs(values[k + lane]);
      finite &= magnitude <= std::numeric_limits<double>::max();  // false for NaN
      largest[lane] = std::max(largest[lane], magnitude);
    }
  }
  for (; k < size; ++k) {
    const double magnitude = std::abs(values[k]);
    finite &= magnitude <= std::numeric_limits<double>::max();
    largest[0] = std::max(largest[0], magnitude);
  }
  if (!finite) return -1.0;
  return std::max(std::max(largest[0], largest[1]), std::max(largest[2], largest[3]));
}

// How many cells a move can go along one axis, at most: the walk (gamma
// times a draw in [-2, 2)) and the drift at the largest current. A target's
// cell is its position truncated, so positions d apart lie in cells at most
// ceil(d) apart, and the sums and products that form a target round by far
// less than the margin. -1 when a move may go farther than the check looks.
int64_t reach_in_cells(double walk_scale, double step_length, double wind_term, double current_factor,
                       double largest_current) {
  if (largest_current < 0.0) return -1;
  const double reach = 2.0 * std::abs(walk_scale) +
                       std::abs(step_length) * (std::abs(wind_term) + std::abs(current_factor) * largest_current);
  constexpr double kMargin = 1e-6;
  // Each cell of reach costs the check two passes over the map.
  constexpr double kFarthest = 16.0;
  const double cells = std::ceil(reach * (1.0 + kMargin) + kMargin);
  if (!(cells <= kFarthest)) return -1;
  return static_cast<int64_t>(cells);
}

// Adds to out[i] the values in[i - reach] to in[i + reach] that lie in
// [0, size): one pass for each offset, which the compiler vectorises.
void add_window(const int32_t* in, int32_t* out, int64_t size, int64_t reach) {
  for (int64_t offset = -reach; offset <= reach; ++offset) {
    const int64_t from = std::max<int64_t>(0, -offset), to = std::min(size, size - offset);
    for (int64_t i = from; i < to; ++i) out[i] += in[i + offset];
  }
}

}  // namespace

bool SIMULATOR::every_target_has_room(const std::vector<StepHelper*>& helpers) {
  // The sums below fit in 32 bits while the counts add up to the particles.
  const Eigen::Index particles = contamination_position.cols();
  if (!counts_match_positions_ || max_contamination_value <= 0 || particles >= INT32_MAX) return false;
  const int64_t reach_x = reach_in_cells(gamma, dt, kw * wind_speed(0, 0), kc, largest_magnitude(v.data(), v.size()));
  const int64_t reach_y = reach_in_cells(gamma, dt, kw * wind_speed(1, 0), kc, largest_magnitude(u.data(), u.size()));
  if (reach_x < 0 || reach_y < 0) return false;

  // The counts summed along x within reach, then those sums along y, a row
  // of cells at a time: the particles within reach of each cell. Each thread
  // sums a band of rows along x; once all have, each sums its band's rows
  // along y from the neighbouring rows' sums, into a row of its own.
  const int64_t cols = map.cols, rows = map.rows;
  const size_t threads = helpers.size() + 1;
  count_sums_.assign(static_cast<size_t>(cols) * (static_cast<size_t>(rows) + threads), 0);
  int32_t* along_x = count_sums_.data();
  const int32_t* counts = density.data();
  const auto band = [rows, threads](size_t t, int64_t& from, int64_t& to) {
    from = rows * static_cast<int64_t>(t) / static_cast<int64_t>(threads);
    to = rows * static_cast<int64_t>(t + 1) / static_cast<int64_t>(threads);
  };
  on_every_thread(helpers, [&](size_t t) {
    int64_t from = 0, to = 0;
    band(t, from, to);
    for (int64_t y = from; y < to; ++y) add_window(counts + y * cols, along_x + y * cols, cols, reach_x);
  });
  const int32_t* values = map.values();
  const int32_t cap = max_contamination_value;
  std::vector<char> full_in_band(threads, 0);
  on_every_thread(helpers, [&](size_t t) {
    int64_t from = 0, to = 0;
    band(t, from, to);
    int32_t* within_reach = along_x + cols * (rows + static_cast<int64_t>(t));
    for (int64_t y = from; y < to; ++y) {
      std::fill(within_reach, within_reach + cols, 0);
      for (int64_t row = std::max<int64_t>(0, y - reach_y); row < std::min(rows, y + reach_y + 1); ++row) {
        const int32_t* sums = along_x + row * cols;
        for (int64_t x = 0; x < cols; ++x) within_reach[x] += sums[x];
      }
      const int32_t* row_values = values + y * cols;
      int32_t full = 0;
      for (int64_t x = 0; x < cols; ++x) {
        full |= static_cast<int32_t>(row_values[x] == 1) & static_cast<int32_t>(within_reach[x] >= cap);
      }
      if (full != 0) {
        full_in_band[t] = 1;
        return;
      }
    }
  });
  return std::none_of(full_in_band.begin(), full_in_band.end(), [](char full) { return full != 0; });
}
