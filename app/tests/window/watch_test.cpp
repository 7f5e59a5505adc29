// The game folder's watcher on real git repositories: what editors do
// when they save, ignore files that change, new folders and git's own
// folder, each turned into the files the window claims.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/kept/kept.h"
#include "app/ui/clock.h"
#include "app/ui/executor.h"
#include "app/window/companion.h"
#include "app/window/desktop.h"
#include "app/window/in_folder.h"
#include "app/window/watcher.h"
#include "support/scratch_folder.h"

namespace tarnel::app::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(InFolder, GivesGameRelativeNamesOfTheGamesOwnFiles) {
  testing::ScratchFolder scratch;
  const fs::path game = scratch / "game";
  fs::create_directories(game);
  fs::create_symlink(game, scratch / "link");
  struct Case {
    const char* what;
    fs::path path;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"a file", game / "a.txt", {"a.txt"}},
      {"a file in folders", game / "levels/one/b.txt", {"levels/one/b.txt"}},
      {"the game itself", game, {}},
      {"outside", scratch / "other/a.txt", {}},
      {"a neighbour whose name begins the same", scratch / "game2/a.txt", {}},
      {"git's folder", game / ".git/index", {}},
      {"git's folder itself", game / ".git", {}},
      {"the tool's own folder", game / ".tarnel/state", {}},
      {"a nested repository's git folder", game / "lib/.git/HEAD", {}},
      {"a system's metadata file", game / "art/.DS_Store", {}},
      {"an AppleDouble companion", game / "art/._hero.png", {}},
      {"a name climbing out", game / "../other/a.txt", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(in_folder(game, {c.path}), c.names) << c.what;
  // Through the folder's canonical form when the watcher reports that.
  EXPECT_EQ(in_folder(scratch / "link", {game / "a.txt"}), (std::vector<std::string>{"a.txt"}));
  // Each name once, in the order it first came.
  EXPECT_EQ(in_folder(game, {game / "b", game / "a", game / "b"}), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(last_path_part("levels/one/b.txt"), "b.txt");
  EXPECT_EQ(last_path_part("b.txt"), "b.txt");
}

TEST(Shown, RevealsWhatIsThereElseOpensTheNearestFolderInTheGame) {
  testing::ScratchFolder scratch;
  const fs::path game = scratch / "game";
  fs::create_directories(game / "levels/one");
  testing::ScratchFolder::write_file(game / "levels/one/a.txt", "a");
  fs::create_directories(scratch / "outside");
  testing::ScratchFolder::write_file(scratch / "outside/there.txt", "t");
  fs::create_directory_symlink(scratch / "outside", game / "out");
  struct Case {
    const char* what;
    const char* relative;
    std::optional<fs::path> path;
    bool reveal;
  };
  const Case cases[] = {
      {"a file that is there", "levels/one/a.txt", game / "levels/one/a.txt", true},
      {"a folder that is there", "levels", game / "levels", true},
      {"a file gone: its folder", "levels/one/gone.txt", game / "levels/one", false},
      {"a folder gone with its file: the nearest one left", "levels/two/three/b.txt", game / "levels", false},
      {"a name climbing out", "../outside.txt", std::nullopt, false},
      {"a name climbing out from inside", "levels/../../outside.txt", std::nullopt, false},
      {"the folder above", "../..", std::nullopt, false},
      {"a file through a link out of the game", "out/there.txt", std::nullopt, false},
      {"a file gone behind a link out of the game", "out/gone/x.txt", std::nullopt, false},
      {"an absolute name", "/etc/passwd", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto what = shown(game, c.relative);
    EXPECT_EQ(what ? std::optional(what->path) : std::nullopt, c.path) << c.what;
    if (what) {
      EXPECT_EQ(what->reveal, c.reveal) << c.what;
    }
  }
}

// Release pages come from the game's server: any other scheme is refused
// before the desktop is asked to open it.
TEST(OpenWebAddress, OpensNothingButHttpAndHttps) {
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "ssh://host/", "HTTPS//x", "", "/tmp"}) {
    EXPECT_FALSE(open_web_address(address)) << address;
  }
}

// What a begun watcher hands on, gathered from its thread.
class SeenPaths {
 public:
  void begin(Watcher& watcher) {
    watcher.begin([this](Seen batch) {
      std::lock_guard hold(lock_);
      seen_.insert(seen_.end(), batch.paths.begin(), batch.paths.end());
    });
  }
  bool has(const fs::path& path) const {
    std::lock_guard hold(lock_);
    return std::ranges::find(seen_, path) != seen_.end();
  }
  // Waits up to ten seconds for the path to be handed on.
  bool waits_for(const fs::path& path) const {
    for (int wait = 0; wait < 10'000 && !has(path); ++wait) std::this_thread::sleep_for(1ms);
    return has(path);
  }
  bool none_under(std::string_view folder) const {
    std::lock_guard hold(lock_);
    return std::ranges::none_of(seen_, [&](const fs::path& path) { return path.string().find(folder) != std::string::npos; });
  }

 private:
  mutable std::mutex lock_;
  std::vector<fs::path> seen_;
};

// Folders watched before the watcher begins: what happens in those it keeps
// is handed on once it begins, and nothing of those it lets go.
TEST(Watcher, HandsOnWhatTheKeptFoldersSawBeforeItBeganAndNothingOfTheOthers) {
  testing::ScratchFolder scratch;
  const fs::path game = scratch / "game";
  for (const char* folder : {"kept", "let-go", "late"}) fs::create_directories(game / folder);
  auto watcher = Watcher::open(game);
  ASSERT_TRUE(watcher) << "inotify could not watch the game";
  watcher->add({"kept", "let-go"});
  testing::ScratchFolder::write_file(game / "kept/early.txt", "e");
  testing::ScratchFolder::write_file(game / "let-go/early.txt", "e");
  watcher->keep_only({"kept", "late"});
  EXPECT_EQ(watcher->watches(), 3u);

  SeenPaths seen;
  seen.begin(*watcher);
  testing::ScratchFolder::write_file(game / "let-go/after.txt", "a");
  testing::ScratchFolder::write_file(game / "late/after.txt", "a");
  EXPECT_TRUE(seen.waits_for(game / "late/after.txt"));
  EXPECT_TRUE(seen.has(game / "kept/early.txt"));
  EXPECT_TRUE(seen.none_under("let-go"));
}

// Folders learnt of late: what changed in them since the given moment is
// handed on first, the folder itself among it, and nothing of what is
// older; nothing of a folder let go before the watcher began; and their
// watches go on as any other's.
TEST(Watcher, HandsOnWhatChangedInLateFoldersSinceTheMomentGiven) {
  struct Case {
    const char* what;
    std::chrono::seconds from_now;
    bool told;
  };
  const Case cases[] = {
      {"changed since", -1h, true},
      {"all older than the moment", 1h, false},
  };
  for (const auto& c : cases) {
    testing::ScratchFolder scratch;
    const fs::path game = scratch / "game";
    fs::create_directories(game / "late/inner");
    fs::create_directories(game / "let-go");
    testing::ScratchFolder::write_file(game / "late/a.txt", "a");
    testing::ScratchFolder::write_file(game / "let-go/b.txt", "b");
    auto watcher = Watcher::open(game);
    ASSERT_TRUE(watcher) << "inotify could not watch the game";
    const std::int64_t since =
        file_clock_ns() + std::chrono::duration_cast<std::chrono::nanoseconds>(c.from_now).count();
    watcher->add_since({"late", "let-go"}, since);
    watcher->keep_only({"late"});

    SeenPaths seen;
    seen.begin(*watcher);
    testing::ScratchFolder::write_file(game / "late/after.txt", "a");
    EXPECT_TRUE(seen.waits_for(game / "late/after.txt")) << c.what;
    for (const fs::path& path : {game / "late", game / "late/a.txt", game / "late/inner"}) {
      EXPECT_EQ(seen.has(path), c.told) << c.what << ": " << path;
    }
    EXPECT_TRUE(seen.none_under("let-go")) << c.what;
  }
}

// A git game with a kept file at the top and in a folder, and a folder
// and a kind of file that git ignores.
class Watched : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v git >/dev/null 2>&1") != 0) GTEST_SKIP() << "git is not installed";
    ASSERT_TRUE(scratch_.run(
        "git init -q -b main game && cd game && git config user.name Ada && git config user.email ada@example.com && "
        "printf '*.log\\nbuild/\\n' > .gitignore && echo a > a.txt && echo d > d.txt && mkdir levels build && echo b > levels/b.txt && "
        "echo c > levels/c.txt && "
        "echo keep > build/keep.txt && git add -A && git commit -q -m Start"));
    Services services{.executor = executor_, .clock = clock_};
    services.run = [this](const fs::path&, const work::Action& action, const work::Follow&) {
      if (auto* claiming = std::get_if<work::Claiming>(&action)) claimed_.push_back(claiming->paths);
      work::Outcome outcome;
      // A claim's own look is left out: the tests read what was claimed.
      if (!claiming_ || !std::holds_alternative<work::Claiming>(action)) outcome.look = verbs::Status{};
      if (outcome.look && agent_) outcome.look->agent = agent_;
      return outcome;
    };
    services.unsaved = [this](const fs::path& folder, std::vector<std::string> candidates) {
      ++batches_;
      clock_.advance(job_time_);
      return work::unsaved_among(folder, std::move(candidates));
    };
    services.on_ossel = [](const fs::path&) { return false; };
    services.compare_work = [](const fs::path&) { return work::Or<std::vector<verbs::versions::Changed>>{}; };
    // What a test does while the first pass is under way: git has listed
    // the game, and the folders only untracked files hold are not watched yet.
    services.find_kept = [this](const fs::path& folder, const kept::Kept::Early& tracked,
                                const kept::Kept::Early& late) {
      const auto told_tracked = [&](const std::vector<std::string>& folders) {
        if (before_tracked_watched_) before_tracked_watched_();
        tracked(folders);
      };
      return kept::Kept::find(folder, told_tracked, [&](const std::vector<std::string>& folders) {
        if (during_pass_) during_pass_();
        late(folders);
      });
    };
    window_ = std::make_unique<Companion>(game(), games::Games::kept_in(scratch_ / "games"), Companion::Hooks{},
                                          std::move(services));
    // The watch starts, then the first look comes back.
    settle();
    claiming_ = true;
    ASSERT_GT(window_->watches(), 0u) << "inotify could not watch the game";
  }

