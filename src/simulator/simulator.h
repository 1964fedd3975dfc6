#pragma once

#include <cstdint>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>
#include <vector>

#include <Eigen/Core>

#include "map/map.h"
#include "simulator/density_smoothing.h"
#include "simulator/pass_rests.h"
#include "simulator/random_draws.h"
#include "simulator/ring_offsets.h"
#include "simulator/stable_matrix.h"
#include "simulator/step_helper.h"

using IntMatrix = Eigen::Matrix<int32_t, Eigen::Dynamic, Eigen::Dynamic>;
using DoubleMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic>;
using DoubleVector = Eigen::Matrix<double, Eigen::Dynamic, 1>;
using IdVector = Eigen::Matrix<int64_t, Eigen::Dynamic, 1>;
using StepVector = Eigen::Matrix<int32_t, Eigen::Dynamic, 1>;

// How the number of free cells changes when a cell's count goes from `before`
// to `after`: a visitable cell is free while its count is below the cap.
inline int64_t free_cell_change(bool visitable, int32_t before, int32_t after, int32_t cap) {
  return static_cast<int64_t>(visitable) * (static_cast<int64_t>(after < cap) - static_cast<int64_t>(before < cap));
}

// The cells of one move, as the two-thread pass hands them from the thread
// that works moves out to the one that applies them: the particle's cell, and
// the target's, or tcx = ParticleMove::kLeavesMap or kOntoLand.
struct alignas(16) MoveCells {
  int32_t cx, cy, tcx, tcy;
};

// One oil-spill simulation: parameters, map, generator and scenario state.
//
// Positions and cells are (x, y), x the map column index in [0, map.cols) and
// y the row index in [0, map.rows). Point lists are 2 x N (row 0 x, row 1 y).
// `density` is cols x rows and indexed (x, y); the index grids `x`, `y` and
// the currents `u` (y component) and `v` (x component) are rows x cols and
// indexed (y, x).
//
// Not thread-safe: one caller at a time. The matrix members never release
// storage while the simulator lives (see StableMatrix), so views of them stay
// readable after any call.
struct ParticleMove;
struct MoveFrame;

class SIMULATOR {
 public:
  SIMULATOR(const std::string& _filepath, double _dt, double _kw, double _kc, double _gamma, double _flow,
            int32_t _number_of_sources, int32_t _max_contamination_value, int32_t _source_fuel,
            int32_t _random_seed, bool _triangular);
  SIMULATOR(IntMatrix base_matrix, double _dt, double _kw, double _kc, double _gamma, double _flow,
            int32_t _number_of_sources, int32_t _max_contamination_value, int32_t _source_fuel,
            int32_t _random_seed, bool _triangular);

  // Starts a new scenario. Empty arguments are drawn or derived. Every
  // argument is checked before anything changes: a failed reset prints its
  // message, throws std::runtime_error and leaves the simulator untouched.
  void reset(int32_t _seed, IntMatrix _source_points_pos, DoubleMatrix _v, DoubleMatrix _u, DoubleVector _wind_speed,
             DoubleMatrix _contamination_position);
  // The same reset, the particles it places keeping the ids and entry steps
  // given (one each; entry steps may be empty, meaning 0), so that particles
  // placed again keep their identity. Ids must be distinct and not negative;
  // later particles get ids above every id given, so the ids must leave one
  // below 2^63 - 1 for each particle the sources can still emit. Entry steps
  // lie in [-(2^31 - 1), the step count].
  void reset(int32_t _seed, IntMatrix _source_points_pos, DoubleMatrix _v, DoubleMatrix _u, DoubleVector _wind_speed,
             DoubleMatrix _contamination_position, const IdVector& ids, const StepVector& entries);
  // The same again for a run that carries on after particles were taken out of
  // it: the step count becomes `kept_step_count` instead of 0 (so the entry steps
  // of later particles go on counting from it), and with `place_on_sources`
  // false an empty `_contamination_position` means no particle at all (ids and
  // entries then empty) instead of one on each source. Given every argument and
  // seed -1, nothing is drawn, so the generator's stream goes on untouched.
  void reset(int32_t _seed, IntMatrix _source_points_pos, DoubleMatrix _v, DoubleMatrix _u, DoubleVector _wind_speed,
             DoubleMatrix _contamination_position, const IdVector& ids, const StepVector& entries,
             int32_t kept_step_count, bool place_on_sources);

  // Replaces the currents and the wind and nothing else: the particles, their
  // ids, the generator, the fuel, the emission and the step count carry on, so
  // the run goes on as if the fields had changed in place. Empty currents (both)
  // or an empty wind keep the present ones. The checks and messages are reset's
  // for the same arguments; before the first reset it throws as step does.
  void update_fields(DoubleMatrix _v, DoubleMatrix _u, DoubleVector _wind_speed);

