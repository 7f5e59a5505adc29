#pragma once
// Git's index (version 2) of the gutter: one entry per code
// file of the version, in its path order. A file that the journal vouches
// for (the same stored file, and a status that shows no change since it was
// recorded) carries that status, so that git trusts the entry without
// reading the file; every other entry carries zeros, and git compares its
// content.

#include <filesystem>
#include <span>
#include <string>

#include "error/error.h"
#include "git_bridge/layout.h"
#include "workspace/journal/journal.h"

namespace tarnel::git_bridge {

// A path this long or longer has 0x0FFF as its length in the flags.
inline constexpr std::size_t kLongPath = 0x0FFF;

// With the folders' trees (those of exactly these files), the index also
// remembers them as git does (the "TREE" extension), so that git compares
// the index with the commit without reading a tree of an unchanged folder.
std::string index_bytes(const std::filesystem::path& game_folder, std::span<const CodeFile> files,
                        const workspace::journal::Journal::Files& journal, const FolderTree* trees = nullptr);

// The "TREE" extension's body for the folders' trees: each folder, the root
// first and every folder before its sub-folders, as its name, a NUL, the
// count of files under it, a space, the count of its sub-folders, a line
// feed and its id; sub-folders are taken shorter names first, then by bytes,
// as git orders them.
std::string tree_extension(const FolderTree& root);

// Replaces `index` in the git folder as git itself does, through an
// exclusively created `index.lock`. Git takes that lock for a moment on
// every `git status` an editor runs, so a lock in the way is waited for a
// little; one still there after that (git stuck, or a lock left behind)
// keeps the index as it is, so that neither write undoes the other half
// way. Gives whether the index now holds `bytes`.
TarnelResult<bool> write_index(const Layout& layout, const std::string& bytes);

}  // namespace tarnel::git_bridge
