// Two runs on one git-kept folder: the second waits for the first and then
// does all it was asked, in its own words, or refuses before it has done
// anything.

#include "verbs/folder_hold.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/file_lock.h"
#include "support/game_team.h"
#include "text/text.h"
#include "verbs/catch_up.h"
#include "verbs/save.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

constexpr char kWaiting[] =
    "• Another Tarnel run is working in this folder; this one waits for it to finish.";

class TwoRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    ana_ = team_.clone("ana", "Ana");
    team_.sh(ana_, "git checkout -q -b ana/cave");
  }
  std::string git(const std::string& line) {
    return std::string(text::trim(team_.sh(ana_, "git " + line)));
  }
  // The lock another run would hold, taken here as that run.
  platform::FileLock other_run_holds() {
    auto lock =
        platform::FileLock::take(ana_ / ".git" / "tarnel-busy", platform::LockMode::Exclusive);
    EXPECT_TRUE(lock);
    return std::move(*lock);
  }

  GameTeam team_;
  fs::path ana_;
};

// The other run lets go only once this one has said that it waits, so the
// save below runs strictly after it, whatever the timing.
TEST_F(TwoRuns, ASaveStartedWhileAnotherRunWorksWaitsAndKeepsItsOwnMessage) {
  team_.write(ana_, "cave.txt", "a cave\n");
  std::optional<platform::FileLock> other = other_run_holds();
  std::mutex mutex;
  std::condition_variable said_wait;
  bool waiting = false;
  std::vector<std::string> said;
  context::ContextSetup setup;
  setup.folder = ana_;
  setup.out = [&](std::string_view line) {
    std::lock_guard hold(mutex);
    said.emplace_back(line);
    if (line == kWaiting) {
      waiting = true;
      said_wait.notify_all();
    }
  };
  context::Context context = context::Context::open(std::move(setup)).value();
  std::optional<TarnelResult<Saved>> saved;
  std::thread run([&] { saved = save(context, SaveArgs{.message = "first 6"}); });
  {
    std::unique_lock hold(mutex);
    said_wait.wait(hold, [&] { return waiting; });
    // Nothing is done while the other run holds the folder.
    EXPECT_EQ(git("log -1 --format=%s"), "Begin the game");
  }
  other.reset();
  run.join();
  ASSERT_TRUE(saved && *saved) << (saved ? saved->error().message() : "");
  EXPECT_EQ(said.front(), kWaiting);
  EXPECT_EQ(git("log -1 --format=%s"), "first 6");
  EXPECT_FALSE(context.holds_folder);
}

TEST_F(TwoRuns, ARunThatWaitedTooLongRefusesBeforeDoingAnything) {
  std::optional<platform::FileLock> other = other_run_holds();
  context::Context context = team_.open(ana_);
  auto refused = FolderHold::take(context, std::chrono::milliseconds(0));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Another Tarnel run is working in this folder, so this one did not start.");
  EXPECT_EQ(
      refused.error().hints(),
      std::vector<std::string>{"Nothing was changed. Try again when the other run has finished."});
  EXPECT_FALSE(context.holds_folder);

  other.reset();
  auto held = FolderHold::take(context, std::chrono::milliseconds(0));
  ASSERT_TRUE(held);
  EXPECT_TRUE(context.holds_folder);
  // A run on another context of the same folder is a second run.
  context::Context second = team_.open(ana_);
  EXPECT_FALSE(FolderHold::take(second, std::chrono::milliseconds(0)));
}

// A catch-up on a piece of work saves: the save is part of the catch-up's
// own run and must not wait for it.
TEST_F(TwoRuns, OperationsThatOneRunRunsInTurnShareItsHold) {
  team_.write(ana_, "cave.txt", "a cave\n");
  context::Context context = team_.open(ana_);
  auto caught = catch_up(context);
  ASSERT_TRUE(caught) << caught.error().message();
  ASSERT_TRUE(caught->saved);
  EXPECT_TRUE(caught->saved->committed);
  EXPECT_FALSE(context.holds_folder);
  // And the hold was let go: the next run takes it at once.
  EXPECT_TRUE(FolderHold::take(context, std::chrono::milliseconds(0)));
}

}  // namespace
}  // namespace tarnel::verbs
