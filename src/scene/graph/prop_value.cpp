/*
 * Builds the compound property values, writes them as bytes, compares them and walks the ids
 * inside them. Named values pass through `named` or `frame`, which pick one of two storage forms
 * by name length and contents; encoding and comparison rely on that choice being the same for
 * equal values. The factories also work out whether a Ref is inside, and `each_ref` uses that flag
 * to skip whole branches. A frame's expanded values are the one piece of state made later, on
 * demand, and they are published atomically.
 */
#include "scene/graph/prop_value.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/byte_order.h"
#include "platform/bytes.h"

namespace tarnel::scene::graph {

namespace {

void put_len(platform::Bytes& out, std::size_t n) {
  platform::le::append32(out, static_cast<std::uint32_t>(n));
}

// The length goes first and no terminator follows, so neighbouring texts can't run together: "ab"
// then "c" gives other bytes than "a" then "bc".
void put_text(platform::Bytes& out, std::string_view text) {
  put_len(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

bool same_list(const PropValue::List& a, const PropValue::List& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

// The floats of twelve F32 values, or nothing.
std::optional<PropValue::Floats> frame_of(const std::vector<PropValue>& values) {
  // Both tests are strict: eleven values, or twelve with one F64 among them, give nothing, and the
  // caller keeps the general form.
  if (values.size() != std::tuple_size_v<PropValue::Floats>) return std::nullopt;
  PropValue::Floats floats;
  for (std::size_t i = 0; i < floats.size(); ++i) {
    const float* f = values[i].if_f32();
    if (!f) return std::nullopt;
    floats[i] = *f;
  }
  return floats;
}

// Plain `==` on floats would make a NaN differ from itself and 0.0 equal -0.0, which would
// disagree with the encoded bytes.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

}  // namespace

// Every Named value of twelve F32 values under a short name is a frame,
// whichever way it was made: equal values are then held alike, and
// comparing them never makes a frame's values.
PropValue PropValue::named(std::string name, std::vector<PropValue> values) {
  // The limit counts bytes: "CFrame" has 6 and fits, while a name of 15 bytes keeps its values in
  // a Named even when all twelve are F32.
  if (name.size() <= kFrameNameMax) {
    if (auto floats = frame_of(values)) return frame(name, *floats);
  }
  // Must be read before `values` is moved into the box, since a moved-from vector would have no
  // refs to find.
  const bool refs = any_holds_refs(values);
  return PropValue(std::in_place, Boxed<Named>(Named{std::move(name), std::move(values)}, refs));
}

// `named` calls this with names that fit, and the long-name branch builds its box directly, so the
// two don't call each other in a circle. The length test also guards the Frame constructor, which
// copies the name into a fixed array without checking.
PropValue PropValue::frame(std::string_view name, const Floats& floats) {
  if (name.size() > kFrameNameMax) {
    std::vector<PropValue> values;
    values.reserve(floats.size());
    for (float f : floats) values.push_back(of_f32(f));
    return PropValue(std::in_place, Boxed<Named>(Named{std::string(name), std::move(values)}, false));
  }
  return PropValue(std::in_place, Boxed<Frame>(Frame(name, floats), false));
}

// Makes the values without a lock. Threads that find nothing each build a full copy, and one
// exchange decides whose is kept. Release ordering on success makes the finished vector visible to
// a thread that loads the pointer with acquire.
const PropValue::Named* PropValue::Frame::as_named() const {
  if (const Named* made = named_.load(std::memory_order_acquire)) return made;
  auto fresh = std::make_unique<Named>(Named{std::string(name()), {}});
  fresh->values.reserve(floats.size());
  for (float f : floats) fresh->values.push_back(of_f32(f));
  const Named* expected = nullptr;
  if (named_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel, std::memory_order_acquire)) {
    // From here the Frame owns the object, and its destructor deletes it.
    return fresh.release();
  }
  // The failed exchange has put the winner's pointer in `expected`; this thread's copy is freed
  // when `fresh` goes out of scope.
  return expected;
}

// Appends to `out` without clearing it, which lets nested values write themselves in turn. The Int
// 1 becomes nine bytes: tag 2, then 01 and seven zero bytes.
void PropValue::encode(platform::Bytes& out) const {
  out.push_back(static_cast<std::uint8_t>(tag()));
  // The tag decides which accessor is non-null, so each case dereferences its own without a check.
  switch (tag()) {
    case Tag::Empty:
      break;
    case Tag::Bool:
      out.push_back(*if_bool() ? 1 : 0);
      break;
    case Tag::Int:
      platform::le::append64(out, static_cast<std::uint64_t>(*if_int()));
      break;
    case Tag::F32:
      platform::le::append32(out, std::bit_cast<std::uint32_t>(*if_f32()));
      break;
    case Tag::F64:
      platform::le::append64(out, std::bit_cast<std::uint64_t>(*if_f64()));
      break;
    case Tag::Text:
      put_text(out, *if_text());
      break;
    case Tag::Bytes: {
      const auto& b = if_bytes()->bytes;
      put_len(out, b.size());
      out.insert(out.end(), b.begin(), b.end());
      break;
    }
    case Tag::Ref:
      put_text(out, if_ref()->id.text());
      break;
    case Tag::List:
      put_len(out, if_list()->size());
      for (const PropValue& v : *if_list()) v.encode(out);
      break;
    case Tag::Map:
      put_len(out, if_map()->size());
      for (const auto& [key, v] : *if_map()) {
        put_text(out, key);
        v.encode(out);
      }
      break;
    case Tag::Named:
      // Writes the same bytes as the general branch below would for these values, without making
      // them. A frame named "CFrame" takes 75 bytes: 1 for the tag, 4 + 6 for the name, 4 for the
      // count and 12 times 5 for the floats.
      if (const Floats* floats = if_frame()) {
        put_text(out, named_name());
        put_len(out, floats->size());
        for (float f : *floats) {
          out.push_back(static_cast<std::uint8_t>(Tag::F32));
          platform::le::append32(out, std::bit_cast<std::uint32_t>(f));
        }
        break;
      }
      put_text(out, if_named()->name);
      put_len(out, if_named()->values.size());
      for (const PropValue& v : if_named()->values) v.encode(out);
      break;
  }
}

void PropValue::each_ref(const std::function<void(const EntityId&)>& visit) const {
  if (!holds_refs()) return;
  if (const Ref* r = if_ref()) return visit(r->id);
  // Most lists hold numbers and references only: walked in place, without
  // the stack's allocation, in the same order.
  if (const List* l = if_list(); l && std::all_of(l->begin(), l->end(), [](const PropValue& v) {
                                    // One nested list, map or named value with a Ref inside fails
                                    // this test and sends the whole list to the stack walk.
                                    return v.tag() == Tag::Ref || !v.holds_refs();
                                  })) {
    for (const PropValue& v : *l) {
      if (const Ref* r = v.if_ref()) visit(r->id);
    }
    return;
  }
  // Children are pushed last to first so that they pop in their own order: for [a, [b], c] the
  // stack pops a, then [b], whose b is visited before c.
  std::vector<const PropValue*> stack{this};
  while (!stack.empty()) {
    const PropValue* v = stack.back();
    stack.pop_back();
    // Skips branches without refs, and also keeps frames away from `if_named` below, which would
    // allocate their values.
    if (!v->holds_refs()) continue;
    if (const Ref* r = v->if_ref()) {
      visit(r->id);
    } else if (const List* l = v->if_list()) {
      for (auto it = l->rbegin(); it != l->rend(); ++it) stack.push_back(&*it);
    } else if (const Named* n = v->if_named()) {
      for (auto it = n->values.rbegin(); it != n->values.rend(); ++it) stack.push_back(&*it);
    } else if (const Map* m = v->if_map()) {
      for (auto it = m->rbegin(); it != m->rend(); ++it) stack.push_back(&it->second);
    }
  }
}

PropValue PropValue::map(Map pairs) {
  // Computed while `pairs` still holds its contents; the next line moves them away.
  const bool refs = std::any_of(pairs.begin(), pairs.end(), [](const auto& pair) { return pair.second.holds_refs(); });
  return PropValue(std::in_place, Boxed<Map>(std::move(pairs), refs));
}

// The visitor gets the id and not the value around it, so the refs flags stay true and the
// pointers on the stack stay valid. Unlike `each_ref`, this opens lists without refs too; a frame
// matches no branch and is passed over.
void PropValue::each_ref_mut(const std::function<void(EntityId&)>& visit) {
  if (!holds_refs()) return;
  if (Ref* r = std::get_if<Ref>(&value_)) return visit(r->id);
  std::vector<PropValue*> stack{this};
  while (!stack.empty()) {
    PropValue* v = stack.back();
    stack.pop_back();
    if (Ref* r = std::get_if<Ref>(&v->value_)) {
      visit(r->id);
    } else if (List* l = v->boxed_mut<List>()) {
      for (auto it = l->rbegin(); it != l->rend(); ++it) stack.push_back(&*it);
    } else if (Named* n = v->boxed_mut<Named>()) {
      for (auto it = n->values.rbegin(); it != n->values.rend(); ++it) stack.push_back(&*it);
    } else if (Map* m = v->boxed_mut<Map>()) {
      for (auto it = m->rbegin(); it != m->rend(); ++it) stack.push_back(&it->second);
    }
  }
}

bool operator==(const PropValue& a, const PropValue& b) {
  if (a.tag() != b.tag()) return false;
  using Tag = PropValue::Tag;
  switch (a.tag()) {
    case Tag::Empty:
      return true;
    case Tag::Bool:
      return *a.if_bool() == *b.if_bool();
    case Tag::Int:
      return *a.if_int() == *b.if_int();
    case Tag::F32:
      return std::bit_cast<std::uint32_t>(*a.if_f32()) == std::bit_cast<std::uint32_t>(*b.if_f32());
    case Tag::F64:
      return std::bit_cast<std::uint64_t>(*a.if_f64()) == std::bit_cast<std::uint64_t>(*b.if_f64());
    case Tag::Text:
      return *a.if_text() == *b.if_text();
    case Tag::Bytes:
      return a.if_bytes()->bytes == b.if_bytes()->bytes;
    case Tag::Ref:
      return a.if_ref()->id == b.if_ref()->id;
    case Tag::List:
      return same_list(*a.if_list(), *b.if_list());
    case Tag::Map: {
      const auto& x = *a.if_map();
      const auto& y = *b.if_map();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        // Pairs are compared position by position, so the same keys and values in another order
        // are unequal.
        if (x[i].first != y[i].first || !(x[i].second == y[i].second)) return false;
      }
      return true;
    }
    case Tag::Named: {
      const PropValue::Floats* x = a.if_frame();
      const PropValue::Floats* y = b.if_frame();
      // Reads the name and floats in place, so no Named is allocated for either side.
      if (x && y) return a.named_name() == b.named_name() && std::equal(x->begin(), x->end(), y->begin(), same_bits);
      // A frame is never equal to a value held otherwise: every value a
      // frame could hold is made as one.
      if (x || y) return false;
      return a.if_named()->name == b.if_named()->name && same_list(a.if_named()->values, b.if_named()->values);
    }
  }
  return false;
}

// On a 64-bit build a box is a pointer and a flag, padded to 16 bytes, and the variant's index
// brings that to 24. A larger alternative would fail here.
static_assert(sizeof(PropValue) == 24);

}  // namespace tarnel::scene::graph
