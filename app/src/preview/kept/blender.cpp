/*
 * Takes the thumbnail and version from a Blender file that may be wrapped in zstd or gzip. read
 * unwraps the bytes, parses the header, then walks the first blocks to the thumbnail. Without a
 * readable header there is no result, but a file lacking a thumbnail still returns its caption.
 * Unwrapping keeps partial output, whether cut by the limit or by a short input, so the block code
 * has to measure lengths against the bytes that actually came out.
 */
#include "app/preview/kept/blender.h"

#include <zlib.h>
// The block-by-block decoder, which decodes into the caller's memory.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "app/preview/kept/bytes.h"

namespace tarnel::app::preview::kept::blender {
namespace {

constexpr std::uint8_t kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};

struct ZstdFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

// One frame from `input` decoded block by block straight into `out` from
// `produced`, until the frame ends or `out` holds the limit. The bytes
// already decoded are the frame's window, so libzstd allocates none of its
// own, whatever window the frame's header asks for. False when the frame
// cannot be read on (broken, cut short, or over the limit).
bool unzstd_frame(ZSTD_DCtx* context, std::span<const std::uint8_t> bytes, std::size_t& at,
                  std::vector<std::uint8_t>& out, std::size_t& produced) {
  if (ZSTD_isError(ZSTD_decompressBegin(context))) return false;
  for (;;) {
    // libzstd dictates how many bytes the next step consumes, and 0 marks the end of the frame.
    const std::size_t wanted = ZSTD_nextSrcSizeToDecompress(context);
    if (wanted == 0) return true;
    // Checking the limit before the step leaves room for one more whole block in `out`. `at` stays
    // within the input, so the subtraction cannot wrap.
    if (produced >= kUnwrapLimit || wanted > bytes.size() - at) return false;
    const std::size_t got = ZSTD_decompressContinue(
        context, out.data() + produced, out.size() - produced, bytes.data() + at, wanted);
    if (ZSTD_isError(got)) return false;
    at += wanted;
    // Both counters belong to the caller, so what was decoded before a failure still counts. `out`
    // must not be resized meanwhile, as later blocks refer back to earlier output in place.
    produced += got;
  }
}

// Frame after frame, each read only until the buffer holds the limit.
std::optional<std::vector<std::uint8_t>> unzstd(std::span<const std::uint8_t> bytes) {
  std::unique_ptr<ZSTD_DCtx, ZstdFree> context(ZSTD_createDCtx());
  if (!context) return std::nullopt;
  // Room for the block that crosses the limit: blocks are decoded whole.
  std::vector<std::uint8_t> out(kUnwrapLimit + ZSTD_BLOCKSIZE_MAX);
  std::size_t produced = 0;
  std::size_t at = 0;
  while (produced < kUnwrapLimit && at < bytes.size()) {
    if (!unzstd_frame(context.get(), bytes, at, out, produced)) break;
  }
  // A frame that fails ends the loop but does not discard the output; only a complete lack of it
  // is a failure.
  if (produced == 0) return std::nullopt;
  out.resize(std::min(produced, kUnwrapLimit));
  return out;
}

// Where the DEFLATE data of a gzip member begins, past its optional fields.
std::optional<std::size_t> gzip_body(std::span<const std::uint8_t> bytes) {
  // A gzip member starts with 10 fixed bytes, of which byte 2 is the method, 8 for DEFLATE. The
  // two magic bytes were tested by unwrapped.
  if (bytes.size() < 10 || bytes[2] != 8) return std::nullopt;
  const std::uint8_t flags = bytes[3];
  std::size_t at = 10;
  if (flags & 4) {
    if (bytes.size() < 12) return std::nullopt;
    // The extra field has a two-byte length at 10, low byte first: a length of 6 puts the next
    // field at 18. This may land past the end, which the tests below catch.
    at = 12 + (std::size_t(bytes[10]) | std::size_t(bytes[11]) << 8);
  }
  // File name (8) and comment (16) follow in this order, each ended by a zero byte; either may be
  // absent.
  for (std::uint8_t zero_ended : {std::uint8_t{8}, std::uint8_t{16}}) {
    if (!(flags & zero_ended)) continue;
    if (at >= bytes.size()) return std::nullopt;
    const auto* end = static_cast<const std::uint8_t*>(std::memchr(bytes.data() + at, 0, bytes.size() - at));
    if (!end) return std::nullopt;
    at = static_cast<std::size_t>(end - bytes.data()) + 1;
  }
  // Steps over the two-byte header checksum without verifying it.
  if (flags & 2) at += 2;
  if (at > bytes.size()) return std::nullopt;
  return at;
}

std::optional<std::vector<std::uint8_t>> gunzip(std::span<const std::uint8_t> bytes) {
  auto body = gzip_body(bytes);
  if (!body) return std::nullopt;
  z_stream stream{};
  // Negative window bits select raw DEFLATE, since gzip_body has skipped the header. zlib
  // therefore does not look at the gzip trailer or its checksum.
  if (inflateInit2(&stream, -15) != Z_OK) return std::nullopt;
  std::vector<std::uint8_t> out(kUnwrapLimit);
  stream.next_in = const_cast<Bytef*>(bytes.data() + *body);
  // zlib counts input in a uInt, so a longer input is capped rather than wrapped to a small
  // number.
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size() - *body, 0xFFFFFFFFu));
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  // The buffer already has its full size, so a single call either finishes or stops at the limit.
  const int status = inflate(&stream, Z_FINISH);
  const std::size_t produced = out.size() - stream.avail_out;
  inflateEnd(&stream);
  // Z_BUF_ERROR is the limit reached or the input cut short: both keep what
  // came out.
  if (status != Z_STREAM_END && status != Z_BUF_ERROR && status != Z_OK) return std::nullopt;
  out.resize(produced);
  return out;
}

