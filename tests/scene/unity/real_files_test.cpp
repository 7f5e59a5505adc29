// The real Unity project of the shared data: every scene, prefab and asset
// reads as PyYAML reads it, comes back byte for byte and merges with
// itself into its own bytes; scripted edits of a real scene merge into
// what making both edits in turn gives, line ends and all.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <filesystem>
#include <sstream>

#include "json/json.h"
#include "scene/entry.h"
#include "scene/kind.h"
#include "scene/unity/merge.h"
#include "support/built_paths.h"
#include "support/scene_merge_check.h"
#include "support/scene_text.h"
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
      out.push_back(scalar_text(m.name));
      member_names(m.node, out);
    }
  } else if (const Node::List* items = node.if_list()) {
    for (const Node& item : *items) member_names(item, out);
  }
}

// One line per object: class, fileID, stripped mark, class name, members.
std::string outline_text(const Json& objects) {
  std::ostringstream out;
  for (const Json& o : *objects.if_array()) {
    const Json::Array& a = *o.if_array();
    out << a[0].if_number()->text << " " << a[1].if_number()->text << " " << (*a[2].if_bool() ? "stripped " : "")
        << *a[3].if_string() << ":";
    for (const Json& name : *a[4].if_array()) out << " " << *name.if_string();
    out << "\n";
  }
  return out.str();
}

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
  if (testing::run_shell("python3 -c 'import yaml' 2>/dev/null") != 0) return std::nullopt;
  std::string line =
      "python3 " + testing::shell_quote(
                       (testing::source_dir() / "tests/support/unity_yaml_outline.py").string());
  for (const auto& file : files) line += " " + testing::shell_quote(file.string());
  std::istringstream answers(testing::shell_output(line));
  std::vector<std::string> out;
  for (std::string answer; std::getline(answers, answer);) out.push_back(std::move(answer));
  return out;
}

TEST(UnityRealFiles, EveryFileReadsAsPyYamlReadsItAndWritesBackByteForByte) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/unity");
  std::vector<fs::path> files;
  for (const auto& file : unity_files(dir)) {
    if (is_json(file)) {
      auto doc = parse(as_bytes(testing::read_file_text(file)));
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().to_string(), "The scene cannot be read: its last line is cut short.");
    } else {
      files.push_back(file);
    }
  }
  ASSERT_GE(files.size(), 150u);
  const auto oracle = pyyaml_outlines(files);
  if (!oracle && testing::running_in_ci()) FAIL() << "python3-yaml missing (scripts/lib/setup.sh installs it)";
  if (oracle) {
    ASSERT_EQ(oracle->size(), files.size()) << "PyYAML did not read every file";
  }
  std::size_t scenes = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string text = testing::read_file_text(files[i]);
    auto doc = parse(as_bytes(text));
    ASSERT_TRUE(doc) << files[i] << ": " << doc.error();
    EXPECT_EQ(testing::first_difference(testing::as_text(doc->write()), text), "") << files[i];
    if (oracle) {
      auto theirs = Json::parse((*oracle)[i]);
      ASSERT_TRUE(theirs) << theirs.error();
      EXPECT_EQ(testing::first_difference(outline_text(*doc), outline_text(*theirs)), "") << files[i];
    }
    auto graph = outline(*doc);
    ASSERT_TRUE(graph) << files[i] << ": " << graph.error();
    if (kind_of(files[i].string()) == 5) ++scenes;
  }
  EXPECT_GE(scenes, 94u + 29u);
  if (!oracle) GTEST_SKIP() << "python3 with PyYAML not found: read and written back, not compared";
}

// The whole merge path, from three outlines through the combine to the
// written file, for every prefab and a spread of scenes.
TEST(UnityRealFiles, FilesMergedWithThemselvesComeBackAsTheyWere) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/unity");
  std::size_t merged_files = 0, n = 0;
  for (const auto& file : unity_files(dir)) {
    if (is_json(file) || (file.extension() == ".unity" && n++ % 8 != 0)) continue;
    const std::string text = testing::read_file_text(file);
    auto doc = parse(as_bytes(text));
    ASSERT_TRUE(doc) << file;
    auto merged = merge_documents(*doc, *doc, *doc);
    ASSERT_TRUE(merged) << file << ": " << merged.error();
    ASSERT_TRUE(merged->merged()) << file << ": " << graph::text_of(merged->clashes()->front());
    EXPECT_EQ(testing::first_difference(testing::as_text(*merged->merged()), text), "") << file;
    ++merged_files;
  }
  EXPECT_GE(merged_files, 60u);
}

