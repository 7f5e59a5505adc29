/*
 * Pins down how triangles are tied to spots and how corners are placed. The assign tests push
 * triangles and then call assign, which covers the ones pushed since the call before, so the order
 * of pushes and calls is what they check. The geometry tests are separate and work on plain
 * matrices and corner lists.
 */
#include "app/preview/model/model.h"

#include <gtest/gtest.h>

#include "app/preview/model/geometry.h"

namespace tarnel::app::preview::model {
namespace {

using marks::Spot;

TEST(ModelAssign, GivesTheNewTrianglesTheSpotJustAdded) {
  Model model;
  model.triangles = {{0, 1, 2}, {0, 2, 3}};
  model.assign(Spot::of_word("a"));
  model.triangles.push_back({1, 2, 3});
  // A nullopt adds no spot, but its triangle still gets an entry, so spot_of stays as long as
  // triangles and "b" becomes index 1, not 2.
  model.assign(std::nullopt);
  model.triangles.push_back({2, 3, 0});
  model.assign(Spot::of_word("b"));
  EXPECT_EQ(model.spots, (std::vector{Spot::of_word("a"), Spot::of_word("b")}));
  EXPECT_EQ(model.spot_of, (std::vector<std::uint32_t>{0, 0, kNoSpot, 1}));
}

TEST(ModelAssign, TwoCallsWithNothingBetweenAddBothSpotsAndLeaveTheSecondEmpty) {
  Model model;
  model.triangles = {{0, 1, 2}};
  model.assign(Spot::of_word("a"));
  model.assign(Spot::of_word("b"));
  EXPECT_EQ(model.spots.size(), 2u);
  EXPECT_EQ(model.spot_of, (std::vector<std::uint32_t>{0}));
}

TEST(ModelAssign, CutsASpotListLongerThanTheTriangles) {
  Model model;
  model.triangles = {{0, 1, 2}};
  model.spot_of = {5, 6, 7};
  model.triangles.push_back({0, 2, 1});
  // Four entries now stand against two triangles, then one. The cut keeps the front entry, 5, and
  // writes no index for "c".
  model.spot_of.push_back(8);
  model.triangles.pop_back();
  model.assign(Spot::of_word("c"));
  EXPECT_EQ(model.spot_of, (std::vector<std::uint32_t>{5}));
}

TEST(Geometry, AfterPlacesWithTheRightHandFirst) {
  // Scale by 2, then move by (1, 0, 0): (1, 1, 1) -> (3, 2, 2).
  const Matrix m = after(translation({1, 0, 0}), scaling({2, 2, 2}));
  EXPECT_EQ(place(m, {1, 1, 1}), (Vertex{3, 2, 2}));
  // The move comes first here: (1, 1, 1) -> (2, 1, 1) -> (4, 2, 2).
  const Matrix other = after(scaling({2, 2, 2}), translation({1, 0, 0}));
  EXPECT_EQ(place(other, {1, 1, 1}), (Vertex{4, 2, 2}));
}

TEST(Geometry, PlaceIgnoresTheFourthRowAndRoundsOnce) {
  Matrix m = kIdentity;
  m[3] = 5;   // a projective row would divide; placing does not
  m[15] = 9;
  // Index 12 is the x move, as the matrix is stored by columns.
  m[12] = 0.1;
  // 0.1 + 0.2 in 64-bit then rounded differs from adding the rounded floats.
  EXPECT_EQ(place(m, {0.2, 0, 0})[0], static_cast<float>(0.1 + 0.2));
}

TEST(Geometry, FanTurnsAPolygonIntoTrianglesAroundItsFirstCorner) {
  std::vector<Triangle> triangles;
  const std::uint32_t two[] = {4, 5};
  fan(triangles, two);
  EXPECT_TRUE(triangles.empty());
  // Five corners give 5 - 2 = 3 triangles.
  const std::uint32_t pentagon[] = {10, 11, 12, 13, 14};
  fan(triangles, pentagon);
  EXPECT_EQ(triangles, (std::vector<Triangle>{{10, 11, 12}, {10, 12, 13}, {10, 13, 14}}));
}

}  // namespace
}  // namespace tarnel::app::preview::model
