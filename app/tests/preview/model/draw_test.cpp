/*
 * Draws small hand-built models and compares the resulting RGBA pixels with values worked out by
 * hand. A test fills a Model with squares or single triangles, may tie them to spots with assign,
 * and passes it to draw_within with one optional mark per spot. The result is empty when there is
 * nothing to frame, so tests check it before reading pixels. The squares used for colour checks
 * face +Z, which gives all their pixels one shade.
 */
#include "app/preview/model/draw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>

namespace tarnel::app::preview::model {
namespace {

using marks::Mark;
using marks::MaybeMark;

constexpr std::uint32_t kSize = 64;

struct Pixel {
  int r, g, b, a;
};

Pixel pixel(const Image& image, std::uint32_t x, std::uint32_t y) {
  // Rows follow each other from the top with four bytes a pixel: x = 1, y = 2 in a 64-pixel
  // picture starts at (2 x 64 + 1) x 4 = 516. Nothing checks the range, so x and y must be below
  // the size.
  const std::uint8_t* p = &image.rgba[(std::size_t(y) * image.size + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Two triangles of a square in the plane z = `z`, from (x0, y0) to (x1, y1).
void add_square(Model& model, float x0, float y0, float x1, float y1, float z) {
  // Indices continue after the vertices already present, so squares can be added one after
  // another: a second square gets triangles 4, 5, 6 and 4, 6, 7.
  const auto base = std::uint32_t(model.vertices.size());
  model.vertices.insert(model.vertices.end(), {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}});
  model.triangles.push_back({base, base + 1, base + 2});
  model.triangles.push_back({base, base + 2, base + 3});
}

// The light factor of a face whose model-space normal is +Z, worked out
// from the view's angles and the light as the renderer's constants give them.
double shade_of_plus_z() {
  const double a = -35 * std::numbers::pi / 180, b = 24 * std::numbers::pi / 180;
  // The +Z normal after the view's turns, about (-0.57, -0.33, 0.75). With the unit light vector
  // below this gives a lit part of about 0.464 and a shade of 0.34 + 0.241 + 0.105 = 0.686.
  const double n[3] = {std::sin(a), -std::cos(a) * std::sin(b), std::cos(a) * std::cos(b)};
  const double light[3] = {-0.42 / 0.99939984, 0.68 / 0.99939984, 0.60 / 0.99939984};
  const double lit = std::max(n[0] * light[0] + n[1] * light[1] + n[2] * light[2], 0.0);
  return 0.34 + 0.52 * lit + 0.14 * n[2];
}

std::set<int> alphas(const Image& image) {
  std::set<int> seen;
  // Starts at the first pixel's alpha byte and steps a whole pixel at a time.
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) seen.insert(image.rgba[i]);
  return seen;
}

TEST(DrawWithin, AnEdgeOnTriangleGivesATransparentPicture) {
  // A vertical triangle whose plane holds the view direction: its corners
  // all land on one column of the grid.
  const float a = -35.0f * std::numbers::pi_v<float> / 180.0f;
  Model model;
  // Turning the third corner by the view angle gives x = -sin(a) cos(a) + cos(a) sin(a) = 0, the
  // same as the other two. The corners are finite, so a picture is still made, just with no pixel
  // covered.
  model.vertices = {{0, 0, 0}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}};
  model.triangles = {{0, 1, 2}};
  const auto image = draw_within(model, kSize, {});
  ASSERT_TRUE(image);
  EXPECT_EQ(alphas(*image), std::set<int>{0});
}

TEST(DrawWithin, NothingToFrameGivesNoPicture) {
  Model model;
  model.vertices = {{0, 0, 0}, {1, 0, 0}, {0, std::numeric_limits<float>::infinity(), 0}};
  model.triangles = {{0, 1, 2}};
  EXPECT_FALSE(draw_within(model, kSize, {}));
  // NaN needs its own check because every ordered comparison with it is false, so it can slip
  // through a range test that stops infinity.
  model.vertices[2][1] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(draw_within(model, kSize, {}));
}

TEST(DrawWithin, AModelWithNoExtentDoesNotDivideByZero) {
  Model model;
  // All corners coincide, so the extent that the scale is derived from is zero in both directions.
  model.vertices = {{2, 2, 2}, {2, 2, 2}, {2, 2, 2}};
  model.triangles = {{0, 1, 2}};
  const auto image = draw_within(model, kSize, {});
  ASSERT_TRUE(image);
  EXPECT_EQ(alphas(*image), std::set<int>{0});
}

TEST(DrawWithin, TheTallerSideTakesMostOfThePictureAndIsCentred) {
  Model model;
  add_square(model, 0, 0, 1, 10, 0);
  const auto image = draw_within(model, 200, {});
  ASSERT_TRUE(image);
  std::uint32_t top = 200, bottom = 0, left = 200, right = 0;
  for (std::uint32_t y = 0; y < 200; ++y) {
    for (std::uint32_t x = 0; x < 200; ++x) {
      if (pixel(*image, x, y).a == 0) continue;
      top = std::min(top, y), bottom = std::max(bottom, y);
      left = std::min(left, x), right = std::max(right, x);
    }
  }
  // The drawing spans 0.88 of the side, here 176 of 200 rows. Pixels run from 0 to 199, so the
  // middle is 99.5 and not 100.
  EXPECT_NEAR(bottom - top + 1, 0.88 * 200, 1.5);
  EXPECT_NEAR(double(top + bottom) / 2, 99.5, 1.0);
  EXPECT_NEAR(double(left + right) / 2, 99.5, 1.0);
  EXPECT_LT(right - left, bottom - top);
}

TEST(DrawWithin, EdgesAreAveragedFromFourSamplesWithoutChangingTheColour) {
  Model model;
  add_square(model, 0, 0, 1, 1, 0);
  const auto image = draw_within(model, kSize, {});
  ASSERT_TRUE(image);
  const std::set<int> steps = alphas(*image);
  EXPECT_TRUE(std::includes(std::set<int>{0, 63, 127, 191, 255}.begin(), std::set<int>{0, 63, 127, 191, 255}.end(),
                            steps.begin(), steps.end()));
  // Two of four samples covered give 2 x 255 / 4 = 127.5, cut to 127; finding it proves that some
  // edge pixel is partly covered.
  EXPECT_TRUE(steps.contains(127));
  const Pixel centre = pixel(*image, kSize / 2, kSize / 2);
  const double shade = shade_of_plus_z();
  // The base colour applies because the model has no colours of its own: 0.80 x 0.686 x 255 is cut
  // to 139 for red.
  EXPECT_NEAR(centre.r, int(0.80 * shade * 255), 1);
  EXPECT_NEAR(centre.g, int(0.82 * shade * 255), 1);
  EXPECT_NEAR(centre.b, int(0.88 * shade * 255), 1);
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const Pixel p = pixel(*image, x, y);
      if (p.a == 0) continue;
      // Holds for edge pixels too: colour is averaged over the covered samples only and alpha
      // alone carries the coverage. Averaging in the empty samples would darken the outline.
      EXPECT_EQ(std::tie(p.r, p.g, p.b), std::tie(centre.r, centre.g, centre.b)) << x << "," << y;
    }
  }
}

