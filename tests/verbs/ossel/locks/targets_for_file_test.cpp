/*
 * Checks which targets a changed file is to be held by, and whether it needs a hold at all. Each
 * test edits B's folder, picks the file's change out of the folder's list and passes it to
 * targets_for_file, which compares the file with its stored version. Text is not holdable, other
 * files are held whole, and a scene is held by its changed nodes when both versions can be read.
 */
#include "verbs/ossel/locks/targets_for_file.h"

#include <gtest/gtest.h>

#include "verbs/ossel/desk/desk_team.h"
#include "verbs/ossel/desk/desk_work.h"

namespace tarnel::verbs::ossel::locks {
namespace {

using desk::testing::DeskTeam;
using tarnel::ossel::Change;
using tarnel::ossel::Targets;
using Texts = std::vector<std::string>;

platform::Bytes bytes_of(std::string_view text) { return platform::Bytes(text.begin(), text.end()); }

// A Godot scene of four nodes under its root, node i at x position x[i].
std::string scene_at(std::array<int, 4> x) {
  // Only the positions depend on the argument, so two scenes built here differ in exactly the
  // nodes whose numbers differ.
  std::string text = "[gd_scene format=3]\n\n[node name=\"Root\" type=\"Node2D\"]\n";
  for (int i = 0; i < 4; ++i) {
    text += "\n[node name=\"N" + std::to_string(i) + "\" type=\"Node2D\" parent=\".\"]\n";
    text += "position = Vector2(" + std::to_string(x[static_cast<std::size_t>(i)]) + ", 0)\n";
  }
  return text;
}

// A text whose only NUL byte sits at `at`.
std::string nul_at(std::size_t at) {
  // The position has to be below 9000, the length of the text.
  std::string text(9000, 'a');
  text[at] = '\0';
  return text;
}

class TargetsForFile : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!team_.ready()) GTEST_SKIP() << "the test server did not start";
    // These are the stored versions that later edits and removals are compared with. late_nul.dat
    // starts with its NUL at 8500, so its first 8,000 bytes are text before and after the edit.
    const cas::Hash32 main = team_.ship_on_a({{"notes.txt", bytes_of("words\n")},
                                              {"data.bin", bytes_of(std::string("\0\1\2", 3))},
                                              {"late_nul.dat", bytes_of(nul_at(8500))},
                                              {"level.tscn", bytes_of(scene_at({0, 0, 0, 0}))}});
    team_.join_b(main);
    context_.emplace(team_.open_b());
    desk_.emplace(desk::testing::open_desk(*context_));
    desk::testing::lay_by_hand(*desk_, desk_->standing(), {});
  }

  void write(const std::string& path, std::string_view text) {
    desk::testing::write_aged(team_.b_folder() / path, bytes_of(text));
  }

  // The folder's change at `path`, which must be there.
  Change change_at(const std::string& path) {
    // The changes are worked out anew at each call, so a file written or removed just before is
    // seen.
    auto changes = desk_->ossel.changes(desk_->journal, desk_->standing());
    EXPECT_TRUE(changes) << changes.error();
    for (const Change& change : changes.value_or(std::vector<Change>{}))
      if (change.path == path) return change;
    ADD_FAILURE() << "no change at " << path;
    return Change{path, std::nullopt, std::nullopt};
  }

  DeskTeam team_;
  std::optional<context::Context> context_;
  std::optional<desk::Desk> desk_;
};

TEST_F(TargetsForFile, FilesThatAreNotScenesAreHeldWholeWhenTheyAreNotText) {
  write("notes.txt", "other words\n");
  write("data.bin", std::string("\0\1\3", 3));
  write("new.bin", std::string("x\0y", 3));
  // The text test reads the first 8,000 bytes only: a NUL past them is text.
  write("late_nul.dat", nul_at(8400));
  // Offset 7999 is the last byte the test reads, so this NUL still counts, while the one at 8400
  // does not.
  write("early_nul.dat", nul_at(7999));
  // A removed scene has no nodes left to compare, so it is held whole.
  std::filesystem::remove(team_.b_folder() / "level.tscn");
  const struct {
    std::string path;
    bool holdable;
  } cases[] = {{"notes.txt", false},    {"data.bin", true},       {"new.bin", true},
               {"late_nul.dat", false}, {"early_nul.dat", true},  {"level.tscn", true}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.path);
    // Both lists name the file itself, even for text: holdable alone says whether the hold is
    // needed.
    EXPECT_EQ(targets_for_file(*desk_, change_at(each.path)), (Targets{{each.path}, {each.path}, each.holdable}));
  }
}

TEST_F(TargetsForFile, RemovedFilesAreJudgedByTheirStoredVersion) {
  // With the file gone there are no bytes in the folder to look at, so the stored ones decide:
  // words are text, and data.bin has a NUL.
  std::filesystem::remove(team_.b_folder() / "notes.txt");
  std::filesystem::remove(team_.b_folder() / "data.bin");
  EXPECT_FALSE(targets_for_file(*desk_, change_at("notes.txt")).holdable);
  EXPECT_TRUE(targets_for_file(*desk_, change_at("data.bin")).holdable);
}

TEST_F(TargetsForFile, AChangedSceneIsHeldByTheNodesThatChanged) {
  // N1 moves from 0 to 5 and N3 from 0 to 7; N0 and N2 stay at 0 and must not be held.
  write("level.tscn", scene_at({0, 5, 0, 7}));
  const Targets targets = targets_for_file(*desk_, change_at("level.tscn"));
  EXPECT_TRUE(targets.holdable);
  EXPECT_EQ(targets.holds, (Texts{"level.tscn#Root/N1", "level.tscn#Root/N3"}));
  ASSERT_FALSE(targets.modified.empty());
  // The modified targets may be finer than the holds, such as a property of a node, so only their
  // beginnings are compared.
  for (const std::string& fine : targets.modified) {
    EXPECT_TRUE(fine.starts_with("level.tscn#Root/N1") || fine.starts_with("level.tscn#Root/N3")) << fine;
  }
}

TEST_F(TargetsForFile, ScenesThatCannotBeComparedAreHeldWhole) {
  const Targets whole{{"level.tscn"}, {"level.tscn"}, true};
  // The text stops in the middle of a node's header, so the new version cannot be read as a scene.
  write("level.tscn", "[gd_scene format=3]\n[node name=");
  EXPECT_EQ(targets_for_file(*desk_, change_at("level.tscn")), whole);

  // This scene can be read, but it is new and has no stored version to compare with.
  write("fresh.tscn", scene_at({1, 2, 3, 4}));
  EXPECT_EQ(targets_for_file(*desk_, change_at("fresh.tscn")), (Targets{{"fresh.tscn"}, {"fresh.tscn"}, true}));

  // A stored version nobody keeps cannot be read.
  write("level.tscn", scene_at({0, 5, 0, 0}));
  // The folder's scene is valid and differs only in N1, which would normally give a hold on that
  // node. Only the stored version is swapped for an id that was never stored, so the whole-file
  // result comes from that failed read.
  Change unreadable = change_at("level.tscn");
  cas::FileSpec missing = unreadable.entry->as_file();
  missing.id = cas::Hash32{};
  missing.id.bytes[0] = 1;
  unreadable.entry = tree::conflict::EntryValue::file(missing);
  EXPECT_EQ(targets_for_file(*desk_, unreadable), whole);
}

}  // namespace
}  // namespace tarnel::verbs::ossel::locks
