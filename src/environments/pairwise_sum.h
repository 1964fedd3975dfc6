#pragma once

#include <cstddef>

// The sum of n doubles in the order NumPy's np.sum adds a contiguous float64
// array: eight running sums over blocks of up to 128 values, blocks halved
// at multiples of eight, and the result added to 0.0. The environments that
// run in Python sum their rewards with np.sum; a batch that must give their
// bits has to add in the same order, since floating-point addition is not
// associative.
inline double pairwise_block_sum(const double* values, std::ptrdiff_t n) {
  if (n < 8) {
    double sum = 0.0;
    for (std::ptrdiff_t i = 0; i < n; ++i) sum += values[i];
    return sum;
  }
  if (n <= 128) {
    double r[8];
    for (int j = 0; j < 8; ++j) r[j] = values[j];
    std::ptrdiff_t i = 8;
    for (; i < n - (n % 8); i += 8) {
      for (int j = 0; j < 8; ++j) r[j] += values[i + j];
    }
    double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
    for (; i < n; ++i) sum += values[i];
    return sum;
  }
  std::ptrdiff_t half = n / 2;
  half -= half % 8;
  return pairwise_block_sum(values, half) + pairwise_block_sum(values + half, n - half);
}

inline double numpy_sum(const double* values, std::ptrdiff_t n) { return 0.0 + pairwise_block_sum(values, n); }
