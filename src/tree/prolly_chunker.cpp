/*
 * Packs sorted entries into nodes of one level, writing each finished node to the store under the
 * id the layout gives its bytes. push appends to the open node and asks ends_node whether to close
 * it; finish closes what is left over. The counts gathered meanwhile go into the parent entry.
 */
#include "tree/prolly_chunker.h"

#include "platform/try.h"
#include "tree/prolly_boundary.h"

namespace tarnel::tree {
namespace {

void append_u16(Bytes& out, std::size_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

}  // namespace

Chunker::Chunker(BlockStore& store, const Layout& layout, std::uint8_t level)
    : store_(store), layout_(layout), node_(kNodeHeaderLen, 0), level_(level) {}

TreeResult<std::optional<ParentEntry>> Chunker::push(ByteView key, ByteView value, std::uint64_t count,
                                                     std::uint64_t marked) {
  // last_key_ outlives close, so the order also holds between the last key of one node and the
  // first of the next.
  if (last_key_ && compare_bytes(key, *last_key_) <= 0) return std::unexpected(TreeError::unordered());
  if (key.size() > kMaxKeyLen) return std::unexpected(TreeError::key_too_long(key.size()));
  if (level_ == 0 && value.size() > kMaxLeafValueLen) {
    return std::unexpected(TreeError::entry_too_large(value.size()));
  }
  if (level_ > 0 && value.size() != kChildRefLen) {
    return std::unexpected(TreeError::corrupt("a tree node is not what the node above it says it is"));
  }
  // A child reference has a fixed length, so only leaves store a value length: a 5-byte key with a
  // 10-byte value takes 2 + 2 + 5 + 10 = 19 bytes.
  append_u16(node_, key.size());
  if (level_ == 0) append_u16(node_, value.size());
  node_.insert(node_.end(), key.begin(), key.end());
  node_.insert(node_.end(), value.begin(), value.end());
  entry_count_ += 1;
  count_ += count;
  marked_ += marked;
  last_key_.emplace(key.begin(), key.end());

  if (!ends_node(level_, node_.size() - kNodeHeaderLen, entry_count_, key)) {
    return std::optional<ParentEntry>();
  }
  auto parent = TARNEL_TRY(close());
  return std::optional<ParentEntry>(std::move(parent));
}

TreeResult<ParentEntry> Chunker::close() {
  node_[0] = level_;
  // Low byte first: 300 entries give 44, then 1.
  node_[1] = static_cast<std::uint8_t>(entry_count_);
  node_[2] = static_cast<std::uint8_t>(entry_count_ >> 8);
  const cas::Hash32 id = layout_.node_id(node_);
  auto stored = store_.put(id, node_);
  node_.resize(kNodeHeaderLen);
  ParentEntry parent{last_key_.value_or(Bytes()),
                     Item{Child{id, count_, marked_}.to_bytes(), count_, marked_, entry_count_}};
  entry_count_ = 0;
  count_ = 0;
  marked_ = 0;
  // Checked only after the reset, so a failed write still leaves an empty open node.
  TARNEL_TRY(std::move(stored));
  return parent;
}

TreeResult<std::optional<ParentEntry>> Chunker::finish() {
  if (entry_count_ == 0) return std::optional<ParentEntry>();
  auto parent = TARNEL_TRY(close());
  return std::optional<ParentEntry>(std::move(parent));
}

}  // namespace tarnel::tree
