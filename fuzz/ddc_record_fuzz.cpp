// Decodes arbitrary bytes as a cache record, as they are and with a true
// check put in place of their last 16 bytes (so that the tests behind the
// check are reached): an accepted record encodes to the same bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "ddc/record.h"

using namespace tarnel::ddc;

namespace {

void decode_and_round_trip(const tarnel::cas::Hash32& key, std::span<const std::uint8_t> bytes) {
  auto record = Record::decode(key, bytes);
  if (!record) return;
  if (record->parts.size() > kMaxParts) __builtin_trap();
  auto encoded = record->encode();
  if (!std::equal(encoded.begin(), encoded.end(), bytes.begin(), bytes.end())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  tarnel::cas::Hash32 key;
  if (size >= 40) std::copy_n(data + 8, 32, key.bytes.begin());
  decode_and_round_trip(key, bytes);
  if (size < 16) return 0;
  std::vector<std::uint8_t> sealed(data, data + size - 16);
  auto check = check_of("tarnel.ossel.ddc.record.v1", sealed);
  sealed.insert(sealed.end(), check.begin(), check.end());
  decode_and_round_trip(key, sealed);
  return 0;
}