  fs::path game() const { return scratch_ / "game"; }
  void sh(const std::string& line) { ASSERT_TRUE(scratch_.run("cd game && " + line)) << line; }
  void settle() {
    while (executor_.run_job()) {
    }
  }

  // Waits until the watcher has reported every one of `names`, then lets
  // the batch's wait pass and gives what was claimed from it.
  std::vector<std::string> claimed_once_seen(const std::vector<std::string>& names) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    auto all_seen = [&] {
      std::vector<fs::path> waiting(window_->waiting_paths().begin(), window_->waiting_paths().end());
      const auto seen = in_folder(game(), waiting);
      return std::ranges::all_of(names, [&](const std::string& name) { return std::ranges::find(seen, name) != seen.end(); });
    };
    while (!all_seen() && std::chrono::steady_clock::now() < deadline) {
      if (executor_.run_posted() == 0) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(all_seen()) << "the watcher did not report every change";
    claimed_.clear();
    clock_.advance(window_->watch_wait());
    settle();
    std::vector<std::string> out;
    for (const auto& paths : claimed_) out.insert(out.end(), paths.begin(), paths.end());
    return out;
  }

  testing::ScratchFolder scratch_;
  ui::ManualExecutor executor_;
  ui::ManualClock clock_;
  std::unique_ptr<Companion> window_;
  std::vector<std::vector<std::string>> claimed_;
  bool claiming_ = false;
  std::optional<std::string> agent_;
  int batches_ = 0;
  ui::Millis job_time_{0};
  std::function<void()> during_pass_;
  // The same, before the tracked folders are watched.
  std::function<void()> before_tracked_watched_;
};

