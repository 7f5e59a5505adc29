#pragma once
// Inside a Blender file: the header in its short (12-byte) or long
// (17-byte) form, the blocks after it, and the "TEST" block that holds the
// thumbnail, right after the render settings. A compressed file is
// unwrapped only as far as its first 2 MiB.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "app/preview/kept/kept.h"

namespace tarnel::app::preview::kept::blender {

inline constexpr std::size_t kUnwrapLimit = 2 * 1024 * 1024;
inline constexpr int kMostRenderBlocks = 255;

// Zstandard frames (28 B5 2F FD) or a gzip member (1F 8B) give at most
// their first 2 MiB; other bytes come back as they are. Nothing when the
// compressed form is broken before any output.
std::optional<std::vector<std::uint8_t>> unwrapped(std::span<const std::uint8_t> bytes);

std::optional<Found> read(std::span<const std::uint8_t> bytes);

}  // namespace tarnel::app::preview::kept::blender
