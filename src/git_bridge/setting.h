#pragma once
// Bridge: whether a hosted game folder keeps a git view for editors'
// gutters, and where its code is mirrored. Kept in `.tarnel/bridge` as one
// compact JSON object, {"gutter":true,"mirror":null}, and a line feed.
// A mirror address may hold a password, so the file is readable by its
// owner alone.

#include <filesystem>
#include <optional>
#include <string>

#include "error/error.h"

namespace tarnel::git_bridge {

struct Bridge {
  bool gutter = false;
  // Empty only as an empty address was given and saved, which means no
  // mirror as much as none does.
  std::optional<std::string> mirror;

  bool has_mirror() const { return mirror && !mirror->empty(); }

  // A missing or unreadable file, or one that is not JSON, is gutter off
  // and no mirror; "gutter" counts only as JSON true, "mirror" only as a
  // non-empty string.
  static Bridge load(const std::filesystem::path& game_folder);
  TarnelResult<void> save(const std::filesystem::path& game_folder) const;

  friend bool operator==(const Bridge&, const Bridge&) = default;
};

std::filesystem::path bridge_path(const std::filesystem::path& game_folder);

}  // namespace tarnel::git_bridge
