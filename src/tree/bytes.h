#pragma once
// Byte keys and values of the history trees. Keys compare as unsigned bytes,
// a key that is a prefix of another sorting first: exactly the order of
// platform::Bytes and of lexicographic comparison of spans.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstring>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace tarnel::tree {

using Bytes = platform::Bytes;
using ByteView = std::span<const std::uint8_t>;
// Stored blocks are shared, never copied, between the store and its readers.
using SharedBytes = std::shared_ptr<const Bytes>;

inline std::strong_ordering compare_bytes(ByteView a, ByteView b) {
  const std::size_t common = std::min(a.size(), b.size());
  const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (order != 0) return order < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.size() <=> b.size();
}

// Orders byte keys for maps and sorts.
struct BytesLess {
  using is_transparent = void;
  bool operator()(ByteView a, ByteView b) const { return compare_bytes(a, b) < 0; }
};

inline bool same_bytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

inline Bytes to_bytes(ByteView view) { return Bytes(view.begin(), view.end()); }

inline ByteView view_of(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace tarnel::tree
