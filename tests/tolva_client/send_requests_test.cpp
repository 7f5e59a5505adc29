// Several requests one after another (send_requests): each answer is read
// and judged as its own, also where curl carries them all in one run.

#include <gtest/gtest.h>

#include "support/sample_data.h"
#include "tolva_client/game_fixture.h"
#include "tolva_client/send.h"

namespace tarnel::tolva_client::testing {
namespace {

std::string text_of(const Bytes& bytes) {
  return {bytes.begin(), bytes.end()};
}

// The bool goes straight to GameServer, so each test below runs twice against a server of its own:
// once as Plain with false, once as Curl with true.
class SeveralRequests : public ::testing::TestWithParam<bool> {
 protected:
  SeveralRequests() : game(GetParam()) {}

  // The nullopt means no body at all, which differs from a body of zero bytes. Tests that need
  // another method or other options change the returned request before sending it.
  Request get(std::string suffix) const {
    return Request{"GET", game_path(client, suffix), {}, std::nullopt, {}};
  }

  // Every outcome told, in order, until `stop_after` of them.
  std::vector<TolvaResult<Reply>> send_all(std::span<const Request> requests,
                                           std::size_t stop_after = SIZE_MAX) const {
    std::vector<TolvaResult<Reply>> told;
    // The outcome is stored before the count is compared, so the one that reaches the limit is
    // kept too. With stop_after = 1 the first call stores one outcome, finds 1 < 1 false and asks
    // for no more.
    send_requests(client, requests, [&](TolvaResult<Reply> reply) {
      told.push_back(std::move(reply));
      return told.size() < stop_after;
    });
    return told;
  }

  // Members are built in the order they are declared. The server has to stand above the client,
  // whose initializer already asks it for an address and key.
  GameServer game;
  Tolva client = game.tolva();
};

INSTANTIATE_TEST_SUITE_P(Plain, SeveralRequests, ::testing::Values(false));
INSTANTIATE_TEST_SUITE_P(Curl, SeveralRequests, ::testing::Values(true));

TEST_P(SeveralRequests, AnswersEachAsItsOwnInOrder) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  // This body is present but holds zero bytes, unlike the nullopt that get() gives.
  Request post{"POST", game_path(client, "/packs/check"),
               {{"Content-Type", "application/octet-stream"}}, as_bytes(""), {}};
  Request head = get("/state");
  head.method = "HEAD";
  // The order matters: the HEAD answer has no body, and a GET follows it. A reader that waited for
  // a body after HEAD would take bytes of the last answer for it.
  const Request requests[] = {get("/state"), get("/commits/" + std::string(64, '0')), post, head,
                              get("/state")};
  auto told = send_all(requests);
  ASSERT_EQ(told.size(), 5u);
  // A 404 counts as a reply here, not as an error, so all five must hold a value before they are
  // dereferenced below.
  for (const auto& reply : told) ASSERT_TRUE(reply.has_value()) << reply.error();
  EXPECT_EQ(told[0]->status, 200);
  EXPECT_TRUE(body_json(*told[0]).get("epoch") != nullptr);
  EXPECT_EQ(told[1]->status, 404);
  EXPECT_EQ(told[2]->status, 200);
  EXPECT_TRUE(body_json(*told[2]).get("chunks") != nullptr);
  EXPECT_EQ(told[3]->status, 200);
  EXPECT_TRUE(told[3]->body.empty());
  // The same question asked first and last must give the same bytes, which shows that nothing in
  // between shifted where one answer ends and the next begins.
  EXPECT_EQ(told[4]->body, told[0]->body);

  auto seen = game.server->seen();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].target, "/v1/projects/team/game/packs/check");
  for (const auto& request : seen) {
    EXPECT_EQ(request.header("authorization"), "Bearer " + game.key);
  }
}

// A transfer that breaks off fails alone: the next one still comes whole.
TEST_P(SeveralRequests, ABrokenAnswerFailsOnlyItsOwnRequest) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  for (bool keep_partial : {false, true}) {
    SCOPED_TRACE(keep_partial);
    Fault cut;
    cut.path_contains = "/state";
    // The first request for /state passes and the second is cut. The third then shows that the
    // requests after a broken one still get through.
    cut.skip = 1;
    cut.delivery.cut_after = 10;
    game.server->fail_next(cut);
    Request second = get("/state");
    // This option decides how the same cut is told: as a reply with cut_short set and the bytes
    // that came, or as an Unreachable error.
    second.options.keep_partial = keep_partial;
    const Request requests[] = {get("/state"), second, get("/state")};
    auto told = send_all(requests);
    ASSERT_EQ(told.size(), 3u);
    ASSERT_TRUE(told[0].has_value()) << told[0].error();
    ASSERT_TRUE(told[2].has_value()) << told[2].error();
    EXPECT_EQ(told[2]->body, told[0]->body);
    if (keep_partial) {
      ASSERT_TRUE(told[1].has_value()) << told[1].error();
      EXPECT_TRUE(told[1]->cut_short.has_value());
      // These are exactly the 10 bytes that cut_after lets through.
      EXPECT_EQ(text_of(told[1]->body), "{\"main_com");
    } else {
      ASSERT_FALSE(told[1].has_value());
      EXPECT_EQ(told[1].error().kind, TolvaErrorKind::Unreachable) << told[1].error();
    }
  }
}

