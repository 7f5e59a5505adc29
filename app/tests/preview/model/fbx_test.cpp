/*
 * Builds FBX files in memory, as text and as binary records, and checks the vertices, triangles
 * and up axis that the reader makes of them. TextFbx assembles a text file from parts a test can
 * swap, while the binary tests describe a tree of Node values that binary_file encodes for a given
 * version. Both forms go through the same fbx entry point, and some tests look at the parsed nodes
 * directly. The last test compares whole files with the triangles assimp reads from them.
 */
#include "app/preview/model/fbx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/preview/model/fbx_record.h"
#include "app/preview/model/read.h"
#include "dewrap/deflate.h"
#include "oracle.h"
#include "support/test_data.h"

namespace tarnel::app::preview::model {
namespace {

// The span points into the text's own memory, so the text has to outlive it. A temporary passed
// straight into a reader call lasts until that statement ends, which is enough there.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// ---- The text form ----

// A text file with one geometry used by the given Models, each a line of
// Properties70 entries, and connections written out by the caller.
struct TextFbx {
  std::string vertices = "Vertices: *12 {\n a: 0,0,0,1,0,0,1,1,0,0,1,0\n}";
  // A negative entry closes a polygon and stands for its bitwise complement, so -4 is corner 3 and
  // this list is the single quad 0, 1, 2, 3.
  std::string polygons = "PolygonVertexIndex: *4 {\n a: 0,1,2,-4\n}";
  std::vector<std::pair<long, std::string>> models;  // id, Properties70 lines
  // Each link names the child's id first and the parent's second. The geometry always has id 100,
  // and id 0 is the root of the scene.
  std::string connections;
  std::string settings;

