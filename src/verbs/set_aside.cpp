/*
 * Makes a commit that carries a ship's work on after main has dropped it. `take_back_in_worktree`
 * gives `revert_ship` a step that reads the take-back and the old main from the worktree's HEAD,
 * then hands both to `set_aside_on_branch`. That picks the branch and its starting commit, and
 * `commit_for_branch` merges old main into it and writes the final commit. HEAD must be read
 * first, because building the commit checks out something else in the same worktree. No branch is
 * moved here; the result carries only the commit's id.
 */
#include "verbs/set_aside.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/try.h"
#include "text/text.h"
#include "verbs/commit.h"
#include "verbs/names.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

struct Author {
  std::string name;
  std::string email;
};

// A pull request's merge is made by whoever pressed the button; the work
// belongs to the author of the merged tip.
TarnelResult<Author> work_author(const git::Git& worktree, const Ship& ship) {
  bool own_ship = !TARNEL_TRY(trailer_value(worktree, ship.id, "Tarnel-Branch")).empty();
  if (own_ship || ship.parents.size() < 2) return Author{ship.author, ship.email};
  // `%x09` puts a tab between name and email, since names may hold spaces. Without a tab the whole
  // line counts as the name.
  std::string line = TARNEL_TRY(worktree.out_with({"log", "-1", "--format=%an%x09%ae", ship.parents[1]}));
  std::size_t tab = line.find('\t');
  if (tab == std::string::npos) return Author{line, ""};
  return Author{line.substr(0, tab), line.substr(tab + 1)};
}

std::string set_aside_message(const context::Context& context, const Ship& ship) {
  return "Bring back: " + ship.subject + "\n\nThis was taken off " + context.main +
         ". It is kept here, not shipped, so it can be fixed and shipped again.\n";
}

SetAside failed_on(std::string branch) { return SetAside{std::move(branch), std::nullopt, true}; }

// The steps after the starting point is known. git refusing a step leaves
// the branch as it was and is reported as failed; only git failing to run
// is an error.
TarnelResult<std::optional<SetAside>> commit_for_branch(context::Context& context, const git::Git& worktree,
                                                        const Ship& ship, std::string branch, const std::string& start,
                                                        std::string_view old_main, std::string_view revert) {
  // Detached, so the merge below moves no branch.
  if (!TARNEL_TRY(worktree.run({"checkout", "--quiet", "--detach", start})).ok) return failed_on(std::move(branch));
  // This is main from before the take-back; merging the take-back itself here could strip the work
  // out again.
  git::Output merged = TARNEL_TRY(worktree.run(
      {"merge", "--quiet", "--no-edit", "-m", "Bring in the latest from " + context.main, std::string(old_main)}));
  if (!merged.ok) {
    (void)worktree.run({"merge", "--abort"});
    return failed_on(std::move(branch));
  }
  std::string head = TARNEL_TRY(worktree.sha("HEAD"));
  // The branch holds nothing that main lost.
  if (TARNEL_TRY(worktree.tree(head)) == TARNEL_TRY(worktree.tree(revert))) return std::nullopt;
  Author author = TARNEL_TRY(work_author(worktree, ship));
  // The tree is the merged one, work included, while the take-back is only recorded as a parent. A
  // later merge into main then sees the take-back as already known and the work as new changes on
  // top of it.
  git::Args args = {"commit-tree", head + "^{tree}", "-p", head, "-p", std::string(revert)};
  for (std::string& flag : TARNEL_TRY(signing_flags(worktree))) args.push_back(std::move(flag));
  args.insert(args.end(), {"-F", "-"});
  // Only the author is set; whoever runs this stays the committer.
  git::RunOptions options{set_aside_message(context, ship),
                          {{"GIT_AUTHOR_NAME", author.name}, {"GIT_AUTHOR_EMAIL", author.email}}};
  std::string commit = TARNEL_TRY(worktree.out_with(args, options));
  return SetAside{std::move(branch), std::move(commit), false};
}

}  // namespace

// With no work and nothing usable in author or title, this gives "someone/work".
std::string set_aside_branch(const Ship& ship) {
  if (!ship.work.empty()) return ship.work;
  std::string what = text::slug(ship.subject);
  return first_word_slug(ship.author).value_or("someone") + "/" + (what.empty() ? "work" : what);
}

TarnelResult<std::optional<SetAside>> set_aside_on_branch(context::Context& context, const git::Git& worktree,
                                                          const Ship& ship, std::string_view old_main,
                                                          std::string_view revert) {
  std::string branch = set_aside_branch(ship);
  if (branch == context.main) return std::nullopt;
  std::string remote_ref = "refs/remotes/" + context.remote + "/" + branch;
  // Starting from the remote's copy, as last fetched, keeps commits added to the branch after the
  // ship.
  std::string start = TARNEL_TRY(context.git.exists(remote_ref)) ? TARNEL_TRY(context.git.sha(remote_ref)) : ship.id;
  auto made = commit_for_branch(context, worktree, ship, branch, start, old_main, revert);
  if (!made) return failed_on(std::move(branch));
  return std::move(*made);
}

TarnelResult<Reverted> take_back_in_worktree(context::Context& context, const Ship& ship) {
  SetAsideStep keep_work = [&](const git::Git& worktree) -> TarnelResult<std::optional<SetAside>> {
    std::string revert = TARNEL_TRY(worktree.sha("HEAD"));
    std::string old_main = TARNEL_TRY(worktree.sha("HEAD^1"));
    return set_aside_on_branch(context, worktree, ship, old_main, revert);
  };
  return revert_ship(context, ship, ship.is_undo, keep_work);
}

}  // namespace tarnel::verbs
