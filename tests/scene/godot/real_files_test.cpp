// Real Godot projects from the shared data: every scene and resource reads
// and comes back byte for byte, scripted edits of a real level merge into
// what making both edits in turn gives, line ends and all, and deletions
// stay deleted when a newer Godot gave the nodes unique_ids on one side or
// both.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <unordered_set>

#include "scene/entry.h"
#include "scene/godot/merge.h"
#include "scene/godot/node_path.h"
#include "scene/godot/read.h"
#include "scene/godot/tag_keys.h"
#include "scene/godot/text.h"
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

// Reading and writing with no change in between has to lose nothing. Each file is tried twice, as
// stored and with CRLF line ends.
TEST(GodotRealFiles, EveryFileReadsAndWritesBackByteForByte) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/godot");
  const auto files = godot_files(dir);
  // Without a lower limit, an empty or half-filled data folder would let the loop below pass
  // without checking much.
  ASSERT_GE(files.size(), 50u);
  for (const auto& file : files) {
    for (const std::string& text : {testing::read_file_text(file), with_crlf(testing::read_file_text(file))}) {
      auto doc = parse(as_bytes(text));
      ASSERT_TRUE(doc) << file << ": " << doc.error();
      auto written = doc->write();
      ASSERT_TRUE(written) << file << ": " << written.error();
      EXPECT_EQ(*written, text) << file;
      // The general entry point, which picks a reader by the kind of file, has to give the same
      // graph as calling this reader directly.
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
    // A copy taken before anything is changed. It is the graph to apply and the source of its
    // text, and it is also what the result is compared with, so it must not be the document being
    // worked on.
    const Document other = *doc;
    const std::array<const Document*, 1> sources = {&other};
    doc->apply(other.graph, sources);
    doc->settle();
    // Applying an equal graph and settling must leave the graph alone; the text is checked after
    // it, because a graph can be right while its spelling is lost.
    EXPECT_EQ(doc->graph, other.graph) << file;
    auto written = doc->write();
    ASSERT_TRUE(written) << file << ": " << written.error();
    EXPECT_EQ(testing::first_difference(*written, text), "") << file;
  }
}

// A node's section with its lines, taken out with the blank line before it.
struct Cut {
  // The section has neither the blank line before it nor the newline after it, which is the form
  // insert_before() takes.
  std::string rest, section;
};

// Takes out the first section whose tag starts with the given text, so a header need not be
// complete. From "A\n\n[x]\nb = 1\n\n[y]\n" with header "[x]" it leaves "A\n\n[y]\n" and gives
// "[x]\nb = 1". A header that is not found fails the test and leaves the text whole.
Cut cut_section(const std::string& text, std::string_view header) {
  const std::size_t at = text.find("\n\n" + std::string(header));
  EXPECT_NE(at, std::string::npos) << header;
  if (at == std::string::npos) return {text, ""};
  // The search starts past the section's own blank line, or it would find the section itself. A
  // blank line followed by a bracket is taken as its end, so the section must not hold one inside
  // a value.
  std::size_t end = text.find("\n\n[", at + 2);
  // The last section has no tag after it. It ends before the file's final newline, which stays
  // with the rest.
  if (end == std::string::npos) end = text.size() - 1;
  return {text.substr(0, at) + text.substr(end), text.substr(at + 2, end - at - 2)};
}

// Puts a section back with one blank line on each side. With cut_section() before it, this moves a
// node within the file.
std::string insert_before(const std::string& text, std::string_view header, std::string_view section) {
  return replaced(text, "\n\n" + std::string(header), "\n\n" + std::string(section) + "\n\n" + std::string(header));
}

// Edits to one real level, each merged against the level as it is stored. The wanted text is made
// by applying both edits in turn to plain text, so it does not depend on the code being tested.
class GodotLevelEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_SHARED_DATA(file, "engines/godot/2d/platformer/level/level.tscn");
    base_ = testing::read_file_text(file);
  }

  void expect_merge(const std::string& ours, const std::string& theirs, const std::string& want) {
    testing::expect_merge_either_line_end(merge, base_, ours, theirs, want);
  }

  // The clashes between two edited copies of the level, as sentences. If the merge gives none, the
  // check fails and the list is empty.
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
  // A move changes two things in the text: the parent named in the tag, and where the section
  // stands, now right before Rocks.
  const std::string ours = insert_before(cut.rest, "[node name=\"Rocks\"", replaced(cut.section, "parent=\"Trees\"", "parent=\"Bushes\""));
  const std::string theirs = replaced(base_, "name=\"T5\"", "name=\"Tree5\"");
  // The wanted text is ours with only the name replaced: one side changed where the node is, the
  // other what it is called, and the two do not meet.
  expect_merge(ours, theirs, replaced(ours, "name=\"T5\"", "name=\"Tree5\""));
}

