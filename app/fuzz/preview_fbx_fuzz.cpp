// Reads any bytes as an FBX model, binary or text by its first bytes.
// Whatever comes out must hold together and draw.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/preview/model/draw.h"
#include "app/preview/model/read.h"

using namespace tarnel::app::preview::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto model = read("fbx", std::span<const std::uint8_t>(data, size), nullptr, false);
  if (!model) return 0;
  if (!holds_together(*model) || !model->spots.empty()) std::abort();
  draw_within(*model, 16, {});
  return 0;
}
