// `tarnel team` in a hosted game folder: the built program shows the team,
// changes it, and words each of the server's refusals for the team.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ossel/head.h"
#include "process/process.h"
#include "support/built_paths.h"
#include "support/tarnel_program.h"
#include "verbs/ossel/team/team_server.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;
using tarnel::testing::tolva_server::Fault;
using verbs::ossel::team::testing::TeamServer;

// Runs the built program against a test server and compares its exit status and exact text with
// what each member, guest or key holder should get. A test picks a person, whose home folder gives
// the program its sign-in, and runs the command in a folder under the game. The server is then
// asked directly whether the team changed, so a message alone proves nothing. Refusals come either
// from the server's own rules or from a fault planted just before the run. Steps within a test
// share one server, so later ones build on the state that earlier ones left.
class TeamCommand : public ::testing::Test {
 protected:
  // The head is written in game while commands run by default in game/levels, so the program has
  // to find the game from a folder below its root. A failed assertion here keeps the test body
  // from running.
  void SetUp() override {
    ASSERT_TRUE(team_.ready());
    team_.scratch.make_folder("game/levels");
    ASSERT_TRUE(ossel::write_head(team_.scratch / "game", team_.address()));
  }

  // The person's name selects the home folder, so "ana" and "key-only" differ only in what is kept
  // there. An empty folder means game/levels. The variable is removed so that a value set around
  // the test run does not reach the program.
  Ran run(const std::string& person, const std::vector<std::string>& args,
          const fs::path& folder = {}) const {
    process::Command command = testing::tarnel_command(
        args, folder.empty() ? team_.scratch / "game/levels" : folder, team_.home(person));
    command.remove_env("TARNEL_TOLVA_LINK");
    return testing::run_captured(command);
  }

  // Must be called before the run it is meant for. The fault names a method as well as a path, so
  // a DELETE fault is aimed at the change itself and not at a GET.
  void refuse_next(std::string method, std::uint16_t status, std::string code) {
    Fault fault;
    fault.method = std::move(method);
    fault.path_contains = "/v1/orgs/";
    fault.status = status;
    fault.code = std::move(code);
    team_.server.fail_next(fault);
  }

  // Looks through members only, so a guest such as dee gives the empty string, just as somebody
  // who was taken out does.
  std::string role_of(const std::string& person) {
    for (const auto& member : team_.server.team("team").members) {
      if (member.person == person) return member.role;
    }
    return "";
  }

  TeamServer team_;
};

TEST_F(TeamCommand, AnOwnerSeesMembersGuestsOfThisGameAndOpenInvitations) {
  // Eve is a guest in another game, so the exact comparison below also proves that she is left out
  // of this game's list.
  team_.server.add_guest("team", "other", "eve", "player");
  auto guest = team_.account("ana").invite("team", "player", "game", "fay@example.com");
  auto member = team_.account("ana").invite("team", "owner", std::nullopt, std::nullopt);
  ASSERT_TRUE(guest && member);
  Ran ran = run("ana", {"team"});
  ASSERT_EQ(ran.status, 0) << ran.err;
  // The whole output is compared, order included. The invitation ids are taken from the server's
  // answers because the test does not choose them.
  EXPECT_EQ(ran.out,
            "The team team\n"
            "Members:\n"
            "  Ana <ana@example.com>: owner, you\n"
            "  Bo <bo@example.com>: maker\n"
            "  Cy <cy@example.com>: player\n"
            "Guests in game alone:\n"
            "  Dee <dee@example.com>: player\n"
            "Invitations nobody has used:\n"
            "  " + guest->id + ": As a player, for 7 days more, in game alone, for fay@example.com\n"
            "  " + member->id + ": As an owner, for 7 days more\n"
            "Take one back with: tarnel team cancel <id>\n");
  EXPECT_EQ(ran.err, "");

  Ran maker = run("bo", {"team"});
  ASSERT_EQ(maker.status, 0) << maker.err;
  EXPECT_EQ(maker.out.find("Invitations"), std::string::npos) << "only owners look after invitations";
  EXPECT_NE(maker.out.find("  Bo <bo@example.com>: maker, you\n"), std::string::npos) << maker.out;
}

