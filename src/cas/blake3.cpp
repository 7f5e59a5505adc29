/*
 * Computes BLAKE3 digests, either by streaming input through Hasher or by giving out single chunk
 * and parent values to callers that walk the tree themselves. Hasher::update holds back a last
 * partial or full chunk, turns aligned subtrees into pairs of chaining values through the batch
 * kernels, and puts them on a stack that merge_stack folds as subtrees complete. finalize joins
 * the held-back end of the input with the stack, from the top entry down, and compresses the last
 * node as the root. A node whose role is still open is carried as an Output, because the root flag
 * has to be set in the node's last compression.
 */
#include "cas/blake3.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "cas/blake3_impl.h"
#include "platform/byte_order.h"

namespace tarnel::cas::blake3 {
namespace {

using detail::compress_in_place_portable;
using detail::store_cv;

// Inputs compressed side by side at most; the subtree recursion is shaped by
// this constant, not by the kernel, so every kernel sees the same work.
// Thirty-two lets the widest kernel run two groups of sixteen at once.
constexpr std::size_t kMaxSimdDegree = 32;

// What a last block still needs before it becomes a chaining value or the
// root output.
struct Output {
  std::uint32_t cv[8];
  std::uint8_t block[kBlockLen];
  std::uint8_t block_len;
  std::uint64_t counter;
  std::uint8_t flags;

  void chaining_value(std::uint8_t out[32]) const {
    std::uint32_t words[8];
    std::memcpy(words, cv, sizeof words);
    compress_in_place_portable(words, block, block_len, counter, flags);
    store_cv(out, words);
  }

