#include "map/map.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace {

// Text-mode line reading that also drops a carriage return before the newline,
// so files written on any platform read alike.
bool read_line(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
}

std::string base_name(std::string path) {
  for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/')) {
    path.erase(0, slash + 1);
  }
  return path;
}

// The delimiter is the first of ',', ' ' and ';' that directly follows an
// integer on the first line; '\0' when there is none.
char detect_delimiter(const std::string& first_line) {
  std::istringstream stream(first_line);
  int32_t value;
  while (stream >> value) {
    const int next = stream.peek();
    if (next == ',' || next == ' ' || next == ';') return static_cast<char>(next);
    stream.get();
  }
  return '\0';
}

}  // namespace

MAP::MAP(const std::string& path) : filepath(path) {
  name = base_name(path);
  {
    std::ifstream probe(filepath);
    if (!probe.good()) {
      std::cout << "\x1b[1;31mmap \"" << name << "\" does not exist\x1b[0m" << std::endl;
    }
  }
  read_grid();
  rows = static_cast<int32_t>(grid.size());
  cols = static_cast<int32_t>(grid[0].second.size());
  index_cells();
}

MAP::MAP(IntMatrix base_matrix) {
  check_extents(static_cast<size_t>(base_matrix.cols()), static_cast<size_t>(base_matrix.rows()));
  rows = static_cast<int32_t>(base_matrix.cols());
  cols = static_cast<int32_t>(base_matrix.rows());
  // A matrix without cells gives no rows to hold: the extents alone may be
  // anything up to 2^31 - 1, and nothing is sized from them.
  const int32_t filled_rows = cols > 0 ? rows : 0;
  grid.reserve(filled_rows);
  for (int32_t y = 0; y < filled_rows; ++y) {
    grid.emplace_back(y, std::vector<int32_t>(base_matrix.col(y).data(), base_matrix.col(y).data() + cols));
  }
  index_cells();
  filepath = "Not provided";
  name = "Not provided";
}

void MAP::read_grid() {
  std::ifstream detect_stream(filepath);
  if (!detect_stream.good()) throw std::runtime_error("Could not open file");
  std::string line;
  read_line(detect_stream, line);
  detect_stream.close();
  delimiter = detect_delimiter(line);
  if (delimiter == '\0') throw std::runtime_error("Could not recognise delimiter in map");

  std::ifstream in(filepath);
  if (!in.good()) throw std::runtime_error("Could not open file");
  if (!read_line(in, line)) throw std::runtime_error("Could not recognise delimiter in map");

  // One map row per piece of the first line, empty pieces included.
  std::istringstream pieces(line);
  std::string piece;
  for (int32_t k = 0; std::getline(pieces, piece, delimiter); ++k) {
    if (k == std::numeric_limits<int32_t>::max()) throw std::runtime_error("map is too large: more than 2147483647 fields on a line");
    grid.emplace_back(k, std::vector<int32_t>());
  }

  // Values: each line is read up to the first point where no integer follows.
  // A line that yields values must yield one per row, so that every row ends
  // up with one value per line.
  size_t line_number = 0;
  do {
    ++line_number;
    std::istringstream stream(line);
    size_t field = 0;
    int32_t value = 0;
    while (stream >> value) {
      if (field >= grid.size()) throw std::out_of_range("invalid vector subscript");
      grid[field].second.push_back(value);
      if (stream.peek() == delimiter) stream.get();
      ++field;
    }
    // A number too large for 32 bits stops the line like text would, but it
    // is map data: a line that starts with one is refused, not skipped.
    const bool out_of_range = value == std::numeric_limits<int32_t>::max() || value == std::numeric_limits<int32_t>::min();
    if ((field != 0 || out_of_range) && field != grid.size()) {
      char message[160];
      std::snprintf(message, sizeof message, "map line %zu has %zu values when it should have %zu", line_number, field,
                    grid.size());
      throw std::runtime_error(message);
    }
  } while (read_line(in, line));
  check_extents(grid.size(), grid[0].second.size());
}

void MAP::check_extents(size_t row_count, size_t col_count) const {
  constexpr auto limit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (row_count > limit || col_count > limit) {
    throw std::runtime_error("map is too large: an extent does not fit in a 32-bit integer");
  }
}

void MAP::index_cells() {
  cells_.resize(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  if (cells_.empty()) return;
  for (int32_t y = 0; y < rows; ++y) {
    const auto& values = grid[y].second;
    for (int32_t x = 0; x < cols; ++x) {
      cells_[static_cast<size_t>(x) + static_cast<size_t>(y) * cols] = values[x];
      if (values[x] == 1) visitable_cells.emplace_back(x, y);
    }
  }
}
