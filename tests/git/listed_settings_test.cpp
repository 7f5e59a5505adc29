#include "git/listed_settings.h"

#include <gtest/gtest.h>

#include "git/memo.h"
#include "support/git_sandbox.h"
#include "support/test_data.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;
using testing::GitSandbox;

std::string listing_of(const Git& git) {
  Output output = git.run({"config", "-z", "--list"}).value();
  EXPECT_TRUE(output.ok);
  return output.stdout_text;
}

// Each answer read from the listing must be the one git gives itself; where
// git would expand or refuse the value, there is no answer and git is asked.
TEST(ListedSettings, APathIsGitsOwnOrLeftForGit) {
  TARNEL_REQUIRE_TOOL("git");
  GitSandbox sandbox;
  fs::path repo = sandbox.init("repo");
  struct Case {
    const char* name;
    std::string config;  // the repository's own lines under [core]
    bool answered;
  };
  const std::vector<Case> cases = {
      {"unset", "", true},
      {"plain", "\texcludesFile = /srv/ignore\n", true},
      {"relative", "\texcludesFile = ignore-here\n", true},
      {"the last one counts", "\texcludesFile = /first\n\texcludesFile = /second\n", true},
      {"spaces at the end", "\texcludesFile = \"/spaced  \"\n", true},
      {"home", "\texcludesFile = ~/ignore\n", false},
      {"someone's home", "\texcludesFile = ~root/ignore\n", false},
      {"the prefix", "\texcludesFile = %(prefix)/ignore\n", false},
      {"empty", "\texcludesFile =\n", false},
      {"no value", "\texcludesFile\n", false},
  };
  Git git(repo, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox.sh(repo, "git config --unset-all core.excludesFile || true");
    if (!c.config.empty()) {
      sandbox.write(repo, ".git/extra-config", "[core]\n" + c.config);
      sandbox.sh(repo, "git config include.path extra-config");
    } else {
      sandbox.sh(repo, "git config --unset-all include.path || true");
    }
    auto listed = listed_path(listing_of(git), "core.excludesfile");
    ASSERT_EQ(listed.has_value(), c.answered);
    if (listed) {
      EXPECT_EQ(*listed, git.try_some({"config", "--type=path", "--get", "core.excludesFile"}).value());
    }
  }
}

// "git remote" makes a remote of any setting under its name; where the old
// files of remotes are kept, which the settings do not show, git is asked.
TEST(ListedSettings, ARemoteIsNamedAsGitNamesIt) {
  TARNEL_REQUIRE_TOOL("git");
  GitSandbox sandbox;
  fs::path repo = sandbox.init("repo");
  fs::path git_folder = repo / ".git";
  Git git(repo, false);
  auto git_names = [&](const std::string& remote) {
    std::vector<std::string> remotes = git.lines({"remote"}).value();
    return std::find(remotes.begin(), remotes.end(), remote) != remotes.end();
  };
  sandbox.sh(repo, "git config remote.origin.url /srv/game.git && git config remote.a.b.fetch '+refs/x:refs/y'"
                   " && git config remote.Team.pushurl /srv/team.git && git config remote.pushDefault origin");
  for (std::string remote : {"origin", "a.b", "a", "Team", "team", "pushDefault", "gone"}) {
    SCOPED_TRACE(remote);
    auto listed = listed_remote(listing_of(git), remote, git_folder, git_folder);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, git_names(remote));
  }
  EXPECT_EQ(listed_remote(listing_of(git), "/srv", git_folder, git_folder), std::nullopt);

  fs::create_directories(git_folder / "branches");
  EXPECT_EQ(listed_remote(listing_of(git), "origin", git_folder, git_folder), true) << "an empty folder names none";
  sandbox.write(repo, ".git/branches/old", "/srv/old.git\n");
  EXPECT_EQ(listed_remote(listing_of(git), "old", git_folder, git_folder), std::nullopt);
  EXPECT_EQ(listed_remote(listing_of(git), "origin", fs::path(), git_folder), std::nullopt);
}

// The listing kept for a handle with settings of its own is byte for byte
// what git lists on that handle.
TEST(ListedSettings, TheKeptListingIsWhatGitListsOnTheHandle) {
  TARNEL_REQUIRE_TOOL("git");
  GitSandbox sandbox;
  fs::path repo = sandbox.init("repo");
  sandbox.sh(repo, "git config user.name Ana");
  Git plain(repo, false);
  std::string listing = listing_of(plain);
  Git git = plain;
  git.add_setting("core.excludesFile=/srv/Tarnel Ignore");
  git.add_setting("Remote.My.Team.PushURL=a=b");
  git.add_setting("tarnel.someFlag");
  git.set_skip_large_files(true);
  std::string asked = listing_of(git);
  git.keep_answers(true);
  keep_listed_settings(git, listing);
  auto kept = git.memo()->answer({"config", "-z", "--list"});
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->stdout_bytes, asked);

  // A memo that knows the settings already keeps its own answer.
  keep_listed_settings(git, "user.name\nsomeone else");
  EXPECT_EQ(git.memo()->answer({"config", "-z", "--list"})->stdout_bytes, asked);
}

}  // namespace
}  // namespace tarnel::git
