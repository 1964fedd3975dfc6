#include <doctest/doctest.h>

#include <stdexcept>
#include <string>

#include "map/map.h"
#include "scratch_directory.h"

namespace {

std::string write_map(const std::string& name, const std::string& text) { return write_file(name, text); }

}  // namespace

TEST_CASE("a text map is the transpose of its file") {
  const ScratchDirectory scratch;
  const MAP map(write_map("transpose.csv", "1,1,0\n0,1,1\n"));
  CHECK(map.delimiter == ',');
  CHECK(map.rows == 3);
  CHECK(map.cols == 2);
  CHECK(map.visitable_cells == std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {0, 1}, {1, 1}, {1, 2}});
  CHECK(map.value(1, 2) == 1);
  CHECK(map.value(0, 2) == 0);
}

TEST_CASE("the readers agree on odd line endings and comments") {
  const ScratchDirectory scratch;
  const MAP crlf(write_map("crlf.csv", "1;0;2\r\n\r\n-1;1;1 # sea\r\n"));
  CHECK(crlf.delimiter == ';');
  CHECK(crlf.cols == 2);
  CHECK(crlf.value(0, 2) == 2);
  CHECK(crlf.value(1, 2) == 1);
}

TEST_CASE("a matrix map never fails on its shape") {
  MAP::IntMatrix no_columns(3, 0);
  const MAP flat(no_columns);
  CHECK(flat.rows == 0);
  CHECK(flat.cols == 3);
  MAP::IntMatrix no_rows(0, 4);
  const MAP thin(no_rows);
  CHECK(thin.cols == 0);
  CHECK(thin.rows == 4);
  CHECK(thin.visitable_cells.empty());
  CHECK(thin.filepath == "Not provided");
}

TEST_CASE("short lines are refused instead of breaking the grid") {
  const ScratchDirectory scratch;
  CHECK_THROWS_WITH_AS(MAP(write_map("short.csv", "1,1,1\n1,1\n")), "map line 2 has 2 values when it should have 3",
                       std::runtime_error);
  CHECK_THROWS_WITH_AS(MAP(write_map("long.csv", "1,1\n1,1,1\n")), "invalid vector subscript", std::out_of_range);
}
