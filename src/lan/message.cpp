/*
 * Turns peer messages into bytes and back. `encode` leaves room for the header, appends the
 * payload its alternative calls for and fills the header in last. Reading takes two steps: `head`
 * checks the 12 header bytes and gives the kind and length, then `payload` picks the reader for
 * that kind. Questions have entries of fixed size, so one length check covers them all; answers
 * have items of varying size and are checked one by one. The first broken rule refuses the whole
 * message.
 */
#include "lan/message.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "lan/message_format.h"
#include "platform/byte_order.h"
#include "platform/try.h"
#include "workspace/bytes.h"

namespace tarnel::lan {
namespace {

using platform::Bytes;

WorkspaceError refused(const char* phrase) { return WorkspaceError::damaged(phrase); }

void put16(Bytes& out, std::uint16_t v) {
  std::uint8_t b[2];
  platform::le::store16(b, v);
  out.insert(out.end(), b, b + 2);
}

void put32(Bytes& out, std::uint32_t v) {
  std::uint8_t b[4];
  platform::le::store32(b, v);
  out.insert(out.end(), b, b + 4);
}

void put_id(Bytes& out, const cas::Hash32& id) { out.insert(out.end(), id.bytes.begin(), id.bytes.end()); }

void put_items(Bytes& out, const std::vector<Item>& items) {
  put16(out, static_cast<std::uint16_t>(items.size()));
  for (const Item& item : items) {
    // Absent and empty differ: an absent item is the single byte 0, an empty one the byte 1 and a
    // zero length.
    if (!item) {
      put_item_head(out, std::nullopt);
      continue;
    }
    put_item_head(out, static_cast<std::uint32_t>(item->size()));
    out.insert(out.end(), item->begin(), item->end());
  }
}

// The count and fixed-size entries of a question; `entry_len` bytes each.
WorkspaceResult<std::uint16_t> question_count(std::span<const std::uint8_t> bytes,
                                              std::size_t entry_len) {
  if (bytes.size() < 2) return std::unexpected(refused(refusal::kCutShort));
  std::uint16_t n = platform::le::load16(bytes.data());
  // The size must match exactly, so the callers can read entries without further bounds checks.
  // Three block ids need 2 + 32 * 3 = 98 bytes; a count of zero passes with two.
  if (n > format::kMaxEntries || bytes.size() != 2 + entry_len * n) {
    return std::unexpected(refused(refusal::kAsksTooMuch));
  }
  return n;
}

WorkspaceResult<Message> ask_stretches(std::span<const std::uint8_t> bytes) {
  std::uint16_t n = TARNEL_TRY(question_count(bytes, format::kWantLen));
  AskStretches ask;
  ask.wants.reserve(n);
  // 64 bits, because 1,024 wants of up to 16 MiB each can add up to 2^34, which would wrap in 32.
  std::uint64_t asked = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* at = bytes.data() + 2 + format::kWantLen * i;
    Want want;
    want.id = cas::Hash32::from_span(std::span<const std::uint8_t, 32>(at, 32));
    want.size = platform::le::load32(at + 32);
    want.offset = platform::le::load32(at + 36);
    want.length = platform::le::load32(at + 40);
    if (!stretch_is_inside_chunk(want)) return std::unexpected(refused(refusal::kOutsideChunk));
    asked += want.length;
    ask.wants.push_back(want);
  }
  // Each want may lie inside its chunk and the sum still be too much: a single 9 MiB stretch is
  // refused here. A stretch asked twice counts twice.
  if (asked > format::kMaxAskedLen) return std::unexpected(refused(refusal::kAsksTooMuch));
  return Message{std::move(ask)};
}

WorkspaceResult<Message> ask_blocks(std::span<const std::uint8_t> bytes) {
  std::uint16_t n = TARNEL_TRY(question_count(bytes, format::kIdLen));
  AskBlocks ask;
  ask.ids.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* at = bytes.data() + 2 + format::kIdLen * i;
    ask.ids.push_back(cas::Hash32::from_span(std::span<const std::uint8_t, 32>(at, 32)));
  }
  return Message{std::move(ask)};
}

WorkspaceResult<std::vector<Item>> answer_items(std::span<const std::uint8_t> bytes,
                                                std::uint32_t item_limit) {
  workspace::Bytes reader(bytes, refusal::kCutShort);
  auto count = TARNEL_TRY(reader.array<2>());
  std::uint16_t n = platform::le::load16(count.data());
  // Bounds the reservation below before any item has been seen.
  if (n > format::kMaxEntries) return std::unexpected(refused(refusal::kAnswersTooMuch));
  std::vector<Item> items;
  items.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto marker = TARNEL_TRY(reader.array<1>());
    if (marker[0] == 0) {
      items.emplace_back(std::nullopt);
      continue;
    }
    if (marker[0] != 1) return std::unexpected(refused(refusal::kNotLaidOut));
    auto length = TARNEL_TRY(reader.array<4>());
    std::uint32_t len = platform::le::load32(length.data());
    // The stated length is held to the kind's limit before the bytes are taken and copied.
    if (len > item_limit) return std::unexpected(refused(refusal::kItemTooLong));
    auto piece = TARNEL_TRY(reader.take(len));
    items.emplace_back(Bytes(piece.begin(), piece.end()));
  }
  // The items must fill the payload exactly.
  if (!reader.empty()) return std::unexpected(refused(refusal::kTrailingBytes));
  return items;
}

}  // namespace

