#include "lan/timed.h"

#include <algorithm>

#include "lan/io_errors.h"
#include "platform/try.h"

namespace tarnel::lan {
namespace {

using workspace::WorkspaceError;
using workspace::WorkspaceResult;

constexpr std::size_t kMaxWriteLen = 65536;
// The slowest average a transfer may keep once its head start is over.
constexpr std::uint64_t kLeastBytesPerSecond = 16384;

WorkspaceError timed_out() { return WorkspaceError::from_io(std::make_error_code(std::errc::timed_out)); }

// A socket time-out of zero waits for ever, so a time left below one
// millisecond is rounded up.
std::optional<std::chrono::milliseconds> socket_limit(std::optional<Clock::duration> left) {
  if (!left) return std::nullopt;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left);
  return std::max(ms, std::chrono::milliseconds(1));
}

WorkspaceError io_failure(std::error_code error) {
  if (platform::is_timeout(error)) return timed_out();
  return WorkspaceError::from_io(error);
}

}  // namespace

std::optional<Clock::time_point> Timed::end() const {
  std::optional<Clock::time_point> end;
  if (grace) {
    auto stall_end = last_moved + *grace;
    auto rate_end = started + *grace + std::chrono::milliseconds(moved * 1000 / kLeastBytesPerSecond);
    end = std::min(stall_end, rate_end);
  }
  if (deadline && (!end || *deadline < *end)) end = deadline;
  return end;
}

WorkspaceResult<std::optional<Clock::duration>> Timed::remaining(Clock::time_point now) const {
  auto ends = end();
  if (!ends) return std::optional<Clock::duration>();
  if (*ends <= now) return std::unexpected(timed_out());
  return std::optional<Clock::duration>(*ends - now);
}

void Timed::note_moved(std::size_t count) {
  moved += count;
  last_moved = Clock::now();
}

WorkspaceResult<std::size_t> Timed::read(std::span<std::uint8_t> into) {
  auto left = TARNEL_TRY(remaining());
  if (auto failed = stream_->set_read_timeout(socket_limit(left))) {
    return std::unexpected(io_failure(failed));
  }
  auto got = stream_->read(into);
  if (!got) return std::unexpected(io_failure(got.error()));
  note_moved(*got);
  return *got;
}

WorkspaceResult<void> Timed::read_exact(std::span<std::uint8_t> into) {
  while (!into.empty()) {
    std::size_t got = TARNEL_TRY(read(into));
    if (got == 0) return std::unexpected(WorkspaceError::from_io(PeerIoErrc::UnexpectedEof));
    into = into.subspan(got);
  }
  return {};
}

WorkspaceResult<std::size_t> Timed::write(std::span<const std::uint8_t> bytes) {
  auto left = TARNEL_TRY(remaining());
  if (auto failed = stream_->set_write_timeout(socket_limit(left))) {
    return std::unexpected(io_failure(failed));
  }
  auto sent = stream_->write_some(bytes.first(std::min(bytes.size(), kMaxWriteLen)));
  if (!sent) return std::unexpected(io_failure(sent.error()));
  note_moved(*sent);
  return *sent;
}

WorkspaceResult<void> Timed::write_all(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    std::size_t sent = TARNEL_TRY(write(bytes));
    if (sent == 0) return std::unexpected(WorkspaceError::from_io(PeerIoErrc::WriteZero));
    bytes = bytes.subspan(sent);
  }
  return {};
}

}  // namespace tarnel::lan
