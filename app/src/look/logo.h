#pragma once
// The logo's document, black on a clear ground in a 24-unit view box:
// the window's own mark, and the dock icon's.

#include <string_view>

namespace tarnel::app::look {

std::string_view logo();

}  // namespace tarnel::app::look
