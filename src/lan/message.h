#pragma once
// The messages of the peer protocol (layout in message_format.h): what a
// computer asks another of the same game for, and the answers, with the
// checks every reader makes. A refusal is the damaged-data WorkspaceError
// with its phrase.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "cas/hash32.h"
#include "platform/bytes.h"
#include "workspace/error.h"

namespace tarnel::lan {

using workspace::WorkspaceError;
using workspace::WorkspaceResult;

// One asked stretch of a chunk; `size` is the whole chunk's length as the
// asker knows it.
struct Want {
  cas::Hash32 id;
  std::uint32_t size = 0;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  friend bool operator==(const Want&, const Want&) = default;
};

// One item of an answer: absent, or its bytes.
using Item = std::optional<platform::Bytes>;

struct AskStretches {
  std::vector<Want> wants;
  friend bool operator==(const AskStretches&, const AskStretches&) = default;
};
struct StretchAnswer {
  std::vector<Item> items;
  friend bool operator==(const StretchAnswer&, const StretchAnswer&) = default;
};
struct AskBlocks {
  std::vector<cas::Hash32> ids;
  friend bool operator==(const AskBlocks&, const AskBlocks&) = default;
};
struct BlockAnswer {
  std::vector<Item> items;
  friend bool operator==(const BlockAnswer&, const BlockAnswer&) = default;
};

// What a header says of the payload after it.
struct Head {
  std::uint8_t kind = 0;
  std::uint32_t payload_length = 0;
};

struct Message {
  // The kind number is the alternative's place plus one.
  std::variant<AskStretches, StretchAnswer, AskBlocks, BlockAnswer> body;

  std::uint8_t kind() const { return static_cast<std::uint8_t>(body.index() + 1); }

  // The whole message, header included. No sender puts more than 1,024
  // entries into one message; the count keeps only its low 16 bits.
  platform::Bytes encode() const;
  // The header of a message of this kind and payload length.
  static std::array<std::uint8_t, 12> header(std::uint8_t kind, std::uint32_t payload_length);
  // Checks magic, version, reserved bytes and the payload's length; the kind
  // is left to `payload`.
  static WorkspaceResult<Head> head(std::span<const std::uint8_t, 12> header);
  static WorkspaceResult<Message> payload(std::uint8_t kind, std::span<const std::uint8_t> bytes);

  friend bool operator==(const Message&, const Message&) = default;
};

// The refusal phrases, one home for each.
namespace refusal {
inline constexpr const char* kNotAMessage = "a peer sent something that is not a message";
inline constexpr const char* kOtherVersion = "a peer speaks a version this Tarnel does not";
inline constexpr const char* kNotLaidOut = "a peer's message is not laid out as one";
inline constexpr const char* kTooLong = "a peer's message is longer than any can be";
inline constexpr const char* kUnknownKind = "a peer sent a kind of message this Tarnel does not know";
inline constexpr const char* kCutShort = "a peer's message is cut short";
inline constexpr const char* kAsksTooMuch = "a peer's message asks for more than one message can";
inline constexpr const char* kOutsideChunk = "a peer asks for a stretch that is not inside a chunk";
inline constexpr const char* kAnswersTooMuch = "a peer's message answers more than one message can";
inline constexpr const char* kItemTooLong = "a peer's message holds something longer than it can be";
inline constexpr const char* kTrailingBytes = "a peer's message has bytes after its end";
inline constexpr const char* kNotAsked = "a peer answered a question that was not asked";
inline constexpr const char* kWrongCount = "a peer answered more or fewer things than were asked for";
}  // namespace refusal

// Appends what stands before an answer item's bytes: the absent marker, or
// the present marker and the item's length.
void put_item_head(platform::Bytes& out, std::optional<std::uint32_t> length);
// Bytes an answer item takes in a payload.
inline std::uint64_t item_size(std::optional<std::uint32_t> length) { return length ? 5 + std::uint64_t{*length} : 1; }

// Whether a Want keeps to the stretch rules: at least one byte, inside a
// chunk no longer than 16 MiB, with no wrap in 32 bits.
bool stretch_is_inside_chunk(const Want& want);

}  // namespace tarnel::lan
