/*
 * Tells files that cannot be merged by line, either from the path's extension or from a NUL near
 * the start of the content.
 */
#include "tree/uncombinable.h"

#include <algorithm>
#include <array>
#include <string>

#include "text/text.h"

namespace tarnel::tree {
namespace {

constexpr std::array<std::string_view, 18> kUncombinable = {
    ".rbxm", ".rbxl", ".uasset", ".umap", ".blend", ".png", ".jpg", ".jpeg", ".gif",
    ".webp", ".bmp",  ".ogg",    ".mp3",  ".wav",   ".fbx", ".obj", ".mesh", ".zip",
};

}  // namespace

bool is_uncombinable_kind(std::string_view path) {
  std::string ext = text::lower(text::extname(path));
  return std::find(kUncombinable.begin(), kUncombinable.end(), ext) != kUncombinable.end();
}

// The smaller of the two lengths keeps `first` within a short span; empty input has no NUL and
// gives false.
bool has_nul_in_text_window(std::span<const std::uint8_t> bytes) {
  const auto window = bytes.first(std::min(bytes.size(), kTextWindowLen));
  return std::find(window.begin(), window.end(), std::uint8_t{0}) != window.end();
}

}  // namespace tarnel::tree