  std::string text() const {
    std::string out = "; FBX 7.4.0 project file\nFBXHeaderExtension:  {\n FBXVersion: 7400\n}\n";
    // The whole section is left out when no settings are given, so the default file also covers
    // reading without GlobalSettings.
    if (!settings.empty()) out += "GlobalSettings:  {\n Version: 1000\n Properties70:  {\n" + settings + "\n }\n}\n";
    out += "Objects:  {\n Geometry: 100, \"Geometry::\", \"Mesh\" {\n  " + vertices + "\n  " + polygons + "\n }\n";
    for (const auto& [id, props] : models) {
      out += " Model: " + std::to_string(id) + ", \"Model::m\", \"Mesh\" {\n  Version: 232\n  Properties70:  {\n" +
             props + "\n  }\n }\n";
    }
    return out + "}\nConnections:  {\n" + connections + "}\n";
  }
};

std::optional<Model> read_text(const std::string& text) { return fbx(as_bytes(text)); }

TEST(FbxText, PolygonsAreFannedAndCornersOutsideLeftOut) {
  struct Case {
    const char* what;
    std::string polygons;
    std::vector<Triangle> expected;
  };
  // Polygons are fanned from their first corner, so 0, 1, 2, 3 gives 0, 1, 2 and 0, 2, 3. Only the
  // bad corner is dropped, not its polygon: -9 means corner 8, which does not exist, yet it still
  // closes the polygon and leaves 0, 1, 2. The trailing 1, 2, 3 is never closed and gives nothing.
  const std::vector<Case> cases = {
      {"a quad", "PolygonVertexIndex: *4 {\n a: 0,1,2,-4\n}", {{0, 1, 2}, {0, 2, 3}}},
      {"a corner past the vertices", "PolygonVertexIndex: *5 {\n a: 0,1,7,2,-4\n}", {{0, 1, 2}, {0, 2, 3}}},
      {"a closing corner past the vertices", "PolygonVertexIndex: *4 {\n a: 0,1,2,-9\n}", {{0, 1, 2}}},
      {"a last polygon without its end", "PolygonVertexIndex: *6 {\n a: 0,1,-3,1,2,3\n}", {{0, 1, 2}}},
      {"two triangles", "PolygonVertexIndex: *6 {\n a: 0,1,-3,0,2,-4\n}", {{0, 1, 2}, {0, 2, 3}}},
  };
  for (const auto& c : cases) {
    TextFbx file;
    file.polygons = c.polygons;
    const auto model = read_text(file.text());
    ASSERT_TRUE(model) << c.what;
    EXPECT_EQ(model->triangles, c.expected) << c.what;
    // Leaving out a corner or polygon must not remove vertices, or the remaining indices would
    // point at the wrong ones.
    EXPECT_EQ(model->vertices.size(), 4u) << c.what;
  }
}

TEST(FbxText, NumberListsReadAlikeInEveryLayout) {
  // The count and braces are optional, a list may run over several lines, and a comment or a
  // carriage return may sit between numbers. Signed zeros compare equal to 0, so the last layout
  // still matches.
  const std::vector<std::string> layouts = {
      "Vertices: *12 {\n a: 0,0,0,1,0,0,1,1,0,0,1,0\n}",
      "Vertices: 0,0,0,1,0,0,1,1,0,0,1,0",
      "Vertices: 0,0,0,\n  1,0,0, ; a comment\n\t1,1,0,\r\n 0,1,0",
      "Vertices: *12 { a: 0.0,0e0,+0,1,-0,0,1.0,1E0,0,0,1,0 }",
  };
  std::optional<std::vector<Vertex>> first;
  for (const auto& vertices : layouts) {
    TextFbx file;
    file.vertices = vertices;
    const auto model = read_text(file.text());
    ASSERT_TRUE(model) << vertices;
    EXPECT_EQ(model->triangles.size(), 2u) << vertices;
    if (!first) first = model->vertices;
    EXPECT_EQ(model->vertices, *first) << vertices;
  }
  // Matching each other is not enough, since all layouts could be misread alike; this pins the
  // third vertex to its real value.
  EXPECT_EQ((*first)[2], (Vertex{1, 1, 0}));
}

TEST(FbxText, ABomChangesNothing) {
  const std::string text = TextFbx{}.text();
  const auto plain = read_text(text);
  // The three bytes of a UTF-8 byte order mark must be skipped, or they would become part of the
  // first token.
  const auto marked = read_text("\xEF\xBB\xBF" + text);
  ASSERT_TRUE(plain && marked);
  EXPECT_EQ(plain->vertices, marked->vertices);
  EXPECT_EQ(plain->triangles, marked->triangles);
}

const std::string kMoved = "   P: \"Lcl Translation\", \"Lcl Translation\", \"\", \"A\", 10, 20, 30";

TEST(FbxText, GeometryIsPlacedByEveryModelUsingIt) {
  TextFbx file;
  file.models = {{1, kMoved}, {2, "   P: \"Lcl Scaling\", \"Lcl Scaling\", \"\", \"A\", 2, 2, 2"}};
  // One geometry is linked to two Models, and each link yields its own copy of the four vertices.
  file.connections = " C: \"OO\", 100, 1\n C: \"OO\", 100, 2\n C: \"OO\", 1, 0\n C: \"OO\", 2, 0\n";
  const auto model = read_text(file.text());
  ASSERT_TRUE(model);
  ASSERT_EQ(model->vertices.size(), 8u);
  // Corner (1, 1, 0) moved by (10, 20, 30). The second Model's copy starts at vertex 4, so the
  // same corner is vertex 6 there, doubled to (2, 2, 0), and its first triangle 0, 1, 2 becomes 4,
  // 5, 6.
  EXPECT_EQ(model->vertices[2], (Vertex{11, 21, 30}));
  EXPECT_EQ(model->vertices[6], (Vertex{2, 2, 0}));
  EXPECT_EQ(model->triangles.size(), 4u);
  EXPECT_EQ(model->triangles[2], (Triangle{4, 5, 6}));
}

TEST(FbxText, PlacementsOfParentsApplyAfterTheirChildren) {
  struct Case {
    const char* what;
    std::string child_props;
    std::string parent_props;
    std::string extra_connections;
    Vertex corner;  // where (1, 0, 0) lands
  };
  // In the first case the child moves (1, 0, 0) to (11, 20, 30), and the parent's quarter turn
  // about Z then takes it to (-20, 11, 30). The loop case uses a scale of 1, so the result is the
  // same however often it is applied. The turning cases use angles whose order shows: X then Y
  // gives (0, 0, -1), while Y then X would give (0, 1, 0). Likewise, turning about X after the
  // pre-rotation would end at (0, 0, 1) instead of (0, 1, 0).
  const std::vector<Case> cases = {
      {"a parent's turn about Z moves the child's offset",
       kMoved, "   P: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\", 0, 0, 90", "", {-20, 11, 30}},
      {"a parent loop applies its placements a bounded number of times and still draws",
       "   P: \"Lcl Scaling\", \"Lcl Scaling\", \"\", \"A\", 1, 1, 1", "", " C: \"OO\", 2, 1\n", {1, 0, 0}},
      {"Lcl Scaling with two numbers falls back to 1",
       "   P: \"Lcl Scaling\", \"Lcl Scaling\", \"\", \"A\", 5, 5", "", "", {1, 0, 0}},
      {"geometric placement stays with its Model",
       "   P: \"GeometricTranslation\", \"Vector3D\", \"Vector\", \"\", 0, 0, 7", kMoved, "", {11, 20, 37}},
      {"angles turn about X first, then Y, then Z",
       "   P: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\", 90, 90, 0", "", "", {0, 0, -1}},
      {"the rotation turns first, then the pre-rotation",
       "   P: \"PreRotation\", \"Vector3D\", \"Vector\", \"\", 0, 0, 90\n"
       "   P: \"Lcl Rotation\", \"Lcl Rotation\", \"\", \"A\", 90, 0, 0", "", "", {0, 1, 0}},
  };
  for (const auto& c : cases) {
    TextFbx file;
    file.models = {{1, c.child_props}, {2, c.parent_props}};
    file.connections = " C: \"OO\", 100, 1\n C: \"OO\", 1, 2\n" + c.extra_connections;
    const auto model = read_text(file.text());
    ASSERT_TRUE(model) << c.what;
    ASSERT_EQ(model->vertices.size(), 4u) << c.what;
    // The tolerance is needed because the sine and cosine of a right angle are not exact in
    // floating point.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(model->vertices[1][k], c.corner[k], 1e-5) << c.what << " " << k;
  }
}

TEST(FbxText, TheUpAxisComesFromTheGlobalSettings) {
  struct Case {
    std::string settings;
    bool z_up;
  };
  // Axes count from 0, so 2 is Z and 1 is Y. The value may be whole or decimal, a missing value
  // means not Z-up, and the name must match in full, so UpAxisSign with 2 changes nothing.
  const std::vector<Case> cases = {
      {"  P: \"UpAxis\", \"int\", \"Integer\", \"\",2", true},
      {"  P: \"UpAxis\", \"double\", \"Number\", \"\",2.0", true},
      {"  P: \"UpAxis\", \"int\", \"Integer\", \"\",1", false},
      {"  P: \"UpAxis\", \"int\", \"Integer\", \"\"", false},
      {"  P: \"UpAxisSign\", \"int\", \"Integer\", \"\",2", false},
      {"", false},
  };
  for (const auto& c : cases) {
    TextFbx file;
    file.settings = c.settings;
    const auto model = read_text(file.text());
    ASSERT_TRUE(model) << c.settings;
    EXPECT_EQ(model->z_up, c.z_up) << c.settings;
  }
}

TEST(FbxText, UnwantedNodesKeepSixteenValues) {
  std::string text = "Many: ";
  // Writes 0 to 19, so the last value kept is 15. The cap bounds the memory spent on nodes the
  // model does not need.
  for (int i = 0; i < 20; ++i) text += std::to_string(i) + (i < 19 ? ", " : "\n");
  text += "Words: Y, T, \"quoted text\", 1.5, *3 { a: 1,2,3 }\n";
  const auto nodes = fbx_reader::read_text(as_bytes(text));
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0].values.size(), 16u);
  EXPECT_EQ(*nodes[0].values[15].int_value(), 15);
  const auto& words = nodes[1].values;
  // The braced array counts as one value, so the list has five entries, and the reader gets past
  // its numbers without storing them. Bare words such as Y take a place as Other, which keeps the
  // positions of later values right.
  ASSERT_EQ(words.size(), 5u);
  EXPECT_TRUE(std::holds_alternative<fbx_reader::Other>(words[0].held));
  EXPECT_EQ(*words[2].text(), "quoted text");
  EXPECT_EQ(words[3].number(), 1.5);
  EXPECT_TRUE(std::holds_alternative<fbx_reader::Other>(words[4].held));  // arrays of other nodes are skipped
}