  // The counter is 0 here whatever the node's own counter says: for a root compression it numbers
  // the 64-byte output blocks, and a digest is the start of the first one.
  Digest root() const {
    std::uint32_t words[8];
    std::memcpy(words, cv, sizeof words);
    compress_in_place_portable(words, block, block_len, 0, flags | kRoot);
    Digest digest;
    store_cv(digest.data(), words);
    return digest;
  }
};

// Runs all blocks of a chunk but the last, which stays open in the Output. len must be at most
// kChunkLen. For 130 bytes, blocks is (130 + 63) / 64 = 3: two are compressed here and last_len is
// 130 - 128 = 2. Empty input still makes one block, of length 0.
Output chunk_output(const KeyWords& key, const std::uint8_t* data, std::size_t len,
                    std::uint64_t counter, std::uint32_t flags) {
  Output output;
  std::memcpy(output.cv, key.data(), sizeof output.cv);
  std::size_t blocks = len == 0 ? 1 : (len + kBlockLen - 1) / kBlockLen;
  std::uint8_t start = kChunkStart;
  if (blocks > 1) {
    // The blocks before the last one, as one input of the portable loop,
    // which keeps the chaining value in registers from block to block.
    std::uint8_t cv[32];
    // The end flag is passed as 0 because the chunk's real last block is not in this run; it gets
    // kChunkEnd below.
    detail::hash_many_portable(&data, 1, blocks - 1, key.data(), counter, false,
                               static_cast<std::uint8_t>(flags), kChunkStart, 0, cv);
    for (int i = 0; i < 8; ++i) output.cv[i] = platform::le::load32(cv + 4 * i);
    // The first block has already carried kChunkStart. Only a chunk of a single block has the
    // start and end flags together.
    start = 0;
  }
  std::size_t last_len = len - (blocks - 1) * kBlockLen;
  // The bytes after a short block's end enter the compression too, so they must be zero or the
  // digest would depend on stale stack contents.
  std::memset(output.block, 0, kBlockLen);
  if (last_len > 0) std::memcpy(output.block, data + (blocks - 1) * kBlockLen, last_len);
  output.block_len = static_cast<std::uint8_t>(last_len);
  output.counter = counter;
  output.flags = static_cast<std::uint8_t>(flags | start | kChunkEnd);
  return output;
}

Output parent_output(const std::uint8_t block[kBlockLen], const KeyWords& key,
                     std::uint32_t flags) {
  Output output;
  std::memcpy(output.cv, key.data(), sizeof output.cv);
  std::memcpy(output.block, block, kBlockLen);
  output.block_len = kBlockLen;
  output.counter = 0;
  output.flags = static_cast<std::uint8_t>(flags | kParent);
  return output;
}

// The left child takes the largest power of two of chunks that leaves at least one byte for the
// right. The - 1 ensures that last part: 4,096 bytes give full_chunks 3 and a left side of 2,048,
// not 4,096. content_len must be more than one chunk, or the result is 0.
std::size_t left_len(std::size_t content_len) {
  std::size_t full_chunks = (content_len - 1) / kChunkLen;
  return std::bit_floor(full_chunks) * kChunkLen;
}

// Writes one chaining value per chunk and returns how many. 2,500 bytes give two whole chunks for
// the kernel and a 452-byte third by chunk_output, so 3. len may be at most kMaxSimdDegree chunks,
// which is what the pointer array holds.
std::size_t compress_chunks_parallel(const std::uint8_t* input, std::size_t len,
                                     const KeyWords& key, std::uint64_t counter,
                                     std::uint32_t flags, std::uint8_t* out) {
  const std::uint8_t* chunks[kMaxSimdDegree];
  std::size_t count = 0;
  std::size_t offset = 0;
  while (len - offset >= kChunkLen) {
    chunks[count++] = input + offset;
    offset += kChunkLen;
  }
  detail::hash_many(chunks, count, kChunkLen / kBlockLen, key.data(), counter, true,
                    static_cast<std::uint8_t>(flags), kChunkStart, kChunkEnd, out);
  if (len > offset) {
    chunk_output(key, input + offset, len - offset, counter + count, flags)
        .chaining_value(out + count * 32);
    return count + 1;
  }
  return count;
}

// Compresses one tree level and returns the number of values in the next. An odd last value has no
// sibling yet and moves up unchanged: 5 values become 2 parents and 1 copy, so 3. Parents are not
// numbered, hence the counter 0 without increments.
std::size_t compress_parents_parallel(const std::uint8_t* cvs, std::size_t num_cvs,
                                      const KeyWords& key, std::uint32_t flags,
                                      std::uint8_t* out) {
  const std::uint8_t* parents[kMaxSimdDegree];
  std::size_t count = 0;
  while (num_cvs - 2 * count >= 2) {
    parents[count] = cvs + 2 * count * 32;
    ++count;
  }
  detail::hash_many(parents, count, 1, key.data(), 0, false,
                    static_cast<std::uint8_t>(flags | kParent), 0, 0, out);
  if (num_cvs > 2 * count) {
    std::memcpy(out + count * 32, cvs + 2 * count * 32, 32);
    return count + 1;
  }
  return count;
}

// Returns a row of at most kMaxSimdDegree chaining values for the subtree, not a single one, so
// that the levels above can still be compressed side by side. 40 chunks split into 32 and 8, whose
// 40 values become 20 parents. out needs room for kMaxSimdDegree values.
std::size_t compress_subtree_wide(const std::uint8_t* input, std::size_t len, const KeyWords& key,
                                  std::uint64_t counter, std::uint32_t flags, std::uint8_t* out) {
  if (len <= kMaxSimdDegree * kChunkLen) {
    return compress_chunks_parallel(input, len, key, counter, flags, out);
  }
  std::size_t left = left_len(len);
  std::uint8_t cv_array[2 * kMaxSimdDegree * 32];
  // Either half may return up to kMaxSimdDegree values, so the right half starts at the middle of
  // the array whatever the left one returns.
  std::uint8_t* right_cvs = cv_array + kMaxSimdDegree * 32;
  std::size_t left_n = compress_subtree_wide(input, left, key, counter, flags, cv_array);
  // The right half's chunks keep their position in the whole input, so its counter starts after
  // the left half's chunks.
  std::size_t right_n = compress_subtree_wide(input + left, len - left, key,
                                              counter + left / kChunkLen, flags, right_cvs);
  // Close the gap between the two halves so the chaining values are contiguous.
  std::memmove(cv_array + left_n * 32, right_cvs, right_n * 32);
  if (left_n == 1) {
    std::memcpy(out, cv_array, 64);
    return 2;
  }
  return compress_parents_parallel(cv_array, left_n + right_n, key, flags, out);
}

// Compresses a subtree of at least two chunks down to its two top chaining
// values (the left and right child of its root parent).
void compress_subtree_to_parent_node(const std::uint8_t* input, std::size_t len,
                                     const KeyWords& key, std::uint64_t counter,
                                     std::uint32_t flags, std::uint8_t out[64]) {
  std::uint8_t cv_array[kMaxSimdDegree * 32];
  std::size_t num_cvs = compress_subtree_wide(input, len, key, counter, flags, cv_array);
  std::uint8_t out_array[kMaxSimdDegree * 32 / 2];
  // Stops at two values, not one: merging them here would settle their parent as an inner node,
  // while it may still turn out to be the root.
  while (num_cvs > 2) {
    num_cvs = compress_parents_parallel(cv_array, num_cvs, key, flags, out_array);
    std::memcpy(cv_array, out_array, num_cvs * 32);
  }
  std::memcpy(out, cv_array, 64);
}

}  // namespace

KeyWords key_words_from(std::span<const std::uint8_t, 32> key) {
  KeyWords words;
  for (int i = 0; i < 8; ++i) words[i] = platform::le::load32(key.data() + 4 * i);
  return words;
}

HashMode HashMode::derive_key(std::string_view context) {
  Digest key = context_key(context);
  return derive_key(std::span<const std::uint8_t, 32>(key));
}

Hasher::Hasher(const HashMode& mode) : key_(mode.key), flags_(mode.flags) {}

Hasher& Hasher::update(std::string_view input) {
  return update(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size()));
}

