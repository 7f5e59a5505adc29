/*
 * Decides from size limits first, and between them from a keyed hash of the last key, whether a
 * node ends here.
 */
#include "tree/prolly_boundary.h"

#include <array>

#include "tree/prolly_node.h"

namespace tarnel::tree {
namespace {

namespace blake3 = cas::blake3;

using SplitKeyWords = std::array<blake3::KeyWords, kMaxLevel + 1>;

// Built once, on first use, so that a boundary check need not derive its level's key again.
const SplitKeyWords& split_key_words() {
  static const SplitKeyWords words = [] {
    SplitKeyWords all;
    for (std::size_t level = 0; level < all.size(); ++level) all[level] = blake3::key_words_from(split_key(static_cast<std::uint8_t>(level)).span());
    return all;
  }();
  return words;
}

}  // namespace

cas::Hash32 split_key(std::uint8_t level) {
  const std::uint8_t byte[1] = {level};
  return blake3::domain_hash("tarnel.ossel.prolly.split.v1", byte);
}

bool ends_node(std::uint8_t level, std::size_t entry_bytes, std::size_t entry_count, ByteView last_key) {
  if (entry_bytes <= kMinSplitEntryBytes) return false;
  if (entry_bytes > kMaxOpenEntryBytes) return true;
  // A parent with one child would not shorten the level above.
  if (level > 0 && entry_count < 2) return false;
  blake3::Digest h = blake3::hash_with_key(split_key_words()[level], blake3::kKeyedHash, last_key);
  // Seven zero bits occur for about one key in 128.
  return (h[0] & 0x7F) == 0;
}

}  // namespace tarnel::tree
