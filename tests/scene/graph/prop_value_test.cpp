/*
 * Pins down how PropValue encodes, compares, walks its references and behaves when copied or
 * moved, with two short checks on Entity and EntityId. The tests make values through the static
 * makers, and many turn them into bytes with encoded() to compare them with hand-written bytes or
 * with another value's form. The second group covers values held as frames, which must behave like
 * the named record with the same twelve floats. Its tests share the constant kTurned and the
 * f32s() builder; there is no mutable state between tests, so their order does not matter.
 */
#include "scene/graph/prop_value.h"

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bytes.h"
#include "scene/graph/entity.h"
#include "support/sample_data.h"

namespace tarnel::scene::graph {
namespace {

using testing::bytes_of;

// encode() appends to the buffer it is given, so starting from an empty one yields the form of
// this value alone.
platform::Bytes encoded(const PropValue& v) {
  platform::Bytes out;
  v.encode(out);
  return out;
}

// Each form is a tag byte from 0 to 0x0A, then the payload. Numbers are little-endian: 1.0f is
// 0x3F800000 and so ends in 0x80, 0x3F. Lengths and counts take four bytes, and nested values
// carry their own tag: the map row reads tag 9, one entry, key length 1, 'k', then the bool's form
// 1, 0.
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
  // Both carry the same three bytes of payload, so only the variant tells them apart.
  EXPECT_NE(PropValue::text("abc"), PropValue::bytes({'a', 'b', 'c'}));
  EXPECT_NE(PropValue::of_int(1), PropValue::of_f64(1.0));
  // The == of doubles would call these two equal; they differ in the sign bit.
  EXPECT_NE(PropValue::of_f64(0.0), PropValue::of_f64(-0.0));
  // Two NaNs that differ only in their low bits. Under float comparison a NaN is not even equal to
  // itself, so the next two checks pass only if the bits are compared.
  const float nan1 = std::bit_cast<float>(0x7FC00001u), nan2 = std::bit_cast<float>(0x7FC00002u);
  EXPECT_EQ(PropValue::of_f32(nan1), PropValue::of_f32(nan1));
  EXPECT_NE(PropValue::of_f32(nan1), PropValue::of_f32(nan2));
  // Map entries keep the order they were given in, and that order is part of the value: the same
  // two pairs swapped make a different map.
  const auto ab = PropValue::map({{"a", PropValue::of_int(1)}, {"b", PropValue::of_int(2)}});
  const auto ba = PropValue::map({{"b", PropValue::of_int(2)}, {"a", PropValue::of_int(1)}});
  EXPECT_NE(ab, ba);
  EXPECT_EQ(ab, ab);
  // Equal values are exactly those with equal binary forms.
  EXPECT_NE(encoded(ab), encoded(ba));
}

// The three refs sit directly in a list, in a map's value and in a named record's field, so the
// walk has to descend into each kind of container and come back out in order.
TEST(PropValue, RefsAreVisitedDepthFirstInOrder) {
  PropValue v = PropValue::list({PropValue::ref(EntityId("a")), PropValue::map({{"k", PropValue::ref(EntityId("b"))}}),
                                 PropValue::named("N", {PropValue::ref(EntityId("c"))})});
  std::string seen;
  v.each_ref([&](const EntityId& id) { seen += id.text(); });
  EXPECT_EQ(seen, "abc");
  // The callback gets a mutable reference, and assigning through it replaces the id inside the
  // value; the second walk then reads the new ids back.
  v.each_ref_mut([](EntityId& id) { id = EntityId(id.str() + "!"); });
  seen.clear();
  v.each_ref([&](const EntityId& id) { seen += id.str() + " "; });
  EXPECT_EQ(seen, "a! b! c! ");
  // A text is not a ref, even when its characters could serve as an id.
  int visits = 0;
  PropValue::text("a").each_ref([&](const EntityId&) { ++visits; });
  EXPECT_EQ(visits, 0);
}

TEST(PropValue, NestedRefsAreFoundAtAnyDepth) {
  PropValue v = PropValue::ref(EntityId("deep"));
  for (int i = 0; i < 1000; ++i) {
    PropValue::List wrap;
    // Moving into a list variable hands the nest over at each of the 1000 steps; the elements of a
    // braced list are const and would have to be copied. The value left in v is assigned again on
    // the next line before anything reads it.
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
  // Two nests of the same shape that differ only in the innermost value. At each level a float
  // comes first, so a check that stopped at the first element would miss the ref.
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
    // Counting by a real walk gives an answer independent of holds_refs(), and both are held
    // against the expected one.
    int walked = 0;
    c.value.each_ref([&](const EntityId&) { ++walked; });
    EXPECT_EQ(walked > 0, c.refs);
    EXPECT_EQ(c.value.holds_refs(), c.refs);
    PropValue copy = c.value;
    EXPECT_EQ(copy.holds_refs(), c.refs);
    // The target starts out holding a ref, so for the rows without refs the assignment must clear
    // the old answer as well as replace the contents.
    PropValue assigned = PropValue::named("other", {PropValue::ref(EntityId("x"))});
    assigned = c.value;
    EXPECT_EQ(assigned.holds_refs(), c.refs);
    // Renaming an id leaves a ref a ref, so the answer must survive a change made in place.
    assigned.each_ref_mut([](EntityId& id) { id = EntityId("renamed"); });
    EXPECT_EQ(assigned.holds_refs(), c.refs);
    // This target starts without refs, the opposite of the one above, so here the move has to
    // bring the answer along.
    PropValue moved = PropValue::list({});
    moved = std::move(assigned);
    EXPECT_EQ(moved.holds_refs(), c.refs);
    EXPECT_FALSE(assigned.holds_refs());
  }
}

// The two entities are copies until the last step, and 1.0f and 1.0 are the same number; the
// variant of one property is all that makes them unequal.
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
  // Equal addresses, not just equal characters: copying an id shares the stored text instead of
  // duplicating it.
  EXPECT_EQ(a.text().data(), b.text().data());
  EXPECT_LT(EntityId("ab"), EntityId("abc"));
  // 'Z' is 0x5A and 'a' is 0x61, so upper case sorts first; the order knows nothing of letters.
  EXPECT_LT(EntityId("Z"), EntityId("a"));
  // Compared as signed chars, 0xC3 would be negative and land before 'z' (0x7A), so the bytes have
  // to be compared as unsigned.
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
    // The form is taken before any copy exists and stays the yardstick for the whole round, so the
    // checks against it do not lean on PropValue's own equality.
    const platform::Bytes form = encoded(kind);
    SCOPED_TRACE(std::string(form.begin(), form.end()));
    // The optional lets the test destroy the original at a chosen moment while its copies live on.
    std::optional<PropValue> original(kind);
    PropValue copy = *original;
    PropValue assigned = PropValue::text("to be replaced");
    assigned = *original;
    // Assignment onto itself through an alias: releasing the old contents before copying from the
    // source would destroy the very contents being copied.
    const PropValue& same = assigned;
    assigned = same;
    // Where the kind holds a ref, a block shared between copy and original would show this change
    // in both. For the text and bytes rows there is nothing to visit and the call changes nothing.
    copy.each_ref_mut([](EntityId& id) { id = EntityId("changed"); });
    EXPECT_EQ(encoded(*original), form) << "a copy's change reached the original";
    // With the original gone, encoding the assigned value would read freed memory if the two
    // shared a block.
    original.reset();
    EXPECT_EQ(encoded(assigned), form);

