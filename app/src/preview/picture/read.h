#pragma once
// Picture previews: a picture file's bytes as a fitted 8-bit picture.

#include <optional>
#include <string_view>

#include "app/preview/picture/decoded.h"

namespace tarnel::app::preview::picture {

// `extension` is lower case without its dot (empty when the format is to
// be guessed); `wanted` the longer side of the preview. Nothing when the
// bytes give no picture, for whatever reason.
std::optional<Drawn> read(std::string_view extension, Bytes bytes, std::uint32_t wanted);

}  // namespace tarnel::app::preview::picture
