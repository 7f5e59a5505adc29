// Account, team and sign-in requests against the loopback server.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/browser.h"
#include "platform/tcp.h"
#include "sha256/sha256.h"
#include "tolva_client/game_fixture.h"
#include "tolva_client/incoming.h"
#include "tolva_client/keys.h"

namespace tarnel::tolva_client::testing {
namespace {

// Takes the browser's request on the sign-in listener, sends it on to the
// server's done page, and gives the request's target.
std::string browser_came_back(const platform::TcpListener& listener, const std::string& server) {
  auto came = listener.accept();
  if (!came) return "";
  // Five seconds for each direction, so a program that connects and then goes quiet fails the test
  // instead of holding it up.
  came->set_timeouts(std::chrono::seconds(5), std::chrono::seconds(5));
  TcpSource source(*came);
  Incoming<Source> in(source);
  // The head ends at the first blank line and may take up to 16384 bytes. An empty string stands
  // for failure here too.
  auto head = in.until("\r\n\r\n", 16384);
  if (!head) return "";
  (void)came->write_all("HTTP/1.1 302 Found\r\nLocation: " + server +
                        "/login/done\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  std::string request(head->begin(), head->end());
  // The request must be a GET: the method and its space take four characters, and the target runs
  // to the next space, so `GET /callback?code=a HTTP/1.1` gives `/callback?code=a`.
  return request.substr(4, request.find(' ', 4) - 4);
}

// Gives the text between `code=` and the next `&`, so `/callback?code=abc&state=x` gives `abc`.
// With no `&` after it the code runs to the end. The target must hold `code=`.
std::string code_in(const std::string& target) {
  std::size_t at = target.find("code=") + 5;
  return target.substr(at, target.find('&', at) - at);
}

class Accounts : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test goes on with a server
  // that is not ready.
  void SetUp() override { ASSERT_TRUE(game.ready()); }
  // Must be called before any other request goes out, as a later one takes the place of the body
  // to be checked.
  std::string last_body() { return game.server->seen().back().body_text(); }

  GameServer game;
  // Declared after `game` because members are initialised in that order and the account is made
  // through it.
  Server owner = game.account();
};

// A session answers with its person, sessions and teams; a game key on the same server answers
// with its own kind and an empty person.
TEST_F(Accounts, SaysWhoAKeyBelongsTo) {
  auto me = owner.me();
  ASSERT_TRUE(me) << me.error();
  EXPECT_EQ(me->kind, "session");
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(me->person, (Person{"ana", "Ana", "ana@example.com"}));
  ASSERT_EQ(me->sessions.size(), 1u);
  EXPECT_EQ(me->teams, (std::vector<std::pair<std::string, std::string>>{{"team", "owner"}}));
  auto by_key = Server(game.server->base(), game.key, kTestTimeLimit).me();
  ASSERT_TRUE(by_key);
  EXPECT_EQ(by_key->kind, "game_key");
  EXPECT_EQ(by_key->person, Person{});
}

// Follows invitations until they are redeemed or cancelled. Bo takes two, one for the team and one
// for a single game, so he is both a member and a guest until each role is removed by its own
// call.
TEST_F(Accounts, InvitesRedeemsAndManagesATeam) {
  auto invited = owner.invite("team", "maker", std::nullopt, std::nullopt);
  ASSERT_TRUE(invited) << invited.error();
  // With no game and no email given, their names are left out of the body rather than sent as
  // null.
  EXPECT_EQ(last_body(), R"({"role":"maker"})");
  EXPECT_TRUE(invited->invite.starts_with(kInvitationPrefix));
  auto guest_invite = owner.invite("team", "player", "game", "bo@example.com");
  ASSERT_TRUE(guest_invite);
  EXPECT_EQ(last_body(), R"({"role":"player","game":"game","email":"bo@example.com"})");

  // The bell character ends the name so that the team read below can show it dropped.
  std::string bo_session = game.server->add_person({"bo", "Bo\x07", "bo@example.com"});
  Server bo(game.server->base(), bo_session, kTestTimeLimit);
  auto redeemed = bo.redeem(invited->invite);
  ASSERT_TRUE(redeemed) << redeemed.error();
  EXPECT_EQ(redeemed->org, "team");
  EXPECT_TRUE(redeemed->used);
  // An invitation works once, even for the person who redeemed it.
  auto again = bo.redeem(invited->invite);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "invalid_invite");
  ASSERT_TRUE(bo.redeem(guest_invite->invite));

