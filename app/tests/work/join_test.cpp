/*
 * Checks the path from pasted text to a joined game folder, first on text alone and then with real
 * games. The text tests turn a paste into a clone address, take a folder name from it, cut git's
 * output down to its complaint and tell game links from git addresses. The GitJoin tests clone a
 * team's bare remote into parent() through join_with. The HostedJoin tests run against a loopback
 * server: SetUp begins the game from folder "a", so join_ossel then plays a second computer on the
 * same link. There a join comes first, and a FillingIn action on the joined folder is what the
 * test relies on for the files.
 */
#include "app/work/join.h"

#include "app/work/views.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "git_games.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"
#include "verbs/ossel/join/join.h"

namespace tarnel::app::work {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

TEST(CloneAddress, GithubShorthandsBecomeItsCloneAddress) {
  const std::string jar = "https://github.com/team/game.git";
  const std::pair<const char*, std::string> cases[] = {
      {"team/game", jar},
      {"  team/game.git\n", jar},
      {"https://github.com/team/game", jar},
      {"https://github.com/team/game/tree/main", jar},
      {"https://github.com/team/game?tab=readme", jar},
      {"HTTPS://GITHUB.COM/team/game", jar},
      {"https://www.github.com/team/game.git", jar},
      {"team/game/extra", "team/game/extra"},
      {"git@github.com:team/game.git", "git@github.com:team/game.git"},
      {" https://gitlab.com/team/game ", "https://gitlab.com/team/game"},
      {"https://github.com/team", "https://github.com/team"},
      {"../local/game", "../local/game"},
      {" \t ", ""},
  };
  for (const auto& [pasted, address] : cases) {
    SCOPED_TRACE(pasted);
    EXPECT_EQ(clone_address(pasted), address);
  }
}

// The name is the last part of the address, split at either kind of slash, after a trailing slash
// and ".git" are taken off. Nothing checks that the part is really a game, so an owner's page
// gives "team". Nothing comes back for "..", for a character such as "*", for control characters
// (0x7f, and 0xc2 0x85, which is U+0085 in UTF-8), or when ".git" is all there is.
TEST(GameName, NamesTheFolderOrNothing) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://github.com/team/game.git/", "game"},
      {"C:\\games\\game", "game"},
      {"git@example.com:team/game", "game"},
      {"https://github.com/team", "team"},
      {"..", std::nullopt},
      {"a*b", std::nullopt},
      {"", std::nullopt},
      {"bad\x7fname", std::nullopt},
      {"c\xc2\x85t", std::nullopt},
      {"https://example.com/.git", std::nullopt},
  };
  for (const auto& [address, name] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(game_name(address), name);
  }
}

// Progress, blank lines and the "Cloning into" line are dropped, and a "remote: " prefix is taken
// off the lines that stay. The second text shows that the word "done" alone does not make a line
// progress, so "fatal: done at last" is kept.
TEST(ComplaintOfClone, KeepsOnlyWhatExplainsTheFailure) {
  // Git redraws its progress with a carriage return, so the second piece of this text holds two
  // reports between two line feeds and ends in "\r\n".
  const std::string err =
      "Cloning into 'game'...\n"
      "remote: Counting objects:  50% (1/2)\rremote: Counting objects: 100% (2/2), done.\r\n"
      "remote: Total 3 (delta 0), reused 0 (delta 0)\n"
      "Receiving objects:  33% (1/3)\n"
      "\n"
      "fatal: repository 'https://example.com/game/' not found\n";
  EXPECT_EQ(complaint_of_clone(err), "fatal: repository 'https://example.com/game/' not found");
  EXPECT_EQ(complaint_of_clone("remote: Permission denied\nfatal: done at last"),
            "Permission denied\nfatal: done at last");
}

