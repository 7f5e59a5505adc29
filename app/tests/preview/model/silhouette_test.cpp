// The renderer's coverage against Mesa's: the same triangles seen the same
// way must cover the same samples, but for ties on the triangles' edges.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/preview/model/draw.h"
#include "app/preview/model/read.h"
#include "support/test_data.h"

#ifdef TARNEL_HAVE_OSMESA
#include "osmesa_oracle.h"
#endif

namespace tarnel::app::preview::model {
namespace {

constexpr int kSize = 160;

// Samples per pixel as the picture's alpha tells them (no marks: a quarter
// of 255 per sample).
std::vector<int> our_samples(const Image& image) {
  std::vector<int> counts;
  for (std::size_t i = 3; i < image.rgba.size(); i += 4) counts.push_back(int(std::lround(image.rgba[i] / 63.75)));
  return counts;
}

TEST(Silhouettes, CoverTheSamplesMesaCovers) {
#ifndef TARNEL_HAVE_OSMESA
  GTEST_SKIP() << "built without OSMesa";
#else
  TARNEL_REQUIRE_SHARED_DATA(dir, "engines/gltf");
  for (const char* name : {"functions/ShapeCollection.glb", "functions/TwoCubes.glb", "cli/chr_knight.glb",
                           "functions/many-cubes.gltf"}) {
    const auto path = dir / name;
    const auto bytes = testing::read_file_bytes(path);
    const Fetch beside = [&](std::string_view reference) -> std::optional<platform::Bytes> {
      return testing::read_file_bytes(path.parent_path() / std::string(reference));
    };
    auto model = read(path.extension().string().substr(1), bytes, beside, false);
    ASSERT_TRUE(model) << name;
    for (bool z_up : {false, true}) {
      model->z_up = z_up;
      const auto image = draw_within(*model, kSize, {});
      ASSERT_TRUE(image) << name;
      const auto theirs = osmesa_oracle::covered_samples(*model, kSize);
      ASSERT_TRUE(theirs) << "OSMesa gave no context";
      const auto ours = our_samples(*image);
      long covered = 0, differing = 0;
      for (std::size_t i = 0; i < ours.size(); ++i) {
        covered += (*theirs)[i];
        differing += std::abs(ours[i] - (*theirs)[i]);
      }
      EXPECT_GT(covered, kSize * kSize / 10) << name;
      // Edge ties fall differently: inclusive edges here, the top-left
      // rule there.
      EXPECT_LE(differing, covered / 2000 + 8) << name << " z_up " << z_up << ": " << differing << " of " << covered;
    }
  }
#endif
}

}  // namespace
}  // namespace tarnel::app::preview::model
