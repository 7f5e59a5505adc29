// One request and its answer through both carriers, end to end against the
// loopback server: plain HTTP to this computer, and HTTPS through the real
// curl program.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <thread>

#include "platform/tcp.h"
#include "tolva_client/game_fixture.h"
#include "tolva_client/send.h"

namespace tarnel::tolva_client::testing {
namespace {

using tarnel::testing::tolva_server::Delivery;
using namespace std::chrono_literals;

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// The parameter picks the carrier by way of the server: false gives the Plain suite and true the
// Curl suite. Tests that concern one carrier alone are written as plain TESTs further down.
class Carriers : public ::testing::TestWithParam<bool> {
 protected:
  Carriers() : game(GetParam()) {}
  GameServer game;
};

INSTANTIATE_TEST_SUITE_P(Plain, Carriers, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Curl, Carriers, ::testing::Values(true));

TEST_P(Carriers, AsksWithTheKeyAndReadsTheAnswer) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  Tolva client = game.tolva();
  // The double quotes inside the header value must reach the server unchanged, whichever way a
  // carrier passes its headers on.
  auto reply = request_at(client, "GET", "/state", {{"X-Probe", "one \"two\""}}, std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  // The name is asked for in capitals to show that looking up a header ignores case, as HTTP
  // requires.
  EXPECT_EQ(reply->header("CONTENT-TYPE"), "application/json");
  EXPECT_TRUE(body_json(*reply).get("epoch") != nullptr);
  auto seen = game.server->seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer " + game.key);
  EXPECT_EQ(seen[0].header("x-probe"), "one \"two\"");
  EXPECT_EQ(seen[0].target, "/v1/projects/team/game/state");
}

TEST_P(Carriers, SendsNoAuthorizationWithoutAKeyAndGivesRefusalsAsReplies) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  // An empty key must leave the header out altogether, not send "Bearer " with nothing after it.
  Tolva client = game.tolva("");
  auto reply = request_at(client, "GET", "/state", {}, std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 401);
  EXPECT_FALSE(game.server->seen().at(0).header("authorization").has_value());
  // A refusal becomes an error only here: request_at hands back the 401 as an ordinary reply, and
  // check_status turns it into an error with the server's code and message.
  auto refused = check_status(*reply);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "unauthorized");
  EXPECT_EQ(refused.error().to_string(), "The server said no: Sign in first.");
}

TEST_P(Carriers, SendsBodiesWholeAndReadsBinaryAnswers) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  Tolva client = game.tolva();
  Bytes record(5000);
  // Since 7 is odd, i * 7 cut to one byte runs through all 256 values before it repeats. The
  // record therefore holds zero bytes, carriage returns and line feeds, which a carrier that
  // treated it as text would spoil.
  for (std::size_t i = 0; i < record.size(); ++i) record[i] = static_cast<std::uint8_t>(i * 7);
  cas::Hash32 key;
  key.bytes[0] = 9;
  ASSERT_TRUE(client.keep_cached(true, key, record).has_value());
  auto found = client.cached(true, {key});
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->at(key), record);
}

TEST_P(Carriers, HeadAndNoContentAnswersHaveEmptyBodies) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  Tolva client = game.tolva();
  // An answer to HEAD may announce a length but never brings the body, so a carrier that waited
  // for those bytes would hang or call the answer cut short.
  auto head = request_at(client, "HEAD", "/state", {}, std::nullopt);
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
}

