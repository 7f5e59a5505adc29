#pragma once
// Inside an Unreal package: its thumbnail table, found by searching the
// first 64 KiB for an offset whose table lines up with the blocks it lists.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/preview/kept/kept.h"

namespace tarnel::app::preview::kept::unreal {

// The package tag C1 83 2A 9E.
inline constexpr std::uint8_t kTag[4] = {0xC1, 0x83, 0x2A, 0x9E};
inline constexpr std::size_t kSearchEnd = 65532;
inline constexpr std::uint32_t kMostEntries = 256;
inline constexpr std::int32_t kLongestText = 1024;

// A length-prefixed text: L > 0 printable ASCII ending in 0, L < 0 UTF-16
// ending in a zero unit; the text as UTF-8 and where the next field begins.
struct Text {
  std::string text;
  std::size_t end = 0;
};
std::optional<Text> text_at(std::span<const std::uint8_t> bytes, std::size_t at);

// "/Script/Engine.StaticMesh" -> "Static Mesh", "World" -> the level's word.
std::string caption(std::string_view class_name);

std::optional<Found> read(std::span<const std::uint8_t> bytes);

}  // namespace tarnel::app::preview::kept::unreal
