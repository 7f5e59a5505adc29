// Timed: when a transfer to a peer has to give up.

#include "lan/timed.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <thread>

#include "lan/io_errors.h"
#include "lan/lan_helpers.h"
#include "platform/unique_fd.h"
#include "support/sample_data.h"
#include "support/scratch_folder.h"

namespace tarnel::lan {
namespace {

using namespace std::chrono_literals;
using namespace tarnel::lan::testing;

TEST(Timed, EndFollowsStallAndRateRules) {
  auto [a, b] = stream_pair();
  const Clock::time_point t0 = Clock::now();
  struct Case {
    const char* what;
    std::optional<Clock::duration> deadline_after;
    std::optional<Clock::duration> grace;
    std::uint64_t moved;
    Clock::duration last_moved_after;
    std::optional<Clock::duration> end_after;
  };
  // The earliest of three ends counts. 163,840 bytes at 16 KiB/s are worth 10 s, so the rate end
  // is 10 + 10 = 20 s: with the last move at 19 s the stall end is 29 and 20 wins, with the last
  // move at 3 s the stall end is 13 and wins. 16,384 bytes buy one second, hence 11.
  const Case cases[] = {
      {"unbounded", std::nullopt, std::nullopt, 0, 0s, std::nullopt},
      {"deadline only", 5s, std::nullopt, 0, 0s, 5s},
      {"grace: 163,840 bytes buy 10 s more", std::nullopt, 10s, 163840, 19s, 20s},
      {"grace: a stall ends it first", std::nullopt, 10s, 163840, 3s, 13s},
      {"grace: a rate below 16 KiB/s", std::nullopt, 10s, 16384, 10s, 11s},
      {"deadline before the grace", 4s, 10s, 163840, 3s, 4s},
      {"grace before the deadline", 60s, 10s, 0, 0s, 10s},
  };
  for (const Case& c : cases) {
    // The start is handed in as t0, so the ends can be compared exactly, without the time the test
    // itself takes.
    Timed timed(a, c.deadline_after ? std::optional(t0 + *c.deadline_after) : std::nullopt, c.grace,
                t0);
    timed.moved = c.moved;
    timed.last_moved = t0 + c.last_moved_after;
    auto end = timed.end();
    ASSERT_EQ(end.has_value(), c.end_after.has_value()) << c.what;
    if (end) {
      EXPECT_EQ(*end, t0 + *c.end_after) << c.what;
    }
  }
}

TEST(Timed, NothingMovesOnceTheEndHasCome) {
  auto [a, b] = stream_pair();
  // The deadline lies a millisecond in the past, so both calls have to give up although the stream
  // itself is open and has room for the byte.
  Timed timed(a, Clock::now() - 1ms, std::nullopt);
  EXPECT_FALSE(timed.remaining().has_value());
  std::uint8_t byte = 0;
  auto read = timed.read(std::span(&byte, 1));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().io, std::errc::timed_out);
  Bytes one = {7};
  auto wrote = timed.write_all(one);
  ASSERT_FALSE(wrote.has_value());
  EXPECT_EQ(wrote.error().io, std::errc::timed_out);
  EXPECT_EQ(timed.moved, 0u);
}

TEST(Timed, AReadThatWaitsPastItsGraceTimesOut) {
  auto [a, b] = stream_pair();
  // Nothing is written at the other side and there is no deadline, so the 300 ms grace is what
  // ends the read.
  Timed timed(a, std::nullopt, 300ms);
  std::uint8_t byte = 0;
  auto read = timed.read(std::span(&byte, 1));
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error().io, std::errc::timed_out);
}