TEST_P(Carriers, KeepsWhatCameOfABodyCutShortWhenAsked) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  Tolva client = game.tolva();
  // The two modes reveal a cut differently: with a length, fewer bytes come than were announced;
  // with chunks, the closing chunk of size zero is missing.
  for (auto mode : {Delivery::Mode::Length, Delivery::Mode::Chunked}) {
    Fault cut;
    cut.path_contains = "/state";
    cut.delivery.mode = mode;
    cut.delivery.cut_after = 10;
    // One fault serves both requests of this pass, the one that keeps what came and the one that
    // does not.
    cut.times = 2;
    game.server->fail_next(cut);
    SendOptions keep;
    keep.keep_partial = true;
    auto kept = request_at(client, "GET", "/state", {}, std::nullopt, keep);
    ASSERT_TRUE(kept.has_value()) << kept.error();
    EXPECT_EQ(kept->status, 200);
    EXPECT_TRUE(kept->cut_short.has_value());
    EXPECT_EQ(text_of(kept->body), "{\"main_com");
    auto failed = request_at(client, "GET", "/state", {}, std::nullopt);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().kind, TolvaErrorKind::Unreachable) << failed.error();
  }
}

// curl writes its output file through a buffer of a few KiB, so the body
// must be larger than that for a part to show before the end.
TEST_P(Carriers, HandsTheBodyOverWhileItDrips) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  Tolva client = game.tolva();
  std::vector<cas::Hash32> keys(4);
  // Four records of 16000 bytes make 64000 bytes of content. Sent as they are, they need at least
  // four pieces of 16384, with pauses between them in which a part can be seen.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    keys[i].bytes[0] = static_cast<std::uint8_t>(i + 1);
    ASSERT_TRUE(client.keep_cached(false, keys[i], Bytes(16000, static_cast<std::uint8_t>(i))));
  }
  Fault drip;
  drip.path_contains = "/find";
  drip.delivery.drip_piece = 16384;
  drip.delivery.drip_pause = std::chrono::milliseconds(150);
  game.server->fail_next(drip);
  std::vector<Bytes> prefixes;
  SendOptions watch;
  // Each call gets the whole body so far, not just the new bytes. It is copied because the span is
  // only a view of the carrier's data.
  watch.on_part = [&](std::span<const std::uint8_t> so_far) { prefixes.emplace_back(so_far.begin(), so_far.end()); };
  Bytes body;
  // The request body is simply the keys' raw bytes, one after another with nothing between them.
  for (const auto& key : keys) body.insert(body.end(), key.bytes.begin(), key.bytes.end());
  auto reply = request_at(client, "POST", "/cache/ddc/find", {}, body, watch);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // A single call could have come at the very end with everything. Two calls, the first shorter
  // than the full body, prove that parts were handed over on the way.
  ASSERT_GE(prefixes.size(), 2u);
  EXPECT_LT(prefixes.front().size(), reply->body.size());
  for (const Bytes& prefix : prefixes) {
    // This has to be an ASSERT: std::equal with three iterators does not know where the reply's
    // body ends and would read past it if a prefix were longer.
    ASSERT_LE(prefix.size(), reply->body.size());
    EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), reply->body.begin())) << "each call holds the body so far";
  }
}

// An answer that announces no length and never ends is stopped at the cap,
// long before the server would stop by itself.
TEST_P(Carriers, StopsAnAnswerWithoutEndAtItsCap) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  struct Case {
    const char* what;
    Delivery::Mode mode;
    bool in_head;
    const char* phrase;
  };
  const Case cases[] = {
      {"a body to the end of the stream", Delivery::Mode::ToEnd, false, "it is too long"},
      {"a chunked body", Delivery::Mode::Chunked, false, "it is too long"},
      {"header lines", Delivery::Mode::Length, true, "its headers are too long"},
  };
  // This is 4 GiB. The check at the end of the loop allows an eighth of it, 512 MiB.
  const std::uint64_t without_end = 4ull << 30;
  // Reading up to the cap may take a while on a busy machine: only the cap
  // may stop these.
  Tolva patient(game.address(), game.key, 600s);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fault endless;
    endless.path_contains = "/state";
    endless.delivery.mode = c.mode;
    endless.delivery.filler = without_end;
    endless.delivery.filler_in_head = c.in_head;
    // The counter is shared and atomic, so the test can read it while the server may still be
    // adding to it.
    endless.delivery.filled = std::make_shared<std::atomic<std::uint64_t>>(0);
    game.server->fail_next(endless);
    auto reply = request_at(patient, "GET", "/state", {}, std::nullopt);
    ASSERT_FALSE(reply.has_value()) << "read " << reply->body.size() << " bytes";
    // The exact phrase matters, since it tells the cap on the body from the cap on the headers. A
    // time limit or a broken connection would give another error.
    EXPECT_EQ(reply.error(), TolvaError::nonsense(c.phrase));
    // The bound is loose because the server can hand bytes to the socket buffers that the client
    // never reads, so its count may run beyond the client's cap.
    EXPECT_LT(endless.delivery.filled->load(), without_end / 8) << "the client stopped it";
  }
}

