#include "verbs/locks/let_go.h"

#include <gtest/gtest.h>

#include <functional>

#include "support/game_team.h"
#include "verbs/locks/drop.h"

namespace tarnel::verbs::locks {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

using Answer = std::function<std::uint8_t(std::string_view)>;

// Ana's work ana/jar holds Jar.rbxm and a.txt; Ben's ben/rock, pushed,
// holds Rock.png and Tree.png; Ben's cy/hat, never pushed, holds Hat.png.
class LettingGo : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    team_.sh(ana_, "git checkout -q -b ana/jar");
    ben_ = team_.clone("ben", "Ben");
    team_.sh(ben_, "git checkout -q -b ben/rock && git push -q -u origin ben/rock");
    context::Context ana = team_.open(ana_);
    context::Context ben = team_.open(ben_);
    ASSERT_FALSE(take_locks(ana, "ana/jar", {"assets/Jar.rbxm", "docs/a.txt"}).value().refused);
    ASSERT_FALSE(take_locks(ben, "ben/rock", {"assets/Rock.png", "assets/Tree.png"}).value().refused);
    ASSERT_FALSE(take_locks(ben, "cy/hat", {"assets/Hat.png"}).value().refused);
  }
  // A context on Ana's folder whose questions `answer` answers (none: nobody
  // can be asked); each question is kept in asked_.
  context::Context ana(context::Mode mode = context::Mode::CommandLine, Answer answer = {}) {
    context::ContextSetup setup;
    setup.folder = ana_;
    setup.mode = mode;
    setup.out = [this](std::string_view line) { team_.said().emplace_back(line); };
    if (answer) {
      setup.confirm = [this, answer](std::string_view question) {
        asked_.emplace_back(question);
        return answer(question);
      };
    }
    return std::move(context::Context::open(std::move(setup)).value());
  }
  TarnelResult<Unlocked> ana_unlocks(const std::vector<std::string>& files, bool confirm = false,
                                     Answer answer = {}, context::Mode mode = context::Mode::CommandLine) {
    context::Context context = ana(mode, std::move(answer));
    return unlock(context, {files, confirm});
  }
  std::string remote_targets() {
    return team_.sh(team_.remote(), "git for-each-ref --format='%(contents:subject)' refs/tarnel/locks/ | sort");
  }
  // The lock on the target as the remote has it now.
  Lock lock_on(std::string_view target) {
    context::Context ben = team_.open(ben_);
    EXPECT_TRUE(fetch_locks(ben).value());
    std::vector<Lock> locks = read_locks(ben).value();
    for (Lock& lock : locks) {
      if (lock.target == target) return lock;
    }
    ADD_FAILURE() << "no lock on " << target;
    return {};
  }
  static std::uint8_t no(std::string_view) { return context::kNo; }
  static std::uint8_t yes(std::string_view) { return context::kYes; }

  GameTeam team_;
  fs::path ana_, ben_;
  std::vector<std::string> asked_;
};

const std::string kAllFive = "assets/Hat.png\nassets/Jar.rbxm\nassets/Rock.png\nassets/Tree.png\ndocs/a.txt\n";

TEST_F(LettingGo, BlankEntriesAreRefusedNamingWhatTheWorkHolds) {
  auto holding = ana_unlocks({" ", ""});
  ASSERT_FALSE(holding);
  EXPECT_EQ(holding.error().message(), "Say which files to let go.");
  EXPECT_EQ(holding.error().hints(),
            std::vector<std::string>{"The work in this folder holds: assets/Jar.rbxm, docs/a.txt"});
  team_.sh(ana_, "git checkout -q main");
  auto on_main = ana_unlocks({});
  ASSERT_FALSE(on_main);
  EXPECT_EQ(on_main.error().hints(),
            std::vector<std::string>{"The work in this folder holds none. tarnel who lists what is held."});
}

