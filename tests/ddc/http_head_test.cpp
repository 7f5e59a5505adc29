/*
 * Checks how the head of an HTTP request is parsed: which heads are refused and with which
 * refusal, and what an accepted head holds. Most tests build the text with `request`, pass it
 * through `parse`, and look at either the error or the fields of the result. No socket or server
 * is involved and the tests share no state, so each row of a table stands alone. The last test
 * calls the host check directly, since it needs ports other than the usual one.
 */
#include "ddc/http/head.h"

#include <gtest/gtest.h>

namespace tarnel::ddc::http {
namespace {

// The default port has to agree with the Host line that `request` adds, or every head would be
// refused as not local. Several callers pass a temporary string and read the result afterwards, so
// they rely on `Head` not pointing into the text.
std::expected<Head, Refused> parse(std::string_view text, std::uint16_t port = 8577) {
  return parse_head(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), port);
}

// Ends the request line and adds the empty line that closes the head. Each header passed in must
// bring its own CRLF; an empty string gives a head with no Host at all.
std::string request(std::string_view first, std::string_view headers = "Host: localhost:8577\r\n") {
  return std::string(first) + "\r\n" + std::string(headers) + "\r\n";
}

TEST(HttpHead, RefusesWhatIsNotAPlainRequestFromThisComputer) {
  struct Case {
    std::string text;
    // Empty when the head must be accepted.
    std::optional<Refused> refused;
  };
  const std::string host = "Host: localhost:8577\r\n";
  // Four segments of 1 + 511 bytes make 2048, the longest target accepted; one more byte is
  // refused. The length is spread over segments because a single segment of 513 bytes is refused
  // under another rule, as a row below shows.
  std::string long_target;
  for (int i = 0; i < 4; ++i) long_target += "/" + std::string(511, 'a');
  // Host plus X-1 to X-63 makes 64 headers, the most accepted; the row that appends X-65 sends the
  // 65th.
  std::string headers64 = host;
  for (int i = 1; i < 64; ++i) headers64 += "X-" + std::to_string(i) + ": v\r\n";
  // Many rows come in pairs on either side of a limit. A length of 2147483648 (2 GiB) passes and
  // one more is too large; 9999999999999999999 still fits in 64 bits, so it is too large, while
  // 18446744073709551616 is 2^64 and counts as no valid length. Header values must be UTF-8
  // without control characters: C3 A9 passes, but C0 AF is an overlong form, ED A0 80 a surrogate,
  // and FF never occurs in UTF-8. The last row skips `request` so that the closing empty line is
  // absent.
  const std::vector<Case> cases = {
      {request("GET /x HTTP/1.1"), std::nullopt},
      {request("GET /x HTTP/1.1", "Host: otherhost:8577\r\n"), refused::kNotLocal},
      {request("GET /x HTTP/1.1", "Host: localhost\r\n"), refused::kNotLocal},
      {request("GET /x HTTP/1.1", "Host: localhost:8578\r\n"), refused::kNotLocal},
      {request("GET /x HTTP/1.1", "Host: 127.0.0.1:8577\r\n"), std::nullopt},
      {request("GET /x HTTP/1.1", "Host: [::1]:8577\r\n"), std::nullopt},
      {request("GET /x HTTP/1.1", "Host: LOCALHOST:8577\r\n"), std::nullopt},
      {request("GET /x HTTP/1.1", "Host: localhost:\r\n"), refused::kNotLocal},
      {request("GET /x HTTP/1.1", host + host), refused::kOneHost},
      {request("GET /x HTTP/1.1", ""), refused::kOneHost},
      {request("GET  /x HTTP/1.1"), refused::kNotARequest},
      {request("GET /x HTTP/2.0"), refused::kVersion},
      {request(std::string(17, 'G') + " /x HTTP/1.1"), refused::kNotARequest},
      {request(std::string(16, 'G') + " /x HTTP/1.1"), std::nullopt},
      {request("GET /x HTTP/1.1", headers64), std::nullopt},
      {request("GET /x HTTP/1.1", headers64 + "X-65: v\r\n"), refused::kTooManyHeaders},
      {request("GET /x HTTP/1.1", host + "Bad Name: v\r\n"), refused::kNotARequest},
      {request("GET /x HTTP/1.1", host + "NoColon\r\n"), refused::kNotARequest},
      {request("GET /x HTTP/1.1", host + "X: a\nb\r\n"), refused::kNotARequest},
      {request("GET /x HTTP/1.1", host + "X: \x01\r\n"), refused::kNotARequest},
      {request("GET /x HTTP/1.1", host + "X: \xff\r\n"), refused::kNotARequest},
      {request("GET /x HTTP/1.1", host + "X: caf\xc3\xa9\r\n"), std::nullopt},
      {request("GET /x HTTP/1.1", host + "X: a\x7f\r\n"), refused::kNotARequest},
      {request("GET /x HTTP/1.1", host + "X: \xc0\xaf\r\n"), refused::kNotARequest},
      {request("GET /x HTTP/1.1", host + "X: \xed\xa0\x80\r\n"), refused::kNotARequest},
      {request("GET /x HTTP/1.1", host + "X: caf\xc3\xa9\x01\r\n"), refused::kNotARequest},
      {request("GET /x HTTP/1.1", host + "Origin: http://localhost:8577\r\n"), refused::kBrowser},
      {request("GET /x HTTP/1.1", host + "Sec-Fetch-Site: same-site\r\n"), refused::kBrowser},
      {request("GET /x HTTP/1.1", host + "Sec-Fetch-Site: none\r\n"), std::nullopt},
      {request("PUT /x HTTP/1.1", host + "Content-Length: 2147483648\r\n"), std::nullopt},
      {request("PUT /x HTTP/1.1", host + "Content-Length: 2147483649\r\n"), refused::kTooLarge},
      {request("PUT /x HTTP/1.1", host + "Content-Length: 12a\r\n"), refused::kLength},
      {request("PUT /x HTTP/1.1", host + "Content-Length: 99999999999999999999\r\n"), refused::kLength},
      {request("PUT /x HTTP/1.1", host + "Content-Length: 18446744073709551616\r\n"), refused::kLength},
      {request("PUT /x HTTP/1.1", host + "Content-Length: 9999999999999999999\r\n"), refused::kTooLarge},
      {request("PUT /x HTTP/1.1", host + "Content-Length: 1\r\nContent-Length: 1\r\n"), refused::kLength},
      {request("PUT /x HTTP/1.1", host + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n"), refused::kLength},
      {request("PUT /x HTTP/1.1", host + "Transfer-Encoding: Chunked\r\n"), std::nullopt},
      {request("PUT /x HTTP/1.0", host + "Transfer-Encoding: chunked\r\n"), refused::kLength},
      {request("PUT /x HTTP/1.1", host + "Transfer-Encoding: gzip\r\n"), refused::kLength},
      {request("PUT /x HTTP/1.1", host + "Expect: 100-Continue\r\n"), std::nullopt},
      {request("PUT /x HTTP/1.1", host + "Expect: something\r\n"), refused::kExpect},
      {request("GET " + long_target + " HTTP/1.1"), std::nullopt},
      {request("GET " + long_target + "b HTTP/1.1"), refused::kTargetTooLong},
      {request("GET /a/../b HTTP/1.1"), refused::kCannotAsk},
      {request("GET /a/./b HTTP/1.1"), refused::kCannotAsk},
      {request("GET /a//b HTTP/1.1"), refused::kCannotAsk},
      {request("GET //a HTTP/1.1"), refused::kCannotAsk},
      {request("GET /a%20b HTTP/1.1"), refused::kCannotAsk},
      {request("GET /%2e%2e/b HTTP/1.1"), refused::kCannotAsk},
      {request("GET /" + std::string(513, 'a') + " HTTP/1.1"), refused::kCannotAsk},
      {request("GET x HTTP/1.1"), refused::kNotARequest},
      {"GET /x HTTP/1.1\r\nHost: localhost:8577\r\n", refused::kNotARequest},
  };
  for (const Case& c : cases) {
    auto head = parse(c.text);
    if (c.refused) {
      // Must be an ASSERT: the next line reads the error, which exists only if parsing failed. The
      // text is cut because some rows run to over 2000 bytes.
      ASSERT_FALSE(head) << c.text.substr(0, 200);
      EXPECT_EQ(head.error(), *c.refused) << c.text.substr(0, 200);
    } else {
      EXPECT_TRUE(head) << c.text.substr(0, 200) << ": " << (head ? "" : head.error().message);
    }
  }
}

TEST(HttpHead, SplitsPathAndQueryAsSent) {
  // The empty piece between the two ampersands is dropped, while "b" and "c=" both become a name
  // with an empty value.
  auto head = parse(request("GET /api/v1/x/?a=1&&b&c= HTTP/1.1"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->path, (std::vector<std::string>{"api", "v1", "x"}));
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(head->query, (Pairs{{"a", "1"}, {"b", ""}, {"c", ""}}));
  auto root = parse(request("GET / HTTP/1.1"));
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->path.empty());
}

TEST(HttpHead, ReadsLengthKeepAliveAndExpect) {
  // The lower-case "host" shows that header names match in any case.
  auto head = parse(request("PUT /x HTTP/1.1", "host: localhost:8577\r\nContent-Length: 5\r\nExpect: 100-continue\r\n"));
  ASSERT_TRUE(head);
  EXPECT_EQ(head->length, 5u);
  EXPECT_TRUE(head->keep_alive);
  EXPECT_TRUE(head->expect_continue);
  // The same Expect header has no effect under HTTP/1.0, where the connection is also not kept
  // alive by default.
  auto old = parse(request("PUT /x HTTP/1.0", "Host: localhost:8577\r\nExpect: 100-continue\r\n"));
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->keep_alive);
  EXPECT_FALSE(old->expect_continue);
  // With both words in one list, close wins, whatever its case.
  auto closing = parse(request("GET /x HTTP/1.1", "Host: localhost:8577\r\nConnection: Keep-Alive, CLOSE\r\n"));
  ASSERT_TRUE(closing);
  EXPECT_FALSE(closing->keep_alive);
  auto lists = parse(request("GET /x HTTP/1.1", "Host: localhost:8577\r\nAccept: text/html;q=1 , application/x-ue-cb\r\n"));
  ASSERT_TRUE(lists);
  EXPECT_TRUE(lists->lists("accept", "APPLICATION/X-UE-CB"));
  EXPECT_FALSE(lists->lists("accept", "*/*"));
  EXPECT_EQ(lists->header("accept"), "text/html;q=1 , application/x-ue-cb");
}

// One "/" at the end of a path names nothing; any other empty segment,
// the end included, is refused. The request line has exactly three words.
TEST(HttpHead, PathEndsAndRequestLineWords) {
  struct Case {
    std::string first;
    std::optional<std::vector<std::string>> path;  // nothing: refused
  };
  // The query is cut off before the path is split, so the slash in "/a/b/?q" still counts as the
  // last one. A trailing space after the version is refused too, as it starts a fourth, empty
  // word.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1", std::vector<std::string>{}},
      {"GET /a/ HTTP/1.1", std::vector<std::string>{"a"}},
      {"GET /a/b/?q HTTP/1.1", std::vector<std::string>{"a", "b"}},
      {"GET // HTTP/1.1", std::nullopt},
      {"GET /a// HTTP/1.1", std::nullopt},
      {"GET /a/./ HTTP/1.1", std::nullopt},
      {"GET /a HTTP/1.1 more", std::nullopt},
      {"GET  /a HTTP/1.1", std::nullopt},
      {"GET /a", std::nullopt},
      {"GET /a HTTP/1.1 ", std::nullopt},
  };
  for (const Case& c : cases) {
    auto head = parse(request(c.first));
    // Stops the test on a mismatch, so that neither branch below reads a path or an error that is
    // not there.
    ASSERT_EQ(head.has_value(), c.path.has_value()) << c.first;
    if (head) {
      EXPECT_EQ(head->path, *c.path) << c.first;
    } else {
      // Only the status is compared, because the rows break different rules: "//" is a path that
      // cannot be asked for, two spaces make it no request.
      EXPECT_EQ(head.error().status, 400) << c.first;
    }
  }
}

TEST(HttpHead, AHostWithoutPortPassesOnlyOnPortEighty) {
  EXPECT_TRUE(host_is_local("localhost", 80));
  EXPECT_TRUE(host_is_local("[::1]", 80));
  // 99999 % 65536 is 34463, the port a parser would arrive at if it let the number wrap in 16
  // bits. Passing exactly that port shows the overflow is refused instead of matched.
  EXPECT_FALSE(host_is_local("localhost:99999", 99999 % 65536));
}

}  // namespace
}  // namespace tarnel::ddc::http
