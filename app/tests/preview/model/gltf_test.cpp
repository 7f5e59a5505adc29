/*
 * These tests build small glTF documents in memory, pass them to gltf() or read(), and check the
 * triangles, vertices and spots of the returned model. Doc and one_accessor() write JSON with the
 * buffer inlined as base64, while glb() wraps JSON and raw bytes in the binary container. Two
 * kinds of failure are kept apart: an absent model means the input was refused as a whole, and a
 * model without triangles means it was read but nothing could be drawn. The last tests read real
 * files from disk, most of them compared with assimp's triangles.
 */
#include "app/preview/model/gltf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/preview/model/gltf_state.h"
#include "app/preview/model/read.h"
#include "oracle.h"
#include "support/test_data.h"

namespace tarnel::app::preview::model {
namespace {

using marks::Spot;

// The span only views the text, so the string must outlive each use of the result. Callers that
// keep the bytes for more than one call hold the string in a local first.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Bits are gathered in an accumulator and leave it six at a time from the top. Old bits shift out
// of the 32-bit value harmlessly, because at most 12 are still wanted at once. No "=" padding is
// written, so the reader has to accept unpadded data.
std::string base64(const std::vector<std::uint8_t>& bytes) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (auto b : bytes) {
    bits = (bits << 8) | b;
    held += 8;
    while (held >= 6) out += alphabet[(bits >> (held -= 6)) & 63];
  }
  // Two or four bits remain when the byte count is not a multiple of three; they are moved to the
  // top of a last sextet. The single byte 0xFF gives "/" for its first six bits, then 11 becomes
  // 110000, which is "w".
  if (held > 0) out += alphabet[(bits << (6 - held)) & 63];
  return out;
}

// Copies the value's bytes in host order. glTF data is little-endian, so the buffers built here
// are right only on a little-endian machine. The width comes from T, which is why callers cast
// lengths to a 32-bit type first.
template <typename T>
void append(std::vector<std::uint8_t>& out, T value) {
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof raw);
  out.insert(out.end(), raw, raw + sizeof raw);
}

// One buffer with the positions (floats) first and then the 32-bit
// indices, as a data URI; accessor 0 reads the positions, 1 the indices.
struct Doc {
  std::vector<float> positions;
  std::vector<std::uint32_t> indices;
  std::string nodes = R"([{"mesh": 0}])";
  // Pasted in just before the primitive's closing brace, so it has to start with its own comma, as
  // in `, "mode": 5`.
  std::string primitive_extra;
  std::string scenes;  // whole "scenes" member with its comma, or empty

  std::string json() const {
    std::vector<std::uint8_t> buffer;
    for (float p : positions) append(buffer, p);
    for (auto i : indices) append(buffer, i);
    // The offset is in bytes, four to a float. It serves both as the length of the first view and
    // as the start of the second, so the two views meet without a gap.
    const std::size_t index_offset = positions.size() * 4;
    std::string accessors = R"([{"bufferView": 0, "componentType": 5126, "count": )" +
                            std::to_string(positions.size() / 3) + R"(, "type": "VEC3"})";
    std::string primitive = R"({"attributes": {"POSITION": 0})";
    // Without indices neither accessor 1 nor the primitive's reference to it is written, which
    // makes the primitive non-indexed. The second buffer view is still written and then starts at
    // the buffer's end.
    if (!indices.empty()) {
      accessors += R"(, {"bufferView": 1, "componentType": 5125, "count": )" + std::to_string(indices.size()) +
                   R"(, "type": "SCALAR"})";
      primitive += R"(, "indices": 1)";
    }
    primitive += primitive_extra + "}";
    return R"({"asset": {"version": "2.0"},)" + scenes + R"( "nodes": )" + nodes +
           R"(, "meshes": [{"primitives": [)" + primitive + R"(]}], "accessors": )" + accessors +
           R"(], "bufferViews": [{"buffer": 0, "byteLength": )" + std::to_string(index_offset) +
           R"(}, {"buffer": 0, "byteOffset": )" + std::to_string(index_offset) +
           R"(}], "buffers": [{"byteLength": )" + std::to_string(buffer.size()) +
           R"(, "uri": "data:application/octet-stream;base64,)" + base64(buffer) + R"("}]})";
  }
};

