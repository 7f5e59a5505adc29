#pragma once
// The pictures the window carries in the program: its logo ("tarnel.svg")
// and its icons ("icons/<name>.svg"), SVG documents on a 24-unit grid.
// The icons are stroked in the current colour, so that they take the
// colour of the words beside them; the logo is black on a clear ground,
// only its coverage counts.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::look {

// The icon set alone.
struct Picked {
  // The icon at `path` ("icons/lock.svg"); nothing for any other path.
  static std::optional<std::string_view> load(std::string_view path);
  // Every icon's path, in the set's order.
  static std::span<const std::string_view> paths();
};

// Every picture the window carries.
struct Assets {
  // The logo at exactly "tarnel.svg", an icon at its path; nothing else.
  static std::optional<std::string_view> load(std::string_view path);
  // The icons' paths that begin with `prefix`, in the set's order, then
  // "tarnel.svg" when it begins with `prefix`.
  static std::vector<std::string_view> list(std::string_view prefix);
};

// A picture as an address the page's style sheet can draw with.
std::string data_address(std::string_view svg);

// The style sheet's rules that draw the carried icons and the logo
// wherever an element names them, in the colour of its words.
std::string icon_rules();

}  // namespace tarnel::app::look
