#pragma once
// Wire: one connection, read and written as a byte stream, with time-outs
// and a half close. The TCP stream is the one real kind; tests and fuzzing
// drive the readers through their own.
//
// WireReader: the read side of one connection. Every read lands in one
// 64 KiB scratch buffer and is appended to what is pending, so that a
// request's head and the start of its body (or a pipelined request) come
// from one read.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

#include <sys/socket.h>

#include "ddc/io_failure.h"
#include "platform/tcp.h"

namespace tarnel::ddc::http {

using Clock = std::chrono::steady_clock;

enum class Direction { Read, Write, Both };

class Wire {
 public:
  virtual ~Wire() = default;
  virtual std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) = 0;
  // Reads what has come already, without waiting: nothing when nothing has.
  virtual std::expected<std::optional<std::size_t>, std::error_code> read_now(std::span<std::uint8_t> into);
  virtual std::expected<std::size_t, std::error_code> write(std::span<const std::uint8_t> bytes) = 0;
  // Sets only the time-outs given.
  virtual std::error_code wait(std::optional<std::chrono::milliseconds> read,
                               std::optional<std::chrono::milliseconds> write) = 0;
  virtual void hang_up(Direction direction) = 0;
  // Writes some of `first` and then of `second` as one write where the wire
  // can; how many bytes of the two went.
  virtual std::expected<std::size_t, std::error_code> write_two(std::span<const std::uint8_t> first,
                                                                std::span<const std::uint8_t> second);
  // Writes some of `length` bytes of the file from `offset`; how many went.
  virtual std::expected<std::size_t, std::error_code> write_file(int file, std::uint64_t offset, std::size_t length);
  // While set, what is written may wait in the system for what follows.
  virtual void hold_for_more(bool /*hold*/) {}
};

// Remembers the time-outs it set last: a connection's waits mostly ask for
// the same one again (the idle wait, the write of a reply of one size), and
// asking the kernel each time costs a system call a read and a write.
//
// A wire served by a thread that serves many connections must not hold
// that thread in a wait unannounced. `share_thread` is for a socket made
// non-blocking: every read and write is tried at once, `leaving` is called
// (once) before the first wait, and waits are polls bounded by the
// time-outs given to `wait`, which then asks nothing of the system. Such a
// thread holds SIGPIPE back for good, so files go out with a plain
// sendfile.
class TcpWire final : public Wire {
 public:
  explicit TcpWire(const platform::TcpStream& stream) : stream_(stream) {}
  void share_thread(std::function<void()> leaving) {
    leaving_ = std::move(leaving);
    shared_ = true;
    polled_ = true;
  }
  // Whether the thread was left since `share_thread`.
  bool left_thread() const { return !shared_ && leaving_; }
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override;
  std::expected<std::optional<std::size_t>, std::error_code> read_now(std::span<std::uint8_t> into) override;
  std::expected<std::size_t, std::error_code> write(std::span<const std::uint8_t> bytes) override;
  std::error_code wait(std::optional<std::chrono::milliseconds> read,
                       std::optional<std::chrono::milliseconds> write) override;
  void hang_up(Direction direction) override;
  std::expected<std::size_t, std::error_code> write_two(std::span<const std::uint8_t> first,
                                                        std::span<const std::uint8_t> second) override;
  std::expected<std::size_t, std::error_code> write_file(int file, std::uint64_t offset, std::size_t length) override;
  void hold_for_more(bool hold) override { more_ = hold ? MSG_MORE : 0; }

 private:
  using Limit = std::optional<std::chrono::milliseconds>;
  // Sets the time-out unless the one set already ends no earlier and only
  // a little later than asked.
  std::error_code keep_at(Limit& set, std::chrono::milliseconds wanted, bool read);
  void leave_thread();
  // Tries `attempt` until it does something, polling for `events` between.
  template <typename Attempt>
  std::expected<std::size_t, std::error_code> polled(short events, const Limit& limit, Attempt attempt);

  const platform::TcpStream& stream_;
  std::function<void()> leaving_;
  bool shared_ = false;
  bool polled_ = false;
  int more_ = 0;
  Limit read_limit_;
  Limit write_limit_;
  Limit read_set_;
  Limit write_set_;
};

// Writes all of `bytes` by the deadline.
IoResult<void> write_by(Wire& wire, std::span<const std::uint8_t> bytes, Clock::time_point deadline);
// Writes all of `first`, then all of `second`, by the deadline.
IoResult<void> write_by(Wire& wire, std::span<const std::uint8_t> first, std::span<const std::uint8_t> second,
                        Clock::time_point deadline);
// Writes `length` bytes of the file from `offset` by the deadline.
IoResult<void> write_file_by(Wire& wire, int file, std::uint64_t offset, std::size_t length,
                             Clock::time_point deadline);

class WireReader {
 public:
  explicit WireReader(Wire& wire) : wire_(wire), scratch_(65536) {}

  // Reads once; true when bytes came, false at the end of input.
  IoResult<bool> wait_input(Clock::time_point deadline);
  // Takes what has come without waiting: nothing when nothing has, else as
  // wait_input.
  IoResult<std::optional<bool>> input_now();
  // Until at least n bytes are pending.
  IoResult<void> fill_to(std::size_t n, Clock::time_point deadline);
  // Everything up to and including the delimiter, at most `limit` bytes;
  // what is read next may take their room.
  IoResult<std::span<const std::uint8_t>> read_until(std::string_view delimiter, std::size_t limit,
                                                     Clock::time_point deadline);
  // As above, by `within` from the first wait: what has come already is
  // taken without a look at the clock.
  IoResult<std::span<const std::uint8_t>> read_until(std::string_view delimiter, std::size_t limit,
                                                     Clock::duration within);
  // Takes up to n pending bytes.
  std::span<const std::uint8_t> take(std::size_t n);
  std::size_t pending() const { return pending_.size() - position_; }
  // Whether the last read took all the connection had then: it was cut
  // short of the room it had, or found nothing.
  bool emptied() const { return emptied_; }
  // Every byte read from the connection so far.
  std::uint64_t received() const { return received_; }
  void drop_pending();
  Wire& wire() { return wire_; }

 private:
  template <typename Deadline>
  IoResult<std::span<const std::uint8_t>> read_until_by(std::string_view delimiter, std::size_t limit,
                                                        Deadline deadline);

  Wire& wire_;
  std::vector<std::uint8_t> scratch_;
  std::vector<std::uint8_t> pending_;
  std::size_t position_ = 0;
  std::size_t searched_ = 0;  // bytes after position_ already searched for a delimiter
  std::uint64_t received_ = 0;
  bool emptied_ = false;
};

}  // namespace tarnel::ddc::http
