#pragma once
// Reading a peer's connection a set length at a time, as the tests that
// stand between two peers (or in place of one) read what passes.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/tcp.h"

namespace tarnel::testing {

// Reads exactly `count` bytes, or fewer when the stream ends or fails, into
// a vector or a `platform::Bytes`.
template <class Buffer = std::vector<std::uint8_t>>
Buffer read_up_to(const platform::TcpStream& stream, std::size_t count) {
  Buffer got(count);
  std::size_t at = 0;
  while (at < count) {
    auto n = stream.read(std::span(got).subspan(at));
    if (!n || *n == 0) break;
    at += *n;
  }
  got.resize(at);
  return got;
}

}  // namespace tarnel::testing
