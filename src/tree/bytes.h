#pragma once
// Byte keys and values of the history trees. Keys compare as unsigned bytes,
// a key that is a prefix of another sorting first: exactly the order of
// std::vector<std::uint8_t> and of lexicographic comparison of spans.

#include <algorithm>
#include <compare>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace tarnel::tree {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;
// Stored blocks are shared, never copied, between the store and its readers.
using SharedBytes = std::shared_ptr<const Bytes>;

inline std::strong_ordering compare_bytes(ByteView a, ByteView b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

inline bool same_bytes(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

inline Bytes to_bytes(ByteView view) { return Bytes(view.begin(), view.end()); }

inline ByteView view_of(std::string_view text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace tarnel::tree
