#pragma once
// WebSocket frames (RFC 6455) as the live line sends and reads them.
//
//   byte 0   fin (0x80), three reserved bits that must be 0, opcode (4 bits)
//   byte 1   mask bit (0x80), length code (7 bits): 0-125 the length,
//            126 a 16-bit length follows, 127 a 64-bit length follows
//            (both big-endian)
//   [4]      the mask, when the mask bit is set
//   payload  byte i exclusive-or mask byte i mod 4 when masked

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/bytes.h"
#include "tolva_client/incoming.h"
#include "tolva_client/source.h"

namespace tarnel::tolva_client {

enum Opcode : std::uint8_t {
  kContinuation = 0,
  kText = 1,
  kBinary = 2,
  kClose = 8,
  kPing = 9,
  kPong = 10,
};

// Longest payload of a frame that gives its length in 16 or 64 bits, and of
// one message of all its frames together.
inline constexpr std::uint64_t kMaxFramePayload = 4194304;
inline constexpr std::size_t kMaxMessage = 4194304;

// Opcodes 8 to 15 are control frames (close, ping, pong): never split, and
// never longer than this.
inline constexpr std::uint8_t kControlBit = 0x08;
inline constexpr std::uint64_t kMaxControlPayload = 125;

struct Frame {
  bool fin = true;
  std::uint8_t opcode = kText;
  platform::Bytes payload;
  friend bool operator==(const Frame&, const Frame&) = default;
};

// A whole frame with the fin bit set, masked with `mask` when given.
platform::Bytes encode_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                             std::optional<std::array<std::uint8_t, 4>> mask);

// One frame, or nothing at a clean end of the stream (no byte of a new
// frame read). Bytes of a frame cut by a time-out stay in the buffer.
std::expected<std::optional<Frame>, std::error_code> read_frame(Incoming<Source>& in);

// RFC 4648 base64 with "=" padding.
std::string base64(std::span<const std::uint8_t> bytes);

// The Sec-WebSocket-Accept value the server must answer `key` with.
std::string accept_for(std::string_view key);

}  // namespace tarnel::tolva_client