// A wall at z = 1 and, right behind it along the view, a small marked
// square at z = 0.
Model wall_before_a_part() {
  const double a = -35 * std::numbers::pi / 180, b = 24 * std::numbers::pi / 180;
  // Moves the small square to about (-0.70, -0.54), the point where the view line through the
  // wall's centre meets z = 0. Its half width of 0.2 keeps it well within the wall's outline.
  const float cx = float(std::tan(a)), cy = float(-std::tan(b) / std::cos(a));
  Model model;
  add_square(model, cx - 0.2f, cy - 0.2f, cx + 0.2f, cy + 0.2f, 0);
  // The order of assign calls sets the spot numbers that mark lists follow: the part is entry 0
  // and the wall entry 1. Each call has to come right after its own square is added.
  model.assign(marks::Spot::of_word("part"));
  add_square(model, -1, -1, 1, 1, 1);
  model.assign(marks::Spot::of_word("wall"));
  return model;
}

TEST(DrawWithin, AMarkedPartShowsThroughAnUnmarkedWall) {
  const Model model = wall_before_a_part();
  const std::vector<MaybeMark> marks = {Mark::Changed, std::nullopt};
  const auto image = draw_within(model, kSize, marks);
  ASSERT_TRUE(image);
  const double shade = shade_of_plus_z();
  // Marked surfaces are shaded more softly than plain ones: a shade of 0.686 becomes a light of
  // about 0.88, so the mark's colour stays recognisable.
  const double light = 0.62 + 0.38 * shade;
  const double mark[3] = {110 / 255.0 * light, 98 / 255.0 * light, 229 / 255.0 * light};
  const double base[3] = {0.80 * shade, 0.82 * shade, 0.88 * shade};
  const double pale_rgb[3] = {0.60, 0.61, 0.65};
  double pale[3], seen[3];
  for (int k = 0; k < 3; ++k) {
    pale[k] = 0.78 * pale_rgb[k] * shade + 0.22 * base[k];
    // The part lies behind the wall, so its colour is laid over the wall's pale one with 0.66 to
    // 0.34 instead of being hidden by depth.
    seen[k] = 0.66 * mark[k] + 0.34 * pale[k];
  }
  // Fully covered pixels of the part are opaque and mixed; those of the
  // wall alone are pale and see-through (4 x 0.4 x 0.25 x 255 = 102).
  int opaque = 0, see_through = 0;
  for (std::uint32_t y = 0; y < kSize; ++y) {
    for (std::uint32_t x = 0; x < kSize; ++x) {
      const Pixel p = pixel(*image, x, y);
      // Other alpha values belong to partly covered edge pixels, whose mixture is not predicted
      // here.
      const double* want = p.a == 255 ? seen : p.a == 102 ? pale : nullptr;
      if (!want) continue;
      (p.a == 255 ? opaque : see_through) += 1;
      EXPECT_NEAR(p.r, int(want[0] * 255), 1) << x << "," << y;
      EXPECT_NEAR(p.g, int(want[1] * 255), 1) << x << "," << y;
      EXPECT_NEAR(p.b, int(want[2] * 255), 1) << x << "," << y;
    }
  }
  // Without these counts the loop above would pass even if no pixel had either alpha.
  EXPECT_GT(opaque, 10);
  EXPECT_GT(see_through, 100);
}

