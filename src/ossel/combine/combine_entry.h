#pragma once
// What becomes of one path that both the folder's version (mine) and a
// teammate's (theirs) changed since their common version (base): a scene is
// merged by the scene mergers, any other file not of a kind kept whole is
// merged line by line, and what cannot be combined becomes a clash with a
// kind the user settles it by.
//
// Nothing that the versions hold is an error: unreadable scenes, merges that
// give up and files too large become clashes of kind "binary". Only reading
// or storing in the per-user store fails. Files made by combining are stored
// there; the game folder is never touched.

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/conflict_entry.h"
#include "error/error.h"
#include "ossel/combine/versions.h"

namespace tarnel::ossel::combine {

// A scene clash lists at most this many of the merger's clashes as parts,
// then one line saying how many more there are.
inline constexpr std::size_t kMaxSceneParts = 40;

namespace combination {
// The path takes one version: a file, or none, which removes it.
struct Taken {
  Version version;
  friend bool operator==(const Taken&, const Taken&) = default;
};
// The path stays in clash.
struct Clashed {
  ClashKind kind = ClashKind::Uncombinable;
  std::vector<std::string> parts;  // one line each
  friend bool operator==(const Clashed&, const Clashed&) = default;
};
}  // namespace combination
using Combination = std::variant<combination::Taken, combination::Clashed>;

TarnelResult<Combination> combine_entry(Ossel& handle, std::string_view path, const Version& base,
                                        const Version& mine, const Version& theirs);

// combine_entry for callers that need only the version: nothing when the
// versions are not combined.
TarnelResult<std::optional<Version>> combine_three(Ossel& handle, std::string_view path,
                                                   const Version& base, const Version& mine,
                                                   const Version& theirs);

}  // namespace tarnel::ossel::combine
