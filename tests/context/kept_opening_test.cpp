// The opening's answers kept in git's folder (kept_opening.h, kept_main.h)
// against git itself: whatever was kept, an opening gives what it gives
// when git is asked afresh, and nothing is kept where git might decide
// otherwise.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "context/context.h"
#include "context/kept_main.h"
#include "context/kept_opening.h"
#include "git/git.h"
#include "platform/try.h"
#include "support/git_sandbox.h"
#include "support/scoped_env.h"
#include "support/scratch_folder.h"

namespace tarnel::context {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;

// What an opening found, as the operation sees it.
struct Opened {
  fs::path folder, git_folder, common_git_folder;
  std::optional<std::string> rebase_merge, hooks, settings;
  std::string main;
  bool has_remote = false;
  friend bool operator==(const Opened&, const Opened&) = default;
};

class KeptOpeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    git::forget_version_check();
  }
  void TearDown() override { git::forget_version_check(); }

  TarnelResult<Opened> open(const fs::path& folder) {
    git::forget_version_check();
    ContextSetup setup;
    setup.folder = folder;
    setup.out = [](std::string_view) {};
    Context context = TARNEL_TRY(Context::open(std::move(setup)));
    Opened opened{context.folder,          context.git_folder, context.common_git_folder, {}, {},
                  context.settings_listed, context.main,       context.has_remote};
    if (context.git_paths) {
      opened.rebase_merge = context.git_paths->rebase_merge.string();
      opened.hooks = context.git_paths->hooks.string();
    }
    return opened;
  }
  static std::size_t records(const fs::path& repo, const char* folder) {
    std::error_code error;
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(repo / ".git" / folder, error)) {
      if (!entry.path().filename().string().starts_with(".")) ++count;
    }
    return count;
  }
  static void forget(const fs::path& repo) {
    fs::remove_all(repo / ".git" / kKeptOpeningFolder);
    fs::remove_all(repo / ".git" / kKeptMainFolder);
  }
  // Opens `folder` as it stands, then with nothing kept, then again from
  // what that kept: all three must read alike.
  void expect_as_git_says(const fs::path& repo, const fs::path& folder) {
    auto as_it_stands = open(folder);
    ASSERT_TRUE(as_it_stands) << as_it_stands.error().message();
    forget(repo);
    Opened asked = open(folder).value();
    EXPECT_EQ(*as_it_stands, asked);
    EXPECT_EQ(open(folder).value(), asked);
  }
  fs::path clone_with_main() {
    fs::path origin = sandbox_.init("origin", "trunk");
    sandbox_.write(origin, "a.txt", "a");
    sandbox_.commit_all(origin, "first");
    sandbox_.sh(sandbox_.root(), "git clone -q origin game");
    return fs::canonical(sandbox_ / "game");
  }
  GitSandbox sandbox_;
};

