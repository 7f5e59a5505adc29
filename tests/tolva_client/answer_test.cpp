// Reading answer heads and bodies: the plain-HTTP reader over bytes in
// memory given out in small pieces, the head parser, and curl's config.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>

#include "support/sample_data.h"
#include "tolva_client/answer.h"
#include "tolva_client/client.h"
#include "tolva_client/send.h"

namespace tarnel::tolva_client {
namespace {

// Canned answers go into the reader and the head parser, and the statuses, headers, bodies and
// errors that come out are compared with fixed expectations. Small answers pass through one helper
// that puts the text behind a source and an incoming buffer before reading the body. At 7 bytes a
// piece even the status line is split, the first piece being "HTTP/1.", so parsing has to join
// pieces. The curl tests compare strings: the config text made for a request, and the head picked
// out of a dump.
TolvaResult<Reply> read(std::string_view bytes, const SendOptions& options = {}, bool is_head = false) {
  MemorySource source(as_bytes(bytes), 7);
  Incoming<Source> in(source);
  return read_answer_body(in, is_head, options);
}

// A failed read becomes its error text in angle brackets, so one string comparison covers both
// outcomes and a mismatch shows the reason instead of reading a missing reply.
std::string body_of(const TolvaResult<Reply>& reply) {
  return reply ? std::string(reply->body.begin(), reply->body.end()) : "<" + reply.error().to_string() + ">";
}

TEST(ParseHead, ReadsStatusAndHeaders) {
  // One head holds several lenient cases: a status with no reason phrase, a value that itself has
  // a colon (only the first one splits), a line without a colon, which is dropped, and blanks
  // around a name and a value, which are trimmed.
  auto reply = parse_head(std::string_view("HTTP/1.1 200\r\nA: b:c\r\nno colon\r\n X-Y :  z \r\n\r\n"));
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, 200);
  using H = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(reply->headers, (H{{"A", "b:c"}, {"X-Y", "z"}}));
  // Lookup ignores case, although the stored name keeps the spelling it came with.
  EXPECT_EQ(reply->header("x-y"), "z");
}

TEST(ParseHead, RefusesWhatIsNotAnAnswerHead) {
  struct Case {
    std::string head;
    const char* phrase;
  };
  // 99 and 1000 lie just outside the three-digit statuses. The last case has a good status line,
  // so its refusal comes from the header bytes alone: 0xff never occurs in UTF-8.
  const Case cases[] = {
      {"HTTP/1.1 99 Low\r\n\r\n", "it has no status"},
      {"HTTP/1.1 1000 High\r\n\r\n", "it has no status"},
      {"HTTP/1.1 2x0 OK\r\n\r\n", "it has no status"},
      {"HTTP/1.1\r\n\r\n", "it has no status"},
      {"SPDY/3 200 OK\r\n\r\n", "it is not HTTP"},
      {"garbage\r\n\r\n", "it is not HTTP"},
      {"HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n", "its headers are not text"},
  };
  for (const Case& c : cases) {
    auto reply = parse_head(std::string_view(c.head));
    ASSERT_FALSE(reply) << c.head;
    EXPECT_EQ(reply.error(), TolvaError::nonsense(c.phrase)) << c.head;
  }
  // A leading plus sign is let through in the status, as it is in Content-Length further down.
  EXPECT_EQ(parse_head(std::string_view("HTTP/1.1 +204\r\n\r\n"))->status, 204);
}

TEST(Refusal, ReadsCodeMessageAndBody) {
  Reply reply;
  reply.status = 409;
  std::string body = R"({"error":"lock_conflict","message":"Held...","conflicts":[]})";
  reply.body.assign(body.begin(), body.end());
  TolvaError error = refusal_of(reply);
  EXPECT_EQ(error.code, "lock_conflict");
  // The dots that end the server's message are cut off, because to_string adds its own full stop:
  // "Held..." becomes "Held" and is shown as "Held."
  EXPECT_EQ(error.message, "Held");
  EXPECT_EQ(error.to_string(), "The server said no: Held.");
  // The parsed body stays with the error, so a caller can still reach fields beyond the code and
  // message.
  EXPECT_TRUE(error.body.get("conflicts"));

  Reply busy;
  busy.status = 502;
  // A body that is not JSON, such as a proxy's HTML page, is no failure of its own: the error's
  // body is null and its text falls back to the status.
  busy.body = {'<', 'h', '>'};
  TolvaError plain_error = refusal_of(busy);
  EXPECT_EQ(plain_error.to_string(), "The server said no (HTTP 502).");
  EXPECT_TRUE(plain_error.body.is_null());
  EXPECT_TRUE(is_retryable_status(plain_error));
  // Being a 5xx is not enough for a retry: 502 qualifies and 501 does not, while 429 does although
  // it is a 4xx.
  busy.status = 501;
  EXPECT_FALSE(is_retryable_status(refusal_of(busy)));
  busy.status = 429;
  EXPECT_TRUE(is_retryable_status(refusal_of(busy)));
}

TEST(ReadAnswer, ReadsBodiesByLengthChunksAndToTheEnd) {
  struct Case {
    std::string answer;
    std::string body;
  };
  // A counted body stops at its length and leaves "-extra" alone. In the chunked case 1a is
  // hexadecimal for 26, the alphabet, and two more bytes make 28; the text after the semicolon and
  // the trailer are skipped. The 204 and 304 answers announce 9 bytes that never come, so waiting
  // for them would end in an end-of-file error.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello-extra", "hello"},
      {"HTTP/1.1 200 OK\r\nContent-Length: +5\r\n\r\nhello", "hello"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n"
       "1a;name=value\r\nabcdefghijklmnopqrstuvwxyz\r\n2\r\n!!\r\n0\r\nTrailer: x\r\n\r\n",
       "abcdefghijklmnopqrstuvwxyz!!"},
      {"HTTP/1.1 200 OK\r\n\r\nto the end", "to the end"},
      {"HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", ""},
      {"HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(body_of(read(c.answer)), c.body) << c.answer;
  // The answer to a HEAD request has no body whatever its length header says, so the five bytes
  // that follow are not taken as one.
  EXPECT_EQ(body_of(read("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", {}, true)), "");
}

TEST(ReadAnswer, RefusesMalformedBodies) {
  struct Case {
    std::string answer;
    TolvaError error;
  };
  const std::string big = std::to_string(kMaxBody + 1);
  // Each trailer line is short and only their sum passes kMaxHead, so this case fails unless the
  // limit is kept over all trailers together.
  std::string many_trailers;
  while (many_trailers.size() <= kMaxHead) many_trailers += "Trailer: tttttttttttttttt\r\n";
  // The sizes sit at edges. 5000001 in hexadecimal is 83886081, one more than the max-filesize in
  // the curl test below. Eighteen f digits need 72 bits and must be refused, not wrapped to a
  // small number. A piece announced as 2 but holding "abc" is caught because a line end has to
  // follow its second byte. A run of 1100 digits with no line end shows that the size line is
  // bounded too.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", TolvaError::nonsense("its length is not a number")},
      {"HTTP/1.1 200 OK\r\nContent-Length: +\r\n\r\n", TolvaError::nonsense("its length is not a number")},
      {"HTTP/1.1 200 OK\r\nContent-Length: " + big + "\r\n\r\n", TolvaError::nonsense("it is too long")},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", TolvaError::nonsense("a piece of it has no length")},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n", TolvaError::nonsense("a piece of it has no length")},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", TolvaError::nonsense("a piece of it has no length")},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5000001\r\n", TolvaError::nonsense("it is too long")},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffff\r\n",
       TolvaError::nonsense("a piece of it has no length")},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       TolvaError::nonsense("a piece of it is not as long as it says")},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(1100, '1'),
       TolvaError::nonsense("its headers are too long")},
      {"HTTP/1.1 200 OK\r\nX: " + std::string(70000, 'x'), TolvaError::nonsense("its headers are too long")},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n" + many_trailers + "\r\n",
       TolvaError::nonsense("its headers are too long")},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", TolvaError::unreachable("unexpected end of file")},
      {"HTTP/1.1 200 OK\r\n", TolvaError::unreachable("unexpected end of file")},
  };
  for (const Case& c : cases) {
    auto reply = read(c.answer);
    // Some of these answers run to tens of thousands of bytes, so a failure prints just their
    // start.
    ASSERT_FALSE(reply) << c.answer.substr(0, 80);
    EXPECT_EQ(reply.error(), c.error) << c.answer.substr(0, 80);
  }
}

