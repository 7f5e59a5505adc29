/*
 * Checks the pieces that turn a Git LFS pointer into the file it stands for: reading the pointer
 * text, finding the stored object by the pointer's oid, and laying that object over the file in
 * the project. The reading checks need no tools, while the others run in real projects with git
 * and Git LFS. Laying is held to all or nothing: the file ends up with one whole content or stays
 * as it was, with no temporary file left behind.
 */
#include "verbs/large/pointer.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/large_files.h"
#include "support/test_data.h"

namespace tarnel::verbs::large {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// A SHA-256 written in hex has 64 digits. The cases below shorten, lengthen or capitalize it to
// show that exactly 64 lower-case digits are accepted.
const std::string kOid(64, 'a');
const std::string kVersion = "version https://git-lfs.github.com/spec/v1\n";

TEST(PointerRead, ReadsWellFormedPointersAndNothingElse) {
  struct Case {
    std::string name;
    std::string text;
    std::optional<std::uint64_t> size;  // none: no pointer
  };
  std::string oid_line = "oid sha256:" + kOid + "\n";
  // The version line must come first, but oid and size may follow in either order, with unknown
  // lines between them. When size is repeated the last one decides, whether it is good or bad:
  // "size x" then "size 3" reads as 3, while "size 3" then "size -1" is no pointer at all. The
  // largest size is 2^64 - 1, and one more is refused rather than wrapped round to 0.
  const Case cases[] = {
      {"plain", kVersion + oid_line + "size 12\n", 12},
      {"lines in any order with extensions between",
       kVersion + "size 7\next-0-foo sha256:" + std::string(64, 'b') + "\n" + oid_line, 7},
      {"carriage returns before line feeds", "version https://git-lfs.github.com/spec/v1\r\noid sha256:" + kOid +
                                                 "\r\nsize 5\r\n", 5},
      {"a leading plus sign", kVersion + oid_line + "size +9\n", 9},
      {"a valid size after an invalid one", kVersion + oid_line + "size x\nsize 3\n", 3},
      {"the last size counts", kVersion + oid_line + "size 3\nsize -1\n", std::nullopt},
      {"a minus sign", kVersion + oid_line + "size -1\n", std::nullopt},
      {"a letter after the digits", kVersion + oid_line + "size 12a\n", std::nullopt},
      {"nothing after size", kVersion + oid_line + "size \n", std::nullopt},
      {"only a sign", kVersion + oid_line + "size +\n", std::nullopt},
      {"a size over 64 bits", kVersion + oid_line + "size 18446744073709551616\n", std::nullopt},
      {"the largest size", kVersion + oid_line + "size 18446744073709551615\n", 18446744073709551615ull},
      {"upper-case oid", kVersion + "oid sha256:" + std::string(64, 'A') + "\nsize 1\n", std::nullopt},
      {"63 digits", kVersion + "oid sha256:" + std::string(63, 'a') + "\nsize 1\n", std::nullopt},
      {"65 digits", kVersion + "oid sha256:" + std::string(65, 'a') + "\nsize 1\n", std::nullopt},
      {"no version line first", oid_line + kVersion + "size 1\n", std::nullopt},
      {"another version", "version https://git-lfs.github.com/spec/v2\n" + oid_line + "size 1\n", std::nullopt},
      {"not UTF-8", kVersion + oid_line + "size 1\n\xff\n", std::nullopt},
      {"no size", kVersion + oid_line, std::nullopt},
  };
  for (const Case& one : cases) {
    std::optional<Pointer> read = Pointer::read(one.text);
    // Stops the test on a mismatch, so a pointer read by mistake never reaches *one.size below,
    // which would be empty then.
    ASSERT_EQ(read.has_value(), one.size.has_value()) << one.name;
    if (read) {
      EXPECT_EQ(read->size, *one.size) << one.name;
      EXPECT_EQ(read->oid, kOid) << one.name;
    }
  }
}

// The table above is written by hand; this one ties the reader to the pointer text the test
// support makes for real content.
TEST(PointerRead, ReadsWhatGitLfsWrites) {
  std::string content = testing::binary_bytes(3000, 'x');
  std::optional<Pointer> read = Pointer::read(testing::lfs_pointer_of(content));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size, 3000u);
}

class LargeObjects : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
  }
  GameTeam team_;
};

TEST_F(LargeObjects, TheObjectsFolderFollowsLfsStorage) {
  fs::path ana = team_.clone("ana", "Ana");
  context::Context context = team_.open(ana);
  // Git LFS keeps its objects inside the .git folder unless lfs.storage says otherwise.
  EXPECT_EQ(objects_folder(context.git).value(), ana / ".git" / "lfs" / "objects");
  // A relative path starts from the .git folder, not from the project: .git/../kept-elsewhere is
  // the folder beside .git. The same context is asked each time, so the setting must be read
  // afresh on each call.
  team_.sh(ana, "git config lfs.storage ../kept-elsewhere");
  EXPECT_EQ(objects_folder(context.git).value(), ana / "kept-elsewhere" / "objects");
  // An absolute path is taken as it stands and need not exist; only "objects" is added.
  team_.sh(ana, "git config lfs.storage /somewhere/else");
  EXPECT_EQ(objects_folder(context.git).value(), fs::path("/somewhere/else/objects"));
}