TEST(Timed, CountsWhatMoves) {
  auto [a, b] = stream_pair();
  Timed writer(a, std::nullopt, 5s);
  Bytes payload(200000, 3);
  // The payload may be more than the socket's buffers hold, so it is read on a second thread while
  // this one writes; on one thread write_all could wait for a reader that has not begun. The
  // capture names b afresh as r, because a structured binding is not a plain variable to capture.
  std::thread reading([&, &r = b] {
    Timed reader(r, std::nullopt, 5s);
    Bytes got(payload.size());
    EXPECT_TRUE(reader.read_exact(got).has_value());
    EXPECT_EQ(reader.moved, payload.size());
  });
  ASSERT_TRUE(writer.write_all(payload).has_value());
  reading.join();
  EXPECT_EQ(writer.moved, payload.size());
}

// A Timed sets the socket's time-outs only when they must change, so it
// must never trust one another Timed left: here one that waits for ever.
TEST(Timed, ATimeOutAnotherLeftIsNotTrusted) {
  for (bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "read" : "write");
    auto [a, b] = stream_pair();
    Bytes one = {1};
    std::uint8_t byte = 0;
    // Having neither deadline nor grace, this one has no end, and its transfer leaves the socket
    // set to wait without limit for the next Timed on the same stream.
    Timed unbounded(a, std::nullopt, std::nullopt);
    if (reading) {
      ASSERT_TRUE(b.write_all(one) == std::error_code());
      ASSERT_TRUE(unbounded.read(std::span(&byte, 1)).has_value());
    } else {
      ASSERT_TRUE(unbounded.write_all(one).has_value());
    }
    Timed graced(a, std::nullopt, 300ms);
    workspace::WorkspaceResult<void> ended;
    // The byte sent above has already been read, so this read finds the stream empty and has to
    // wait out its own 300 ms.
    if (reading) {
      ended = graced.read_exact(std::span(&byte, 1));
    } else {
      // Nobody reads: the stream's buffer fills and the write stalls.
      Bytes lots(8 << 20, 2);
      ended = graced.write_all(lots);
    }
    ASSERT_FALSE(ended.has_value());
    EXPECT_EQ(ended.error().io, std::errc::timed_out);
  }
}

