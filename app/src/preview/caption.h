#pragma once
// The one line of facts under a large preview: picture size, part or
// triangle count, sound format and length, or what a kept thumbnail says,
// then the file's size.

#include <cstdint>
#include <string>

#include "app/preview/look.h"

namespace tarnel::app::preview {

std::string about(const Preview& preview);

// "44.1" for 44100 Hz: tenths of kilohertz, halves away from zero.
std::string kilohertz(std::uint32_t rate);

}  // namespace tarnel::app::preview
