#pragma once
// What a request names: one version of one file, optionally compared with
// another version for change marks, drawn at one of two sizes. (Source,
// Size) keys the preview cache.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tarnel::app::preview {

enum class Size : std::uint8_t { Small = 0, Large = 1 };

// The side of the square a reader fits its result into.
std::uint32_t pixels(Size size);

namespace against {
struct None {
  friend bool operator==(const None&, const None&) = default;
};
// This side is the newer one, compared with the named older version.
struct Older {
  std::string version;
  friend bool operator==(const Older&, const Older&) = default;
};
// This side is the older one, compared with the named newer version.
struct Newer {
  std::string version;
  friend bool operator==(const Newer&, const Newer&) = default;
};
// One side of the file's open clash; ":1", ":2" and ":3" are compared.
struct Clash {
  friend bool operator==(const Clash&, const Clash&) = default;
};
}  // namespace against

using Against = std::variant<against::None, against::Older, against::Newer, against::Clash>;

struct Source {
  // Empty for the file in the game folder, a commit id (with "^"s), or
  // ":1", ":2", ":3" for the sides of the open clash.
  std::string version;
  std::string path;  // game-relative, "/" separated
  Against against = against::None{};

  static Source at(std::string_view version, std::string_view path);
  Source plain() const;
  // Comparisons only exist for scenes that have model previews (Roblox
  // places and models, glTF, glb); any other file comes back unchanged.
  Source compared(Against with) const;
  bool compared() const { return !std::holds_alternative<against::None>(against); }

  friend bool operator==(const Source&, const Source&) = default;
};


struct SourceSize {
  Source source;
  Size size = Size::Small;
  friend bool operator==(const SourceSize&, const SourceSize&) = default;
};

struct SourceSizeHash {
  std::size_t operator()(const SourceSize& key) const;
};

// A version name that never changes what it names: 40 or 64 hexadecimal
// digits, optionally followed by "^"s.
bool is_fixed(std::string_view version);
// Whether every version a Source depends on is fixed; a clash never is.
bool is_fixed(const Source& source);

}  // namespace tarnel::app::preview
