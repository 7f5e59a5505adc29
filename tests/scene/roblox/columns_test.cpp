// Property columns against the golden bytes of the public notes on the
// binary form: each decodes to the values it stands for and those values
// encode back to the same bytes. Columns that do not decode exactly are
// answered with nothing, for the reader to keep as bytes.
#include "scene/roblox/columns.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "platform/byte_order.h"
#include "support/roblox_files.h"

namespace tarnel::scene::roblox::columns {
namespace {

using graph::EntityId;
using graph::PropValue;
using Values = std::vector<PropValue>;

// Spaces are skipped one at a time and anything else is taken two characters at a time, so the two
// digits of a byte must stand together: "7F 00" gives 0x7F and 0x00. Characters that are no hex
// digits make std::stoi throw, which fails the test.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

// With no entry to look a number up in, a Referent column comes back as named "Referent" values
// that hold the bare number, which is what the golden Referent case expects.
const std::unordered_map<std::int32_t, std::uint32_t> kNoReferents;
// The default table for read and write. A SharedString column has nothing to point at in it, so
// index 0 is already refused.
const std::vector<SharedEntry> kNoShared;

// The number of rows is not in the bytes, so the caller must give it as n. An empty optional means
// that the column was refused.
std::optional<Values> read(std::uint8_t type, const Bytes& bytes, std::size_t n,
                           const std::vector<SharedEntry>& shared = kNoShared) {
  // About a gigabyte, so that in these tests the bytes decide the answer and not the budget, which
  // has a test of its own.
  std::uint64_t budget = std::uint64_t{1} << 30;
  ReadContext context{kNoReferents, shared, budget};
  Reader r(bytes);
  return read_column(type, r, n, context);
}

// write_column takes pointers, so refs points into values, which must outlive the call. A failure
// is recorded here without ending the test; the caller then compares whatever is in out.
Bytes write(std::uint8_t type, const Values& values, const std::vector<SharedEntry>& shared = kNoShared) {
  std::vector<const PropValue*> refs;
  for (const PropValue& v : values) refs.push_back(&v);
  // Empty, so values passed through here cannot refer to entities by id; Referent values carry
  // their own number and need no entry.
  const std::unordered_map<EntityId, std::int32_t> numbers;
  Bytes out;
  auto r = write_column(out, type, refs, WriteContext{numbers, shared});
  EXPECT_TRUE(r) << r.error();
  return out;
}

PropValue f(float v) { return PropValue::of_f32(v); }
// For floats that are best given by their exact bits: 180/255 is 0x3F34B4B5, which the Color3
// column stores turned left by one bit as 7E 69 69 6A.
PropValue f_bits(std::uint32_t bits) { return PropValue::of_f32(std::bit_cast<float>(bits)); }
PropValue i(std::int64_t v) { return PropValue::of_int(v); }
PropValue n(std::string name, Values fields) { return PropValue::named(std::move(name), std::move(fields)); }

// Three floats of position, then the nine of the rotation row by row. The fields come back bare so
// that a test can wrap them as a CFrame or an OptionalCFrame, or add the thirteenth field.
Values cframe(std::vector<float> fields) {
  Values out;
  for (float x : fields) out.push_back(f(x));
  return out;
}

// The size of values is also the row count handed to read, so it must match the number of rows in
// bytes.
struct Golden {
  const char* what;
  std::uint8_t type;
  const char* bytes;
  Values values;
};

TEST(RobloxColumns, GoldenBytesOfThePublicNotes) {
  // Int32 and most float columns hold big-endian words with all first bytes together, then all
  // second bytes, and so on. Signed integers are zigzagged: 1, -1, 2 become 2, 1, 4, hence the
  // ending 02 01 04. Floats have their sign bit moved to the bottom: -1.5 is BFC00000 and is
  // stored as 7F800001. BrickColor numbers are not zigzagged: 1004 is 03 EC. Sequences,
  // NumberRange, PhysicalProperties and Vector3int16 are plain little-endian, row after row. UDim2
  // fields are both scales, then both offsets.
  const Golden cases[] = {
      {"Int32 1, -1, 2", 0x03, "00 00 00 00 00 00 00 00 00 02 01 04", {i(1), i(-1), i(2)}},
      {"Float32 1.0", 0x04, "7F 00 00 00", {f(1.0f)}},
      {"UDim {1, 2} and {3, 4}", 0x06, "7f 80 00 80 00 00 00 00 00 00 00 00 00 00 04 08",
       {n("UDim", {f(1), i(2)}), n("UDim", {f(3), i(4)})}},
      {"UDim2 {0.75, -30, -1.5, 60}", 0x07, "7e 80 00 00 7f 80 00 01 00 00 00 3b 00 00 00 78",
       {n("UDim2", {f(0.75f), f(-1.5f), i(-30), i(60)})}},
      {"Faces", 0x09, "01 18 26", {n("Faces", {i(1)}), n("Faces", {i(0x18)}), n("Faces", {i(0x26)})}},
      {"Axes", 0x0A, "01 03 05", {n("Axes", {i(1)}), n("Axes", {i(3)}), n("Axes", {i(5)})}},
      {"BrickColor 1004, 37, 1010", 0x0B, "00 00 00 00 00 00 03 00 03 EC 25 F2",
       {n("BrickColor", {i(1004)}), n("BrickColor", {i(37)}), n("BrickColor", {i(1010)})}},
      {"Color3 255, 180, 20", 0x0C, "7f 00 00 00 7e 69 69 6a 7b 41 41 42",
       {n("Color3", {f(1), f_bits(0x3F34B4B5), f_bits(0x3DA0A0A1)})}},
      {"Vector2", 0x0D, "85 86 93 91 33 19 35 9a 86 85 91 93 19 33 9a 35",
       {n("Vector2", {f(-100.8f), f(200.55f)}), n("Vector2", {f(200.55f), f(-100.8f)})}},
      {"Vector3 1, 2, 3 and -1, -2, -3", 0x0E, "7F 7F 00 00 00 00 00 01 80 80 00 00 00 00 00 01 80 80 80 80 00 00 00 01",
       {n("Vector3", {f(1), f(2), f(3)}), n("Vector3", {f(-1), f(-2), f(-3)})}},
      {"NumberSequence", 0x15,
       "03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 3f 00 00 80 3f 00 00 00 00 00 00 80 3f 00 00 80 3f "
       "00 00 00 3f 03 00 00 00 00 00 00 00 00 00 80 3f 00 00 00 00 00 00 00 3f 00 00 00 3f 00 00 00 3f 00 00 80 3f "
       "00 00 00 3f 00 00 00 00",
       {n("NumberSequence", {f(0), f(0), f(0), f(0.5f), f(1), f(0), f(1), f(1), f(0.5f)}),
        n("NumberSequence", {f(0), f(1), f(0), f(0.5f), f(0.5f), f(0.5f), f(1), f(0.5f), f(0)})}},
      {"NumberRange", 0x17, "00 00 00 00 00 00 00 3f 00 00 00 3f 00 00 80 3f",
       {n("NumberRange", {f(0), f(0.5f)}), n("NumberRange", {f(0.5f), f(1)})}},
      {"Rect", 0x18, "7f 00 00 00 00 00 01 00 82 7f 40 00 00 00 01 00 82 81 00 40 00 00 00 00 82 81 20 80 00 00 00 00",
       {n("Rect", {f(-1), f(-10), f(8), f(9)}), n("Rect", {f(0), f(1), f(5), f(6)})}},
      {"PhysicalProperties none, five and six floats", 0x19,
       "00 01 33 33 33 3f 9a 99 99 3e 00 00 00 3f 00 00 80 3f 00 00 80 3f "
       "03 00 00 80 3e 00 00 00 3f 00 00 00 3e 00 00 80 3f 00 00 80 3e 00 00 00 3f",
       {n("PhysicalProperties", {}), n("PhysicalProperties", {f(0.7f), f(0.3f), f(0.5f), f(1), f(1)}),
        n("PhysicalProperties", {f(0.25f), f(0.5f), f(0.125f), f(1), f(0.25f), f(0.5f)})}},
      {"Color3uint8", 0x1A, "00 3f ff 00 ff 7f", {n("Color3uint8", {i(0), i(255), i(255)}), n("Color3uint8", {i(63), i(0), i(127)})}},
      {"OptionalCFrame present and absent", 0x1E,
       "10 0a 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 7f 00 00 00 00 00 00 00 02 01 00",
       {n("OptionalCFrame", cframe({0, 0, 1, 0, -1, 0, 1, 0, 0, 0, 0, 1})), n("OptionalCFrame", {})}},
      {"Referents as differences 5, 1, -2", 0x13, "00 00 00 00 00 00 00 00 00 0a 02 03",
       {n("Referent", {i(5)}), n("Referent", {i(6)}), n("Referent", {i(4)})}},
      {"Vector3int16 -1, -2, -3", 0x14, "FF FF FE FF FD FF", {n("Vector3int16", {i(-1), i(-2), i(-3)})}},
  };
  for (const Golden& c : cases) {
    const Bytes bytes = hex(c.bytes);
    auto values = read(c.type, bytes, c.values.size());
    // The assertion guards the dereference below, so the first row that does not decode ends the
    // whole test.
    ASSERT_TRUE(values) << c.what;
    EXPECT_EQ(*values, c.values) << c.what;
    EXPECT_EQ(write(c.type, c.values), bytes) << c.what;
  }
}

TEST(RobloxColumns, CFramesWithTheirRotationIds) {
  // CFrame.new(1, 2, 3) and CFrame.new(4, 5, 6) * CFrame.Angles(7, 8, 9).
  const Bytes bytes = hex(
      "02 00 4B C0 07 3E 08 9C 75 3D 95 46 7D 3F 1D 25 90 BE 58 6C 74 BF 84 C5 C3 3D 1E 4A 73 3F 6F 19 95 BE 9F A6 E0 BD "
      "7F 81 00 00 00 00 00 00 80 7F 00 22 00 D4 00 B2 80 81 80 80 00 00 00 00");
  // The column holds the rotations of all rows first and the positions after them. Row one is the
  // single id byte 02; row two is 00 followed by nine little-endian floats. The positions then
  // follow as interleaved x, y and z.
  auto values = read(0x10, bytes, 2);
  ASSERT_TRUE(values);
  EXPECT_EQ((*values)[0], n("CFrame", cframe({1, 2, 3, 1, 0, 0, 0, 1, 0, 0, 0, 1})));
  const auto& second = (*values)[1].if_named()->values;
  ASSERT_EQ(second.size(), 12u);
  // Just x and z are compared by value here; the rest of the second row is held by writing the
  // column back to the same bytes.
  EXPECT_EQ(second[0], f(4));
  EXPECT_EQ(second[2], f(6));
  EXPECT_EQ(write(0x10, *values), bytes);

  // A full matrix that has an id keeps being written in full; -0 matches no id.
  Values full = cframe({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
  // Id 0 announces a matrix in full: 1 byte of id, 36 of rotation and 12 of position.
  Bytes stored = {0};
  for (float v : {1.f, 0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 1.f}) platform::le::append32(stored, std::bit_cast<std::uint32_t>(v));
  stored.insert(stored.end(), 12, 0);
  auto kept = read(0x10, stored, 1);
  ASSERT_TRUE(kept);
  // The thirteenth field, true, records that the file spelled out a rotation that has an id.
  // Without it the writer would choose the one-byte id, as the check for 0x02 below shows, and the
  // file's bytes would change.
  full.push_back(PropValue::of_bool(true));
  EXPECT_EQ((*kept)[0], n("CFrame", full));
  EXPECT_EQ(write(0x10, *kept), stored);
  stored[8] = 0x80;  // R01, the high byte of floats 5 to 8: -0.0
  // A matrix that matches no id can be written just one way, so it needs no mark and keeps twelve
  // fields.
  EXPECT_EQ(read(0x10, stored, 1)->at(0).if_named()->values.size(), 12u);
  EXPECT_EQ(write(0x10, {n("CFrame", cframe({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}))})[0], 0x02);
  // Ids outside the set of twenty-four. The twelve zero bytes are a complete position, so the id
  // alone is the reason for the refusal.
  for (std::uint8_t bad : {0x01, 0x04, 0x24}) {
    Bytes b = {bad};
    b.insert(b.end(), 12, 0);
    EXPECT_FALSE(read(0x10, b, 1)) << int(bad);
  }
}

TEST(RobloxColumns, TheTwentyFourRotations) {
  std::vector<int> ids;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would not
  // end.
  for (int id = 0; id < 256; ++id) {
    if (rotation_of(static_cast<std::uint8_t>(id))) ids.push_back(id);
  }
  EXPECT_EQ(ids, (std::vector<int>{0x02, 0x03, 0x05, 0x06, 0x07, 0x09, 0x0A, 0x0C, 0x0D, 0x0E, 0x10, 0x11,
                                   0x14, 0x15, 0x17, 0x18, 0x19, 0x1B, 0x1C, 0x1E, 0x1F, 0x20, 0x22, 0x23}));
  EXPECT_EQ(*rotation_of(0x03), (Rotation{1, 0, 0, 0, 0, -1, 0, 1, 0}));
  for (int id : ids) {
    const Rotation r = *rotation_of(static_cast<std::uint8_t>(id));
    EXPECT_EQ(rotation_id(r), id);
    // -0.0 == 0 holds, so the sign bit has to be asked for. A negative zero in the table would
    // give a CFrame other bits than the file's matrix, and -0 is told apart from 0 when ids are
    // matched.
    for (float v : r) EXPECT_FALSE(v == 0 && std::signbit(v)) << id;
  }
}

TEST(RobloxColumns, TheRotationsOfRealFiles) {
  const Bytes file = testing::model_file("cframe-special-cases", Form::Binary);
  if (file.empty()) GTEST_SKIP() << "shared test data not found";
  auto doc = Document::parse(file);
  ASSERT_TRUE(doc) << doc.error();
  ASSERT_EQ(doc->graph.entities.size(), 24u);
  for (const auto& [id, e] : doc->graph.entities) {
    const auto& fields = e.props.find("Value")->if_named()->values;
    // Guards the indexing below, which reaches field 11. It also shows that no row carries the
    // thirteenth field, so none was stored as a full matrix that has an id.
    ASSERT_EQ(fields.size(), 12u) << e.name;
    Rotation r;
    for (std::size_t k = 0; k < 9; ++k) r[k] = *fields[3 + k].if_f32();
    // Each thing in the file is named after its rotation id in hexadecimal, so the file itself
    // supplies the expected answer.
    EXPECT_EQ(rotation_id(r), std::stoi(e.name, nullptr, 16)) << e.name;
  }
}

TEST(RobloxColumns, OwnCodecs) {
  Bytes unique;
  for (int k = 0; k < 16; ++k) unique.push_back(static_cast<std::uint8_t>(k));
  const Values ids = *read(0x1F, unique, 1);
  // The stored parts of 4, 4 and 8 bytes come back in reverse order, each with its own bytes
  // unchanged: 08 to 0F, then 04 to 07, then 00 to 03.
  EXPECT_EQ(ids[0], n("UniqueId", {PropValue::bytes(hex("08 09 0A 0B 0C 0D 0E 0F 04 05 06 07 00 01 02 03"))}));
  EXPECT_EQ(write(0x1F, ids), unique);

  const Bytes text = hex("01 00 00 00 61 01 00 00 00 ff");
  // Each string follows its little-endian length. The byte ff can be no part of UTF-8 text, and it
  // comes back as bytes instead of text.
  EXPECT_EQ(*read(0x01, text, 2), (Values{PropValue::text("a"), PropValue::bytes({0xff})}));
  EXPECT_EQ(*read(0x02, hex("00 01"), 2), (Values{PropValue::of_bool(false), PropValue::of_bool(true)}));

  const Values font = {n("Font", {PropValue::text("fam"), i(700), i(1), PropValue::text("")})};
  // Font, like Content below, is checked by a round trip alone. A change of layout made alike in
  // the reader and the writer would still pass here.
  EXPECT_EQ(*read(0x20, write(0x20, font), 1), font);
  // The one row with text stands between two empty ones, so the round trip also shows that the
  // text returns to its own row.
  const Values contents = {n("Content", {}), n("Content", {PropValue::text("rbxasset://a")}), n("Content", {})};
  EXPECT_EQ(*read(0x22, write(0x22, contents), 3), contents);

  const std::vector<SharedEntry> shared = {{Bytes(16, 1), {'a'}}, {Bytes(16, 2), {'b'}}, {Bytes(16, 2), {'b'}}};
  const Values strings = {n("SharedString", {PropValue::bytes(Bytes(16, 2))})};
  EXPECT_EQ(write(0x1C, strings, shared), hex("00 00 00 01"));  // the first of equal keys
  // The value holds the entry's key, not its index, so it stays valid when the table is ordered
  // differently.
  EXPECT_EQ(*read(0x1C, hex("00 00 00 01"), 1, shared), strings);
  EXPECT_EQ(write(0x15, {n("NumberSequence", {})}), hex("00 00 00 00"));
  // An absent row still takes up a CFrame: the identity id 02 and a zero position, then 02 for the
  // Bool column and 00 for absent.
  EXPECT_EQ(write(0x1E, {n("OptionalCFrame", {})}),
            hex("10 02 00 00 00 00 00 00 00 00 00 00 00 00 02 00"));
}

TEST(RobloxColumns, UndecodableColumnsAnswerNothing) {
  // Each is read as one row. Some are refused because the value would have no place for what the
  // bytes say: an absent OptionalCFrame with a position that is not zero would be written back
  // with zeros. Others do not fit their length: four bytes make an Int32 and the fifth is left
  // over, and a sequence count of ff 00 00 00 asks for 255 points where one byte remains.
  const std::pair<const char*, std::pair<std::uint8_t, const char*>> cases[] = {
      {"a Bool byte 2", {0x02, "02"}},
      {"a spare byte", {0x03, "00 00 00 02 00"}},
      {"too few bytes", {0x03, "00 00 00"}},
      {"PhysicalProperties flag 2", {0x19, "02"}},
      {"no such type 0x0F", {0x0F, "00"}},
      {"no such type 0x11", {0x11, "00"}},
      {"no such type 0x23", {0x23, "00"}},
      {"a shared string before its chunk", {0x1C, "00 00 00 00"}},
      {"an absent OptionalCFrame over another CFrame", {0x1E, "10 02 00 00 00 7f 00 00 00 00 00 00 00 00 02 00"}},
      {"an OptionalCFrame marker", {0x1E, "11 02 00 00 00 00 00 00 00 00 00 00 00 00 02 00"}},
      {"a Content with an external reference", {0x22, "00 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00"}},
      {"a Content kind 3", {0x22, "00 00 00 06 00 00 00 00 00 00 00 00 00 00 00 00"}},
      {"a sequence longer than the column", {0x15, "ff 00 00 00 00"}},
  };
  for (const auto& [what, c] : cases) EXPECT_FALSE(read(c.first, hex(c.second), 1)) << what;
}

TEST(RobloxColumns, TheMemoryBudget) {
  std::uint64_t budget = 100;
  ReadContext context{kNoReferents, kNoShared, budget};
  // Eight bytes are just what two Int32 rows need, so the second read is refused for the budget
  // and not for missing bytes. over_budget is what tells the two kinds of refusal apart.
  const Bytes zeros(8, 0);
  Reader r(zeros);
  EXPECT_FALSE(read_column(0x0F, r, 1, context));
  EXPECT_FALSE(context.over_budget);  // no row: the budget is not touched
  EXPECT_EQ(budget, 100u);
  EXPECT_FALSE(read_column(0x03, r, 2, context));
  EXPECT_TRUE(context.over_budget);
}

TEST(RobloxColumns, WhatNoColumnHolds) {
  // The pairs sit at the edges: 2147483647 is the largest Int32, and one more fits just as a named
  // Int64; 40000 is above the 32767 of an int16; 65536 is one more than 16 bits hold. A thirteenth
  // CFrame field must be true, since false is not a form the reader gives. An empty value counts
  // as a reference to nothing, hence 0x13.
  const std::pair<PropValue, std::optional<std::uint8_t>> cases[] = {
      {i(2147483647), 0x03},
      {i(2147483648), std::nullopt},
      {n("Int64", {i(2147483648)}), 0x1B},
      {n("Vector3int16", {i(1), i(2), i(40000)}), std::nullopt},
      {n("CFrame", [] { Values v = cframe({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}); v.push_back(PropValue::of_bool(false)); return v; }()),
       std::nullopt},
      {n("CFrame", [] { Values v = cframe({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}); v.push_back(PropValue::of_bool(true)); return v; }()),
       0x10},
      {n("Color3", {f(1), f(1)}), std::nullopt},
      {n("Vector3", {f(1), f(1), PropValue::of_f64(1)}), std::nullopt},
      {n("ColorSequence", {f(1), f(1), f(1), f(1)}), std::nullopt},
      {n("UniqueId", {PropValue::bytes(Bytes(15, 0))}), std::nullopt},
      {n("Content", {n("Referent", {i(3)})}), 0x22},
      {n("Font", {PropValue::text("a"), i(65536), i(0), PropValue::text("")}), std::nullopt},
      {n("Unknown", {}), std::nullopt},
      {PropValue::list({}), std::nullopt},
      {PropValue::empty(), 0x13},
  };
  for (const auto& [value, id] : cases) EXPECT_EQ(type_id_of(value), id) << ::testing::PrintToString(id);

  const std::unordered_map<EntityId, std::int32_t> numbers = {{EntityId("a"), 4}};
  const PropValue values[] = {PropValue::ref(EntityId("a")), PropValue::empty(), PropValue::ref(EntityId("gone"))};
  const PropValue* two[] = {&values[0], &values[1]};
  Bytes out;
  ASSERT_TRUE(write_column(out, 0x13, two, WriteContext{numbers, kNoShared}));
  // Zigzag turns 4 into 8 and -5 into 9, and interleaving leaves both in the last byte plane.
  EXPECT_EQ(out, hex("00 00 00 00 00 00 08 09"));  // 4, then -1 as the difference -5
  // A reference to an entity without a number is an error, not a -1: writing it as empty would
  // lose the link silently.
  const PropValue* lost[] = {&values[2]};
  EXPECT_EQ(write_column(out, 0x13, lost, WriteContext{numbers, kNoShared}).error().to_string(),
            "Tarnel cannot read this yet: a property that points at a thing the scene does not have.");
  // The same holds for a key that the table lacks, as there is no index to write for it.
  const PropValue missing = n("SharedString", {PropValue::bytes(Bytes(16, 9))});
  const PropValue* unshared[] = {&missing};
  EXPECT_EQ(write_column(out, 0x1C, unshared, WriteContext{numbers, kNoShared}).error().to_string(),
            "Tarnel cannot read this yet: a shared string that the file does not hold.");
}

}  // namespace
}  // namespace tarnel::scene::roblox::columns
