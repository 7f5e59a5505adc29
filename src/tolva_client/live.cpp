/*
 * Opens a WebSocket to the game's server and keeps it going until either side ends it. Live::open
 * checks the address and key, connects, runs the handshake under a watchdog and then starts a
 * detached thread, which loops in read_line and passes parsed events to the callback. The Live
 * handle and that thread share one Line, whose lock keeps their frames whole. Closing the handle
 * shuts the connection, which frees the thread from a blocked read, and the thread then reports
 * Closed.
 */
#include "tolva_client/live.h"

#include <thread>

#include "platform/bytes.h"
#include "platform/tcp.h"
#include "platform/try.h"
#include "sha256/sha256.h"
#include "text/text.h"
#include "tolva_client/io_fault.h"
#include "tolva_client/members.h"
#include "tolva_client/send.h"
#include "tolva_client/watchdog.h"

namespace tarnel::tolva_client {
namespace {

constexpr std::size_t kMaxLiveHead = 65536;
constexpr std::string_view kPingPayload = "tarnel";
// Status 1000 in big-endian order: 0x03 * 256 + 0xE8 = 768 + 232.
constexpr std::array<std::uint8_t, 2> kNormalClose = {0x03, 0xE8};

class TcpReader : public Source {
 public:
  explicit TcpReader(std::shared_ptr<platform::TcpStream> stream) : stream_(std::move(stream)) {}
  std::expected<std::size_t, std::error_code> read(std::span<std::uint8_t> into) override {
    return stream_->read(into);
  }