// Fills up a chunk begun earlier, then compresses subtrees straight from the caller's memory, then
// buffers what is left. How the input is cut into calls does not change the digest.
Hasher& Hasher::update(std::span<const std::uint8_t> input) {
  // An empty span may carry no pointer at all, which memcpy must not see.
  if (input.empty()) return *this;
  const std::uint8_t* data = input.data();
  std::size_t len = input.size();
  if (buffer_fill_ > 0) {
    std::size_t take = std::min<std::size_t>(kChunkLen - buffer_fill_, len);
    std::memcpy(chunk_buffer_ + buffer_fill_, data, take);
    buffer_fill_ += take;
    data += take;
    len -= take;
    // A full chunk stays buffered until more input shows it is not the root.
    if (len == 0) return *this;
    // Input is left over, so the buffered chunk is full and cannot be the last one; it is now
    // fixed as an inner node.
    std::uint8_t cv[32];
    chunk_output(key_, chunk_buffer_, kChunkLen, chunk_counter_, flags_).chaining_value(cv);
    push_chunk_cv(cv, chunk_counter_);
    ++chunk_counter_;
    buffer_fill_ = 0;
  }
  // The comparison is strict so that a final run of exactly one chunk goes to the buffer, where
  // finalize can still make it the root.
  while (len > kChunkLen) {
    // The largest whole subtree that fits: its parents are all compressed
    // side by side, down to the last two.
    std::uint64_t subtree_len = std::bit_floor(len);
    // A subtree must start at a multiple of its own size. With 3 chunks done and 8,000 bytes left,
    // 4,096 and 2,048 both overlap the bits of 3,072, so one chunk is taken. Then 4 chunks are
    // done, 6,976 bytes are left and a subtree of 4,096 fits.
    std::uint64_t count_so_far = chunk_counter_ * kChunkLen;
    while (((subtree_len - 1) & count_so_far) != 0) subtree_len /= 2;
    std::uint64_t subtree_chunks = subtree_len / kChunkLen;
    if (subtree_len <= kChunkLen) {
      std::uint8_t cv[32];
      chunk_output(key_, data, kChunkLen, chunk_counter_, flags_).chaining_value(cv);
      push_chunk_cv(cv, chunk_counter_);
    } else {
      std::uint8_t pair[64];
      compress_subtree_to_parent_node(data, subtree_len, key_, chunk_counter_, flags_, pair);
      push_chunk_cv(pair, chunk_counter_);
      // The two halves are pushed unmerged, since their parent is the root if the input ends here.
      // The second counter includes the first half's chunks, so merge_stack leaves the pair apart.
      push_chunk_cv(pair + 32, chunk_counter_ + subtree_chunks / 2);
    }
    chunk_counter_ += subtree_chunks;
    data += subtree_len;
    len -= subtree_len;
  }
  if (len > 0) {
    std::memcpy(chunk_buffer_, data, len);
    buffer_fill_ = len;
    // Bytes after the stacked subtrees prove that none of them ends the input, so pending merges
    // can be done. finalize relies on it: with chunks A and B on the stack and a tail C, it would
    // otherwise join B with C before A.
    merge_stack(chunk_counter_);
  }
  return *this;
}

