#include "environments/survey_batch.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "environments/pairwise_sum.h"

namespace {

// The drones' move codes: stay, north (+y), south, east (+x), west, then the diagonals.
constexpr int32_t kMoves[9][2] = {{0, 0}, {0, 1}, {0, -1}, {1, 0}, {-1, 0}, {1, 1}, {-1, 1}, {1, -1}, {-1, -1}};

// "Never sensed": further back than any revisit window (see pelagrin_gym.sensing).
constexpr int32_t kNever = -(1 << 30);

// The footprint's offsets in the order the Python fleet lists them: dx
// outer, dy inner, the disc dx^2 + dy^2 <= r^2.
std::vector<int32_t> disc_offsets(int32_t radius) {
  std::vector<int32_t> offsets;
  for (int32_t dx = -radius; dx <= radius; ++dx) {
    for (int32_t dy = -radius; dy <= radius; ++dy) {
      if (int64_t{dx} * dx + int64_t{dy} * dy <= int64_t{radius} * radius) {
        offsets.push_back(dx);
        offsets.push_back(dy);
      }
    }
  }
  return offsets;
}

class Hold {
 public:
  explicit Hold(SimulatorLock* lock) : lock_(lock) {
    if (lock_ != nullptr) lock_->lock();
  }
  ~Hold() {
    if (lock_ != nullptr) lock_->unlock();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  SimulatorLock* lock_;
};

}  // namespace

SurveyBatch::SurveyBatch(SurveyLayout layout, std::size_t count, int threads)
    : layout_(std::move(layout)),
      whole_density_(layout_.gaussian || layout_.observe_full),
      offsets_(disc_offsets(layout_.footprint_radius)),
      slots_(count),
      states_(count),
      pool_(static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)),
                                                   std::max<std::size_t>(count, 1)))) {
  const std::size_t cells = static_cast<std::size_t>(layout_.width) * static_cast<std::size_t>(layout_.height);
  if (layout_.sea.size() != cells) throw std::invalid_argument("the sea mask must have width x height cells");
  if (layout_.move_count < 1 || layout_.move_count > 9) throw std::invalid_argument("move_count lies in [1, 9]");
}

void SurveyBatch::begin(std::size_t i, const SurveySlot& slot) {
  if (i >= slots_.size()) throw std::out_of_range("no such environment in the batch");
  slots_[i] = slot;
  State& state = states_[i];
  state.step = 0;
  state.fuel = FuelReplay(layout_.source_fuel, layout_.flow, layout_.dt, layout_.number_of_sources);
  state.begun = true;
  const std::size_t cells = layout_.sea.size();
  std::fill(slot.last_sensed, slot.last_sensed + cells, kNever);
  std::fill(slot.sensed_density, slot.sensed_density + cells, 0.0f);
  const Hold hold(slot.lock);
  if (whole_density_) read_density(i);
  sense(i);
}

void SurveyBatch::refresh_density(std::size_t i) {
  if (i >= slots_.size() || !states_[i].begun) throw std::out_of_range("no environment begun at this index");
  const Hold hold(slots_[i].lock);
  read_density(i);
}

void SurveyBatch::step(const int64_t* actions, const uint8_t* active, const SurveyOutcome& outcome,
                       const SurveyObservations& observations) {
  const auto drones = static_cast<std::size_t>(layout_.drones);
  pool_.run(slots_.size(), [&](std::size_t i) {
    if (active[i] == 0) return;
    if (!states_[i].begun) throw std::runtime_error("call reset() before step()");
    step_one(i, actions + i * drones, outcome);
    observe_one(i, observations);
  });
}

void SurveyBatch::observe(const uint8_t* rows, const SurveyObservations& observations) {
  pool_.run(slots_.size(), [&](std::size_t i) {
    if (rows[i] != 0) observe_one(i, observations);
  });
}

void SurveyBatch::step_one(std::size_t i, const int64_t* codes, const SurveyOutcome& outcome) {
  const SurveySlot& slot = slots_[i];
  State& state = states_[i];
  int64_t moved = 0;
  for (int32_t k = 0; k < layout_.drones; ++k) {
    const int32_t* move = kMoves[codes[k]];
    const int64_t x = slot.positions[2 * k] + move[0];
    const int64_t y = slot.positions[2 * k + 1] + move[1];
    if ((move[0] != 0 || move[1] != 0) && 0 <= x && x < layout_.width && 0 <= y && y < layout_.height) {
      slot.positions[2 * k] = x;
      slot.positions[2 * k + 1] = y;
      ++moved;
    }
  }
  int64_t afloat = 0;
  double fresh = 0.0;
  {
    const Hold hold(slot.lock);
    for (int32_t s = 0; s < layout_.simulator_steps; ++s) {
      slot.simulator->step();
      state.fuel.step();
    }
    state.step += 1;
    if (whole_density_) read_density(i);
    afloat = static_cast<int64_t>(slot.simulator->contamination_position.cols());
    fresh = sense(i);
  }
  const bool emission_over = state.fuel.fuel() <= 0 || layout_.number_of_sources == 0;
  outcome.reward[i] = fresh - layout_.move_cost * static_cast<double>(moved);
  outcome.terminated[i] = static_cast<uint8_t>(afloat == 0 && emission_over);
  outcome.truncated[i] = static_cast<uint8_t>(state.step >= layout_.episode_limit);
  outcome.fresh_oil[i] = fresh;
  outcome.moves[i] = moved;
  outcome.particles_afloat[i] = afloat;
  outcome.fuel_left[i] = state.fuel.fuel();
}

