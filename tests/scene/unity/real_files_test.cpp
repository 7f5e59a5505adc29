// The real Unity project of the shared data: every scene, prefab and asset
// reads as PyYAML reads it, comes back byte for byte and merges with
// itself into its own bytes; scripted edits of a real scene merge into
// what making both edits in turn gives, line ends and all.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <sstream>

#include "json/json.h"
#include "scene/entry.h"
#include "scene/kind.h"
#include "scene/unity/format.h"
#include "scene/unity/merge.h"
#include "support/built_paths.h"
#include "support/scene_merge_check.h"
#include "support/scene_text.h"
#include "support/scene_triples.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::scene::unity {
namespace {

namespace fs = std::filesystem;
using testing::as_bytes;
using testing::replaced;
using testing::with_crlf;

std::vector<fs::path> unity_files(const fs::path& dir) {
  return testing::files_with_extensions(dir, {".unity", ".prefab", ".asset"});
}

// The one .asset of the project that is JSON, not one of Unity's YAML files.
bool is_json(const fs::path& file) { return file.filename() == "XRSettings.asset"; }

// The member names of block maps, depth first, as PyYAML gives them.
void member_names(const Node& node, std::vector<std::string>& out) {
  if (const Node::Map* map = node.if_map()) {
    for (const Member& m : *map) {
      // A name is listed before the names inside its value. It is taken as decoded text, so a
      // quoted name compares equal to what PyYAML gives.
      out.push_back(scalar_text(m.name));
      member_names(m.node, out);
    }
  } else if (const Node::List* items = node.if_list()) {
    // A list adds no name of its own, only those of the maps in its entries.
    for (const Node& item : *items) member_names(item, out);
  }
}

// One line per object: class, fileID, stripped mark, class name, members.
std::string outline_text(const Json& objects) {
  // Each object is an array of five: class, fileID, stripped flag, class name and member names.
  // The values are taken out without checks, so the Python script has to keep to this shape.
  std::ostringstream out;
  for (const Json& o : *objects.if_array()) {
    const Json::Array& a = *o.if_array();
    // The numbers are compared by their digits as text. A fileID can be as large as
    // 9223372036854775807, which a double cannot hold exactly.
    out << a[0].if_number()->text << " " << a[1].if_number()->text << " " << (*a[2].if_bool() ? "stripped " : "")
        << *a[3].if_string() << ":";
    for (const Json& name : *a[4].if_array()) out << " " << *name.if_string();
    out << "\n";
  }
  return out.str();
}

// Must print exactly the same layout as the version for JSON above, since the two texts are
// compared as they are; change one and the other has to follow.
std::string outline_text(const Document& doc) {
  std::ostringstream out;
  for (const Object& o : doc.objects) {
    out << o.class_id << " " << o.file_id << " " << (o.stripped ? "stripped " : "") << o.class_name << ":";
    std::vector<std::string> names;
    member_names(o.node, names);
    for (const std::string& name : names) out << " " << name;
    out << "\n";
  }
  return out.str();
}

// PyYAML's outline of each file, one line of JSON per file in `files` order;
// nothing when python3 with PyYAML is not there.
std::optional<std::vector<std::string>> pyyaml_outlines(const std::vector<fs::path>& files) {
  // The exit status is also non-zero when python3 itself is missing, so both cases end here.
  if (testing::run_shell("python3 -c 'import yaml' 2>/dev/null") != 0) return std::nullopt;
  std::string line =
      "python3 " + testing::shell_quote(
                       (testing::source_dir() / "tests/support/unity_yaml_outline.py").string());
  // All files go into one command, so Python and the YAML library start only once.
  for (const auto& file : files) line += " " + testing::shell_quote(file.string());
  std::istringstream answers(testing::shell_output(line));
  std::vector<std::string> out;
  // One answer is expected per file. If the script stops early there are fewer lines than files,
  // which the caller checks before it pairs them by position.
  for (std::string answer; std::getline(answers, answer);) out.push_back(std::move(answer));
  return out;
}

TEST(UnityRealFiles, EveryFileReadsAsPyYamlReadsItAndWritesBackByteForByte) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/unity");
  std::vector<fs::path> files;
  for (const auto& file : unity_files(dir)) {
    if (is_json(file)) {
      // The JSON file has to be refused, and the complaint is that it has no line feed at the end.
      auto doc = parse(as_bytes(testing::read_file_text(file)));
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().to_string(), "The scene cannot be read: its last line is cut short.");
    } else {
      files.push_back(file);
    }
  }
  // A floor for the number of files; with an empty or partly filled folder the loop below would
  // pass without having tested much.
  ASSERT_GE(files.size(), 150u);
  const auto oracle = pyyaml_outlines(files);
  // On a developer's machine the comparison may be left out, but in CI a missing PyYAML is a
  // failure, so it cannot drop out unnoticed.
  if (!oracle && testing::running_in_ci()) FAIL() << "python3-yaml missing (scripts/lib/setup.sh installs it)";
  if (oracle) {
    // Has to hold before the loop, which takes the answer for file i from position i.
    ASSERT_EQ(oracle->size(), files.size()) << "PyYAML did not read every file";
  }
  std::size_t scenes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string text = testing::read_file_text(files[i]);
    auto doc = parse(as_bytes(text));
    ASSERT_TRUE(doc) << files[i] << ": " << doc.error();
    // Writing what was read must give the same bytes. Showing the first difference keeps the
    // failure message short for files of this size.
    EXPECT_EQ(testing::first_difference(testing::as_text(doc->write()), text), "") << files[i];
    if (oracle) {
      auto theirs = Json::parse((*oracle)[i]);
      ASSERT_TRUE(theirs) << theirs.error();
      // Both readers must agree on each object's header and on all member names and their order;
      // the values are not part of this comparison.
      EXPECT_EQ(testing::first_difference(outline_text(*doc), outline_text(*theirs)), "") << files[i];
    }
    // A file may be well formed as text and still have links that contradict each other, so the
    // graph is built as well.
    auto graph = outline(*doc);
    ASSERT_TRUE(graph) << files[i] << ": " << graph.error();
    if (kind_of(files[i].string()) == 5) ++scenes;
  }
  EXPECT_GE(scenes, 94u + 29u);
  // Placed after all checks, so that without PyYAML an error in reading or writing still fails the
  // test: gtest counts a test with failures as failed even if it is skipped afterwards.
  if (!oracle) GTEST_SKIP() << "python3 with PyYAML not found: read and written back, not compared";
}

