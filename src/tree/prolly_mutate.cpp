// Changing trees: only the nodes around the changed keys are rewritten, and a
// rewrite stops as soon as its node ends meet the old ones again.

#include <algorithm>

#include "platform/try.h"
#include "tree/prolly_cursor.h"
#include "tree/prolly_tree.h"

namespace tarnel::tree {
namespace {

using LevelChanges = std::vector<std::pair<Bytes, std::optional<Item>>>;

// Runs before the first read or store, so one refused change stops the whole batch with nothing
// written. A removal has no value, so only its key length is tested.
TreeResult<void> check_batch(const std::vector<Change>& batch) {
  for (const Change& change : batch) {
    if (change.key.size() > kMaxKeyLen) return std::unexpected(TreeError::key_too_long(change.key.size()));
    if (change.value && change.value->size() > kMaxLeafValueLen) {
      return std::unexpected(TreeError::entry_too_large(change.value->size()));
    }
  }
  return {};
}

// Sorted by key; of several changes to one key only the batch's last stays.
LevelChanges leaf_changes(std::vector<Change> batch, const Layout& layout) {
  // The sort must be stable: changes to one key keep their batch order, so the last of them is the
  // one kept. For b=1, a=2, b=3 the order becomes a=2, b=1, b=3, and b=1 is skipped because the
  // next key is the same.
  std::ranges::stable_sort(batch, BytesLess(), &Change::key);
  LevelChanges changes;
  changes.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (i + 1 < batch.size() && same_bytes(batch[i + 1].key, batch[i].key)) continue;
    std::optional<Item> item;
    if (batch[i].value) {
      // The mark is worked out before the value is moved out of the batch.
      const std::uint64_t marked = layout.marks(*batch[i].value) ? 1 : 0;
      item = Item{std::move(*batch[i].value), 1, marked, 0};
    }
    changes.emplace_back(std::move(batch[i].key), std::move(item));
  }
  return changes;
}

TreeResult<void> push_recording(Chunker& chunker, ParentChanges& parents, ByteView key, ByteView value,
                                std::uint64_t count, std::uint64_t marked) {
  auto parent = TARNEL_TRY(chunker.push(key, value, count, marked));
  // The new node may end at a key already recorded as removed, so its entry has to overwrite that
  // record.
  if (parent) parents.insert_or_assign(std::move((parent)->key), std::move((parent)->item));
  return {};
}

TreeResult<void> push_old_entry(Chunker& chunker, ParentChanges& parents, const Node& node, std::size_t i,
                                const Layout& layout) {
  if (node.is_leaf()) {
    return push_recording(chunker, parents, node.key(i), node.value(i), 1, layout.marks(node.value(i)) ? 1 : 0);
  }
  const Child child = node.child(i);
  return push_recording(chunker, parents, node.key(i), node.value(i), child.count, child.marked);
}

}  // namespace

TreeResult<cas::Hash32> ProllyTree::mutate(const cas::Hash32& root, std::vector<Change> batch) {
  Reader reader(store_, layout_, true);
  return mutate_in(reader, root, std::move(batch));
}

TreeResult<cas::Hash32> ProllyTree::mutate_in(Reader& reader, const cas::Hash32& root, std::vector<Change> batch) {
  TARNEL_TRY(check_batch(batch));
  LevelChanges changes = leaf_changes(std::move(batch), layout_);
  if (changes.empty()) return root;

  auto root_node = TARNEL_TRY(reader.load(root));
  const std::uint8_t top = (root_node)->level();
  ParentChanges parents;
  for (std::uint8_t level = 0;; ++level) {
    auto rewritten = TARNEL_TRY(rewrite_level(reader, root_node, level, changes));
    parents = std::move(rewritten);
    if (level == top) break;
    // The map hands over its entries in key order, which the merge on the next level relies on.
    changes.assign(std::make_move_iterator(parents.begin()), std::make_move_iterator(parents.end()));
  }

  // The top level had one old node, the root, so the records left here describe the whole new top
  // level. A record without an item is an old key going away and is left out.
  std::vector<ParentEntry> list;
  for (auto& [key, item] : parents) {
    if (item) list.push_back(ParentEntry{key, std::move(*item)});
  }
  return finish_top(reader, top, std::move(list));
}

TreeResult<ParentChanges> ProllyTree::rewrite_level(Reader& reader, const NodePtr& root, std::uint8_t level,
                                                    const LevelChanges& changes) {
  Chunker chunker(store_, layout_, level);
  ParentChanges parents;
  Cursor cursor(reader, root, level);
  std::size_t next_change = 0;
  while (next_change < changes.size()) {
    // Old nodes between two runs are neither pushed nor recorded, so the level above keeps their
    // entries as they are.
    TARNEL_TRY(cursor.seek(changes[next_change].first));
    // One run: merge old nodes with the changes until a new node ends where
    // an old one ended.
    for (;;) {
      const NodePtr node = cursor.node();
      // The rightmost node takes all the changes left, even keys above its last one, since no
      // later node could. Elsewhere a change above last_key() waits for a later node.
      const bool rightmost = cursor.at_rightmost();
      std::size_t old = 0;
      while (next_change < changes.size() &&
             (rightmost || compare_bytes(changes[next_change].first, node->last_key()) <= 0)) {
        const auto& [key, item] = changes[next_change];
        // With old keys a, c, e and the changes "remove c" and "add d", a is pushed, c is stepped
        // over, d is pushed, and e follows in the loop after the changes.
        for (; old < node->size() && compare_bytes(node->key(old), key) < 0; ++old) {
          TARNEL_TRY(push_old_entry(chunker, parents, *node, old, layout_));
        }
        if (old < node->size() && same_bytes(node->key(old), key)) ++old;
        if (item) {
          TARNEL_TRY(push_recording(chunker, parents, key, item->value, item->count, item->marked));
        }
        ++next_change;
      }
      for (; old < node->size(); ++old) {
        TARNEL_TRY(push_old_entry(chunker, parents, *node, old, layout_));
      }
      // The old node's parent entry goes away unless a new node took its key.
      if (!node->empty()) parents.try_emplace(to_bytes(node->last_key()), std::nullopt);
      // Nothing is open, so new and old node ends meet here and the old nodes that follow can
      // stay. Otherwise the next old node must be merged too, as its entries now continue the open
      // node.
      if (chunker.open_node_empty()) break;
      auto moved = TARNEL_TRY(cursor.next());
      if (!moved) {
        // The level has no more nodes, so the open one is closed where it stands. It often ends at
        // the key just recorded as removed, and its entry replaces that record.
        auto parent = TARNEL_TRY(chunker.finish());
        if (parent) parents.insert_or_assign(std::move((parent)->key), std::move((parent)->item));
        break;
      }
    }
  }
  return parents;
}

}  // namespace tarnel::tree
