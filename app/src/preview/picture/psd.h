#pragma once
// Photoshop documents, read here: the thumbnail in the image resources and
// the merged image at the end of the file.

#include <optional>

#include "app/preview/picture/decoded.h"

namespace tarnel::app::preview::picture {

// The header fields and where the sections after it lie. Every offset has
// been checked to lie inside the file.
struct PsdHeader {
  unsigned channels = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  unsigned depth = 0;
  unsigned mode = 0;
  Bytes resources;     // the image resources section's bytes
  Bytes merged;        // from the merged image data to the end of the file
};

// Reads the header and the section lengths; nothing when any is cut short.
std::optional<PsdHeader> psd_header(Bytes bytes);

// The JPEG thumbnail kept in resource 1036, decoded.
std::optional<Decoded> psd_thumbnail(Bytes bytes, const PsdHeader& header);
// The merged image of an 8-bit grey or RGB document, raw or run-length.
std::optional<Decoded> as_one(Bytes bytes, const PsdHeader& header);

// Both readers in the order that suits the wanted size: the thumbnail
// first for a small preview, the merged image first for a large one.
std::optional<Decoded> read_psd(Bytes bytes, std::uint32_t wanted);

}  // namespace tarnel::app::preview::picture
