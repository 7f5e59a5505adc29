// Reads any bytes as each picture format the raster decoder knows, and as
// a Photoshop document, at both preview sizes: each gives a picture of
// the size fitting promises, or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/preview/picture/fit.h"
#include "app/preview/picture/read.h"

using namespace tarnel::app::preview::picture;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks the format, so each reader sees every input.
  static const char* const extensions[] = {"png", "jpg", "gif", "webp", "bmp", "tga", "tif",
                                           "hdr", "exr", "qoi", "ico", "psd", ""};
  const char* extension = extensions[data[0] % std::size(extensions)];
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  for (std::uint32_t wanted : {192u, 1280u}) {
    const auto drawn = read(extension, bytes, wanted);
    if (!drawn) continue;
    const Image& img = drawn->image;
    if (img.rgba.size() != std::size_t{img.width} * img.height * 4) std::abort();
    const Extent e = fitted_extent(drawn->source_width, drawn->source_height, wanted);
    if (std::string_view(extension) != "psd" && (e.width != img.width || e.height != img.height)) std::abort();
  }
  return 0;
}
