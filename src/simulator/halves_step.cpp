// The movement pass on two threads at once, each moving half of the
// particles, with the bits of the one-thread pass, for a step whose moves
// cannot meet a full cell (every_target_has_room).
//
// Then a move's result depends on the particles before it only through its
// walk draws' place in the generator's stream, 4 words per particle: the
// helper takes a copy of the generator, skips the first half's words and
// moves the second half while the calling thread moves the first. Each half
// is compacted in place as the one-thread pass compacts; the second half's
// count changes go to a grid of their own and its drops to a list of their
// own. Afterwards its kept particles move down behind the first half's, its
// count changes are added to the counts, and its generator, which stands
// after the last particle's words, becomes the simulator's.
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
#include <system_error>
#include <thread>
#include <vector>

#include "simulator/particle_move.h"
#include "simulator/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr Eigen::Index kHalfChunk = 4096;
// The room check and the grids of the second half cost a few passes over the
// map: worth it while the map has at most this share of a cell per particle.
constexpr Eigen::Index kParticlesPerCell = 4;
// The helper first skips the first half's words (about 0.1 ns a word, a
// fiftieth of a move's time for its 4 words); the first half is made that
// much larger.
constexpr double kFirstHalfShare = 0.51;
// A pass whose calling thread then waited for the helper for more than this
// share of its own half was slow: the helper lacked a core.
constexpr double kSlowWaitShare = 0.25;

// One half under way: the particles [next, end) still to move, the ones kept
// so far, written from `base` on, the words of its walk draws, the counts it
// changes and where it dropped particles (the particles it had kept then).
// The helper's lives apart from the calling thread's data, on its own lines.
struct alignas(64) Half {
  Eigen::Index next = 0, end = 0, base = 0, kept = 0;
  Generator words;
  int32_t* counts = nullptr;
  std::vector<Eigen::Index>* drops = nullptr;
};

// Moves the half's particles up to `stop` (at most its end), as the
// one-thread pass does when no target is full.
void move_half(const MoveFrame& frame, double* positions, Half& half, Eigen::Index stop, bool follow_particles) {
  // Locals, so that the compiler keeps them in registers across the stores.
  const MoveFrame f = frame;
  Generator& words = half.words;
  int32_t* counts = half.counts;
  double* out = positions + 2 * half.base;
  Eigen::Index kept = half.kept;
  const Eigen::Index end = std::min(stop, half.end);
  for (Eigen::Index i = half.next; i < end; ++i) {
    // Within this half: the other half's positions are the helper's.
    if (i + kPrefetchDistance < half.end) prefetch_move_inputs(f, positions, i + kPrefetchDistance, counts);
    double draw_x, draw_y;
    draw_walk(words, draw_x, draw_y);
    const double px = positions[2 * i];
    const double py = positions[2 * i + 1];
    const ParticleMove move = propose_move(f, px, py, draw_x, draw_y);
    if (move.tcx == ParticleMove::kLeavesMap) {
      --counts[move.cx + move.cy * f.width];
      if (follow_particles) half.drops->push_back(kept);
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
  half.next = end;
  half.kept = kept;
}

}  // namespace

bool SIMULATOR::move_particles_in_halves() {
  const Eigen::Index count = contamination_position.cols();
  const Eigen::Index cells = density.size();
  if (cells * kParticlesPerCell > count || !every_target_has_room()) return false;
  const MoveFrame frame(*this);
  double* positions = contamination_position.data();
  const auto split = static_cast<Eigen::Index>(kFirstHalfShare * static_cast<double>(count));

  second_half_count_changes_.resize(static_cast<size_t>(cells));
  second_half_drops_.clear();
  const auto second = std::make_unique<Half>();
  second->next = split;
  second->end = count;
  second->base = split;
  second->words = generator;
  second->counts = second_half_count_changes_.data();
  second->drops = &second_half_drops_;
  Half first;
  first.end = split;
  first.counts = density.data();
  first.drops = &dropped_at_;

  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  const bool follow = follow_particles;
  std::thread helper;
  try {
    helper = std::thread([&, follow] {
      try {
        Half& half = *second;
        half.words.discard(4 * static_cast<uint64_t>(split));
        std::fill(half.counts, half.counts + cells, 0);
        // In chunks, so that the calling thread can take the rest over.
        while (half.next < half.end && !stop.load(std::memory_order_acquire)) {
          move_half(frame, positions, half, half.next + kHalfChunk, follow);
        }
      } catch (...) {
        failure = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  // The first half's words come first in the stream.
  first.words = generator;
  const auto started = Clock::now();
  try {
    move_half(frame, positions, first, first.end, follow);
  } catch (...) {
    stop.store(true, std::memory_order_release);
    helper.join();
    counts_match_positions_ = false;
    throw;
  }
  const auto first_done = Clock::now();
  // What the helper has not reached by now is moved here, after it.
  stop.store(true, std::memory_order_release);
  helper.join();
  if (failure) {
    // Half moved: the counts no longer match the positions.
    counts_match_positions_ = false;
    std::rethrow_exception(failure);
  }
  const auto waited = Clock::now() - first_done;
  if (second->next < second->end) move_half(frame, positions, *second, second->end, follow);
  note_two_thread_pass(waited > (first_done - started) * kSlowWaitShare);

  // The second half's kept particles go behind the first half's, and its
  // drops count the first half's kept particles before them.
  if (first.kept < split && second->kept > 0) {
    std::memmove(positions + 2 * first.kept, positions + 2 * split,
                 sizeof(double) * 2 * static_cast<size_t>(second->kept));
  }
  for (const Eigen::Index dropped : second_half_drops_) dropped_at_.push_back(first.kept + dropped);
  int32_t* counts = density.data();
  const int32_t* changes = second_half_count_changes_.data();
  for (Eigen::Index k = 0; k < cells; ++k) counts[k] += changes[k];
  generator = second->words;
  contamination_position.truncate_columns(first.kept + second->kept);
  note_drops();
  ++passes_in_halves_;
  return true;
}
