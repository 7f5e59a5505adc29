#pragma once
// Source: the reading half of a byte stream, as the answer reader and the
// live line take it, so that the same readers serve a socket, a TLS
// connection of the caller's, and bytes in memory.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <system_error>

#include "platform/tcp.h"

namespace tarnel::tolva_client {

class Source {
 public:
  virtual ~Source() = default;
  // At most `into.size()` bytes; 0 at the end of the stream. A read that
  // timed out gives an error for which platform::is_timeout holds.
  virtual std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) = 0;
};

// Reads a TCP stream it does not own.
class TcpSource : public Source {
 public:
  explicit TcpSource(const platform::TcpStream& stream) : stream_(&stream) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override {
    return stream_->read(into);
  }

 private:
  const platform::TcpStream* stream_;
};

// Bytes in memory, given out at most `piece` at a time, then the end.
class MemorySource : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes, std::size_t piece = SIZE_MAX)
      : bytes_(bytes), piece_(piece == 0 ? 1 : piece) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override {
    std::size_t n = std::min(std::min(into.size(), bytes_.size()), piece_);
    std::copy_n(bytes_.begin(), n, into.begin());
    bytes_ = bytes_.subspan(n);
    return n;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t piece_;
};

}  // namespace tarnel::tolva_client