TEST(ReadAnswer, KeepsWhatCameWhenAskedAndTellsEachPart) {
  SendOptions keep;
  keep.keep_partial = true;
  std::vector<std::size_t> seen;
  // The callback gets the whole body so far, not the newest part, so seen collects running totals.
  keep.on_part = [&](std::span<const std::uint8_t> so_far) { seen.push_back(so_far.size()); };
  auto chunked = read("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n9\r\nde", keep);
  ASSERT_TRUE(chunked) << chunked.error();
  EXPECT_EQ(body_of(chunked), "abcde");
  EXPECT_EQ(chunked->cut_short, "unexpected end of file");
  // The second piece announces 9 bytes and brings 2. Those 2 are kept in the body, making "abcde",
  // but the callback hears only of the finished piece, at 3 bytes.
  EXPECT_EQ(seen, (std::vector<std::size_t>{3}));

  seen.clear();
  auto length = read("HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n0123456789abcdef", keep);
  ASSERT_TRUE(length);
  EXPECT_EQ(body_of(length), "0123456789abcdef");
  EXPECT_EQ(length->cut_short, "unexpected end of file");
  EXPECT_FALSE(seen.empty());
  // How many calls a counted body causes is left open; the totals just may not shrink from one
  // call to the next.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // Parts are told only of a 200 answer.
  seen.clear();
  auto refused = read("HTTP/1.1 500 Oops\r\nContent-Length: 4\r\n\r\nnope", keep);
  // A 500 answer that arrives whole is still a successful read. Turning its status into an error
  // is left to refusal_of.
  ASSERT_TRUE(refused);
  EXPECT_TRUE(seen.empty());
}

