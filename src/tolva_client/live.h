#pragma once
// The live line: a WebSocket from this computer to the game's coordination
// server, on which the server pushes teammates' presences, departures, lock
// changes and moved refs, and this computer tells its own presence. A
// thread of its own ("tarnel-live") reads frames, answers pings and hands
// every event to the caller's callback. The line never reopens by itself:
// when it ends it says so once (a Closed event), and the caller decides.
//
// The caller supplies the connector, so the same code runs over plain TCP on
// a local server and over the caller's TLS on a real one.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <system_error>

#include "platform/bytes.h"
#include "tolva_client/frame.h"
#include "tolva_client/presence.h"
#include "tolva_client/reply.h"
#include "tolva_client/source.h"
#include "tolva_client/tolva.h"

namespace tarnel::tolva_client {

// Three handles on one byte stream. The reading half must report its read
// time-out as an error for which platform::is_timeout holds, or no ping is
// ever sent; `shut` must make a blocked read return.
struct Connection {
  std::unique_ptr<Source> reader;
  std::function<std::error_code(std::span<const std::uint8_t>)> write;  // all of it, flushed
  std::function<void()> shut;
};

using Connector =
    std::function<std::expected<Connection, std::error_code>(std::string_view host,
                                                             std::uint16_t port, bool secure)>;

using LiveCallback = std::function<void(LiveEvent)>;

// The core's own connector, plain TCP only: 10 s to connect, reads time out
// after 25 s of silence, writes after 10 s.
std::expected<Connection, std::error_code> dial(std::string_view host, std::uint16_t port,
                                                bool secure);

// The writing side of an open line, shared by the opener and the reading
// thread. Every frame is written whole under one lock.
class Line {
 public:
  Line(std::function<std::error_code(std::span<const std::uint8_t>)> write,
       std::function<void()> shut)
      : write_(std::move(write)), shut_(std::move(shut)) {}

  // One masked client frame with the fin bit set.
  std::error_code send(std::uint8_t opcode, std::span<const std::uint8_t> payload);
  void shut() { shut_(); }

 private:
  std::mutex lock_;
  std::function<std::error_code(std::span<const std::uint8_t>)> write_;
  std::function<void()> shut_;
};

// Reads frames until the line ends; gives no error when the stream ended or
// the server closed the line.
std::error_code read_line(Incoming<Source>& in, Line& line, const LiveCallback& callback);

class Live {
 public:
  // Opens the line of `client`'s game with its key. The callback runs on the
  // reading thread, one event at a time, and should hand events on rather
  // than work on them: nothing is read while it runs.
  static TolvaResult<Live> open(const Tolva& client, const Connector& connector,
                                LiveCallback callback);

  Live(Live&&) noexcept = default;
  Live& operator=(Live&&) noexcept;
  Live(const Live&) = delete;
  Live& operator=(const Live&) = delete;
  // Sends a close frame (status 1000) and shuts the connection; the reading
  // thread still gives its Closed event.
  ~Live();

  TolvaResult<void> tell(const Presence& presence);

 private:
  explicit Live(std::shared_ptr<Line> line) : line_(std::move(line)) {}
  void close();
  std::shared_ptr<Line> line_;
};

// N bytes from the system's random source.
platform::Bytes random_bytes(std::size_t n);

}  // namespace tarnel::tolva_client