TEST_F(LettingGo, TheWorksOwnLockGoesWithoutAQuestion) {
  Unlocked unlocked = ana_unlocks({"Jar.rbxm"}, false, no).value();
  EXPECT_EQ(unlocked, (Unlocked{{"assets/Jar.rbxm"}, {}, false}));
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(team_.said(), std::vector<std::string>{"✓ Let go of assets/Jar.rbxm. Other work can hold it now."});
  EXPECT_EQ(remote_targets(), "assets/Hat.png\nassets/Rock.png\nassets/Tree.png\ndocs/a.txt\n");
}

TEST_F(LettingGo, ATeammatesLockNamedByPathIsAskedAboutEvenWhenConfirmed) {
  Lock rock = lock_on("assets/Rock.png");
  for (bool confirm : {false, true}) {
    team_.said().clear();
    asked_.clear();
    Unlocked unlocked = ana_unlocks({"assets/Rock.png"}, confirm, no).value();
    EXPECT_EQ(unlocked, (Unlocked{{}, {rock}, false}));
    EXPECT_EQ(asked_, std::vector<std::string>{"Let go anyway?"});
    ASSERT_EQ(team_.said().size(), 4u);
    EXPECT_TRUE(team_.said()[0].starts_with("Ben holds assets/Rock.png for \"Rock\" (taken ")) << team_.said()[0];
    EXPECT_TRUE(team_.said()[1].starts_with("  That work was last saved ")) << team_.said()[1];
    EXPECT_EQ(team_.said()[2],
              "Letting it go means anyone can change the file. If that work is still changing it, somebody's "
              "changes will have to be redone.");
    EXPECT_EQ(team_.said()[3], "Nothing was changed.");
  }
  EXPECT_EQ(remote_targets(), kAllFive);

  team_.said().clear();
  EXPECT_EQ(ana_unlocks({"assets/Rock.png"}, false, yes).value(), (Unlocked{{"assets/Rock.png"}, {rock}, false}));
  EXPECT_EQ(team_.said().back(), "✓ Ben no longer holds assets/Rock.png for \"Rock\". Nobody holds it now.");
  EXPECT_EQ(remote_targets(), "assets/Hat.png\nassets/Jar.rbxm\nassets/Tree.png\ndocs/a.txt\n");
}

TEST_F(LettingGo, WithNobodyToAskTheAnswerSaysHowToGoAheadByIds) {
  Unlocked unlocked = ana_unlocks({"assets"}, true, {}, context::Mode::Agent).value();
  EXPECT_TRUE(unlocked.let_go.empty());
  EXPECT_TRUE(unlocked.needs_confirmation);
  ASSERT_EQ(unlocked.others.size(), 3u);
  Lock hat = unlocked.others[0];
  Lock rock = unlocked.others[1];
  Lock tree = unlocked.others[2];
  EXPECT_EQ(hat.target, "assets/Hat.png");
  const std::vector<std::string>& said = team_.said();
  ASSERT_EQ(said.size(), 11u);
  EXPECT_EQ(said[1], "  That work is not on GitHub: it has shipped, or nothing was ever saved on it.");
  EXPECT_TRUE(said[3].starts_with("  That work was last saved ")) << said[3];
  EXPECT_EQ(said[6],
            "Letting them go means anyone can change the files. If that work is still changing them, somebody's "
            "changes will have to be redone.");
  EXPECT_EQ(said[7], "");
  Lock jar = lock_on("assets/Jar.rbxm");
  EXPECT_EQ(said[8], "Nothing was changed. To go ahead: the \"unlock\" tool with files: [\"" + hat.short_id + "\", \"" +
                         jar.short_id + "\", \"" + rock.short_id + "\", \"" + tree.short_id + "\"], confirm: true");
  EXPECT_EQ(said[9], "  Ask the user first: this takes a file away from a teammate.");
  EXPECT_EQ(said[10], "  An id names one exact lock, so nothing is let go if the file changes hands in the meantime.");
  EXPECT_EQ(remote_targets(), kAllFive);

  // Named by their ids with the confirmation, nothing is asked.
  team_.said().clear();
  unlocked = ana_unlocks({hat.short_id, jar.id.substr(0, 12), rock.short_id, tree.id}, true, no).value();
  EXPECT_TRUE(asked_.empty());
  EXPECT_EQ(unlocked.let_go,
            (std::vector<std::string>{"assets/Hat.png", "assets/Jar.rbxm", "assets/Rock.png", "assets/Tree.png"}));
  EXPECT_EQ(team_.said(), (std::vector<std::string>{
                              "✓ Let go of assets/Jar.rbxm. Other work can hold it now.",
                              "✓ Ben no longer holds assets/Hat.png for \"Hat\". Nobody holds it now.",
                              "✓ Ben no longer holds assets/Rock.png for \"Rock\". Nobody holds it now.",
                              "✓ Ben no longer holds assets/Tree.png for \"Rock\". Nobody holds it now."}));
  EXPECT_EQ(remote_targets(), "docs/a.txt\n");
}

