// The peer messages: what each reader accepts and the phrase of each refusal.

#include "lan/message.h"

#include <gtest/gtest.h>

#include <thread>

#include "lan/io_errors.h"
#include "lan/lan_helpers.h"
#include "lan/wire.h"

namespace tarnel::lan {
namespace {

using namespace tarnel::lan::testing;

// Cuts off the 12-byte header, leaving what Message::payload expects to be given.
Bytes payload_of(const Message& message) {
  Bytes all = message.encode();
  return Bytes(all.begin() + 12, all.end());
}

// Lays out a stretch question by hand: a 16-bit count, then 44 bytes for each entry, namely a
// 32-byte id and the 32-bit chunk size, offset and length. `count` can be set apart from the
// entries to make a payload that contradicts itself.
Bytes wants_payload(std::initializer_list<Want> wants, std::optional<std::uint16_t> count = std::nullopt) {
  Bytes out;
  put16(out, count.value_or(static_cast<std::uint16_t>(wants.size())));
  for (const Want& w : wants) {
    out.insert(out.end(), w.id.bytes.begin(), w.id.bytes.end());
    put32(out, w.size);
    put32(out, w.offset);
    put32(out, w.length);
  }
  return out;
}

TEST(PeerMessage, EveryKindReadsBackAsWritten) {
  // One message for each of the four kinds. The answers mix absent items with an empty one, since
  // std::nullopt and Bytes{} must not turn into each other on the way. The block of 1,048,576
  // bytes is exactly the longest that is accepted.
  std::vector<Message> messages = {
      Message{AskStretches{{Want{id_of(1), 600000, 262144, 262144}, Want{id_of(2), 5, 0, 5}}}},
      Message{StretchAnswer{{Bytes{1, 2, 3}, std::nullopt, Bytes{}}}},
      Message{AskBlocks{{id_of(7), id_of(8)}}},
      Message{BlockAnswer{{std::nullopt, Bytes(1048576, 9)}}},
  };
  for (const Message& message : messages) {
    Bytes bytes = message.encode();
    auto head = Message::head(std::span<const std::uint8_t, 12>(bytes.data(), 12));
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->kind, message.kind());
    EXPECT_EQ(head->payload_length, bytes.size() - 12);
    // The kind read from the header decides how the payload is read, as it does for a receiver, so
    // a wrong kind in encode() would show here as well.
    auto back = Message::payload(head->kind, payload_of(message));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, message);
  }
}

TEST(PeerMessage, AnEmptyQuestionIsFourteenBytes) {
  Bytes bytes = Message{AskStretches{}}.encode();
  // In order: the magic, version 1, kind 1, two reserved bytes, the payload length 2 in
  // little-endian form, and a count of zero. Asking for nothing is a valid question, as the second
  // half of the test confirms.
  EXPECT_EQ(bytes, (Bytes{'T', 'L', 'A', 'N', 1, 1, 0, 0, 2, 0, 0, 0, 0, 0}));
  auto back = Message::payload(1, Bytes{0, 0});
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(std::get<AskStretches>(back->body).wants.empty());
}

TEST(PeerMessage, HeaderChecksInOrder) {
  struct Case {
    const char* what;
    Bytes header;
    const char* phrase;  // nullptr: accepted
  };
  // Builds a header with kind 9, which no message has. Message::head must pass it on, because
  // judging the kind is left to the code that reads the payload.
  auto header = [](std::uint8_t version, std::uint8_t reserved, std::uint32_t length, char first = 'T') {
    Bytes h = {static_cast<std::uint8_t>(first), 'L', 'A', 'N', version, 9, reserved, 0, 0, 0, 0, 0};
    platform::le::store32(h.data() + 8, length);
    return h;
  };
  // The first two rows also carry faults that are checked later, so each phrase proves which check
  // comes first: magic, then version, then the reserved byte. The last two rows lie on either side
  // of the length limit.
  const Case cases[] = {
      {"wrong magic before anything else", header(2, 1, 1u << 30, 'X'), refusal::kNotAMessage},
      {"version 2", header(2, 1, 5), refusal::kOtherVersion},
      {"reserved byte set", header(1, 1, 5), refusal::kNotLaidOut},
      {"16 MiB + 1", header(1, 0, 16777217), refusal::kTooLong},
      {"16 MiB exactly, kind left alone", header(1, 0, 16777216), nullptr},
  };
  for (const Case& c : cases) {
    auto head = Message::head(std::span<const std::uint8_t, 12>(c.header.data(), 12));
    if (c.phrase == nullptr) {
      ASSERT_TRUE(head.has_value()) << c.what;
      EXPECT_EQ(head->kind, 9) << c.what;
      EXPECT_EQ(head->payload_length, 16777216u) << c.what;
    } else {
      ASSERT_FALSE(head.has_value()) << c.what;
      EXPECT_EQ(refusal_text(head.error()), c.phrase) << c.what;
      // The full wording matters beyond this test: the network tests search a server's output for
      // "Damaged data: " followed by the phrase and a full stop.
      EXPECT_EQ(head.error().to_string(), std::string("Damaged data: ") + c.phrase + ".");
    }
  }
}

