// Particles put into and taken out of a run under way, without a reset: what
// a spill released over time, or oil stranded on the coast, needs.
#include <algorithm>
#include <stdexcept>
#include <vector>

#include "simulator/refusal.h"
#include "simulator/simulator.h"

void SIMULATOR::add_particles(const DoubleMatrix& positions) {
  if (!initiated) throw std::runtime_error("Environment not initiated!");
  if (positions.size() == 0) return;
  if (positions.rows() != 2) {
    refuse("bad added particle positions shape %dx%d when it should be 2xK", static_cast<int>(positions.cols()),
           static_cast<int>(positions.rows()));
  }
  for (Eigen::Index j = 0; j < positions.cols(); ++j) {
    int32_t cx = 0, cy = 0;
    if (!position_on_map(positions(0, j), positions(1, j)) || !cell_of(positions(0, j), positions(1, j), map, cx, cy)) {
      refuse("bad added particle position %g,%g of particle %d is outside the map", positions(0, j), positions(1, j),
             static_cast<int>(j));
    }
    if (!map.visitable(cx, cy)) {
      refuse("bad added particle position %g,%g of particle %d is not visitable", positions(0, j), positions(1, j),
             static_cast<int>(j));
    }
  }
  if (follow_particles) check_ids_to_issue(positions.cols());
  for (Eigen::Index j = 0; j < positions.cols(); ++j) {
    const double px = positions(0, j);
    const double py = positions(1, j);
    double* particle = contamination_position.append_column();
    particle[0] = px;
    particle[1] = py;
    // Afloat from the step count it is put in at, as a reset's particles are from 0.
    if (follow_particles) append_identity(step_count);
    int32_t cx, cy;
    cell_of(px, py, map, cx, cy);
    const int32_t count = density(cx, cy);
    note_count_change(cx, cy, true, count, count + 1, max_contamination_value);
    density(cx, cy) = count + 1;
  }
}

void SIMULATOR::remove_particles(const IdVector& ids) {
  if (!initiated) throw std::runtime_error("Environment not initiated!");
  if (ids.size() == 0) return;
  if (!follow_particles) throw std::runtime_error("particles are not followed, so none can be removed by id");
  std::vector<int64_t> sorted(ids.data(), ids.data() + ids.size());
  std::sort(sorted.begin(), sorted.end());
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice != sorted.end()) refuse("bad particle id %lld: given twice", static_cast<long long>(*twice));
  settle_identity();
  const std::vector<Eigen::Index> columns = columns_of_ids(sorted);

  // One pass from the first removed particle on, the others moving down in
  // order over the gaps, their identity with them.
  double* positions = contamination_position.data();
  int64_t* id_of = particle_ids_.data();
  int32_t* entry_of = entry_steps_.data();
  const Eigen::Index count = contamination_position.cols();
  Eigen::Index write = columns.front();
  size_t next_removed = 0;
  for (Eigen::Index j = columns.front(); j < count; ++j) {
    if (next_removed < columns.size() && columns[next_removed] == j) {
      ++next_removed;
      int32_t cx, cy;
      cell_of(positions[2 * j], positions[2 * j + 1], map, cx, cy);
      const int32_t before = density(cx, cy);
      note_count_change(cx, cy, map.visitable(cx, cy), before, before - 1, max_contamination_value);
      density(cx, cy) = before - 1;
      continue;
    }
    positions[2 * write] = positions[2 * j];
    positions[2 * write + 1] = positions[2 * j + 1];
    id_of[write] = id_of[j];
    entry_of[write] = entry_of[j];
    ++write;
  }
  contamination_position.truncate_columns(write);
  particle_ids_.truncate_columns(write);
  entry_steps_.truncate_columns(write);
}

std::vector<Eigen::Index> SIMULATOR::columns_of_ids(const std::vector<int64_t>& sorted_ids) const {
  const int64_t* first = particle_ids_.data();
  const int64_t* last = first + particle_ids_.cols();
  std::vector<Eigen::Index> columns;
  columns.reserve(sorted_ids.size());
  if (ids_ascending_) {
    for (const int64_t id : sorted_ids) {
      const int64_t* at = std::lower_bound(first, last, id);
      if (at == last || *at != id) refuse("bad particle id %lld: no particle afloat has it", static_cast<long long>(id));
      columns.push_back(at - first);
    }
    return columns;
  }
  std::vector<int64_t> found;
  for (const int64_t* at = first; at != last; ++at) {
    if (std::binary_search(sorted_ids.begin(), sorted_ids.end(), *at)) {
      columns.push_back(at - first);
      found.push_back(*at);
    }
  }
  if (found.size() != sorted_ids.size()) {
    std::sort(found.begin(), found.end());
    const auto missing = std::mismatch(found.begin(), found.end(), sorted_ids.begin());
    refuse("bad particle id %lld: no particle afloat has it", static_cast<long long>(*missing.second));
  }
  return columns;
}
