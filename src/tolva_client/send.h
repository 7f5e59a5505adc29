#pragma once
// send_request: the one way the core asks the coordination server anything
// outside the live line. One blocking request and its whole answer, carried
// by the curl program for https:// servers and by the client itself over
// plain HTTP for a server on this computer. A key never goes unencrypted to
// another computer: such an address is refused before anything is sent.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tolva_client/client.h"
#include "tolva_client/reply.h"

namespace tarnel::tolva_client {

struct SendOptions {
  // Called while the body arrives, each time with the whole body so far; on
  // the requesting thread, never after send_request has returned.
  std::function<void(std::span<const std::uint8_t>)> on_part;
  // When the transfer breaks off after the answer began, give what came
  // (with the reason in Reply::cut_short) instead of failing.
  bool keep_partial = false;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Any status is a result; check_status turns a refusal into an error.
// `path` starts with "/" and holds any query; `body`, when given (even
// empty), is sent as the request body.
TolvaResult<Reply> send_request(const Client& client, std::string_view method,
                                std::string_view path, const Headers& headers,
                                std::optional<std::span<const std::uint8_t>> body,
                                const SendOptions& options = {});

// send_request with "/v1/projects/{org}/{game}" in front of `suffix`.
TolvaResult<Reply> request_at(const Client& client, std::string_view method,
                              std::string_view suffix, const Headers& headers,
                              std::optional<std::span<const std::uint8_t>> body,
                              const SendOptions& options = {});

// The two carriers, for tests and benchmarks that compare them.
TolvaResult<Reply> send_by_curl(const Client& client, std::string_view method,
                                std::string_view path, const Headers& headers,
                                std::optional<std::span<const std::uint8_t>> body,
                                const SendOptions& options);
TolvaResult<Reply> send_plain(const Client& client, std::string_view method,
                              std::string_view path, const Headers& headers,
                              std::optional<std::span<const std::uint8_t>> body,
                              const SendOptions& options);

// Whether `text` can be written into a request's head: no control
// characters, which would end its line.
bool fits_in_head(std::string_view text);

// `text` as a quoted value of a curl config file.
std::string curl_quote(std::string_view text);

// The curl config text of one request (the part of the curl carrier that
// decides what curl is told). `sent`, `head` and `body` are the files.
std::string curl_config(const Client& client, std::string_view method, std::string_view path,
                        const Headers& headers, const std::optional<std::string>& sent,
                        const std::string& head, const std::string& body);

// From the heads that curl dumps one after another (a "100 Continue", a
// proxy's, the final one), the final head.
std::string_view last_head(std::string_view dump);

}  // namespace tarnel::tolva_client
