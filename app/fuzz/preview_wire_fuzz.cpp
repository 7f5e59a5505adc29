// What a worker process answers, as the window reads it: any bytes give a
// whole Look or nothing, and a Look read encodes back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/preview/wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto look = tarnel::app::preview::wire::decode(bytes)) {
    if (tarnel::app::preview::wire::encode(*look) != bytes) std::abort();
  }
  tarnel::app::preview::wire::Reader reader(bytes);
  (void)tarnel::app::preview::wire::read_marks(reader);
  return 0;
}