TEST_P(SeveralRequests, StopsWhenTheCallerHasHadEnough) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  const Request requests[] = {get("/state"), get("/state"), get("/state")};
  auto told = send_all(requests, 1);
  ASSERT_EQ(told.size(), 1u);
  ASSERT_TRUE(told[0].has_value()) << told[0].error();
  EXPECT_EQ(told[0]->status, 200);
}

// More requests than one run of curl carries go on in the next run.
TEST_P(SeveralRequests, CarriesMoreThanOneRunHolds) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  // Two more than one run holds, so a second run is needed and carries more than a single request.
  std::vector<Request> requests(kRequestsPerRun + 2, get("/state"));
  auto told = send_all(requests);
  ASSERT_EQ(told.size(), requests.size());
  for (const auto& reply : told) {
    ASSERT_TRUE(reply.has_value()) << reply.error();
    EXPECT_EQ(reply->status, 200);
  }
}

// Bodies larger than a pipe holds go to curl through one, each to its own
// request and told by length; smaller ones, and one to a path that ends in
// "/", go as files. The server sees every body whole, at its own target.
TEST_P(SeveralRequests, SendsBodiesOfEverySizeWholeEachToItsOwnRequest) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  struct Case {
    const char* suffix;
    std::size_t size;
  };
  // The sizes lie on both sides of 1 MiB: 1048577 is one byte over it, while 1000 and 0 are far
  // below. The path that ends in "/" gets a large body on purpose, so that its ending and not its
  // size decides how it travels.
  const Case cases[] = {
      {"/uploads/large", (3u << 20) + 5}, {"/uploads/small", 1000},
      {"/uploads/just-over-a-pipe", (1u << 20) + 1}, {"/uploads/", (2u << 20) + 3},
      {"/uploads/empty", 0},
  };
  std::vector<Bytes> bodies;
  std::vector<Request> requests;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each body has its own seed, i + 1, so the bodies differ in content as well as in length and
    // a mix-up between requests would show.
    bodies.push_back(tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random,
                                                   cases[i].size, i + 1));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    requests.push_back(Request{"PUT", game_path(client, cases[i].suffix),
                               {{"Content-Type", "application/octet-stream"}}, bodies[i], {}});
  }
  auto told = send_all(requests);
  ASSERT_EQ(told.size(), std::size(cases));
  for (const auto& reply : told) ASSERT_TRUE(reply.has_value()) << reply.error();
  auto seen = game.server->seen();
  ASSERT_EQ(seen.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].suffix);
    EXPECT_EQ(seen[i].method, "PUT");
    EXPECT_EQ(seen[i].target, game_path(client, cases[i].suffix));
    // The length must be announced exactly, also as "0" for the empty body. Together with the next
    // check this rules out a chunked upload, which is what curl falls back to when it reads a body
    // of unknown length.
    EXPECT_EQ(seen[i].header("content-length"), std::to_string(cases[i].size));
    EXPECT_FALSE(seen[i].header("transfer-encoding").has_value());
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of bytes, as EXPECT_EQ
    // would.
    EXPECT_TRUE(seen[i].body == bodies[i]) << "the body differs";
  }
}

// A run that fails before curl takes a piped body ends all the same.
TEST_P(SeveralRequests, APipedBodyToAnUnreachableServerIsUnreachable) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  // The address is copied out first, because the reset on the next line destroys the server that
  // knows it.
  const std::string base = game.server->base();
  game.server.reset();
  Tolva gone(*Address::parse(base + "/team/game"), "k", kTestTimeLimit);
  // At 3 MiB the body is more than a pipe holds, so a writer whose reader never comes would block
  // for good if nothing ended it.
  const Bytes body = tarnel::testing::sample_bytes(tarnel::testing::SampleKind::Random, 3u << 20);
  const Request requests[] = {
      Request{"PUT", game_path(gone, "/uploads/a"), {}, body, {}},
      Request{"PUT", game_path(gone, "/uploads/b"), {}, body, {}},
  };
  std::vector<TolvaResult<Reply>> told;
  // The helper send_all always uses the fixture's client, so this test calls send_requests itself
  // with the client made above.
  send_requests(gone, requests, [&](TolvaResult<Reply> reply) {
    told.push_back(std::move(reply));
    return true;
  });
  // Both requests get an outcome of their own, even though the same cause fails them both.
  ASSERT_EQ(told.size(), 2u);
  for (const auto& reply : told) {
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error().kind, TolvaErrorKind::Unreachable) << reply.error();
  }
}

TEST_P(SeveralRequests, RefusesALineBreakInAnyOfThem) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  // Only the second target is bad. The first must still be sent and answered, so one refused
  // request does not spoil the others.
  const Request requests[] = {get("/state"), get("/state\r\nX-Evil: 1")};
  auto told = send_all(requests);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(told[0].has_value());
  ASSERT_FALSE(told[1].has_value());
  // The refusal has the kind Io rather than Unreachable, since the fault lies in the request and
  // not in the connection.
  EXPECT_EQ(told[1].error().kind, TolvaErrorKind::Io) << told[1].error();
}

}  // namespace
}  // namespace tarnel::tolva_client::testing
