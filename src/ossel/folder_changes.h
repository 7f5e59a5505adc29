#pragma once
// How a hosted game's folder differs from a version: one Change per path.
// The journal vouches for every file whose stamp it recorded, so only the
// files it cannot vouch for, and the paths where the version moved away
// from the journal's base, are looked at; a file found equal to the version
// is recorded again at once, so it is hashed at most once between changes.

#include <optional>
#include <string>

#include "cas/types.h"
#include "tree/conflict.h"

namespace tarnel::ossel {

// One path at which the folder differs from a version: no `entry` is an
// added file, no `file` a removed one, both a changed one. A change list is
// in ascending byte order of path, one change per path.
struct Change {
  std::string path;  // a game path, "/" between parts
  // The folder's file as just hashed; absent when no regular file is there
  // or a folder on its way is not a real folder.
  std::optional<cas::FileSpec> file;
  // The version's entry: a file, or a clash of several versions.
  std::optional<tree::conflict::EntryValue> entry;
  friend bool operator==(const Change&, const Change&) = default;
};

}  // namespace tarnel::ossel
