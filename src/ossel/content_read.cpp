// Reading versions and the stored files they name, and writing changes into
// a version.

#include <algorithm>
#include <unordered_map>

#include "dewrap/containers.h"
#include "dewrap/error.h"
#include "dewrap/recipe.h"
#include "ossel/blocks.h"
#include "ossel/blocks_synced_together.h"
#include "ossel/content.h"
#include "ossel/merge_entry.h"
#include "ossel/ossel.h"
#include "platform/try.h"
#include "tree/prolly_tree.h"
#include "workspace/path_rules.h"

namespace tarnel::ossel::content {
namespace {

// Tree keys are plain bytes, so each is judged before it is shown as a path. Listing and comparing
// skip a key that gives nothing here instead of failing on it.
std::optional<std::string> game_path_of(tree::ByteView key) {
  std::string_view text(reinterpret_cast<const char*>(key.data()), key.size());
  auto safe = workspace::safe_path(text);
  if (!safe) return std::nullopt;
  return std::move(*safe);
}

// Keeps two cases apart: no value is a success holding nothing, while a value that does not decode
// is an error.
TarnelResult<std::optional<EntryValue>> decoded(const std::optional<tree::Bytes>& value) {
  if (!value) return std::optional<EntryValue>();
  return std::optional<EntryValue>(TARNEL_TRY(EntryValue::decode(*value)));
}

// Shared by the three checks of the limit: the size the spec states, the sum of the listed chunk
// lengths, and the bytes actually gathered.
TarnelError too_large_to_read_whole() {
  return TarnelError("That file is too large to read whole.");
}

// The chunk's bytes appended to `out`, which may not pass the whole-file
// limit.
TarnelResult<void> append_chunk(Store& store, const cas::Hash32& id, platform::Bytes& out) {
  std::optional<platform::Bytes> chunk = TARNEL_TRY(store.chunk(id));
  if (!chunk)
    return std::unexpected(TarnelError::from(workspace::WorkspaceError::chunk_nowhere(id)));
  // Checked before the insert, so the buffer never grows past the limit. With 268435000 bytes
  // held, a chunk of 456 just fits and one of 457 is refused.
  if (out.size() + chunk->size() > kMaxWholeFileLen)
    return std::unexpected(too_large_to_read_whole());
  out.insert(out.end(), chunk->begin(), chunk->end());
  return {};
}

// The chunks of the file's stored content, its map fetched as a whole; a
// map that adds up past the whole-file limit is refused before any chunk is
// fetched.
TarnelResult<std::vector<cas::ChunkRef>> content_chunks(Ossel& handle, cas::FileSpec content) {
  // The spec is taken by value so that this changes only a copy. The recipe's bytes must not end
  // up among the content's chunks; rebuilt reads them separately.
  content.recipe.reset();
  if (content.mapped)
    TARNEL_TRY(handle.bring_under(std::span(&content.id, 1), tree::kFileMapLayout));
  std::vector<cas::ChunkRef> refs = TARNEL_TRY(handle.chunks_of(content));
  std::uint64_t total = 0;
  for (const cas::ChunkRef& ref : refs) total += ref.length;
  // The size in the spec is that of the finished file, while a file stored unwrapped can have a
  // longer stream. A file of 200 MiB whose stream is 300 MiB passes the size check in read_whole
  // and is refused here.
  if (total > kMaxWholeFileLen) return std::unexpected(too_large_to_read_whole());
  return refs;
}

// Needs a spec with a recipe, which it dereferences without asking; read_whole calls it only then.
TarnelResult<platform::Bytes> rebuilt(Store& store, const cas::FileSpec& spec,
                                      const platform::Bytes& canonical) {
  platform::Bytes recipe_bytes;
  TARNEL_TRY(append_chunk(store, *spec.recipe, recipe_bytes));
  dewrap::DewrapRecipe recipe = TARNEL_TRY(dewrap::DewrapRecipe::from_bytes(recipe_bytes));
  platform::Bytes file = TARNEL_TRY(dewrap::rewrap(canonical, recipe));
  // Packing can succeed and still give another length than the version names. Such a file is
  // reported as broken instead of being handed on.
  if (file.size() != spec.size) {
    return std::unexpected(
        TarnelError("A file that is stored unpacked does not pack again to its own length.")
            .kind(ErrorKind::Broken));
  }
  return file;
}

}  // namespace

TarnelResult<std::optional<EntryValue>> entry_at(Ossel& handle, const cas::Hash32& root,
                                                 std::string_view path) {
  Blocks blocks(handle);
  auto value =
      TARNEL_TRY(tree::ProllyTree(blocks, tree::kTreeLayout).get(root, tree::view_of(path)));
  return decoded(value);
}

TarnelResult<std::vector<std::optional<EntryValue>>> entries_at(Ossel& handle,
                                                                std::span<const cas::Hash32> roots,
                                                                std::string_view path) {
  const tree::ByteView key = tree::view_of(path);
  // One slot for each root, filled by index, so the answer keeps the order of the roots, and a
  // root given twice is answered twice. A slot left alone means the path is absent from that tree.
  std::vector<std::optional<EntryValue>> found(roots.size());
  // Each pair is a root's index and the node its search has reached. All searches go down one
  // level in each round of the loop.
  std::vector<std::pair<std::size_t, cas::Hash32>> level;
  for (std::size_t i = 0; i < roots.size(); ++i) level.emplace_back(i, roots[i]);
  tree::FsBlockStore& folder = handle.store().blocks();
  while (!level.empty()) {
    std::unordered_map<cas::Hash32, tree::SharedBytes> nodes;
    std::vector<cas::Hash32> wanted;
    for (const auto& [i, id] : level) {
      // Versions often share nodes, so each block is looked up and asked for once. If three
      // searches reach two different nodes, two blocks are read for the three pairs.
      if (nodes.contains(id)) continue;
      if (auto held = held_node(folder, id, tree::kTreeLayout)) {
        nodes.emplace(id, std::move(*held));
      } else if (std::ranges::find(wanted, id) == wanted.end()) {
        wanted.push_back(id);
      }
    }
    // A fetch that could not reach the server shows as the missing block
    // below, as a single read reports it; one that was answered without
    // the block is the server's doing.
    bool answered = false;
    if (!wanted.empty() && !handle.offline()) {
      auto fetched = fetch_blocks(handle, wanted);
      // A failed fetch ends the call only while the handle still counts as online. When the
      // failure took it offline, the loop goes on, since the blocks already here may answer some
      // of the searches before the missing one is reported.
      if (!fetched && !handle.offline()) return std::unexpected(std::move(fetched.error()));
      answered = fetched.has_value();
    }
    std::vector<std::pair<std::size_t, cas::Hash32>> next;
    for (const auto& [i, id] : level) {
      auto node_bytes = nodes.find(id);
      if (node_bytes == nodes.end()) {
        // Blocks that were just fetched are not in the map yet; they are read back from the folder
        // store here, and the first search to need one adds it for the others.
        auto held = held_node(folder, id, tree::kTreeLayout);
        if (!held) {
          return std::unexpected(
              TarnelError::from(answered ? tree::TreeError::not_sent(id) : tree::TreeError::missing(id)));
        }
        node_bytes = nodes.emplace(id, std::move(*held)).first;
      }
      const tree::Node node = TARNEL_TRY(tree::Node::decode(node_bytes->second, tree::kTreeLayout));
      const std::size_t at = node.lower_bound(key);
      // lower_bound gives the first key not below the path. In an inner node with the keys "f",
      // "m" and "t", the path "h" goes to the child under "m", while "z" is past them all and so
      // is not in this tree.
      if (at == node.size()) continue;
      if (!node.is_leaf()) {
        std::optional<cas::Hash32> child = node.child_id(at);
        if (!child) return std::unexpected(TarnelError::from(tree::TreeError::missing(id)));
        next.emplace_back(i, *child);
      } else if (tree::same_bytes(node.key(at), key)) {
        // The key found may be only the next one after the path, so the entry is taken on an exact
        // match alone.
        found[i] = TARNEL_TRY(EntryValue::decode(node.value(at)));
      }
    }
    // Searches that have ended add nothing to the next level, so trees of different depth can
    // finish in different rounds.
    level = std::move(next);
  }
  return found;
}

TarnelResult<std::optional<cas::FileSpec>> file_at(Ossel& handle, const cas::Hash32& root,
                                                   std::string_view path) {
  std::optional<EntryValue> entry = TARNEL_TRY(entry_at(handle, root, path));
  // A caller that must tell an absent path from one in clash has to use entry_at, as both give
  // nothing here.
  if (!entry || !entry->is_file()) return std::optional<cas::FileSpec>();
  return std::optional<cas::FileSpec>(entry->as_file());
}

TarnelResult<std::vector<std::pair<std::string, EntryValue>>> files_under(Ossel& handle,
                                                                          const cas::Hash32& root) {
  Blocks blocks(handle);
  tree::ProllyTree tree(blocks, tree::kTreeLayout);
  tree::Range range = tree.range(root, tree::Bound::unbounded(), tree::Bound::unbounded());
  std::vector<std::pair<std::string, EntryValue>> files;
  while (auto next = range.next()) {
    tree::Entry entry = TARNEL_TRY(std::move(*next));
    auto path = game_path_of(entry.key);
    // Skipped before its value is decoded, so an unreadable value under such a key does not fail
    // the listing. For any other key, one bad entry fails the whole call.
    if (!path) continue;
    files.emplace_back(std::move(*path), TARNEL_TRY(EntryValue::decode(entry.value)));
  }
  return files;
}

TarnelResult<cas::Hash32> write_entries(
    Ossel& handle, const cas::Hash32& root,
    const std::map<std::string, std::optional<cas::FileSpec>>& files,
    std::span<const Clash> clashes) {
  std::vector<tree::Change> changes;
  changes.reserve(files.size() + clashes.size());
  for (const auto& [path, spec] : files) {
    std::optional<tree::Bytes> value;
    // Without a spec the change carries no value, which is how a removal is passed to the tree.
    if (spec) value = EntryValue::file(*spec).encode();
    changes.push_back({tree::to_bytes(tree::view_of(path)), std::move(value)});
  }
  for (const Clash& clash : clashes) {
    // Merging can come out as no entry at all; the path is then removed, like a file without a
    // spec.
    std::optional<EntryValue> merged = TARNEL_TRY(merge_entry_values(clash));
    std::optional<tree::Bytes> value;
    if (merged) value = merged->encode();
    changes.push_back({tree::to_bytes(tree::view_of(clash.path)), std::move(value)});
  }
  BlocksSyncedTogether blocks(handle);
  const cas::Hash32 written =
      TARNEL_TRY(tree::ProllyTree(blocks, tree::kTreeLayout).mutate(root, std::move(changes)));
  // The root is returned only after the sync has succeeded, so no caller can record a version
  // whose new blocks were not flushed.
  TARNEL_TRY(blocks.sync());
  return written;
}

TarnelResult<platform::Bytes> read_whole(Ossel& handle, const cas::FileSpec& spec) {
  if (spec.size == 0) return platform::Bytes();
  if (spec.size > kMaxWholeFileLen) return std::unexpected(too_large_to_read_whole());
  // Listing the chunks also checks their total, so this comes before bring_maps is asked for
  // anything. That call gets the spec with its recipe, which content_chunks drops from its own
  // copy.
  const std::vector<cas::ChunkRef> refs = TARNEL_TRY(content_chunks(handle, spec));
  TARNEL_TRY(handle.bring_maps(std::span(&spec, 1), FetchProgress()));
  platform::Bytes content;
  for (const cas::ChunkRef& ref : refs) TARNEL_TRY(append_chunk(handle.store(), ref.id, content));
  if (!spec.recipe) return content;
  return rebuilt(handle.store(), spec, content);
}

TarnelResult<bool> held_whole(Ossel& handle, const cas::FileSpec& spec) {
  // This has to come before chunks_of, which needs the map to list the chunks: a map that is not
  // here already answers the question. An empty file has no content to look for and skips the
  // test.
  if (spec.mapped && spec.size != 0 && !held_node(handle.store().blocks(), spec.id, tree::kFileMapLayout)) {
    return false;
  }
  const std::vector<cas::ChunkRef> chunks = TARNEL_TRY(handle.chunks_of(spec));
  return TARNEL_TRY(handle.lacking(chunks)).empty();
}

}  // namespace tarnel::ossel::content

namespace tarnel::ossel {

TarnelResult<std::vector<Difference>> Ossel::differences(const cas::Hash32& a,
                                                         const cas::Hash32& b) {
  std::vector<Difference> out;
  // Equal roots name the same tree, so the answer is empty without reading a block.
  if (cas::same_id(a, b)) return out;
  Blocks blocks(*this);
  for (tree::DiffEntry& entry :
       TARNEL_TRY(tree::ProllyTree(blocks, tree::kTreeLayout).diff(a, b))) {
    auto path = content::game_path_of(entry.key);
    if (!path) continue;
    // A missing "before" is a path that was added and a missing "after" one that was removed, so
    // neither is an error; only a value that does not decode is.
    auto before = TARNEL_TRY(content::decoded(entry.before));
    auto after = TARNEL_TRY(content::decoded(entry.after));
    out.push_back({std::move(*path), std::move(before), std::move(after)});
  }
  return out;
}

}  // namespace tarnel::ossel
