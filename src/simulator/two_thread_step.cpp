// The movement pass on two threads, with the bits of the one-thread pass.
//
// A move's result depends on the particles before it in two ways only: its
// walk draws come after theirs in the generator's stream, and its cap test
// and cell search read counts they changed. Everything else (the walk, the
// drift, the target, whether it is on the map or on land, and so where the
// compacted particle lands in the list) follows from the particle's position
// and its four words. So:
//
// - the calling thread works the moves out, in chunks, drawing four words per
//   particle; it writes each particle's new position in place, as if no
//   target were full, and hands over the cells of each move;
// - a helper thread applies the moves' counts in order as they come, with
//   the cap test, exactly as the one-thread pass would.
//
// Each thread keeps its own data: the positions stay in the calling thread's
// caches from step to step, and between the two pass only the cells, 16 bytes
// a move. (With the roles the other way round, a new helper took the
// positions over every step: on a processor whose cores reach each other's
// caches in about 170 ns, moving them between cores made each half of the
// split slower than the whole move on one thread.)
//
// The new positions are the right ones as long as no target is full: at the
// first full target the helper stops, and the calling thread puts back the
// positions it overwrote beyond that particle (it keeps each one it reads),
// brings its generator to the exact word and finishes the pass alone. A
// crowded step therefore costs about what it costs on one thread; a step
// whose moves rarely meet a full cell runs on both.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "simulator/apply_move.h"
#include "simulator/particle_move.h"
#include "simulator/simulator.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr Eigen::Index kChunk = 2048;
// Applying a move is short (a few count updates and a store), so on its own
// it runs ahead of a prefetch 8 moves out; asked for 64 moves ahead, the
// counts are in cache when needed (measured: about a tenth of the two-thread
// step at 10^6 particles).
constexpr Eigen::Index kApplyPrefetch = 64;
constexpr int64_t kRingChunks = 16;
// A two-thread step on which the calling thread slept for more than one chunk
// in this many was slow (the helper lost its core), and earns a rest on one
// thread.
constexpr int64_t kSlowChunkShare = 8;
// Every kChunksPerJudgement chunks the calling thread compares the processor
// time it got since the first chunk with the time that passed: below 3/4, it
// gives up the split and earns a rest.
constexpr int64_t kChunksPerJudgement = 4;
constexpr int kCoreShareNumerator = 3, kCoreShareDenominator = 4;

// Processor time of the calling thread, in seconds.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// Where a thread that has waited too long sleeps until the other one moves
// on. Every change a waiter may be waiting for is stored, then rung: the
// stores, the count of sleepers and the waiters' tests are sequentially
// consistent, so either the ringer sees a sleeper and wakes it under the
// mutex, or the sleeper's test, made after it counted itself, sees the change.
class Doorbell {
 public:
  void ring() {
    if (sleepers_.load(std::memory_order_seq_cst) == 0) return;
    { const std::lock_guard<std::mutex> hold(mutex_); }
    woken_.notify_all();
  }

  // Waits until `ready()`. The other thread is usually a few hundred
  // nanoseconds away, so it spins first; past that it sleeps, since on a busy
  // machine the other thread may need this core to get there at all.
  // True when it had to sleep.
  template <typename Ready>
  bool wait_until(Ready&& ready) {
    for (int spins = 0; spins < kSpins; ++spins) {
      if (ready()) return false;
      pause_briefly();
    }
    std::unique_lock<std::mutex> hold(mutex_);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    woken_.wait(hold, ready);
    sleepers_.fetch_sub(1, std::memory_order_seq_cst);
    return true;
  }

 private:
  static constexpr int kSpins = 4000;
  std::mutex mutex_;
  std::condition_variable woken_;
  std::atomic<int> sleepers_{0};
};

// Writes a move's cells into the ring past this core's caches (a streaming
// store): an ordinary store would first have to take the line back from the
// helper's core, which read it one turn of the ring ago, and waiting for that
// made the calling thread's work vary from step to step by up to 1.6 times,
// with where the helper ran.
inline void hand_over(MoveCells* slot, const MoveCells& cells) {
#if defined(__SSE2__)
  static_assert(sizeof(MoveCells) == sizeof(__m128i), "a move's cells fill one streaming store");
  _mm_stream_si128(reinterpret_cast<__m128i*>(slot), _mm_set_epi32(cells.tcy, cells.tcx, cells.cy, cells.cx));
#else
  *slot = cells;
#endif
}

// Orders the streaming stores before the chunk is published.
inline void handed_over() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

