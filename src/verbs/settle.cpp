/*
 * Finishes a merge that stopped on clashes, then carries the save on through commit, main's
 * updates and large files. `finish_merge` drives it: `settle_merge` applies the chosen side, if
 * any, and commits the merge only once `still_clashing` finds nothing left. Both the choosing and
 * that last check ask `is_settled`, so a file passed over as settled is not reported as clashing
 * afterwards. The clash note ties the steps together: it is read before any side is applied and
 * removed only after the merge commit succeeds.
 */
#include "verbs/settle.h"

#include <algorithm>
#include <unordered_set>

#include "git/large_files.h"
#include "platform/try.h"
#include "process/alongside.h"
#include "text/text.h"
#include "verbs/game_names.h"
#include "verbs/branch_settings.h"
#include "verbs/clash_error.h"
#include "verbs/clash_kind.h"
#include "verbs/foresight.h"
#include "verbs/guard.h"
#include "verbs/keep_side.h"
#include "verbs/large/place.h"
#include "verbs/large/plan.h"
#include "verbs/markers_left.h"
#include "verbs/wording.h"

namespace tarnel::verbs {
namespace {

bool holds(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Splits the clashing files when a side is asked for: `chosen` get that side, `left_alone` hold
// edits begun but not finished and are reported back instead of overwritten.
struct Choosing {
  std::vector<std::string> chosen;
  std::vector<std::string> left_alone;
};

TarnelResult<Choosing> choose(context::Context& context, const std::optional<ClashNote>& note,
                              const git::Unmerged& unmerged, const std::vector<std::string>& files) {
  Choosing choosing;
  std::vector<std::string> clashing = unmerged.files();
  if (!files.empty()) {
    // Naming a file is taken as a clear wish, so edits already begun in it do not spare it. Two
    // spellings of one path, such as "a.txt" and "./a.txt", are applied once.
    for (const std::string& name : files) {
      std::string path = TARNEL_TRY(match_name(clashing, name));
      if (!holds(choosing.chosen, path)) choosing.chosen.push_back(std::move(path));
    }
    return choosing;
  }
  for (const auto& [path, stages] : unmerged.iter()) {
    // Settled files are skipped so that a general choice does not overwrite a clash sorted out by
    // hand. Kinds other than `SameLines` count as settled once touched, so only `SameLines` files
    // can end up in `left_alone`.
    if (is_settled(context, note, path, clash_kind(context, path, stages))) continue;
    (touched_since_clash(context, note, path) ? choosing.left_alone : choosing.chosen).push_back(path);
  }
  return choosing;
}

// Applies the side to one path; whether a three-way merge combined it.
TarnelResult<bool> apply_side(context::Context& context, const std::string& path, git::Stages stages,
                              const std::string& side) {
  bool theirs = side == "theirs";
  // Stage 1 is the common ancestor, 2 is ours and 3 is theirs. Without an ancestor there is no
  // three-way merge to try, so the side is taken whole below.
  if (stages.has(1) && clash_kind(context, path, stages) == ClashKind::SameLines &&
      TARNEL_TRY(keep_side_merged(context, path, side)) == KeptSide::Combined) {
    return true;
  }
  // A missing stage means that side has no such file, so keeping it means removing the file:
  // "theirs" without a stage 3 ends in `git rm`.
  if (stages.has(theirs ? 3 : 2)) {
    TARNEL_TRY(context.git.out_with({"checkout", theirs ? "--theirs" : "--ours", "--", path}));
    // The checkout only writes the file into the folder; adding it is what clears its clash stages
    // in the index.
    TARNEL_TRY(context.git.out_with({"add", "--", path}));
  } else {
    TARNEL_TRY(context.git.out_with({"rm", "--quiet", "--force", "--", path}));
  }
  return false;
}

// Lists what still blocks the merge commit. Files git calls unmerged but whose clash is settled in
// the folder are left out, as the later `add -A` stages them.
std::vector<ConflictEntry> still_clashing(context::Context& context, const std::optional<ClashNote>& note,
                                          const git::Unmerged& unmerged, const std::vector<std::string>& left_alone) {
  std::vector<ConflictEntry> entries;
  for (const auto& [path, stages] : unmerged.iter()) {
    ClashKind kind = clash_kind(context, path, stages);
    if (is_settled(context, note, path, kind)) continue;
    ConflictEntry entry;
    entry.path = path;
    entry.kind = kind;
    entry.begun = holds(left_alone, path);
    if (kind == ClashKind::SameLines) {
      MarkersLeft left = markers_left(context, note, path);
      if (left.state == MarkersLeft::State::StrayDividers) {
        entry.dividers = std::move(left.dividers);
        entry.own_dividers = left.own;
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Settles and commits the merge in progress; the summary is said.
TarnelResult<void> settle_merge(context::Context& context, const std::optional<std::string>& choice,
                                const std::vector<std::string>& files, const CommitOptions& options) {
  std::vector<git::StatusEntry> entries = TARNEL_TRY(context.git.status_entries());
  git::Unmerged unmerged = TARNEL_TRY(context.git.unmerged());
  // Clashing files are dropped so that the large-file plan and the two refusals below judge only
  // the other changes. These checks, and the one on the choice, come before any side is applied,
  // so a refusal leaves the clashing files as they were.
  std::erase_if(entries, [&](const git::StatusEntry& entry) { return unmerged.get(entry.path).has_value(); });
  std::vector<large::Adding> plan = TARNEL_TRY(large::plan(context, entries));
  TARNEL_TRY(refuse_unkeepable_names(entries));
  TARNEL_TRY(refuse_risky_files(context, entries, plan, options.risky));
  if (choice && *choice != "mine" && *choice != "theirs") {
    return std::unexpected(TarnelError("Say which version to keep: \"mine\" or \"theirs\"."));
  }
  std::optional<ClashNote> note = TARNEL_TRY(read_clash_note(context));
  unmerged = TARNEL_TRY(context.git.unmerged());
  // Kept from before any side is applied, since the unmerged list shrinks as files are staged and
  // the summary needs all that clashed.
  std::vector<std::string> clashing = unmerged.files();
  SettledBy settled{choice, {}, {}};
  std::vector<std::string> left_alone;
  if (choice) {
    Choosing choosing = TARNEL_TRY(choose(context, note, unmerged, files));
    left_alone = std::move(choosing.left_alone);
    for (const std::string& path : choosing.chosen) {
      git::Stages stages = unmerged.get(path).value_or(git::Stages{});
      if (TARNEL_TRY(apply_side(context, path, stages, *choice))) settled.combined.push_back(path);
      settled.kept.push_back(path);
    }
    // Read again so that files just staged by `apply_side` are no longer reported as clashing.
    unmerged = TARNEL_TRY(context.git.unmerged());
  }
  std::vector<ConflictEntry> left = still_clashing(context, note, unmerged, left_alone);
  // Sides already applied stay applied when other files still clash; the merge remains open and a
  // later call takes up what is left.
  if (!left.empty()) return std::unexpected(conflict_error(context, left, true, choice));
  bool kept_large_before = context.git.skip_large_files();
  // Attributes must be in place before `add -A`, because git picks the filter for a file while
  // staging it. The other way round, new large files would go into the commit whole.
  TARNEL_TRY(large::write_attributes(context, plan));
  TARNEL_TRY(context.git.out_with({"add", "-A"}));
  // `--no-edit` takes the message git prepared for the merge, so no editor opens. `run` is used so
  // that a refusal can be reported with git's own complaint.
  git::Output committed = TARNEL_TRY(context.git.run({"commit", "--quiet", "--no-edit"}));
  if (!committed.ok) {
    return std::unexpected(
        TarnelError("Could not finish combining the two sets of changes.").details(committed.complaint()));
  }
  // Only dropped after the commit: if that fails, the next attempt still needs the note to tell
  // which files were touched since the clash.
  remove_clash_note(context);
  large::say_added(context, plan, !kept_large_before);
  context.out("✓ " + clash_summary(note, clashing, settled));
  return {};
}

// Files the attributes mark as large but that came in whole (a teammate
// without Git LFS, or a kind that became large in this merge) are moved
// over in a commit of their own, so the save itself stays what was asked.
TarnelResult<bool> keep_as_large_files(context::Context& context) {
  std::vector<std::string> moved = TARNEL_TRY(large::move_over(context));
  if (moved.empty()) return false;
  std::string message = "Keep " + text::plural(moved.size(), "file") + " as large files";
  // Nothing is added here, so the commit relies on `move_over` having staged its files.
  TARNEL_TRY(context.git.out_with({"commit", "--quiet", "-m", message}));
  large::say_whole(context, moved);
  return true;
}

std::string who_of(const std::optional<std::string>& choice) {
  return choice == std::optional<std::string>("theirs") ? "your teammate's" : "your";
}

}  // namespace

// For callers that have not yet asked git whether an operation is in progress; the other overload
// takes that answer and saves asking twice.
TarnelResult<FinishedMerge> finish_merge(context::Context& context, std::string_view work, std::string_view message,
                                         const std::optional<std::string>& choice,
                                         const std::vector<std::string>& files, const CommitOptions& options,
                                         bool shipping) {
  auto busy = TARNEL_TRY(context.git.busy());
  return finish_merge(context, busy, work, message, choice, files, options, shipping);
}

TarnelResult<FinishedMerge> finish_merge(context::Context& context, const std::optional<std::string>& busy,
                                         std::string_view work, std::string_view message,
                                         const std::optional<std::string>& choice,
                                         const std::vector<std::string>& files, const CommitOptions& options,
                                         bool shipping) {
  FinishedMerge finished;
  if (!busy && choice) {
    return std::unexpected(
        TarnelError("There is no clash to settle right now, so there is nothing to choose between."));
  }
  // Only a merge can be settled here; any other git operation in progress is refused before
  // something is committed on top of it.
  if (busy && *busy != "merge") return std::unexpected(refuse_git_in_progress(context, *busy));
  if (busy) {
    TARNEL_TRY(settle_merge(context, choice, files, options));
    finished.merge_finished = true;
  }
  // After a settled merge `add -A` has already taken in the folder, so this may well find nothing
  // to commit. Without a merge, this is the save itself.
  CommittedAll committed = TARNEL_TRY(commit_all_seeing(context, message, options));
  finished.committed = std::move(committed.committed);
  finished.left_clean = committed.left_clean;
  if (finished.committed.committed) {
    context.out("✓ Saved \"" + finished.committed.subject + "\" (" + text::plural(finished.committed.files, "file") +
                ")");
  }
  // Whether the project marks large files is read while the fetch waits
  // for the remote; the answer stands unless a merge then moved the files.
  // Opening found that none does (else the handle would skip large files),
  // and while neither a settled merge nor this commit touched an attribute
  // file, that answer stands without reading them again.
  std::optional<process::Alongside<TarnelResult<bool>>> marking;
  std::optional<TarnelResult<bool>> marks;
  if (!context.git.skip_large_files()) {
    if (!busy && committed.attributes_as_before) {
      marks = TarnelResult<bool>(false);
    } else {
      // The job holds its own copy of the git handle, as `bring_in_latest` goes on using the
      // context in the meantime.
      marking.emplace([git = context.git] { return git::marks_large(git, git.folder()); });
    }
  }
  finished.brought = TARNEL_TRY(bring_in_latest(context, work, shipping, options.fetch));
  say_brought_in(context, finished.brought.pulled);
  if (finished.brought.moved) {
    marks.reset();
  } else if (marking) {
    marks = marking->take();
  }
  finished.placed = TARNEL_TRY(large::place(context, std::move(marks)));
  finished.kept_large = TARNEL_TRY(keep_as_large_files(context));
  bool made = finished.committed.committed || finished.merge_finished;
  // The order spares work and avoids a bad question: main is looked at only if this call made a
  // commit, and HEAD is compared with it only if main exists.
  if (made && TARNEL_TRY(main_exists(context, finished.brought)) && TARNEL_TRY(already_in_main(context, "HEAD"))) {
    TARNEL_TRY(mark_resumed(context, work));
  }
  return finished;
}

// Finds the one clashing file a typed name means. An exact path wins; otherwise the name must be
// the tail of exactly one path, and none or several is an error listing the choices.
TarnelResult<std::string> match_name(const std::vector<std::string>& clashing, std::string_view name) {
  std::string_view wanted = name.starts_with("./") ? name.substr(2) : name;
  if (holds(clashing, wanted)) return std::string(wanted);
  std::vector<std::string> candidates;
  for (const std::string& path : clashing) {
    // The tail must begin right after a slash. For "maps/door.tscn" (14 characters), "door.tscn"
    // (9) checks index 4, which is the slash, and matches; "or.tscn" (7) checks index 6, an "o",
    // and does not. The size test keeps that index from going below zero.
    if (path.size() > wanted.size() && path.ends_with(wanted) && path[path.size() - wanted.size() - 1] == '/') {
      candidates.push_back(path);
    }
  }
  if (candidates.size() == 1) return candidates.front();
  std::string list;
  for (const std::string& path : clashing) list += (list.empty() ? "" : ", ") + path;
  return std::unexpected(TarnelError(std::string(name) + " is not one of the clashing files.")
                             .hint("The clashing files are: " + list));
}

bool touched_since_clash(context::Context& context, const std::optional<ClashNote>& note, std::string_view path) {
  return begun_since_clash(context, note, path);
}

// An edit alone does not settle a `SameLines` clash; the state of its markers decides. For other
// kinds, having been touched since the clash is enough.
bool is_settled(context::Context& context, const std::optional<ClashNote>& note, const std::string& path,
                ClashKind kind) {
  if (kind != ClashKind::SameLines) return touched_since_clash(context, note, path);
  return markers_left(context, note, path).state == MarkersLeft::State::Settled;
}

std::string clash_summary(const std::optional<ClashNote>& note, const std::vector<std::string>& clashing,
                          const SettledBy& settled) {
  if (settled.kept.empty()) {
    // A file in the note that no longer clashes was settled before this call, perhaps by taking
    // one side, so the summary then does not claim that both sets of changes are in.
    bool settled_before = note && std::any_of(note->files.begin(), note->files.end(), [&](const auto& file) {
                            return !holds(clashing, file.first);
                          });
    return settled_before ? "Clash sorted out." : "Clash sorted out: both sets of changes are in.";
  }
  std::string who = who_of(settled.choice);
  // With A, B and C clashing, A and B kept as "mine" and only A combined, the text says your lines
  // were kept in A, your version of B was kept, and C stays as you left it.
  std::vector<std::string> whole, parts, untouched;
  for (const std::string& path : settled.kept) {
    if (!holds(settled.combined, path)) whole.push_back(path);
  }
  if (!settled.combined.empty()) {
    parts.push_back("kept " + who + " lines where the two clashed in " + text::file_list(settled.combined, kNamedFiles) +
                    ", and everything else from both of you");
  }
  if (!whole.empty()) parts.push_back("kept " + who + " version of " + text::file_list(whole, kNamedFiles));
  // The merge is committed by the time this is said, so a clashing file that got no side here had
  // been settled by hand.
  for (const std::string& path : clashing) {
    if (!holds(settled.kept, path)) untouched.push_back(path);
  }
  std::string rest;
  if (untouched.size() == 1) rest = "; " + untouched.front() + " stays as you left it";
  if (untouched.size() > 1) rest = "; " + text::file_list(untouched, kNamedFiles) + " stay as you left them";
  std::string joined;
  for (const std::string& part : parts) joined += (joined.empty() ? "" : "; ") + part;
  return "Clash sorted out: " + joined + rest + ".";
}

}  // namespace tarnel::verbs
