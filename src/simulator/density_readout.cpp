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

  // Neighbours outside this band, or on cells of value 0, do not take part;
  // their weight leaves the divisor, so the result is a weighted mean over the
  // neighbours that do. The band is narrower at the high x edge than at the
  // high y edge.
  for (const auto& [cx, cy] : map.visitable_cells) {
    double sum = 0.0;
    double divisor = kernel_sum;
    bool any = false;
    for (int a = 0; a < 5; ++a) {
      const int32_t i = cx - 2 + a;
      for (int b = 0; b < 5; ++b) {
        const int32_t k = cy - 2 + b;
        const double w = kernel[a][b];
        if (i >= 2 && i <= width - 3 && k >= 2 && k <= height - 2 && map.value(i, k) != 0) {
          sum += (static_cast<double>(density(i, k)) * w) / cap;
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
