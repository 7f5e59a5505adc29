#pragma once
// The system's own Zstandard codec (RFC 8878 frames).
//
// Decoding takes a limit on the total output and never reserves what a header
// claims before checking it. Compressing is a pure function of (input,
// options, dictionary): stored containers are rebuilt by compressing their
// content again, so the output bytes must never change between runs,
// computers or versions of this code.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "dewrap/error.h"
#include "dewrap/zstd_tables.h"
#include "platform/bytes.h"

namespace tarnel::dewrap {

// Header choices of a compressed frame. Level 0 or below stores blocks raw
// (uniform blocks still become RLE); any level of 1 or above runs the one
// encoder, so no other level value changes the output.
struct ZstdOptions {
  std::int32_t level = 3;
  bool explicit_window = false;
  std::uint8_t window_descriptor = 0;
  bool checksum = true;
  bool content_size = true;
  bool single_segment = false;  // only together with content_size
  friend bool operator==(const ZstdOptions&, const ZstdOptions&) = default;
};

// A dictionary as the decoder and compressor take it (already parsed; no
// caller of the system passes one). `id` 0 accepts any non-zero frame id.
struct ZstdDictionary {
  std::uint32_t id = 0;
  platform::Bytes content;
  std::optional<zstd::HuffmanTable> literals;
  std::optional<zstd::FseTable> literal_lengths;
  std::optional<zstd::FseTable> offsets;
  std::optional<zstd::FseTable> match_lengths;
  std::array<std::uint32_t, 3> repeat_offsets = {1, 4, 8};
};

namespace zstd {

// One frame found in decoded input, in input order, with what rebuilding it
// byte for byte needs.
struct DataFrame {
  bool checksum = false;
  bool single_segment = false;
  bool has_window_descriptor = false;  // exactly when not single-segment
  std::uint8_t window_descriptor = 0x20;
  bool dictionary_used = false;
  std::uint32_t dictionary_id = 0;
  std::optional<std::uint64_t> content_size;  // a 2-byte field already has 256 added
  std::uint64_t start = 0;                    // input offset of the magic
  std::uint64_t length = 0;                   // magic to checksum inclusive
  std::uint64_t output_start = 0;
  std::uint64_t output_length = 0;
  friend bool operator==(const DataFrame&, const DataFrame&) = default;
};

struct SkippableFrame {
  std::uint32_t magic = 0;
  platform::Bytes payload;
  std::uint64_t start = 0;
  std::uint64_t length = 0;  // payload length plus 8
  std::uint64_t output_start = 0;
  friend bool operator==(const SkippableFrame&, const SkippableFrame&) = default;
};

}  // namespace zstd

// The record of one frame of decoded input.
using ZstdFrameSpan = std::variant<zstd::DataFrame, zstd::SkippableFrame>;

struct ZstdDecoded {
  platform::Bytes output;
  std::vector<ZstdFrameSpan> frames;
};

namespace zstd {

// Every frame of `input` in a row (data and skippable frames), at most
// `limit` bytes of output in all. Any failure discards all output.
DewrapResult<ZstdDecoded> decompress_detailed(std::span<const std::uint8_t> input,
                                              const ZstdDictionary* dictionary,
                                              std::uint64_t limit);

// The bytes alone, without a dictionary; callers pass the size they expect.
DewrapResult<platform::Bytes> decompress_bounded(std::span<const std::uint8_t> input,
                                                 std::uint64_t limit);

// One frame holding `input`. Never fails.
platform::Bytes compress_with_options(std::span<const std::uint8_t> input,
                                      const ZstdOptions& options,
                                      const ZstdDictionary* dictionary = nullptr);

// XXH64; the system always passes seed 0.
std::uint64_t xxhash64(std::span<const std::uint8_t> data, std::uint64_t seed = 0);

}  // namespace zstd
}  // namespace tarnel::dewrap
