#include "ddc/http/wire.h"

#include <algorithm>
#include <cerrno>

#include <sys/socket.h>

namespace tarnel::ddc::http {
namespace {

std::chrono::milliseconds left_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

IoFailure failure(std::error_code error) { return IoFailure{error, {}}; }

}  // namespace

std::expected<std::size_t, std::error_code> TcpWire::read(std::span<std::uint8_t> into) {
  return stream_.read(into);
}

std::expected<std::size_t, std::error_code> TcpWire::write(std::span<const std::uint8_t> bytes) {
  return stream_.write_some(bytes);
}

std::error_code TcpWire::wait(std::optional<std::chrono::milliseconds> read,
                              std::optional<std::chrono::milliseconds> write) {
  if (read) {
    if (auto error = stream_.set_read_timeout(read)) return error;
  }
  if (write) return stream_.set_write_timeout(write);
  return {};
}

void TcpWire::hang_up(Direction direction) {
  switch (direction) {
    case Direction::Write: stream_.shut_writing(); break;
    case Direction::Read: ::shutdown(stream_.fd(), SHUT_RD); break;
    case Direction::Both: stream_.shut(); break;
  }
}

IoResult<void> write_by(Wire& wire, std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    if (Clock::now() >= deadline) return std::unexpected(IoFailure::of(std::errc::timed_out));
    if (auto error = wire.wait(std::nullopt, left_until(deadline))) return std::unexpected(failure(error));
    auto wrote = wire.write(bytes);
    if (!wrote) {
      if (wrote.error() == std::errc::interrupted) continue;
      if (platform::is_timeout(wrote.error())) return std::unexpected(IoFailure::of(std::errc::timed_out));
      return std::unexpected(failure(wrote.error()));
    }
    if (*wrote == 0) return std::unexpected(IoFailure::of(std::errc::broken_pipe, "the write took nothing"));
    bytes = bytes.subspan(*wrote);
  }
  return {};
}

void WireReader::drop_pending() {
  pending_.clear();
  position_ = 0;
  searched_ = 0;
}

IoResult<bool> WireReader::wait_input(Clock::time_point deadline) {
  if (position_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ = 0;
  }
  if (Clock::now() >= deadline) return std::unexpected(IoFailure::of(std::errc::timed_out));
  if (auto error = wire_.wait(left_until(deadline), std::nullopt)) return std::unexpected(failure(error));
  for (;;) {
    auto got = wire_.read(scratch_);
    if (!got) {
      if (got.error() == std::errc::interrupted) continue;
      if (platform::is_timeout(got.error())) return std::unexpected(IoFailure::of(std::errc::timed_out));
      return std::unexpected(failure(got.error()));
    }
    if (*got == 0) return false;
    pending_.insert(pending_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(*got));
    return true;
  }
}

IoResult<void> WireReader::fill_to(std::size_t n, Clock::time_point deadline) {
  while (pending() < n) {
    auto came = wait_input(deadline);
    if (!came) return std::unexpected(came.error());
    if (!*came) return std::unexpected(IoFailure::of(std::errc::connection_aborted, "it ended early"));
  }
  return {};
}

IoResult<std::vector<std::uint8_t>> WireReader::read_until(std::string_view delimiter, std::size_t limit,
                                                           Clock::time_point deadline) {
  const IoFailure too_long = IoFailure::of(std::errc::bad_message, "it goes on for too long");
  for (;;) {
    auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(position_);
    const std::size_t back = std::min(searched_, delimiter.size() - 1);
    auto from = begin + static_cast<std::ptrdiff_t>(searched_ - back);
    auto found = std::search(from, pending_.end(), delimiter.begin(), delimiter.end());
    if (found != pending_.end()) {
      const std::size_t len = static_cast<std::size_t>(found - begin) + delimiter.size();
      if (len > limit) return std::unexpected(too_long);
      std::vector<std::uint8_t> taken(begin, begin + static_cast<std::ptrdiff_t>(len));
      position_ += len;
      searched_ = 0;
      return taken;
    }
    searched_ = pending();
    if (pending() > limit) return std::unexpected(too_long);
    const std::size_t have = pending();
    if (auto filled = fill_to(have + 1, deadline); !filled) return std::unexpected(filled.error());
  }
}

std::span<const std::uint8_t> WireReader::take(std::size_t n) {
  n = std::min(n, pending());
  std::span<const std::uint8_t> piece(pending_.data() + position_, n);
  position_ += n;
  searched_ = 0;
  return piece;
}

}  // namespace tarnel::ddc::http
