#pragma once
// The working-copy journal (TJNL) byte layout, shared by its writer and its
// reader. All numbers little-endian.
//
//   offset  size  field
//   0       4     magic "TJNL"
//   4       2     version (1)
//   6       2     settings, 0 or 1
//   8       32    base: the root of the tree the folder stands on
//   40      4     lock count L
//   44      4     file count F
//   48            L lock records: u16 length n, n bytes of lock-target text
//                 (ascending byte order)
//                 F file records, in strictly ascending byte order of path:
//                   u16 length n, n bytes of game path, u8 mark (0 to 3),
//                   u64 inode, i64 modification time in ns, u64 size,
//                   u8 spec length k, k bytes of FileSpec byte form
//   end-32  32    check: derive-key BLAKE3 under kJournalContext of every
//                 byte before it
//
// An empty journal is 80 bytes. A lock record takes at least 3 bytes and a
// file record at least 74 (a one-byte path and a 45-byte FileSpec), which lets
// the counts be checked against the length before any record is read.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarnel::workspace::journal::format {

inline constexpr std::array<std::uint8_t, 4> kMagic = {'T', 'J', 'N', 'L'};
inline constexpr std::uint16_t kVersion = 1;
inline constexpr std::uint16_t kMaxSettings = 1;
inline constexpr const char* kJournalContext = "tarnel.ossel.workspace.journal.v1";

inline constexpr std::size_t kHeadLen = 48;
inline constexpr std::size_t kCheckLen = 32;
inline constexpr std::size_t kEmptyLen = kHeadLen + kCheckLen;
inline constexpr std::size_t kMinLockRecordLen = 3;
inline constexpr std::size_t kMinFileRecordLen = 74;
inline constexpr std::size_t kStampLen = 24;
inline constexpr std::uint8_t kMaxMark = 3;
inline constexpr std::size_t kMaxTextLen = 65535;

// What a journal that ends before its last field is called.
inline constexpr const char* kCutShortPhrase = "a journal is cut short";

inline constexpr std::uint64_t kMaxJournalLen = 1073741824;  // 1 GiB

// Whole-file lengths below which a field cannot be read yet (check included).
inline constexpr std::size_t kLenForMagic = 36;
inline constexpr std::size_t kLenForVersion = 38;
inline constexpr std::size_t kLenForSettings = 40;

}  // namespace tarnel::workspace::journal::format
