#pragma once
// PropValue: one typed property value of a scene entity. Its binary form
// (`encode`) is the value's fingerprint: two values are equal exactly when
// their forms are, so readers and change marks hash it. Nothing decodes it.
//
// A value owns its contents and copies deeply; ids inside it are shared.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/bytes.h"
#include "scene/graph/entity_id.h"

namespace tarnel::scene::graph {

class PropValue {
 public:
  // The tags of the binary form, in the order of the variant below.
  enum class Tag : std::uint8_t { Empty, Bool, Int, F32, F64, Text, Bytes, Ref, List, Map, Named };

  struct Empty {};
  // Text and Bytes are different values even when their bytes are the same.
  struct Bytes {
    platform::Bytes bytes;
  };
  struct Ref {
    EntityId id;
  };
  using List = std::vector<PropValue>;
  // Pairs in the order the reader made them; the order is part of the value.
  using Map = std::vector<std::pair<std::string, PropValue>>;
  struct Named {
    std::string name;
    std::vector<PropValue> values;
  };

  PropValue() = default;
  static PropValue empty() { return PropValue(); }
  static PropValue of_bool(bool b) { return PropValue(std::in_place, b); }
  static PropValue of_int(std::int64_t i) { return PropValue(std::in_place, i); }
  static PropValue of_f32(float f) { return PropValue(std::in_place, f); }
  static PropValue of_f64(double d) { return PropValue(std::in_place, d); }
  static PropValue text(std::string t) { return PropValue(std::in_place, std::move(t)); }
  static PropValue bytes(platform::Bytes b) { return PropValue(std::in_place, Bytes{std::move(b)}); }
  static PropValue ref(EntityId id) { return PropValue(std::in_place, Ref{std::move(id)}); }
  static PropValue list(List items) { return PropValue(std::in_place, std::move(items)); }
  static PropValue map(Map pairs) { return PropValue(std::in_place, std::move(pairs)); }
  static PropValue named(std::string name, std::vector<PropValue> values) {
    return PropValue(std::in_place, Named{std::move(name), std::move(values)});
  }

  Tag tag() const { return static_cast<Tag>(value_.index()); }

  const bool* if_bool() const { return std::get_if<bool>(&value_); }
  const std::int64_t* if_int() const { return std::get_if<std::int64_t>(&value_); }
  const float* if_f32() const { return std::get_if<float>(&value_); }
  const double* if_f64() const { return std::get_if<double>(&value_); }
  const std::string* if_text() const { return std::get_if<std::string>(&value_); }
  const Bytes* if_bytes() const { return std::get_if<Bytes>(&value_); }
  const Ref* if_ref() const { return std::get_if<Ref>(&value_); }
  const List* if_list() const { return std::get_if<List>(&value_); }
  const Map* if_map() const { return std::get_if<Map>(&value_); }
  const Named* if_named() const { return std::get_if<Named>(&value_); }

  // Appends the binary form: a tag byte, then the payload; integers
  // little-endian, lengths and counts as u32.
  void encode(platform::Bytes& out) const;

  // Calls `visit` with every id held by a Ref inside the value, depth first
  // in the order they stand. Uses a heap stack, not recursion.
  void each_ref(const std::function<void(const EntityId&)>& visit) const;
  // The same walk; the visitor may replace each id.
  void each_ref_mut(const std::function<void(EntityId&)>& visit);

  // Same variant and same contents; floats by their bits (a NaN equals the
  // same NaN, 0.0 differs from -0.0); nothing converts between variants.
  friend bool operator==(const PropValue& a, const PropValue& b);

 private:
  // Tagged, so that no other type ever converts into a value through it.
  template <typename T>
  PropValue(std::in_place_t, T v) : value_(std::move(v)) {}

  std::variant<Empty, bool, std::int64_t, float, double, std::string, Bytes, Ref, List, Map, Named>
      value_;
};

}  // namespace tarnel::scene::graph
