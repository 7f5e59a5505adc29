// Sending the saves of a work that the server does not have yet, each after
// its parents, each with the content it needs.

#include <algorithm>
#include <unordered_set>

#include "ossel/ossel.h"
#include "ossel/send.h"
#include "platform/try.h"

namespace tarnel::ossel {
namespace {

struct Save {
  cas::Hash32 id;
  Commit commit;
  platform::Bytes bytes;  // the record as cached, sent unchanged
};

// Begins, ships and undos are no saves of the work: the walk stops there,
// as it does at records this computer lacks or cannot read.
bool is_save_of_work(const Commit& commit) {
  return commit.kind != CommitKind::Begin && commit.kind != CommitKind::Ship &&
         commit.kind != CommitKind::Undo;
}

// The saves from `head` back to `stop`, oldest first.
std::vector<Save> saves_to_send(Ossel& handle, const cas::Hash32& head,
                                const std::optional<cas::Hash32>& stop) {
  std::vector<Save> saves;
  std::unordered_set<cas::Hash32> visited;
  std::vector<cas::Hash32> stack{head};
  while (!stack.empty()) {
    const cas::Hash32 id = stack.back();
    stack.pop_back();
    if (id == stop || !visited.insert(id).second) continue;
    std::optional<platform::Bytes> bytes = Commit::read_cached(handle, id);
    std::optional<Commit> commit = bytes ? Commit::decode(*bytes) : std::nullopt;
    if (!commit || !is_save_of_work(*commit)) continue;
    // Reversed, so that the first parent is walked next.
    stack.insert(stack.end(), commit->parents.rbegin(), commit->parents.rend());
    saves.push_back({id, std::move(*commit), std::move(*bytes)});
  }
  std::ranges::reverse(saves);
  return saves;
}

std::vector<cas::FileSpec> drafts_of(const Commit& commit) {
  std::vector<cas::FileSpec> drafts;
  for (const Clash& clash : commit.clashes) {
    if (clash.draft) drafts.push_back(*clash.draft);
  }
  return drafts;
}

}  // namespace

namespace send {

SendResult<std::vector<cas::Hash32>> send_work(Ossel& handle, const Tolva& client,
                                               const cas::Hash32& head,
                                               const std::optional<cas::Hash32>& stop,
                                               const SendProgress& progress,
                                               const SendStop& stop_sending) {
  const std::vector<Save> saves = saves_to_send(handle, head, stop);
  std::vector<Waiting> waiting;
  waiting.reserve(saves.size());
  for (const Save& save : saves) waiting.push_back({save.id, save.commit.parents});
  // The order is settled before anything is sent, so that a work whose
  // saves cannot be ordered sends nothing.
  const std::vector<std::size_t> order = TARNEL_TRY(parents_first(waiting));

  std::vector<cas::Hash32> packs;
  for (std::size_t at : order) {
    const Save& save = saves[at];
    const std::vector<cas::FileSpec> drafts = drafts_of(save.commit);
    const std::vector<cas::Hash32> sent = TARNEL_TRY(
        send_trees(handle, client, std::span(&save.commit.tree_root, 1), drafts, progress, stop_sending));
    packs.insert(packs.end(), sent.begin(), sent.end());
    TARNEL_TRY(client.put_commit(save.id, save.bytes));
  }
  return packs;
}

}  // namespace send
}  // namespace tarnel::ossel