// What the calling thread hands over, in a ring of chunks: it fills chunk c
// once c - kRingChunks has been applied. Beside it, in a ring of the same
// shape, the position of each particle it moved, as it read it.
struct MoveRing {
  MoveRing(std::vector<MoveCells>& cells_storage, std::vector<double>& saved_storage)
      : cells(cells_storage), saved(saved_storage) {
    cells.resize(kChunk * kRingChunks);
    saved.resize(2 * kChunk * kRingChunks);
  }
  std::vector<MoveCells>& cells;
  std::vector<double>& saved;
  // Each written by one thread, on a cache line of its own.
  alignas(64) std::atomic<int64_t> produced{0};  // chunks filled
  alignas(64) std::atomic<int64_t> applied{0};   // chunks applied
  std::atomic<bool> stop{false};    // the helper is to stop at its next chunk
  std::atomic<bool> halted{false};  // the helper met a full target, or failed
  Doorbell doorbell;
  // The helper's, read once it is joined: the moves before `applied_to` are
  // applied and kept `kept` particles; a full target stopped it at particle
  // `full_target`, after the count of the cell it left.
  Eigen::Index applied_to = 0, kept = 0, full_target = -1;
  std::exception_ptr failure;

  MoveCells* chunk(int64_t c) { return cells.data() + (c % kRingChunks) * kChunk; }
  double* saved_position(Eigen::Index i) { return saved.data() + 2 * (i % (kChunk * kRingChunks)); }
  template <typename Value>
  void publish(std::atomic<Value>& counter, Value value) {
    counter.store(value, std::memory_order_seq_cst);
    doorbell.ring();
  }
};

// How far the calling thread got in working moves out.
struct WorkedOut {
  Eigen::Index to = 0;       // particles before it are moved
  bool gave_up = false;      // it lacked a core and told the helper to stop
  int64_t chunks = 0, slept = 0;
};

// Works out the moves of particles [0, count) with `words`, chunk after
// chunk: writes each new position in place (compacted, as the one-thread pass
// does when no target is full), the cells of each move into the ring, and the
// position it read beside them. Stops when the helper halts; with `judge`,
// every kChunksPerJudgement chunks it compares the processor time it got with
// the time that passed, and below 3/4 tells the helper to stop and stops.
WorkedOut work_out_moves(const MoveFrame& frame, double* positions, Eigen::Index count, Generator& words,
                         MoveRing& ring, bool judge) {
  // Locals, so that the compiler keeps them in registers across the stores.
  const MoveFrame f = frame;
  WorkedOut done;
  Eigen::Index kept = 0;
  Clock::time_point since_first;
  double cpu_since_first = 0.0;
  int64_t c = 0;
  for (Eigen::Index start = 0; start < count; start += kChunk, ++c) {
    done.slept += ring.doorbell.wait_until([&] {
      return ring.halted.load(std::memory_order_seq_cst) ||
             c - ring.applied.load(std::memory_order_seq_cst) < kRingChunks;
    });
    if (ring.halted.load(std::memory_order_seq_cst)) break;
    if (c == 0) {
      since_first = Clock::now();
      cpu_since_first = thread_cpu_seconds();
    } else if (judge && c % kChunksPerJudgement == 0) {
      const double wall = std::chrono::duration<double>(Clock::now() - since_first).count();
      if ((thread_cpu_seconds() - cpu_since_first) * kCoreShareDenominator < wall * kCoreShareNumerator) {
        // This thread waits for the helper or for a core (the two share a
        // core, or other work takes one): at 3/4 of a core the split gains
        // little, and below it each wait may last a time slice.
        done.gave_up = true;
        ring.publish(ring.stop, true);
        break;
      }
    }
    MoveCells* out = ring.chunk(c);
    double* saved = ring.saved_position(start);
    const Eigen::Index end = std::min(count, start + kChunk);
    for (Eigen::Index i = start; i < end; ++i) {
      // The counts are the helper's: only the cell values and currents.
      if (i + f.prefetch_distance < count) prefetch_move_inputs(f, positions, i + f.prefetch_distance, nullptr);
      double draw_x, draw_y;
      draw_walk(words, draw_x, draw_y);
      // Particle i's position is still its own: writes go to `kept` <= i.
      const double px = positions[2 * i];
      const double py = positions[2 * i + 1];
      saved[2 * (i - start)] = px;
      saved[2 * (i - start) + 1] = py;
      const ParticleMove move = propose_move(f, px, py, draw_x, draw_y);
      hand_over(out + (i - start), MoveCells{move.cx, move.cy, move.tcx, move.tcy});
      if (move.tcx != ParticleMove::kLeavesMap) {
        const bool onto_land = move.tcx == ParticleMove::kOntoLand;
        positions[2 * kept] = onto_land ? px : move.tx;
        positions[2 * kept + 1] = onto_land ? py : move.ty;
        ++kept;
      }
    }
    handed_over();
    done.to = end;
    ring.publish<int64_t>(ring.produced, c + 1);
  }
  done.chunks = c;
  return done;
}

// Stops the helper and waits for it on every way out, exceptions included.
struct HelperGuard {
  MoveRing& ring;
  StepHelper& helper;
  bool finished = false;
  void finish() {
    helper.finish();
    finished = true;
  }
  ~HelperGuard() {
    if (finished) return;
    ring.publish(ring.stop, true);
    helper.finish();
  }
};

}  // namespace

void SIMULATOR::note_two_thread_pass(bool slow) {
  if (two_thread_rests) busy_machine_rests_.note(!slow);
}

