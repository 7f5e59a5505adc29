#pragma once
// Starting a piece of work on a git-kept game: the typed name becomes a
// branch ("<person>/<slug>", or an existing branch named as a path), the
// folder moves onto it with its unsaved changes, and the work left behind
// is saved and backed up first. Starting a work that exists picks it up
// again; one whose every copy is in main starts again from main.

#include <optional>
#include <string>
#include <string_view>

#include "context/context.h"
#include "verbs/begun_status.h"

namespace tarnel::verbs {

struct StartedWork {
  std::string branch;
  std::string title;
  bool is_new = false;  // the branch existed nowhere before
};

struct ResolvedBranch {
  std::string branch;
  std::string title;
  std::optional<std::string> other;  // a teammate's branch on the remote ending in the same slug
  bool existing = false;
};

// Whether "refs/heads/{name}" or the remote's copy of it names a commit.
TarnelResult<bool> branch_exists(context::Context& context, std::string_view name);

// Whether the work exists and every copy of it, here and on the remote, is
// already contained in main.
TarnelResult<bool> work_in_main(context::Context& context, std::string_view name);

// The branch for a typed work name; every branch it gives passed git's
// ref-name rules and safe_path.
TarnelResult<ResolvedBranch> resolve_branch(context::Context& context, std::string_view typed,
                                            std::string_view person);

// The whole start. A quiet start (save and ship starting a work on their
// way) stops once the folder is on its branch and marked.
TarnelResult<StartedWork> start_work(context::Context& context, std::string_view text, bool quiet);

// The operation behind the Start button.
TarnelResult<StartedWork> start(context::Context& context, std::string_view name);

// The branch save and ship act on: the work in progress, or a new one named
// by the message when none is (its changes come along).
TarnelResult<std::string> work_for_message(context::Context& context, std::string_view message);
// The same, with what git is in the middle of as the caller already knows
// it (`busy`, as Git::busy answered it). When the save stays on the work in
// progress, `status` (unless null) is left holding git's status of the
// folder, begun while that was decided (or before, by the caller), for the
// commit step to take; otherwise a status begun before is dropped.
TarnelResult<std::string> work_for_message(context::Context& context, std::string_view message,
                                           const std::optional<std::string>& busy, BegunStatus* status);

}  // namespace tarnel::verbs
