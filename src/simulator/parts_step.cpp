// The movement pass on two threads at once, each moving part of the
// particles, with the bits of the one-thread pass, for a step whose moves
// cannot meet a full cell (every_target_has_room).
//
// Then a move's result depends on the particles before it only through its
// walk draws' place in the generator's stream, 4 words per particle: the
// helper moves the first particles from the step's own place in the stream,
// while the calling thread skips their words in a copy of the generator and
// moves the rest. Each part is compacted in place as the one-thread pass
// compacts; the helper's count changes go to a grid of their own, and each
// part's drops to a list of its own. Afterwards the second part's kept
// particles move down behind the first's, the helper's count changes are
// added to the counts, and the calling thread's generator, which stands after
// the last particle's words, becomes the simulator's.
//
// The helper's share is balanced from pass to pass by the two threads'
// speeds: it starts later (a new thread) and the calling thread first skips
// the words (about 0.1 ns a word), which weigh differently at 10^5 and 10^6
// particles. Whatever the share, the bits are the same.
//
// Working a move out is most of its cost on one thread (about nine tenths
// measured: the walk draws, the drift and the target's cell), so only a
// split of that work lets two threads approach twice the speed; the other
// two-thread pass, which only hands the counts to the helper, is left for
// the steps whose targets may be full.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "simulator/particle_move.h"
#include "simulator/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr Eigen::Index kPartChunk = 4096;
// The room check and the helper's grid cost a few passes over the map: worth
// it while the map has at most this share of a cell per particle.
constexpr Eigen::Index kParticlesPerCell = 4;
// When the calling thread has moved its part, it waits for the helper this
// share of its part's time, and at least the least patience (a sleeping
// helper took up to 150 us to wake here); a helper that has not finished by
// then lacks a core, and the pass was slow.
constexpr double kPatienceShare = 0.5;
constexpr auto kLeastPatience = std::chrono::microseconds(200);
// The helper's share follows the measured balance, halfway each pass, within
// these bounds.
constexpr double kLeastShare = 0.05, kMostShare = 0.95;

// One part under way: the particles [next, end) still to move, the ones kept
// so far, written from `base` on, the words of its walk draws, the counts it
// changes and where it dropped particles (the particles it had kept then).
// The helper's lives apart from the calling thread's data, on its own lines.
struct alignas(64) Part {
  Eigen::Index next = 0, end = 0, base = 0, kept = 0;
  Generator words;
  int32_t* counts = nullptr;
  std::vector<Eigen::Index>* drops = nullptr;
};

// Moves the part's particles up to `stop` (at most its end), as the
// one-thread pass does when no target is full.
void move_part(const MoveFrame& frame, double* positions, Part& part, Eigen::Index stop, bool follow_particles) {
  // Locals, so that the compiler keeps them in registers across the stores.
  const MoveFrame f = frame;
  Generator& words = part.words;
  int32_t* counts = part.counts;
  double* out = positions + 2 * part.base;
  Eigen::Index kept = part.kept;
  const Eigen::Index end = std::min(stop, part.end);
  for (Eigen::Index i = part.next; i < end; ++i) {
    // Within this part: the other part's positions are the other thread's.
    if (i + kPrefetchDistance < part.end) prefetch_move_inputs(f, positions, i + kPrefetchDistance, counts);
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

}  // namespace

bool SIMULATOR::move_particles_in_parts() {
  const Eigen::Index count = contamination_position.cols();
  const Eigen::Index cells = density.size();
  if (cells * kParticlesPerCell > count || !every_target_has_room()) return false;
  const MoveFrame frame(*this);
  double* positions = contamination_position.data();
  const Eigen::Index split =
      std::clamp<Eigen::Index>(static_cast<Eigen::Index>(helper_share_ * static_cast<double>(count)), 1, count - 1);

  first_part_count_changes_.resize(static_cast<size_t>(cells));
  first_part_drops_.clear();
  second_part_drops_.clear();
  const auto first = std::make_unique<Part>();
  first->end = split;
  first->words = generator;
  first->counts = first_part_count_changes_.data();
  first->drops = &first_part_drops_;
  Part second;
  second.next = split;
  second.end = count;
  second.base = split;
  second.counts = density.data();
  second.drops = &second_part_drops_;

  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  const bool follow = follow_particles;
  bool new_helper = false;
  StepHelper* helper = step_helper_.get(new_helper);
  if (helper == nullptr) return false;
  const auto spawned = Clock::now();
  Clock::time_point helper_done = spawned;
  helper->start([&, follow] {
      try {
        Part& part = *first;
        std::fill(part.counts, part.counts + cells, 0);
        // In chunks, so that the calling thread can take the rest over.
        while (part.next < part.end && !stop.load(std::memory_order_acquire)) {
          move_part(frame, positions, part, part.next + kPartChunk, follow);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      helper_done = Clock::now();
    });
  try {
    second.words = generator;
    second.words.discard(4 * static_cast<uint64_t>(split));
    move_part(frame, positions, second, second.end, follow);
  } catch (...) {
    stop.store(true, std::memory_order_release);
    helper->finish();
    counts_match_positions_ = false;
    throw;
  }
  const auto second_done = Clock::now();
  // The helper's particles are in its core's caches: it is given time to
  // finish them. What it has not reached by then is moved here, after it.
  const auto patience = std::max<Clock::duration>(
      std::chrono::duration_cast<Clock::duration>((second_done - spawned) * kPatienceShare), kLeastPatience);
  for (int spins = 1; !helper->done(); ++spins) {
    if (spins % 256 == 0 && Clock::now() - second_done > patience) break;
    pause_briefly();
  }
  stop.store(true, std::memory_order_release);
  helper->finish();
  if (failure) {
    // Moved in part: the counts no longer match the positions.
    counts_match_positions_ = false;
    std::rethrow_exception(failure);
  }
  const Eigen::Index helper_moved = first->next;
  const bool helper_late = first->next < first->end;
  if (helper_late) move_part(frame, positions, *first, first->end, follow);
  note_two_thread_pass(helper_late && !new_helper);
  balance_helper_share(static_cast<double>(helper_moved) / std::chrono::duration<double>(helper_done - spawned).count(),
                       static_cast<double>(count - split) / std::chrono::duration<double>(second_done - spawned).count());

  // The second part's kept particles go behind the first's, and its drops
  // count the first part's kept particles before them.
  if (first->kept < split && second.kept > 0) {
    std::memmove(positions + 2 * first->kept, positions + 2 * split,
                 sizeof(double) * 2 * static_cast<size_t>(second.kept));
  }
  dropped_at_.insert(dropped_at_.end(), first_part_drops_.begin(), first_part_drops_.end());
  for (const Eigen::Index dropped : second_part_drops_) dropped_at_.push_back(first->kept + dropped);
  int32_t* counts = density.data();
  const int32_t* changes = first_part_count_changes_.data();
  for (Eigen::Index k = 0; k < cells; ++k) counts[k] += changes[k];
  generator = second.words;
  contamination_position.truncate_columns(first->kept + second.kept);
  note_drops();
  ++passes_in_parts_;
  return true;
}

void SIMULATOR::balance_helper_share(double helper_rate, double caller_rate) {
  // Shares in proportion to the rates finish together; a helper that moved
  // nothing (it never got a core) gets the least.
  if (!(helper_rate >= 0.0 && caller_rate > 0.0)) return;
  const double balanced = helper_rate / (helper_rate + caller_rate);
  helper_share_ = std::clamp(0.5 * (helper_share_ + balanced), kLeastShare, kMostShare);
}