// Bodies many times the first room the reader makes, so that the body
// grows several times while the stream gives it out in pieces of every size.
TEST(ReadAnswer, ReadsLargeBodiesWholeWhateverPiecesTheyArriveIn) {
  const Bytes body = tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, 700001, 3);
  std::string text(body.begin(), body.end());
  std::string chunked;
  // Piece sizes run 1, 4, 13, 40 and so on. The position moves by the old size before the size
  // grows. substr cuts the last piece at the end of the text, to 301427 bytes, so the length
  // written is the piece's own and not size.
  for (std::size_t at = 0, size = 1; at < text.size(); at += size, size = size * 3 + 1) {
    std::string piece = text.substr(at, size);
    // A 64-bit size takes at most 16 hexadecimal digits. to_chars writes no terminator, so the
    // text is built from the end pointer it returns.
    char digits[17];
    auto end = std::to_chars(digits, digits + sizeof digits, piece.size(), 16).ptr;
    chunked += std::string(digits, end) + "\r\n" + piece + "\r\n";
  }
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string answers[] = {
      ok + "Content-Length: " + std::to_string(text.size()) + "\r\n\r\n" + text + "after",
      ok + "Transfer-Encoding: chunked\r\n\r\n" + chunked + "0\r\n\r\n",
      ok + "\r\n" + text,
  };
  for (const std::string& answer : answers) {
    // The largest piece size is longer than any of these answers, so head and body can arrive
    // together; the smallest splits nearly everything.
    for (std::size_t piece : {std::size_t{7}, std::size_t{65536}, std::size_t{1} << 20}) {
      SCOPED_TRACE(answer.substr(ok.size(), 20) + ", pieces of " + std::to_string(piece));
      MemorySource source(as_bytes(answer), piece);
      Incoming<Source> in(source);
      SendOptions watch;
      std::size_t wrong_prefixes = 0;
      std::size_t told = 0;
      watch.on_part = [&](std::span<const std::uint8_t> so_far) {
        // Each call is checked against the start of the true body, so bytes lost or moved while
        // the buffer grows are noticed at that call and not just in the final result.
        wrong_prefixes += !std::equal(so_far.begin(), so_far.end(), body.begin());
        told = so_far.size();
      };
      auto reply = read_answer_body(in, false, watch);
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_TRUE(reply->body == body);
      EXPECT_EQ(wrong_prefixes, 0u);
      if (answer.find("Content-Length") != std::string::npos) {
        EXPECT_EQ(told, body.size());
      }
    }
  }
}

// A length is a claim until its bytes come: an answer that announces the
// most a body may hold and sends a few bytes costs a few bytes.
TEST(ReadAnswer, GrowsTheBodyWithWhatArrivesNotWithWhatIsAnnounced) {
  // Only five of the announced bytes come, which is an error unless partial bodies are kept.
  SendOptions keep;
  keep.keep_partial = true;
  auto reply = read(
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kMaxBody) + "\r\n\r\nhello", keep);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(body_of(reply), "hello");
  // Capacity is what tells here: the size would be 5 even if room for the whole announced length
  // had been reserved.
  EXPECT_LE(reply->body.capacity(), std::size_t{1} << 20);
}

