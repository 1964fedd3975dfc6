#include <algorithm>
#include <cmath>
#include <limits>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "simulator/id_summary.h"
#include "simulator/refusal.h"
#include "simulator/simulator.h"

namespace {

constexpr double kPi = 3.141592653589793;

int as_int(Eigen::Index value) { return static_cast<int>(value); }

}  // namespace

void SIMULATOR::reset(int32_t _seed, IntMatrix _source_points_pos, DoubleMatrix _v, DoubleMatrix _u,
                      DoubleVector _wind_speed, DoubleMatrix _contamination_position) {
  // Everything that can fail is checked first, so a refused reset leaves the
  // simulator exactly as it was: no reseed, no draw, no member changed.
  check_reset_arguments(_source_points_pos, _v, _u, _wind_speed, _contamination_position);
  check_ids_to_issue(_contamination_position.size() != 0 ? _contamination_position.cols() : number_of_sources);
  start_scenario(_seed, _source_points_pos, _v, _u, _wind_speed, _contamination_position);
  issue_ids();
}

void SIMULATOR::reset(int32_t _seed, IntMatrix _source_points_pos, DoubleMatrix _v, DoubleMatrix _u,
                      DoubleVector _wind_speed, DoubleMatrix _contamination_position, const IdVector& ids,
                      const StepVector& entries) {
  reset(_seed, std::move(_source_points_pos), std::move(_v), std::move(_u), std::move(_wind_speed),
        std::move(_contamination_position), ids, entries, 0, true);
}

void SIMULATOR::reset(int32_t _seed, IntMatrix _source_points_pos, DoubleMatrix _v, DoubleMatrix _u,
                      DoubleVector _wind_speed, DoubleMatrix _contamination_position, const IdVector& ids,
                      const StepVector& entries, int32_t kept_step_count, bool place_on_sources) {
  check_reset_arguments(_source_points_pos, _v, _u, _wind_speed, _contamination_position);
  // Without particles given, the reset places one on each source, unless told to place none.
  const Eigen::Index placed = _contamination_position.size() != 0 ? _contamination_position.cols()
                              : place_on_sources                   ? number_of_sources
                                                                   : 0;
  if (ids.size() != placed) {
    refuse("bad particle ids length %d when it should be %d, one for each particle", as_int(ids.size()),
           as_int(placed));
  }
  if (entries.size() != 0 && entries.size() != placed) {
    refuse("bad entry steps length %d when it should be %d, one for each particle", as_int(entries.size()),
           as_int(placed));
  }
  check_ids(ids);
  if (kept_step_count < 0) refuse("bad step count %d: a step count is not negative", kept_step_count);
  // The next step raises the count by one and gives its particles the count it ends on.
  if (kept_step_count == std::numeric_limits<int32_t>::max()) {
    refuse("bad step count %d: a step from it would pass the largest step count, 2^31 - 1", kept_step_count);
  }
  // A particle entered at the step count or before it; before the count
  // began (a count started again at 0), by at most as many steps as a count holds.
  for (Eigen::Index j = 0; j < entries.size(); ++j) {
    if (!entry_step_possible(entries(j), kept_step_count)) {
      refuse("bad entry step %d of particle %d: entry steps lie in [-(2^31 - 1), %d], the step count", entries(j),
             as_int(j), kept_step_count);
    }
  }
  start_scenario(_seed, _source_points_pos, _v, _u, _wind_speed, _contamination_position, place_on_sources);
  step_count = kept_step_count;
  particle_ids_.resize(1, placed);
  entry_steps_.resize(1, placed);
  std::copy(ids.data(), ids.data() + placed, particle_ids_.data());
  if (entries.size() != 0) {
    std::copy(entries.data(), entries.data() + placed, entry_steps_.data());
  } else {
    entry_steps_.fill(0);
  }
  ids_ascending_ = std::adjacent_find(ids.data(), ids.data() + placed, std::greater_equal<int64_t>()) ==
                   ids.data() + placed;
  // Later particles get ids above every id given, so none is issued twice.
  if (placed > 0) next_particle_id_ = std::max(next_particle_id_, ids.maxCoeff() + 1);
}

void SIMULATOR::check_ids(const IdVector& ids) const {
  if (ids.size() == 0) return;
  const IdSummary summary = summarise_ids(ids.data(), ids.size());
  if (summary.lowest < 0 || summary.highest == std::numeric_limits<int64_t>::max()) {
    const int64_t bad = summary.lowest < 0 ? summary.lowest : summary.highest;
    refuse("bad particle id %lld: ids lie in [0, 2^63 - 1)", static_cast<long long>(bad));
  }
  if (summary.repeated) refuse("bad particle id %lld: given twice", static_cast<long long>(summary.repeated_id));
  // Every particle the sources can still emit needs an id above them all.
  if (summary.highest >= std::numeric_limits<int64_t>::max() - fuel_left()) {
    refuse("bad particle id %lld: the %lld particles the sources can still emit would take ids past 2^63 - 1",
           static_cast<long long>(summary.highest), static_cast<long long>(fuel_left()));
  }
}

