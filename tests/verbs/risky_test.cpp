#include "verbs/risky.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "support/large_files.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::verbs {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

TEST(LooksLikeSecrets, NamesThatHoldPasswordsOrKeys) {
  const std::pair<std::string_view, bool> cases[] = {
      {".env", true},           {".env.local", true},        {".ENV", true},
      {"server.KEY", true},     {"cert.pem", true},          {"server.PEM", true},
      {"store.p12", true},      {"store.pfx", true},         {"id_ed25519", true},
      {"id_rsa", true},         {"credentials.json", true},  {".npmrc", true},
      {".env.example", false},  {".env.sample", false},      {".env.template", false},
      {".ENV.Example", false},  {"config.env.example", false}, {"my.env", false},
      {".envrc", false},        {"key.txt", false},          {"id_ed25519.pub", false},
      {"my-credentials.json", false}, {".env.", false},      {".env.a\nb", false},
  };
  for (const auto& [name, secret] : cases) EXPECT_EQ(looks_like_secrets(name), secret) << name;
}

class RiskyFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    repo_ = team_.lone("game");
  }

  // A file of `size` bytes that takes no room on the disk.
  void sparse(const std::string& path, std::uint64_t size) {
    team_.write(repo_, path, "");
    ASSERT_EQ(::truncate((repo_ / path).c_str(), static_cast<off_t>(size)), 0);
  }

  TarnelResult<void> check(const RiskyMode& mode, const std::vector<large::Adding>& plan = {}) {
    context::Context context = team_.open(repo_);
    auto entries = context.git.status_entries().value();
    return refuse_risky_files(context, entries, plan, mode);
  }

  GameTeam team_;
  fs::path repo_;
};

TEST_F(RiskyFiles, NewFilesAreRefusedForTheirNamesAndSizes) {
  team_.write(repo_, ".env.local", "TOKEN=1\n");
  sparse("exact.txt", 52'428'800);
  sparse("over.txt", 52'428'801);
  sparse("movie.mp4", 60ull * 1024 * 1024);
  team_.write(repo_, "config.env.example", "TOKEN=\n");
  auto refused = check(RiskyMode::check());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::PrivateFiles);
  EXPECT_EQ(refused.error().message(),
            "Not saved yet: 3 new files should probably not be shared.\n"
            "    .env.local: looks like it holds passwords or keys\n"
            "    movie.mp4: very large (60 MB)\n"
            "    over.txt: very large (50 MB)");
  EXPECT_EQ(refused.error().hints(),
            (std::vector<std::string>{"If they should stay private, add their names to the .gitignore file and save "
                                      "again.",
                                      "If they really belong in the project: tarnel save --force"}));
  EXPECT_EQ(refused.error().data(),
            std::optional<ErrorData>(error_data::RiskyFiles{{".env.local", "movie.mp4", "over.txt"}}));
}