TEST(CurlConfig, QuotesValuesAndKeepsTheKeyOffTheCommandLine) {
  EXPECT_EQ(curl_quote(""), "\"\"");
  // A raw line break would end the config line early, so it is escaped along with quotes,
  // backslashes, tabs and carriage returns; other control bytes pass unchanged.
  EXPECT_EQ(curl_quote("a\"b\\c\td\ne\rf\x01"), "\"a\\\"b\\\\c\\td\\ne\\rf\x01\"");

  struct Probe : Client {
    Probe(std::string key, std::chrono::milliseconds limit)
        : Client(Address{"https://h:1", "t", "g", std::nullopt}, std::move(key), limit) {}
  };
  Probe keyed("s3cret", std::chrono::seconds(30));
  std::string config = curl_config(keyed, "POST", "/v1/x?y=1", {{"Content-Type", "application/json"}},
                                   CurlSent{"/tmp/f/sent", std::nullopt}, "/tmp/f/head", "/tmp/f/body");
  // The client's 30 seconds become speed-time: with speed-limit 1, curl gives up after 30 seconds
  // below one byte a second, so a slow but moving transfer may go on until max-time. An "Expect:"
  // without a value removes the header curl might add by itself, and the @ makes data-binary read
  // the body from a file.
  EXPECT_EQ(config,
            "url = \"https://h:1/v1/x?y=1\"\n"
            "proto = \"=https\"\n"
            "connect-timeout = \"10\"\n"
            "speed-limit = \"1\"\n"
            "speed-time = \"30\"\n"
            "max-time = \"900\"\n"
            "max-filesize = \"83886080\"\n"
            "header = \"Authorization: Bearer s3cret\"\n"
            "header = \"Expect:\"\n"
            "header = \"Content-Type: application/json\"\n"
            "request = \"POST\"\n"
            "data-binary = \"@/tmp/f/sent\"\n"
            "dump-header = \"/tmp/f/head\"\n"
            "output = \"/tmp/f/body\"\n");
  // A piped body's length is told, or curl would send it in pieces.
  std::string piped = curl_config(keyed, "PUT", "/v1/p", {}, CurlSent{"/tmp/f/sent", 5 << 20},
                                  "/tmp/f/head", "/tmp/f/body");
  // 5 << 20 is 5242880. The empty Transfer-Encoding line takes that header out, so that only the
  // length describes the body.
  EXPECT_NE(piped.find("request = \"PUT\"\n"
                       "header = \"Content-Length: 5242880\"\n"
                       "header = \"Transfer-Encoding:\"\n"
                       "upload-file = \"/tmp/f/sent\"\n"),
            std::string::npos)
      << piped;
  EXPECT_EQ(piped.find("data-binary"), std::string::npos);
  Probe bare("", std::chrono::seconds(0));
  std::string head = curl_config(bare, "HEAD", "/", {}, std::nullopt, "h", "b");
  EXPECT_EQ(head.find("Authorization"), std::string::npos);
  // A limit of zero seconds is raised to 1 in both places, since curl does not read a zero
  // connect-timeout as "at once".
  EXPECT_NE(head.find("connect-timeout = \"1\"\nspeed-limit = \"1\"\nspeed-time = \"1\"\n"), std::string::npos);
  // The line breaks on both sides matter, because "head" also occurs inside dump-header. The
  // option is used in place of a request line, as curl told to send HEAD by name would still wait
  // for a body.
  EXPECT_NE(head.find("\nhead\n"), std::string::npos);
  EXPECT_EQ(head.find("request"), std::string::npos);
}

TEST(CurlConfig, ParsesTheLastOfSeveralDumpedHeads) {
  // curl dumps the head of every answer it meets, interim ones included, so parsing from the start
  // would report status 100 and not 201.
  EXPECT_EQ(last_head("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Made\r\nA: b\r\n\r\n"),
            "HTTP/1.1 201 Made\r\nA: b\r\n\r\n");
  EXPECT_EQ(last_head("HTTP/1.1 200 OK\r\n\r\n"), "HTTP/1.1 200 OK\r\n\r\n");
  auto reply = parse_head(last_head("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Made\r\nA: b\r\n\r\n"));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 201);
}

}  // namespace
}  // namespace tarnel::tolva_client
