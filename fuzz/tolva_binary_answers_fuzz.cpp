// Reads arbitrary bytes as the server's binary answers: a ranges answer fed
// as growing prefixes, a cached-record lookup and a batch of release parts,
// each for ids taken from the input, and checks that nothing handed over
// lies outside the bytes given.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "tolva_client/ranges.h"
#include "tolva_client/release_format.h"

using namespace tarnel::tolva_client;
using tarnel::cas::Hash32;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t count = data[0] % 5;
  std::span<const std::uint8_t> body(data + 1, size - 1);
  std::vector<Hash32> ids(count);
  std::vector<Stored> asked(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t at = 4 + i * 44;
    if (at + 32 <= body.size()) std::memcpy(ids[i].bytes.data(), body.data() + at, 32);
    asked[i].pack_id = ids[i];
    asked[i].offset = static_cast<std::uint32_t>(i * 100);
    asked[i].stored_len = static_cast<std::uint32_t>(i * 7 + data[1] % 11);
  }

  Tolva::StoredHandler handler = [&](const Stored&, std::span<const std::uint8_t> part) {
    if (part.data() < body.data() || part.data() + part.size() > body.data() + body.size()) __builtin_trap();
  };
  RangesReader reader(asked, handler);
  for (std::size_t n = 0; n <= body.size(); n += 1 + n / 3) reader.feed(body.first(n));
  reader.feed(body);
  if (reader.parts() > count) __builtin_trap();

  std::map<Hash32, std::pair<Bytes, By>> kept;
  (void)read_cached(body, ids, kept);
  for (bool broke : {false, true}) {
    auto batch = read_objects(body, ids, broke);
    if (!batch) continue;
    std::size_t total = batch->parts.size() + batch->absent.size() + batch->not_sent.size();
    if (total != count) __builtin_trap();
    for (const auto& part : batch->parts) {
      if (part.stored.size() > body.size()) __builtin_trap();
    }
  }
  return 0;
}
