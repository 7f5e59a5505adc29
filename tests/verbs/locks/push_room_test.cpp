#include "verbs/locks/push_room.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/game_team.h"
#include "support/test_data.h"
#include "text/text.h"
#include "verbs/locks/drop.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

class PushingLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
  }
  std::string remote_locks() {
    return team_.sh(team_.remote(), "git for-each-ref --format='%(refname)' refs/tarnel/locks/");
  }
  GameTeam team_;
  fs::path ana_;
};

// However the remote is set up, a lock reaches it and leaves it again, and
// what the push writes here (the tracking refs of a remote that fetches
// every ref) is written as a push from this repository writes it.
struct RemoteSetup {
  const char* name;
  const char* line;      // run in Ana's folder; REMOTE stands for the remote's absolute path
  const char* tracking;  // the ref here that tracks the lock, or empty
};

TEST_F(PushingLocks, ReachTheRemoteHoweverItIsSetUp) {
  const RemoteSetup setups[] = {
      {"as cloned", "true", ""},
      {"a path relative to the game",
       "git remote set-url origin \"$(realpath --relative-to=. REMOTE)\"", ""},
      {"an address rewritten",
       "git config url.REMOTE.insteadOf team: && git remote set-url origin team:", ""},
      {"a fetch of every ref", "git config remote.origin.fetch '+refs/*:refs/remotes/origin/*'",
       "refs/remotes/origin/tarnel/locks/"},
  };
  for (const RemoteSetup& setup : setups) {
    std::string line = setup.line;
    for (std::size_t at; (at = line.find("REMOTE")) != std::string::npos;) {
      line.replace(at, 6, team_.remote().string());
    }
    team_.sh(ana_, line);
    context::Context ana = team_.open(ana_);
    ASSERT_FALSE(take_locks(ana, "ana/jar", {"assets/Jar.rbxm", "assets/Rock.png"}).value().refused)
        << setup.name;
    std::set<std::string> held = {lock_ref("assets/Jar.rbxm"), lock_ref("assets/Rock.png")};
    std::string listed;
    for (const std::string& ref : held) listed += ref + "\n";
    EXPECT_EQ(remote_locks(), listed) << setup.name;
    std::string tracked =
        team_.sh(ana_, "git for-each-ref --format='%(refname)' refs/remotes/origin/tarnel/");
    if (*setup.tracking) {
      EXPECT_NE(tracked.find(setup.tracking + lock_ref("assets/Jar.rbxm").substr(18)),
                std::string::npos)
          << setup.name << ": " << tracked;
    } else {
      EXPECT_EQ(tracked, "") << setup.name;
    }
    std::vector<RefAndCommit> pairs;
    std::vector<Lock> locks = read_locks(ana).value();
    for (const Lock& lock : locks) pairs.push_back({lock.ref_name, lock.id});
    ASSERT_FALSE(drop_locks(ana, pairs).value().refused) << setup.name;
    EXPECT_EQ(remote_locks(), "") << setup.name;
    EXPECT_EQ(team_.sh(ana_, "git for-each-ref refs/tarnel/"), "") << setup.name;
    team_.sh(ana_,
             "git config --unset-all remote.origin.fetch; git config remote.origin.fetch "
             "'+refs/heads/*:refs/remotes/origin/*'; git config --remove-section url.'" +
                 team_.remote().string() + "' 2>/dev/null; git remote set-url origin '" +
                 team_.remote().string() + "'; true");
  }
}

// The game's own pre-push hook, where git keeps it or where the settings
// put it, still has its say over a push of locks.
TEST_F(PushingLocks, RunTheGamesOwnPrePushHook) {
  const std::string refusing = "#!/bin/sh\necho 'no locks from this computer' >&2\nexit 1\n";
  for (bool elsewhere : {false, true}) {
    fs::path hooks = elsewhere ? team_.sandbox().root() / "hooks" : ana_ / ".git" / "hooks";
    team_.write(hooks.parent_path(), hooks.filename() / "pre-push", refusing);
    team_.sh(ana_, "chmod +x '" + (hooks / "pre-push").string() + "'");
    if (elsewhere) {
      fs::remove(ana_ / ".git" / "hooks" / "pre-push");
      team_.sh(ana_, "git config core.hooksPath '" + hooks.string() + "'");
    }
    context::Context ana = team_.open(ana_);
    PushOutcome taken = take_locks(ana, "ana/jar", {"assets/Jar.rbxm"}).value();
    EXPECT_TRUE(taken.refused) << elsewhere;
    EXPECT_NE(taken.complaint.find("no locks from this computer"), std::string::npos)
        << taken.complaint;
    EXPECT_EQ(remote_locks(), "") << elsewhere;
  }
}