TEST(Timed, SendsFileBytesAsTheyLie) {
  tarnel::testing::ScratchFolder folder;
  const Bytes content =
      tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, 300000, 9);
  folder.write("pack", content);
  platform::UniqueFd file(::open((folder / "pack").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  struct Case {
    const char* what;
    std::uint64_t offset;
    std::uint64_t length;
    std::uint64_t arrives;
    bool fails;
  };
  // The last row asks for 20,000 bytes from offset 290,000 of a 300,000-byte file: 10,000 arrive
  // before the file ends, and the send then fails. The row of length 0 is a success that moves
  // nothing.
  const Case cases[] = {
      {"all of it", 0, 300000, 300000, false},
      {"from within, past a 64 KiB step", 1000, 150001, 150001, false},
      {"nothing", 5, 0, 0, false},
      {"more than the file holds", 290000, 20000, 10000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [a, b] = stream_pair();
    Bytes got;
    std::thread reading([&, &r = b] {
      Timed reader(r, std::nullopt, 5s);
      std::uint8_t room[8192];
      // A read of 0 bytes is the end of the stream, and an error ends the loop too, so the thread
      // finishes either way.
      while (auto n = reader.read(room)) {
        if (*n == 0) break;
        got.insert(got.end(), room, room + *n);
      }
    });
    Timed writer(a, std::nullopt, 5s);
    auto sent = writer.send_file_all(file.get(), c.offset, c.length);
    // The shutdown has to come before the join: it gives the reader its end of stream. Without it
    // the reader would sit in read until its 5 s grace ran out.
    a.shut();
    reading.join();
    EXPECT_EQ(sent.has_value(), !c.fails);
    if (!sent) {
      EXPECT_EQ(sent.error().io, std::error_code(PeerIoErrc::UnexpectedEof));
    }
    // What went out before a failure is still counted, so the row that fails expects 10,000 here
    // and not 0.
    EXPECT_EQ(writer.moved, c.arrives);
    ASSERT_EQ(got.size(), c.arrives);
    EXPECT_TRUE(std::equal(got.begin(), got.end(),
                           content.begin() + static_cast<std::ptrdiff_t>(c.offset)));
  }

  // To a peer that hung up: a failure, and the program lives on.
  auto [a, b] = stream_pair();
  { platform::TcpStream gone = std::move(b); }
  // The other end was moved into an inner scope and closed there. Writing to such a socket raises
  // SIGPIPE by default, which would end the test program, so getting as far as the broken_pipe
  // error is part of what is tested.
  Timed writer(a, std::nullopt, 5s);
  auto sent = writer.send_file_all(file.get(), 0, content.size());
  ASSERT_FALSE(sent.has_value());
  EXPECT_EQ(sent.error().io, std::errc::broken_pipe);
}

// Over a channel: what is written, from memory or from a file, in records
// of any size, comes back whole, and the stream's end is an end only at a
// record's end. A record cut off is a failure of the connection, not a
// refusal: the peer may simply have gone.
TEST(TimedSealed, BytesComeBackWholeAndACutRecordIsAnEndOfTheStream) {
  tarnel::testing::ScratchFolder folder;
  // Two full records and 3 bytes over, so that the longest cases need a third, short record.
  const Bytes content =
      tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, 2 * kMaxRecordLen + 3, 4);
  folder.write("pack", content);
  platform::UniqueFd file(::open((folder / "pack").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file.valid());
  SealKey key{};
  key.fill(0x61);
  struct Case {
    const char* what;
    std::size_t length;
    bool from_file;
  };
  for (const Case& c : {Case{"one byte", 1, false}, Case{"a keystream step and one", 8193, false},
                        Case{"over two records", 2 * kMaxRecordLen + 3, false},
                        Case{"a file over two records", 2 * kMaxRecordLen + 3, true}}) {
    SCOPED_TRACE(c.what);
    auto [a, b] = stream_pair();
    // Both channels come from one key but take opposite roles, so that what the asker seals the
    // answerer can open. They are made anew for each case, which starts the record count again.
    Channel asker = channel_for(key, Role::Asker);
    Channel answerer = channel_for(key, Role::Answerer);
    Bytes got;
    std::thread reading([&, &r = b] {
      Timed reader(r, answerer, std::nullopt, 5s);
      std::uint8_t room[65536];
      while (auto n = reader.read(room)) {
        if (*n == 0) break;
        got.insert(got.end(), room, room + *n);
      }
    });
    Timed writer(a, asker, std::nullopt, 5s);
    auto sent = c.from_file ? writer.send_file_all(file.get(), 0, c.length)
                            : writer.write_all(std::span(content).first(c.length));
    a.shut();
    reading.join();
    ASSERT_TRUE(sent.has_value()) << sent.error();
    EXPECT_TRUE(got ==
                Bytes(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(c.length)));
    // The count of records sealed: 2 * kMaxRecordLen + 3 bytes go out as two full records and one
    // of 3 bytes, so 3; the short cases fit in one.
    EXPECT_EQ(asker.out.next_record(), c.length > kMaxRecordLen ? 3u : 1u);
  }

  auto [a, b] = stream_pair();
  Channel asker = channel_for(key, Role::Asker);
  Channel answerer = channel_for(key, Role::Answerer);
  Bytes record;
  asker.out.seal(std::span(content).first(5000), record);
  // The sealed record goes straight to the stream, past Timed, so that it can be cut in half.
  // write_all on the stream gives an error code, which is false on success.
  ASSERT_FALSE(a.write_all(std::span(record).first(record.size() / 2)));
  a.shut();
  Timed reader(b, answerer, std::nullopt, 5s);
  std::uint8_t room[8192];
  auto read = reader.read(room);
  ASSERT_FALSE(read.has_value());
  // An Io error with UnexpectedEof, where the same shutdown at a record's end would have read as 0
  // bytes.
  EXPECT_EQ(read.error().kind, workspace::WorkspaceErrorKind::Io);
  EXPECT_EQ(read.error().io, std::error_code(PeerIoErrc::UnexpectedEof));
}

}  // namespace
}  // namespace tarnel::lan