void SIMULATOR::check_ids_to_issue(Eigen::Index count) const {
  if (static_cast<int64_t>(count) > ids_left() - fuel_left()) {
    refuse("cannot issue %lld particle ids from %lld with %lld particles still to emit: ids lie below 2^63 - 1",
           static_cast<long long>(count), static_cast<long long>(next_particle_id_),
           static_cast<long long>(fuel_left()));
  }
}

void SIMULATOR::issue_ids() {
  const Eigen::Index count = contamination_position.cols();
  particle_ids_.resize(1, count);
  entry_steps_.resize(1, count);
  for (Eigen::Index j = 0; j < count; ++j) {
    particle_ids_(0, j) = next_particle_id_++;
    entry_steps_(0, j) = step_count;
  }
  ids_ascending_ = true;
}

void SIMULATOR::start_scenario(int32_t seed, const IntMatrix& sources, const DoubleMatrix& v_field,
                               const DoubleMatrix& u_field, const DoubleVector& wind, const DoubleMatrix& particles,
                               bool place_on_sources) {
  if (seed != -1) {
    random_seed = seed;
    seed_generator(generator, seed);
  }
  initiated = true;
  step_count = 0;
  // The particles are replaced, and their identity with them.
  pending_drops_.clear();

  place_sources(sources);

  if (wind.size() != 0) {
    wind_speed.assign(wind);
  } else {
    wind_speed.resize(2, 1);
    wind_speed(0, 0) = draw_real(generator, -1.0, 1.0);
    wind_speed(1, 0) = draw_real(generator, -1.0, 1.0);
  }

  if (particles.size() != 0) {
    contamination_position.assign(particles);
  } else if (place_on_sources) {
    contamination_position.assign(source_points.matrix().cast<double>());
  } else {
    contamination_position.resize(2, 0);
  }

  if (u_field.size() != 0 || v_field.size() != 0) {
    u.assign(u_field);
    v.assign(v_field);
  } else if (triangular) {
    build_triangular_currents();
  } else {
    build_vortex_currents();
  }

  count_particles();
  count_free_cells();
}

void SIMULATOR::update_fields(DoubleMatrix _v, DoubleMatrix _u, DoubleVector _wind_speed) {
  if (!initiated) throw std::runtime_error("Environment not initiated!");
  // In reset's order, so a call refused by both gives reset's message.
  check_wind(_wind_speed);
  check_currents(_v, _u);
  if (_u.size() != 0 || _v.size() != 0) {
    u.assign(_u);
    v.assign(_v);
  }
  if (_wind_speed.size() != 0) wind_speed.assign(_wind_speed);
}

void SIMULATOR::check_reset_arguments(const IntMatrix& sources, const DoubleMatrix& v_field,
                                      const DoubleMatrix& u_field, const DoubleVector& wind,
                                      const DoubleMatrix& particles) const {
  if (sources.size() != 0) {
    if (sources.rows() != 2 || sources.cols() != number_of_sources) {
      refuse("bad source points shape %dx%d when it should be %dx2", as_int(sources.cols()), as_int(sources.rows()),
             number_of_sources);
    }
    for (Eigen::Index i = 0; i < sources.cols(); ++i) {
      const int32_t sx = sources(0, i);
      const int32_t sy = sources(1, i);
      if (sx > map.cols - 1 || sy > map.rows - 1) refuse("bad source point position %d,%d is out of bounds", sx, sy);
      if (!map.contains(sx, sy) || !map.visitable(sx, sy)) {
        refuse("bad source point position %d,%d is not visitable", sx, sy);
      }
    }
  } else if (number_of_sources > 0 && map.visitable_cells.empty()) {
    refuse("cannot draw %d source points: the map has no visitable cell", number_of_sources);
  }

  check_wind(wind);

  if (particles.size() != 0) {
    if (particles.rows() != 2) {
      refuse("bad contamination position shape %dx%d when it should be 2xN", as_int(particles.cols()),
             as_int(particles.rows()));
    }
    // Counting a particle outside the map would write outside the counts.
    for (Eigen::Index j = 0; j < particles.cols(); ++j) {
      if (!position_on_map(particles(0, j), particles(1, j))) {
        refuse("bad contamination position %g,%g of particle %d is outside the map", particles(0, j), particles(1, j),
               as_int(j));
      }
    }
  }

  check_currents(v_field, u_field);
}