// One answer is one answer whichever carrier brings it: a body both read
// alike, or the same refusal, never worth another try.
TEST_P(Carriers, ReadAnswersWithOddLengthsAlike) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  struct Case {
    std::string answer;
    std::string refusal;  // the phrase of the refusal; none: the body is "hello"
  };
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string not_a_number = "its length is not a number";
  // Lengths that disagree are refused in either order, while repeats that agree, as in "5, 5",
  // count as one. Chunked coding wins over Content-Length: with a length of 2 the body is still
  // all of "hello". The answer of kMaxBody + 1 is refused on its announced length alone, since
  // only five bytes follow. In the chunk of size 2 that holds "abc", the "c" stands where the line
  // end should be.
  const Case cases[] = {
      {ok + "Content-Length: 5\r\nContent-Length: 3\r\n\r\nhello", not_a_number},
      {ok + "Content-Length: 3\r\nContent-Length: 5\r\n\r\nhello", not_a_number},
      {ok + "Content-Length: 3, 5\r\n\r\nhello", not_a_number},
      {ok + "Content-Length: 0x10\r\n\r\n0123456789abcdef", not_a_number},
      {ok + "Content-Length: 5x\r\n\r\nhello", not_a_number},
      {ok + "Content-Length: -1\r\n\r\nhello", not_a_number},
      {ok + "Content-Length: " + std::to_string(kMaxBody + 1) + "\r\n\r\nhello", "it is too long"},
      {ok + "Content-Length: 5\r\ncontent-length: 5\r\n\r\nhello", ""},
      {ok + "Content-Length: 5, 5\r\n\r\nhello", ""},
      {ok + "Transfer-Encoding: chunked\r\nContent-Length: 2\r\n\r\n5\r\nhello\r\n0\r\n\r\n", ""},
      {ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       "a piece of it has no length"},
      {ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
       "a piece of it is not as long as it says"},
      {"HTTP/1.1 99 Low\r\nContent-Length: 0\r\n\r\n", "it has no status"},
      {"garbage\r\n\r\n", "it is not HTTP"},
  };
  for (const Case& c : cases) {
    Fault raw;
    raw.path_contains = "/state";
    // These bytes go out as the whole answer, status line included, so each case controls exactly
    // what the carrier has to parse.
    raw.delivery.raw = c.answer;
    game.server->fail_next(raw);
    SCOPED_TRACE(c.answer);
    auto reply = request_at(game.tolva(), "GET", "/state", {}, std::nullopt);
    if (c.refusal.empty()) {
      // Putting the body or the error text into one comparison lets a failure show which of the
      // two came instead of "hello".
      EXPECT_EQ(reply.has_value() ? text_of(reply->body) : reply.error().to_string(), "hello");
    } else if (reply.has_value()) {
      ADD_FAILURE() << "read as " << text_of(reply->body);
    } else {
      EXPECT_EQ(reply.error(), TolvaError::nonsense(c.refusal));
      // The same malformed answer would likely come again, so it must not be retried, unlike the
      // Unreachable error of a server that is down.
      EXPECT_FALSE(is_retryable_status(reply.error()));
    }
  }
}

TEST_P(Carriers, AnUnreachableServerIsUnreachable) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  // The address must be copied before the server that gives it is destroyed.
  std::string base = game.server->base();
  game.server.reset();  // nothing listens on that port now
  Tolva client(*Address::parse(base + "/team/game"), "k", kTestTimeLimit);
  auto reply = request_at(client, "GET", "/state", {}, std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, TolvaErrorKind::Unreachable);
  EXPECT_TRUE(is_retryable_status(reply.error()));
}

