#pragma once
// The checks that make a fetched tree block trustworthy, shared with the
// local-network fetch and the fetch of released builds.

#include <optional>
#include <span>

#include "cas/hash32.h"
#include "cas/packframe.h"
#include "tolva_client/tolva.h"

namespace tarnel::tolva_client {

// Whether `bytes` are the tree block (leaf, inner node or file-map node)
// whose id is `id`.
bool is_node(const cas::Hash32& id, std::span<const std::uint8_t> bytes);

// A tree block from its stored bytes: at most 1 MiB, stored as it is or
// with zstd, exactly its raw length, and its own id; else nothing.
std::optional<Bytes> unpack_block(const cas::packframe::Entry& entry,
                                  std::span<const std::uint8_t> bytes);

}  // namespace tarnel::tolva_client
