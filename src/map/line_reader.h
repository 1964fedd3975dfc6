#pragma once

#include <cstddef>
#include <cstring>
#include <istream>
#include <string>
#include <vector>

// Reads a text stream line by line, a chunk at a time, and lets the caller
// stop a line part way: a file that is not text (a device that never ends, a
// binary file without a newline) must not be read whole into one line before
// anything can judge it. A carriage return before the newline is dropped, so
// files written on any platform read alike.
//
// Allocation failures are not caught: unlike std::getline, which turns them
// into an ended stream, they reach the caller as std::bad_alloc.
class LineReader {
 public:
  explicit LineReader(std::istream& in) : source_(*in.rdbuf()), chunk_(kChunkSize) {}

  // Reads the next line into `line`, without its newline. After each chunk is
  // appended, `keep_reading(line, from)` is asked (`from`: where the chunk
  // starts in `line`); when it returns false the rest of the line is left
  // unread and `line` holds what was read so far. Returns false at the end of
  // the stream when no character was left.
  template <typename KeepReading>
  bool next(std::string& line, KeepReading&& keep_reading) {
    line.clear();
    bool any = false;
    while (begin_ < end_ || refill()) {
      any = true;
      const char* start = chunk_.data() + begin_;
      const auto* newline = static_cast<const char*>(std::memchr(start, '\n', end_ - begin_));
      const size_t length = newline ? static_cast<size_t>(newline - start) : end_ - begin_;
      const size_t from = line.size();
      line.append(start, length);
      begin_ += length + (newline ? 1 : 0);
      if (newline) break;
      if (!keep_reading(line, from)) return true;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
  }

  bool next(std::string& line) {
    return next(line, [](const std::string&, size_t) { return true; });
  }

 private:
  static constexpr size_t kChunkSize = size_t{1} << 16;

  bool refill() {
    begin_ = 0;
    end_ = static_cast<size_t>(source_.sgetn(chunk_.data(), static_cast<std::streamsize>(chunk_.size())));
    return end_ > 0;
  }

  std::streambuf& source_;
  std::vector<char> chunk_;
  size_t begin_ = 0;
  size_t end_ = 0;
};
