#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A pause for a thread that spins on another's progress: it lets the other
// hardware thread of the core run, and waits with less power.
inline void pause_briefly() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The second thread of a simulator's two-thread passes, kept from step to
// step: started by the first such pass and asleep between them. A new thread
// every step cost its start (about 80 us on a virtual machine here) and ran
// on any core, so the particles and counts it worked on moved to that core's
// caches every step, at up to twice a move's own cost; a thread that stays
// keeps them where they are.
class StepHelper {
 public:
  // Starts the thread; throws std::system_error when it cannot.
  StepHelper();
  // Ends the thread, after the job under way if any.
  ~StepHelper();
  StepHelper(const StepHelper&) = delete;
  StepHelper& operator=(const StepHelper&) = delete;

  // Runs `job` on the thread and returns at once; one job at a time, and
  // the caller waits for it (finish) before starting another. The job must
  // not throw.
  void start(std::function<void()> job);
  // Returns once the job started last has returned.
  void finish();
  // Whether the job started last has returned.
  bool done() const { return !busy_.load(std::memory_order_acquire); }

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable job_given_, job_done_;
  std::function<void()> job_;
  std::atomic<bool> busy_{false}, quit_{false};
  std::thread thread_;
};

// Runs job(k) for k = 0 .. helpers.size() on the helpers and, the last one,
// on the calling thread, and returns when all have; the jobs must not throw.
template <typename Job>
void on_every_thread(const std::vector<StepHelper*>& helpers, Job&& job) {
  for (size_t k = 0; k < helpers.size(); ++k) helpers[k]->start([&job, k] { job(k); });
  job(helpers.size());
  for (StepHelper* helper : helpers) helper->finish();
}

// Where a simulator keeps its helper. A process forked while the helper
// lived has no such thread: there the old one is left alone (not joined:
// there is nothing to join) and a new one is started.
class StepHelperSlot {
 public:
  StepHelperSlot() = default;
  StepHelperSlot(const StepHelperSlot&) = delete;
  StepHelperSlot& operator=(const StepHelperSlot&) = delete;
  StepHelperSlot(StepHelperSlot&&) noexcept = default;
  StepHelperSlot& operator=(StepHelperSlot&& other) noexcept;
  ~StepHelperSlot() { abandon_if_forked(); }

  // The helper, started if need be; null when no thread can be started.
  // `started` tells whether it was started now: its first job waits for the
  // thread's start, which says nothing of the machine's load.
  StepHelper* get(bool& started);

 private:
  void abandon_if_forked();
  std::unique_ptr<StepHelper> helper_;
  pid_t owner_ = 0;
};
