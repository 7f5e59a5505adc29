// Real Godot projects from the shared data: every scene and resource reads
// and comes back byte for byte, and scripted edits of a real level merge
// into what making both edits in turn gives, line ends and all.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "scene/entry.h"
#include "scene/godot/merge.h"
#include "scene/godot/read.h"
#include "scene/kind.h"
#include "support/scene_merge_check.h"
#include "support/scene_text.h"
#include "support/test_data.h"

namespace tarnel::scene::godot {
namespace {

namespace fs = std::filesystem;
using testing::as_bytes;
using testing::replaced;
using testing::with_crlf;

std::vector<fs::path> godot_files(const fs::path& dir) { return testing::files_with_extensions(dir, {".tscn", ".tres"}); }

TEST(GodotRealFiles, EveryFileReadsAndWritesBackByteForByte) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/godot");
  const auto files = godot_files(dir);
  ASSERT_GE(files.size(), 50u);
  for (const auto& file : files) {
    for (const std::string& text : {testing::read_file_text(file), with_crlf(testing::read_file_text(file))}) {
      auto doc = parse(as_bytes(text));
      ASSERT_TRUE(doc) << file << ": " << doc.error();
      auto written = doc->write();
      ASSERT_TRUE(written) << file << ": " << written.error();
      EXPECT_EQ(*written, text) << file;
      auto graph = scene::read_graph(kind_of(file.string()), as_bytes(text));
      ASSERT_TRUE(graph) << file;
      EXPECT_EQ(*graph, doc->graph) << file;
    }
  }
}

// What a merge does to ours' document before writing it, done with no
// change: every real file comes back as it was.
TEST(GodotRealFiles, EveryFileTakenOverAndSettledAsAMergeDoesComesBackAsItWas) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/godot");
  for (const auto& file : godot_files(dir)) {
    const std::string text = testing::read_file_text(file);
    auto doc = parse(as_bytes(text));
    ASSERT_TRUE(doc) << file << ": " << doc.error();
    const Document other = *doc;
    const std::array<const Document*, 1> sources = {&other};
    doc->apply(other.graph, sources);
    doc->settle();
    EXPECT_EQ(doc->graph, other.graph) << file;
    auto written = doc->write();
    ASSERT_TRUE(written) << file << ": " << written.error();
    EXPECT_EQ(testing::first_difference(*written, text), "") << file;
  }
}

// A node's section with its lines, taken out with the blank line before it.
struct Cut {
  std::string rest, section;
};

Cut cut_section(const std::string& text, std::string_view header) {
  const std::size_t at = text.find("\n\n" + std::string(header));
  EXPECT_NE(at, std::string::npos) << header;
  if (at == std::string::npos) return {text, ""};
  std::size_t end = text.find("\n\n[", at + 2);
  if (end == std::string::npos) end = text.size() - 1;
  return {text.substr(0, at) + text.substr(end), text.substr(at + 2, end - at - 2)};
}

std::string insert_before(const std::string& text, std::string_view header, std::string_view section) {
  return replaced(text, "\n\n" + std::string(header), "\n\n" + std::string(section) + "\n\n" + std::string(header));
}

class GodotLevelEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_SHARED_DATA(file, "engines/godot/2d/platformer/level/level.tscn");
    base_ = testing::read_file_text(file);
  }

  void expect_merge(const std::string& ours, const std::string& theirs, const std::string& want) {
    testing::expect_merge_either_line_end(merge, base_, ours, theirs, want);
  }

  std::vector<std::string> clashes(const std::string& ours, const std::string& theirs) {
    auto m = merge(as_bytes(base_), as_bytes(ours), as_bytes(theirs));
    EXPECT_TRUE(m && m->clashes());
    std::vector<std::string> out;
    if (m && m->clashes()) {
      for (const auto& c : *m->clashes()) out.push_back(graph::text_of(c));
    }
    return out;
  }

  std::string base_;
};

