// The team operations of a hosted game against the loopback server: what
// each sends, the sign-in they need, and the words of each refusal.

#include <gtest/gtest.h>

#include "support/scoped_env.h"
#include "verbs/ossel/team/team.h"
#include "verbs/ossel/team/team_server.h"

namespace tarnel::verbs::ossel::team {
namespace {

using tarnel::testing::ScopedEnv;
using tarnel::testing::tolva_server::Fault;
using testing::TeamServer;

// Drops a result's value and keeps its error, so that calls returning different types can stand in
// one array and be checked by one loop.
template <typename T>
TarnelResult<void> nothing_but_error(const TarnelResult<T>& result) {
  if (result) return {};
  return std::unexpected(result.error());
}

class Team : public ::testing::Test {
 protected:
  // A link left in the environment of whoever runs the tests could sign the calls in by another
  // way, so it is unset first. Each test then begins as Ana, the team's owner.
  void SetUp() override {
    ASSERT_TRUE(team.ready());
    env.unset("TARNEL_TOLVA_LINK");
    as("ana");
  }

  // Changes who is calling by pointing TARNEL_HOME at that person's home, so the keys file there
  // decides the sign-in of the calls that follow.
  void as(const std::string& person) { env.set("TARNEL_HOME", team.home(person).string()); }
  std::vector<tarnel::testing::tolva_server::Request> seen() { return team.server.seen(); }
  // Plants one refusal for the next request. A test calls this right before the operation it wants
  // refused, since a request made in between would take the fault.
  void refuse_next(std::uint16_t status, std::string code) {
    Fault fault;
    fault.status = status;
    fault.code = std::move(code);
    team.server.fail_next(fault);
  }

  TeamServer team;
  ScopedEnv env;
};

// The role here is two spaces: a blank word counts as no role given and becomes "maker". The body
// holds the role alone, so an invitation to the whole team names neither a game nor an address.
TEST_F(Team, AnInvitationWithNoRoleMakesAMakerAndCarriesItsLink) {
  team.server.forget_seen();
  auto invited = invite(team.address(), {"  ", std::nullopt, false});
  ASSERT_TRUE(invited) << invited.error();
  EXPECT_EQ(seen().back().body_text(), R"({"role":"maker"})");
  EXPECT_EQ(invited->role, "maker");
  // The code stands after the "#", in the part of a link that browsers do not send to a server.
  EXPECT_EQ(invited->link, team.server.base() + "/team/game#" + invited->code);
  EXPECT_FALSE(invited->game);
  EXPECT_GT(invited->expires, invited->made);
}

// "Players" is taken as "player", so capitals and the plural do not matter. The true flag is what
// puts the game into the request.
TEST_F(Team, AGuestInvitationNamesTheGameAndTheTrimmedAddress) {
  auto invited = invite(team.address(), {"Players", " fay@example.com ", true});
  ASSERT_TRUE(invited) << invited.error();
  EXPECT_EQ(seen().back().body_text(), R"({"role":"player","game":"game","email":"fay@example.com"})");
  EXPECT_EQ(invited->game, "game");
  EXPECT_EQ(invited->email, "fay@example.com");
}

// "owner" is a real role in the team, but this invitation is for one game, where only maker and
// player exist. "wizard" is no role anywhere. The seen requests are forgotten first, so an empty
// list at the end proves that neither call reached the server.
TEST_F(Team, ARoleNobodyCanHaveIsRefusedBeforeAnythingIsAsked) {
  team.server.forget_seen();
  auto as_owner = invite(team.address(), {"owner", std::nullopt, true});
  ASSERT_FALSE(as_owner);
  EXPECT_EQ(as_owner.error().message(), "\"owner\" is not something somebody can be here.");
  EXPECT_EQ(as_owner.error().hints(), std::vector<std::string>{"It is one of: maker, player."});
  EXPECT_FALSE(invite(team.address(), {"wizard", std::nullopt, false}));
  EXPECT_TRUE(seen().empty());
}

TEST_F(Team, TheServersRefusalsOfAnInvitationAreWordedForTheTeam) {
  auto bad_email = invite(team.address(), {"", "not an address", false});
  ASSERT_FALSE(bad_email);
  EXPECT_EQ(bad_email.error().message(), "That is not an email address.");
  EXPECT_EQ(bad_email.error().hints(), std::vector<std::string>{"For example: --email sam@example.com"});

  // Only the game's name is changed, so the team is still found and the refusal is about the game.
  tolva_client::Address missing = team.address();
  missing.game = "nogame";
  auto no_game = invite(missing, {"", std::nullopt, true});
  ASSERT_FALSE(no_game);
  EXPECT_EQ(no_game.error().message(), "team has no game called nogame yet.");
  EXPECT_TRUE(no_game.error().hints().empty());
}

TEST_F(Team, ATeamIsNeverAskedAboutWithAGamesKeyOrAnotherServersSignIn) {
  const std::string host = team.address().host();
  tolva_client::Keys key_only;
  key_only.set_key(team.address(), team.server.game_key("team", "game"));
  tolva_client::Keys elsewhere;
  elsewhere.set_session_at("https://tolva.example", "sess-ana-elsewhere");
  team.write_keys("key-only", key_only);
  team.write_keys("elsewhere", elsewhere);
  const Member bo{"bo", "Bo", "bo@example.com", "maker", std::nullopt, 0};

  // Three ways to lack a sign-in here: a key for the game alone, a session at another server, and
  // "nobody", for whom no keys file was ever written.
  for (const std::string person : {"key-only", "elsewhere", "nobody"}) {
    as(person);
    // A link's key in the environment is for the game, not for its team.
    env.set("TARNEL_TOLVA_LINK", team.server.link("team", "game") + "#" + team.server.game_key("team", "game"));
    team.server.forget_seen();
    // All five operations run while this array is filled, under the same person and environment.
    // The loop below then expects the same refusal from each.
    const TarnelResult<void> results[] = {
        nothing_but_error(roster(team.address())),
        nothing_but_error(invite(team.address(), {})),
        set_role(team.address(), bo, "owner"),
        remove(team.address(), bo),
        cancel(team.address(), "iv1"),
    };
    for (const auto& result : results) {
      ASSERT_FALSE(result) << person;
      EXPECT_EQ(result.error().message(), "This computer is not signed in to " + host + ".");
      EXPECT_EQ(result.error().hints(),
                std::vector<std::string>{
                    "A team is its people's to look after, and a key from a link is nobody. Sign in: tarnel login"});
      EXPECT_EQ(result.error().kind(), ErrorKind::SignIn);
    }
    EXPECT_TRUE(seen().empty()) << person;
  }
}

// Dee's game is set, which makes her a guest. "an owner" is understood as the owner's role, so a
// second hint tells how she could get it; "wizard" gets only the list of roles.
TEST_F(Team, AGuestCanBeGivenOnlyAGuestsRole) {
  const Member dee{"dee", "Dee", "dee@example.com", "player", "game", 0};
  auto owner = set_role(team.address(), dee, "an owner");
  ASSERT_FALSE(owner);
  EXPECT_EQ(owner.error().hints(),
            (std::vector<std::string>{"It is one of: maker, player.",
                                      "Dee is a guest in game. An owner can invite them to the team: tarnel invite owner"}));
  auto wizard = set_role(team.address(), dee, "wizard");
  ASSERT_FALSE(wizard);
  EXPECT_EQ(wizard.error().hints().size(), 1u) << "a word nobody can be is no role they lack";

  // The capital is ignored, and the request goes to the guest's place under the game, not to the
  // team's members. The roster is then read again to see that the server kept the new role.
  ASSERT_TRUE(set_role(team.address(), dee, "Maker"));
  EXPECT_EQ(seen().back().target, "/v1/orgs/team/games/game/guests/dee");
  EXPECT_EQ(seen().back().body_text(), R"({"role":"maker"})");
  auto listed = roster(team.address());
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->guests.size(), 1u);
  EXPECT_EQ(listed->guests[0].role, "maker");
}

TEST_F(Team, RefusalsWithCodesThisTarnelDoesNotKnowStillSayWhatHappened) {
  const Member bo{"bo", "Bo", "bo@example.com", "maker", std::nullopt, 0};
  // The code holds an escape byte that a terminal would act on. It is dropped from the details, so
  // "\x1b[2J" is shown as the plain characters "[2J".
  refuse_next(418, "teapot\x1b[2J");
  auto odd = remove(team.address(), bo);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message(), "Tarnel's server refused that, and nothing was changed.");
  EXPECT_EQ(odd.error().details(), "The server said no: as asked. Its code: teapot[2J.");
  EXPECT_EQ(odd.error().hints(), std::vector<std::string>{"See how the team stands: tarnel team"});

