#pragma once
// The name a person probably meant when they typed one that does not exist.

#include <optional>
#include <span>
#include <string_view>

namespace tarnel::cli {

// The one name within two typing mistakes of `typed` (fewer for a short
// word), the nearest first; none when nothing is that near or two are
// equally near.
std::optional<std::string_view> nearest(std::string_view typed, std::span<const std::string_view> names);

}  // namespace tarnel::cli