TEST(FbxText, ADamagedNodeEndsTheTreeThere) {
  const std::vector<std::string> broken = {
      "Objects:  {\n Geometry: 1 {\n  Vertices: *3 { a: 1,x,3 }\n",           // not a number
      "Objects:  {\n Geometry: 1 {\n  Vertices: *3 { 1,2,3 }\n }\n}\n",       // no "a:"
      "Objects:  {\n Geometry: 1, \"open {\n }\n}\n",                          // text never closed
      "Objects:  {\n Geometry: 1 {\n",                                         // file ends inside
  };
  for (const auto& text : broken) EXPECT_FALSE(read_text(text)) << text;
  // Nodes read before the damage are kept.
  const auto nodes = fbx_reader::read_text(as_bytes("A: 1\nB: 2\n: 3\nC: 4\n"));
  // C is well formed but comes after the damage: reading stops at the bad node and does not try to
  // pick up again behind it.
  EXPECT_EQ(nodes.size(), 2u);
}

TEST(FbxText, NestingPastTheLimitFails) {
  auto nested = [](int depth) {
    std::string text;
    // The loops include depth itself, so nested(32) opens 33 nodes and still reads as one root,
    // while nested(33) opens 34 and returns nothing, not even the outer nodes.
    for (int i = 0; i <= depth; ++i) text += "N: {\n";
    for (int i = 0; i <= depth; ++i) text += "}\n";
    return text;
  };
  EXPECT_EQ(fbx_reader::read_text(as_bytes(nested(32))).size(), 1u);
  EXPECT_TRUE(fbx_reader::read_text(as_bytes(nested(33))).empty());
}

