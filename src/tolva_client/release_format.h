#pragma once
// The binary answers of cached-record lookups and release parts, and their
// readers. Little-endian throughout.
//
// Lookup (POST "/cache/{area}/find"):
//   count  u32, must be the number of keys asked
//   per key asked, in order, a 40-byte header:
//     key 32 bytes (must be the key asked), missing u8 (non-zero: nothing
//     kept), by u8, 2 reserved bytes, length u32 (at most 16,384)
//   then `length` bytes, the record. Bytes after the last are not read.
//
// Parts of a release (POST "/releases/{channel}/objects"):
//   count  u32, must be the number of ids asked
//   per id asked, in order, a 44-byte header:
//     id 32 bytes (must be the id asked), state u8 (0 here, 1 absent,
//     2 not sent), transform u8, 2 reserved bytes, raw length u32 (at most
//     16 MiB for a part that is here), stored length u32
//   then, for state 0 only, the stored bytes.

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "tolva_client/tolva.h"

namespace tarnel::tolva_client {

inline constexpr std::size_t kMaxCached = 16384;
inline constexpr std::size_t kCachedHeaderLen = 40;
inline constexpr std::size_t kObjectHeaderLen = 44;
inline constexpr std::uint32_t kMaxObjectRaw = 16777216;

// Adds the records kept under `keys` to `into`.
TolvaResult<void> read_cached(std::span<const std::uint8_t> body, std::span<const cas::Hash32> keys,
                              std::map<cas::Hash32, std::pair<Bytes, By>>& into);

// `broke`: the transfer broke off, so an answer that ends early is what came
// rather than a fault.
TolvaResult<ObjectBatch> read_objects(std::span<const std::uint8_t> body,
                                      std::span<const cas::Hash32> ids, bool broke);

}  // namespace tarnel::tolva_client
