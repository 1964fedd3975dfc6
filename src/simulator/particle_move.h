#pragma once

#include <cstdint>

#include <Eigen/Core>

#include "simulator/cpu_paths.h"
#include "simulator/random_draws.h"
#include "simulator/simulator.h"

// Where one particle's walk and drift take it, worked out from its position
// and its two walk draws alone, before any count is looked at: this part of a
// move depends on nothing another particle does, so it can be computed ahead
// and on another thread.
struct ParticleMove {
  double tx, ty;     // the target position
  int32_t cx, cy;    // the particle's cell
  int32_t tcx, tcy;  // the target's cell, or tcx = kLeavesMap or kOntoLand
  static constexpr int32_t kLeavesMap = -1;
  static constexpr int32_t kOntoLand = -2;
};

// Particles lie in no spatial order, so the cell values, currents and counts
// a move reads are scattered loads: each pass asks for those of the particle
// this many places ahead. While the map's values, currents and counts (24
// bytes a cell) fit in a core's own cache, 8 places are enough; beyond, the
// loads come from the shared cache or from memory and take longer, and 24
// places ahead measured 23 % faster at 10^7 particles on 1024 x 1024 cells
// (on 256 x 256 cells, whose arrays stay in a core's cache, 8 places measured
// as fast or faster).
constexpr Eigen::Index kNearPrefetchDistance = 8;
constexpr Eigen::Index kFarPrefetchDistance = 24;
constexpr Eigen::Index kCellsInCoreCache = (1 << 21) / 24;
inline Eigen::Index prefetch_distance_for(Eigen::Index cells) {
  return cells <= kCellsInCoreCache ? kNearPrefetchDistance : kFarPrefetchDistance;
}

// What a move reads that no move changes: the map, the currents, the wind
// and the parameters, taken into locals once per step. A plain value, so a
// pass can keep its own copy in registers: stores to the counts might
// otherwise change the simulator's members for all the compiler knows.
struct MoveFrame {
  explicit MoveFrame(const SIMULATOR& s)
      : cell_values(s.map.values()),
        current_x(s.v.data()),
        current_y(s.u.data()),
        width(s.map.cols),
        height(s.map.rows),
        cols(static_cast<double>(s.map.cols)),
        rows(static_cast<double>(s.map.rows)),
        cap(s.max_contamination_value),
        wind_x(s.wind_speed(0, 0)),
        wind_y(s.wind_speed(1, 0)),
        walk_scale(s.gamma),
        wind_factor(s.kw),
        current_factor(s.kc),
        step_length(s.dt),
        prefetch_distance(prefetch_distance_for(s.map.cols * static_cast<Eigen::Index>(s.map.rows))) {}

  const int32_t* cell_values;
  const double* current_x;
  const double* current_y;
  Eigen::Index width, height;
  double cols, rows;  // width and height, for the bounds test
  int32_t cap;
  double wind_x, wind_y, walk_scale, wind_factor, current_factor, step_length;
  Eigen::Index prefetch_distance;
};

// The move of the particle at (px, py) with walk draws `draw_x`, `draw_y`
// (each in [-2, 2), before scaling by gamma).
inline ParticleMove propose_move(const MoveFrame& f, double px, double py, double draw_x, double draw_y) {
  const double walk_x = f.walk_scale * draw_x;
  const double walk_y = f.walk_scale * draw_y;
  ParticleMove m;
  m.cx = static_cast<int32_t>(px);
  m.cy = static_cast<int32_t>(py);
  const Eigen::Index current_cell = m.cy + m.cx * f.height;
  double sx = f.wind_factor * f.wind_x + f.current_factor * f.current_x[current_cell];
  double sy = f.wind_factor * f.wind_y + f.current_factor * f.current_y[current_cell];
  sx = sx * f.step_length;
  sy = sy * f.step_length;
  sx = sx + walk_x;
  sy = sy + walk_y;
  m.tx = sx + px;
  m.ty = sy + py;
  if (!cell_within(m.tx, m.ty, f.cols, f.rows, m.tcx, m.tcy)) {
    m.tcx = ParticleMove::kLeavesMap;
  } else if (f.cell_values[m.tcx + m.tcy * f.width] != 1) {
    m.tcx = ParticleMove::kOntoLand;
  }
  return m;
}


// Asks early for what the move of the particle at positions[2 * ahead] will
// read: its cell's value and currents, and its count in `counts` unless that
// is null. Always inlined: a pass's loop keeps its state in registers.
PELAGRIN_ALWAYS_INLINE void prefetch_move_inputs(const MoveFrame& f, const double* positions, Eigen::Index ahead,
                                                 const int32_t* counts) {
  const auto ahead_x = static_cast<int32_t>(positions[2 * ahead]);
  const auto ahead_y = static_cast<int32_t>(positions[2 * ahead + 1]);
  if (counts != nullptr) __builtin_prefetch(counts + ahead_x + ahead_y * f.width);
  __builtin_prefetch(f.cell_values + ahead_x + ahead_y * f.width);
  __builtin_prefetch(f.current_x + ahead_y + ahead_x * f.height);
  __builtin_prefetch(f.current_y + ahead_y + ahead_x * f.height);
}

// The next particle's two walk draws, each in [-2, 2), from its four words.
PELAGRIN_ALWAYS_INLINE void draw_walk(Generator& words, double& draw_x, double& draw_y) {
  uint64_t word_pairs[2];
  words.next_four(word_pairs);
  draw_x = real_from_word_pair(word_pairs[0], -2.0, 2.0);
  draw_y = real_from_word_pair(word_pairs[1], -2.0, 2.0);
}
