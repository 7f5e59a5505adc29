#include "ossel/blocks.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "ossel/ossel.h"
#include "platform/try.h"

namespace tarnel::ossel {
namespace {

using BlockSink = std::function<TarnelResult<void>(const cas::Hash32&, platform::Bytes)>;

// Hands each block the server sends to `sink`, one request at a time.
TarnelResult<void> each_fetched_block(Ossel& handle, std::span<const cas::Hash32> ids,
                                      const BlockSink& sink) {
  std::shared_ptr<const Tolva> client = TARNEL_TRY(handle.need_server());
  for (std::size_t start = 0; start < ids.size(); start += kBlocksPerRequest) {
    const std::size_t end = std::min(ids.size(), start + kBlocksPerRequest);
    std::vector<cas::Hash32> batch(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                   ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto answer = TARNEL_TRY(handle.offline_or_error(client->fetch_blocks(batch)));
    if (!answer) return std::unexpected(tolva_client::offline_error());
    for (auto& [id, bytes] : *answer) TARNEL_TRY(sink(id, std::move(bytes)));
  }
  return {};
}

tree::BlockFetch fetch_through(Ossel& handle) {
  return [&handle](const cas::Hash32& id) -> std::optional<std::vector<tree::FetchedBlock>> {
    std::vector<tree::FetchedBlock> blocks;
    auto fetched = each_fetched_block(handle, std::span(&id, 1),
                                      [&](const cas::Hash32& got, platform::Bytes bytes) {
                                        blocks.push_back({got, std::move(bytes)});
                                        return TarnelResult<void>();
                                      });
    if (!fetched) return std::nullopt;
    return blocks;
  };
}

}  // namespace

Blocks::Blocks(Ossel& handle) : store_(handle.store().blocks(), fetch_through(handle)) {}

std::optional<tree::SharedBytes> held_node(tree::FsBlockStore& folder, const cas::Hash32& id,
                                           const tree::Layout& layout) {
  auto held = folder.get(id);
  if (!held || !*held || !cas::same_id(layout.node_id(***held), id)) return std::nullopt;
  return std::move(**held);
}

TarnelResult<void> fetch_blocks(Ossel& handle, std::span<const cas::Hash32> ids) {
  if (ids.empty()) return {};
  TARNEL_TRY(handle.need_server());
  tree::FsBlockStore folder =
      TARNEL_TRY(tree::FsBlockStore::without_sync(handle.store().blocks().folder()));
  return each_fetched_block(
      handle, ids, [&](const cas::Hash32& id, platform::Bytes bytes) -> TarnelResult<void> {
        TARNEL_TRY(folder.put(id, bytes));
        return {};
      });
}

}  // namespace tarnel::ossel
