// Sending the content of version trees: the tree blocks, file-map blocks
// and chunks the server lacks, in packs, then a commit that names them.

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "cas/types.h"
#include "ossel/ossel.h"
#include "ossel/send.h"
#include "platform/spread.h"
#include "platform/try.h"
#include "tree/conflict.h"
#include "tree/prolly_node.h"

namespace tarnel::ossel {
namespace {

using send::Failed;
using send::SendResult;
using Block = std::pair<cas::Hash32, tree::SharedBytes>;
using LeafValue = std::function<SendResult<void>(tree::ByteView)>;

// Reading a block, proving and decoding it is a small job: a few dozen are
// worth a thread.
constexpr std::size_t kNodesAThread = 64;

// The block as this computer keeps it, proven to be the node its id names.
SendResult<tree::Node> local_node(Store& store, const cas::Hash32& id, const tree::Layout& layout) {
  std::optional<tree::SharedBytes> bytes = TARNEL_TRY(store.blocks().get(id));
  if (!bytes) return std::unexpected(Failed::from(tree::TreeError::missing(id)));
  if (!cas::same_id(layout.node_id(**bytes), id))
    return std::unexpected(Failed::from(tree::TreeError::mismatch(id)));
  return TARNEL_TRY(tree::Node::decode(std::move(*bytes), layout));
}

// Walks the trees under `roots` one level at a time, asking the server
// which blocks of each level it holds; a block it holds is taken to have its
// whole subtree there. Gives the blocks it lacks, in walking order, and
// hands each leaf value of those to `leaf_value`.
SendResult<std::vector<Block>> blocks_to_send(Store& store, const Tolva& client,
                                              std::span<const cas::Hash32> roots,
                                              const tree::Layout& layout,
                                              const LeafValue& leaf_value) {
  std::vector<Block> missing;
  std::unordered_set<cas::Hash32> visited;
  std::vector<cas::Hash32> frontier(roots.begin(), roots.end());
  while (!frontier.empty()) {
    std::erase_if(frontier, [&](const cas::Hash32& id) { return !visited.insert(id).second; });
    if (frontier.empty()) break;
    const tolva_client::StoredMap held = TARNEL_TRY(client.find_nodes_to_send(frontier));
    std::vector<cas::Hash32> lacking;
    for (const cas::Hash32& id : frontier)
      if (!held.contains(id)) lacking.push_back(id);
    // Read and proven side by side, taken in order: a level of a long
    // history's trees holds thousands of blocks.
    std::vector<std::optional<SendResult<tree::Node>>> read(lacking.size());
    platform::spread(
        lacking.size(), [&](std::size_t at) { read[at] = local_node(store, lacking[at], layout); },
        kNodesAThread);
    std::vector<cas::Hash32> next;
    for (std::size_t at = 0; at < lacking.size(); ++at) {
      const cas::Hash32& id = lacking[at];
      tree::Node node = TARNEL_TRY(std::move(*read[at]));
      for (std::size_t i = 0; i < node.size(); ++i) {
        if (node.is_leaf()) {
          TARNEL_TRY(leaf_value(node.value(i)));
        } else {
          next.push_back(*node.child_id(i));
        }
      }
      missing.emplace_back(id, node.bytes());
    }
    frontier = std::move(next);
  }
  return missing;
}

// The files of a version, each byte form once, leaving out empty files.
class FileList {
 public:
  void add(const cas::FileSpec& spec) {
    if (spec.size != 0 && known_.insert(spec.to_bytes()).second) files_.push_back(spec);
  }
  SendResult<void> add_entry(tree::ByteView value) {
    const tree::conflict::EntryValue entry = TARNEL_TRY(tree::conflict::EntryValue::decode(value));
    if (entry.is_file()) {
      add(entry.as_file());
      return {};
    }
    for (const tree::conflict::WeightedVersion& side : entry.as_clash().versions) {
      if (side.version) add(*side.version);
    }
    return {};
  }
  const std::vector<cas::FileSpec>& files() const { return files_; }

 private:
  struct BytesHash {
    std::size_t operator()(const platform::Bytes& bytes) const {
      return std::hash<std::string_view>()(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  };
  std::unordered_set<platform::Bytes, BytesHash> known_;
  std::vector<cas::FileSpec> files_;
};

void drop_repeats(std::vector<cas::Hash32>& ids) {
  std::unordered_set<cas::Hash32> seen;
  std::erase_if(ids, [&](const cas::Hash32& id) { return !seen.insert(id).second; });
}

// Leaves before inner nodes: a block's first byte is its level, and an
// empty block goes first of all.
void leaves_first(std::vector<Block>& blocks) {
  auto level = [](const Block& block) {
    return block.second->empty() ? -1 : static_cast<int>(block.second->front());
  };
  std::ranges::stable_sort(blocks, {}, level);
}

// Chunks read a window at a time, so that their packing can compress
// several at once without every chunk of a version in memory.
constexpr std::size_t kWindowBytes = std::size_t{32} << 20;
constexpr std::size_t kWindowChunks = 1024;

struct ChunkWindow {
  std::vector<std::pair<cas::Hash32, platform::Bytes>> chunks;
  std::size_t bytes = 0;

