#pragma once
// SVG drawings, measured against their cost limits and then drawn straight
// at the preview size.

#include <optional>

#include "app/preview/picture/decoded.h"

namespace tarnel::app::preview::picture {

// The drawing with its longer side `wanted` pixels; its source size is the
// drawing's own size rounded to whole pixels.
std::optional<Drawn> svg(Bytes bytes, std::uint32_t wanted);

}  // namespace tarnel::app::preview::picture
