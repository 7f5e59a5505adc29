/*
 * Turns the raw head and body of an answer into a Reply, and a Reply into either itself or an
 * error. parse_head fills the status and headers and leaves the body empty for its caller.
 * check_status lets 2xx through and sends other statuses to refusal_of, which reads the error from
 * the body with body_json. A body that is not JSON therefore never hides the status of a refusal.
 */
#include "tolva_client/reply.h"

#include "text/text.h"
#include "tolva_client/ascii.h"
#include "tolva_client/members.h"

namespace tarnel::tolva_client {
namespace {

// Decimal digits with one optional leading "+", 100 to 999.
std::optional<std::uint16_t> status_number(std::string_view text) {
  auto value = ascii::number(text);
  if (!value || *value < 100 || *value > 999) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

}  // namespace

// A view of the same memory, not a copy: it holds only while the bytes it was made from stay in
// place. The same goes for as_bytes.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The value points into this reply's headers, so it must not be used after the reply is gone or
// its headers change.
std::optional<std::string_view> Reply::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (text::equal_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

TolvaResult<Reply> parse_head(std::span<const std::uint8_t> head) {
  return parse_head(as_text(head));
}

TolvaResult<Reply> parse_head(std::string_view head) {
  if (!text::is_utf8(head)) return std::unexpected(TolvaError::nonsense("its headers are not text"));
  // Without a line break this is npos: the whole head is then the status line and the header loop
  // below never runs.
  std::size_t end = head.find("\r\n");
  std::string_view status_line = head.substr(0, end);
  std::size_t space = status_line.find(' ');
  if (space == std::string_view::npos) {
    return std::unexpected(TolvaError::nonsense(status_line.starts_with("HTTP/") ? "it has no status"
                                                                                 : "it is not HTTP"));
  }
  if (!status_line.starts_with("HTTP/")) {
    return std::unexpected(TolvaError::nonsense("it is not HTTP"));
  }
  // From "HTTP/1.1 200 OK" this leaves "200 OK", and the text up to the next space gives 200. A
  // status line without a reason phrase works too, as substr then takes all that is left.
  std::string_view after = status_line.substr(space + 1);
  auto status = status_number(after.substr(0, after.find(' ')));
  if (!status) return std::unexpected(TolvaError::nonsense("it has no status"));

  Reply reply;
  reply.status = *status;
  while (end != std::string_view::npos) {
    head.remove_prefix(end + 2);
    end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    std::size_t colon = line.find(':');
    // Lines without a colon are skipped, among them the empty one that closes a head. The end of
    // the line is already known here, so the loop moves on.
    if (colon == std::string_view::npos) continue;
    // Only the first colon divides, so "Host: a:80" keeps "a:80" as its value.
    reply.headers.emplace_back(std::string(ascii::trim(line.substr(0, colon))),
                               std::string(ascii::trim(line.substr(colon + 1))));
  }
  return reply;
}

Json body_json(const Reply& reply) {
  std::string_view text = as_text(reply.body);
  if (!text::is_utf8(text)) return Json();
  auto value = Json::parse(text);
  return value ? std::move(*value) : Json();
}

TolvaError refusal_of(const Reply& reply) {
  Json body = body_json(reply);
  std::string code;
  std::string message;
  // When the body is no object, code and message stay empty and the error still carries the
  // status.
  if (body.if_object()) {
    if (const Json* error = body.get("error"); error && error->if_string()) code = *error->if_string();
    if (const Json* said = body.get("message"); said && said->if_string()) {
      // The message is shown to a person, so it is cleaned like every
      // other text of the server.
      message = plain(*said->if_string());
      while (!message.empty() && message.back() == '.') message.pop_back();
    }
  }
  return TolvaError::server(reply.status, std::move(code), std::move(message), std::move(body));
}

TolvaResult<Reply> check_status(Reply reply) {
  if (reply.status >= 200 && reply.status <= 299) return reply;
  return std::unexpected(refusal_of(reply));
}

}  // namespace tarnel::tolva_client
