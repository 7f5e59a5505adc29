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

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>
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
  // A Named value of twelve F32 values (a CFrame: position, then rotation)
  // under a short name is held as its floats: a place holds one per part,
  // and as twelve values it took six times the room. It reads as the Named
  // value it is; `if_frame` gives its floats without making the values.
  using Floats = std::array<float, 12>;
  static constexpr std::size_t kFrameNameMax = 14;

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
  static PropValue named(std::string name, std::vector<PropValue> values);
  // The Named value of twelve F32 values, held as its floats where the name fits.
  static PropValue frame(std::string_view name, const Floats& floats);

  Tag tag() const {
    const std::size_t at = value_.index();
    return at == kFrameAt ? Tag::Named : static_cast<Tag>(at);
  }

  const bool* if_bool() const { return std::get_if<bool>(&value_); }
  const std::int64_t* if_int() const { return std::get_if<std::int64_t>(&value_); }
  const float* if_f32() const { return std::get_if<float>(&value_); }
  const double* if_f64() const { return std::get_if<double>(&value_); }
  const std::string* if_text() const { return boxed<std::string>(); }
  const Bytes* if_bytes() const { return boxed<Bytes>(); }
  const Ref* if_ref() const { return std::get_if<Ref>(&value_); }
  const List* if_list() const { return boxed<List>(); }
  const Map* if_map() const { return boxed<Map>(); }
  // Of a frame, its values are made on the first ask and kept.
  const Named* if_named() const {
    if (const Frame* f = boxed<Frame>()) return f->as_named();
    return boxed<Named>();
  }
  // The floats of a Named value held as a frame; null for any other value.
  const Floats* if_frame() const {
    const Frame* f = boxed<Frame>();
    return f ? &f->floats : nullptr;
  }
  // The name of a Named value, for callers that ask for one name among
  // many values and would make a frame's values to read it; empty for any
  // other value.
  std::string_view named_name() const {
    if (const Frame* f = boxed<Frame>()) return f->name();
    const Named* n = boxed<Named>();
    return n ? std::string_view(n->name) : std::string_view();
  }

  // Whether a Ref stands anywhere inside. Known from the moment the value
  // is made (nothing changes a value's contents but the ids of its Refs),
  // so that walks over millions of values never open their lists to ask.
  bool holds_refs() const {
    if (const Boxed<List>* l = std::get_if<Boxed<List>>(&value_)) return l->refs();
    if (const Boxed<Named>* n = std::get_if<Boxed<Named>>(&value_)) return n->refs();
    if (const Boxed<Map>* m = std::get_if<Boxed<Map>>(&value_)) return m->refs();
    return tag() == Tag::Ref;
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

  // A frame's floats and name. Copies share nothing, not even the values
  // made for `if_named`, which many threads may ask for at once: the first
  // made stands, the others are let go of.
  class Frame {
   public:
    Frame(std::string_view name, const Floats& f) : floats(f), name_size_(static_cast<std::uint8_t>(name.size())) {
      std::copy(name.begin(), name.end(), name_.begin());
    }
    Frame(const Frame& other) : floats(other.floats), name_(other.name_), name_size_(other.name_size_) {}
    Frame& operator=(const Frame&) = delete;
    ~Frame() { delete named_.load(std::memory_order_acquire); }
    std::string_view name() const { return {name_.data(), name_size_}; }
    const Named* as_named() const;

    Floats floats;

   private:
    std::array<char, kFrameNameMax> name_{};
    std::uint8_t name_size_;
    mutable std::atomic<const Named*> named_{nullptr};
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

  // The alternatives in the order of the tags, then the frame, a Named value.
  std::variant<Empty, bool, std::int64_t, float, double, Boxed<std::string>, Boxed<Bytes>, Ref, Boxed<List>,
               Boxed<Map>, Boxed<Named>, Boxed<Frame>>
      value_;
  static constexpr std::size_t kFrameAt = 11;
};

}  // namespace tarnel::scene::graph