    PropValue moved = std::move(assigned);
    EXPECT_EQ(encoded(moved), form);
    EXPECT_EQ(assigned.tag(), PropValue::Tag::Empty);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(assigned.if_text(), nullptr);
    // A value that was moved from must accept a new assignment and be whole again afterwards.
    assigned = moved;
    EXPECT_EQ(assigned, moved);
    moved = std::move(moved);
    EXPECT_EQ(encoded(moved), form) << "a value moved onto itself lost its contents";
  }
}


namespace frames {

// Makes the field list of a record, one F32 value per float in the given order.
std::vector<PropValue> f32s(std::initializer_list<float> fs) {
  std::vector<PropValue> out;
  for (float f : fs) out.push_back(PropValue::of_f32(f));
  return out;
}

// Tests below write the same twelve numbers out again as fields, so a change here has to be made
// there too. Index 4 is a positive zero, which CompareFloatsByTheirBits replaces with a negative
// one.
constexpr PropValue::Floats kTurned = {1, 2, 3, 0, 0, 1, 0, 1, 0, -1, 0, 0};

// A Named value of twelve floats is held as a frame however it was made; a
// frame must read, encode and compare exactly as the record it stands for.
TEST(PropValueFrames, ReadEncodeAndCompareAsTheirRecord) {
  const std::vector<PropValue> fields = f32s({1, 2, 3, 0, 0, 1, 0, 1, 0, -1, 0, 0});
  const PropValue made = PropValue::named("CFrame", fields);
  const PropValue framed = PropValue::frame("CFrame", kTurned);
  ASSERT_NE(made.if_frame(), nullptr);
  EXPECT_EQ(*framed.if_frame(), kTurned);
  EXPECT_EQ(made, framed);
  EXPECT_EQ(framed.tag(), PropValue::Tag::Named);
  EXPECT_EQ(framed.named_name(), "CFrame");
  EXPECT_FALSE(framed.holds_refs());
  // Asking a frame for its record works as for any named value. The check is fatal because the
  // next two lines dereference the pointer.
  ASSERT_NE(framed.if_named(), nullptr);
  EXPECT_EQ(framed.if_named()->name, "CFrame");
  EXPECT_EQ(framed.if_named()->values, fields);
  // The form written out by hand: tag, name, count, then each float as a value.
  platform::Bytes by_hand = {static_cast<std::uint8_t>(PropValue::Tag::Named), 6, 0, 0, 0, 'C', 'F', 'r', 'a', 'm', 'e',
                             12, 0, 0, 0};
  // Each call appends to the header: 1 + 4 + 6 + 4 bytes, then twelve times a tag and four bytes,
  // 75 in all.
  for (const PropValue& f : fields) f.encode(by_hand);
  EXPECT_EQ(encoded(framed), by_hand);
  // Copies and moves keep it; what was moved from is Empty.
  PropValue copy = framed;
  EXPECT_EQ(copy, made);
  PropValue moved = std::move(copy);
  EXPECT_EQ(moved, made);
  EXPECT_EQ(copy.tag(), PropValue::Tag::Empty);
}

// A frame needs exactly twelve fields, all of them F32, and a name of at most fourteen bytes. The
// rows sit on either side of each limit.
TEST(PropValueFrames, OnlyTwelveFloatsUnderAShortNameAreFrames) {
  // Eleven floats and an integer: the count is right, but one field is of the wrong variant.
  std::vector<PropValue> with_int = f32s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  with_int.push_back(PropValue::of_int(12));
  std::vector<PropValue> thirteen = f32s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  thirteen.push_back(PropValue::of_bool(true));
  struct Case {
    const char* what;
    PropValue value;
    bool frame;
  };
  const Case cases[] = {
      {"twelve floats", PropValue::named("CFrame", f32s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})), true},
      {"a name of fourteen bytes", PropValue::named("OptionalCFrame", f32s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})), true},
      {"a name of fifteen bytes", PropValue::named("OptionalCFrames", f32s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})),
       false},
      {"eleven floats", PropValue::named("CFrame", f32s({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})), false},
      {"a twelfth field that is an integer", PropValue::named("CFrame", with_int), false},
      {"a thirteenth field", PropValue::named("CFrame", thirteen), false},
      {"no fields", PropValue::named("CFrame", {}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value.if_frame() != nullptr, c.frame);
    // Made again from its own fields, it is held alike and equal.
    const PropValue again = PropValue::named(c.value.if_named()->name, c.value.if_named()->values);
    // For the frame rows this is a round trip: the floats are spread out into values and gathered
    // into a frame again without loss.
    EXPECT_EQ(again, c.value);
    EXPECT_EQ(encoded(again), encoded(c.value));
  }
  // A frame asked for under a long name is the record of its twelve values.
  const PropValue long_name = PropValue::frame("OptionalCFrames", kTurned);
  EXPECT_EQ(long_name.if_frame(), nullptr);
  EXPECT_EQ(long_name, PropValue::named("OptionalCFrames", f32s({1, 2, 3, 0, 0, 1, 0, 1, 0, -1, 0, 0})));
}

