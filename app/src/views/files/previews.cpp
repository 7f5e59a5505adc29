/*
 * Sorts files into preview kinds by their extension, and builds the sources that say which version
 * to preview and what to mark it against. A file type that takes no marks passes through the
 * marking functions unchanged, so callers need not check first.
 */
#include "app/views/files/previews.h"

#include <algorithm>
#include <array>

#include "scene/kind.h"

namespace tarnel::app::views::files {

namespace {

// The text after the last "." of the last part, leading dots dropped, in
// lower case; a name whose only dot leads it has none.
std::string extension_of(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  // The name ".png" has its only dot in front and gives none, while "a.tar.GZ" gives "gz".
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {};
  std::string extension(name.substr(dot + 1));
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
  });
  return extension;
}

struct Listed {
  PreviewKind kind;
  // Lists shorter than 16 leave empty entries at the end, which an empty extension would match;
  // preview_kind therefore returns before it searches. The picture list is full, so one more there
  // needs a larger array.
  std::array<std::string_view, 16> extensions;
};

constexpr Listed kListed[] = {
    {PreviewKind::Picture,
     {"png", "jpg", "jpeg", "gif", "webp", "bmp", "tga", "tif", "tiff", "dds", "hdr", "exr", "qoi", "ico", "psd", "svg"}},
    {PreviewKind::Model, {"obj", "stl", "gltf", "glb", "fbx", "rbxm", "rbxmx", "rbxl", "rbxlx"}},
    {PreviewKind::Sound, {"wav", "ogg", "mp3", "flac", "aif", "aiff"}},
    {PreviewKind::Thumbnail, {"uasset", "blend"}},
    {PreviewKind::Level, {"umap"}},
};

// Roblox binary and XML, glTF and glb: the scene kinds previews mark.
bool takes_marks(std::string_view path) {
  const std::uint8_t kind = scene::kind_of(path);
  return kind == 1 || kind == 2 || kind == 6 || kind == 7;
}

}  // namespace

std::optional<PreviewKind> preview_kind(std::string_view path) {
  const std::string extension = extension_of(path);
  if (extension.empty()) return std::nullopt;
  for (const auto& listed : kListed) {
    if (std::ranges::find(listed.extensions, extension) != listed.extensions.end()) return listed.kind;
  }
  return std::nullopt;
}

Source source_at(std::string version, std::string path) { return {std::move(version), std::move(path)}; }

Source against(Source source, const Source& other, bool other_side) {
  if (!takes_marks(source.path)) return source;
  source.against = other_side ? Source::Against::OtherSide : Source::Against::ThisSide;
  source.compared_with = other.version;
  return source;
}

Source against_clash(Source source) {
  if (!takes_marks(source.path)) return source;
  source.against = Source::Against::Clash;
  // Drops a version set by an earlier call to against, since a clash source names none.
  source.compared_with.clear();
  return source;
}

// Leaves the marks behind and keeps version and path, which is how list rows ask for their small
// previews.
Source plain(const Source& source) { return {source.version, source.path}; }

Previews::~Previews() = default;

Previews& no_previews() {
  static NoPreviews none;
  return none;
}

}  // namespace tarnel::app::views::files