  auto team = owner.team("team");
  ASSERT_TRUE(team) << team.error();
  EXPECT_EQ(team->role, "owner");
  ASSERT_EQ(team->members.size(), 2u);
  EXPECT_EQ(team->members[1].name, "Bo") << "texts of a team are cleaned";
  ASSERT_EQ(team->guests.size(), 1u);
  EXPECT_EQ(team->guests[0].game, "game");
  EXPECT_EQ(team->games, std::vector<std::string>{"game"});

  EXPECT_TRUE(owner.set_role("team", "bo", "owner"));
  EXPECT_EQ(last_body(), R"({"role":"owner"})");
  EXPECT_TRUE(owner.set_guest_role("team", "game", "bo", "maker"));
  EXPECT_TRUE(owner.remove_guest("team", "game", "bo"));
  EXPECT_TRUE(owner.remove_member("team", "bo"));
  // Both earlier invitations are used up, so a new one is needed to cancel, by its id and not its
  // invitation text. The empty list afterwards also shows that redeemed ones are no longer listed.
  auto pending = owner.invite("team", "maker", std::nullopt, std::nullopt);
  ASSERT_TRUE(pending);
  EXPECT_TRUE(owner.cancel_invite("team", pending->id));
  EXPECT_TRUE(owner.team("team")->invites.empty());
}

// An id that is too long, empty, or holds a dot or slash is refused before anything is sent, so it
// cannot alter the path of a request.
TEST_F(Accounts, RefusesIdsThatCannotStandInAPath) {
  const std::string too_long(65, 'a');
  for (const std::string& id : {too_long, std::string(), std::string("a.b"), std::string("a/b")}) {
    // Clearing the list first lets its being empty below prove that this call sent nothing.
    game.server->forget_seen();
    auto removed = owner.remove_member("team", id);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), TolvaError::nonsense("an id in it is not one"));
    EXPECT_TRUE(game.server->seen().empty());
  }
  // 62 letters and two signs make 64 characters, one less than `too_long`, and a colon and an
  // underscore are allowed.
  EXPECT_TRUE(path_part(std::string(62, 'a') + ":_"));
  game.server->forget_seen();
  auto game_first = owner.remove_guest("team", "bad game", "bad/guest");
  ASSERT_FALSE(game_first);
  EXPECT_TRUE(game.server->seen().empty());
  (void)owner.cancel_invite("team", "has space");
  // Cancelling differs from removing: an id that cannot stand in a path is replaced by `none` and
  // the request still goes out, so the target is checked and not the result.
  EXPECT_EQ(game.server->seen().back().target, "/v1/orgs/team/invites/none");
}

// Each fault is queued right before the request that is to meet it. The answers carry a success
// status and sound HTTP framing, so what is tested is how their content is read.
TEST_F(Accounts, RefusesAnswersWithoutWhatTheyMustHold) {
  struct Case {
    std::string body;
    TolvaError error;
  };
  auto answer = [](std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  };
  Fault odd;
  // `inv_` and 125 letters make 129 characters, and that gets the same error as the `+` in the
  // next invitation.
  odd.delivery.raw = answer(R"({"invite":"inv_)" + std::string(125, 'a') + R"("})");
  game.server->fail_next(odd);
  EXPECT_EQ(owner.invite("team", "maker", {}, {}).error(), TolvaError::nonsense("it has no invitation in it"));
  odd.delivery.raw = answer(R"({"invite":"inv_a+b"})");
  game.server->fail_next(odd);
  EXPECT_EQ(owner.invite("team", "maker", {}, {}).error(), TolvaError::nonsense("it has no invitation in it"));
  // A success status is not enough: without a body there is no JSON to read, and the removal
  // counts as failed.
  odd.delivery.raw = "HTTP/1.1 204 No Content\r\n\r\n";
  game.server->fail_next(odd);
  EXPECT_EQ(owner.remove_member("team", "x").error(), TolvaError::nonsense("it is not JSON"));
  // A list is valid JSON but has no named values, so it is refused in the same way.
  odd.delivery.raw = answer("[]");
  game.server->fail_next(odd);
  EXPECT_EQ(owner.me().error(), TolvaError::nonsense("who a key is, is not JSON"));
  // A team is read leniently: games with a missing or empty name are dropped, and sessions of the
  // wrong type do not spoil the rest, which leaves `g`.
  odd.delivery.raw = answer(R"({"games":[{},{"game":""},{"game":"g"}],"sessions":{},"role":"x"})");
  game.server->fail_next(odd);
  EXPECT_EQ(owner.team("team")->games, std::vector<std::string>{"g"});
  // The text "true" is not the boolean, so it reads as false.
  odd.delivery.raw = answer(R"({"used":"true"})");
  game.server->fail_next(odd);
  EXPECT_FALSE(owner.redeem("inv_x")->used);
}

