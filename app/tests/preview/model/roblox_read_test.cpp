/*
 * Makes Roblox files in memory, as binary chunks or as XML text, and reads them back to check
 * parts, shapes, spots and refusals. For the binary form, put_floats and put_referents encode
 * values and pass them to put_spread, chunk puts a header before a payload, and place joins the
 * chunks into one file. These encoders must stay the inverse of what Chunk decodes, which is also
 * checked on bytes written by hand. The XML tests wrap their items with read_xml, and the
 * RobloxFiles tests read saved files from the shared data.
 */
#include "app/preview/model/roblox_read.h"
#include "app/preview/model/read.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "app/preview/model/roblox_chunk.h"
#include "app/preview/model/roblox_part.h"
#include "dewrap/lz4.h"
#include "dewrap/zstd.h"
#include "support/test_data.h"

namespace tarnel::app::preview::model::roblox {
namespace {

Chunk chunk_of(std::vector<std::uint8_t> bytes) { return Chunk(platform::Bytes(bytes.begin(), bytes.end())); }

TEST(RobloxChunk, InterleavedValuesZigzagsAndFloats) {
  std::vector<std::uint32_t> spread;
  // The bytes lie in planes, highest first: value 0 takes bytes 0, 2, 4, 6 and value 1 takes bytes
  // 1, 3, 5, 7, which gives 1 and 2.
  ASSERT_TRUE(chunk_of({0, 0, 0, 0, 0, 0, 1, 2}).spread(2, spread));
  EXPECT_EQ(spread, (std::vector<std::uint32_t>{1, 2}));
  std::vector<std::int32_t> referents;
  // The same raw values 1 and 2 undo the zigzag to -1 and +1. Each is a step from the referent
  // before it, starting at 0, so the result is -1 and then 0.
  ASSERT_TRUE(chunk_of({0, 0, 0, 0, 0, 0, 1, 2}).referents(2, referents));
  EXPECT_EQ(referents, (std::vector<std::int32_t>{-1, 0}));
  std::vector<float> floats;
  // The raw values are 0x7F000000 and 0x7F000001. The sign is kept in the lowest bit, so turning
  // each right by one bit gives 0x3F800000 and 0xBF800000, which are 1 and -1.
  ASSERT_TRUE(chunk_of({0x7F, 0x7F, 0, 0, 0, 0, 0, 1}).floats(2, floats));
  EXPECT_EQ(floats, (std::vector<float>{1.0f, -1.0f}));
  EXPECT_FALSE(chunk_of({0, 0, 0, 0, 0, 0, 1}).spread(2, spread));
  // Four bytes times 2^62 wraps to 0 in 64 bits, so comparing count * 4 with the bytes left would
  // let this claim pass.
  EXPECT_FALSE(chunk_of({1, 2, 3, 4}).spread(std::size_t{1} << 62, spread));  // no allocation for the claim
}

TEST(RobloxChunk, Lz4BlocksDecodeToExactlyTheirLength) {
  const std::vector<std::uint8_t> text(300, 'a');
  const auto block = dewrap::lz4::compress_block_with_dict(text, {});
  const auto out = lz4_block(block, text.size());
  ASSERT_TRUE(out);
  EXPECT_EQ(std::vector<std::uint8_t>(out->begin(), out->end()), text);
  // The stated length is a check and not just a bound: one byte less or more than the block yields
  // is refused.
  EXPECT_FALSE(lz4_block(block, text.size() - 1));
  EXPECT_FALSE(lz4_block(block, text.size() + 1));
  // A literal "a", then a match of 4 at offset 1 and nothing after it.
  const std::vector<std::uint8_t> ends_on_match = {0x10, 'a', 0x01, 0x00};
  // The length of 5 is just what one literal and a match of 4 yield, so the refusal is for ending
  // on a match.
  EXPECT_FALSE(lz4_block(ends_on_match, 5));
  // The token 0x10 means one literal and the shortest match, 4. Offset 1 repeats the "a" four
  // times, and the last token brings only its literal "b".
  const std::vector<std::uint8_t> with_tail = {0x10, 'a', 0x01, 0x00, 0x10, 'b'};
  const auto tail = lz4_block(with_tail, 6);
  ASSERT_TRUE(tail);
  EXPECT_EQ(std::string(tail->begin(), tail->end()), "aaaaab");
  // Offset 2 points before the start of the output, where only one byte has been written.
  const std::vector<std::uint8_t> reaching_back = {0x10, 'a', 0x02, 0x00, 0x10, 'b'};
  EXPECT_FALSE(lz4_block(reaching_back, 6));
}

// ---- Files made here ----

template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
  // The bytes go out in the host's order, unlike put_spread, which shifts them out highest first
  // on any host.
  std::uint8_t raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof raw);
  out.insert(out.end(), raw, raw + sizeof raw);
}

