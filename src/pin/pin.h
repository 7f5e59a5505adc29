#pragma once
// The version pin: a one-line file ".tarnel-version" at a game's top level
// that names the version of the system its team uses, such as v0.4.0.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/error.h"

namespace tarnel::pin {

inline constexpr std::string_view kFileName = ".tarnel-version";

struct Pin {
  std::filesystem::path path;  // the pin file
  std::string version;         // in normal form
  friend bool operator==(const Pin&, const Pin&) = default;
};

// "v", three dot-separated numbers of ASCII digits (leading zeros allowed),
// optionally "-" and a pre-release part of ASCII letters, digits, "-" and
// ".". White space around it is dropped and a missing "v" is added; anything
// else (a build part after "+", a capital "V") gives none.
std::optional<std::string> normalize_version(std::string_view text);

// The pin file nearest at or above `folder` (any entry of that name whose
// metadata can be read counts); none up to the root is no error. Only the
// first line of the file is read.
TarnelResult<std::optional<Pin>> find_pin(const std::filesystem::path& folder);

// Where a hosted game lives: the folder at or above a path that holds the
// game's state, or none. The hosted backend provides it.
using HostedGameFinder =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&)>;

// Writes `version` (or "v" and `own_version`, the running program's version,
// when none is given) to the pin file of the game that holds `folder`: the
// hosted game's folder when `find_hosted_game` finds one, else the top level
// of the git project. The file is replaced whole, never left half-written.
TarnelResult<Pin> write_pin(const std::filesystem::path& folder,
                            std::optional<std::string_view> version, std::string_view own_version,
                            const HostedGameFinder& find_hosted_game);

}  // namespace tarnel::pin