TEST_F(LettingGo, EntriesThatNameNoLockAreRefused) {
  Lock rock = lock_on("assets/Rock.png");
  std::string unused = rock.id.substr(0, 3) + (rock.id[3] == '0' ? "1" : "0");
  for (std::string entry : {rock.id.substr(0, 3), std::string("zzzz"), unused, rock.id + "0", std::string("Rock")}) {
    auto unlocked = ana_unlocks({"docs/a.txt", entry});
    ASSERT_FALSE(unlocked) << entry;
    EXPECT_EQ(unlocked.error().message(), "Nobody holds \"" + entry + "\".");
    EXPECT_EQ(unlocked.error().hints(),
              std::vector<std::string>{"Nothing was changed. tarnel who lists what is held."});
  }
  team_.sh(ben_, "t=$(git mktree </dev/null) && lock() { printf '%s\\n\\nTarnel-Branch: ben/rock\\n' \"$1\" | "
                 "git commit-tree $t; } && git push -q origin $(lock assets/x.png):" + lock_ref("assets/x.png") +
                 " $(lock old/x.png):" + lock_ref("old/x.png"));
  auto several = ana_unlocks({"x.png"});
  ASSERT_FALSE(several);
  EXPECT_EQ(several.error().message(), "More than one file is called \"x.png\": assets/x.png, old/x.png.");
  EXPECT_EQ(remote_targets(), "assets/Hat.png\nassets/Jar.rbxm\nassets/Rock.png\nassets/Tree.png\nassets/x.png\n"
                              "docs/a.txt\nold/x.png\n");
  // An id in capitals names the same lock.
  std::string upper = rock.short_id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(ana_unlocks({upper}, true).value().let_go, std::vector<std::string>{"assets/Rock.png"});
}

TEST_F(LettingGo, ALockThatChangedHandsMeanwhileIsKept) {
  auto retaken = [this](std::string_view) {
    context::Context ben = team_.open(ben_);
    Lock rock = lock_on("assets/Rock.png");
    EXPECT_FALSE(drop_locks(ben, {{rock.ref_name, rock.id}}).value().refused);
    EXPECT_FALSE(take_locks(ben, "ben/rock-two", {"assets/Rock.png"}).value().refused);
    return context::kYes;
  };
  auto unlocked = ana_unlocks({"assets/Rock.png", "docs/a.txt"}, false, retaken);
  ASSERT_FALSE(unlocked);
  EXPECT_EQ(unlocked.error().message(), "Could not let go: the locks changed a moment ago.");
  EXPECT_EQ(unlocked.error().hints(), std::vector<std::string>{"Look again with tarnel who, then try again."});
  EXPECT_FALSE(unlocked.error().details().empty());
  EXPECT_EQ(remote_targets(), kAllFive);
}

}  // namespace
}  // namespace tarnel::verbs::locks
