#pragma once
// Bao trees over a blob: the outboard (the chaining values of the blob's
// BLAKE3 chunk tree, kept apart from the data) and verified slices (one byte
// range with just the chaining values needed to recompute the root), so a
// peer can check part of a chunk against the chunk's id alone.
//
// Outboard (the standard Bao outboard layout):
//   L                         u64 little-endian, the blob's length
//   64 bytes per parent node  left child's chaining value, right child's
// Parent nodes stand in pre-order: a node at position p whose left child has
// 2^k chunks has its left subtree's nodes from p + 64 and its right
// subtree's from p + 64 * 2^k. Size: 8 + 64 * floor((L - 1) / 1024), or 8
// when L <= 1024.
//
// Slice of [offset, offset + length) (this system's own compact form):
//   L                         u64 little-endian
//   the tree from the root, restricted to the slice's chunks:
//     parent, both children hold slice chunks: left part, then right part
//     parent, only the right does:             left child's value (32), right part
//     parent, only the left does:              right child's value (32), left part
//     chunk:                                   its bytes (1,024, or the last chunk's)
// The slice's chunks: the one empty chunk when L is 0; the chunk holding
// min(offset, L - 1) when length is 0; otherwise every chunk the range touches.
//
// Every function works in any hash mode; in the chunk-id mode (derive-key
// under "dodxxv.srtrp.tzcua.d6") the root is the chunk's id.

#include <cstdint>
#include <expected>
#include <ostream>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "cas/blake3.h"
#include "cas/error.h"
#include "cas/hash32.h"
#include "platform/bytes.h"

namespace tarnel::cas::bao {

inline constexpr std::size_t kHeaderLen = 8;
inline constexpr std::size_t kNodeLen = 64;
inline constexpr std::size_t kCvLen = 32;

struct Outboard {
  platform::Bytes bytes;
  blake3::Digest root;
};

// Bytes of the outboard of a blob of blob_len bytes.
std::uint64_t outboard_size(std::uint64_t blob_len);

// The outboard of the blob and its root (the blob's BLAKE3 value in `mode`).
Outboard outboard(const blake3::HashMode& mode, std::span<const std::uint8_t> blob);
// The same into `out`, whose room is kept: a server making one outboard
// after another would otherwise fault fresh pages in for each.
void outboard_into(const blake3::HashMode& mode, std::span<const std::uint8_t> blob, Outboard& out);

// The byte range [first, end) of the blob covered by the slice's chunks for
// this range, limited to blob_len; (0, 0) when blob_len is 0.
std::pair<std::uint64_t, std::uint64_t> slice_window(std::uint64_t offset, std::uint64_t length,
                                                     std::uint64_t blob_len);

// The slice of [offset, offset + length), the range first limited to the
// blob. An outboard that does not fit the blob (wrong size or length header)
// is ignored and the tree rebuilt in `mode`, which must be the mode the
// outboard was made in for the slice to verify.
platform::Bytes extract_slice(const blake3::HashMode& mode,
                              std::span<const std::uint8_t> blob,
                              std::span<const std::uint8_t> outboard_bytes,
                              std::uint64_t offset, std::uint64_t length);
// The same slice appended to `out`.
void extract_slice_into(const blake3::HashMode& mode, std::span<const std::uint8_t> blob,
                        std::span<const std::uint8_t> outboard_bytes, std::uint64_t offset,
                        std::uint64_t length, platform::Bytes& out);
// Bytes of that slice, known without the blob: enough to announce a slice
// before making it.
std::uint64_t slice_size(std::uint64_t offset, std::uint64_t length, std::uint64_t blob_len);

// Checks a slice of a blob of blob_len bytes against the expected root and
// gives exactly the bytes of [offset, offset + length). Nothing of a refused
// slice is given out. Reads untrusted bytes: never reserves more than the
// slice itself holds.
BaoResult<platform::Bytes> verify(const blake3::HashMode& mode,
                                  const Hash32& expected_root,
                                  std::span<const std::uint8_t> slice,
                                  std::uint64_t offset, std::uint64_t length,
                                  std::uint64_t blob_len);
// The same, appending the proven bytes to `out`; a refused slice leaves
// `out` as it was.
BaoResult<void> verify_into(const blake3::HashMode& mode, const Hash32& expected_root,
                            std::span<const std::uint8_t> slice, std::uint64_t offset,
                            std::uint64_t length, std::uint64_t blob_len, platform::Bytes& out);

}  // namespace tarnel::cas::bao
