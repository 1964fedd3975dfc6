#pragma once

// The simulator as the bindings hold it, and what every binding of it shares.

#include <mutex>
#include <stdexcept>

#include <pybind11/pybind11.h>

#include "bindings/call_lock.h"
#include "simulator/simulator.h"

// The simulator as Python holds it: calls on one instance are serialised by
// its own lock, so threads sharing an instance by mistake cannot corrupt it.
// The lock is taken only after the interpreter lock is released (and released
// before it is taken back), so a thread waiting for it never blocks the others,
// and a fork in another thread finds every call finished (see CallLock).
struct GuardedSimulator : SIMULATOR {
  using SIMULATOR::SIMULATOR;
  CallLock call_lock;
};

inline constexpr const char* kNotBuilt =
    "this pelagrin instance holds no simulator: it was made by __new__ and not built or restored "
    "(build one with pelagrin.pelagrin(...), or restore a state with __setstate__)";

// An instance that __new__ made (pickle and copy make one before they restore
// its state, and a failed restore leaves it so) holds no simulator: the
// binding library would hand the methods uninitialised memory. Every method
// and attribute refuses such an instance instead.
namespace pybind11::detail {
template <>
class type_caster<GuardedSimulator> : public type_caster_base<GuardedSimulator> {
 public:
  bool load(handle src, bool convert) {
    const type_info* info = get_type_info(typeid(GuardedSimulator));
    if (src && info != nullptr && PyType_IsSubtype(Py_TYPE(src.ptr()), info->type)) {
      const value_and_holder held = reinterpret_cast<instance*>(src.ptr())->get_value_and_holder(info, false);
      if (!held || !held.holder_constructed()) throw std::runtime_error(kNotBuilt);
    }
    return type_caster_base<GuardedSimulator>::load(src, convert);
  }
};
}  // namespace pybind11::detail

// Runs `work` on the simulator without the interpreter lock, under the
// instance's own lock; returns what it returns.
template <typename Work>
auto run_unlocked(GuardedSimulator& simulator, Work&& work) {
  pybind11::gil_scoped_release release;
  const std::lock_guard<CallLock> guard(simulator.call_lock);
  return work(static_cast<SIMULATOR&>(simulator));
}

// Registers __getstate__, __setstate__ and __reduce_ex__ (bind_state.cpp).
void bind_state(pybind11::class_<GuardedSimulator>& cls);
