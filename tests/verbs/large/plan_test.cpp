/*
 * Checks how new big files become large files: the project's status goes into the planner, which
 * answers with one Adding per file, and that list then drives both the lines written to
 * .gitattributes and the words told to the user. It also covers files that were committed whole
 * before their pattern was marked, which are moved over to pointers afterwards. Real git and Git
 * LFS run in a throwaway project, so expectations hold for what those tools do. The planner works
 * on status entries, so a file has to be changed or new on disk when the status is read.
 */
#include "verbs/large/plan.h"

#include <gtest/gtest.h>

#include "git/large_files.h"
#include "support/large_files.h"
#include "support/test_data.h"

namespace tarnel::verbs::large {
namespace {

namespace fs = std::filesystem;
using testing::GameTeam;

// The border the planner is tested against: a file of exactly this size stays an ordinary file,
// and one byte more makes it large.
constexpr std::size_t kMiB = 1024 * 1024;

class LargePlan : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_TOOL("git");
    TARNEL_REQUIRE_TOOL("git-lfs");
    repo_ = team_.lone("game");
  }

  // The error text is only built when the check fails, so reading error() here is fine on success.
  // A failed plan comes back as an empty list, which lets the calling test go on to its own
  // checks.
  std::vector<Adding> plan_now(context::Context& context) {
    auto entries = context.git.status_entries().value();
    auto planned = plan(context, entries);
    EXPECT_TRUE(planned.has_value()) << planned.error().message();
    return planned.value_or(std::vector<Adding>{});
  }

  std::string attributes() { return team_.sh(repo_, "cat .gitattributes"); }

  GameTeam team_;
  fs::path repo_;
};

TEST_F(LargePlan, OnlyBigFilesThatCannotBeCombinedBecomeLargeFiles) {
  // Both pictures hold plain letters, so over.png is planned because of its kind, not its bytes.
  // The text file is twice the limit and still left out, as git can merge text line by line. The
  // link to over.png is left out too.
  team_.write(repo_, "art/exact.png", std::string(kMiB, 'x'));
  team_.write(repo_, "art/over.png", std::string(kMiB + 1, 'x'));
  team_.write(repo_, "notes.txt", std::string(2 * kMiB, 'x'));
  team_.write(repo_, "data/blob.dat", testing::binary_bytes(2 * kMiB, 'b'));
  fs::create_symlink("over.png", repo_ / "art/link.png");
  context::Context context = team_.open(repo_);

  std::vector<Adding> planned = plan_now(context);
  // Fields are path, pattern, extension and size in bytes, and the entries come in path order.
  std::vector<Adding> expected = {
      {"art/over.png", "*.png", ".png", kMiB + 1},
      {"data/blob.dat", "*.dat", ".dat", 2 * kMiB},
  };
  EXPECT_EQ(planned, expected);
}

TEST_F(LargePlan, AFileThatHasAFilterAlreadyIsNotPlannedAgain) {
  // The filter on .raw has nothing to do with Git LFS, yet it keeps a.raw out of the plan: a file
  // can have one filter only, so a new line would replace the one chosen before.
  team_.write(repo_, ".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n*.raw filter=other\n");
  team_.commit_all(repo_, "Keep bins large");
  team_.write(repo_, "a.bin", testing::binary_bytes(2 * kMiB, 'a'));
  team_.write(repo_, "a.raw", testing::binary_bytes(2 * kMiB, 'r'));
  context::Context context = team_.open(repo_);
  EXPECT_TRUE(plan_now(context).empty());
}

TEST_F(LargePlan, AnExtensionWithSmallTrackedFilesGetsAPatternForThePathOnly) {
  // A pattern for every .psd file would also catch this small tracked icon. The spelling differs
  // from big.psd, so the search for small files has to pass over case.
  team_.write(repo_, "ui/icon.PSD", "small");
  team_.commit_all(repo_, "An icon");
  team_.write(repo_, "art/big.psd", testing::binary_bytes(2 * kMiB, 'p'));
  team_.write(repo_, "My Art/hero file", testing::binary_bytes(2 * kMiB, 'h'));
  team_.write(repo_, "odd/a[1]*?.x y", testing::binary_bytes(2 * kMiB, 'o'));
  context::Context context = team_.open(repo_);

  std::vector<Adding> planned = plan_now(context);
  ASSERT_EQ(planned.size(), 3u);
  // A space ends the pattern in .gitattributes, so it is written as [[:space:]]. The leading slash
  // ties the pattern to the top folder, so a file of the same name deeper down is not caught. "My
  // Art" comes before "art" because capitals sort first.
  EXPECT_EQ(planned[0].pattern, "/My[[:space:]]Art/hero[[:space:]]file");
  EXPECT_FALSE(planned[0].ext);
  EXPECT_EQ(planned[1].pattern, "/art/big.psd");
  // The doubled backslashes are C++ spelling; the file gets one before each of [, * and ?, which
  // would otherwise act as wildcards. The ] needs none once its opening bracket is escaped.
  EXPECT_EQ(planned[2].pattern, "/odd/a\\[1]\\*\\?.x[[:space:]]y");
}

