#include <iostream>
#include <stdexcept>

#include "simulator/simulator.h"

void SIMULATOR::step() {
  if (!initiated) throw std::runtime_error("Environment not initiated!");
  move_particles();
  emit_particles();
  ++step_count;
}

namespace {
constexpr Eigen::Index kPrefetchDistance = 8;
}  // namespace

void SIMULATOR::move_particles() {
  const double wind_x = wind_speed(0, 0);
  const double wind_y = wind_speed(1, 0);
  const Eigen::Index height = map.rows;
  const Eigen::Index width = map.cols;
  const Eigen::Index count = contamination_position.cols();
  double* positions = contamination_position.data();
  int32_t* counts = density.data();
  const int32_t* cell_values = map.values();
  const double* current_x = v.data();
  const double* current_y = u.data();
  // Locals, so the compiler can keep them in registers across the draws.
  const double walk_scale = gamma, wind_factor = kw, current_factor = kc, step_length = dt;
  const int32_t cap = max_contamination_value;

  // Particles that leave the map are dropped by compacting in place: the
  // survivors keep their order and every particle is visited once, in index
  // order, without shifting the tail for each removal.
  Eigen::Index kept = 0;
  for (Eigen::Index i = 0; i < count; ++i) {
    // Particles lie in no spatial order, so their cells' counts and currents
    // are scattered loads: ask for a later particle's early.
    if (i + kPrefetchDistance < count) {
      const auto ahead_x = static_cast<int32_t>(positions[2 * (i + kPrefetchDistance)]);
      const auto ahead_y = static_cast<int32_t>(positions[2 * (i + kPrefetchDistance) + 1]);
      __builtin_prefetch(counts + ahead_x + ahead_y * width);
      __builtin_prefetch(cell_values + ahead_x + ahead_y * width);
      __builtin_prefetch(current_x + ahead_y + ahead_x * height);
      __builtin_prefetch(current_y + ahead_y + ahead_x * height);
    }
    const double walk_x = walk_scale * draw_real(generator, -2.0, 2.0);
    const double walk_y = walk_scale * draw_real(generator, -2.0, 2.0);
    const double px = positions[2 * i];
    const double py = positions[2 * i + 1];
    const auto cx = static_cast<int32_t>(px);
    const auto cy = static_cast<int32_t>(py);
    int32_t& here = counts[cx + cy * width];

    const Eigen::Index current_cell = cy + cx * height;
    double sx = wind_factor * wind_x + current_factor * current_x[current_cell];
    double sy = wind_factor * wind_y + current_factor * current_y[current_cell];
    sx = sx * step_length;
    sy = sy * step_length;
    sx = sx + walk_x;
    sy = sy + walk_y;
    double tx = sx + px;
    double ty = sy + py;

    int32_t tcx, tcy;
    const int32_t here_before = here;
    const bool here_visitable = cell_values[cx + cy * width] == 1;
    if (!cell_of(tx, ty, map, tcx, tcy)) {
      if (--here < 0) {
        std::cout << "something weird happened, erased particle where should be none, move out at " << step_count
                  << Eigen::Vector2d(px, py) << std::endl;
      }
      note_count_change(cx, cy, here_visitable, here_before, here, cap);
      continue;
    }
    if (!map.visitable(tcx, tcy)) {
      positions[2 * kept] = px;
      positions[2 * kept + 1] = py;
      ++kept;
      continue;
    }
    if (--here < 0) {
      std::cout << "something weird happened, erased particle where should be none, move in at " << step_count << "  "
                << Eigen::Vector2d(px, py) << std::endl;
      here = 0;
    }
    note_count_change(cx, cy, here_visitable, here_before, here, cap);
    if (counts[tcx + tcy * width] >= cap) {
      const Eigen::Vector2d moved = find_new_position(Eigen::Vector2d(tx, ty));
      tx = moved.x();
      ty = moved.y();
      cell_of(tx, ty, map, tcx, tcy);
    }
    positions[2 * kept] = tx;
    positions[2 * kept + 1] = ty;
    // The cell entered is visitable: the target was, and so is any candidate.
    int32_t& there = counts[tcx + tcy * width];
    note_count_change(tcx, tcy, true, there, there + 1, cap);
    ++there;
    ++kept;
  }
  contamination_position.truncate_columns(kept);
}

void SIMULATOR::emit_particles() {
  for (Eigen::Index s = 0; s < source_points.cols(); ++s) {
    if (source_fuel <= 0) continue;
    const int32_t source_x = source_points(0, s);
    const int32_t source_y = source_points(1, s);
    emission_accumulator = static_cast<float>(static_cast<double>(emission_accumulator) + flow);
    while (static_cast<double>(emission_accumulator) * dt > 1.0 && source_fuel > 0) {
      const double offset_x = gamma * draw_real(generator, -2.0, 2.0);
      const double offset_y = gamma * draw_real(generator, -2.0, 2.0);
      double qx = source_x + offset_x;
      double qy = source_y + offset_y;
      int32_t cx, cy;
      if (!cell_of(qx, qy, map, cx, cy)) {
        std::cout << "something really bad happened with simulator, particle spawned outside map" << std::endl;
        const float owed = emission_accumulator;
        emission_accumulator = emission_accumulator - 1.0f;
        // A spawn outside uses no fuel, so it brings the loop nearer its end
        // only by lowering the accumulator while dt > 0. Where subtracting 1
        // changes nothing (from 2^24 on, single precision absorbs some of the
        // subtractions; infinity absorbs them all) or moves the accumulator
        // away from the threshold (dt < 0), the loop could run forever: the
        // source stops emitting for this step instead, after this attempt's
        // line and subtraction. A run whose spawns outside all lower the
        // accumulator (dt > 0 and less than 2^24 owed, every ordinary run)
        // never meets the rule.
        if (!(dt > 0.0 && emission_accumulator < owed)) break;
        continue;
      }
      if (map.value(cx, cy) == 0) {
        qx = source_x;
        qy = source_y;
        cx = source_x;
        cy = source_y;
      }
      double* particle = contamination_position.append_column();
      if (density(cx, cy) >= max_contamination_value) {
        const Eigen::Vector2d moved = find_new_position(Eigen::Vector2d(qx, qy));
        qx = moved.x();
        qy = moved.y();
        cell_of(qx, qy, map, cx, cy);
      }
      particle[0] = qx;
      particle[1] = qy;
      const int32_t count = density(cx, cy);
      note_count_change(cx, cy, map.visitable(cx, cy), count, count + 1, max_contamination_value);
      density(cx, cy) += 1;
      --source_fuel;
      emission_accumulator = emission_accumulator - 1.0f;
    }
  }
}
