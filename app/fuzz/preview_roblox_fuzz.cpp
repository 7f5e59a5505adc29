// Reads any bytes as a binary Roblox place, with and without spots.
// Whatever comes out must hold together, count its parts and draw.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/preview/model/draw.h"
#include "app/preview/model/read.h"

using namespace tarnel::app::preview::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (bool with_spots : {false, true}) {
    const auto model = read("rbxl", std::span<const std::uint8_t>(data, size), nullptr, with_spots);
    if (!model) continue;
    if (!holds_together(*model) || !model->part_count || *model->part_count == 0) std::abort();
    if (model->colours.size() != model->triangles.size()) std::abort();
    draw_within(*model, 16, {});
  }
  return 0;
}
