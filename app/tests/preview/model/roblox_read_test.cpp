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
  ASSERT_TRUE(chunk_of({0, 0, 0, 0, 0, 0, 1, 2}).spread(2, spread));
  EXPECT_EQ(spread, (std::vector<std::uint32_t>{1, 2}));
  std::vector<std::int32_t> referents;
  ASSERT_TRUE(chunk_of({0, 0, 0, 0, 0, 0, 1, 2}).referents(2, referents));
  EXPECT_EQ(referents, (std::vector<std::int32_t>{-1, 0}));
  std::vector<float> floats;
  ASSERT_TRUE(chunk_of({0x7F, 0x7F, 0, 0, 0, 0, 0, 1}).floats(2, floats));
  EXPECT_EQ(floats, (std::vector<float>{1.0f, -1.0f}));
  EXPECT_FALSE(chunk_of({0, 0, 0, 0, 0, 0, 1}).spread(2, spread));
  EXPECT_FALSE(chunk_of({1, 2, 3, 4}).spread(std::size_t{1} << 62, spread));  // no allocation for the claim
}

TEST(RobloxChunk, Lz4BlocksDecodeToExactlyTheirLength) {
  const std::vector<std::uint8_t> text(300, 'a');
  const auto block = dewrap::lz4::compress_block_with_dict(text, {});
  const auto out = lz4_block(block, text.size());
  ASSERT_TRUE(out);
  EXPECT_EQ(std::vector<std::uint8_t>(out->begin(), out->end()), text);
  EXPECT_FALSE(lz4_block(block, text.size() - 1));
  EXPECT_FALSE(lz4_block(block, text.size() + 1));
  // A literal "a", then a match of 4 at offset 1 and nothing after it.
  const std::vector<std::uint8_t> ends_on_match = {0x10, 'a', 0x01, 0x00};
  EXPECT_FALSE(lz4_block(ends_on_match, 5));
  const std::vector<std::uint8_t> with_tail = {0x10, 'a', 0x01, 0x00, 0x10, 'b'};
  const auto tail = lz4_block(with_tail, 6);
  ASSERT_TRUE(tail);
  EXPECT_EQ(std::string(tail->begin(), tail->end()), "aaaaab");
  const std::vector<std::uint8_t> reaching_back = {0x10, 'a', 0x02, 0x00, 0x10, 'b'};
  EXPECT_FALSE(lz4_block(reaching_back, 6));
}

// ---- Files made here ----

template <typename T>
void put(std::vector<std::uint8_t>& out, T value) {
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
  for (int b = 3; b >= 0; --b) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(std::uint8_t(values[i] >> (8 * b)));
  }
}

void put_floats(std::vector<std::uint8_t>& out, const std::vector<float>& values) {
  std::vector<std::uint32_t> raw;
  for (float f : values) raw.push_back(std::rotl(std::bit_cast<std::uint32_t>(f), 1));
  put_spread(out, raw);
}

void put_referents(std::vector<std::uint8_t>& out, const std::vector<std::int32_t>& referents) {
  std::vector<std::uint32_t> raw;
  std::int32_t last = 0;
  for (std::int32_t r : referents) {
    const std::int32_t d = r - last;
    last = r;
    raw.push_back((std::uint32_t(d) << 1) ^ std::uint32_t(d >> 31));
  }
  put_spread(out, raw);
}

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
  std::vector<std::uint8_t> out(name, name + 4);
  if (packing == Packing::Stored) {
    put(out, std::uint32_t(0));
    put(out, std::uint32_t(payload.size()));
    put(out, std::uint32_t(0));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
  }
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
  std::vector<std::uint8_t> file = {'<', 'r', 'o', 'b', 'l', 'o', 'x', '!', 0x89, 0xFF, 0x0D, 0x0A, 0x1A, 0x0A};
  file.resize(32, 0);
  const auto n = parts.size();
  auto add = [&](const char* name, const std::vector<std::uint8_t>& payload) {
    const auto c = chunk(name, payload, packing);
    file.insert(file.end(), c.begin(), c.end());
  };
  std::vector<std::uint8_t> inst;
  put(inst, std::uint32_t(0));
  put_string(inst, class_name);
  inst.push_back(0);
  put(inst, std::uint32_t(n));
  std::vector<std::int32_t> referents, parents;
  for (const auto& p : parts) referents.push_back(p.referent), parents.push_back(p.parent);
  put_referents(inst, referents);
  add("INST", inst);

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
  put_floats(size, xs), put_floats(size, ys), put_floats(size, zs);
  add("PROP", size);
  auto frame = prop("CFrame", 0x10);
  for (const auto& p : parts) frame.push_back(p.rotation_id);
  xs.clear(), ys.clear(), zs.clear();
  for (const auto& p : parts) xs.push_back(p.x), ys.push_back(p.y), zs.push_back(p.z);
  put_floats(frame, xs), put_floats(frame, ys), put_floats(frame, zs);
  add("PROP", frame);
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
    EXPECT_EQ(model->part_count, 2u);
    EXPECT_EQ(model->triangles.size(), 12u + 76u);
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
  EXPECT_FALSE(read(place("Terrain", {{}}), false));
  EXPECT_FALSE(read(place("Part", {{.transparency = 0.99f}}), false));
  EXPECT_TRUE(read(place("Part", {{.transparency = 0.98f}}), false));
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
