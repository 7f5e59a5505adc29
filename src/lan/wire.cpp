#include "lan/wire.h"

#include <algorithm>
#include <array>

#include "lan/io_errors.h"
#include "lan/message_format.h"
#include "platform/byte_order.h"
#include "platform/try.h"

namespace tarnel::lan::wire {
namespace {

using platform::Bytes;

constexpr std::size_t kReadBufferLen = 8192;
// A payload is taken in steps of this much, so that a header's claim costs
// memory only once the bytes have come.
constexpr std::size_t kPayloadStep = 65536;

WorkspaceError refused(const char* phrase) { return WorkspaceError::damaged(phrase); }
WorkspaceError unexpected_eof() { return WorkspaceError::from_io(PeerIoErrc::UnexpectedEof); }

WorkspaceResult<Head> read_head(Timed& stream) {
  std::array<std::uint8_t, format::kHeaderLen> header{};
  TARNEL_TRY(stream.read_exact(header));
  return Message::head(header);
}

// Reads until `length` bytes have come or the stream ends.
WorkspaceResult<Bytes> read_payload(Timed& stream, std::uint32_t length) {
  Bytes payload;
  while (payload.size() < length) {
    std::size_t have = payload.size();
    std::size_t step = std::min<std::size_t>(length - have, kPayloadStep);
    payload.resize_for_overwrite(have + step);
    std::size_t got = TARNEL_TRY(stream.read(std::span(payload).subspan(have, step)));
    payload.resize(have + got);
    if (got == 0) return std::unexpected(refused(refusal::kCutShort));
  }
  return payload;
}

// The announced payload of an answer: its small fields read through a small
// buffer, its items straight into their own room; every field must fit in
// what is left of it.
class LimitedReader {
 public:
  LimitedReader(Timed& stream, std::uint32_t length) : stream_(stream), left_(length) {}

  std::uint64_t left() const { return left_ + (filled_ - used_); }

  WorkspaceResult<void> read_exact(std::span<std::uint8_t> into) {
    while (!into.empty()) {
      // A stretch's bytes go straight where they are wanted, in reads as
      // large as the room: through the buffer they would take a read (and
      // a time-out set) per 8 KiB, which bounds the transfer far below the
      // link's speed.
      if (used_ == filled_ && into.size() >= buffer_.size()) {
        TARNEL_TRY(read_straight(into));
        continue;
      }
      if (used_ == filled_) TARNEL_TRY(refill());
      std::size_t n = std::min(into.size(), filled_ - used_);
      std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(used_), n, into.begin());
      used_ += n;
      into = into.subspan(n);
    }
    return {};
  }

 private:
  // One read into `into`, the buffer being empty; advances `into`.
  WorkspaceResult<void> read_straight(std::span<std::uint8_t>& into) {
    if (left_ == 0) return std::unexpected(unexpected_eof());
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, into.size()));
    std::size_t got = TARNEL_TRY(stream_.read(into.first(want)));
    if (got == 0) return std::unexpected(unexpected_eof());
    left_ -= got;
    into = into.subspan(got);
    return {};
  }

  WorkspaceResult<void> refill() {
    if (left_ == 0) return std::unexpected(unexpected_eof());
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buffer_.size()));
    std::size_t got = TARNEL_TRY(stream_.read(std::span(buffer_).first(want)));
    if (got == 0) return std::unexpected(unexpected_eof());
    left_ -= got;
    used_ = 0;
    filled_ = got;
    return {};
  }

  Timed& stream_;
  std::uint64_t left_;
  std::array<std::uint8_t, kReadBufferLen> buffer_{};
  std::size_t used_ = 0;
  std::size_t filled_ = 0;
};

