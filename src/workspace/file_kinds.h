#pragma once
// Kinds of game file told apart by name or by their first bytes, shared by
// the git-kept operations and the hosted backend so that both judge a file
// alike.

#include <cstddef>
#include <string_view>

namespace tarnel::workspace {

// How many leading bytes decide whether a file is text: a NUL among them
// makes it binary.
inline constexpr std::size_t kTextWindowLen = 8000;

// Whether the lower-cased extension of the path's last part is one of the
// kinds never combined line by line: .rbxm .rbxl .uasset .umap .blend .png
// .jpg .jpeg .gif .webp .bmp .ogg .mp3 .wav .fbx .obj .mesh .zip.
bool is_uncombinable_kind(std::string_view path);

}  // namespace tarnel::workspace
