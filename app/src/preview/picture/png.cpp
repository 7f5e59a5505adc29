// PNG through libpng. libpng reports errors by longjmp, so everything that
// lives across the jump is made before it, in the caller's frame.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

namespace {

// Deflate gives at most about 1032 bytes for each byte it reads.
constexpr std::uint64_t inflate_ratio = 1100;

struct Source {
  Bytes bytes;
  std::size_t at = 0;
};

// A longjmp leaves from here when bytes run out: png_error does not return, so the copy below runs
// only when n bytes remain. As the check precedes each advance, `at` stays within the size and the
// subtraction cannot wrap.
void read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* src = static_cast<Source*>(png_get_io_ptr(png));
  if (src->bytes.size() - src->at < n) png_error(png, "cut short");
  std::memcpy(out, src->bytes.data() + src->at, n);
  src->at += n;
}

[[noreturn]] void on_error(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }
void on_warning(png_structp, png_const_charp) {}

bool read_into(png_structp png, png_infop info, Source& src, std::optional<Decoded>& out,
               std::vector<png_bytep>& rows) {
  // Any png_error below resumes here with a non-zero value. `out` may by then hold a partly filled
  // picture, so the caller must go by the returned bool and not by whether `out` is set.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &src, read_bytes);
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, allocation_limit);
  png_read_info(png, info);
  // What the file's rows inflate to, against what its bytes can give.
  const std::uint64_t raw = (std::uint64_t{png_get_rowbytes(png, info)} + 1) * png_get_image_height(png, info);
  // For 1000 x 1000 8-bit RGB, raw is (3000 + 1) * 1000, the extra byte being each row's filter
  // type; divided by 1100 that is 2728, so a file under 2664 bytes stops here, before any picture
  // is allocated.
  if (raw / inflate_ratio > src.bytes.size() + 64) return false;
  png_set_expand(png);
  if (png_get_bit_depth(png, info) == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  // Transformations must be requested before this call, and the layout queried after it: a palette
  // image reports one channel before expansion and three or four after.
  png_read_update_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const unsigned channels = png_get_channels(png, info);
  const unsigned depth = png_get_bit_depth(png, info);
  if (channels < 1 || channels > 4 || (depth != 8 && depth != 16)) return false;
  if (depth == 16) {
    out = blank<std::uint16_t>(width, height, channels);
  } else {
    out = blank<std::uint8_t>(width, height, channels);
  }
  if (!out) return false;
  auto* base = std::visit([](auto& v) { return reinterpret_cast<png_bytep>(v.data()); }, out->samples);
  const std::size_t stride = std::size_t{width} * channels * depth / 8;
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) rows[y] = base + y * stride;
  png_read_image(png, rows.data());
  return true;
}

}  // namespace

std::optional<Decoded> decode_png(Bytes bytes) {
  if (bytes.size() < 8 || png_sig_cmp(bytes.data(), 0, 8) != 0) return std::nullopt;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::nullopt;
  }
  Source src{bytes, 0};
  std::optional<Decoded> out;
  std::vector<png_bytep> rows;
  const bool ok = read_into(png, info, src, out, rows);
  // Runs on success and failure alike, so the libpng structures are freed before `ok` is looked
  // at.
  png_destroy_read_struct(&png, &info, nullptr);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace tarnel::app::preview::picture
