/*
 * Serves blocks from a folder, checking their bytes against the id at each get. A failed look
 * leads to one fetch, whose matching blocks are written to the folder before a second look.
 */
#include "platform/try.h"
#include "tree/checked_node_store.h"

#include <unistd.h>

namespace tarnel::tree {

TreeResult<CheckedNodeStore> CheckedNodeStore::open(const std::filesystem::path& folder, BlockFetch fetch) {
  auto store = TARNEL_TRY(FsBlockStore::without_sync(folder));
  return CheckedNodeStore(std::move(store), std::move(fetch));
}

std::optional<SharedBytes> CheckedNodeStore::look(const cas::Hash32& id) {
  auto held = folder_.get(id);
  // A read error of another kind proves nothing about the bytes, so the file stays.
  if (!held || !*held) {
    // Too large to be a block at all: as damaged as a wrong one.
    if (!held && held.error().kind == TreeErrorKind::Corrupt) (void)::unlink(path_of(id).c_str());
    return std::nullopt;
  }
  if (names_a_node(id, ***held)) return **held;
  (void)::unlink(path_of(id).c_str());
  return std::nullopt;
}

TreeResult<std::optional<SharedBytes>> CheckedNodeStore::get(const cas::Hash32& id) {
  if (auto found = look(id)) return found;
  if (!fetch_) return std::optional<SharedBytes>();
  auto answer = fetch_(id);
  if (!answer) return std::optional<SharedBytes>();
  for (const FetchedBlock& block : *answer) {
    if (names_a_node(block.id, block.bytes)) (void)folder_.put(block.id, block.bytes);
  }
  // Reading back also covers a block that was not sent or could not be written: both give nothing.
  return look(id);
}

}  // namespace tarnel::tree
