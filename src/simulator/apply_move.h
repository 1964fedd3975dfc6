#pragma once

// The second half of a move, applied in particle order: defined here, inline,
// so that both movement passes compile it into their loops. The call, its
// spills and reloads cost about as much as the move's own bookkeeping.

#include <cstdint>

#include <Eigen/Core>

#include "simulator/particle_move.h"
#include "simulator/simulator.h"

inline bool SIMULATOR::apply_move(const ParticleMove& move, double px, double py, double* positions,
                                  Eigen::Index& kept, uint64_t words_behind) {
  if (move.tcx < 0) {
    apply_move_off_sea(move, px, py, positions, kept);
    return false;
  }
  const int32_t cap = max_contamination_value;
  const Eigen::Index width = map.cols;
  int32_t* counts = density.data();
  const Eigen::Index here_cell = move.cx + move.cy * width;
  const Eigen::Index target_cell = move.tcx + move.tcy * width;
  int32_t& here = counts[here_cell];
  const int32_t here_before = here;
  // A particle that stays in its cell, with room there once it has left it:
  // it leaves and enters the same cell, so its count and the free cells end
  // as they were, and nothing is written but its position.
  if (target_cell == here_cell && here_before > 0 && here_before <= cap) {
    positions[2 * kept] = move.tx;
    positions[2 * kept + 1] = move.ty;
    ++kept;
    return false;
  }
  if (--here < 0) {
    report_missing_particle_moving_in(px, py);
    here = 0;
  }
  // Free cells change only where a count crosses the cap; the cell's value is
  // read only then.
  if ((here < cap) != (here_before < cap)) {
    note_count_change(move.cx, move.cy, map.values()[here_cell] == 1, here_before, here, cap);
  }
  double tx = move.tx, ty = move.ty;
  int32_t tcx = move.tcx, tcy = move.tcy;
  Eigen::Index entered_cell = target_cell;
  bool searched = false;
  if (counts[target_cell] >= cap) {
    generator.discard(words_behind);
    move_to_free_cell(tx, ty, tcx, tcy);
    entered_cell = tcx + tcy * width;
    searched = true;
  }
  positions[2 * kept] = tx;
  positions[2 * kept + 1] = ty;
  // The cell entered is visitable: the target was, and so is any candidate.
  int32_t& there = counts[entered_cell];
  if ((there + 1 < cap) != (there < cap)) note_count_change(tcx, tcy, true, there, there + 1, cap);
  ++there;
  ++kept;
  return searched;
}
