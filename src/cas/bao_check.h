#pragma once
// Checking a Bao slice apart from taking its bytes, for a checker on another
// thread than the one that keeps them (bao.h has the slice's layout).

#include <cstdint>
#include <span>

#include "cas/blake3.h"
#include "cas/error.h"
#include "cas/hash32.h"
#include "platform/bytes.h"

namespace tarnel::cas::bao {

// Checks a slice as `verify` does, giving nothing out.
BaoResult<void> check(const blake3::HashMode& mode, const Hash32& expected_root,
                      std::span<const std::uint8_t> slice, std::uint64_t offset, std::uint64_t length,
                      std::uint64_t blob_len);
// Checks a slice that arrived taken apart, as `check` would check the
// whole: `values` holds its 8-byte length header and then every chaining
// value it carries, `bytes` the bytes of its chunks (slice_window's range of
// the blob), each in the order the slice holds them (slice_runs.h). Either
// room holding more or less than that is refused.
BaoResult<void> check_parted(const blake3::HashMode& mode, const Hash32& expected_root,
                             std::span<const std::uint8_t> values, std::span<const std::uint8_t> bytes,
                             std::uint64_t offset, std::uint64_t length, std::uint64_t blob_len);
// Writes the bytes of [offset, offset + length) out of a slice `check`
// accepted for that range and blob_len (anything else is out of its
// contract) into `into`, which holds `length` bytes: the bytes `verify`
// would have given.
void checked_bytes_to(std::span<const std::uint8_t> slice, std::uint64_t offset, std::uint64_t length,
                      std::uint64_t blob_len, std::span<std::uint8_t> into);

}  // namespace tarnel::cas::bao