// Passes no fetch function, so this helper suits documents whose buffers are all inlined.
std::optional<Model> read_json(const std::string& json, bool with_spots = false) {
  return gltf(as_bytes(json), nullptr, with_spots);
}

// Positions 0 .. n-1 of a strip along x: (i, i % 2, 0).
std::vector<float> strip_positions(int n) {
  std::vector<float> p;
  for (int i = 0; i < n; ++i) p.insert(p.end(), {float(i), float(i % 2), 0.0f});
  return p;
}

TEST(GltfPrimitives, ModesGiveTheirTriangles) {
  struct Case {
    const char* what;
    std::string extra;
    std::vector<std::uint32_t> indices;
    std::vector<Triangle> expected;
  };
  // In the out-of-range case 9 is removed before grouping, not together with its triangle: 0, 1,
  // 9, 2, 1, 3, 4 becomes 0, 1, 2, 1, 3, 4 and still gives two triangles. In the strip, the second
  // window 1, 2, 3 comes out as 2, 1, 3 so that its winding agrees with its neighbours.
  const std::vector<Case> cases = {
      {"triangles drop a last incomplete group", "", {0, 1, 2, 2, 1, 3, 4}, {{0, 1, 2}, {2, 1, 3}}},
      {"an out-of-range index closes up the list", "", {0, 1, 9, 2, 1, 3, 4}, {{0, 1, 2}, {1, 3, 4}}},
      {"a strip flips every other window", R"(, "mode": 5)", {0, 1, 2, 3, 4}, {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}}},
      {"a fan turns about its first corner", R"(, "mode": 6)", {0, 1, 2, 3}, {{0, 1, 2}, {0, 2, 3}}},
      {"without indices the positions are the list", "", {}, {{0, 1, 2}}},
      {"lines are not drawn", R"(, "mode": 1)", {0, 1, 2}, {}},
  };
  for (const auto& c : cases) {
    Doc doc;
    // Five positions make indices 0 to 4 valid and 9 invalid. The case without indices gets four,
    // so that the fourth position is an incomplete group and must be dropped.
    doc.positions = strip_positions(c.indices.empty() ? 4 : 5);
    doc.indices = c.indices;
    doc.primitive_extra = c.extra;
    const auto model = read_json(doc.json());
    // A mode that is not drawn still gives a model, only one without triangles.
    ASSERT_TRUE(model) << c.what;
    EXPECT_EQ(model->triangles, c.expected) << c.what;
  }
}

TEST(GltfNodes, PlacementsCombineDownTheTree) {
  struct Case {
    const char* what;
    std::string nodes;
    Vertex first;  // where position (0, 0, 0) lands
  };
  // The checked position is the origin, which scale and rotation leave in place, so each expected
  // value is the sum of the translations that apply. In the matrix these are the first three of
  // the last four numbers: 5, 6, 7.
  const std::vector<Case> cases = {
      {"translation, rotation and scale", R"([{"mesh": 0, "translation": [1, 2, 3], "scale": [2, 2, 2]}])", {1, 2, 3}},
      {"a matrix of sixteen numbers, column by column",
       R"([{"mesh": 0, "matrix": [1,0,0,0, 0,1,0,0, 0,0,1,0, 5,6,7,1]}])", {5, 6, 7}},
      {"a parent's placement comes after its child's",
       R"([{"children": [1], "translation": [10, 0, 0]}, {"mesh": 0, "translation": [0, 1, 0]}])", {10, 1, 0}},
      {"a rotation of three numbers is ignored, translation still used",
       R"([{"mesh": 0, "rotation": [0.7, 0, 0], "translation": [0, 0, 4]}])", {0, 0, 4}},
      {"a node held by two parents is drawn once, under the first walked",
       R"([{"children": [2], "translation": [1, 0, 0]}, {"children": [2], "translation": [2, 0, 0]}, {"mesh": 0}])",
       {1, 0, 0}},
  };
  for (const auto& c : cases) {
    Doc doc;
    doc.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    doc.nodes = c.nodes;
    const auto model = read_json(doc.json());
    ASSERT_TRUE(model) << c.what;
    // Three vertices mean the mesh was placed exactly once; for the node with two parents, drawing
    // it under both would give six.
    ASSERT_EQ(model->vertices.size(), 3u) << c.what;
    EXPECT_EQ(model->vertices[0], c.first) << c.what;
  }
}

