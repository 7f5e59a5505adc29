#include "verbs/locks/hold.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/game_team.h"
#include "support/test_data.h"
#include "text/text.h"
#include "verbs/locks/let_go.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;
using testing::shell_quote;

// Ana works on ana/jar, Ben on ben/rock. Jar.rbxm, Rock.png and the props
// are lockable by their kind; the text files are not.
class Holding : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    for (const char* path : {"assets/Jar.rbxm", "assets/Rock.png", "old/Jar.rbxm"}) team_.write(ana_, path, "binary\n");
    for (const char* path : {"assets/notes.txt", "docs/a.txt", "docs/b.txt"}) team_.write(ana_, path, "text\n");
    for (int i = 1; i <= 7; ++i) team_.write(ana_, "props/p" + std::to_string(i) + ".png", "png\n");
    team_.commit_all(ana_, "Base");
    team_.sh(ana_, "git push -q origin main && git checkout -q -b ana/jar");
    ben_ = team_.clone("ben", "Ben");
    team_.sh(ben_, "git checkout -q -b ben/rock");
  }
  // "<target> <work>" per lock ref on the remote.
  std::string remote_locks() {
    return team_.sh(team_.remote(),
                    "git for-each-ref --format='%(contents:subject) %(contents:body)' refs/tarnel/locks/ | "
                    "sed -n 's/ Tarnel-Branch: \\([^ ]*\\).*/ \\1/p' | sort");
  }
  TarnelResult<Locked> ana_locks(const std::vector<std::string>& files,
                                 context::Mode mode = context::Mode::CommandLine) {
    context::Context ana = team_.open(ana_, mode);
    return lock(ana, {files});
  }
  GameTeam team_;
  fs::path ana_, ben_;
};

TEST_F(Holding, NamedFilesAreHeldOnceEachAndSaidSo) {
  Locked locked = ana_locks({"assets", " assets/Jar.rbxm ", "", "docs/a.txt"}).value();
  EXPECT_EQ(locked, (Locked{"ana/jar", {"assets/Jar.rbxm", "assets/Rock.png", "docs/a.txt"}, {}}));
  EXPECT_EQ(team_.said(), (std::vector<std::string>{
                              "✓ You now hold 3 files for \"Jar\": assets/Jar.rbxm, assets/Rock.png, docs/a.txt",
                              "  No other work can ship a change to them until this work ships.",
                              "  To let go sooner: tarnel unlock and the file"}));
  EXPECT_EQ(remote_locks(), "assets/Jar.rbxm ana/jar\nassets/Rock.png ana/jar\ndocs/a.txt ana/jar\n");

  // Held already: said, not pushed again.
  std::string refs = team_.sh(team_.remote(), "git for-each-ref refs/tarnel/locks/");
  team_.said().clear();
  locked = ana_locks({"Rock.png", "assets/notes.txt"}).value();
  EXPECT_EQ(locked, (Locked{"ana/jar", {"assets/notes.txt"}, {"assets/Rock.png"}}));
  EXPECT_EQ(team_.said(), (std::vector<std::string>{"✓ You now hold assets/notes.txt for \"Jar\".",
                                                    "  No other work can ship a change to it until this work ships.",
                                                    "  To let go sooner: tarnel unlock and the file",
                                                    "• \"Jar\" already holds assets/Rock.png."}));
  team_.said().clear();
  refs = team_.sh(team_.remote(), "git for-each-ref refs/tarnel/locks/");
  EXPECT_EQ(ana_locks({"assets/Jar.rbxm", "docs/a.txt"}).value(),
            (Locked{"ana/jar", {}, {"assets/Jar.rbxm", "docs/a.txt"}}));
  EXPECT_EQ(team_.said(), std::vector<std::string>{"• \"Jar\" already holds assets/Jar.rbxm, docs/a.txt."});
  EXPECT_EQ(team_.sh(team_.remote(), "git for-each-ref refs/tarnel/locks/"), refs);
}

TEST_F(Holding, SevenFilesAreCountedAndSixNamed) {
  ASSERT_TRUE(ana_locks({"props"}, context::Mode::Window));
  EXPECT_EQ(team_.said(), (std::vector<std::string>{
                              "✓ You now hold 7 files for \"Jar\": props/p1.png, props/p2.png, props/p3.png, "
                              "props/p4.png, props/p5.png, props/p6.png and 1 more",
                              "  No other work can ship a change to them until this work ships.",
                              "  To let go sooner: Let go"}));
}

