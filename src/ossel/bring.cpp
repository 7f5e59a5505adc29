// Fetching, ahead of use and in large batches, the tree blocks and chunks
// this computer lacks.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ossel/blocks.h"
#include "ossel/chunk_batches.h"
#include "ossel/ossel.h"
#include "platform/file_status.h"
#include "platform/spread.h"
#include "platform/try.h"
#include "tree/file_map.h"

namespace tarnel::ossel {
namespace {

// Blocks read by one thread before another is worth starting, and read
// before any is looked into.
constexpr std::size_t kBlocksAThread = 64;
constexpr std::size_t kBlocksABatch = 4096;

TarnelError too_many_files() {
  return TarnelError("This game has more files than Tarnel will read.");
}

void sort_unique(std::vector<cas::Hash32>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Adds the children of an inner node to `next`.
TarnelResult<void> add_children(tree::SharedBytes bytes, const tree::Layout& layout,
                                std::vector<cas::Hash32>& next, std::size_t limit) {
  tree::Node node = TARNEL_TRY(tree::Node::decode(std::move(bytes), layout));
  if (node.is_leaf()) return {};
  for (std::size_t i = 0; i < node.size(); ++i) {
    next.push_back(*node.child_id(i));
    // Repeats are dropped once the list is half again past the limit, so
    // each sort is paid for by as many new ids.
    if (next.size() > limit + limit / 2) {
      sort_unique(next);
      if (next.size() > limit) return std::unexpected(too_many_files());
    }
  }
  return {};
}

// Hands each of `ids` in order to `take` with its block as the folder holds
// it, or nothing. Each block is a file of its own: read on a few threads, so
// that a store long out of memory waits on the disk for many blocks at once,
// a batch at a time so that a level of many files is never held whole.
template <typename Take>
TarnelResult<void> each_held(tree::FsBlockStore& folder, std::span<const cas::Hash32> ids,
                             const tree::Layout& layout, const Take& take) {
  std::vector<std::optional<tree::SharedBytes>> held;
  for (std::size_t from = 0; from < ids.size(); from += kBlocksABatch) {
    const std::span<const cas::Hash32> batch =
        ids.subspan(from, std::min(kBlocksABatch, ids.size() - from));
    held.assign(batch.size(), std::nullopt);
    platform::spread(
        batch.size(), [&](std::size_t i) { held[i] = held_node(folder, batch[i], layout); },
        kBlocksAThread);
    for (std::size_t i = 0; i < batch.size(); ++i) TARNEL_TRY(take(batch[i], held[i]));
  }
  return {};
}

std::vector<cas::Hash32> ids_of(std::span<const cas::ChunkRef> refs) {
  std::vector<cas::Hash32> ids;
  ids.reserve(refs.size());
  for (const cas::ChunkRef& ref : refs) ids.push_back(ref.id);
  return ids;
}

// The chunks of the file `spec` names, its map read through `blocks`.
TarnelResult<std::vector<cas::ChunkRef>> chunks_through(tree::BlockStore& blocks,
                                                        const cas::FileSpec& spec) {
  std::vector<cas::ChunkRef> refs;
  if (spec.size != 0 && spec.mapped) {
    tree::FileMap map(blocks);
    const std::uint64_t length = TARNEL_TRY(map.len(spec.id));
    for (tree::PlacedChunk& placed : TARNEL_TRY(map.chunks(spec.id, 0, length)))
      refs.push_back(placed.chunk);
  } else if (spec.size != 0) {
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>(spec.size, UINT32_MAX));
    refs.push_back({spec.id, length});
  }
  if (spec.recipe) refs.push_back({*spec.recipe, 0});
  return refs;
}

// The blocks of one file's map, read once each from the folder for every
// question the map's reader asks; a block not among them is missing here,
// never fetched.
class HeldMap final : public tree::BlockStore {
 public:
  void add(const cas::Hash32& id, tree::SharedBytes bytes) {
    blocks_.emplace(id, std::move(bytes));
  }
  std::size_t size() const { return blocks_.size(); }

  tree::TreeResult<std::optional<tree::SharedBytes>> get(const cas::Hash32& id) override {
    auto found = blocks_.find(id);
    if (found == blocks_.end()) return std::nullopt;
    return found->second;
  }
  tree::TreeResult<bool> has(const cas::Hash32& id) override { return blocks_.contains(id); }
  tree::TreeResult<void> put(const cas::Hash32&, tree::ByteView) override {
    return std::unexpected(
        tree::TreeError::from_io(std::make_error_code(std::errc::read_only_file_system)));
  }

