#pragma once
// The scene kind of a file, chosen by its extension; a FileSpec keeps it.

#include <cstdint>
#include <string_view>

namespace tarnel::scene {

// From the text after the path's last ".", without regard to ASCII case:
// rbxl, rbxm 1; rbxlx, rbxmx 2; tscn 3; tres 4; unity, prefab 5; gltf 6;
// glb 7; anything else, or no ".", 0.
std::uint8_t kind_of(std::string_view path);

}  // namespace tarnel::scene