TEST_F(Watched, EditorsSavesAreClaimedAsTheFileTheySaved) {
  struct Case {
    const char* editor;
    std::string save;
    std::vector<std::string> seen;
    std::vector<std::string> claimed;
  };
  const Case cases[] = {
      {"a temporary file renamed over the original", "echo new > .a.txt.tmp && mv .a.txt.tmp a.txt", {"a.txt"},
       {"a.txt"}},
      {"sed -i", "sed -i s/b/c/ levels/b.txt", {"levels/b.txt"}, {"levels/b.txt"}},
      {"vim: a swap file, a backup renamed away, the file written anew",
       "echo x > .d.txt.swp && mv d.txt d.txt~ && echo vim > d.txt && rm d.txt~ .d.txt.swp",
       {"d.txt", ".d.txt.swp"},
       {"d.txt"}},
      {"an ignored kind of file", "echo log > run.log", {"run.log"}, {}},
      {"git's own folder beside a kept file", "git tag v1 && echo more >> levels/c.txt", {"levels/c.txt"},
       {"levels/c.txt"}},
  };
  // Each case ends by writing a file of an ignored kind, whose event comes
  // after all of the save's: waiting for it too keeps a save's late events
  // (vim's file written anew after its first is seen) out of the next case.
  int round = 0;
  for (const auto& c : cases) {
    const std::string end = "end-" + std::to_string(++round) + ".log";
    sh(c.save + " && echo end > " + end);
    std::vector<std::string> seen = c.seen;
    seen.push_back(end);
    EXPECT_EQ(claimed_once_seen(seen), c.claimed) << c.editor;
  }
}