bool SIMULATOR::move_particles_on_two_threads() {
  if (two_thread_rests && in_order_rests_.rest()) return false;
  const MoveFrame frame(*this);
  const Eigen::Index count = contamination_position.cols();
  double* positions = contamination_position.data();
  MoveRing ring(two_thread_cells_, two_thread_saved_positions_);

  // The helper: the counts of the moves, in order, chunk after chunk, until
  // the last one, a full target, or told to stop.
  const auto apply_moves = [this, &frame, &ring, count] {
    const MoveFrame f = frame;
    const int32_t* counts = density.data();
    Eigen::Index kept = 0;
    uint64_t crossings = 0;  // (the two-thread pass is for steps where they are rare)
    int64_t c = 0;
    try {
      for (Eigen::Index start = 0; start < count; start += kChunk, ++c) {
        ring.doorbell.wait_until([&] {
          return ring.stop.load(std::memory_order_seq_cst) || ring.produced.load(std::memory_order_seq_cst) > c;
        });
        if (ring.stop.load(std::memory_order_seq_cst)) break;
        const MoveCells* moves = ring.chunk(c);
        const Eigen::Index end = std::min(count, start + kChunk);
        for (Eigen::Index i = start; i < end; ++i) {
          // The counts of a later move's cells: scattered loads, asked for
          // early (within the chunk: the next one may not be written yet).
          // Applying a move is short, so it asks well ahead.
          if (i + kApplyPrefetch < end) {
            const MoveCells& ahead = moves[i + kApplyPrefetch - start];
            __builtin_prefetch(counts + ahead.cx + ahead.cy * f.width);
            if (ahead.tcx >= 0) __builtin_prefetch(counts + ahead.tcx + ahead.tcy * f.width);
          }
          const MoveCells& move = moves[i - start];
          // The position before the move, as the calling thread read it:
          // only for the lines that report a count found empty.
          const auto position = [&ring, i] {
            const double* p = ring.saved_position(i);
            return Eigen::Vector2d(p[0], p[1]);
          };
          if (move.tcx == ParticleMove::kOntoLand) {
            ++kept;
            continue;
          }
          if (move.tcx == ParticleMove::kLeavesMap) {
            const Eigen::Vector2d p = position();
            leave_map(move.cx, move.cy, p.x(), p.y(), kept);
            continue;
          }
          leave_cell<false>(f, move.cx, move.cy, position, crossings);
          if (counts[move.tcx + move.tcy * f.width] >= f.cap) {
            ring.full_target = i;
            break;
          }
          enter_cell<false>(f, move.tcx, move.tcy, crossings);
          ++kept;
        }
        ring.kept = kept;
        if (ring.full_target >= 0) {
          ring.applied_to = ring.full_target;
          ring.publish(ring.halted, true);
          return;
        }
        ring.applied_to = end;
        ring.publish<int64_t>(ring.applied, c + 1);
      }
    } catch (...) {
      ring.failure = std::current_exception();
      ring.publish(ring.halted, true);
    }
  };

  // Where the step started in the generator's stream, for a pass that goes
  // on alone.
  const Generator step_start = generator;
  bool new_helper = false;
  StepHelper* helper = step_helper(0, new_helper);
  if (helper == nullptr) return false;
  helper->start(apply_moves);
  WorkedOut worked;
  {
    HelperGuard guard{ring, *helper};
    worked = work_out_moves(frame, positions, count, generator, ring, two_thread_rests);
    // The helper ends by itself after the last chunk or a full target, and
    // at its next chunk when told to stop.
    guard.finish();
  }
  if (ring.failure) {
    // Moved in part: the counts no longer match the positions.
    counts_match_positions_ = false;
    std::rethrow_exception(ring.failure);
  }
  note_two_thread_pass(!new_helper && (worked.gave_up || worked.slept > 1 + worked.chunks / kSlowChunkShare));
  if (two_thread_rests) in_order_rests_.note(ring.full_target < 0 || ring.full_target >= count / 2);
  Eigen::Index kept = ring.kept;
  if (ring.applied_to < count || ring.full_target >= 0) {
    // The particles from `next` on are moved here, from the positions they
    // had: those overwritten are among the ones worked out, each kept.
    const Eigen::Index next = ring.full_target >= 0 ? ring.full_target + 1 : ring.applied_to;
    for (Eigen::Index i = next; i < worked.to; ++i) {
      const double* saved = ring.saved_position(i);
      positions[2 * i] = saved[0];
      positions[2 * i + 1] = saved[1];
    }
    // Before a search draws, the generator skips the walk draws of the
    // particles before.
    generator = step_start;
    generator.discard(4 * static_cast<uint64_t>(next));
    if (ring.full_target >= 0) {
      // The particle's target stands where the particle now stands in the
      // list; the search moves it to a free cell near there.
      uint64_t crossings = 0;
      const ParticleMove entered = move_to_free_cell(positions[2 * kept], positions[2 * kept + 1]);
      positions[2 * kept] = entered.tx;
      positions[2 * kept + 1] = entered.ty;
      enter_cell<false>(frame, entered.tcx, entered.tcy, crossings);
      ++kept;
    }
    move_particles_from(frame, next, kept);
  }
  contamination_position.truncate_columns(kept);
  note_drops();
  return true;
}
