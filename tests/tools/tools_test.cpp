/*
 * Checks how the list of folders to search for programs is put together from PATH, TARNEL_HOME and
 * HOME, and how a program is then looked up in it. The list starts with the PATH entries, then
 * come the extra folders and last the tool folder under the home, leaving out what is listed
 * already. The fixture fixes both home variables before each test, and the tests set PATH
 * themselves where it matters. The extra folders are real places on the machine, so lookups of git
 * have to allow for a copy found there.
 */
#include "tools/tools.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/scoped_env.h"
#include "temp/temp.h"

namespace tarnel::tools {
namespace {

namespace fs = std::filesystem;

class Tools : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.set("TARNEL_HOME", "/th");
    env_.set("HOME", "/home/someone");
  }
  testing::ScopedEnv env_;
};

TEST_F(Tools, HomeFromTarnelHomeElseTheUsersHome) {
  EXPECT_EQ(home(), fs::path("/th"));
  EXPECT_EQ(own_folder(), fs::path("/th/tools/bin"));
  // An empty TARNEL_HOME counts as unset. It is used as it stands when given, while HOME gets
  // ".tarnel" added.
  env_.set("TARNEL_HOME", "");
  EXPECT_EQ(home(), fs::path("/home/someone/.tarnel"));
  env_.unset("TARNEL_HOME");
  EXPECT_EQ(own_folder(), fs::path("/home/someone/.tarnel/tools/bin"));
}

TEST_F(Tools, FoldersAddExtrasOnlyWhenNotListedAlready) {
  ASSERT_EQ(extra_folders().size(), 2u);
  ASSERT_EQ(extra_folders()[1], "/usr/local/bin");
  // Taken from the list and not written out, so the test holds whatever the first extra folder is.
  fs::path package_folder(extra_folders()[0]);
  env_.set("PATH", "/usr/local/bin:/bin");
  EXPECT_EQ(folders(),
            (std::vector<fs::path>{"/usr/local/bin", "/bin", package_folder, "/th/tools/bin"}));
  // The trailing slash does not hide that the folder is listed already. The entry stays as the
  // user wrote it, and no second one is added.
  env_.set("PATH", "/usr/local/bin/:/bin");
  EXPECT_EQ(folders(),
            (std::vector<fs::path>{"/usr/local/bin/", "/bin", package_folder, "/th/tools/bin"}));

  // When PATH already names the tool folder, it keeps its place at the front and is not added at
  // the end.
  env_.set("PATH", "/th/tools/bin:/bin");
  auto list = folders();
  EXPECT_EQ(std::count(list.begin(), list.end(), fs::path("/th/tools/bin")), 1);
  EXPECT_EQ(list.front(), fs::path("/th/tools/bin"));

  env_.unset("PATH");
  list = folders();
  ASSERT_EQ(list.size(), extra_folders().size() + 1);
  EXPECT_EQ(list.back(), fs::path("/th/tools/bin"));
}

TEST_F(Tools, SearchPathJoinsFoldersUnlessAnEntryHoldsAColon) {
  env_.set("PATH", "/bin");
  std::string expected = "/bin";
  for (std::string_view extra : extra_folders()) expected += ":" + std::string(extra);
  EXPECT_EQ(search_path(), expected + ":/th/tools/bin");

  // A colon separates the entries of PATH, so a folder with one in its name can't be written
  // there. The search path then falls back to PATH alone, without the extra folders.
  env_.set("TARNEL_HOME", "/odd:name");
  EXPECT_EQ(search_path(), "/bin");
  env_.unset("PATH");
  EXPECT_EQ(search_path(), "");
}

// The folders follow every variable they come from as it changes, the
// user's home among them.
TEST_F(Tools, FoldersAndSearchPathFollowTheEnvironment) {
  env_.set("PATH", "/bin");
  env_.unset("TARNEL_HOME");
  EXPECT_EQ(folders().back(), fs::path("/home/someone/.tarnel/tools/bin"));
  env_.set("HOME", "/home/other");
  EXPECT_EQ(folders().back(), fs::path("/home/other/.tarnel/tools/bin"));
  EXPECT_TRUE(search_path().ends_with(":/home/other/.tarnel/tools/bin"));
  env_.set("PATH", "/sbin");
  EXPECT_TRUE(search_path().starts_with("/sbin:"));
  EXPECT_EQ(folders().front(), fs::path("/sbin"));
}

TEST_F(Tools, FindTakesTheFirstFolderWithAnExistingFile) {
  auto dir = temp::TempDir::create("tarnel-test-tools-");
  ASSERT_TRUE(dir.has_value());
  fs::path a = dir->path() / "a", b = dir->path() / "b";
  fs::create_directories(a / "prog");  // a folder of that name is not a program
  fs::create_directories(b);
  // The file is taken although it has no execute permission: being an existing file is enough. A
  // link is followed to check this, but the path returned is that of the link.
  std::ofstream(b / "prog") << "not even executable";
  fs::create_symlink(b / "prog", a / "linked");
  env_.set("PATH", a.string() + ":" + b.string());

  EXPECT_EQ(find("prog"), b / "prog");
  EXPECT_EQ(find("linked"), a / "linked");
  EXPECT_EQ(find("no-such-program-here"), std::nullopt);

  // With b out of the list, only the folder named "prog" is left, and that does not count.
  env_.set("PATH", a.string());
  EXPECT_EQ(find("prog"), std::nullopt);
}

TEST_F(Tools, FindPassesOverEmptyAndRelativeEntries) {
  auto dir = temp::TempDir::create("tarnel-test-tools-");
  ASSERT_TRUE(dir.has_value());
  // A game folder holding a file named like a tool, and the process
  // standing in it.
  fs::path game = dir->path() / "game";
  fs::create_directories(game / "bin");
  std::ofstream(game / "git") << "#!/bin/sh\necho planted\n";
  std::ofstream(game / "bin" / "git") << "#!/bin/sh\necho planted\n";
  fs::path before = fs::current_path();
  fs::current_path(game);
  // The empty entry and "." both stand for the current folder, and "bin" for the one inside it. A
  // lookup that used them would find the planted files.
  env_.set("PATH", ":.:bin:/nonexistent-tarnel-folder");
  env_.set("TARNEL_HOME", "/nonexistent-tarnel-home");
  auto found = find("git");
  // The current folder belongs to the whole process, so it is put back before any check, and
  // before the temporary folder goes away.
  fs::current_path(before);
  if (found) {
    EXPECT_TRUE(found->is_absolute()) << *found;
  }
  EXPECT_NE(found, std::optional<fs::path>(game / "git"));

  // The PATH that children get still carries the entries as the user wrote them.
  EXPECT_TRUE(search_path().starts_with(":.:bin:")) << search_path();
}

TEST_F(Tools, GitIsFoundOrTheBareName) {
  env_.set("PATH", "/usr/bin:/bin");
  fs::path found = git();
  EXPECT_EQ(found.filename(), "git");
  env_.set("PATH", "/nonexistent-tarnel-folder");
  env_.set("TARNEL_HOME", "/nonexistent-tarnel-home");
  // The extra folders are searched even with this PATH, so a git there may still be found. The
  // bare name is promised only when there is none.
  if (!find("git")) {
    EXPECT_EQ(git(), fs::path("git"));
  }
}

}  // namespace
}  // namespace tarnel::tools
