#pragma once
// Redoing a clash that one side already held: when another copy of the same
// work changed the file too, and when the user's partly settled text (the
// draft) has to follow the clash onto its new versions.

#include <optional>
#include <string_view>

#include "error/error.h"
#include "ossel/combine/versions.h"
#include "ossel/commit.h"

namespace tarnel::ossel::combine {

inline constexpr std::string_view kOtherCopyPart =
    "Another copy of this work changed it too, and that is the other version here. Main's own "
    "is in its history.";

// R's clash redone when this folder's version `mine` and the other copy's
// `theirs` (with `base` their common version) do not combine. A text clash
// keeps its versions and gets a draft in which the two copies' versions,
// merged with their own marker lines, stand on its "yours" side; any other
// becomes a clash of kind "binary" between the two copies.
TarnelResult<Clash> clash_with_copy(Ossel& handle, std::string_view path, const Clash& record,
                                    const Version& base, const Version& mine, const Version& theirs);

// The draft `next` should have so that the user's edits to `old`'s clash
// file carry over; where they collide with `next`'s lines, marker lines
// show both. Old's draft unchanged when either clash has no text or the
// merge gives up; nothing when old has no draft.
TarnelResult<Version> carry_draft(Ossel& handle, const Clash& old, const Clash& next);

}  // namespace tarnel::ossel::combine
