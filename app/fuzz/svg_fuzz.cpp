// Reads any bytes as an SVG, measured and drawn at the small preview size;
// the cost walks must bound the work whatever the document holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/preview/picture/svg.h"

using namespace tarnel::app::preview::picture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto drawn = svg(std::span<const std::uint8_t>(data, size), 64);
  if (drawn && drawn->image.rgba.size() != std::size_t{drawn->image.width} * drawn->image.height * 4) std::abort();
  return 0;
}
