#pragma once
// The five marks over a compared scene's parts. Their order is their weight:
// where two marks meet, the larger one wins, and no mark is below them all.

#include <cstdint>
#include <optional>

namespace tarnel::app::preview::marks {

enum class Mark : std::uint8_t {
  Changed = 0,   // changed on this side (in a clash: by mine)
  Theirs = 1,    // changed by the other side of a clash
  Added = 2,     // not in the older version
  Removed = 3,   // not in the newer version, or deleted by one side of a clash
  Clashing = 4,  // both sides changed it and the merge could not combine them
};

inline constexpr int kMarkCount = 5;

// How an optional mark is kept in one byte.
inline constexpr std::uint8_t kNoMarkByte = 255;

using MaybeMark = std::optional<Mark>;

// The weightier of two optional marks; none is below every mark.
constexpr MaybeMark larger(MaybeMark a, MaybeMark b) {
  if (!a) return b;
  if (!b) return a;
  return *a < *b ? b : a;
}

constexpr std::uint8_t to_byte(MaybeMark mark) {
  return mark ? static_cast<std::uint8_t>(*mark) : kNoMarkByte;
}

// Bytes other than 0 to 4 are no mark.
constexpr MaybeMark from_byte(std::uint8_t byte) {
  if (byte < kMarkCount) return static_cast<Mark>(byte);
  return std::nullopt;
}

}  // namespace tarnel::app::preview::marks