// A finished run of chunks is made of one complete subtree per set bit of its count, the largest
// at the bottom. Before the fifth chunk is pushed, the stack may hold subtrees of 2, 1 and 1
// chunks; 4 has one bit set, so two merges leave one entry.
void Hasher::merge_stack(std::uint64_t total_chunks) {
  auto after = static_cast<std::uint64_t>(std::popcount(total_chunks));
  while (stack_len_ > after) {
    std::uint8_t block[kBlockLen];
    // The two top entries lie next to each other in the array, so one copy takes the left child
    // and then the right.
    std::memcpy(block, stack_[stack_len_ - 2], 64);
    parent_output(block, key_, flags_).chaining_value(stack_[stack_len_ - 2]);
    --stack_len_;
  }
}

// chunk_counter is the number of chunks before this value, not including it. Merging first and
// pushing after leaves the newest value unmerged until more input shows that its parent is not the
// root.
void Hasher::push_chunk_cv(const std::uint8_t cv[32], std::uint64_t chunk_counter) {
  merge_stack(chunk_counter);
  std::memcpy(stack_[stack_len_], cv, 32);
  ++stack_len_;
}

Digest Hasher::finalize() const {
  // Nothing was pushed, so the whole input, possibly empty, is in the buffer and its one chunk is
  // the root.
  if (stack_len_ == 0) {
    return chunk_output(key_, chunk_buffer_, buffer_fill_, chunk_counter_, flags_).root();
  }
  Output output;
  std::size_t remaining;
  if (buffer_fill_ > 0) {
    remaining = stack_len_;
    output = chunk_output(key_, chunk_buffer_, buffer_fill_, chunk_counter_, flags_);
  } else {
    // With an empty buffer the input ended on a subtree that update pushed as a pair, so there are
    // at least two entries and the top two form the first parent.
    remaining = stack_len_ - 2;
    output = parent_output(stack_[remaining], key_, flags_);
  }
  // Each remaining entry is the left sibling of all that follows it, so the right edge is folded
  // upwards. Only the node left after the last step gets the root flag. The stack is read but not
  // changed.
  while (remaining > 0) {
    --remaining;
    std::uint8_t block[kBlockLen];
    std::memcpy(block, stack_[remaining], 32);
    output.chaining_value(block + 32);
    output = parent_output(block, key_, flags_);
  }
  return output.root();
}

Digest hash_with_key(const KeyWords& key, std::uint32_t flags, std::span<const std::uint8_t> input) {
  Hasher hasher(HashMode{key, flags});
  hasher.update(input);
  return hasher.finalize();
}

Digest hash(std::span<const std::uint8_t> input) { return hash_with_key(kIv, 0, input); }

Digest context_key(std::string_view context) {
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(context.data()), context.size());
  // A context of up to 64 bytes is a single block, which is start, end and root of its tree at
  // once, so one compression gives the same digest as the Hasher.
  if (context.size() > kBlockLen) return hash_with_key(kIv, kDeriveKeyContext, bytes);
  return compress_root(kIv, bytes, static_cast<std::uint8_t>(context.size()), 0,
                       kChunkStart | kChunkEnd | kRoot | kDeriveKeyContext);
}

