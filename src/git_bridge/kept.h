#pragma once
// Kept: what the gutter's last projection wrote, kept beside it in
// `tarnel-kept` so that the next one rewrites only what the new version
// changed: the version's tree it stood for, its commit, its code files with
// their blobs and stored files, every folder's tree, and the objects it left
// behind for git to finish reading, to be deleted by the projection after
// (or, while an index it could not write still names them, by the one after
// the next index written).
// Only this folder's own writer reads it; a missing or damaged file means
// the next projection starts over.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cas/hash32.h"
#include "error/error.h"
#include "git_bridge/layout.h"

namespace tarnel::git_bridge {

struct Kept {
  cas::Hash32 root;  // the version's tree
  ObjectId commit{};
  std::vector<CodeFile> files;  // in path order
  FolderTree trees;
  std::vector<ObjectId> dropped;
  std::vector<ObjectId> pending;  // named by an index left as it was
  std::vector<std::string> left_out;  // hidden by name in the exclude file, in path order

  static std::optional<Kept> read(const Layout& layout);
  TarnelResult<void> write(const Layout& layout) const;
  // Removes the file, so that the next projection writes everything.
  static TarnelResult<void> forget(const Layout& layout);

  // Whether the commit and the root tree are still there: a git folder
  // whose objects were taken away is written whole again. Looking at every
  // object would cost what patching saves.
  bool present(const Layout& layout) const;

  // Every object of a view: the commit, every folder's tree and the blobs.
  static std::set<ObjectId> objects_of(const std::vector<CodeFile>& files, const FolderTree& trees,
                                       const ObjectId& commit);
};

// The folders' trees back from the body tree_extension() gives; nothing
// unless the bytes are exactly one root and its folders.
std::optional<FolderTree> folder_tree_of(std::string_view body);

}  // namespace tarnel::git_bridge
