#include "tolva_client/send.h"

namespace tarnel::tolva_client {

TolvaResult<Reply> send_request(const Client& client, std::string_view method,
                                std::string_view path, const Headers& headers,
                                std::optional<std::span<const std::uint8_t>> body,
                                const SendOptions& options) {
  const Address& address = client.address();
  if (address.socket().secure) return send_by_curl(client, method, path, headers, body, options);
  if (!address.is_local()) return std::unexpected(TolvaError::plain_http(address.host()));
  return send_plain(client, method, path, headers, body, options);
}

TolvaResult<Reply> request_at(const Client& client, std::string_view method,
                              std::string_view suffix, const Headers& headers,
                              std::optional<std::span<const std::uint8_t>> body,
                              const SendOptions& options) {
  std::string path = "/v1/projects/" + client.address().org + "/" + client.address().game;
  path += suffix;
  return send_request(client, method, path, headers, body, options);
}

}  // namespace tarnel::tolva_client