TEST(PeerMessage, PayloadRefusals) {
  struct Case {
    const char* what;
    std::uint8_t kind;
    Bytes payload;
    const char* phrase;
  };
  Bytes most_asked;  // 1,024 entries of 8,192 bytes: exactly 8 MiB
  put16(most_asked, 1024);
  for (int i = 0; i < 1024; ++i) {
    // The number is cut to one byte, so the ids repeat after 256 entries. As this payload is
    // accepted at the end of the test, asking for the same chunk several times is allowed.
    cas::Hash32 id = id_of(static_cast<std::uint8_t>(i));
    most_asked.insert(most_asked.end(), id.bytes.begin(), id.bytes.end());
    put32(most_asked, 16777216);
    put32(most_asked, 0);
    put32(most_asked, 8192);
  }
  Bytes one_more = most_asked;
  // Skips the count (2 bytes) and the first entry's id, size and offset (32 + 4 + 4 = 40) to reach
  // its length. Raising that from 8,192 to 8,193 puts the sum one byte above 8 MiB and leaves
  // every stretch inside its chunk.
  platform::le::store32(one_more.data() + 2 + 40, 8193);
  Bytes too_many_blocks;
  put16(too_many_blocks, 1025);
  // The length matches the count of 1,025 exactly, so the excess count is the sole reason to
  // refuse.
  too_many_blocks.resize(2 + 32 * 1025);
  Bytes answers_too_many;
  put16(answers_too_many, 1025);
  // 1,025 zero markers are 1,025 well-formed absent items; again nothing but the count is wrong.
  answers_too_many.resize(2 + 1025, 0);

  // Questions whose length does not match their count are refused as asking too much, while
  // answers that stop early are cut short. In the wrapping row, 0xFFFFFFFF + 1 is 0 in 32 bits and
  // would look as if it lay inside the chunk. The two overlong items announce 1,048,577 and
  // 16,777,217 bytes and supply none, so the size limit has to be checked before the bytes are
  // looked for.
  const Case cases[] = {
      {"kind 5", 5, Bytes{0, 0}, refusal::kUnknownKind},
      {"kind 0", 0, Bytes{}, refusal::kUnknownKind},
      {"stretches: no count", 1, Bytes{0}, refusal::kCutShort},
      {"stretches: count and length differ", 1, wants_payload({Want{id_of(1), 10, 0, 1}}, 2), refusal::kAsksTooMuch},
      {"stretches: 8 MiB + 1 asked", 1, one_more, refusal::kAsksTooMuch},
      {"stretch of no bytes", 1, wants_payload({Want{id_of(1), 10, 0, 0}}), refusal::kOutsideChunk},
      {"stretch past the chunk", 1, wants_payload({Want{id_of(1), 10, 5, 6}}), refusal::kOutsideChunk},
      {"chunk above 16 MiB", 1, wants_payload({Want{id_of(1), 16777217, 0, 1}}), refusal::kOutsideChunk},
      {"offset and length wrap", 1, wants_payload({Want{id_of(1), 16777216, 0xFFFFFFFF, 1}}),
       refusal::kOutsideChunk},
      {"blocks: no count", 3, Bytes{}, refusal::kCutShort},
      {"blocks: 1,025 ids", 3, too_many_blocks, refusal::kAsksTooMuch},
      {"blocks: an id cut short", 3, Bytes{1, 0, 1, 2, 3}, refusal::kAsksTooMuch},
      {"answer: no count", 2, Bytes{1}, refusal::kCutShort},
      {"answer: 1,025 items", 4, answers_too_many, refusal::kAnswersTooMuch},
      {"answer: marker 2", 2, Bytes{1, 0, 2}, refusal::kNotLaidOut},
      {"answer: item count cut short", 2, Bytes{1, 0, 1, 5, 0}, refusal::kCutShort},
      {"answer: item bytes cut short", 4, Bytes{1, 0, 1, 3, 0, 0, 0, 7, 7}, refusal::kCutShort},
      {"answer: fewer items than counted", 2, Bytes{2, 0, 0}, refusal::kCutShort},
      {"answer: bytes after the end", 2, Bytes{1, 0, 0, 0}, refusal::kTrailingBytes},
      {"block item above 1 MiB", 4, Bytes{1, 0, 1, 1, 0, 16, 0}, refusal::kItemTooLong},
      {"stretch item above 16 MiB", 2, Bytes{1, 0, 1, 1, 0, 0, 1}, refusal::kItemTooLong},
  };
  for (const Case& c : cases) {
    auto read = Message::payload(c.kind, c.payload);
    ASSERT_FALSE(read.has_value()) << c.what;
    EXPECT_EQ(refusal_text(read.error()), c.phrase) << c.what;
  }
  // Exactly 8 MiB is accepted, which shows that one_more was refused for its one extra byte.
  EXPECT_TRUE(Message::payload(1, most_asked).has_value());
}

