#pragma once
// The system's own BLAKE3 (version 1 of the published function), in the three
// modes it uses: plain, keyed and key derivation. Output is always 32 bytes.
// Every function here is total and allocates nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cas/hash32.h"

namespace tarnel::cas::blake3 {

using KeyWords = std::array<std::uint32_t, 8>;
using Digest = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kBlockLen = 64;
inline constexpr std::size_t kChunkLen = 1024;
inline constexpr std::size_t kMaxStackDepth = 54;

inline constexpr KeyWords kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                 0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

enum Flag : std::uint32_t {
  kChunkStart = 1,
  kChunkEnd = 2,
  kParent = 4,
  kRoot = 8,
  kKeyedHash = 16,
  kDeriveKeyContext = 32,
  kDeriveKeyMaterial = 64,
};

KeyWords key_words_from(std::span<const std::uint8_t, 32> key);

// The key words and base flags under which a hash is taken.
struct HashMode {
  KeyWords key = kIv;
  std::uint32_t flags = 0;

  static HashMode plain() { return {kIv, 0}; }
  static HashMode keyed(std::span<const std::uint8_t, 32> key) {
    return {key_words_from(key), kKeyedHash};
  }
  // Derive-key mode for data under an already computed context key.
  static HashMode derive_key(std::span<const std::uint8_t, 32> context_key) {
    return {key_words_from(context_key), kDeriveKeyMaterial};
  }
  static HashMode derive_key(std::string_view context);
};

// A streaming BLAKE3 state: a plain value with no heap memory.
class Hasher {
 public:
  explicit Hasher(const HashMode& mode = HashMode::plain());

  Hasher& update(std::span<const std::uint8_t> input);
  Hasher& update(std::string_view input);
  // The root output of everything absorbed so far; the hasher is unchanged
  // and may take more input afterwards.
  Digest finalize() const;

 private:
  void push_chunk_cv(const std::uint8_t cv[32], std::uint64_t chunk_counter);
  void merge_stack(std::uint64_t total_chunks);

  std::uint8_t chunk_buffer_[kChunkLen];
  KeyWords key_;
  std::uint64_t chunk_counter_ = 0;
  std::uint64_t buffer_fill_ = 0;
  std::uint8_t stack_[kMaxStackDepth][32];
  std::uint64_t stack_len_ = 0;
  std::uint32_t flags_;
};

Digest hash_with_key(const KeyWords& key, std::uint32_t flags, std::span<const std::uint8_t> input);
Digest hash(std::span<const std::uint8_t> input);
// hash() of each input into out (which holds one digest per input): many
// short inputs, such as the ids of a large scene, are compressed side by
// side by the wide kernels instead of one block at a time.
void hash_each(std::span<const std::span<const std::uint8_t>> inputs, std::span<Digest> out);
// BLAKE3 of the context in derive-key context mode (plain IV, flag 32).
Digest context_key(std::string_view context);
// BLAKE3 derive-key of the input under the context.
Hash32 domain_hash(std::string_view context, std::span<const std::uint8_t> input);
// BLAKE3's extendable output for a message of at most 64 bytes under the
// mode, from output block `first` on: 64 bytes per block, out.size() / 64
// blocks. A long keystream is many such blocks, which the wide kernels
// compress side by side.
void xof_blocks(const HashMode& mode, std::span<const std::uint8_t> message, std::uint64_t first,
                std::span<std::uint8_t> out);
// First 32 bytes of one compression of a block of up to 64 bytes, zero-padded.
Digest compress_root(const KeyWords& key, std::span<const std::uint8_t> block,
                     std::uint8_t block_len, std::uint64_t counter, std::uint32_t flags);

// The pieces of the chunk tree, for callers that keep or check its inner
// values (the tree outboards and slices). Chunk values here are never roots.

// The chaining value of chunk `index` (at most 1,024 bytes).
Digest chunk_chaining_value(const HashMode& mode, std::span<const std::uint8_t> chunk,
                            std::uint64_t index);
// The chaining values of consecutive whole chunks, the first numbered
// first_index, compressed many at a time: 32 bytes per chunk into out.
// whole_chunks.size() must be a multiple of 1,024 and out 32 bytes per chunk.
void whole_chunk_chaining_values(const HashMode& mode, std::span<const std::uint8_t> whole_chunks,
                                 std::uint64_t first_index, std::span<std::uint8_t> out);
// The chaining values of many parents at once: each 64 bytes of child_pairs
// (left child's value, right child's) gives 32 bytes into out.
void parent_chaining_values(const HashMode& mode, std::span<const std::uint8_t> child_pairs,
                            std::span<std::uint8_t> out);
// A parent's chaining value, or with is_root its root output.
Digest parent_value(const HashMode& mode, std::span<const std::uint8_t, 32> left,
                    std::span<const std::uint8_t, 32> right, bool is_root);

}  // namespace tarnel::cas::blake3
