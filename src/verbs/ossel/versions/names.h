#pragma once
// What a version name means on a hosted game, and which stored file a path
// has in a version. Names are outside input (typed, or from an agent): a
// full id, "HEAD", a name followed by carets for its first parents, or a
// prefix of at least four hexadecimal digits of a commit this folder knows
// (main, the folder's tip, recent ships, the heads of works in progress).
// For one file, ":1", ":2" and ":3" name the base, mine and theirs of the
// folder's open clash on it. Nothing here writes to the folder or the
// server; commits and tree blocks this computer lacks are fetched.

#include <optional>
#include <string>
#include <string_view>

#include "cas/hash32.h"
#include "cas/types.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "ossel/ossel.h"
#include "tree/conflict.h"

namespace tarnel::verbs::ossel::versions {

using tarnel::ossel::Commit;
using tarnel::ossel::Ossel;

// The commit the name names; nothing for a name that names none. A full id
// is taken as it is, whether or not such a commit exists.
TarnelResult<std::optional<cas::Hash32>> commit_named(Ossel& ossel, std::string_view name);

// The path's file in the commit's version: for a path in clash there, the
// folder's own side ("mine") of the commit's record of it.
TarnelResult<std::optional<cas::FileSpec>> entry_in_commit(Ossel& ossel, const Commit& commit,
                                                           std::string_view path);
// The same for an entry already read from the commit's tree.
std::optional<cas::FileSpec> entry_of(const Commit& commit, std::string_view path,
                                      const std::optional<tree::conflict::EntryValue>& entry);

// The path's file in the named version, clash sides included.
TarnelResult<std::optional<cas::FileSpec>> file_in_version(Ossel& ossel, std::string_view name,
                                                           std::string_view path);

// The stored file's text form as versions compare it: its mode set to a
// plain file's, so that a change of mode alone is no new version. Empty
// for no file.
std::string entry_hex(const std::optional<cas::FileSpec>& spec);

}  // namespace tarnel::verbs::ossel::versions
