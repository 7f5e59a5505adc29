// Point lookups, ordered walks and counts over one tree.

#include <algorithm>

#include "platform/try.h"
#include "tree/prolly_tree.h"

namespace tarnel::tree {
namespace {

Entry entry_at(const Node& leaf, std::size_t i) { return Entry{to_bytes(leaf.key(i)), to_bytes(leaf.value(i))}; }

// The last entry under `node`, following last children down to the leaf.
TreeResult<std::optional<Entry>> last_under(Reader& reader, NodePtr node) {
  // A decoded node above the leaves has at least one entry, so size() - 1 cannot wrap; only a leaf
  // needs the empty test below.
  while (!node->is_leaf()) {
    auto child = TARNEL_TRY(reader.load_child(*node, node->size() - 1));
    node = std::move(child);
  }
  if (node->empty()) return std::optional<Entry>();
  return std::optional<Entry>(entry_at(*node, node->size() - 1));
}

// The end bound of a prefix walk: the prefix without its trailing FF bytes,
// last byte raised by one; unbounded when nothing is left.
Bound prefix_end(ByteView prefix) {
  // For the prefix 61 FF the FF is dropped and 61 raised, so the walk ends before 62. FF FF and
  // the empty prefix leave nothing to raise. The byte raised is never FF, so it cannot wrap to 00.
  Bytes end = to_bytes(prefix);
  while (!end.empty() && end.back() == 0xFF) end.pop_back();
  if (end.empty()) return Bound::unbounded();
  end.back() += 1;
  return Bound::excluded(end);
}

}  // namespace

TreeResult<std::optional<Bytes>> ProllyTree::get(const cas::Hash32& root, ByteView key) {
  Reader reader(store_, layout_, false);
  auto node = TARNEL_TRY(reader.load(root));
  while (!node->is_leaf()) {
    // Entry keys are the last keys of the children, so a key above all of them is absent and no
    // further node needs to be read.
    std::size_t i = node->lower_bound(key);
    if (i == node->size()) return std::optional<Bytes>();
    node = TARNEL_TRY(reader.load_child(*node, i));
  }
  const Node& leaf = *node;
  std::size_t i = leaf.lower_bound(key);
  if (i == leaf.size() || !same_bytes(leaf.key(i), key)) return std::optional<Bytes>();
  return std::optional<Bytes>(to_bytes(leaf.value(i)));
}

TreeResult<std::optional<Entry>> ProllyTree::floor(const cas::Hash32& root, ByteView key) {
  Reader reader(store_, layout_, false);
  auto node = TARNEL_TRY(reader.load(root));
  // The nearest subtree wholly to the left of the path. Each deeper level replaces it when it has
  // an entry further left, since that one lies closer to the key.
  std::optional<std::pair<NodePtr, std::size_t>> left_neighbour;
  while (!node->is_leaf()) {
    // A key above every entry is sent into the last child, whose last entry is then the answer.
    std::size_t i = std::min(node->lower_bound(key), node->size() - 1);
    if (i > 0) left_neighbour.emplace(node, i - 1);
    node = TARNEL_TRY(reader.load_child(*node, i));
  }
  const Node& leaf = *node;
  std::size_t i = leaf.upper_bound(key);
  if (i > 0) return std::optional<Entry>(entry_at(leaf, i - 1));
  // The key lies before the first entry of this leaf. With leaves (a, c) and (f, h), floor of d
  // goes to the second leaf, finds nothing at or below d, and takes c, the last entry of the left
  // neighbour. With no left neighbour, every key in the tree is greater.
  if (!left_neighbour) return std::optional<Entry>();
  auto child = TARNEL_TRY(reader.load_child(*left_neighbour->first, left_neighbour->second));
  return last_under(reader, std::move(child));
}

Range ProllyTree::range(const cas::Hash32& root, const Bound& start, const Bound& end) {
  return Range(Reader(store_, layout_, false), root, start, end);
}

Range ProllyTree::prefix(const cas::Hash32& root, ByteView prefix) {
  return range(root, Bound::included(prefix), prefix_end(prefix));
}

TreeResult<std::uint64_t> ProllyTree::count(const cas::Hash32& root) {
  Reader reader(store_, layout_, false);
  auto node = TARNEL_TRY(reader.load(root));
  // Decoding has already summed this from the root's entries, so no child is loaded.
  return (node)->count();
}

TreeResult<std::optional<Entry>> ProllyTree::last(const cas::Hash32& root) {
  Reader reader(store_, layout_, false);
  auto node = TARNEL_TRY(reader.load(root));
  return last_under(reader, std::move(node));
}

TreeResult<std::vector<Entry>> ProllyTree::marked(const cas::Hash32& root) {
  Reader reader(store_, layout_, false);
  auto root_node = TARNEL_TRY(reader.load(root));
  std::vector<Entry> found;
  std::vector<std::pair<NodePtr, std::size_t>> stack{{std::move(root_node), 0}};
  while (!stack.empty()) {
    auto& [node, index] = stack.back();
    if (index >= node->size()) {
      stack.pop_back();
      continue;
    }
    // The index must move on before a child is pushed: emplace_back may move the stack, and node
    // and index refer into it.
    const std::size_t i = index++;
    if (node->is_leaf()) {
      if (layout_.marks(node->value(i))) found.push_back(entry_at(*node, i));
      continue;
    }
    // The count of marked entries in the reference is enough to pass over the subtree.
    // load_child() holds a loaded child to that same number.
    if (node->child(i).marked == 0) continue;
    auto child = TARNEL_TRY(reader.load_child(*node, i));
    stack.emplace_back(std::move(child), 0);
  }
  return found;
}

}  // namespace tarnel::tree
