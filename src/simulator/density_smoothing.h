#pragma once

#include <cstdint>
#include <vector>

#include "map/map.h"
#include "simulator/cpu_paths.h"

// The smoothed density readout: each visitable cell's weighted mean of
// (count x weight) / cap over its 5 x 5 neighbours that take part. A
// neighbour takes part when it lies two cells inside the low edges and the
// high x edge, one cell inside the high y edge, and is not a cell of value 0.
//
// The arithmetic per cell is the plain loop's, to the bit: the sum starts at
// +0.0 and adds the neighbours' terms in kernel order; the divisor starts at
// the kernel's sum and subtracts, in the same order, the weights of the
// neighbours that do not take part. What makes it fast is what does not depend
// on the counts (which neighbours take part, the divisors) being worked out
// once, and each term (count x weight) / cap being looked up by count (below
// 256) and distinct weight instead of computed 25 times per cell.
//
// Holds scratch space and what it worked out; one readout at a time.
class DensitySmoothing {
 public:
  // `path` must be one the processor supports; every path gives the same bits.
  explicit DensitySmoothing(CpuPath path = best_cpu_path()) : path_(path) {}

  // `counts` is cols x rows, x fastest; so is `result`, every element of
  // which is written: the level of each visitable cell, 0.0 elsewhere.
  void smooth(const MAP& map, const int32_t* counts, int32_t cap, const double (&kernel)[5][5], double kernel_sum,
              double* result);

 private:
  void prepare(const MAP& map, const double (&kernel)[5][5], double kernel_sum);
  void tabulate_terms(double cap);

  CpuPath path_;

  // The map and kernel that the rest was worked out for. A map never
  // changes, so it is known by its address and extents.
  const MAP* map_ = nullptr;
  int32_t width_ = -1, height_ = -1;
  double kernel_[5][5] = {};
  double kernel_sum_ = 0.0;
  // Participation of each cell, padded by two cells of zeros on every side:
  // cell (i, k) is at (i + 2) + (k + 2) * (width + 4).
  std::vector<uint8_t> takes_part_;
  // Divisor of each cell, x fastest; 1.0 where no neighbour takes part (the
  // sum is +0.0 there, so the level reads +0.0 as it must).
  std::vector<double> divisors_;
  // The kernel's distinct weights (by their bits), and which one each
  // kernel position holds.
  std::vector<double> weights_;
  int weight_of_[5][5] = {};

  // (count x weight) / cap for small counts, a column per distinct weight.
  double tabulated_cap_ = 0.0;
  bool tabulated_ = false;
  std::vector<double> term_table_;
  // Terms of the last five padded rows, one plane per distinct weight: row r
  // of plane j is at (j * 5 + r % 5) * (width + 4).
  std::vector<double> term_rows_;
  std::vector<int32_t> indices_;
  std::vector<double> row_sums_;
};