// Has to agree with `item_size`, which counts one byte for an absent item and five before the
// bytes of a present one.
void put_item_head(Bytes& out, std::optional<std::uint32_t> length) {
  out.push_back(length ? 1 : 0);
  if (length) put32(out, *length);
}

bool stretch_is_inside_chunk(const Want& want) {
  // Added in 64 bits, since offset 0xFFFFFFFF and length 2 would wrap to 1 in 32 and seem to be
  // inside. With size 15 and offset 10, length 5 ends at 15 and passes, while length 6 does not.
  std::uint64_t end = std::uint64_t{want.offset} + want.length;
  return want.length != 0 && want.size <= format::kMaxChunkLen && end <= 0xFFFFFFFFu &&
         end <= want.size;
}

Bytes Message::encode() const {
  // Holds the header's place; the payload length it states is known only once the body is written.
  Bytes out(format::kHeaderLen, 0);
  std::visit(
      [&](const auto& body) {
        using T = std::decay_t<decltype(body)>;
        if constexpr (std::is_same_v<T, AskStretches>) {
          put16(out, static_cast<std::uint16_t>(body.wants.size()));
          // The field order must stay that of `ask_stretches`, which reads them at 0, 32, 36 and
          // 40.
          for (const Want& want : body.wants) {
            put_id(out, want.id);
            put32(out, want.size);
            put32(out, want.offset);
            put32(out, want.length);
          }
        } else if constexpr (std::is_same_v<T, AskBlocks>) {
          put16(out, static_cast<std::uint16_t>(body.ids.size()));
          for (const cas::Hash32& id : body.ids) put_id(out, id);
        } else {
          // Both answer kinds have the same layout and differ only in the header's kind.
          put_items(out, body.items);
        }
      },
      body);
  auto head = header(kind(), static_cast<std::uint32_t>(out.size() - format::kHeaderLen));
  std::copy(head.begin(), head.end(), out.begin());
  return out;
}

std::array<std::uint8_t, 12> Message::header(std::uint8_t kind, std::uint32_t payload_length) {
  // Starting from zeros keeps the reserved bytes 6 and 7 at 0, as `head` demands.
  std::array<std::uint8_t, 12> head{};
  std::copy(format::kMagic.begin(), format::kMagic.end(), head.begin());
  head[4] = format::kVersion;
  head[5] = kind;
  platform::le::store32(head.data() + 8, payload_length);
  return head;
}

WorkspaceResult<Head> Message::head(std::span<const std::uint8_t, 12> header) {
  if (!std::equal(format::kMagic.begin(), format::kMagic.end(), header.begin())) {
    return std::unexpected(refused(refusal::kNotAMessage));
  }
  // Comes after the magic, so foreign data is not reported as another version, and before the
  // fields whose layout depends on the version.
  if (header[4] != format::kVersion) return std::unexpected(refused(refusal::kOtherVersion));
  if (header[6] != 0 || header[7] != 0) return std::unexpected(refused(refusal::kNotLaidOut));
  std::uint32_t length = platform::le::load32(header.data() + 8);
  // Refused from the header alone, so a caller learns of an oversized payload before reading it.
  if (length > format::kMaxPayloadLen) return std::unexpected(refused(refusal::kTooLong));
  return Head{header[5], length};
}

// `bytes` must be the payload alone, without header or following data, because the readers refuse
// a surplus. An unknown kind passes `head` and is refused only here.
WorkspaceResult<Message> Message::payload(std::uint8_t kind, std::span<const std::uint8_t> bytes) {
  switch (kind) {
    case format::kAskStretches:
      return ask_stretches(bytes);
    case format::kAskBlocks:
      return ask_blocks(bytes);
    case format::kStretchAnswer: {
      auto items = TARNEL_TRY(answer_items(bytes, format::kMaxStretchItemLen));
      return Message{StretchAnswer{std::move(items)}};
    }
    case format::kBlockAnswer: {
      // A block item may be 1 MiB at most, against 16 MiB for a stretch.
      auto items = TARNEL_TRY(answer_items(bytes, format::kMaxBlockItemLen));
      return Message{BlockAnswer{std::move(items)}};
    }
    default:
      return std::unexpected(refused(refusal::kUnknownKind));
  }
}

}  // namespace tarnel::lan