void put_string(std::vector<std::uint8_t>& out, const std::string& s) {
  put(out, std::uint32_t(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}

void put_spread(std::vector<std::uint8_t>& out, const std::vector<std::uint32_t>& values) {
  const std::size_t n = values.size();
  // One plane per byte position: the top bytes of all values, then the next ones. For {1, 2} that
  // is six zeros, 1, 2.
  for (int b = 3; b >= 0; --b) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::uint8_t(values[i] >> (8 * b)));
  }
}

void put_floats(std::vector<std::uint8_t>& out, const std::vector<float>& values) {
  std::vector<std::uint32_t> raw;
  // Turning left by one bit moves the sign to the lowest bit: 1.0f, 0x3F800000, becomes
  // 0x7F000000.
  for (float f : values) raw.push_back(std::rotl(std::bit_cast<std::uint32_t>(f), 1));
  put_spread(out, raw);
}

void put_referents(std::vector<std::uint8_t>& out, const std::vector<std::int32_t>& referents) {
  std::vector<std::uint32_t> raw;
  // Steps are counted from 0 in each list, so every call starts afresh. The referents 5, 6, 7
  // become steps 5, 1, 1 and raw values 10, 2, 2.
  std::int32_t last = 0;
  for (std::int32_t r : referents) {
    const std::int32_t d = r - last;
    last = r;
    // Zigzag puts the sign in the lowest bit: d >> 31 is all ones for a negative step, so -1
    // becomes 1, while 1 becomes 2.
    raw.push_back((std::uint32_t(d) << 1) ^ std::uint32_t(d >> 31));
  }
  put_spread(out, raw);
}

// One part of a made file, by default a 2 x 2 x 2 block at the origin with no parent (-1).
// Designated initializers must follow the order of these fields, so moving one breaks the tests
// that name them.
struct Instance {
  float x = 0, y = 0, z = 0;
  float sx = 2, sy = 2, sz = 2;
  std::uint8_t rotation_id = 2;  // the identity
  std::optional<std::uint32_t> shape = std::nullopt;
  float transparency = 0;
  std::int32_t referent = 0, parent = -1;
};

enum class Packing { Stored, Lz4, Zstd };

