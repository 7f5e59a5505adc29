/*
 * Checks the window's actions from start to finish: run_with carries out one action in a folder
 * and returns an Outcome with what was said, a problem if there was one and, where possible, a
 * fresh look at the folder. The first tests cover the plain parts, such as action numbers, problem
 * lists and GitHub page addresses. WindowWork then gives each test two clones of one bare remote,
 * so work sent by one person can be fetched by the other. Several tests pin which failure is shown
 * when the action, the look or both go wrong. The last one runs writers of the keys file side by
 * side.
 */
#include "app/work/work.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/game_team.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "tolva_client/keys.h"
#include "support/test_data.h"

namespace tarnel::app::work {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// Pins the numbers, so a change that shifts them fails here. Claiming is shown as "Looking", so
// the person does not see it as an activity of its own.
TEST(Actions, NumbersAndActivities) {
  EXPECT_EQ(tag(Looking{}), 0);
  EXPECT_EQ(tag(Claiming{}), 12);
  EXPECT_EQ(tag(Bridging{}), 17);
  EXPECT_EQ(doing(Claiming{}), "Looking");
  EXPECT_EQ(doing(Connecting{}), "Connecting to GitHub");
  EXPECT_EQ(doing(PuttingBack{}), "Putting the channel back");
}

// The kind of data attached to an error decides which list the problem carries: risky files become
// names and unrun checks become pairs, while clashes give no list. Hints and details are copied
// across whatever the data.
TEST(Problems, TakeTheListsTheWindowShows) {
  const auto clash = TarnelError("clash").data(error_data::Clashes{{ConflictEntry{.path = "a.txt"}}});
  EXPECT_EQ(Problem::from(clash).list, Problem::List::None);
  const auto risky = TarnelError("risky").hint("h").details("d").data(error_data::RiskyFiles{{".env"}});
  const Problem named = Problem::from(risky);
  EXPECT_EQ(named.list, Problem::List::Names);
  EXPECT_EQ(named.names, std::vector<std::string>{".env"});
  EXPECT_EQ(named.hints, std::vector<std::string>{"h"});
  EXPECT_EQ(named.details, "d");
  const auto unrun = TarnelError("tools").data(error_data::UnrunChecks{{{"lint", "luacheck"}}});
  EXPECT_EQ(Problem::from(unrun).pairs, (std::vector<std::pair<std::string, std::string>>{{"lint", "luacheck"}}));
}

// Web, ssh and git@ forms lead to the same page, with the user name, port and ".git" removed and
// the host compared without regard to case. Unlike clone_address, a longer path is refused rather
// than cut, and text without a scheme such as "github.com/ada/jar" gives nothing.
TEST(GithubPage, FromTheAddressesPeoplePaste) {
  struct Case {
    const char* address;
    std::optional<std::string> page;
  };
  const std::string jar = "https://github.com/ada/jar";
  const Case cases[] = {
      {"https://github.com/ada/jar.git", jar},
      {"  https://me@github.com:443/ada/jar/  ", jar},
      {"git@github.com:ada/jar.git", jar},
      {"ssh://git@GITHUB.COM/ada/jar", jar},
      {"ftp://github.com/ada/jar", std::nullopt},
      {"https://github.com/ada/jar/more", std::nullopt},
      {"https://github.com//jar", std::nullopt},
      {"https://gitlab.com/ada/jar", std::nullopt},
      {"github.com/ada/jar", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(github_page(c.address), c.page);
  }
}

// Teammates' clones of one bare remote, worked on through the window's
// actions as the window's pool runs them.
class WindowWork : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    ana_ = team_.clone("ana", "Ana");
    ben_ = team_.clone("ben", "Ben");
  }

  // Compares only the start of each line, so a test need not pin the rest of the wording. False
  // when nothing was said.
  bool said(const Outcome& outcome, std::string_view start) {
    return std::any_of(outcome.said.begin(), outcome.said.end(),
                       [&](const std::string& line) { return line.starts_with(start); });
  }

  // Comes first because the clones' folders live in its sandbox: the two paths are good only as
  // long as it exists.
  GameTeam team_;
  fs::path ana_;
  fs::path ben_;
};

// A clone has a remote and a name given to git, so the look reports it as connected and not as
// unintroduced.
TEST_F(WindowWork, ALookCallsNothingAndShowsTheFolder) {
  team_.write(ana_, "jar.txt", "a jar\n");
  Outcome outcome = run_with(ana_, Looking{});
  EXPECT_FALSE(outcome.problem);
  ASSERT_TRUE(outcome.look);
  EXPECT_EQ(outcome.look->unsaved, std::vector<std::string>{"jar.txt"});
  EXPECT_TRUE(outcome.connected);
  EXPECT_FALSE(outcome.unintroduced);
  EXPECT_TRUE(outcome.said.empty());
}