TEST_F(Holding, NamesThatResolveToNoFileOrSeveralHoldNothing) {
  struct Case {
    std::vector<std::string> files;
    std::string message;
    std::string hint;
  };
  const Case cases[] = {
      {{"", " \t"}, "Say which files to hold.", "For example: tarnel lock assets/Jar.rbxm"},
      {{"assets/JAR.rbxm"}, "There is no file called \"assets/JAR.rbxm\" in this project.", "Nothing was locked."},
      {{"assets/Rock.png", "nope.png"}, "There is no file called \"nope.png\" in this project.", "Nothing was locked."},
      {{"assets/Jar.rbxm#Player"}, "There is no file called \"assets/Jar.rbxm#Player\" in this project.",
       "Nothing was locked."},
      {{"../ana/assets/Jar.rbxm"}, "There is no file called \"../ana/assets/Jar.rbxm\" in this project.",
       "Nothing was locked."},
      {{"Jar.rbxm"}, "More than one file is called \"Jar.rbxm\": assets/Jar.rbxm, old/Jar.rbxm.",
       "Give more of its path. Nothing was changed."},
      {{"docs/"}, "Nothing in docs/ needs a lock: every file in it can be combined with a teammate's changes.",
       "To hold one of them anyway, name the file. Nothing was locked."},
  };
  for (const Case& c : cases) {
    auto locked = ana_locks(c.files);
    ASSERT_FALSE(locked) << c.message;
    EXPECT_EQ(locked.error().message(), c.message);
    EXPECT_EQ(locked.error().hints(), std::vector<std::string>{c.hint}) << c.message;
  }
  EXPECT_EQ(remote_locks(), "");
  EXPECT_TRUE(team_.said().empty());
}

TEST_F(Holding, AFolderWithoutWorkOrRemoteHoldsNothing) {
  team_.sh(ana_, "git checkout -q main");
  auto on_main = ana_locks({"assets/Jar.rbxm"}, context::Mode::Agent);
  ASSERT_FALSE(on_main);
  EXPECT_EQ(on_main.error().message(), "A lock is held by a piece of work, and none is in progress in this folder.");
  EXPECT_EQ(on_main.error().hints(),
            std::vector<std::string>{"Begin one first, then lock: the \"start\" tool with name: \"cookie jar\""});

  team_.sh(ana_, "git checkout -q ana/jar && git remote set-url origin " +
                     shell_quote((team_.sandbox().root() / "gone.git").string()));
  auto offline = ana_locks({"assets/Jar.rbxm"});
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message(), "Could not reach GitHub, so nothing was locked.");

  fs::path lone = team_.lone("lone");
  context::Context alone = team_.open(lone);
  auto unconnected = lock(alone, {{"readme.txt"}});
  ASSERT_FALSE(unconnected);
  EXPECT_EQ(unconnected.error().message(),
            "This project is not connected to GitHub yet, so there is nowhere to keep locks.");
  EXPECT_EQ(remote_locks(), "");
}

TEST_F(Holding, ATeammatesLockOnAnyNamedFileHoldsNoneOfThem) {
  context::Context ben = team_.open(ben_);
  ASSERT_FALSE(take_locks(ben, "ben/rock", {"ASSETS/JAR.RBXM"}).value().refused);
  auto locked = ana_locks({"assets/Rock.png", "assets/Jar.rbxm"});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind(), ErrorKind::HeldByTeammate);
  EXPECT_TRUE(locked.error().message().starts_with("Not locked: Ben holds ASSETS/JAR.RBXM for \"Rock\" (taken "))
      << locked.error().message();
  EXPECT_EQ(locked.error().hints(),
            std::vector<std::string>{"Nothing was locked. Ask Ben, or wait until that work ships."});
  EXPECT_EQ(remote_locks(), "ASSETS/JAR.RBXM ben/rock\n");
}

TEST_F(Holding, AFileMainHasNewerIsNotHeld) {
  team_.sh(ben_, "git checkout -q main && echo newer > assets/Jar.rbxm && git commit -qam Newer && git push -q");
  auto locked = ana_locks({"assets/Rock.png", "assets/Jar.rbxm"});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "Not locked: main has a newer assets/Jar.rbxm than this folder.");
  EXPECT_EQ(locked.error().hints(),
            std::vector<std::string>{"Bring it in first with tarnel save, then lock again. Nothing was locked."});
  EXPECT_EQ(remote_locks(), "");
}

// Ben's lock reaches the remote between Ana's look at the locks and her
// push: a git that pushes his lock commit first stands in for him.
TEST_F(Holding, ATeammateWhoPushedFirstIsNamed) {
  std::string real_git = team_.sh(ana_, "command -v git");
  real_git.pop_back();
  std::string commit = team_.sh(ben_, "printf 'assets/Jar.rbxm\\n\\nTarnel-Branch: ben/rock\\nTarnel-Lock: claimed\\n' | "
                                      "git commit-tree $(git mktree </dev/null)");
  commit.pop_back();
  fs::path mark = team_.sandbox().root() / "ben-pushed";
  team_.sandbox().fake_git("case \"$*\" in *push*--atomic*refs/tarnel/locks/*)\n"
                           "  if [ ! -e " + shell_quote(mark.string()) + " ]; then touch " + shell_quote(mark.string()) +
                           "; " + shell_quote(real_git) + " -C " + shell_quote(ben_.string()) + " push -q origin " +
                           commit + ":" + lock_ref("assets/Jar.rbxm") + "; fi;;\nesac\nexec " + shell_quote(real_git) +
                           " \"$@\"");
  auto locked = ana_locks({"assets/Jar.rbxm", "assets/Rock.png"});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().kind(), ErrorKind::HeldByTeammate);
  EXPECT_TRUE(locked.error().message().starts_with("Not locked: Ben holds assets/Jar.rbxm for \"Rock\""))
      << locked.error().message();
  EXPECT_EQ(remote_locks(), "assets/Jar.rbxm ben/rock\n");
  EXPECT_EQ(team_.sh(ana_, "git for-each-ref --format='%(objectname)' refs/tarnel/locks/"), commit + "\n");
}

