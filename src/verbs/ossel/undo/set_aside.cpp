/*
 * Builds a commit holding a taken-back ship's work and puts it on the server under the work's own
 * ref. The tree comes from main before the undo, combined with the listed work if the server has
 * one by that name; the commit is sent, and then the ref is swapped to it. keep reports problems
 * as errors, and set_aside folds them into a record marked failed, so the caller can carry on with
 * main already changed.
 */
#include "verbs/ossel/undo/set_aside.h"

#include <algorithm>
#include <variant>
#include <vector>

#include "ossel/combine/side.h"
#include "ossel/send.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/names.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::undo {
namespace {

using desk::Desk;
using tarnel::ossel::Commit;
using tarnel::ossel::CommitKind;

TarnelError not_set_aside() {
  return TarnelError("The work could not be set aside.");
}

// Where the work stands on the server now, when it is listed there.
struct Listed {
  cas::Hash32 head;
  Commit commit;
};

// The tree to keep: the ship's files on main before the undo, combined
// with whatever the work gained on the server since.
TarnelResult<cas::Hash32> tree_to_keep(Desk& desk, const std::optional<Listed>& listed,
                                       const cas::Hash32& old_main) {
  const cas::Hash32 old_main_tree = TARNEL_TRY(desk.ossel.tree_root_of(old_main));
  if (!listed) return old_main_tree;
  const cas::Hash32 base_tree =
      TARNEL_TRY(desk.ossel.tree_root_of(listed->commit.base.value_or(old_main)));
  const tarnel::ossel::combine::Combined combined = TARNEL_TRY(desk.ossel.bring_both_changed(
      {base_tree, {}}, {listed->commit.tree_root, listed->commit.clashes}, {old_main_tree, {}},
      false));
  // A tree with clashes or a path collision is refused rather than stored, so what is kept has no
  // unresolved files.
  if (!combined.clashes.empty() || combined.collision) return std::unexpected(not_set_aside());
  return combined.root;
}

Commit kept_commit(const Ship& ship, const Commit& ship_commit, const std::string& name,
                   const cas::Hash32& undo, const std::optional<Listed>& listed) {
  Commit commit;
  commit.kind = CommitKind::Restore;
  // The undo comes first because it is what the kept files sit on. The listed head and the ship's
  // second parent follow to keep the work's history reachable. When those two are the same commit
  // it is added once, giving two parents instead of three.
  commit.parents = {undo};
  if (listed) commit.parents.push_back(listed->head);
  if (ship_commit.parents.size() > 1 &&
      std::ranges::find(commit.parents, ship_commit.parents[1]) == commit.parents.end()) {
    commit.parents.push_back(ship_commit.parents[1]);
  }
  commit.title = ship_commit.title;
  commit.author = ship_commit.author;
  commit.email = ship_commit.email;
  commit.agent = ship_commit.agent;
  commit.message = "Bring back: " + ship.subject +
                   "\n\nThis was taken off main. It is kept here, not shipped, so it can be fixed "
                   "and shipped again.";
  commit.work = name;
  // lay_kept_work copies this into the local work's base, so the work then counts as begun from
  // main after the undo.
  commit.base = undo;
  commit.when = now_secs();
  return commit;
}

tolva_client::SwapRequest work_swap(const std::string& name, const Commit& commit,
                                    const cas::Hash32& id, const std::optional<Listed>& listed) {
  tolva_client::SwapRequest request;
  request.ref_name = "refs/works/" + name;
  // The head that went into the combined tree is the one the ref is expected to hold. For a work
  // that was not listed, the expected value is left unset.
  if (listed) request.expected_old = listed->head;
  request.new_commit = id;
  request.owner = commit.author;
  request.modified_targets = commit.modified_targets;
  request.packs = commit.packs;
  request.agent = commit.agent;
  request.work = name;
  return request;
}

// The set-aside commit's id, or nothing when main already holds it all.
TarnelResult<std::optional<cas::Hash32>> keep(Desk& desk, const Ship& ship,
                                              const Commit& ship_commit, const std::string& name,
                                              const cas::Hash32& undo,
                                              const cas::Hash32& old_main) {
  std::optional<Listed> listed;
  if (auto found = desk.seen.works.find(name); found != desk.seen.works.end()) {
    listed = Listed{found->second, TARNEL_TRY(desk.ossel.commit(found->second))};
  }
  const cas::Hash32 keep_tree = TARNEL_TRY(tree_to_keep(desk, listed, old_main));
  const cas::Hash32 undo_tree = TARNEL_TRY(desk.ossel.tree_root_of(undo));
  // Equal roots mean the undo removed nothing that is worth keeping, so no commit is sent and no
  // ref is touched.
  if (keep_tree == undo_tree) return std::nullopt;
  Commit commit = kept_commit(ship, ship_commit, name, undo, listed);
  commit.tree_root = keep_tree;
  // Measured from the undo's tree to the kept one, because the undo is the first parent and the
  // base.
  commit.modified_targets = TARNEL_TRY(desk.ossel.touched(undo_tree, keep_tree, {})).modified;
  const auto client = TARNEL_TRY(desk.ossel.need_server());
  // Sent before the swap, since the ref is to point at this commit.
  auto sent = tarnel::ossel::send::send_commit(desk.ossel, *client, commit);
  if (!sent) return std::unexpected(sent.error().error());
  const auto answer =
      TARNEL_TRY(desk.ossel.offline_or_error(client->swap(work_swap(name, commit, *sent, listed))));
  // An empty answer, from a server out of reach, and any outcome other than a swap end the same
  // way: the work is not set aside.
  if (!answer || !std::holds_alternative<tolva_client::SwapOutcome::Swapped>(answer->value)) {
    return std::unexpected(not_set_aside());
  }
  // The work is on the server whether or not its state reads again.
  (void)desk.server_state();
  return *sent;
}

}  // namespace

std::string kept_name(const Ship& ship, const Commit& ship_commit) {
  // The work's name comes from whoever shipped; it becomes a ref and a
  // command in a hint only when it is fit to be a work's branch.
  if (ship_commit.work && !ship_commit.work->empty() && checked_branch(*ship_commit.work))
    return *ship_commit.work;
  std::string title = text::slug(ship.subject);
  // With no usable word in the author's name and an empty slug for the title, this gives
  // "someone/work".
  return first_word_slug(ship.author).value_or("someone") + "/" + (title.empty() ? "work" : title);
}

std::optional<KeptAside> set_aside(Desk& desk, const Ship& ship, const Commit& ship_commit,
                                   const cas::Hash32& undo, const cas::Hash32& old_main) {
  KeptAside kept{kept_name(ship, ship_commit), std::nullopt, false};
  auto commit = keep(desk, ship, ship_commit, kept.name, undo, old_main);
  if (!commit) {
    kept.failed = true;
    return kept;
  }
  // The outer result says whether keeping worked; the inner one is empty when there was nothing to
  // keep. The first case above returns a failed record, this one returns no record.
  if (!*commit) return std::nullopt;
  kept.commit = (*commit)->to_hex();
  return kept;
}

}  // namespace tarnel::verbs::ossel::undo
