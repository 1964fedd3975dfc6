#include "simulator/simulator.h"

DoubleMatrix SIMULATOR::get_normalized_density(bool gaussian) const {
  const int32_t width = map.cols;
  const int32_t height = map.rows;
  DoubleMatrix result = DoubleMatrix::Zero(width, height);
  // Before the first reset there are no counts yet: nothing has drifted.
  if (density.size() == 0) return result;
  const double cap = static_cast<double>(max_contamination_value);

  if (!gaussian) {
    for (const auto& [cx, cy] : map.visitable_cells) result(cx, cy) = static_cast<double>(density(cx, cy)) / cap;
    return result;
  }

  // Under a positive cap an empty neighbour adds exactly +0.0, which leaves the
  // sum as it is, so its division is skipped: most of a map is usually clean.
  const bool empty_adds_nothing = max_contamination_value > 0;
  const int32_t* counts = density.data();
  const Eigen::Index padded_width = width + 4;
  for (const auto& [cx, cy] : map.visitable_cells) {
    double sum = 0.0;
    double divisor = kernel_sum;
    bool any = false;
    for (int a = 0; a < 5; ++a) {
      const int32_t i = cx - 2 + a;
      // Neighbour (i, k) sits at (i + 2, k + 2) of the padded mask.
      const uint8_t* mask_column = smoothing_mask_.data() + (i + 2) + static_cast<Eigen::Index>(cy) * padded_width;
      for (int b = 0; b < 5; ++b) {
        const int32_t k = cy - 2 + b;
        const double w = kernel[a][b];
        if (mask_column[b * padded_width]) {
          const int32_t count = counts[i + static_cast<Eigen::Index>(k) * width];
          if (count != 0 || !empty_adds_nothing) sum += (static_cast<double>(count) * w) / cap;
          any = true;
        } else {
          divisor = divisor - w;
        }
      }
    }
    result(cx, cy) = any ? sum / divisor : 0.0;
  }
  return result;
}