// ---- The binary form ----

// One node of a binary file: its properties as type byte and payload.
struct Node {
  // Properties are stored already encoded, so a test can put in bytes that no valid file would
  // hold.
  std::string name;
  std::vector<std::vector<std::uint8_t>> props;
  std::vector<Node> children;
};

template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  // Copies the value in the host's byte order, which is the little-endian order FBX uses when the
  // host is little-endian too.
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof raw);
  out.insert(out.end(), raw, raw + sizeof raw);
}

template <typename T>
std::vector<std::uint8_t> scalar(char type, T value) {
  std::vector<std::uint8_t> p = {std::uint8_t(type)};
  put(p, value);
  return p;
}

std::vector<std::uint8_t> text_prop(const std::string& text) {
  std::vector<std::uint8_t> p = {'S'};
  // Text is stored as a 32-bit length and then its characters, without a terminating zero.
  put(p, std::uint32_t(text.size()));
  p.insert(p.end(), text.begin(), text.end());
  return p;
}

template <typename T>
std::vector<std::uint8_t> array_prop(char type, const std::vector<T>& values, bool compressed,
                                     std::optional<std::uint32_t> count = std::nullopt) {
  std::vector<std::uint8_t> raw;
  for (T v : values) put(raw, v);
  if (compressed) {
    // Compression has to come before the header is written, because the header holds the stored
    // size and not the inflated one.
    raw = [&] {
      const auto z = dewrap::deflate::compress_zlib_with_dict(raw, std::nullopt, 6);
      return std::vector<std::uint8_t>(z.begin(), z.end());
    }();
  }
  std::vector<std::uint8_t> p = {std::uint8_t(type)};
  // The header is the element count, the encoding flag and the payload's size in bytes: 24 plain
  // doubles give 24, 0, 192. A caller may override the count to make the header disagree with the
  // data.
  put(p, count.value_or(std::uint32_t(values.size())));
  put(p, std::uint32_t(compressed ? 1 : 0));
  put(p, std::uint32_t(raw.size()));
  p.insert(p.end(), raw.begin(), raw.end());
  return p;
}

