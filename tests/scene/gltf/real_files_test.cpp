// Real glTF files from the shared data: every one reads, merges with itself
// through the whole combine path to its own bytes, and scripted three-way
// edits made with gltf-transform merge into files the validator accepts.
#include <gtest/gtest.h>

#include "scene/entry.h"
#include "scene/gltf/merge.h"
#include "support/built_paths.h"
#include "support/gltf_samples.h"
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

// Node scripts beside this suite's support code, run with the node tools.
class GltfTools {
 public:
  explicit GltfTools(std::filesystem::path tools) : modules_((tools / "node_modules").string()) {}

  bool edit(const std::filesystem::path& in, const std::filesystem::path& out, const std::string& edit,
            const std::string& arg = "") const {
    return run("gltf_edit.js", testing::shell_quote(in.string()) + " " + testing::shell_quote(out.string()) + " " +
                                   edit + " " + testing::shell_quote(arg));
  }
  // Empty when the validator finds no error, else its report.
  std::string validate(const std::filesystem::path& file) const {
    const std::string line = "NODE_PATH=" + testing::shell_quote(modules_) + " node " + script("gltf_validate.js") +
                             " " + testing::shell_quote(file.string()) + " 2>&1";
    const std::string report = testing::shell_output(line);
    return report.find(": 0 errors") != std::string::npos ? "" : report;
  }

 private:
  static std::string script(const std::string& name) {
    return testing::shell_quote((testing::source_dir() / "tests" / "support" / name).string());
  }
  bool run(const std::string& name, const std::string& args) const {
    return testing::run_shell("NODE_PATH=" + testing::shell_quote(modules_) + " node " + script(name) + " " + args +
                              " >/dev/null 2>&1") == 0;
  }
  std::string modules_;
};

struct Versions {
  Bytes base, ours, theirs;
};

// Base is gltf-transform's copy of the sample, so that the three versions
// share one layout, as they do when one tool keeps writing the file.
class GltfEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = testing::shared_data_dir();
    if (!dir || !std::filesystem::exists(*dir / "engines/gltf")) {
      if (testing::running_in_ci()) FAIL() << "shared test data missing: engines/gltf";
      GTEST_SKIP() << "shared test data not found: engines/gltf";
    }
    data_ = *dir / "engines/gltf";
    auto tools = testing::node_tools_dir();
    if (!tools || !testing::node_tool("gltf-transform")) {
      if (testing::running_in_ci()) FAIL() << "node tools missing (scripts/lib/setup.sh installs them)";
      GTEST_SKIP() << "node tools not found (scripts/lib/setup.sh installs them into build/node-tools)";
    }
    tools_.emplace(*tools);
  }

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

  std::filesystem::path data_;
  std::optional<GltfTools> tools_;
  testing::ScratchFolder scratch_;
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

}  // namespace
}  // namespace tarnel::scene::gltf
