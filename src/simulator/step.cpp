#include <algorithm>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "simulator/apply_move.h"
#include "simulator/particle_move.h"
#include "simulator/simulator.h"

void SIMULATOR::step() {
  if (!initiated) throw std::runtime_error("Environment not initiated!");
  // Checked before anything moves: a refused step changes nothing.
  if (step_count == std::numeric_limits<int32_t>::max()) {
    throw std::runtime_error("the step count is at its largest, 2^31 - 1: no further step can be counted");
  }
  const bool two_threads =
      step_threads >= 2 && contamination_position.cols() >= two_thread_particles && !busy_machine_rests_.rest();
  if (!two_threads || !(move_particles_in_parts() || move_particles_on_two_threads())) move_particles();
  emit_particles();
  ++step_count;
}

void SIMULATOR::move_particles() {
  // Particles that leave the map are dropped by compacting in place: the
  // survivors keep their order and every particle is visited once, in index
  // order, without shifting the tail for each removal.
  Eigen::Index kept = 0;
  move_particles_from(MoveFrame(*this), 0, kept);
  contamination_position.truncate_columns(kept);
  note_drops();
}

void SIMULATOR::note_drops() {
  if (dropped_at_.empty()) return;
  pending_drops_.push_back(std::move(dropped_at_));
  dropped_at_.clear();
  if (pending_drops_.size() >= kMaxPendingPasses) settle_identity();
}

void SIMULATOR::settle_identity() const {
  for (const std::vector<Eigen::Index>& dropped_at : pending_drops_) {
    int64_t* ids = particle_ids_.data();
    int32_t* entries = entry_steps_.data();
    // Entries appended since that pass (emitted particles, and the survivors
    // of later passes) follow the pass's particles and move down with them.
    const Eigen::Index end = particle_ids_.cols();
    // Particle dropped_at[j] + j of the pass was the j-th dropped; the
    // entries between two drops move down by the drops before them.
    Eigen::Index write = dropped_at[0];
    for (size_t j = 0; j < dropped_at.size(); ++j) {
      const auto behind = static_cast<Eigen::Index>(j);
      const Eigen::Index from = dropped_at[j] + behind + 1;
      const Eigen::Index to = j + 1 < dropped_at.size() ? dropped_at[j + 1] + behind + 1 : end;
      std::copy(ids + from, ids + to, ids + write);
      std::copy(entries + from, entries + to, entries + write);
      write += to - from;
    }
    particle_ids_.truncate_columns(write);
    entry_steps_.truncate_columns(write);
  }
  pending_drops_.clear();
}

void SIMULATOR::append_identity(int32_t entry_step) {
  *particle_ids_.append_column() = next_particle_id_++;
  *entry_steps_.append_column() = entry_step;
}

void SIMULATOR::move_particles_from(const MoveFrame& frame, Eigen::Index first, Eigen::Index& kept) {
  uint64_t crossings = 0;
  if (tally_every_move_) {
    move_particles_tallying<true>(frame, first, kept, crossings);
  } else {
    move_particles_tallying<false>(frame, first, kept, crossings);
  }
  // Each move may cross twice (the cell left, the cell entered). Measured:
  // from about one crossing in eight moves, the branch's mispredictions cost
  // more than adding every change.
  const auto moves = static_cast<uint64_t>(contamination_position.cols() - first);
  tally_every_move_ = crossings * 8 > moves;
}

template <bool kEveryMove>
void SIMULATOR::move_particles_tallying(const MoveFrame& frame, Eigen::Index first, Eigen::Index& kept,
                                        uint64_t& crossings) {
  // Locals, not members: the compiler keeps them in registers across the
  // stores to the counts.
  const MoveFrame f = frame;
  Eigen::Index now_kept = kept;
  uint64_t now_crossings = 0;
  const Eigen::Index count = contamination_position.cols();
  double* positions = contamination_position.data();
  const int32_t* counts = density.data();
  for (Eigen::Index i = first; i < count; ++i) {
    if (i + f.prefetch_distance < count) prefetch_move_inputs(f, positions, i + f.prefetch_distance, counts);
    double draw_x, draw_y;
    draw_walk(generator, draw_x, draw_y);
    const double px = positions[2 * i];
    const double py = positions[2 * i + 1];
    apply_move<kEveryMove>(f, propose_move(f, px, py, draw_x, draw_y), px, py, positions, now_kept, now_crossings);
  }
  kept = now_kept;
  crossings = now_crossings;
}

void SIMULATOR::leave_map(int32_t cx, int32_t cy, double px, double py, Eigen::Index kept) {
  if (follow_particles) dropped_at_.push_back(kept);
  int32_t& here = density(cx, cy);
  const int32_t here_before = here;
  if (--here < 0) {
    std::cout << "something weird happened, erased particle where should be none, move out at " << step_count
              << Eigen::Vector2d(px, py) << std::endl;
  }
  note_count_change(cx, cy, map.visitable(cx, cy), here_before, here, max_contamination_value);
}

void SIMULATOR::report_missing_particle_moving_in(double px, double py) const {
  std::cout << "something weird happened, erased particle where should be none, move in at " << step_count << "  "
            << Eigen::Vector2d(px, py) << std::endl;
}

ParticleMove SIMULATOR::move_to_free_cell(double tx, double ty) {
  const Eigen::Vector2d moved = find_new_position(Eigen::Vector2d(tx, ty));
  ParticleMove entered{};
  entered.tx = moved.x();
  entered.ty = moved.y();
  cell_of(entered.tx, entered.ty, map, entered.tcx, entered.tcy);
  return entered;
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
      // Emitted by the step under way, afloat from the count it ends on.
      if (follow_particles) append_identity(step_count + 1);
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
