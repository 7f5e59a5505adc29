/*
 * Checks how spots get their identity and how marks travel from a tree of things to the spots that
 * are drawn. Things form a flat list in which each may name its parent by index, and Marks::of
 * answers a list of drawn spots with one optional mark per entry, in the same order. A mark may
 * stay on its thing, rise from an undrawn child to its parent, or pass down from a group to drawn
 * children, and the table of cases fixes which of these happens.
 */
#include "app/preview/marks/marks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tarnel::app::preview::marks {
namespace {

std::string hex(const Spot& spot) {
  std::string text;
  // Two hex digits and the terminating zero that snprintf writes.
  char digits[3];
  for (auto byte : spot.bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

// Digests from b3sum over the same bytes.
TEST(Spot, IsTheFirstSixteenBytesOfPlainBlake3) {
  EXPECT_EQ(hex(Spot::of_word("")), "af1349b9f5f9a1a6a0404dea36dcc949");
  EXPECT_EQ(hex(Spot::of_word("nodes")), "7a9b57fb8d652f7372257f8f45336ca5");
  // 16 zero bytes, 3 as eight little-endian bytes, "Part".
  EXPECT_EQ(hex(Spot::child(std::nullopt, 3, "Part")), "4e0c3796bbd15f4ce7ebe05f998baa58");
}

// A missing parent is hashed as sixteen zero bytes, so an absent parent and a default Spot have to
// give the same identity.
TEST(Spot, NoParentIsTheZeroParent) {
  EXPECT_EQ(Spot::child(std::nullopt, 7, "Model"), Spot::child(Spot{}, 7, "Model"));
}

// Each inequality changes one input alone: the number, the class, then the parent. The first line
// shows that repeating all three repeats the spot.
TEST(Spot, DependsOnPlaceAndClassButNothingElse) {
  const Spot parent = Spot::of_word("Workspace");
  EXPECT_EQ(Spot::child(parent, 2, "Part"), Spot::child(parent, 2, "Part"));
  EXPECT_NE(Spot::child(parent, 2, "Part"), Spot::child(parent, 3, "Part"));
  EXPECT_NE(Spot::child(parent, 2, "Part"), Spot::child(parent, 2, "MeshPart"));
  EXPECT_NE(Spot::child(parent, 2, "Part"), Spot::child(std::nullopt, 2, "Part"));
}

// Equal words give equal spots, which lets a case name the same spot in its things and in its
// drawn list.
Spot at(const char* name) { return Spot::of_word(name); }

// The expected marks run parallel to the drawn spots, not to the things.
struct OfCase {
  const char* what;
  std::vector<Thing> things;
  std::vector<Spot> drawn;
  std::vector<MaybeMark> expected;
};

// A model at the top holding one drawn part with one hidden child: the
// shape of most Roblox comparisons.
std::vector<Thing> part_with_hidden_child(MaybeMark child_mark) {
  // The second value is the parent's index in this same list: the part points at 0, the model, and
  // the script at 1, the part.
  return {{at("model"), std::nullopt, false, std::nullopt},
          {at("part"), 0, true, std::nullopt},
          {at("script"), 1, false, child_mark}};
}

class MarksOf : public ::testing::TestWithParam<OfCase> {};

TEST_P(MarksOf, GivesOneMarkPerDrawnSpot) {
  const OfCase& c = GetParam();
  Marks marks;
  marks.things = c.things;
  EXPECT_EQ(marks.of(c.drawn), c.expected) << c.what;
}

using enum Mark;
constexpr MaybeMark none = std::nullopt;

// Whether a child counts as hidden depends on the drawn list: once "script" is drawn too, its
// Added stays on it and the part gets none. A hidden child's Added or Removed reaches the parent
// as Changed, while Clashing and Theirs arrive unaltered. The rise is a single step, so a script
// inside an undrawn folder leaves the part unmarked. Where a thing has its own mark and a group's,
// the larger wins: Removed over Added, but Clashing over Removed. Parent index 1 on entry 0 points
// forward and 7 lies past the end, so neither counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, MarksOf,
    ::testing::Values(
        OfCase{"a changed hidden child marks its drawn part", part_with_hidden_child(Changed),
               {at("part")}, {Changed}},
        OfCase{"an added hidden child still only changes its part", part_with_hidden_child(Added),
               {at("part")}, {Changed}},
        OfCase{"a removed hidden child changes its part", part_with_hidden_child(Removed),
               {at("part")}, {Changed}},
        OfCase{"a clashing hidden child makes its part clash", part_with_hidden_child(Clashing),
               {at("part")}, {Clashing}},
        OfCase{"theirs bubbles as theirs", part_with_hidden_child(Theirs), {at("part")}, {Theirs}},
        OfCase{"a drawn child keeps its own mark and does not bubble", part_with_hidden_child(Added),
               {at("part"), at("script")}, {none, Added}},
        OfCase{"a shown group passes its mark down",
               {{at("model"), std::nullopt, false, std::nullopt},
                {at("group"), 0, true, Added},
                {at("a"), 1, true, std::nullopt},
                {at("b"), 1, true, std::nullopt}},
               {at("a"), at("b")}, {Added, Added}},
        OfCase{"a top-level thing's mark is not inherited",
               {{at("group"), std::nullopt, false, Added}, {at("a"), 0, true, std::nullopt}},
               {at("a")}, {none}},
        OfCase{"the weightier of own and inherited wins",
               {{at("model"), std::nullopt, false, std::nullopt},
                {at("group"), 0, true, Removed},
                {at("a"), 1, true, Added},
                {at("b"), 1, true, Clashing}},
               {at("a"), at("b")}, {Removed, Clashing}},
        OfCase{"bubbling goes up one level only",
               {{at("model"), std::nullopt, false, std::nullopt},
                {at("part"), 0, true, std::nullopt},
                {at("folder"), 1, false, std::nullopt},
                {at("script"), 2, false, Changed}},
               {at("part")}, {none}},
        OfCase{"a bubbled mark does not pass down to drawn siblings",
               {{at("model"), std::nullopt, false, std::nullopt},
                {at("group"), 0, true, std::nullopt},
                {at("a"), 1, true, std::nullopt},
                {at("script"), 1, false, Clashing}},
               {at("group"), at("a")}, {Clashing, none}},
        OfCase{"a drawn spot that no thing has stays unmarked", part_with_hidden_child(Changed),
               {at("elsewhere"), at("part")}, {none, Changed}},
        OfCase{"no things give all none", {}, {at("a"), at("b")}, {none, none}},
        OfCase{"a spot drawn twice is marked at its later place",
               {{at("model"), std::nullopt, false, std::nullopt}, {at("a"), 0, true, Added}},
               {at("a"), at("a")}, {none, Added}},
        OfCase{"a parent index that does not point back is no parent",
               {{at("a"), 1, true, std::nullopt}, {at("b"), 7, true, Clashing}},
               {at("a"), at("b")}, {none, Clashing}}));

TEST(Marks, LegendCopiesRowsPathsAndMore) {
  Marks marks{.things = {}, .rows = {{Mark::Added, 2}, {Mark::Removed, 1}}, .paths = {"Workspace/Part"}, .more = 4};
  const Legend legend = marks.legend();
  EXPECT_EQ(legend.rows, marks.rows);
  EXPECT_EQ(legend.paths, marks.paths);
  EXPECT_EQ(legend.more, 4u);
}

// None is byte 255, above Clashing at 4, yet larger() must rank it lowest. Taking the greater byte
// would let an unmarked entry hide a real mark. Reading a byte just past the last mark, such as 5,
// also gives none.
TEST(Mark, ByteFormKeepsNoneAboveTheMarksButWeighsItBelowThem) {
  EXPECT_EQ(to_byte(std::nullopt), 255);
  EXPECT_EQ(to_byte(Mark::Clashing), 4);
  EXPECT_EQ(from_byte(3), Mark::Removed);
  EXPECT_EQ(from_byte(5), std::nullopt);
  EXPECT_EQ(larger(std::nullopt, Mark::Changed), Mark::Changed);
  EXPECT_EQ(larger(Mark::Removed, Mark::Added), Mark::Removed);
}

}  // namespace
}  // namespace tarnel::app::preview::marks
