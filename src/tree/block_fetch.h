#pragma once
// Asking a server for tree blocks that a local folder lacks. The stores that
// fetch (FetchingBlockStore, CheckedNodeStore) take the asking as a callback,
// so that they work, and are tested, without any server.

#include <functional>
#include <optional>
#include <vector>

#include "cas/hash32.h"
#include "tree/bytes.h"

namespace tarnel::tree {

struct FetchedBlock {
  cas::Hash32 id;
  Bytes bytes;
};

// Takes the id of a missing block; gives the blocks the server sent (which
// may include others), or nothing when the fetch failed.
using BlockFetch = std::function<std::optional<std::vector<FetchedBlock>>(const cas::Hash32& id)>;

// Whether the bytes hash to the id as a node of a version tree or of a file
// map: the only blocks the fetching stores accept from outside.
bool names_a_node(const cas::Hash32& id, ByteView bytes);

}  // namespace tarnel::tree
