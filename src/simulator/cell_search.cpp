// The cell search: where a particle goes when the cell it is headed for is
// full. Candidates lie on rings of growing radius around the target; the first
// ring that holds a visitable cell below the cap wins, and one of its
// candidates is drawn.
//
// A ring's offsets are enumerated directly (a list per small radius, two
// intervals per line of the ring beyond), only where the ring meets the map,
// and the search ends at once when no cell anywhere has room. So a search
// costs what the cells it can reach cost, not the (2r + 1)^2 offsets of every
// ring's bounding square; the candidates, their order and the draw are those
// of the plain double loop over that square.
#include <algorithm>
#include <cmath>
#include <iostream>

#include "simulator/simulator.h"

void SIMULATOR::count_free_cells() {
  free_cells_ = 0;
  for (const auto& [cx, cy] : map.visitable_cells) free_cells_ += density(cx, cy) < max_contamination_value;
}

Eigen::Vector2d SIMULATOR::find_new_position(Eigen::Vector2d position) {
  const int32_t radius_limit = map.cols / 3 + map.rows / 3;
  const double px = position.x();
  const double py = position.y();
  // Without a free cell every ring would be searched in vain.
  for (int32_t r = 1; free_cells_ > 0 && r <= radius_limit; ++r) {
    // When the whole ring lies inside the map, no offset needs a bounds test.
    const bool ring_inside = px - r > -1.0 && px + r < static_cast<double>(map.cols) && py - r > -1.0 &&
                             py + r < static_cast<double>(map.rows);
    const size_t found = ring_inside && r <= kTabulatedRingRadius ? collect_tabulated_ring(r, px, py)
                                                                   : collect_clipped_ring(r, px, py);
    if (found > 0) {
      const RingOffset chosen = ring_hits_[draw_int(generator, 0, static_cast<int32_t>(found) - 1)];
      // The candidate keeps the position's fraction within its cell.
      return Eigen::Vector2d(chosen.dx + px, chosen.dy + py);
    }
  }
  std::cout << "looked for too long" << std::endl;
  return position;
}

size_t SIMULATOR::collect_tabulated_ring(int32_t r, double px, double py) {
  const std::vector<RingOffset>& ring = tabulated_ring(r);
  if (ring_hits_.size() < ring.size()) ring_hits_.resize(ring.size());
  const int32_t* counts = density.data();
  const int32_t* cell_values = map.values();
  const Eigen::Index width = map.cols;
  const int32_t cap = max_contamination_value;
  cell_search_work_ += ring.size();
  size_t found = 0;
  // Each offset is written and kept without a branch: whether a neighbour is
  // free is close to random, and mispredicted branches would dominate.
  for (const RingOffset offset : ring) {
    const auto cx = static_cast<int32_t>(offset.dx + px);
    const auto cy = static_cast<int32_t>(offset.dy + py);
    const Eigen::Index cell = cx + cy * width;
    ring_hits_[found] = offset;
    found += static_cast<size_t>((cell_values[cell] == 1) & (counts[cell] < cap));
  }
  return found;
}

size_t SIMULATOR::collect_clipped_ring(int64_t r, double px, double py) {
  // The offsets whose candidate can fall inside the map, with a margin of one:
  // cell_of decides each candidate exactly.
  const int64_t dx_from = std::max<int64_t>(-r, static_cast<int64_t>(std::floor(-1.0 - px)));
  const int64_t dx_to = std::min<int64_t>(r, static_cast<int64_t>(std::ceil(map.cols - px)));
  const int64_t dy_from = std::max<int64_t>(-r, static_cast<int64_t>(std::floor(-1.0 - py)));
  const int64_t dy_to = std::min<int64_t>(r, static_cast<int64_t>(std::ceil(map.rows - py)));
  ring_hits_.clear();
  if (dx_from > dx_to || dy_from > dy_to) return 0;

  const int32_t cap = max_contamination_value;
  auto consider = [&](int64_t dx, int64_t dy) {
    ++cell_search_work_;
    int32_t cx, cy;
    if (!cell_of(static_cast<double>(dx) + px, static_cast<double>(dy) + py, map, cx, cy)) return;
    if (map.visitable(cx, cy) && density(cx, cy) < cap) {
      ring_hits_.push_back({static_cast<int32_t>(dx), static_cast<int32_t>(dy)});
    }
  };
  // Visits the ring's offsets on the line `along` = `line` (the other axis
  // `across` runs over [from, to]), in ascending order of `across`.
  auto visit_line = [&](int64_t line, int64_t from, int64_t to, auto&& at) {
    ++cell_search_work_;
    const RingSpan span = ring_span(r, std::abs(line));
    if (span.lo > span.hi) return;
    for (int64_t b = std::max(-span.hi, from); b <= std::min(-std::max<int64_t>(span.lo, 1), to); ++b) at(line, b);
    for (int64_t b = std::max(span.lo, from); b <= std::min(span.hi, to); ++b) at(line, b);
  };

  // Walk the ring along the shorter side of the clipped box: a ring that
  // crosses a long thin map costs the map's width, not the ring's.
  if (dx_to - dx_from <= dy_to - dy_from) {
    for (int64_t dx = dx_from; dx <= dx_to; ++dx) visit_line(dx, dy_from, dy_to, consider);
  } else {
    for (int64_t dy = dy_from; dy <= dy_to; ++dy) {
      visit_line(dy, dx_from, dx_to, [&](int64_t line, int64_t b) { consider(b, line); });
    }
    // Back to the search's order, dx first, before an index is drawn.
    std::sort(ring_hits_.begin(), ring_hits_.end(), [](RingOffset a, RingOffset b) {
      return a.dx != b.dx ? a.dx < b.dx : a.dy < b.dy;
    });
  }
  return ring_hits_.size();
}
