/*
 * Makes and reads elements that carry a picture's number, with the same check on the way in and
 * out.
 */
#include "app/ui/image.h"

#include <algorithm>

namespace tarnel::app::ui {

bool is_image_name(std::string_view name) {
  // Nineteen nines still fit in an unsigned 64-bit number, while twenty digits might not. The zero
  // test refuses "007" and also "0" itself.
  if (name.empty() || name.size() > 19 || name.front() == '0') return false;
  return std::ranges::all_of(name, [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<Element> image(std::string id, std::string_view name, std::optional<int> width,
                             std::optional<int> height) {
  if (!is_image_name(name)) return std::nullopt;
  Element element = box(std::move(id)).cls("image").attr(std::string(kImageAttribute), std::string(name));
  // A negative size becomes 0; a missing one leaves the attribute off.
  if (width) element.attr("width", std::to_string(std::max(*width, 0)));
  if (height) element.attr("height", std::to_string(std::max(*height, 0)));
  return element;
}

std::optional<std::string> image_name(const Element& element) {
  const auto found = element.attrs.find(std::string(kImageAttribute));
  if (found == element.attrs.end() || !is_image_name(found->second)) return std::nullopt;
  return found->second;
}

}  // namespace tarnel::app::ui
