/*
 * Splits a PSD file into its header, image resources and merged image, then makes a picture from
 * one of the last two. psd_header must succeed first, since both readers work from the sections it
 * finds. The thumbnail reader walks the resource blocks and hands the embedded JPEG to
 * decode_jpeg; the merged reader fills one plane per needed channel, raw or run-length, and
 * interleaves three planes into RGB. read_psd picks which reader goes first and falls back to the
 * other.
 */
#include "app/preview/picture/psd.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

namespace {

constexpr std::size_t header_size = 26;
constexpr std::uint16_t thumbnail_id = 1036;
constexpr std::size_t thumbnail_header = 28;
// 2^28 pixels: 16384 x 16384 just passes.
constexpr std::uint64_t most_pixels = 1ull << 28;
// From this wanted size on the preview is the large one.
constexpr std::uint32_t large_from = 257;

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// A section: a 4-byte length at `at` and that many bytes; nothing when
// either lies outside.
std::optional<Bytes> section(Bytes bytes, std::uint64_t at) {
  // Compares by subtraction, after `at` is known to be inside, so a huge offset or length cannot
  // wrap round and pass.
  if (at > bytes.size() || bytes.size() - at < 4) return std::nullopt;
  const std::uint32_t length = be32(bytes.data() + at);
  if (length > bytes.size() - at - 4) return std::nullopt;
  return bytes.subspan(static_cast<std::size_t>(at + 4), length);
}

// Unpacks one PackBits row into `out`; false unless the row fills exactly
// from its own bytes (bytes after a full row are let be).
bool unpack_row(Bytes in, std::uint8_t* out, std::uint32_t width) {
  // A byte below 128 copies that many plus one literal bytes, and one above 128 repeats the next
  // byte 257 - n times: 2 copies three bytes, 254 repeats one three times. 128 itself matches
  // neither branch and is skipped.
  std::size_t at = 0;
  std::uint32_t filled = 0;
  while (filled < width) {
    if (at >= in.size()) return false;
    const unsigned n = in[at++];
    if (n < 128) {
      const std::uint32_t count = n + 1;
      if (count > width - filled || count > in.size() - at) return false;
      std::memcpy(out + filled, in.data() + at, count);
      at += count;
      filled += count;
    } else if (n > 128) {
      const std::uint32_t count = 257 - n;
      if (count > width - filled || at >= in.size()) return false;
      std::memset(out + filled, in[at++], count);
      filled += count;
    }
  }
  return true;
}

// Planes lie one after another, so channels past the needed ones are simply not reached. `planes`
// must not be empty, as its size is the divisor.
bool read_raw(Bytes data, std::vector<std::vector<std::uint8_t>>& planes, std::size_t plane_size) {
  if (data.size() / planes.size() < plane_size) return false;
  for (std::size_t c = 0; c < planes.size(); ++c) std::memcpy(planes[c].data(), data.data() + c * plane_size, plane_size);
  return true;
}

bool read_run_length(Bytes data, const PsdHeader& h, std::vector<std::vector<std::uint8_t>>& planes) {
  // The table counts every row of every channel in the file.
  const std::uint64_t table = std::uint64_t{h.channels} * h.height * 2;
  // Row data starts after the whole table, even when only some channels are read. The caller
  // ensures h.channels is at least planes.size(), which keeps every table lookup below inside it.
  if (table > data.size()) return false;
  std::uint64_t at = table;
  const std::uint64_t needed_rows = std::uint64_t{planes.size()} * h.height;
  for (std::uint64_t r = 0; r < needed_rows; ++r) {
    const std::uint32_t count = be16(data.data() + r * 2);
    if (count == 0 || count > data.size() - at) return false;
    // Rows are stored channel by channel: with height 100, r = 250 is row 50 of plane 2. Height is
    // not zero here because as_one refuses empty pictures.
    std::uint8_t* row = planes[r / h.height].data() + (r % h.height) * h.width;
    if (!unpack_row(data.subspan(static_cast<std::size_t>(at), count), row, h.width)) return false;
    at += count;
  }
  return true;
}

}  // namespace

std::optional<PsdHeader> psd_header(Bytes b) {
  // 30 is the 26-byte header plus the 4-byte colour data length read below.
  if (b.size() < 30 || std::memcmp(b.data(), "8BPS", 4) != 0 || be16(&b[4]) != 1) return std::nullopt;
  PsdHeader h;
  h.channels = be16(&b[12]);
  h.height = be32(&b[14]);
  h.width = be32(&b[18]);
  h.depth = be16(&b[22]);
  h.mode = be16(&b[24]);
  const std::uint64_t colour_data = be32(&b[header_size]);
  // Sums are 64-bit, so a 32-bit length from the file cannot wrap them. The colour data length is
  // not checked by itself; section() fails if it points past the end.
  const std::uint64_t resources_at = header_size + 4 + colour_data;
  const auto resources = section(b, resources_at);
  if (!resources) return std::nullopt;
  const std::uint64_t layers_at = resources_at + 4 + resources->size();
  const auto layers = section(b, layers_at);
  if (!layers) return std::nullopt;
  h.resources = *resources;
  h.merged = b.subspan(static_cast<std::size_t>(layers_at + 4 + layers->size()));
  return h;
}

