#pragma once
// send_request: the one way the core asks the coordination server anything
// outside the live line. One blocking request and its whole answer, carried
// by the curl program for https:// servers and by the client itself over
// plain HTTP for a server on this computer. A key never goes unencrypted to
// another computer: such an address is refused before anything is sent.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/bytes_pool.h"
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
  // Room for the body, taken from here and kept whole however short the
  // answer, for a caller that hands the body back once done with it.
  platform::BytesPool* body_room = nullptr;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Any status is a result; check_status turns a refusal into an error.
// `path` starts with "/" and holds any query; `body`, when given (even
// empty), is sent as the request body.
TolvaResult<Reply> send_request(const Client& client, std::string_view method,
                                std::string_view path, const Headers& headers,
                                std::optional<std::span<const std::uint8_t>> body,
                                const SendOptions& options = {});

// "/v1/projects/{org}/{game}" followed by `suffix`: where a game's requests go.
std::string game_path(const Client& client, std::string_view suffix);

// send_request with "/v1/projects/{org}/{game}" in front of `suffix`.
TolvaResult<Reply> request_at(const Client& client, std::string_view method,
                              std::string_view suffix, const Headers& headers,
                              std::optional<std::span<const std::uint8_t>> body,
                              const SendOptions& options = {});

// One of several requests sent one after another (send_requests).
struct Request {
  std::string method;
  std::string path;
  Headers headers;
  std::optional<std::span<const std::uint8_t>> body;
  SendOptions options;
};

// Told of each request's outcome, in order, as send_request would give it;
// gives whether to go on with the next.
using OnReply = std::function<bool(TolvaResult<Reply>)>;

// Requests made through curl in one run of it, at most this many: each
// waits in the run's folder as its files and pipes until the run ends.
inline constexpr std::size_t kRequestsPerRun = 32;

// `requests`, one after another, as send_request makes each, until
// `on_reply` says to stop. The curl carrier makes several in one run of
// curl, over one connection, instead of starting curl and greeting the
// server for each; each answer is read and checked as its own.
void send_requests(const Client& client, std::span<const Request> requests,
                   const OnReply& on_reply);

// The two carriers, for tests and benchmarks that compare them.
TolvaResult<Reply> send_by_curl(const Client& client, std::string_view method,
                                std::string_view path, const Headers& headers,
                                std::optional<std::span<const std::uint8_t>> body,
                                const SendOptions& options);
void send_several_by_curl(const Client& client, std::span<const Request> requests,
                          const OnReply& on_reply);
TolvaResult<Reply> send_plain(const Client& client, std::string_view method,
                              std::string_view path, const Headers& headers,
                              std::optional<std::span<const std::uint8_t>> body,
                              const SendOptions& options);

// Whether `text` can be written into a request's head: no control
// characters, which would end its line.
bool fits_in_head(std::string_view text);

// Whether the request's method, path, headers and the client's key can all
// be written into its head; no request is sent that cannot.
bool request_is_writable(const Client& client, std::string_view method, std::string_view path,
                         const Headers& headers);

// `text` as a quoted value of a curl config file.
std::string curl_quote(std::string_view text);

// Where curl reads a request's body from: a file, or a pipe that carries
// `piped_length` bytes.
struct CurlSent {
  std::string path;
  std::optional<std::uint64_t> piped_length;
};

// The curl config text of one request (the part of the curl carrier that
// decides what curl is told). `sent`, `head` and `body` are the files.
std::string curl_config(const Client& client, std::string_view method, std::string_view path,
                        const Headers& headers, const std::optional<CurlSent>& sent,
                        const std::string& head, const std::string& body);

// From the heads that curl dumps one after another (a "100 Continue", a
// proxy's, the final one), the final head.
std::string_view last_head(std::string_view dump);

}  // namespace tarnel::tolva_client
