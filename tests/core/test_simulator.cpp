#include <doctest/doctest.h>

#include "simulator/simulator.h"

namespace {

SIMULATOR open_sea(int32_t width, int32_t height, int32_t sources = 1, int32_t seed = 3) {
  return SIMULATOR(IntMatrix::Ones(width, height), 1.0, 0.5, 1.0, 1.0, 2.0, sources, 5, 1000, seed, false);
}

bool counts_match_positions(const SIMULATOR& s) {
  IntMatrix recount = IntMatrix::Zero(s.map.cols, s.map.rows);
  for (Eigen::Index j = 0; j < s.contamination_position.cols(); ++j) {
    int32_t cx, cy;
    if (!cell_of(s.contamination_position(0, j), s.contamination_position(1, j), s.map, cx, cy)) return false;
    recount(cx, cy) += 1;
  }
  return recount == s.density.matrix();
}

}  // namespace

TEST_CASE("the kernel is computed to the last bit") {
  const SIMULATOR s = open_sea(4, 4);
  CHECK(s.kernel[2][2] == 0.15915494309189535);
  CHECK(s.kernel[0][0] == 0.0029150244650281913);
  CHECK(s.kernel_sum == 0.981814761054374);
}

TEST_CASE("counts follow the particles over many steps") {
  IntMatrix coast = IntMatrix::Ones(40, 30);
  coast.block(0, 0, 10, 30).setZero();
  coast.block(20, 10, 4, 4).setConstant(2);
  SIMULATOR s(coast, 1.0, 0.5, 1.0, 1.0, 3.0, 3, 2, 400, 11, false);
  s.reset(-1, IntMatrix(), DoubleMatrix(), DoubleMatrix(), DoubleVector(), DoubleMatrix());
  for (int i = 0; i < 200; ++i) {
    s.step();
    REQUIRE(counts_match_positions(s));
  }
  CHECK(s.step_count == 200);
}