std::vector<LockItem> new_items(std::size_t count) {
  std::vector<LockItem> items;
  for (std::size_t i = 0; i < count; ++i)
    items.push_back({"art/t" + std::to_string(i) + ".png", std::nullopt});
  return items;
}

std::size_t lines_in(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// New locks written together go in one push, whatever their number, and
// the replacements after them in their batches; here and on the remote
// every one is what was written.
TEST_F(PushingLocks, NewLocksWrittenTogetherTakeOnePush) {
  context::Context ana = team_.open(ana_);
  ASSERT_FALSE(take_locks(ana, "ana/jar", {"art/claimed.png"}).value().refused);
  std::string claimed = read_locks(ana).value().front().id;
  std::vector<LockItem> items = new_items(120);
  items.push_back({"art/claimed.png", claimed});
  fs::path log = team_.sandbox().log_git_runs();
  ASSERT_FALSE(write_locks(ana, "ana/jar", items, true, NewLocks::Together).value().refused);
  std::string runs = testing::read_file_text(log);
  std::size_t pushes = 0;
  for (std::string_view word : text::split(runs, '\n')) pushes += word == "push" ? 1 : 0;
  EXPECT_EQ(pushes, 2u) << runs;
  std::vector<Lock> locks = read_locks(ana).value();
  ASSERT_EQ(locks.size(), 121u);
  EXPECT_TRUE(std::ranges::all_of(locks, [](const Lock& lock) { return lock.saved; }));
  EXPECT_EQ(
      team_.sh(team_.remote(),
               "git for-each-ref --format='%(refname) %(objectname)' refs/tarnel/locks/"),
      team_.sh(ana_, "git for-each-ref --format='%(refname) %(objectname)' refs/tarnel/locks/"));
}

// One of them held by a teammate already: nothing is taken, here or there.
TEST_F(PushingLocks, NewLocksWrittenTogetherAreAllRefusedForOneTakenFirst) {
  fs::path ben = team_.clone("ben", "Ben");
  context::Context ben_context = team_.open(ben);
  ASSERT_FALSE(take_locks(ben_context, "ben/rock", {"art/t77.png"}).value().refused);
  context::Context ana = team_.open(ana_);
  PushOutcome written =
      write_locks(ana, "ana/jar", new_items(120), true, NewLocks::Together).value();
  EXPECT_TRUE(written.refused);
  EXPECT_NE(written.complaint.find(lock_ref("art/t77.png")), std::string::npos)
      << written.complaint;
  EXPECT_EQ(lines_in(remote_locks()), 1u);
  EXPECT_EQ(team_.sh(ana_, "git for-each-ref refs/tarnel/locks/"), "");
}

// A game's hook told of each ref transaction hears of the new locks here
// only once the push that takes them to the remote is through, as it
// always did, however long the push takes; no lock file is left behind.
TEST_F(PushingLocks, NewLocksWrittenTogetherReachTheTransactionHookAfterThePush) {
  fs::path heard = team_.sandbox().root() / "heard";
  auto hook = [&](const char* name, const std::string& body) {
    team_.write(ana_, fs::path(".git/hooks") / name,
                "#!/bin/sh\ngrep -q refs/tarnel/locks/ || exit 0\n" + body + "\nexit 0\n");
    team_.sh(ana_, std::string("chmod +x .git/hooks/") + name);
  };
  std::string log = " >> '" + heard.string() + "'";
  // The push waits here long enough for a transaction begun beside it to
  // be heard.
  hook("pre-push", "echo pre-push" + log + "\nsleep 1\necho pushing" + log);
  hook("reference-transaction", "echo \"$1\"" + log);
  context::Context ana = team_.open(ana_);
  ASSERT_FALSE(
      write_locks(ana, "ana/jar", new_items(60), true, NewLocks::Together).value().refused);
  EXPECT_EQ(testing::read_file_text(heard), "pre-push\npushing\nprepared\ncommitted\n");
  EXPECT_EQ(lines_in(team_.sh(ana_, "git for-each-ref refs/tarnel/locks/")), 60u);
  EXPECT_EQ(team_.sh(ana_, "find .git -name '*.lock'"), "");
}

}  // namespace
}  // namespace tarnel::verbs::locks
