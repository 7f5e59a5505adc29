// The plain-HTTP carrier, only for a server on this computer: the client
// writes the request and reads the answer itself over one TCP connection,
// which it closes afterwards.

#include <algorithm>

#include "platform/tcp.h"
#include "tolva_client/answer.h"
#include "tolva_client/deadline_stream.h"
#include "tolva_client/send.h"

namespace tarnel::tolva_client {

TolvaResult<Reply> send_plain(const Client& client, std::string_view method,
                              std::string_view path, const Headers& headers,
                              std::optional<std::span<const std::uint8_t>> body,
                              const SendOptions& options) {
  const Address& address = client.address();
  Socket socket = address.socket();
  auto limit = client.time_limit();
  // The time limit holds for the whole request, connecting included, as
  // curl's --max-time does on the other carrier.
  auto deadline = DeadlineStream::Clock::now() + limit;
  auto stream = platform::TcpStream::connect(
      socket.host, socket.port, std::min<std::chrono::milliseconds>(limit, std::chrono::seconds(10)));
  if (!stream) return std::unexpected(TolvaError::unreachable(stream.error().message()));
  if (auto failed = stream->set_timeouts(limit, limit)) {
    return std::unexpected(TolvaError::from_io(failed));
  }
  DeadlineStream timed(*stream, deadline);

  std::string head = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: " +
                     address.host() + "\r\nConnection: close\r\n";
  if (!client.key().empty()) head += "Authorization: Bearer " + client.key() + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(body ? body->size() : 0) + "\r\n\r\n";
  std::error_code failed = timed.write_all(as_bytes(head));
  if (!failed && body) failed = timed.write_all(*body);
  if (failed) return std::unexpected(TolvaError::unreachable(failed.message()));

  Incoming<Source> in(timed);
  return read_answer_body(in, method == "HEAD", options);
}

}  // namespace tarnel::tolva_client
