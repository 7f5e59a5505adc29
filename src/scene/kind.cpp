/*
 * Lowers the ASCII letters after a path's last dot and compares them with the known extensions;
 * the dot may stand in a folder name, so "a.glb/x" yields "glb/x" and thus 0.
 */
#include "scene/kind.h"

#include <string>

namespace tarnel::scene {

std::uint8_t kind_of(std::string_view path) {
  std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return 0;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (ext == "rbxl" || ext == "rbxm") return 1;
  if (ext == "rbxlx" || ext == "rbxmx") return 2;
  if (ext == "tscn") return 3;
  if (ext == "tres") return 4;
  if (ext == "unity" || ext == "prefab") return 5;
  if (ext == "gltf") return 6;
  if (ext == "glb") return 7;
  return 0;
}

}  // namespace tarnel::scene