// glTF stores a quaternion as x, y, z, w. The components are the sine and cosine of half the
// angle, so 0.7071 twice means 45 degrees doubled. The results are compared with a tolerance
// because they are rounded.
TEST(GltfNodes, AQuaternionTurnsThePoints) {
  Doc doc;
  doc.positions = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // A quarter turn about +Z: x goes to y.
  doc.nodes = R"([{"mesh": 0, "rotation": [0, 0, 0.7071067811865476, 0.7071067811865476]}])";
  const auto model = read_json(doc.json());
  ASSERT_TRUE(model);
  EXPECT_NEAR(model->vertices[0][0], 0, 1e-6);
  EXPECT_NEAR(model->vertices[0][1], 1, 1e-6);
  EXPECT_NEAR(model->vertices[1][0], -1, 1e-6);
}

// A chain of `depth + 1` nodes, the mesh on the last.
std::string chain(int depth) {
  std::string nodes = "[";
  for (int i = 0; i < depth; ++i) nodes += R"({"children": [)" + std::to_string(i + 1) + "]},";
  return nodes + R"({"mesh": 0}])";
}

TEST(GltfNodes, DrawsDownToDepth63AndNoFurther) {
  Doc doc;
  doc.positions = strip_positions(3);
  doc.nodes = chain(63);
  EXPECT_EQ(read_json(doc.json())->triangles.size(), 1u);
  doc.nodes = chain(64);
  EXPECT_TRUE(read_json(doc.json())->triangles.empty());
}

// Node 1 lists its own parent, itself and an index that cannot exist. Both nodes are somebody's
// child, so the scene states where the walk begins. One triangle shows that node 0 was not drawn
// again on the way round.
TEST(GltfNodes, ParentCyclesEndTheWalk) {
  Doc doc;
  doc.positions = strip_positions(3);
  doc.nodes = R"([{"children": [1], "mesh": 0}, {"children": [0, 1, -1]}])";
  doc.scenes = R"( "scenes": [{"nodes": [0]}],)";
  const auto model = read_json(doc.json());
  ASSERT_TRUE(model);
  EXPECT_EQ(model->triangles.size(), 1u);
}

TEST(GltfSpots, NodesAreNamedByTheirPlace) {
  Doc doc;
  doc.positions = strip_positions(3);
  doc.nodes = R"([{"children": [1, 2]}, {"mesh": 0}, {"mesh": 0}, {"mesh": 0}])";
  doc.scenes = R"( "scenes": [{"nodes": [0]}],)";
  const auto model = read_json(doc.json(), true);
  ASSERT_TRUE(model);
  // A spot is built from ranks in the lists walked, not from node indices: scene 0, then rank 0
  // among its roots. Node 1 is therefore child 0 of the root, and node 2 is child 1.
  const Spot root = Spot::child(Spot::child(Spot::of_word("scenes"), 0, ""), 0, "");
  // Node 3 is in no scene: only the root scene is drawn, so it is not
  // drawn at all; node 0 has no mesh and still adds its spot.
  EXPECT_EQ(model->spots, (std::vector<Spot>{root, Spot::child(root, 0, ""), Spot::child(root, 1, "")}));
  // The values are positions in the spots list. Nodes 1 and 2 drew the two triangles, and entry 0,
  // the root without a mesh, is not referred to.
  EXPECT_EQ(model->spot_of, (std::vector<std::uint32_t>{1, 2}));
}

