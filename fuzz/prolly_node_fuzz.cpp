// Node::decode on arbitrary bytes under both layouts: it must refuse or give
// a node whose entries lie inside the bytes, ascend, and count consistently.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "tree/prolly_node.h"

namespace {

using tarnel::tree::Bytes;
using tarnel::tree::Node;

void check(const Node& node, const Bytes& bytes) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < node.size(); ++i) {
    auto key = node.key(i);
    auto value = node.value(i);
    if (key.data() < bytes.data() || key.data() + key.size() > bytes.data() + bytes.size()) std::abort();
    if (value.data() < bytes.data() || value.data() + value.size() > bytes.data() + bytes.size()) std::abort();
    if (i > 0 && tarnel::tree::compare_bytes(node.key(i - 1), key) >= 0) std::abort();
    // Keys strictly ascend, so a search for entry i's own key must give i, and the first greater
    // key sits at i + 1.
    if (node.lower_bound(key) != i || node.upper_bound(key) != i + 1) std::abort();
    // A leaf entry counts as one; an inner entry brings the count kept for its child, so children
    // of 3 and 5 must total 8.
    count += node.is_leaf() ? 1 : node.child(i).count;
  }
  if (count != node.count() || node.marked() > node.count()) std::abort();
  // A leaf may be empty, with a count of 0; an inner node may not.
  if (!node.is_leaf() && node.empty()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // check compares addresses, so it must be given the same buffer the node was decoded from.
  auto bytes = std::make_shared<const Bytes>(data, data + size);
  for (const auto* layout : {&tarnel::tree::kTreeLayout, &tarnel::tree::kFileMapLayout}) {
    auto node = Node::decode(bytes, *layout);
    if (node) check(*node, *bytes);
  }
  return 0;
}