TEST_F(TeamCommand, ChangesARoleTakesSomebodyOutAndAnInvitationBack) {
  // The address differs from the stored one in case, and "Owners" is a capitalised plural, yet
  // both have to be understood as bo and owner.
  Ran promoted = run("ana", {"team", "role", "BO@example.com", "Owners"});
  ASSERT_EQ(promoted.status, 0) << promoted.err;
  EXPECT_EQ(promoted.out, "✓ Bo is now an owner in team.\n");
  EXPECT_EQ(role_of("bo"), "owner");

  // Dee is a guest, so the change applies to the one game, and the message says "in game" where
  // Bo's said "in team". The role is given with its article.
  Ran guest = run("ana", {"team", "role", "dee", "a maker"});
  ASSERT_EQ(guest.status, 0) << guest.err;
  EXPECT_EQ(guest.out, "✓ Dee is now a maker in game.\n");

  // Bo acts as an owner here, which he became in the first step. Cy is found by display name this
  // time.
  Ran out = run("bo", {"team", "remove", "Cy"});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, "✓ Cy is out of team.\n");
  EXPECT_EQ(role_of("cy"), "");
  auto invited = team_.account("ana").invite("team", "maker", std::nullopt, std::nullopt);
  ASSERT_TRUE(invited);
  Ran cancelled = run("ana", {"team", "cancel", invited->id});
  ASSERT_EQ(cancelled.status, 0) << cancelled.err;
  EXPECT_EQ(cancelled.out, "✓ Invitation " + invited->id + " no longer lets anybody in.\n");
  // This test makes just one invitation, so an empty list means that the cancelled one is gone.
  EXPECT_TRUE(team_.server.team("team").invites.empty());

  // This has to come after Bo's promotion: with Bo an owner, the team still has one once Ana
  // leaves.
  Ran left = run("ana", {"team", "remove", "ana"});
  ASSERT_EQ(left.status, 0) << left.err;
  EXPECT_EQ(left.out, "✓ You left team.\n");
}

