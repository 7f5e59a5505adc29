#pragma once
// Merging teammates' work into the folder's work: one ref at a time, with a
// clash left in progress for a save to settle, and the latest of the work's
// other copy and of main brought in together.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "context/context.h"
#include "verbs/begun_fetch.h"
#include "verbs/foresight.h"

namespace tarnel::verbs {

// Merges `ref` into HEAD with the message "Bring in the latest from
// {label}"; whether HEAD moved. A clash leaves git merging, the clash note
// written and the clash error returned; any other failure is aborted.
TarnelResult<bool> merge_in(context::Context& context, std::string_view ref, std::string_view label);

struct BroughtIn {
  std::vector<Pulled> pulled;  // main's ships that came in
  bool reached = false;
  // Whether main names a commit; nothing later in the operation moves it.
  std::optional<bool> main_exists;
  bool moved = false;  // a merge moved HEAD, and with it the folder's files
};

// Fetches, then merges in the work's other copy on the remote and main's
// news. With `must_reach`, an unreachable remote is the error "Could not
// reach GitHub.". Git must not be in the middle of an operation: its
// callers run it once a save or ship has concluded or refused one.
// Whether main names a commit, as bringing the latest in found it or, when
// it did not look, as git says now.
TarnelResult<bool> main_exists(context::Context& context, const BroughtIn& brought);

// `fetch`, when given, is taken in place of fetching.
TarnelResult<BroughtIn> bring_in_latest(context::Context& context, std::string_view work, bool must_reach,
                                        BegunFetch* fetch = nullptr);

}  // namespace tarnel::verbs
