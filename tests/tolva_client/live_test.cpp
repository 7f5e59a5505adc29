// The live line: RFC 6455 vectors, the reading loop over scripted streams,
// and whole lines against the loopback server and an independent WebSocket
// peer (python3-websockets).

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/tcp.h"
#include "process/process.h"
#include "support/scratch_folder.h"
#include "tolva_client/game_fixture.h"
#include "tolva_client/live.h"

namespace tarnel::tolva_client::testing {
namespace {

using namespace std::chrono_literals;

Bytes bytes_of(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(WebSocket, AnswersTheHandshakeVectorOfTheStandard) {
  EXPECT_EQ(accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  // Inputs of 0, 1, 2 and 6 bytes cover an empty result, two padding signs, one, and none.
  EXPECT_EQ(base64(text_bytes("")), "");
  EXPECT_EQ(base64(text_bytes("f")), "Zg==");
  EXPECT_EQ(base64(text_bytes("fo")), "Zm8=");
  EXPECT_EQ(base64(text_bytes("foobar")), "Zm9vYmFy");
}

TEST(WebSocket, WritesAndReadsTheFrameExamplesOfTheStandard) {
  Bytes hello = text_bytes("Hello");
  // Without a mask this is the form a server sends: 0x81 is a final text frame, 0x05 the payload
  // length.
  EXPECT_EQ(encode_frame(kText, hello, std::nullopt), bytes_of({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}));
  Bytes masked = bytes_of({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58});
  // With a mask the top bit of the length byte is set, so 0x05 becomes 0x85. The four mask bytes
  // follow, and each payload byte is XORed with them in turn: 'H' is 0x48, and 0x48 ^ 0x37 gives
  // 0x7f.
  EXPECT_EQ(encode_frame(kText, hello, std::array<std::uint8_t, 4>{0x37, 0xfa, 0x21, 0x3d}), masked);

  Bytes stream = masked;
  // Three more frames follow the masked one: "Hel" as text without the final bit, "lo" as the
  // final continuation, and a pong that carries "Hello".
  for (int b : {0x01, 0x03, 0x48, 0x65, 0x6c, 0x80, 0x02, 0x6c, 0x6f, 0x8a, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}) {
    stream.push_back(static_cast<std::uint8_t>(b));
  }
  MemorySource source(stream, 3);
  Incoming<Source> in(source);
  std::vector<Frame> frames;
  for (;;) {
    auto frame = read_frame(in);
    ASSERT_TRUE(frame) << frame.error().message();
    // A stream that ends between two frames gives an empty frame and no error.
    if (!*frame) break;
    frames.push_back(**frame);
  }
  ASSERT_EQ(frames.size(), 4u);
  // The payload comes back unmasked, so the masked frame compares equal to plain "Hello".
  EXPECT_EQ(frames[0], (Frame{true, kText, hello}));
  EXPECT_EQ(frames[1], (Frame{false, kText, text_bytes("Hel")}));
  EXPECT_EQ(frames[2], (Frame{true, kContinuation, text_bytes("lo")}));
  EXPECT_EQ(frames[3], (Frame{true, kPong, hello}));
}

TEST(WebSocket, ChoosesTheLengthFormByPayloadSize) {
  struct Case {
    std::size_t size;
    std::size_t head;
    std::uint8_t code;
  };
  // The head is 2 bytes, plus 0, 2 or 8 bytes of extended length, plus 4 bytes of mask: 125 needs
  // 6, 126 and 65535 need 8, 65536 needs 14. The sizes sit on both sides of each switch.
  for (Case c : {Case{125, 6, 125}, Case{126, 8, 126}, Case{65535, 8, 126}, Case{65536, 14, 127}}) {
    Bytes payload(c.size, 'p');
    Bytes frame = encode_frame(kBinary, payload, std::array<std::uint8_t, 4>{1, 2, 3, 4});
    EXPECT_EQ(frame.size(), c.size + c.head) << c.size;
    // 0x80 is the mask bit. The other seven bits hold the length itself up to 125, or 126 or 127
    // to announce the longer forms.
    EXPECT_EQ(frame[1], 0x80 | c.code) << c.size;
    MemorySource source(frame);
    Incoming<Source> in(source);
    auto back = read_frame(in);
    ASSERT_TRUE(back && *back);
    EXPECT_EQ((*back)->payload, payload);
  }
}

// A stream given out step by step: bytes, a read time-out, or the end.
class ScriptedSource : public Source {
 public:
  // A step is either bytes or a time-out. A step of no bytes must be a time-out, because its read
  // would return 0 and look like the end of the stream.
  struct Step {
    Bytes bytes;
    bool timeout = false;
  };
  explicit ScriptedSource(std::deque<Step> steps) : steps_(std::move(steps)) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override {
    // A script that has run out reads as 0 bytes, which is how a closed connection looks to the
    // reader.
    if (steps_.empty()) return 0;
    Step& step = steps_.front();
    if (step.timeout) {
      steps_.pop_front();
      // This is the error that a POSIX socket read gives when its receive time-out runs out.
      return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    // One read does not reach into the next step, so the script decides where the stream is cut.
    // What does not fit stays at the front for the next read.
    std::size_t n = std::min(into.size(), step.bytes.size());
    std::copy_n(step.bytes.begin(), n, into.begin());
    step.bytes.erase(step.bytes.begin(), step.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (step.bytes.empty()) steps_.pop_front();
    return n;
  }

 private:
  std::deque<Step> steps_;
};

ScriptedSource::Step frame(std::uint8_t opcode, std::string_view payload, bool fin = true) {
  Bytes bytes = encode_frame(opcode, text_bytes(payload), std::nullopt);
  // encode_frame sets the final bit; clearing it turns 0x81 into 0x01, a text frame with more to
  // follow.
  if (!fin) bytes[0] &= 0x7F;
  return {bytes};
}
ScriptedSource::Step timeout() { return {{}, true}; }

struct Loop {
  std::error_code ended;
  std::vector<LiveEvent> events;
  std::vector<Frame> sent;  // what the client wrote, unmasked
};

// Runs the reading loop on the calling thread until the script ends it, then decodes what the loop
// wrote. There is no other thread, so the result is complete when this returns.
Loop run_loop(std::deque<ScriptedSource::Step> steps) {
  Loop loop;
  Bytes written;
  // The writer only collects the bytes, and an empty error code reports each write as done.
  Line line([&](std::span<const std::uint8_t> bytes) {
    written.insert(written.end(), bytes.begin(), bytes.end());
    return std::error_code();
  }, [] {});
  ScriptedSource source(std::move(steps));
  Incoming<Source> in(source);
  loop.ended = read_line(in, line, [&](LiveEvent event) { loop.events.push_back(std::move(event)); });
  MemorySource back(written);
  Incoming<Source> sent(back);
  // Decoding stops at the first error or at the end of the bytes, so a malformed write shows up as
  // too few frames in sent.
  while (auto next = read_frame(sent)) {
    if (!*next) break;
    loop.sent.push_back(**next);
  }
  return loop;
}

const std::string kLeft = R"({"type":"presence_left","work":"w"})";

TEST(ReadLine, GathersASplitMessageAndAnswersAPingBetweenItsFrames) {
  // kLeft has 35 characters, cut here into 10, 10 and 15. The ping in between must be answered
  // without disturbing the text gathered so far.
  Loop loop = run_loop({frame(kText, kLeft.substr(0, 10), false), frame(kPing, "hi"),
                        frame(kContinuation, kLeft.substr(10, 10), false), frame(kContinuation, kLeft.substr(20))});
  // The script runs out between two frames, which counts as an orderly end.
  EXPECT_FALSE(loop.ended);
  ASSERT_EQ(loop.events.size(), 1u);
  EXPECT_EQ(loop.events[0], LiveEvent{PresenceLeft{"w"}});
  ASSERT_EQ(loop.sent.size(), 1u);
  EXPECT_EQ(loop.sent[0], (Frame{true, kPong, text_bytes("hi")}));
}

TEST(ReadLine, EchoesTheServersCloseAndEndsWithoutError) {
  // The bytes 0x03 0xe8 are the close code 1000. The literal is split because the "be" of "bye"
  // would otherwise be read as more hex digits of the escape. The text frame after the close must
  // not be read, so no event comes.
  Loop loop = run_loop({frame(kClose, "\x03\xe8" "bye"), frame(kText, kLeft)});
  EXPECT_FALSE(loop.ended);
  EXPECT_TRUE(loop.events.empty());
  ASSERT_EQ(loop.sent.size(), 1u);
  EXPECT_EQ(loop.sent[0], (Frame{true, kClose, text_bytes("\x03\xe8" "bye")}));
}

TEST(ReadLine, PingsAfterASilenceAndEndsAfterTwo) {
  // The first time-out sends a ping and the pong ends the silence, so the second time-out counts
  // as a first one again and sends another ping: two pings, and the line lives on to read the
  // event.
  Loop answered = run_loop({timeout(), frame(kPong, "tarnel"), timeout(), frame(kText, kLeft)});
  EXPECT_FALSE(answered.ended);
  EXPECT_EQ(answered.events.size(), 1u);
  ASSERT_EQ(answered.sent.size(), 2u);
  EXPECT_EQ(answered.sent[0], (Frame{true, kPing, text_bytes("tarnel")}));

  // With nothing between the two time-outs, the first sends the ping and the second ends the loop
  // with the time-out as its error.
  Loop silent = run_loop({timeout(), timeout()});
  EXPECT_TRUE(platform::is_timeout(silent.ended));
  EXPECT_EQ(silent.sent.size(), 1u);
}

TEST(ReadLine, LosesNothingWhenATimeOutCutsAFrame) {
  ScriptedSource::Step whole = frame(kText, kLeft);
  // The cut falls after the two head bytes and three bytes of payload. If the loop forgot those
  // five at the time-out, it would take the rest of the text for the head of a new frame.
  Bytes first(whole.bytes.begin(), whole.bytes.begin() + 5);
  Bytes rest(whole.bytes.begin() + 5, whole.bytes.end());
  Loop loop = run_loop({{first}, timeout(), {rest}});
  EXPECT_FALSE(loop.ended);
  EXPECT_EQ(loop.events.size(), 1u);
  EXPECT_EQ(loop.sent.size(), 1u) << "the time-out still sends a ping";
}

TEST(ReadLine, DropsMessagesItCannotReadAndKeepsTheLine) {
  // Bytes that are not UTF-8, text that is not JSON and an unknown type are passed over. The one
  // event comes from the last frame, since binary messages are read like text.
  Loop loop = run_loop({frame(kText, "\xff\xfe"), frame(kText, "not json"), frame(kText, R"({"type":"weather"})"),
                        frame(kBinary, kLeft)});
  EXPECT_FALSE(loop.ended);
  ASSERT_EQ(loop.events.size(), 1u);
}

TEST(ReadLine, EndsOnFramesItMustNotRead) {
  struct Case {
    std::deque<ScriptedSource::Step> steps;
    std::string reason;
  };
  Bytes reserved = encode_frame(kText, text_bytes("x"), std::nullopt);
  // 0x40 is one of the reserved bits, which mean something only after both sides have agreed on an
  // extension.
  reserved[0] |= 0x40;
  // The length byte 0x7F announces eight bytes of length, here 0x400001, one more than 4 MiB. No
  // payload follows, so the refusal has to come from the head alone; waiting for the payload would
  // report an unexpected end instead.
  Bytes huge = bytes_of({0x82, 0x7F, 0, 0, 0, 0, 0, 0x40, 0, 1});
  Bytes cut = encode_frame(kText, text_bytes(kLeft), std::nullopt);
  // The head promises 35 bytes and only 32 come. An end inside a frame is an error, unlike an end
  // between frames.
  cut.erase(cut.end() - 3, cut.end());
  std::vector<Case> cases;
  cases.push_back({{{reserved}}, "a frame is of a kind that was not agreed on"});
  cases.push_back({{{huge}}, "a frame is too long"});
  cases.push_back({{{cut}}, "unexpected end of file"});
  cases.push_back({{frame(3, "x")}, "a message is of no known kind"});
  // Control frames are answered in kind, so their size and wholeness are
  // checked before anything is sent back.
  cases.push_back({{frame(kPing, std::string(70000, 'p'))}, "a frame is too long"});
  // 126 is the smallest payload above the limit of 125 for control frames.
  cases.push_back({{frame(kPing, std::string(126, 'p'))}, "a frame is too long"});
  // The two bytes of the close code count as payload: 2 + 124 makes 126.
  cases.push_back({{frame(kClose, "\x03\xe8" + std::string(124, 'c'))}, "a frame is too long"});
  // A control frame may not be split, so a ping without the final bit is refused even at two
  // bytes.
  cases.push_back({{frame(kPing, "hi", false)}, "a frame is of a kind that was not agreed on"});
  for (auto& c : cases) {
    Loop loop = run_loop(std::move(c.steps));
    EXPECT_EQ(loop.ended.message(), c.reason);
    // Ending is not enough: neither a pong nor an echoed close may have gone out before the check.
    EXPECT_TRUE(loop.sent.empty()) << c.reason;
  }
}

TEST(ReadLine, AnswersAPingOfTheLargestControlSize) {
  std::string largest(125, 'p');
  Loop loop = run_loop({frame(kPing, largest)});
  EXPECT_FALSE(loop.ended);
  ASSERT_EQ(loop.sent.size(), 1u);
  EXPECT_EQ(loop.sent[0], (Frame{true, kPong, text_bytes(largest)}));
}

TEST(ReadLine, TakesAMessageOfExactlyTheLimitAndNoMore) {
  // JSON allows spaces after the value, so the padded text still reads as one event.
  std::string at_limit(kMaxMessage, ' ');
  at_limit.replace(0, kLeft.size(), kLeft);
  Loop fits = run_loop({frame(kText, at_limit.substr(0, 1000000), false), frame(kContinuation, at_limit.substr(1000000))});
  EXPECT_FALSE(fits.ended);
  EXPECT_EQ(fits.events.size(), 1u);
  // One added space takes the message past the limit. Neither of its two frames is too long alone,
  // so the lengths must be added up across frames, and the error names the message and not a
  // frame.
  Loop over = run_loop({frame(kText, at_limit.substr(0, 1000000), false), frame(kContinuation, at_limit.substr(1000000) + " ")});
  EXPECT_EQ(over.ended.message(), "a message is too long");
}

// Events as the reading thread hands them over. The thread is detached and
// gives Closed after its line is dropped, possibly after the test ended: the
// callback holds its share of the events.
class Events : public std::enable_shared_from_this<Events> {
 public:
  LiveCallback callback() {
    // shared_from_this needs an object that a shared_ptr already owns, so tests make Events with
    // make_shared.
    return [self = shared_from_this()](LiveEvent event) {
      std::lock_guard hold(self->lock_);
      self->events_.push_back(std::move(event));
      self->came_.notify_all();
    };
  }
  // The next event, or nothing after `wait`.
  std::optional<LiveEvent> next(std::chrono::milliseconds wait = 5s) {
    std::unique_lock hold(lock_);
    // The condition is tested before waiting and after each wake-up, so an event that came earlier
    // is returned at once and a spurious wake-up is ignored.
    if (!came_.wait_for(hold, wait, [&] { return !events_.empty(); })) return std::nullopt;
    LiveEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
  }
  // Takes events off the queue until one of type T comes. Those passed over are gone for later
  // calls, and each one starts a new wait of 5 seconds, so the whole search may last longer than
  // that.
  template <typename T>
  std::optional<T> next_of() {
    while (auto event = next()) {
      if (auto* wanted = std::get_if<T>(&event->value)) return *wanted;
    }
    return std::nullopt;
  }

 private:
  std::mutex lock_;
  std::condition_variable came_;
  std::deque<LiveEvent> events_;
};

class LiveLines : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(game.ready()); }
  GameServer game;
  // Members are initialised in the order of declaration, so the game server has to stand before
  // the client made from it.
  Tolva client = game.tolva();
};

TEST_F(LiveLines, TellsPresencesAndHearsTheGamesEvents) {
  auto events_a = std::make_shared<Events>();
  auto events_b = std::make_shared<Events>();
  // The listener b opens first so that it is there when a speaks.
  auto b = Live::open(client, dial, events_b->callback());
  ASSERT_TRUE(b) << b.error();
  {
    auto a = Live::open(client, dial, events_a->callback());
    ASSERT_TRUE(a) << a.error();
    // The server may count a line slightly after open returns. Without this wait of up to a
    // second, a could speak before both lines are known there.
    for (int i = 0; i < 100 && game.server->live_lines() < 2; ++i) std::this_thread::sleep_for(10ms);

    Presence mine{"ana/door", "Ana", std::nullopt, {"door.tscn"}, {}, std::nullopt, 5};
    ASSERT_TRUE(a->tell(mine));
    auto heard = events_b->next_of<Presence>();
    ASSERT_TRUE(heard);
    EXPECT_EQ(*heard, mine);
    // The presence told over the line must also show in the state that the client asks for
    // separately.
    auto state = client.state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->presence, std::vector<Presence>{mine});

    // The lock is taken by the client, not over a line, and the line must still hear of it.
    ASSERT_TRUE(client.lock("ana/door", "Ana", false, {"door.tscn"}));
    auto changed = events_a->next_of<LocksChanged>();
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->locks.size(), 1u);
  }
  // Dropping a line closes it: its own callback hears Closed once, and the
  // other computer hears that the presence left.
  ASSERT_TRUE(events_a->next_of<Closed>());
  // A second Closed, or any other late event, would show up within these 300 ms.
  EXPECT_EQ(events_a->next(300ms), std::nullopt);
  auto left = events_b->next_of<PresenceLeft>();
  ASSERT_TRUE(left);
  EXPECT_EQ(left->work, "ana/door");
}

TEST_F(LiveLines, EndsOnceWhenTheServerDropsIt) {
  auto events = std::make_shared<Events>();
  auto line = Live::open(client, dial, events->callback());
  ASSERT_TRUE(line) << line.error();
  // Dropping lines before the server counts this one would leave it open, and no Closed would
  // come.
  for (int i = 0; i < 100 && game.server->live_lines() < 1; ++i) std::this_thread::sleep_for(10ms);
  game.server->drop_live_lines();
  auto closed = events->next_of<Closed>();
  ASSERT_TRUE(closed);
  // Once Closed was given, telling fails with an error of its own kind, so the caller learns that
  // nothing was sent.
  auto told = line->tell({"w", "", {}, {}, {}, {}, 0});
  ASSERT_FALSE(told);
  EXPECT_EQ(told.error().kind, TolvaErrorKind::Unreachable);
}

TEST_F(LiveLines, RefusesLinesItMustNotOpen) {
  auto events = std::make_shared<Events>();
  auto refused = Live::open(game.tolva("wrong-key"), dial, events->callback());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), TolvaError::server(401, "no_live", ""));
  EXPECT_EQ(refused.error().to_string(), "The server said no (HTTP 401).");

