#pragma once

// The second half of a move, applied in particle order: defined here, inline,
// so that both movement passes compile it into their loops. The call, its
// spills and reloads cost about as much as the move's own bookkeeping.

#include <cstdint>

#include <Eigen/Core>

#include "simulator/particle_move.h"
#include "simulator/simulator.h"

// `position()` gives the particle's position before the move; it is asked for
// only when the count is found empty, so a caller whose position lies
// elsewhere (the two-thread pass) reads it only then.
template <bool kEveryMove, typename Position>
inline void SIMULATOR::leave_cell(const MoveFrame& f, int32_t cx, int32_t cy, Position&& position,
                                  uint64_t& crossings) {
  const int32_t cap = f.cap;
  const Eigen::Index here_cell = cx + cy * f.width;
  int32_t& here = density.data()[here_cell];
  const int32_t here_before = here;
  if (--here < 0) {
    const Eigen::Vector2d p = position();
    report_missing_particle_moving_in(p.x(), p.y());
    here = 0;
  }
  const bool left_crossing = (here < cap) != (here_before < cap);
  if (kEveryMove) {
    crossings += left_crossing;
    add_free_cell_change(cx, cy, free_cell_change(f.cell_values[here_cell] == 1, here_before, here, cap));
  } else if (left_crossing) {
    // The cell's value is read only here.
    ++crossings;
    note_count_change(cx, cy, f.cell_values[here_cell] == 1, here_before, here, cap);
  }
}

// The cell entered is visitable: a target is, and so is any candidate.
template <bool kEveryMove>
inline void SIMULATOR::enter_cell(const MoveFrame& f, int32_t tcx, int32_t tcy, uint64_t& crossings) {
  const int32_t cap = f.cap;
  int32_t& there = density.data()[tcx + tcy * f.width];
  const bool entered_crossing = (there + 1 < cap) != (there < cap);
  if (kEveryMove) {
    crossings += entered_crossing;
    add_free_cell_change(tcx, tcy, free_cell_change(true, there, there + 1, cap));
  } else if (entered_crossing) {
    ++crossings;
    note_count_change(tcx, tcy, true, there, there + 1, cap);
  }
  ++there;
}

template <bool kEveryMove>
inline void SIMULATOR::apply_move(const MoveFrame& f, const ParticleMove& move, double px, double py,
                                  double* positions, Eigen::Index& kept, uint64_t& crossings) {
  if (move.tcx == ParticleMove::kOntoLand) {
    positions[2 * kept] = px;
    positions[2 * kept + 1] = py;
    ++kept;
    return;
  }
  if (move.tcx == ParticleMove::kLeavesMap) {
    leave_map(move.cx, move.cy, px, py, kept);
    return;
  }
  leave_cell<kEveryMove>(f, move.cx, move.cy, [=] { return Eigen::Vector2d(px, py); }, crossings);
  ParticleMove entered = move;
  if (density.data()[move.tcx + move.tcy * f.width] >= f.cap) entered = move_to_free_cell(move.tx, move.ty);
  positions[2 * kept] = entered.tx;
  positions[2 * kept + 1] = entered.ty;
  enter_cell<kEveryMove>(f, entered.tcx, entered.tcy, crossings);
  ++kept;
}
