// Requests sent ahead: the state, and the question of nodes behind it,
// taken by the next such request as its own answer, good or bad, and
// never where another request came in between; over plain HTTP nothing is
// sent ahead.

#include <gtest/gtest.h>

#include "tolva_client/game_fixture.h"
#include "tolva_client/send.h"

namespace tarnel::tolva_client::testing {
namespace {

std::vector<std::string> targets_seen(const TolvaServer& server) {
  std::vector<std::string> targets;
  for (const auto& request : server.seen())
    targets.push_back(request.method + " " + request.target);
  return targets;
}

constexpr std::string_view kState = "GET /v1/projects/team/game/state";
constexpr std::string_view kLock = "POST /v1/projects/team/game/locks";

struct AheadCase {
  const char* name;
  Fault fault;
};

// What a request meets: each answer a fresh request would give its own
// error for.
std::vector<AheadCase> answers(const std::string& path) {
  Fault refused;
  refused.path_contains = path;
  refused.status = 503;
  refused.code = "busy";
  Fault cut;
  cut.path_contains = path;
  cut.delivery.cut_after = 10;
  Fault lies;
  lies.path_contains = path;
  lies.delivery.raw = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 9\r\n\r\n{}";
  Fault not_http;
  not_http.path_contains = path;
  not_http.delivery.raw = "SSH-2.0-nothing\r\n";
  Fault closes;
  closes.path_contains = path;
  closes.delivery.raw = "";
  Fault not_json;
  not_json.path_contains = path;
  not_json.status = 200;
  not_json.body = "[1, 2]";
  Fault two_lengths;
  two_lengths.path_contains = path;
  two_lengths.delivery.raw = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}{}";
  return {{"answered", Fault{}},      {"refused", refused},
          {"cut short", cut},         {"lying about its length", lies},
          {"not HTTP", not_http},     {"closed with no answer", closes},
          {"not an object", not_json}};
}

class StateAhead : public ::testing::Test {
 protected:
  // The state as one client asks for it plainly and another, sent ahead,
  // each meeting `fault` (none when it names no path).
  std::pair<TolvaResult<State>, TolvaResult<State>> fresh_and_ahead(const Fault& fault) {
    if (!fault.path_contains.empty()) game.server->fail_next(fault);
    TolvaResult<State> fresh = game.tolva().state();
    if (!fault.path_contains.empty()) game.server->fail_next(fault);
    const Tolva ahead = game.tolva();
    ahead.send_state_ahead();
    TolvaResult<State> taken = ahead.state();
    return {std::move(fresh), std::move(taken)};
  }

  GameServer game{true};
};

TEST_F(StateAhead, GivesWhatTheRequestItStandsInForWouldHave) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  for (const AheadCase& one : answers("/state")) {
    SCOPED_TRACE(one.name);
    game.server->forget_seen();
    auto [fresh, ahead] = fresh_and_ahead(one.fault);
    EXPECT_EQ(fresh, ahead);
    // One request each: the answer sent ahead is the one taken.
    EXPECT_EQ(targets_seen(*game.server),
              (std::vector<std::string>{std::string(kState), std::string(kState)}));
  }
  game.server->forget_seen();
  EXPECT_TRUE(fresh_and_ahead(Fault{}).second.has_value());
}

// A lock taken after the state was sent ahead is in the state asked for
// next: the request in between waits for the one ahead to end, and the
// answer ahead is dropped for a new one.
TEST_F(StateAhead, IsAskedAgainAfterAnotherRequest) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  const Tolva client = game.tolva();
  client.send_state_ahead();
  auto locked = client.lock("w", "Ana", false, {"levels/a.txt"});
  ASSERT_TRUE(locked.has_value()) << locked.error();
  auto state = client.state();
  ASSERT_TRUE(state.has_value()) << state.error();
  ASSERT_EQ(state->locks.size(), 1u);
  EXPECT_EQ(state->locks[0].target, "levels/a.txt");
  EXPECT_EQ(
      targets_seen(*game.server),
      (std::vector<std::string>{std::string(kState), std::string(kLock), std::string(kState)}));
}

// A state sent ahead that nobody takes still ends as it would have: the
// server sees it asked whatever the client does next, and the next client
// asks afresh.
TEST_F(StateAhead, NobodyTakingItStillEndsIt) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  Fault refused;
  refused.path_contains = "/state";
  refused.status = 503;
  refused.code = "busy";
  game.server->fail_next(refused);
  game.tolva().send_state_ahead();
  auto state = game.tolva().state();
  ASSERT_TRUE(state.has_value()) << state.error();
  EXPECT_EQ(targets_seen(*game.server),
            (std::vector<std::string>{std::string(kState), std::string(kState)}));
}

// The question of which tree nodes the server lacks, sent ahead behind the
// state in the same run of curl: taken by the next such question after the
// state, answered as a fresh one is, whatever the server does to it.
TEST_F(StateAhead, CarriesTheNextQuestionOfNodesBehindIt) {
  TARNEL_REQUIRE_TOOL("curl");
  TARNEL_REQUIRE_SERVER(game);
  const std::vector<cas::Hash32> nodes{*cas::Hash32::from_hex(std::string(64, 'a'))};
  const std::string check = "POST /v1/projects/team/game/packs/check?for=send&as=nodes";
  for (const AheadCase& one : answers("/packs/check")) {
    SCOPED_TRACE(one.name);
    game.server->forget_seen();
    if (!one.fault.path_contains.empty()) game.server->fail_next(one.fault);
    const Tolva fresh = game.tolva();
    auto fresh_state = fresh.state();
    auto fresh_nodes = fresh.find_nodes_to_send(nodes);
    if (!one.fault.path_contains.empty()) game.server->fail_next(one.fault);
    const Tolva ahead = game.tolva();
    ahead.send_state_ahead(nodes);
    EXPECT_EQ(ahead.state(), fresh_state);
    EXPECT_EQ(ahead.find_nodes_to_send(nodes), fresh_nodes);
    EXPECT_EQ(targets_seen(*game.server),
              (std::vector<std::string>{std::string(kState), check, std::string(kState), check}));
  }

  // Another request between the two: the question is asked again after it.
  game.server->forget_seen();
  const Tolva client = game.tolva();
  client.send_state_ahead(nodes);
  ASSERT_TRUE(client.state().has_value());
  ASSERT_TRUE(client.lock("w", "Ana", false, {"levels/a.txt"}).has_value());
  ASSERT_TRUE(client.find_nodes_to_send(nodes).has_value());
  EXPECT_EQ(targets_seen(*game.server),
            (std::vector<std::string>{std::string(kState), check, std::string(kLock), check}));
}

TEST(StateAheadPlain, SendsNothingAhead) {
  GameServer game(false);
  TARNEL_REQUIRE_SERVER(game);
  const Tolva client = game.tolva();
  client.send_state_ahead();
  ASSERT_TRUE(client.lock("w", "Ana", false, {"levels/a.txt"}).has_value());
  ASSERT_TRUE(client.state().has_value());
  EXPECT_EQ(targets_seen(*game.server),
            (std::vector<std::string>{std::string(kLock), std::string(kState)}));
}

}  // namespace
}  // namespace tarnel::tolva_client::testing
