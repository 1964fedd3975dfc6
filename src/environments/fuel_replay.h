#pragma once

#include <cstdint>

// The fuel a simulator has left, replayed from its emission bookkeeping as
// pelagrin_spill.oil.fuel.FuelLedger replays it (the simulator does not report
// it): every step each source with fuel adds `flow` to a shared
// single-precision accumulator and emits while accumulator * dt > 1. The
// same operations on the same doubles, so both give the same counts.
class FuelReplay {
 public:
  FuelReplay() = default;
  FuelReplay(int64_t fuel, double flow, double dt, int32_t sources)
      : fuel_(fuel), flow_(flow), dt_(dt), sources_(sources) {}

  // One simulator step; returns the particles it emitted.
  int64_t step();

  int64_t fuel() const { return fuel_; }
  int64_t emitted() const { return emitted_; }
  double accumulator() const { return accumulator_; }

 private:
  int64_t attempts(int64_t left);

  int64_t fuel_ = 0;
  int64_t emitted_ = 0;
  double flow_ = 0.0;
  double dt_ = 0.0;
  int32_t sources_ = 0;
  double accumulator_ = 0.0;  // always a value a float holds
};
