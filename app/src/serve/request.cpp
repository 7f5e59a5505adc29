/*
 * Reads the head of an HTTP request and decides whether it may be answered. read_head splits the
 * text into a Request with lower-case header names, and body_length and refusal look their values
 * up in it; new_token makes a random token of the kind refusal can compare. An empty result means
 * opposite things here: from read_head and body_length that the request is malformed, from refusal
 * that it may go on.
 */
#include "app/serve/request.h"

#include <random>

#include "text/text.h"

namespace tarnel::app::serve {

namespace {

// Changes only ASCII letters, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Of a repeated name the first value stays, and nothing is percent-decoded. "a=1&a=2&b&=x" gives a
// as "1" and b as "", and drops the pair without a name.
std::map<std::string, std::string> read_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (eq == 0 || pair.empty()) continue;
    out.emplace(std::string(pair.substr(0, eq)), eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1)));
  }
  return out;
}

// A header's name: letters, digits and a few marks, never a space (a line
// "Host 127.0.0.1:80" is no host).
bool is_token(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool letter_or_digit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Takes as long for a wrong token as for a right one, so the time of a
// refusal tells nothing of how much of a guess was right.
bool same_token(std::string_view given, std::string_view token) {
  // Equal lengths keep both indexes in range in the loop below.
  if (given.size() != token.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i) difference |= static_cast<unsigned char>(given[i] ^ token[i]);
  return difference == 0;
}

}  // namespace

// The name must be given in lower case, as read_head stores them. The pointer leads into the
// request and is good only while that lives.
const std::string* Request::header(std::string_view lower_name) const {
  auto found = headers.find(std::string(lower_name));
  return found == headers.end() ? nullptr : &found->second;
}

std::optional<Request> read_head(std::string_view head) {
  // Whatever follows the first blank line is body and is ignored; without one the whole text is
  // taken as the head.
  if (auto end = head.find("\r\n\r\n"); end != std::string_view::npos) head = head.substr(0, end);
  const auto line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto first = line.find(' ');
  // The target lies between the first and the last space. In "GET /a?b HTTP/1.1" they are at 3 and
  // 8, so it is the 4 characters from 4, "/a?b". A line with a single space has no version and is
  // refused.
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || last == first) return std::nullopt;
  if (!line.substr(last + 1).starts_with("HTTP/1.")) return std::nullopt;
  Request request;
  request.method = std::string(line.substr(0, first));
  const std::string_view target = line.substr(first + 1, last - first - 1);
  // Only a plain path is taken, not a full URL or "*".
  if (!target.starts_with('/')) return std::nullopt;
  const auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (question != std::string_view::npos) request.query = read_query(target.substr(question + 1));
  std::string_view rest = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto colon = field.find(':');
    // A line that starts with a space, or has one before the colon, fails here too, since a space
    // is not allowed in a name.
    if (colon == std::string_view::npos || !is_token(field.substr(0, colon))) return std::nullopt;
    // emplace keeps the first value of a repeated header; for names other than those below, later
    // ones are dropped.
    auto [at, added] = request.headers.emplace(lower(field.substr(0, colon)), std::string(text::trim(field.substr(colon + 1))));
    // Two hosts or origins could be read one way here and another way by
    // whatever stands in between: such a request means nothing.
    if (!added && (at->first == "host" || at->first == "origin" || at->first == "sec-fetch-site" ||
                   at->first == "content-length")) {
      return std::nullopt;
    }
  }
  return request;
}

std::optional<std::size_t> body_length(const Request& request) {
  const std::string* length = request.header("content-length");
  if (!length) return 0;
  // Nine digits give at most 999999999, so the sum below cannot overflow even a 32-bit size.
  if (length->empty() || length->size() > 9) return std::nullopt;
  std::size_t n = 0;
  for (char c : *length) {
    // Signs, spaces and lists are refused along with letters. "42" goes through 4 to 42.
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

// The first check that fails gives the answer, and the token comes last.
std::optional<Refusal> refusal(const Request& request, std::string_view token, std::uint16_t port) {
  const std::string ours = "127.0.0.1:" + std::to_string(port);
  // A name that only resolves here (another site's, rebound to loopback)
  // must not reach the page.
  const std::string* host = request.header("host");
  if (!host) return Refusal{400, "no host"};
  if (*host != ours) return Refusal{403, "another host"};
  // A missing origin passes, because browsers leave it out of ordinary page loads.
  if (const std::string* origin = request.header("origin"); origin && *origin != "http://" + ours) {
    return Refusal{403, "another origin"};
  }
  // Browsers send "none" when the user opens the address directly, as by typing it. Clients that
  // do not send the header pass as well.
  if (const std::string* site = request.header("sec-fetch-site");
      site && *site != "same-origin" && *site != "none") {
    return Refusal{403, "another site"};
  }
  auto given = request.query.find("token");
  if (given == request.query.end() || !same_token(given->second, token)) return Refusal{403, "no token"};
  return std::nullopt;
}

std::string new_token() {
  std::random_device source;
  std::string out;
  constexpr char digits[] = "0123456789abcdef";
  // Four words of 32 bits give 32 hex digits, 128 bits in all. The lowest digit of a word comes
  // first, so 0x1234abcd adds "dcba4321".
  for (int i = 0; i < 4; ++i) {
    const auto word = source();
    for (int shift = 0; shift < 32; shift += 4) out += digits[(word >> shift) & 0xF];
  }
  return out;
}

}  // namespace tarnel::app::serve
