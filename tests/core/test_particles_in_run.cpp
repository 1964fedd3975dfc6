#include <doctest/doctest.h>

#include "point_lists.h"
#include "simulator/simulator.h"

// Particles put into and taken out of a run keep the counts the cell search
// relies on: the free cells, in all and per block, are those a reset of the
// same positions counts.

namespace {

// A sea of 40 x 36 cells (more than one block each way) with a wall of land.
IntMatrix walled_sea() {
  IntMatrix grid = IntMatrix::Ones(40, 36);
  for (int32_t y = 5; y < 30; ++y) grid(12, y) = 0;
  return grid;
}

void check_counts_as_recounted(const SIMULATOR& s) {
  SIMULATOR recount(walled_sea(), 1.0, 0.0, 1.0, 0.4, 40.0, 1, s.max_contamination_value, 500, 9, false);
  recount.reset(9, cells({{2, 2}}), s.v.matrix(), s.u.matrix(), DoubleVector::Zero(2), s.contamination_position.matrix());
  REQUIRE(s.density.matrix() == recount.density.matrix());
  CHECK(s.free_cells() == recount.free_cells());
  CHECK(s.free_cells_by_block() == recount.free_cells_by_block());
}

}  // namespace

TEST_CASE("adding and removing particles keeps the free cells a recount gives") {
  for (const int32_t cap : {1, 2, 3}) {
    CAPTURE(cap);
    SIMULATOR s(walled_sea(), 1.0, 0.0, 1.0, 0.4, 40.0, 1, cap, 500, 9, false);
    s.reset(9, cells({{2, 2}}), DoubleMatrix::Constant(36, 40, 0.2), DoubleMatrix::Constant(36, 40, -0.1),
            DoubleVector::Zero(2), points({{3.5, 4.5}, {20.25, 17.75}}));
    // Into empty cells, into one cell beyond its cap, and across blocks.
    s.add_particles(points({{5.5, 5.5}, {5.25, 5.75}, {5.75, 5.25}, {5.5, 5.5}, {17.5, 33.5}, {39.9, 0.1}}));
    check_counts_as_recounted(s);
    for (int step = 0; step < 4; ++step) s.step();
    check_counts_as_recounted(s);
    const auto& ids = s.particle_ids();
    // The oldest, one from the middle and the newest: cells fall below the cap again.
    IdVector chosen(3);
    chosen << ids(0, 0), ids(0, ids.cols() / 2), ids(0, ids.cols() - 1);
    const Eigen::Index before = s.contamination_position.cols();
    s.remove_particles(chosen);
    CHECK(s.contamination_position.cols() == before - 3);
    check_counts_as_recounted(s);
    s.step();
    check_counts_as_recounted(s);
  }
}