// A tarnel address counts as a link in either letter case, and so does an https one on
// tolva.tarnel.dev. On another host an https address needs a key, either after "#" or already kept
// on this computer. Known git hosts are refused even with a key or the tarnel scheme, and
// "GitLab.com" shows that their names are compared without regard to case.
TEST(Link, TellsGameLinksFromGitAddresses) {
  testing::ScratchFolder home;
  testing::ScopedEnv env;
  // Has to come before Keys::update, so that the keys are written to the scratch home and not to
  // that of whoever runs the tests.
  env.set("TARNEL_HOME", home.path().string());
  env.unset("TARNEL_TOLVA_LINK");
  // This kept key is what makes the plain kept.example address a link below, while the equally
  // plain tolva.example one is not.
  ASSERT_TRUE(tolva_client::Keys::update([](tolva_client::Keys& keys) {
    keys.set_key(*tolva_client::Address::parse("https://kept.example/team/kept"), "key1");
  }));
  struct Case {
    const char* text;
    bool is_link;
  };
  const Case cases[] = {
      {"tarnel://tolva.example/team/game", true},
      {"TARNEL://tolva.example/team/game", true},
      {"https://tolva.tarnel.dev/team/game", true},
      {"https://tolva.example/team/game#key2", true},
      {"https://kept.example/team/kept", true},
      {"https://tolva.example/team/game", false},
      {"https://github.com/team/game#key2", false},
      {"tarnel://GitLab.com/team/game", false},
      {"https://codeberg.org/team/game#key2", false},
      {"team/game", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(link(c.text).has_value(), c.is_link);
  }
  EXPECT_EQ(link("https://tolva.example/team/game#key2")->key, "key2");
}

using GitJoin = GitGames;

// The spaces around the address are trimmed, and the folder takes its name from the last part of
// the remote's path. A join can succeed and still carry a problem of its own, so both the error
// and joined->problem are looked at.
TEST_F(GitJoin, CopiesTheGameIntoAFolderNamedAfterIt) {
  auto joined = join_with(parent(), "  " + team_.remote().string() + "  ", {});
  ASSERT_TRUE(joined) << joined.error().message << "\n" << joined.error().details;
  EXPECT_EQ(joined->folder, parent() / "remote");
  EXPECT_FALSE(joined->problem) << joined->problem->message;
  EXPECT_TRUE(fs::exists(parent() / "remote" / "readme.txt"));
}

// A folder holding nothing but a Finder leftover counts as free. Git refuses to clone into a
// folder that is not empty, so the leftover has to go before the clone starts.
TEST_F(GitJoin, AFolderOfMacLeftoversIsClearedAndClonedInto) {
  fs::create_directories(parent() / "remote");
  testing::ScratchFolder::write_file(parent() / "remote" / ".DS_Store", "finder");
  auto joined = join_with(parent(), team_.remote().string(), {});
  ASSERT_TRUE(joined) << joined.error().message;
  EXPECT_FALSE(fs::exists(parent() / "remote" / ".DS_Store"));
  EXPECT_TRUE(fs::exists(parent() / "remote" / "readme.txt"));
}

TEST_F(GitJoin, RefusalsComeBeforeAnythingIsWritten) {
  // Makes the last row's refusal possible: unlike a lone .DS_Store, a file of the person's own
  // means the folder is taken.
  fs::create_directories(parent() / "remote");
  testing::ScratchFolder::write_file(parent() / "remote" / "mine.txt", "mine");
  struct Case {
    fs::path folder;
    std::string text;
    std::string message;
    std::size_t hints;
  };
  // The second address fails because ".." gives no folder name, as in the GameName test. The third
  // has a good address but no folder to put the game in.
  const Case cases[] = {
      {parent(), "   ", "Paste the game's address first.", 0},
      {parent(), "https://example.com/..", "That does not look like a game's address.", 1},
      {parent() / "nowhere", team_.remote().string(),
       "The folder " + (parent() / "nowhere").string() + " does not exist.", 0},
      {parent(), team_.remote().string(), "There is already a \"remote\" in that folder.", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto joined = join_with(c.folder, c.text, {});
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().message, c.message);
    EXPECT_EQ(joined.error().hints.size(), c.hints);
  }
  // The refused join into "remote" must not have touched what was there.
  EXPECT_EQ(testing::read_file_text(parent() / "remote" / "mine.txt"), "mine");
}

// The details carry git's own complaint, which names the address, without the "Cloning into" line.
// The folder would have been "missing", the address's last part less its ".git", and it must not
// stay behind, or a second try would find the name taken.
TEST_F(GitJoin, AFailedCloneLeavesNoFolderAndSaysWhatGitSaid) {
  auto joined = join_with(parent(), (team_.sandbox().root() / "missing.git").string(), {});
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().message, "The game could not be copied from that address.");
  EXPECT_EQ(joined.error().hints.size(), 2u);
  EXPECT_NE(joined.error().details.find("missing.git"), std::string::npos) << joined.error().details;
  EXPECT_EQ(joined.error().details.find("Cloning into"), std::string::npos);
  EXPECT_FALSE(fs::exists(parent() / "missing"));
}

