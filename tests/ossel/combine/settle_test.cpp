// What an open clash becomes once the user worked on its file: settled with
// the folder's file, or still open with new versions or a draft.
#include "ossel/combine/settle.h"

#include <gtest/gtest.h>

#include "ossel/combine/combining.h"

namespace tarnel::ossel::combine {
namespace {

using testing::replaced;
using settling::Settled;
using settling::StillClashing;

// Each test starts from clash_, in which both sides rewrote the second line of level.txt in their
// own way. Tests that need another clash copy it and change one member.
class SettleFromFolder : public testing::Combining {
 protected:
  void SetUp() override {
    Combining::SetUp();
    // A fatal failure inside the base SetUp only leaves that function, so without this check the
    // stored() calls below would run on a half-made set-up.
    if (HasFatalFailure()) return;
    // Mine alone is stored with mode 0100755, so a test can tell from a mode which side it was
    // taken from.
    clash_ = Clash{"level.txt",
                   ClashKind::SameLines,
                   stored("level.txt", "one\ntwo\nthree\n"),
                   stored("level.txt", "one\ntwo mine\nthree\n", 0100755),
                   stored("level.txt", "one\ntwo theirs\nthree\n"),
                   false,
                   std::nullopt,
                   {}};
  }

  // Stores the text as the folder's file and hands over both its spec and the text, which is how a
  // clash over readable text is settled.
  Settling from_folder(std::string_view text, const Clash& clash) {
    const cas::FileSpec folder = stored(clash.path, text);
    auto result = clash_from_folder(handle(), clash, folder, text);
    // EXPECT is needed here because an ASSERT cannot return from a function that has a value.
    // After a failure the caller gets an empty Settled.
    EXPECT_TRUE(result) << result.error();
    return result.value_or(Settled{});
  }

  Clash clash_;
};

TEST_F(SettleFromFolder, AFileThatIsGoneOrNotTextIsSettledWithWhatTheFolderHolds) {
  // No spec means the file is gone from the folder, and the clash is then settled as a removal.
  auto removed = clash_from_folder(handle(), clash_, std::nullopt, std::nullopt);
  ASSERT_TRUE(removed) << removed.error();
  EXPECT_EQ(*removed, Settling(Settled{std::nullopt}));

  // A text clash whose file no longer counts as text, and a binary clash.
  const cas::FileSpec folder = stored("level.txt", "<<<<<<< yours\n");
  Clash binary = clash_;
  binary.kind = ClashKind::Uncombinable;
  for (const Clash& clash : {clash_, binary}) {
    // The stored bytes begin with a marker, yet with no text passed they are not searched for
    // blocks: the folder's spec is taken as it is.
    auto settled = clash_from_folder(handle(), clash, folder, std::nullopt);
    ASSERT_TRUE(settled) << settled.error();
    EXPECT_EQ(*settled, Settling(Settled{folder}));
  }
}

TEST_F(SettleFromFolder, TextWithoutMarkersOrWithOnlyItsOwnDividersIsSettled) {
  for (std::string_view text : {"one\ntwo both\nthree\n", "one\n=======\nthree\n"}) {
    SCOPED_TRACE(text);
    Clash clash = clash_;
    // A divider line counts as the file's own when a side already has it, so mine is given the
    // same line. The draft test below uses a divider that no side has, and there the clash stays
    // open.
    if (text.find("=======") != std::string_view::npos) clash.mine = stored("level.txt", "one\n=======\nthree\n");
    const Settling settled = from_folder(text, clash);
    ASSERT_TRUE(std::holds_alternative<Settled>(settled));
    EXPECT_EQ(read(std::get<Settled>(settled).version), text);
  }
}

TEST_F(SettleFromFolder, BlocksLeftBecomeNewSidesAndEditsOutsideThemReachBoth) {
  // ONE and three lie outside the block and reach all three sides. The block adds "two mine" to
  // mine and "two theirs" to theirs but nothing to the base, which becomes "ONE\nthree\n".
  const std::string text = "ONE\n<<<<<<< yours\ntwo mine\n=======\ntwo theirs\n>>>>>>> theirs\nthree\n";
  const Settling open = from_folder(text, clash_);
  ASSERT_TRUE(std::holds_alternative<StillClashing>(open));
  const Clash& next = std::get<StillClashing>(open).clash;
  EXPECT_TRUE(next.begun);
  EXPECT_EQ(next.draft, std::nullopt);
  EXPECT_EQ(read(next.base), "ONE\nthree\n");
  EXPECT_EQ(read(next.mine), "ONE\ntwo mine\nthree\n");
  EXPECT_EQ(read(next.theirs), "ONE\ntwo theirs\nthree\n");
  // Each side keeps the mode of the version it replaces.
  EXPECT_EQ(next.mine->mode, 0100755);
  EXPECT_EQ(next.theirs->mode, kPlainFileMode);
}

TEST_F(SettleFromFolder, MarkersThatDoNotReadAsBlocksOrStrayDividersKeepTheFileAsDraft) {
  // The first text opens a block that never closes; the second has a divider found in none of the
  // three sides.
  for (std::string_view text : {"one\n<<<<<<< yours\ntwo mine\nthree\n", "one\n=======\ntwo\n"}) {
    SCOPED_TRACE(text);
    const Settling open = from_folder(text, clash_);
    ASSERT_TRUE(std::holds_alternative<StillClashing>(open));
    const Clash& next = std::get<StillClashing>(open).clash;
    EXPECT_TRUE(next.begun);
    EXPECT_EQ(read(next.draft), text);
    // The draft takes its mode from mine, although from_folder stored the file without naming a
    // mode.
    EXPECT_EQ(next.draft->mode, 0100755);
    EXPECT_EQ(next.mine, clash_.mine);
  }
}

TEST_F(SettleFromFolder, ASceneIsCombinedAgainWithTheFolderAsMine) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/godot/2d/dodge_the_creeps");
  const std::string base = tarnel::testing::read_file_text(dir / "main.tscn");
  // Both sides change the same value, 0.5, to 0.75 and to 0.25, so neither can be taken without
  // losing the other.
  const std::string mine = replaced(base, "wait_time = 0.5", "wait_time = 0.75");
  const std::string theirs = replaced(base, "wait_time = 0.5", "wait_time = 0.25");
  const Clash scene{"main.tscn", ClashKind::SameParts, stored("main.tscn", base), stored("main.tscn", mine),
                    stored("main.tscn", theirs), false, std::nullopt, {"Timer"}};