TEST_F(WindowWork, SavedAndShippedWorkReachesATeammateWhoGetsTheLatest) {
  team_.write(ana_, "jar.txt", "a jar\n");
  Outcome saved = run_with(ana_, Saving{.message = "A jar", .allowed = {}});
  ASSERT_FALSE(saved.problem) << saved.problem->message;
  EXPECT_FALSE(saved.said.empty());
  ASSERT_TRUE(saved.look);
  // The look in the outcome is taken after the save, so the file just saved is no longer listed.
  EXPECT_TRUE(saved.look->unsaved.empty());

  Outcome shipped = run_with(ana_, Shipping{.message = "A jar", .details = "", .unchecked = false, .looked = false});
  ASSERT_FALSE(shipped.problem) << shipped.problem->message;

  Outcome latest = run_with(ben_, GettingLatest{});
  ASSERT_FALSE(latest.problem) << latest.problem->message;
  EXPECT_TRUE(fs::exists(ben_ / "jar.txt"));
}

TEST_F(WindowWork, AFailedActionKeepsWhatWasSaidAndStillLooks) {
  // A clone already has its remote, so the action is refused on that ground, whatever the address.
  Outcome outcome = run_with(ana_, Connecting{.address = "https://example.invalid/x.git"});
  ASSERT_TRUE(outcome.problem);
  EXPECT_EQ(outcome.problem->message, "This game is already connected to GitHub.");
  EXPECT_FALSE(outcome.problem_from_look);
  EXPECT_TRUE(outcome.look) << "a fresh look after a failure too";
}

// The text must reach git as an address and not as an option, so the push fails and the command in
// it never runs. The remote added for the attempt is removed again, or a second try would be told
// that the game is already connected.
TEST_F(WindowWork, ConnectingKeepsAnAddressThatLooksLikeAnOption) {
  const fs::path lone = team_.lone("cara");
  Outcome outcome = run_with(lone, Connecting{.address = "--upload-pack=touch " + (lone / "pwned").string()});
  ASSERT_TRUE(outcome.problem);
  EXPECT_EQ(outcome.problem->message, "The game could not be sent to that address.");
  EXPECT_EQ(outcome.problem->hints.size(), 2u);
  EXPECT_FALSE(fs::exists(lone / "pwned")) << "the address ran nothing";
  EXPECT_EQ(team_.sh(lone, "git remote"), "") << "a refused push takes the remote away again";
}

TEST_F(WindowWork, ConnectingALoneGameSendsItToTheEmptyRemote) {
  const fs::path lone = team_.lone("cara");
  const fs::path empty = team_.sandbox().root() / "empty.git";
  team_.sh(team_.sandbox().root(), "git init -q --bare " + empty.string());
  // The spaces around the path are trimmed before it is used as the remote's address.
  Outcome outcome = run_with(lone, Connecting{.address = "  " + empty.string() + " "});
  ASSERT_FALSE(outcome.problem) << outcome.problem->message << "\n" << outcome.problem->details;
  EXPECT_TRUE(said(outcome, "\u2713 Connected to GitHub."));
  EXPECT_TRUE(outcome.connected);
  // Asks the bare repository itself, which has a main branch only if the push arrived.
  EXPECT_FALSE(team_.sh(empty, "git rev-parse refs/heads/main").empty());
}

TEST_F(WindowWork, BringingBackRestoresAnOldVersionAndClaimsOnlyThatFile) {
  team_.write(ana_, "jar.txt", "old jar\n");
  team_.commit_all(ana_, "Old jar");
  const std::string old = team_.sh(ana_, "git rev-parse --short HEAD");
  team_.write(ana_, "jar.txt", "new jar\n");
  team_.commit_all(ana_, "New jar");
  // The shell's output ends in a line feed, which is cut off here: "abc1234\n" has eight
  // characters and the first seven are the version.
  Outcome outcome = run_with(ana_, BringingBack{.path = "jar.txt", .version = old.substr(0, old.size() - 1), .replace = false});
  ASSERT_FALSE(outcome.problem) << outcome.problem->message;
  EXPECT_EQ(team_.sh(ana_, "cat jar.txt"), "old jar\n");
  EXPECT_TRUE(outcome.claimed) << "the brought-back file is claimed";

  // HEAD has no such file, so nothing is brought back and there is nothing to claim.
  Outcome failed = run_with(ana_, BringingBack{.path = "no-such.txt", .version = "HEAD", .replace = false});
  EXPECT_TRUE(failed.problem);
  EXPECT_FALSE(failed.claimed) << "a failed bring-back claims nothing";
}

