/*
 * Connects the local blocks folder with the server in two ways. A tree reader going through Blocks
 * gets a missing block by a request for that one id, and the answer is returned to the store it
 * reads from. fetch_blocks instead takes a whole list, splits it into batches that run side by
 * side, and writes what arrives straight to the folder through a store that does not sync. Both
 * need the handle's server client first, and both turn an unreachable server into the offline
 * error.
 */
#include "ossel/blocks.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

#include "ossel/ossel.h"
#include "platform/spread.h"
#include "platform/try.h"

namespace tarnel::ossel {
namespace {

using BlockSink = std::function<TarnelResult<void>(const cas::Hash32&, platform::Bytes)>;

// Hands each block the server sends to `sink`, one request at a time.
TarnelResult<void> each_fetched_block(Ossel& handle, std::span<const cas::Hash32> ids,
                                      const BlockSink& sink) {
  // The client is asked for before the loop, so a handle that cannot give one fails here even when
  // `ids` is empty.
  std::shared_ptr<const Tolva> client = TARNEL_TRY(handle.need_server());
  for (std::size_t start = 0; start < ids.size(); start += kBlocksPerRequest) {
    const std::size_t end = std::min(ids.size(), start + kBlocksPerRequest);
    std::vector<cas::Hash32> batch(ids.begin() + static_cast<std::ptrdiff_t>(start),
                                   ids.begin() + static_cast<std::ptrdiff_t>(end));
    auto answer = TARNEL_TRY(handle.offline_or_error(client->fetch_blocks(batch)));
    // An empty answer is the offline case; other errors have already returned through TARNEL_TRY.
    // Batches handed to `sink` before this point stay handed over.
    if (!answer) return std::unexpected(tolva_client::offline_error());
    for (auto& [id, bytes] : *answer) TARNEL_TRY(sink(id, std::move(bytes)));
  }
  return {};
}

// The returned function keeps a reference to the handle, not a copy. Any failure, offline or
// otherwise, becomes nullopt, so the reason does not reach the tree reader.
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
  // Three layers are checked in turn: the read succeeded, a block is there, and its bytes hash
  // under this layout to the id asked for. A damaged file therefore counts as missing.
  if (!held || !*held || !cas::same_id(layout.node_id(***held), id)) return std::nullopt;
  return std::move(**held);
}

// The batches are asked at once, each writing its blocks as they arrive:
// a version of many files has a file map for each, and each block is a file
// of its own, so writing them one after another costs more than the
// fetching. The handle is only told of the outcomes, in batch order, here.
TarnelResult<void> fetch_blocks(Ossel& handle, std::span<const cas::Hash32> ids) {
  if (ids.empty()) return {};
  std::shared_ptr<const Tolva> client = TARNEL_TRY(handle.need_server());
  // Opened once before the threads start, so a folder that cannot be opened fails before anything
  // is requested.
  const tree::FsBlockStore folder =
      TARNEL_TRY(tree::FsBlockStore::without_sync(handle.store().blocks().folder()));
  struct Fetched {
    tolva_client::TolvaResult<void> fetched;
    std::optional<tree::TreeError> unkept;
  };
  // Rounds up: 10000 ids give (10000 + 4095) / 4096 = 3 batches, the last with 10000 - 8192 = 1808
  // ids.
  const std::size_t batches = (ids.size() + kBlocksPerRequest - 1) / kBlocksPerRequest;
  std::vector<Fetched> outcomes(batches);
  platform::spread(
      batches,
      [&](std::size_t b) {
        const auto batch = ids.subspan(
            b * kBlocksPerRequest, std::min(kBlocksPerRequest, ids.size() - b * kBlocksPerRequest));
        tree::FsBlockStore mine = folder;
        // Each batch writes only to its own slot, so the outcomes need no lock.
        Fetched& outcome = outcomes[b];
        outcome.fetched = client->each_block(std::vector(batch.begin(), batch.end()),
                                             [&](const cas::Hash32& id, platform::Bytes bytes) {
                                               // The callback cannot stop the request, so after one
                                               // failed write the remaining blocks of this batch
                                               // are passed over and the first error is kept.
                                               if (outcome.unkept) return;
                                               if (auto put = mine.put(id, bytes); !put)
                                                 outcome.unkept = std::move(put.error());
                                             });
      },
      1);
  for (Fetched& outcome : outcomes) {
    // Within a batch a failed request is reported ahead of a failed write. Success does not mean
    // that every id was sent: bring_under reads the wanted blocks again to find out.
    if (!TARNEL_TRY(handle.offline_or_error(std::move(outcome.fetched)))) {
      return std::unexpected(tolva_client::offline_error());
    }
    if (outcome.unkept) return std::unexpected(TarnelError::from(std::move(*outcome.unkept)));
  }
  return {};
}

}  // namespace tarnel::ossel