TEST_F(LargeObjects, AnObjectCountsOnlyWithThePointersSize) {
  fs::path ana = team_.clone("ana", "Ana");
  context::Context context = team_.open(ana);
  std::string content = "the real content";
  std::string pointer = testing::lfs_pointer_of(content);
  // The answer has two levels. The outer one is empty when the text is no pointer, as for "plain
  // text" at the end; the inner object is empty when the text is a pointer but its content is not
  // here, and oid and size can still be used then.
  std::optional<LargeObject> absent = find_large_file_object(context.git, pointer).value();
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->object);
  EXPECT_EQ(absent->size, content.size());

  fs::path objects = objects_folder(context.git).value();
  fs::path object = context::lfs_object_path(objects, absent->oid);
  // The content is 16 bytes and this file has 17, so an object sitting in the right place with the
  // wrong length is treated as absent. Such a file could be left by a broken download.
  team_.write(ana, fs::relative(object, ana), content + "!");
  EXPECT_FALSE(find_large_file_object(context.git, pointer).value()->object);
  team_.write(ana, fs::relative(object, ana), content);
  EXPECT_EQ(find_large_file_object(context.git, pointer).value()->object, object);
  EXPECT_FALSE(find_large_file_object(context.git, "plain text").value());
}

TEST_F(LargeObjects, LayingAnObjectKeepsTheFilesPermissionsAndLeavesNoTemporaryFile) {
  fs::path ana = team_.clone("ana", "Ana");
  context::Context context = team_.open(ana);
  team_.write(ana, "tools/run.bin", "pointer text");
  // Mode 0740, unlike what a newly created file gets, so the check below fails if the new file's
  // own permissions replace the old ones.
  fs::permissions(ana / "tools/run.bin", fs::perms::owner_all | fs::perms::group_read);
  team_.write(ana, "object", "whole content");

  ASSERT_TRUE(lay_object(context, ana / "object", "tools/run.bin").has_value());
  EXPECT_EQ(team_.sh(ana, "cat tools/run.bin"), "whole content");
  EXPECT_EQ(fs::status(ana / "tools/run.bin").permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read);
  // The object is copied, not moved: it must stay in the store for other checkouts and later use.
  EXPECT_EQ(team_.sh(ana, "cat object"), "whole content");
  // Both folders are searched, because a leftover in either would be a stray file: one inside
  // .git, the other showing up as new work.
  EXPECT_TRUE(testing::temporary_files_in(ana / ".git").empty());
  EXPECT_TRUE(testing::temporary_files_in(ana / "tools").empty());
}

TEST_F(LargeObjects, LayingOverAMissingFileOrFromAMissingObjectChangesNothing) {
  fs::path ana = team_.clone("ana", "Ana");
  context::Context context = team_.open(ana);
  team_.write(ana, "object", "whole content");
  // Laying only replaces a file that is there. If the file is gone, it fails and does not bring it
  // back.
  EXPECT_FALSE(lay_object(context, ana / "object", "gone.bin").has_value());
  EXPECT_FALSE(fs::exists(ana / "gone.bin"));

  team_.write(ana, "kept.bin", "pointer text");
  // The old content must survive a missing object, so the target cannot be emptied before the
  // object has been read.
  EXPECT_FALSE(lay_object(context, ana / "no-such-object", "kept.bin").has_value());
  EXPECT_EQ(team_.sh(ana, "cat kept.bin"), "pointer text");
  EXPECT_TRUE(testing::temporary_files_in(ana / ".git").empty());
}

TEST_F(LargeObjects, TwoLayersOfOneFileNeverMixTheirContents) {
  fs::path ana = team_.clone("ana", "Ana");
  context::Context context = team_.open(ana);
  // Each content is one repeated letter, so a mix of the two shows up as a text equal to neither.
  // The size makes it likely that the two writes overlap.
  std::string first(300000, 'a');
  std::string second(300000, 'b');
  team_.write(ana, "first", first);
  team_.write(ana, "second", second);
  team_.write(ana, "art.bin", "pointer");
  for (int round = 0; round < 10; ++round) {
    bool first_laid = false;
    std::thread other([&] { first_laid = lay_object(context, ana / "first", "art.bin").has_value(); });
    ASSERT_TRUE(lay_object(context, ana / "second", "art.bin").has_value());
    // The thread writes first_laid, so it has to end before the value is read. Both calls must
    // succeed; which content wins is left open, since either may finish last.
    other.join();
    ASSERT_TRUE(first_laid);
    std::string laid = team_.sh(ana, "cat art.bin");
    EXPECT_TRUE(laid == first || laid == second) << "round " << round;
  }
  EXPECT_TRUE(testing::temporary_files_in(ana / ".git").empty());
}

TEST_F(LargeObjects, FetchingOneVersionWithoutARemoteRunsNothing) {
  fs::path lone = team_.lone("lone");
  context::Context context = team_.open(lone);
  // Having no remote is an answer in words, not an error, so value() can be taken directly.
  EXPECT_EQ(fetch_version_content(context, std::string(40, '0')).value(), "The project is not connected to GitHub.");
}

}  // namespace
}  // namespace tarnel::verbs::large
