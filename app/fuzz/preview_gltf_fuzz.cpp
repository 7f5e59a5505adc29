// Reads any bytes as a .gltf or .glb model, with and without spots; the
// second half of the input serves as the buffer of every external file.
// Whatever comes out must hold together and draw.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/preview/model/draw.h"
#include "app/preview/model/read.h"

using namespace tarnel::app::preview::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const Fetch beside = [&](std::string_view) -> std::optional<tarnel::platform::Bytes> {
    const auto half = bytes.subspan(size / 2);
    return tarnel::platform::Bytes(half.begin(), half.end());
  };
  for (bool with_spots : {false, true}) {
    const auto model = read("gltf", bytes, beside, with_spots);
    if (!model) continue;
    if (!holds_together(*model)) std::abort();
    if (!with_spots && (!model->spots.empty() || !model->spot_of.empty())) std::abort();
    std::vector<tarnel::app::preview::marks::MaybeMark> marks(model->spots.size(),
                                                              tarnel::app::preview::marks::Mark::Added);
    draw_within(*model, 16, marks);
  }
  return 0;
}
