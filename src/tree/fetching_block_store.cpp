#include "tree/fetching_block_store.h"
#include "platform/try.h"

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
  auto held = TARNEL_TRY(folder_.get(id));
  if (held && names_a_node(id, **held)) return held;
  if (!fetch_) return std::optional<SharedBytes>();
  auto answer = fetch_(id);
  if (!answer) return std::optional<SharedBytes>();
  for (const FetchedBlock& block : *answer) {
    if (!names_a_node(block.id, block.bytes)) continue;
    TARNEL_TRY(fetched_.put(block.id, block.bytes));
  }
  auto fetched = TARNEL_TRY(folder_.get(id));
  if (fetched && names_a_node(id, **fetched)) return fetched;
  // The server answered, and what it sent is not the block: told apart
  // from a server out of reach, which is a matter of the connection.
  return std::unexpected(TreeError::not_sent(id));
}

}  // namespace tarnel::tree