TEST_F(GodotLevelEdits, ChildrenAddedOnBothSides) {
  const std::string enemy3 = "[node name=\"Enemy3\"";
  const std::string shadow = "[node name=\"Shadow\" type=\"Sprite2D\" parent=\"Enemies/Enemy2\" unique_id=100]\nposition = Vector2(0, 8)";
  // The comment and the line indented by one space are there to show that a new node is copied as
  // it was written.
  const std::string light =
      "; lit from below\n[node name=\"Light\" type=\"PointLight2D\" parent=\"Enemies/Enemy2\" unique_id=200]\n"
      "texture = ExtResource(\"22_lamp\")\n energy = 0.5";
  const std::string ext = "[ext_resource type=\"Texture2D\" path=\"res://level/props/lamp.webp\" id=\"22_lamp\"]\n";
  const std::string last_ext = "id=\"21\"]\n";
  const std::string ours = insert_before(base_, enemy3, shadow);
  const std::string theirs = replaced(insert_before(base_, enemy3, light), last_ext, last_ext + ext);
  // Both sides put a child at the same spot, right before Enemy3. Ours' shadow comes first and
  // theirs' light after it, and the light's texture gets its tag behind the last resource.
  expect_merge(ours, theirs, replaced(insert_before(ours, enemy3, light), last_ext, last_ext + ext));
}

TEST_F(GodotLevelEdits, AnInstanceOverrideChangedOnOneSide) {
  // The tag names no type, only the scene it instances, so a line under it overrides something
  // that scene sets. Theirs adds such a line and also changes a position elsewhere.
  const std::string coin = "[node name=\"Coin\" parent=\"Coins/CoinsHorizontal1\" unique_id=800041734 instance=ExtResource(\"4\")]\n";
  const std::string theirs = replaced(replaced(base_, "position = Vector2(30, 0)", "position = Vector2(30, -10)"), coin,
                                      coin + "scale = Vector2(2, 2)\n");
  const std::string enemy3 = "z_index = 2\nposition = Vector2(492, 610)";
  // Ours changes a z_index from 2 to 3 in a place theirs leaves alone, so that both sides have
  // something to bring.
  const std::string ours = replaced(base_, enemy3, "z_index = 3\nposition = Vector2(492, 610)");
  expect_merge(ours, theirs,
               replaced(replaced(ours, "position = Vector2(30, 0)", "position = Vector2(30, -10)"), coin,
                        coin + "scale = Vector2(2, 2)\n"));
}

TEST_F(GodotLevelEdits, DeletedOnOneSideAndEditedOnTheOther) {
  const std::string b1 = "[node name=\"B1\" type=\"Sprite2D\" parent=\"Bushes\"";
  const std::string edited = replaced(base_, "position = Vector2(278, 620)", "position = Vector2(280, 620)");
  // The edited position belongs to B1, the node the other side deleted. Neither answer would keep
  // both sides' work, so it is a clash; "here" in its text means ours.
  EXPECT_EQ(clashes(cut_section(base_, b1).rest, edited),
            (std::vector<std::string>{"Level/Bushes/B1: deleted here, changed by the other side."}));
  const std::string b13 = "[node name=\"B13\" type=\"Sprite2D\" parent=\"Bushes\"";
  const std::string ours = cut_section(base_, b13).rest;
  // The same edit against the deletion of B13, another bush under the same parent, goes through: a
  // deletion clashes with changes to the deleted node, not with changes to those beside it.
  expect_merge(ours, edited, replaced(ours, "position = Vector2(278, 620)", "position = Vector2(280, 620)"));
}