void write_node(std::vector<std::uint8_t>& out, const Node& node, bool wide) {
  // Every offset and length field of a record is eight bytes in the wide form and four in the
  // narrow one.
  auto offset = [&](std::uint64_t v) { wide ? put(out, v) : put(out, std::uint32_t(v)); };
  const std::size_t start = out.size();
  std::size_t props_length = 0;
  for (const auto& p : node.props) props_length += p.size();
  // A placeholder: the record's end is known only after its properties and children are written,
  // and is filled in at the bottom. Ends are counted from the start of the file, so all nodes must
  // be written into the one buffer that already holds the file header.
  offset(0);
  offset(node.props.size());
  offset(props_length);
  out.push_back(std::uint8_t(node.name.size()));
  out.insert(out.end(), node.name.begin(), node.name.end());
  for (const auto& p : node.props) out.insert(out.end(), p.begin(), p.end());
  if (!node.children.empty()) {
    for (const auto& c : node.children) write_node(out, c, wide);
    // An all-zero record closes a list of children: three offsets and the name's length byte, so 3
    // x 8 + 1 = 25 bytes or 3 x 4 + 1 = 13. Nodes without children do not get one.
    out.insert(out.end(), wide ? 25 : 13, 0);
  }
  const std::uint64_t end = out.size();
  if (wide) {
    std::memcpy(&out[start], &end, 8);
  } else {
    const auto narrow = std::uint32_t(end);
    std::memcpy(&out[start], &narrow, 4);
  }
}

std::vector<std::uint8_t> binary_file(const std::vector<Node>& nodes, std::uint32_t version) {
  // The length is given because the magic contains zero bytes; without it the string would stop at
  // the first one, after 20 characters.
  const std::string magic("Kaydara FBX Binary  \0\x1a\0", 23);
  std::vector<std::uint8_t> out(magic.begin(), magic.end());
  put(out, version);
  // The record layout follows from the version number alone, so the same nodes can be written both
  // ways.
  const bool wide = version >= 7500;
  for (const auto& n : nodes) write_node(out, n, wide);
  // The top-level list is closed by the same kind of zero record as a list of children.
  out.insert(out.end(), wide ? 25 : 13, 0);
  return out;
}

// A property entry has four texts before its values, and the numbers must come after them to be
// found as the first, second and third value.
Node property(const std::string& name, double x, double y, double z) {
  return {"P", {text_prop(name), text_prop(name), text_prop(""), text_prop("A"), scalar('D', x), scalar('D', y),
                scalar('D', z)}, {}};
}

