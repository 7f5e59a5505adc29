// Real glTF files from the shared data: every one reads, merges with itself
// through the whole combine path to its own bytes, and scripted three-way
// edits made with gltf-transform merge into files the validator accepts.
#include <gtest/gtest.h>

#include "scene/entry.h"
#include "scene/gltf/merge.h"
#include "scene/kind.h"
#include "support/built_paths.h"
#include "support/gltf_node_texts.h"
#include "support/gltf_samples.h"
#include "support/scene_triples.h"
#include "support/scratch_folder.h"
#include "support/test_data.h"

namespace tarnel::scene::gltf {
namespace {

std::string name_of(const std::filesystem::path& p) { return p.filename().string(); }

// Where two byte strings first differ, with some text around it.
std::string first_difference(const Bytes& got, const Bytes& want) {
  if (got == want) return "";
  std::size_t i = 0;
  while (i < got.size() && i < want.size() && got[i] == want[i]) ++i;
  auto around = [&](const Bytes& b) {
    const std::size_t from = i < 40 ? 0 : i - 40;
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(std::min(from, b.size())),
                       b.begin() + static_cast<std::ptrdiff_t>(std::min(i + 40, b.size())));
  };
  return "at byte " + std::to_string(i) + " of " + std::to_string(got.size()) + "/" + std::to_string(want.size()) +
         "\n got: " + around(got) + "\nwant: " + around(want);
}

TEST(GltfRealFiles, EveryFileReadsAndCombinesWithItselfToItsOwnBytes) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/gltf");
  const auto files = testing::gltf_samples(dir);
  ASSERT_GE(files.size(), 20u);
  for (const auto& file : files) {
    const auto bytes = testing::read_file_bytes(file);
    auto doc = parse(bytes);
    ASSERT_TRUE(doc) << name_of(file) << ": " << doc.error();
    EXPECT_EQ(first_difference(doc->write(), bytes), "") << name_of(file);
    auto graph = read_graph(bytes);
    ASSERT_TRUE(graph) << name_of(file) << ": " << graph.error();
    auto merged = merge_documents(*doc, *doc, *doc);
    ASSERT_TRUE(merged) << name_of(file) << ": " << merged.error();
    ASSERT_TRUE(merged->merged()) << name_of(file) << ": " << graph::text_of(merged->clashes()->front());
    auto again = read_graph(*merged->merged());
    ASSERT_TRUE(again) << name_of(file);
    EXPECT_EQ(*again, *graph) << name_of(file);
    if (!doc->glb) {
      EXPECT_EQ(first_difference(*merged->merged(), bytes), "") << name_of(file);
    }
  }
}

// The first difference between two graphs, for a readable failure.
std::string graph_difference(const graph::SceneGraph& got, const graph::SceneGraph& want) {
  for (const auto& [id, e] : want.entities) {
    const graph::Entity* g = got.get(id);
    if (!g) return "missing " + id.str();
    if (!(*g == e)) {
      std::string props;
      for (const auto& [k, v] : e.props) {
        const graph::PropValue* other = g->props.find(k);
        if (!other || !(*other == v)) props += " " + k;
      }
      return "differs " + id.str() + ":" + props;
    }
    if (got.children(id) != want.children(id)) return "children of " + id.str();
  }
  for (const auto& [id, e] : got.entities) {
    if (!want.contains(id)) return "extra " + id.str();
  }
  return got.top == want.top ? "" : "top";
}

struct Versions {
  Bytes base, ours, theirs;
};

// The shared glTF samples and the node tools, with `tool` among them: the
// test is skipped without them, and fails under CI.
class GltfSamplesTest : public ::testing::Test {
 protected:
  explicit GltfSamplesTest(const char* tool) : tool_(tool) {}

  void SetUp() override {
    auto dir = testing::shared_data_dir();
    if (!dir || !std::filesystem::exists(*dir / "engines/gltf")) {
      if (testing::running_in_ci()) FAIL() << "shared test data missing: engines/gltf";
      GTEST_SKIP() << "shared test data not found: engines/gltf";
    }
    data_ = *dir / "engines/gltf";
    auto tools = testing::node_tools_dir();
    if (!tools || !testing::node_tool(tool_)) {
      if (testing::running_in_ci()) FAIL() << "node tools missing (scripts/lib/setup.sh installs them)";
      GTEST_SKIP() << "node tools not found (scripts/lib/setup.sh installs them into build/node-tools)";
    }
    tools_.emplace(*tools);
  }