  bool full() const { return bytes >= kWindowBytes || chunks.size() >= kWindowChunks; }

  SendResult<void> pack(send::PackSender& sender) {
    std::vector<send::Piece> pieces;
    pieces.reserve(chunks.size());
    for (const auto& [id, content] : chunks) pieces.push_back({id, content});
    TARNEL_TRY(sender.pack_pieces(pieces));
    chunks.clear();
    bytes = 0;
    return {};
  }
};

// The chunks the server does not hold, packed in order. A chunk that cannot
// be read ends it after every chunk before it was packed.
SendResult<void> pack_chunks(Store& store, send::PackSender& sender,
                             std::span<const cas::Hash32> chunks,
                             const tolva_client::StoredMap& held) {
  ChunkWindow window;
  for (const cas::Hash32& id : chunks) {
    if (held.contains(id)) continue;
    auto bytes = store.chunk(id);
    if (!bytes || !*bytes) {
      TARNEL_TRY(window.pack(sender));
      if (!bytes) return std::unexpected(Failed::from(std::move(bytes.error())));
      return std::unexpected(Failed::from(workspace::WorkspaceError::chunk_nowhere(id)));
    }
    window.bytes += (*bytes)->size();
    window.chunks.emplace_back(id, std::move(**bytes));
    if (window.full()) TARNEL_TRY(window.pack(sender));
  }
  return window.pack(sender);
}

}  // namespace

namespace send {

SendResult<std::vector<cas::Hash32>> send_trees(Ossel& handle, const Tolva& client,
                                                std::span<const cas::Hash32> roots,
                                                std::span<const cas::FileSpec> extra,
                                                const SendProgress& progress,
                                                const SendStop& stop) {
  Store& store = handle.store();
  FileList list;
  std::vector<Block> tree_blocks =
      TARNEL_TRY(blocks_to_send(store, client, roots, tree::kTreeLayout,
                                [&](tree::ByteView value) { return list.add_entry(value); }));
  for (const cas::FileSpec& spec : extra) list.add(spec);

  std::vector<cas::Hash32> map_roots;
  std::vector<cas::Hash32> chunks;
  for (const cas::FileSpec& spec : list.files()) {
    (spec.mapped ? map_roots : chunks).push_back(spec.id);
    if (spec.recipe) chunks.push_back(*spec.recipe);
  }
  std::vector<Block> map_blocks =
      TARNEL_TRY(blocks_to_send(store, client, map_roots, tree::kFileMapLayout,
                                [&](tree::ByteView value) -> SendResult<void> {
                                  auto chunk = cas::ChunkRef::from_file_map_value(value);
                                  if (!chunk)
                                    return std::unexpected(Failed::from(tree::TreeError::corrupt(
                                        "a file map holds something that is not a chunk")));
                                  chunks.push_back(chunk->id);
                                  return {};
                                }));

  drop_repeats(chunks);
  tolva_client::Freshness::lower(client.freshness().asked_at, tolva_client::now_secs());
  const tolva_client::StoredMap held = TARNEL_TRY(client.find_at("/packs/check?for=send", chunks));

  PackSender sender(client, progress, list.files().size(), stop);
  TARNEL_TRY(pack_chunks(store, sender, chunks, held));
  leaves_first(map_blocks);
  leaves_first(tree_blocks);
  for (const std::vector<Block>* blocks : {&map_blocks, &tree_blocks}) {
    std::vector<send::Piece> pieces;
    pieces.reserve(blocks->size());
    for (const auto& [id, bytes] : *blocks) pieces.push_back({id, *bytes});
    TARNEL_TRY(sender.pack_pieces(pieces));
  }
  TARNEL_TRY(sender.finish());
  if (progress) progress(std::nullopt);
  return sender.packs();
}

SendResult<cas::Hash32> send_commit(Ossel& handle, const Tolva& client, Commit& commit,
                                    const SendProgress& progress, const SendStop& stop) {
  commit.packs =
      TARNEL_TRY(send_trees(handle, client, std::span(&commit.tree_root, 1), {}, progress, stop));
  const cas::Hash32 id = TARNEL_TRY(Commit::store(handle, commit));
  TARNEL_TRY(client.put_commit(id, commit.json()));
  return id;
}

}  // namespace send
}  // namespace tarnel::ossel