TEST_F(GodotLevelEdits, ChildrenReordered) {
  const std::string r2 = "[node name=\"R2\" type=\"Sprite2D\" parent=\"Rocks\"";
  Cut cut = cut_section(base_, r2);
  // R2 is put before R1 with nothing else changed, so the order of the children is the whole of
  // ours' edit.
  const std::string ours = insert_before(cut.rest, "[node name=\"R1\"", cut.section);
  // Theirs adds a line where Godot would put it; the node's lines are not
  // in name order, so the merge puts it after them.
  const std::string r9 = "[node name=\"R9\" type=\"Sprite2D\" parent=\"Rocks\" unique_id=537732274]\n";
  const std::string r9_lines = "position = Vector2(240, 426)\ntexture = ExtResource(\"17\")\n";
  const std::string theirs = replaced(base_, r9, r9 + "visible = false\n");
  // Theirs wrote the new line directly under the tag, but in the result it stands after the
  // texture line.
  expect_merge(ours, theirs, replaced(ours, r9_lines, r9_lines + "visible = false\n"));
}


// A real scene as a Godot that wrote no unique_ids saved it.
std::string without_unique_ids(const std::string& text) {
  // The space in front belongs to the pair and goes with it: parent="." unique_id=12] becomes
  // parent="."].
  static constexpr std::string_view kPair = " unique_id=";
  std::string out;
  std::size_t at = 0;
  for (std::size_t found; (found = text.find(kPair, at)) != std::string::npos;) {
    out.append(text, at, found - at);
    // Goes on after the digits. If they ran to the end of the text this would be npos, which the
    // next search accepts and finds nothing from.
    at = text.find_first_not_of("0123456789", found + kPair.size());
  }
  // The smaller of the two keeps substr() within the text, since it throws for a start past the
  // end.
  return out + text.substr(std::min(at, text.size()));
}

// A place to delete: a [node] section, or one line of it, by position, so
// that it can be found in a file with or without unique_ids.
struct Deletion {
  // The section's place in the list split_sections() gives. Taking out unique_ids neither adds nor
  // removes a section or line, so one number fits both forms of the file.
  std::size_t section = 0;
  std::optional<std::size_t> line;  // the whole section when absent
};

// The text with the place deleted, and the text before it with it.
std::string deleted(const std::string& text, const Deletion& d) {
  // A text that cannot be split, or has too few sections, fails the check and comes back
  // unchanged.
  auto sections = split_sections(text);
  EXPECT_TRUE(sections && d.section < sections->list.size());
  if (!sections || d.section >= sections->list.size()) return text;
  const Section& s = sections->list[d.section];
  // The stretch to delete starts at the text before the place, so blank lines and comments above
  // it go too.
  const std::string_view from = d.line ? s.lines[*d.line].lead : s.lead;
  // It ends with the line itself when one line is deleted, with the tag when the section has no
  // lines, and otherwise with the section's last line.
  const std::string_view to = d.line ? s.lines[*d.line].text : s.lines.empty() ? s.text : s.lines.back().text;
  // Both views point into the text given, so the distance between the pointers is the position in
  // it. This would be wrong if they pointed into a copy.
  const auto begin = static_cast<std::size_t>(from.data() - text.data());
  const auto end = static_cast<std::size_t>(to.data() + to.size() - text.data());
  return text.substr(0, begin) + text.substr(end);
}

// A node that nothing else needs: inside another, with nothing inside it,
// no connection or [editable] of its own, and nothing pointing at it.
bool deletable(const graph::SceneGraph& g, const graph::Entity& e, const std::unordered_set<graph::EntityId>& targets) {
  // The root has no parent and cannot go. A node with children would take them along or leave
  // their paths leading nowhere, and a node something refers to would leave a broken link.
  if (!e.parent || !g.children(e.id).empty() || targets.contains(e.id)) return false;
  // An implied node has no [node] section to delete. Connections and [editable] marks are held as
  // properties of the node but written in tags of their own, so cutting the node's section would
  // leave them behind.
  return std::none_of(e.props.begin(), e.props.end(), [](const auto& p) {
    return p.first == kImplied || p.first == kEditable || p.first.starts_with(kConnectionPrefix);
  });
}

