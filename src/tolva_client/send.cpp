/*
 * Checks each request and picks its carrier: curl for a secure address, the client's own plain
 * HTTP for a server on this computer. Method, path, key and headers are checked before the carrier
 * is chosen, so neither is handed a head that cannot be written. send_requests gives a whole list
 * to one run of curl where it can, and otherwise loops over send_request. request_at puts the
 * game's path in front and then takes the same way.
 */
#include "tolva_client/send.h"

#include <algorithm>

#include "tolva_client/ahead.h"
#include "tolva_client/io_fault.h"

namespace tarnel::tolva_client {
namespace {

// Names that callers pass through (a team's name, an id) end up in the
// request line, and a key in a header line: a line break there would let
// them write headers or a second request of their own.
bool is_writable(std::string_view method, std::string_view path, const std::string& key,
                 const Headers& headers) {
  // Spaces divide the parts of the request line, so one inside the method or path would shift what
  // follows. Header values may hold them.
  auto no_space = [](std::string_view text) { return text.find(' ') == std::string_view::npos; };
  if (!fits_in_head(method) || !no_space(method) || !fits_in_head(path) || !no_space(path) ||
      !fits_in_head(key)) {
    return false;
  }
  return std::ranges::all_of(
      headers, [](const auto& header) { return fits_in_head(header.first) && fits_in_head(header.second); });
}

}  // namespace

bool request_is_writable(const Client& client, std::string_view method, std::string_view path,
                         const Headers& headers) {
  return is_writable(method, path, client.key(), headers);
}

bool fits_in_head(std::string_view text) {
  return std::ranges::none_of(text, [](char c) {
    // char may be signed, and a UTF-8 byte such as 0xC3 would then be negative and pass for a
    // control character.
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

TolvaResult<Reply> send_request(const Client& client, std::string_view method,
                                std::string_view path, const Headers& headers,
                                std::optional<std::span<const std::uint8_t>> body,
                                const SendOptions& options) {
  // It has a name so that it lives until the request is over; an unnamed one would be destroyed at
  // once.
  const Underway underway(client);
  const Address& address = client.address();
  if (!is_writable(method, path, client.key(), headers)) {
    return std::unexpected(TolvaError::from_io(make_error_code(IoFault::RequestNotWritable)));
  }
  if (address.socket().secure) return send_by_curl(client, method, path, headers, body, options);
  if (!address.is_local()) return std::unexpected(TolvaError::plain_http(address.host()));
  return send_plain(client, method, path, headers, body, options);
}

void send_requests(const Client& client, std::span<const Request> requests,
                   const OnReply& on_reply) {
  // One unwritable request sends the whole list to the loop below, where that request alone gets
  // the error and the others are still sent in their turn.
  const bool writable = std::ranges::all_of(requests, [&](const Request& request) {
    return is_writable(request.method, request.path, client.key(), request.headers);
  });
  if (writable && requests.size() > 1 && client.address().socket().secure) {
    // This way goes around send_request, which otherwise makes its own.
    const Underway underway(client);
    send_several_by_curl(client, requests, on_reply);
    return;
  }
  for (const Request& request : requests) {
    if (!on_reply(send_request(client, request.method, request.path, request.headers,
                               request.body, request.options))) {
      return;
    }
  }
}

// The suffix brings its own leading slash: "/cache/ddc/find" for org "a" and game "b" gives
// "/v1/projects/a/b/cache/ddc/find".
std::string game_path(const Client& client, std::string_view suffix) {
  std::string path = "/v1/projects/" + client.address().org + "/" + client.address().game;
  path += suffix;
  return path;
}

TolvaResult<Reply> request_at(const Client& client, std::string_view method,
                              std::string_view suffix, const Headers& headers,
                              std::optional<std::span<const std::uint8_t>> body,
                              const SendOptions& options) {
  return send_request(client, method, game_path(client, suffix), headers, body, options);
}

}  // namespace tarnel::tolva_client