// The whole merge path, from three outlines through the combine to the
// written file, for every prefab and a spread of scenes.
TEST(UnityRealFiles, FilesMergedWithThemselvesComeBackAsTheyWere) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/unity");
  std::size_t merged_files = 0, n = 0;
  for (const auto& file : unity_files(dir)) {
    // Of the scenes only every eighth is taken: 0, 8, 16 and so on. The count n goes up just for
    // .unity files, because the conditions before it stop the evaluation for the others, so
    // prefabs and assets do not shift the choice.
    if (is_json(file) || (file.extension() == ".unity" && n++ % 8 != 0)) continue;
    const std::string text = testing::read_file_text(file);
    auto doc = parse(as_bytes(text));
    ASSERT_TRUE(doc) << file;
    auto merged = merge_documents(*doc, *doc, *doc);
    ASSERT_TRUE(merged) << file << ": " << merged.error();
    // The message asks for the first clash, but it is evaluated only when there is no merged file.
    ASSERT_TRUE(merged->merged()) << file << ": " << graph::text_of(merged->clashes()->front());
    // With nothing changed on any side, each byte has to survive being taken apart into a graph
    // and written again.
    EXPECT_EQ(testing::first_difference(testing::as_text(*merged->merged()), text), "") << file;
    ++merged_files;
  }
  EXPECT_GE(merged_files, 60u);
}

// The document of one object: from its header line to the next one.
std::string object_text(const std::string& text, long long file_id) {
  const std::string marker = " &" + std::to_string(file_id);
  // The line feed after the number ends the match, so fileID 13 does not find the header of 130. A
  // stripped object has a word in between and needs the second search. Links have no ampersand
  // before the number and are not found.
  std::size_t at = text.find(marker + "\n");
  if (at == std::string::npos) at = text.find(marker + " stripped\n");
  EXPECT_NE(at, std::string::npos) << file_id;
  // The failure is already recorded; an empty text lets the caller go on.
  if (at == std::string::npos) return "";
  // Goes back to the start of the header line. The +1 steps over the line feed found with it; if
  // the header is at the very start of the text, rfind gives npos and the +1 wraps to 0, which is
  // the right start.
  const std::size_t start = text.rfind("\n--- ", at) + 1;
  std::size_t end = text.find("\n--- ", at);
  // The last object reaches to the end of the text. Otherwise the +1 keeps the line feed that
  // closes the object's last line, so removing the text leaves no blank line behind.
  end = end == std::string::npos ? text.size() : end + 1;
  return text.substr(start, end - start);
}

