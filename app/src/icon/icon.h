#pragma once
// The application's own icon: a rounded square in the brand gradient with
// the logo in white in its middle, drawn once at start-up. On Linux it is
// the icon of the application's windows.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::icon {

// Square, 8-bit RGBA with premultiplied alpha, rows top to bottom.
struct Canvas {
  std::uint32_t size = 0;
  std::vector<std::uint8_t> rgba;

  struct Pixel {
    std::uint8_t r, g, b, a;
    friend bool operator==(const Pixel&, const Pixel&) = default;
  };
  Pixel at(std::uint32_t x, std::uint32_t y) const;
};

// The gradient's two ends, top left to bottom right.
inline constexpr std::string_view kGradientStart = "#7B6CF0";
inline constexpr std::string_view kGradientEnd = "#4B48C4";

// The window's logo, black on transparent in a 24-unit view box; only its
// coverage is used.
std::string_view logo();

// The rounded square's document for an inner size.
std::string background(float inner);

// The icon on a canvas of `size` pixels, the square `margin` pixels in from
// each edge. Refused when no pixel is left for the square.
std::expected<Canvas, std::string> draw(std::uint32_t size, std::uint32_t margin);

// The canvas as a PNG file's bytes.
std::expected<std::string, std::string> png(const Canvas& canvas);

// The name the windowing system knows the icon by.
inline constexpr std::string_view kIconName = "tarnel";

// Draws the icon at 1024 pixels into icon_folder(), as an icon of the
// hicolor theme, and makes it every window's icon. Only the main thread
// may; from another, and whenever drawing fails, nothing changes.
void show_in_dock();
// The folder the icon is written to: the user's cache folder.
std::filesystem::path icon_folder();

}  // namespace tarnel::app::icon
