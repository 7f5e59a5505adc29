// A file's versions through the built tarnel program: listed, compared,
// read and brought back, as a person at a shell does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/large_files.h"
#include "support/tarnel_program.h"
#include "support/test_data.h"

namespace tarnel::cli {
namespace {

namespace fs = std::filesystem;
using testing::Ran;

class VersionsProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    for (const char* content : {"one\ntwo\n", "one\n2\n"}) {
      game_.sandbox().write(game_.game(), "levels/cave map.txt", content);
      game_.sandbox().commit_all(game_.game(), std::string("Cave ") + content[4]);
    }
    game_.sandbox().sh(game_.game(), "git push -q origin main");
  }
  std::string file(const std::string& path) {
    return game_.sandbox().sh(game_.game(), "cat " + testing::shell_quote(path));
  }

  testing::TarnelGame game_{TARNEL_PROGRAM};
};

TEST_F(VersionsProgram, AFilesVersionsListedComparedReadAndBroughtBack) {
  const std::string path = "levels/cave map.txt";
  Ran listed = game_.run({"history", path});
  ASSERT_EQ(listed.status, 0) << listed.err;
  EXPECT_TRUE(listed.out.starts_with("Versions of levels/cave map.txt, newest first:\n")) << listed.out;
  EXPECT_NE(listed.out.find("shipped   Cave 2 ("), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("shipped   Cave t ("), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find(") · in the folder\n"), std::string::npos) << listed.out;
  EXPECT_TRUE(listed.out.ends_with("Bring one back with: tarnel bring-back \"levels/cave map.txt\" <id>\n")) << listed.out;

  Ran read = game_.run({"read", path, "HEAD~1"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.out, "one\ntwo\n");

  Ran compared = game_.run({"compare", path, "HEAD~1"});
  EXPECT_EQ(compared.status, 0) << compared.err;
  EXPECT_EQ(compared.out, "--- levels/cave map.txt (HEAD~1)\n+++ levels/cave map.txt (the folder)\n"
                          "@@ -1,2 +1,2 @@\n one\n-two\n+2\n");

  Ran back = game_.run({"bring-back", path, "HEAD~1"});
  EXPECT_EQ(back.status, 0) << back.err;
  EXPECT_TRUE(back.out.starts_with("✓ levels/cave map.txt is back as it was in \"Cave t\", which ")) << back.out;
  EXPECT_TRUE(back.out.ends_with("begin a piece of work with tarnel start \"a name\" to save it.\n")) << back.out;
  EXPECT_EQ(file(path), "one\ntwo\n");

  // The folder's own work, compared with main.
  Ran mine = game_.run({"compare"});
  EXPECT_EQ(mine.status, 0) << mine.err;
  EXPECT_EQ(mine.out, "--- levels/cave map.txt (where your work began)\n+++ levels/cave map.txt (the folder)\n"
                      "@@ -1,2 +1,2 @@\n one\n-2\n+two\n");

  Ran refused = game_.run({"bring-back", path, "HEAD"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "levels/cave map.txt has changes that are not saved, and bringing another version back would replace them.\n"
            "To keep them, tarnel save first: then they are a version of their own, to bring back in turn.\n"
            "Or replace them: tarnel bring-back \"levels/cave map.txt\" HEAD --replace\n");
  EXPECT_EQ(file(path), "one\ntwo\n");
  EXPECT_EQ(game_.run({"bring-back", path, "HEAD", "--replace"}).status, 0);
  EXPECT_EQ(file(path), "one\n2\n");
  EXPECT_EQ(game_.run({"compare", path}).out, "• levels/cave map.txt: no lines differ.\n");
}

TEST_F(VersionsProgram, NamesThatLeadOutOfTheGameAreRefused) {
  fs::path outside = game_.sandbox() / "outside";
  game_.sandbox().write(outside, "secret.txt", "not the game's\n");
  game_.sandbox().sh(game_.game(), "ln -s " + testing::shell_quote(outside.string()) + " linked");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"read", "../outside/secret.txt"},
           {"read", "linked/secret.txt"},
           {"read", (outside / "secret.txt").string()},
           {"compare", "linked/secret.txt", "HEAD"},
           {"history", "../outside/secret.txt"},
           {"bring-back", "linked/secret.txt", "HEAD"}}) {
    Ran ran = game_.run(args);
    EXPECT_EQ(ran.status, 1) << args[0] << " " << args[1];
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(ran.err.ends_with(" cannot be the path of a file in a game.\n")) << ran.err;
  }
  Ran missing = game_.run({"read", "nothing.txt", "HEAD"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "That version has no nothing.txt: the file was deleted in it, or not made yet.\n");
}

TEST_F(VersionsProgram, AnOldLargeFileIsFetchedWithGitLfsToBeRead) {
  TARNEL_REQUIRE_TOOL("git-lfs");
  const std::string first = testing::binary_bytes(40'000, 'a');
  fs::path game = game_.game();
  game_.sandbox().sh(game, "git lfs install --local >/dev/null && git lfs track '*.png' >/dev/null");
  for (const std::string& content : {first, testing::binary_bytes(30'000, 'b')}) {
    game_.sandbox().write(game, "art/hero.png", content);
    game_.sandbox().commit_all(game, "Hero");
  }
  game_.sandbox().sh(game, "git push -q origin main 2>/dev/null");
  fs::path teammate = game_.sandbox() / "teammate";
  game_.sandbox().sh(game_.sandbox().root(), "GIT_LFS_SKIP_SMUDGE=1 git clone -q -b main remote.git teammate");

  Ran read = game_.run({"read", "art/hero.png", "HEAD~1"}, teammate);
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_TRUE(read.out == first) << read.out.size();
  Ran compared = game_.run({"compare", "art/hero.png", "HEAD~1", "HEAD"}, teammate);
  EXPECT_EQ(compared.out, "• art/hero.png is not compared line by line: it is not text, or it is too large.\n");
}

}  // namespace
}  // namespace tarnel::cli