 private:
  std::shared_ptr<platform::TcpStream> stream_;
};

std::string opening_head(const Tolva& client, std::string_view key) {
  const Address& address = client.address();
  return "GET /v1/projects/" + address.org + "/" + address.game + "/ws HTTP/1.1\r\n" +
         "Host: " + address.host() + "\r\n" + "Authorization: Bearer " + client.key() + "\r\n" +
         "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(key) +
         "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Hands one whole message to the callback when it is a known event.
void deliver(std::span<const std::uint8_t> message, const LiveCallback& callback) {
  std::string_view text = as_text(message);
  if (!text::is_utf8(text)) return;
  if (auto event = LiveEvent::parse(text)) callback(std::move(*event));
}

// `reader` is the source that `in` reads; the thread owns both.
void reading_thread([[maybe_unused]] std::unique_ptr<Source> reader,
                    std::unique_ptr<Incoming<Source>> in,
                    std::shared_ptr<Line> line, LiveCallback callback) {
  platform::name_this_thread("tarnel-live");
  std::error_code ended = read_line(*in, *line, callback);
  std::string reason = ended ? ended.message() : "the server closed it";
  // Shut before reporting, so that the callback runs with the connection already shut; Closed is
  // the last event it gets.
  line->shut();
  callback(LiveEvent{Closed{std::move(reason)}});
}

// The opening request and the server's answer to it. The reader it gives
// holds whatever came after the answer's head: the start of the first frame.
TolvaResult<std::unique_ptr<Incoming<Source>>> handshake(const Tolva& client,
                                                         Connection& connection) {
  std::string key = base64(random_bytes(16));
  if (auto failed = connection.write(as_bytes(opening_head(client, key)))) {
    return std::unexpected(TolvaError::unreachable(failed.message()));
  }
  auto in = std::make_unique<Incoming<Source>>(*connection.reader);
  auto head = in->until("\r\n\r\n", kMaxLiveHead);
  if (!head) return std::unexpected(TolvaError::unreachable(head.error().message()));
  auto answer = parse_head(*head);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 101) {
    return std::unexpected(TolvaError::server(answer->status, "no_live", ""));
  }
  auto accept = answer->header("sec-websocket-accept");
  // The expected value is derived from the key just sent, so a reply not made for this request
  // fails here.
  if (!accept || *accept != accept_for(key)) {
    return std::unexpected(TolvaError::nonsense("it did not answer the line it was asked to open"));
  }
  return in;
}

}  // namespace

platform::Bytes random_bytes(std::size_t n) {
  platform::Bytes bytes(n);
  // Masks and keys must be unpredictable to whoever sits between the line's
  // ends: they come from the system's random source.
  (void)sha256::fill_random(bytes);
  return bytes;
}

std::expected<Connection, std::error_code> dial(std::string_view host, std::uint16_t port,
                                                bool secure) {
  if (secure) return std::unexpected(make_error_code(IoFault::EncryptedLineRefused));
  auto stream = TARNEL_TRY(platform::TcpStream::connect(host, port, std::chrono::seconds(10)));
  // The 25 s read limit also paces the pings: read_line sends one after the first silent spell and
  // gives up after a second, so a dead line ends after about 50 s.
  if (auto failed = stream.set_timeouts(std::chrono::seconds(25), std::chrono::seconds(10))) {
    return std::unexpected(failed);
  }
  auto shared = std::make_shared<platform::TcpStream>(std::move(stream));
  Connection connection;
  connection.reader = std::make_unique<TcpReader>(shared);
  connection.write = [shared](std::span<const std::uint8_t> bytes) { return shared->write_all(bytes); };
  connection.shut = [shared] { shared->shut(); };
  return connection;
}

std::error_code Line::send(std::uint8_t opcode, std::span<const std::uint8_t> payload) {
  auto mask = random_bytes(4);
  auto frame = encode_frame(opcode, payload, std::array{mask[0], mask[1], mask[2], mask[3]});
  // Only the write needs the lock: a pong from the reading thread and a presence from the opener
  // must not mix their bytes.
  std::lock_guard hold(lock_);
  return write_(frame);
}

std::error_code read_line(Incoming<Source>& in, Line& line, const LiveCallback& callback) {
  platform::Bytes message;
  bool ping_waiting = false;
  for (;;) {
    auto frame = read_frame(in);
    if (!frame) {
      // The first time-out sends a ping and reads on, a frame cut short staying in the buffer. A
      // second one with no whole frame in between ends the line.
      if (platform::is_timeout(frame.error()) && !ping_waiting) {
        if (auto failed = line.send(kPing, as_bytes(kPingPayload))) return failed;
        ping_waiting = true;
        continue;
      }
      return frame.error();
    }
    if (!*frame) return {};
    // Any whole frame shows that the server is alive, not just a pong.
    ping_waiting = false;
    Frame& f = **frame;
    switch (f.opcode) {
      case kText:
      case kBinary:
        // A new message discards an unfinished one. Control frames between the parts go through
        // other cases and leave the parts gathered so far alone.
        message.clear();
        [[fallthrough]];
      case kContinuation:
        // Checked before appending, so the gathered message never grows past the limit: 3145728
        // bytes held and 2097152 more make 5242880, over 4194304.
        if (message.size() + f.payload.size() > kMaxMessage) return IoFault::MessageTooLong;
        message.insert(message.end(), f.payload.begin(), f.payload.end());
        if (f.fin) {
          deliver(message, callback);
          message.clear();
        }
        break;
      case kClose:
        (void)line.send(kClose, f.payload);
        // The server's close is an ordinary end, so no error is given and the Closed event reads
        // "the server closed it".
        return {};
      case kPing:
        if (auto failed = line.send(kPong, f.payload)) return failed;
        break;
      case kPong:
        break;
      default:
        return IoFault::MessageKindUnknown;
    }
  }
}

TolvaResult<Live> Live::open(const Tolva& client, const Connector& connector, LiveCallback callback) {
  const Address& address = client.address();
  Socket socket = address.socket();
  // The key travels in the opening request, so it goes unencrypted only to a local address.
  if (!socket.secure && !address.is_local()) return std::unexpected(TolvaError::plain_http(address.host()));
  if (!fits_in_head(client.key())) {
    return std::unexpected(TolvaError::from_io(make_error_code(IoFault::RequestNotWritable)));
  }
  // Taken before connecting, so the time spent there counts against the limit for the handshake
  // too.
  auto deadline = Watchdog::Clock::now() + client.time_limit();
  auto connection = connector(socket.host, socket.port, socket.secure);
  if (!connection) return std::unexpected(TolvaError::unreachable(connection.error().message()));

  // The connector's time-outs bound each read, not the opening: a server
  // that answers a byte now and then is cut off by shutting the connection.
  Watchdog watchdog;
  if (auto failed = watchdog.arm(deadline, connection->shut)) {
    connection->shut();
    return std::unexpected(TolvaError::from_io(failed));
  }
  auto in = handshake(client, *connection);
  // True means the deadline passed and the connection was shut, so even a finished handshake is
  // useless.
  if (watchdog.disarm()) {
    return std::unexpected(
        TolvaError::unreachable(std::make_error_code(std::errc::timed_out).message()));
  }
  if (!in) {
    connection->shut();
    return std::unexpected(in.error());
  }
  // The write function moves into the line but shut is copied, because the catch below still needs
  // it.
  auto line = std::make_shared<Line>(std::move(connection->write), connection->shut);
  try {
    std::thread(reading_thread, std::move(connection->reader), std::move(*in), line,
                std::move(callback))
        .detach();
  } catch (const std::system_error& error) {
    connection->shut();
    return std::unexpected(TolvaError::from_io(error.code()));
  }
  return Live(std::move(line));
}

Live& Live::operator=(Live&& other) noexcept {
  if (this != &other) {
    // Without this the old line would be dropped unshut and its thread would go on reading.
    close();
    line_ = std::move(other.line_);
  }
  return *this;
}

Live::~Live() { close(); }

void Live::close() {
  if (!line_) return;
  (void)line_->send(kClose, kNormalClose);
  line_->shut();
  line_.reset();
}

TolvaResult<void> Live::tell(const Presence& presence) {
  // Only a handle left empty by a move gets here; a line ended by the server still has line_ set,
  // and the failure then comes from the write.
  if (!line_) return std::unexpected(TolvaError::unreachable("the line is closed"));
  std::string text = presence.to_json().to_string();
  if (auto failed = line_->send(kText, as_bytes(text))) {
    return std::unexpected(TolvaError::unreachable(failed.message()));
  }
  return {};
}

}  // namespace tarnel::tolva_client