TEST_F(RiskyFiles, LargeFilesMayBeUpToTheHostsLimit) {
  team_.write(repo_, ".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
  sparse("big/planned.mp4", 60ull * 1024 * 1024);
  sparse("big/exact.bin", 2'147'483'648ull);
  sparse("big/over.bin", 2'147'483'649ull);
  auto refused = check(RiskyMode::check(), {{"big/planned.mp4", "*.mp4", ".mp4", 60ull * 1024 * 1024}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "Not saved yet: 1 new file should probably not be shared.\n"
            "    big/over.bin: too large for GitHub (2.0 GB, and it keeps at most 2 GB for one file)");
}

TEST_F(RiskyFiles, TheAcceptedListMustNameEveryRefusedFile) {
  team_.write(repo_, "a.pem", "x");
  team_.write(repo_, "b.key", "x");
  EXPECT_FALSE(check(RiskyMode::accepting({"a.pem"})).has_value());
  EXPECT_FALSE(check(RiskyMode::accepting({})).has_value());
  EXPECT_TRUE(check(RiskyMode::accepting({"b.key", "a.pem"})).has_value());
  EXPECT_TRUE(check(RiskyMode::force()).has_value());

  context::Context agent = team_.open(repo_, context::Mode::Agent);
  auto refused = refuse_risky_files(agent, agent.git.status_entries().value(), {}, RiskyMode::check());
  EXPECT_EQ(refused.error().hints()[1], "If they really belong in the project: the \"save\" tool with force: true");
}

TEST_F(RiskyFiles, FilesStagedByHandAreLookedAtAndFilesInTheProjectAreNot) {
  team_.write(repo_, "keys/deploy.key", "secret");
  team_.sh(repo_, "git add keys/deploy.key");
  EXPECT_FALSE(check(RiskyMode::check()).has_value());

  // Accepted once and committed, it is never refused again: not when it
  // changes, and not when it moves, staged or not.
  ASSERT_TRUE(check(RiskyMode::accepting({"keys/deploy.key"})).has_value());
  team_.commit_all(repo_, "The key belongs here");
  team_.write(repo_, "keys/deploy.key", "secret");
  EXPECT_TRUE(check(RiskyMode::check()).has_value());
  team_.sh(repo_, "mkdir -p old && mv keys/deploy.key old/deploy.key");
  EXPECT_TRUE(check(RiskyMode::check()).has_value());
  team_.sh(repo_, "git add -A");
  EXPECT_TRUE(check(RiskyMode::check()).has_value());
  team_.sh(repo_, "git commit -qm moved");

  // A copy with other content under a secret name is new.
  team_.write(repo_, "keys/other.key", "another secret");
  team_.sh(repo_, "git rm -q old/deploy.key");
  EXPECT_FALSE(check(RiskyMode::check()).has_value());
}

TEST_F(RiskyFiles, AFileThatVanishedIsRefusedOnlyForItsName) {
  team_.write(repo_, "cert.pem", "x");
  sparse("huge.txt", 60ull * 1024 * 1024);
  team_.sh(repo_, "git add cert.pem huge.txt && rm cert.pem huge.txt");
  auto refused = check(RiskyMode::check());
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "Not saved yet: 1 new file should probably not be shared.\n    cert.pem: looks like it holds passwords or keys");
}

TEST_F(RiskyFiles, AFileATeammateCommittedIsNotRefusedWhenAMergeBringsItIn) {
  fs::path ana = team_.clone("ana", "Ana");
  fs::path ben = team_.clone("ben", "Ben");
  team_.write(ana, "server.pem", "shared on purpose");
  team_.write(ana, "readme.txt", "Ana's words\n");
  team_.commit_all(ana, "Ana");
  team_.sh(ana, "git push -q origin main");
  team_.write(ben, "readme.txt", "Ben's words\n");
  team_.commit_all(ben, "Ben");
  EXPECT_FALSE(team_.try_sh(ben, "git pull -q --no-rebase origin main"));
  repo_ = ben;
  EXPECT_TRUE(check(RiskyMode::check()).has_value());
}

}  // namespace
}  // namespace tarnel::verbs

namespace tarnel::verbs {
namespace {

// The walk that looks for secret-looking files before a game is begun.
TEST(FindSecretFiles, ListsRegularFilesTheGameWouldShare) {
  testing::ScratchFolder game;
  game.write(".env", "A=1");
  game.write("deep/er/server.key", "k");
  game.write("Library/.env", "ignored by the rules");
  game.write("ok.txt", "plain");
  game.write("shared.pem", "allowed by name");
  game.write(".GIT/id_rsa", "a reserved folder in other letters");
  game.write(".Trashes/id_rsa", "a folder macOS keeps for itself");
  game.write(".tarnel/.env", "the state folder");
  ASSERT_EQ(::symlink("ok.txt", (game / "id_rsa").c_str()), 0);
  game.write(".gitignore", "Library/\n");

  const ignore::Ignored rules(game.path());
  const std::vector<std::string> passed_over = {"shared.pem"};
  std::vector<std::string> found;
  ASSERT_TRUE(find_secret_files(game.path(), "", rules, passed_over, found));
  std::ranges::sort(found);
  EXPECT_EQ(found, (std::vector<std::string>{".env", "deep/er/server.key"}));
}

TEST(FindSecretFiles, AFolderThatCannotBeListedEndsTheWalk) {
  if (::geteuid() == 0) GTEST_SKIP() << "root lists every folder";
  testing::ScratchFolder game;
  game.write("locked/.env", "A=1");
  fs::permissions(game / "locked", fs::perms::none);
  const ignore::Ignored rules(game.path());
  std::vector<std::string> found;
  EXPECT_FALSE(find_secret_files(game.path(), "", rules, {}, found));
  fs::permissions(game / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace tarnel::verbs
