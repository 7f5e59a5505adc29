// Reads any bytes as a recipe; what reads must write and read back to the
// same recipe (the reader already normalises levels and window bytes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "dewrap/recipe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tarnel::dewrap::DewrapRecipe;
  auto recipe = DewrapRecipe::from_bytes(std::span(data, size));
  if (!recipe) {
    if (recipe.error().kind != tarnel::dewrap::DewrapErrorKind::InvalidRecipe) std::abort();
    return 0;
  }
  auto bytes = recipe->to_bytes();
  auto again = DewrapRecipe::from_bytes(bytes);
  if (!again || !(*again == *recipe) || again->to_bytes() != bytes) std::abort();
  return 0;
}
