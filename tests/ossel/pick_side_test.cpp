// Settling a hosted clash by side, and what the folder shows for a clash.
#include "ossel/pick_side.h"

#include <gtest/gtest.h>

#include "ossel/combine/combining.h"
#include "ossel/combine/folder_copy.h"
#include "ossel/combine/text_sides.h"

namespace tarnel::ossel {
namespace {

using combine::FolderCopy;
using combine::Version;
namespace folder_copy = combine::folder_copy;

// Settles clashes through pick_side and looks at the folder's copy through clash_in_folder. Both
// helpers record an error as a test failure and then return a plain value, so a test can go on to
// its other checks.
class PickSide : public testing::Combining {
 protected:
  Picked picked(const Clash& clash, bool theirs) {
    auto result = pick_side(handle(), clash, theirs);
    EXPECT_TRUE(result) << result.error();
    return result.value_or(Picked{});
  }
  FolderCopy in_folder(const Clash& clash) {
    auto copy = combine::clash_in_folder(handle(), clash);
    if (!copy) {
      // Nothing is also a proper answer for a clash, so the failure is recorded first. Otherwise a
      // test that expects Nothing would pass on an error.
      ADD_FAILURE() << copy.error();
      return folder_copy::Nothing{};
    }
    return std::move(*copy);
  }
  // Puts all three versions in the store, since a merge by lines has to read them. The clash
  // starts without a draft.
  Clash text_clash(std::string_view base, std::string_view mine, std::string_view theirs) {
    return Clash{"f.txt", ClashKind::SameLines, stored("f.txt", base), stored("f.txt", mine),
                 stored("f.txt", theirs), false, std::nullopt, {}};
  }
};

TEST_F(PickSide, ASideMissingOrAClashOfWholeFilesKeepsTheChosenSideWhole) {
  // No store holds the content of these two versions, so the cases pass only if the chosen side is
  // handed back without being read.
  const cas::FileSpec m = never_stored(3, 2), t = never_stored(4, 3);
  const struct {
    ClashKind kind;
    Version mine, theirs;
  } cases[] = {
      {ClashKind::DeletedHere, std::nullopt, t},
      {ClashKind::DeletedThere, m, std::nullopt},
      {ClashKind::Uncombinable, m, t},
      {ClashKind::SameParts, m, t},  // no base: never settled by parts
  };
  for (const auto& c : cases) {
    const Clash clash{"a.tscn", c.kind, std::nullopt, c.mine, c.theirs, false, std::nullopt, {}};
    // The empty side is a choice like the other: for DeletedHere, picking mine gives no entry,
    // which keeps the deletion. The second member is false because nothing was merged.
    EXPECT_EQ(picked(clash, false), (Picked{c.mine, false}));
    EXPECT_EQ(picked(clash, true), (Picked{c.theirs, false}));
  }
}

TEST_F(PickSide, ATextKeepsTheChosenSideOnlyWhereTheSidesClash) {
  // Mine alone changed the first line and theirs alone the last, so A and E are in both results.
  // Only the middle line was changed by both, and it follows the pick: mine for false, theirs for
  // true.
  const Clash clash = text_clash("a\nb\nc\nd\ne\n", "A\nb\nmine\nd\ne\n", "a\nb\ntheirs\nd\nE\n");
  const Picked mine = picked(clash, false);
  EXPECT_TRUE(mine.merged);
  EXPECT_EQ(read(mine.entry), "A\nb\nmine\nd\nE\n");
  const Picked theirs = picked(clash, true);
  EXPECT_TRUE(theirs.merged);
  EXPECT_EQ(read(theirs.entry), "A\nb\ntheirs\nd\nE\n");
}

TEST_F(PickSide, TextsThatDoNotMergeAsTextKeepTheChosenSideWhole) {
  // The explicit length of 3 keeps the zero byte in the string; without it the text would end
  // after the first letter. That byte is what stops the sides from merging as text.
  const Clash clash = text_clash("a\n", std::string("a\0\n", 3), "b\n");
  EXPECT_EQ(picked(clash, true), (Picked{clash.theirs, false}));
  // Not being able to merge is no error here: the call succeeds and holds an empty optional, and
  // pick_side then falls back to the whole side.
  auto shown = combine::merge_text_sides(handle(), clash);
  ASSERT_TRUE(shown);
  EXPECT_EQ(*shown, std::nullopt);
}

TEST_F(PickSide, AChosenSideStillHoldingMarkerLinesIsRefused) {
  // Mine replaced the second line with a block of old markers, and theirs replaced the same line.
  // The markers are therefore inside the clash: picking mine would bring them into the result and
  // is refused, while picking theirs leaves them out and goes through.
  const Clash clash = text_clash("a\nb\n", "a\n<<<<<<< old\nx\n=======\ny\n>>>>>>> old\n", "a\ntheirs\n");
  auto refused = pick_side(handle(), clash, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "f.txt still has lines marked <<<<<<< or >>>>>>> in it on the side you picked.");
  EXPECT_EQ(refused.error().hints(),
            std::vector<std::string>{"Open it, keep what should stay, delete the marker lines, and save. Nothing was changed."});
  const Picked theirs = picked(clash, true);
  EXPECT_TRUE(theirs.merged);
  EXPECT_EQ(read(theirs.entry), "a\ntheirs\n");
}

TEST_F(PickSide, ASceneClashIsSettledByParts) {
  const std::string base = "[gd_scene format=3]\n\n[node name=\"Root\" type=\"Node2D\"]\nvisible = true\n\n"
                           "[node name=\"A\" type=\"Node2D\" parent=\".\"]\nz_index = 1\n";
  std::string mine = base, theirs = base;
  // Both sides change z_index, to 2 and to 3, and only mine changes visible. The numbers 14 and 11
  // are the lengths of the texts being replaced.
  mine.replace(mine.find("visible = true"), 14, "visible = false");
  mine.replace(mine.find("z_index = 1"), 11, "z_index = 2");
  theirs.replace(theirs.find("z_index = 1"), 11, "z_index = 3");
  const Clash clash{"s.tscn", ClashKind::SameParts, stored("s.tscn", base), stored("s.tscn", mine),
                    stored("s.tscn", theirs), false, std::nullopt, {}};
  const Picked theirs_won = picked(clash, true);
  EXPECT_TRUE(theirs_won.merged);
  // Picking theirs still keeps mine's visible = false, because theirs left that property as it was
  // in the base. Only z_index is a real clash, and it becomes 3.
  std::string want = theirs;
  want.replace(want.find("visible = true"), 14, "visible = false");
  EXPECT_EQ(read(theirs_won.entry), want);
  EXPECT_EQ(theirs_won.entry->scene, 3);
  // The folder shows mine's side settled by parts.
  EXPECT_EQ(in_folder(clash), FolderCopy(folder_copy::Bytes{testing::bytes_of(mine), 0100644}));
}

TEST_F(PickSide, TheFolderShowsATextClashsDraftOrItsMarkedLines) {
  Clash clash = text_clash("a\n", "mine\n", "theirs\n");
  // The mode differs from the usual one to show that the folder's copy takes its mode from mine,
  // both for the marked lines and for the draft.
  clash.mine->mode = 0100755;
  EXPECT_EQ(in_folder(clash),
            FolderCopy(folder_copy::Bytes{testing::bytes_of("<<<<<<< yours\nmine\n=======\ntheirs\n>>>>>>> theirs\n"),
                                          0100755}));
  // A draft takes the place of the marked lines as soon as the clash has one.
  clash.draft = stored("f.txt", "mine and theirs\n");
  EXPECT_EQ(in_folder(clash), FolderCopy(folder_copy::Bytes{testing::bytes_of("mine and theirs\n"), 0100755}));
}

TEST_F(PickSide, TheFolderShowsMinesFileElseTheirsElseNothing) {
  // These are not in any store. A clash of whole files can still be shown, because the answer
  // names the version and doesn't carry its bytes.
  const cas::FileSpec m = never_stored(3, 2), t = never_stored(4, 3);
  EXPECT_EQ(in_folder(Clash{"x.png", ClashKind::Uncombinable, std::nullopt, m, t, false, std::nullopt, {}}),
            FolderCopy(folder_copy::File{m}));
  EXPECT_EQ(in_folder(Clash{"x.png", ClashKind::DeletedHere, m, std::nullopt, t, false, std::nullopt, {}}),
            FolderCopy(folder_copy::File{t}));
  // The base m is still there, but it is not a fallback: with both sides deleted the folder shows
  // nothing.
  EXPECT_EQ(in_folder(Clash{"x.png", ClashKind::DeletedHere, m, std::nullopt, std::nullopt, false, std::nullopt, {}}),
            FolderCopy(folder_copy::Nothing{}));
  // A text clash whose versions no store holds cannot be shown.
  EXPECT_FALSE(combine::clash_in_folder(handle(), Clash{"f.txt", ClashKind::SameLines, std::nullopt, m, t, false,
                                                        std::nullopt, {}}));
}

}  // namespace
}  // namespace tarnel::ossel
