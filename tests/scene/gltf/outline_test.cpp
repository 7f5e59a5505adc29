/*
 * Checks how a parsed glTF document becomes an Outline: a graph of entities with stable ids, their
 * props, and the facts kept beside the graph. Most tests pass a small JSON text through parse()
 * and outline() and then look entities up by id; the others call the helpers for numbers, member
 * names, anchors and chunk records directly. What they protect together is that an entity is known
 * by its name or content rather than by its place in a list, and that the graph keeps what is
 * needed to tell different inputs apart.
 */
#include "scene/gltf/outline.h"

#include <gtest/gtest.h>

#include "platform/bytes.h"
#include "scene/gltf/ids.h"
#include "scene/gltf/members.h"

namespace tarnel::scene::gltf {
namespace {

using graph::EntityId;
using graph::PropValue;

SceneResult<Outline> outline_of(std::string_view json) {
  auto doc = parse(Bytes(json.begin(), json.end()));
  if (!doc) return std::unexpected(doc.error());
  return outline(*doc);
}

// For JSON that must be accepted. A refusal is recorded as a failure and an empty Outline
// returned, so the caller needs no check of its own. The error is read only when the expectation
// fails, as gtest skips the message otherwise.
Outline good(std::string_view json) {
  auto o = outline_of(json);
  EXPECT_TRUE(o) << o.error();
  return o ? std::move(*o) : Outline{};
}

// Gives "" both for an entity without a parent and for an id the graph does not have.
std::string parent_of(const Outline& o, std::string_view id) {
  const graph::Entity* e = o.graph.get(EntityId(id));
  return e && e->parent ? e->parent->str() : "";
}

TEST(GltfMembers, NumbersKeepTheirText) {
  EXPECT_EQ(number_value("7"), PropValue::of_int(7));
  EXPECT_EQ(number_value("-7"), PropValue::of_int(-7));
  EXPECT_EQ(number_value("0.5"), PropValue::of_f64(0.5));
  EXPECT_EQ(number_value("-0"), PropValue::of_f64(-0.0));
  // A number becomes an int or a double only if that would print as the same text. 2.0 would come
  // back as 2 and 0.50 as 0.5, and 2^64 does not fit a 64-bit integer, so these are kept as text.
  for (const char* kept : {"2.0", "1e3", "0.50", "18446744073709551616"}) {
    EXPECT_EQ(number_value(kept), PropValue::named("number", {PropValue::text(kept)})) << kept;
  }
  EXPECT_EQ(shortest_decimal(1e-7), "0.0000001");
  EXPECT_EQ(shortest_decimal(1.0), "1");
  EXPECT_EQ(shortest_decimal(-0.0), "-0");
  EXPECT_EQ(shortest_decimal(0.0), "0");
  EXPECT_EQ(shortest_decimal(123.25), "123.25");
  EXPECT_EQ(shortest_decimal(-1.5e-3), "-0.0015");
  EXPECT_EQ(shortest_decimal(1e300), "1" + std::string(300, '0'));
  // A dot joins the names of nested members, so a dot within a name has to be escaped, and the
  // percent sign with it for the escape to be reversible.
  EXPECT_EQ(escape_member_name("a.%"), "a%2E%25");
  EXPECT_EQ(unescape_member_name("a%2E%25"), "a.%");
  for (const char* index : {"0", "12"}) EXPECT_TRUE(canonical_index(Json::number(index))) << index;
  for (const char* not_index : {"+1", "01", "1.0", "1e1", "-0"}) {
    EXPECT_FALSE(canonical_index(Json::number(not_index))) << not_index;
  }
}

TEST(GltfMembers, FlattensNestedObjectsAndFindsReferences) {
  // The member "a.b" and the member b inside a would both be called a.b; escaping keeps them apart
  // as a%2Eb and a.b. Empty objects and lists stay as values of their own, because flattening them
  // would leave no trace. A list is not flattened either: extras.k is one prop.
  Outline o = good(R"({"asset":{"version":"2.0"},"meshes":[{"name":"M"}],
    "nodes":[{"name":"N","mesh":0,"a.b":1,"a":{"b":2},"e":{},"l":[],"extras":{"k":[1]}}]})");
  const auto& props = o.graph.get(EntityId("node:N"))->props;
  EXPECT_EQ(*props.find("mesh"), PropValue::ref(EntityId("mesh:M")));
  EXPECT_EQ(*props.find("a%2Eb"), PropValue::of_int(1));
  EXPECT_EQ(*props.find("a.b"), PropValue::of_int(2));
  EXPECT_EQ(*props.find("e"), PropValue::map({}));
  EXPECT_EQ(*props.find("l"), PropValue::list({}));
  EXPECT_EQ(*props.find("extras.k"), PropValue::list({PropValue::of_int(1)}));
  EXPECT_EQ(*o.graph.get(EntityId(kDocumentId))->props.find("asset.version"), PropValue::text("2.0"));
}

TEST(GltfMembers, WrongPlacesAreRefusedWithTheirText) {
  struct Case {
    const char* json;
    const char* text;
  };
  // A list that is absent counts as having 0 entries. The text quotes the value as JSON, so the
  // string "1" keeps its quotes, and 1.0 is refused although it equals a valid place.
  const Case cases[] = {
      {R"({"nodes":[{"mesh":5}],"meshes":[{},{}]})", "5 is not the place of one of the 2 meshes"},
      {R"({"nodes":[{"mesh":0}]})", "0 is not the place of one of the 0 meshes"},
      {R"({"nodes":[{"mesh":1.0}],"meshes":[{},{}]})", "1.0 is not the place of one of the 2 meshes"},
      {R"({"nodes":[{"mesh":"1"}],"meshes":[{},{}]})", "\"1\" is not the place of one of the 2 meshes"},
      {R"({"nodes":[{"children":[-1]}]})", "-1 is not the place of one of the 1 nodes"},
      {R"({"nodes":{}})", "nodes is not a list"},
      {R"({"nodes":[1]})", "an entry of nodes is not an object"},
      {R"({"nodes":[{"children":{}}]})", "the children of node 0 are not a list"},
      {R"({"nodes":[{"children":[1,1]},{}]})", "node 1 is listed as a child twice"},
      {R"({"nodes":[{}],"scenes":[{"nodes":0}]})", "the nodes of scene 0 are not a list"},
  };
  for (const Case& c : cases) {
    auto o = outline_of(c.json);
    ASSERT_FALSE(o) << c.json;
    EXPECT_EQ(o.error(), SceneError::unreadable(c.text)) << c.json;
  }
  // Place 0 exists and is listed just once, so none of the refusals above applies. The node being
  // its own parent is reported as an error of kind Graph instead.
  auto self = outline_of(R"({"nodes":[{"children":[0]}]})");
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().kind(), SceneError::Kind::Graph);
}