 private:
  std::unordered_map<cas::Hash32, tree::SharedBytes> blocks_;
};

// Every block under the map's root as bring_under would find it: held
// whole and readable as a node. False as soon as one is not, when
// bring_under would fetch it or refuse the map.
bool read_whole_map(tree::FsBlockStore& folder, const cas::Hash32& root, HeldMap& map) {
  std::vector<cas::Hash32> to_read{root};
  while (!to_read.empty()) {
    const cas::Hash32 id = to_read.back();
    to_read.pop_back();
    if (map.has(id).value_or(false)) continue;
    std::optional<tree::SharedBytes> held = held_node(folder, id, tree::kFileMapLayout);
    if (!held) return false;
    auto node = tree::Node::decode(*held, tree::kFileMapLayout);
    if (!node) return false;
    for (std::size_t i = 0; !node->is_leaf() && i < node->size(); ++i)
      to_read.push_back(*node->child_id(i));
    map.add(id, std::move(*held));
  }
  return true;
}

// A file's chunks as the folder gives them, and whether its whole map was
// read (nothing to fetch for it) with how many blocks that took.
struct HeldChunks {
  std::optional<std::vector<cas::ChunkRef>> refs;
  bool whole = false;
  std::size_t blocks = 0;
};

HeldChunks held_chunks_of(tree::FsBlockStore& folder, const cas::FileSpec& spec) {
  HeldChunks out;
  HeldMap map;
  if (spec.mapped && spec.size != 0 && !read_whole_map(folder, spec.id, map)) return out;
  out.whole = true;
  out.blocks = map.size();
  if (auto refs = chunks_through(map, spec)) out.refs = std::move(*refs);
  return out;
}

// The references of every file, each chunk once where it first comes, from
// each file's chunks as `held` gives them; a file whose map the folder
// could not give whole is read again here, where its blocks can be
// fetched, as it would have been alone.
TarnelResult<std::vector<cas::ChunkRef>> first_of_each_chunk(Ossel& handle,
                                                             std::span<const cas::FileSpec> specs,
                                                             std::vector<HeldChunks>& held) {
  std::vector<cas::ChunkRef> refs;
  std::unordered_set<cas::Hash32> known;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (!held[i].refs) held[i].refs = TARNEL_TRY(handle.chunks_of(specs[i]));
    for (const cas::ChunkRef& ref : *held[i].refs) {
      if (known.insert(ref.id).second) refs.push_back(ref);
    }
  }
  return refs;
}

// The files in the order their maps are best read in: by the inode of each
// map's first block. A file system keeps a small file's bytes near its inode
// and gives files made one after another neighbouring inodes, so the blocks
// of a store long out of memory are read from neighbouring places on the
// disk, which it merges and reads ahead, where the order of their ids sends
// it all over the disk for each one. Files without a map, and maps whose
// first block is not here, come first: there is nothing of them to read.
std::vector<std::size_t> in_disk_order(tree::FsBlockStore& folder,
                                       std::span<const cas::FileSpec> specs) {
  std::vector<std::uint64_t> inodes(specs.size(), 0);
  platform::spread(
      specs.size(),
      [&](std::size_t i) {
        if (!specs[i].mapped || specs[i].size == 0) return;
        if (auto status = platform::status_no_follow(folder.path_of(specs[i].id)))
          inodes[i] = status->inode;
      },
      kBlocksAThread);
  std::vector<std::size_t> order(specs.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, {}, [&](std::size_t i) { return inodes[i]; });
  return order;
}

// Each file's chunks as the folder holds them, on a few threads, a file
// each, as each map block is a file of its own on the disk; each thread
// reads a run of neighbouring maps in the order of the disk.
std::vector<HeldChunks> held_chunks(tree::FsBlockStore& folder,
                                    std::span<const cas::FileSpec> specs) {
  const std::vector<std::size_t> order = in_disk_order(folder, specs);
  std::vector<HeldChunks> held(specs.size());
  platform::spread(
      order.size(),
      [&](std::size_t k) { held[order[k]] = held_chunks_of(folder, specs[order[k]]); },
      kBlocksAThread);
  return held;
}

// The chunks of each file with a map and without a recipe (which
// chunks_through would add to them), handed over from `held`.
MapChunks mapped_files_chunks(std::span<const cas::FileSpec> specs, std::vector<HeldChunks>& held) {
  MapChunks out;
  for (std::size_t i = 0; i < specs.size(); ++i) {
    const cas::FileSpec& spec = specs[i];
    if (spec.mapped && spec.size != 0 && !spec.recipe && held[i].refs)
      out.try_emplace(spec.id, std::move(*held[i].refs));
  }
  return out;
}

// Whether bring_under would find nothing to fetch under the maps and
// refuse none: each is held whole, and together they have no more blocks
// than it reads.
bool nothing_to_bring(std::span<const HeldChunks> held) {
  std::size_t blocks = 0;
  for (const HeldChunks& file : held) {
    if (!file.whole) return false;
    blocks += file.blocks;
  }
  return blocks <= kMaxTreeBlocks;
}

}  // namespace