// What callers pass through into the request's head (a key, a team's name,
// a header) may not end its line there and write lines of its own.
TEST_P(Carriers, RefusesLineBreaksAndSpacesInTheRequestHead) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  std::vector<TolvaResult<Reply>> refused;
  // The four cases put the bad character in different places: a line break in the key, one in the
  // target, spaces in the target, and a lone line feed in a header's value.
  refused.push_back(request_at(game.tolva(game.key + "\r\nX-Admin: yes"), "GET", "/state", {}, std::nullopt));
  refused.push_back(send_request(game.account(), "GET", "/v1/orgs/team\r\nX-Admin: yes", {}, std::nullopt));
  // A space ends the target in a request line, so this one would read as "GET /v1/orgs/team
  // HTTP/1.0" with the real version left over behind it.
  refused.push_back(send_request(game.account(), "GET", "/v1/orgs/team HTTP/1.0", {}, std::nullopt));
  refused.push_back(request_at(game.tolva(), "GET", "/state", {{"X-Probe", "a\nb"}}, std::nullopt));
  for (const auto& reply : refused) {
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, TolvaErrorKind::Io) << reply.error();
  }
  // A team's name reaches the target through the account's own method, so the check has to hold on
  // that path too.
  auto team = game.account().team("team\nX-Admin: yes");
  ASSERT_FALSE(team);
  EXPECT_EQ(team.error().kind, TolvaErrorKind::Io);
  // A refusal alone would not be enough: it must come before any byte goes out, or the server
  // would already have seen the request.
  EXPECT_TRUE(game.server->seen().empty()) << "nothing was sent";
}

TEST(PlainCarrier, NeverSendsAKeyUnencryptedToAnotherComputer) {
  Tolva client(*Address::parse("http://example.com:8080/team/game"), "secret", kTestTimeLimit);
  auto reply = request_at(client, "GET", "/state", {}, std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, TolvaErrorKind::PlainHttp);
  // The error names the host and port alone, without scheme or path.
  EXPECT_EQ(reply.error().text, "example.com:8080");
}

// The expected text is taken from the same standard error code instead of being written out,
// because its wording differs between platforms.
TolvaError timed_out() {
  return TolvaError::unreachable(std::make_error_code(std::errc::timed_out).message());
}

// A server that sends a little now and then never lets one read time out:
// the time limit holds for the whole request, wherever the answer drags.
TEST(PlainCarrier, HoldsTheWholeAnswerToTheTimeLimit) {
  GameServer game;
  TARNEL_REQUIRE_SERVER(game);
  Tolva hurried(game.address(), game.key, 500ms);
  const std::string bulk(6000, 'x');
  // Each trailer line is 9 + 20 + 2 = 31 bytes long, so the loop stops after 194 lines, at 6014
  // bytes. That makes this part drag about as long as the other two.
  std::string trailers;
  while (trailers.size() < bulk.size()) trailers += "Trailer: " + std::string(20, 't') + "\r\n";
  struct Case {
    const char* dragging;
    std::string answer;
  };
  const Case cases[] = {
      {"head", "HTTP/1.1 200 OK\r\nX-Bulk: " + bulk + "\r\nContent-Length: 2\r\n\r\nok"},
      {"body", "HTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n" + bulk},
      {"trailer lines",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n" + trailers + "\r\n"},
  };
  for (bool keep_partial : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.dragging) + (keep_partial ? ", keeping what came" : ""));
      Fault drip;
      drip.path_contains = "/state";
      drip.delivery.raw = c.answer;
      // 6000 bytes in pieces of 64 make 94 pieces, and at 30 ms each they take about 2.8 s against
      // a limit of 500 ms.
      drip.delivery.drip_piece = 64;  // each piece well within the limit, all of them far beyond it
      drip.delivery.drip_pause = 30ms;
      game.server->fail_next(drip);
      SendOptions options;
      options.keep_partial = keep_partial;
      auto reply = request_at(hurried, "GET", "/state", {}, std::nullopt, options);
      // Only a body that was under way can be kept. While the head drags there is no complete
      // reply to give, and an answer stuck in its trailer lines still fails, although its two
      // bytes of body have come.
      if (keep_partial && std::string_view(c.dragging) == "body") {
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_EQ(reply->cut_short, timed_out().text);
        // How much arrives within the limit depends on timing, so the test asks only that it is a
        // true beginning of the body.
        EXPECT_TRUE(std::string_view(bulk).starts_with(text_of(reply->body)));
        continue;
      }
      ASSERT_FALSE(reply.has_value()) << "read whole: " << text_of(reply->body).substr(0, 20);
      EXPECT_EQ(reply.error(), timed_out());
    }
  }
}

