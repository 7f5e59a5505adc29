#pragma once
// draw_within: the software renderer of model previews. A fixed
// three-quarter view from slightly above, the model framed to fill the
// picture, flat shading with one light, 2 x 2 samples a pixel and a
// transparent background. With marks, marked parts take their mark's colour
// and show through whatever hides them, and the rest is drawn pale and
// see-through.
//
// A pure function of its inputs; it uses no graphics device, so previews of
// different sizes may be drawn on different threads at once.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/preview/marks/mark.h"
#include "app/preview/model/model.h"

namespace tarnel::app::preview::model {

// Straight-alpha RGBA, 8 bits a channel, size x size pixels, rows top down.
struct Image {
  std::uint32_t size = 0;
  std::vector<std::uint8_t> rgba;
};

// `marks` holds one entry per entry of the model's `spots` (as
// `marks::Marks::of` gives it) or is empty. Nothing when no triangle can be
// framed or the drawing would take more than its budget of sample tests.
std::optional<Image> draw_within(const Model& model, std::uint32_t size,
                                 std::span<const marks::MaybeMark> marks);

}  // namespace tarnel::app::preview::model
