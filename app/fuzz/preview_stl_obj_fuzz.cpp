// Reads any bytes as an STL and as an OBJ model. Whatever comes out must
// hold together and draw.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/preview/model/draw.h"
#include "app/preview/model/read.h"

using namespace tarnel::app::preview::model;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const char* extension : {"stl", "obj"}) {
    const auto model = read(extension, std::span<const std::uint8_t>(data, size), nullptr, false);
    if (!model) continue;
    if (!holds_together(*model)) std::abort();
    draw_within(*model, 16, {});
  }
  return 0;
}
