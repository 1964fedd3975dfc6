// The movement pass on N threads at once, each moving part of the particles,
// with the bits of the one-thread pass, for a step whose moves cannot meet a
// full cell (every_target_has_room).
//
// Then a move's result depends on the particles before it only through its
// walk draws' place in the generator's stream, 4 words per particle: part j
// starts from the step's own place in the stream advanced by the words of
// the particles before it. Helpers move the first N - 1 parts, each skipping
// its own words (so the skipping runs in parallel too), and the calling
// thread the last one. Each part is compacted in place as the one-thread pass
// compacts; each helper's count changes go to a grid of its own (the calling
// thread's go straight to the counts), and each part's drops to a list of its
// own. Afterwards, again on all the threads, every part's kept particles move
// down behind the earlier parts' and each thread adds a slice of the helpers'
// count grids to the counts; the calling thread's generator, which stands
// after the last particle's words, becomes the simulator's.
//
// The parts' shares are balanced from pass to pass by the threads' speeds: a
// helper starts a little later (it is woken) and skips more words the later
// its part, which weighs differently at 10^5 and 10^7 particles. Whatever the
// shares, the bits are the same.
//
// Working a move out is most of its cost on one thread (about nine tenths
// measured: the walk draws, the drift and the target's cell), so only a
// split of that work lets N threads approach N times the speed; the other
// two-thread pass, which only hands the counts to a helper, is left for the
// steps whose targets may be full.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <numeric>
#include <vector>

#include "simulator/particle_move.h"
#include "simulator/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr Eigen::Index kPartChunk = 4096;
// The room check and the helpers' grids cost a few passes over the map: worth
// it while the map has at most this share of a cell per particle.
constexpr Eigen::Index kParticlesPerCell = 4;
// When the calling thread has moved its part, it waits for the helpers this
// share of its part's time, and at least the least patience (a sleeping
// helper took up to 150 us to wake here); a helper that has not finished by
// then lacks a core, and the pass was slow.
constexpr double kPatienceShare = 0.5;
constexpr auto kLeastPatience = std::chrono::microseconds(200);
// Passes on time after which a pass that had fewer parts than threads (some
// helpers had been late) tries one more.
constexpr int32_t kPassesBeforeMoreParts = 4;
// No part's share falls below this fraction of an equal share.
constexpr double kLeastShareOfEqual = 0.1;

// One part under way: the particles [next, end) still to move, the ones kept
// so far, written from `start` on, the words of its walk draws, the counts it
// changes and where it dropped particles (the particles it had kept then).
// Each part lives on cache lines of its own.
struct alignas(64) Part {
  Eigen::Index start = 0, next = 0, end = 0, kept = 0;
  bool positioned = false;  // `words` stand at the part's first particle, its grid is zeroed
  Generator words;
  int32_t* counts = nullptr;
  bool own_grid = false;
  std::vector<Eigen::Index>* drops = nullptr;
  Clock::time_point done;
  std::exception_ptr failure;
};

// Brings the part's words to its first particle and zeroes its grid: done
// once, by the helper or, for a helper that never got to it, by the calling
// thread that takes its part over.
void position_part(Part& part, const Generator& step_start, Eigen::Index cells) {
  if (part.positioned) return;
  part.words = step_start;
  part.words.discard(4 * static_cast<uint64_t>(part.start));
  if (part.own_grid) std::fill(part.counts, part.counts + cells, 0);
  part.positioned = true;
}

