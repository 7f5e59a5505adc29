/*
 * Moves bytes over one connection under deadlines. The write functions share write_all_by, which
 * before each partial write gives the wire the time that is left, then repeats until all has gone.
 * WireReader gathers input in pending_, where position_ marks what has been taken and searched_
 * counts from there; the spans it hands out point into that buffer and end with the next read.
 * TcpWire either relies on the socket's own time-outs or, once its thread is shared, tries first
 * and polls after, and both ways report an expired wait alike.
 */
#include "ddc/http/wire.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/file_io.h"
#include "platform/send_file.h"

namespace tarnel::ddc::http {
namespace {

// Rounded up and never below 1 ms: 2.1 ms gives 3, and a deadline just passed gives 1. A zero
// would make poll return at once, and as a socket time-out it means no limit.
std::chrono::milliseconds left_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

IoFailure failure(std::error_code error) { return IoFailure{error, {}}; }

// Has to be called straight after the failed call, before anything else can change errno.
std::error_code os_error() { return std::error_code(errno, std::system_category()); }

bool would_wait(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

// For a wire without a read that does not wait: this one may wait, and never answers that nothing
// has come.
std::expected<std::optional<std::size_t>, std::error_code> Wire::read_now(std::span<std::uint8_t> into) {
  auto got = read(into);
  if (!got) return std::unexpected(got.error());
  return *got;
}

void TcpWire::leave_thread() {
  if (!shared_) return;
  // Cleared before the call, so that the callback runs once. polled_ stays set, and the wire goes
  // on polling on whichever thread serves it then.
  shared_ = false;
  leaving_();
}

// The limit bounds each poll and not the whole call: after an interruption, or a wake-up that
// still finds nothing to do, the next poll gets the full limit again. No limit waits without end.
template <typename Attempt>
std::expected<std::size_t, std::error_code> TcpWire::polled(short events, const Limit& limit, Attempt attempt) {
  for (;;) {
    const ssize_t done = attempt();
    if (done >= 0) return static_cast<std::size_t>(done);
    if (errno == EINTR) continue;
    if (!would_wait(errno)) return std::unexpected(os_error());
    leave_thread();
    pollfd one{stream_.fd(), events, 0};
    const int timeout = limit ? static_cast<int>(std::min<std::int64_t>(limit->count(), INT_MAX)) : -1;
    const int ready = ::poll(&one, 1, timeout);
    // Reported as an expired socket time-out is, so that callers tell the
    // two kinds of wire apart in nothing.
    if (ready == 0) return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    // An interrupted poll and a ready one both lead back to the attempt, which also brings out the
    // error behind a poll that woke for a broken connection.
    if (ready < 0 && errno != EINTR) return std::unexpected(os_error());
  }
}

std::expected<std::optional<std::size_t>, std::error_code> TcpWire::read_now(std::span<std::uint8_t> into) {
  for (;;) {
    const ssize_t got = ::recv(stream_.fd(), into.data(), into.size(), MSG_DONTWAIT);
    // Zero is the end of the input; nothing come yet is the empty optional below.
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno == EINTR) continue;
    if (would_wait(errno)) return std::nullopt;
    return std::unexpected(os_error());
  }
}

std::expected<std::size_t, std::error_code> TcpWire::read(std::span<std::uint8_t> into) {
  if (polled_) {
    return polled(POLLIN, read_limit_, [&] { return ::recv(stream_.fd(), into.data(), into.size(), MSG_DONTWAIT); });
  }
  return stream_.read(into);
}

std::expected<std::size_t, std::error_code> TcpWire::write(std::span<const std::uint8_t> bytes) {
  if (polled_) {
    return polled(POLLOUT, write_limit_, [&] {
      return ::send(stream_.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT | more_);
    });
  }
  return stream_.write_some(bytes);
}

std::error_code TcpWire::keep_at(Limit& set, std::chrono::milliseconds wanted, bool read) {
  // A wait may end this much after its deadline: a 64th of it, at most 50 ms.
  const auto slack = std::min(wanted / 64, std::chrono::milliseconds(50));
  // For 30 s the slack is 468 ms cut to 50, so a set time-out of 30000 to 30050 ms is kept; for
  // 1000 ms it is 15. Under 64 ms it is 0, and only the same value will do.
  if (set && *set >= wanted && *set <= wanted + slack) return {};
  // Forgotten first: if the call fails, the next one must ask again and not trust a value that may
  // not be in force.
  set.reset();
  if (auto error = read ? stream_.set_read_timeout(wanted) : stream_.set_write_timeout(wanted)) return error;
  set = wanted;
  return {};
}

std::error_code TcpWire::wait(std::optional<std::chrono::milliseconds> read,
                              std::optional<std::chrono::milliseconds> write) {
  if (polled_) {
    if (read) read_limit_ = read;
    if (write) write_limit_ = write;
    return {};
  }
  if (read) {
    if (auto error = keep_at(read_set_, *read, true)) return error;
  }
  if (write) return keep_at(write_set_, *write, false);
  return {};
}

void TcpWire::hang_up(Direction direction) {
  switch (direction) {
    case Direction::Write: stream_.shut_writing(); break;
    case Direction::Read: ::shutdown(stream_.fd(), SHUT_RD); break;
    case Direction::Both: stream_.shut(); break;
  }
}

std::expected<std::size_t, std::error_code> Wire::write_two(std::span<const std::uint8_t> first,
                                                            std::span<const std::uint8_t> second) {
  // One part a call is enough, since write_by drops what went and comes back for the rest.
  return write(first.empty() ? second : first);
}

std::expected<std::size_t, std::error_code> Wire::write_file(int file, std::uint64_t offset, std::size_t length) {
  // At most 64 KiB a call: 200000 bytes take at least four. What a short write leaves is read from
  // the file again.
  std::vector<std::uint8_t> bytes(std::min<std::size_t>(length, 65536));
  if (auto error = platform::read_exact_at(file, offset, bytes)) return std::unexpected(error);
  return write(bytes);
}

std::expected<std::size_t, std::error_code> TcpWire::write_two(std::span<const std::uint8_t> first,
                                                               std::span<const std::uint8_t> second) {
  iovec parts[2] = {{const_cast<std::uint8_t*>(first.data()), first.size()},
                    {const_cast<std::uint8_t*>(second.data()), second.size()}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  if (polled_) {
    return polled(POLLOUT, write_limit_, [&] { return ::sendmsg(stream_.fd(), &message, MSG_NOSIGNAL | MSG_DONTWAIT | more_); });
  }
  // An interruption is returned as an error here, and write_all_by tries again.
  const ssize_t sent = ::sendmsg(stream_.fd(), &message, MSG_NOSIGNAL | more_);
  if (sent < 0) return std::unexpected(os_error());
  return static_cast<std::size_t>(sent);
}

std::expected<std::size_t, std::error_code> TcpWire::write_file(int file, std::uint64_t offset, std::size_t length) {
  // sendfile reads from and advances this copy, not the file's own position, so several replies
  // can send from one descriptor at once.
  auto at = static_cast<off_t>(offset);
  if (polled_) return polled(POLLOUT, write_limit_, [&] { return ::sendfile(stream_.fd(), file, &at, length); });
  const ssize_t sent = platform::send_file_quietly(stream_.fd(), file, at, length);
  if (sent < 0) return std::unexpected(os_error());
  return static_cast<std::size_t>(sent);
}

namespace {

// Writes by the deadline with `write_some`, which writes some of what is
// left and says how much; `left` is how much is left.
template <typename WriteSome>
IoResult<void> write_all_by(Wire& wire, std::size_t left, Clock::time_point deadline, WriteSome write_some) {
  // Only counts: write_some must itself move past what it wrote, or the same bytes would go twice.
  // With nothing to write this succeeds even after the deadline.
  while (left > 0) {
    // One look at the clock a write: every reply makes a few.
    const auto now = Clock::now();
    if (now >= deadline) return std::unexpected(IoFailure::of(std::errc::timed_out));
    const auto time_left = std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), std::chrono::milliseconds(1));
    // Each write gets only what remains: if the first of a 5 s deadline took 2 s, the next may
    // wait 3.
    if (auto error = wire.wait(std::nullopt, time_left)) return std::unexpected(failure(error));
    auto wrote = write_some();
    if (!wrote) {
      if (wrote.error() == std::errc::interrupted) continue;
      if (platform::is_timeout(wrote.error())) return std::unexpected(IoFailure::of(std::errc::timed_out));
      return std::unexpected(failure(wrote.error()));
    }
    // Without this, a file that ends before its stated length would keep the loop turning until
    // the deadline.
    if (*wrote == 0) return std::unexpected(IoFailure::of(std::errc::broken_pipe, "the write took nothing"));
    left -= std::min(*wrote, left);
  }
  return {};
}

}  // namespace

IoResult<void> write_by(Wire& wire, std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
  return write_all_by(wire, bytes.size(), deadline, [&]() -> std::expected<std::size_t, std::error_code> {
    auto wrote = wire.write(bytes);
    if (wrote) bytes = bytes.subspan(std::min(*wrote, bytes.size()));
    return wrote;
  });
}

IoResult<void> write_by(Wire& wire, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                        Clock::time_point deadline) {
  return write_all_by(wire, first.size() + second.size(), deadline,
                      [&]() -> std::expected<std::size_t, std::error_code> {
                        auto wrote = wire.write_two(first, second);
                        if (!wrote) return wrote;
                        // With 200 and 1000 bytes to write and 500 gone, the first part is used up
                        // and the second loses 300.
                        const std::size_t of_first = std::min(*wrote, first.size());
                        first = first.subspan(of_first);
                        second = second.subspan(std::min(*wrote - of_first, second.size()));
                        return wrote;
                      });
}

IoResult<void> write_file_by(Wire& wire, int file, std::uint64_t offset, std::size_t length,
                             Clock::time_point deadline) {
  return write_all_by(wire, length, deadline, [&]() -> std::expected<std::size_t, std::error_code> {
    auto wrote = wire.write_file(file, offset, length);
    if (wrote) {
      const std::size_t went = std::min(*wrote, length);
      offset += went;
      length -= went;
    }
    return wrote;
  });
}

void WireReader::drop_pending() {
  pending_.clear();
  position_ = 0;
  searched_ = 0;
}

IoResult<bool> WireReader::wait_input(Clock::time_point deadline) {
  // Moves the untaken bytes to the front, which ends every span handed out before. searched_
  // counts from position_ and so stays right.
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
    // A full buffer may have left more behind; a shorter read took all there was.
    emptied_ = *got < scratch_.size();
    if (*got == 0) return false;
    received_ += *got;
    pending_.insert(pending_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(*got));
    return true;
  }
}

