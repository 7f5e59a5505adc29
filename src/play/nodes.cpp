/*
 * Keeps each tree node as a file named by the hex of its id, and gives its bytes back only once
 * they match that id. A walk goes down from the roots one level at a time: what is on disk is
 * read, what is missing is fetched in one batch, and the children that may hold the prefix become
 * the next level. Single lookups by the tree reader use the same read and fetch steps, and its
 * writes are refused. Pruning takes a set of ids such as the walk returns and deletes the other
 * files.
 */
#include "play/nodes.h"

#include <unistd.h>

#include "platform/file_io.h"
#include "play/disk.h"
#include "play/not_a_build.h"
#include "tolva_client/fetch.h"
#include "tree/error.h"
#include "workspace/atomic_write.h"

namespace tarnel::play {

namespace fs = std::filesystem;

namespace {

// Given to the line as the size of every wanted node, since an id alone does not tell how long its
// node is.
constexpr std::uint32_t kNodeSize = 8192;

// Whether a child whose last key is `key` (after one whose last key is
// `before`) may hold keys beginning with `prefix`.
bool may_hold(tree::ByteView key, const tree::ByteView* before, tree::ByteView prefix) {
  // The child's last key sorts before the prefix, so all its keys do: with prefix "b/", a child
  // ending at "a/z" is passed over.
  if (tree::compare_bytes(key, prefix) < 0) return false;
  // Once the previous child ended past the prefix, nothing later can begin with it. With prefix
  // "b/", a previous end of "c" rules this child out, but "b/x" does not, as "b/y" may follow.
  if (before) {
    bool begins = before->size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), before->begin());
    if (tree::compare_bytes(*before, prefix) > 0 && !begins) return false;
  }
  return true;
}

}  // namespace

// An id starting abcd is kept as folder "ab", file "cd...". prune_nodes joins the two names to get
// the id back, so both must change together.
fs::path Nodes::file_of(const cas::Hash32& id) const {
  std::string hex = id.to_hex();
  return folder_ / hex.substr(0, 2) / hex.substr(2);
}

// The size is looked at before loading, so an overlong file is never read into memory, and
// compared again afterwards in case the file changed in between. Every failure looks the same to
// the caller: no node.
std::optional<tree::Bytes> Nodes::read(const cas::Hash32& id) const {
  const fs::path file = file_of(id);
  std::error_code error;
  auto size = fs::file_size(file, error);
  if (error || size > tree::kMaxNodeLen) return std::nullopt;
  auto text = platform::read_file(file);
  if (!text || text->size() != size) return std::nullopt;
  tree::Bytes bytes(text->begin(), text->end());
  if (!tolva_client::is_node(id, bytes)) {
    ::unlink(file.c_str());
    return std::nullopt;
  }
  return bytes;
}

// Success does not mean that every node came: without a line nothing is even asked for. Callers
// read the ids again to find out.
TarnelResult<void> Nodes::bring(const std::vector<cas::Hash32>& ids) {
  if (!line_ || ids.empty()) return {};
  std::vector<Wanted> wanted;
  for (const auto& id : ids) wanted.push_back({id, kNodeSize});
  return line_->bring(
      wanted,
      [&](const tolva_client::Object& object) -> TarnelResult<bool> {
        auto bytes = tolva_client::unpack_block(object.entry, object.stored);
        // A block that does not unpack is answered with false, while a failure to write to disk is
        // an error.
        if (!bytes) return false;
        const fs::path file = file_of(object.entry.id);
        std::error_code error;
        fs::create_directories(file.parent_path(), error);
        if (error) return std::unexpected(disk::disk_error(error));
        auto written = workspace::write_file_atomically(file, *bytes, false);
        if (!written) return std::unexpected(disk::disk_error(written.error()));
        return true;
      },
      [] {});
}

