#pragma once
// Incoming: a buffered reader over a byte source, shared by the answer
// reader of plain HTTP and the live line, so that bytes which arrive with
// an answer head stay in the buffer for what follows.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/bytes.h"
#include "tolva_client/io_fault.h"

namespace tarnel::tolva_client {

// A source gives at most `into.size()` bytes per read, 0 at its end.
template <typename R>
concept ByteSource = requires(R& source, std::span<std::uint8_t> into) {
  { source.read(into) } -> std::same_as<std::expected<std::size_t, std::error_code>>;
};

inline constexpr std::size_t kReadBlock = 16384;

template <ByteSource R>
class Incoming {
 public:
  explicit Incoming(R& source) : source_(&source) {}

  std::span<const std::uint8_t> left() const {
    return std::span(buffer_).subspan(position_);
  }

  // Reads once. True when bytes came, false at the end of the stream.
  std::expected<bool, std::error_code> more() {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(position_));
    searched_ = searched_ > position_ ? searched_ - position_ : 0;
    position_ = 0;
    std::size_t had = buffer_.size();
    buffer_.resize(had + kReadBlock);
    auto got = source_->read(std::span(buffer_).subspan(had, kReadBlock));
    buffer_.resize(had + (got ? *got : 0));
    if (!got) return std::unexpected(got.error());
    return *got > 0;
  }

  // Reads until at least `n` bytes are unconsumed.
  std::error_code fill(std::size_t n) {
    while (left().size() < n) {
      auto came = more();
      if (!came) return came.error();
      if (!*came) return IoFault::EndOfStream;
    }
    return {};
  }

  // Up to `into.size()` bytes: those already buffered, else one read of the
  // source straight into `into`, so that a large body is not copied through
  // the buffer on its way. 0 at the end of the stream.
  std::expected<std::size_t, std::error_code> read_some(std::span<std::uint8_t> into) {
    if (left().empty()) return source_->read(into);
    std::size_t n = std::min(into.size(), left().size());
    std::copy_n(left().begin(), n, into.begin());
    consume(n);
    return n;
  }

  std::expected<platform::Bytes, std::error_code> take(std::size_t n) {
    if (auto failed = fill(n)) return std::unexpected(failed);
    auto bytes = left().first(n);
    platform::Bytes out(bytes.begin(), bytes.end());
    consume(n);
    return out;
  }

  void consume(std::size_t n) {
    position_ += std::min(n, left().size());
    searched_ = std::max(searched_, position_);
  }

  // Everything up to and including the next `pattern`. More than `limit`
  // unconsumed bytes without it is IoFault::LineTooLong.
  std::expected<platform::Bytes, std::error_code> until(std::string_view pattern,
                                                        std::size_t limit) {
    searched_ = std::max(searched_, position_);
    for (;;) {
      auto from = buffer_.begin() + static_cast<std::ptrdiff_t>(searched_);
      auto found = std::search(from, buffer_.end(), pattern.begin(), pattern.end(),
                               [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
      if (found != buffer_.end()) {
        std::size_t at = static_cast<std::size_t>(found - buffer_.begin()) - position_;
        return take(at + pattern.size());
      }
      // Resume later where a pattern cut by the end of the buffer could start.
      std::size_t keep = pattern.size() > 0 ? pattern.size() - 1 : 0;
      searched_ = std::max(position_, buffer_.size() > keep ? buffer_.size() - keep : 0);
      if (left().size() > limit) return std::unexpected(make_error_code(IoFault::LineTooLong));
      auto came = more();
      if (!came) return std::unexpected(came.error());
      if (!*came) return std::unexpected(make_error_code(IoFault::EndOfStream));
    }
  }

  R& source() { return *source_; }

 private:
  R* source_;
  platform::Bytes buffer_;
  std::size_t position_ = 0;
  std::size_t searched_ = 0;
};

}  // namespace tarnel::tolva_client
