#pragma once
// Workspace: a game folder made ready to hold one version of a hosted game.
// Starting one creates the version's folder tree, the state folder
// `.tarnel` and a journal based on the version; the caller then lays the
// version's files into it. Only a plain folder on disk is made here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "cas/hash32.h"
#include "tree/block_store.h"
#include "workspace/error.h"
#include "workspace/journal/journal.h"

namespace tarnel::workspace::vfs {

// Puts the block with the given id into the store, or fails.
using TreeFetcher = std::function<WorkspaceResult<void>(tree::BlockStore&, const cas::Hash32&)>;

// Reads a version's tree from a tree block store; a block the store lacks
// is fetched once, when a fetcher is given, and the reading starts again.
// The store must outlive the provider.
class TreeProvider {
 public:
  // More fetches than this in one listing end it: a tree that needs them
  // is not one a server gives.
  static constexpr std::size_t kMaxFetches = 1048576;

  TreeProvider(tree::BlockStore& store, const cas::Hash32& root, std::optional<TreeFetcher> fetcher)
      : store_(&store), root_(root), fetcher_(std::move(fetcher)) {}

  // Every folder that holds a file of the version, sorted by bytes; parents
  // sort before their children. A key that is not a game path is BadPath.
  WorkspaceResult<std::set<std::string>> folders() const;

  const cas::Hash32& root() const { return root_; }

 private:
  tree::BlockStore* store_;
  cas::Hash32 root_;
  std::optional<TreeFetcher> fetcher_;
};

// How a workspace is shown: only a plain folder is done on this system.
enum class Showing : std::uint8_t { Folder = 0, ProjectedFileSystem = 1 };

class Workspace {
 public:
  // Refuses ways other than a plain folder before looking at the folder,
  // and a folder that holds anything at all (NotEmpty). A missing folder is
  // created. What was created before a failure stays.
  static WorkspaceResult<Workspace> spawn_with(std::uint8_t showing, tree::BlockStore& store,
                                               const cas::Hash32& root,
                                               const std::filesystem::path& folder,
                                               std::optional<TreeFetcher> fetcher);

  journal::Journal& journal() { return journal_; }
  const std::filesystem::path& folder() const { return folder_; }
  const TreeProvider& provider() const { return provider_; }

 private:
  Workspace(journal::Journal journal, std::filesystem::path folder, TreeProvider provider)
      : journal_(std::move(journal)), folder_(std::move(folder)), provider_(std::move(provider)) {}

  journal::Journal journal_;
  std::filesystem::path folder_;
  TreeProvider provider_;
};

}  // namespace tarnel::workspace::vfs
