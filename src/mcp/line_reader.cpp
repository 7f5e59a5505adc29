/*
 * Cuts the bytes read from a descriptor into lines, holding them in one buffer whose unread part
 * begins at start_. next searches that part for a line feed and calls fill when there is none.
 */
#include "mcp/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tarnel::mcp {
namespace {

constexpr std::size_t kReadSize = 64 * 1024;

std::string without_carriage_return(std::string text) {
  if (!text.empty() && text.back() == '\r') text.pop_back();
  return text;
}

}  // namespace

bool LineReader::fill() {
  if (ended_) return false;
  // Dropping the lines already handed out keeps the buffer from growing with the whole input.
  if (start_ > 0) {
    buffer_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t had = buffer_.size();
  buffer_.resize(had + kReadSize);
  ssize_t got = 0;
  do {
    got = ::read(fd_, buffer_.data() + had, kReadSize);
  } while (got < 0 && errno == EINTR);
  buffer_.resize(had + (got > 0 ? static_cast<std::size_t>(got) : 0));
  // A read error other than an interruption ends the input for good, as its true end does.
  if (got <= 0) ended_ = true;
  return got > 0;
}

std::optional<Line> LineReader::next() {
  bool too_long = false;
  for (;;) {
    const std::size_t end = buffer_.find('\n', start_);
    if (end != std::string::npos) {
      const std::size_t begin = std::exchange(start_, end + 1);
      // The length still counts a carriage return, so max_bytes_ of text followed by one is too
      // long.
      if (too_long || end - begin > max_bytes_) return Line{{}, true};
      Line line{without_carriage_return(buffer_.substr(begin, end - begin)), false};
      if (!line.text.empty()) return line;
      continue;
    }
    if (buffer_.size() - start_ > max_bytes_) {
      // Past the bound: what came so far is dropped, and so is the rest of
      // the line as it comes.
      too_long = true;
      start_ = buffer_.size();
    }
    if (!fill()) {
      if (buffer_.size() == start_) {
        if (too_long) return Line{{}, true};
        return std::nullopt;
      }
      Line last{without_carriage_return(buffer_.substr(start_)), too_long};
      start_ = buffer_.size();
      if (last.too_long || last.text.size() > max_bytes_) return Line{{}, true};
      return last;
    }
  }
}

}  // namespace tarnel::mcp