// Git reads an argument that begins with dashes as an option unless it is told otherwise. The file
// "pwned" would appear only if the command inside the text had been run, so the join must fail
// without it.
TEST_F(GitJoin, AnAddressThatLooksLikeAnOptionStaysAnAddress) {
  const fs::path pwned = team_.sandbox().root() / "pwned";
  auto joined = join_with(parent(), "--upload-pack=touch " + pwned.string() + " x/y", {});
  ASSERT_FALSE(joined);
  EXPECT_FALSE(fs::exists(pwned));
}

// A game on the loopback coordination server, joined by a second computer.
class HostedJoin : public ::testing::Test {
 protected:
  // The environment is set before the first join, so keys are looked up in this test's home. A
  // skip or a failed assertion here keeps the test body from running, so the tests can count on a
  // begun game.
  void SetUp() override {
    if (!server_.listening()) GTEST_SKIP() << "the test server did not start";
    env_.unset("TARNEL_TOLVA_LINK");
    env_.set("TARNEL_HOME", (root_ / "home").string());
    server_.add_person({"ana", "Ana", "ana@example.com"});
    server_.make_game("team", "game", "ana");
    fs::create_directories(root_ / "home");
    fs::create_directories(root_ / "games");
    // Another computer begins the game with one file.
    root_.write("a/level.txt", "one\n");
    // Folder "a" already holds level.txt when it joins, which gives the new game its first
    // content. The joining test later expects the same "one\n" on the second computer.
    verbs::ossel::join::JoinRequest begin;
    begin.link = link();
    begin.folder = root_ / "a";
    auto begun = verbs::ossel::join::join(begin);
    ASSERT_TRUE(begun) << begun.error().message();
  }

  // Puts the key after "#", the form in which a link on an arbitrary host is recognised.
  std::string link() { return server_.link("team", "game") + "#" + server_.game_key("team", "game"); }

  // Members are destroyed from last to first, so env_ goes before the folder that its TARNEL_HOME
  // points into, and the server outlives both.
  testing::tolva_server::TolvaServer server_;
  testing::ScratchFolder root_;
  testing::ScopedEnv env_;
};

