/*
 * Checks where a version's content is found and how it is read or fetched. locate takes a
 * revision, or an empty string for the folder, and returns a place, a key and a size. read turns a
 * place into bytes, and download fetches the large content that a pointer names when it is not on
 * this computer. The tests also pin down which paths are refused, using compare, bring_back and
 * history along with these.
 */
#include "verbs/versions/content.h"

#include <gtest/gtest.h>

#include "support/game_team.h"
#include "support/large_files.h"
#include "support/test_data.h"
#include "verbs/commit.h"
#include "verbs/push.h"
#include "verbs/versions/bring_back.h"
#include "verbs/versions/compare.h"
#include "verbs/versions/history.h"

namespace tarnel::verbs::versions {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// A pointer padded with a line that readers pass over to exactly `size` bytes.
std::string padded_pointer(std::string_view content, std::size_t size) {
  // The extra line costs 11 bytes besides its padding: ten for "ext-0-pad " and one for the line
  // feed. A pointer of 127 bytes padded to 1023 gets 885 letters. The size must be at least the
  // pointer's plus 11, or the unsigned subtraction wraps around.
  std::string pointer = testing::lfs_pointer_of(content);
  return pointer + "ext-0-pad " + std::string(size - pointer.size() - 11, 'p') + "\n";
}

class Finding : public ::testing::Test {
 protected:
  void SetUp() override { TARNEL_REQUIRE_TOOL("git"); }