// The same for a request body that the server takes in a little at a time.
TEST(PlainCarrier, HoldsASlowlyTakenRequestToTheTimeLimit) {
  // Port 0 lets the system pick a free one, which is read back below to build the address.
  auto listener = platform::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  std::atomic<bool> done{false};
  std::thread server([&] {
    auto peer = listener->accept();
    if (!peer) return;
    // It answers early, as a server may, and goes on taking the body in.
    Bytes piece(65536);
    // At most 64 KiB are taken every 50 ms, so the 8 MiB body needs at least 128 reads, or more
    // than 6 s, while the client has 500 ms.
    for (std::size_t taken = 0; !done.load();) {
      auto got = peer->read(piece);
      // A client that gives up closes its connection, which ends this loop even before done is
      // set.
      if (!got || *got == 0) return;
      // The condition holds for just the one read that carries the total across 1 MiB, so the
      // answer is written once.
      if (taken < (1u << 20) && taken + *got >= (1u << 20)) {
        (void)peer->write_all("HTTP/1.1 204 No Content\r\n\r\n");
      }
      taken += *got;
      std::this_thread::sleep_for(50ms);
    }
  });
  std::string base = "http://127.0.0.1:" + std::to_string(listener->port());
  Tolva hurried(*Address::parse(base + "/team/game"), "k", 500ms);
  Bytes body(8u << 20, 'b');
  auto reply = request_at(hurried, "PUT", "/slow", {}, body);
  // The thread is stopped and joined before the first ASSERT, because a failing ASSERT returns at
  // once and destroying a thread that is still joinable ends the whole program.
  done.store(true);
  server.join();
  ASSERT_FALSE(reply.has_value()) << "sent whole";
  EXPECT_EQ(reply.error(), timed_out());
}

TEST(PlainCarrier, SpeaksToAnyLoopbackAddress) {
  GameServer game(false, "127.0.0.5");
  TARNEL_REQUIRE_SERVER(game);
  Tolva client(*Address::parse("http://127.0.0.5:" + std::to_string(game.server->port()) + "/team/game"),
               game.key, kTestTimeLimit);
  auto reply = request_at(client, "GET", "/state", {}, std::nullopt);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(reply->status, 200);
  // The Host header has to repeat the address as it was given, with the port, since that is not
  // the default one.
  EXPECT_EQ(game.server->seen().at(0).header("host"), "127.0.0.5:" + std::to_string(game.server->port()));
}

TEST(CurlCarrier, WithoutCurlSaysSo) {
  GameServer game;
  // The search path is narrowed to one scratch folder where no curl is to be found. The https
  // address below is what makes the client look for it.
  game.env.set("PATH", (game.scratch / "empty").string());
  Tolva client(*Address::parse("https://localhost:1/team/game"), "k", kTestTimeLimit);
  auto reply = request_at(client, "GET", "/state", {}, std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, TolvaErrorKind::CurlMissing);
}

