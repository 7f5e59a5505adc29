/*
 * Checks how one part becomes triangles: shape_of picks a solid from the class name and shape
 * value, and add appends that solid to a model, sized, turned and moved. The tests build parts
 * with part_of and then look at counts, distances and single corners of the result. Calls to add
 * on the same model accumulate, which the last two tests rely on.
 */
#include "app/preview/model/roblox_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/preview/model/read.h"

namespace tarnel::app::preview::model::roblox {
namespace {

TEST(ShapeOf, ClassesDecideBeforeShapeValues) {
  struct Case {
    const char* class_name;
    std::optional<std::uint32_t> shape;
    std::uint8_t expected;
  };
  // Shape values that would give a Ball or a Cylinder for a Part change nothing for the classes
  // with a fixed solid. Any other name in the table, even the misspelt "terrain", follows the
  // value, and a value with no solid (7) or none at all gives a Block.
  const Case cases[] = {
      {"Terrain", 1, kNotDrawn},          {"NegateOperation", std::nullopt, kNotDrawn},
      {"MeshPart", 0, Block},             {"UnionOperation", 2, Block},
      {"PartOperation", 3, Block},        {"IntersectOperation", std::nullopt, Block},
      {"TrussPart", 0, Block},            {"WedgePart", 1, Wedge},
      {"CornerWedgePart", 0, CornerWedge}, {"Part", 2, Cylinder},
      {"Part", 0, Ball},                  {"Part", 7, Block},
      {"Part", std::nullopt, Block},      {"SpawnLocation", 4, CornerWedge},
      {"terrain", 0, Ball},  // class names compare exactly
  };
  for (const auto& c : cases) EXPECT_EQ(shape_of(c.class_name, c.shape), c.expected) << c.class_name;
}

// Colour, spot, position and rotation keep their defaults: the default colour, no spot, at the
// origin and unturned.
Part part_of(std::uint8_t shape, std::array<float, 3> size) {
  Part part;
  part.shape = shape;
  part.size = size;
  return part;
}

TEST(AddPart, EachSolidHasItsCornersAndTriangles) {
  struct Case {
    std::uint8_t shape;
    std::size_t vertices, triangles;
  };
  // A block has 6 faces of 2 triangles. A wedge has 2 triangular ends and 3 four-sided faces: 2 +
  // 6 = 8. A corner wedge has a base of 2 and 4 sides. The cylinder's 76 agrees with two rings of
  // 20 corners: 40 triangles around the side and 18 for each end.
  const Case cases[] = {{Block, 8, 12}, {Wedge, 6, 8}, {CornerWedge, 5, 6}, {Cylinder, 40, 76}, {Ball, 220, 400}};
  for (const auto& c : cases) {
    Model m;
    add(m, part_of(c.shape, {2, 2, 2}), false);
    EXPECT_EQ(m.vertices.size(), c.vertices) << int(c.shape);
    EXPECT_EQ(m.triangles.size(), c.triangles) << int(c.shape);
    EXPECT_EQ(m.colours.size(), c.triangles) << int(c.shape);
    EXPECT_TRUE(m.spot_of.empty());
  }
}

float largest_distance_from_x_axis(const Model& m) {
  float most = 0;
  for (const auto& v : m.vertices) most = std::max(most, std::hypot(v[1], v[2]));
  return most;
}

TEST(AddPart, CylindersRunAlongXWithTheSmallerRadius) {
  Model m;
  add(m, part_of(Cylinder, {8, 3, 5}), false);
  // The smaller of 3 and 5 is the diameter, so the radius is 1.5, while the ends lie at half of 8
  // on either side.
  EXPECT_NEAR(largest_distance_from_x_axis(m), 1.5f, 1e-6);
  for (const auto& v : m.vertices) EXPECT_EQ(std::abs(v[0]), 4.0f);
  Model odd;
  add(odd, part_of(Cylinder, {8, std::nanf(""), 5}), false);
  EXPECT_NEAR(largest_distance_from_x_axis(odd), 2.5f, 1e-6);  // a NaN extent gives way
}

TEST(AddPart, BallsTakeHalfTheSmallestSize) {
  Model m;
  add(m, part_of(Ball, {4, 2, 6}), false);
  float most = 0;
  for (const auto& v : m.vertices) most = std::max(most, std::hypot(v[0], v[1], v[2]));
  EXPECT_NEAR(most, 1.0f, 1e-6);
  EXPECT_EQ(m.vertices.front(), (Vertex{0, 1, 0}));  // the north pole
}

TEST(AddPart, TheFrameTurnsBeforeItMoves) {
  Part part = part_of(Block, {2, 4, 6});
  part.position = {10, 0, 0};
  Model moved;
  add(moved, part, false);
  // Corner 0 of this block is (-1, -2, -3) before the move, and corner 6 is its opposite, (1, 2,
  // 3).
  EXPECT_EQ(moved.vertices[0], (Vertex{9, -2, -3}));
  EXPECT_EQ(moved.vertices[6], (Vertex{11, 2, 3}));

  // A quarter turn about Y (row by row): the part's X runs along -Z.
  part.rotation = {0, 0, 1, 0, 1, 0, -1, 0, 0};
  Model turned;
  add(turned, part, false);
  // The rotation sends (x, y, z) to (z, y, -x). Corner 1 is (1, -2, -3), so it turns to (-3, -2,
  // -1) and then moves by 10 along X. Moving first would turn the 10 onto Z.
  EXPECT_EQ(turned.vertices[1], (Vertex{10 - 3, -2, -1}));
}

TEST(AddPart, ASecondPartIndexesItsOwnVerticesAndColours) {
  Model m;
  Part red = part_of(Block, {1, 1, 1});
  red.colour = {255, 0, 0};
  add(m, red, false);
  add(m, part_of(Wedge, {1, 1, 1}), false);
  EXPECT_EQ(m.vertices.size(), 14u);
  EXPECT_EQ(m.triangles.size(), 20u);
  // The block took vertices 0 to 7 and triangles 0 to 11, so the wedge starts at vertex 8 and
  // triangle 12.
  EXPECT_EQ(m.triangles[12][0], 8u);
  EXPECT_TRUE(std::all_of(m.triangles.begin() + 12, m.triangles.end(),
                          [](const Triangle& t) { return t[0] >= 8 && t[1] >= 8 && t[2] >= 8; }));
  ASSERT_EQ(m.colours.size(), 20u);
  EXPECT_EQ(m.colours[11], (Colour{255, 0, 0}));
  EXPECT_EQ(m.colours[12], kDefaultColour);
  EXPECT_TRUE(holds_together(m));
}

TEST(AddPart, WithSpotsEveryTriangleNamesItsPartOrNone) {
  Model m;
  Part named = part_of(Block, {1, 1, 1});
  named.spot = marks::Spot::of_word("a");
  add(m, named, true);
  add(m, part_of(CornerWedge, {1, 1, 1}), true);
  EXPECT_EQ(m.spots, std::vector<marks::Spot>{marks::Spot::of_word("a")});
  // 12 block triangles and 6 of the corner wedge. The part without a spot adds nothing to spots,
  // yet its triangles still need entries to keep spot_of in step with triangles.
  ASSERT_EQ(m.spot_of.size(), 18u);
  EXPECT_EQ(m.spot_of[0], 0u);
  EXPECT_EQ(m.spot_of[17], kNoSpot);
}

}  // namespace
}  // namespace tarnel::app::preview::model::roblox