  // Particles put into the run under way, without a reset: one at each
  // position (2 x K, row 0 x, row 1 y), appended behind the others in the
  // order given, with ids continuing the simulator's counter and the current
  // step count as their entry step. A position outside the map or in a cell
  // that is not visitable is refused, before anything changes. A cell at the
  // cap takes them all the same, as a reset takes the particles given to it:
  // the cap governs where the step moves particles, not where they are put.
  // Costs grow with K (appending is amortised constant time).
  void add_particles(const DoubleMatrix& positions);
  // Takes the particles with these ids off the water: the counts follow, the
  // others keep their order and no id is ever issued again, the largest
  // included. An id that no particle afloat has, or one given twice, is
  // refused before anything changes. Finding the ids costs a binary search
  // each while the ids stand in increasing order (they do unless a reset gave
  // them otherwise; then one pass over the particles), and the compaction one
  // pass over the particles behind the first one removed.
  void remove_particles(const IdVector& ids);

  // Everything a later step depends on, as bytes (the map, the parameters, the
  // particles and their identity, the generator's exact state, fuel and
  // accumulator), and a simulator made from them whose steps give the bits of
  // the original's. The number of threads is the restoring process's (results
  // do not depend on it). The bytes are in this processor's byte order; a
  // snapshot that is not one, or of another layout, is refused with
  // std::runtime_error.
  std::string snapshot() const;
  struct FromSnapshot {};
  SIMULATOR(const std::string& snapshot_bytes, FromSnapshot);

  // Advances the scenario one time step. Throws std::runtime_error
  // "Environment not initiated!" before the first reset, and refuses (before
  // anything moves) a step from the largest step count, 2^31 - 1.
  void step();

  // Threads that one step's movement pass may use: 1, or up to N for steps of
  // at least `two_thread_particles` particles (below, waking threads costs
  // more than it saves). Whatever the number, the result is the same to the
  // bit. Taken from the environment variable PELAGRIN_THREADS when the
  // simulator is built: unset, the cores this process may run on; a whole
  // number above them, those cores; not a whole number of 1 or more, 1.
  int32_t step_threads = step_threads_from_environment();
  Eigen::Index two_thread_particles = 100000;
  // A pass in parts makes at most one part for this many particles: a
  // smaller part gains less from its thread than waking the thread and its
  // grid of counts cost.
  Eigen::Index least_part_particles = 50000;
  // Whether a pass on which the calling thread gets less than 3/4 of a core
  // (the machine's cores are busy) finishes on one thread, and whether steps
  // on which the threads kept waiting for each other are followed by steps
  // on one thread. Tests that must split every step turn it off.
  bool two_thread_rests = true;
  static int32_t step_threads_from_environment();
  // The cores this process may run on (its affinity mask), at least 1.
  static int32_t usable_cores();

  // Counts divided by the cap on visitable cells, optionally smoothed with the
  // 5x5 Gaussian kernel; cols x rows. All zeros before the first reset.
  DoubleMatrix get_normalized_density(bool gaussian) const;

  // Offsets, ring lines and blocks the cell search has examined since
  // construction: its cost, which tests bound by the cells a search can reach.
  uint64_t cell_search_work() const { return cell_search_work_; }

  // Movement passes made on several threads each moving part of the particles at once,
  // and the number of parts of the last one: tests tell by them which pass a step took.
  uint64_t passes_in_parts() const { return passes_in_parts_; }
  int32_t last_pass_parts() const { return last_pass_parts_; }

  // The free cells the step keeps count of, in all and per block of 16 x 16
  // cells: tests compare them with a recount.
  int64_t free_cells() const { return free_cells_; }
  const std::vector<int64_t>& free_cells_by_block() const { return free_in_block_; }