void SurveyBatch::read_density(std::size_t i) {
  const SurveySlot& slot = slots_[i];
  const DoubleMatrix density = slot.simulator->get_normalized_density(layout_.gaussian);
  if (density.rows() != layout_.width || density.cols() != layout_.height) {
    throw std::runtime_error("the simulator's map is not the batch's");
  }
  std::memcpy(slot.density, density.data(), sizeof(double) * layout_.sea.size());
}

double SurveyBatch::level(std::size_t i, int32_t x, int32_t y) const {
  const SurveySlot& slot = slots_[i];
  if (whole_density_) return slot.density[x + static_cast<std::size_t>(y) * layout_.width];
  // What get_normalized_density(false) gives the cell: its count over the cap, 0 off the visitable cells.
  const SIMULATOR& simulator = *slot.simulator;
  if (!simulator.map.visitable(x, y)) return 0.0;
  return static_cast<double>(simulator.density(x, y)) / static_cast<double>(simulator.max_contamination_value);
}

void SurveyBatch::covered_cells(std::size_t i) {
  // As the Python fleet lists them: drone by drone, the disc's offsets in
  // order, cut at the map's edges; sorted and each once where footprints may overlap.
  const SurveySlot& slot = slots_[i];
  std::vector<int32_t>& cells = states_[i].cells;
  cells.clear();
  const int64_t r = layout_.footprint_radius;
  const int64_t* p = slot.positions;
  for (int32_t k = 0; k < layout_.drones; ++k) {
    const int64_t x = p[2 * k], y = p[2 * k + 1];
    for (std::size_t o = 0; o < offsets_.size(); o += 2) {
      const int64_t cx = x + offsets_[o], cy = y + offsets_[o + 1];
      if (0 <= cx && cx < layout_.width && 0 <= cy && cy < layout_.height) {
        cells.push_back(static_cast<int32_t>(cx * layout_.height + cy));
      }
    }
  }
  bool overlap = false;
  for (int32_t a = 0; a < layout_.drones && !overlap; ++a) {
    for (int32_t b = a + 1; b < layout_.drones; ++b) {
      if (std::llabs(p[2 * a] - p[2 * b]) <= 2 * r && std::llabs(p[2 * a + 1] - p[2 * b + 1]) <= 2 * r) {
        overlap = true;
        break;
      }
    }
  }
  if (overlap) {
    std::sort(cells.begin(), cells.end());
    cells.erase(std::unique(cells.begin(), cells.end()), cells.end());
  }
}

double SurveyBatch::sense(std::size_t i) {
  const SurveySlot& slot = slots_[i];
  State& state = states_[i];
  covered_cells(i);
  const int64_t stale_before = int64_t{state.step} - layout_.revisit_window;
  const int32_t height = layout_.height;
  state.seen.clear();
  for (const int32_t cell : state.cells) {
    const int32_t x = cell / height, y = cell % height;
    const double level = this->level(i, x, y);
    if (slot.last_sensed[cell] < stale_before) state.seen.push_back(level);
    slot.sensed_density[cell] = static_cast<float>(level);
    slot.last_sensed[cell] = state.step;
  }
  return numpy_sum(state.seen.data(), static_cast<std::ptrdiff_t>(state.seen.size()));
}

void SurveyBatch::observe_one(std::size_t i, const SurveyObservations& out) const {
  const SurveySlot& slot = slots_[i];
  const int32_t step = states_[i].step;
  const std::size_t cells = layout_.sea.size();
  const int32_t width = layout_.width, height = layout_.height, cap = layout_.staleness_cap;
  const auto staleness = [&](std::size_t cell) { return std::min(step - slot.last_sensed[cell], cap); };
  const auto density = [&](std::size_t cell) {
    return static_cast<float>(slot.density[cell / height + (cell % height) * static_cast<std::size_t>(width)]);
  };
  const auto drones = static_cast<std::size_t>(layout_.drones);
  if (layout_.image) {
    const std::size_t oil = layout_.observe_full ? 1 : 2;
    float* image = out.image + i * (oil + 1 + drones) * cells;
    for (std::size_t c = 0; c < cells; ++c) {
      if (layout_.observe_full) {
        image[c] = density(c);
      } else {
        image[c] = slot.sensed_density[c];
        image[cells + c] = static_cast<float>(staleness(c)) / static_cast<float>(cap);
      }
      image[oil * cells + c] = layout_.sea[c] != 0 ? 1.0f : 0.0f;
    }
    float* marks = image + (oil + 1) * cells;
    std::fill(marks, marks + drones * cells, 0.0f);
    for (std::size_t k = 0; k < drones; ++k) {
      marks[k * cells + static_cast<std::size_t>(slot.positions[2 * k] * height + slot.positions[2 * k + 1])] = 1.0f;
    }
    return;
  }
  if (layout_.observe_full) {
    float* row = out.density + i * cells;
    for (std::size_t c = 0; c < cells; ++c) row[c] = density(c);
  } else {
    std::memcpy(out.sensed_density + i * cells, slot.sensed_density, sizeof(float) * cells);
    int32_t* row = out.staleness + i * cells;
    for (std::size_t c = 0; c < cells; ++c) row[c] = staleness(c);
  }
  int8_t* sea = out.sea + i * cells;
  for (std::size_t c = 0; c < cells; ++c) sea[c] = static_cast<int8_t>(layout_.sea[c]);
  int32_t* cells_of_drones = out.drones + i * 2 * drones;
  for (std::size_t k = 0; k < 2 * drones; ++k) cells_of_drones[k] = static_cast<int32_t>(slot.positions[k]);
}