// A ~/.curlrc that turns off certificate checks and follows redirects must
// not reach the carrier: curl runs with -q.
TEST(CurlCarrier, IgnoresTheUsersCurlrc) {
  TARNEL_REQUIRE_TOOL("curl");
  GameServer game(true);
  TARNEL_REQUIRE_SERVER(game);
  // Each option would leave a mark if curl read the file: insecure would let the request succeed,
  // and trace-ascii would write the trace file looked for at the end.
  game.scratch.write("user/.curlrc", "insecure\nlocation\ntrace-ascii = " +
                                         (game.scratch / "trace").string() + "\n");
  game.env.set("HOME", (game.scratch / "user").string());
  // With this bundle curl has no authority that vouches for the server's certificate, so only the
  // insecure option could make the request succeed.
  game.env.set("CURL_CA_BUNDLE", (game.scratch / "nothing.pem").string());
  auto reply = request_at(game.tolva(), "GET", "/state", {}, std::nullopt);
  ASSERT_FALSE(reply.has_value()) << "a certificate nobody trusts was accepted";
  EXPECT_EQ(reply.error().kind, TolvaErrorKind::Unreachable);
  EXPECT_FALSE(std::filesystem::exists(game.scratch / "trace"));
}

TEST(CurlCarrier, RefusesACertificateForAnotherName) {
  TARNEL_REQUIRE_TOOL("curl");
  GameServer game(true);
  TARNEL_REQUIRE_SERVER(game);
  // The certificate names localhost and 127.0.0.1 only.
  Tolva client(*Address::parse("https://127.0.0.2:" + std::to_string(game.server->port()) + "/team/game"),
               game.key, kTestTimeLimit);
  auto reply = request_at(client, "GET", "/state", {}, std::nullopt);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().kind, TolvaErrorKind::Unreachable);
}

// The request and answer files hold tokens: a private folder, owner-only
// files, gone afterwards.
TEST(CurlCarrier, KeepsRequestFilesPrivateAndRemovesThem) {
  TARNEL_REQUIRE_TOOL("curl");
  GameServer game(true);
  TARNEL_REQUIRE_SERVER(game);
  // The slow answer keeps the request running long enough for on_part to be called while its files
  // still exist.
  Fault drip;
  drip.path_contains = "/state";
  drip.delivery.drip_piece = 64;
  drip.delivery.drip_pause = std::chrono::milliseconds(150);
  game.server->fail_next(drip);
  std::vector<std::string> modes;
  SendOptions watch;
  watch.on_part = [&](std::span<const std::uint8_t>) {
    // One look is enough. Later calls would add the same entries again and break the exact
    // comparison below.
    if (!modes.empty()) return;
    for (const auto& entry : std::filesystem::directory_iterator(game.scratch.path())) {
      if (!entry.path().filename().string().starts_with("tarnel-tolva-")) continue;
      struct stat info {};
      ::stat(entry.path().c_str(), &info);
      // The mask keeps only the permission bits, and to_string writes them in decimal: 448 is
      // octal 0700 and 384 is octal 0600.
      modes.push_back("dir " + std::to_string(info.st_mode & 0777));
      for (const auto& file : std::filesystem::directory_iterator(entry.path())) {
        ::stat(file.path().c_str(), &info);
        modes.push_back(file.path().filename().string() + " " + std::to_string(info.st_mode & 0777));
      }
    }
  };
  std::string body = "{}";
  auto reply = request_at(game.tolva(), "POST", "/state", {}, as_bytes(body), watch);
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // Folders are listed in no fixed order, so the entries are sorted before they are compared.
  std::sort(modes.begin(), modes.end());
  // The exact list also proves that the callback ran and found the folder. Without that, the
  // search below could pass simply because no such folder was ever made there.
  EXPECT_EQ(modes, (std::vector<std::string>{"body 384", "dir 448", "head 384", "sent 384"}));
  for (const auto& entry : std::filesystem::directory_iterator(game.scratch.path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("tarnel-tolva-")) << entry.path();
  }
}

}  // namespace
}  // namespace tarnel::tolva_client::testing
