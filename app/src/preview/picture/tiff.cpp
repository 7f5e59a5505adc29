// TIFF through libtiff, read from memory as 8-bit RGBA.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

namespace {

// The read cursor that libtiff gets back as its client handle in each callback below. It borrows
// the picture's bytes, so those bytes and this struct must both outlive the open TIFF.
struct Source {
  Bytes bytes;
  toff_t at = 0;
};

// Gives what is left when the request runs past the end, and nothing from a position beyond it.
// With 10 bytes and `at` 8, a request for 4 copies 2 and leaves `at` at 10.
tsize_t read_bytes(thandle_t h, tdata_t out, tsize_t n) {
  auto* src = static_cast<Source*>(h);
  if (n < 0 || src->at > src->bytes.size()) return 0;
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), src->bytes.size() - src->at);
  if (take > 0) std::memcpy(out, src->bytes.data() + src->at, take);
  src->at += take;
  return static_cast<tsize_t>(take);
}
// libtiff refuses to open a client file without a write callback, even for reading.
tsize_t write_bytes(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t seek(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<Source*>(h);
  // `off` is unsigned, so a step backwards arrives wrapped and the addition wraps it back into
  // place. The new position may lie past the end; read_bytes then gives 0 bytes.
  toff_t base = whence == SEEK_CUR ? src->at : whence == SEEK_END ? src->bytes.size() : 0;
  src->at = base + off;
  return src->at;
}
int close_source(thandle_t) { return 0; }
toff_t size_of(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }
// A result other than 0 tells libtiff that the message is dealt with, so it isn't passed on to the
// global handler.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct Closer {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
struct OptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

// The bytes the file gives its strips or tiles; deflate and the fax codes
// give at most about 8800 one-bit pixels for each.
std::uint64_t stored_bytes(TIFF* tiff) {
  const bool tiled = TIFFIsTiled(tiff);
  const tstrile_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  std::uint64_t total = 0;
  for (tstrile_t i = 0; i < count; ++i) {
    total += TIFFGetStrileByteCount(tiff, i);
  }
  return total;
}

void unpremultiply(std::vector<std::uint8_t>& rgba) {
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    const unsigned a = rgba[i + 3];
    // Alpha 0 would divide by zero and has no colour to recover; alpha 255 leaves the colour as it
    // is.
    if (a == 0 || a == 255) continue;
    // Half of `a` is added to round to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128. A
    // colour larger than its alpha would exceed 255, hence the cap.
    for (int k = 0; k < 3; ++k) rgba[i + k] = static_cast<std::uint8_t>(std::min(255u, (rgba[i + k] * 255u + a / 2) / a));
  }
}

// Plain 8- or 16-bit RGB or RGBA strips, read as they are: the RGBA interface
// would premultiply the alpha, and taking it back out loses precision.
bool plain_rgb(TIFF* tiff, unsigned& channels, unsigned& depth) {
  std::uint16_t bits = 0, samples = 0, photometric = 0, planar = 0, extra_count = 0;
  std::uint16_t* extra = nullptr;
  if (TIFFIsTiled(tiff) || !TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) ||
      !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric) ||
      !TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar))
    return false;
  // Set before the checks, so `depth` and `channels` mean something only when the result is true.
  depth = bits;
  if ((bits != 8 && bits != 16) || photometric != PHOTOMETRIC_RGB || planar != PLANARCONFIG_CONTIG) return false;
  if (samples == 3) return channels = 3, true;
  if (samples != 4 || !TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extra_count, &extra)) return false;
  // Premultiplied alpha is turned down here and goes through the RGBA interface, where
  // unpremultiply follows.
  if (extra_count != 1 || extra == nullptr || extra[0] != EXTRASAMPLE_UNASSALPHA) return false;
  channels = 4;
  return true;
}

bool read_rows(TIFF* tiff, Decoded& out) {
  return std::visit(
      [&](auto& samples) {
        using Sample = typename std::decay_t<decltype(samples)>::value_type;
        const std::size_t stride = std::size_t{out.width} * out.channels;
        // libtiff writes a whole scanline of its own size, so that size must equal the row in our
        // buffer. A 100 pixel wide RGB picture of 16 bits has a stride of 300 samples, or 600
        // bytes; any other size would overrun or misplace rows.
        if (static_cast<std::size_t>(TIFFScanlineSize(tiff)) != stride * sizeof(Sample)) return false;
        for (std::uint32_t y = 0; y < out.height; ++y) {
          if (TIFFReadScanline(tiff, samples.data() + y * stride, y, 0) < 0) return false;
        }
        return true;
      },
      out.samples);
}

}  // namespace

std::optional<Decoded> decode_tiff(Bytes bytes) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return std::nullopt;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(allocation_limit));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  Source src{bytes, 0};
  // The "m" turns off memory mapping, so the two mapping callbacks can be null. `src` is declared
  // before `tiff` and therefore still exists when the handle is closed.
  std::unique_ptr<TIFF, Closer> tiff(TIFFClientOpenExt("picture", "rm", &src, read_bytes, write_bytes, seek,
                                                       close_source, size_of, nullptr, nullptr, options.get()));
  if (!tiff) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
    return std::nullopt;
  if (width == 0 || height == 0) return std::nullopt;
  // Checked before any pixels are allocated. 1000 stored bytes allow 8,800,000 pixels plus the
  // flat 16,777,216 that even the smallest file may have.
  if (std::uint64_t{width} * height > stored_bytes(tiff.get()) * 8800 + (1u << 24)) return std::nullopt;
  unsigned channels = 0, depth = 0;
  if (plain_rgb(tiff.get(), channels, depth)) {
    auto out = depth == 16 ? blank<std::uint16_t>(width, height, channels) : blank<std::uint8_t>(width, height, channels);
    if (!out || !read_rows(tiff.get(), *out)) return std::nullopt;
    return out;
  }
  auto out = blank<std::uint8_t>(width, height, 4);
  if (!out) return std::nullopt;
  auto& rgba = std::get<std::vector<std::uint8_t>>(out->samples);
  // Each pixel is written as one 32-bit word with red in its low byte, which lies in memory as R,
  // G, B, A on a little-endian machine. The last 0 lets libtiff go on past read errors, so a
  // damaged file can still give part of its picture.
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, reinterpret_cast<std::uint32_t*>(rgba.data()),
                                 ORIENTATION_TOPLEFT, 0))
    return std::nullopt;
  // libtiff hands alpha over premultiplied; previews keep it straight.
  unpremultiply(rgba);
  return out;
}

}  // namespace tarnel::app::preview::picture