TEST_F(LargePlan, EachSpellingOfAnExtensionGetsItsOwnLineAndMessage) {
  team_.write(repo_, "A.PNG", testing::binary_bytes(kMiB + 10, 'A'));
  team_.write(repo_, "b.png", testing::binary_bytes(kMiB + 20, 'b'));
  context::Context context = team_.open(repo_);
  std::vector<Adding> planned = plan_now(context);
  ASSERT_EQ(planned.size(), 2u);
  EXPECT_EQ(planned[0].pattern, "*.PNG");
  EXPECT_EQ(planned[1].pattern, "*.png");

  // The project has no .gitattributes yet, so the heading is written too. The merge=union line
  // makes git keep both sides' lines when two branches each add a pattern, instead of stopping
  // with a clash.
  ASSERT_TRUE(write_attributes(context, planned).has_value());
  EXPECT_EQ(attributes(),
            "# Which files are kept as large files, with Git LFS. Tarnel adds a line when a save meets a new one.\n"
            "/.gitattributes merge=union\n"
            "*.PNG filter=lfs diff=lfs merge=lfs -text\n"
            "*.png filter=lfs diff=lfs merge=lfs -text\n");
  // The same context must notice the new lines at once, without being opened again.
  EXPECT_TRUE(context.git.skip_large_files());

  // The last argument adds the closing sentence about everyone needing Git LFS; the cases in
  // LargeWords pass false and go without it.
  say_added(context, planned, true);
  EXPECT_EQ(team_.said_text(),
            "• A.PNG is 1 MB, so every .PNG file is kept as a large file from now on.\n"
            "• b.png is 1 MB, so every .png file is kept as a large file from now on.\n"
            "  .gitattributes says so, and is saved along with them.\n"
            "  Large files are kept with Git LFS, so from here on everyone who works on this project needs it "
            "installed.");
}

TEST_F(LargePlan, WritingAttributesAddsToWhatIsThereThroughTheGitFolder) {
  struct Case {
    std::string before;
    std::string added;
  };
  std::string line = "*.fbx filter=lfs diff=lfs merge=lfs -text\n";
  // A last line without a line feed gets one first, or the new text would run into it. Any merge
  // rule for .gitattributes itself counts, even merge=ours, and is not overruled; a commented-out
  // rule or one for *.gitattributes does not count. Tabs and carriage returns do not hide a rule.
  const Case cases[] = {
      {"*.txt text", "\n/.gitattributes merge=union\n" + line},
      {"*.txt text\n", "/.gitattributes merge=union\n" + line},
      {"  .gitattributes   merge=ours\n", line},
      {"# .gitattributes merge=union\n", "/.gitattributes merge=union\n" + line},
      {"/.gitattributes\tmerge=union\r\n", line},
      {"*.gitattributes merge=union\n", "/.gitattributes merge=union\n" + line},
  };
  context::Context context = team_.open(repo_);
  for (const Case& one : cases) {
    team_.write(repo_, ".gitattributes", one.before);
    // Two files share one pattern here, and the line must still be added once.
    ASSERT_TRUE(write_attributes(context, {{"m.fbx", "*.fbx", ".fbx", 5}, {"n.fbx", "*.fbx", ".fbx", 6}}).has_value());
    EXPECT_EQ(attributes(), one.before + one.added) << one.before;
  }
  EXPECT_TRUE(testing::temporary_files_in(repo_).empty());
  EXPECT_TRUE(testing::temporary_files_in(repo_ / ".git").empty());
}

TEST_F(LargePlan, NothingToAddTouchesNothing) {
  context::Context context = team_.open(repo_);
  // An empty list must not even create the file with its heading, as that would turn up as a
  // change nobody made.
  ASSERT_TRUE(write_attributes(context, {}).has_value());
  EXPECT_FALSE(fs::exists(repo_ / ".gitattributes"));
  EXPECT_FALSE(context.git.skip_large_files());
}

