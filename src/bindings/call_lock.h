#pragma once

#include <mutex>

// The lock that serialises the calls on one simulator, kept whole across
// fork(): a child process has only the thread that forked, so a lock held by
// any other thread at that moment would stay held there forever, and the
// child's next call on that simulator would wait for ever.
//
// Every live CallLock is listed; around each fork() the forking thread takes
// them all (waiting for the calls under way in other threads to end) and
// both processes then release them. The child so gets every simulator as a
// call left it, never half-way through one. For this a thread must never wait
// for the interpreter lock while holding a CallLock (the forking thread holds
// the interpreter lock while it waits for the CallLocks).
class CallLock {
 public:
  CallLock();
  ~CallLock();
  CallLock(const CallLock&) = delete;
  CallLock& operator=(const CallLock&) = delete;

  void lock() { mutex_.lock(); }
  bool try_lock() { return mutex_.try_lock(); }
  void unlock() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};
