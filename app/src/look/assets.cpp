/*
 * Serves the carried pictures by path and turns them into style sheet rules. icon_rules walks the
 * icon set's paths, and each SVG passes through data_address, which makes it an address, and
 * masked, which uses that address as a mask over the text colour. The logo takes the same way,
 * outside the icon set.
 */
#include <cstdio>

#include "app/look/assets.h"
#include "app/look/logo.h"

namespace tarnel::app::look {

namespace {

constexpr std::string_view kLogoPath = "tarnel.svg";

// The name an element gives an icon: "icons/lock-open.svg" is "lock-open".
std::string_view name_of(std::string_view path) {
  // Both cuts are made unchecked, and cutting more than the view holds is undefined behaviour, so
  // a path given here must begin with icons/ and end in .svg.
  path.remove_prefix(std::string_view("icons/").size());
  path.remove_suffix(std::string_view(".svg").size());
  return path;
}

std::string masked(std::string_view svg) {
  // The quotes around the address hold because data_address writes a quote inside the SVG as %22.
  const std::string address = "url(\"" + data_address(svg) + "\") center / contain no-repeat";
  return "content: \"\"; background: currentColor; -webkit-mask: " + address +
         "; mask: " + address + ";";
}

}  // namespace

std::optional<std::string_view> Assets::load(std::string_view path) {
  if (path == kLogoPath) return logo();
  return Picked::load(path);
}

std::vector<std::string_view> Assets::list(std::string_view prefix) {
  std::vector<std::string_view> out;
  for (const auto path : Picked::paths()) {
    if (path.starts_with(prefix)) out.push_back(path);
  }
  if (kLogoPath.starts_with(prefix)) out.push_back(kLogoPath);
  return out;
}

std::string data_address(std::string_view svg) {
  std::string out = "data:image/svg+xml,";
  for (const char c : svg) {
    // Unsigned, so that a byte above 127 still prints as two digits: 0xC3 becomes %C3, which with
    // its ending null just fills the four chars of the buffer.
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                       (byte >= '0' && byte <= '9') ||
                       std::string_view("-_.~ =:/,;!*").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
      out += escaped;
    }
  }
  return out;
}

std::string icon_rules() {
  // Later than every other rule of the same weight, so a carried icon is
  // drawn wherever an element names it.
  std::string out =
      ".k-button[data-icon]::before { width: 16px; height: 16px; }\n"
      ".k-icon::before { height: 100%; vertical-align: top; }\n";
  for (const auto path : Picked::paths()) {
    const std::string name(name_of(path));
    // Each path the set lists must also load, since the result is used directly.
    out += ".k-icon[data-icon=\"" + name + "\"]::before, .k-button[data-icon=\"" + name +
           "\"]::before { " + masked(*Picked::load(path)) + " }\n";
  }
  out += ".k-icon[data-icon=tarnel]::before { " + masked(logo()) + " height: 100%; }\n";
  return out;
}

}  // namespace tarnel::app::look
