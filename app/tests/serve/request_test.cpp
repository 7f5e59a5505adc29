/*
 * Checks how a served request is judged from its text alone, with no socket opened. A head is
 * first parsed by read_head, and only a parsed one goes on to refusal, which weighs its token,
 * host and origin, or to body_length, which reads the size of its body. The tables pair raw heads
 * with the expected outcome, so a new rule is covered by adding a row. The last test checks the
 * form of fresh tokens.
 */
#include "app/serve/request.h"

#include <gtest/gtest.h>

namespace tarnel::app::serve {
namespace {

// The heads below spell out 4711 in their Host and Origin lines, so a change here must be made
// there too.
constexpr std::uint16_t port = 4711;
// It has the form that new_token must produce, 32 lowercase hex digits. The letters matter:
// without them the upper-case row would test nothing.
constexpr std::string_view token = "0123456789abcdef0123456789abcdef";

// What becomes of one request head: "bad" when it is not read at all,
// "ok" when it is answered, else the refusal's status.
std::string verdict(std::string_view head) {
  auto request = read_head(head);
  if (!request) return "bad";
  // An empty result means that no ground for refusal was found, hence "ok".
  auto refused = refusal(*request, token, port);
  return refused ? std::to_string(refused->status) : "ok";
}

TEST(ServedRequest, HeadsAndWhetherTheyAreAnswered) {
  // A std::string copy, because the rows join it to literals with +, which a string_view does not
  // offer.
  const std::string t = std::string(token);
  struct Case {
    const char* what;
    std::string head;
    const char* verdict;
  };
  // A repeated Host or Origin fails in parsing, a missing Host gives 400, and a wrong value gives
  // 403. Half the token (16 characters) and the token with one more (33) are both refused, so the
  // whole value must match. The first head ends with a blank line and the others do not; both
  // forms are read.
  const Case cases[] = {
      {"ours", "GET /frame?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n\r\n", "ok"},
      {"header names in any case", "GET /?token=" + t + " HTTP/1.1\r\nhOsT: 127.0.0.1:4711\r\n", "ok"},
      {"the token among other parameters", "GET /?x=1&token=" + t + "&y HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n", "ok"},
      {"our own origin", "POST /event?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nOrigin: http://127.0.0.1:4711\r\n", "ok"},
      {"no host", "GET /?token=" + t + " HTTP/1.1\r\n", "400"},
      {"two hosts", "GET /?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nHost: example.com\r\n", "bad"},
      {"two origins", "GET /?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nOrigin: http://127.0.0.1:4711\r\nOrigin: http://example.com\r\n", "bad"},
      {"an address in place of a path", "GET http://127.0.0.1:4711/?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n", "bad"},
      {"no version", "GET /?token=" + t + "\r\nHost: 127.0.0.1:4711\r\n", "bad"},
      {"a header without a colon", "GET /?token=" + t + " HTTP/1.1\r\nHost 127.0.0.1:4711\r\n", "bad"},
      {"the token's beginning", "GET /?token=" + t.substr(0, 16) + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n", "403"},
      {"the token and more", "GET /?token=" + t + "0 HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n", "403"},
      {"the token in upper case", "GET /?token=0123456789ABCDEF0123456789ABCDEF HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n", "403"},
      {"the token as another parameter", "GET /?tokens=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\n", "403"},
      {"loopback by another name", "GET /?token=" + t + " HTTP/1.1\r\nHost: localhost:4711\r\n", "403"},
      {"our host without the port", "GET /?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1\r\n", "403"},
      {"a site's page", "GET /?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nOrigin: https://example.com\r\n", "403"},
      {"our origin on another port", "GET /?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nOrigin: http://127.0.0.1:4712\r\n", "403"},
      {"a same-site but not same-origin fetch", "GET /?token=" + t + " HTTP/1.1\r\nHost: 127.0.0.1:4711\r\nSec-Fetch-Site: same-site\r\n", "403"},
  };
  for (const auto& c : cases) EXPECT_EQ(verdict(c.head), c.verdict) << c.what;
}

TEST(ServedRequest, TheBodysLength) {
  struct Case {
    const char* header;
    // Zero means there is no body, while an empty optional means the length was refused.
    std::optional<std::size_t> length;
  };
  // 1234567890 fits even in 32 bits, so its refusal is a limit and not an overflow.
  const Case cases[] = {
      {"", 0}, {"Content-Length: 12\r\n", 12}, {"Content-Length: 0\r\n", 0}, {"Content-Length: -1\r\n", std::nullopt},
      {"Content-Length: 1e3\r\n", std::nullopt}, {"Content-Length: \r\n", std::nullopt},
      {"Content-Length: 1234567890\r\n", std::nullopt}, {"Content-Length: 5\r\nContent-Length: 6\r\n", std::nullopt},
  };
  for (const auto& c : cases) {
    auto request = read_head(std::string("POST /event HTTP/1.1\r\nHost: h\r\n") + c.header);
    // A refusal by read_head and one by body_length both end as an empty optional, so a row does
    // not tell which of them objected.
    const std::optional<std::size_t> length = request ? body_length(*request) : std::nullopt;
    EXPECT_EQ(length, c.length) << c.header;
  }
}

TEST(ServedRequest, TokensAreFreshEachTime) {
  const std::string first = new_token();
  EXPECT_EQ(first.size(), 32u);
  // npos means that no character outside the lowercase hex digits was found.
  EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(first, new_token());
}

}  // namespace
}  // namespace tarnel::app::serve
