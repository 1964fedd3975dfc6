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
// missing-file notice, the value of every cell and the order of the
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
    for (int32_t y = 0; y < 6; ++y) {
      for (int32_t x = 0; x < 4; ++x) CHECK(map->value(x, y) == cells(x, y));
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

TEST_CASE("a first line read in chunks finds the delimiter the whole line gives") {
  // The reader judges the first line at the end of each 64 KiB chunk and stops
  // once no continuation could give a delimiter. Each line here puts a chunk's
  // end inside something still open (white space, a sign, digits, a consumed
  // separator) or just after something that closes it for good.
  const ScratchDirectory scratch;
  struct Case {
    const char* before_end;  // the last characters of the first chunk
    const char* after_end;   // the rest of the line
    const char* outcome;     // the delimiter found, or the error
  };
  const Case table[] = {
      {"12", ",3", "delimiter ,"},
      {"-", "7;1", "delimiter ;"},
      // Found: then the values decide (the padding gives 65534 empty pieces).
      {"12", "34 5", "map line 1 has 2 values when it should have 65536"},
      {" ", "12,3", "delimiter ,"},
      {"7", "\t8,1", "invalid vector subscript"},
      {"2147483647", ",1", "delimiter ,"},
      {"2147483648", ",1", "Could not recognise delimiter in map"},
      {"99999999999", "9,1", "Could not recognise delimiter in map"},
      {"x", "1,2", "Could not recognise delimiter in map"},
      {"+", ",1", "Could not recognise delimiter in map"},
      {"1", "", "Could not recognise delimiter in map"},
      {"7x", "8,1", "map line 1 has 1 values when it should have 2"},
  };
  for (const Case& c : table) {
    std::string line(size_t{1} << 16, ' ');
    line.replace(line.size() - std::string(c.before_end).size(), std::string::npos, c.before_end);
    line += c.after_end;
    const std::string before_end = c.before_end, after_end = c.after_end;
    CAPTURE(before_end);
    CAPTURE(after_end);
    std::string outcome;
    try {
      outcome = std::string("delimiter ") + MAP(write_file("map_reading_chunks.csv", line + "\n")).delimiter;
    } catch (const std::exception& error) {
      outcome = error.what();
    }
    CHECK(outcome == std::string(c.outcome));
  }
}