  std::filesystem::path data_;
  std::optional<testing::GltfTools> tools_;
  testing::ScratchFolder scratch_;

 private:
  const char* tool_;
};

// Base is gltf-transform's copy of the sample, so that the three versions
// share one layout, as they do when one tool keeps writing the file.
class GltfEdits : public GltfSamplesTest {
 protected:
  GltfEdits() : GltfSamplesTest("gltf-transform") {}

  // Writes base, ours and theirs into the scratch folder under `stem`.
  Versions make(const std::string& sample, const std::string& stem, const std::string& ours_edit,
                const std::string& ours_arg, const std::string& theirs_edit, const std::string& theirs_arg) {
    const std::string ext = std::filesystem::path(sample).extension().string();
    const auto base = scratch_ / (stem + "-base" + ext);
    const auto ours = scratch_ / (stem + "-ours" + ext);
    const auto theirs = scratch_ / (stem + "-theirs" + ext);
    EXPECT_TRUE(tools_->edit(data_ / sample, base, "copy"));
    EXPECT_TRUE(tools_->edit(base, ours, ours_edit, ours_arg));
    EXPECT_TRUE(tools_->edit(base, theirs, theirs_edit, theirs_arg));
    return {testing::read_file_bytes(base), testing::read_file_bytes(ours), testing::read_file_bytes(theirs)};
  }

  // Both edits made one after the other by the tool: what a person expects.
  graph::SceneGraph both(const std::string& stem, const std::string& ext, const std::string& first,
                         const std::string& first_arg, const std::string& second, const std::string& second_arg) {
    const auto half = scratch_ / (stem + "-half" + ext);
    const auto whole = scratch_ / (stem + "-both" + ext);
    EXPECT_TRUE(tools_->edit(scratch_ / (stem + "-base" + ext), half, first, first_arg));
    EXPECT_TRUE(tools_->edit(half, whole, second, second_arg));
    auto g = read_graph(testing::read_file_bytes(whole));
    EXPECT_TRUE(g) << g.error();
    return g ? *g : graph::SceneGraph{};
  }

  graph::SceneMerge merged(const Versions& v) {
    auto m = merge(v.base, v.ours, v.theirs);
    EXPECT_TRUE(m) << m.error();
    return m ? *m : graph::SceneMerge{};
  }

  std::filesystem::path write(const std::string& name, const Bytes& bytes) {
    scratch_.write(name, std::span<const std::uint8_t>(bytes));
    return scratch_ / name;
  }
};

std::vector<std::string> clash_texts(const graph::SceneMerge& m) {
  std::vector<std::string> out;
  if (m.clashes()) {
    for (const auto& c : *m.clashes()) out.push_back(graph::text_of(c));
  }
  return out;
}

TEST_F(GltfEdits, MaterialChangedHereNodeAddedThere) {
  const Versions v = make("functions/TwoCubes.glb", "mat", "material-color", "0.25", "add-node", "Added");
  const graph::SceneMerge m = merged(v);
  ASSERT_TRUE(m.merged()) << ::testing::PrintToString(clash_texts(m));
  EXPECT_EQ(tools_->validate(write("mat-merged.glb", *m.merged())), "");
  EXPECT_EQ(graph_difference(*read_graph(*m.merged()), both("mat", ".glb", "material-color", "0.25", "add-node", "Added")), "");
}

TEST_F(GltfEdits, VertexDataChangedThereTakesTheirBinaryChunk) {
  const Versions v = make("functions/TwoCubes.glb", "bin", "material-color", "0.5", "scale-positions", "2");
  const graph::SceneMerge m = merged(v);
  ASSERT_TRUE(m.merged()) << ::testing::PrintToString(clash_texts(m));
  EXPECT_EQ(tools_->validate(write("bin-merged.glb", *m.merged())), "");
  EXPECT_EQ(graph_difference(*read_graph(*m.merged()), both("bin", ".glb", "material-color", "0.5", "scale-positions", "2")), "");
  auto merged_doc = parse(*m.merged());
  auto theirs_doc = parse(v.theirs);
  EXPECT_EQ(merged_doc->glb->bin, theirs_doc->glb->bin);
}

