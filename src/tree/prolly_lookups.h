#pragma once
// Lookups: many keys looked up in one tree, one after another, keeping the
// nodes on the way to the last key. Keys that follow one another in order
// share most of that way, so a lookup of every file of a version costs
// about one walk of its tree rather than a walk from the root for each.
// Each answer, and each failure, is what ProllyTree::get gives for the key.

#include <cstddef>
#include <optional>
#include <vector>

#include "cas/hash32.h"
#include "tree/prolly_reader.h"

namespace tarnel::tree {

class Lookups {
 public:
  // The store and layout must outlive the lookups.
  Lookups(BlockStore& store, const Layout& layout);

  TreeResult<std::optional<Bytes>> get(const cas::Hash32& root, ByteView key);

 private:
  // One node on the way down and, once known, the entry whose child was
  // followed from it (the next step).
  struct Step {
    NodePtr node;
    std::optional<std::size_t> followed;
  };

  Reader reader_;
  std::optional<cas::Hash32> root_;
  std::vector<Step> way_;
};

}  // namespace tarnel::tree
