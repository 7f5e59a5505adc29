#pragma once
// Record: what the derived-data cache keeps under one 32-byte key, its byte
// form `TDDC`, and the two key helpers every front end uses.
//
// Byte form, little-endian:
//   "TDDC" | u8 version 1 | u8 part count (0..4) | u16 0 | key (32) | u64 time
//   then per part: u8 kind | u8 name length | name | hash (32) | FileSpec (45)
//   then 16 bytes of check over everything before it.
// A stored record that fails any test reads as absent: the caller never
// learns why, it asks elsewhere or answers that it has nothing.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"

namespace tarnel::ddc {

inline constexpr std::size_t kMaxParts = 4;
inline constexpr std::size_t kMaxPartName = 120;
// Readers refuse anything longer; a valid record is far shorter.
inline constexpr std::size_t kMaxRecordLen = 16384;
inline constexpr std::uint64_t kMaxPartSize = 2147483648ULL;
inline constexpr std::uint64_t kMaxSingleChunkSize = 16777216ULL;

struct Part {
  std::uint8_t kind = 0;  // its role, the front end's own
  std::string name;       // 0..120 printable ASCII bytes
  cas::Hash32 hash;       // plain BLAKE3 of the whole content
  cas::FileSpec file;

  friend bool operator==(const Part&, const Part&) = default;
};

struct Record {
  cas::Hash32 key;
  std::uint64_t time = 0;  // seconds since 1970
  std::vector<Part> parts;

  std::vector<std::uint8_t> encode() const;
  static std::optional<Record> decode(const cas::Hash32& key, std::span<const std::uint8_t> bytes);
  // The sum of the parts' sizes.
  std::uint64_t size() const;
  // The first part of this kind, if any.
  const Part* part_of_kind(std::uint8_t kind) const;

  friend bool operator==(const Record&, const Record&) = default;
};

// BLAKE3 derive-key under `context` over each part as its u32 LE length and
// its bytes, so that ("ab") and ("a", "b") give different keys.
cas::Hash32 key_of(std::string_view context, std::span<const std::span<const std::uint8_t>> parts);
cas::Hash32 key_of(std::string_view context, std::initializer_list<std::string_view> parts);

// The first 20 bytes of a hash as 40 lower-case hexadecimal digits.
std::string io_hash(const cas::Hash32& hash);

// The first 16 bytes of BLAKE3 derive-key under `context` over `bytes`: the
// check that ends records and ledger entries.
std::array<std::uint8_t, 16> check_of(std::string_view context, std::span<const std::uint8_t> bytes);

// The chunk id of no bytes, which an empty single-chunk part must carry.
const cas::Hash32& empty_chunk_id();

}  // namespace tarnel::ddc
