#include "dewrap/huffman_lengths.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/bytes.h"

namespace tarnel::dewrap {
namespace {

struct Leaf {
  std::uint32_t frequency;
  std::uint32_t symbol;
};

// Huffman tree by the two-queue method; ties go to the leaf so the shape is
// fixed for equal weights. Nodes are referred to by number: the leaves (in
// sorted order) first, then the internal nodes in the order they are made.
// Each queue ends in a weight no node has, so that an empty one is never
// taken and the choice needs no branch: branches on the weights, which
// the processor cannot foresee, took most of the time.
std::vector<std::uint32_t> leaf_depths(const std::vector<Leaf>& leaves) {
  constexpr std::uint64_t kNoNode = UINT64_MAX;
  const std::uint32_t leaf_count = static_cast<std::uint32_t>(leaves.size());
  const std::uint32_t internal_count = leaf_count - 1;
  std::vector<std::uint64_t> leaf_weight(leaf_count + 1, kNoNode);
  for (std::uint32_t i = 0; i < leaf_count; ++i) leaf_weight[i] = leaves[i].frequency;
  std::vector<std::uint64_t> internal_weight(internal_count + 1, kNoNode);
  std::vector<std::uint32_t> children(2 * std::size_t{internal_count});
  std::uint32_t next_leaf = 0;
  std::uint32_t next_internal = 0;
  auto take_smaller = [&]() -> std::pair<std::uint32_t, std::uint64_t> {
    const std::uint64_t leaf = leaf_weight[next_leaf];
    const std::uint64_t internal = internal_weight[next_internal];
    const bool take_leaf = leaf <= internal;
    const std::uint32_t node = take_leaf ? next_leaf : leaf_count + next_internal;
    next_leaf += take_leaf;
    next_internal += !take_leaf;
    return {node, take_leaf ? leaf : internal};
  };
  for (std::uint32_t merge = 0; merge < internal_count; ++merge) {
    auto [a, wa] = take_smaller();
    auto [b, wb] = take_smaller();
    internal_weight[merge] = wa + wb;
    children[2 * merge] = a;
    children[2 * merge + 1] = b;
  }
  // Internal nodes are made after their children, so walking them from
  // the root (the last one) backwards sees every parent before its children.
  std::vector<std::uint32_t> depth(std::size_t{leaf_count} + internal_count, 0);
  for (std::uint32_t i = internal_count; i-- > 0;) {
    const std::uint32_t below = depth[leaf_count + i] + 1;
    depth[children[2 * i]] = below;
    depth[children[2 * i + 1]] = below;
  }
  depth.resize(leaf_count);
  return depth;
}

// Orders the leaves by frequency, and leaves of equal frequency by symbol:
// they come in symbol order, so a stable sort by frequency alone does both.
// A byte of the frequency a pass, only as many passes as the largest
// frequency has bytes: a comparison sort of a few hundred leaves mispredicts
// most of its branches and took longer than encoding a small block.
void sort_by_frequency(std::vector<Leaf>& leaves) {
  std::uint32_t largest = 0;
  for (const Leaf& leaf : leaves) largest = std::max(largest, leaf.frequency);
  std::vector<Leaf> other(leaves.size());
  for (unsigned shift = 0; shift < 32 && (largest >> shift) != 0; shift += 8) {
    std::array<std::uint32_t, 257> start{};
    for (const Leaf& leaf : leaves) ++start[((leaf.frequency >> shift) & 0xFF) + 1];
    for (std::size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (const Leaf& leaf : leaves) other[start[(leaf.frequency >> shift) & 0xFF]++] = leaf;
    leaves.swap(other);
  }
}

}  // namespace

platform::Bytes build_limited_code_lengths(std::span<const std::uint32_t> frequencies,
                                           std::size_t symbol_count,
                                           std::uint8_t max_length) {
  platform::Bytes lengths(symbol_count, 0);
  std::vector<Leaf> leaves;
  leaves.reserve(std::min(symbol_count, frequencies.size()));
  for (std::size_t s = 0; s < symbol_count && s < frequencies.size(); ++s) {
    if (frequencies[s] != 0) leaves.push_back({frequencies[s], static_cast<std::uint32_t>(s)});
  }
  if (leaves.empty()) return lengths;
  if (leaves.size() == 1) {
    lengths[leaves[0].symbol] = 1;
    return lengths;
  }
  sort_by_frequency(leaves);

  // Lengths in leaf (ascending) order, clamped to 1 .. max_length.
  std::vector<std::uint32_t> len = leaf_depths(leaves);
  for (auto& l : len) l = std::clamp<std::uint32_t>(l, 1, max_length);

  const std::uint64_t limit = std::uint64_t{1} << max_length;
  std::uint64_t kraft = 0;
  for (auto l : len) kraft += std::uint64_t{1} << (max_length - l);

  // Clamping shortened deep codes, so the code space is overfull: lengthen
  // the least frequent of the longest codes that can still grow.
  while (kraft > limit) {
    std::size_t pick = len.size();
    for (std::size_t i = 0; i < len.size(); ++i) {
      if (len[i] < max_length && (pick == len.size() || len[i] > len[pick])) pick = i;
    }
    if (pick == len.size()) break;
    kraft -= std::uint64_t{1} << (max_length - len[pick] - 1);
    ++len[pick];
  }
  // Give leftover code space back to the most frequent symbols.
  while (kraft < limit) {
    bool shortened = false;
    for (std::size_t i = len.size(); i-- > 0;) {
      std::uint64_t gain = std::uint64_t{1} << (max_length - len[i]);
      if (len[i] > 1 && gain <= limit - kraft) {
        --len[i];
        kraft += gain;
        shortened = true;
        break;
      }
    }
    if (!shortened) break;
  }

  for (std::size_t i = 0; i < leaves.size(); ++i) {
    lengths[leaves[i].symbol] = static_cast<std::uint8_t>(len[i]);
  }
  return lengths;
}

}  // namespace tarnel::dewrap
