// Reads arbitrary bytes as a Packframe from its end, as a reader of a remote
// one would, and decodes every record it accepts; then decodes the bytes as
// one record under an entry taken from their first 16 bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "cas/packframe.h"

using namespace tarnel::cas::packframe;

namespace {

void read_and_decode(std::span<const std::uint8_t> pack) {
  std::span<const std::uint8_t> at_hand;
  for (int call = 0; call < 3; ++call) {
    auto read = read_tail(at_hand, pack.size());
    if (!read) return;
    if (auto* fetch = std::get_if<FetchFrom>(&*read)) {
      if (fetch->offset > pack.size()) __builtin_trap();
      at_hand = pack.subspan(fetch->offset);
      continue;
    }
    const PackDirectory& dir = std::get<PackDirectory>(*read);
    for (const Entry& entry : dir.entries) {
      if (std::uint64_t{entry.offset} + entry.stored > pack.size()) __builtin_trap();
      auto raw = decode(entry, pack.subspan(entry.offset, entry.stored));
      if (raw && raw->size() != entry.raw) __builtin_trap();
    }
    return;
  }
  __builtin_trap();  // more than three reads
}

void decode_one(std::span<const std::uint8_t> data) {
  if (data.size() < 16) return;
  Entry entry;
  entry.raw = (data[0] | data[1] << 8 | data[2] << 16) % (1 << 20) + 1;  // keep runs short
  entry.transform = data[3] % 8;
  entry.stored = static_cast<std::uint32_t>(data.size() - 16);
  auto record = data.subspan(16);
  auto raw = decode(entry, record);
  if (raw && raw->size() != entry.raw) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  read_and_decode(bytes);
  decode_one(bytes);
  return 0;
}