  // Mine put back as it was: only theirs changed the part, so it combines.
  auto settled = clash_from_folder(handle(), scene, stored("main.tscn", base), std::nullopt);
  ASSERT_TRUE(settled) << settled.error();
  ASSERT_TRUE(std::holds_alternative<Settled>(*settled));
  EXPECT_EQ(read(std::get<Settled>(*settled).version), theirs);

  // Still changed on both sides: open, with the folder's file as mine.
  const cas::FileSpec edited = stored("main.tscn", replaced(mine, "wait_time = 0.75", "wait_time = 0.8"));
  // With 0.8 in the folder, 0.25 in theirs and 0.5 in the base, the value still differs three
  // ways.
  auto open = clash_from_folder(handle(), scene, edited, std::nullopt);
  ASSERT_TRUE(open) << open.error();
  ASSERT_TRUE(std::holds_alternative<StillClashing>(*open));
  EXPECT_EQ(std::get<StillClashing>(*open).clash.mine, edited);
  EXPECT_TRUE(std::get<StillClashing>(*open).clash.begun);
}

TEST_F(SettleFromFolder, AClashWhoseSidesNowCombineSettlesOnItsOwn) {
  auto open = settle_entry(handle(), clash_);
  ASSERT_TRUE(open) << open.error();
  // An empty optional inside a successful result means that the clash stays open; it is not an
  // error.
  EXPECT_EQ(*open, std::nullopt);

  Clash agreed = clash_;
  // Once theirs equals the base, mine is the only change left, so the entry settles as mine, mode
  // included.
  agreed.theirs = agreed.base;
  auto settled = settle_entry(handle(), agreed);
  ASSERT_TRUE(settled) << settled.error();
  ASSERT_TRUE(*settled);
  EXPECT_EQ(**settled, agreed.mine);
}

}  // namespace
}  // namespace tarnel::ossel::combine
