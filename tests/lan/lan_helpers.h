#pragma once
// Small steps the peer tests share: both ends of a local stream, message
// bytes made by hand, and hostile answers.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "lan/message.h"
#include "lan/message_format.h"
#include "platform/byte_order.h"
#include "platform/bytes.h"
#include "platform/tcp.h"

namespace tarnel::lan::testing {

using platform::Bytes;

// Two connected ends of a stream, as a peer connection behaves.
inline std::pair<platform::TcpStream, platform::TcpStream> stream_pair() {
  int fds[2] = {-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  return {platform::TcpStream(platform::UniqueFd(fds[0])), platform::TcpStream(platform::UniqueFd(fds[1]))};
}

// A header with the given fields, then the payload as it is.
inline Bytes framed(std::uint8_t kind, std::span<const std::uint8_t> payload,
                    std::optional<std::uint32_t> claimed_length = std::nullopt) {
  Bytes out = {'T', 'L', 'A', 'N', 1, kind, 0, 0, 0, 0, 0, 0};
  platform::le::store32(out.data() + 8, claimed_length.value_or(static_cast<std::uint32_t>(payload.size())));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

inline void put16(Bytes& out, std::uint16_t v) {
  std::uint8_t b[2];
  platform::le::store16(b, v);
  out.insert(out.end(), b, b + 2);
}

inline void put32(Bytes& out, std::uint32_t v) {
  std::uint8_t b[4];
  platform::le::store32(b, v);
  out.insert(out.end(), b, b + 4);
}

inline cas::Hash32 id_of(std::uint8_t fill) {
  cas::Hash32 id;
  id.bytes.fill(fill);
  return id;
}

inline std::string refusal_text(const workspace::WorkspaceError& error) {
  return error.kind == workspace::WorkspaceErrorKind::Damaged ? error.text : "(not a refusal) " + error.to_string();
}

}  // namespace tarnel::lan::testing
