/*
 * Agrees on a version with the client, then serves the connection with two threads: the caller's
 * reads and carries out commands, a second one writes the answers. Gets pass between them through
 * a bounded queue, whose flag tells each side that the other has finished. Puts need an open
 * transaction, and their parts reach a record when it ends, so a transaction cut off halfway
 * records nothing. A command that fails ends the reading; gets already queued are still answered
 * while the client takes them.
 */
#include "ddc/unity_cache.h"

#include <array>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "ddc/http/wire.h"

namespace tarnel::ddc::unity_cache {
namespace {

using http::Clock;
using Id = std::array<std::uint8_t, 16>;

// Limits each wait for more bytes, not the whole command: a large put may take far longer as long
// as bytes keep coming.
constexpr auto kInside = std::chrono::seconds(30);
constexpr auto kBetweenCommands = std::chrono::seconds(3600);
// One deadline for a whole answer, lookup, head and content together.
constexpr auto kAnswerTime = std::chrono::seconds(120);
// A put of exactly this size is still taken; one byte more is refused before any of its content is
// read.
constexpr std::uint64_t kMostPut = 2147483648ULL;

struct Get {
  Id guid{};
  Id hash{};
  char kind = 'a';
};

// What the two threads share; `gets` and `done` are touched under `mutex`. Either thread may set
// `done`, and `changed` serves both waits, for room and for work, so it is notified after every
// change.
struct Line {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Get> gets;
  bool done = false;
};

IoFailure bad(std::string text) { return IoFailure::of(std::errc::bad_message, std::move(text)); }
IoFailure cut_short() { return IoFailure::of(std::errc::connection_aborted, "it ended early"); }

// The ids are raw bytes and may hold zeros, so their length is given. The kind is no part of the
// key: the three kinds of one GUID and hash share a record.
cas::Hash32 item_key(std::string_view ns, const Id& guid, const Id& hash) {
  auto text = [](const Id& id) { return std::string_view(reinterpret_cast<const char*>(id.data()), id.size()); };
  return key_of(kContext, {ns, text(guid), text(hash)});
}

bool is_kind(std::uint8_t c) { return c == 'a' || c == 'i' || c == 'r'; }

// Sixteen digits fill 64 bits exactly, so the length check rules out overflow. The whole text must
// be digits: "000000fe" gives 254, while "fe " or "0xfe" gives nothing, as parsing stops before
// the end.
std::optional<std::uint64_t> hex_number(std::string_view text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads for the command loop: n bytes within `limit` of each refill.
class Reader {
 public:
  explicit Reader(http::WireReader& reader) : reader_(reader) {}
  // A byte, or nothing at the end of input.
  IoResult<std::optional<std::uint8_t>> byte(std::chrono::seconds limit) {
    if (reader_.pending() == 0) {
      auto came = reader_.wait_input(Clock::now() + limit);
      if (!came) return std::unexpected(came.error());
      if (!*came) return std::nullopt;
    }
    return reader_.take(1)[0];
  }
  template <std::size_t N>
  IoResult<std::array<std::uint8_t, N>> exactly() {
    std::array<std::uint8_t, N> out{};
    std::size_t have = 0;
    while (have < N) {
      if (reader_.pending() == 0) {
        auto came = reader_.wait_input(Clock::now() + kInside);
        if (!came) return std::unexpected(came.error());
        if (!*came) return std::unexpected(cut_short());
      }
      // May give fewer bytes than asked for, hence the loop and the copy at `have`.
      auto piece = reader_.take(N - have);
      std::memcpy(out.data() + have, piece.data(), piece.size());
      have += piece.size();
    }
    return out;
  }
  // Hands `count` bytes to `sink` as they come.
  template <typename Sink>
  IoResult<void> stream(std::uint64_t count, Sink&& sink) {
    while (count > 0) {
      if (reader_.pending() == 0) {
        auto came = reader_.wait_input(Clock::now() + kInside);
        if (!came) return std::unexpected(came.error());
        if (!*came) return std::unexpected(cut_short());
      }
      // Takes no more than `count`, so that the next command's first bytes stay in the reader.
      auto piece = reader_.take(static_cast<std::size_t>(std::min<std::uint64_t>(count, reader_.pending())));
      count -= piece.size();
      // A failing sink stops the reading at once, with the rest of the content still unread.
      if (auto taken = sink(piece); !taken) return taken;
    }
    return {};
  }

 private:
  http::WireReader& reader_;
};

struct Transaction {
  Id guid{};
  Id hash{};
  std::vector<Part> parts;
};

class Listen {
 public:
  Listen(Reader& in, Cache& cache, std::string_view ns, Line& line) : in_(in), cache_(cache), ns_(ns), line_(line) {}

  IoResult<void> run() {
    for (;;) {
      // Read by itself because 'q' has no second byte. The input may end here without an error;
      // after this byte, an end is a failure.
      auto first = in_.byte(kBetweenCommands);
      if (!first) return std::unexpected(first.error());
      if (!*first || **first == 'q') return {};
      auto second = in_.byte(kInside);
      if (!second) return std::unexpected(second.error());
      if (!*second) return std::unexpected(cut_short());
      if (auto done = command(**first, **second); !done) return done;
      if (stopped_) return {};
    }
  }

 private:
  IoResult<void> command(std::uint8_t first, std::uint8_t second) {
    if (first == 'g' && is_kind(second)) return get(static_cast<char>(second));
    if (first == 'p' && is_kind(second)) return put(second);
    if (first == 't' && second == 's') return begin();
    if (first == 't' && second == 'e') return end();
    return std::unexpected(bad("that is not a command"));
  }

  IoResult<void> get(char kind) {
    auto guid = in_.exactly<16>();
    if (!guid) return std::unexpected(guid.error());
    auto hash = in_.exactly<16>();
    if (!hash) return std::unexpected(hash.error());
    std::unique_lock lock(line_.mutex);
    // A full queue stops the reading until an answer makes room. `done` is waited for too, or a
    // failed answering thread would leave this one asleep for good.
    line_.changed.wait(lock, [&] { return line_.done || line_.gets.size() < kMostQueued; });
    if (line_.done) {
      stopped_ = true;
      return {};
    }
    line_.gets.push_back({*guid, *hash, kind});
    line_.changed.notify_all();
    // Unlocked first, so that the answering thread can go on while the network is asked.
    lock.unlock();
    // The gets queued behind this one are asked of the network together.
    cache_.look_ahead(item_key(ns_, *guid, *hash), true);
    return {};
  }

  IoResult<void> put(std::uint8_t kind) {
    auto digits = in_.exactly<16>();
    if (!digits) return std::unexpected(digits.error());
    auto size = hex_number(std::string_view(reinterpret_cast<const char*>(digits->data()), digits->size()));
    if (!size) return std::unexpected(bad("that is not a number"));
    if (!open_) return std::unexpected(bad("no transaction was begun"));
    if (*size > kMostPut) return std::unexpected(bad("nothing over 2 GiB is kept"));
    Putting putting = cache_.put();
    bool refused = false;
    auto streamed = in_.stream(*size, [&](std::span<const std::uint8_t> piece) -> IoResult<void> {
      // After a failed write the remaining content is still read but dropped, and the failure is
      // reported once all has come.
      if (!refused && !putting.write(piece)) refused = true;
      return {};
    });
    if (!streamed) return streamed;
    if (refused) return std::unexpected(bad("it could not be kept"));
    auto part = putting.finish(kind, "");
    if (!part) return std::unexpected(bad("it could not be kept"));
    // A later put of a kind replaces the earlier one in the transaction, but not before it is
    // finished itself.
    std::erase_if(open_->parts, [&](const Part& p) { return p.kind == kind; });
    open_->parts.push_back(std::move(*part));
    return {};
  }

  IoResult<void> begin() {
    if (cache_.is_closed()) return std::unexpected(bad("the cache is being stopped"));
    auto guid = in_.exactly<16>();
    if (!guid) return std::unexpected(guid.error());
    auto hash = in_.exactly<16>();
    if (!hash) return std::unexpected(hash.error());
    // Beginning again without an end drops the open transaction and its parts.
    open_ = Transaction{*guid, *hash, {}};
    return {};
  }

  IoResult<void> end() {
    if (!open_) return std::unexpected(bad("no transaction was begun"));
    Transaction done = std::move(*open_);
    // Moving the content out leaves the optional filled, so it must be emptied for a later put or
    // end to be refused.
    open_.reset();
    if (done.parts.empty()) return {};
    if (!cache_.keep_beside(item_key(ns_, done.guid, done.hash), std::move(done.parts))) {
      return std::unexpected(bad("it could not be kept"));
    }
    return {};
  }

  Reader& in_;
  Cache& cache_;
  std::string_view ns_;
  Line& line_;
  std::optional<Transaction> open_;
  bool stopped_ = false;
};

// With a size the head has 50 bytes: sign, kind, 16 digits, both ids; without one, 34. A size of
// 300 is written as "000000000000012c". The buffer's 17th byte takes the terminating zero, which
// is not sent.
std::vector<std::uint8_t> answer_head(char sign, const Get& get, std::optional<std::uint64_t> size) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>(sign), static_cast<std::uint8_t>(get.kind)};
  if (size) {
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(*size));
    out.insert(out.end(), digits, digits + 16);
  }
  out.insert(out.end(), get.guid.begin(), get.guid.end());
  out.insert(out.end(), get.hash.begin(), get.hash.end());
  return out;
}

