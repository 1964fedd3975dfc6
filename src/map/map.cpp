#include "map/map.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "map/line_reader.h"

namespace {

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

// Whether the first line, of which `start` has been read, is still open: no
// delimiter found in `start`, but one that some continuation would give. The
// scan reads left to right, so an ending that completes an integer (",") or
// starts one ("0,") shows whether the scan stopped at the end of `start` or
// failed inside it, for good.
bool delimiter_undecided(const std::string& start) {
  return detect_delimiter(start) == '\0' && (detect_delimiter(start + ",") != '\0' || detect_delimiter(start + "0,") != '\0');
}

// Reads the first line only as far as it takes to find its delimiter, or to
// see that it has none: a file that is not text is refused at its first bytes.
char read_delimiter(LineReader& reader) {
  std::string start;
  size_t next_look = 0;
  reader.next(start, [&](const std::string& line, size_t) {
    // Looking again only once the line has doubled keeps the reading linear.
    if (line.size() < next_look) return true;
    next_look = 2 * line.size();
    return delimiter_undecided(line);
  });
  return detect_delimiter(start);
}

// Reads one line whole, refusing a NUL byte, which no text file holds, as
// soon as it arrives.
bool read_text_line(LineReader& reader, std::string& line, size_t line_number) {
  const bool any = reader.next(line, [](const std::string& read, size_t from) {
    return read.find('\0', from) == std::string::npos;
  });
  if (line.find('\0') != std::string::npos) {
    char message[160];
    std::snprintf(message, sizeof message, "map line %zu holds a NUL byte: the file is not text", line_number);
    throw std::runtime_error(message);
  }
  return any;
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
  list_visitable_cells();
}

MAP::MAP(IntMatrix base_matrix) {
  check_extents(static_cast<size_t>(base_matrix.cols()), static_cast<size_t>(base_matrix.rows()));
  rows = static_cast<int32_t>(base_matrix.cols());
  cols = static_cast<int32_t>(base_matrix.rows());
  // Element (x, y) of the column-major matrix is at x + y * cols already.
  cells_.assign(base_matrix.data(), base_matrix.data() + base_matrix.size());
  list_visitable_cells();
  filepath = "Not provided";
  name = "Not provided";
}

void MAP::read_grid() {
  {
    std::ifstream detect_stream(filepath);
    if (!detect_stream.good()) throw std::runtime_error("Could not open file");
    LineReader detect_reader(detect_stream);
    delimiter = read_delimiter(detect_reader);
  }
  if (delimiter == '\0') throw std::runtime_error("Could not recognise delimiter in map");

  std::ifstream in(filepath);
  if (!in.good()) throw std::runtime_error("Could not open file");
  LineReader reader(in);
  std::string line;
  size_t line_number = 1;
  // The file is opened twice; should it have lost its first line in between,
  // it has no delimiter now.
  if (!read_text_line(reader, line, line_number) || line.empty()) {
    throw std::runtime_error("Could not recognise delimiter in map");
  }

  // One map row per piece of the first line, empty pieces included; a line
  // that ends with the delimiter has no empty piece after it.
  const size_t pieces = static_cast<size_t>(std::count(line.begin(), line.end(), delimiter)) + (line.back() != delimiter);
  if (pieces > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    throw std::runtime_error("map is too large: more than 2147483647 fields on a line");
  }

  // Values: each line is read up to the first point where no integer follows.
  // A line that yields values must yield one per row, so that every row ends
  // up with one value per line. They are kept line after line, value (x, y)
  // at y + x * pieces, and turned x fastest once the number of lines is known.
  std::vector<int32_t> by_line;
  size_t lines = 0;
  do {
    std::istringstream stream(line);
    size_t field = 0;
    int32_t value = 0;
    while (stream >> value) {
      if (field >= pieces) throw std::out_of_range("invalid vector subscript");
      by_line.push_back(value);
      if (stream.peek() == delimiter) stream.get();
      ++field;
    }
    // A number too large for 32 bits stops the line like text would, but it
    // is map data: a line that starts with one is refused, not skipped.
    const bool out_of_range = value == std::numeric_limits<int32_t>::max() || value == std::numeric_limits<int32_t>::min();
    if ((field != 0 || out_of_range) && field != pieces) {
      char message[160];
      std::snprintf(message, sizeof message, "map line %zu has %zu values when it should have %zu", line_number, field,
                    pieces);
      throw std::runtime_error(message);
    }
    lines += field != 0;
  } while (read_text_line(reader, line, ++line_number));
  check_extents(pieces, lines);
  rows = static_cast<int32_t>(pieces);
  cols = static_cast<int32_t>(lines);
  cells_.resize(by_line.size());
  for (size_t x = 0; x < lines; ++x) {
    for (size_t y = 0; y < pieces; ++y) cells_[x + y * lines] = by_line[y + x * pieces];
  }
}

void MAP::check_extents(size_t row_count, size_t col_count) const {
  constexpr auto limit = static_cast<size_t>(std::numeric_limits<int32_t>::max());
  if (row_count > limit || col_count > limit) {
    throw std::runtime_error("map is too large: an extent does not fit in a 32-bit integer");
  }
}

void MAP::list_visitable_cells() {
  // Extents without cells (up to 2^31 - 1 by 0) are not walked.
  if (cells_.empty()) return;
  for (int32_t y = 0; y < rows; ++y) {
    for (int32_t x = 0; x < cols; ++x) {
      if (value(x, y) == 1) visitable_cells.emplace_back(x, y);
    }
  }
}
