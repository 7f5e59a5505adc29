#pragma once
// The system's own DEFLATE (RFC 1951) inflater and compressor, with zlib
// (RFC 1950) and gzip (RFC 1952) framing.
//
// Decoders take a limit on their output and never grow past it; the first
// output reservation is at most 64 KiB whatever the input claims. Failures
// are DewrapError values and discard partial output.
//
// Compressors never fail and are deterministic: the same input, dictionary
// and level give the same bytes on every run and computer. Rebuilding stored
// containers relies on that, not on matching any other encoder's output.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "dewrap/error.h"
#include "platform/bytes.h"

namespace tarnel::dewrap::deflate {

using Bytes = platform::Bytes;
using ByteSpan = std::span<const std::uint8_t>;

// One gzip member as read (positions in the input and output) or as a header
// to write (the compressor ignores the four position fields).
struct GzipMemberSpan {
  std::optional<Bytes> extra;    // FEXTRA bytes without XLEN
  std::optional<Bytes> name;     // FNAME without its terminating zero
  std::optional<Bytes> comment;  // FCOMMENT without its terminating zero
  std::uint32_t mtime = 0;
  bool text = false;        // FTEXT
  bool header_crc = false;  // FHCRC
  std::uint8_t extra_flags = 0;  // XFL
  std::uint8_t os = 0;
  std::uint64_t start = 0;   // offset of the member's first byte in the input
  std::uint64_t length = 0;  // bytes of the member, header to ISIZE inclusive
  std::uint64_t output_start = 0;
  std::uint64_t output_length = 0;

  friend bool operator==(const GzipMemberSpan&, const GzipMemberSpan&) = default;
};

struct InflatedStream {
  Bytes output;
  // From the start of the input to the byte holding the final block's last
  // bit, inclusive.
  std::size_t consumed = 0;
};

struct InflatedGzip {
  Bytes output;  // all members' content, concatenated
  std::vector<GzipMemberSpan> members;
};

// Raw DEFLATE; only the last 32768 bytes of `dictionary` are history. Bytes
// after the final block are not looked at.
DewrapResult<InflatedStream> decompress_deflate_stream(ByteSpan input, ByteSpan dictionary,
                                                       std::size_t limit);

// A zlib stream that must end exactly after its Adler-32. A dictionary is
// needed only when the stream's FDICT flag asks for one.
DewrapResult<Bytes> decompress_zlib_with_dict(ByteSpan input, std::optional<ByteSpan> dictionary,
                                              std::size_t limit);

// The same into a caller's buffer, whose size is the limit; returns the
// bytes written. Nothing past them is touched, and nothing is zero-filled.
DewrapResult<std::size_t> decompress_zlib_into(ByteSpan input, std::optional<ByteSpan> dictionary,
                                               std::span<std::uint8_t> out);

// One or more gzip members filling the whole input; each starts with empty
// history. `limit` bounds the content of all members together.
DewrapResult<InflatedGzip> decompress_gzip_detailed(ByteSpan input, std::size_t limit);

// Levels: 0 stored blocks only; 1-3, 4-6 and 7 or more compress with longer
// match searches. Only the last 32768 bytes of `dictionary` are used.
Bytes compress_deflate_with_dict(ByteSpan input, ByteSpan dictionary, std::uint8_t level);

// A dictionary that is given, even an empty one, sets FDICT.
Bytes compress_zlib_with_dict(ByteSpan input, std::optional<ByteSpan> dictionary,
                              std::uint8_t level);

// One gzip member whose header carries `header`'s fields.
Bytes compress_gzip_with_header(ByteSpan input, const GzipMemberSpan& header, std::uint8_t level);

// Adler-32 of RFC 1950.
std::uint32_t adler32(ByteSpan data);
// Continues an Adler-32 over more data: adler32_update(adler32(a), b) == adler32(a + b).
std::uint32_t adler32_update(std::uint32_t adler, ByteSpan data);
// Copies `from` to `to` (which must not overlap it) and continues `adler`
// over it: adler32_update(adler, from) with the copy made on the way.
std::uint32_t adler32_copy(std::uint32_t adler, std::uint8_t* to, ByteSpan from);

}  // namespace tarnel::dewrap::deflate
