#include "simulator/density_smoothing.h"

#include <algorithm>
#include <cstring>

#include "simulator/cpu_paths.h"

namespace {

// Counts from 0 to this - 1 have their terms tabulated: a cell over the cap
// by hundreds, or a negative count, is divided out instead.
constexpr int32_t kTabulated = 256;
// Each weight's column of the table: the tabulated counts, then +0.0 for a
// neighbour that does not take part, then a slot marking a count to divide.
constexpr int32_t kNotTakingPart = kTabulated;
constexpr int32_t kToDivide = kTabulated + 1;
constexpr int32_t kTableColumn = kTabulated + 2;
constexpr int kTaps = 25;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Terms of one padded row of neighbours, one plane per distinct weight.
struct TermRow {
  const int32_t* counts;      // the map row's counts, or null for a padding row
  const uint8_t* takes_part;  // the padded row's participation
  const double* table;        // weight j's column at j * kTableColumn
  const double* weights;
  size_t distinct;
  double cap;
  int64_t width;
  int32_t* indices;  // scratch of width + 4
  double* terms;      // plane j at j * plane_stride
  int64_t plane_stride;
};

PELAGRIN_ALWAYS_INLINE void look_up(const double* __restrict column, const int32_t* __restrict indices,
                                    int64_t count, double* __restrict values) {
  for (int64_t i = 0; i < count; ++i) values[i] = column[indices[i]];
}

PELAGRIN_ALWAYS_INLINE void fill_terms(const TermRow& row) {
  const int64_t width = row.width, padded_width = width + 4;
  int32_t* __restrict indices = row.indices;
  uint32_t to_divide = 0;
  std::fill_n(indices, padded_width, kNotTakingPart);
  if (row.counts != nullptr) {
    const int32_t* __restrict counts = row.counts;
    const uint8_t* __restrict takes_part = row.takes_part + 2;
    for (int64_t x = 0; x < width; ++x) {
      const bool tabulated = counts[x] >= 0 && counts[x] < kTabulated;
      const int32_t index = tabulated ? counts[x] : kToDivide;
      indices[x + 2] = takes_part[x] ? index : kNotTakingPart;
      to_divide += takes_part[x] & !tabulated;
    }
  }
  for (size_t j = 0; j < row.distinct; ++j) {
    look_up(row.table + j * kTableColumn, indices, padded_width, row.terms + j * row.plane_stride);
  }
  for (int64_t i = 0; to_divide > 0 && i < padded_width; ++i) {
    if (indices[i] != kToDivide) continue;
    const double count = static_cast<double>(row.counts[i - 2]);
    for (size_t j = 0; j < row.distinct; ++j) row.terms[i + j * row.plane_stride] = (count * row.weights[j]) / row.cap;
    --to_divide;
  }
}

// One row of levels: for each cell the sum over the 25 kernel positions n of
// taps[n][x], added in kernel order from +0.0, over the cell's divisor;
// 0.0 on cells that are not visitable.
struct LevelRow {
  const double* taps[kTaps];
  const double* divisors;
  const int32_t* cells;
  int64_t width;
  double* sums;  // scratch of width
  double* levels;
};

// Adds five taps to each running sum, in order. Five named pointers per pass
// rather than one array of 25, so the compiler sees the loads and vectorises.
PELAGRIN_ALWAYS_INLINE void add_taps(const double* __restrict t0, const double* __restrict t1,
                                     const double* __restrict t2, const double* __restrict t3,
                                     const double* __restrict t4, int64_t width, double* __restrict sums) {
  for (int64_t x = 0; x < width; ++x) sums[x] = ((((sums[x] + t0[x]) + t1[x]) + t2[x]) + t3[x]) + t4[x];
}

PELAGRIN_ALWAYS_INLINE void fill_levels(const LevelRow& row) {
  // Locals, so no store can be taken to change them.
  const int64_t width = row.width;
  double* __restrict sums = row.sums;
  std::fill_n(sums, width, 0.0);
  for (int n = 0; n < kTaps; n += 5) {
    add_taps(row.taps[n], row.taps[n + 1], row.taps[n + 2], row.taps[n + 3], row.taps[n + 4], width, sums);
  }
  // The division is done for every cell and kept, by a bit mask, on the
  // visitable ones: written so, the loop vectorises on every path.
  const double* __restrict divisors = row.divisors;
  const int32_t* __restrict cells = row.cells;
  double* __restrict levels = row.levels;
  for (int64_t x = 0; x < width; ++x) {
    const double level = sums[x] / divisors[x];
    const int64_t keep = -static_cast<int64_t>(cells[x] == 1);
    uint64_t bits;
    std::memcpy(&bits, &level, sizeof bits);
    bits &= static_cast<uint64_t>(keep);
    std::memcpy(&levels[x], &bits, sizeof bits);
  }
}

PELAGRIN_CPU_PATH_VARIANTS(fill_terms, (const TermRow& row), (row))
PELAGRIN_CPU_PATH_VARIANTS(fill_levels, (const LevelRow& row), (row))

}  // namespace

