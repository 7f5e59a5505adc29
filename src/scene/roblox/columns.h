#pragma once
// The property columns of the Roblox binary form, shared by the column reader
// and the column writer: the table of property types, the stored forms and
// the PropValue each stored value becomes.
//
// A PROP chunk holds one column: a value for every thing of one class, in
// the order of the class's INST chunk. Stored forms:
//   spread     n values of w bytes as w planes of n bytes: byte k of value j
//              at k*n + j, each value most significant byte first
//   zigzag     v as (v << 1) ^ (v >> 31) (>> 63 for 64 bits)
//   rotated    a float's bits rotated left by one (the sign bit becomes bit 0)
//   referents  zigzag differences of consecutive numbers, spread over 4
//              planes; number j is the sum of the first j + 1, wrapping
//   string     u32 little-endian length and the bytes
//
// Mode 0 rows hold one spread sub-column per field letter ("f" rotated
// floats, "i" zigzag 32-bit, "u" unsigned 32-bit, "l" zigzag 64-bit over 8
// planes, anything else one byte per value); mode 1 rows hold value after
// value ("F" float, anything else a 16-bit integer, little-endian); mode 2
// rows have a codec of their own (column_reader.cpp, column_writer.cpp).
//
// A column the reader cannot decode is no error: it answers nothing and the
// caller keeps the column's bytes to write back unchanged.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "scene/graph/prop_value.h"
#include "scene/roblox/document.h"

namespace tarnel::scene::roblox::columns {

struct PropType {
  std::string_view name;  // empty for the plain types 0x01 to 0x05
  std::uint8_t id;
  std::uint8_t mode;
  std::string_view letters;
  std::uint32_t cost;        // per value, for the memory estimate
  bool costs_bytes = false;  // the column's bytes count once more
};

// In lookup order.
inline constexpr std::array<PropType, 32> kPropTypes = {{
    {"", 0x01, 2, "", 200, true},
    {"", 0x02, 2, "", 200},
    {"", 0x03, 0, "i", 200},
    {"", 0x04, 0, "f", 200},
    {"", 0x05, 2, "", 200},
    {"UDim", 0x06, 0, "fi", 256},
    {"UDim2", 0x07, 0, "ffii", 368},
    {"Ray", 0x08, 1, "FFFFFF", 480},
    {"Faces", 0x09, 0, "b", 200},
    {"Axes", 0x0A, 0, "b", 200},
    {"BrickColor", 0x0B, 0, "u", 200},
    {"Color3", 0x0C, 0, "fff", 312},
    {"Vector2", 0x0D, 0, "ff", 256},
    {"Vector3", 0x0E, 0, "fff", 312},
    {"CFrame", 0x10, 2, "", 872},
    {"Enum", 0x12, 0, "u", 200},
    {"Referent", 0x13, 2, "", 200},
    {"Vector3int16", 0x14, 1, "SSS", 312},
    {"NumberSequence", 0x15, 2, "", 200},
    {"ColorSequence", 0x16, 2, "", 200},
    {"NumberRange", 0x17, 1, "FF", 256},
    {"Rect", 0x18, 0, "ffff", 368},
    {"PhysicalProperties", 0x19, 2, "", 480},
    {"Color3uint8", 0x1A, 0, "bbb", 312},
    {"Int64", 0x1B, 0, "l", 200},
    {"SharedString", 0x1C, 2, "", 200},
    {"Bytecode", 0x1D, 2, "", 200, true},
    {"OptionalCFrame", 0x1E, 2, "", 872},
    {"UniqueId", 0x1F, 2, "", 200},
    {"Font", 0x20, 2, "", 368, true},
    {"SecurityCapabilities", 0x21, 0, "l", 200},
    {"Content", 0x22, 2, "", 312, true},
}};

namespace id {
inline constexpr std::uint8_t kString = 0x01;
inline constexpr std::uint8_t kBool = 0x02;
inline constexpr std::uint8_t kInt32 = 0x03;
inline constexpr std::uint8_t kFloat32 = 0x04;
inline constexpr std::uint8_t kFloat64 = 0x05;
inline constexpr std::uint8_t kCFrame = 0x10;
inline constexpr std::uint8_t kReferent = 0x13;
inline constexpr std::uint8_t kNumberSequence = 0x15;
inline constexpr std::uint8_t kColorSequence = 0x16;
inline constexpr std::uint8_t kPhysicalProperties = 0x19;
inline constexpr std::uint8_t kSharedString = 0x1C;
inline constexpr std::uint8_t kBytecode = 0x1D;
inline constexpr std::uint8_t kOptionalCFrame = 0x1E;
inline constexpr std::uint8_t kUniqueId = 0x1F;
inline constexpr std::uint8_t kFont = 0x20;
inline constexpr std::uint8_t kContent = 0x22;
}  // namespace id

// Keypoint fields of the sequences, and their cost per keypoint field.
inline constexpr std::size_t kNumberKeypoint = 3;
inline constexpr std::size_t kColorKeypoint = 5;
inline constexpr std::uint64_t kCostPerSequenceField = 56;

// The OptionalCFrame column's markers around its CFrame column and presence bytes.
inline constexpr std::uint8_t kOptionalCFrameMarker = 0x10;
inline constexpr std::uint8_t kOptionalPresenceMarker = 0x02;

// PhysicalProperties flag bytes: custom, and custom with a sixth float.
inline constexpr std::uint8_t kCustomPhysics = 1;
inline constexpr std::uint8_t kCustomPhysicsSix = 3;

const PropType* find_type(std::uint8_t type_id);
const PropType* find_type(std::string_view name);

inline std::uint32_t zigzag32(std::int32_t v) {
  return (static_cast<std::uint32_t>(v) << 1) ^ static_cast<std::uint32_t>(v >> 31);
}
inline std::int32_t unzigzag32(std::uint32_t u) {
  return static_cast<std::int32_t>((u >> 1) ^ (0u - (u & 1)));
}
inline std::uint64_t zigzag64(std::int64_t v) {
  return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}
inline std::int64_t unzigzag64(std::uint64_t u) {
  return static_cast<std::int64_t>((u >> 1) ^ (0ull - (u & 1)));
}
inline std::uint32_t rotate_float(std::uint32_t bits) { return (bits << 1) | (bits >> 31); }
inline std::uint32_t unrotate_float(std::uint32_t bits) { return (bits >> 1) | (bits << 31); }

// Axis-aligned CFrame rotations: ids 2 to 35 whose two axes differ, as nine
// floats row by row; 0x02 is the identity.
using Rotation = std::array<float, 9>;
std::optional<Rotation> rotation_of(std::uint8_t id);
// The first id whose matrix equals the nine floats bit for bit.
std::optional<std::uint8_t> rotation_id(std::span<const float, 9> rotation);

// A cursor over one unpacked payload. Every read checks what is left.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t left() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ == bytes_.size(); }
  std::span<const std::uint8_t> rest() const { return bytes_.subspan(pos_); }

