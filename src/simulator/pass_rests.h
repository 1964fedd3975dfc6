#pragma once

#include <algorithm>
#include <cstdint>

// The steps a two-thread pass sits out after passes that did not pay: at
// first kFirst, twice as many after each such pass that follows a rest, up to
// kLongest, and back to kFirst after a pass that paid. The results are the
// same bits either way; only the time changes.
class PassRests {
 public:
  // Whether this step rests; counts it.
  bool rest() {
    if (left_ <= 0) return false;
    --left_;
    return true;
  }
  void note(bool paid) {
    if (paid) {
      next_ = kFirst;
      return;
    }
    left_ = std::max(next_, kFirst);
    next_ = std::min(2 * left_, kLongest);
  }

 private:
  static constexpr int32_t kFirst = 4;
  static constexpr int32_t kLongest = 256;
  int32_t left_ = 0, next_ = 0;
};
