/*
 * Holds a conversation with one git child, one object at a time. ask first skips what is left of
 * the previous object, then sends an id and parses the answer line; read and read_rest hand out
 * the content that follows. They share buffer_, which fill replenishes, with taken_ marking how
 * far it has been used and left_ counting the content bytes still due. After an answer without a
 * header left_ is 0, so content reads return nothing.
 */
#include "git/object_stream.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <expected>
#include <vector>

#include <unistd.h>

#include "git/child_ends.h"
#include "platform/os_error.h"
#include "platform/try.h"

namespace tarnel::git {
namespace {

TarnelError ended_early() {
  return TarnelError("git stopped answering in the middle of an object.");
}

// from_chars accepts no plus sign, so one is removed first. It also stops quietly at the first
// non-digit, which is why the end is compared: "12x" is refused, as are a lone "+" and a number
// too large for 64 bits.
std::optional<std::uint64_t> read_size(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t size = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return size;
}

std::vector<std::string_view> words_of(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    // find_first_of gives npos for a word that runs to the end of the line; min turns that into
    // the line's length.
    const std::size_t end = std::min(line.find_first_of(" \t", start), line.size());
    words.push_back(line.substr(start, end - start));
    at = end;
  }
  return words;
}

}  // namespace

ObjectAnswer read_object_answer(std::string_view line) {
  const std::vector<std::string_view> words = words_of(line);
  if (words.size() == 2 && words[1] == "missing") return {.header = std::nullopt, .missing = true};
  if (words.size() != 3) return {};
  const auto size = read_size(words[2]);
  if (!size) return {};
  return {.header = ObjectHeader{std::string(words[1]), *size}, .missing = false};
}

TarnelResult<ObjectStream> ObjectStream::start(const Git& git) {
  return ObjectStream(TARNEL_TRY(BatchChild::start(git, {"cat-file", "--batch"})));
}

ObjectStream::ObjectStream(BatchChild child) : child_(std::move(child)) {}

TarnelResult<bool> ObjectStream::fill() {
  // New bytes overwrite the buffer only once all the old ones are taken, so a view into buffer_
  // must not be kept across a call.
  if (taken_ < buffer_.size()) return true;
  buffer_.resize(kBufferLen);
  taken_ = 0;
  for (;;) {
    const ssize_t got = ::read(child_.output.get(), buffer_.data(), kBufferLen);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The resize above filled the buffer with zero bytes; left in place, they would pass for
      // git's output at the next call.
      buffer_.clear();
      return std::unexpected(TarnelError::from(platform::last_error()));
    }
    buffer_.resize(static_cast<std::size_t>(got));
    return got > 0;
  }
}

TarnelResult<std::string> ObjectStream::read_line() {
  std::string line;
  for (;;) {
    if (!TARNEL_TRY(fill())) return std::unexpected(ended_early());
    const std::string_view rest = std::string_view(buffer_).substr(taken_);
    const std::size_t lf = rest.find('\n');
    line.append(rest.substr(0, lf));
    if (lf != std::string_view::npos) {
      taken_ += lf + 1;
      return line;
    }
    // The line goes on in the next read. Marking everything as taken makes fill fetch more instead
    // of returning the same bytes again.
    taken_ = buffer_.size();
  }
}

TarnelResult<void> ObjectStream::finish_object() {
  // left_ alone cannot decide this: an empty object, or one read to its end, still has its closing
  // line feed to come.
  if (!in_object_) return {};
  while (left_ > 0) {
    if (!TARNEL_TRY(fill())) return std::unexpected(ended_early());
    const std::uint64_t skipped = std::min<std::uint64_t>(left_, buffer_.size() - taken_);
    taken_ += static_cast<std::size_t>(skipped);
    left_ -= skipped;
  }
  if (!TARNEL_TRY(fill())) return std::unexpected(ended_early());
  ++taken_;  // the line feed after the content
  in_object_ = false;
  return {};
}

TarnelResult<ObjectAnswer> ObjectStream::ask(std::string_view id) {
  // This must precede the request, or leftover content would be read as the answer line.
  TARNEL_TRY(finish_object());
  if (!child_.input.valid()) return std::unexpected(ended_early());
  const std::string request = std::string(id) + "\n";
  if (std::error_code error = send_all(child_.input.get(), request)) {
    return std::unexpected(TarnelError::from(error));
  }
  const ObjectAnswer answer = read_object_answer(TARNEL_TRY(read_line()));
  if (answer.header) {
    left_ = answer.header->size;
    in_object_ = true;
  } else if (!answer.missing) {
    // Out of step with git: nothing it says later can be matched to a request.
    child_.input.reset();
  }
  return answer;
}

TarnelResult<std::size_t> ObjectStream::read(std::span<std::uint8_t> into) {
  if (left_ == 0 || into.empty()) return 0;
  if (!TARNEL_TRY(fill())) return std::unexpected(ended_early());
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::uint64_t>({left_, into.size(), buffer_.size() - taken_}));
  std::copy_n(buffer_.data() + taken_, count, into.data());
  taken_ += count;
  left_ -= count;
  return count;
}

TarnelResult<std::string> ObjectStream::read_rest() {
  std::string content;
  // The reservation stops at 16 buffers, 131072 bytes, so a huge announced size claims no memory
  // before its content arrives; append grows the string beyond that.
  content.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(left_, kBufferLen * 16)));
  while (left_ > 0) {
    if (!TARNEL_TRY(fill())) return std::unexpected(ended_early());
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size() - taken_));
    content.append(buffer_, taken_, count);
    taken_ += count;
    left_ -= count;
  }
  return content;
}

}  // namespace tarnel::git
