// Unwraps any bytes under a name picked by the first byte. What unwraps must
// write and read back its recipe and rebuild the input exactly; a canonical
// stream changed by one byte must rebuild or be refused, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "dewrap/containers.h"

namespace {
constexpr std::string_view kNames[] = {"a.bin", "a.blend", "a.unitypackage", "a.rbxl", "a.rbxm", "a.zip", "a"};
constexpr std::size_t kLimit = 1 << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnel::dewrap;
  if (size == 0) return 0;
  const std::string_view name = kNames[data[0] % std::size(kNames)];
  const std::span<const std::uint8_t> input(data + 1, size - 1);
  auto unwrapped = dewrap_checked(name, input, kLimit);
  if (!unwrapped) return 0;
  auto recipe = DewrapRecipe::from_bytes(unwrapped->recipe.to_bytes());
  if (!recipe || !(*recipe == unwrapped->recipe)) std::abort();
  auto rebuilt = rewrap(unwrapped->canonical, *recipe);
  if (!rebuilt || rebuilt->size() != input.size() || !std::equal(rebuilt->begin(), rebuilt->end(), input.begin())) {
    std::abort();
  }
  if (!unwrapped->canonical.empty()) {
    Bytes changed = unwrapped->canonical;
    changed[data[0] % changed.size()] ^= 0x41;
    (void)rewrap(changed, *recipe);
  }
  return 0;
}