  double dt;
  double kw;
  double kc;
  double gamma;
  double flow;
  int32_t number_of_sources;
  int32_t max_contamination_value;
  int32_t source_fuel;
  int32_t random_seed;
  float emission_accumulator = 0.0f;
  bool initiated = false;
  int32_t step_count = 0;
  double kernel_sigma = 1.0;
  double kernel[5][5] = {};
  double kernel_sum = 0.0;
  MAP map;
  Generator generator;
  bool triangular;
  double current_amplitude = 1.0;
  double current_exponent = 1.2;
  StableMatrix<int32_t> source_points;
  StableMatrix<double> contamination_position;
  StableMatrix<int32_t> density;
  StableMatrix<int32_t> x;
  StableMatrix<int32_t> y;
  StableMatrix<double> v;
  StableMatrix<double> u;
  StableMatrix<double> wind_speed;  // 2 x 1: wind along x, then along y
  // Each particle's identity, entry j beside column j of contamination_position
  // and moved, dropped and compacted with it: its id, issued in order of entry
  // (the particles a reset places, then each emitted one) and never reused in
  // the simulator's life, and the step it entered, the step_count at which it
  // is first afloat (0 for the particles a reset places, k for one emitted by
  // the step that brings step_count to k). Both 1 x N.
  const StableMatrix<int64_t>& particle_ids() const {
    settle_identity();
    return particle_ids_;
  }
  const StableMatrix<int32_t>& entry_steps() const {
    settle_identity();
    return entry_steps_;
  }
  int64_t next_particle_id() const { return next_particle_id_; }
  // Off, the step leaves the ids and entry steps behind the particles: only
  // for the benchmark that measures what following them costs.
  bool follow_particles = true;

 private:
  SIMULATOR(MAP&& environment, double _dt, double _kw, double _kc, double _gamma, double _flow,
            int32_t _number_of_sources, int32_t _max_contamination_value, int32_t _source_fuel,
            int32_t _random_seed, bool _triangular);

  void check_reset_arguments(const IntMatrix& sources, const DoubleMatrix& v_field, const DoubleMatrix& u_field,
                             const DoubleVector& wind, const DoubleMatrix& particles) const;
  void place_sources(const IntMatrix& sources);
  void build_vortex_currents();
  void build_triangular_currents();
  void count_particles();
  // Whether `density` holds the counts that count_particles would give.
  bool counts_agree_with_positions() const;
  void check_wind(const DoubleVector& wind) const;
  void check_currents(const DoubleMatrix& v_field, const DoubleMatrix& u_field) const;
  void start_scenario(int32_t seed, const IntMatrix& sources, const DoubleMatrix& v_field,
                      const DoubleMatrix& u_field, const DoubleVector& wind, const DoubleMatrix& particles,
                      bool place_on_sources = true);
  void check_ids(const IdVector& ids) const;
  void issue_ids();
  // Keeps the drops of the pass just made (dropped_at_) for the identity.
  void note_drops();
  // Drops, from the ids and entry steps, the particles that the passes since
  // the last call removed, keeping the others' order as the positions keep
  // theirs.
  void settle_identity() const;
  void append_identity(int32_t entry_step);
  // Where the particles with these ids (sorted, distinct) stand, in
  // increasing order; refuses an id that no particle has.
  std::vector<Eigen::Index> columns_of_ids(const std::vector<int64_t>& sorted_ids) const;
  void check_snapshot_consistency() const;
  // Whether a position's cell is a cell of the map. On a map without cells
  // no position is: the bounds alone would take (-1, 0) as cell 0.
  bool position_on_map(double px, double py) const;
  // The particles the sources can still emit, and the ids still to issue
  // (the largest id, 2^63 - 1, is never issued, so the next id always fits).
  // Reset and adding particles keep ids_left() at least fuel_left(), so that
  // no step runs out.
  int64_t fuel_left() const { return source_fuel > 0 ? source_fuel : 0; }
  int64_t ids_left() const { return std::numeric_limits<int64_t>::max() - next_particle_id_; }
  // Refuses to issue `count` new ids that would leave too few of them.
  void check_ids_to_issue(Eigen::Index count) const;
  // Whether a particle can have entered at `entry` when the count is at
  // `count`: not after it, and before it by at most 2^31 - 1 steps (negative
  // entries are those of particles placed again by a reset that counts from 0).
  static bool entry_step_possible(int32_t entry, int32_t count) {
    return entry > std::numeric_limits<int32_t>::min() && entry <= count;
  }
  void count_free_cells();