  Tolva remote(*Address::parse("http://example.com/team/game"), "k", kTestTimeLimit);
  // This connector fails the test when called: a plain http address of another computer must be
  // refused before any connection is made. Loopback addresses are let through, as the peer test
  // below shows.
  auto plain = Live::open(remote, [](std::string_view, std::uint16_t, bool) -> std::expected<Connection, std::error_code> {
    ADD_FAILURE() << "nothing may be connected";
    return std::unexpected(std::make_error_code(std::errc::connection_refused));
  }, events->callback());
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, TolvaErrorKind::PlainHttp);

  Tolva secure(*Address::parse("https://localhost:1/team/game"), "k", kTestTimeLimit);
  auto encrypted = Live::open(secure, dial, events->callback());
  ASSERT_FALSE(encrypted);
  EXPECT_EQ(encrypted.error(), TolvaError::unreachable("this program cannot keep an encrypted line open"));

  // Forgets the requests of the refused openings above, so that an empty list afterwards speaks
  // for the next attempt alone.
  game.server->forget_seen();
  // Put into a header as it stands, this key would end its line and add a second header, X-Admin.
  // The opening has to fail before a request reaches the server.
  auto injected = Live::open(game.tolva(game.key + "\r\nX-Admin: yes"), dial, events->callback());
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().kind, TolvaErrorKind::Io) << "a key that would end its header line";
  EXPECT_TRUE(game.server->seen().empty());
}

