#include "verbs/merge_in.h"

#include <algorithm>

#include "git/merged_refs.h"
#include "git/named_objects.h"
#include "platform/try.h"
#include "process/alongside.h"
#include "verbs/branch_settings.h"
#include "verbs/clash_error.h"
#include "verbs/clash_kind.h"
#include "verbs/clash_note.h"
#include "verbs/connection.h"
#include "verbs/large/place.h"
#include "verbs/taken_back.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

TarnelError clash_met(context::Context& context, const git::Unmerged& unmerged) {
  note_clash(context, unmerged.files());
  std::vector<ConflictEntry> entries;
  for (const auto& [path, stages] : unmerged.iter()) {
    ConflictEntry entry;
    entry.path = path;
    entry.kind = clash_kind(context, path, stages);
    entries.push_back(std::move(entry));
  }
  return conflict_error(context, entries, false, std::nullopt);
}

}  // namespace

TarnelResult<bool> merge_in(context::Context& context, std::string_view ref, std::string_view label) {
  std::string before = TARNEL_TRY(context.git.sha("HEAD"));
  BeforeMerge folder = TARNEL_TRY(note_before_merge(context));
  git::Output merged = TARNEL_TRY(context.git.run(
      {"merge", "--no-edit", "-m", "Bring in the latest from " + std::string(label), std::string(ref)}));
  if (merged.ok) return TARNEL_TRY(context.git.sha("HEAD")) != before;
  git::Unmerged unmerged = TARNEL_TRY(context.git.unmerged());
  if (!unmerged.empty()) {
    TARNEL_TRY(large::place(context));
    return std::unexpected(clash_met(context, unmerged));
  }
  if (TARNEL_TRY(context.git.busy()) == std::optional<std::string>("merge")) {
    TARNEL_TRY(context.git.run({"merge", "--abort"}));
  } else {
    TARNEL_TRY(take_back_merge(context, folder, ref));
  }
  if (auto shortage =
          TARNEL_TRY(merge_shortage(context, ref, merged.complaint(), "Bringing the latest in"))) {
    return std::unexpected(std::move(*shortage));
  }
  return std::unexpected(
      TarnelError("Could not combine your work with " + std::string(label) + ".").details(merged.complaint()));
}

TarnelResult<bool> main_exists(context::Context& context, const BroughtIn& brought) {
  if (brought.main_exists) return *brought.main_exists;
  return context.git.exists(context.main_ref);
}

TarnelResult<BroughtIn> bring_in_latest(context::Context& context, std::string_view work, bool must_reach,
                                        BegunFetch* fetch) {
  BroughtIn brought;
  if (!context.has_remote) return brought;
  brought.reached = TARNEL_TRY(fetch ? fetch->take(context) : fetch_remote(context));
  if (must_reach && !brought.reached) {
    return std::unexpected(unreachable_error());
  }
  std::string copy = "refs/remotes/" + context.remote + "/" + std::string(work);
  // Which of the two remote refs HEAD holds already, in one run beside the
  // one below: a ref that names nothing is not listed.
  std::vector<std::string> both = {copy, context.main_ref};
  process::Alongside<TarnelResult<std::vector<std::string>>> merged(
      [git = context.git, both] { return git::refs_merged_into(git, both, "HEAD"); });
  // HEAD and whether the two remote refs name commits, in one run; with
  // the trees of HEAD and main, which the questions after it about HEAD
  // and main (is one in the other, what would merging them give) take from
  // the memo.
  auto commits = TARNEL_TRY(git::named_objects(context.git, {"HEAD^{commit}", copy + "^{commit}",
                                                             context.main_ref + "^{commit}", "HEAD^{tree}",
                                                             context.main_ref + "^{tree}"}));
  std::string before = commits[0] ? *commits[0] : TARNEL_TRY(context.git.sha("HEAD"));
  brought.main_exists = commits[2].has_value();
  std::vector<std::string> held;
  if (commits[1] || commits[2]) {
    held = TARNEL_TRY(merged.take());
    git::note_merged(context.git, both, "HEAD", held);
  }
  auto holds = [&](const std::string& ref) { return std::ranges::find(held, ref) != held.end(); };
  bool copy_new = commits[1] && !holds(copy);
  // Whether the work had shipped matters only once a merge moves HEAD, and
  // it is about HEAD before any merge: asked then, and only then, since
  // nothing between the reading above and the first merge writes.
  if (!copy_new && (!commits[2] || holds(context.main_ref))) return brought;
  bool shipped = TARNEL_TRY(work_has_shipped(context, work, WorkRefs{before, commits[1].has_value(), commits[2].has_value()}));
  // Whether HEAD moved: each merge tells, and nothing else here moves it.
  bool moved = false;
  if (copy_new) moved = TARNEL_TRY(merge_in(context, copy, "the other copy of this work"));
  // Merging the other copy in moves no remote ref, so main still exists;
  // whether HEAD holds it is asked again only when that merge moved HEAD.
  bool main_held = !commits[2] || (moved ? TARNEL_TRY(context.git.is_ancestor(context.main_ref, "HEAD"))
                                         : holds(context.main_ref));
  if (!main_held) {
    brought.pulled = TARNEL_TRY(ships_since(context));
    moved = TARNEL_TRY(merge_in(context, context.main_ref, context.main)) || moved;
  }
  brought.moved = moved;
  if (!moved) return brought;
  if (shipped) {
    if (TARNEL_TRY(context.git.is_ancestor("HEAD", context.main_ref))) TARNEL_TRY(mark_shipped(context, work));
  } else if (TARNEL_TRY(work_all_shipped(context, work))) {
    TARNEL_TRY(mark_resumed(context, work));
  }
  return brought;
}

}  // namespace tarnel::verbs
