#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

// The environment a spill drifts in: a rectangular grid of integer cells, of
// which the cells holding 1 are open water. A MAP is immutable once built.
//
// Cells are addressed (x, y): x in [0, cols), y in [0, rows). The map is the
// transpose of its input: a file's line number (or a matrix's row index) is x,
// the field number (or column index) is y.
class MAP {
 public:
  using IntMatrix = Eigen::Matrix<int32_t, Eigen::Dynamic, Eigen::Dynamic>;

  // Loads a delimited text file. Prints a red notice on standard output when
  // the file cannot be opened, then throws std::runtime_error.
  explicit MAP(const std::string& filepath);
  // Takes the cells from a matrix: cell (x, y) is base_matrix(x, y).
  explicit MAP(IntMatrix base_matrix);

  std::string filepath;
  std::string name;
  char delimiter = ',';
  int32_t rows = 0;
  int32_t cols = 0;
  // Every cell holding 1, by y ascending, then x ascending.
  std::vector<std::pair<int32_t, int32_t>> visitable_cells;

  // Value of cell (x, y); the caller guarantees that the cell is inside.
  int32_t value(int32_t x, int32_t y) const { return cells_[static_cast<size_t>(x) + static_cast<size_t>(y) * cols]; }
  bool visitable(int32_t x, int32_t y) const { return value(x, y) == 1; }
  // All values, x fastest: cell (x, y) at x + y * cols.
  const int32_t* values() const { return cells_.data(); }
  bool contains(int32_t x, int32_t y) const { return x >= 0 && x < cols && y >= 0 && y < rows; }

 private:
  void read_grid();
  void check_extents(size_t rows, size_t cols) const;
  void list_visitable_cells();

  // The cells, x fastest: the layout of the density counts and of a matrix
  // map's input, so a cell is one load and a map costs four bytes a cell
  // (a list per map row cost up to 16 times that on a thin map).
  std::vector<int32_t> cells_;
};