TEST_F(GltfEdits, TextFileWithItsBufferBeside) {
  const Versions v = make("functions/many-cubes.gltf", "cubes", "translate", "Cube.001=5", "add-node", "Added");
  const graph::SceneMerge m = merged(v);
  ASSERT_TRUE(m.merged()) << ::testing::PrintToString(clash_texts(m));
  // The .bin beside the versions holds the same bytes for all three.
  EXPECT_EQ(tools_->validate(write("cubes-merged.gltf", *m.merged())), "");
  EXPECT_EQ(graph_difference(*read_graph(*m.merged()), both("cubes", ".gltf", "translate", "Cube.001=5", "add-node", "Added")), "");
}

TEST_F(GltfEdits, ClashesInTheSystemsOwnWords) {
  const Versions same = make("functions/TwoCubes.glb", "prop", "translate", "CubeA=7", "translate", "CubeA=9");
  EXPECT_EQ(clash_texts(merged(same)), std::vector<std::string>{"scenes/Scene/CubeA: both changed translation."});

  const Versions gone = make("functions/ShapeCollection.glb", "del", "delete-node", "Cube", "translate", "Cube=3");
  EXPECT_EQ(clash_texts(merged(gone)), std::vector<std::string>{"scenes/Scene/Cube: deleted here, changed by the other side."});
}

TEST_F(GltfEdits, TextAndBinaryVersionsOfOneFileAreRefused) {
  const auto base = scratch_ / "conv-base.glb";
  const auto ours = scratch_ / "conv-ours.gltf";
  const auto theirs = scratch_ / "conv-theirs.glb";
  ASSERT_TRUE(tools_->edit(data_ / "functions/TwoCubes.glb", base, "copy"));
  ASSERT_TRUE(tools_->edit(base, ours, "material-color", "0.1"));
  ASSERT_TRUE(tools_->edit(base, theirs, "add-node", "Added"));
  const Bytes b = testing::read_file_bytes(base);
  auto m = merge(b, testing::read_file_bytes(ours), b);
  ASSERT_TRUE(m);  // theirs kept base: ours comes back as it is
  EXPECT_EQ(*m->merged(), testing::read_file_bytes(ours));
  auto refused = merge(b, testing::read_file_bytes(ours), testing::read_file_bytes(theirs));
  ASSERT_FALSE(refused) << ::testing::PrintToString(clash_texts(*refused));
  EXPECT_EQ(refused.error().to_string(), "Tarnel cannot read this yet: a .gltf and a .glb as versions of one file.");
}

// Scripted edits of a model's JSON, as a tool saving it would make them.
Json::Array& nodes_of(Json& top) {
  if (!top.get("nodes")) top.set("nodes", Json::array());
  return *top.get("nodes")->if_array();
}

Json index_json(std::size_t i) {
  return Json::number(std::to_string(i));
}

// A node P holding Zed and Alpha and, with `extra`, Extra, put in the first
// scene; their ids come from their names, so Alpha sorts first.
void add_cells(Json& top, bool extra) {
  Json::Array& nodes = nodes_of(top);
  const std::size_t p = nodes.size();
  Json::Array kids = {index_json(p + 1), index_json(p + 2)};
  if (extra) kids.push_back(index_json(p + 3));
  nodes.push_back(
      Json::object({{"name", Json::str("TarnelAdded")}, {"children", Json::array(kids)}}));
  for (const char* name : {"TarnelZed", "TarnelAlpha", "TarnelExtra"}) {
    if (std::string_view(name) == "TarnelExtra" && !extra) break;
    nodes.push_back(Json::object({{"name", Json::str(name)}}));
  }
  Json* scenes = top.get("scenes");
  if (!scenes || !scenes->if_array() || scenes->if_array()->empty()) return;
  Json& scene = scenes->if_array()->front();
  if (!scene.get("nodes")) scene.set("nodes", Json::array());
  scene.get("nodes")->if_array()->push_back(index_json(p));
}