// Cuts out the objects with their headers, but leaves links to them in place. The caller has to
// remove the entries that list them, or the file will not read.
std::string without_objects(std::string text, std::initializer_list<long long> ids) {
  for (long long id : ids) text = replaced(text, object_text(text, id), "");
  return text;
}

class UnitySceneEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    TARNEL_REQUIRE_SHARED_DATA(file, "engines/unity/OldPhysics2D/Assets/Scenes/Colliders/CircleCollider2D.unity");
    base_ = testing::read_file_text(file);
  }

  // Merges ours and theirs over base_ and expects want. The sides are built as edited copies of
  // base_, which must itself stay as it was read.
  void expect_merge(const std::string& ours, const std::string& theirs, const std::string& want) {
    testing::expect_merge_either_line_end(merge, base_, ours, theirs, want);
  }

  std::string base_;
};

// Ground (GameObject 130082706, Transform 130082707) is a root; Circles
// (Transform 748242362) holds the circles' prefab instances.
const std::string kGroundFather = "  m_GameObject: {fileID: 130082706}\n  serializedVersion: 2\n  m_LocalRotation: {x: 0, y: 0, z: 0, w: 1}\n"
                                  "  m_LocalPosition: {x: 0, y: -3, z: 0}\n  m_LocalScale: {x: 1, y: 1, z: 1}\n"
                                  "  m_ConstrainProportionsScale: 0\n  m_Children: []\n  m_Father: {fileID: 0}\n";

TEST_F(UnitySceneEdits, AnObjectMovedOnOneSideAndRenamedOnTheOther) {
  // The father line alone occurs in many Transforms, so the search uses Ground's whole block, and
  // the inner replacement changes only the last line of it.
  std::string ours = replaced(base_, kGroundFather, replaced(kGroundFather, "m_Father: {fileID: 0}", "m_Father: {fileID: 748242362}"));
  // A move takes three edits that must agree: the father link, the new father's list and the list
  // of roots. If Transform 748242362 did not list Ground, the file would be refused.
  ours = replaced(ours, "  - {fileID: 8961826}\n", "  - {fileID: 8961826}\n  - {fileID: 130082707}\n");
  // After the edit above the entry 130082707 stands in two lists. Including the entry that follows
  // it, 986197330, picks the one among the roots, which is the one to go.
  ours = replaced(ours, "  - {fileID: 130082707}\n  - {fileID: 986197330}", "  - {fileID: 986197330}");
  const std::string theirs = replaced(base_, "m_Name: Ground", "m_Name: Floor");
  // Ours moved the Transform and theirs renamed the GameObject, so the result is ours' file with
  // just the new name in it.
  expect_merge(ours, theirs, replaced(ours, "m_Name: Ground", "m_Name: Floor"));
}

TEST_F(UnitySceneEdits, ComponentsAddedOnBothSides) {
  // The last component in Ground's list; each side puts its own entry right behind it.
  const std::string last = "  - component: {fileID: 130082708}\n";
  // The object that holds the roots has its header at the end of the scene, and new objects are
  // put in front of it.
  const std::string roots = "--- !u!1660057539 &9223372036854775807";
  const std::string ours_object = "--- !u!114 &900000001\nMonoBehaviour:\n  m_GameObject: {fileID: 130082706}\n  m_Enabled: 1\n";
  const std::string theirs_object = "--- !u!114 &900000002\nMonoBehaviour:\n  m_GameObject: {fileID: 130082706}\n  m_Enabled: 0\n";
  const std::string ours = replaced(replaced(base_, last, last + "  - component: {fileID: 900000001}\n"), roots, ours_object + roots);
  const std::string theirs = replaced(replaced(base_, last, last + "  - component: {fileID: 900000002}\n"), roots, theirs_object + roots);
  // Both sides insert at the same two places. Ours' addition comes first and theirs' second, in
  // the component list and among the objects.
  expect_merge(ours, theirs,
               replaced(replaced(ours, "  - component: {fileID: 900000001}\n",
                                 "  - component: {fileID: 900000001}\n  - component: {fileID: 900000002}\n"),
                        roots, theirs_object + roots));
}