  GameTeam team_;
  fs::path game_ = team_.lone("game");
};

TEST_F(Finding, OnlySmallFilesAreReadForAPointer) {
  const std::string elsewhere = "content that is not on this computer";
  // The two sizes sit on either side of the boundary: 1023 bytes are still read as a pointer,
  // while 1024 count as ordinary content although the text is built the same way.
  team_.write(game_, "small.bin", padded_pointer(elsewhere, 1023));
  team_.write(game_, "big.bin", padded_pointer(elsewhere, 1024));
  team_.commit_all(game_, "Pointers");
  context::Context context = team_.open(game_);
  const std::string oid = testing::lfs_pointer_of(elsewhere).substr(54, 64);

  for (std::string version : {"", "HEAD"}) {
    Content small = locate(context, version, "small.bin").value().value();
    // The key and the size are those of the content the pointer names, 36 bytes here, and not
    // those of the 1023-byte pointer file.
    EXPECT_EQ(small, (Content{where::Missing{}, oid, elsewhere.size()})) << version;
    Content big = locate(context, version, "big.bin").value().value();
    EXPECT_EQ(big.size, 1024u);
    EXPECT_FALSE(std::holds_alternative<where::Missing>(big.place)) << version;
  }
  EXPECT_EQ(std::get<where::File>(locate(context, "", "big.bin").value()->place).path, context.folder / "big.bin");
  std::string blob = team_.sh(game_, "git rev-parse HEAD:big.bin | tr -d '\\n'");
  // For a saved file of ordinary content, git's object id serves both as the place to read from
  // and as the key.
  EXPECT_EQ(locate(context, "HEAD", "big.bin").value(), (Content{where::Object{blob}, blob, 1024}));

  auto missing = read(context, where::Missing{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "That version's content is not on this computer yet.");
  EXPECT_EQ(read(context, where::Object{blob}).value(), padded_pointer(elsewhere, 1024));
  // Forty times "f" has the form of an object id but names nothing in this repository, so reading
  // it gives an error and not empty content.
  EXPECT_EQ(read(context, where::Object{std::string(40, 'f')}).error().message(), "That version could not be read.");
  // Nothing to fetch from, and nothing was asked of the network.
  EXPECT_EQ(download(context, "HEAD", "nowhere.bin").value(), std::nullopt);
}

TEST_F(Finding, WhatIsNoRegularFileIsNotFound) {
  team_.write(game_, "a folder/inside.txt", "x\n");
  team_.write(game_, "with space.txt", "spaced\n");
  team_.sh(game_, "ln -s 'with space.txt' link.txt");
  team_.commit_all(game_, "Files");
  context::Context context = team_.open(game_);
  // A folder, a link and a missing file give an empty answer rather than an error. The link points
  // at a regular file and is still not followed here.
  for (const char* path : {"a folder", "link.txt", "nothing.txt"}) {
    EXPECT_EQ(locate(context, "", path).value(), std::nullopt) << path;
  }
  EXPECT_EQ(locate(context, "HEAD", "a folder").value(), std::nullopt);
  // An unknown version is also an empty answer, whereas compare and bring_back refuse it with a
  // message.
  EXPECT_EQ(locate(context, "no-such-version", "with space.txt").value(), std::nullopt);
  Content spaced = locate(context, "HEAD", "with space.txt").value().value();
  EXPECT_EQ(read(context, spaced.place).value(), "spaced\n");
}

TEST_F(Finding, TheFolderFilesKeyChangesWithItsContent) {
  context::Context context = team_.open(game_);
  team_.write(game_, "a.txt", "first\n");
  // "first" and "other" are both six bytes with their line feed, so the size cannot tell them
  // apart. Dating the first one back makes sure the modification times differ.
  team_.sh(game_, "touch -d '2024-01-01 10:00:00' a.txt");
  Content before = locate(context, "", "a.txt").value().value();
  team_.write(game_, "a.txt", "other\n");
  Content after = locate(context, "", "a.txt").value().value();
  EXPECT_TRUE(before.key.starts_with("folder-6-")) << before.key;
  EXPECT_NE(before.key, after.key);
  EXPECT_EQ(read(context, after.place).value(), "other\n");
}

// Every path a caller names must stay inside the game folder: no "..",
// no absolute path, no folder link that leads out of it.
TEST_F(Finding, PathsThatLeaveTheGameFolderAreRefused) {
  fs::path outside = team_.sandbox() / "outside";
  fs::create_directories(outside);
  team_.write(outside, "secret.txt", "not the game's\n");
  // This link leads out of the game folder, while "alias" below leads to a folder within it. Only
  // the first must be refused.
  team_.sh(game_, "ln -s " + testing::shell_quote(outside.string()) + " linked");
  team_.write(game_, "inner/kept.txt", "kept\n");
  team_.sh(game_, "ln -s inner alias");
  team_.commit_all(game_, "Links");
  context::Context context = team_.open(game_);
  const std::string refusal_end = " cannot be the path of a file in a game.";
  // Four ways out: up and over, an absolute path, through a link, and one folder down followed by
  // two up. The last shows that a check of how the path begins would not be enough.
  for (std::string path : {std::string("../outside/secret.txt"), (outside / "secret.txt").string(), std::string("linked/secret.txt"),
                           std::string("inner/../../outside/secret.txt")}) {
    // The lambda is generic because each function returns its own result type. A failed ASSERT
    // leaves the lambda alone, so the checks after it still run.
    auto expect_refused = [&](const auto& result, std::string_view what) {
      ASSERT_FALSE(result.has_value()) << what << " " << path;
      EXPECT_TRUE(result.error().message().ends_with(refusal_end)) << result.error().message();
    };
    expect_refused(locate(context, "", path), "locate");
    expect_refused(download(context, "", path), "download");
    expect_refused(compare(context, path, std::string("HEAD"), std::string()), "compare");
    expect_refused(compare_work(context, {path}), "compare_work");
    expect_refused(bring_back(context, {path, "HEAD", true}), "bring_back");
    // In a commit a link is a single entry with nothing below it, so a path through "linked" leads
    // nowhere outside when it is looked up there. The refusal is therefore expected of the other
    // paths only.
    if (!path.starts_with("linked/")) {
      expect_refused(locate(context, "HEAD", path), "locate at HEAD");
      expect_refused(history(context, path), "history");
    }
  }
  // A place can be built by hand without going through locate, so read has to check for itself
  // that the file lies inside the game folder, links included.
  EXPECT_EQ(read(context, where::File{outside / "secret.txt"}).error().message(), "That version could not be read.");
  EXPECT_EQ(read(context, where::File{context.folder / "linked" / "secret.txt"}).error().message(),
            "That version could not be read.");
  // A link that stays inside the game folder is an ordinary way in.
  Content kept = locate(context, "", "alias/kept.txt").value().value();
  EXPECT_EQ(read(context, kept.place).value(), "kept\n");
}

class LargeVersions : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
  }