// The second value of the result tells the cases apart: false for a game in the existing team,
// true when the team name is new. Bo belongs to no team here, so naming Ana's is refused.
TEST_F(Accounts, MakesGamesInItsOwnTeamsOnly) {
  auto made = owner.make_game("team", "second");
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(*made, (GameMade{true, false}));
  EXPECT_EQ(last_body(), R"({"org":"team","game":"second"})");
  auto fresh = owner.make_game("newteam", "first");
  ASSERT_TRUE(fresh);
  EXPECT_EQ(*fresh, (GameMade{true, true}));
  std::string bo = game.server->add_person({"bo", "Bo", "bo@example.com"});
  auto refused = Server(game.server->base(), bo, kTestTimeLimit).make_game("team", "third");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "not_allowed");
}

// The client starts without a key. The user code is what gets approved, while the device code is
// what the client asks with, and the same device code works again after a pending answer.
TEST_F(Accounts, SignsInWithADeviceCode) {
  Server anonymous(game.server->base(), "", kTestTimeLimit);
  auto device = anonymous.device("ana-laptop");
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(last_body(), R"({"computer":"ana-laptop"})");
  EXPECT_GE(device->interval, 1u);
  // Must come before the approval, or there would be no pending answer to see.
  auto pending = anonymous.token_for_device(device->device_code);
  ASSERT_FALSE(pending);
  EXPECT_EQ(pending.error().code, "authorization_pending");
  game.server->approve_device(device->user_code, "ana");
  auto signed_in = anonymous.token_for_device(device->device_code);
  ASSERT_TRUE(signed_in) << signed_in.error();
  EXPECT_EQ(signed_in->person.email, "ana@example.com");
  auto me = Server(game.server->base(), signed_in->token, kTestTimeLimit).me();
  ASSERT_TRUE(me);
  EXPECT_EQ(me->person.id, "ana");
}

TEST_F(Accounts, ReadsDeviceAndTokenAnswersStrictly) {
  auto answer = [](std::string_view body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  };
  Server anonymous(game.server->base(), "", kTestTimeLimit);
  Fault odd;
  // No interval is given, so it falls back to 1, which keeps a caller from asking without a pause.
  // An empty complete link is no reason to refuse the answer.
  odd.delivery.raw = answer(R"({"device_code":"d","user_code":"u","verification_uri":"v","verification_uri_complete":""})");
  game.server->fail_next(odd);
  EXPECT_EQ(anonymous.device("c")->interval, 1u);
  odd.delivery.raw = answer(R"({"device_code":"d","user_code":"","verification_uri":"v"})");
  game.server->fail_next(odd);
  EXPECT_EQ(anonymous.device("c").error(), TolvaError::nonsense("it does not say what to type, or where"));
  // One character over the limit, empty, with a space, and with bytes outside ASCII: each is
  // refused as no session at all.
  for (std::string token : {std::string(513, 't'), std::string(), std::string("a b"), std::string("\xc3\xa9")}) {
    odd.delivery.raw = answer(R"({"token":)" + Json(token).to_string() + "}");
    game.server->fail_next(odd);
    EXPECT_EQ(anonymous.token_for_device("d").error(), TolvaError::nonsense("it has no session in it"));
  }
  // 512 characters is the longest token taken. The answer names no person, and the sign-in still
  // succeeds with an empty one.
  odd.delivery.raw = answer(R"({"token":")" + std::string(512, 't') + R"("})");
  game.server->fail_next(odd);
  auto no_me = anonymous.token_for_device("d");
  ASSERT_TRUE(no_me);
  EXPECT_EQ(no_me->person, Person{});
}

// Adding Ana again under another computer's name gives her a further session, not a second
// account. The three kinds of ending differ in the body they send, and a key whose session has
// ended can no longer ask who it is.
TEST_F(Accounts, SignsOutOneOrEverySession) {
  std::string second = game.server->add_person({"ana", "Ana", "ana@example.com"}, "desk");
  Server other(game.server->base(), second, kTestTimeLimit);
  auto me = owner.me();
  ASSERT_TRUE(me);
  ASSERT_EQ(me->sessions.size(), 2u);
  ASSERT_TRUE(other.logout(Ending{Ending::This{}}));
  EXPECT_EQ(last_body(), "{}");
  EXPECT_FALSE(other.me());
  std::string third = game.server->add_person({"ana", "Ana", "ana@example.com"}, "tablet");
  // The newest session comes last in the list, so this is the id of the tablet's.
  std::string named = owner.me()->sessions.back().id;
  ASSERT_TRUE(owner.logout(Ending{Ending::Named{named}}));
  EXPECT_EQ(last_body(), R"({"session":")" + named + "\"}");
  EXPECT_FALSE(Server(game.server->base(), third, kTestTimeLimit).me());
  // This ends the owner's own session too, so nothing after it can use that key.
  ASSERT_TRUE(owner.logout(Ending{Ending::Every{}}));
  EXPECT_EQ(last_body(), R"({"all":true})");
  EXPECT_FALSE(owner.me());
}

