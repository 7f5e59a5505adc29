#include "scene/graph/prop_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/bytes.h"
#include "scene/graph/entity.h"
#include "support/sample_data.h"

namespace tarnel::scene::graph {
namespace {

using testing::bytes_of;

platform::Bytes encoded(const PropValue& v) {
  platform::Bytes out;
  v.encode(out);
  return out;
}

TEST(PropValue, BinaryForms) {
  struct Case {
    const char* what;
    PropValue value;
    platform::Bytes bytes;
  };
  const Case cases[] = {
      {"empty", PropValue::empty(), bytes_of({0})},
      {"true", PropValue::of_bool(true), bytes_of({1, 1})},
      {"int -1", PropValue::of_int(-1), bytes_of({2, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"f32 1", PropValue::of_f32(1.0f), bytes_of({3, 0, 0, 0x80, 0x3F})},
      {"f64 -0", PropValue::of_f64(-0.0), bytes_of({4, 0, 0, 0, 0, 0, 0, 0, 0x80})},
      {"text abc", PropValue::text("abc"), bytes_of({5, 3, 0, 0, 0, 'a', 'b', 'c'})},
      {"bytes abc", PropValue::bytes({'a', 'b', 'c'}), bytes_of({6, 3, 0, 0, 0, 'a', 'b', 'c'})},
      {"ref", PropValue::ref(EntityId("x")), bytes_of({7, 1, 0, 0, 0, 'x'})},
      {"empty list", PropValue::list({}), bytes_of({8, 0, 0, 0, 0})},
      {"map", PropValue::map({{"k", PropValue::of_bool(false)}}), bytes_of({9, 1, 0, 0, 0, 1, 0, 0, 0, 'k', 1, 0})},
      {"named V", PropValue::named("V", {}), bytes_of({0x0A, 1, 0, 0, 0, 0x56, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) EXPECT_EQ(encoded(c.value), c.bytes) << c.what;
}

TEST(PropValue, EqualityIsByVariantAndBits) {
  EXPECT_NE(PropValue::text("abc"), PropValue::bytes({'a', 'b', 'c'}));
  EXPECT_NE(PropValue::of_int(1), PropValue::of_f64(1.0));
  EXPECT_NE(PropValue::of_f64(0.0), PropValue::of_f64(-0.0));
  const float nan1 = std::bit_cast<float>(0x7FC00001u), nan2 = std::bit_cast<float>(0x7FC00002u);
  EXPECT_EQ(PropValue::of_f32(nan1), PropValue::of_f32(nan1));
  EXPECT_NE(PropValue::of_f32(nan1), PropValue::of_f32(nan2));
  const auto ab = PropValue::map({{"a", PropValue::of_int(1)}, {"b", PropValue::of_int(2)}});
  const auto ba = PropValue::map({{"b", PropValue::of_int(2)}, {"a", PropValue::of_int(1)}});
  EXPECT_NE(ab, ba);
  EXPECT_EQ(ab, ab);
  // Equal values are exactly those with equal binary forms.
  EXPECT_NE(encoded(ab), encoded(ba));
}

TEST(PropValue, RefsAreVisitedDepthFirstInOrder) {
  PropValue v = PropValue::list({PropValue::ref(EntityId("a")), PropValue::map({{"k", PropValue::ref(EntityId("b"))}}),
                                 PropValue::named("N", {PropValue::ref(EntityId("c"))})});
  std::string seen;
  v.each_ref([&](const EntityId& id) { seen += id.text(); });
  EXPECT_EQ(seen, "abc");
  v.each_ref_mut([](EntityId& id) { id = EntityId(id.str() + "!"); });
  seen.clear();
  v.each_ref([&](const EntityId& id) { seen += id.str() + " "; });
  EXPECT_EQ(seen, "a! b! c! ");
  int visits = 0;
  PropValue::text("a").each_ref([&](const EntityId&) { ++visits; });
  EXPECT_EQ(visits, 0);
}

TEST(PropValue, NestedRefsAreFoundAtAnyDepth) {
  PropValue v = PropValue::ref(EntityId("deep"));
  for (int i = 0; i < 1000; ++i) {
    PropValue::List wrap;
    wrap.push_back(std::move(v));
    v = PropValue::list(std::move(wrap));
  }
  int visits = 0;
  v.each_ref([&](const EntityId&) { ++visits; });
  EXPECT_EQ(visits, 1);
}

// Whether a value holds a Ref is settled when it is made: it must see Refs
// at any depth, stay with the value through copies, assignments and moves
// (a value moved from is Empty and holds none), and agree with a walk.
TEST(PropValue, KnowsWhetherARefStandsInsideThroughCopiesAndMoves) {
  PropValue deep = PropValue::ref(EntityId("deep"));
  PropValue deep_numbers = PropValue::of_int(7);
  for (int i = 0; i < 50; ++i) {
    deep = PropValue::list({PropValue::of_f32(1), std::move(deep)});
    deep_numbers = PropValue::list({PropValue::of_f32(1), std::move(deep_numbers)});
  }
  struct Case {
    const char* what;
    PropValue value;
    bool refs;
  };
  const Case cases[] = {
      {"a number", PropValue::of_f32(1), false},
      {"a text", PropValue::text("r"), false},
      {"a ref", PropValue::ref(EntityId("r")), true},
      {"a list of numbers", PropValue::list({PropValue::of_int(1), PropValue::of_int(2)}), false},
      {"a ref last in a list", PropValue::list({PropValue::of_int(1), PropValue::ref(EntityId("r"))}), true},
      {"a map without refs", PropValue::map({{"k", PropValue::list({PropValue::text("t")})}}), false},
      {"a ref in a list in a map", PropValue::map({{"a", PropValue::of_bool(true)},
                                                  {"b", PropValue::list({PropValue::ref(EntityId("r"))})}}),
       true},
      {"a CFrame of numbers", PropValue::named("CFrame", {PropValue::of_f32(1), PropValue::of_f32(0)}), false},
      {"a ref in a named value", PropValue::named("N", {PropValue::of_f32(1), PropValue::ref(EntityId("r"))}), true},
      {"a ref fifty lists deep", deep, true},
      {"a number fifty lists deep", deep_numbers, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int walked = 0;
    c.value.each_ref([&](const EntityId&) { ++walked; });
    EXPECT_EQ(walked > 0, c.refs);
    EXPECT_EQ(c.value.holds_refs(), c.refs);
    PropValue copy = c.value;
    EXPECT_EQ(copy.holds_refs(), c.refs);
    PropValue assigned = PropValue::named("other", {PropValue::ref(EntityId("x"))});
    assigned = c.value;
    EXPECT_EQ(assigned.holds_refs(), c.refs);
    assigned.each_ref_mut([](EntityId& id) { id = EntityId("renamed"); });
    EXPECT_EQ(assigned.holds_refs(), c.refs);
    PropValue moved = PropValue::list({});
    moved = std::move(assigned);
    EXPECT_EQ(moved.holds_refs(), c.refs);
    EXPECT_FALSE(assigned.holds_refs());
  }
}

TEST(Entity, DiffersByOneValueVariant) {
  Entity a(EntityId("e"), "Part", "Door", std::nullopt);
  Entity b = a;
  a.props.set("size", PropValue::of_f32(1.0f));
  b.props.set("size", PropValue::of_f64(1.0));
  EXPECT_NE(a, b);
}

TEST(EntityId, SharesItsTextAndOrdersByBytes) {
  EntityId a("abc");
  EntityId b = a;
  EXPECT_EQ(a.text().data(), b.text().data());
  EXPECT_LT(EntityId("ab"), EntityId("abc"));
  EXPECT_LT(EntityId("Z"), EntityId("a"));
  EXPECT_LT(EntityId("z"), EntityId("\xC3\xA9"));  // bytes above 0x7F sort last
  EXPECT_EQ(EntityId(), EntityId(""));
}

// Values of variable size live in blocks of their own: a copy must own its
// block (the sanitizers see a shared one freed twice), and a value moved
// from must stay usable.
TEST(PropValue, CopiesOwnTheirContentsAndMovedFromValuesAreEmpty) {
  const std::vector<PropValue> kinds = {
      PropValue::text("a text longer than fits in a string's own bytes"),
      PropValue::bytes({1, 2, 3}),
      PropValue::ref(EntityId("r")),
      PropValue::list({PropValue::ref(EntityId("in list")), PropValue::of_f32(2)}),
      PropValue::map({{"k", PropValue::ref(EntityId("in map"))}}),
      PropValue::named("CFrame", {PropValue::of_f32(1), PropValue::ref(EntityId("in named"))}),
  };
  for (const PropValue& kind : kinds) {
    const platform::Bytes form = encoded(kind);
    SCOPED_TRACE(std::string(form.begin(), form.end()));
    std::optional<PropValue> original(kind);
    PropValue copy = *original;
    PropValue assigned = PropValue::text("to be replaced");
    assigned = *original;
    const PropValue& same = assigned;
    assigned = same;
    copy.each_ref_mut([](EntityId& id) { id = EntityId("changed"); });
    EXPECT_EQ(encoded(*original), form) << "a copy's change reached the original";
    original.reset();
    EXPECT_EQ(encoded(assigned), form);

    PropValue moved = std::move(assigned);
    EXPECT_EQ(encoded(moved), form);
    EXPECT_EQ(assigned.tag(), PropValue::Tag::Empty);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(assigned.if_text(), nullptr);
    assigned = moved;
    EXPECT_EQ(assigned, moved);
    moved = std::move(moved);
    EXPECT_EQ(encoded(moved), form) << "a value moved onto itself lost its contents";
  }
}

}  // namespace
}  // namespace tarnel::scene::graph