void mark(Json& top, std::size_t node) {
  nodes_of(top)[node].set("extras", Json::object({{"tarnel", Json::number("1")}}));
}

// The lists of node places that may name a node: children and scene roots.
std::vector<Json*> node_lists(Json& top) {
  std::vector<Json*> out;
  for (Json& n : nodes_of(top)) {
    if (Json* kids = n.get("children")) out.push_back(kids);
  }
  if (Json* scenes = top.get("scenes"); scenes && scenes->if_array()) {
    for (Json& scene : *scenes->if_array()) {
      if (Json* roots = scene.get("nodes")) out.push_back(roots);
    }
  }
  return out;
}

// Deletes the last node, which holds nothing and only one list names.
void drop_last_node(Json& top) {
  Json::Array& nodes = nodes_of(top);
  const std::int64_t last = static_cast<std::int64_t>(nodes.size()) - 1;
  nodes.pop_back();
  for (Json& n : nodes) {
    Json* kids = n.get("children");
    if (!kids) continue;
    std::erase_if(*kids->if_array(), [&](const Json& k) { return k.as_i64() == last; });
    if (kids->if_array()->empty())
      std::erase_if(*n.if_object(), [](const auto& m) { return m.first == "children"; });
  }
  if (Json* scenes = top.get("scenes"); scenes && scenes->if_array()) {
    for (Json& scene : *scenes->if_array()) {
      if (Json* roots = scene.get("nodes"))
        std::erase_if(*roots->if_array(), [&](const Json& k) { return k.as_i64() == last; });
    }
  }
}

struct GltfTargets {
  bool drop_last = false;  // the last node may go
  std::optional<std::pair<std::size_t, std::string>>
      transform;                                 // a node's transform member, to delete
  std::optional<std::size_t> marked;             // a node to edit, not the last
  std::optional<std::size_t> container, inside;  // a uniquely named node holding another
};

GltfTargets targets_of(Json top) {
  GltfTargets t;
  Json::Array& nodes = nodes_of(top);
  if (nodes.empty()) return t;
  const std::size_t last = nodes.size() - 1;
  std::size_t naming = 0;
  for (Json* list : node_lists(top)) {
    for (const Json& k : *list->if_array()) naming += k.as_i64() == static_cast<std::int64_t>(last);
  }
  // Skins and animations name nodes too; a node they may name is kept.
  const bool named_elsewhere = top.get("skins") || top.get("animations");
  t.drop_last = naming == 1 && !nodes[last].get("children") && !named_elsewhere;
  std::map<std::string, std::size_t> names;
  for (const Json& n : nodes) {
    if (const Json* name = n.get("name"); name && name->if_string()) ++names[*name->if_string()];
  }
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i == last) continue;
    if (!t.marked) t.marked = i;
    for (const char* member : {"translation", "rotation", "scale"}) {
      if (!t.transform && i != t.marked && nodes[i].get(member)) t.transform = {i, member};
    }
    const Json* name = nodes[i].get("name");
    const Json* kids = nodes[i].get("children");
    if (!t.container && name && name->if_string() && names[*name->if_string()] == 1 && kids &&
        kids->if_array() && !kids->if_array()->empty() && kids->if_array()->front().as_i64()) {
      t.container = i;
      t.inside = static_cast<std::size_t>(*kids->if_array()->front().as_i64());
    }
  }
  return t;
}

using GltfScript = tarnel::testing::ScriptedEdits<Json>;

std::vector<GltfScript> gltf_scripts(const GltfTargets& t) {
  std::vector<GltfScript> out = {{"both add a node holding Zed and Alpha, theirs also Extra",
                                  [](Json& top) { add_cells(top, false); },
                                  [](Json& top) { add_cells(top, true); }, true}};
  if (t.drop_last && t.marked) {
    const std::size_t marked = *t.marked;
    out.push_back({"ours deletes a node, theirs edits another", drop_last_node,
                   [=](Json& top) { mark(top, marked); }});
  }
  if (t.transform && t.marked) {
    const auto [node, member] = *t.transform;
    const std::size_t marked = *t.marked;
    out.push_back({"ours deletes a node's " + member + ", theirs edits another node",
                   [=](Json& top) {
                     std::erase_if(*nodes_of(top)[node].if_object(),
                                   [&](const auto& m) { return m.first == member; });
                   },
                   [=](Json& top) { mark(top, marked); }});
  }
  if (t.container) {
    const std::size_t container = *t.container, inside = *t.inside;
    out.push_back(
        {"ours renames a node, theirs edits one inside it",
         [=](Json& top) { nodes_of(top)[container].set("name", Json::str("TarnelRenamed")); },
         [=](Json& top) { mark(top, inside); }});
  }
  return out;
}

