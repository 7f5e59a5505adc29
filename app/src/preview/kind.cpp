/*
 * Sorts a path into a preview kind by its extension, without opening the file. The extension is
 * first brought to one form, lower-case and without leading dots, and then looked up in fixed
 * lists by exact match. Anything in none of them has no preview.
 */
#include "app/preview/kind.h"

#include <algorithm>
#include <array>

#include "text/text.h"

namespace tarnel::app::preview {
namespace {

constexpr std::array<std::string_view, 16> kPictures = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "tga", "tif",
                                                        "tiff", "dds", "hdr", "exr", "qoi", "ico", "psd", "svg"};
constexpr std::array<std::string_view, 9> kModels = {"obj", "stl", "gltf", "glb", "fbx", "rbxm", "rbxmx", "rbxl", "rbxlx"};
constexpr std::array<std::string_view, 6> kSounds = {"wav", "ogg", "mp3", "flac", "aif", "aiff"};
constexpr std::array<std::string_view, 2> kKept = {"uasset", "blend"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& list, std::string_view extension) {
  return std::find(list.begin(), list.end(), extension) != list.end();
}

}  // namespace

std::string extension_of(std::string_view path) {
  std::string extension(text::extname(path));
  const auto dots = extension.find_first_not_of('.');
  // When nothing but dots is left, the search finds no position and the whole string is erased.
  extension.erase(0, dots == std::string::npos ? extension.size() : dots);
  for (char& c : extension) {
    // Only ASCII letters are lowered, so the result does not depend on the locale.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

// Expects the form extension_of gives: "PNG" or ".png" would match nothing.
std::optional<PreviewKind> kind_of_extension(std::string_view extension) {
  if (among(kPictures, extension)) return PreviewKind::Picture;
  if (among(kModels, extension)) return PreviewKind::Model;
  if (among(kSounds, extension)) return PreviewKind::Sound;
  if (among(kKept, extension)) return PreviewKind::Kept;
  // A level has a kind of its own, although its thumbnail is read the same way as those of the
  // kept kind.
  if (extension == "umap") return PreviewKind::Level;
  return std::nullopt;
}

std::optional<PreviewKind> kind(std::string_view path) { return kind_of_extension(extension_of(path)); }

}  // namespace tarnel::app::preview
