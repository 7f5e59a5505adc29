#pragma once
// The kept thumbnails' PNG and JPEG data through libpng and libjpeg, with
// the size checked from the header before any pixel is allocated.

#include <cstdint>
#include <optional>
#include <span>

#include "app/preview/kept/kept.h"

namespace tarnel::app::preview::kept {

inline constexpr std::size_t kDecodeMemory = 512ull * 1024 * 1024;

bool is_png(std::span<const std::uint8_t> data);
bool is_jpeg(std::span<const std::uint8_t> data);
// 8-bit RGB, any alpha dropped; nothing when wider or taller than
// kLargestSide or broken.
std::optional<Picture> decode_png(std::span<const std::uint8_t> data);
std::optional<Picture> decode_jpeg(std::span<const std::uint8_t> data);

}  // namespace tarnel::app::preview::kept
