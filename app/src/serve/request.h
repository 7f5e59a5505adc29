#pragma once
// One HTTP request to the served page, and whether it may be answered.
// The served page is a test mode for a browser on this computer: only
// requests that name the loopback address and port we listen on, come
// from our own page (or from no page) and carry the token made at start
// are answered.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::app::serve {

struct Request {
  std::string method;  // "GET"
  std::string path;    // "/frame", without the query
  std::map<std::string, std::string> query;
  // Names in lower case; a name sent twice keeps its first value (a head
  // with two hosts, origins, fetch sites or lengths is refused whole).
  std::map<std::string, std::string> headers;
  std::string body;

  const std::string* header(std::string_view lower_name) const;
};

// The request line and headers, up to the blank line (which `head` may
// hold or not); none for anything that is not HTTP/1.x.
std::optional<Request> read_head(std::string_view head);

// The length of the body the head announces: 0 without one, none when the
// announcement cannot be read.
std::optional<std::size_t> body_length(const Request& request);

struct Refusal {
  int status;  // 403, or 400 for a request without a host
  std::string reason;
};

// None when the request may be answered.
std::optional<Refusal> refusal(const Request& request, std::string_view token, std::uint16_t port);

// A fresh token: 32 hexadecimal digits from the system's random source.
std::string new_token();

}  // namespace tarnel::app::serve
