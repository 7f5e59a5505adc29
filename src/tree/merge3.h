#pragma once
// Three-way merge of version trees (path -> EntryValue): every path only one
// side changed takes that side's value, every path both changed the same way
// stays, and every path both changed differently is merged as a weighted sum;
// a clash that leaves is offered to the caller's resolver first, and what the
// resolver cannot settle stays in the tree as a clash entry.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "tree/block_store.h"
#include "tree/bytes.h"
#include "tree/conflict.h"

namespace tarnel::tree::conflict {

// A resolver's decision for one path: no file (delete the path) or a file.
struct Decision {
  std::optional<cas::FileSpec> file;
};

// Given a path and its decoded base, ours and theirs values (not the merged
// clash): nothing leaves the clash; an error ends the merge.
using Resolver = std::function<TreeResult<std::optional<Decision>>(
    ByteView path, const std::optional<EntryValue>& base, const std::optional<EntryValue>& ours,
    const std::optional<EntryValue>& theirs)>;

TreeResult<std::optional<EntryValue>> merge_values(const std::optional<EntryValue>& base,
                                                   const std::optional<EntryValue>& ours,
                                                   const std::optional<EntryValue>& theirs);

struct TreeMerge {
  std::vector<Bytes> clash_paths;  // ascending
  cas::Hash32 root;
};

// Nothing is written to the store before the final rewrite of ours' tree.
TreeResult<TreeMerge> merge3_with(BlockStore& store, const cas::Hash32& base,
                                  const cas::Hash32& ours, const cas::Hash32& theirs,
                                  const Resolver& resolver);

struct ClashEntry {
  Bytes path;
  std::vector<WeightedVersion> versions;
  friend bool operator==(const ClashEntry&, const ClashEntry&) = default;
};

// Every clash entry of a version, in path order.
TreeResult<std::vector<ClashEntry>> conflicts(BlockStore& store, const cas::Hash32& root);

}  // namespace tarnel::tree::conflict
