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
//   zip64 extra    in a header's extra field: id 0x0001, data length, then
//                  an 8-byte value for each of uncompressed size,
//                  compressed size, local header offset (in that order)
//                  whose 32-bit field holds 0xFFFFFFFF
//   zip64 descr.   as a descriptor, with both sizes 8 bytes long, after the
//                  data of an entry whose local header has a zip64 extra
//   zip64 end      50 4B 06 06, length of the rest at 4 (8 bytes), directory
//                  offset at 48 (8 bytes); may stand before the locator
//   zip64 locator  50 4B 06 07, offset of the zip64 end record at 8 (8
//                  bytes); 20 bytes right before the end record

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
inline constexpr std::uint8_t kZip64EndSignature[4] = {0x50, 0x4B, 0x06, 0x06};
inline constexpr std::uint8_t kZip64LocatorSignature[4] = {0x50, 0x4B, 0x06, 0x07};
inline constexpr std::size_t kZip64EndFixedLen = 56;  // up to the directory offset's end
inline constexpr std::size_t kZip64EndOffsetAt = 48;
inline constexpr std::size_t kZip64LocatorLen = 20;
inline constexpr std::size_t kZip64LocatorOffsetAt = 8;
inline constexpr std::uint16_t kZip64ExtraId = 0x0001;
inline constexpr std::uint32_t kZip64Marker = 0xFFFFFFFF;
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

// The zip64 records that some writers put before a normal end record (at
// `end_record`): the locator right before it and the zip64 end record that
// ends where the locator begins.
struct Zip64Tail {
  std::size_t end_record = 0;
  std::size_t locator = 0;
};
// Nothing when no locator stands before the end record; an error when one
// does but no zip64 end record ends right before it.
DewrapResult<std::optional<Zip64Tail>> find_zip64_tail(std::span<const std::uint8_t> bytes, std::size_t end_record);

// The data of the zip64 extra of the local header at `header`, or nothing
// when its extra field holds none.
struct ZipExtraData {
  std::size_t at = 0;
  std::size_t len = 0;
};
std::optional<ZipExtraData> find_local_zip64_extra(std::span<const std::uint8_t> bytes, std::size_t header);

}  // namespace tarnel::dewrap
