// A join killed at each of its changes of the folder, through the built
// program against the loopback server: whatever point the kill lands on,
// the folder says what happened, and the same join again, `fill-in` and
// `save` each end with every file of the game laid.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/kill_points.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"
#include "support/tarnel_program.h"
#include "support/tolva_server/tolva_server.h"
#include "tolva_client/keys.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Ran;
using testing::tolva_server::TolvaServer;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class KilledJoin : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.listening()) GTEST_SKIP() << "the test server did not start";
    fs::create_directories(home("ana"));
    env_.set("TARNEL_HOME", home("ana").string());
    const std::string session = server_.add_person({"ana", "Ana", "ana@example.com"});
    ASSERT_TRUE(tolva_client::Keys::update(
        [&](tolva_client::Keys& keys) { keys.set_session_at(server_.base(), session); }));
    fs::create_directories(home("cy"));
    server_.make_game("team", "game", "ana");
    // Files at the top and two folders deep, so that the join makes folders
    // and lays files in more than one of them.
    root_.write("a/level.txt", "one\n");
    root_.write("a/art/sky.txt", "blue\n");
    root_.write("a/art/deep/sea.txt", "green\n");
    Ran began = tarnel("ana", root_ / "a", {"join", server_.link("team", "game")});
    ASSERT_EQ(began.status, 0) << began.err;
    link_ = server_.link("team", "game") + "#" + server_.game_key("team", "game");
  }

  fs::path home(const std::string& who) const { return root_ / (who + "-home"); }

  Ran tarnel(const std::string& who, const fs::path& where, const std::vector<std::string>& args) {
    return testing::run_captured(testing::tarnel_command(args, where, home(who)), std::nullopt,
                                 120s);
  }

  // Cy's join into `folder`, killed just before its `at`-th change there;
  // whether it was killed.
  bool join_killed_at(const fs::path& folder, long at) {
    process::Command command =
        testing::tarnel_command({"join", link_, folder.string()}, root_.path(), home("cy"));
    Ran ran = testing::run_captured(testing::killed_at(std::move(command), folder, at),
                                    std::nullopt, 120s);
    return !ran.status.has_value();
  }

  bool complete(const fs::path& folder) const {
    return testing::run_shell("diff -r -x .tarnel " + testing::shell_quote((root_ / "a").string()) +
                              " " + testing::shell_quote(folder.string()) + " >/dev/null") == 0;
  }
  static bool has(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

  TolvaServer server_;
  testing::ScratchFolder root_;
  testing::ScopedEnv env_;
  std::string link_;
};