TEST(DrawWithin, NoMarksAndOnlyUnmarkedEntriesDrawTheSame) {
  const Model model = wall_before_a_part();
  const std::vector<MaybeMark> unmarked = {std::nullopt, std::nullopt};
  const auto plain = draw_within(model, kSize, {});
  const auto with_list = draw_within(model, kSize, unmarked);
  ASSERT_TRUE(plain && with_list);
  EXPECT_EQ(plain->rgba, with_list->rgba);
  // A mark on a spot that owns no triangle does not switch to marked mode.
  Model spare = model;
  // No triangles were added since the last assign, so this third spot owns none, and its mark must
  // not turn the unmarked wall pale.
  spare.assign(marks::Spot::of_word("empty"));
  const std::vector<MaybeMark> on_empty = {std::nullopt, std::nullopt, Mark::Added};
  EXPECT_EQ(draw_within(spare, kSize, on_empty)->rgba, plain->rgba);
}

TEST(DrawWithin, ZUpModelsStandUpright) {
  Model y_up;
  add_square(y_up, 0, 0, 1, 2, 0.5f);
  // A corner off the square's plane makes the depth axis matter, so that a wrong sign in the turn
  // would change the picture.
  y_up.vertices.push_back({0.3f, 3, -1});
  y_up.triangles.push_back({0, 2, 4});
  Model z_up = y_up;
  z_up.z_up = true;
  // Turns each corner from (x, y, z) to (x, -z, y), as (0.3, 3, -1) to (0.3, 1, 3). Drawing with
  // z_up set has to undo exactly this for the bytes to match.
  for (auto& [x, y, z] : z_up.vertices) {
    const float up = y;
    y = -z;
    z = up;
  }
  const auto a = draw_within(y_up, kSize, {});
  const auto b = draw_within(z_up, kSize, {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->rgba, b->rgba);
}

TEST(DrawWithin, OfTwoCoplanarTrianglesTheEarlierWins) {
  Model model;
  add_square(model, 0, 0, 1, 1, 0);
  model.triangles.push_back(model.triangles[0]);
  model.triangles.push_back(model.triangles[1]);
  // Colours are per triangle: the first square is red and its copy at equal depth is blue. A blue
  // of zero shows that a later triangle at the same depth neither replaces nor blends with the
  // earlier one.
  model.colours = {{255, 0, 0}, {255, 0, 0}, {0, 0, 255}, {0, 0, 255}};
  const auto image = draw_within(model, kSize, {});
  ASSERT_TRUE(image);
  const Pixel centre = pixel(*image, kSize / 2, kSize / 2);
  EXPECT_GT(centre.r, 0);
  EXPECT_EQ(centre.b, 0);
}

TEST(DrawWithin, TrianglesNamingMissingVerticesAreLeftOut) {
  Model model;
  add_square(model, 0, 0, 1, 1, 0);
  const auto expected = draw_within(model, kSize, {});
  // The square has only four vertices, so index 99 drops the whole triangle, and the unchanged
  // bytes show that it does not affect the framing either.
  model.triangles.push_back({0, 1, 99});
  const auto image = draw_within(model, kSize, {});
  ASSERT_TRUE(image && expected);
  EXPECT_EQ(image->rgba, expected->rgba);
}

}  // namespace
}  // namespace tarnel::app::preview::model
