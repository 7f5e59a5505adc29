#pragma once
// The kinds of file that are never combined line by line, whoever keeps the
// game: their bytes are not lines a person could settle, so both sides'
// changes to one always make a clash with one version to pick.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tarnel::tree {

// How many leading bytes decide whether a file is text: a NUL among them
// makes it binary. The working-file and the stored-file tests share it.
inline constexpr std::size_t kTextWindowLen = 8000;

// Whether the lower-cased extension of the path's last part is one of
// .rbxm .rbxl .uasset .umap .blend .png .jpg .jpeg .gif .webp .bmp .ogg
// .mp3 .wav .fbx .obj .mesh .zip.
bool is_uncombinable_kind(std::string_view path);

// Whether a NUL byte is among the first kTextWindowLen bytes.
bool has_nul_in_text_window(std::span<const std::uint8_t> bytes);

}  // namespace tarnel::tree
