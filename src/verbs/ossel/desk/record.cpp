/*
 * Builds commit records and makes them the head of a work. A caller takes a half-filled record
 * from record_combine, adds the tree root, parents and clashes, and hands it to apply_differences,
 * which completes and stores it and then moves the work to it. The work's move is in memory only
 * until the caller saves the local state.
 */
#include "verbs/ossel/desk/record.h"

#include <algorithm>
#include <set>
#include <utility>

#include "platform/try.h"
#include "verbs/signing.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::desk {
namespace {

// The targets of the record against what its work started from, from the
// base's tree (main's when the record has no base).
TarnelResult<std::vector<std::string>> targets_since_base(Desk& desk, const Commit& commit) {
  const cas::Hash32 from = TARNEL_TRY(desk.ossel.tree_root_of(commit.base.value_or(desk.local.main)));
  return TARNEL_TRY(desk.ossel.touched(from, commit.tree_root, commit.clashes)).modified;
}

// When the base cannot be read: the tip's targets, with every path the
// record's tree changes from the tip's added once.
TarnelResult<std::vector<std::string>> targets_since_tip(Desk& desk, const Commit& commit) {
  const Commit tip = TARNEL_TRY(desk.head_commit());
  std::vector<std::string> targets = tip.modified_targets;
  std::set<std::string> named(targets.begin(), targets.end());
  for (auto& difference : TARNEL_TRY(desk.ossel.differences(tip.tree_root, commit.tree_root))) {
    // The set keeps a path from being listed twice, and the tip's order stays in front: targets a,
    // b and differences b, c give a, b, c. The insert copies the path, so it can still be moved
    // afterwards.
    if (named.insert(difference.path).second) targets.push_back(std::move(difference.path));
  }
  return targets;
}

}  // namespace

TarnelResult<Commit> record_combine(Desk& desk, std::string_view work, CommitKind kind, std::string message) {
  const SigningName signer = TARNEL_TRY(signing_name(desk.context));
  const Work* known = TARNEL_TRY(desk.work_named(work));
  Commit record;
  record.kind = kind;
  record.message = std::move(message);
  record.work = std::string(work);
  record.title = known->title;
  record.agent = known->agent;
  record.author = signer.name;
  record.email = signer.email;
  record.base = known->base;
  record.when = now_secs();
  return record;
}

TarnelResult<cas::Hash32> apply_differences(Desk& desk, std::string_view work, Commit commit) {
  auto targets = targets_since_base(desk, commit);
  // Any failure of the first way leads to the second, and if both fail the caller gets the second
  // error. The second reads the folder's tip, so this comes before the head moves.
  if (!targets) targets = targets_since_tip(desk, commit);
  if (!targets) return std::unexpected(std::move(targets.error()));
  commit.modified_targets = std::move(*targets);
  // The targets are part of what is stored, so they are filled in first. A failed store returns
  // before the work is touched.
  const cas::Hash32 id = TARNEL_TRY(Commit::store(desk.ossel, commit));
  Work* record = TARNEL_TRY(desk.work_named_mut(work));
  record->head = id;
  if (commit.base) record->base = *commit.base;
  record->shipped.reset();
  return id;
}

TarnelResult<std::vector<ConflictEntry>> clashes_of_head(Desk& desk) {
  const Commit tip = TARNEL_TRY(desk.head_commit());
  std::vector<ConflictEntry> entries;
  entries.reserve(tip.clashes.size());
  std::ranges::transform(tip.clashes, std::back_inserter(entries), entry_of);
  return entries;
}

ConflictEntry entry_of(const Clash& clash) {
  ConflictEntry entry;
  entry.path = clash.path;
  entry.lines = clash.parts;
  entry.begun = clash.begun;
  entry.kind = clash.kind;
  return entry;
}

}  // namespace tarnel::verbs::ossel::desk
