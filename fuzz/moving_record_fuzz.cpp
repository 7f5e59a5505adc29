// The moving record is read back from the folder's state folder, where
// anything may have been left: reading must never crash, and a record that
// reads must print and read back as the same record.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ossel/lay/moving.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = tarnel::ossel::Moving::read(text);
  if (record && tarnel::ossel::Moving::read(record->to_text()) != record) __builtin_trap();
  return 0;
}