TEST_F(Watched, AnIgnoreFileEditThatKeepsFilesMakesThemCandidates) {
  const std::size_t watches = window_->watches();
  // Written while ignored: nothing to claim.
  sh("echo one > notes.log");
  EXPECT_EQ(claimed_once_seen({"notes.log"}), std::vector<std::string>{});
  // The same burst lets it in: the file counts at once.
  sh("printf 'nothing\\n' > .gitignore && echo two > notes.log");
  auto claimed = claimed_once_seen({".gitignore", "notes.log"});
  std::ranges::sort(claimed);
  EXPECT_EQ(claimed, (std::vector<std::string>{".gitignore", "notes.log"}));
  // The folder git ignored is kept now, and watched from here on.
  EXPECT_EQ(window_->watches(), watches + 1);
  sh("echo changed > build/keep.txt");
  EXPECT_EQ(claimed_once_seen({"build/keep.txt"}), (std::vector<std::string>{"build/keep.txt"}));
}

TEST_F(Watched, ANewFolderIsWatchedAndItsFilesCount) {
  sh("mkdir -p art/new && echo x > art/new/one.txt");
  auto claimed = claimed_once_seen({"art"});
  EXPECT_NE(std::ranges::find(claimed, "art/new/one.txt"), claimed.end()) << ::testing::PrintToString(claimed);
  sh("echo y > art/new/two.txt");
  EXPECT_EQ(claimed_once_seen({"art/new/two.txt"}), (std::vector<std::string>{"art/new/two.txt"}));
}

TEST_F(Watched, OneBatchPerBurstAndTheNextWaitIsFourTimesTheJob) {
  struct Case {
    ui::Millis job;
    ui::Millis next_wait;
  };
  const Case cases[] = {{300ms, 1200ms}, {100ms, 1000ms}, {0ms, 1000ms}};
  int round = 0;
  for (const auto& c : cases) {
    job_time_ = c.job;
    batches_ = 0;
    const std::string n = std::to_string(round++);
    sh("echo " + n + " >> a.txt && echo " + n + " >> levels/b.txt && echo " + n + " > levels/c.txt");
    auto claimed = claimed_once_seen({"a.txt", "levels/b.txt", "levels/c.txt"});
    std::ranges::sort(claimed);
    EXPECT_EQ(claimed, (std::vector<std::string>{"a.txt", "levels/b.txt", "levels/c.txt"}));
    EXPECT_EQ(batches_, 1) << "one job for the burst";
    EXPECT_EQ(window_->watch_wait(), c.next_wait) << c.job.count() << " ms";
  }
}

