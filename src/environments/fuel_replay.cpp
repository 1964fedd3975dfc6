#include "environments/fuel_replay.h"

#include <algorithm>
#include <cmath>

int64_t FuelReplay::step() {
  int64_t tried = 0;
  for (int32_t s = 0; s < sources_; ++s) {
    const int64_t left = fuel_ - tried;
    if (left <= 0) continue;
    accumulator_ = static_cast<double>(static_cast<float>(accumulator_ + flow_));
    tried += attempts(left);
  }
  const int64_t emitted = std::max<int64_t>(0, tried);
  fuel_ -= emitted;
  emitted_ += emitted;
  return emitted;
}

int64_t FuelReplay::attempts(int64_t left) {
  const double accumulator = accumulator_;
  if (0.0 < dt_ && dt_ <= 1.5 && std::isfinite(accumulator) && accumulator < 16777216.0) {
    // Above 0.5 and below 2^24 a float less 1.0 is exact: the loop takes
    // whole numbers off without rounding, so its length is counted at once.
    int64_t count = std::max<int64_t>(0, static_cast<int64_t>(std::floor(accumulator - 1.0 / dt_)));
    while (count > 0 && !((accumulator - static_cast<double>(count - 1)) * dt_ > 1.0)) --count;
    while ((accumulator - static_cast<double>(count)) * dt_ > 1.0) ++count;
    count = std::min(count, left);
    accumulator_ = accumulator - static_cast<double>(count);
    return count;
  }
  int64_t count = 0;
  while (accumulator_ * dt_ > 1.0 && count < left) {
    ++count;
    accumulator_ = static_cast<double>(static_cast<float>(accumulator_ - 1.0));
  }
  return count;
}
