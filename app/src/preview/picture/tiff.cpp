// TIFF through libtiff, read from memory as 8-bit RGBA.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

namespace {

struct Source {
  Bytes bytes;
  toff_t at = 0;
};

tsize_t read_bytes(thandle_t h, tdata_t out, tsize_t n) {
  auto* src = static_cast<Source*>(h);
  if (n < 0 || src->at > src->bytes.size()) return 0;
  const std::size_t take = std::min<std::size_t>(static_cast<std::size_t>(n), src->bytes.size() - src->at);
  std::memcpy(out, src->bytes.data() + src->at, take);
  src->at += take;
  return static_cast<tsize_t>(take);
}
tsize_t write_bytes(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t seek(thandle_t h, toff_t off, int whence) {
  auto* src = static_cast<Source*>(h);
  toff_t base = whence == SEEK_CUR ? src->at : whence == SEEK_END ? src->bytes.size() : 0;
  src->at = base + off;
  return src->at;
}
int close_source(thandle_t) { return 0; }
toff_t size_of(thandle_t h) { return static_cast<Source*>(h)->bytes.size(); }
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
    if (a == 0 || a == 255) continue;
    for (int k = 0; k < 3; ++k) rgba[i + k] = static_cast<std::uint8_t>(std::min(255u, (rgba[i + k] * 255u + a / 2) / a));
  }
}

}  // namespace

std::optional<Decoded> decode_tiff(Bytes bytes) {
  std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
  if (!options) return std::nullopt;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(allocation_limit));
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), quiet, nullptr);
  Source src{bytes, 0};
  std::unique_ptr<TIFF, Closer> tiff(TIFFClientOpenExt("picture", "rm", &src, read_bytes, write_bytes, seek,
                                                       close_source, size_of, nullptr, nullptr, options.get()));
  if (!tiff) return std::nullopt;
  std::uint32_t width = 0, height = 0;
  if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
    return std::nullopt;
  if (width == 0 || height == 0) return std::nullopt;
  if (std::uint64_t{width} * height > stored_bytes(tiff.get()) * 8800 + (1u << 24)) return std::nullopt;
  auto out = blank<std::uint8_t>(width, height, 4);
  if (!out) return std::nullopt;
  auto& rgba = std::get<std::vector<std::uint8_t>>(out->samples);
  if (!TIFFReadRGBAImageOriented(tiff.get(), width, height, reinterpret_cast<std::uint32_t*>(rgba.data()),
                                 ORIENTATION_TOPLEFT, 0))
    return std::nullopt;
  // libtiff hands alpha over premultiplied; previews keep it straight.
  unpremultiply(rgba);
  return out;
}

}  // namespace tarnel::app::preview::picture