TEST(GltfOutline, WhereNodesHang) {
  // A scene holds its nodes in the graph only if no other scene lists any of them. S alone lists
  // A, so A hangs from S and the list is dropped from the props. D is shared, so T keeps its whole
  // list as a prop, and C goes under "nodes" along with D.
  Outline o = good(R"({"nodes":[{"name":"A","children":[1]},{"name":"B"},{"name":"C"},{"name":"D"}],
    "scenes":[{"name":"S","nodes":[0]},{"name":"T","nodes":[2,3]},{"name":"U","nodes":[3]}]})");
  EXPECT_EQ(parent_of(o, "node:A"), "scene:S");
  EXPECT_EQ(parent_of(o, "node:B"), "node:A");
  EXPECT_EQ(parent_of(o, "node:C"), "nodes");  // T lists D, which U lists too
  EXPECT_EQ(parent_of(o, "node:D"), "nodes");
  EXPECT_FALSE(o.graph.get(EntityId("scene:S"))->props.find("nodes"));
  EXPECT_TRUE(o.graph.get(EntityId("scene:T"))->props.find("nodes"));
  EXPECT_FALSE(o.graph.get(EntityId("node:A"))->props.find("children"));

  // An empty list and an absent one must stay different, so the empty one still gets its entity.
  Outline empty = good(R"({"nodes":[]})");
  EXPECT_TRUE(empty.graph.contains(EntityId("nodes")));
  EXPECT_FALSE(good("{}").graph.contains(EntityId("nodes")));
}

TEST(GltfOutline, ExtensionsAndOwnLists) {
  // ZZ_y is found on a node although extensionsUsed does not name it. The KHR names here are not
  // reported as foreign, and the three lights give the first count of own_lists.
  Outline o = good(R"({"extensionsUsed":["KHR_materials_","ACME_x","KHR_materials_sheen"],
    "extensions":{"KHR_lights_punctual":{"lights":[{},{},{}]}},"nodes":[{"extensions":{"ZZ_y":{}}}]})");
  EXPECT_EQ(o.foreign_extensions, (std::vector<std::string>{"ACME_x", "ZZ_y"}));
  EXPECT_EQ(o.own_lists, (std::array<std::size_t, 3>{3, 0, 0}));
}

