#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <vector>

#include "cas/blake3.h"
#include "cas/blake3_impl.h"

namespace tarnel::cas::blake3 {

namespace {

// Pointers handed to the kernels at once: a few groups of their widest lanes.
constexpr std::size_t kBatch = 64;
constexpr std::size_t kLeadBlocksMax = kChunkLen / kBlockLen - 1;

// Blocks before the last one: they go through the kernels, the last (whose
// length and flags differ from input to input) is compressed alone.
std::size_t lead_blocks(std::size_t len) { return len == 0 ? 0 : (len - 1) / kBlockLen; }

Digest finish(const std::uint32_t lead_cv[8], std::span<const std::uint8_t> input, std::size_t lead) {
  std::uint32_t cv[8];
  std::memcpy(cv, lead_cv, sizeof cv);
  const std::size_t last_len = input.size() - lead * kBlockLen;
  std::uint8_t block[kBlockLen] = {};
  if (last_len > 0) std::memcpy(block, input.data() + lead * kBlockLen, last_len);
  const auto flags = static_cast<std::uint8_t>(kChunkEnd | kRoot | (lead == 0 ? std::uint32_t{kChunkStart} : 0u));
  detail::compress_in_place_portable(cv, block, static_cast<std::uint8_t>(last_len), 0, flags);
  Digest digest;
  detail::store_cv(digest.data(), cv);
  return digest;
}

// The inputs at `at`, all of `lead` lead blocks, through the kernels a batch at a time.
void hash_group(std::span<const std::span<const std::uint8_t>> inputs, const std::vector<std::uint32_t>& at,
                std::size_t lead, std::span<Digest> out) {
  const std::uint8_t* starts[kBatch];
  std::uint8_t cvs[kBatch * 32];
  for (std::size_t done = 0; done < at.size(); done += kBatch) {
    const std::size_t n = std::min(kBatch, at.size() - done);
    for (std::size_t i = 0; i < n; ++i) starts[i] = inputs[at[done + i]].data();
    detail::hash_many(starts, n, lead, kIv.data(), 0, false, 0, kChunkStart, 0, cvs);
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t cv[8];
      for (int w = 0; w < 8; ++w) cv[w] = platform::le::load32(cvs + 32 * i + 4 * static_cast<std::size_t>(w));
      out[at[done + i]] = finish(cv, inputs[at[done + i]], lead);
    }
  }
}

}  // namespace

void hash_each(std::span<const std::span<const std::uint8_t>> inputs, std::span<Digest> out) {
  // One digest per input: a shorter `out` would leave inputs silently unhashed.
  assert(inputs.size() == out.size());
  std::array<std::vector<std::uint32_t>, kLeadBlocksMax + 1> by_lead;
  for (std::size_t i = 0; i < inputs.size() && i < out.size(); ++i) {
    const std::span<const std::uint8_t> input = inputs[i];
    if (input.size() > kChunkLen) {
      out[i] = hash(input);
    } else if (lead_blocks(input.size()) == 0) {
      out[i] = finish(kIv.data(), input, 0);
    } else {
      by_lead[lead_blocks(input.size())].push_back(static_cast<std::uint32_t>(i));
    }
  }
  for (std::size_t lead = 1; lead <= kLeadBlocksMax; ++lead) hash_group(inputs, by_lead[lead], lead, out);
}

}  // namespace tarnel::cas::blake3
