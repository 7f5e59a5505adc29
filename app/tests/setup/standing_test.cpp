// The set-up panel's rows, from real git and the stand-in GitHub.

#include "app/setup/standing.h"

#include <gtest/gtest.h>

#include "app/setup/credentials.h"
#include "setup/setup_sandbox.h"

namespace tarnel::app::setup {
namespace {

namespace fs = std::filesystem;
using testing::SetupSandbox;

// Tests start with a helper that keeps credentials but holds none yet; what look() finds stored is
// what the test put there through store().
class SetUpStanding : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox.github().listening());
    sandbox.add_helper("keeps", true);
    sandbox.use_helper("keeps");
  }

  void store(const std::string& user, const std::string& token) {
    // A failed ASSERT in a helper method leaves just that method, so the test goes on after it
    // with the failure recorded.
    ASSERT_TRUE(approve_credential(keeping_description(user, token))->ok);
  }

  // A PATH with only the programs named, so git or Git LFS can be missing.
  void only(std::initializer_list<const char*> programs) {
    // bin stays first on PATH, so the helper can still be found. The links are made without
    // checking their targets, and naming a program twice in one test throws, because its link
    // already exists.
    const fs::path folder = sandbox.home() / "only";
    fs::create_directories(folder);
    for (const char* program : programs)
      fs::create_symlink(fs::path("/usr/bin") / program, folder / program);
    env.set("PATH", sandbox.bin().string() + ":" + folder.string());
  }

  SetupSandbox sandbox;
  testing::ScopedEnv env;
};

TEST_F(SetUpStanding, NamesTheUserGitHubConfirms) {
  // The stored name differs from the login on purpose: "ada" in the row can only have come from
  // GitHub's answer.
  store("stored-name", "gho_good");
  sandbox.github().add_user("gho_good", R"({"login":"ada","id":1})");
  const Standing standing = look();
  EXPECT_TRUE(standing.git);
  EXPECT_TRUE(standing.git_lfs);
  EXPECT_EQ(standing.github, (GitHubState{GitHubState::Kind::SignedIn, "ada"}));
}

TEST_F(SetUpStanding, ARejectedTokenIsSignedOutButStaysStored) {
  store("ada", "gho_revoked");
  EXPECT_EQ(look().github.kind, GitHubState::Kind::SignedOut);
  EXPECT_EQ(stored_token(), "gho_revoked");
}

TEST_F(SetUpStanding, UnreachableGitHubLeavesTheStoredNameUnconfirmed) {
  // The credential is stored for the stand-in's host; GitHub's API is
  // somewhere nothing answers.
  env.set("TARNEL_TEST_GITHUB_API", "https://127.0.0.1:1");
  // The second round overwrites the first credential, and its empty name must come back as an
  // empty name, still Unconfirmed rather than SignedOut.
  const std::pair<const char*, const char*> cases[] = {{"ada", "gho_1"}, {"", "gho_2"}};
  for (const auto& [user, token] : cases) {
    store(user, token);
    EXPECT_EQ(look().github, (GitHubState{GitHubState::Kind::Unconfirmed, user}));
  }
}

TEST_F(SetUpStanding, NothingStoredIsSignedOut) {
  EXPECT_EQ(look().github.kind, GitHubState::Kind::SignedOut);
  // With no token to check, GitHub must not be asked at all.
  EXPECT_TRUE(sandbox.github().seen("/api/user").empty());
}

TEST_F(SetUpStanding, WithoutGitNothingElseIsAsked) {
  only({"curl"});
  const Standing standing = look();
  EXPECT_FALSE(standing.git);
  EXPECT_FALSE(standing.git_lfs);
  EXPECT_EQ(standing.github.kind, GitHubState::Kind::SignedOut);
  // The helper logs its calls, so an empty log shows that look() stopped before asking for a
  // credential.
  EXPECT_EQ(sandbox.calls("keeps"), "");
}

TEST_F(SetUpStanding, GitWithoutGitLfs) {
  only({"git", "curl"});
  const Standing standing = look();
  EXPECT_TRUE(standing.git);
  EXPECT_FALSE(standing.git_lfs);
}

TEST_F(SetUpStanding, InstallingGitNamesThePackagesWhenItIsMissing) {
  // This first call uses the machine's own PATH, so git has to be installed there for the test to
  // pass.
  EXPECT_EQ(install_git(), Installing::Done);
  only({});
  auto installed = install_git();
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().message, "Git is not installed on this computer.");
  EXPECT_EQ(installed.error().hints,
            std::vector<std::string>{
                "Install the packages git and git-lfs, for example: sudo apt install git git-lfs"});
}

}  // namespace
}  // namespace tarnel::app::setup