  // Ana saves two versions of a large picture and ships them.
  void ana_ships_two_pictures() {
    // The first picture is shipped before the second, so HEAD~1 names the 1,500,000-byte one and
    // HEAD the other.
    for (const std::string& content : {first_, second_}) {
      team_.write(ana_, "art/hero.png", content);
      context::Context context = team_.open(ana_);
      ASSERT_TRUE(commit_all_with(context, "", {}).value().committed);
      ASSERT_TRUE(push_work(context, "main").value().pushed);
    }
  }

  GameTeam team_;
  fs::path ana_ = team_.clone("ana", "Ana");
  // Both clones are made before a test ships anything, so Ben has to pull before he sees the
  // pictures.
  fs::path ben_ = team_.clone("ben", "Ben");
  std::string first_ = testing::binary_bytes(1'500'000, 'a');
  std::string second_ = testing::binary_bytes(1'200'000, 'b');
};

TEST_F(LargeVersions, AnOldLargeVersionIsFetchedThenReadFromTheStore) {
  ana_ships_two_pictures();
  team_.sh(ben_, "GIT_LFS_SKIP_SMUDGE=1 git pull -q origin main");
  context::Context context = team_.open(ben_);
  Content old = locate(context, "HEAD~1", "art/hero.png").value().value();
  // Only the pointer arrived with the pull. It is enough to know the size of the picture before
  // any of its bytes are here.
  EXPECT_TRUE(std::holds_alternative<where::Missing>(old.place));
  EXPECT_EQ(old.size, first_.size());

  Content fetched = download(context, "HEAD~1", "art/hero.png").value().value();
  ASSERT_TRUE(std::holds_alternative<where::File>(fetched.place));
  // The key names the content and not the place, so it stays the same when the place turns from
  // missing into a file.
  EXPECT_EQ(fetched.key, old.key);
  EXPECT_EQ(read(context, fetched.place).value(), first_);
  // Its content is text to nobody, even once it is here.
  EXPECT_EQ(compare(context, "art/hero.png", std::string("HEAD~1"), std::string("HEAD")).value(),
            Compared(compared::NotText{}));

  // The folder's own pointer file is fetched the same way.
  EXPECT_TRUE(std::holds_alternative<where::Missing>(locate(context, "", "art/hero.png").value()->place));
  Content here = download(context, "", "art/hero.png").value().value();
  EXPECT_EQ(read(context, here.place).value(), second_);
}

TEST_F(LargeVersions, AContentThatCannotBeFetchedSaysSo) {
  ana_ships_two_pictures();
  team_.sh(ben_, "GIT_LFS_SKIP_SMUDGE=1 git pull -q origin main");
  // The address changes after the pull, so the commits and pointers are already here and only the
  // download of the content can fail.
  team_.sh(ben_, "git remote set-url origin " + testing::shell_quote((team_.sandbox() / "gone.git").string()));
  context::Context context = team_.open(ben_);
  auto failed = download(context, "HEAD~1", "art/hero.png");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "That version of art/hero.png is a large file whose content could not be downloaded.");
  EXPECT_EQ(failed.error().hints(), std::vector<std::string>{"Check your internet connection and try again."});
  // The details depend on the tools that failed, so the test asks only that there are some.
  EXPECT_FALSE(failed.error().details().empty());
}

}  // namespace
}  // namespace tarnel::verbs::versions