  void move_particles();
  // The one-thread pass from particle `first` on, `kept` particles kept so far.
  void move_particles_from(const MoveFrame& frame, Eigen::Index first, Eigen::Index& kept);
  template <bool kEveryMove>
  void move_particles_tallying(const MoveFrame& frame, Eigen::Index first, Eigen::Index& kept, uint64_t& crossings);
  // After a pass on several threads: a slow one (the threads kept waiting
  // for each other) earns both passes a rest, a good one ends it.
  void note_two_thread_pass(bool slow);
  // The same pass on several threads, each moving part of the particles at
  // once, to the same bits; false (nothing done) unless no move of this step
  // can meet a full cell (every_target_has_room), or when a helper thread
  // cannot be started.
  bool move_particles_in_parts();
  // How many parts a pass in parts of this many particles makes.
  int32_t parts_for(Eigen::Index particles) const;
  // After a pass in parts of `parts` parts, `late_parts` of which were left
  // unfinished by their helpers.
  void note_parts_pass(int32_t parts, int32_t late_parts, bool new_helper);
  // Moves the parts' shares towards those at which threads moving particles
  // at these rates (per second, each from the helpers' start) finish together.
  void balance_part_shares(const std::vector<double>& rates);
  // The k-th helper thread, started if need be (`started` then true); null
  // when no thread can be started.
  StepHelper* step_helper(size_t k, bool& started);
  // Whether no count can reach the cap during this step's movement pass,
  // however its moves fall: for every visitable cell, the particles within a
  // move's reach of it (itself included) are fewer than the cap. Then no
  // target is full, no count crosses the cap and the order in which the
  // moves change the counts does not matter.
  // The map's rows are shared out among the helpers and the calling thread.
  bool every_target_has_room(const std::vector<StepHelper*>& helpers);
  // The same pass on two threads, one working the moves out and the other
  // applying their counts in order, to the same bits; false (nothing done)
  // when the second thread cannot be started.
  bool move_particles_on_two_threads();
  // Applies a move: the counts, the cell search for a full target, the
  // compacted position.
  //
  // The free-cell counts change where a count crosses the cap, which
  // `crossings` counts. Where crossings are rare, a branch skips their
  // bookkeeping; where they are common (crowded cells near their cap), that
  // branch follows the walk and mispredicts, so with `kEveryMove` every move
  // adds its change, zero or not, without a branch. Both give the same counts.
  template <bool kEveryMove>
  inline void apply_move(const MoveFrame& frame, const ParticleMove& move, double px, double py, double* positions,
                         Eigen::Index& kept, uint64_t& crossings);
  // Its two count changes: the cell (cx, cy) a particle leaves for a
  // visitable target, and the cell it enters.
  template <bool kEveryMove, typename Position>
  inline void leave_cell(const MoveFrame& frame, int32_t cx, int32_t cy, Position&& position, uint64_t& crossings);
  template <bool kEveryMove>
  inline void enter_cell(const MoveFrame& frame, int32_t tcx, int32_t tcy, uint64_t& crossings);
  // Its rare ways, kept out of the loops and given values rather than
  // references, so that the loops keep their state in registers: a move off
  // the map (the count of the cell left), the line for a count found empty,
  // and the search for a free cell near a full target.
  __attribute__((noinline, cold)) void leave_map(int32_t cx, int32_t cy, double px, double py, Eigen::Index kept);
  __attribute__((noinline, cold)) void report_missing_particle_moving_in(double px, double py) const;
  __attribute__((noinline)) ParticleMove move_to_free_cell(double tx, double ty);
  void emit_particles();
  // A position in a nearby free visitable cell, or `position` unchanged.
  Eigen::Vector2d find_new_position(Eigen::Vector2d position);
  // Candidates of ring r around (px, py), into ring_hits_ in the search's
  // order; returns how many.
  size_t collect_tabulated_ring(int32_t r, double px, double py);
  size_t collect_clipped_ring(int64_t r, double px, double py);
  // The smallest ring of at least `first` (and at most `last`) with a
  // candidate, found from the free cells of the nearest blocks; 0 if none.
  int64_t nearest_free_ring(double px, double py, int64_t first, int64_t last);

  // Keeps the free-cell counts in step with cell (cx, cy) going from `before`
  // to `after` particles.
  void note_count_change(int32_t cx, int32_t cy, bool visitable, int32_t before, int32_t after, int32_t cap) {
    const int64_t change = free_cell_change(visitable, before, after, cap);
    if (change != 0) add_free_cell_change(cx, cy, change);
  }
  void add_free_cell_change(int32_t cx, int32_t cy, int64_t change) {
    free_cells_ += change;
    free_in_block_[block_of(cx, cy)] += change;
  }
  size_t block_of(int32_t cx, int32_t cy) const {
    return static_cast<size_t>(cx >> kBlockShift) + static_cast<size_t>(cy >> kBlockShift) * blocks_wide_;
  }

