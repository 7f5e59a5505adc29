/*
 * Checks which names count as leftovers of macOS, when a folder holding nothing else counts as
 * empty and can be cleared, and what goes into the ignore file handed to git. The folder tests
 * share a fixture that gives each a temporary folder of its own and fills it with one-byte files.
 * The last test runs the real git on the written file, so it needs git on the path.
 */
#include "macos/macos.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include "support/test_data.h"
#include "temp/temp.h"

namespace tarnel::macos {
namespace {

namespace fs = std::filesystem;

TEST(IsMetadata, ListedNamesAndAppleDoubleCompanions) {
  for (std::string_view name : kMetadataNames) EXPECT_TRUE(is_metadata(name)) << name;
  for (std::string_view name : {"._song.wav", "._", ".DS_Store", "Icon\r"}) {
    EXPECT_TRUE(is_metadata(name)) << name;
  }
  // Near misses: the match minds case, takes the whole name, needs both characters of the "._"
  // prefix, and does not take Icon without its carriage return.
  for (std::string_view name : {".ds_store", ".DS_Store2", "Icon", "_", ".", "", "__macosx"}) {
    EXPECT_FALSE(is_metadata(name)) << name;
  }
}

class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = temp::TempDir::create("tarnel-test-macos-");
    ASSERT_TRUE(made.has_value());
    dir_.emplace(std::move(*made));
  }
  fs::path touch(const std::string& name) {
    fs::path path = dir_->path() / name;
    std::ofstream(path) << "x";
    return path;
  }
  const fs::path& root() const { return dir_->path(); }
  // Optional because creating the folder can fail: SetUp checks that and fills this in, which a
  // constructor could not do with ASSERT.
  std::optional<temp::TempDir> dir_;
};

TEST_F(Folder, EmptyWhenOnlyFinderLeftoversRemain) {
  EXPECT_TRUE(is_empty_folder(root()));
  touch(".DS_Store");
  touch("._a");
  EXPECT_TRUE(is_empty_folder(root()));

  // A name macOS makes as well, yet not one of those that may be overlooked, so the folder stops
  // being empty. A missing folder is answered with false too, not taken for empty.
  touch(".Spotlight-V100");
  EXPECT_FALSE(is_empty_folder(root()));
  EXPECT_FALSE(is_empty_folder(root() / "missing"));
}

TEST_F(Folder, NameThatIsNotUtf8MakesItNotEmpty) {
  // The "._" prefix alone would make this a leftover; the bytes 0xFF and 0xFE cannot occur in
  // UTF-8 and turn the answer round.
  touch("._\xff\xfe");
  EXPECT_FALSE(is_empty_folder(root()));
}

TEST_F(Folder, ClearRemovesLeftoversOnlyWhenEmpty) {
  touch(".DS_Store");
  touch("._song.wav");
  ASSERT_TRUE(clear_empty_folder(root()).has_value());
  EXPECT_TRUE(fs::is_empty(root()));
  EXPECT_TRUE(fs::exists(root()));

  // With a real file present the call still succeeds but removes nothing, not even the leftover
  // beside it.
  touch(".DS_Store");
  touch("song.wav");
  ASSERT_TRUE(clear_empty_folder(root()).has_value());
  EXPECT_TRUE(fs::exists(root() / ".DS_Store"));
  EXPECT_TRUE(fs::exists(root() / "song.wav"));
}

TEST_F(Folder, ClearReportsALeftoverThatCannotBeRemovedAsAFile) {
  // The name passes for a leftover but belongs to a directory, so clearing goes ahead and then has
  // to report the failure.
  fs::create_directories(root() / "._folder");
  auto cleared = clear_empty_folder(root());
  ASSERT_FALSE(cleared.has_value());
}

TEST(IgnoreText, HeadingNamesAndEscapedCarriageReturn) {
  std::string text = ignore_text();
  EXPECT_TRUE(text.starts_with(
      "# Written by Tarnel, each time it runs: what macOS leaves in folders for itself. Git reads "
      "this\n# after the game's own .gitignore, which is the place to say otherwise: changes "
      "made here are lost.\n.DS_Store\n.AppleDouble\n.LSOverride\nIcon[\r]\n"));
  EXPECT_TRUE(text.ends_with("\n.apdisk\n__MACOSX\n._*\n"));
  // Two lines of heading, fifteen lines after them and the closing "._*" make 18 line feeds.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 15 + 1);
}

TEST_F(Folder, WriteIgnoredCarriesOwnRulesAndLeavesTheFileAloneTheSecondTime) {
  fs::path own = touch("own-ignore");
  std::ofstream(own) << "*.blend1\n";
  auto first = write_ignored(root(), own);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, root() / "tarnel-ignore");
  EXPECT_EQ(testing::read_file_text(*first),
            ignore_text() + "# From your own git settings:\n*.blend1\n");

  struct stat before {};
  ::stat(first->c_str(), &before);
  auto second = write_ignored(root(), own);
  ASSERT_TRUE(second.has_value());
  struct stat after {};
  ::stat(second->c_str(), &after);
  // The same inode means that no new file was put in place of the first.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST_F(Folder, GitReadsTheCarriageReturnPattern) {
  fs::path repo = root() / "repo";
  fs::create_directories(repo);
  ASSERT_EQ(std::system(("git init -q '" + repo.string() + "'").c_str()), 0);
  // Written inside .git, so that the ignore file does not itself turn up as untracked.
  auto written = write_ignored(repo / ".git", std::nullopt);
  ASSERT_TRUE(written.has_value());
  std::ofstream(repo / "Icon\r") << "x";
  std::ofstream(repo / "Icon") << "x";
  std::ofstream(repo / "._x") << "x";
  std::string command = "cd '" + repo.string() + "' && git -c core.excludesFile='" +
                        written->string() + "' status --porcelain --untracked-files=all";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
  ::pclose(pipe);
  // Only the plain Icon is left. Git drops a carriage return at the end of a pattern line, so
  // without the brackets the pattern would be "Icon" and hide the wrong file.
  EXPECT_EQ(out, "?? Icon\n");
}

}  // namespace
}  // namespace tarnel::macos
