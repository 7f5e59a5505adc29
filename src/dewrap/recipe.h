#pragma once
// DewrapRecipe: what a canonical stream lacks to become the container it came
// from, and its binary form "TDRP".
//
// Binary form (numbers unsigned little-endian unless said; a buffer is a u32
// length and that many bytes; an optional buffer is a byte 0, or a byte 1 and
// a buffer; ZstdOptions are level i32, a flag byte (bit 0 checksum, bit 1
// content_size, bit 2 single_segment, bit 3 explicit_window) and the window
// descriptor byte only when bit 3 is set):
//
//   0  4  magic "TDRP"
//   4  1  version, 1
//   5  1  container kind (below 10)
//   6  1  payload tag: 0 Empty, 1 ZstdFrames, 2 GzipMembers, 3 RobloxChunks, 4 Zip
//   7  .. payload (nothing for Empty)
//
//   ZstdFrames:   u32 count; per frame a tag byte and its fields:
//                 0 Data: decoded_len u32, options, hash u64, raw (optional, <= 256 MiB)
//                 1 SeekTable: descriptor u8
//                 2 Skippable: magic u32, payload (buffer, <= 64 MiB)
//   GzipMembers:  u32 count; per member: flags u8 (bit 0 text, bit 1 header_crc),
//                 mtime u32, extra_flags u8, os u8, extra, name, comment (optional,
//                 <= 65535 each), decoded_len u32, level u8, hash u64,
//                 raw (optional, <= 256 MiB)
//   RobloxChunks: u32 count; per chunk a tag byte: 0 Uncompressed, 1 Lz4,
//                 2 Zstd options, 3 Lz4Raw hash u64 raw (<= 64 MiB),
//                 4 ZstdRaw hash u64 options raw (<= 64 MiB)
//   Zip:          u32 count, local offsets u32 each; u32 count, gaps (buffers,
//                 <= 64 MiB each); u32 count (gaps - 1), entries: data_len u32,
//                 crc32 u32, method u16, local_sizes (byte 0, or byte 1 and u32),
//                 cd_crc_pos u32, cd_offset_pos u32, codec tag: 0 Store,
//                 1 Deflate level u8, 2 DeflateRaw hash u64 raw (<= 256 MiB),
//                 3 Verbatim
//
// A recipe owns all its bytes. Positions and lengths are 32-bit: the
// containers recipes are made for are at most 256 MiB.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "dewrap/container_kind.h"
#include "dewrap/deflate.h"
#include "dewrap/error.h"
#include "dewrap/zstd.h"
#include "platform/bytes.h"

namespace tarnel::dewrap {

using Bytes = platform::Bytes;

namespace recipe_format {
inline constexpr std::uint8_t kMagic[4] = {'T', 'D', 'R', 'P'};
inline constexpr std::uint8_t kVersion = 1;
inline constexpr std::size_t kHeaderLen = 7;
inline constexpr std::uint32_t kMaxItems = 1'000'000;
// A hostile count must not make the reader reserve much; lists grow past
// these as their items are actually read.
inline constexpr std::size_t kFirstReserveItems = 1024;
inline constexpr std::size_t kFirstReserveGzipMembers = 256;
inline constexpr std::uint32_t kMaxPieceBytes = 268'435'456;  // kept frame, member, zip entry
inline constexpr std::uint32_t kMaxChunkBytes = 67'108'864;   // gap, skippable payload, Roblox chunk
inline constexpr std::uint32_t kMaxHeaderField = 65'535;      // gzip FEXTRA, FNAME, FCOMMENT
inline constexpr std::int32_t kMinLevel = -5;
inline constexpr std::int32_t kMaxLevel = 22;
}  // namespace recipe_format

// The largest canonical stream `rewrap` accepts, and the limit callers pass
// to `dewrap_checked` when preparing a file for storing.
inline constexpr std::size_t kMaxContainerBytes = 268'435'456;

struct ZstdFrameRecipe {
  struct Data {
    std::uint32_t decoded_len = 0;
    ZstdOptions options;
    std::uint64_t hash = 0;      // xxhash64 of the frame's canonical bytes
    std::optional<Bytes> raw;    // the frame as found, when re-encoding differs
    friend bool operator==(const Data&, const Data&) = default;
  };
  // Regenerated from the data frames written before it.
  struct SeekTable {
    std::uint8_t descriptor = 0;
    friend bool operator==(const SeekTable&, const SeekTable&) = default;
  };
  struct Skippable {
    std::uint32_t magic = 0;
    Bytes payload;
    friend bool operator==(const Skippable&, const Skippable&) = default;
  };
  std::variant<Data, SeekTable, Skippable> item;
  friend bool operator==(const ZstdFrameRecipe&, const ZstdFrameRecipe&) = default;
};

struct GzipMemberRecipe {
  bool text = false;
  bool header_crc = false;
  std::uint32_t mtime = 0;
  std::uint8_t extra_flags = 0;
  std::uint8_t os = 0;
  std::optional<Bytes> extra;
  std::optional<Bytes> name;
  std::optional<Bytes> comment;
  std::uint32_t decoded_len = 0;
  std::uint8_t level = 6;
  std::uint64_t hash = 0;
  std::optional<Bytes> raw;

