#pragma once
// Where one prolly node ends and the next begins. The decision depends only
// on the open node's own entries, so equal entry sets give equal nodes and a
// change rewrites only the nodes around it.

#include <cstddef>
#include <cstdint>

#include "cas/blake3.h"
#include "cas/hash32.h"
#include "tree/bytes.h"

namespace tarnel::tree {

// No node but the last of its level ends at or below this many entry bytes...
inline constexpr std::size_t kMinSplitEntryBytes = 2044;
// ...and every node ends once its entries pass this many bytes, which keeps
// the largest node (one more maximal leaf entry) within 65,536 bytes.
inline constexpr std::size_t kMaxOpenEntryBytes = 45048;

// The split key of a level: derive-key hash of the single byte `level` under
// "tarnel.ossel.prolly.split.v1"; the same for every layout.
cas::Hash32 split_key(std::uint8_t level);

// Whether the open node ends after the entry just pushed, given its entry
// bytes and entry count after that push.
bool ends_node(std::uint8_t level, std::size_t entry_bytes, std::size_t entry_count, ByteView last_key);

}  // namespace tarnel::tree