std::vector<std::uint8_t> chunk(const char* name, const std::vector<std::uint8_t>& payload, Packing packing) {
  // Takes exactly four bytes, so the name END counts its zero as the fourth.
  std::vector<std::uint8_t> out(name, name + 4);
  if (packing == Packing::Stored) {
    // A packed length of 0 marks a payload stored as it is. The second length is the payload's
    // size in either case.
    put(out, std::uint32_t(0));
    put(out, std::uint32_t(payload.size()));
    put(out, std::uint32_t(0));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
  // Both packings get the same kind of header with no field to tell them apart, so a reader has to
  // go by the packed bytes.
  const auto packed = packing == Packing::Lz4 ? dewrap::lz4::compress_block_with_dict(payload, {})
                                              : dewrap::zstd::compress_with_options(payload, {});
  put(out, std::uint32_t(packed.size()));
  put(out, std::uint32_t(payload.size()));
  put(out, std::uint32_t(0));
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

std::vector<std::uint8_t> place(const std::string& class_name, const std::vector<Instance>& parts,
                                Packing packing = Packing::Lz4, bool with_end = true) {
  // The signature fills 14 bytes and the rest of the 32-byte header stays zero, so the files read
  // here show that the reader does not need anything from those 18 bytes.
  std::vector<std::uint8_t> file = {'<', 'r', 'o', 'b', 'l', 'o', 'x', '!', 0x89, 0xFF, 0x0D, 0x0A, 0x1A, 0x0A};
  file.resize(32, 0);
  const auto n = parts.size();
  auto add = [&](const char* name, const std::vector<std::uint8_t>& payload) {
    const auto c = chunk(name, payload, packing);
    file.insert(file.end(), c.begin(), c.end());
  };
  // The class gets id 0, and the properties below refer to it by that id. The order of the
  // referents here fixes which part each later value belongs to.
  std::vector<std::uint8_t> inst;
  put(inst, std::uint32_t(0));
  put_string(inst, class_name);
  inst.push_back(0);
  put(inst, std::uint32_t(n));
  std::vector<std::int32_t> referents, parents;
  for (const auto& p : parts) referents.push_back(p.referent), parents.push_back(p.parent);
  put_referents(inst, referents);
  add("INST", inst);

  // Begins a property with the class id, its name and its type byte. The caller then appends one
  // value for each part, in the order of parts.
  auto prop = [&](const std::string& name, std::uint8_t type) {
    std::vector<std::uint8_t> p;
    put(p, std::uint32_t(0));
    put_string(p, name);
    p.push_back(type);
    return p;
  };
  auto size = prop("Size", 0x0E);
  std::vector<float> xs, ys, zs;
  for (const auto& p : parts) xs.push_back(p.sx), ys.push_back(p.sy), zs.push_back(p.sz);
  // Vectors go by axis and not by part: all X values, then all Y, then all Z, each as a spread
  // list of its own.
  put_floats(size, xs), put_floats(size, ys), put_floats(size, zs);
  add("PROP", size);
  auto frame = prop("CFrame", 0x10);
  // The rotation ids of all parts come before any position. No matrix is written after them, so an
  // id has to stand for a whole rotation by itself.
  for (const auto& p : parts) frame.push_back(p.rotation_id);
  xs.clear(), ys.clear(), zs.clear();
  for (const auto& p : parts) xs.push_back(p.x), ys.push_back(p.y), zs.push_back(p.z);
  put_floats(frame, xs), put_floats(frame, ys), put_floats(frame, zs);
  add("PROP", frame);
  // The property is left out when no part has a shape. When one does, the others need a value too,
  // as the list has no gaps, and they get 1, which draws as a block.
  if (std::any_of(parts.begin(), parts.end(), [](const Instance& p) { return p.shape.has_value(); })) {
    auto shape = prop("shape", 0x12);
    std::vector<std::uint32_t> shapes;
    for (const auto& p : parts) shapes.push_back(p.shape.value_or(1));
    put_spread(shape, shapes);
    add("PROP", shape);
  }
  auto see_through = prop("Transparency", 0x04);
  std::vector<float> ts;
  for (const auto& p : parts) ts.push_back(p.transparency);
  put_floats(see_through, ts);
  add("PROP", see_through);
  std::vector<std::uint8_t> prnt = {0};
  put(prnt, std::uint32_t(n));
  // Children first, then their parents at the same places. The two lists are encoded apart, each
  // with its steps starting from 0.
  put_referents(prnt, referents);
  put_referents(prnt, parents);
  add("PRNT", prnt);
  if (with_end) add("END\0", {'<', '/', 'r', 'o', 'b', 'l', 'o', 'x', '>'});
  return file;
}

TEST(RobloxBinary, EveryPackingReadsTheSameParts) {
  const std::vector<Instance> parts = {{.x = 10, .referent = 0}, {.x = -4, .shape = 2, .referent = 1}};
  for (Packing packing : {Packing::Stored, Packing::Lz4, Packing::Zstd}) {
    const auto model = read(place("Part", parts, packing), false);
    ASSERT_TRUE(model) << int(packing);
    // An empty part_count is unequal to 2u, so this also checks that it was set.
    EXPECT_EQ(model->part_count, 2u);
    // The first part is a block with 12 triangles, and the second a cylinder with 76.
    EXPECT_EQ(model->triangles.size(), 12u + 76u);
    // Corner 0 of a block of size 2 at x = 10 is at 10 - 1 = 9.
    EXPECT_EQ(model->vertices[0], (Vertex{9, -1, -1}));
    EXPECT_EQ(model->colours.size(), model->triangles.size());
    EXPECT_TRUE(model->spot_of.empty());
  }
  EXPECT_TRUE(read(place("Part", parts, Packing::Lz4, false), false));  // no END chunk
}

TEST(RobloxBinary, SpotsFollowTheInstanceTree) {
  // Two parts under a third (a model, drawn too, as its class is Part).
  const std::vector<Instance> parts = {{.referent = 5, .parent = -1}, {.referent = 6, .parent = 5},
                                       {.referent = 7, .parent = 5}};
  const auto model = read(place("Part", parts), true);
  ASSERT_TRUE(model);
  const auto top = marks::Spot::child(std::nullopt, 0, "Part");
  // A child's number is its place among its siblings, so the two parts under the top one differ by
  // 0 and 1 though their class is the same.
  EXPECT_EQ(model->spots, (std::vector<marks::Spot>{top, marks::Spot::child(top, 0, "Part"),
                                                    marks::Spot::child(top, 1, "Part")}));
  EXPECT_EQ(model->spot_of.size(), model->triangles.size());

  // A child whose parent is itself is reached twice: the marks go, the
  // picture stays.
  const std::vector<Instance> looped = {{.referent = 5, .parent = -1}, {.referent = 6, .parent = 6}};
  const auto kept = read(place("Part", looped), true);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->spots.size(), 1u);
}

TEST(RobloxBinary, WhatIsNotDrawn) {
  // The braces {{}} make a list of one default part, not an empty list. A file in which no part is
  // drawn gives no model at all, not an empty one.
  EXPECT_FALSE(read(place("Terrain", {{}}), false));
  EXPECT_FALSE(read(place("Part", {{.transparency = 0.99f}}), false));
  EXPECT_TRUE(read(place("Part", {{.transparency = 0.98f}}), false));
  // The class wins over shape 1 here, giving the 8 triangles of a wedge, and the unknown shape 7
  // below falls back to a block.
  EXPECT_EQ(read(place("WedgePart", {{.shape = 1}}), false)->triangles.size(), 8u);
  EXPECT_EQ(read(place("Part", {{.shape = 7}}), false)->triangles.size(), 12u);
}

TEST(RobloxBinary, BrokenFilesGiveNoModel) {
  const std::vector<std::uint8_t> signature = {'<', 'r', 'o', 'b', 'l', 'o', 'x', '!', 0x89, 0xFF, 0x0D, 0x0A, 0x1A, 0x0A};
  EXPECT_FALSE(read(signature, false));
  // Cut inside the END chunk's header: the walk just ends. Cut inside the
  // PRNT chunk before it: a chunk runs past the end.
  auto cut = place("Part", {{}});
  cut.resize(cut.size() - 20);
  EXPECT_TRUE(read(cut, false));
  cut.resize(cut.size() - 20);
  EXPECT_FALSE(read(cut, false));
  // An unknown rotation id refuses the whole file, where an unknown shape would still be drawn.
  // The id 2 below shows that the rest of such a file reads.
  for (std::uint8_t id : {std::uint8_t(1), std::uint8_t(37), std::uint8_t(8)}) {
    EXPECT_FALSE(read(place("Part", {{.rotation_id = id}}), false)) << int(id);
  }
  EXPECT_TRUE(read(place("Part", {{.rotation_id = 2}}), false));
  // The same class id twice.
  auto twice = place("Part", {{}});
  const auto again = place("Part", {{}});
  twice.insert(twice.end() - 25, again.begin() + 32, again.end() - 25);
  EXPECT_FALSE(read(twice, false));
}

TEST(RobloxFiles, RealPlacesAndModelsDraw) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/roblox");
  const auto one = testing::read_file_bytes(dir / "models/default-inserted-part/binary.rbxm");
  // The outer read picks the reader by extension. It has to be qualified, as a plain read in this
  // namespace means the Roblox one, which takes only the bytes and the spot flag.
  const auto part = model::read("rbxm", one, nullptr, true);
  ASSERT_TRUE(part);
  EXPECT_EQ(part->part_count, 1u);
  EXPECT_EQ(part->triangles.size(), 12u);
  EXPECT_EQ(part->spots.size(), 1u);
  for (const char* name : {"places/baseplate-413/binary.rbxl", "places/baseplate-454/binary.rbxl",
                           "places/baseplate-566/binary.rbxl"}) {
    const auto bytes = testing::read_file_bytes(dir / name);
    const auto model = read(bytes, true);
    ASSERT_TRUE(model) << name;
    EXPECT_GE(*model->part_count, 1u) << name;
    EXPECT_EQ(model->spot_of.size(), model->triangles.size()) << name;
  }
}

}  // namespace
}  // namespace tarnel::app::preview::model::roblox