TEST_F(TeamCommand, EachRefusalIsSaidInTheTeamsWordsAndChangesNothing) {
  const std::string host = team_.address().host();
  // This home holds a key for the game but no person's session, which sets up the case of somebody
  // who came by a link and never signed in.
  tolva_client::Keys key_only;
  key_only.set_key(team_.address(), team_.server.game_key("team", "game"));
  team_.write_keys("key-only", key_only);
  struct Case {
    std::string name;
    std::string person;
    std::vector<std::string> args;
    std::string fault_method;  // empty: the server refuses on its own
    std::string code;
    std::string err;
  };
  // The cases run in turn on one team, so each relies on those before it having changed nothing.
  // In "gone meanwhile", for example, bo is still a member: his name is found, and then the
  // planted answer to the DELETE says otherwise.
  const Case cases[] = {
      {"last owner", "ana", {"team", "role", "ana", "maker"}, "", "",
       "That would leave team without an owner.\nMake somebody else an owner first: tarnel team role <who> owner\n"},
      {"not an owner", "bo", {"team", "role", "cy", "maker"}, "", "",
       "Only an owner of team can do that.\nSee who they are: tarnel team\n"},
      {"a player asks who is in it", "cy", {"team"}, "", "",
       "You play the games of team, and only the people who make them are told who is in the team.\n"},
      {"a guest asks who is in it", "dee", {"team"}, "", "",
       "You are not in the team team.\nA guest in one of its games is not told who is in the team. An owner of it "
       "can invite you.\n"},
      {"no such invitation", "ana", {"team", "cancel", " iv999 "}, "", "",
       "There is no such invitation that is still good.\nIt may have been used, or be more than seven days old. "
       "See the ones that are: tarnel team\n"},
      {"gone meanwhile", "ana", {"team", "remove", "bo"}, "DELETE", "no_such_member",
       "They are not in team any more.\nSee who is: tarnel team\n"},
      {"no such game", "ana", {"team", "remove", "dee"}, "DELETE", "no_such_game",
       "team has no game called game yet.\n"},
      {"not an address", "ana", {"team", "role", "bo", "player"}, "PUT", "invalid_email",
       "That is not an email address.\nFor example: --email sam@example.com\n"},
      {"an unknown code", "ana", {"team", "role", "bo", "player"}, "PUT", "frozen_team",
       "Tarnel's server refused that, and nothing was changed.\n    The server said no: as asked. Its code: "
       "frozen_team.\nSee how the team stands: tarnel team\n"},
      {"only a link's key", "key-only", {"team"}, "", "",
       "This computer is not signed in to " + host +
           ".\nA team is its people's to look after, and a key from a link is nobody. Sign in: tarnel login\n"},
      {"a guest cannot own", "ana", {"team", "role", "dee", "owner"}, "", "",
       "\"owner\" is not something somebody can be here.\nIt is one of: maker, player.\nDee is a guest in game. "
       "An owner can invite them to the team: tarnel invite owner\n"},
      {"nobody by that name", "ana", {"team", "remove", "zed"}, "", "",
       "Nobody in team goes by \"zed\".\nSee who is: tarnel team\n"},
  };
  for (const Case& c : cases) {
    // Each planted fault has status 404, whatever its code. Since no_such_member, invalid_email
    // and frozen_team still give different texts, the wording has to follow the code and not the
    // status.
    if (!c.fault_method.empty()) refuse_next(c.fault_method, 404, c.code);
    Ran ran = run(c.person, c.args);
    // A refused request ends with 1, while a command that was worded wrongly ends with 2, as the
    // last test checks.
    EXPECT_EQ(ran.status, 1) << c.name;
    EXPECT_EQ(ran.out, "") << c.name;
    EXPECT_EQ(ran.err, c.err) << c.name;
  }
  EXPECT_EQ(role_of("ana"), "owner");
  EXPECT_EQ(role_of("bo"), "maker");
  EXPECT_EQ(role_of("cy"), "player");
  // Dee's role is read from the guest list because role_of does not look there. It must still be
  // player after the attempts to make her an owner and to remove her.
  ASSERT_EQ(team_.server.team("team").guests.size(), 1u);
  EXPECT_EQ(team_.server.team("team").guests[0].role, "player");
}

TEST_F(TeamCommand, AGameKeptInGitHasNoTeamHere) {
  // Ana's home is the same as in the other tests, so the folder alone decides the answer.
  testing::TarnelGame git_game(testing::tarnel_program());
  Ran ran = run("ana", {"team"}, git_game.game());
  EXPECT_EQ(ran.status, 1);
  EXPECT_EQ(ran.err,
            "This game is kept in git, and its team is whoever its repository lets in.\n"
            "Look after it where the repository is kept, such as on GitHub.\n");
}

TEST_F(TeamCommand, WordsThatAreNoChangeOfTheTeamAreAWrongCommand) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  // Covers an unknown word, a missing role, a missing person, and one id too many.
  const Case cases[] = {
      {{"team", "promote", "bo"}, "\"promote\" is not something tarnel team does."},
      {{"team", "role", "bo"}, "Say whose role to change, and to what."},
      {{"team", "remove"}, "Say whom to take out of the team."},
      {{"team", "cancel", "a", "b"}, "Say which invitation to take back, by the id that tarnel team shows."},
  };
  // Clears the requests recorded so far, so that the empty list at the end shows these commands
  // were turned down before anything was sent to the server.
  team_.server.forget_seen();
  for (const Case& c : cases) {
    Ran ran = run("ana", c.args);
    EXPECT_EQ(ran.status, 2) << c.first_line;
    // Compares just the text before the first line break, so whatever follows it can change
    // without failing this test.
    EXPECT_EQ(ran.err.substr(0, ran.err.find('\n')), c.first_line);
  }
  EXPECT_TRUE(team_.server.seen().empty());
}

}  // namespace
}  // namespace tarnel::cli