// With node 0 listed twice, a rank in the scene no longer names one root uniquely, so roots are
// named by their index in "nodes" instead. Node 2 is still named through its parent, as child 0 of
// node 1, and not as node 2.
TEST(GltfSpots, ARootListedTwiceFallsBackToNodeRanks) {
  Doc doc;
  doc.positions = strip_positions(3);
  doc.nodes = R"([{"mesh": 0}, {"children": [2]}, {"mesh": 0}])";
  doc.scenes = R"( "scenes": [{"nodes": [0, 0, 1]}],)";
  const auto model = read_json(doc.json(), true);
  ASSERT_TRUE(model);
  const Spot nodes = Spot::of_word("nodes");
  // Drawn: 0 (once), then 1 and its child 2.
  EXPECT_EQ(model->spots, (std::vector<Spot>{Spot::child(nodes, 0, ""), Spot::child(nodes, 1, ""),
                                             Spot::child(Spot::child(nodes, 1, ""), 0, "")}));
}

TEST(GltfSpots, WithoutSpotsBothListsStayEmpty) {
  Doc doc;
  doc.positions = strip_positions(3);
  const auto model = read_json(doc.json(), false);
  ASSERT_TRUE(model);
  EXPECT_TRUE(model->spots.empty());
  EXPECT_TRUE(model->spot_of.empty());
}

// A document with one accessor described by `accessor` over `buffer`.
std::string one_accessor(const std::string& accessor, const std::vector<std::uint8_t>& buffer,
                         const std::string& view_extra = "") {
  return R"({"nodes": [{"mesh": 0}], "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}], )"
         R"("accessors": [)" + accessor + R"(], "bufferViews": [{"buffer": 0)" + view_extra +
         R"(}], "buffers": [{"uri": "data:,)" + base64(buffer) + R"("}]})";
}

TEST(GltfAccessors, ComponentsAreReadByTheirType) {
  // Nine bytes are three elements of three components. Signed and normalized, 0x80 is -128, and
  // -128/127 is held at -1, while 0xFF is -1 and gives -1/127. Read as unsigned without
  // normalizing, the same first bytes are 128 and 127.
  std::vector<std::uint8_t> bytes = {0x80, 0x7F, 0x00, 0xFF, 0x01, 0x02, 0x80, 0x7F, 0x00};
  const auto normalized_bytes = read_json(one_accessor(
      R"({"bufferView": 0, "componentType": 5120, "normalized": true, "count": 3, "type": "VEC3"})", bytes));
  ASSERT_TRUE(normalized_bytes);
  EXPECT_EQ(normalized_bytes->vertices[0], (Vertex{-1.0f, 1.0f, 0.0f}));  // -128 reads as -1
  EXPECT_EQ(normalized_bytes->vertices[1][0], float(-1.0 / 127));

  const auto unsigned_bytes = read_json(one_accessor(
      R"({"bufferView": 0, "componentType": 5121, "count": 3, "type": "VEC3"})", bytes));
  ASSERT_TRUE(unsigned_bytes);
  EXPECT_EQ(unsigned_bytes->vertices[0], (Vertex{128, 127, 0}));

  // A stride of 3 over 16-bit values reads overlapping elements.
  std::vector<std::uint8_t> shorts = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8, 0, 9, 0};
  // Three 16-bit components take 6 bytes, so element 2 starts at byte 12, where the low-byte-first
  // values 7, 8 and 9 are stored.
  const auto strided = read_json(one_accessor(
      R"({"bufferView": 0, "componentType": 5123, "count": 3, "type": "VEC3"})", shorts, R"(, "byteStride": 6)"));
  ASSERT_TRUE(strided);
  EXPECT_EQ(strided->vertices[2], (Vertex{7, 8, 9}));
}

