#pragma once
// The sealed records every message of a peer connection travels in once
// both ends have proven the game's LAN key (lan_key.h).
//
// A record is a u32 length L (1 to kMaxRecordLen, little-endian), L bytes
// of ciphertext and a 32-byte tag. The ciphertext is the plaintext XORed
// with BLAKE3's extendable output, under the direction's stream key, of
// the record's number; the tag is the keyed BLAKE3, under the direction's
// tag key, of the record's number, its length and its ciphertext. Each
// direction numbers its records from 0 on its own, and the number is never
// sent: a record replayed, dropped, reordered or taken from another
// connection or direction fails its tag, as does a changed byte, and ends
// the connection. The four keys come from the connection key, which both
// nonces and the LAN key make, so no two connections share them.
//
// The two directions keep nothing in common: one thread may write while
// another reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/bytes.h"

namespace tarnel::lan {

using SealKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kRecordHeadLen = 4;
inline constexpr std::size_t kRecordTagLen = 32;
inline constexpr std::size_t kMaxRecordLen = 1048576;
inline constexpr const char* kRecordRefused = "a peer's message was not sealed for this connection";
inline constexpr const char* kRecordTooLong = "a peer's sealed record is longer than any can be";

enum class Role { Asker, Answerer };

// One direction: its keys and the number of its next record.
class SealedWay {
 public:
  SealedWay() = default;
  SealedWay(const SealKey& stream_key, const SealKey& tag_key);

  // Appends the record of `plain` (1 to kMaxRecordLen bytes) to `out`.
  void seal(std::span<const std::uint8_t> plain, platform::Bytes& out);
  // Seals the record whose plaintext already lies in `record` after room
  // for its length, with room for its tag after it.
  void seal_in_place(std::span<std::uint8_t> record);
  // Checks the record's tag over its ciphertext and, when it holds,
  // deciphers it in place. False, and the record untouched, otherwise.
  bool open(std::span<std::uint8_t> ciphertext, std::span<const std::uint8_t, kRecordTagLen> tag);

  std::uint64_t next_record() const { return next_; }

 private:
  std::array<std::uint32_t, 8> stream_key_{};
  std::array<std::uint32_t, 8> tag_key_{};
  std::uint64_t next_ = 0;
};

// Both directions of one connection, as one end sees them, and the room
// each keeps for its records.
struct Channel {
  SealedWay out;
  SealedWay in;
  platform::Bytes sending;
  platform::Bytes received;
  // The deciphered bytes of the last record read, from `taken` on, are
  // still to be handed out.
  std::size_t taken = 0;

  std::size_t waiting() const { return received.size() - taken; }
};

// The channel of the end with `role`, from the connection key.
Channel channel_for(const SealKey& connection_key, Role role);

}  // namespace tarnel::lan
