#pragma once
// One record of a hosted game folder's operation log, and its byte form.
//
// TOP1 record, little-endian, at most 1 MiB:
//   0   4 bytes  magic "TOP1"
//   4   u8       kind, 0..3 (0 is the only kind this system writes)
//   5   u8       flags: 1 when previous is present, else 0
//   6   u64      time, milliseconds since 1970-01-01 UTC
//   14  32 bytes previous id          (only when flags is 1)
//   ..  32 bytes extra id             (only when kind is not 0)
//   ..  32 bytes base
//   ..  u8       verb length n, 1..64, then n bytes of UTF-8
//   ..  u32      branch count, then per branch:
//                u16 name length m (1..1,024), m bytes of UTF-8, 32-byte head
// Nothing follows the last branch. A record's id is the derive-key hash of
// all its bytes under "tarnel.ossel.op.v1" and is never stored inside it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "platform/bytes.h"
#include "tree/error.h"

namespace tarnel::tree::oplog {

using OpId = cas::Hash32;

inline constexpr std::string_view kOpContext = "tarnel.ossel.op.v1";
inline constexpr std::size_t kMaxOpLen = 1048576;
inline constexpr std::size_t kMaxVerbLen = 64;
inline constexpr std::size_t kMaxBranchNameLen = 1024;
inline constexpr std::uint8_t kMaxOpKind = 3;

// What a record says about the folder's branches: names strictly ascending,
// none twice, and the version the folder stands on.
struct View {
  cas::Hash32 base;
  std::vector<std::pair<std::string, cas::Hash32>> branches;

  // Sorts by name; where a name comes more than once the last pair wins.
  static View make(const cas::Hash32& base,
                   std::vector<std::pair<std::string, cas::Hash32>> pairs);
  friend bool operator==(const View&, const View&) = default;
};

struct Op {
  std::uint8_t kind = 0;
  std::optional<cas::Hash32> extra;  // present exactly when kind is not 0
  View view;
  std::string verb;
  std::uint64_t time = 0;
  std::optional<OpId> previous;
  OpId id;

  // Builds a record and computes its id; fails as encode fails.
  static TreeResult<Op> make(std::optional<OpId> previous, std::uint64_t time, std::string verb,
                             std::uint8_t kind, std::optional<cas::Hash32> extra, View view);

  TreeResult<platform::Bytes> encode() const;
  static TreeResult<Op> decode(std::span<const std::uint8_t> bytes);

  friend bool operator==(const Op&, const Op&) = default;
};

OpId op_id_of(std::span<const std::uint8_t> record);

}  // namespace tarnel::tree::oplog