TEST(PeerMessage, StretchRulesAtTheirEdges) {
  // 16,777,215 + 1 ends exactly at the end of the largest chunk allowed. In the next line the same
  // stretch still lies inside the chunk, but the chunk itself is a byte too large.
  EXPECT_TRUE(stretch_is_inside_chunk(Want{id_of(1), 16777216, 16777215, 1}));
  EXPECT_FALSE(stretch_is_inside_chunk(Want{id_of(1), 16777217, 16777215, 1}));
  // Here the end would wrap to 0 in 32-bit arithmetic.
  EXPECT_FALSE(stretch_is_inside_chunk(Want{id_of(1), 0xFFFFFFFF, 0xFFFFFFFF, 1}));
  EXPECT_TRUE(stretch_is_inside_chunk(Want{id_of(1), 1, 0, 1}));
}

// Writes `bytes` into one end and reads an answer from the other.
struct AnswerRead {
  workspace::WorkspaceResult<void> result;
  // Items in the order they were handed over; std::nullopt stands for one the peer said it does
  // not have.
  std::vector<std::optional<Bytes>> items;
};

// Runs the streaming reader against raw bytes and collects what it hands over. `stop_after` makes
// the taker decline further items once that many have come. With `close_after` false the writing
// end is not shut, so a reader that wants more bytes than were sent does not meet an end of stream
// but waits for its deadline.
AnswerRead read_answer_of(const Bytes& bytes, bool want_blocks, std::size_t expected,
                          std::size_t stop_after = SIZE_MAX, bool close_after = true) {
  auto [ours, theirs] = stream_pair();
  // Writing gets a thread of its own because a large answer may not fit the stream's buffer: one
  // thread doing both would block in the write and never get to reading. The write's result is
  // ignored, since a reader that refuses early breaks it off.
  std::thread writer([&, &w = theirs] {
    (void)w.write_all(bytes);
    if (close_after) w.shut_writing();
  });
  AnswerRead out;
  Timed timed(ours, Clock::now() + std::chrono::seconds(20), std::nullopt);
  out.result = wire::read_answer(timed, want_blocks, expected,
                                 [&](std::size_t place, std::optional<std::span<const std::uint8_t>> item) {
                                   // The place must equal the number of items taken so far, so
                                   // items come in order and absent ones are counted too.
                                   EXPECT_EQ(place, out.items.size());
                                   // The span does not own its bytes, so they are copied to
                                   // outlast the call.
                                   out.items.push_back(item ? std::optional<Bytes>(Bytes(item->begin(), item->end()))
                                                            : std::nullopt);
                                   return out.items.size() < stop_after;
                                 });
  // A refusal leaves the rest unread: the writer must not wait on it.
  ours.shut();
  // Joining comes after the shut above. In the other order, a writer still blocked on a full
  // buffer would keep this thread waiting for ever.
  writer.join();
  return out;
}

