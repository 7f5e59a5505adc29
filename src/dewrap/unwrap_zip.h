#pragma once
// Zip archives as unwrapping and rebuilding see them.
//
//   local header   50 4B 03 04, flags at 6 (bit 0 encrypted, bit 3 sizes in
//                  a data descriptor), CRC-32 at 14 then compressed and
//                  uncompressed sizes, name length at 26, extra length at 28,
//                  30 bytes before the name, extra field and data
//   descriptor     optional 50 4B 07 08, CRC-32, compressed size,
//                  uncompressed size (after the data)
//   central entry  50 4B 01 02, method at 10, CRC-32 at 16, compressed size
//                  20, uncompressed size 24, name, extra and comment lengths
//                  at 28, 30, 32, local header offset at 42; 46 bytes before
//                  the name
//   end record     50 4B 05 06, total entries at 10, directory size at 12,
//                  directory offset at 16, comment length at 20; 22 bytes
//                  before the comment, which ends the file

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "dewrap/containers.h"

namespace tarnel::dewrap {

namespace zip_format {
inline constexpr std::size_t kLocalHeaderLen = 30;
inline constexpr std::size_t kCentralEntryLen = 46;
inline constexpr std::size_t kEndRecordLen = 22;
inline constexpr std::size_t kMaxCommentLen = 65535;
inline constexpr std::uint8_t kLocalSignature[4] = {0x50, 0x4B, 0x03, 0x04};
inline constexpr std::uint8_t kCentralSignature[4] = {0x50, 0x4B, 0x01, 0x02};
inline constexpr std::uint8_t kEndSignature[4] = {0x50, 0x4B, 0x05, 0x06};
inline constexpr std::uint8_t kDescriptorSignature[4] = {0x50, 0x4B, 0x07, 0x08};
inline constexpr std::uint16_t kFlagEncrypted = 1;
inline constexpr std::uint16_t kFlagDataDescriptor = 8;
// A hostile end record must not make the reader reserve much.
inline constexpr std::size_t kFirstReserveRecords = 4096;
}  // namespace zip_format

// One central-directory entry as unwrapping keeps it.
struct ZipCdRecord {
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_offset = 0;
  std::uint64_t cd_offset = 0;  // where this entry itself begins
  std::uint32_t crc32 = 0;
  std::uint16_t method = 0;
};

DewrapResult<Dewrapped> dewrap_zip(std::span<const std::uint8_t> input, std::size_t limit);

// The position of the end record among the last 65,557 bytes, searched from
// the end. With `comment_must_reach_end` its comment must end the bytes.
std::optional<std::size_t> find_zip_end_record(std::span<const std::uint8_t> bytes, bool comment_must_reach_end);

}  // namespace tarnel::dewrap
