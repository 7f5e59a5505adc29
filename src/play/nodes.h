#pragma once
// The release tree nodes kept in an install folder's "nodes" folder: read
// by the tree reader as its block store, filled from the game's server
// through the fetch line a whole tree level at a time, and pruned after an
// update to what the installed release still needs.

#include <filesystem>
#include <optional>
#include <unordered_set>
#include <vector>

#include "error/error.h"
#include "play/line.h"
#include "tree/block_store.h"
#include "tree/prolly_node.h"

namespace tarnel::play {

inline constexpr std::size_t kMostReached = 0x200000;

class Nodes : public tree::BlockStore {
 public:
  // Without a line the nodes are only read.
  Nodes(std::filesystem::path folder, Line* line) : folder_(std::move(folder)), line_(line) {}

  std::optional<tree::Bytes> read(const cas::Hash32& id) const;
  TarnelResult<void> bring(const std::vector<cas::Hash32>& ids);
  // Fetches and checks every node that reading the keys beginning with
  // `prefix` needs; gives the ids it visited.
  TarnelResult<std::unordered_set<cas::Hash32>> reach(const std::vector<cas::Hash32>& roots,
                                                      const tree::Layout& layout, tree::ByteView prefix);

  tree::TreeResult<std::optional<tree::SharedBytes>> get(const cas::Hash32& id) override;
  tree::TreeResult<bool> has(const cas::Hash32& id) override;
  tree::TreeResult<void> put(const cas::Hash32& id, tree::ByteView bytes) override;

  std::filesystem::path file_of(const cas::Hash32& id) const;
  const std::filesystem::path& folder() const { return folder_; }

 private:
  std::filesystem::path folder_;
  Line* line_;
};

// Removes every node file whose id is not in `keep`.
void prune_nodes(const std::filesystem::path& folder, const std::unordered_set<cas::Hash32>& keep);

}  // namespace tarnel::play