// The defaults describe the short header, 12 bytes with the first block right after it; the long
// form replaces first_block with the size it states.
struct Header {
  bool long_form = false;
  bool big = false;
  int pointer = 8;
  std::size_t first_block = 12;
  int version = 0;
};

// The caller must have checked the range. At most four digits are asked for, so the int cannot
// overflow.
std::optional<int> digits(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
    value = value * 10 + (bytes[i] - '0');
  }
  return value;
}

// "BLENDER-v293" is the short form: 8-byte pointers, little-endian, version 293.
// "BLENDER17-01v0500" is the long form: a 17-byte header, format 1, version 500. A digit right
// after the name tells them apart.
std::optional<Header> header_of(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "BLENDER", 7) != 0) return std::nullopt;
  Header header;
  if (bytes[7] >= '0' && bytes[7] <= '9') {
    if (bytes.size() < 17) return std::nullopt;
    auto size = digits(bytes, 7, 2), format = digits(bytes, 10, 2), version = digits(bytes, 13, 4);
    if (!size || !format || !version || *format != 1 || bytes[9] != '-' || bytes[12] != 'v') return std::nullopt;
    header.long_form = true;
    header.first_block = static_cast<std::size_t>(*size);
    header.version = *version;
    return header;
  }
  if (bytes[7] != '_' && bytes[7] != '-') return std::nullopt;
  if (bytes[8] != 'v' && bytes[8] != 'V') return std::nullopt;
  auto version = digits(bytes, 9, 3);
  if (!version) return std::nullopt;
  header.pointer = bytes[7] == '_' ? 4 : 8;
  header.big = bytes[8] == 'V';
  header.version = *version;
  return header;
}

// Versions up to 299 keep two digits after the point, so 205 is "2.05" and 293 is "2.93"; later
// ones drop the zero, so 306 is "3.6".
std::string caption(int version) {
  std::string rest = std::to_string(version % 100);
  if (version <= 299 && rest.size() < 2) rest.insert(0, "0");
  return "Blender " + std::to_string(version / 100) + "." + rest;
}

struct Block {
  std::string code;
  std::size_t data = 0;
  std::size_t length = 0;
};

std::optional<Block> block_at(std::span<const std::uint8_t> bytes, std::size_t at, const Header& header) {
  // The short form's block header contains one pointer, hence 20 or 24 bytes. The size test here
  // is what allows the length reads below to be used unchecked.
  const std::size_t header_size = header.long_form ? 32 : header.pointer == 4 ? 20 : 24;
  if (at > bytes.size() || bytes.size() - at < header_size) return std::nullopt;
  std::int64_t length = 0;
  if (header.long_form) {
    length = *i64_at(bytes, at + 16, header.big);
  } else {
    length = *i32_at(bytes, at + 4, header.big);
  }
  // A negative length would turn into a huge size_t. Whether the data really fits is left to
  // thumbnail and walk.
  if (length < 0) return std::nullopt;
  return Block{std::string(reinterpret_cast<const char*>(bytes.data() + at), 4), at + header_size,
               static_cast<std::size_t>(length)};
}

// The thumbnail's width and height, then its RGBA rows from the bottom up.
std::optional<Picture> thumbnail(std::span<const std::uint8_t> bytes, const Block& test, bool big) {
  // The first test keeps the subtraction from wrapping, and the minimum of 8 covers the two sides
  // and the `length - 8` below.
  if (test.data > bytes.size() || bytes.size() - test.data < test.length || test.length < 8) return std::nullopt;
  const auto width = *i32_at(bytes, test.data, big), height = *i32_at(bytes, test.data + 4, big);
  const auto side = static_cast<std::int32_t>(kLargestSide);
  if (width < 1 || height < 1 || width > side || height > side) return std::nullopt;
  const std::size_t row = std::size_t(width) * 4;
  if (test.length - 8 < row * std::size_t(height)) return std::nullopt;
  Picture picture{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 4, {}};
  picture.pixels.resize(row * std::size_t(height));
  const auto* rows = bytes.data() + test.data + 8;
  for (std::size_t y = 0; y < std::size_t(height); ++y) {
    // Flips the picture to top-down: at height 3, output row 0 comes from stored row 2.
    std::memcpy(picture.pixels.data() + y * row, rows + (std::size_t(height) - 1 - y) * row, row);
  }
  return picture;
}

std::optional<Picture> walk(std::span<const std::uint8_t> bytes, const Header& header) {
  std::size_t at = header.first_block;
  for (int render_blocks = 0;;) {
    auto block = block_at(bytes, at, header);
    if (!block) return std::nullopt;
    if (block->code == "TEST") return thumbnail(bytes, *block, header.big);
    // Only REND blocks may come before TEST, so the first other code ends the search instead of
    // scanning the whole file.
    if (block->code != "REND" || ++render_blocks > kMostRenderBlocks) return std::nullopt;
    // Keeps the next position inside the bytes. Each step passes at least a block header, so the
    // walk moves forward even when the length is 0.
    if (bytes.size() - block->data < block->length) return std::nullopt;
    at = block->data + block->length;
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> unwrapped(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= 4 && std::memcmp(bytes.data(), kZstdMagic, 4) == 0) return unzstd(bytes);
  if (bytes.size() >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) return gunzip(bytes);
  // Unwrapped input is copied whole, and kUnwrapLimit does not apply to it.
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::optional<Found> read(std::span<const std::uint8_t> bytes) {
  auto plain = unwrapped(bytes);
  if (!plain) return std::nullopt;
  auto header = header_of(*plain);
  if (!header) return std::nullopt;
  return Found{walk(*plain, *header), caption(header->version)};
}

}  // namespace tarnel::app::preview::kept::blender
