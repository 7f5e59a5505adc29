#include "platform/try.h"
#include "tree/fetching_block_store.h"

namespace tarnel::tree {
namespace {

FsBlockStore unsynced_copy(const FsBlockStore& folder) {
  // The folder exists already, so opening it again cannot fail.
  return *FsBlockStore::without_sync(folder.folder());
}

}  // namespace

FetchingBlockStore::FetchingBlockStore(FsBlockStore folder, BlockFetch fetch)
    : folder_(std::move(folder)), fetched_(unsynced_copy(folder_)), fetch_(std::move(fetch)) {}

TreeResult<std::optional<SharedBytes>> FetchingBlockStore::get(const cas::Hash32& id) {
  auto held = folder_.get(id);
  if (!held || *held || !fetch_) return held;
  auto answer = fetch_(id);
  if (!answer) return std::optional<SharedBytes>();
  for (const FetchedBlock& block : *answer) {
    if (!names_a_node(block.id, block.bytes)) continue;
    TARNEL_TRY(fetched_.put(block.id, block.bytes));
  }
  return folder_.get(id);
}

}  // namespace tarnel::tree