void DensitySmoothing::prepare(const MAP& map, const double (&kernel)[5][5], double kernel_sum) {
  bool same = map_ == &map && width_ == map.cols && height_ == map.rows && same_bits(kernel_sum_, kernel_sum);
  for (int a = 0; a < 5 && same; ++a) {
    for (int b = 0; b < 5; ++b) same = same && same_bits(kernel_[a][b], kernel[a][b]);
  }
  if (same) return;

  map_ = &map;
  width_ = map.cols;
  height_ = map.rows;
  std::memcpy(kernel_, kernel, sizeof kernel_);
  kernel_sum_ = kernel_sum;
  tabulated_ = false;

  const int64_t width = width_, height = height_, padded_width = width + 4;
  takes_part_.assign(static_cast<size_t>(padded_width * (height + 4)), 0);
  for (int64_t k = 2; k <= height - 2; ++k) {
    for (int64_t i = 2; i <= width - 3; ++i) {
      takes_part_[(i + 2) + (k + 2) * padded_width] = map.value(static_cast<int32_t>(i), static_cast<int32_t>(k)) != 0;
    }
  }

  divisors_.assign(static_cast<size_t>(width * height), 1.0);
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      double divisor = kernel_sum;
      bool any = false;
      for (int a = 0; a < 5; ++a) {
        for (int b = 0; b < 5; ++b) {
          // Neighbour (x - 2 + a, y - 2 + b) is at (x + a, y + b) in the padded grid.
          if (takes_part_[(x + a) + (y + b) * padded_width]) {
            any = true;
          } else {
            divisor = divisor - kernel[a][b];
          }
        }
      }
      if (any) divisors_[x + y * width] = divisor;
    }
  }

  weights_.clear();
  for (int a = 0; a < 5; ++a) {
    for (int b = 0; b < 5; ++b) {
      const double w = kernel[a][b];
      auto known = std::find_if(weights_.begin(), weights_.end(), [w](double v) { return same_bits(v, w); });
      if (known == weights_.end()) known = weights_.insert(weights_.end(), w);
      weight_of_[a][b] = static_cast<int>(known - weights_.begin());
    }
  }
  term_rows_.assign(weights_.size() * 5 * static_cast<size_t>(padded_width), 0.0);
  indices_.assign(static_cast<size_t>(padded_width), 0);
  row_sums_.assign(static_cast<size_t>(width), 0.0);
}

void DensitySmoothing::tabulate_terms(double cap) {
  if (tabulated_ && same_bits(tabulated_cap_, cap)) return;
  term_table_.assign(weights_.size() * kTableColumn, 0.0);
  for (size_t j = 0; j < weights_.size(); ++j) {
    for (int32_t count = 0; count < kTabulated; ++count) {
      term_table_[j * kTableColumn + count] = (static_cast<double>(count) * weights_[j]) / cap;
    }
  }
  tabulated_cap_ = cap;
  tabulated_ = true;
}

void DensitySmoothing::smooth(const MAP& map, const int32_t* counts, int32_t cap, const double (&kernel)[5][5],
                              double kernel_sum, double* result) {
  // A map without cells has nothing to smooth, and nothing is sized from its extents.
  if (map.rows <= 0 || map.cols <= 0) return;
  prepare(map, kernel, kernel_sum);
  const double divide_by = static_cast<double>(cap);
  tabulate_terms(divide_by);
  const auto fill_terms = for_cpu_path(path_, fill_terms_baseline, fill_terms_avx2, fill_terms_avx512);
  const auto fill_levels = for_cpu_path(path_, fill_levels_baseline, fill_levels_avx2, fill_levels_avx512);
  const int64_t width = map.cols, height = map.rows, padded_width = width + 4;
  const int64_t plane_stride = 5 * padded_width;

  TermRow terms{nullptr, nullptr, term_table_.data(), weights_.data(), weights_.size(), divide_by, width,
                indices_.data(), nullptr, plane_stride};
  const auto fill_padded_row = [&](int64_t padded_row) {
    const int64_t k = padded_row - 2;
    terms.counts = k >= 0 && k < height ? counts + k * width : nullptr;
    terms.takes_part = takes_part_.data() + padded_row * padded_width;
    terms.terms = term_rows_.data() + (padded_row % 5) * padded_width;
    fill_terms(terms);
  };
  for (int64_t r = 0; r < 4; ++r) fill_padded_row(r);

  LevelRow levels{};
  levels.width = width;
  levels.sums = row_sums_.data();
  for (int64_t y = 0; y < height; ++y) {
    fill_padded_row(y + 4);
    // Tap (a, b) of cell x is neighbour (x - 2 + a, y - 2 + b): padded column
    // x + a of padded row y + b, in the plane of its weight.
    for (int a = 0; a < 5; ++a) {
      for (int b = 0; b < 5; ++b) {
        levels.taps[a * 5 + b] = term_rows_.data() + weight_of_[a][b] * plane_stride + ((y + b) % 5) * padded_width + a;
      }
    }
    levels.divisors = divisors_.data() + y * width;
    levels.cells = map.values() + y * width;
    levels.levels = result + y * width;
    fill_levels(levels);
  }
}
