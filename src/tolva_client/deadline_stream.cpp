/*
 * Turns one fixed deadline into socket time-outs: before each read or send the time left is worked
 * out anew and set on the stream, so a slow peer shortens the next wait instead of renewing it.
 */
#include "tolva_client/deadline_stream.h"

namespace tarnel::tolva_client {
namespace {

std::error_code timed_out() {
  return std::make_error_code(std::errc::timed_out);
}

}  // namespace

std::error_code DeadlineStream::wait_at_most_what_is_left(bool reading) const {
  // Rounds up, so 0.3 ms left becomes a wait of 1 ms and not a zero, which would count as past the
  // deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
  if (left.count() <= 0) return timed_out();
  return reading ? stream_->set_read_timeout(left) : stream_->set_write_timeout(left);
}

std::expected<std::size_t, std::error_code> DeadlineStream::read(std::span<std::uint8_t> into) {
  if (auto failed = wait_at_most_what_is_left(true)) return std::unexpected(failed);
  auto got = stream_->read(into);
  if (!got && platform::is_timeout(got.error())) return std::unexpected(timed_out());
  return got;
}

std::error_code DeadlineStream::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (auto failed = wait_at_most_what_is_left(false)) return failed;
    auto sent = stream_->write_some(bytes);
    if (!sent) return platform::is_timeout(sent.error()) ? timed_out() : sent.error();
    // A partial send keeps the unsent tail.
    bytes = bytes.subspan(*sent);
  }
  return {};
}

}  // namespace tarnel::tolva_client
