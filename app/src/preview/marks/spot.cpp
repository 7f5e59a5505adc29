/*
 * Makes 16-byte spots by cutting a BLAKE3 digest short. A child's hash starts with its parent's
 * spot, so its own spot depends on the whole chain above it.
 */
#include "app/preview/marks/spot.h"

#include <algorithm>
#include <cstring>

#include "cas/blake3.h"

namespace tarnel::app::preview::marks {
namespace {

Spot first_sixteen(const cas::blake3::Digest& digest) {
  Spot spot;
  std::copy_n(digest.begin(), spot.bytes.size(), spot.bytes.begin());
  return spot;
}

}  // namespace

Spot Spot::of_word(std::string_view word) {
  cas::blake3::Hasher hasher;
  hasher.update(word);
  return first_sixteen(hasher.finalize());
}

Spot Spot::child(const std::optional<Spot>& parent, std::uint64_t index, std::string_view name) {
  cas::blake3::Hasher hasher;
  const Spot above = parent.value_or(Spot{});
  // The parent and the index take a fixed 24 bytes, so a name of any length can follow without a
  // separator.
  hasher.update(std::span<const std::uint8_t>(above.bytes));
  std::array<std::uint8_t, 8> index_bytes{};
  for (std::size_t i = 0; i < index_bytes.size(); ++i) {
    // Shifting fixes the byte order on any host: 258 gives 2, 1 and then six zeros.
    index_bytes[i] = static_cast<std::uint8_t>(index >> (8 * i));
  }
  hasher.update(std::span<const std::uint8_t>(index_bytes));
  hasher.update(name);
  return first_sixteen(hasher.finalize());
}

std::size_t SpotHash::operator()(const Spot& spot) const noexcept {
  // The bytes are already a hash; any eight of them spread well.
  std::uint64_t word = 0;
  std::memcpy(&word, spot.bytes.data(), sizeof word);
  return static_cast<std::size_t>(word);
}

}  // namespace tarnel::app::preview::marks