TEST(PropValueFrames, CompareFloatsByTheirBits) {
  PropValue::Floats zero = kTurned;
  PropValue::Floats negative_zero = kTurned;
  // The only difference from the other array is the sign bit of one zero, which comparing the
  // floats with == would overlook.
  negative_zero[4] = -0.0f;
  PropValue::Floats nan = kTurned;
  nan[0] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_NE(PropValue::frame("CFrame", zero), PropValue::frame("CFrame", negative_zero));
  // Comparing the arrays with == would make these unequal, since a NaN never equals itself.
  EXPECT_EQ(PropValue::frame("CFrame", nan), PropValue::frame("CFrame", nan));
  EXPECT_NE(PropValue::frame("CFrame", zero), PropValue::frame("OptionalCFrame", zero));
  // One side is a frame and the other an ordinary record under the same name, so equality must
  // also work across the two ways of holding a value.
  EXPECT_NE(PropValue::frame("CFrame", zero), PropValue::named("CFrame", f32s({1, 2, 3})));
}

// Versions read side by side share frames, and any of their threads may be
// first to ask for the values: all must get the same ones.
TEST(PropValueFrames, ValuesAskedOnManyThreadsAreMadeOnce) {
  // Each round needs a new frame: once the values have been asked for, there is no first request
  // left to race for.
  for (int round = 0; round < 20; ++round) {
    const PropValue framed = PropValue::frame("CFrame", kTurned);
    // One slot per thread, all in place before the threads start, so each writes its own element
    // and no lock is needed.
    std::vector<const PropValue::Named*> seen(4, nullptr);
    {
      // A jthread joins when destroyed, so the end of this block waits for all four and their
      // writes can be read after it. The index is captured by value because the loop goes on
      // changing it.
      std::vector<std::jthread> threads;
      for (std::size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&, i] { seen[i] = framed.if_named(); });
      }
    }
    // Pointers are compared, not contents: two threads that each made a record would have equal
    // values at different addresses.
    for (const PropValue::Named* n : seen) EXPECT_EQ(n, seen[0]);
    EXPECT_EQ(seen[0]->values.size(), 12u);
  }
}

// In both containers the frame stands before the ref, so a walk that passes over a frame must
// still go on to what follows it.
TEST(PropValueFrames, RefsBesideAFrameAreStillFound) {
  PropValue v = PropValue::list({PropValue::frame("CFrame", kTurned), PropValue::ref(EntityId("a")),
                                 PropValue::named("N", {PropValue::frame("CFrame", kTurned), PropValue::ref(EntityId("b"))})});
  std::string seen;
  v.each_ref([&](const EntityId& id) { seen += id.text(); });
  EXPECT_EQ(seen, "ab");
  v.each_ref_mut([](EntityId& id) { id = EntityId(id.str() + "!"); });
  seen.clear();
  v.each_ref([&](const EntityId& id) { seen += id.text(); });
  EXPECT_EQ(seen, "a!b!");
  // The renaming walk has gone past this frame and must have left its floats and name untouched.
  EXPECT_EQ(v.if_list()->at(0), PropValue::frame("CFrame", kTurned));
}

}  // namespace frames

}  // namespace
}  // namespace tarnel::scene::graph