IoResult<void> answer_one(http::Wire& wire, Cache& cache, std::string_view ns, const Get& get) {
  const auto deadline = Clock::now() + kAnswerTime;
  auto found = cache.find(item_key(ns, get.guid, get.hash));
  // Points into `found`, which must therefore live until the answer is written.
  const Part* part = found ? found->record.part_of_kind(static_cast<std::uint8_t>(get.kind)) : nullptr;
  auto chunks = part ? cache.chunks_here(part->file) : std::nullopt;
  // Asked before any head is sent: a '+' promises the size, and cannot be turned into a '-'
  // afterwards.
  if (!chunks) return http::write_by(wire, answer_head('-', get, std::nullopt), deadline);
  if (auto wrote = http::write_by(wire, answer_head('+', get, part->file.size), deadline); !wrote) return wrote;
  for (const cas::ChunkRef& ref : *chunks) {
    SharedChunk bytes = cache.chunk(ref.id);
    if (!bytes || bytes->size() != ref.length) {
      // The head is already out, so a missing chunk can only end the answering.
      return std::unexpected(IoFailure::of(std::errc::bad_message, "a chunk is gone"));
    }
    if (auto wrote = http::write_by(wire, *bytes, deadline); !wrote) return wrote;
    cache.counters().add(Count::BytesOut, bytes->size());
  }
  return {};
}

