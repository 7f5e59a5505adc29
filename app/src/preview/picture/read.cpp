/*
 * Picks a reader by extension and scales its picture to the wanted size, keeping the source's own
 * dimensions beside it. SVG goes its own way, as it is drawn at the wanted size directly.
 */
#include "app/preview/picture/read.h"

#include "app/preview/dds/read.h"
#include "app/preview/picture/decode.h"
#include "app/preview/picture/fit.h"
#include "app/preview/picture/psd.h"
#include "app/preview/picture/svg.h"

namespace tarnel::app::preview::picture {

namespace {

Decoded from_texture(dds::Texture&& t) {
  Decoded d{t.width, t.height, t.channels, {}};
  std::visit([&](auto& v) { d.samples = std::move(v); }, t.samples);
  return d;
}

Drawn fitted(const Decoded& picture, std::uint32_t wanted, std::uint32_t source_width, std::uint32_t source_height) {
  return Drawn{fit(picture, wanted), source_width, source_height};
}

}  // namespace

std::optional<Drawn> read(std::string_view extension, Bytes bytes, std::uint32_t wanted) {
  if (extension == "svg") return svg(bytes, wanted);
  if (extension == "psd") {
    const auto header = psd_header(bytes);
    auto picture = read_psd(bytes, wanted);
    // The size comes from the header, so a preview made from the thumbnail still reports the
    // document's dimensions.
    if (!header || !picture) return std::nullopt;
    return fitted(*picture, wanted, header->width, header->height);
  }
  if (extension == "dds") {
    if (auto texture = dds::read(bytes, wanted)) {
      // Read before the texture is moved from.
      const std::uint32_t w = texture->top_width, h = texture->top_height;
      return fitted(from_texture(std::move(*texture)), wanted, w, h);
    }
  }
  // A DDS file that dds::read gives nothing for also lands here.
  auto picture = decode(extension, bytes);
  if (!picture) return std::nullopt;
  return fitted(*picture, wanted, picture->width, picture->height);
}

}  // namespace tarnel::app::preview::picture
