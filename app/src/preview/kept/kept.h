#pragma once
// The thumbnails that Unreal packages and Blender files keep inside
// themselves, with a caption that says what the file is ("Static Mesh",
// "Level", "Blender 4.2"). Nothing in the bytes is trusted: every length and
// offset is checked before use, and only a file that is not such a file at
// all gives nothing.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::app::preview::kept {

// 8-bit pixels, rows top down: 3 channels (RGB) from an Unreal package,
// 4 (RGBA) from a Blender file.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::vector<std::uint8_t> pixels;
};

struct Found {
  std::optional<Picture> image;
  std::string caption;
};

inline constexpr std::uint32_t kLargestSide = 2048;

// "uasset" and "umap" are read as Unreal packages, "blend" as a Blender
// file; anything else gives nothing.
std::optional<Found> read(std::string_view extension, std::span<const std::uint8_t> bytes);

// What `fitted` hands a picture to when it must change size: an RGBA
// picture fitted into a square of `side` pixels.
using Fit = std::function<Picture(const Picture& rgba, std::uint32_t side)>;

// RGBA at its own size, unless it is tiny (below 33 pixels) or larger than
// `side`: then `fit` makes it.
Picture fitted(const Picture& found, std::uint32_t side, const Fit& fit);

// RGB or RGBA as RGBA.
Picture as_rgba(const Picture& picture);

}  // namespace tarnel::app::preview::kept
