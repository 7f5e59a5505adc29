#pragma once
// The node tree of an FBX file as the preview keeps it, and the two readers
// that make it. A node is a name, values and children; only the arrays of
// the wanted nodes (Vertices, PolygonVertexIndex) are decoded.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnel::app::preview::model::fbx_reader {

// Limits on what one file may make the reader keep or do.
inline constexpr std::size_t kMaxDepth = 32;
inline constexpr std::size_t kNumberBudget = 48'000'000;
inline constexpr std::size_t kLongestText = 256;
inline constexpr std::size_t kTextValuesKept = 16;

struct Other {
  friend bool operator==(const Other&, const Other&) = default;
};
using Floats = std::vector<double>;
using Ints = std::vector<std::int64_t>;

// Text holds raw bytes. Other stands for a value that is not kept: a longer
// text, a boolean array, a bare word, a skipped array.
struct Value {
  std::variant<std::int64_t, double, std::string, Floats, Ints, Other> held;

  std::optional<double> number() const;
  const std::string* text() const { return std::get_if<std::string>(&held); }
  const std::int64_t* int_value() const { return std::get_if<std::int64_t>(&held); }
  const Floats* floats() const { return std::get_if<Floats>(&held); }
  const Ints* ints() const { return std::get_if<Ints>(&held); }
};

// A value made in place: moving a variant of vectors into an optional
// trips a false warning of g++ 12 about uninitialised members.
template <typename T>
std::optional<Value> value_of(T&& held) {
  std::optional<Value> out(std::in_place);
  out->held = std::forward<T>(held);
  return out;
}

struct Record {
  std::string name;
  std::vector<Value> values;
  std::vector<Record> children;

  // The first child of that name.
  const Record* child(std::string_view child_name) const;
};

enum class NodeWant { None, Floats, Ints };
NodeWant want_of(std::string_view name);

// The top-level nodes read before the first failure or end-of-list record.
// Binary files begin "Kaydara FBX Binary  " and a zero byte; a binary file
// under 27 bytes gives nothing.
std::optional<std::vector<Record>> read_binary(std::span<const std::uint8_t> bytes);
std::vector<Record> read_text(std::span<const std::uint8_t> bytes);

bool is_binary(std::span<const std::uint8_t> bytes);

}  // namespace tarnel::app::preview::model::fbx_reader
