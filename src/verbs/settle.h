#pragma once
// Settling a clash on a git-kept game. A merge that brought teammates' work
// in stopped at clashing files; the next save or ship settles it by the
// user's edits (no marker lines left), by a side for every clashing file
// ("mine" or "theirs"), or by a side for named files only, and commits the
// merge. Without a merge in progress the same step commits the work as a
// plain save does.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/conflict_entry.h"
#include "git/records.h"
#include "verbs/clash_note.h"
#include "verbs/commit.h"
#include "verbs/large/place.h"
#include "verbs/merge_in.h"

namespace tarnel::verbs {

struct FinishedMerge {
  Committed committed;     // the commit of the rest of the work
  BroughtIn brought;       // what the remote's copies brought in afterwards
  large::Placed placed;    // large files put into the folder afterwards
  bool merge_finished = false;
  bool kept_large = false;  // files marked large but kept whole were committed as large files
  // Every change the commit step saw was committed (or there was none), and
  // what came after only merged and placed files as git checks them out.
  bool left_clean = false;
};

// Settles and commits a merge in progress (refusing a stray choice when
// there is none), commits the rest, brings in the other copy of the work and
// main's news (a ship must reach the remote) and marks the work resumed when
// HEAD is already in main.
TarnelResult<FinishedMerge> finish_merge(context::Context& context, std::string_view work, std::string_view message,
                                         const std::optional<std::string>& choice,
                                         const std::vector<std::string>& files, const CommitOptions& options,
                                         bool shipping);
// The same, for a caller that has asked git what it is in the middle of
// (`busy`, as Git::busy answered it) and has changed nothing since.
TarnelResult<FinishedMerge> finish_merge(context::Context& context, const std::optional<std::string>& busy,
                                         std::string_view work, std::string_view message,
                                         const std::optional<std::string>& choice,
                                         const std::vector<std::string>& files, const CommitOptions& options,
                                         bool shipping);

// The clashing path a typed name means: the path itself (after a leading
// "./"), or the one path that ends with "/" and the name.
TarnelResult<std::string> match_name(const std::vector<std::string>& clashing, std::string_view name);

// Whether the user changed the file since the clash began, as the note
// recorded it.
bool touched_since_clash(context::Context& context, const std::optional<ClashNote>& note, std::string_view path);

// Whether a clashing file counts as settled without a choice: a line clash
// by its marker lines, any other by being touched since the clash began.
bool is_settled(context::Context& context, const std::optional<ClashNote>& note, const std::string& path,
                ClashKind kind);

// The line said when a merge is finished.
struct SettledBy {
  std::optional<std::string> choice;
  std::vector<std::string> kept, combined;
};
std::string clash_summary(const std::optional<ClashNote>& note, const std::vector<std::string>& clashing,
                          const SettledBy& settled);

}  // namespace tarnel::verbs
