/*
 * Finds the differences of two trees by walking both from left to right at once. Each Walk holds a
 * stack of nodes with the index to visit next. diff_next looks at both heads, opens nodes until
 * two entries can be compared, and returns one difference per call. When both heads are child
 * nodes with the same level and id, they are skipped without being loaded.
 */
#include "tree/prolly_diff.h"

#include "platform/try.h"
#include "tree/prolly_tree.h"

namespace tarnel::tree {
namespace {

Bytes copy_of(ByteView view) { return to_bytes(view); }

}  // namespace

TreeResult<std::pair<Walk, Walk>> Walk::pair(Reader& reader, const cas::Hash32& a, const cas::Hash32& b) {
  std::pair<Walk, Walk> walks;
  // Equal roots mean equal trees: both walks stay empty and report the end at once.
  if (a == b) return walks;
  auto root_a = TARNEL_TRY(reader.load(a));
  auto root_b = TARNEL_TRY(reader.load(b));
  walks.first.stack_.emplace_back(std::move(root_a), 0);
  walks.second.stack_.emplace_back(std::move(root_b), 0);
  return walks;
}

// Drops finished nodes first, so it must run before entry or descend, which use the top of the
// stack as it is.
WalkHead Walk::head() {
  while (!stack_.empty() && stack_.back().second >= stack_.back().first->size()) stack_.pop_back();
  if (stack_.empty()) return WalkHead{};
  const auto& [node, index] = stack_.back();
  if (node->is_leaf()) return WalkHead{WalkHead::Kind::LeafEntry, 0, {}};
  return WalkHead{WalkHead::Kind::ChildNode, static_cast<std::uint8_t>(node->level() - 1), *node->child_id(index)};
}

TreeResult<void> Walk::descend(Reader& reader) {
  auto& [node, index] = stack_.back();
  auto child = TARNEL_TRY(reader.load_child(*node, index));
  // Moved on before the push: the parent then resumes at the next child, and growing the stack may
  // invalidate this reference.
  index += 1;
  stack_.emplace_back(std::move(child), 0);
  return {};
}

std::pair<ByteView, ByteView> Walk::entry() const {
  const auto& [node, index] = stack_.back();
  return {node->key(index), node->value(index)};
}

TreeResult<std::optional<DiffEntry>> diff_next(Reader& reader, Walk& a, Walk& b) {
  using Kind = WalkHead::Kind;
  for (;;) {
    const WalkHead ha = a.head();
    const WalkHead hb = b.head();
    if (ha.kind == Kind::End && hb.kind == Kind::End) return std::optional<DiffEntry>();
    if (ha.kind == Kind::ChildNode && hb.kind == Kind::ChildNode) {
      if (ha.level == hb.level && ha.id == hb.id) {
        a.advance();
        b.advance();
        continue;
      }
      // The higher side is opened first, and both when they are level: with heads at levels 2 and
      // 0, only a is opened until its head is at level 0 too.
      if (ha.level >= hb.level) {
        TARNEL_TRY(a.descend(reader));
      }
      if (hb.level >= ha.level) {
        TARNEL_TRY(b.descend(reader));
      }
      continue;
    }
    // The other side is at an entry or at its end, so this node must be opened down to its
    // entries.
    if (ha.kind == Kind::ChildNode) {
      TARNEL_TRY(a.descend(reader));
      continue;
    }
    if (hb.kind == Kind::ChildNode) {
      TARNEL_TRY(b.descend(reader));
      continue;
    }
    if (hb.kind == Kind::End) {
      auto [key, value] = a.entry();
      DiffEntry removed{copy_of(key), copy_of(value), std::nullopt};
      a.advance();
      return std::optional<DiffEntry>(std::move(removed));
    }
    if (ha.kind == Kind::End) {
      auto [key, value] = b.entry();
      DiffEntry added{copy_of(key), std::nullopt, copy_of(value)};
      b.advance();
      return std::optional<DiffEntry>(std::move(added));
    }
    auto [key_a, value_a] = a.entry();
    auto [key_b, value_b] = b.entry();
    // Both sides run in ascending order, so the smaller key is missing from the other side: {a:1,
    // b:2} against {b:3, c:4} gives a removed, b changed, c added.
    const auto order = compare_bytes(key_a, key_b);
    if (order < 0) {
      DiffEntry removed{copy_of(key_a), copy_of(value_a), std::nullopt};
      a.advance();
      return std::optional<DiffEntry>(std::move(removed));
    }
    if (order > 0) {
      DiffEntry added{copy_of(key_b), std::nullopt, copy_of(value_b)};
      b.advance();
      return std::optional<DiffEntry>(std::move(added));
    }
    const bool same = same_bytes(value_a, value_b);
    DiffEntry changed;
    if (!same) changed = DiffEntry{copy_of(key_a), copy_of(value_a), copy_of(value_b)};
    a.advance();
    b.advance();
    if (!same) return std::optional<DiffEntry>(std::move(changed));
  }
}

TreeResult<std::vector<DiffEntry>> ProllyTree::diff(const cas::Hash32& a, const cas::Hash32& b) {
  Reader reader(store_, layout_, true);
  return diff_in(reader, a, b);
}

TreeResult<std::vector<DiffEntry>> ProllyTree::diff_in(Reader& reader, const cas::Hash32& a, const cas::Hash32& b) {
  auto walks = TARNEL_TRY(Walk::pair(reader, a, b));
  std::vector<DiffEntry> entries;
  for (;;) {
    auto next = TARNEL_TRY(diff_next(reader, walks.first, walks.second));
    if (!next) return entries;
    entries.push_back(std::move(*next));
  }
}

}  // namespace tarnel::tree