// The browser sign-in end to end: the sign-in page opens through the program
// TARNEL_BROWSER names, which follows the link as a browser would; the page
// sends it back to a listener on 127.0.0.1 with a code, which is exchanged
// with the PKCE verifier for a session kept in the keys file.
TEST_F(Accounts, SignsInThroughTheBrowserProgram) {
  TARNEL_REQUIRE_TOOL("curl");
  game.server->set_browser_person("ana");
  // `-L` makes curl follow the redirects from the sign-in page to the listener and on to the done
  // page, and `-q` keeps a user's own curl settings out of the test.
  game.scratch.write("browser", "#!/bin/sh\nexec curl -q -s -L -o /dev/null \"$1\"\n");
  std::filesystem::permissions(game.scratch / "browser", std::filesystem::perms::owner_all);
  game.env.set("TARNEL_BROWSER", (game.scratch / "browser").string());

  // Port 0 lets the system pick a free port. The listener is bound before the page opens, so the
  // browser has something to connect to.
  auto listener = platform::TcpListener::bind("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  // In base64url, 32 bytes fill 43 characters for the verifier and 24 bytes fill exactly 32 for
  // the state.
  auto verifier_bytes = sha256::random<32>();
  auto state_bytes = sha256::random<24>();
  ASSERT_TRUE(verifier_bytes && state_bytes);
  std::string verifier = sha256::base64url(*verifier_bytes);
  std::string state = sha256::base64url(*state_bytes);
  std::string redirect = "http://127.0.0.1:" + std::to_string(listener->port()) + "/callback";
  // Carries the same redirect address as `redirect`, percent-encoded. The challenge hashes the
  // verifier's base64url text, not its raw bytes, because that text is what the exchange sends
  // later.
  std::string page = game.server->base() + "/login?redirect_uri=" + "http%3A%2F%2F127.0.0.1%3A" +
                     std::to_string(listener->port()) + "%2Fcallback" +
                     "&code_challenge=" + sha256::base64url(sha256::hash(verifier)) +
                     "&code_challenge_method=S256&state=" + state + "&computer=test";
  ASSERT_TRUE(platform::open_in_browser(page));

  auto first = browser_came_back(*listener, game.server->base());
  ASSERT_TRUE(first.starts_with("/callback?code=")) << first;
  // The state is the last parameter, so the rest of the target must equal it; this ties the answer
  // to the page that was opened.
  EXPECT_EQ(first.substr(first.find("state=") + 6), state);

  Server anonymous(game.server->base(), "", kTestTimeLimit);
  auto wrong = anonymous.token_for_code(code_in(first), verifier + "x", redirect);
  ASSERT_FALSE(wrong) << "a code is good only with its own verifier";
  EXPECT_EQ(wrong.error().code, "invalid_grant");

  // The code is spent by the failed try; sign in again for a fresh one.
  ASSERT_TRUE(platform::open_in_browser(page));
  // The page is unchanged, so its challenge still fits the same verifier and the new code can be
  // exchanged with it.
  auto second = browser_came_back(*listener, game.server->base());
  auto signed_in = anonymous.token_for_code(code_in(second), verifier, redirect);
  ASSERT_TRUE(signed_in) << signed_in.error();
  auto kept = Keys::update([&](Keys& keys) {
    keys.id = signed_in->person.id;
    keys.name = signed_in->person.name;
    keys.email = signed_in->person.email;
    keys.set_session_at(game.server->base(), signed_in->token);
  });
  ASSERT_TRUE(kept);
  // Loads the keys anew, so the session must have been stored, and finds it by the game's address
  // though it was set for the server.
  EXPECT_EQ(Keys::load().key(game.address()), signed_in->token);
}

// An empty variable counts as unset and falls back to some other program. A program that cannot be
// started shows as a false result.
TEST(Browser, NamesTheProgramToStart) {
  tarnel::testing::ScopedEnv env;
  env.set("TARNEL_BROWSER", "/opt/my-browser");
  EXPECT_EQ(platform::browser_program(), "/opt/my-browser");
  env.set("TARNEL_BROWSER", "");
  EXPECT_NE(platform::browser_program(), "");
  env.set("TARNEL_BROWSER", "/nonexistent/browser");
  EXPECT_FALSE(platform::open_in_browser("http://127.0.0.1/"));
}

}  // namespace
}  // namespace tarnel::tolva_client::testing