TEST(GltfIds, NamesHashesAndLookAlikes) {
  // A name used once makes the id, and an empty name counts as a name. The two Wheels cannot both
  // be node:Wheel, so they get ids with a hash, as do the unnamed nodes 3 and 4.
  Outline wheels = good(R"({"meshes":[{"name":"M"}],"nodes":[{"name":"Wheel"},{"name":"Wheel"},{"name":"Body"},
    {"mesh":0},{"mesh":0},{"name":""}]})");
  const auto& ids = *wheels.ids[kNodes];
  EXPECT_EQ(ids[2], EntityId("node:Body"));
  EXPECT_EQ(ids[5], EntityId("node:"));
  EXPECT_TRUE(ids[0].text().starts_with("node~") && ids[0].text().ends_with("~0"));
  EXPECT_NE(ids[0], ids[1]);
  const std::string_view h3 = ids[3].text(), h4 = ids[4].text();
  // Nodes 3 and 4 are alike in everything, so their ids agree up to the last character, the
  // counter that tells them apart.
  EXPECT_EQ(h3.substr(0, h3.size() - 1), h4.substr(0, h4.size() - 1));
  EXPECT_TRUE(h4.ends_with("~1"));
  // The name shown is a shortened id: the first 13 characters, which are "node~" and eight more,
  // followed by the counter.
  EXPECT_EQ(wheels.graph.get(ids[3])->name, std::string(h3.substr(0, 13)) + "~0");
  EXPECT_EQ(wheels.graph.get(ids[5])->name, "node");

  // Renaming the mesh changes the anchor, so the ids, of the nodes showing it.
  Outline renamed = good(R"({"meshes":[{"name":"Q"}],"nodes":[{"mesh":0}]})");
  Outline plain = good(R"({"meshes":[{"name":"M"}],"nodes":[{"mesh":0}]})");
  EXPECT_NE((*renamed.ids[kNodes])[0], (*plain.ids[kNodes])[0]);

  // The bytes of the anchor: an unnamed buffer without uri is one 0xFF byte.
  EXPECT_EQ(anchor(nullptr, {}, kBuffers, {}), platform::Bytes{0xFF});
  // An empty name puts eight zero bytes before the 0xFF, so it never gives the same anchor as no
  // name.
  const std::string empty;
  EXPECT_EQ(anchor(&empty, {}, kBuffers, {}), (platform::Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0xFF}));
}

TEST(GltfOutline, BinaryViewsAreNamedByTheirBytes) {
  // Parses the JSON as text and then attaches the binary chunk by hand, which spares the test from
  // building a .glb.
  auto glb = [](std::string json, std::string bin) {
    Document doc = *parse(Bytes(json.begin(), json.end()));
    doc.glb = GlbParts{Bytes(bin.begin(), bin.end()), {}, false};
    return doc;
  };
  const std::string views = R"("bufferViews":[{"buffer":0,"byteOffset":0,"byteLength":4},{"buffer":0,"byteOffset":4,"byteLength":4}])";
  auto a = outline(glb(R"({"buffers":[{"byteLength":8}],)" + views + "}", "abcdwxyz"));
  // The halves of the chunk are swapped and the offsets with them, so view 0 is still abcd and
  // view 1 still wxyz. The graphs must be equal, which holds only if views are recorded by their
  // bytes and not by their offsets.
  const std::string moved = R"("bufferViews":[{"buffer":0,"byteOffset":4,"byteLength":4},{"buffer":0,"byteOffset":0,"byteLength":4}])";
  auto b = outline(glb(R"({"buffers":[{"byteLength":8}],)" + moved + "}", "wxyzabcd"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->graph, b->graph);
  EXPECT_TRUE(a->views[0]);
  const auto* record = a->graph.get((*a->ids[kBufferViews])[0])->props.find(kBytesProp);
  ASSERT_TRUE(record);
  EXPECT_EQ(chunk_ref_of(record)->second, 4u);
  EXPECT_FALSE(a->graph.get((*a->ids[kBuffers])[0])->props.find("byteLength"));

  // A uri member, even a null one, means that the buffer is not the binary chunk, so its views
  // have no bytes to record.
  auto uri = outline(glb(R"({"buffers":[{"byteLength":8,"uri":null}],)" + views + "}", "abcdwxyz"));
  EXPECT_FALSE(uri->views[0]);
  // The view would end at 6 + 4 = 10, past the 8 bytes of the buffer.
  auto outside = outline(glb(R"({"buffers":[{"byteLength":8}],"bufferViews":[{"buffer":0,"byteOffset":6,"byteLength":4}]})", "abcdwxyz"));
  EXPECT_EQ(outside.error(), SceneError::unreadable("bufferView 0 is not inside its buffer"));
  auto longer = outline(glb(R"({"buffers":[{"byteLength":9}]})", "abcdwxyz"));
  EXPECT_EQ(longer.error(), SceneError::unreadable("the first buffer is longer than the binary chunk"));
}

TEST(GltfChunkRef, OnlyWellFormedRecords) {
  const PropValue id = PropValue::bytes(platform::Bytes(32, 7));
  const PropValue fine = PropValue::named("chunk", {id, PropValue::of_int(3)});
  EXPECT_TRUE(chunk_ref_of(&fine));
  // Each record breaks one rule: the id has 32 bytes, the length is not negative, there are
  // exactly two values, and the name is chunk.
  const PropValue bad[] = {
      PropValue::named("chunk", {PropValue::bytes(platform::Bytes(31, 7)), PropValue::of_int(3)}),
      PropValue::named("chunk", {id, PropValue::of_int(-1)}),
      PropValue::named("chunk", {id, PropValue::of_int(3), PropValue::empty()}),
      PropValue::named("other", {id, PropValue::of_int(3)}),
  };
  for (const PropValue& v : bad) EXPECT_FALSE(chunk_ref_of(&v));
  // Null is accepted and gives no reference, so the result of props.find can be passed on
  // unchecked.
  EXPECT_FALSE(chunk_ref_of(nullptr));
}

}  // namespace
}  // namespace tarnel::scene::gltf