// Reads a present item of `count` bytes, growing its buffer as they come:
// by what has come so far (so at most to twice that), or into all of the
// room it kept from an earlier item. Steps of a fixed 64 KiB would read a
// large slice in as many reads.
WorkspaceResult<void> read_item(LimitedReader& reader, std::uint32_t count, Bytes& item) {
  item.clear();
  while (item.size() < count) {
    std::size_t have = item.size();
    std::size_t step = std::min<std::size_t>(count - have, std::max({kPayloadStep, have, item.capacity() - have}));
    item.resize_for_overwrite(have + step);
    TARNEL_TRY(reader.read_exact(std::span(item).subspan(have, step)));
  }
  return {};
}

}  // namespace

WorkspaceResult<Message> read(Timed& stream) {
  Head head = TARNEL_TRY(read_head(stream));
  Bytes payload = TARNEL_TRY(read_payload(stream, head.payload_length));
  return Message::payload(head.kind, payload);
}

WorkspaceResult<Message> read_question(Timed& stream) {
  Head head = TARNEL_TRY(read_head(stream));
  switch (head.kind) {
    case format::kAskStretches:
      if (head.payload_length > format::kMaxAskStretchesLen) {
        return std::unexpected(refused(refusal::kAsksTooMuch));
      }
      break;
    case format::kAskBlocks:
      if (head.payload_length > format::kMaxAskBlocksLen) {
        return std::unexpected(refused(refusal::kAsksTooMuch));
      }
      break;
    case format::kStretchAnswer:
      return Message{StretchAnswer{}};
    case format::kBlockAnswer:
      return Message{BlockAnswer{}};
    default:
      return std::unexpected(refused(refusal::kUnknownKind));
  }
  Bytes payload = TARNEL_TRY(read_payload(stream, head.payload_length));
  return Message::payload(head.kind, payload);
}

WorkspaceResult<void> write(Timed& stream, const Message& message) {
  Bytes bytes = message.encode();
  return stream.write_all(bytes);
}

WorkspaceResult<void> read_answer(Timed& stream, bool want_blocks, std::size_t expected,
                                  const OnItem& on_item) {
  Bytes item;
  return read_answer(stream, want_blocks, expected, on_item, item);
}

WorkspaceResult<void> read_answer(Timed& stream, bool want_blocks, std::size_t expected,
                                  const OnItem& on_item, Bytes& item) {
  Head head = TARNEL_TRY(read_head(stream));
  std::uint8_t kind = want_blocks ? format::kBlockAnswer : format::kStretchAnswer;
  if (head.kind != kind) return std::unexpected(refused(refusal::kNotAsked));
  std::uint32_t item_limit = want_blocks ? format::kMaxBlockItemLen : format::kMaxStretchItemLen;
  if (head.payload_length < 2) return std::unexpected(refused(refusal::kNotLaidOut));

  LimitedReader reader(stream, head.payload_length);
  std::array<std::uint8_t, 4> field{};
  TARNEL_TRY(reader.read_exact(std::span(field).first(2)));
  if (platform::le::load16(field.data()) != expected) return std::unexpected(refused(refusal::kWrongCount));

  for (std::size_t place = 0; place < expected; ++place) {
    if (reader.left() == 0) return std::unexpected(refused(refusal::kNotLaidOut));
    TARNEL_TRY(reader.read_exact(std::span(field).first(1)));
    std::optional<std::span<const std::uint8_t>> handed;
    if (field[0] == 1) {
      if (reader.left() < 4) return std::unexpected(refused(refusal::kNotLaidOut));
      TARNEL_TRY(reader.read_exact(field));
      std::uint32_t count = platform::le::load32(field.data());
      if (count > reader.left() || count > item_limit) {
        return std::unexpected(refused(refusal::kNotLaidOut));
      }
      TARNEL_TRY(read_item(reader, count, item));
      handed = std::span<const std::uint8_t>(item);
    } else if (field[0] != 0) {
      return std::unexpected(refused(refusal::kNotLaidOut));
    }
    if (!on_item(place, handed)) return {};
  }
  if (reader.left() > 0) return std::unexpected(refused(refusal::kTrailingBytes));
  return {};
}

}  // namespace tarnel::lan::wire
