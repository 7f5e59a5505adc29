#pragma once
// PropValue: one typed property value of a scene entity. Its binary form
// (`encode`) is the value's fingerprint: two values are equal exactly when
// their forms are, so readers and change marks hash it. Nothing decodes it.
//
// A value owns its contents and copies deeply; ids inside it are shared.
// It is 24 bytes: numbers and references stand in it, anything of
// variable size (texts, bytes, lists, maps, named values) in a block of
// its own. A scene holds millions of values and most are numbers, so the
// size of the largest kind must not be the size of every one.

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
  PropValue(const PropValue&) = default;
  PropValue& operator=(const PropValue&) = default;
  // A value moved from is Empty.
  PropValue(PropValue&& other) noexcept : value_(std::move(other.value_)) { other.value_.emplace<Empty>(); }
  PropValue& operator=(PropValue&& other) noexcept {
    if (this != &other) {
      value_ = std::move(other.value_);
      other.value_.emplace<Empty>();
    }
    return *this;
  }
  static PropValue empty() { return PropValue(); }
  static PropValue of_bool(bool b) { return PropValue(std::in_place, b); }
  static PropValue of_int(std::int64_t i) { return PropValue(std::in_place, i); }
  static PropValue of_f32(float f) { return PropValue(std::in_place, f); }
  static PropValue of_f64(double d) { return PropValue(std::in_place, d); }
  static PropValue text(std::string t) { return PropValue(std::in_place, Boxed<std::string>(std::move(t), false)); }
  static PropValue bytes(platform::Bytes b) {
    return PropValue(std::in_place, Boxed<Bytes>(Bytes{std::move(b)}, false));
  }
  static PropValue ref(EntityId id) { return PropValue(std::in_place, Ref{std::move(id)}); }
  static PropValue list(List items) {
    const bool refs = any_holds_refs(items);
    return PropValue(std::in_place, Boxed<List>(std::move(items), refs));
  }
  static PropValue map(Map pairs);
  static PropValue named(std::string name, std::vector<PropValue> values) {
    const bool refs = any_holds_refs(values);
    return PropValue(std::in_place, Boxed<Named>(Named{std::move(name), std::move(values)}, refs));
  }

  Tag tag() const { return static_cast<Tag>(value_.index()); }

  const bool* if_bool() const { return std::get_if<bool>(&value_); }
  const std::int64_t* if_int() const { return std::get_if<std::int64_t>(&value_); }
  const float* if_f32() const { return std::get_if<float>(&value_); }
  const double* if_f64() const { return std::get_if<double>(&value_); }
  const std::string* if_text() const { return boxed<std::string>(); }
  const Bytes* if_bytes() const { return boxed<Bytes>(); }
  const Ref* if_ref() const { return std::get_if<Ref>(&value_); }
  const List* if_list() const { return boxed<List>(); }
  const Map* if_map() const { return boxed<Map>(); }
  const Named* if_named() const { return boxed<Named>(); }

  // Whether a Ref stands anywhere inside. Known from the moment the value
  // is made (nothing changes a value's contents but the ids of its Refs),
  // so that walks over millions of values never open their lists to ask.
  bool holds_refs() const {
    switch (tag()) {
      case Tag::Ref:
        return true;
      case Tag::List:
        return std::get<Boxed<List>>(value_).refs();
      case Tag::Map:
        return std::get<Boxed<Map>>(value_).refs();
      case Tag::Named:
        return std::get<Boxed<Named>>(value_).refs();
      default:
        return false;
    }
  }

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
  // One owned T on the heap, copied deeply, and whether a Ref stands in
  // it. Only a PropValue moved from holds an empty box, and it becomes
  // Empty at once. The flag sits in room the variant has anyway for a Ref.
  template <typename T>
  class Boxed {
   public:
    Boxed(T v, bool refs) : p_(new T(std::move(v))), refs_(refs) {}
    Boxed(const Boxed& other) : p_(new T(*other.p_)), refs_(other.refs_) {}
    Boxed(Boxed&& other) noexcept : p_(std::exchange(other.p_, nullptr)), refs_(other.refs_) {}
    Boxed& operator=(const Boxed& other) {
      if (this != &other) {
        T* copy = new T(*other.p_);
        delete p_;
        p_ = copy;
        refs_ = other.refs_;
      }
      return *this;
    }
    Boxed& operator=(Boxed&& other) noexcept {
      std::swap(p_, other.p_);
      std::swap(refs_, other.refs_);
      return *this;
    }
    ~Boxed() { delete p_; }
    T* get() const { return p_; }
    bool refs() const { return refs_; }

   private:
    T* p_;
    bool refs_;
  };

  static bool any_holds_refs(const std::vector<PropValue>& values) {
    for (const PropValue& v : values) {
      if (v.holds_refs()) return true;
    }
    return false;
  }

  template <typename T>
  const T* boxed() const {
    const Boxed<T>* box = std::get_if<Boxed<T>>(&value_);
    return box ? box->get() : nullptr;
  }
  template <typename T>
  T* boxed_mut() {
    Boxed<T>* box = std::get_if<Boxed<T>>(&value_);
    return box ? box->get() : nullptr;
  }

  // Tagged, so that no other type ever converts into a value through it.
  template <typename T>
  PropValue(std::in_place_t, T v) : value_(std::move(v)) {}

  std::variant<Empty, bool, std::int64_t, float, double, Boxed<std::string>, Boxed<Bytes>, Ref, Boxed<List>,
               Boxed<Map>, Boxed<Named>>
      value_;
};

}  // namespace tarnel::scene::graph
