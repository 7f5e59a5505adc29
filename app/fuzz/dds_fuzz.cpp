// Reads any bytes as a DDS texture: a level comes back whole, as large as
// the level chosen, or nothing comes back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/preview/dds/read.h"

using namespace tarnel::app::preview::dds;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  for (std::uint32_t wanted : {1u, 192u, 1280u}) {
    const auto t = read(bytes, wanted);
    if (!t) continue;
    const std::size_t values = std::visit([](const auto& v) { return v.size(); }, t->samples);
    if (values != std::size_t{t->width} * t->height * t->channels) std::abort();
    if (t->width > t->top_width || t->height > t->top_height) std::abort();
  }
  return 0;
}
