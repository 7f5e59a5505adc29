#pragma once
// Reading and writing peer messages over a Timed stream.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "lan/message.h"
#include "lan/timed.h"

namespace tarnel::lan::wire {

// One whole message. The payload buffer grows with what arrives, never by
// what the header claims.
WorkspaceResult<Message> read(Timed& stream);

// One question, as a server takes it: an unknown kind is refused and a
// payload longer than its kind's largest question refused, both before any
// of the payload is read. An answer sent to the server comes back with no
// items and its payload unread; the connection is then to be closed.
WorkspaceResult<Message> read_question(Timed& stream);

WorkspaceResult<void> write(Timed& stream, const Message& message);

// Takes the item at `place` (from 0): absent, or its bytes, which live
// until the call returns. Answers whether to go on.
using OnItem = std::function<bool(std::size_t place, std::optional<std::span<const std::uint8_t>> item)>;

// Reads one answer of kind 4 (want_blocks) or 2 item by item, holding at
// most one item at a time. When `on_item` answers false the rest of the
// message stays unread, and the connection must not carry another message.
WorkspaceResult<void> read_answer(Timed& stream, bool want_blocks, std::size_t expected,
                                  const OnItem& on_item);
// The same, reading each item into `item`, whose room the asker keeps from
// one answer to the next.
WorkspaceResult<void> read_answer(Timed& stream, bool want_blocks, std::size_t expected,
                                  const OnItem& on_item, platform::Bytes& item);

// Where the bytes of the present item at `place`, `count` of them, are to
// be read, once its count has come and before any of its bytes: rooms
// filled one after another, together exactly `count` bytes, each valid
// until the item is handed to OnItem; or none, for the item's own buffer.
// A taker that puts an item together where it will stay saves copying it.
using RoomsFor = std::function<std::span<const std::span<std::uint8_t>>(std::size_t place, std::uint32_t count)>;

// The same, reading each present item into the rooms `rooms_for` gives;
// OnItem is then handed an empty span for it.
WorkspaceResult<void> read_answer(Timed& stream, bool want_blocks, std::size_t expected,
                                  const OnItem& on_item, platform::Bytes& item, const RoomsFor& rooms_for);

}  // namespace tarnel::lan::wire
