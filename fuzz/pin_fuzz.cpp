// A pin file's first line is outside text: normalising it must never crash,
// and what it accepts is already in normal form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pin/pin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto version = tarnel::pin::normalize_version(text);
  if (version && tarnel::pin::normalize_version(*version) != version) std::abort();
  return 0;
}
