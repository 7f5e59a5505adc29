// Any bytes as an Unreal package and as a Blender file, plain and behind
// the two packings; a found picture is whole and within its size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/preview/kept/kept.h"

namespace {

void check(const std::optional<tarnel::app::preview::kept::Found>& found) {
  if (!found || !found->image) return;
  const auto& image = *found->image;
  if (image.width == 0 || image.height == 0 || image.width > tarnel::app::preview::kept::kLargestSide ||
      image.height > tarnel::app::preview::kept::kLargestSide ||
      image.pixels.size() != std::size_t(image.width) * image.height * image.channels) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span bytes(data, size);
  check(tarnel::app::preview::kept::read("uasset", bytes));
  check(tarnel::app::preview::kept::read("blend", bytes));
  return 0;
}