// Every change below moves something an answer is read from; each is met
// by the opening that follows it, kept answers or not.
TEST_F(KeptOpeningTest, AChangeToWhatGitReadsIsMetByTheNextOpening) {
  fs::path repo = clone_with_main();
  fs::create_directories(repo / "deep");
  struct Case {
    const char* name;
    const char* change;
    const char* folder;
  } cases[] = {
      {"nothing changed", "true", "."},
      {"from a folder inside", "true", "deep"},
      {"a setting of the game", "git config user.name Someone", "."},
      {"the hooks moved", "git config core.hooksPath team-hooks", "."},
      {"the remote's HEAD names another branch",
       "git push -q origin HEAD:other && git fetch -q && "
       "git remote set-head origin other",
       "."},
      {"refs packed", "git pack-refs --all", "."},
      {"the remote's HEAD gone, main by its usual names",
       "git remote set-head origin -d && "
       "git push -q origin HEAD:master && git fetch -q",
       "."},
      {"a usual name naming no commit",
       "git update-ref refs/remotes/origin/main $(git hash-object -w --stdin </dev/null)", "."},
      {"a usual name removed",
       "git update-ref -d refs/remotes/origin/master && git update-ref -d refs/remotes/origin/main "
       "&& git branch -q main",
       "."},
      {"the remote removed", "git remote remove origin", "."},
      {"a detached HEAD", "git checkout -q --detach", "."},
      {"the user's own settings", "git config --global init.defaultBranch home", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox_.sh(repo, c.change);
    expect_as_git_says(repo, repo / c.folder);
  }
  EXPECT_GT(records(repo, kKeptOpeningFolder), 0u);
  EXPECT_GT(records(repo, kKeptMainFolder), 0u);
}

TEST_F(KeptOpeningTest, AnUnbornBranchOpensAsGitSays) {
  fs::path repo = fs::canonical(sandbox_.init("empty", "start"));
  expect_as_git_says(repo, repo);
  EXPECT_EQ(open(repo)->main, "main");
  sandbox_.sh(repo, "git config init.defaultBranch start");
  expect_as_git_says(repo, repo);
  EXPECT_EQ(open(repo)->main, "start");
}

// Where git might read or decide more than the key holds, it is asked each
// time and nothing is kept.
TEST_F(KeptOpeningTest, NothingIsKeptWhereGitMightDecideOtherwise) {
  struct Case {
    const char* name;
    std::function<void(GitSandbox&, const fs::path&)> setup;
  };
  const std::vector<Case> cases = {
      {"an include in the settings",
       [](GitSandbox& sandbox, const fs::path& repo) {
         sandbox.write(repo, "team.cfg", "[user]\n\tname = Team\n");
         sandbox.sh(repo, "git config include.path ../team.cfg");
       }},
      {"a conditional include",
       [](GitSandbox& sandbox, const fs::path& repo) {
         sandbox.sh(repo, "git config includeIf.onbranch:main.path ../team.cfg");
       }},
      {"an extension of the repository format",
       [](GitSandbox& sandbox, const fs::path& repo) {
         sandbox.sh(repo,
                    "git config core.repositoryformatversion 1 && git config "
                    "extensions.worktreeConfig true");
       }},
      {"GIT_DIR set", [](GitSandbox& sandbox,
                         const fs::path& repo) { sandbox.env().set("GIT_DIR", repo / ".git"); }},
      {"settings in the environment",
       [](GitSandbox& sandbox, const fs::path&) {
         sandbox.env().set("GIT_CONFIG_COUNT", "1");
         sandbox.env().set("GIT_CONFIG_KEY_0", "user.name");
         sandbox.env().set("GIT_CONFIG_VALUE_0", "From The Environment");
       }},
      {"the user's settings named from the game's folder",
       [](GitSandbox& sandbox, const fs::path& repo) {
         sandbox.write(repo, "own.gitconfig", "[user]\n\tname = Own\n");
         sandbox.env().set("GIT_CONFIG_GLOBAL", "own.gitconfig");
       }},
      {"a git that is a script",
       [](GitSandbox& sandbox, const fs::path& repo) {
         std::string real = sandbox.sh(repo, "command -v git");
         while (real.ends_with('\n')) real.pop_back();
         sandbox.fake_git("exec '" + real + "' \"$@\"");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GitSandbox sandbox;
    fs::path repo = fs::canonical(sandbox.init("game"));
    sandbox.write(repo, "a.txt", "a");
    sandbox.commit_all(repo, "first");
    c.setup(sandbox, repo);
    Opened first = open(repo).value();
    EXPECT_EQ(open(repo).value(), first);
    EXPECT_EQ(records(repo, kKeptOpeningFolder), 0u);
  }
}

// A linked worktree's ".git" is a file naming another folder: its game is
// asked of git every time, and opens as it did.
TEST_F(KeptOpeningTest, ALinkedWorktreeIsAskedOfGit) {
  fs::path repo = clone_with_main();
  sandbox_.sh(repo, "git worktree add -q ../second -b second");
  fs::path second = fs::canonical(sandbox_ / "second");
  Opened first = open(second).value();
  EXPECT_EQ(first.folder, second);
  EXPECT_EQ(first.common_git_folder, repo / ".git");
  EXPECT_EQ(open(second).value(), first);
  EXPECT_EQ(records(repo, kKeptOpeningFolder), 0u);
}

// A git installed over the one the answers were kept for is asked again,
// and too old a one is refused in the same words as ever.
TEST_F(KeptOpeningTest, AnotherGitIsAskedAgain) {
  fs::path repo = clone_with_main();
  ASSERT_TRUE(open(repo));
  ASSERT_TRUE(open(repo));
  sandbox_.fake_git("echo 'git version 2.37.1'");
  auto refused = open(repo);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Tarnel needs Git 2.38 or later. This computer has 2.37.");
}

// A damaged record is passed over, and the next opening keeps a whole one.
TEST_F(KeptOpeningTest, ADamagedRecordIsPassedOver) {
  fs::path repo = clone_with_main();
  Opened asked = open(repo).value();
  for (const char* folder : {kKeptOpeningFolder, kKeptMainFolder}) {
    for (const auto& entry : fs::directory_iterator(repo / ".git" / folder)) {
      std::ifstream in(entry.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      ASSERT_GT(bytes.size(), 40u);
      bytes[bytes.size() - 20] ^= 1;
      std::ofstream(entry.path(), std::ios::binary | std::ios::trunc) << bytes;
    }
  }
  EXPECT_EQ(open(repo).value(), asked);
  EXPECT_EQ(open(repo).value(), asked);
}

}  // namespace
}  // namespace tarnel::context