// Moves the part's particles up to `stop` (at most its end), as the
// one-thread pass does when no target is full.
void move_part(const MoveFrame& frame, double* positions, Part& part, Eigen::Index stop, bool follow_particles) {
  // Locals, so that the compiler keeps them in registers across the stores.
  const MoveFrame f = frame;
  Generator& words = part.words;
  int32_t* counts = part.counts;
  double* out = positions + 2 * part.start;
  Eigen::Index kept = part.kept;
  const Eigen::Index end = std::min(stop, part.end);
  for (Eigen::Index i = part.next; i < end; ++i) {
    // Within this part: the other parts' positions are the other threads'.
    if (i + f.prefetch_distance < part.end) prefetch_move_inputs(f, positions, i + f.prefetch_distance, counts);
    double draw_x, draw_y;
    draw_walk(words, draw_x, draw_y);
    const double px = positions[2 * i];
    const double py = positions[2 * i + 1];
    const ParticleMove move = propose_move(f, px, py, draw_x, draw_y);
    if (move.tcx == ParticleMove::kLeavesMap) {
      --counts[move.cx + move.cy * f.width];
      if (follow_particles) part.drops->push_back(kept);
      continue;
    }
    if (move.tcx == ParticleMove::kOntoLand) {
      out[2 * kept] = px;
      out[2 * kept + 1] = py;
    } else {
      --counts[move.cx + move.cy * f.width];
      ++counts[move.tcx + move.tcy * f.width];
      out[2 * kept] = move.tx;
      out[2 * kept + 1] = move.ty;
    }
    ++kept;
  }
  part.next = end;
  part.kept = kept;
}

// The range [from, to) of the k-th of `slices` equal slices of [0, size).
void slice_of(Eigen::Index size, size_t k, size_t slices, Eigen::Index& from, Eigen::Index& to) {
  from = size * static_cast<Eigen::Index>(k) / static_cast<Eigen::Index>(slices);
  to = size * static_cast<Eigen::Index>(k + 1) / static_cast<Eigen::Index>(slices);
}

}  // namespace

int32_t SIMULATOR::parts_for(Eigen::Index particles) const {
  const Eigen::Index most = std::max<Eigen::Index>(2, particles / std::max<Eigen::Index>(1, least_part_particles));
  const int32_t threads = parts_in_use_ > 0 ? std::min(parts_in_use_, step_threads) : step_threads;
  return static_cast<int32_t>(std::min<Eigen::Index>(threads, most));
}

void SIMULATOR::note_parts_pass(int32_t parts, int32_t late_parts, bool new_helper) {
  // A helper late by half of the calling thread's time lacked a core: the
  // next passes make one part fewer, and one more after each run of passes
  // on time, up to step_threads. Only when two parts are too many does the
  // pass rest on one thread. (Going down at once to the parts on time
  // measured worse: on a machine half busy, one late helper in a few passes
  // is common, and eight parts with an occasional late one beat two.)
  if (!two_thread_rests) return;
  if (late_parts > 0 && !new_helper) {
    parts_in_use_ = std::max(2, parts - 1);
    parts_on_time_ = 0;
    note_two_thread_pass(parts == 2);
    return;
  }
  note_two_thread_pass(false);
  if (parts_in_use_ > 0 && ++parts_on_time_ >= kPassesBeforeMoreParts) {
    parts_on_time_ = 0;
    parts_in_use_ = parts_in_use_ + 1 >= step_threads ? 0 : parts_in_use_ + 1;
  }
}