void SIMULATOR::check_wind(const DoubleVector& wind) const {
  if (wind.size() != 0 && wind.size() != 2) refuse("bad wind speed shape %dx%d when it should be 2x1", 1, as_int(wind.size()));
}

void SIMULATOR::check_currents(const DoubleMatrix& v_field, const DoubleMatrix& u_field) const {
  if (u_field.size() != 0 || v_field.size() != 0) {
    if (u_field.rows() != map.rows || u_field.cols() != map.cols || v_field.rows() != map.rows ||
        v_field.cols() != map.cols) {
      refuse("bad u or v shape %dx%d  %dx%d when it should be %dx%d", as_int(u_field.rows()), as_int(u_field.cols()),
             as_int(v_field.rows()), as_int(v_field.cols()), map.rows, map.cols);
    }
  }
}

void SIMULATOR::place_sources(const IntMatrix& sources) {
  if (sources.size() != 0) {
    source_points.assign(sources);
    return;
  }
  const auto cell_count = static_cast<int32_t>(map.visitable_cells.size());
  for (int32_t j = 0; j < number_of_sources; ++j) {
    const auto& cell = map.visitable_cells[draw_int(generator, 0, cell_count - 1)];
    source_points(0, j) = cell.first;
    source_points(1, j) = cell.second;
  }
}

void SIMULATOR::build_vortex_currents() {
  // The column offset is bounded by the row count and the row offset by the
  // column count; the field's look depends on this pairing.
  const int32_t offset_x = draw_int(generator, 0, map.rows - 1);
  const int32_t offset_y = draw_int(generator, 0, map.cols - 1);
  const double a1 = kPi / draw_real(generator, 3.0, 100.0);
  const double a2 = kPi / draw_real(generator, 3.0, 100.0);
  const double a3 = kPi / draw_real(generator, 3.0, 100.0);
  const double a4 = kPi / draw_real(generator, 3.0, 100.0);
  u.resize(map.rows, map.cols);
  v.resize(map.rows, map.cols);
  for (Eigen::Index c = 0; c < map.cols; ++c) {
    for (Eigen::Index r = 0; r < map.rows; ++r) {
      const double dx = static_cast<double>(x(r, c) - offset_x);
      const double dy = static_cast<double>(y(r, c) - offset_y);
      u(r, c) = std::sin(a1 * dx) * std::cos(a2 * dy);
      v(r, c) = -std::cos(a3 * dx) * std::sin(a4 * dy);
    }
  }
}

void SIMULATOR::build_triangular_currents() {
  u.resize(map.rows, map.cols);
  v.resize(map.rows, map.cols);
  u.fill(0.0);
  v.fill(0.0);
  // The field radiates from the first source; without a source it stays zero.
  if (number_of_sources == 0) return;
  const double sx = source_points(0, 0);
  const double sy = source_points(1, 0);
  for (int32_t i = 1; i < map.rows - 1; ++i) {
    for (int32_t j = 1; j < map.cols - 1; ++j) {
      const double dx = j - sx;
      const double dy = i - sy;
      if (dx == 0.0 && dy == 0.0) {
        u(i, j) = draw_int(generator, -1, 1) * current_amplitude;
        v(i, j) = draw_int(generator, -1, 1) * current_amplitude;
      } else if (std::abs(dx) > std::abs(dy)) {
        v(i, j) = (current_amplitude * dx) / std::pow(std::abs(dx), current_exponent);
      } else {
        u(i, j) = (current_amplitude * dy) / std::pow(std::abs(dy), current_exponent);
      }
    }
  }
}

namespace {

// Adds the particles in each cell to `counts` (cols x rows). Every stored
// position is inside the map: reset refuses the others and the step removes
// particles that leave.
template <typename Counts>
void add_particles_per_cell(const StableMatrix<double>& positions, const MAP& map, Counts& counts) {
  for (Eigen::Index j = 0; j < positions.cols(); ++j) {
    int32_t cx = 0, cy = 0;
    cell_of(positions(0, j), positions(1, j), map, cx, cy);
    counts(cx, cy) += 1;
  }
}

}  // namespace

void SIMULATOR::count_particles() {
  density.resize(map.cols, map.rows);
  density.fill(0);
  add_particles_per_cell(contamination_position, map, density);
  counts_match_positions_ = true;
}

bool SIMULATOR::counts_agree_with_positions() const {
  if (density.rows() != map.cols || density.cols() != map.rows) return false;
  IntMatrix counts = IntMatrix::Zero(map.cols, map.rows);
  add_particles_per_cell(contamination_position, map, counts);
  return density.matrix() == counts;
}
