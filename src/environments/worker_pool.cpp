#include "environments/worker_pool.h"

#include <algorithm>
#include <chrono>

#include <unistd.h>

namespace {

// How long a thread spins for the next call, and the caller for the others, before sleeping.
constexpr std::chrono::microseconds kSpin{200};

// Spins until `ready()` or kSpin has passed; returns whether it became ready.
template <typename Ready>
bool spin_until(Ready ready) {
  const auto until = std::chrono::steady_clock::now() + kSpin;
  for (unsigned round = 1;; ++round) {
    if (ready()) return true;
    if (round % 64 == 0) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::yield();
    }
  }
}

}  // namespace

WorkerPool::WorkerPool(int threads) : threads_(std::max(1, threads)), owner_pid_(static_cast<long>(getpid())) {
  for (int block = 1; block < threads_; ++block) workers_.emplace_back([this, block] { serve(block); });
}

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    if (static_cast<long>(getpid()) == owner_pid_) {
      worker.join();
    } else {
      worker.detach();  // a forked child has no such thread to join
    }
  }
}

void WorkerPool::run(std::size_t count, const std::function<void(std::size_t)>& work) {
  errors_.assign(count, nullptr);
  const bool forked = static_cast<long>(getpid()) != owner_pid_;
  if (threads_ == 1 || count <= 1 || forked) {
    for (std::size_t i = 0; i < count; ++i) {
      try {
        work(i);
      } catch (...) {
        errors_[i] = std::current_exception();
      }
    }
  } else {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      count_ = count;
      work_ = &work;
      pending_.store(threads_ - 1);
      generation_.fetch_add(1);
    }
    wake_.notify_all();
    run_block(0);
    if (!spin_until([this] { return pending_.load() == 0; })) {
      std::unique_lock<std::mutex> lock(mutex_);
      done_.wait(lock, [this] { return pending_.load() == 0; });
    }
    work_ = nullptr;
  }
  for (const auto& error : errors_) {
    if (error) std::rethrow_exception(error);
  }
}

void WorkerPool::run_block(int block) {
  const std::size_t first = count_ * static_cast<std::size_t>(block) / static_cast<std::size_t>(threads_);
  const std::size_t last = count_ * static_cast<std::size_t>(block + 1) / static_cast<std::size_t>(threads_);
  for (std::size_t i = first; i < last; ++i) {
    try {
      (*work_)(i);
    } catch (...) {
      errors_[i] = std::current_exception();
    }
  }
}

void WorkerPool::serve(int block) {
  unsigned long long seen = 0;
  for (;;) {
    const auto called = [&] { return stopping_.load() || generation_.load() != seen; };
    if (!spin_until(called)) {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, called);
    }
    if (stopping_.load()) return;
    seen = generation_.load();
    run_block(block);
    if (pending_.fetch_sub(1) == 1) {
      // The last one done: the caller may have gone to sleep waiting for it.
      const std::lock_guard<std::mutex> lock(mutex_);
      done_.notify_one();
    }
  }
}
