// WebP through libwebp, straight into a picture of the size its header gives.
#include <webp/decode.h>

#include "app/preview/picture/formats.h"

namespace tarnel::app::preview::picture {

std::optional<Decoded> decode_webp(Bytes bytes) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.width <= 0 || features.height <= 0) return std::nullopt;
  // Opaque pictures get three channels, and the decoder chosen below must match, since it decides
  // how many bytes each pixel takes.
  const unsigned channels = features.has_alpha ? 4 : 3;
  auto out = blank<std::uint8_t>(static_cast<std::uint32_t>(features.width),
                                 static_cast<std::uint32_t>(features.height), channels);
  if (!out) return std::nullopt;
  auto& samples = std::get<std::vector<std::uint8_t>>(out->samples);
  // Bytes in a row: 100 pixels with alpha take 400. WebP sides end at 16383 pixels, so the product
  // fits an int.
  const int stride = features.width * static_cast<int>(channels);
  const auto* done = channels == 4 ? WebPDecodeRGBAInto(bytes.data(), bytes.size(), samples.data(), samples.size(), stride)
                                   : WebPDecodeRGBInto(bytes.data(), bytes.size(), samples.data(), samples.size(), stride);
  // The decoders return the buffer they were given, or null when the data is broken or the buffer
  // is too small.
  if (done == nullptr) return std::nullopt;
  return out;
}

}  // namespace tarnel::app::preview::picture