std::optional<Decoded> psd_thumbnail(Bytes, const PsdHeader& h) {
  const Bytes s = h.resources;
  if (s.size() < 4) return std::nullopt;
  std::size_t at = 0;
  while (s.size() - at >= 4) {
    if (std::memcmp(s.data() + at, "8BIM", 4) != 0) return std::nullopt;
    // Id, then a name padded to an even size with its length byte, then
    // the data size.
    if (s.size() - at < 4 + 2 + 1) return std::nullopt;
    const std::uint16_t id = be16(s.data() + at + 4);
    // Rounds length byte plus name up to even: an empty name takes 2 bytes, one of 3 takes 4, one
    // of 4 takes 6.
    const std::size_t name_field = (std::size_t{s[at + 6]} + 2) & ~std::size_t{1};
    const std::size_t size_at = at + 6 + name_field;
    if (size_at > s.size() || s.size() - size_at < 4) return std::nullopt;
    const std::uint32_t size = be32(s.data() + size_at);
    const std::size_t data_at = size_at + 4;
    if (size > s.size() - data_at) return std::nullopt;
    // The first block with this id settles the result; a failed decode does not resume the walk.
    if (id == thumbnail_id) {
      if (size < thumbnail_header) return std::nullopt;
      return decode_jpeg(s.subspan(data_at + thumbnail_header, size - thumbnail_header));
    }
    // Block data is padded to an even size too. The check after it keeps the loop's unsigned
    // subtraction from wrapping.
    at = data_at + size + (size & 1);
    if (at > s.size()) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<Decoded> as_one(Bytes, const PsdHeader& h) {
  // Mode 1 needs one plane and mode 3 needs three; 0 marks every other mode as refused. Extra
  // channels are allowed and ignored.
  const unsigned needed = h.mode == 1 ? 1 : h.mode == 3 ? 3 : 0;
  if (needed == 0 || h.depth != 8 || h.channels < needed) return std::nullopt;
  const std::uint64_t pixels = std::uint64_t{h.width} * h.height;
  if (pixels == 0 || pixels > most_pixels) return std::nullopt;
  // The planes and the picture made from them are held at once.
  if (!fits_allocation(h.width, h.height, needed * 2, 1)) return std::nullopt;
  if (h.merged.size() < 2) return std::nullopt;
  const std::uint16_t compression = be16(h.merged.data());
  const Bytes data = h.merged.subspan(2);
  // A raw plane is as long as it is large, and a run-length row is at
  // least two bytes for 128 pixels: check before making the planes.
  if (compression == 0 && data.size() / needed < pixels) return std::nullopt;
  // A row 1000 wide needs at least 8 packets, so 16 bytes per channel. The pixel limit above keeps
  // h.width + 127 from overflowing.
  if (compression == 1 && std::uint64_t{needed} * h.height * ((h.width + 127) / 128) * 2 > data.size()) return std::nullopt;
  if (compression > 1) return std::nullopt;
  std::vector<std::vector<std::uint8_t>> planes(needed, std::vector<std::uint8_t>(static_cast<std::size_t>(pixels)));
  const bool ok = compression == 0 ? read_raw(data, planes, static_cast<std::size_t>(pixels)) : read_run_length(data, h, planes);
  if (!ok) return std::nullopt;
  if (needed == 1) return Decoded{h.width, h.height, 1, std::move(planes[0])};
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(pixels) * 3);
  for (std::size_t i = 0; i < pixels; ++i) {
    rgb[i * 3] = planes[0][i];
    rgb[i * 3 + 1] = planes[1][i];
    rgb[i * 3 + 2] = planes[2][i];
  }
  return Decoded{h.width, h.height, 3, std::move(rgb)};
}

std::optional<Decoded> read_psd(Bytes bytes, std::uint32_t wanted) {
  const auto header = psd_header(bytes);
  if (!header) return std::nullopt;
  // At 256 the thumbnail is tried first, at 257 the merged image.
  if (wanted >= large_from) {
    if (auto merged = as_one(bytes, *header)) return merged;
    return psd_thumbnail(bytes, *header);
  }
  if (auto thumb = psd_thumbnail(bytes, *header)) return thumb;
  return as_one(bytes, *header);
}

}  // namespace tarnel::app::preview::picture