TEST_F(LiveLines, ChecksTheAcceptValueAndReadsFramesThatCameWithTheHead) {
  auto events = std::make_shared<Events>();
  Fault wrong;
  wrong.path_contains = "/ws";
  // The status is right and only the accept value is wrong, so the refusal rests on that value.
  wrong.delivery.raw = "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: nope\r\n\r\n";
  game.server->fail_next(wrong);
  auto refused = Live::open(client, dial, events->callback());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), TolvaError::nonsense("it did not answer the line it was asked to open"));

  // The key is random, so a canned answer cannot carry its accept value;
  // a connector that answers by itself can.
  auto canned = [&](std::string_view, std::uint16_t, bool) -> std::expected<Connection, std::error_code> {
    // The connection's writer and reader share this buffer. Shared ownership keeps it alive after
    // the connector returns, and the mutex allows the two ends to be used from different threads.
    auto pipe = std::make_shared<std::pair<std::mutex, Bytes>>();
    struct Reader : Source {
      std::shared_ptr<std::pair<std::mutex, Bytes>> pipe;
      std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override {
        std::lock_guard hold(pipe->first);
        // An empty buffer gives 0, the end of the stream. The request must therefore be written
        // before the first read, and the line ends once the one event has been read.
        std::size_t n = std::min(into.size(), pipe->second.size());
        std::copy_n(pipe->second.begin(), n, into.begin());
        pipe->second.erase(pipe->second.begin(), pipe->second.begin() + static_cast<std::ptrdiff_t>(n));
        return n;
      }
    };
    Connection connection;
    auto reader = std::make_unique<Reader>();
    reader->pipe = pipe;
    connection.reader = std::move(reader);
    connection.write = [pipe](std::span<const std::uint8_t> bytes) {
      std::string text(bytes.begin(), bytes.end());
      std::size_t at = text.find("Sec-WebSocket-Key: ");
      // Writes that carry no key header, such as later frames, are accepted and ignored.
      if (at == std::string::npos) return std::error_code();
      // "Sec-WebSocket-Key: " is 19 characters long, and the base64 of a 16-byte key is 24.
      std::string key = text.substr(at + 19, 24);
      // The header name is in capitals because header names must match whatever their case.
      std::string head = "HTTP/1.1 101 Switching Protocols\r\nSEC-WEBSOCKET-ACCEPT: " + accept_for(key) + "\r\n\r\n";
      Bytes frame = encode_frame(kText, text_bytes(kLeft), std::nullopt);
      // Head and frame go in under one lock, so a single read can return both. The bytes behind
      // the head must then reach the frame reader and not be thrown away with it.
      std::lock_guard hold(pipe->first);
      pipe->second.insert(pipe->second.end(), head.begin(), head.end());
      pipe->second.insert(pipe->second.end(), frame.begin(), frame.end());
      return std::error_code();
    };
    connection.shut = [] {};
    return connection;
  };
  auto line = Live::open(client, canned, events->callback());
  ASSERT_TRUE(line) << line.error();
  EXPECT_EQ(events->next(), LiveEvent{PresenceLeft{"w"}});
  EXPECT_EQ(events->next(), LiveEvent{Closed{"the server closed it"}});
}

