#include "bindings/call_lock.h"

#include <pthread.h>

#include <set>

namespace {

// The live locks, and the lock of the list. Both outlive every CallLock: they
// are never destroyed, so a simulator released at the interpreter's exit
// still finds them.
struct Registry {
  std::mutex mutex;
  std::set<CallLock*> locks;
};

Registry& registry();

// Before a fork: no call under way on any simulator, and none can start.
void take_every_lock() {
  Registry& r = registry();
  r.mutex.lock();
  for (CallLock* lock : r.locks) lock->lock();
}

// After it, in both processes.
void release_every_lock() {
  Registry& r = registry();
  for (CallLock* lock : r.locks) lock->unlock();
  r.mutex.unlock();
}

Registry& registry() {
  static Registry* const instance = [] {
    pthread_atfork(take_every_lock, release_every_lock, release_every_lock);
    return new Registry;
  }();
  return *instance;
}

}  // namespace

CallLock::CallLock() {
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.mutex);
  r.locks.insert(this);
}

CallLock::~CallLock() {
  Registry& r = registry();
  const std::lock_guard<std::mutex> hold(r.mutex);
  r.locks.erase(this);
}
