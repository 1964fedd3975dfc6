#pragma once

#include <cstdint>

// What the checks of particle ids need to know of a list of them: the lowest,
// the highest, and an id given more than once if there is one. Reset and the
// snapshot restore share it, each with its own message.
struct IdSummary {
  int64_t lowest = 0;
  int64_t highest = 0;
  bool repeated = false;
  int64_t repeated_id = 0;
};

// Of the `count` ids from `ids` (an empty list gives zeros and no repeat).
IdSummary summarise_ids(const int64_t* ids, int64_t count);