TEST_F(UnitySceneEdits, APrefabOverrideChangedOnOneSide) {
  const std::string theirs = replaced(base_, "value: Circle7", "value: Circle Seven");
  // Many instances override the same property path, so the edit is made on the text of one object,
  // which is then put back whole.
  const std::string instance = object_text(base_, 84838007);
  // Puts a 9 in front of the present value, so the test need not know it: 1.5 would become 91.5.
  const std::string moved = replaced(instance, "propertyPath: m_LocalPosition.x\n      value: ", "propertyPath: m_LocalPosition.x\n      value: 9");
  const std::string ours = replaced(base_, instance, moved);
  expect_merge(ours, theirs, replaced(ours, "value: Circle7", "value: Circle Seven"));
}

TEST_F(UnitySceneEdits, AnObjectDeletedOnOneSideAndEditedOnTheOther) {
  // Takes out the GameObject, its three other objects and its entry in the list of roots, so that
  // ours is a file that reads.
  const std::string ours = replaced(without_objects(base_, {986197327, 986197328, 986197329, 986197330}),
                                    "  - {fileID: 986197330}\n", "");
  const std::string theirs = replaced(base_, "m_Text: 'Left-Mouse: Drag Object'", "m_Text: 'Drag with the mouse'");
  auto m = merge(as_bytes(base_), as_bytes(ours), as_bytes(theirs));
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(m->clashes());
  std::vector<std::string> texts;
  for (const auto& c : *m->clashes()) texts.push_back(graph::text_of(c));
  // Four objects were deleted, but theirs touched only the TextMesh. Just that one clashes, and
  // the others raise nothing.
  EXPECT_EQ(texts, (std::vector<std::string>{"ControlInfo/TextMesh: deleted here, changed by the other side."}));
  // Deleting something else merges.
  const std::string other = replaced(without_objects(base_, {43042112, 43042113, 43042114, 43042115}), "  - {fileID: 43042115}\n", "");
  // Shows that the clash above is about the object both sides touched: the same edit by theirs
  // goes through when ours deletes a different GameObject.
  expect_merge(other, theirs, replaced(other, "m_Text: 'Left-Mouse: Drag Object'", "m_Text: 'Drag with the mouse'"));
}

TEST_F(UnitySceneEdits, ChildrenReordered) {
  // Swaps two neighbours in a list of children and nothing else, so the change is one of order
  // alone.
  const std::string ours = replaced(base_, "  - {fileID: 725676311}\n  - {fileID: 1205312479}\n",
                                    "  - {fileID: 1205312479}\n  - {fileID: 725676311}\n");
  const std::string theirs = replaced(base_, "m_LocalPosition: {x: 0, y: -3, z: 0}", "m_LocalPosition: {x: 0, y: -4, z: 0}");
  // Theirs' edit in another object must not bring back the old order of the children.
  expect_merge(ours, theirs, replaced(ours, "m_LocalPosition: {x: 0, y: -3, z: 0}", "m_LocalPosition: {x: 0, y: -4, z: 0}"));
}

}  // namespace
}  // namespace tarnel::scene::unity

