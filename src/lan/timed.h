#pragma once
// Timed: a TCP stream to a peer whose every read and write is bounded in
// time. With `grace`, a transfer fails once no byte has moved for `grace`,
// or once, after a head start of `grace`, it averages less than 16 KiB per
// second; `deadline` is a hard end besides. A fresh Timed is made for each
// step of a conversation (one question, one answer).
//
// The socket's time-outs are set only when the time left needs another:
// a read or write that the socket cut short while time is still left is
// tried again, so each call still waits no longer than the time left and
// no less.
//
// Over a Channel, every byte read or written travels in its sealed records
// (channel.h): reads hand out only what a record's tag proved, and a record
// that fails its tag is refused. Without one, bytes go as they are, which
// only the proving of the key (lan_key.h) does.
//
// Borrows the stream and the channel, which must outlive it, and never
// closes the stream. One thread at a time; a reading Timed and a writing
// one may share a channel, as its directions share nothing.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "lan/channel.h"
#include "platform/tcp.h"
#include "workspace/error.h"

namespace tarnel::lan {

using Clock = std::chrono::steady_clock;

class Timed {
 public:
  Timed(const platform::TcpStream& stream, std::optional<Clock::time_point> deadline,
        std::optional<Clock::duration> grace, Clock::time_point started = Clock::now())
      : deadline(deadline), grace(grace), started(started), last_moved(started), stream_(&stream) {}
  Timed(const platform::TcpStream& stream, Channel& channel,
        std::optional<Clock::time_point> deadline, std::optional<Clock::duration> grace,
        Clock::time_point started = Clock::now())
      : deadline(deadline),
        grace(grace),
        started(started),
        last_moved(started),
        stream_(&stream),
        channel_(&channel) {}

  // The instant after which nothing is read or written; none when unbounded.
  std::optional<Clock::time_point> end() const;
  // The time left for the next read or write (none when unbounded), or a
  // time-out when the end has come.
  workspace::WorkspaceResult<std::optional<Clock::duration>> remaining(
      Clock::time_point now = Clock::now()) const;

  // One read: 0 at the end of the stream (over a channel, only at the end
  // of a record).
  workspace::WorkspaceResult<std::size_t> read(std::span<std::uint8_t> into);
  // Fills `into` or fails; a stream that ends first is "unexpected end of file".
  workspace::WorkspaceResult<void> read_exact(std::span<std::uint8_t> into);
  // One write.
  workspace::WorkspaceResult<std::size_t> write(std::span<const std::uint8_t> bytes);
  workspace::WorkspaceResult<void> write_all(std::span<const std::uint8_t> bytes);
  // `length` bytes of the open file `file` from `offset`, sent by the
  // kernel without passing through this process.
  workspace::WorkspaceResult<void> send_file_all(int file, std::uint64_t offset,
                                                 std::uint64_t length);

  const platform::TcpStream& stream() const { return *stream_; }
  // The channel the bytes are sealed in; none before the key is proven.
  Channel* channel() const { return channel_; }

  // Time this side spent not reading or writing, for reasons of its own
  // (its queue of work full), counts neither as a stall of the peer nor
  // against the peer's rate. The deadline stays where it was.
  void excuse(Clock::duration idle) {
    started += idle;
    last_moved += idle;
  }

  std::optional<Clock::time_point> deadline;
  std::optional<Clock::duration> grace;
  std::uint64_t moved = 0;
  Clock::time_point started;
  Clock::time_point last_moved;

 private:
  // A socket time-out as this Timed last set it: unknown until it sets it,
  // as another may have left any.
  struct SetLimit {
    bool known = false;
    std::optional<std::chrono::milliseconds> limit;
  };
  enum class Way { Read, Write };

  // Sets the socket's time-out for `way` when the time left needs it; says
  // whether the one in force is shorter than the time left, so that its
  // firing is not yet the end.
  workspace::WorkspaceResult<bool> limit(Way way);
  // Runs `call` (one read or write) until it moves something, fails, or
  // the end comes.
  template <typename Call>
  workspace::WorkspaceResult<std::size_t> timed_call(Way way, Call call);
  void note_moved(std::size_t count);
  workspace::WorkspaceResult<std::size_t> raw_read(std::span<std::uint8_t> into);
  workspace::WorkspaceResult<void> raw_read_exact(std::span<std::uint8_t> into);
  workspace::WorkspaceResult<void> raw_write_all(std::span<const std::uint8_t> bytes);
  // Reads the next record into the channel; false at the end of the stream.
  workspace::WorkspaceResult<bool> read_record();
  workspace::WorkspaceResult<void> send_file_sealed(int file, std::uint64_t offset,
                                                    std::uint64_t length);
  workspace::WorkspaceResult<std::size_t> write_sealed(std::span<const std::uint8_t> bytes);
  const platform::TcpStream* stream_;
  Channel* channel_ = nullptr;
  SetLimit read_limit_;
  SetLimit write_limit_;
};

}  // namespace tarnel::lan
