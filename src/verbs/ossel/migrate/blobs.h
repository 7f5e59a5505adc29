#pragma once
// The content of every file version of a git-kept game's history, read
// through one "cat-file --batch" and added to the per-user store in one
// batch, for its move onto the hosted backend. A Git LFS pointer is stored
// as the large file's content when the repository holds that object whole;
// otherwise the pointer's own lines are kept and counted.
//
// A blob is stored as the folder's file of that name would be, so that the
// files laid from the moved history are seen unchanged: a blob under a
// container's name (".zip", ".unitypackage", ".blend") may be unwrapped, the
// same blob under another name is not. Its stored form therefore depends on
// the name's container extension as well as on the blob.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cas/types.h"
#include "error/error.h"
#include "git/git.h"
#include "verbs/ossel/migrate/history.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::verbs::ossel::migrate {

// One stored form of a blob.
struct BlobUse {
  std::string id;
  std::string container;  // ".zip" and the like, lower case; empty for plain storing
  auto operator<=>(const BlobUse&) const = default;
};

// The form the blob `id` takes at `path`.
BlobUse blob_use(std::string_view id, std::string_view path);

// Every stored form the history's regular files need, each once, in the
// order of first use: commits in the history's order, changes in git's.
// Links, submodules and paths that cannot be files of a game are never read.
std::vector<BlobUse> blobs_to_read(std::span<const Old> history);

struct BlobTable {
  std::map<BlobUse, cas::FileSpec> specs;  // mode 0100644, scene kind 0
  // Large-file versions whose content was nowhere on this computer.
  std::uint64_t missing = 0;
  // The store's files the reading wrote without flushing (packs, index
  // segments, file maps, and the folders that name new ones), which the
  // caller flushes before anything durable names their content.
  std::vector<std::filesystem::path> unflushed;
};

// Reads and stores each blob, without waiting on the disk; then the
// handle's store sees what was added.
// A blob git does not have, or answers with anything but a blob, is "Git
// has lost part of this game's history.".
TarnelResult<BlobTable> read_git_blobs(const git::Git& git, tarnel::ossel::Ossel& handle,
                                       std::span<const BlobUse> blobs);

}  // namespace tarnel::verbs::ossel::migrate