// Mixes a short item, an absent one and one of 300,000 bytes, to show that an absent item does not
// throw off the reading of what follows.
TEST(PeerAnswerReader, TakesItemsOneByOne) {
  Bytes big(300000, 0x5A);
  Message answer{StretchAnswer{{Bytes{1, 2}, std::nullopt, big}}};
  AnswerRead read = read_answer_of(answer.encode(), false, 3);
  ASSERT_TRUE(read.result.has_value()) << read.result.error();
  ASSERT_EQ(read.items.size(), 3u);
  EXPECT_EQ(read.items[0], (Bytes{1, 2}));
  EXPECT_FALSE(read.items[1].has_value());
  EXPECT_EQ(read.items[2], big);
}

TEST(PeerAnswerReader, Refusals) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool want_blocks;
    std::size_t expected;
    const char* phrase;
    // How many items had reached the taker before the refusal. Items are handed over as they are
    // read, so a taker may already hold some of an answer that turns out to be damaged.
    std::size_t items_before;
  };
  // All 1,048,577 bytes are really there, so the item can be refused for nothing but its size.
  Bytes block_too_long = {1, 0, 1};
  put32(block_too_long, 1048577);
  block_too_long.resize(block_too_long.size() + 1048577, 0);
  // This reader knows the payload length from the header and refuses whatever runs past it as not
  // laid out, where Message::payload says cut short or names the item's size. In the "marker 2"
  // row the count is 2 and the first marker, 0, is a valid absent item, hence one item before the
  // refusal. Trailing bytes are noticed after the last item, so that item has been handed over
  // too.
  const Case cases[] = {
      {"blocks answered to a stretch question", Message{BlockAnswer{{Bytes{1}}}}.encode(), false, 1,
       refusal::kNotAsked, 0},
      {"two items for three asked", Message{StretchAnswer{{std::nullopt, std::nullopt}}}.encode(), false, 3,
       refusal::kWrongCount, 0},
      {"payload below 2", framed(2, Bytes{1}), false, 1, refusal::kNotLaidOut, 0},
      {"marker 2", framed(2, Bytes{2, 0, 0, 2}), false, 2, refusal::kNotLaidOut, 1},
      {"count runs past the payload", framed(2, Bytes{1, 0, 1, 9, 0, 0, 0, 1, 2}), false, 1,
       refusal::kNotLaidOut, 0},
      {"length field does not fit", framed(2, Bytes{1, 0, 1, 9, 0}), false, 1, refusal::kNotLaidOut, 0},
      {"no room for the next marker", framed(4, Bytes{2, 0, 0}), true, 2, refusal::kNotLaidOut, 1},
      {"block item above 1 MiB", framed(4, block_too_long), true, 1, refusal::kNotLaidOut, 0},
      {"bytes after the last item", framed(2, Bytes{1, 0, 0, 7}), false, 1, refusal::kTrailingBytes, 1},
      {"wrong magic", Bytes{'T', 'L', 'A', 'X', 1, 2, 0, 0, 2, 0, 0, 0, 0, 0}, false, 0, refusal::kNotAMessage, 0},
  };
  for (const Case& c : cases) {
    AnswerRead read = read_answer_of(c.bytes, c.want_blocks, c.expected);
    ASSERT_FALSE(read.result.has_value()) << c.what;
    EXPECT_EQ(refusal_text(read.result.error()), c.phrase) << c.what;
    EXPECT_EQ(read.items.size(), c.items_before) << c.what;
  }
}

TEST(PeerAnswerReader, AStreamThatEndsEarlyIsAnIoError) {
  // The header still announces the full payload, but the stream closes 10 bytes early. That is a
  // broken connection and not damaged data, so the error has to be of kind Io.
  Bytes cut = Message{StretchAnswer{{Bytes(100, 1)}}}.encode();
  cut.resize(cut.size() - 10);
  AnswerRead read = read_answer_of(cut, false, 1);
  ASSERT_FALSE(read.result.has_value());
  EXPECT_EQ(read.result.error().kind, workspace::WorkspaceErrorKind::Io);
  EXPECT_EQ(read.result.error().io, make_error_code(PeerIoErrc::UnexpectedEof));
}

