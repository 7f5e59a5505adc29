// The folder's keep record: what its work still needs from the per-user
// store, so that the store's clean-up never drops it.

#include <unordered_set>
#include <utility>

#include "ossel/local.h"
#include "ossel/ossel.h"
#include "platform/try.h"
#include "text/text.h"

namespace tarnel::ossel {
namespace {

bool is_shared_kind(CommitKind kind) {
  return kind == CommitKind::Begin || kind == CommitKind::Ship || kind == CommitKind::Undo;
}

// The commits the folder's work builds on: main, where it stands without a
// work, each work's base and shipped commit.
std::vector<cas::Hash32> starting_commits(const Local& local) {
  std::vector<cas::Hash32> ids = {local.main};
  if (!local.work) ids.push_back(local.at);
  for (const auto& [name, work] : local.works) {
    ids.push_back(work.base);
    if (work.shipped) ids.push_back(*work.shipped);
  }
  return ids;
}

// Walks one work's saves back from its head, through the cache only. The
// part already sent is the server's to keep, and the walk stops at shared
// commits, which every folder's record names anyway.
void walk_work(Ossel& handle, const Work& work, Needs& record) {
  struct Step {
    cas::Hash32 id;
    bool is_head = false;
  };
  std::vector<Step> stack = {{*work.head, true}};
  std::unordered_set<cas::Hash32> seen;
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    const bool is_sent = work.sent && step.id == *work.sent;
    if (is_sent && !step.is_head) continue;
    if (!seen.insert(step.id).second) continue;
    record.commits.push_back(step.id);
    std::optional<Commit> commit = handle.cached_commit(step.id);
    if (!commit) continue;
    if (is_shared_kind(commit->kind)) {
      record.under.push_back(commit->tree_root);
      continue;
    }
    record.held.push_back(commit->tree_root);
    for (const Clash& clash : commit->clashes) {
      if (clash.draft) record.held_files.push_back(*clash.draft);
    }
    if (step.is_head) record.stood.push_back(commit->tree_root);
    if (is_sent) continue;
    for (const cas::Hash32& parent : commit->parents) stack.push_back({parent, false});
  }
}

TarnelResult<void> write_record(const Ossel& handle, const Needs& record) {
  auto written = record.write(handle.store().root(), handle.folder());
  if (!written) return std::unexpected(TarnelError::from(written.error()));
  return {};
}

// The stored record widened by `made`, so that it names what both need.
Needs widened(const Ossel& handle, const Needs& made) {
  std::optional<Needs> stored = Needs::read(handle.store().root(), handle.folder());
  return stored ? Needs::with(*stored, made) : made;
}

}  // namespace

std::optional<Commit> Ossel::cached_commit(const cas::Hash32& id) {
  std::optional<platform::Bytes> bytes = Commit::read_cached(*this, id);
  if (!bytes) return std::nullopt;
  return Commit::decode(*bytes);
}

Needs Ossel::needs(const Local& local, const cas::Hash32& standing) {
  Needs record;
  record.folder = text::utf8_lossy(folder_.native());
  record.game = game_.to_string();
  record.written = workspace::keep::now_secs();
  record.held = {standing};
  record.stood = {standing};
  for (const cas::Hash32& id : starting_commits(local)) {
    record.commits.push_back(id);
    if (auto commit = cached_commit(id)) record.under.push_back(commit->tree_root);
  }
  for (const auto& [name, work] : local.works) {
    if (work.sent) record.commits.push_back(*work.sent);
    if (work.head) walk_work(*this, work, record);
  }
  return record;
}

TarnelResult<void> Ossel::write_needs(const Local& local, const cas::Hash32& standing) {
  return write_record(*this, needs(local, standing));
}

TarnelResult<void> Ossel::refresh_needs(const Local& local, const cas::Hash32& standing) {
  return write_record(*this, widened(*this, needs(local, standing)));
}

TarnelResult<void> Ossel::save_state(const Local& local, const cas::Hash32& standing) {
  const Needs made = needs(local, standing);
  // Widened before the state changes and narrowed only after it is saved:
  // at no moment does the stored record lack what the saved state needs.
  TARNEL_TRY(write_record(*this, widened(*this, made)));
  TARNEL_TRY(local.save(folder_));
  return write_record(*this, made);
}

}  // namespace tarnel::ossel