  std::optional<std::uint8_t> u8();
  std::optional<std::uint16_t> u16();
  std::optional<std::uint32_t> u32();
  std::optional<float> f32();
  std::optional<double> f64();
  std::optional<std::span<const std::uint8_t>> take(std::size_t n);
  std::optional<std::span<const std::uint8_t>> string();

  // Spread columns of n values.
  std::optional<std::vector<std::uint32_t>> u32s(std::size_t n);
  std::optional<std::vector<std::int32_t>> i32s(std::size_t n);
  std::optional<std::vector<std::int64_t>> i64s(std::size_t n);
  std::optional<std::vector<float>> f32s(std::size_t n);
  std::optional<std::vector<std::int32_t>> referents(std::size_t n);
  std::optional<std::vector<std::array<std::uint8_t, 16>>> spread16(std::size_t n);

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// What a column needs besides its bytes; the budget is shared with the
// INST chunks of the file.
struct ReadContext {
  const std::unordered_map<std::int32_t, std::uint32_t>& referents;  // referent to read place
  const std::vector<SharedEntry>& shared;
  std::uint64_t& budget;
  bool over_budget = false;
  // Asked of each value as soon as it is made, with its index in the
  // column: true when the caller holds the same value elsewhere already,
  // and the reader lets the value go at once (an Empty stands in for it),
  // so that a column alike to one already read costs no memory of its own.
  const std::function<bool(std::size_t, const graph::PropValue&)>* held_elsewhere = nullptr;
};

// n (at least 1) values in INST order, or nothing: an undecodable column, or
// one over the budget (then `over_budget` is raised).
std::optional<std::vector<graph::PropValue>> read_column(std::uint8_t type_id, Reader& reader, std::size_t n,
                                                         ReadContext& context);

// A referent as a value: a provisional Ref to the thing's read place, Empty
// for -1, else Named "Referent" [Int] so the number is written back as it was.
graph::PropValue referent_value(std::int32_t referent, const std::unordered_map<std::int32_t, std::uint32_t>& map);
graph::PropValue text_or_bytes(std::span<const std::uint8_t> bytes);

// The writing direction.
std::optional<std::uint8_t> type_id_of(const graph::PropValue& value);

struct WriteContext {
  const std::unordered_map<graph::EntityId, std::int32_t>& numbers;
  const std::vector<SharedEntry>& shared;
};
// Appends the column of `values` (the class's things in writing order).
SceneResult<void> write_column(Bytes& out, std::uint8_t type_id, std::span<const graph::PropValue* const> values,
                               const WriteContext& context);

// A string of the form: u32 little-endian length and the bytes.
void put_string(Bytes& out, std::span<const std::uint8_t> bytes);
inline void put_string(Bytes& out, std::string_view text) {
  put_string(out, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void put_spread(Bytes& out, std::span<const std::uint8_t> values, std::size_t width);
void put_u32s(Bytes& out, std::span<const std::uint32_t> values);
void put_f32s(Bytes& out, std::span<const float> values);
void put_referents(Bytes& out, std::span<const std::int32_t> numbers);

}  // namespace tarnel::scene::roblox::columns