TEST(PeerAnswerReader, StoppingAtTheFirstItemLeavesTheRestUnread) {
  // Trailing bytes and a bad second marker would be refused if read.
  Bytes bytes = framed(2, Bytes{2, 0, 1, 1, 0, 0, 0, 42, 9, 9, 9});
  // Takes one item and leaves the stream open. The result is a success: the byte 9 where the
  // second marker belongs is never judged.
  AnswerRead read = read_answer_of(bytes, false, 2, 1, false);
  ASSERT_TRUE(read.result.has_value()) << read.result.error();
  ASSERT_EQ(read.items.size(), 1u);
  EXPECT_EQ(read.items[0], (Bytes{42}));
}

// Items read into rooms their taker gives as each one's count comes: the
// rooms are filled in order, straddling the reader's own buffering, and a
// taker who gives none for an item gets it in the item buffer as before.
TEST(PeerAnswerReader, ReadsItemsIntoTheRoomsItsTakerGives) {
  Bytes first(20000), third(300000);
  // The two patterns differ and each repeats after 256 bytes, so bytes that land in the wrong room
  // or a few places off show up in the comparison.
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < third.size(); ++i) third[i] = static_cast<std::uint8_t>(i * 13 + 1);
  Message answer{StretchAnswer{{first, Bytes{4, 5, 6}, std::nullopt, third}}};
  auto [ours, theirs] = stream_pair();
  std::thread writer([&, &w = theirs] {
    (void)w.write_all(answer.encode());
    w.shut_writing();
  });
  // Item 0 in three rooms, the second only 3 bytes, within the first 8 KiB;
  // item 1 in its buffer; item 3 in two rooms split past 256 KiB.
  Bytes a(5), b(3), c(first.size() - 8), d(262150), e(third.size() - 262150);
  // The taker returns a view of this vector, so it lives outside the callback and stays unchanged
  // until the next call.
  std::vector<std::span<std::uint8_t>> rooms;
  std::vector<std::pair<std::size_t, std::uint32_t>> asked;
  std::vector<std::optional<Bytes>> handed;
  // Serves the items for which no room is given; the caller owns it.
  Bytes item;
  Timed timed(ours, Clock::now() + std::chrono::seconds(20), std::nullopt);
  auto read = wire::read_answer(
      timed, false, 4,
      [&](std::size_t, std::optional<std::span<const std::uint8_t>> got) {
        // An item read into rooms arrives as an empty span and not as std::nullopt, so the taker
        // can still tell it from an absent one.
        handed.push_back(got ? std::optional<Bytes>(Bytes(got->begin(), got->end())) : std::nullopt);
        return true;
      },
      item,
      [&](std::size_t place, std::uint32_t count) -> std::span<const std::span<std::uint8_t>> {
        asked.emplace_back(place, count);
        // Cleared first, so that item 1 gets an empty list, which means it goes to the item
        // buffer, and not the rooms of item 0.
        rooms.clear();
        if (place == 0) rooms = {a, b, c};
        if (place == 3) rooms = {d, e};
        return rooms;
      });
  writer.join();
  ASSERT_TRUE(read.has_value()) << read.error();
  // Item 2 is missing from the list: an absent item has no count, so no room is asked for it.
  EXPECT_EQ(asked, (std::vector<std::pair<std::size_t, std::uint32_t>>{{0, 20000}, {1, 3}, {3, 300000}}));
  Bytes joined;
  // 5 + 3 + 19,992 bytes make up the 20,000 of item 0; below, 262,150 + 37,850 make up the 300,000
  // of item 3.
  for (const Bytes* part : {&a, &b, &c}) joined.insert(joined.end(), part->begin(), part->end());
  EXPECT_EQ(joined, first);
  joined.clear();
  for (const Bytes* part : {&d, &e}) joined.insert(joined.end(), part->begin(), part->end());
  EXPECT_EQ(joined, third);
  ASSERT_EQ(handed.size(), 4u);
  EXPECT_EQ(handed[0], Bytes());
  EXPECT_EQ(handed[1], (Bytes{4, 5, 6}));
  EXPECT_FALSE(handed[2].has_value());
  EXPECT_EQ(handed[3], Bytes());
}

