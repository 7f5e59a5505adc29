/*
 * Parses a request's head into a Head, or gives the Refused for the first rule found broken.
 * parse_head() checks the bytes as a whole, splits the request line, stores the headers under
 * lowered names, and only then runs the checks that look headers up: host, browser marks, body
 * length, expectation. The target is taken apart after those. Cutting is done on views of the
 * input, while the method, headers, path and query are copied into strings.
 */
#include "ddc/http/head.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace tarnel::ddc::http {
namespace {

constexpr std::string_view kTokenMarks = "!#$%&'*+-.^_`|~";
// Neither "/" nor "%" is here, so a path segment with percent escapes is refused, not decoded. "."
// is, which is why read_target() tests for "." and ".." itself.
constexpr std::string_view kNameMarks = "-_.$@+~()!,=";

constexpr bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Which bytes may stand in a token and in a name: every byte of every head
// is looked up, once each, instead of searched for among the marks.
struct ByteTable {
  std::array<bool, 256> in{};
  // The cast matters where char is signed: a byte such as 0xE9 would otherwise index far outside
  // the table.
  bool operator()(char c) const { return in[static_cast<unsigned char>(c)]; }
};

constexpr ByteTable table_of(std::string_view marks) {
  ByteTable table;
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    table.in[static_cast<std::size_t>(b)] = is_alnum(c) || marks.find(c) != std::string_view::npos;
  }
  return table;
}

constexpr ByteTable kTokenBytes = table_of(kTokenMarks);
constexpr ByteTable kNameBytes = table_of(kNameMarks);

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), lower);
  return out;
}

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1;
      code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2;
      code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3;
      code = b & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    // Refuses forms longer than needed, surrogates and codes past 0x10FFFF. C0 AF gives 0x2F,
    // under the least of 0x80 for two bytes, and fails; E2 82 AC gives 0x20AC, over 0x800, and
    // passes.
    if (code < kLeast[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// Of the bytes below 0x80, those a head may hold.
constexpr std::array<bool, 128> kHeadAscii = [] {
  std::array<bool, 128> allowed{};
  for (std::size_t b = 32; b < 127; ++b) allowed[b] = true;
  allowed['\t'] = allowed['\n'] = allowed['\r'] = true;
  return allowed;
}();

// Text, tabs and line ends, in UTF-8: one pass over a head of plain ASCII,
// as nearly every head is, and the UTF-8 check only for one that is not.
bool allowed_head_bytes(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      ascii = false;
    } else if (!kHeadAscii[b]) {
      return false;
    }
  }
  return ascii || valid_utf8(text);
}

// The pieces of a text between delimiters, one at a time: a head is cut
// into lines and items without a list of them to fill.
class Pieces {
 public:
  Pieces(std::string_view text, std::string_view by) : rest_(text), by_(by) {}

  // The first call gives a piece even for an empty text, so parse_head() may dereference the first
  // line without a test. Empty pieces are kept: "a,,b" gives "a", "" and "b".
  std::optional<std::string_view> next() {
    if (done_) return std::nullopt;
    const std::size_t at = rest_.find(by_);
    if (at == std::string_view::npos) {
      done_ = true;
      return rest_;
    }
    const std::string_view piece = rest_.substr(0, at);
    rest_.remove_prefix(at + by_.size());
    return piece;
  }

 private:
  std::string_view rest_;
  std::string_view by_;
  bool done_ = false;
};

// Header names are stored in lower case and matched exactly, so the name passed must be lower case
// too.
std::size_t count_of(const Head& head, std::string_view name) {
  return static_cast<std::size_t>(std::ranges::count(head.headers, name, [](const auto& h) { return std::string_view(h.first); }));
}

bool item_listed(std::string_view list, std::string_view token) {
  Pieces items(list, ",");
  while (auto item = items.next()) {
    if (equal_ignoring_case(trim(item->substr(0, item->find(';'))), token)) return true;
  }
  return false;
}