IoResult<void> answer_gets(http::Wire& wire, Cache& cache, std::string_view ns, Line& line) {
  for (;;) {
    Get get;
    {
      std::unique_lock lock(line.mutex);
      line.changed.wait(lock, [&] { return line.done || !line.gets.empty(); });
      // Empty here means done as well. While gets remain they are answered even after `done`.
      if (line.gets.empty()) return {};
      get = line.gets.front();
      line.gets.pop_front();
      // Wakes a reading thread that waits for room.
      line.changed.notify_all();
    }
    if (auto answered = answer_one(wire, cache, ns, get); !answered) return answered;
  }
}

// Set under the mutex, so that a thread about to wait cannot miss it. Both threads call it, and a
// second call changes nothing.
void mark_done(Line& line) {
  std::lock_guard lock(line.mutex);
  line.done = true;
  line.changed.notify_all();
}

// The client's version: 254 when it says "fe", or eight hex digits of 254.
IoResult<bool> speaks_254(http::WireReader& reader) {
  Reader in(reader);
  auto two = in.exactly<2>();
  if (!two) return std::unexpected(two.error());
  auto lower = [](std::uint8_t c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); };
  if (lower((*two)[0]) == 'f' && lower((*two)[1]) == 'e') return true;
  auto six = in.exactly<6>();
  if (!six) return std::unexpected(six.error());
  std::string text{static_cast<char>((*two)[0]), static_cast<char>((*two)[1])};
  text.append(six->begin(), six->end());
  auto version = hex_number(text);
  return version && *version == 254;
}

}  // namespace

IoResult<void> serve(const platform::TcpStream& stream, Cache& cache, std::string_view unity_namespace) {
  http::TcpWire reading(stream);
  http::TcpWire writing(stream);
  http::WireReader reader(reading);
  auto modern = speaks_254(reader);
  if (!modern) return std::unexpected(modern.error());
  const std::string_view version = *modern ? "000000fe" : "00000000";
  auto said = http::write_by(writing, std::span(reinterpret_cast<const std::uint8_t*>(version.data()), version.size()),
                             Clock::now() + kInside);
  // Another version is told "00000000" and served no further.
  if (!said || !*modern) return said;
  Line line;
  IoResult<void> answered;
  // From here on this thread alone writes to the connection.
  std::thread answers([&] {
    answered = answer_gets(writing, cache, unity_namespace, line);
    mark_done(line);
    // The reading thread may be waiting up to an hour for a command; hanging up ends that wait.
    if (!answered) writing.hang_up(http::Direction::Both);
  });
  // Bytes that came along with the version are still pending in `reader`, so a second Reader over
  // it loses none.
  Reader in(reader);
  IoResult<void> listened = Listen(in, cache, unity_namespace, line).run();
  // Must come before the join: without it the answering thread would wait for more gets and never
  // return. The join in turn must precede the return, as that thread uses this function's locals.
  mark_done(line);
  answers.join();
  return listened;
}

}  // namespace tarnel::ddc::unity_cache
