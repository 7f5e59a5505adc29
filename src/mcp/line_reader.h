#pragma once
// The lines of a message stream: one message a line, each at most a bound
// long, so that a client that never sends a line feed cannot make the
// server hold its whole input.

#include <cstddef>
#include <optional>
#include <string>

namespace tarnel::mcp {

// A few MiB: far more than any call's arguments.
inline constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;

struct Line {
  std::string text;        // without its line feed (and a carriage return before it)
  bool too_long = false;   // the line passed the bound; its text is dropped
};

class LineReader {
 public:
  explicit LineReader(int fd, std::size_t max_bytes = kMaxLineBytes) : fd_(fd), max_bytes_(max_bytes) {}

  // The next line, or nothing at the end of the input (or a read error). A
  // last line without a line feed still counts; an empty line is skipped.
  std::optional<Line> next();

 private:
  // Reads more into the buffer; false at the end.
  bool fill();

  int fd_;
  std::size_t max_bytes_;
  std::string buffer_;
  std::size_t start_ = 0;
  bool ended_ = false;
};

}  // namespace tarnel::mcp
