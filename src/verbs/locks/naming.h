#pragma once
// Names of files to hold or let go, as people type them: an absolute path,
// a path relative to the game folder with or without "./", a folder, or a
// file's name alone. A typed name is first made relative to the game folder,
// then resolved against a list of candidate paths (the game's files, or the
// targets of the locks), so whatever a name resolves to is one of those
// candidates and never a path outside the game.

#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"

namespace tarnel::verbs::locks {

// Entries that are empty or only white space name nothing and are skipped.
bool is_blank(std::string_view entry);
bool all_blank(const std::vector<std::string>& entries);

// The typed path without white space at its ends, relative to the game
// folder when it is an absolute path inside it, with "/" between its parts,
// without one leading "./" and without trailing "/". An absolute path
// outside the game stays whole, and so names none of the candidates.
std::string typed_path(const context::Context& context, std::string_view typed);

struct Named {
  enum class Kind { Nothing, One, Folder, Several };
  Kind kind = Kind::Nothing;
  // One: the path; Folder: every candidate under it; Several: every
  // candidate that ends with the name. In the candidates' order.
  std::vector<std::string> paths;

  friend bool operator==(const Named&, const Named&) = default;
};

// Resolves a name exactly, letter case counting: the candidate that is the
// name, else those under it as a folder, else those ending in "/" and it.
Named named(const std::vector<std::string>& candidates, std::string_view name);

// The refusal of a name that fits several files.
TarnelError ambiguous_name_error(std::string_view name, const std::vector<std::string>& paths);

}  // namespace tarnel::verbs::locks
