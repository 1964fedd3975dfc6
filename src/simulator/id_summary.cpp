#include "simulator/id_summary.h"

#include <algorithm>
#include <functional>
#include <vector>

IdSummary summarise_ids(const int64_t* ids, int64_t count) {
  IdSummary summary;
  if (count <= 0) return summary;
  const int64_t* first = ids;
  const int64_t* last = ids + count;
  // Ids given back in the order they were issued (a run that takes some
  // particles out, a snapshot) are increasing, and then one pass shows them
  // distinct: no copy, no sort.
  if (std::adjacent_find(first, last, std::greater_equal<int64_t>()) == last) {
    summary.lowest = *first;
    summary.highest = *(last - 1);
    return summary;
  }
  std::vector<int64_t> sorted(first, last);
  std::sort(sorted.begin(), sorted.end());
  summary.lowest = sorted.front();
  summary.highest = sorted.back();
  const auto twice = std::adjacent_find(sorted.begin(), sorted.end());
  if (twice != sorted.end()) {
    summary.repeated = true;
    summary.repeated_id = *twice;
  }
  return summary;
}
