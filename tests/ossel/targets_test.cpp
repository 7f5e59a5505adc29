/*
 * Checks under which names a change is reported and which of them can be held: text files by their
 * path with no hold, other files by their path with a hold, Godot scenes by single parts where
 * that works out. The fixture stores a text in one hosted folder and hands back its spec. Two such
 * specs go to targets_of, while two tree roots, with any clashes, go to touched, which must agree
 * with it on scenes. Most tests build scenes that differ in a known number of nodes, so the
 * expected number of parts can be counted by hand.
 */
#include "ossel/targets.h"

#include <gtest/gtest.h>

#include "ossel/hosted_folder.h"
#include "tree/merge3.h"

namespace tarnel::ossel {
namespace {

using testing::HostedFolder;
using Paths = std::vector<std::string>;

// A Godot scene of `count` nodes under its root, each at the x position
// given by `x(i)`.
template <typename X>
std::string scene_of(int count, X x) {
  std::string text = "[gd_scene format=3]\n\n[node name=\"Root\" type=\"Node2D\"]\n";
  for (int i = 0; i < count; ++i) {
    text += "\n[node name=\"N" + std::to_string(i) + "\" type=\"Node2D\" parent=\".\"]\n";
    text += "position = Vector2(" + std::to_string(x(i)) + ", 0)\n";
  }
  return text;
}

class Targeting : public ::testing::Test {
 protected:
  Ossel& handle() { return folder_.handle(); }
  // Writes over whatever the folder had at this path, so several calls with one path give the
  // specs of successive versions. A spec stays usable after the file has been written over.
  std::optional<cas::FileSpec> spec(const std::string& path, const std::string& text) {
    folder_.write(path, text);
    return folder_.stored({path}).at(path);
  }
  HostedFolder folder_;
};

TEST_F(Targeting, TheTextTestLooksAtTheFirst8000BytesOfTheFirstChunk) {
  // Both strings run past the limit and differ only in where the NUL sits: offset 7999 is the last
  // byte looked at, and 8000 is the first one ignored.
  std::string nul_inside(9000, 'a');
  nul_inside[7999] = '\0';
  std::string nul_after(9000, 'a');
  nul_after[8000] = '\0';
  // The last three rows and picture.PNG show the order of the test: a known name decides before
  // the bytes do, in either direction and whatever the case of its extension. Empty or absent
  // content counts as text.
  const struct {
    std::string path;
    std::optional<std::string> text;  // none: no version given
    bool text_file;
  } cases[] = {
      {"notes.txt", "plain words", true},
      {"nul_at_7999.dat", nul_inside, false},
      {"nul_at_8000.dat", nul_after, true},
      {"empty.dat", "", true},
      {"picture.PNG", "plain words", false},
      {"level.tscn", std::string("\0\0\0", 3), true},
      {"unknown.dat", std::nullopt, true},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.path);
    const std::optional<cas::FileSpec> stored =
        each.text ? spec(each.path, *each.text) : std::nullopt;
    EXPECT_EQ(content::stored_looks_like_text(handle(), each.path, stored), each.text_file);
  }
}

TEST_F(Targeting, WholeFilesAreHeldOnlyWhenTheyAreNotText) {
  const auto text = spec("notes.txt", "words");
  // The length is given because a plain literal would end at its first NUL and become an empty
  // string.
  const auto binary = spec("data.bin", std::string("\0\1\2", 3));
  // One side is missing in each call, as for a file just added or just deleted, so the side that
  // exists must be enough to decide.
  EXPECT_EQ(handle().targets_of("notes.txt", std::nullopt, text),
            (Targets{{"notes.txt"}, {"notes.txt"}, false}));
  EXPECT_EQ(handle().targets_of("data.bin", binary, std::nullopt),
            (Targets{{"data.bin"}, {"data.bin"}, true}));

  const cas::Hash32 from = folder_.version({{"notes.txt", "words"}, {"data.bin", "binary\0"}});
  const cas::Hash32 to = folder_.version(
      {{"notes.txt", "more words"}, {"data.bin", std::string("\0\1\2", 3)}}, from);
  // Both paths changed, so both are listed as modified, but only the one that is not text appears
  // among the holds.
  EXPECT_EQ(handle().touched(from, to, {}).value(),
            (Touched{{"data.bin", "notes.txt"}, {"data.bin"}}));
}

TEST_F(Targeting, ScenesAreTouchedByPartsUpTo64LockTargetsAndWholeBeyond) {
  // With 70 nodes there is room to move 64 or 65 of them and still leave some unmoved.
  const auto before = spec("level.tscn", scene_of(70, [](int) { return 0; }));
  const auto one_moved = spec("level.tscn", scene_of(70, [](int i) { return i == 3 ? 5 : 0; }));
  const Targets parts = handle().targets_of("level.tscn", before, one_moved);
  EXPECT_TRUE(parts.holdable);
  ASSERT_EQ(parts.holds.size(), 1u);
  // The "#" sets a part's name apart from the whole file's, which is the bare path.
  EXPECT_TRUE(parts.holds[0].starts_with("level.tscn#")) << parts.holds[0];
  EXPECT_FALSE(parts.modified.empty());

  // Moves N0 to N63, exactly the limit. One more node below, N64, turns the same comparison into a
  // single hold on the whole file.
  const auto moved_64 = spec("level.tscn", scene_of(70, [](int i) { return i < 64 ? 5 : 0; }));
  EXPECT_EQ(handle().targets_of("level.tscn", before, moved_64).holds.size(), 64u);
  const auto moved_65 = spec("level.tscn", scene_of(70, [](int i) { return i < 65 ? 5 : 0; }));
  EXPECT_EQ(handle().targets_of("level.tscn", before, moved_65),
            (Targets{{"level.tscn"}, {"level.tscn"}, true}));
  EXPECT_EQ(handle().targets_of("level.tscn", std::nullopt, moved_65),
            (Targets{{"level.tscn"}, {"level.tscn"}, true}));
  // The text stops inside a node header, so there are no parts to compare, and the answer falls
  // back to the whole file, still holdable.
  const auto broken = spec("level.tscn", "[gd_scene format=3]\n[node name=");
  EXPECT_EQ(handle().targets_of("level.tscn", before, broken),
            (Targets{{"level.tscn"}, {"level.tscn"}, true}));
}

// In a scene clash, a part counts only where the folder's version differs
// from the base and from the teammate's version both.
TEST_F(Targeting, AClashedSceneIsTouchedWhereMineDiffersFromBothSides) {
  // The x positions of N0 to N3 are 0 0 0 0 in the base, 0 7 0 0 in theirs and 7 7 0 0 in mine.
  // Mine differs from the base at N0 and N1, but from theirs at N0 only.
  const auto base = spec("level.tscn", scene_of(4, [](int) { return 0; }));
  const auto theirs = spec("level.tscn", scene_of(4, [](int i) { return i == 1 ? 7 : 0; }));
  const auto mine = spec("level.tscn", scene_of(4, [](int i) { return i <= 1 ? 7 : 0; }));
  const Targets against_base = handle().targets_of("level.tscn", base, mine);
  ASSERT_EQ(against_base.holds.size(), 2u);

  const auto clash = *tree::conflict::merge_values(
                          tree::conflict::EntryValue::file(*base),
                          tree::conflict::EntryValue::file(*mine),
                          tree::conflict::EntryValue::file(*theirs))
                          .value();
  ASSERT_TRUE(clash.is_clash());
  const cas::Hash32 from = folder_.version({{"level.tscn", scene_of(4, [](int) { return 0; })}});
  Blocks blocks(handle());
  // The clash is put into the tree by hand, under the path spelled out as bytes, in place of the
  // plain file entry that the starting tree has there.
  std::vector<tree::Change> edits = {
      {platform::Bytes{'l', 'e', 'v', 'e', 'l', '.', 't', 's', 'c', 'n'}, clash.encode()}};
  const cas::Hash32 to = tree::ProllyTree(blocks, tree::kTreeLayout).mutate(from, edits).value();
  const Clash record{"level.tscn", ClashKind::SameParts, base, mine, theirs, false, std::nullopt, {}};
  const Touched touched = handle().touched(from, to, std::span(&record, 1)).value();
  // N1 drops out because both sides moved it to 7, which leaves N0, the first of the two holds
  // found against the base.
  ASSERT_EQ(touched.holds.size(), 1u);
  EXPECT_EQ(touched.holds[0], against_base.holds[0]);
}

// An answer found while some content was not here is not kept: once the
// content is here, the same two trees are touched by parts.
TEST_F(Targeting, TreesTouchedWithoutTheirContentAreLookedAtAgain) {
  const std::string moved = scene_of(4, [](int i) { return i == 2 ? 9 : 0; });
  std::optional<cas::FileSpec> after;
  {
    // A separate folder works out the spec, so this test's own folder has never stored the moved
    // scene when the tree entry naming it is made.
    HostedFolder elsewhere;
    elsewhere.write("level.tscn", moved);
    after = elsewhere.stored({"level.tscn"}).at("level.tscn");
  }
  ASSERT_TRUE(after);
  const cas::Hash32 from = folder_.version({{"level.tscn", scene_of(4, [](int) { return 0; })}});
  Blocks blocks(handle());
  std::vector<tree::Change> edits = {
      {platform::Bytes{'l', 'e', 'v', 'e', 'l', '.', 't', 's', 'c', 'n'},
       tree::conflict::EntryValue::file(*after).encode()}};
  const cas::Hash32 to = tree::ProllyTree(blocks, tree::kTreeLayout).mutate(from, edits).value();
  // The moved scene cannot be read yet, so its parts are unknown and the whole file is named.
  EXPECT_EQ(handle().touched(from, to, {}).value(), (Touched{{"level.tscn"}, {"level.tscn"}}));

  // Storing the same text here must give an equal spec. That is what makes the content available
  // under the entry already in the tree, with both roots unchanged.
  ASSERT_EQ(spec("level.tscn", moved), after);
  const Touched by_parts = handle().touched(from, to, {}).value();
  ASSERT_EQ(by_parts.holds.size(), 1u);
  EXPECT_TRUE(by_parts.holds[0].starts_with("level.tscn#")) << by_parts.holds[0];
  EXPECT_EQ(handle().touched(from, to, {}).value(), by_parts);
}

}  // namespace
}  // namespace tarnel::ossel
