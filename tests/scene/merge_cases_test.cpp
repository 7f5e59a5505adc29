// Merges of small files, one row per case that real histories of Roblox,
// Unity and glTF projects brought up: each row's three versions go through
// the scene entry point and must give the row's file byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scene/entry.h"
#include "scene/kind.h"
#include "support/scene_text.h"
#include "support/unity_scene.h"

namespace tarnel::scene {
namespace {

using testing::as_bytes;
using testing::replaced;
using testing::unity_behaviour;
using testing::unity_file;
using testing::unity_game_object;
using testing::unity_transform;

struct Case {
  std::string what;
  std::string path;  // chooses the scene kind
  std::string base, ours, theirs;
  std::string want;
};

// --- Roblox: two Folders of one name without a UniqueId, each holding a Part.
// Their ids come from their content, so changing a Folder's value moves the
// ids of the Folder and of its Part; which of the two sorts first depends on
// the value, so the rows try several.

std::string roblox_folder(int referent, int value) {
  const std::string r = std::to_string(referent);
  return "\n\t<Item class=\"Folder\" referent=\"RBX" + r +
         "\">\n\t\t<Properties>\n\t\t\t<string name=\"Name\">Stuff</string>\n\t\t\t<int "
         "name=\"Value\">" +
         std::to_string(value) +
         "</int>\n\t\t</Properties>\n\t\t<Item class=\"Part\" referent=\"RBX" + r +
         "0\">\n\t\t\t<Properties>\n\t\t\t\t<string "
         "name=\"Name\">Bit</string>\n\t\t\t</Properties>\n\t\t</Item>\n\t</Item>";
}

std::string roblox_place(int first, int second) {
  return "<roblox version=\"4\">" + roblox_folder(1, first) + roblox_folder(2, second) +
         "\n</roblox>";
}

std::vector<Case> roblox_cases() {
  std::vector<Case> out;
  for (int value : {5, 6, 7, 8, 9, 10, 11, 12}) {
    out.push_back(
        {"ours changes a value on the first of two Folders of one name, theirs the second's (" +
             std::to_string(value) + ")",
         "place.rbxlx", roblox_place(1, 2), roblox_place(value, 2), roblox_place(1, 3),
         roblox_place(value, 3)});
    out.push_back(
        {"ours changes a value on the first of two Folders of one name, theirs another thing (" +
             std::to_string(value) + ")",
         "place.rbxlx", roblox_place(1, 2), roblox_place(value, 2),
         replaced(roblox_place(1, 2), "Bit</string>", "Piece</string>"),
         replaced(roblox_place(value, 2), "Bit</string>", "Piece</string>")});
  }
  // The renamed Folder's id, and its Part's, are made from the new name.
  const std::string renamed = replaced(roblox_place(1, 2), "Stuff</string>", "Things</string>");
  out.push_back({"ours renames the first of two Folders of one name, theirs edits inside it",
                 "place.rbxlx", roblox_place(1, 2), renamed,
                 replaced(roblox_place(1, 2), "Bit</string>", "Piece</string>"),
                 replaced(renamed, "Bit</string>", "Piece</string>")});
  return out;
}

// --- Unity.

// GameObject 1 with its Transform 2; a GameObject both sides add under it
// comes with a Transform and a renderer whose fileIDs run against the
// order of its component list.
const std::string kUnityBase =
    unity_file(unity_game_object(1, "Grid", "  m_Component:\n  - component: {fileID: 2}\n") +
               unity_transform(2, 1, 0, "  m_Children: []\n"));

std::string unity_added(bool with_collider) {
  const std::string components =
      "  m_Component:\n  - component: {fileID: 900000003}\n"
      "  - component: {fileID: 900000001}\n  - component: {fileID: 900000002}\n" +
      std::string(with_collider ? "  - component: {fileID: 800000009}\n" : "");
  std::string out =
      replaced(kUnityBase, "  m_Children: []\n", "  m_Children:\n  - {fileID: 900000003}\n");
  out +=
      unity_game_object(900000000, "Cell", components) +
      unity_transform(900000003, 900000000, 2, "  m_Children: []\n") +
      "--- !u!23 &900000001\nMeshRenderer:\n  m_GameObject: {fileID: 900000000}\n  m_Enabled: 1\n" +
      "--- !u!33 &900000002\nMeshFilter:\n  m_GameObject: {fileID: 900000000}\n";
  if (with_collider)
    out += "--- !u!65 &800000009\nBoxCollider:\n  m_GameObject: {fileID: 900000000}\n";
  return out;
}

// A MonoBehaviour that names GameObject 1, which does not list it.
const std::string kUnlisted = unity_file(
    unity_game_object(1, "Door", "  m_Component:\n  - component: {fileID: 2}\n") +
    unity_transform(2, 1, 0, "  m_Children: []\n") + unity_behaviour(3, 1, "  m_Enabled: 1\n"));

// The last line is spaces only, without a line feed.
const std::string kSpacesLast =
    unity_file(
        unity_game_object(1, "Lamp", "  m_Component:\n  - component: {fileID: 2}\n  m_Layer: 0\n") +
        unity_transform(2, 1, 0, "  m_Children: []\n")) +
    "  ";

std::vector<Case> unity_cases() {
  const std::string lf_last = kSpacesLast.substr(0, kSpacesLast.size() - 2);
  return {
      {"both add a GameObject with its components, theirs one more", "Grid.prefab", kUnityBase,
       unity_added(false), unity_added(true), unity_added(true)},
      {"theirs adds a GameObject with its components that ours already added", "Grid.prefab",
       kUnityBase, unity_added(true), unity_added(false), unity_added(true)},
      {"a component its GameObject does not list, edited on one side", "Door.prefab", kUnlisted,
       replaced(kUnlisted, "m_Enabled: 1", "m_Enabled: 0"),
       replaced(kUnlisted, "m_Name: Door", "m_Name: Gate"),
       replaced(replaced(kUnlisted, "m_Enabled: 1", "m_Enabled: 0"), "m_Name: Door",
                "m_Name: Gate")},
      {"a last line of spaces only", "Lamp.unity", kSpacesLast,
       replaced(kSpacesLast, "m_Layer: 0", "m_Layer: 4"),
       replaced(kSpacesLast, "m_Name: Lamp", "m_Name: Light"),
       replaced(replaced(kSpacesLast, "m_Layer: 0", "m_Layer: 4"), "m_Name: Lamp",
                "m_Name: Light")},
      {"a last line of spaces only that theirs added", "Lamp.unity", lf_last,
       replaced(lf_last, "m_Layer: 0", "m_Layer: 4"),
       replaced(kSpacesLast, "m_Name: Lamp", "m_Name: Light"),
       replaced(replaced(kSpacesLast, "m_Layer: 0", "m_Layer: 4"), "m_Name: Lamp",
                "m_Name: Light")},
  };
}

// --- glTF: node P with children Zed and Alpha, added by both sides; the
// ids come from the names, so Alpha sorts first.

std::string gltf_nodes(const std::string& nodes) {
  return R"({"asset":{"version":"2.0"},"scene":0,"scenes":[{"nodes":[0]}],"nodes":[)" + nodes +
         "]}";
}

const std::string kRoot = R"({"name":"Root"})";
const std::string kRootHoldingP = R"({"name":"Root","children":[1]})";

std::vector<Case> gltf_cases() {
  const std::string both =
      kRootHoldingP + R"(,{"name":"P","children":[2,3]},{"name":"Zed"},{"name":"Alpha"})";
  const std::string with_extra =
      kRootHoldingP +
      R"(,{"name":"P","children":[2,3,4]},{"name":"Zed"},{"name":"Alpha"},{"name":"Extra"})";
  return {
      {"both add P holding Zed and Alpha, theirs also Extra", "model.gltf", gltf_nodes(kRoot),
       gltf_nodes(both), gltf_nodes(with_extra), gltf_nodes(with_extra)},
      {"both add P holding Zed and Alpha, ours also Extra", "model.gltf", gltf_nodes(kRoot),
       gltf_nodes(with_extra), gltf_nodes(both), gltf_nodes(with_extra)},
  };
}

TEST(SceneMergeCases, EachCaseMergesIntoItsFile) {
  std::vector<Case> cases = roblox_cases();
  for (auto more : {unity_cases(), gltf_cases()})
    cases.insert(cases.end(), more.begin(), more.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto m = merge_file(kind_of(c.path), as_bytes(c.base), as_bytes(c.ours), as_bytes(c.theirs));
    if (!m) {
      ADD_FAILURE() << m.error();
    } else if (!m->merged()) {
      ADD_FAILURE() << graph::text_of(m->clashes()->front());
    } else {
      EXPECT_EQ(testing::first_difference(testing::as_text(*m->merged()), c.want), "");
    }
  }
}

}  // namespace
}  // namespace tarnel::scene