TEST(GltfAccessors, UnreadableAccessorsLeaveTheirPrimitiveOut) {
  const std::vector<std::uint8_t> bytes(36, 0);
  // The 36 bytes hold exactly three VEC3 floats. A count of 4 needs 48 bytes, and an offset of 4
  // leaves only 32. The last offset is the largest 64-bit value: adding 36 to it wraps round to
  // 35, which a plain end check would accept.
  const std::vector<std::string> accessors = {
      R"({"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC4"})",
      R"({"bufferView": 0, "componentType": 5124, "count": 3, "type": "VEC3"})",
      R"({"bufferView": 0, "componentType": 5126, "count": 4, "type": "VEC3"})",
      R"({"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "byteOffset": 4})",
      R"({"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC3"})",
      R"({"bufferView": 0, "componentType": 5126, "type": "VEC3"})",
      R"({"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3", "byteOffset": 18446744073709551615})",
  };
  for (const auto& accessor : accessors) {
    const auto model = read_json(one_accessor(accessor, bytes));
    ASSERT_TRUE(model) << accessor;  // the document reads; the primitive adds nothing
    EXPECT_TRUE(model->triangles.empty()) << accessor;
  }
  // The control case: the same buffer with a valid accessor does give a triangle, so the empty
  // results above come from the accessors. Its three corners coincide, and the triangle is kept
  // all the same.
  const auto fine = read_json(one_accessor(
      R"({"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"})", bytes));
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->triangles.size(), 1u);
}

// Three components for each of 24,000,001 positions make 72,000,003, just above the limit. A count
// of 4 over the same 36 bytes only loses its primitive, whereas this claim ends the whole read.
TEST(GltfAccessors, AClaimPastTheWorkBudgetGivesNoModel) {
  // 24,000,001 positions cost more than the 72,000,000 units; the buffer
  // holds none of them, and nothing is reserved for them.
  const auto model = read_json(one_accessor(
      R"({"bufferView": 0, "componentType": 5126, "count": 24000001, "type": "VEC3"})", std::vector<std::uint8_t>(36)));
  EXPECT_FALSE(model);
}

// Writes a 12-byte header, then each chunk as length, four-letter type and data. The header's
// total length stays zero and chunks are not padded, so tests that expect a model also rely on the
// reader accepting both. `bin_length` lets a test claim a length that differs from the bytes
// present.
std::vector<std::uint8_t> glb(const std::string& json, const std::vector<std::uint8_t>& bin,
                              std::optional<std::uint32_t> bin_length = std::nullopt) {
  std::vector<std::uint8_t> out = {'g', 'l', 'T', 'F', 2, 0, 0, 0, 0, 0, 0, 0};
  append(out, std::uint32_t(json.size()));
  out.insert(out.end(), {'J', 'S', 'O', 'N'});
  out.insert(out.end(), json.begin(), json.end());
  append(out, bin_length.value_or(std::uint32_t(bin.size())));
  out.insert(out.end(), {'B', 'I', 'N', 0});
  out.insert(out.end(), bin.begin(), bin.end());
  return out;
}

std::vector<std::uint8_t> triangle_floats() {
  std::vector<std::uint8_t> bin;
  for (float f : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f, 0.f}) append(bin, f);
  return bin;
}

// Two primitives, one reading buffer 0 and one buffer 1; neither buffer
// has a "uri".
const std::string kTwoBuffers =
    R"({"nodes": [{"mesh": 0}], "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}, {"attributes": {"POSITION": 1}}]}],)"
    R"( "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"},)"
    R"( {"bufferView": 1, "componentType": 5126, "count": 3, "type": "VEC3"}],)"
    R"( "bufferViews": [{"buffer": 0}, {"buffer": 1}], "buffers": [{"byteLength": 36}, {"byteLength": 36}]})";

TEST(GltfContainer, OnlyTheFirstBufferWithoutUriGetsTheBinaryChunk) {
  const auto file = glb(kTwoBuffers, triangle_floats());
  const auto model = gltf(file, nullptr, false);
  ASSERT_TRUE(model);
  // Both primitives would give a triangle if both buffers had data. The second buffer gets none,
  // so its primitive is left out and the model still reads.
  EXPECT_EQ(model->triangles.size(), 1u);
}

TEST(GltfContainer, AChunkRunningPastTheEndGivesNoModel) {
  // The chunk claims 37 bytes where 36 follow, one more than the file holds.
  const auto file = glb(kTwoBuffers, triangle_floats(), 37);
  EXPECT_FALSE(gltf(file, nullptr, false));
  // The header takes 12 bytes and the first chunk's length and type another 8, so 19 bytes end
  // inside the chunk type.
  EXPECT_FALSE(gltf(std::vector<std::uint8_t>(file.begin(), file.begin() + 19), nullptr, false));
}