Hash32 domain_hash(std::string_view context, std::span<const std::uint8_t> input) {
  Digest key = context_key(context);
  return Hash32(hash_with_key(key_words_from(key), kDeriveKeyMaterial, input));
}

// Adds no flags of its own, not even kRoot, so the caller passes the complete set. Bytes of block
// past 64 are dropped, while block_len is used as given.
Digest compress_root(const KeyWords& key, std::span<const std::uint8_t> block,
                     std::uint8_t block_len, std::uint64_t counter, std::uint32_t flags) {
  std::uint8_t padded[kBlockLen] = {};
  std::memcpy(padded, block.data(), std::min(block.size(), kBlockLen));
  std::uint32_t cv[8];
  std::memcpy(cv, key.data(), sizeof cv);
  compress_in_place_portable(cv, padded, block_len, counter, static_cast<std::uint8_t>(flags));
  Digest digest;
  store_cv(digest.data(), cv);
  return digest;
}

Digest chunk_chaining_value(const HashMode& mode, std::span<const std::uint8_t> chunk,
                            std::uint64_t index) {
  Digest cv;
  chunk_output(mode.key, chunk.data(), std::min(chunk.size(), kChunkLen), index, mode.flags)
      .chaining_value(cv.data());
  return cv;
}

// Works through batches of up to 64 pointers, so 150 chunks go as 64, 64 and 22. The smaller of
// input and room sets the count, and a partial chunk at the end is ignored.
void whole_chunk_chaining_values(const HashMode& mode, std::span<const std::uint8_t> whole_chunks,
                                 std::uint64_t first_index, std::span<std::uint8_t> out) {
  constexpr std::size_t kBatch = 64;
  const std::uint8_t* inputs[kBatch];
  std::size_t chunks = std::min(whole_chunks.size() / kChunkLen, out.size() / 32);
  for (std::size_t done = 0; done < chunks;) {
    std::size_t batch = std::min(kBatch, chunks - done);
    for (std::size_t i = 0; i < batch; ++i) inputs[i] = whole_chunks.data() + (done + i) * kChunkLen;
    // Adding done carries the numbering on from batch to batch; restarting it would give every
    // later chunk a wrong value.
    detail::hash_many(inputs, batch, kChunkLen / kBlockLen, mode.key.data(), first_index + done,
                      true, static_cast<std::uint8_t>(mode.flags), kChunkStart, kChunkEnd,
                      out.data() + done * 32);
    done += batch;
  }
}

// Does one tree level per call. Unlike compress_parents_parallel it does not carry an odd last
// child up; the caller has to place that one itself.
void parent_chaining_values(const HashMode& mode, std::span<const std::uint8_t> child_pairs,
                            std::span<std::uint8_t> out) {
  constexpr std::size_t kBatch = 64;
  const std::uint8_t* inputs[kBatch];
  std::size_t parents = std::min(child_pairs.size() / kBlockLen, out.size() / 32);
  for (std::size_t done = 0; done < parents;) {
    std::size_t batch = std::min(kBatch, parents - done);
    for (std::size_t i = 0; i < batch; ++i) inputs[i] = child_pairs.data() + (done + i) * kBlockLen;
    detail::hash_many(inputs, batch, 1, mode.key.data(), 0, false,
                      static_cast<std::uint8_t>(mode.flags | kParent), 0, 0, out.data() + done * 32);
    done += batch;
  }
}

// The order of the children matters, as swapping them gives another value. is_root belongs to the
// topmost node alone.
Digest parent_value(const HashMode& mode, std::span<const std::uint8_t, 32> left,
                    std::span<const std::uint8_t, 32> right, bool is_root) {
  std::uint8_t block[kBlockLen];
  std::memcpy(block, left.data(), 32);
  std::memcpy(block + 32, right.data(), 32);
  Output output = parent_output(block, mode.key, mode.flags);
  if (is_root) return output.root();
  Digest cv;
  output.chaining_value(cv.data());
  return cv;
}

}  // namespace tarnel::cas::blake3