// A cube of eight corners and six quads under one Model moved by (1, 2, 3).
std::vector<Node> cube_nodes(bool compressed, std::vector<std::uint8_t> vertices = {}) {
  const std::vector<double> corners = {-1, -1, -1, 1, -1, -1, 1, 1, -1, -1, 1, -1,
                                       -1, -1, 1,  1, -1, 1,  1, 1, 1,  -1, 1, 1};
  // Six quads, each closed by a complemented corner: 0, 3, 2, -2 is the face 0, 3, 2, 1.
  const std::vector<std::int32_t> quads = {0, 3, 2, -2, 4, 5, 6, -8, 0, 1, 5, -5, 1, 2, 6, -6, 2, 3, 7, -7, 3, 0, 4, -8};
  // A caller can replace the vertex property with a damaged one while the rest of the file stays
  // valid. An empty argument selects the good corners.
  if (vertices.empty()) vertices = array_prop('d', corners, compressed);
  Node geometry{"Geometry", {scalar('L', std::int64_t(10)), text_prop("Geometry::"), text_prop("Mesh")},
                {{"Vertices", {vertices}, {}}, {"PolygonVertexIndex", {array_prop('i', quads, compressed)}, {}},
                 {"Normals", {array_prop('d', std::vector<double>(72, 0.5), compressed)}, {}}}};
  Node model{"Model", {scalar('L', std::int64_t(20)), text_prop("Model::cube"), text_prop("Mesh")},
             {{"Version", {scalar('I', std::int32_t(232))}, {}},
              {"Properties70", {}, {property("Lcl Translation", 1, 2, 3)}}}};
  // Links geometry 10 to Model 20, and the next one links that Model to the root, 0. Without the
  // first link the Model's move would not reach the cube.
  Node link_geometry{"C", {text_prop("OO"), scalar('L', std::int64_t(10)), scalar('L', std::int64_t(20))}, {}};
  Node link_model{"C", {text_prop("OO"), scalar('L', std::int64_t(20)), scalar('L', std::int64_t(0))}, {}};
  Node header{"FBXHeaderExtension", {}, {{"FBXVersion", {scalar('I', std::int32_t(7400))}, {}}}};
  Node settings{"GlobalSettings", {}, {{"Version", {scalar('I', std::int32_t(1000))}, {}},
                                        {"Properties70", {}, {{"P", {text_prop("UpAxis"), text_prop("int"),
                                                                     text_prop("Integer"), text_prop(""),
                                                                     scalar('I', std::int32_t(1))}, {}}}}}};
  return {header, settings, {"Objects", {}, {geometry, model}}, {"Connections", {}, {link_geometry, link_model}}};
}

TEST(FbxBinary, EveryVersionAndArrayEncodingGivesTheSameCube) {
  std::optional<Model> first;
  for (std::uint32_t version : {7400u, 7500u}) {
    for (bool compressed : {false, true}) {
      const auto model = fbx(binary_file(cube_nodes(compressed), version));
      ASSERT_TRUE(model) << version << " " << compressed;
      // Six quads fanned into two triangles each.
      EXPECT_EQ(model->triangles.size(), 12u);
      EXPECT_FALSE(model->z_up);
      if (!first) first = model;
      EXPECT_EQ(model->vertices, first->vertices);
      EXPECT_EQ(model->triangles, first->triangles);
    }
  }
  // Corner 6 is (1, 1, 1), moved by (1, 2, 3). This ties the shared result to a known position, as
  // the loop only shows that the four files agree.
  EXPECT_EQ(first->vertices[6], (Vertex{2, 3, 4}));
}

TEST(FbxBinary, BrokenFilesGiveNoModel) {
  // The valid file that the cut cases are taken from. The magic has 23 bytes and the version four,
  // so a cut at 26 ends inside the version number.
  auto cube = binary_file(cube_nodes(false), 7400);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {
      {"the magic alone", std::vector<std::uint8_t>(cube.begin(), cube.begin() + 26)},
      {"cut inside a node", std::vector<std::uint8_t>(cube.begin(), cube.begin() + cube.size() / 2)},
      {"damaged zlib", binary_file(cube_nodes(true, [] {
         auto p = array_prop('d', std::vector<double>(24, 1.0), true);
         // Zlib data ends with a four-byte checksum, and this flips one byte of it. The numbers
         // themselves still inflate, so only the check can reveal the damage.
         p[p.size() - 3] ^= 0xFF;
         return p;
       }()), 7400)},
      {"more numbers inflated than the count", binary_file(cube_nodes(true, array_prop('d', std::vector<double>(25, 1.0), true, 24)), 7400)},
      {"fewer bytes than the count", binary_file(cube_nodes(false, array_prop('d', std::vector<double>(23, 1.0), false, 24)), 7400)},
      {"a count past the number budget", binary_file(cube_nodes(false, array_prop('d', std::vector<double>{}, false, 48'000'001)), 7400)},
      {"an unknown property type", binary_file(cube_nodes(false, {'Q', 0, 0, 0, 0}), 7400)},
      {"64-bit offsets read as 32-bit", [&] {
         auto wide = binary_file(cube_nodes(false), 7500);
         const std::uint32_t old = 7400;
         // The version sits right after the 23 bytes of magic. Overwriting it leaves records with
         // eight-byte offsets behind a version that promises four-byte ones.
         std::memcpy(&wide[23], &old, 4);
         return wide;
       }()},
  };
  for (const auto& c : cases) EXPECT_FALSE(fbx(c.bytes)) << c.what;
}