// What the file chooser gives is a whole path: one inside the game is held
// as its file, one outside it holds nothing.
TEST_F(WindowWork, HoldingChosenFilesTakesOnlyThoseInTheGame) {
  ASSERT_FALSE(run_with(ana_, Starting{"Jars"}).problem);
  team_.write(ana_, "jar.txt", "a jar\n");
  team_.commit_all(ana_, "A jar");
  const fs::path outside = team_.sandbox().root() / "elsewhere.txt";
  team_.write(team_.sandbox().root(), "elsewhere.txt", "not the game's\n");
  // One good file and one outside the game in the same request: the whole request fails, and the
  // good file must not stay held.
  Outcome refused = run_with(ana_, Holding{{(ana_ / "jar.txt").string(), outside.string()}});
  EXPECT_TRUE(refused.problem) << "a file outside the game is named";
  ASSERT_TRUE(refused.look);
  EXPECT_TRUE(refused.look->locks.empty()) << "either every file is held or none";

  Outcome held = run_with(ana_, Holding{{(ana_ / "jar.txt").string()}});
  ASSERT_FALSE(held.problem) << held.problem->message;
  ASSERT_EQ(held.look->locks.size(), 1u);
  // The chosen whole path is kept as a path relative to the game.
  EXPECT_EQ(held.look->locks[0].target, "jar.txt");
}

// Claiming stays silent even where a look cannot succeed: in a folder that is no game, Saving
// reports a problem but this must not.
TEST_F(WindowWork, ClaimingNeverMakesAProblem) {
  const fs::path nowhere = team_.sandbox().root() / "not-a-game";
  fs::create_directories(nowhere);
  Outcome outcome = run_with(nowhere, Claiming{.paths = {"a.txt"}});
  EXPECT_FALSE(outcome.problem);
  EXPECT_FALSE(outcome.claimed);
  EXPECT_TRUE(outcome.said.empty());
}

TEST_F(WindowWork, IntroducingTellsGitWhoThePersonIs) {
  // The name stays set; the missing email alone makes the person unintroduced.
  team_.sh(ana_, "git config --unset user.email");
  Outcome before = run_with(ana_, Looking{});
  EXPECT_TRUE(before.unintroduced);
  Outcome outcome = run_with(ana_, Introducing{.name = " Ana Lovelace ", .email = "ana@example.com\n"});
  ASSERT_FALSE(outcome.problem) << outcome.problem->message;
  // Spaces and the pasted line feed are trimmed from what the person typed. The line feed expected
  // here is the one git prints.
  EXPECT_EQ(team_.sh(ana_, "git config user.name"), "Ana Lovelace\n");
  // The look follows the action, so the same outcome already shows the person as known.
  EXPECT_FALSE(outcome.unintroduced);
}

TEST_F(WindowWork, OutsideAGameTheActionsOwnFailureWins) {
  const fs::path nowhere = team_.sandbox().root() / "not-a-game";
  fs::create_directories(nowhere);
  Outcome outcome = run_with(nowhere, Saving{});
  ASSERT_TRUE(outcome.problem);
  EXPECT_FALSE(outcome.problem_from_look) << "the look fails too, but the action's failure is the one shown";
  EXPECT_FALSE(outcome.look);
}

// Calls look directly with an empty outcome. No earlier problem stands in the way, so the look's
// own failure is recorded and marked as coming from it.
TEST_F(WindowWork, ALookThatFailsIsTheProblemWhenTheActionDidNot) {
  Outcome outcome;
  look(team_.sandbox().root() / "gone", outcome);
  ASSERT_TRUE(outcome.problem);
  EXPECT_TRUE(outcome.problem_from_look);
}

TEST(NoteWho, ChangesOnlyTheNameUnderTheKeysFilesLock) {
  testing::ScratchFolder home;
  testing::ScopedEnv env;
  // Set before the threads start, because changing the environment while other threads read it is
  // a data race.
  env.set("TARNEL_HOME", home.path().string());
  env.unset("TARNEL_TOLVA_LINK");
  // Sign-ins keep adding sessions while the person's name is noted again
  // and again: with the lock, every session and the last name survive.
  std::vector<std::thread> writers;
  // Even numbers 0, 2, 4 and 6 note the name, and odd numbers 1, 3, 5 and 7 each add a session for
  // a different address, which gives the four sessions expected below. A writer that saved an old
  // copy of the file would lose some of them.
  for (int i = 0; i < 8; ++i) {
    // i is captured by value, since the loop changes it while the threads run.
    writers.emplace_back([i] {
      if (i % 2 == 0) {
        EXPECT_TRUE(note_who(" Ana " + std::to_string(i) + " ", "ana@example.com"));
      } else {
        EXPECT_TRUE(tolva_client::Keys::update([i](tolva_client::Keys& keys) {
          keys.set_session_at("https://tolva" + std::to_string(i) + ".example", "token" + std::to_string(i));
        }));
      }
    });
  }
  for (auto& writer : writers) writer.join();
  const auto keys = tolva_client::Keys::load();
  EXPECT_EQ(keys.sessions.size(), 4u);
  // Any of the four names may be written last, so only their common start can be checked.
  EXPECT_TRUE(keys.name.starts_with("Ana ")) << keys.name;
  EXPECT_EQ(keys.email, "ana@example.com");
}

}  // namespace
}  // namespace tarnel::app::work
