// Reads any bytes as a FileSpec byte form, its text form, a file-map value
// and a lock record; whatever is accepted must be written back as it came.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "cas/types.h"
#include "tolva_client/locks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarnel;
  std::span<const std::uint8_t> bytes(data, size);
  if (auto spec = cas::FileSpec::from_bytes(bytes)) {
    auto again = spec->to_bytes();
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
  }
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto spec = cas::filespec_from_hex(text)) {
    if (cas::filespec_from_hex(cas::filespec_to_hex(*spec)) != spec) std::abort();
  }
  if (auto chunk = cas::ChunkRef::from_file_map_value(bytes)) {
    auto again = chunk->to_file_map_value();
    if (!std::equal(again.begin(), again.end(), bytes.begin(), bytes.end())) std::abort();
  }
  if (auto value = Json::parse(text)) {
    if (auto lock = tolva_client::lock_from_json(*value)) {
      auto again = tolva_client::lock_from_json(tolva_client::lock_to_json(*lock));
      if (again != lock) std::abort();
    }
  }
  (void)cas::lock_targets_overlap(text.substr(0, size / 2), text.substr(size / 2));
  return 0;
}
