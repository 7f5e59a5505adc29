/*
 * Turns a request's body on the wire into pieces, whether its length was given or it comes in
 * chunks. next() handles the states that end a body and sends the interim answer, step() takes the
 * bytes, and next_chunk_header() gets past the framing between chunks; read() gathers the pieces
 * under a limit. remaining_ counts what is left of the whole sized body or of the current chunk,
 * and a failure sticks for later calls.
 */
#include "ddc/http/body.h"

#include <algorithm>
#include <charconv>

namespace tarnel::ddc::http {
namespace {

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
constexpr std::size_t kMostSizeLine = 256;
constexpr std::size_t kMostTrailerLine = 1024;
constexpr int kMostTrailerLines = 32;

IoFailure no_size() { return IoFailure::of(std::errc::bad_message, "a chunk does not say how long it is"); }

}  // namespace

Clock::time_point deadline_for(Clock::time_point start, std::uint64_t bytes) {
  const auto now = Clock::now();
  // Each 16 KiB received earns one second on top of the first 30. After 1 MiB that is start + 94
  // s: asked at 10 s the deadline is 40 s, the nearer of the two, and asked at 80 s it is 94 s.
  const auto earned = start + std::chrono::seconds(30) + std::chrono::seconds(bytes / 16384);
  return std::min(now + std::chrono::seconds(30), earned);
}

IoResult<std::optional<std::span<const std::uint8_t>>> Body::next() {
  if (failed_) return std::unexpected(IoFailure::of(std::errc::connection_aborted, "it ended early"));
  if (done_ || (!chunked_ && remaining_ == 0)) {
    done_ = true;
    return std::nullopt;
  }
  if (expect_pending_) {
    // The client is told to go on only when the body is first wanted, so a request refused by its
    // head gets no such line. Clearing the flag first keeps it to one.
    expect_pending_ = false;
    auto wrote = write_by(reader_.wire(),
                          std::span(reinterpret_cast<const std::uint8_t*>(kContinue.data()), kContinue.size()),
                          Clock::now() + std::chrono::seconds(30));
    if (!wrote) return std::unexpected(fail(wrote.error()));
  }
  auto piece = step();
  if (!piece) return std::unexpected(fail(piece.error()));
  return piece;
}

IoResult<std::optional<std::span<const std::uint8_t>>> Body::step() {
  const auto deadline = deadline_for(start_, consumed_);
  if (chunked_ && remaining_ == 0) {
    auto more = next_chunk_header();
    if (!more) return std::unexpected(more.error());
    if (!*more) {
      done_ = true;
      return std::nullopt;
    }
  }
  if (auto filled = reader_.fill_to(1, deadline); !filled) return std::unexpected(filled.error());
  // Takes no more than the sized body or chunk still holds, since framing or another request may
  // follow in the buffer.
  auto piece = reader_.take(static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, reader_.pending())));
  remaining_ -= piece.size();
  consumed_ += piece.size();
  return piece;
}

// Reads up to the next chunk's bytes; false at the last chunk.
IoResult<bool> Body::next_chunk_header() {
  const auto deadline = deadline_for(start_, consumed_);
  if (!first_chunk_) {
    auto end = reader_.read_until("\r\n", 2, deadline);
    if (!end) return std::unexpected(end.error());
    if (end->size() != 2) return std::unexpected(no_size());
  }
  auto line = reader_.read_until("\r\n", kMostSizeLine, deadline);
  if (!line) return std::unexpected(line.error());
  std::string_view text(reinterpret_cast<const char*>(line->data()), line->size());
  // "1a;x=1" is cut to "1a", a chunk of 26 bytes. At most eight hex digits keep the size below 4
  // GiB, and "0x10" is refused because parsing stops at the x.
  text = text.substr(0, text.find_first_of("; \t\r"));
  if (text.empty() || text.size() > 8) return std::unexpected(no_size());
  std::uint64_t size = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size, 16);
  if (error != std::errc() || end != text.data() + text.size()) return std::unexpected(no_size());
  if (size > 0) {
    remaining_ = size;
    first_chunk_ = false;
    return true;
  }
  for (int lines = 0; lines < kMostTrailerLines; ++lines) {
    auto trailer = reader_.read_until("\r\n", kMostTrailerLine, deadline);
    if (!trailer) return std::unexpected(trailer.error());
    if (trailer->size() == 2) return false;
  }
  return std::unexpected(IoFailure::of(std::errc::bad_message, "it goes on for too long"));
}

std::expected<std::vector<std::uint8_t>, Refused> Body::read(std::uint64_t limit) {
  std::vector<std::uint8_t> bytes;
  for (;;) {
    auto piece = next();
    if (!piece) return std::unexpected(refused::kBodyCut);
    if (!*piece) return bytes;
    // Tested before the copy, so the vector never holds more than the limit; a body of exactly
    // that size passes.
    if (bytes.size() + (*piece)->size() > limit) return std::unexpected(refused::kBodyTooLong);
    bytes.insert(bytes.end(), (*piece)->begin(), (*piece)->end());
  }
}

}  // namespace tarnel::ddc::http
