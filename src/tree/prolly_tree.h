#pragma once
// ProllyTree: a handle on the trees of one layout kept in one block store. A
// tree is named by the id of its root node. Equal sets of entries give equal
// nodes and the same root however they were reached, so building from
// scratch and changing an existing tree agree, and comparing two versions
// skips every shared subtree by id.
//
// Every call is independent: it reads existing nodes and stores new ones;
// nothing stored is ever changed or removed. The handle holds references to
// its store and layout, which must outlive it.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "tree/block_store.h"
#include "tree/prolly_chunker.h"
#include "tree/prolly_diff.h"
#include "tree/prolly_range.h"
#include "tree/prolly_reader.h"

namespace tarnel::tree {

// One change of a batch: a value sets the key (adds or replaces), none
// removes it.
struct Change {
  Bytes key;
  std::optional<Bytes> value;
};

// The changes one rewritten level hands to the level above, by key.
using ParentChanges = std::map<Bytes, std::optional<Item>, BytesLess>;

// Builds one tree from entries given one at a time in strictly ascending key
// order, holding one open node per level.
class TreeBuilder {
 public:
  TreeBuilder(BlockStore& store, const Layout& layout);
  // Unordered, KeyTooLong or EntryTooLarge for a refused entry.
  TreeResult<void> add(ByteView key, ByteView value);
  // The root of everything added (the empty tree when nothing was).
  TreeResult<cas::Hash32> finish();

 private:
  BlockStore& store_;
  const Layout& layout_;
  Chunker leaves_;
  std::vector<ParentEntry> level1_;
};

class ProllyTree {
 public:
  ProllyTree(BlockStore& store, const Layout& layout) : store_(store), layout_(layout) {}

  // --- building and changing ---
  // Entries in strictly ascending key order (not sorted here: Unordered).
  TreeResult<cas::Hash32> build(std::span<const Entry> entries);
  // Stores the empty node 00 00 00 and gives its id.
  TreeResult<cas::Hash32> empty();
  // Applies the batch; of several changes to one key the last wins. Checks
  // every change before storing anything. An empty batch gives `root`
  // without reading it.
  TreeResult<cas::Hash32> mutate(const cas::Hash32& root, std::vector<Change> batch);
  TreeResult<cas::Hash32> mutate_in(Reader& reader, const cas::Hash32& root, std::vector<Change> batch);

  // --- reading (each makes its own reader without a cache) ---
  TreeResult<std::optional<Bytes>> get(const cas::Hash32& root, ByteView key);
  // The entry with the greatest key not above `key`.
  TreeResult<std::optional<Entry>> floor(const cas::Hash32& root, ByteView key);
  Range range(const cas::Hash32& root, const Bound& start, const Bound& end);
  // Every entry whose key starts with `prefix`.
  Range prefix(const cas::Hash32& root, ByteView prefix);
  // Read from the root node alone.
  TreeResult<std::uint64_t> count(const cas::Hash32& root);
  TreeResult<std::optional<Entry>> last(const cas::Hash32& root);
  // Entries whose value the layout marks, in key order; subtrees holding
  // none are not read.
  TreeResult<std::vector<Entry>> marked(const cas::Hash32& root);

  // --- comparing ---
  // The keys whose values differ from tree a to tree b, in key order.
  TreeResult<std::vector<DiffEntry>> diff(const cas::Hash32& a, const cas::Hash32& b);
  TreeResult<std::vector<DiffEntry>> diff_in(Reader& reader, const cas::Hash32& a, const cas::Hash32& b);

  BlockStore& store() { return store_; }
  const Layout& layout() const { return layout_; }
  Reader reader(bool cached) { return Reader(store_, layout_, cached); }

 private:
  // The building steps, shared by build, mutate and TreeBuilder.
  friend class TreeBuilder;
  // Lets the tests drive one step on its own.
  friend struct ProllyTreeSteps;

  // The parent entries of `level` built from the entry list of the level below.
  TreeResult<std::vector<ParentEntry>> build_level(std::uint8_t level, std::span<const ParentEntry> below);
  // The root over the entry list of the nodes of `level`; a root above the
  // leaves never has a single entry.
  TreeResult<cas::Hash32> finish_top(std::uint8_t level, std::vector<ParentEntry> list);
  TreeResult<cas::Hash32> finish_top(Reader& reader, std::uint8_t level, std::vector<ParentEntry> list);
  // Rewrites the nodes of `level` that the sorted changes reach.
  TreeResult<ParentChanges> rewrite_level(Reader& reader, const NodePtr& root, std::uint8_t level,
                                          const std::vector<std::pair<Bytes, std::optional<Item>>>& changes);

  BlockStore& store_;
  const Layout& layout_;
};

}  // namespace tarnel::tree
