#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "environments/fuel_replay.h"
#include "environments/worker_pool.h"
#include "simulator/simulator.h"

// What every environment of a batch shares: the map, the drones, the sensing
// and the observation layout (see pelagrin_gym.survey_env for their meaning).
struct SurveyLayout {
  int32_t width = 0;
  int32_t height = 0;
  int32_t drones = 1;
  int32_t footprint_radius = 0;
  int32_t move_count = 5;
  int32_t revisit_window = 0;
  int32_t staleness_cap = 1;
  int32_t simulator_steps = 1;
  int32_t episode_limit = 1;  // the step at which an episode is truncated
  double move_cost = 0.0;
  bool gaussian = false;
  bool observe_full = false;  // the whole density instead of what was sensed
  bool image = false;         // one float32 array of channels instead of named layers
  // The fuel replay's parameters.
  int64_t source_fuel = 0;
  double flow = 0.0;
  double dt = 0.0;
  int32_t number_of_sources = 0;
  std::vector<uint8_t> sea;  // width x height, x-major (x * height + y)
};

// A lock a batch takes around its calls on one simulator, one simulator at a time.
class SimulatorLock {
 public:
  virtual ~SimulatorLock() = default;
  virtual void lock() = 0;
  virtual void unlock() = 0;
};

// Where one environment's state lives: storage the caller owns and keeps
// alive while the batch uses it.
struct SurveySlot {
  SIMULATOR* simulator = nullptr;
  SimulatorLock* lock = nullptr;
  int64_t* positions = nullptr;     // drones x 2, (x, y) per drone
  int32_t* last_sensed = nullptr;   // width x height, x-major
  float* sensed_density = nullptr;  // width x height, x-major
  // width x height, column-major as the simulator gives it (x + y * width): the
  // normalised density of the last step. Kept up to date by every step where
  // the observation shows it or the readout is smoothed; otherwise the step
  // reads the few cells it senses straight from the counts, and
  // refresh_density() brings it up to date.
  double* density = nullptr;
};

// Where a call writes its observations: the pointers the layout needs, each
// to one row per environment of the batch.
struct SurveyObservations {
  float* sensed_density = nullptr;  // partial layers
  int32_t* staleness = nullptr;
  float* density = nullptr;  // full layers
  int8_t* sea = nullptr;
  int32_t* drones = nullptr;
  float* image = nullptr;  // channels x width x height
};

// One step's outcome per environment.
struct SurveyOutcome {
  double* reward = nullptr;
  uint8_t* terminated = nullptr;
  uint8_t* truncated = nullptr;
  double* fresh_oil = nullptr;
  int64_t* moves = nullptr;
  int64_t* particles_afloat = nullptr;
  int64_t* fuel_left = nullptr;
};

// N SpillSurvey environments stepped in one call on a pool of threads: the
// drones' moves, the simulators' steps, the sensing, the reward and the
// observations, each environment on one thread, so the results are those of
// the environments stepped one by one.
class SurveyBatch {
 public:
  SurveyBatch(SurveyLayout layout, std::size_t count, int threads);

  std::size_t size() const { return slots_.size(); }
  int threads() const { return pool_.threads(); }
  const SurveyLayout& layout() const { return layout_; }

  // Takes environment i over just after its reset: its simulator reset, its
  // drones placed, its record cleared; senses step 0 as the reset does.
  void begin(std::size_t i, const SurveySlot& slot);

  // Steps every environment whose `active` is nonzero with its row of
  // `actions` (drones move codes each, already checked) and writes its
  // outcome and observation row; the others are left as they are.
  void step(const int64_t* actions, const uint8_t* active, const SurveyOutcome& outcome,
            const SurveyObservations& observations);

  // Writes the observation rows of the environments whose `rows` is nonzero.
  void observe(const uint8_t* rows, const SurveyObservations& observations);

  // work(i) for i in [0, count) on the batch's threads (see WorkerPool::run).
  void parallel(std::size_t count, const std::function<void(std::size_t)>& work) { pool_.run(count, work); }

  // Writes environment i's normalised density into its slot's `density`.
  void refresh_density(std::size_t i);

  int32_t elapsed(std::size_t i) const { return states_[i].step; }
  const FuelReplay& fuel(std::size_t i) const { return states_[i].fuel; }

 private:
  struct State {
    int32_t step = 0;
    FuelReplay fuel;
    bool begun = false;
    std::vector<int32_t> cells;  // flat x * height + y of the covered cells, scratch
    std::vector<double> seen;    // their fresh oil, scratch
  };

  void step_one(std::size_t i, const int64_t* codes, const SurveyOutcome& outcome);
  void read_density(std::size_t i);
  // The normalised density of one cell, from the slot's density or from the counts.
  double level(std::size_t i, int32_t x, int32_t y) const;
  double sense(std::size_t i);
  void covered_cells(std::size_t i);
  void observe_one(std::size_t i, const SurveyObservations& observations) const;

  SurveyLayout layout_;
  bool whole_density_;  // every step reads the whole density (see SurveySlot::density)
  std::vector<int32_t> offsets_;  // (dx, dy) pairs of the footprint disc
  std::vector<SurveySlot> slots_;
  std::vector<State> states_;
  WorkerPool pool_;
};