namespace tarnel::app::preview::model::roblox {
namespace {

// The span only points into the text, so the text must outlive its use.
std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// One Item of class `class_name` whose Properties hold `properties`.
std::string xml_item(const std::string& class_name, const std::string& properties, const std::string& inside = "") {
  // What is passed as `inside` follows the Properties within the same Item, so items given there
  // become its children.
  return "<Item class=\"" + class_name + "\"><Properties>" + properties + "</Properties>" + inside + "</Item>";
}

// Position (1, 2, 3) with an identity rotation, so a block of size 2 has its corner 0 at (0, 1,
// 2).
const std::string kFrame =
    "<CoordinateFrame name=\"CFrame\"><X>1</X><Y>2</Y><Z>3</Z><R00>1</R00><R01>0</R01><R02>0</R02>"
    "<R10>0</R10><R11>1</R11><R12>0</R12><R20>0</R20><R21>0</R21><R22>1</R22></CoordinateFrame>";
const std::string kSize = "<Vector3 name=\"size\"><X>2</X><Y>2</Y><Z>2</Z></Vector3>";

std::optional<Model> read_xml(const std::string& items, bool with_spots = false) {
  // The joined string is a temporary that lives until the end of this statement, which is long
  // enough for read to finish with the span into it.
  return read(text_bytes("<roblox version=\"4\">" + items + "</roblox>"), with_spots);
}

TEST(RobloxXml, PropertiesDecideWhatIsDrawn) {
  struct Case {
    const char* what;
    std::string items;
    std::size_t triangles;  // 0: no model
  };
  // The triangle count tells which solid was chosen: 12 for a block, 76 for a cylinder, 8 for a
  // wedge. A part needs both a size and a frame to be drawn. Broken values are not all treated
  // alike: a size without Z wipes out the earlier one, while a transparency that is no number
  // counts as 0.
  const std::vector<Case> cases = {
      {"a block", xml_item("Part", kFrame + kSize), 12},
      {"no Properties", "<Item class=\"Part\"></Item>", 0},
      {"a size without Z", xml_item("Part", kFrame + "<Vector3 name=\"Size\"><X>2</X><Y>2</Y></Vector3>"), 0},
      {"a later size without Z clears an earlier one",
       xml_item("Part", kFrame + kSize + "<Vector3 name=\"size\"><X>2</X></Vector3>"), 0},
      {"a frame missing a field changes nothing",
       xml_item("Part", kSize + "<CoordinateFrame name=\"CFrame\"><X>1</X></CoordinateFrame>"), 0},
      {"a shape token of 2", xml_item("Part", kFrame + kSize + "<token name=\"shape\">2</token>"), 76},
      {"a shape token of +2", xml_item("Part", kFrame + kSize + "<token name=\"Shape\"> +2 </token>"), 76},
      {"a shape token of -1 clears it",
       xml_item("Part", kFrame + kSize + "<token name=\"shape\">2</token><token name=\"shape\">-1</token>"), 12},
      {"a shape token of x is a block", xml_item("Part", kFrame + kSize + "<token name=\"shape\">x</token>"), 12},
      {"see-through parts are left out", xml_item("Part", kFrame + kSize + "<float name=\"Transparency\">0.99</float>"), 0},
      {"a transparency that is no number is 0",
       xml_item("Part", kFrame + kSize + "<float name=\"Transparency\">much</float>"), 12},
      {"terrain is not drawn", xml_item("Terrain", kFrame + kSize), 0},
      {"a wedge by class", xml_item("WedgePart", kFrame + kSize + "<token name=\"shape\">1</token>"), 8},
  };
  for (const auto& c : cases) {
    const auto model = read_xml(c.items);
    EXPECT_EQ(model ? model->triangles.size() : 0, c.triangles) << c.what;
  }
}

TEST(RobloxXml, ColoursTakeTheLow24Bits) {
  // 0xFFA3A2A5: a top byte of 255 over 163, 162, 165.
  const auto model = read_xml(xml_item("Part", kFrame + kSize + "<Color3uint8 name=\"Color3uint8\">4288914085</Color3uint8>"));
  ASSERT_TRUE(model);
  EXPECT_EQ(model->colours[0], (Colour{163, 162, 165}));
  // 16711680 is 0xFF0000, a colour with nothing in the top byte. The property's name is accepted
  // with a small first letter too.
  const auto red = read_xml(xml_item("Part", kFrame + kSize + "<Color3uint8 name=\"color3uint8\">16711680</Color3uint8>"));
  ASSERT_TRUE(red);
  EXPECT_EQ(red->colours[0], (Colour{255, 0, 0}));
}

TEST(RobloxXml, NestedItemsComeInDocumentOrderWithTheirPlaces) {
  // This part has the same frame as the one around it. Its corner 0 lands at (1 - 2, 2 - 2, 3 - 2)
  // = (-1, 0, 1), so frames are places in the world and are not added to the parent's.
  const std::string inner = xml_item("Part", kFrame + "<Vector3 name=\"size\"><X>4</X><Y>4</Y><Z>4</Z></Vector3>");
  const auto model = read_xml(xml_item("Model", "", xml_item("Part", kFrame + kSize, inner)) + xml_item("Part", kFrame + kSize), true);
  ASSERT_TRUE(model);
  EXPECT_EQ(model->part_count, 3u);
  EXPECT_EQ(model->vertices[0], (Vertex{0, 1, 2}));   // the outer part, size 2, first
  EXPECT_EQ(model->vertices[8], (Vertex{-1, 0, 1}));  // then the part inside it, size 4
  const auto top = marks::Spot::child(std::nullopt, 0, "Model");
  const auto outer = marks::Spot::child(top, 0, "Part");
  // The Model item is not drawn and gets no entry in spots, but it still counts as a step in the
  // paths and as a sibling: the last part is number 1 at the top because the Model is number 0.
  EXPECT_EQ(model->spots, (std::vector<marks::Spot>{outer, marks::Spot::child(outer, 0, "Part"),
                                                    marks::Spot::child(std::nullopt, 1, "Part")}));
}

TEST(RobloxXml, RefusedDocuments) {
  const std::string good = "<roblox>" + xml_item("Part", kFrame + kSize) + "</roblox>";
  EXPECT_TRUE(read(text_bytes(good), false));
  // A document type is refused even though nothing here uses the entity it declares.
  EXPECT_FALSE(read(text_bytes("<!DOCTYPE roblox [<!ENTITY a \"b\">]>" + good), false));
  EXPECT_FALSE(read(text_bytes("<place>" + xml_item("Part", kFrame + kSize) + "</place>"), false));
  // The cut leaves "</robl", so the part is complete and only the root is never closed.
  EXPECT_FALSE(read(text_bytes(good.substr(0, good.size() - 3)), false));
  // The byte 0xFF never occurs in UTF-8, and here it even follows the closed root.
  EXPECT_FALSE(read(text_bytes(good + "\xFF"), false));
}

// The two forms of the same saved place draw the same parts in the same
// places, with the same spots. (The inserted-part model's two forms were
// saved with the part in different places, so it is not among them.)
TEST(RobloxFiles, BothFormsOfAFileDrawAlike) {
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/roblox");
  for (const auto& [binary_name, xml_name] :
       {std::pair{"places/baseplate-413/binary.rbxl", "places/baseplate-413/xml.rbxlx"},
        std::pair{"places/baseplate-454/binary.rbxl", "places/baseplate-454/xml.rbxlx"},
        std::pair{"places/baseplate-566/binary.rbxl", "places/baseplate-566/xml.rbxlx"}}) {
    const auto b = model::read("rbxl", testing::read_file_bytes(dir / binary_name), nullptr, true);
    const auto x = model::read("rbxlx", testing::read_file_bytes(dir / xml_name), nullptr, true);
    // Must come before the comparisons, which reach into both results.
    ASSERT_TRUE(b && x) << binary_name;
    EXPECT_EQ(b->part_count, x->part_count) << binary_name;
    // The positions must be equal with no tolerance and in the same order, so both readers have to
    // arrive at the same floats and list the parts alike.
    EXPECT_EQ(b->vertices, x->vertices) << binary_name;
    EXPECT_EQ(b->colours, x->colours) << binary_name;
    EXPECT_EQ(b->spots, x->spots) << binary_name;
  }
}

}  // namespace
}  // namespace tarnel::app::preview::model::roblox