IoResult<std::optional<bool>> WireReader::input_now() {
  if (position_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ = 0;
  }
  auto got = wire_.read_now(scratch_);
  if (!got) return std::unexpected(failure(got.error()));
  emptied_ = !*got || **got < scratch_.size();
  if (!*got) return std::nullopt;
  if (**got == 0) return false;
  received_ += **got;
  pending_.insert(pending_.end(), scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(**got));
  return true;
}

IoResult<void> WireReader::fill_to(std::size_t n, Clock::time_point deadline) {
  while (pending() < n) {
    auto came = wait_input(deadline);
    if (!came) return std::unexpected(came.error());
    // What did come before the end stays pending.
    if (!*came) return std::unexpected(IoFailure::of(std::errc::connection_aborted, "it ended early"));
  }
  return {};
}

IoResult<std::span<const std::uint8_t>> WireReader::read_until(std::string_view delimiter, std::size_t limit,
                                                               Clock::time_point deadline) {
  return read_until_by(delimiter, limit, [deadline] { return deadline; });
}

IoResult<std::span<const std::uint8_t>> WireReader::read_until(std::string_view delimiter, std::size_t limit,
                                                               Clock::duration within) {
  std::optional<Clock::time_point> deadline;
  return read_until_by(delimiter, limit, [&] {
    // Set once, at the first wait, so that a sender of single bytes cannot push the deadline on.
    if (!deadline) deadline = Clock::now() + within;
    return *deadline;
  });
}

