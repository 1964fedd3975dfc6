#include "simulator/ring_offsets.h"

#include <algorithm>
#include <cmath>

namespace {

// floor(sqrt(n)) in integers, for 0 <= n < 2^62.
int64_t floor_sqrt(int64_t n) {
  auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(n)));
  while (root > 0 && root * root > n) --root;
  while ((root + 1) * (root + 1) <= n) ++root;
  return root;
}

std::vector<std::vector<RingOffset>> build_tabulated_rings() {
  std::vector<std::vector<RingOffset>> rings(kTabulatedRingRadius + 1);
  for (int32_t r = 1; r <= kTabulatedRingRadius; ++r) {
    for (int32_t dx = -r; dx <= r; ++dx) {
      const RingSpan span = ring_span(r, std::abs(dx));
      if (span.lo > span.hi) continue;
      // dy ascending: the negative side, then the positive one (0 only once).
      for (int64_t b = span.hi; b >= std::max<int64_t>(span.lo, 1); --b) {
        rings[r].push_back({dx, static_cast<int32_t>(-b)});
      }
      for (int64_t b = span.lo; b <= span.hi; ++b) rings[r].push_back({dx, static_cast<int32_t>(b)});
    }
  }
  return rings;
}

}  // namespace

RingSpan ring_span(int64_t r, int64_t a) {
  // Integer guesses from r^2 <= a^2 + b^2 < (r + 1)^2, then corrected with the
  // double test itself, which can differ from exact arithmetic by a step
  // where a^2 + b^2 exceeds 2^53.
  int64_t lo = a >= r ? 0 : floor_sqrt(r * r - a * a - 1) + 1;
  while (lo > 0 && ring_of(a, lo - 1) >= r) --lo;
  while (lo <= r && ring_of(a, lo) < r) ++lo;
  int64_t hi = std::min(r, floor_sqrt((r + 1) * (r + 1) - 1 - a * a));
  while (hi < r && ring_of(a, hi + 1) <= r) ++hi;
  while (hi >= 0 && ring_of(a, hi) > r) --hi;
  return {lo, hi};
}

const std::vector<RingOffset>& tabulated_ring(int32_t r) {
  static const std::vector<std::vector<RingOffset>> rings = build_tabulated_rings();
  return rings[r];
}