Bytes edited(const Document& doc, const std::function<void(Json&)>& edit) {
  Document copy = doc;
  edit(copy.json);
  return copy.write();
}

// Every sample, edited by script on each side: the merge holds both edits,
// follows the three-way rule field by field, keeps the order both sides gave
// the nodes they added, and reads as making both edits in turn.
TEST(GltfRealFiles, ScriptedEditsOfBothSidesMerge) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/gltf");
  std::size_t merges = 0;
  for (const auto& file : testing::gltf_samples(dir)) {
    SCOPED_TRACE(name_of(file));
    // The thousand cubes take half a minute under the sanitizers; reading
    // and merging them with themselves is checked above.
    if (std::filesystem::file_size(file) > 512 * 1024) continue;
    const Bytes base = testing::read_file_bytes(file);
    auto doc = parse(base);
    ASSERT_TRUE(doc) << doc.error();
    if (!to_graph(*doc)) continue;
    for (const GltfScript& s : gltf_scripts(targets_of(doc->json))) {
      auto r = tarnel::testing::expect_scripted_merge<Json>(
          kind_of(file.string()), base, s, [&](const auto& edit) { return edited(*doc, edit); },
          true);
      auto want = read_graph(r.both);
      ASSERT_TRUE(want) << want.error();
      if (r.merged) {
        EXPECT_EQ(graph_difference(*read_graph(*r.merged), *want), "") << s.what;
      }
      ++merges;
    }
  }
  EXPECT_GE(merges, 35u);
}

// --- Nodes combined by what they are, not by their names: naming, renaming
// or adding beside a node on one side and something else on the other.

using NodeEdit = std::function<void(Json&)>;
using tarnel::testing::node_texts;

NodeEdit name_node(std::size_t node, std::string name) {
  return [=](Json& top) { nodes_of(top)[node].set("name", Json::str(name)); };
}

NodeEdit rename_node(std::string from, std::string to) {
  return [=](Json& top) {
    for (Json& n : nodes_of(top)) {
      if (const Json* name = n.get("name"); name && name->if_string() && *name->if_string() == from) {
        n.set("name", Json::str(to));
      }
    }
  };
}

// A new node made last in the list and put inside `parent`.
NodeEdit add_child(std::size_t parent, Json node) {
  return [=](Json& top) {
    Json::Array& nodes = nodes_of(top);
    nodes.push_back(node);
    Json& holder = nodes[parent];
    if (!holder.get("children")) holder.set("children", Json::array());
    holder.get("children")->if_array()->push_back(index_json(nodes.size() - 1));
  };
}

NodeEdit then(NodeEdit first, NodeEdit second) {
  return [=](Json& top) {
    first(top);
    second(top);
  };
}

struct IdentityCase {
  std::string what, sample;
  NodeEdit a, b;
  // The end of the one clash's text with a's side as ours, then with b's;
  // empty when the two combine.
  std::string clash_a_ours, clash_b_ours;
};