TEST_F(LargePlan, WithoutGitLfsASaveOfNewLargeFilesIsRefused) {
  team_.write(repo_, "one.png", testing::binary_bytes(2 * kMiB, '1'));
  team_.write(repo_, "two.png", testing::binary_bytes(2 * kMiB, '2'));
  context::Context context = team_.open(repo_);
  auto entries = context.git.status_entries().value();
  // A PATH with git and nothing else: "git lfs" is not found.
  fs::path bin = team_.sandbox() / "only-git";
  fs::create_directories(bin);
  // The shell's answer ends in a line feed, which the link's target must not have. The link has to
  // be made before PATH is narrowed.
  fs::create_symlink(team_.sh(repo_, "command -v git").substr(0, team_.sh(repo_, "command -v git").size() - 1),
                     bin / "git");
  // Whether Git LFS is installed is remembered between calls, so the answer must be dropped or the
  // narrowed PATH would go unnoticed.
  git::forget_lfs_installed();
  team_.sandbox().env().set("PATH", bin.string());
  auto refused = plan(context, entries);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), ErrorKind::NoGitLfs);
  EXPECT_EQ(refused.error().message(),
            "Not saved yet: one.png, two.png are large, and large files are kept with Git LFS, which is not "
            "installed on this computer.");
  ASSERT_EQ(refused.error().hints().size(), 3u);
  EXPECT_EQ(refused.error().hints()[2], "They are still in your folder, unchanged.");
}

TEST_F(LargePlan, FilesMarkedLargeButHeldWholeMoveOverInOneCommitStep) {
  // Committed before any pattern exists, so git stores the full content; marking *.bin afterwards
  // does not change what is already stored.
  for (int i = 0; i < 101; ++i) team_.write(repo_, "bins/f" + std::to_string(i) + ".bin", "whole " + std::to_string(i));
  team_.write(repo_, "plain.txt", "text\n");
  team_.commit_all(repo_, "Bins kept whole");
  team_.write(repo_, ".gitattributes", "*.bin filter=lfs diff=lfs merge=lfs -text\n");
  team_.commit_all(repo_, "Now they are large");
  context::Context context = team_.open(repo_);
  ASSERT_TRUE(context.git.skip_large_files());

  std::vector<std::string> moved = move_over(context).value();
  EXPECT_EQ(moved.size(), 101u);
  // The colon reads the index, not the folder or the last commit: the move is staged for the next
  // commit. A second run finds pointers there and moves nothing.
  EXPECT_EQ(team_.sh(repo_, "git cat-file blob :bins/f7.bin"), testing::lfs_pointer_of("whole 7"));
  EXPECT_TRUE(move_over(context).value().empty());

  say_whole(context, {"a.bin"});
  say_whole(context, moved);
  EXPECT_EQ(team_.said()[0],
            "• a.bin was in the project whole, though marked as a large file. It is kept as a large file from this "
            "save on.");
  // Six names are spelled out and the rest counted: 101 - 6 = 95.
  EXPECT_TRUE(team_.said()[1].ends_with(
      " and 95 more were in the project whole, though marked as large files. They are kept as large files from "
      "this save on."));
}

TEST(LargeWords, FilesWithoutAnExtensionAreNamedWithTheirSizes) {
  struct Case {
    std::vector<Adding> adding;
    std::vector<std::string> said;
  };
  // Files without an extension cannot share a pattern, so several are gathered in one line with
  // their sizes, after the extensions, even though "a" was planned first. One file alone gets a
  // sentence of its own, and the closing line says "it" or "them" to match.
  const Case cases[] = {
      {{{"My Art/hero", "/My[[:space:]]Art/hero", std::nullopt, 3 * kMiB}},
       {"• My Art/hero is 3 MB, so it is kept as a large file from now on.",
        "  .gitattributes says so, and is saved along with it."}},
      {{{"a", "/a", std::nullopt, 2 * kMiB}, {"b.x", "*.x", ".x", 2 * kMiB}, {"c", "/c", std::nullopt, 4 * kMiB}},
       {"• b.x is 2 MB, so every .x file is kept as a large file from now on.",
        "• 2 files are kept as large files from now on: a (2 MB), c (4 MB)",
        "  .gitattributes says so, and is saved along with them."}},
  };
  for (const Case& one : cases) {
    GameTeam team;
    context::Context context = team.open(team.lone("game"));
    say_added(context, one.adding, false);
    EXPECT_EQ(team.said(), one.said);
  }
}

}  // namespace
}  // namespace tarnel::verbs::large