TEST_F(Holding, ARemoteThatRefusesThePushHoldsNothing) {
  team_.write(team_.remote(), "hooks/pre-receive", "#!/bin/sh\necho 'locks are closed today' >&2\nexit 1\n");
  team_.sh(team_.remote(), "chmod +x hooks/pre-receive");
  auto locked = ana_locks({"assets/Jar.rbxm"});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "Could not lock: GitHub did not accept it.");
  EXPECT_NE(locked.error().details().find("locks are closed today"), std::string::npos) << locked.error().details();
  EXPECT_EQ(locked.error().hints(), std::vector<std::string>{"Nothing was locked."});
  EXPECT_EQ(team_.sh(ana_, "git for-each-ref refs/tarnel/locks/"), "");
}

// Ben's ship of a newer Jar.rbxm lands on main just as Ana's locks do.
TEST_F(Holding, MainMovingDuringTheHoldLetsGoOfEveryLockJustTaken) {
  team_.sh(ben_, "git checkout -q main && echo newer > assets/Jar.rbxm && git commit -qam Newer && "
                 "git push -q origin HEAD:refs/heads/ben/newer");
  std::string newer = team_.sh(ben_, "git rev-parse HEAD");
  newer.pop_back();
  team_.write(team_.remote(), "hooks/post-receive",
              "#!/bin/sh\nif grep -q refs/tarnel/locks/; then rm \"$0\"; git update-ref refs/heads/main " + newer +
                  "; fi\n");
  team_.sh(team_.remote(), "chmod +x hooks/post-receive");
  auto locked = ana_locks({"assets/Jar.rbxm", "assets/Rock.png"});
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error().message(), "Not locked: main has a newer assets/Jar.rbxm than this folder.");
  EXPECT_EQ(remote_locks(), "");
  EXPECT_EQ(team_.sh(ana_, "git for-each-ref refs/tarnel/locks/"), "");
}

// The git runs of one step: how many pushes, and every other run's command
// word, sorted.
struct GitRuns {
  std::size_t pushes = 0;
  std::vector<std::string> others;
};

GitRuns runs_in(const fs::path& log) {
  GitRuns runs;
  std::string words = testing::read_file_text(log);
  for (std::string_view word : text::split(words, '\n')) {
    if (word == "push") {
      ++runs.pushes;
    } else if (!word.empty()) {
      runs.others.emplace_back(word);
    }
  }
  std::ranges::sort(runs.others);
  fs::remove(log);
  return runs;
}

// Holding and letting go of 120 files runs git as often as for 3, but for
// the two more batches of pushes: nothing is run once per file.
TEST_F(Holding, ManyFilesCostGitOnlyTheirExtraBatchesOfPushes) {
  std::vector<std::string> many;
  for (int i = 0; i < 120; ++i) many.push_back("many/m" + std::to_string(i) + ".png");
  for (const std::string& path : many) team_.write(ana_, path, "png\n");
  team_.commit_all(ana_, "Many pictures");
  std::vector<std::string> few(many.begin(), many.begin() + 3);
  team_.open(ana_);  // git's version is checked once a process, here before the counting
  fs::path log = team_.sandbox().log_git_runs();
  auto let_go = [&] {
    context::Context ana = team_.open(ana_);
    return unlock(ana, {{"many"}});
  };

  ASSERT_TRUE(ana_locks(few));
  GitRuns few_held = runs_in(log);
  ASSERT_EQ(let_go().value().let_go, few);
  GitRuns few_let_go = runs_in(log);
  ASSERT_EQ(ana_locks(many).value().held, many);
  GitRuns many_held = runs_in(log);
  ASSERT_EQ(let_go().value().let_go.size(), many.size());
  GitRuns many_let_go = runs_in(log);

  EXPECT_EQ(few_held.pushes, 1u);
  EXPECT_EQ(many_held.pushes, 3u);
  EXPECT_EQ(many_held.others, few_held.others);
  EXPECT_EQ(std::ranges::count(many_held.others, "commit-tree"), 1);
  EXPECT_EQ(std::ranges::count(many_held.others, "update-ref"), 1);
  EXPECT_EQ(few_let_go.pushes, 1u);
  EXPECT_EQ(many_let_go.pushes, 3u);
  EXPECT_EQ(many_let_go.others, few_let_go.others);
  EXPECT_EQ(std::ranges::count(many_let_go.others, "update-ref"), 1);
  EXPECT_EQ(team_.sh(team_.remote(), "git for-each-ref refs/tarnel/locks/"), "");
}

}  // namespace
}  // namespace tarnel::verbs::locks