// Rooms that do not add up to the item's count are the taker's mistake: the
// item is refused before any of it is read, never read past its rooms.
TEST(PeerAnswerReader, RoomsThatDoNotFitTheirItemAreRefusedUnread) {
  // One byte too little and one too much for an item of 10 bytes: the rooms must add up to the
  // count exactly.
  for (std::size_t room_len : {9u, 11u}) {
    Message answer{StretchAnswer{{Bytes(10, 3)}}};
    auto [ours, theirs] = stream_pair();
    // The whole message is 29 bytes and fits the stream's buffer, so no writer thread is needed.
    // write_all reports failure as a true value.
    ASSERT_FALSE(theirs.write_all(answer.encode()));
    theirs.shut_writing();
    // The buffer is one byte longer than the room handed out. Comparing all of it afterwards shows
    // both that the room was left untouched and that nothing was written behind it.
    Bytes room(room_len + 1, 0xEE);
    std::span<std::uint8_t> only = std::span(room).first(room_len);
    Bytes item;
    bool handed = false;
    Timed timed(ours, Clock::now() + std::chrono::seconds(20), std::nullopt);
    auto read = wire::read_answer(
        timed, false, 1,
        [&](std::size_t, std::optional<std::span<const std::uint8_t>>) { return handed = true; }, item,
        [&](std::size_t, std::uint32_t) { return std::span<const std::span<std::uint8_t>>(&only, 1); });
    ASSERT_FALSE(read.has_value()) << room_len;
    EXPECT_EQ(refusal_text(read.error()), refusal::kNotLaidOut);
    EXPECT_FALSE(handed);
    EXPECT_EQ(room, Bytes(room_len + 1, 0xEE));
  }
}

TEST(PeerWire, WholeMessageCutShortAndQuestionLimits) {
  {
    auto [ours, theirs] = stream_pair();
    // A count of one id, followed by 3 of its 32 bytes. The length contradicts the count, which is
    // refused as asking too much.
    Bytes cut = framed(3, Bytes{1, 0, 1, 2, 3});
    ASSERT_FALSE(theirs.write_all(cut));
    theirs.shut_writing();
    // The payload claims 5 bytes and has them, but they hold a cut id.
    Timed timed(ours, Clock::now() + std::chrono::seconds(5), std::nullopt);
    auto read = wire::read(timed);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(refusal_text(read.error()), refusal::kAsksTooMuch);
  }
  {
    auto [ours, theirs] = stream_pair();
    // The header claims 34 bytes, which is right for one id (2 + 32), but 3 bytes come before the
    // stream ends. This time the message is cut short and not wrongly counted.
    ASSERT_FALSE(theirs.write_all(framed(3, Bytes{1, 0, 1}, 34)));
    theirs.shut_writing();
    Timed timed(ours, Clock::now() + std::chrono::seconds(5), std::nullopt);
    auto read = wire::read(timed);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(refusal_text(read.error()), refusal::kCutShort);
  }
  struct Case {
    const char* what;
    Bytes header;
    const char* phrase;  // nullptr: an answer, taken unread
  };
  // The limits follow from 1,024 entries: 2 + 1,024 × 44 = 45,058 for stretches and 2 + 1,024 × 32
  // = 32,770 for blocks. An answer passes with its payload unread, which leaves it to the caller
  // to turn it down by its kind.
  const Case questions[] = {
      {"unknown kind", framed(7, {}, 16), refusal::kUnknownKind},
      {"stretch question above 45,058 bytes", framed(1, {}, format::kMaxAskStretchesLen + 1),
       refusal::kAsksTooMuch},
      {"block question above 32,770 bytes", framed(3, {}, format::kMaxAskBlocksLen + 1), refusal::kAsksTooMuch},
      {"an answer sent to a server", framed(4, {}, 16000000), nullptr},
  };
  for (const Case& c : questions) {
    auto [ours, theirs] = stream_pair();
    // Only the header is sent: each case is settled before any payload.
    ASSERT_FALSE(theirs.write_all(c.header));
    // The writing end stays open, so a reader that waited for the payload would sit here until the
    // deadline and then report something other than the phrase expected.
    Timed timed(ours, Clock::now() + std::chrono::seconds(5), std::nullopt);
    auto read = wire::read_question(timed);
    if (c.phrase == nullptr) {
      ASSERT_TRUE(read.has_value()) << c.what;
      EXPECT_EQ(read->kind(), 4) << c.what;
    } else {
      ASSERT_FALSE(read.has_value()) << c.what;
      EXPECT_EQ(refusal_text(read.error()), c.phrase) << c.what;
    }
  }
}

}  // namespace
}  // namespace tarnel::lan