  // The header fields as the gzip compressor takes them.
  deflate::GzipMemberSpan header() const;
  friend bool operator==(const GzipMemberRecipe&, const GzipMemberRecipe&) = default;
};

struct RobloxChunkRecipe {
  struct Uncompressed {
    friend bool operator==(const Uncompressed&, const Uncompressed&) = default;
  };
  struct Lz4 {
    friend bool operator==(const Lz4&, const Lz4&) = default;
  };
  struct Zstd {
    ZstdOptions options;
    friend bool operator==(const Zstd&, const Zstd&) = default;
  };
  struct Lz4Raw {
    std::uint64_t hash = 0;
    Bytes raw;
    friend bool operator==(const Lz4Raw&, const Lz4Raw&) = default;
  };
  struct ZstdRaw {
    std::uint64_t hash = 0;
    ZstdOptions options;
    Bytes raw;
    friend bool operator==(const ZstdRaw&, const ZstdRaw&) = default;
  };
  std::variant<Uncompressed, Lz4, Zstd, Lz4Raw, ZstdRaw> item;
  friend bool operator==(const RobloxChunkRecipe&, const RobloxChunkRecipe&) = default;
};

struct ZipCodec {
  struct Store {
    friend bool operator==(const Store&, const Store&) = default;
  };
  struct Deflate {
    std::uint8_t level = 6;
    friend bool operator==(const Deflate&, const Deflate&) = default;
  };
  struct DeflateRaw {
    std::uint64_t hash = 0;
    Bytes raw;
    friend bool operator==(const DeflateRaw&, const DeflateRaw&) = default;
  };
  // An encrypted entry or an unknown method: the data is kept as stored.
  struct Verbatim {
    friend bool operator==(const Verbatim&, const Verbatim&) = default;
  };
  std::variant<Store, Deflate, DeflateRaw, Verbatim> item;
  friend bool operator==(const ZipCodec&, const ZipCodec&) = default;
};

// One zip entry, in the order of the entries' local header offsets.
struct ZipEntryRecipe {
  std::uint32_t data_len = 0;  // canonical bytes of the entry
  std::uint32_t crc32 = 0;     // as the central directory records it
  std::uint16_t method = 0;
  // Position, inside the gap before the entry's data, of the local header's
  // CRC-32 (followed by both sizes); absent when a data descriptor holds them.
  std::optional<std::uint32_t> local_sizes;
  std::uint32_t cd_crc_pos = 0;     // inside the last gap
  std::uint32_t cd_offset_pos = 0;  // inside the last gap
  ZipCodec codec;
  friend bool operator==(const ZipEntryRecipe&, const ZipEntryRecipe&) = default;
};

struct RecipePayload {
  struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
  };
  struct ZstdFrames {
    std::vector<ZstdFrameRecipe> frames;
    friend bool operator==(const ZstdFrames&, const ZstdFrames&) = default;
  };
  struct GzipMembers {
    std::vector<GzipMemberRecipe> members;
    friend bool operator==(const GzipMembers&, const GzipMembers&) = default;
  };
  struct RobloxChunks {
    std::vector<RobloxChunkRecipe> chunks;
    friend bool operator==(const RobloxChunks&, const RobloxChunks&) = default;
  };
  // Invariant: gaps.size() == entries.size() + 1. Gap i holds what lies
  // between entry i-1's data and entry i's data (so entry i's local header);
  // the last gap holds everything after the last entry's data.
  struct Zip {
    std::vector<std::uint32_t> local_offsets;
    std::vector<Bytes> gaps;
    std::vector<ZipEntryRecipe> entries;
    friend bool operator==(const Zip&, const Zip&) = default;
  };
  // The variant index is the payload tag of the binary form.
  std::variant<Empty, ZstdFrames, GzipMembers, RobloxChunks, Zip> value;
  friend bool operator==(const RecipePayload&, const RecipePayload&) = default;
};

struct DewrapRecipe {
  ContainerKind kind = ContainerKind::Plain;
  RecipePayload payload;

  // Never fails.
  Bytes to_bytes() const;
  // Refuses with InvalidRecipe; never returns a partial recipe. A window
  // descriptor without explicit_window comes back as 0 and a level outside
  // -5..22 comes back clamped.
  static DewrapResult<DewrapRecipe> from_bytes(std::span<const std::uint8_t> bytes);

  friend bool operator==(const DewrapRecipe&, const DewrapRecipe&) = default;
};

}  // namespace tarnel::dewrap
