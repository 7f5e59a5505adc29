/*
 * Writes and reads WebSocket frames (RFC 6455) and computes the accept value of the opening
 * handshake. read_frame fills the incoming buffer first to the header and then to the whole frame,
 * and consumes it only after copying the payload out, so bytes of a following frame stay for the
 * next call. Fragments are not joined here: each frame is given with its own fin and opcode.
 */
#include "tolva_client/frame.h"

#include "platform/bytes.h"
#include "sha1/sha1.h"

namespace tarnel::tolva_client {
namespace {

// Fixed by RFC 6455: both ends must append exactly this text, or their accept values differ.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::uint64_t load_be(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = value << 8 | b;
  return value;
}

}  // namespace

platform::Bytes encode_frame(std::uint8_t opcode, std::span<const std::uint8_t> payload,
                             std::optional<std::array<std::uint8_t, 4>> mask) {
  platform::Bytes frame;
  // The longest header is 14 bytes: 2 fixed, 8 of length and 4 of mask.
  frame.reserve(payload.size() + 14);
  // The top bit is fin, so each frame written here is a complete message or the end of one.
  frame.push_back(static_cast<std::uint8_t>(0x80 | (opcode & 0x0F)));
  std::uint8_t mask_bit = mask ? 0x80 : 0;
  std::uint64_t n = payload.size();
  // The shortest form that fits is used: 125 goes in the second byte itself, 300 becomes 126,
  // 0x01, 0x2C, and 65536 takes the form with eight bytes.
  if (n <= 125) {
    frame.push_back(static_cast<std::uint8_t>(mask_bit | n));
  } else if (n <= 65535) {
    frame.push_back(mask_bit | 126);
    frame.push_back(static_cast<std::uint8_t>(n >> 8));
    frame.push_back(static_cast<std::uint8_t>(n));
  } else {
    frame.push_back(mask_bit | 127);
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<std::uint8_t>(n >> shift));
  }
  if (!mask) {
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
  }
  frame.insert(frame.end(), mask->begin(), mask->end());
  for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(payload[i] ^ (*mask)[i % 4]);
  return frame;
}

std::expected<std::optional<Frame>, std::error_code> read_frame(Incoming<Source>& in) {
  while (in.left().size() < 2) {
    auto came = in.more();
    if (!came) return std::unexpected(came.error());
    // An end of input between two frames is a normal close and gives an empty optional; after a
    // single header byte it is an error.
    if (!*came) {
      if (in.left().empty()) return std::optional<Frame>();
      return std::unexpected(make_error_code(IoFault::EndOfStream));
    }
  }
  std::uint8_t b0 = in.left()[0];
  std::uint8_t b1 = in.left()[1];
  // These three reserved bits have a meaning only under an agreed extension.
  if (b0 & 0x70) return std::unexpected(make_error_code(IoFault::FrameKindNotAgreed));
  std::size_t code = b1 & 0x7F;
  // Code 126 adds two length bytes to the first two, 127 adds eight.
  std::size_t head = code == 126 ? 4 : code == 127 ? 10 : 2;
  if (auto failed = in.fill(head)) return std::unexpected(failed);
  std::uint64_t length = code < 126 ? code : load_be(in.left().subspan(2, head - 2));
  // Checked before filling, so a huge announced length is neither waited for nor able to overflow
  // the sum of `whole`.
  if (code >= 126 && length > kMaxFramePayload) {
    return std::unexpected(make_error_code(IoFault::FrameTooLong));
  }
  // A control frame is answered in kind (a ping with a pong of the same
  // payload), so one of any size would make this side send it back whole;
  // RFC 6455 holds them to 125 bytes and one frame.
  if (b0 & kControlBit) {
    if (length > kMaxControlPayload) return std::unexpected(make_error_code(IoFault::FrameTooLong));
    if (!(b0 & 0x80)) return std::unexpected(make_error_code(IoFault::FrameKindNotAgreed));
  }
  bool masked = b1 & 0x80;
  std::size_t mask_len = masked ? 4 : 0;
  auto whole = head + mask_len + static_cast<std::size_t>(length);
  if (auto failed = in.fill(whole)) return std::unexpected(failed);
  auto bytes = in.left();
  Frame frame;
  frame.fin = b0 & 0x80;
  frame.opcode = b0 & 0x0F;
  auto payload = bytes.subspan(head + mask_len, static_cast<std::size_t>(length));
  frame.payload.assign(payload.begin(), payload.end());
  // XOR with the same four bytes undoes the masking that encode_frame applies.
  if (masked) {
    auto mask = bytes.subspan(head, 4);
    for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= mask[i % 4];
  }
  // Comes last, as `payload` and `mask` are views into the buffer.
  in.consume(whole);
  return std::optional<Frame>(std::move(frame));
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    // Cuts 24 bits into four groups of six, highest first.
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(v >> shift) & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One byte left gives two characters and two signs of padding; two bytes give three and one.
  if (rest == 1) {
    std::uint32_t v = bytes[i] << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// The key is hashed as the text it came as, not decoded first. The digest of 20 bytes becomes 28
// characters, the last a padding sign.
std::string accept_for(std::string_view key) {
  std::string text(key);
  text += kAcceptGuid;
  auto digest = sha1::digest(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  return base64(digest);
}

}  // namespace tarnel::tolva_client
