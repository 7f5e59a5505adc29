/*
 * Checks the two gates of model reading: holds_together, which accepts or refuses a filled model,
 * and read, which picks a format by extension. The cases of the first each start from a fresh
 * one-triangle model and spoil it, so none depends on another.
 */
#include "app/preview/model/read.h"

#include <gtest/gtest.h>

#include <string>

namespace tarnel::app::preview::model {
namespace {

Model triangle() {
  Model model;
  model.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  model.triangles = {{0, 1, 2}};
  return model;
}

TEST(ModelRead, TheFinalCheckHoldsEveryModelToTheRecord) {
  struct Case {
    const char* what;
    // A plain function pointer takes only lambdas without captures, so a case can change nothing
    // but the model it is handed.
    void (*spoil)(Model&);
    bool holds;
  };
  const Case cases[] = {
      {"a plain triangle", [](Model&) {}, true},
      {"one colour per triangle", [](Model& m) { m.colours = {{1, 2, 3}}; }, true},
      {"colours for some triangles only", [](Model& m) { m.triangles.push_back({0, 2, 1}); m.colours = {{1, 2, 3}}; }, false},
      {"spot entries for some triangles only", [](Model& m) { m.spot_of = {0, 1}; }, false},
      {"a spot entry naming no spot is fine", [](Model& m) { m.spot_of = {kNoSpot}; }, true},
      {"an index equal to the vertex count", [](Model& m) { m.triangles.push_back({0, 1, 3}); }, false},
      {"vertices but no triangles", [](Model& m) { m.triangles.clear(); }, false},
      {"one vertex past the limit", [](Model& m) { m.vertices.resize(kMaxVertices + 1); }, false},
      {"vertices at the limit", [](Model& m) { m.vertices.resize(kMaxVertices); }, true},
  };
  for (const auto& c : cases) {
    Model model = triangle();
    c.spoil(model);
    EXPECT_EQ(holds_together(model), c.holds) << c.what;
  }
}

TEST(ModelRead, TheExtensionPicksTheReaderAsExactBytes) {
  // This text reads as a model under "obj", so a refusal in the loop below comes from the
  // extension and not from the bytes.
  const std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_TRUE(read("obj", bytes, nullptr, false));
  for (const char* other : {"OBJ", ".obj", "obj ", "", "mtl", "dae"}) {
    EXPECT_FALSE(read(other, bytes, nullptr, false)) << other;
  }
}

}  // namespace
}  // namespace tarnel::app::preview::model