TarnelResult<std::unordered_set<cas::Hash32>> Nodes::reach(const std::vector<cas::Hash32>& roots,
                                                           const tree::Layout& layout, tree::ByteView prefix) {
  std::unordered_set<cas::Hash32> seen;
  // Each id goes with the level its parent says it must have; roots have no parent, so theirs is
  // left open.
  std::vector<std::pair<cas::Hash32, std::optional<std::uint8_t>>> level;
  for (const auto& root : roots) level.emplace_back(root, std::nullopt);
  while (!level.empty()) {
    std::vector<std::pair<cas::Hash32, std::optional<std::uint8_t>>> fresh;
    for (auto& item : level) {
      // Nodes shared by several roots or branches are visited once.
      if (seen.insert(item.first).second) fresh.push_back(item);
    }
    if (seen.size() > kMostReached) return std::unexpected(not_a_build("it has more parts than Tarnel will read"));
    std::vector<std::optional<tree::Bytes>> read_now;
    std::vector<cas::Hash32> missing;
    for (const auto& item : fresh) {
      read_now.push_back(read(item.first));
      if (!read_now.back()) missing.push_back(item.first);
    }
    if (auto brought = bring(missing); !brought) return std::unexpected(std::move(brought.error()));
    std::vector<std::pair<cas::Hash32, std::optional<std::uint8_t>>> next;
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      // Only nodes that were missing before the fetch are read a second time.
      if (!read_now[i]) read_now[i] = read(fresh[i].first);
      if (!read_now[i]) {
        // With a line, a node still missing ends the walk. Without one it is skipped along with
        // all below it, though its id stays in the result.
        if (line_) return std::unexpected(not_a_build("part of it did not come"));
        continue;
      }
      auto shared = std::make_shared<const tree::Bytes>(std::move(*read_now[i]));
      if (layout.node_id(*shared) != fresh[i].first) return std::unexpected(not_a_build("a part of it is not where it says"));
      auto node = tree::Node::decode(shared, layout);
      if (!node) return std::unexpected(not_a_build(node.error().to_string()));
      // A child must be exactly one level below its parent, so the levels fall with every step
      // down.
      if (fresh[i].second && node->level() != *fresh[i].second) {
        return std::unexpected(not_a_build("a part of it is not where it says"));
      }
      if (node->is_leaf()) continue;
      for (std::size_t e = 0; e < node->size(); ++e) {
        tree::ByteView before;
        if (e > 0) before = node->key(e - 1);
        if (!may_hold(node->key(e), e > 0 ? &before : nullptr, prefix)) continue;
        next.emplace_back(*node->child_id(e), static_cast<std::uint8_t>(node->level() - 1));
      }
    }
    level = std::move(next);
  }
  return seen;
}

// A node that is neither here nor to be fetched is an empty value, not an error, and so is one
// whose fetch failed.
tree::TreeResult<std::optional<tree::SharedBytes>> Nodes::get(const cas::Hash32& id) {
  auto bytes = read(id);
  if (!bytes && line_ && bring({id})) bytes = read(id);
  if (!bytes) return std::optional<tree::SharedBytes>{};
  return std::optional<tree::SharedBytes>(std::make_shared<const tree::Bytes>(std::move(*bytes)));
}

// Looks on disk only, so it can say no to a node that get would fetch.
tree::TreeResult<bool> Nodes::has(const cas::Hash32& id) { return read(id).has_value(); }

tree::TreeResult<void> Nodes::put(const cas::Hash32&, tree::ByteView) {
  return std::unexpected(tree::TreeError::from_io(std::make_error_code(std::errc::read_only_file_system)));
}

// Files whose names do not join into an id are removed too. What cannot be removed is passed over,
// and emptied folders stay.
void prune_nodes(const fs::path& folder, const std::unordered_set<cas::Hash32>& keep) {
  std::error_code error;
  for (const auto& outer : fs::directory_iterator(folder, error)) {
    std::error_code inner_error;
    if (!outer.is_directory(inner_error)) continue;
    for (const auto& file : fs::directory_iterator(outer.path(), inner_error)) {
      auto id = cas::Hash32::from_hex(outer.path().filename().string() + file.path().filename().string());
      if (id && keep.contains(*id)) continue;
      std::error_code ignored;
      fs::remove(file.path(), ignored);
    }
  }
}

}  // namespace tarnel::play