// The connector's read time-out bounds one read, and a server that answers
// a byte now and then never lets it run out: the opening as a whole is held
// to the client's time limit.
TEST_F(LiveLines, GivesUpOnAnOpeningThatDragsPastTheTimeLimit) {
  Fault drip;
  drip.path_contains = "/ws";
  // The answer is about 6,050 bytes; at 64 bytes every 30 ms it takes some 2.8 seconds, well past
  // the limit of 500 ms, while no single read waits for long.
  drip.delivery.raw =
      "HTTP/1.1 101 Switching Protocols\r\nX-Bulk: " + std::string(6000, 'x') + "\r\n\r\n";
  drip.delivery.drip_piece = 64;
  drip.delivery.drip_pause = 30ms;
  game.server->fail_next(drip);
  Tolva hurried(game.address(), game.key, 500ms);
  auto events = std::make_shared<Events>();
  auto line = Live::open(hurried, dial, events->callback());
  ASSERT_FALSE(line);
  std::string timed_out = std::make_error_code(std::errc::timed_out).message();
  EXPECT_EQ(line.error(), TolvaError::unreachable(timed_out));
  EXPECT_EQ(events->next(100ms), std::nullopt) << "a line that never opened never ends";
}

// An independent WebSocket peer: a python3-websockets server that checks the
// opening request, sends an event, answers what it is told and closes.
TEST(LiveLinePeer, SpeaksWithAnIndependentWebSocketServer) {
  // The import is tried first, so a computer without the module skips the test, while in CI its
  // absence is a failure.
  if (tarnel::testing::run_shell("/usr/bin/python3 -c 'import websockets' 2>/dev/null") != 0) {
    if (tarnel::testing::running_in_ci()) FAIL() << "python3-websockets missing";
    GTEST_SKIP() << "python3-websockets not installed";
  }
  tarnel::testing::ScratchFolder scratch;
  // The peer listens on port 0, so the system picks a free one, and it prints that port as its
  // first line. It closes with 4003 if the path or the key is wrong. Otherwise it sends one event,
  // returns what it is told as a binary message with "echo/" before the work, and closes with
  // 1000.
  scratch.write("peer.py", R"PY(
import asyncio, json, sys, websockets

async def main():
    async def talk(ws, path):
        if path != "/v1/projects/team/game/ws" or ws.request_headers.get("Authorization") != "Bearer k3y":
            await ws.close(code=4003)
            return
        await ws.send(json.dumps({"type": "presence_left", "work": "from-peer"}))
        told = json.loads(await ws.recv())
        told["work"] = "echo/" + told["work"]
        await ws.send(json.dumps(told).encode())
        await ws.close(code=1000)
        done.set_result(True)
    done = asyncio.get_running_loop().create_future()
    async with websockets.serve(talk, "127.0.0.1", 0) as server:
        print(server.sockets[0].getsockname()[1], flush=True)
        await asyncio.wait_for(done, 20)
        await asyncio.sleep(0.2)

asyncio.run(main())
)PY");
  process::Command command;
  command.program = "/usr/bin/python3";
  command.args = {(scratch / "peer.py").string()};
  std::string port;
  std::mutex port_lock;
  std::condition_variable port_came;
  // capture_watched returns only when the peer has ended, so it runs on a thread of its own while
  // the test talks to the peer.
  std::thread peer([&] {
    process::Watch watch;
    watch.every = 20ms;
    watch.callback = [&](std::string_view out, std::string_view) {
      std::lock_guard hold(port_lock);
      // The port is taken only once a whole line has come, so a number cut in half is not used,
      // and only once, so later output cannot replace it.
      if (port.empty() && out.find('\n') != std::string_view::npos) {
        port = std::string(out.substr(0, out.find('\n')));
        port_came.notify_all();
      }
    };
    (void)process::capture_watched(command, std::nullopt, {.total = 30s, .quiet = {}}, watch);
    std::lock_guard hold(port_lock);
    // A peer that ended without printing a port leaves "0" here, which wakes the waiting test at
    // once and fails it below.
    if (port.empty()) port = "0";
    port_came.notify_all();
  });
  {
    std::unique_lock hold(port_lock);
    port_came.wait_for(hold, 20s, [&] { return !port.empty(); });
  }
  ASSERT_NE(port, "0");
  Tolva client(*Address::parse("http://127.0.0.1:" + port + "/team/game"), "k3y", kTestTimeLimit);
  auto events = std::make_shared<Events>();
  {
    auto line = Live::open(client, dial, events->callback());
    ASSERT_TRUE(line) << line.error();
    EXPECT_EQ(events->next(), LiveEvent{PresenceLeft{"from-peer"}});
    Presence mine{"ana/door", "Ana", "helper", {"a"}, {"b#c"}, std::nullopt, 7};
    ASSERT_TRUE(line->tell(mine));
    auto echoed = events->next_of<Presence>();
    ASSERT_TRUE(echoed) << "a binary message is read like text";
    EXPECT_EQ(echoed->work, "echo/ana/door");
    EXPECT_EQ(echoed->agent, "helper");
    auto closed = events->next_of<Closed>();
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->reason, "the server closed it");
  }
  // The thread works on the port, its lock and its condition by reference, so it has to end before
  // they are destroyed.
  peer.join();
}

}  // namespace
}  // namespace tarnel::tolva_client::testing
