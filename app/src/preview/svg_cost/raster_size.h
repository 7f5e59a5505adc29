#pragma once
// The pixel size of a picture embedded in a data address, read from its
// header, for what decoding it would hold.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::preview::svg_cost {

struct PixelSize {
  std::uint64_t width = 0, height = 0;
};

// The bytes of a "data:" address, base64 or percent-encoded; nothing for
// any other address.
std::optional<std::vector<std::uint8_t>> data_bytes(std::string_view address);
// The size a PNG, JPEG, GIF or WebP header gives; nothing for other bytes.
std::optional<PixelSize> picture_size(const std::vector<std::uint8_t>& bytes);
std::optional<PixelSize> raster_size(std::string_view address);

}  // namespace tarnel::app::preview::svg_cost