TEST(GltfContainer, TheFirstBytesDecideTheFormNotTheExtension) {
  const auto file = glb(kTwoBuffers, triangle_floats());
  EXPECT_TRUE(read("gltf", file, nullptr, false));
  Doc doc;
  doc.positions = strip_positions(3);
  const std::string json = doc.json();
  EXPECT_TRUE(read("glb", as_bytes(json), nullptr, false));
  // The extension still has to be a known one, and it is matched in lower case: the same bytes
  // that read as "glb" are refused as "GLB".
  EXPECT_FALSE(read("GLB", as_bytes(json), nullptr, false));
}

TEST(GltfContainer, ExternalBuffersComeThroughFetchPercentDecoded) {
  const std::string json = R"({"nodes": [{"mesh": 0}], "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}]}],)"
                           R"( "accessors": [{"bufferView": 0, "componentType": 5126, "count": 3, "type": "VEC3"}],)"
                           R"( "bufferViews": [{"buffer": 0}], "buffers": [{"uri": "sub/a%20b%zz.bin"}]})";
  std::vector<std::string> asked;
  const Fetch fetch = [&](std::string_view reference) -> std::optional<platform::Bytes> {
    asked.emplace_back(reference);
    const auto floats = triangle_floats();
    return platform::Bytes(floats.begin(), floats.end());
  };
  const auto model = gltf(as_bytes(json), fetch, false);
  ASSERT_TRUE(model);
  // "%20" becomes a space, while "%zz" is not a hexadecimal pair and stays as written. Comparing
  // the whole list also checks that the buffer was asked for only once.
  EXPECT_EQ(asked, std::vector<std::string>{"sub/a b%zz.bin"});
  EXPECT_EQ(model->triangles.size(), 1u);
}

TEST(GltfContainer, BrokenJsonGivesNoModel) {
  // The last text is a complete document followed by another, so a valid beginning is not enough.
  for (std::string text : {"", "{", R"({"nodes": [}")", "{} {}"}) {
    EXPECT_FALSE(read_json(text)) << text;
  }
}

// Real files against assimp's export of the same triangles, in world space.
TEST(GltfFiles, TrianglesMatchAssimp) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/gltf");
  if (!oracle::have_assimp()) GTEST_SKIP() << "assimp is not installed";
  for (const char* name : {"core/Box_glTF/Box.gltf", "core/Box_glTF-Binary/Box.glb", "core/Box_glTF-Embedded/Box.gltf",
                           "core/BoxTextured_glTF/BoxTextured.gltf", "core/BoxVertexColors.glb",
                           "functions/TwoCubes.glb", "functions/ShapeCollection.glb",
                           "functions/many-cubes.gltf", "cli/ACMEBox.gltf"}) {
    const auto path = dir / name;
    const auto bytes = testing::read_file_bytes(path);
    // References are resolved against the model file's own directory, and a missing file is
    // reported as nullopt.
    const Fetch beside = [&](std::string_view reference) -> std::optional<platform::Bytes> {
      const auto file = path.parent_path() / std::string(reference);
      if (!std::filesystem::exists(file)) return std::nullopt;
      return testing::read_file_bytes(file);
    };
    // path.extension() includes the dot, which is cut off because read() takes "gltf" or "glb"
    // without it.
    const auto model = read(path.extension().string().substr(1), bytes, beside, false);
    ASSERT_TRUE(model) << name;
    const auto expected = oracle::assimp_triangles(path);
    ASSERT_TRUE(expected) << name;
    EXPECT_EQ(oracle::corner_sets(*model), *expected) << name;
  }
}

// Draco keeps its positions in an extension's own encoding, which the
// preview does not decode: the accessors have no buffer view to read.
TEST(GltfFiles, CompressedMeshesGiveNoModel) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/gltf");
  const auto bytes = testing::read_file_bytes(dir / "functions/DenseSphere.glb");
  // The accessor tests call gltf() and get a model without triangles when nothing can be read;
  // this one goes through read() and expects no model at all.
  EXPECT_FALSE(read("glb", bytes, nullptr, false));
}

}  // namespace
}  // namespace tarnel::app::preview::model