// The document of one object: from its header line to the next one.
std::string object_text(const std::string& text, long long file_id) {
  const std::string marker = " &" + std::to_string(file_id);
  std::size_t at = text.find(marker + "\n");
  if (at == std::string::npos) at = text.find(marker + " stripped\n");
  EXPECT_NE(at, std::string::npos) << file_id;
  if (at == std::string::npos) return "";
  const std::size_t start = text.rfind("\n--- ", at) + 1;
  std::size_t end = text.find("\n--- ", at);
  end = end == std::string::npos ? text.size() : end + 1;
  return text.substr(start, end - start);
}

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
  std::string ours = replaced(base_, kGroundFather, replaced(kGroundFather, "m_Father: {fileID: 0}", "m_Father: {fileID: 748242362}"));
  ours = replaced(ours, "  - {fileID: 8961826}\n", "  - {fileID: 8961826}\n  - {fileID: 130082707}\n");
  ours = replaced(ours, "  - {fileID: 130082707}\n  - {fileID: 986197330}", "  - {fileID: 986197330}");
  const std::string theirs = replaced(base_, "m_Name: Ground", "m_Name: Floor");
  expect_merge(ours, theirs, replaced(ours, "m_Name: Ground", "m_Name: Floor"));
}

TEST_F(UnitySceneEdits, ComponentsAddedOnBothSides) {
  const std::string last = "  - component: {fileID: 130082708}\n";
  const std::string roots = "--- !u!1660057539 &9223372036854775807";
  const std::string ours_object = "--- !u!114 &900000001\nMonoBehaviour:\n  m_GameObject: {fileID: 130082706}\n  m_Enabled: 1\n";
  const std::string theirs_object = "--- !u!114 &900000002\nMonoBehaviour:\n  m_GameObject: {fileID: 130082706}\n  m_Enabled: 0\n";
  const std::string ours = replaced(replaced(base_, last, last + "  - component: {fileID: 900000001}\n"), roots, ours_object + roots);
  const std::string theirs = replaced(replaced(base_, last, last + "  - component: {fileID: 900000002}\n"), roots, theirs_object + roots);
  expect_merge(ours, theirs,
               replaced(replaced(ours, "  - component: {fileID: 900000001}\n",
                                 "  - component: {fileID: 900000001}\n  - component: {fileID: 900000002}\n"),
                        roots, theirs_object + roots));
}

TEST_F(UnitySceneEdits, APrefabOverrideChangedOnOneSide) {
  const std::string theirs = replaced(base_, "value: Circle7", "value: Circle Seven");
  const std::string instance = object_text(base_, 84838007);
  const std::string moved = replaced(instance, "propertyPath: m_LocalPosition.x\n      value: ", "propertyPath: m_LocalPosition.x\n      value: 9");
  const std::string ours = replaced(base_, instance, moved);
  expect_merge(ours, theirs, replaced(ours, "value: Circle7", "value: Circle Seven"));
}

TEST_F(UnitySceneEdits, AnObjectDeletedOnOneSideAndEditedOnTheOther) {
  const std::string ours = replaced(without_objects(base_, {986197327, 986197328, 986197329, 986197330}),
                                    "  - {fileID: 986197330}\n", "");
  const std::string theirs = replaced(base_, "m_Text: 'Left-Mouse: Drag Object'", "m_Text: 'Drag with the mouse'");
  auto m = merge(as_bytes(base_), as_bytes(ours), as_bytes(theirs));
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(m->clashes());
  std::vector<std::string> texts;
  for (const auto& c : *m->clashes()) texts.push_back(graph::text_of(c));
  EXPECT_EQ(texts, (std::vector<std::string>{"ControlInfo/TextMesh: deleted here, changed by the other side."}));
  // Deleting something else merges.
  const std::string other = replaced(without_objects(base_, {43042112, 43042113, 43042114, 43042115}), "  - {fileID: 43042115}\n", "");
  expect_merge(other, theirs, replaced(other, "m_Text: 'Left-Mouse: Drag Object'", "m_Text: 'Drag with the mouse'"));
}

TEST_F(UnitySceneEdits, ChildrenReordered) {
  const std::string ours = replaced(base_, "  - {fileID: 725676311}\n  - {fileID: 1205312479}\n",
                                    "  - {fileID: 1205312479}\n  - {fileID: 725676311}\n");
  const std::string theirs = replaced(base_, "m_LocalPosition: {x: 0, y: -3, z: 0}", "m_LocalPosition: {x: 0, y: -4, z: 0}");
  expect_merge(ours, theirs, replaced(ours, "m_LocalPosition: {x: 0, y: -3, z: 0}", "m_LocalPosition: {x: 0, y: -4, z: 0}"));
}

}  // namespace
}  // namespace tarnel::scene::unity