bool SIMULATOR::move_particles_in_parts() {
  const Eigen::Index count = contamination_position.cols();
  const Eigen::Index cells = density.size();
  const int32_t part_count = parts_for(count);
  if (part_count < 2 || count < part_count || cells * kParticlesPerCell > count) return false;
  const auto parts_n = static_cast<size_t>(part_count);
  std::vector<StepHelper*> helpers(parts_n - 1);
  bool new_helper = false;
  for (size_t k = 0; k < helpers.size(); ++k) {
    bool started = false;
    helpers[k] = step_helper(k, started);
    if (helpers[k] == nullptr) return false;
    new_helper = new_helper || started;
  }
  if (!every_target_has_room(helpers)) return false;
  const MoveFrame frame(*this);
  double* positions = contamination_position.data();

  if (part_shares_.size() != parts_n) part_shares_.assign(parts_n, 1.0 / static_cast<double>(parts_n));
  part_count_changes_.resize(static_cast<size_t>(cells) * (parts_n - 1));
  part_drops_.resize(parts_n);
  const auto parts = std::make_unique<Part[]>(parts_n);
  double share_before = 0.0;
  for (size_t k = 0; k < parts_n; ++k) {
    Part& part = parts[k];
    part_drops_[k].clear();
    part.drops = &part_drops_[k];
    part.start = k == 0 ? 0 : parts[k - 1].end;
    share_before += part_shares_[k];
    // Every part keeps at least one particle.
    part.end = k + 1 == parts_n ? count
                                : std::clamp<Eigen::Index>(static_cast<Eigen::Index>(share_before * count),
                                                           part.start + 1, count - static_cast<Eigen::Index>(parts_n - k - 1));
    part.next = part.start;
    part.own_grid = k + 1 < parts_n;
    part.counts = part.own_grid ? part_count_changes_.data() + k * static_cast<size_t>(cells) : density.data();
  }

  std::atomic<bool> stop{false};
  const bool follow = follow_particles;
  const Generator step_start = generator;
  const auto spawned = Clock::now();
  for (size_t k = 0; k < helpers.size(); ++k) {
    helpers[k]->start([&, k, follow] {
      Part& part = parts[k];
      try {
        position_part(part, step_start, cells);
        // In chunks, so that the calling thread can take the rest over.
        while (part.next < part.end && !stop.load(std::memory_order_acquire)) {
          move_part(frame, positions, part, part.next + kPartChunk, follow);
        }
      } catch (...) {
        part.failure = std::current_exception();
      }
      part.done = Clock::now();
    });
  }
  Part& last = parts[parts_n - 1];
  try {
    position_part(last, step_start, cells);
    move_part(frame, positions, last, last.end, follow);
  } catch (...) {
    stop.store(true, std::memory_order_release);
    for (StepHelper* helper : helpers) helper->finish();
    counts_match_positions_ = false;
    throw;
  }
  last.done = Clock::now();
  // The helpers' particles are in their cores' caches: they are given time
  // to finish them. What they have not reached by then is moved here, after
  // them.
  const auto patience = std::max<Clock::duration>(
      std::chrono::duration_cast<Clock::duration>((last.done - spawned) * kPatienceShare), kLeastPatience);
  const auto all_done = [&] {
    return std::all_of(helpers.begin(), helpers.end(), [](const StepHelper* helper) { return helper->done(); });
  };
  for (int spins = 1; !all_done(); ++spins) {
    if (spins % 256 == 0 && Clock::now() - last.done > patience) break;
    pause_briefly();
  }
  stop.store(true, std::memory_order_release);
  for (StepHelper* helper : helpers) helper->finish();
  for (size_t k = 0; k + 1 < parts_n; ++k) {
    if (parts[k].failure) {
      // Moved in part: the counts no longer match the positions.
      counts_match_positions_ = false;
      std::rethrow_exception(parts[k].failure);
    }
  }
  std::vector<double> rates(parts_n);
  int32_t late_parts = 0;
  for (size_t k = 0; k < parts_n; ++k) {
    Part& part = parts[k];
    const double seconds = std::chrono::duration<double>(part.done - spawned).count();
    rates[k] = seconds > 0.0 ? static_cast<double>(part.next - part.start) / seconds : 0.0;
    if (part.next < part.end) {
      ++late_parts;
      position_part(part, step_start, cells);
      move_part(frame, positions, part, part.end, follow);
    }
  }
  note_parts_pass(part_count, late_parts, new_helper);
  const bool late = late_parts > 0;
  balance_part_shares(rates);

  // Where each part's kept particles go: behind the earlier parts' kept
  // ones, `shift` places lower than they stand.
  std::vector<Eigen::Index> base(parts_n), shift(parts_n);
  Eigen::Index kept = 0;
  bool moved_down = false;
  for (size_t k = 0; k < parts_n; ++k) {
    base[k] = kept;
    shift[k] = parts[k].start - kept;
    moved_down = moved_down || (shift[k] > 0 && parts[k].kept > 0);
    kept += parts[k].kept;
  }
  // Part k's last `saved[k]` kept particles are overwritten by part k + 1's
  // before part k reads them if the parts move at once: they are set aside
  // first. The rest of part k moves within the places that only part k
  // writes, [base k, base k+1).
  std::vector<Eigen::Index> saved(parts_n), saved_at(parts_n + 1, 0);
  for (size_t k = 0; k < parts_n; ++k) {
    saved[k] = std::min(shift[k], parts[k].kept);
    saved_at[k + 1] = saved_at[k] + saved[k];
  }
  // On a pass that found a helper late, the helpers lack cores: the calling
  // thread does the rest alone.
  const std::vector<StepHelper*> after = late ? std::vector<StepHelper*>() : helpers;
  const size_t threads = after.size() + 1;
  if (moved_down) {
    set_aside_.resize(2 * static_cast<size_t>(saved_at[parts_n]));
    on_every_thread(after, [&](size_t t) {
      for (size_t k = t; k < parts_n; k += threads) {
        const double* from = positions + 2 * (parts[k].start + parts[k].kept - saved[k]);
        std::memcpy(set_aside_.data() + 2 * saved_at[k], from, sizeof(double) * 2 * static_cast<size_t>(saved[k]));
      }
    });
  }
  const int32_t* changes = part_count_changes_.data();
  int32_t* counts = density.data();
  on_every_thread(after, [&](size_t t) {
    for (size_t k = t; moved_down && k < parts_n; k += threads) {
      if (shift[k] == 0) continue;
      const Eigen::Index staying = parts[k].kept - saved[k];
      if (staying > 0) {
        std::memmove(positions + 2 * base[k], positions + 2 * parts[k].start,
                     sizeof(double) * 2 * static_cast<size_t>(staying));
      }
      std::memcpy(positions + 2 * (base[k] + staying), set_aside_.data() + 2 * saved_at[k],
                  sizeof(double) * 2 * static_cast<size_t>(saved[k]));
    }
    Eigen::Index from = 0, to = 0;
    slice_of(cells, t, threads, from, to);
    for (size_t k = 0; k + 1 < parts_n; ++k) {
      const int32_t* grid = changes + k * static_cast<size_t>(cells);
      for (Eigen::Index c = from; c < to; ++c) counts[c] += grid[c];
    }
  });
  for (size_t k = 0; k < parts_n; ++k) {
    for (const Eigen::Index dropped : part_drops_[k]) dropped_at_.push_back(base[k] + dropped);
  }
  generator = last.words;
  contamination_position.truncate_columns(kept);
  note_drops();
  ++passes_in_parts_;
  last_pass_parts_ = part_count;
  return true;
}

void SIMULATOR::balance_part_shares(const std::vector<double>& rates) {
  // Shares in proportion to the rates finish together; each moves halfway
  // there from pass to pass. A part that moved nothing (its helper never got
  // a core) gets the least.
  const double total = std::accumulate(rates.begin(), rates.end(), 0.0);
  if (!(total > 0.0)) return;
  const double least = kLeastShareOfEqual / static_cast<double>(rates.size());
  double sum = 0.0;
  for (size_t k = 0; k < rates.size(); ++k) {
    part_shares_[k] = std::max(least, 0.5 * (part_shares_[k] + rates[k] / total));
    sum += part_shares_[k];
  }
  for (double& share : part_shares_) share /= sum;
}

StepHelper* SIMULATOR::step_helper(size_t k, bool& started) {
  if (step_helpers_.size() <= k) step_helpers_.resize(k + 1);
  return step_helpers_[k].get(started);
}