// Accepts one way of telling where the body ends. A repeated length, a length beside a coding, or
// a coding other than "chunked" under HTTP/1.1 is refused, since two readers could otherwise
// disagree on where the next request begins. With neither header the length stays as Head set it.
std::optional<Refused> read_length(Head& head, bool http11) {
  const std::size_t lengths = count_of(head, "content-length");
  const std::size_t codings = count_of(head, "transfer-encoding");
  if (lengths == 1 && codings == 0) {
    std::string_view value = *head.header("content-length");
    // Any 19 digits fit in 64 bits, and the digit test turns away signs and lists such as "5, 5".
    if (value.empty() || value.size() > 19 || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
      return refused::kLength;
    }
    std::uint64_t length = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    if (error != std::errc() || end != value.data() + value.size()) return refused::kNotARequest;
    if (length > kMostBodyLen) return refused::kTooLarge;
    head.length = length;
    return std::nullopt;
  }
  if (lengths == 0 && codings == 0) return std::nullopt;
  if (lengths == 0 && codings == 1 && http11 && equal_ignoring_case(*head.header("transfer-encoding"), "chunked")) {
    head.chunked = true;
    return std::nullopt;
  }
  return refused::kLength;
}

std::optional<Refused> read_target(Head& head, std::string_view target) {
  if (target.size() > kMostTargetLen) return refused::kTargetTooLong;
  const std::size_t mark = target.find('?');
  std::string_view path = target.substr(0, mark);
  std::string_view query = mark == std::string_view::npos ? std::string_view() : target.substr(mark + 1);
  if (!path.starts_with('/')) return refused::kNotARequest;
  path.remove_prefix(1);
  if (!path.empty()) {
    // A path may end in one "/", which names no segment.
    if (path.ends_with('/')) path.remove_suffix(1);
    head.path.reserve(static_cast<std::size_t>(std::ranges::count(path, '/')) + 1);
    Pieces segments(path, "/");
    while (auto segment = segments.next()) {
      // An empty segment comes from a doubled slash: "/a//b" is refused, while "/a/b/" gives a and
      // b, and "/" gives no segments at all.
      if (segment->empty() || segment->size() > 512 || *segment == "." || *segment == ".." || !is_name(*segment)) {
        return refused::kCannotAsk;
      }
      head.path.emplace_back(*segment);
    }
  }
  if (!query.empty()) {
    Pieces pieces(query, "&");
    while (auto next = pieces.next()) {
      const std::string_view piece = *next;
      if (piece.empty()) continue;
      // Only the first "=" splits, and nothing is decoded: "a=b=c" gives a with "b=c", and a bare
      // "a" gives a with an empty value.
      const std::size_t equals = piece.find('=');
      if (equals == std::string_view::npos) {
        head.query.emplace_back(std::string(piece), std::string());
      } else {
        head.query.emplace_back(std::string(piece.substr(0, equals)), std::string(piece.substr(equals + 1)));
      }
    }
  }
  return std::nullopt;
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) { return lower(x) == lower(y); });
}

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// An empty text passes here and in is_name(), so callers test for that themselves.
bool is_token(std::string_view text) { return std::ranges::all_of(text, kTokenBytes); }

bool is_name(std::string_view text) { return std::ranges::all_of(text, kNameBytes); }

bool host_is_local(std::string_view value, std::uint16_t port) {
  std::string_view host = value;
  std::uint32_t named_port = 80;
  const std::size_t colon = value.rfind(':');
  // The last colon starts a port unless the value ends in "]": "[::1]" is all host and keeps port
  // 80, while "[::1]:8080" names 8080. As the ports must match, a bare "localhost" passes only
  // when ours is 80.
  if (colon != std::string_view::npos && !value.ends_with(']')) {
    std::string_view digits = value.substr(colon + 1);
    if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) return false;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), named_port);
    if (error != std::errc() || named_port > 65535) return false;
    host = value.substr(0, colon);
  }
  if (named_port != port) return false;
  return equal_ignoring_case(host, "localhost") || host == "127.0.0.1" || equal_ignoring_case(host, "[::1]");
}

