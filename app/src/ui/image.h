#pragma once
// A picture held by the window's image store, drawn by the page. The
// element names the picture only by its number in the store: the page
// asks the window for that number and nothing else, so no path or address
// from a view ever reaches a request.

#include <optional>
#include <string>
#include <string_view>

#include "app/ui/element.h"

namespace tarnel::app::ui {

// The attribute that carries the picture's number.
inline constexpr std::string_view kImageAttribute = "image";

// Decimal digits only, at most 19 of them (the store counts in 64 bits)
// and no leading zero: anything else is not a picture's number.
bool is_image_name(std::string_view name);

// The picture fitted into the element, which fills its parent unless a
// width and height in pixels are given. Nothing for a name that is not a
// picture's number.
std::optional<Element> image(std::string id, std::string_view name, std::optional<int> width = std::nullopt,
                             std::optional<int> height = std::nullopt);

// The number of the picture an element shows, when it shows one.
std::optional<std::string> image_name(const Element& element);

}  // namespace tarnel::app::ui
