#pragma once
// One decoder per format, each handing its bytes to the system library
// that reads it, behind the checks the library does not make itself.

#include <optional>

#include "app/preview/picture/decoded.h"

namespace tarnel::app::preview::picture {

std::optional<Decoded> decode_png(Bytes bytes);
std::optional<Decoded> decode_jpeg(Bytes bytes);
std::optional<Decoded> decode_gif(Bytes bytes);
std::optional<Decoded> decode_webp(Bytes bytes);
std::optional<Decoded> decode_tiff(Bytes bytes);
std::optional<Decoded> decode_exr(Bytes bytes);
std::optional<Decoded> decode_qoi(Bytes bytes);
std::optional<Decoded> decode_bmp(Bytes bytes);
std::optional<Decoded> decode_tga(Bytes bytes);
std::optional<Decoded> decode_hdr(Bytes bytes);
std::optional<Decoded> decode_ico(Bytes bytes);

}  // namespace tarnel::app::preview::picture