TEST(FbxBinary, ShortFilesAreTextUnlessTheyCarryTheWholeMagic) {
  // 20 bytes or fewer are always text; these give no Objects.
  const std::string magic("Kaydara FBX Binary  \0", 21);
  // Cut to 20 characters, the magic loses its zero byte and is read as text.
  EXPECT_FALSE(fbx(as_bytes(magic.substr(0, 20))));
  // There is no header and no Connections section, and the numbers sit in the Model itself. The
  // list 0, 1, -3 closes with corner 2 and makes one triangle.
  const std::string text = "Objects: {\nModel: 1 {\nVertices: 0,0,0,1,0,0,0,1,0\nPolygonVertexIndex: 0,1,-3\n}\n}\n";
  const auto own = fbx(as_bytes(text));
  ASSERT_TRUE(own);  // a Model holding its own vertices is drawn with its identity
  EXPECT_EQ(own->triangles.size(), 1u);
}

void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // The stream is a temporary, so the file is flushed and closed when this statement ends and can
  // be read at once.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Binary files made here and text files that assimp writes from the shared
// glTF samples, against assimp's own reading of the same files.
TEST(FbxFiles, TrianglesMatchAssimp) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/gltf");
  if (!oracle::have_assimp()) GTEST_SKIP() << "assimp is not installed";
  auto temp = temp::TempDir::create("tarnel-fbx-");
  ASSERT_TRUE(temp);
  std::vector<std::filesystem::path> files;
  for (const char* sample : {"functions/TwoCubes.glb", "functions/ShapeCollection.glb", "core/Box_glTF-Binary/Box.glb",
                             "functions/many-cubes.gltf"}) {
    const auto out = temp->path() / (std::filesystem::path(sample).stem().string() + ".fbx");
    // The format name fbxa asks assimp for the text form, and the quotes keep a path with spaces
    // as one argument. Its output is discarded, so only the exit status tells whether the export
    // worked.
    const std::string command = "assimp export '" + (dir / sample).string() + "' '" + out.string() + "' -ffbxa >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << sample;
    files.push_back(out);
  }
  for (std::uint32_t version : {7400u, 7500u}) {
    const auto out = temp->path() / ("cube" + std::to_string(version) + ".fbx");
    // The older version is written with plain arrays and the newer one with compressed arrays, so
    // two files cover both layouts and both encodings.
    write_file(out, binary_file(cube_nodes(version == 7500), version));
    files.push_back(out);
  }
  for (const auto& file : files) {
    const auto bytes = testing::read_file_bytes(file);
    // Goes through read with the extension rather than calling fbx directly, so choosing the
    // reader is covered as well.
    const auto model = read("fbx", bytes, nullptr, false);
    ASSERT_TRUE(model) << file;
    const auto expected = oracle::assimp_triangles(file);
    ASSERT_TRUE(expected) << file;
    // Compares corner sets instead of index lists, because two readers may number the same
    // vertices differently.
    EXPECT_EQ(oracle::corner_sets(*model), *expected) << file;
  }
}

}  // namespace
}  // namespace tarnel::app::preview::model