template <typename Deadline>
IoResult<std::span<const std::uint8_t>> WireReader::read_until_by(std::string_view delimiter, std::size_t limit,
                                                                  Deadline deadline) {
  // serve_pending tells this code from a failed connection and answers it with a refusal.
  const IoFailure too_long = IoFailure::of(std::errc::bad_message, "it goes on for too long");
  for (;;) {
    // Found anew each turn, since a read may move or reallocate the buffer.
    auto begin = pending_.begin() + static_cast<std::ptrdiff_t>(position_);
    // A delimiter may be split between two reads, so the search steps back by its length less one.
    // If 100 searched bytes end in the first three of "\r\n\r\n", the next search starts at 97 and
    // finds it once the last byte is there.
    const std::size_t back = std::min(searched_, delimiter.size() - 1);
    auto from = begin + static_cast<std::ptrdiff_t>(searched_ - back);
    auto found = std::search(from, pending_.end(), delimiter.begin(), delimiter.end());
    if (found != pending_.end()) {
      const std::size_t len = static_cast<std::size_t>(found - begin) + delimiter.size();
      // The limit includes the delimiter; past it nothing is taken.
      if (len > limit) return std::unexpected(too_long);
      const std::span<const std::uint8_t> taken(pending_.data() + position_, len);
      position_ += len;
      searched_ = 0;
      return taken;
    }
    searched_ = pending();
    // Keeps input without a delimiter from growing the buffer without end.
    if (pending() > limit) return std::unexpected(too_long);
    const std::size_t have = pending();
    if (auto filled = fill_to(have + 1, deadline()); !filled) return std::unexpected(filled.error());
  }
}

std::span<const std::uint8_t> WireReader::take(std::size_t n) {
  n = std::min(n, pending());
  std::span<const std::uint8_t> piece(pending_.data() + position_, n);
  position_ += n;
  // The count was from the old position_, and would make the next search skip bytes.
  searched_ = 0;
  return piece;
}

}  // namespace tarnel::ddc::http
