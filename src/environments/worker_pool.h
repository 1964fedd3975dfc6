#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A fixed set of threads that runs work(i) for i in [0, count), split into
// contiguous blocks, one per thread (the caller's among them). run() returns
// when every block is done, and then rethrows the exception of the lowest i
// that threw, so the outcome does not depend on which thread finished first.
// A process forked from one that made the pool has none of its threads: there
// run() does all the work on the calling thread.
//
// Between calls a thread spins a short while before it sleeps, and so does the
// caller waiting for the others: an environment's step is a few microseconds,
// and waking a thread that sleeps costs as much, much more on a busy machine
// where its core has gone to another process.
class WorkerPool {
 public:
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int threads() const { return threads_; }
  void run(std::size_t count, const std::function<void(std::size_t)>& work);

 private:
  void serve(int block);
  void run_block(int block);

  int threads_;
  long owner_pid_;
  std::vector<std::thread> workers_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::atomic<unsigned long long> generation_{0};
  std::atomic<int> pending_{0};
  std::atomic<bool> stopping_{false};
  std::size_t count_ = 0;
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::vector<std::exception_ptr> errors_;
};