TEST_F(Watched, TheFirstKeptPathOfABurstStirsTheLookOverBeforeTheBatch) {
  // A look that names an agent, and the ship dialog's look-over of its work.
  agent_ = "Claude";
  claiming_ = false;
  window_->run_in_turn(std::nullopt, {work::Looking{}});
  settle();
  claiming_ = true;
  // The look-over lives while its ship dialog stands.
  window_->ask_to_ship(false);
  settle();
  ASSERT_TRUE(window_->state().look_over && window_->state().look_over->finished);
  ASSERT_FALSE(window_->state().look_over->stale);
  auto first_seen = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (window_->waiting_paths().empty() && std::chrono::steady_clock::now() < deadline) {
      if (executor_.run_posted() == 0) std::this_thread::sleep_for(5ms);
    }
    return !window_->waiting_paths().empty();
  };
  // A name the game never holds (a system's metadata file) stirs nothing.
  sh("echo meta > ._a.txt");
  ASSERT_TRUE(first_seen());
  EXPECT_FALSE(window_->state().look_over->stale);
  clock_.advance(window_->watch_wait());
  settle();
  sh("echo more >> a.txt");
  ASSERT_TRUE(first_seen());
  ASSERT_TRUE(window_->state().look_over);
  EXPECT_TRUE(window_->state().look_over->stale) << "stale before the quiet time has passed";
  EXPECT_TRUE(claimed_.empty());
}

TEST_F(Watched, ABatchFinishedAfterAFolderSwitchChangesNothing) {
  sh("echo new >> a.txt");
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (window_->waiting_paths().empty() && std::chrono::steady_clock::now() < deadline) {
    if (executor_.run_posted() == 0) std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(window_->waiting_paths().empty());
  clock_.advance(window_->watch_wait());
  ASSERT_TRUE(window_->switch_to(scratch_.path()));
  claimed_.clear();
  settle();
  EXPECT_TRUE(claimed_.empty());
  EXPECT_TRUE(window_->state().touched.empty());
}

// Edits made while the window's first pass is under way, after git has
// looked: in folders only untracked files hold, in folders made then and in
// tracked folders, each claimed; what was there before and is left alone
// is not.
TEST_F(Watched, WhatChangesWhileTheFirstPassListsIsClaimed) {
  sh("mkdir -p drafts/old && echo d > drafts/old/d.txt && echo u > drafts/old/untouched.txt && "
     "echo n > drafts/n.txt");
  // File times tell changes apart only a clock tick or more apart: the files
  // above are to be older than the pass.
  std::this_thread::sleep_for(50ms);
  during_pass_ = [this] {
    sh("echo more >> drafts/n.txt && echo new > drafts/new.txt && echo e >> drafts/old/d.txt && "
       "mkdir drafts/fresh && echo f > drafts/fresh/f.txt && mkdir levels/fresh && "
       "echo g > levels/fresh/g.txt && echo more >> levels/b.txt && echo log > drafts/x.log");
  };
  ASSERT_TRUE(window_->switch_to(game()));
  settle();
  during_pass_ = nullptr;
  auto claimed =
      claimed_once_seen({"drafts/n.txt", "drafts/new.txt", "drafts/old/d.txt", "drafts/fresh",
                         "levels/fresh", "levels/b.txt", "drafts/x.log"});
  std::ranges::sort(claimed);
  EXPECT_EQ(claimed,
            (std::vector<std::string>{"drafts/fresh/f.txt", "drafts/n.txt", "drafts/new.txt",
                                      "drafts/old/d.txt", "levels/b.txt", "levels/fresh/g.txt"}));
}

// A folder made in a tracked folder while the first pass lists, after its
// entries were read to share out git's walk and before its watch began: in
// no part of the walk, and unseen by the kernel, it is told all the same.
TEST_F(Watched, AFolderMadeInAFolderReadToShareOutTheWalkIsClaimed) {
  sh("mkdir -p levels/one levels/two levels/three && echo 1 > levels/one/x.txt && "
     "echo 2 > levels/two/x.txt && echo 3 > levels/three/x.txt && git add -A && git commit -qm "
     "more");
  if (kept::untracked_walks(game(), kept::walk_runs()).opened.empty()) {
    GTEST_SKIP() << "too few processors here to share out git's walk below the game's top";
  }
  std::this_thread::sleep_for(50ms);
  before_tracked_watched_ = [this] { sh("mkdir levels/fresh && echo f > levels/fresh/f.txt"); };
  ASSERT_TRUE(window_->switch_to(game()));
  settle();
  before_tracked_watched_ = nullptr;
  EXPECT_EQ(claimed_once_seen({"levels/fresh"}), (std::vector<std::string>{"levels/fresh/f.txt"}));
}

}  // namespace
}  // namespace tarnel::app::window
