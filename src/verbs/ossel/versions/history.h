#pragma once
// The history of one file of a hosted game, as the git-kept history lists
// it: the folder's unsaved file, the saves of the work in progress here,
// other works in progress on the server that change the file, and the
// file's versions on main. Commit records and tree blocks this computer
// lacks are fetched many at a time, so a cold history costs a few requests
// per page of main rather than one per commit.

#include <cstddef>
#include <optional>
#include <string_view>

#include "cas/hash32.h"
#include "cas/types.h"
#include "context/context.h"
#include "error/error.h"
#include "ossel/commit.h"
#include "verbs/versions/version.h"

namespace tarnel::verbs::ossel::versions {

// At most this many versions of main are listed, found within this many of
// main's commits; the saves of a work are listed up to kMostSaves.
inline constexpr std::size_t kMainListed = 60;
inline constexpr std::size_t kMainLooked = 2000;
inline constexpr std::size_t kMostSaves = 2000;

// Opens the folder for the operation (its busy lock is held until the end).
TarnelResult<verbs::versions::History> history(context::Context& context, std::string_view path);

// One row for the commit `id`: `entry` the file in it, `before` the file
// in the version it changed.
verbs::versions::Version version_of(const cas::Hash32& id, const tarnel::ossel::Commit& commit,
                                    verbs::versions::VersionKind kind,
                                    const std::optional<cas::FileSpec>& entry,
                                    const std::optional<cas::FileSpec>& before);

}  // namespace tarnel::verbs::ossel::versions