TEST_F(KilledJoin, EveryKillPointIsCarriedOnByJoinFillInAndSave) {
  const fs::path counted = root_ / "counted";
  process::Command whole = testing::tarnel_command({"join", link_, (root_ / "whole").string()},
                                                   root_.path(), home("cy"));
  Ran ran = testing::run_captured(
      testing::counting_changes(std::move(whole), root_ / "whole", counted), std::nullopt, 120s);
  ASSERT_EQ(ran.status, 0) << ran.err;
  ASSERT_TRUE(complete(root_ / "whole"));
  const std::optional<long> points = testing::changes_counted(counted);
  ASSERT_TRUE(points && *points > 5) << "the join's changes were not counted";
  EXPECT_FALSE(has(root_ / "whole/.tarnel/joining")) << "a finished join leaves no mark";

  for (long at = 1; at <= *points; ++at) {
    SCOPED_TRACE("killed before change " + std::to_string(at) + " of " + std::to_string(*points));
    const std::string n = std::to_string(at);

    // The same join again carries on; once the join had laid everything,
    // the folder is a game like any other.
    const fs::path again = root_ / ("again-" + n);
    ASSERT_TRUE(join_killed_at(again, at));
    const bool done = has(again / ".tarnel/head") && !has(again / ".tarnel/joining");
    Ran rejoined = tarnel("cy", root_.path(), {"join", link_, again.string()});
    if (done) {
      EXPECT_TRUE(contains(rejoined.err, "is in a game already.")) << rejoined.err;
    } else {
      EXPECT_EQ(rejoined.status, 0) << rejoined.err;
      EXPECT_TRUE(contains(rejoined.out, "✓ Joined game in " + again.string() + "."))
          << rejoined.out;
    }
    EXPECT_TRUE(complete(again));
    EXPECT_FALSE(has(again / ".tarnel/joining"));

    // `who` tells what is missing and names fill-in, which lays it.
    const fs::path told = root_ / ("told-" + n);
    ASSERT_TRUE(join_killed_at(told, at));
    const bool begun = has(told / ".tarnel/joining");
    const bool a_game = has(told / ".tarnel/head");
    if (begun || a_game) {
      Ran who = tarnel("cy", told, {"who"});
      if (!a_game) {
        EXPECT_EQ(who.status, 1);
        EXPECT_TRUE(contains(who.err, "Joining team/game in " + told.string() + " was cut short"))
            << who.err;
        EXPECT_TRUE(contains(who.err, "tarnel fill-in")) << who.err;
      } else {
        EXPECT_EQ(who.status, 0) << who.err;
        EXPECT_TRUE(complete(told) ||
                    contains(who.out, "not here yet. Lay them with tarnel fill-in"))
            << who.out;
      }
      const bool whole_before = complete(told);
      Ran filled = tarnel("cy", told, {"fill-in"});
      EXPECT_EQ(filled.status, 0) << filled.err;
      EXPECT_TRUE(complete(told));
      EXPECT_FALSE(has(told / ".tarnel/joining"));
      EXPECT_TRUE(whole_before || contains(filled.out, "✓ Laid ")) << filled.out;
      EXPECT_TRUE(a_game || contains(filled.out, "Carried on joining game here")) << filled.out;
    }

    // A save lays what is missing, and says so.
    const fs::path saved = root_ / ("saved-" + n);
    ASSERT_TRUE(join_killed_at(saved, at));
    if (has(saved / ".tarnel/head")) {
      const bool whole_before = complete(saved);
      Ran started = tarnel("cy", saved, {"start", "first look"});
      EXPECT_EQ(started.status, 0) << started.err;
      Ran save = tarnel("cy", saved, {"save"});
      EXPECT_EQ(save.status, 0) << save.err;
      EXPECT_TRUE(complete(saved));
      EXPECT_FALSE(has(saved / ".tarnel/joining"));
      EXPECT_TRUE(whole_before || contains(save.out, "of the game that were not here yet."))
          << save.out;
    } else if (has(saved / ".tarnel/joining")) {
      Ran save = tarnel("cy", saved, {"save"});
      EXPECT_EQ(save.status, 1);
      EXPECT_TRUE(contains(save.err, "tarnel fill-in")) << save.err;
    }
  }
  // A point past the last change is not reached: the join ends by itself.
  EXPECT_FALSE(join_killed_at(root_ / "past", *points + 1));
}

// The mark of another game's join, or a file of the person's own beside
// what a join left, is never taken for this join's leftovers.
TEST_F(KilledJoin, LeftoversOfAnotherJoinAreNotCarriedOn) {
  const fs::path other = root_ / "other";
  ASSERT_TRUE(join_killed_at(other, 4));
  ASSERT_TRUE(has(other / ".tarnel/joining"));
  root_.write("other/mine.txt", "mine");
  Ran refused = tarnel("cy", root_.path(), {"join", link_, other.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(contains(refused.err, "already has something in it.")) << refused.err;
  EXPECT_TRUE(has(other / "mine.txt"));

  server_.make_game("team", "second", "ana");
  const fs::path elsewhere = root_ / "elsewhere";
  ASSERT_TRUE(join_killed_at(elsewhere, 4));
  ASSERT_TRUE(has(elsewhere / ".tarnel/joining"));
  Ran wrong =
      tarnel("cy", root_.path(),
             {"join", server_.link("team", "second") + "#" + server_.game_key("team", "second"),
              elsewhere.string()});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_TRUE(contains(wrong.err, "already has something in it.")) << wrong.err;
}

}  // namespace
}  // namespace tarnel::cli