TEST_F(GodotLevelEdits, ANodeMovedOnOneSideAndRenamedOnTheOther) {
  const std::string t5 = "[node name=\"T5\" type=\"Sprite2D\" parent=\"Trees\"";
  Cut cut = cut_section(base_, t5);
  const std::string ours = insert_before(cut.rest, "[node name=\"Rocks\"", replaced(cut.section, "parent=\"Trees\"", "parent=\"Bushes\""));
  const std::string theirs = replaced(base_, "name=\"T5\"", "name=\"Tree5\"");
  expect_merge(ours, theirs, replaced(ours, "name=\"T5\"", "name=\"Tree5\""));
}

TEST_F(GodotLevelEdits, ChildrenAddedOnBothSides) {
  const std::string enemy3 = "[node name=\"Enemy3\"";
  const std::string shadow = "[node name=\"Shadow\" type=\"Sprite2D\" parent=\"Enemies/Enemy2\" unique_id=100]\nposition = Vector2(0, 8)";
  const std::string light =
      "; lit from below\n[node name=\"Light\" type=\"PointLight2D\" parent=\"Enemies/Enemy2\" unique_id=200]\n"
      "texture = ExtResource(\"22_lamp\")\n energy = 0.5";
  const std::string ext = "[ext_resource type=\"Texture2D\" path=\"res://level/props/lamp.webp\" id=\"22_lamp\"]\n";
  const std::string last_ext = "id=\"21\"]\n";
  const std::string ours = insert_before(base_, enemy3, shadow);
  const std::string theirs = replaced(insert_before(base_, enemy3, light), last_ext, last_ext + ext);
  expect_merge(ours, theirs, replaced(insert_before(ours, enemy3, light), last_ext, last_ext + ext));
}

TEST_F(GodotLevelEdits, AnInstanceOverrideChangedOnOneSide) {
  const std::string coin = "[node name=\"Coin\" parent=\"Coins/CoinsHorizontal1\" unique_id=800041734 instance=ExtResource(\"4\")]\n";
  const std::string theirs = replaced(replaced(base_, "position = Vector2(30, 0)", "position = Vector2(30, -10)"), coin,
                                      coin + "scale = Vector2(2, 2)\n");
  const std::string enemy3 = "z_index = 2\nposition = Vector2(492, 610)";
  const std::string ours = replaced(base_, enemy3, "z_index = 3\nposition = Vector2(492, 610)");
  expect_merge(ours, theirs,
               replaced(replaced(ours, "position = Vector2(30, 0)", "position = Vector2(30, -10)"), coin,
                        coin + "scale = Vector2(2, 2)\n"));
}

TEST_F(GodotLevelEdits, DeletedOnOneSideAndEditedOnTheOther) {
  const std::string b1 = "[node name=\"B1\" type=\"Sprite2D\" parent=\"Bushes\"";
  const std::string edited = replaced(base_, "position = Vector2(278, 620)", "position = Vector2(280, 620)");
  EXPECT_EQ(clashes(cut_section(base_, b1).rest, edited),
            (std::vector<std::string>{"Level/Bushes/B1: deleted here, changed by the other side."}));
  const std::string b13 = "[node name=\"B13\" type=\"Sprite2D\" parent=\"Bushes\"";
  const std::string ours = cut_section(base_, b13).rest;
  expect_merge(ours, edited, replaced(ours, "position = Vector2(278, 620)", "position = Vector2(280, 620)"));
}

TEST_F(GodotLevelEdits, ChildrenReordered) {
  const std::string r2 = "[node name=\"R2\" type=\"Sprite2D\" parent=\"Rocks\"";
  Cut cut = cut_section(base_, r2);
  const std::string ours = insert_before(cut.rest, "[node name=\"R1\"", cut.section);
  // Theirs adds a line where Godot would put it; the node's lines are not
  // in name order, so the merge puts it after them.
  const std::string r9 = "[node name=\"R9\" type=\"Sprite2D\" parent=\"Rocks\" unique_id=537732274]\n";
  const std::string r9_lines = "position = Vector2(240, 426)\ntexture = ExtResource(\"17\")\n";
  const std::string theirs = replaced(base_, r9, r9 + "visible = false\n");
  expect_merge(ours, theirs, replaced(ours, r9_lines, r9_lines + "visible = false\n"));
}

}  // namespace
}  // namespace tarnel::scene::godot