TarnelResult<void> Ossel::bring_under(std::span<const cas::Hash32> roots,
                                      const tree::Layout& layout, std::size_t limit) {
  std::unordered_set<cas::Hash32> seen;
  std::vector<cas::Hash32> current(roots.begin(), roots.end());
  tree::FsBlockStore& folder = store_->blocks();
  while (!current.empty()) {
    std::vector<cas::Hash32> level;
    for (const cas::Hash32& id : current) {
      if (seen.insert(id).second) level.push_back(id);
    }
    if (seen.size() > limit) return std::unexpected(too_many_files());

    std::vector<cas::Hash32> next;
    std::vector<cas::Hash32> wanted;
    TARNEL_TRY(each_held(folder, level, layout, [&](const cas::Hash32& id, auto& node) {
      if (!node) {
        wanted.push_back(id);
        return TarnelResult<void>();
      }
      return add_children(std::move(*node), layout, next, limit);
    }));
    TARNEL_TRY(fetch_blocks(*this, wanted));
    // The server was asked and answered: what is still not held, it did not send.
    TARNEL_TRY(each_held(folder, wanted, layout, [&](const cas::Hash32& id, auto& node) {
      if (!node)
        return TarnelResult<void>(std::unexpected(TarnelError::from(tree::TreeError::not_sent(id))));
      return add_children(std::move(*node), layout, next, limit);
    }));
    sort_unique(next);
    current = std::move(next);
  }
  return {};
}

TarnelResult<void> Ossel::bring_under_one(const cas::Hash32& root) {
  return bring_under(std::span(&root, 1), tree::kTreeLayout);
}

TarnelResult<std::vector<cas::ChunkRef>> Ossel::chunks_of(const cas::FileSpec& spec) {
  Blocks blocks(*this);
  return chunks_through(blocks, spec);
}

TarnelResult<std::vector<cas::ChunkRef>> Ossel::lacking(std::span<const cas::ChunkRef> wanted) {
  const std::vector<cas::Hash32> missing = TARNEL_TRY(store_->missing(ids_of(wanted)));
  const std::unordered_set<cas::Hash32> absent(missing.begin(), missing.end());
  std::vector<cas::ChunkRef> out;
  for (const cas::ChunkRef& ref : wanted) {
    if (absent.contains(ref.id)) out.push_back(ref);
  }
  return out;
}

TarnelResult<void> Ossel::bring_maps(std::span<const cas::FileSpec> specs,
                                     const FetchProgress& progress) {
  TARNEL_TRY(bring_maps_read(specs, progress));
  return {};
}

TarnelResult<MapChunks> Ossel::bring_maps_read(std::span<const cas::FileSpec> specs,
                                               const FetchProgress& progress) {
  // A later lay finds every map here: each is then read once, and only
  // the maps of a version not all here are walked for what to fetch.
  std::vector<HeldChunks> held = held_chunks(store_->blocks(), specs);
  if (!nothing_to_bring(held)) {
    std::vector<cas::Hash32> roots;
    for (const cas::FileSpec& spec : specs) {
      if (spec.mapped && spec.size != 0) roots.push_back(spec.id);
    }
    TARNEL_TRY(bring_under(roots, tree::kFileMapLayout));
    for (std::size_t i = 0; i < specs.size(); ++i) {
      if (!held[i].whole) held[i] = held_chunks_of(store_->blocks(), specs[i]);
    }
  }
  const std::vector<cas::ChunkRef> wanted = TARNEL_TRY(first_of_each_chunk(*this, specs, held));
  MapChunks read = mapped_files_chunks(specs, held);
  const std::vector<cas::ChunkRef> missing = TARNEL_TRY(lacking(wanted));
  if (missing.empty()) return read;

  std::shared_ptr<const Tolva> client = TARNEL_TRY(need_server());
  std::shared_ptr<Store> unsynced = TARNEL_TRY(quick());
  const std::vector<cas::Hash32> ids = ids_of(missing);
  TARNEL_TRY(fetch_chunk_batches(*this, *client, *unsynced, ids, progress));

  TARNEL_TRY(store_->refresh());
  const std::vector<cas::Hash32> still = TARNEL_TRY(store_->missing(ids));
  if (!still.empty())
    return std::unexpected(
        TarnelError::from(workspace::WorkspaceError::chunk_nowhere(still.front())));
  return read;
}

}  // namespace tarnel::ossel
