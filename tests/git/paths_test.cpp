/*
 * Covers the path helpers and the writer of git rule files. The writer takes a target, the text it
 * should hold and perhaps the user's own file, whose rules go below that text under a heading; the
 * tests look at the resulting text, the file's identity and what is left in the folder. The other
 * tests fold relative paths by their text alone and find where a user's own git files usually live
 * from the environment.
 */
#include "git/paths.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "support/scoped_env.h"
#include "support/test_data.h"
#include "temp/temp.h"

namespace tarnel::git {
namespace {

namespace fs = std::filesystem;
using testing::read_file_text;

// The stream is a temporary, so the file is closed and complete when the statement ends.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Each test gets its own folder, held in an optional because it can only be made in SetUp, where a
// failure can be reported. Counting the folder's entries shows whether a temporary file was left
// beside the target.
class WriteIfChanged : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = temp::TempDir::create("tarnel-test-git-");
    ASSERT_TRUE(made.has_value());
    dir_.emplace(std::move(*made));
  }
  fs::path at(const char* name) const { return dir_->path() / name; }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_->path()), {}));
  }
  std::optional<temp::TempDir> dir_;
};

TEST_F(WriteIfChanged, AppendsTheUsersOwnRules) {
  struct Case {
    std::string own;
    std::string expected;
  };
  // A missing last line feed is added, so the first two cases end alike. A file with nothing but
  // blanks counts as empty and brings no heading.
  const Case cases[] = {
      {"*.log\n", "a\n# From your own git settings:\n*.log\n"},
      {"*.log", "a\n# From your own git settings:\n*.log\n"},
      {"  \n\t\n", "a\n"},
      {"", "a\n"},
  };
  for (const Case& c : cases) {
    write_text(at("own"), c.own);
    ASSERT_TRUE(write_if_changed(at("target"), "a\n", at("own")).has_value());
    EXPECT_EQ(read_file_text(at("target")), c.expected) << c.own;
  }
}

TEST_F(WriteIfChanged, OwnFileThatIsMissingOrTheTargetAddsNothing) {
  ASSERT_TRUE(write_if_changed(at("target"), "a\n", at("missing")).has_value());
  EXPECT_EQ(read_file_text(at("target")), "a\n");

  // The path with "." in it differs from the target as text but names the same file. Were it taken
  // for the user's own file, "old rules" would be appended to the new text, and the target would
  // feed on itself at each write.
  write_text(at("target"), "old rules\n");
  fs::path same_by_parts = dir_->path() / "." / "target";
  ASSERT_TRUE(write_if_changed(at("target"), "a\n", same_by_parts).has_value());
  EXPECT_EQ(read_file_text(at("target")), "a\n");
}

// The wanted text has no line feed at its end; without one put in, the heading would become part
// of the "._*" pattern.
TEST_F(WriteIfChanged, StartsTheHeadingOnItsOwnLine) {
  write_text(at("own"), "*.log\n");
  ASSERT_TRUE(write_if_changed(at("target"), "._*", at("own")).has_value());
  EXPECT_EQ(read_file_text(at("target")), "._*\n# From your own git settings:\n*.log\n");
}

TEST_F(WriteIfChanged, LeavesAnUnchangedFileAloneAndLeavesNoTemporaryFile) {
  ASSERT_TRUE(write_if_changed(at("target"), "same\n", std::nullopt).has_value());
  ::chmod(at("target").c_str(), 0444);
  // The inode number tells a file left alone from one replaced by an equal copy, which comparing
  // the text could not.
  struct stat before {};
  ::stat(at("target").c_str(), &before);

  ASSERT_TRUE(write_if_changed(at("target"), "same\n", std::nullopt).has_value());
  struct stat after {};
  ::stat(at("target").c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);  // a rewrite would have renamed a new file in
  EXPECT_EQ(entries(), 1u);

  // The target is read-only by now, but a rename needs leave to write to the folder and not to the
  // file, so the change still goes through.
  ASSERT_TRUE(write_if_changed(at("target"), "different\n", std::nullopt).has_value());
  EXPECT_EQ(read_file_text(at("target")), "different\n");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(WriteIfChanged, FailedRenameRemovesTheTemporaryFile) {
  fs::create_directories(at("target") / "child");  // a non-empty folder cannot be renamed over
  auto written = write_if_changed(at("target"), "a\n", std::nullopt);
  ASSERT_FALSE(written.has_value());
  // The one entry is the target folder itself.
  EXPECT_EQ(entries(), 1u);
}

TEST(Resolve, FoldsDotsWithoutTheDisk) {
  struct Case {
    const char* folder;
    const char* path;
    const char* expected;
  };
  // Steps above the root stay at the root, so "/work" with "../../../x" gives "/x". A relative
  // folder has no such floor: the first ".." cancels "rel" and the second is kept, giving "../x".
  // An absolute path ignores the folder, and a slash at the end is dropped.
  const Case cases[] = {
      {"/work/game", "assets/../levels/./a.txt", "/work/game/levels/a.txt"},
      {"/work/game", "/elsewhere/x", "/elsewhere/x"},
      {"/work/game/sub", "..", "/work/game"},
      {"/work", "../../../x", "/x"},
      {"/work/game", "", "/work/game"},
      {"/work/game/", "./", "/work/game"},
      {"rel", "../../x", "../x"},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve(c.folder, c.path), fs::path(c.expected)) << c.path;
}

TEST(UsualOwnFile, ConfigFolderThenHome) {
  testing::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", "/cfg");
  env.set("HOME", "/home/someone");
  EXPECT_EQ(usual_own_file("ignore"), fs::path("/cfg/git/ignore"));
  // Set but empty must count as unset; otherwise the result would be "/git/attributes" or a path
  // relative to the current folder.
  env.set("XDG_CONFIG_HOME", "");
  EXPECT_EQ(usual_own_file("attributes"), fs::path("/home/someone/.config/git/attributes"));
  env.unset("XDG_CONFIG_HOME");
  EXPECT_EQ(usual_own_file("ignore"), fs::path("/home/someone/.config/git/ignore"));
}

}  // namespace
}  // namespace tarnel::git