std::vector<IdentityCase> identity_cases() {
  const std::string box_textured = "core/BoxTextured_glTF/BoxTextured.gltf";
  const std::string box = "core/Box_glTF/Box.gltf";
  const std::string cubes = "functions/many-cubes.gltf";
  auto node = [](std::string members) { return *Json::parse(members); };
  return {
      {"both name the one unnamed node that shows the box", box_textured, name_node(1, "SameA"),
       name_node(1, "SameB"), "/SameA: both changed name.", "/SameB: both changed name."},
      {"one names the box's node, the other the node holding it", box_textured, name_node(1, "Shown"),
       name_node(0, "Holder"), "", ""},
      {"one names the box's node and adds a child beside it, the other names the holder and adds another",
       box, then(name_node(1, "Box"), add_child(0, node(R"({"name":"ChildA","translation":[1,0,0]})"))),
       then(name_node(0, "RootB"), add_child(0, node(R"({"name":"ChildB","translation":[0,1,0]})"))), "", ""},
      {"the same with children that have no names", box,
       then(name_node(1, "Box"), add_child(0, node(R"({"translation":[1,0,0]})"))),
       then(name_node(0, "RootB"), add_child(0, node(R"({"translation":[0,1,0]})"))), "", ""},
      {"both rename the camera's holder, differently", cubes, rename_node("camera", "CamA"),
       rename_node("camera", "CamC"), "/CamA: both changed name.", "/CamC: both changed name."},
      {"one renames the camera's holder, the other a cube", cubes, rename_node("camera", "CamA"),
       rename_node("Cube.001", "Corner"), "", ""},
  };
}

class GltfNodeIdentity : public GltfSamplesTest {
 protected:
  GltfNodeIdentity() : GltfSamplesTest("gltf-validator") {}

  // The validator's report of a merged file, read beside links to the
  // sample's own buffers and images.
  std::string validate(const std::filesystem::path& sample, const Json& top, const Bytes& merged) {
    for (const char* list : {"buffers", "images"}) {
      const Json* entries = top.get(list);
      if (!entries || !entries->if_array()) continue;
      for (const Json& e : *entries->if_array()) {
        const Json* uri = e.get("uri");
        if (!uri || !uri->if_string() || uri->if_string()->starts_with("data:")) continue;
        const auto link = scratch_ / *uri->if_string();
        if (!std::filesystem::exists(link)) std::filesystem::create_symlink(sample.parent_path() / *uri->if_string(), link);
      }
    }
    scratch_.write("merged.gltf", std::span<const std::uint8_t>(merged));
    return tools_->validate(scratch_ / "merged.gltf");
  }
};

// Each case both ways round: a clash names the node once, in the system's
// words; a clean combine is a valid file holding exactly the nodes that
// making both edits in turn gives, the base's nodes at their own places.
TEST_F(GltfNodeIdentity, NamingOrRenamingANodeKeepsItTheSameNode) {
  for (const IdentityCase& c : identity_cases()) {
    const auto sample = data_ / c.sample;
    const Bytes bytes = testing::read_file_bytes(sample);
    auto doc = parse(bytes);
    ASSERT_TRUE(doc) << doc.error();
    const std::size_t base_nodes = nodes_of(doc->json).size();
    for (bool a_is_ours : {true, false}) {
      SCOPED_TRACE(c.what + (a_is_ours ? " (a's side ours)" : " (b's side ours)"));
      const NodeEdit& ours = a_is_ours ? c.a : c.b;
      const NodeEdit& theirs = a_is_ours ? c.b : c.a;
      auto m = merge(bytes, edited(*doc, ours), edited(*doc, theirs));
      ASSERT_TRUE(m) << m.error();
      const std::string& clash = a_is_ours ? c.clash_a_ours : c.clash_b_ours;
      if (!clash.empty()) {
        const auto texts = clash_texts(*m);
        ASSERT_EQ(texts.size(), 1u) << ::testing::PrintToString(texts);
        EXPECT_TRUE(texts.front().ends_with(clash)) << texts.front();
        continue;
      }
      ASSERT_TRUE(m->merged()) << ::testing::PrintToString(clash_texts(*m));
      auto merged = parse(*m->merged());
      ASSERT_TRUE(merged) << merged.error();
      Document both = *doc;
      ours(both.json);
      theirs(both.json);
      EXPECT_EQ(node_texts(merged->json), node_texts(both.json));
      const Json::Array& got = nodes_of(merged->json);
      ASSERT_GE(got.size(), base_nodes);
      for (std::size_t i = 0; i < base_nodes; ++i) {
        EXPECT_EQ(got[i].get("name") ? got[i].get("name")->to_string() : "",
                  nodes_of(both.json)[i].get("name") ? nodes_of(both.json)[i].get("name")->to_string() : "")
            << "node " << i;
      }
      EXPECT_EQ(validate(sample, merged->json, *m->merged()), "");
    }
  }
}

}  // namespace
}  // namespace tarnel::scene::gltf