namespace tarnel::scene::unity {
namespace {

// Scripted edits of a document, as an editor saving the file would make them.
Object* object_with(Document& doc, std::int64_t file_id) {
  for (Object& o : doc.objects) {
    // The pointer leads into doc.objects and is valid only until objects are added or removed, so
    // callers look the object up again for each edit.
    if (o.file_id == file_id) return &o;
  }
  ADD_FAILURE() << "no object " << file_id;
  return nullptr;
}

// Rebuilds an object's fields through `edit`.
void edit_fields(Document& doc, std::int64_t file_id, const std::function<void(Node::Map&)>& edit) {
  Object* o = object_with(doc, file_id);
  // A missing object was already reported by the lookup. An object whose body is not a map is left
  // alone without a failure.
  if (!o || !o->node.if_map()) return;
  Node::Map fields = *o->node.if_map();
  edit(fields);
  // The edit works on a copy of the fields, which then replaces the whole node.
  o->node = Node::map(std::move(fields));
}

// Must match the way links are written in the files, because the deletion script below finds a
// link by comparing this text.
std::string link(std::int64_t file_id) {
  return "{fileID: " + file_id_text(file_id) + "}";
}

void add_child_link(Document& doc, std::int64_t transform, std::int64_t child) {
  edit_fields(doc, transform, [&](Node::Map& fields) {
    for (Member& m : fields) {
      if (m.name != "m_Children") continue;
      // A Transform without children holds the plain value "[]", not a list, so the first child
      // starts a new one. A Transform with no m_Children member gets no link at all.
      Node::List items = m.node.if_list() ? *m.node.if_list() : Node::List{};
      items.push_back(Node::scalar(link(child)));
      m.node = Node::list(std::move(items));
    }
  });
}

// Zed, Alpha and, with `extra`, Extra: GameObjects with a Transform under
// the holder, listed in that order; their fileIDs run otherwise.
void add_cells(Document& doc, std::int64_t holder, bool extra) {
  const std::pair<const char*, std::int64_t> cells[] = {
      {"Zed", 9200000001}, {"Alpha", 9100000001}, {"Extra", 9300000001}};
  for (const auto& [name, id] : cells) {
    // Ending the loop is enough, since Extra is the last entry; an entry added behind it would be
    // dropped as well.
    if (std::string_view(name) == "Extra" && !extra) break;
    // The Transform's fileID is the GameObject's plus one, for example 9200000001 and 9200000002.
    // The component entry relies on that before the Transform has been added.
    doc.objects.push_back(Object{
        kGameObject, id, false, "GameObject",
        Node::map({Member{"m_Component", Node::list({Node::map(
                                             {Member{"component", Node::scalar(link(id + 1))}})})},
                   Member{"m_Name", Node::scalar(name)}})});
    doc.objects.push_back(Object{kTransform, id + 1, false, "Transform",
                                 Node::map({Member{"m_GameObject", Node::scalar(link(id))},
                                            Member{"m_Children", Node::scalar("[]")},
                                            Member{"m_Father", Node::scalar(link(holder))}})});
    // Children are linked in the order Zed, Alpha, Extra, while by fileID Alpha would come first.
    // A merge that sorted by fileID and ignored the list would therefore show.
    add_child_link(doc, holder, id + 1);
  }
}

// Adds a new member at the end of the object: an edit that needs no knowledge of what the object
// holds.
void mark(Document& doc, std::int64_t file_id) {
  edit_fields(doc, file_id, [](Node::Map& fields) {
    fields.push_back(Member{"m_TarnelEdit", Node::scalar("1")});
  });
}

// Places in a file where the scripts can make their edits. What a file does not offer stays empty,
// and the scripts that need it are left out. In leaf the GameObject comes first and its components
// follow in the graph's order.
struct UnityTargets {
  std::optional<std::int64_t> holder;             // a Transform whose children the graph keeps
  std::optional<std::int64_t> container, inside;  // a GameObject holding another, and the inner one
  std::vector<std::int64_t> leaf;  // a GameObject holding nothing, with its components
  std::optional<std::int64_t> leaf_father, marked;  // its father's Transform; an object elsewhere
  std::optional<std::pair<std::int64_t, std::string>> member;  // a member of a component elsewhere
};

// Entities that come from an outline have their fileID as id, so the text is expected to parse; an
// id of another kind must not be passed.
std::int64_t id_of(const graph::EntityId& id) {
  return *parse_file_id(id.text());
}

// Works in two passes. The first goes over the graph and takes the first GameObjects that fit; the
// second goes over the objects of the file and picks the ones to edit on the other side, away from
// the leaf chosen before.
UnityTargets targets_of(const Document& doc, const Outline& outline) {
  const graph::SceneGraph& g = outline.graph;
  auto object = [&](const graph::EntityId& id) -> const Object& {
    return doc.objects[outline.index.at(id_of(id))];
  };
  // The bits tell which links of an object are expressed by the tree. They are stored by the
  // object's position in the file, hence the lookup through index.
  auto folded = [&](const graph::EntityId& id) {
    return outline.folded[outline.index.at(id_of(id))];
  };
  auto transform_of = [&](const graph::EntityId& go) -> std::optional<graph::EntityId> {
    for (const graph::EntityId& c : g.children(go)) {
      // Takes only a plain Transform whose link to its GameObject is folded, so one that merely
      // stands under the GameObject as a child is passed over.
      if (object(c).class_id == kTransform && (folded(c) & kFoldGameObject)) return c;
    }
    return std::nullopt;
  };
  // Collects each entity that some property points at. Deleting one of these would leave a link to
  // nothing, so they are kept out of the leaf.
  std::set<graph::EntityId> targeted;
  for (const auto& [id, e] : g.entities) {
    for (const auto& [name, value] : e.props)
      value.each_ref([&](const graph::EntityId& t) { targeted.insert(t); });
  }
  UnityTargets t;
  for (const graph::Entity* e : g.in_order()) {
    const Object& o = object(e->id);
    if (o.class_id != kGameObject || o.stripped || !(folded(e->id) & kFoldComponent)) continue;
    const auto tr = transform_of(e->id);
    // Comparing with the full mask asks for both bits. A plain test for non-zero would accept a
    // Transform with only its children or only its father folded.
    if (!tr || object(*tr).stripped ||
        (folded(*tr) & (kFoldChildren | kFoldFather)) != (kFoldChildren | kFoldFather))
      continue;
    if (!t.holder) t.holder = id_of(*tr);
    std::vector<graph::EntityId> kids;
    for (const graph::EntityId& c : g.children(e->id)) {
      if (object(c).class_id == kGameObject && !object(c).stripped) kids.push_back(c);
    }
    if (!kids.empty() && !t.container) {
      t.container = id_of(e->id);
      t.inside = id_of(kids.front());
    }
    // Nothing inside but its own components, which nothing points at.
    const bool alone = std::all_of(
        g.children(e->id).begin(), g.children(e->id).end(), [&](const graph::EntityId& c) {
          // The fold of m_GameObject marks a component, so a GameObject with another one inside it
          // is not a leaf.
          return (folded(c) & kFoldGameObject) && !object(c).stripped && !targeted.contains(c);
        });
    // A parent is required because the deletion also has to take the leaf out of its father's
    // list.
    if (t.leaf.empty() && alone && e->parent && !targeted.contains(e->id)) {
      t.leaf.push_back(id_of(e->id));
      for (const graph::EntityId& c : g.children(e->id)) t.leaf.push_back(id_of(c));
      t.leaf_father =
          transform_of(*e->parent) ? std::optional(id_of(*transform_of(*e->parent))) : std::nullopt;
    }
  }
  auto in_leaf = [&](std::int64_t id) {
    // Before a leaf is chosen the list is empty, and no object is held back.
    return std::find(t.leaf.begin(), t.leaf.end(), id) != t.leaf.end();
  };
  for (const Object& o : doc.objects) {
    // The deletion touches the leaf and its father's Transform, so the other side's edits must lie
    // elsewhere, or the two would meet in one object. Comparing with an empty leaf_father is
    // simply false.
    if (o.stripped || in_leaf(o.file_id) || o.file_id == t.leaf_father || !o.node.if_map())
      continue;
    if (!t.marked && o.class_id == kGameObject) {
      t.marked = o.file_id;
      continue;
    }
    if (t.member || o.class_id == kGameObject || is_transform_class(o.class_id)) continue;
    for (const Member& m : *o.node.if_map()) {
      // A folded member is part of the tree and cannot just be removed, so only others qualify.
      // The loop does not stop at a hit: the last such member of the first suitable object is
      // kept.
      if (folded_bit(m.name) == 0) t.member = {o.file_id, m.name};
    }
  }
  // Without the father's Transform there is no list to take the link from, so the deletion is
  // given up. After this, a leaf that is not empty has a leaf_father, which unity_scripts relies
  // on.
  if (!t.leaf_father) t.leaf.clear();
  return t;
}

using UnityScript = testing::ScriptedEdits<Document>;

// Turns the targets into pairs of edits, ours first and theirs second. The lambdas copy what they
// capture, because they run after this function has returned.
std::vector<UnityScript> unity_scripts(const UnityTargets& t) {
  std::vector<UnityScript> out;
  if (t.holder) {
    const std::int64_t h = *t.holder;
    // Both sides add the same two GameObjects with equal fileIDs, so these must come out once and
    // not twice, with theirs' Extra beside them.
    out.push_back({"both add Zed and Alpha under a Transform, theirs also Extra",
                   [=](Document& d) { add_cells(d, h, false); },
                   [=](Document& d) { add_cells(d, h, true); }, true});
  }
  if (!t.leaf.empty() && t.marked) {
    const auto leaf = t.leaf;
    const std::int64_t father = *t.leaf_father, marked = *t.marked;
    out.push_back({"ours deletes a GameObject, theirs edits another",
                   [=](Document& d) {
                     // Removes the leaf's GameObject and components; the link in the father's list
                     // has to go as well, or the edited file would not read.
                     std::erase_if(d.objects, [&](const Object& o) {
                       return std::find(leaf.begin(), leaf.end(), o.file_id) != leaf.end();
                     });
                     edit_fields(d, father, [&](Node::Map& fields) {
                       for (Member& m : fields) {
                         if (m.name != "m_Children" || !m.node.if_list()) continue;
                         Node::List items = *m.node.if_list();
                         std::erase_if(items, [&](const Node& n) {
                           // Takes the second entry of leaf for its Transform, so the Transform
                           // has to be the first component of the leaf.
                           return n.if_scalar() && *n.if_scalar() == link(leaf[1]);
                         });
                         // A list that has lost its last entry is written as "[]", the form for a
                         // Transform without children.
                         m.node = items.empty() ? Node::scalar("[]") : Node::list(std::move(items));
                       }
                     });
                   },
                   [=](Document& d) { mark(d, marked); }});
  }
  // The member belongs to a component and marked is a GameObject, so the two edits never fall into
  // the same object.
  if (t.member && t.marked) {
    const auto [owner, name] = *t.member;
    const std::int64_t marked = *t.marked;
    out.push_back({"ours deletes a member of a component, theirs edits a GameObject",
                   [=](Document& d) {
                     edit_fields(d, owner, [&](Node::Map& fields) {
                       std::erase_if(fields, [&](const Member& m) { return m.name == name; });
                     });
                   },
                   [=](Document& d) { mark(d, marked); }});
  }
  // Testing container is enough, since targets_of sets it and inside together.
  if (t.container) {
    const std::int64_t container = *t.container, inside = *t.inside;
    // The edited GameObject lies below the renamed one, so its path changes with the rename; the
    // two must still be matched by fileID and not by name.
    out.push_back({"ours renames a GameObject, theirs edits one inside it",
                   [=](Document& d) {
                     edit_fields(d, container, [](Node::Map& fields) {
                       for (Member& m : fields) {
                         if (m.name == "m_Name") m.node = Node::scalar("Renamed");
                       }
                     });
                   },
                   [=](Document& d) { mark(d, inside); }});
  }
  return out;
}

// Works on a copy, so one parsed document serves for both sides and for all scripts of a file.
platform::Bytes edited(const Document& doc, const std::function<void(Document&)>& edit) {
  Document copy = doc;
  edit(copy);
  return copy.write();
}

// Every prefab and a spread of scenes, edited by script on each side: the
// merge holds both edits, follows the three-way rule field by field, keeps
// the order both sides gave the children they added, and comes out as
// making both edits in turn gives.
TEST(UnityRealFiles, ScriptedEditsOfBothSidesMerge) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/unity");
  std::size_t merges = 0, n = 0;
  for (const auto& file : unity_files(dir)) {
    if (is_json(file) || file.extension() == ".asset" ||
        (file.extension() == ".unity" && n++ % 8 != 0))
      continue;
    // Puts the file's name on failures that are reported from inside the helpers, which do not
    // know it.
    SCOPED_TRACE(file.string());
    const std::string text = testing::read_file_text(file);
    auto doc = parse(as_bytes(text));
    ASSERT_TRUE(doc) << doc.error();
    auto outlined = outline(*doc);
    ASSERT_TRUE(outlined) << outlined.error();
    for (const UnityScript& s : unity_scripts(targets_of(*doc, *outlined))) {
      // The helper gets a function that applies an edit to the parsed file and writes it out, so
      // both sides start from the same document.
      auto r = testing::expect_scripted_merge<Document>(
          5, platform::Bytes(text.begin(), text.end()), s,
          [&](const auto& edit) { return edited(*doc, edit); }, true);
      if (r.merged) {
        // Beyond what the helper checks, the merged file must equal, byte for byte, the one that
        // results from making both edits in turn.
        EXPECT_EQ(testing::first_difference(testing::as_text(*r.merged), testing::as_text(r.both)),
                  "")
            << s.what;
      }
      ++merges;
    }
  }
  // Files without suitable targets give no scripts. The floor makes sure that a change in
  // targets_of cannot quietly leave the test with little to do.
  EXPECT_GE(merges, 100u);
}

}  // namespace
}  // namespace tarnel::scene::unity
