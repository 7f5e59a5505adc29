#pragma once
// The raster decoder: a picture's bytes, by the format its extension names
// or, for an extension it does not know, the format its first bytes show.

#include <optional>
#include <string_view>

#include "app/preview/picture/decoded.h"

namespace tarnel::app::preview::picture {

enum class Format { Png, Jpeg, Gif, Webp, Bmp, Tga, Tiff, Hdr, Exr, Qoi, Ico, Dds };

// The format an extension (lower case, no dot) names, if the decoder knows it.
std::optional<Format> format_of_extension(std::string_view extension);
// The format the first bytes show; TGA has no signature and is never guessed.
std::optional<Format> guess_format(Bytes bytes);

// Decodes as the extension's format, else as the guessed one. Any failure,
// and any picture over the allocation limit, gives nothing.
std::optional<Decoded> decode(std::string_view extension, Bytes bytes);
std::optional<Decoded> decode_as(Format format, Bytes bytes);

}  // namespace tarnel::app::preview::picture
