/*
 * Works out what would happen if two lines of history met, by asking git for in-memory merges and
 * comparing the resulting trees with those already there. For the team listing, remote refs are
 * first measured against main; those that would change something get their author, overlaps and
 * agent, and one attribute lookup at the end marks the files that cannot be combined. The warning
 * lines are worded from the flags set on the way, so they need that last step done.
 */
#include "verbs/foresight.h"

#include <algorithm>
#include <unordered_set>

#include "git/named_objects.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/locks/live.h"
#include "verbs/merge_tree.h"
#include "verbs/wording.h"

namespace tarnel::verbs {
namespace {

// The author and time of the work's latest commit that is not a merge,
// else of its latest commit.
TarnelResult<std::pair<std::string, std::int64_t>> latest_author(context::Context& context,
                                                                 const std::string& ref) {
  // Limited to commits main lacks; a ref whose own commits are all merges gives no line here and
  // falls back to its tip below.
  auto line = TARNEL_TRY(context.git.try_some(
      {"log", "-1", "--no-merges", "--format=%an%x09%ct%x09%s", context.main_ref + ".." + ref}));
  if (!line) line = TARNEL_TRY(context.git.out_with({"log", "-1", "--format=%an%x09%ct%x09%s", ref}));
  std::vector<std::string_view> fields = text::split(*line, '\t');
  // The fields are author, time and subject; a line without a second field gets time 0, the far
  // end of the newest-first order.
  std::int64_t time = fields.size() > 1 ? seconds_in(fields[1]) : 0;
  return std::pair{std::string(fields[0]), time};
}

TarnelResult<std::vector<Overlap>> overlaps_with(context::Context& context, const MyWork& my,
                                                 const std::string& ref, const std::vector<std::string>& files) {
  std::vector<std::string> shared;
  for (const std::string& file : files) {
    if (std::find(my.changed.begin(), my.changed.end(), file) != my.changed.end()) shared.push_back(file);
  }
  std::vector<Overlap> overlaps;
  // With no file changed on both sides there is nothing to ask git, so no merge is run.
  if (shared.empty()) return overlaps;
  MergeTreeRun run = TARNEL_TRY(merge_tree(context.git, my.tip, ref, true));
  std::unordered_set<std::string> clashing;
  // Exit code 1 is a merge with conflicts. After a clean one, code 0, the set stays empty and a
  // shared file counts as clashing only if it is new here.
  if (run.code == 1 && run.merged) clashing.insert(run.merged->clashing.begin(), run.merged->clashing.end());
  std::unordered_set<std::string> untracked(my.new_files.begin(), my.new_files.end());
  // Which are uncombinable is asked once for every work's overlaps, by
  // mark_uncombinable.
  for (const std::string& path : shared) {
    overlaps.push_back({path, clashing.contains(path) || untracked.contains(path), false});
  }
  return overlaps;
}

// Marks the overlapping files that cannot be combined, with one look at the
// attributes of them all.
TarnelResult<void> mark_uncombinable(context::Context& context, std::vector<TeamWork>& works,
                                     const locks::ChangedLockable* known) {
  std::vector<std::string> paths;
  std::unordered_set<std::string> seen;
  for (const TeamWork& work : works) {
    for (const Overlap& overlap : work.overlaps) {
      // The insert tells whether the path was seen before, so a file that three teammates touch is
      // asked about once.
      if (seen.insert(overlap.path).second) paths.push_back(overlap.path);
    }
  }
  if (paths.empty()) return {};
  // Each path's answer stands on its own, so the one the caller found for
  // a wider list holds for these.
  auto covered = [&](const std::string& path) {
    // Reads through known, so it may run only behind the null check in the condition below.
    return std::find(known->changed.begin(), known->changed.end(), path) != known->changed.end();
  };
  // The caller's answer is used only if it covers all the paths. With one missing, all are asked
  // again, as a path absent from the lockable list would otherwise pass for combinable.
  std::vector<std::string> lockable = known && std::ranges::all_of(paths, covered)
                                          ? known->lockable
                                          : TARNEL_TRY(locks::lockable_among(context, paths));
  std::unordered_set<std::string> lockable_set(lockable.begin(), lockable.end());
  for (TeamWork& work : works) {
    for (Overlap& overlap : work.overlaps) overlap.uncombinable = lockable_set.contains(overlap.path);
  }
  return {};
}

std::string who_of(const TeamWork& work) { return work.author + " (\"" + work.title + "\")"; }

}  // namespace

// An ancestor is settled without a merge. Otherwise the merged tree decides: work squashed into
// main as one new commit is no ancestor, yet merging it gives back main's own tree, so the answer
// is true. A merge that clashes gives false.
TarnelResult<bool> already_in_main(context::Context& context, std::string_view commit) {
  if (TARNEL_TRY(context.git.is_ancestor(commit, context.main_ref))) return true;
  MergeTreeRun run = TARNEL_TRY(merge_tree(context.git, context.main_ref, commit, false));
  if (run.code != 0 || !run.merged) return false;
  return run.merged->tree == TARNEL_TRY(context.git.tree(context.main_ref));
}

namespace {

// The first-parent ships of main that neither HEAD nor any of `also_had`
// holds, newest first.
TarnelResult<std::vector<Pulled>> ships_beyond(context::Context& context, const std::vector<std::string>& also_had) {
  // The two-dot range leaves out HEAD's history, and each ^revision added below takes out that
  // revision's history as well.
  git::Args args{"log", "--first-parent", "--format=%an%x09%s", "HEAD.." + context.main_ref};
  for (const std::string& revision : also_had) args.push_back("^" + revision);
  std::vector<std::string> lines = TARNEL_TRY(context.git.lines(args));
  std::vector<Pulled> pulled;
  for (const std::string& line : lines) {
    std::size_t tab = line.find('\t');
    // Only the first tab splits, so a subject containing tabs stays whole. A line without a tab
    // becomes all author, with an empty subject.
    pulled.push_back(tab == std::string::npos ? Pulled{line, ""} : Pulled{line.substr(0, tab), line.substr(tab + 1)});
  }
  return pulled;
}

// What is still to bring in. A clash being sorted out is bringing in its
// other side already, so its ships are not counted again: the folder would
// otherwise be told to get ships its own save has taken in.
TarnelResult<std::vector<Pulled>> ships_not_coming(context::Context& context) {
  // MERGE_HEAD exists only while a merge is unfinished, so without it the plain list of ships is
  // the answer.
  std::optional<std::string> merging = TARNEL_TRY(git::named_objects(context.git, {"MERGE_HEAD^{commit}"})).front();
  if (!merging) return ships_since(context);
  return ships_beyond(context, {*merging});
}

}  // namespace

TarnelResult<std::vector<Pulled>> ships_since(context::Context& context) { return ships_beyond(context, {}); }

TarnelResult<std::vector<Pulled>> updates_on_main(context::Context& context) {
  std::vector<Pulled> none;
  // Both must exist before the ancestor check and the merge, which name them.
  if (!TARNEL_TRY(context.git.exists("HEAD")) || !TARNEL_TRY(context.git.exists(context.main_ref))) return none;
  if (TARNEL_TRY(context.git.is_ancestor(context.main_ref, "HEAD"))) return none;
  MergeTreeRun run = TARNEL_TRY(merge_tree(context.git, "HEAD", context.main_ref, false));
  // A merge that clashes or fails cannot show that main brings nothing new, so the ships are
  // listed. The tree comparison below is for ships whose content HEAD already has under other
  // commits.
  if (run.code != 0 || !run.merged) return ships_not_coming(context);
  if (run.merged->tree == TARNEL_TRY(context.git.tree("HEAD"))) return none;
  return ships_not_coming(context);
}

namespace {

// changes_against_main, with whether main exists as the caller knows it.
TarnelResult<std::optional<std::vector<std::string>>> changes_against(context::Context& context,
                                                                      std::string_view commit, bool main_exists) {
  using Answer = std::optional<std::vector<std::string>>;
  if (!main_exists) return Answer();
  if (TARNEL_TRY(context.git.is_ancestor(commit, context.main_ref))) return Answer();
  MergeTreeRun run = TARNEL_TRY(merge_tree(context.git, context.main_ref, commit, false));
  // A clash, code 1, still has a merged tree, so a work that conflicts with main is listed too;
  // other codes give no answer.
  if ((run.code != 0 && run.code != 1) || !run.merged) return Answer();
  // Compared with main, not with the point where the work began: if main has since changed a.txt
  // and the work changed b.txt, the merged tree holds both and differs from main only in b.txt.
  return Answer(TARNEL_TRY(context.git.zlist({"diff", "--name-only", "-z", context.main_ref, run.merged->tree})));
}

TarnelResult<std::vector<TeamWork>> works_of_team(context::Context& context, const MyWork& my,
                                                  const locks::ChangedLockable* known,
                                                  std::optional<RemoteRefLines> listed) {
  std::vector<TeamWork> works;
  if (!context.has_remote) return works;
  std::string prefix = "refs/remotes/" + context.remote + "/";
  auto current = TARNEL_TRY(current_branch(context.git));
  std::vector<std::string> lines = TARNEL_TRY(listed ? std::move(*listed) : remote_ref_lines(context));
  std::optional<AgentSettings> agents;  // read once, at the first work that changes files
  std::optional<bool> main_exists;      // asked once, at the first teammate's work
  for (const std::string& line : lines) {
    std::size_t tab = line.find('\t');
    std::string ref = line.substr(0, tab);
    std::string commit = tab == std::string::npos ? std::string() : line.substr(tab + 1);
    // With a remote named origin, refs/remotes/origin/ann/door becomes ann/door, so slashes inside
    // the branch name are kept.
    std::string name = ref.starts_with(prefix) ? ref.substr(prefix.size()) : ref;
    // Without a current branch, no ref is skipped as the folder's own.
    if (name == "HEAD" || name == context.main || (current && name == *current)) continue;
    if (!main_exists) main_exists = TARNEL_TRY(context.git.exists(context.main_ref));
    auto files = TARNEL_TRY(changes_against(context, ref, *main_exists));
    // Left out before the author, overlap and agent lookups, so works that change nothing cost
    // none of those.
    if (!files || files->empty()) continue;
    auto [author, time] = TARNEL_TRY(latest_author(context, ref));
    std::vector<Overlap> overlaps = TARNEL_TRY(overlaps_with(context, my, ref, *files));
    if (!agents) agents = TARNEL_TRY(agent_settings(context.git));
    // Main exists: a work's changes are only known against it.
    std::string agent = TARNEL_TRY(agent_of(context, name, ref, *agents, true));
    // The file list can be moved only here, after the overlaps have been worked out from it.
    TeamWork work{name, commit, text::humanize(name), author, std::move(*files), std::move(overlaps),
                  agent.empty() ? std::nullopt : std::optional<std::string>(agent), time};
    works.push_back(std::move(work));
  }
  // Waits until the loop is done so that one attribute lookup serves all the works; until then
  // uncombinable is false on each overlap.
  TARNEL_TRY(mark_uncombinable(context, works, known));
  // Stable, so works with equal times keep the order in which the refs were listed.
  std::stable_sort(works.begin(), works.end(), [](const TeamWork& a, const TeamWork& b) { return a.time > b.time; });
  return works;
}

}  // namespace

TarnelResult<std::optional<std::vector<std::string>>> changes_against_main(context::Context& context,
                                                                           std::string_view commit) {
  return changes_against(context, commit, TARNEL_TRY(context.git.exists(context.main_ref)));
}

RemoteRefLines remote_ref_lines(const context::Context& context) {
  // %09 is a tab, which a ref name cannot contain, so the first tab in a line divides the name
  // from the object id.
  return context.git.lines(
      {"for-each-ref", "--format=%(refname)%09%(objectname)", "refs/remotes/" + context.remote + "/"});
}

TarnelResult<std::vector<TeamWork>> team_work(context::Context& context, const MyWork& my,
                                              std::optional<RemoteRefLines> listed) {
  // The null says there is no earlier answer to reuse, so the lockable files are looked up if any
  // overlap is found.
  return works_of_team(context, my, nullptr, std::move(listed));
}

TarnelResult<std::vector<TeamWork>> team_work(context::Context& context, const MyWork& my,
                                              const locks::ChangedLockable& known,
                                              std::optional<RemoteRefLines> listed) {
  // Only the address is passed on, so known need last no longer than this call.
  return works_of_team(context, my, &known, std::move(listed));
}

std::vector<std::string> overlap_lines(const TeamWork& work) {
  std::vector<std::string> same, whole, apart;
  for (const Overlap& overlap : work.overlaps) {
    // Clash is judged first: an uncombinable file that does not clash still goes with the
    // different parts, and uncombinable only picks between the two warnings.
    if (!overlap.clash) {
      apart.push_back(overlap.path);
    } else if (overlap.uncombinable) {
      whole.push_back(overlap.path);
    } else {
      same.push_back(overlap.path);
    }
  }
  std::string who = who_of(work);
  std::vector<std::string> lines;
  if (!same.empty()) {
    lines.push_back("! You and " + who + " are changing the same lines in " + text::file_list(same, kNamedFiles) +
                    ". Talk before going further: whoever ships second has to untangle it.");
  }
  if (!whole.empty()) {
    lines.push_back("! You and " + who + " are both changing " + text::file_list(whole, kNamedFiles) +
                    ". That kind of file cannot be combined, so only one of you should change it at a time.");
  }
  if (!apart.empty()) {
    lines.push_back("• " + who + " is also editing " + text::file_list(apart, kNamedFiles) +
                    ": different parts, so the two will combine without trouble.");
  }
  return lines;
}

}  // namespace tarnel::verbs
