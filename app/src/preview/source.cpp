/*
 * Builds, hashes and classifies the keys that name a preview. The hash draws on the same fields as
 * equality, and is_fixed tells whether what a key names can change later.
 */
#include "app/preview/source.h"

#include <functional>

#include "scene/kind.h"

namespace tarnel::app::preview {

std::uint32_t pixels(Size size) { return size == Size::Large ? 1280 : 192; }

Source Source::at(std::string_view version, std::string_view path) {
  return Source{std::string(version), std::string(path), against::None{}};
}

Source Source::plain() const { return Source{version, path, against::None{}}; }

Source Source::compared(Against with) const {
  const auto scene = scene::kind_of(path);
  // These are the kinds for which scene marks can be read; for others the source keeps whatever
  // comparison it had.
  if (scene != 1 && scene != 2 && scene != 6 && scene != 7) return *this;
  return Source{version, path, std::move(with)};
}

std::size_t SourceSizeHash::operator()(const SourceSize& key) const {
  const std::hash<std::string_view> hash;
  std::size_t seed = hash(key.source.version);
  auto mix = [&seed](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2); };
  mix(hash(key.source.path));
  // The index separates Older from Newer with the same version string, which are different
  // previews.
  mix(key.source.against.index());
  if (const auto* older = std::get_if<against::Older>(&key.source.against)) mix(hash(older->version));
  if (const auto* newer = std::get_if<against::Newer>(&key.source.against)) mix(hash(newer->version));
  mix(static_cast<std::size_t>(key.size));
  return seed;
}

bool is_fixed(std::string_view version) {
  while (!version.empty() && version.back() == '^') version.remove_suffix(1);
  // Forty digits followed by "^^" pass, as the carets are already gone. The empty name and ":1"
  // fail on length, so the working file and clash sides are not fixed.
  if (version.size() != 40 && version.size() != 64) return false;
  for (char c : version) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

bool is_fixed(const Source& source) {
  // Decided first, since a clash carries no version string that could be tested.
  if (std::holds_alternative<against::Clash>(source.against)) return false;
  if (const auto* older = std::get_if<against::Older>(&source.against)) {
    if (!is_fixed(older->version)) return false;
  }
  if (const auto* newer = std::get_if<against::Newer>(&source.against)) {
    if (!is_fixed(newer->version)) return false;
  }
  return is_fixed(source.version);
}

}  // namespace tarnel::app::preview
