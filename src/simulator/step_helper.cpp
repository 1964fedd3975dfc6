#include "simulator/step_helper.h"

#include <unistd.h>

#include <chrono>
#include <system_error>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// The job takes about as long as the caller's own part, so the caller spins
// only briefly before it sleeps: on a busy machine the helper may need this
// core to finish at all.
constexpr int kSpins = 4000;
// After a job the thread looks for the next one this long before it sleeps:
// a simulator stepped in a loop gives it within tens of microseconds, and
// waking a sleeping thread took 26 to 150 us here, a third of a step of 10^5
// particles on two threads.
constexpr auto kAwakeAfterJob = std::chrono::microseconds(200);

}  // namespace

StepHelper::StepHelper() : thread_([this] { serve(); }) {}

StepHelper::~StepHelper() {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    quit_.store(true, std::memory_order_relaxed);
  }
  job_given_.notify_one();
  thread_.join();
}

void StepHelper::start(std::function<void()> job) {
  {
    const std::lock_guard<std::mutex> hold(mutex_);
    job_ = std::move(job);
    busy_.store(true, std::memory_order_relaxed);
  }
  job_given_.notify_one();
}

void StepHelper::finish() {
  for (int spins = 0; spins < kSpins; ++spins) {
    if (done()) return;
    pause_briefly();
  }
  std::unique_lock<std::mutex> hold(mutex_);
  job_done_.wait(hold, [this] { return !busy_.load(std::memory_order_relaxed); });
}

void StepHelper::serve() {
  const auto given = [this] {
    return quit_.load(std::memory_order_acquire) || busy_.load(std::memory_order_acquire);
  };
  for (;;) {
    const auto awake_until = Clock::now() + kAwakeAfterJob;
    for (int spins = 1; !given(); ++spins) {
      pause_briefly();
      if (spins % 256 == 0 && Clock::now() > awake_until) break;
    }
    std::unique_lock<std::mutex> hold(mutex_);
    job_given_.wait(hold, given);
    if (quit_.load(std::memory_order_relaxed)) return;
    std::function<void()> job = std::move(job_);
    hold.unlock();
    job();
    hold.lock();
    // Under the lock, so that a caller that found it busy and went to sleep
    // is woken.
    busy_.store(false, std::memory_order_release);
    job_done_.notify_all();
  }
}

StepHelperSlot& StepHelperSlot::operator=(StepHelperSlot&& other) noexcept {
  if (this != &other) {
    abandon_if_forked();
    helper_ = std::move(other.helper_);
    owner_ = other.owner_;
  }
  return *this;
}

StepHelper* StepHelperSlot::get(bool& started) {
  abandon_if_forked();
  started = !helper_;
  if (!helper_) {
    try {
      helper_ = std::make_unique<StepHelper>();
    } catch (const std::system_error&) {
      return nullptr;
    }
    owner_ = getpid();
  }
  return helper_.get();
}

void StepHelperSlot::abandon_if_forked() {
  if (helper_ && owner_ != getpid()) (void)helper_.release();
}
