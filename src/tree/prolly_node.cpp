/*
 * Names, decodes and searches tree nodes. A Layout turns its two context strings into hash keys
 * once, and node_id() picks one of them by the first byte of the node. Node::decode() checks the
 * stored bytes in full and records where each key and value lies instead of copying them. The
 * accessors then read through those offsets without bounds checks, and the binary searches rely on
 * the strict key order that decoding enforced. Counts flow upwards: a leaf counts its own entries,
 * a node above sums what its child references state.
 */
#include "tree/prolly_node.h"
#include "platform/byte_order.h"

#include <cstring>
#include <limits>

namespace tarnel::tree {
namespace {

namespace blake3 = cas::blake3;

// First half of BLAKE3's derive-key mode: the context becomes a key. Doing it once per layout
// leaves only the node bytes to be hashed for each id.
blake3::KeyWords derive_key_words(std::string_view context) {
  blake3::Digest key = blake3::context_key(context);
  return blake3::key_words_from(key);
}

// Only the first byte decides: a value starting with 01 is marked, one starting with 00 is not.
// The empty test has to come first, as an empty value has no byte to look at.
bool holds_a_clash(ByteView value) { return !value.empty() && value[0] == 1; }
bool never_marked(ByteView) { return false; }

// Compares before adding, so a refused addition leaves the sum as it was. With the sum 2 below the
// maximum, adding 2 passes and adding 3 is refused.
bool adds_without_overflow(std::uint64_t& sum, std::uint64_t more) {
  if (more > std::numeric_limits<std::uint64_t>::max() - sum) return false;
  sum += more;
  return true;
}

}  // namespace

// The contexts are kept as views, so their characters must outlive the layout; the two layouts
// below pass string literals.
Layout::Layout(std::string_view leaf_context, std::string_view node_context, MarkedPredicate marks)
    : leaf_context_(leaf_context),
      node_context_(node_context),
      leaf_key_(derive_key_words(leaf_context)),
      node_key_(derive_key_words(node_context)),
      marks_(marks) {}

cas::Hash32 Layout::node_id(ByteView node_bytes) const {
  bool leaf = !node_bytes.empty() && node_bytes[0] == 0;
  return cas::Hash32(
      blake3::hash_with_key(leaf ? leaf_key_ : node_key_, blake3::kDeriveKeyMaterial, node_bytes));
}

const Layout kTreeLayout("tarnel.ossel.prolly.leaf.v1", "tarnel.ossel.prolly.node.v1", holds_a_clash);
// Both contexts are the same, so leaves and the nodes above them share one hash key here; their
// level byte, which is part of the hashed bytes, still tells them apart.
const Layout kFileMapLayout("tarnel.ossel.filemap.v1", "tarnel.ossel.filemap.v1", never_marked);

Child Child::from_bytes(ByteView bytes) {
  Child child;
  std::memcpy(child.id.bytes.data(), bytes.data(), 32);
  child.count = platform::le::load64(bytes.data() + 32);
  child.marked = platform::le::load64(bytes.data() + 40);
  return child;
}

Bytes Child::to_bytes() const {
  Bytes out(id.bytes.begin(), id.bytes.end());
  out.reserve(kChildRefLen);
  platform::le::append64(out, count);
  platform::le::append64(out, marked);
  return out;
}

TreeResult<Node> Node::decode(SharedBytes shared, const Layout& layout) {
  static constexpr std::string_view kEndsInsideEntry = "a tree node ends inside an entry";
  const Bytes& bytes = *shared;
  if (bytes.size() < kNodeHeaderLen) return std::unexpected(TreeError::corrupt("a tree node is cut short"));
  if (bytes.size() > kMaxNodeLen) {
    return std::unexpected(TreeError::corrupt("a tree node is larger than any node can be"));
  }
  const std::uint8_t level = bytes[0];
  if (level > kMaxLevel) return std::unexpected(TreeError::corrupt("a tree node claims a level no tree has"));
  const std::size_t entries = platform::le::load16(bytes.data() + 1);
  const bool leaf = level == 0;
  const std::size_t smallest_entry = leaf ? kLeafEntryHeaderLen : kInnerEntryHeaderLen + kChildRefLen;
  // Bounds the claimed count before slots are reserved for it. An inner entry takes at least 2 +
  // 48 = 50 bytes, so a node of 103 bytes, 100 after the header, can list at most 2.
  if (bytes.size() - kNodeHeaderLen < entries * smallest_entry) {
    return std::unexpected(TreeError::corrupt("a tree node lists more entries than it has room for"));
  }
  if (!leaf && entries == 0) {
    return std::unexpected(TreeError::corrupt("a tree node above the leaves has nothing under it"));
  }

  Node node;
  node.level_ = level;
  node.bytes_ = shared;
  node.slots_.reserve(entries);
  const std::size_t end = bytes.size();
  std::size_t pos = kNodeHeaderLen;
  for (std::size_t i = 0; i < entries; ++i) {
    const std::size_t header = leaf ? kLeafEntryHeaderLen : kInnerEntryHeaderLen;
    // Each length is tested against what is left before pos moves, so pos never passes end and the
    // subtraction cannot wrap.
    if (end - pos < header) return std::unexpected(TreeError::corrupt(kEndsInsideEntry));
    const std::size_t key_len = platform::le::load16(bytes.data() + pos);
    const std::size_t value_len = leaf ? platform::le::load16(bytes.data() + pos + 2) : kChildRefLen;
    if (key_len > kMaxKeyLen || value_len > kMaxLeafValueLen) {
      return std::unexpected(TreeError::corrupt("a tree node holds an entry larger than any entry can be"));
    }
    pos += header;
    if (end - pos < key_len) return std::unexpected(TreeError::corrupt(kEndsInsideEntry));
    const std::size_t key_offset = pos;
    pos += key_len;
    if (end - pos < value_len) return std::unexpected(TreeError::corrupt(kEndsInsideEntry));
    const std::size_t value_offset = pos;
    pos += value_len;

    Slot slot{static_cast<std::uint32_t>(key_offset), static_cast<std::uint32_t>(value_offset),
              static_cast<std::uint16_t>(key_len), static_cast<std::uint16_t>(value_len)};
    ByteView key(bytes.data() + key_offset, key_len);
    // Strictly ascending order also rules out duplicate keys. The previous key is read through the
    // node itself, so bytes_ must be set before this loop and each slot pushed in turn.
    if (i > 0 && compare_bytes(key, node.key(i - 1)) <= 0) {
      return std::unexpected(TreeError::corrupt("a tree node's keys are not in order"));
    }
    node.slots_.push_back(slot);
    ByteView value(bytes.data() + value_offset, value_len);
    if (leaf) {
      node.count_ += 1;
      node.marked_ += layout.marks(value) ? 1 : 0;
      continue;
    }
    Child child = Child::from_bytes(value);
    // Children holding 3 and 4 entries give this node a count of 7. A child with no entries, or
    // with more marked than it has, is refused, as is a sum that does not fit 64 bits.
    if (child.count == 0 || child.marked > child.count || !adds_without_overflow(node.count_, child.count) ||
        !adds_without_overflow(node.marked_, child.marked)) {
      return std::unexpected(TreeError::corrupt("a tree node miscounts what is under it"));
    }
  }
  // Spare bytes would let the same entries be stored in several forms, each with its own id.
  if (pos != end) return std::unexpected(TreeError::corrupt("a tree node has bytes after its last entry"));
  return node;
}

ByteView Node::key(std::size_t i) const {
  const Slot& s = slots_[i];
  return ByteView(bytes_->data() + s.key_offset, s.key_len);
}

ByteView Node::value(std::size_t i) const {
  const Slot& s = slots_[i];
  return ByteView(bytes_->data() + s.value_offset, s.value_len);
}

std::optional<cas::Hash32> Node::child_id(std::size_t i) const {
  if (is_leaf() || i >= size()) return std::nullopt;
  return Child::from_bytes(value(i)).id;
}

// Entries before lo are below the key, entries from hi on are not. For keys b, d, f, looking for d
// gives 1, e gives 2 and g gives 3. Above the leaves an entry's key is its child's last key, so
// the result is the one child that can hold the key.
std::size_t Node::lower_bound(ByteView key) const {
  std::size_t lo = 0, hi = size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (compare_bytes(this->key(mid), key) < 0) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// Differs from lower_bound() only on an equal key, which it steps past: for keys b, d, f, looking
// for d gives 2.
std::size_t Node::upper_bound(ByteView key) const {
  std::size_t lo = 0, hi = size();
  while (lo < hi) {
    std::size_t mid = lo + (hi - lo) / 2;
    if (compare_bytes(this->key(mid), key) <= 0) lo = mid + 1; else hi = mid;
  }
  return lo;
}

}  // namespace tarnel::tree