  // Scratch space and map-derived data of the smoothed readout, which is
  // const to callers.
  mutable DensitySmoothing smoothing_;
  // Candidates of the cell search, kept to avoid an allocation per search.
  std::vector<RingOffset> ring_hits_;
  // Visitable cells whose count is below the cap, kept by reset and the step:
  // when there is none, the cell search ends at once instead of visiting
  // every ring of the map in vain.
  int64_t free_cells_ = 0;
  // The same count for each block of 2^kBlockShift x 2^kBlockShift cells, so
  // that a search far from any room skips the blocks without it.
  static constexpr int kBlockShift = 4;
  std::vector<int64_t> free_in_block_;
  size_t blocks_wide_ = 0;
  uint64_t cell_search_work_ = 0;
  // Steps to run on one thread: on a busy machine the two threads wait for
  // each other's time slices, so the passes back off, and longer each time
  // they are slow again. Apart from that, the pass in order backs off after
  // passes that met a full target in their first half: it then gains little
  // and has worked out moves beyond the target for nothing.
  PassRests busy_machine_rests_, in_order_rests_;
  // The two-thread pass's rings, kept from step to step: the moves' cells,
  // and the positions the calling thread read before it overwrote them.
  std::vector<MoveCells> two_thread_cells_;
  std::vector<double> two_thread_saved_positions_;
  // The pass in parts: the count changes of the helpers' parts (one grid
  // each), the particles each part dropped, the positions set aside while the
  // parts move down, the room check's sums of counts, and the parts' shares
  // of the particles, balanced by the threads' speeds.
  std::vector<int32_t> part_count_changes_;
  std::vector<std::vector<Eigen::Index>> part_drops_;
  std::vector<double> set_aside_;
  std::vector<int32_t> count_sums_;
  std::vector<double> part_shares_;
  int32_t last_pass_parts_ = 0;
  // Parts the next passes make while some helpers lack cores (0: as many as
  // step_threads), and the passes on time since that was last changed.
  int32_t parts_in_use_ = 0, parts_on_time_ = 0;
  // The helper threads of both passes on several threads (the pass in order
  // uses the first).
  std::vector<StepHelperSlot> step_helpers_;
  // Whether `density` counts exactly the particles in each cell, as every
  // reset and step leaves it; the pass in parts relies on it. A restored
  // snapshot's counts are taken as they are, and checked.
  bool counts_match_positions_ = false;
  uint64_t passes_in_parts_ = 0;
  int64_t next_particle_id_ = 0;
  // Whether the ids stand in increasing order along the particles, as they do
  // when issued in order of entry: then an id is found by a binary search.
  bool ids_ascending_ = true;
  // Where the pass under way dropped particles: for each, the particles kept
  // before it. Dropping is rare, so the pass only notes it, and the identity
  // is compacted once after the pass, at no cost to a move that stays.
  std::vector<Eigen::Index> dropped_at_;
  // The identity of the particles, compacted lazily: a pass only notes where
  // it dropped particles, and the ids and entry steps are compacted when they
  // are read (or after kMaxPendingPasses passes with drops). Compacting after
  // every pass moved the whole tail behind the first drop, about 5 % of a
  // step; most runs read the ids far less often than they step. Emitted
  // particles are appended behind the entries still to be dropped.
  mutable StableMatrix<int64_t> particle_ids_;
  mutable StableMatrix<int32_t> entry_steps_;
  mutable std::vector<std::vector<Eigen::Index>> pending_drops_;
  static constexpr size_t kMaxPendingPasses = 32;
  // Whether the last one-thread pass met so many cap crossings that the next
  // one keeps the free-cell counts without a branch (speed only).
  bool tally_every_move_ = false;
};


// The cell of a position, by truncation toward zero. False when the position is
// outside the map, NaN and out-of-range coordinates included: those are tested
// before any conversion, since converting them to an integer is undefined.
// `cols` and `rows` are the map's extents (a pass converts them once).
inline bool cell_within(double px, double py, double cols, double rows, int32_t& cx, int32_t& cy) {
#if defined(__SSE2__)
  // The four comparisons on both coordinates at once: the same ordered
  // comparisons (false for NaN), in half the instructions of four branches.
  const __m128d p = _mm_set_pd(py, px);
  const __m128d above = _mm_cmpgt_pd(p, _mm_set1_pd(-1.0));
  const __m128d below = _mm_cmplt_pd(p, _mm_set_pd(rows, cols));
  if (_mm_movemask_pd(_mm_and_pd(above, below)) != 3) return false;
#else
  if (!(px > -1.0 && px < cols && py > -1.0 && py < rows)) return false;
#endif
  cx = static_cast<int32_t>(px);
  cy = static_cast<int32_t>(py);
  return true;
}

inline bool cell_of(double px, double py, const MAP& map, int32_t& cx, int32_t& cy) {
  return cell_within(px, py, static_cast<double>(map.cols), static_cast<double>(map.rows), cx, cy);
}

inline bool SIMULATOR::position_on_map(double px, double py) const {
  int32_t cx, cy;
  return map.cols > 0 && map.rows > 0 && cell_of(px, py, map, cx, cy);
}
