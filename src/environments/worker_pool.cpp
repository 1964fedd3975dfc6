#include "environments/worker_pool.h"

#include <algorithm>

#include <unistd.h>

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
      pending_ = threads_ - 1;
      ++generation_;
    }
    wake_.notify_all();
    run_block(0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == 0; });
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
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
    }
    run_block(block);
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      --pending_;
    }
    done_.notify_one();
  }
}