// One node section and one line of a real scene to delete.
std::pair<std::optional<Deletion>, std::optional<Deletion>> deletions_in(const std::string& text) {
  // The file is needed in two forms: the graph says which nodes can go, the sections say where
  // they stand in the text. The two are matched by the node's path.
  auto doc = parse(as_bytes(text));
  auto sections = split_sections(text);
  if (!doc || !sections) return {};
  // Everything some property refers to, gathered over the whole graph first, because a node can be
  // pointed at from anywhere in it.
  std::unordered_set<graph::EntityId> targets;
  for (const auto& [id, e] : doc->graph.entities) {
    for (const auto& [name, value] : e.props) value.each_ref([&](const graph::EntityId& r) { targets.insert(r); });
  }
  // scene_paths() gives a path for each id; here the way back is needed, from the path a section
  // spells to its entity.
  std::unordered_map<std::string, graph::EntityId> by_path;
  for (const auto& [id, path] : scene_paths(doc->graph)) by_path.emplace(path, id);
  std::vector<Deletion> nodes, lines;
  for (std::size_t i = 0; i < sections->list.size(); ++i) {
    const Section& s = sections->list[i];
    if (s.name != "node") continue;
    // The last line of every node section that has lines may be deleted, the root's too, since
    // this comes before nodes without a parent are passed over.
    if (!s.lines.empty()) lines.push_back({i, s.lines.size() - 1});
    const Found* parent = pair_value(s, "parent");
    const std::string name = unquote(pair_value(s, "name")->text).value_or("");
    if (!parent) continue;
    const std::string parent_path = unquote(parent->text).value_or("");
    // The parent's path and the name together give the node's own path, the key under which the
    // graph's entity was stored above.
    auto id = by_path.find(child_path(parent_path, name));
    if (id != by_path.end() && deletable(doc->graph, *doc->graph.get(id->second), targets)) nodes.push_back({i, {}});
  }
  auto middle = [](const std::vector<Deletion>& list) {
    // The one in the middle, index 2 of both four and five, so a file gives the same choice on
    // each run. An empty list gives none.
    return list.empty() ? std::nullopt : std::optional(list[list.size() / 2]);
  };
  return {middle(nodes), middle(lines)};
}

std::string merged_text(const std::string& base, const std::string& ours, const std::string& theirs) {
  return testing::merge_outcome(merge, base, ours, theirs);
}

TEST(GodotRealFiles, DeletionsStayWhenANewerGodotGaveOneSideOrBothUniqueIds) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/godot/2d");
  enum class Ids { Both, Ours, Theirs };
  std::size_t triples = 0;
  for (const auto& file : testing::files_with_extensions(dir, {".tscn"})) {
    const std::string newer = testing::read_file_text(file);
    const std::string older = without_unique_ids(newer);
    // A file without unique_ids would make base and newer the same, leaving nothing to test.
    if (older == newer) continue;
    const auto [node, line] = deletions_in(newer);
    for (const std::optional<Deletion>& deletion : {node, line}) {
      if (!deletion) continue;
      // The same text is wanted whichever side has the ids and whichever deletes: the deletion
      // holds, and the unique_ids arrive even when the side that deleted had none.
      const std::string want = deleted(newer, *deletion);
      for (Ids ids : {Ids::Both, Ids::Ours, Ids::Theirs}) {
        // The base is always the older form. A side is older only when the other one alone gained
        // the ids; with Both, neither is.
        const std::string ours = ids == Ids::Theirs ? older : newer;
        const std::string theirs = ids == Ids::Ours ? older : newer;
        const std::string what = file.string() + (deletion->line ? ", a line" : ", a node") +
                                 (ids == Ids::Both ? ", both" : ids == Ids::Ours ? ", ours" : ", theirs") +
                                 " with unique_ids, deleted by ";
        // The place is found by its number, so it can be cut from a side with or without ids. Each
        // side takes its turn at deleting, because the merge writes into ours' text and treats the
        // two differently.
        EXPECT_EQ(testing::first_difference(merged_text(older, deleted(ours, *deletion), theirs), want), "")
            << what << "ours";
        EXPECT_EQ(testing::first_difference(merged_text(older, ours, deleted(theirs, *deletion)), want), "")
            << what << "theirs";
        triples += 2;
      }
    }
    // Ours as base had it: theirs' bytes, whatever theirs holds.
    EXPECT_EQ(merged_text(older, older, newer), newer) << file;
  }
  // Each deletion gives six merges and a file at most twelve, so this needs nine files or more. It
  // keeps the test from passing when the data holds few scenes with unique_ids.
  EXPECT_GE(triples, 100u);
}

}  // namespace
}  // namespace tarnel::scene::godot
