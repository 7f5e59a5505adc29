#include "dewrap/huffman_lengths.h"

#include <algorithm>

#include "platform/bytes.h"

namespace tarnel::dewrap {
namespace {

struct Leaf {
  std::uint32_t frequency;
  std::uint32_t symbol;
};

// Node references: values below the leaf count are leaves (in sorted order),
// the rest are internal nodes (reference - leaf count).
struct Internal {
  std::uint64_t weight;
  std::uint32_t left;
  std::uint32_t right;
};

// Huffman tree by the two-queue method; ties go to the leaf so the shape is
// fixed for equal weights.
std::vector<std::uint32_t> leaf_depths(const std::vector<Leaf>& leaves) {
  const std::uint32_t leaf_count = static_cast<std::uint32_t>(leaves.size());
  std::vector<Internal> internal;
  internal.reserve(leaf_count - 1);
  std::uint32_t next_leaf = 0;
  std::uint32_t next_internal = 0;
  auto take_smaller = [&]() -> std::pair<std::uint32_t, std::uint64_t> {
    bool leaf_left = next_leaf < leaf_count;
    bool internal_left = next_internal < internal.size();
    if (leaf_left && (!internal_left || leaves[next_leaf].frequency <= internal[next_internal].weight)) {
      std::uint32_t ref = next_leaf++;
      return {ref, leaves[ref].frequency};
    }
    std::uint32_t index = next_internal++;
    return {leaf_count + index, internal[index].weight};
  };
  for (std::uint32_t merge = 0; merge + 1 < leaf_count; ++merge) {
    auto [a, wa] = take_smaller();
    auto [b, wb] = take_smaller();
    internal.push_back({wa + wb, a, b});
  }
  // Internal nodes are created after their children, so walking them from
  // the root (the last one) backwards sees every parent before its children.
  std::vector<std::uint32_t> internal_depth(internal.size(), 0);
  std::vector<std::uint32_t> depth(leaf_count, 0);
  for (std::size_t i = internal.size(); i-- > 0;) {
    for (std::uint32_t child : {internal[i].left, internal[i].right}) {
      if (child < leaf_count) {
        depth[child] = internal_depth[i] + 1;
      } else {
        internal_depth[child - leaf_count] = internal_depth[i] + 1;
      }
    }
  }
  return depth;
}

}  // namespace

platform::Bytes build_limited_code_lengths(std::span<const std::uint32_t> frequencies,
                                           std::size_t symbol_count,
                                           std::uint8_t max_length) {
  platform::Bytes lengths(symbol_count, 0);
  std::vector<Leaf> leaves;
  for (std::size_t s = 0; s < symbol_count && s < frequencies.size(); ++s) {
    if (frequencies[s] != 0) leaves.push_back({frequencies[s], static_cast<std::uint32_t>(s)});
  }
  if (leaves.empty()) return lengths;
  if (leaves.size() == 1) {
    lengths[leaves[0].symbol] = 1;
    return lengths;
  }
  std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
    return a.frequency != b.frequency ? a.frequency < b.frequency : a.symbol < b.symbol;
  });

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