TEST_F(HostedJoin, AGameLinkWithItsKeyJoinsIntoAFolderOfTheGamesName) {
  auto joined = join_ossel(root_ / "games", "  " + link() + "\n");
  ASSERT_TRUE(joined) << joined.error().message;
  // Both sides are resolved first, because a temporary folder may be reached through a symbolic
  // link and the same place would then compare as different.
  EXPECT_EQ(fs::weakly_canonical(joined->folder), fs::weakly_canonical(root_ / "games" / "game"));
  EXPECT_TRUE(fs::exists(root_ / "games" / "game" / ".tarnel"));
  // The files come down when the window fills the game in.
  const Outcome filled = run_with(joined->folder, FillingIn{});
  ASSERT_FALSE(filled.problem) << filled.problem->message;
  EXPECT_EQ(testing::read_file_text(root_ / "games" / "game" / "level.txt"), "one\n");

  // Which touched files really hold unsaved changes, by the folder's own
  // work on the hosted backend.
  testing::ScratchFolder::write_file(root_ / "games" / "game" / "level.txt", "one and two\n");
  // other.txt does not exist in the game, so it falls out of the candidates. The second value is
  // the look at the folder that the answer came with, and it must agree with the first.
  auto [unsaved, mine] = unsaved_now(joined->folder, {"level.txt", "other.txt"});
  EXPECT_EQ(unsaved, std::vector<std::string>{"level.txt"});
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->unsaved, std::vector<std::string>{"level.txt"});
  // The same question with the candidates in the other order and no look returned.
  EXPECT_EQ(unsaved_among(joined->folder, {"other.txt", "level.txt"}), std::vector<std::string>{"level.txt"});
}

// The link names a game that was never made and carries the key of another, so the refusal comes
// from the server and not from reading the text.
TEST_F(HostedJoin, AJoinTheServerRefusesLeavesNoFolder) {
  const std::string link = server_.link("team", "other") + "#" + server_.game_key("team", "game");
  auto joined = join_ossel(root_ / "games", link);
  ASSERT_FALSE(joined);
  EXPECT_FALSE(fs::exists(root_ / "games" / "other"));
  // join_ossel takes game links alone: a git address is turned down with the message for text that
  // is no address at all.
  EXPECT_EQ(join_ossel(root_ / "games", "https://github.com/team/game").error().message,
            "That does not look like a game's address.");
}

// The release and bridge actions reach the core's own operations, whose
// refusals come back as the window's problems.
TEST_F(HostedJoin, ReleaseAndBridgeActionsRunThroughTheCore) {
  auto joined = join_ossel(root_ / "games", link());
  ASSERT_TRUE(joined) << joined.error().message;
  struct Case {
    Action action;
    std::string message;
  };
  // "Live" fails on its capital letter. "live" gets past the name check and so reaches the next
  // one, which needs release settings in tarnel.json. An empty message means that any wording will
  // do.
  const Case cases[] = {
      {Releasing{.channel = "Live", .message = "", .unchecked = false, .looked = false, .force = false},
       "\"Live\" cannot be the name of a channel."},
      {Releasing{.channel = "live", .message = "", .unchecked = false, .looked = false, .force = false},
       "tarnel.json does not say what to release."},
      {Bridging{.settings = {"sideways"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(doing(c.action));
    const Outcome outcome = run_with(joined->folder, c.action);
    ASSERT_TRUE(outcome.problem);
    if (!c.message.empty()) {
      EXPECT_EQ(outcome.problem->message, c.message);
    }
    EXPECT_TRUE(outcome.look) << "a fresh look follows a refusal";
  }

  const Outcome bridged = run_with(joined->folder, Bridging{.settings = {"on"}});
  ASSERT_FALSE(bridged.problem) << bridged.problem->message;
  EXPECT_FALSE(bridged.said.empty());

  // Both Releasing rows above were refused, so the channel has no build to go back to.
  const Outcome put_back = run_with(joined->folder, PuttingBack{.channel = "live"});
  ASSERT_TRUE(put_back.problem) << "nothing was released on live";
}

// On a game kept with git, these actions answer with a message of their own, naming what the game
// lacks or already has.
TEST(WindowActions, ReleasingAndBridgingNeedAHostedGame) {
  TARNEL_REQUIRE_TOOL("git");
  GameTeam team;
  const fs::path lone = team.lone("cara");
  EXPECT_EQ(run_with(lone, Bridging{.settings = {"on"}}).problem->message,
            "This game is kept with git already, so there is nothing to bridge.");
  EXPECT_EQ(run_with(lone, PuttingBack{.channel = "live"}).problem->message, "Releases need Tarnel Ossel.");
}

}  // namespace
}  // namespace tarnel::app::work