std::optional<std::string_view> Head::header(std::string_view name) const {
  auto found = std::ranges::find(headers, name, [](const auto& h) { return std::string_view(h.first); });
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

bool Head::lists(std::string_view name, std::string_view token) const {
  auto value = header(name);
  return value && item_listed(*value, token);
}

std::expected<Head, Refused> parse_head(std::span<const std::uint8_t> bytes, std::uint16_t port) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!text.ends_with("\r\n\r\n") || !allowed_head_bytes(text)) return std::unexpected(refused::kNotARequest);
  // Dropping all four bytes leaves the last line without its line end, so a head that ends
  // normally adds no empty line to the loop below.
  const std::string_view body = text.substr(0, text.size() - 4);
  Pieces lines(body, "\r\n");
  Pieces words(*lines.next(), " ");
  const std::optional<std::string_view> method = words.next();
  const std::optional<std::string_view> target = words.next();
  const std::optional<std::string_view> version = words.next();
  // Exactly three words, one space apart: a double space makes an empty word and so a fourth.
  if (!version || words.next()) return std::unexpected(refused::kNotARequest);
  const bool http11 = *version == "HTTP/1.1";
  if (!http11 && *version != "HTTP/1.0") return std::unexpected(refused::kVersion);
  if (method->empty() || method->size() > 16 || !is_token(*method)) return std::unexpected(refused::kNotARequest);
  Head head;
  head.method = std::string(*method);
  head.headers.reserve(std::min<std::size_t>(kMostHeaders, static_cast<std::size_t>(std::ranges::count(body, '\n'))));
  while (auto next = lines.next()) {
    const std::string_view line = *next;
    const std::size_t colon = line.find(':');
    // A space is no token byte, so "Host : x" and folded lines that start with one are refused. A
    // lone CR or LF gets through allowed_head_bytes() and is stopped here for header lines.
    if (colon == std::string_view::npos || colon == 0 || !is_token(line.substr(0, colon)) ||
        line.find_first_of("\r\n") != std::string_view::npos) {
      return std::unexpected(refused::kNotARequest);
    }
    if (head.headers.size() == kMostHeaders) return std::unexpected(refused::kTooManyHeaders);
    head.headers.emplace_back(lowered(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  // Required under HTTP/1.0 as well; the count also makes sure that the dereference below finds a
  // header.
  if (count_of(head, "host") != 1) return std::unexpected(refused::kOneHost);
  if (!host_is_local(*head.header("host"), port)) return std::unexpected(refused::kNotLocal);
  // Browsers add these headers by themselves to requests that pages make. "none" marks a request
  // the user started, such as a typed address, and passes.
  if (head.header("origin")) return std::unexpected(refused::kBrowser);
  if (auto site = head.header("sec-fetch-site"); site && *site != "none") return std::unexpected(refused::kBrowser);
  if (auto wrong = read_length(head, http11)) return std::unexpected(*wrong);
  const std::size_t expects = count_of(head, "expect");
  if (expects > 1 || (expects == 1 && !equal_ignoring_case(*head.header("expect"), "100-continue"))) {
    return std::unexpected(refused::kExpect);
  }
  // HTTP/1.0 has no interim answers, so there the expectation is accepted but not acted on.
  head.expect_continue = expects == 1 && http11;
  if (auto wrong = read_target(head, *target)) return std::unexpected(*wrong);
  // Goes through every connection header, as a client may send several, and one "close" is enough.
  // Under HTTP/1.0 keep_alive is false whatever the client asks.
  const bool close = std::ranges::any_of(head.headers, [](const auto& h) {
    return h.first == "connection" && item_listed(h.second, "close");
  });
  head.keep_alive = http11 && !close;
  return head;
}

}  // namespace tarnel::ddc::http
