#include <doctest/doctest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "map/map.h"
#include "scratch_directory.h"

// Map fields that Python never sees: the delimiter found, the name kept for the
// missing-file notice, the numbering of the grid entries and the order of the
// visitable cells.

namespace {

using Cells = std::vector<std::pair<int32_t, int32_t>>;

}  // namespace

TEST_CASE("the delimiter is the first separator right after an integer") {
  const ScratchDirectory scratch;
  const std::vector<std::pair<std::string, char>> cases = {
      {"1,0,1\n", ','},   {"1;0;1\n", ';'},  {"1 0 1\n", ' '},   {"1, 0, 1\n", ','},
      {"1; 0; 1\n", ';'}, {"1;0,1\n", ';'},  {"1,0;1\n", ','},   {"  -1,0,1\n", ','},
  };
  for (const auto& [text, delimiter] : cases) {
    CAPTURE(text);
    const MAP map(write_file("map_reading_delimiter.csv", text));
    CHECK(map.delimiter == delimiter);
  }
}

TEST_CASE("the name is what follows the last slash") {
  const ScratchDirectory scratch;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"map_reading_dir/name.csv", "name.csv"},
      {"map_reading_dir/deeper/name.csv", "name.csv"},
      {"map_reading_bare.csv", "map_reading_bare.csv"},
      {"map_reading_dir\\back\\slash.csv", "map_reading_dir\\back\\slash.csv"},
      {"map_reading_dir/mixed\\name.csv", "mixed\\name.csv"},
  };
  for (const auto& [path, name] : cases) {
    CAPTURE(path);
    const MAP map(write_file(path, "1,0\n0,1\n"));
    CHECK(map.filepath == path);
    CHECK(map.name == name);
  }
  const std::string absolute = std::filesystem::absolute("map_reading_dir/absolute.csv").string();
  CHECK(MAP(write_file(absolute, "1,0\n")).name == "absolute.csv");
}

TEST_CASE("a matrix map has no file") {
  const MAP map(MAP::IntMatrix::Ones(2, 3));
  CHECK(map.filepath == "Not provided");
  CHECK(map.name == "Not provided");
  CHECK(map.delimiter == ',');
}

TEST_CASE("file and matrix maps number their entries and list visitable cells alike") {
  const ScratchDirectory scratch;
  // Four lines of six fields: rows 6, cols 4, cell (x, y) = line x, field y.
  const std::string text = "1,1,0,2,1,-1\n0,1,1,1,0,1\n\n1,0,0,1,1,1\n2,1,1,0,1,0 # east\n";
  MAP::IntMatrix cells(4, 6);
  cells << 1, 1, 0, 2, 1, -1,  //
      0, 1, 1, 1, 0, 1,        //
      1, 0, 0, 1, 1, 1,        //
      2, 1, 1, 0, 1, 0;
  const MAP from_file(write_file("map_reading_order.csv", text));
  const MAP from_matrix(cells);

  // By y, then by x.
  Cells expected;
  for (int32_t y = 0; y < 6; ++y) {
    for (int32_t x = 0; x < 4; ++x) {
      if (cells(x, y) == 1) expected.emplace_back(x, y);
    }
  }
  REQUIRE(expected.front() == std::make_pair(0, 0));
  REQUIRE(expected[1] == std::make_pair(2, 0));

  for (const MAP* map : {&from_file, &from_matrix}) {
    CHECK(map->rows == 6);
    CHECK(map->cols == 4);
    REQUIRE(map->grid.size() == 6);
    for (int32_t y = 0; y < 6; ++y) {
      CHECK(map->grid[y].first == y);
      CHECK(map->grid[y].second == std::vector<int32_t>{cells(0, y), cells(1, y), cells(2, y), cells(3, y)});
    }
    CHECK(map->visitable_cells == expected);
  }
}

TEST_CASE("a trailing delimiter adds no entry, an empty piece does") {
  const ScratchDirectory scratch;
  const MAP trailing(write_file("map_reading_trailing.csv", "1 0 1 \n0 1 1 \n"));
  CHECK(trailing.delimiter == ' ');
  CHECK(trailing.rows == 3);
  CHECK(trailing.cols == 2);
  CHECK_THROWS_WITH_AS(MAP(write_file("map_reading_empty_piece.csv", "1;;0\n1;1;0\n")),
                       "map line 1 has 1 values when it should have 3", std::runtime_error);
}