  refuse_next(403, "forbidden");
  auto listed = roster(team.address());
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message(), "Tarnel's server would not say who is in team.");

  refuse_next(401, "session_expired");
  auto expired = cancel(team.address(), "iv1");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message(), team.address().host() + " no longer knows this computer's sign-in.");
  EXPECT_EQ(expired.error().kind(), ErrorKind::SignIn);

  // A 503 with no code is worded as a server out of reach, not as a refusal.
  refuse_next(503, "");
  auto busy = set_role(team.address(), bo, "player");
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().message(), "Could not reach Tarnel.");

  // No fault is left by now, so this roster is real: Bo is still there after the refused removal,
  // and still a maker after the refused change to player.
  auto bo_now = roster(team.address());
  ASSERT_TRUE(bo_now);
  EXPECT_EQ(bo_now->members.size(), 3u);
  EXPECT_EQ(bo_now->members[1].role, "maker");
}

TEST_F(Team, APersonIsNamedByIdAddressOrNameAndOnlyOnce) {
  team.server.add_guest("team", "other", "eve", "player");
  auto listed = roster(team.address());
  ASSERT_TRUE(listed) << listed.error();
  struct Case {
    std::string_view who;
    std::string_view id;
  };
  for (const Case& c : {Case{"bo", "bo"}, Case{"BO@Example.com", "bo"}, Case{" cy ", "cy"}, Case{"dee", "dee"},
                        Case{"Dee", "dee"}}) {
    auto person = person_named(*listed, team.address(), c.who);
    ASSERT_TRUE(person) << c.who << ": " << person.error();
    EXPECT_EQ(person->id, c.id);
  }
  EXPECT_EQ(person_named(*listed, team.address(), "dee")->game, "game");

  auto elsewhere = person_named(*listed, team.address(), "eve");
  ASSERT_FALSE(elsewhere) << "a guest in another game is not one of this game's";
  EXPECT_EQ(elsewhere.error().message(), "Nobody in team goes by \"eve\".");

  // With a second Bo, the word "bo" is one person's id and the name of both. The id does not win,
  // so the word is refused as unclear, while the full address still finds one person.
  listed->members.push_back({"bo2", "Bo", "bo2@example.com", "maker", std::nullopt, 0});
  auto two = person_named(*listed, team.address(), "bo");
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "More than one person in team goes by \"bo\".");
  EXPECT_EQ(person_named(*listed, team.address(), "bo2@example.com")->id, "bo2");
}

}  // namespace
}  // namespace tarnel::verbs::ossel::team
