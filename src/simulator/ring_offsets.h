#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// The rings of the cell search. Ring r holds the offsets (dx, dy) whose
// distance sqrt(dx^2 + dy^2), computed in double and truncated, equals r; the
// search lists a ring's offsets by dx ascending, then dy ascending, and draws
// one of its candidates by that index. Everything here reproduces that
// membership test bit for bit, but without visiting the (2r + 1)^2 offsets of
// the ring's bounding square.

struct RingOffset {
  int32_t dx;
  int32_t dy;
};

// The ring of offset (a, b): the truncated double square root of a^2 + b^2,
// exactly as the search computes it (for huge offsets the double rounding of
// a^2 + b^2 decides borderline cases, so no integer shortcut is used).
inline int64_t ring_of(int64_t a, int64_t b) {
  return static_cast<int64_t>(std::sqrt(static_cast<double>(a * a + b * b)));
}

// For 0 <= a <= r, the b in [0, r] with ring_of(a, b) == r form the interval
// [lo, hi] (empty when lo > hi): ring_of grows with b. The same holds with
// the roles of the two axes swapped, since ring_of is symmetric.
struct RingSpan {
  int64_t lo;
  int64_t hi;
};
RingSpan ring_span(int64_t r, int64_t a);

// Rings up to this radius are kept as flat offset lists: the common search
// ends within a few rings of a full cell, and a list is the cheapest to walk.
constexpr int32_t kTabulatedRingRadius = 32;

// The offsets of ring r (1 <= r <= kTabulatedRingRadius) in the search's
// order. Built once, on first use, and never changed.
const std::vector<RingOffset>& tabulated_ring(int32_t r);
