#include "simulator/simulator.h"

DoubleMatrix SIMULATOR::get_normalized_density(bool gaussian) const {
  const int32_t width = map.cols;
  const int32_t height = map.rows;
  // Before the first reset there are no counts yet: nothing has drifted. A
  // map without cells has no counts either, and its extents size nothing.
  if (density.size() == 0) return DoubleMatrix::Zero(width, height);
  if (gaussian) {
    // The smoothing writes every element, so the matrix starts uninitialised.
    DoubleMatrix result(width, height);
    smoothing_.smooth(map, density.data(), max_contamination_value, kernel, kernel_sum, result.data());
    return result;
  }
  const double cap = static_cast<double>(max_contamination_value);
  DoubleMatrix result = DoubleMatrix::Zero(width, height);
  for (const auto& [cx, cy] : map.visitable_cells) result(cx, cy) = static_cast<double>(density(cx, cy)) / cap;
  return result;
}
