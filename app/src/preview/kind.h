#pragma once
// Which files get a preview, and of what kind, by their extension alone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnel::app::preview {

enum class PreviewKind : std::uint8_t { Picture, Model, Sound, Kept, Level };

// The last component's extension without its dots, lower-cased: "png" for
// "a/b/Photo.PNG"; empty for "Makefile", ".png", "name." and "..".
std::string extension_of(std::string_view path);

std::optional<PreviewKind> kind(std::string_view path);
std::optional<PreviewKind> kind_of_extension(std::string_view extension);

}  // namespace tarnel::app::preview
