/*
 * Checks the three-way merge of glTF models, as JSON text and as binary GLB. Each test gives a
 * base and two changed versions, and compares the merged text or the first clash. The glTF format
 * refers to nodes, views and buffers by their place in a list, so much here is about renumbering
 * after entries come, go or move. One test calls Combine directly to see how properties become
 * JSON members.
 */
#include "scene/gltf/combine.h"

#include <gtest/gtest.h>

#include "platform/byte_order.h"
#include "scene/gltf/emit.h"
#include "scene/gltf/glb_format.h"
#include "scene/gltf/merge.h"

namespace tarnel::scene::gltf {
namespace {

using graph::EntityId;
using graph::PropValue;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }
std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Builds a GLB file by hand: magic, version 2, total length, then the JSON and binary chunks. JSON
// is padded with spaces and binary data with zeros, as the format demands.
Bytes glb(std::string_view json, std::string_view bin) {
  Bytes out(glb::kMagic, glb::kMagic + 4);
  platform::le::append32(out, 2);
  // Holds the place of the total length, which is known only once both chunks are in; it is filled
  // in at offset 8 below.
  platform::le::append32(out, 0);
  put_glb_chunk(out, glb::kJsonChunk, bytes_of(json), true, ' ');
  put_glb_chunk(out, glb::kBinChunk, bytes_of(bin), true, 0);
  platform::le::store32(out.data() + 8, static_cast<std::uint32_t>(out.size()));
  return out;
}

graph::SceneMerge merged(const Bytes& base, const Bytes& ours, const Bytes& theirs) {
  auto m = merge(base, ours, theirs);
  EXPECT_TRUE(m) << m.error();
  // On an error the failure is already reported, and the empty result lets the test go on without
  // reading a missing value.
  return m ? *m : graph::SceneMerge{};
}

// Gives the merged text, or only the first clash when there are any, so a single comparison covers
// both outcomes.
std::string merged_text(std::string_view base, std::string_view ours, std::string_view theirs) {
  graph::SceneMerge m = merged(bytes_of(base), bytes_of(ours), bytes_of(theirs));
  if (m.clashes()) return "clash: " + graph::text_of(m.clashes()->front());
  return text_of(*m.merged());
}

TEST(GltfCombine, InsertedAndDeletedNodesAreRenumbered) {
  const char* base = R"({"meshes":[{"name":"M"}],"nodes":[{"name":"A","children":[1]},{"name":"B","mesh":0},{"name":"Y"}],"scenes":[{"nodes":[0,2]}],"scene":0})";
  const char* ours = R"({"meshes":[{"name":"M"}],"nodes":[{"name":"X"},{"name":"A","children":[2]},{"name":"B","mesh":0},{"name":"Y"}],"scenes":[{"nodes":[0,1,3]}],"scene":0})";
  const char* theirs = R"({"meshes":[{"name":"M"}],"nodes":[{"name":"A","children":[1]},{"name":"B","mesh":0}],"scenes":[{"nodes":[0]}],"scene":0})";
  // Ours puts X in front, which moves A, B and Y to 1, 2 and 3; theirs deletes Y. The child B of A
  // therefore stays at 2 as in ours, and the scene's [0,1,3] loses the 3.
  EXPECT_EQ(merged_text(base, ours, theirs),
            R"({"meshes":[{"name":"M"}],"nodes":[{"name":"X"},{"name":"A","children":[2]},{"name":"B","mesh":0}],"scenes":[{"nodes":[0,1]}],"scene":0})");
}

TEST(GltfCombine, MembersKeepTheVersionsOrder) {
  const char* base = R"({"nodes":[{"name":"N","a":1,"b":2}]})";
  // Both sides add a member after "a". Both are kept, ours first, and still ahead of "b".
  EXPECT_EQ(merged_text(base, R"({"nodes":[{"name":"N","a":1,"z":0,"b":2}]})", R"({"nodes":[{"name":"N","a":1,"m":0,"b":2}]})"),
            R"({"nodes":[{"name":"N","a":1,"z":0,"m":0,"b":2}]})");
  // The "a" inside extras is a separate member: theirs changes only the outer one to 7.
  EXPECT_EQ(merged_text(base, R"({"nodes":[{"name":"N","a":1,"b":2,"extras":{"a":1}}]})",
                        R"({"nodes":[{"name":"N","a":7,"b":2}]})"),
            R"({"nodes":[{"name":"N","a":7,"b":2,"extras":{"a":1}}]})");
}

TEST(GltfCombine, MatrixWithTranslationIsAClash) {
  // No member was changed by both sides, but glTF does not allow a matrix together with a scale on
  // one node, so joining the two edits would give an invalid file.
  EXPECT_EQ(merged_text(R"({"nodes":[{"name":"N"}]})", R"({"nodes":[{"name":"N","matrix":[1]}]})",
                        R"({"nodes":[{"name":"N","scale":[2,2,2]}]})"),
            "clash: nodes/N: both changed matrix.");
}

TEST(GltfCombine, ForeignExtensionsRefuseMovedEntries) {
  const char* base = R"({"extensionsUsed":["ACME_x"],"nodes":[{"name":"A"},{"name":"B"}]})";
  // Ours deletes A, which moves B from 1 to 0. Data of an unknown extension might refer to nodes
  // by place, and those numbers could not be corrected, so the merge is refused.
  auto moved = merge(bytes_of(base), bytes_of(R"({"extensionsUsed":["ACME_x"],"nodes":[{"name":"B"}]})"),
                     bytes_of(R"({"extensionsUsed":["ACME_x"],"nodes":[{"name":"A"},{"name":"B"},{"name":"C"}]})"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().to_string(),
            "Tarnel cannot read this yet: a model that uses ACME_x, which Tarnel does not know, when combining "
            "changes the places of its things.");
  // With the same extension, edits inside the entries are merged, since no entry changes its
  // place.
  EXPECT_EQ(merged_text(base, R"({"extensionsUsed":["ACME_x"],"nodes":[{"name":"A","x":1},{"name":"B"}]})",
                        R"({"extensionsUsed":["ACME_x"],"nodes":[{"name":"A"},{"name":"B","y":2}]})"),
            R"({"extensionsUsed":["ACME_x"],"nodes":[{"name":"A","x":1},{"name":"B","y":2}]})");
}

// The known limitation, pinned: unnamed look-alike entries of lists whose
// anchor holds nothing (materials, meshes, ...) are matched by place. Ours
// deletes the first of two unnamed materials, theirs edits that first one:
// the survivor now has the first one's place, so theirs' edit lands on it
// without a clash.
TEST(GltfCombine, LookAlikesWithoutAnchorAreMatchedByPlace) {
  const char* base = R"({"materials":[{"alphaCutoff":0.1,"doubleSided":true},{"alphaCutoff":0.1}]})";
  const char* ours = R"({"materials":[{"alphaCutoff":0.1}]})";
  const char* theirs = R"({"materials":[{"alphaCutoff":0.9,"doubleSided":true},{"alphaCutoff":0.1}]})";
  // Matched with the first base material, ours seems to have removed doubleSided and theirs to
  // have raised alphaCutoff. Those are different members, so both changes apply.
  EXPECT_EQ(merged_text(base, ours, theirs), R"({"materials":[{"alphaCutoff":0.9}]})");
}

TEST(GltfCombine, BinaryOfTheSideThatChangedItIsTakenOver) {
  const std::string views = R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":4},{"buffer":0,"byteOffset":4,"byteLength":4}])";
  const Bytes base = glb(R"({"buffers":[{"byteLength":8}],)" + views + R"(,"nodes":[{"name":"N"}]})", "abcdwxyz");
  // Theirs moved the data: same views, other offsets. Ours renamed nothing but a node.
  const std::string moved = R"("bufferViews":[{"buffer":0,"byteOffset":4,"byteLength":4},{"buffer":0,"byteOffset":0,"byteLength":4}])";
  // The two halves of the data and the two offsets are swapped together, so each view still covers
  // the same bytes: view 0 now starts at 4 and still reads "abcd".
  const Bytes theirs = glb(R"({"buffers":[{"byteLength":8}],)" + moved + R"(,"nodes":[{"name":"N"}]})", "wxyzabcd");
  const Bytes ours = glb(R"({"buffers":[{"byteLength":8}],)" + views + R"(,"nodes":[{"name":"N","extras":{}}]})", "abcdwxyz");
  graph::SceneMerge m = merged(base, ours, theirs);
  ASSERT_TRUE(m.merged());
  auto doc = parse(*m.merged());
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc->glb->bin, bytes_of("wxyzabcd"));
  // The first 14 characters are the quoted key and its colon; what remains is the array alone.
  EXPECT_EQ(doc->json.get("bufferViews")->to_string(), Json::parse(moved.substr(14))->to_string());
  EXPECT_EQ(platform::le::load32(m.merged()->data() + 8), m.merged()->size());
}

TEST(GltfCombine, BinaryChangedOnBothSidesIsRebuiltAligned) {
  const std::string two = R"("bufferViews":[{"name":"P","buffer":0,"byteOffset":0,"byteLength":3},{"name":"Q","buffer":0,"byteOffset":4,"byteLength":2}])";
  // The length is given because the data holds a zero byte, at which a plain C string would end.
  const Bytes base = glb(R"({"buffers":[{"byteLength":6}],)" + two + "}", std::string("abc\0de", 6));
  const Bytes ours = glb(R"({"buffers":[{"byteLength":6}],"bufferViews":[{"name":"P","buffer":0,"byteOffset":0,"byteLength":3},{"name":"Q","buffer":0,"byteOffset":4,"byteLength":2}]})",
                         std::string("xyz\0de", 6));
  const Bytes theirs = glb(R"({"buffers":[{"byteLength":7}],"bufferViews":[{"name":"P","buffer":0,"byteOffset":0,"byteLength":3},{"name":"Q","buffer":0,"byteOffset":4,"byteLength":3}]})",
                           std::string("abc\0xyw", 7));
  graph::SceneMerge m = merged(base, ours, theirs);
  ASSERT_TRUE(m.merged());
  auto doc = parse(*m.merged());
  // P comes from ours and Q from theirs. P's three bytes are followed by a zero so that Q starts
  // at 4, and the last zero fills the chunk up to a multiple of four.
  EXPECT_EQ(*doc->glb->bin, (Bytes{'x', 'y', 'z', 0, 'x', 'y', 'w', 0}));
  EXPECT_EQ(doc->json.get("bufferViews")->to_string(),
            R"([{"name":"P","buffer":0,"byteOffset":0,"byteLength":3},{"name":"Q","buffer":0,"byteOffset":4,"byteLength":3}])");
  // 4 + 3 = 7: the gap before Q counts, but the padding at the end of the chunk does not.
  EXPECT_EQ(doc->json.get("buffers")->to_string(), R"([{"byteLength":7}])");
  // Offset 12 holds the length of the JSON chunk, which must be a multiple of four for the binary
  // chunk to start aligned.
  EXPECT_EQ(platform::le::load32(m.merged()->data() + 12) % 4, 0u);
}

TEST(GltfEmit, MembersFromProperties) {
  graph::SceneGraph g;
  graph::Entity e(EntityId("node:N"), "node", "N", std::nullopt);
  // Escapes in property names are undone exactly once: "a%2Eb" becomes "a.b", while "c%252E"
  // becomes "c%2E" and not "c.".
  e.props.set("a%2Eb", PropValue::of_int(1));
  e.props.set("c%252E", PropValue::of_int(2));
  e.props.set("x", PropValue::of_int(3));
  // "x" has a value of its own and a member "y" below it. One JSON member cannot be both, so this
  // becomes a clash, with null written in its place.
  e.props.set("x.y", PropValue::of_int(4));
  e.props.set("v", PropValue::of_f64(3.0));
  // A number kept as text is written just as it stands, "1.0", while the double 3.0 above comes
  // out as 3.
  e.props.set("w", PropValue::named("number", {PropValue::text("1.0")}));
  Combine c(g);
  auto object = c.emit_map(e, Fields::from_props(e.props), {}, {}, "");
  ASSERT_TRUE(object);
  EXPECT_EQ(Json::object(*object).to_string(), R"({"a.b":1,"c%2E":2,"v":3,"w":1.0,"x":null})");
  ASSERT_EQ(c.clashes().size(), 1u);
  EXPECT_EQ(graph::text_of(c.clashes()[0]), ": both changed x.");
  // Each of these is refused instead of being rounded or turned into something else. JSON has no
  // infinity, and the text "x" is no number.
  for (const PropValue& refused : {PropValue::of_f32(1), PropValue::bytes({1}), PropValue::ref(EntityId("glTF")),
                                   PropValue::named("number", {PropValue::text("x")}),
                                   PropValue::of_f64(std::numeric_limits<double>::infinity())}) {
    EXPECT_EQ(c.json_from(refused).error().to_string(),
              "Tarnel cannot read this yet: a combined scene that a glTF file cannot hold as it is.");
  }
}

TEST(GltfCombine, ChildrenComputedBesideAnEmptyChildrenProperty) {
  // Ours puts C under P while theirs leaves the empty list and adds "x". The list worked out from
  // the tree must replace the empty one, so that "children" appears once and holds C.
  EXPECT_EQ(merged_text(R"({"nodes":[{"name":"P","children":[]},{"name":"C"}]})",
                        R"({"nodes":[{"name":"P","children":[1]},{"name":"C"}]})",
                        R"({"nodes":[{"name":"P","children":[],"x":1},{"name":"C"}]})"),
            R"({"nodes":[{"name":"P","children":[1],"x":1},{"name":"C"}]})");
}

}  // namespace
}  // namespace tarnel::scene::gltf
