#pragma once
// Layout: one git folder that the git view writes itself, without running
// git: the gutter `.git` of a hosted game folder, or the code mirror's bare
// repository. Every named file is written only when its bytes change, and
// then replaced whole (a hidden temporary file renamed over it), so git
// running at the same moment reads the old file or the new one.
//
// Beside git's own files the folder holds `tarnel-bridge`, which marks it
// as the system's (a `.git` without it is the user's and never touched),
// and `tarnel-blobs`, the blob map: which stored content was written as
// which blob, so that a blob already written is neither read nor
// compressed again.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "error/error.h"
#include "git_bridge/objects.h"

namespace tarnel::ossel {
class Ossel;
}

namespace tarnel::git_bridge {

inline constexpr std::string_view kMarkFile = "tarnel-bridge";
inline constexpr std::string_view kBlobMapFile = "tarnel-blobs";
// The commit and root tree of the last version written, kept through the
// next tidying: git may still be reading them for an editor.
inline constexpr std::string_view kLastFile = "tarnel-last";

// One code file of a version as the view holds it.
struct CodeFile {
  std::string path;
  std::uint32_t mode = kModeFile;
  ObjectId blob{};
  cas::FileSpec spec;
};

// One file of a tree being written: its whole path, mode and id.
struct PathEntry {
  std::string path;
  std::uint32_t mode = kModeFile;
  ObjectId id{};
};

// A folder's tree as written, as git's index remembers it: its id, how
// many files lie anywhere under it, and its sub-folders.
struct FolderTree {
  std::string name;  // "" for the root
  ObjectId id{};
  std::size_t files = 0;
  std::vector<FolderTree> folders;
};

// Whether `folder` is a git folder the system wrote (it holds the mark file).
bool is_own(const std::filesystem::path& folder);

class Layout {
 public:
  // Makes the folders git expects, the mark file and `config` (bare or
  // with a work tree).
  static TarnelResult<Layout> create(const std::filesystem::path& folder, bool bare);

  const std::filesystem::path& folder() const { return folder_; }

  // Writes `name` (a path inside the layout) unless it holds exactly these
  // bytes already, making its folders first.
  TarnelResult<void> write_file(std::string_view name, std::string_view bytes) const;

  std::filesystem::path object_path(const ObjectId& id) const;
  bool has_object(const ObjectId& id) const;
  // The object's id; its file is written only when it is not there yet.
  TarnelResult<ObjectId> write_object(std::string_view kind, std::span<const std::uint8_t> payload) const;

  // The blob map as written last: key to blob id. Lines that do not read
  // are passed over; a missing map is empty.
  std::unordered_map<std::string, ObjectId> known() const;
  // Writes a blob for every code file of the version that the map does not
  // know, rewrites the map for this version's code files, and gives them in
  // the version's path order.
  // `left_out`, when given, receives the saved files that the exclude file
  // must hide by name (is_left_out), in path order.
  TarnelResult<std::vector<CodeFile>> add_code_blobs(ossel::Ossel& handle, const cas::Hash32& version,
                                                     std::vector<std::string>* left_out = nullptr) const;
  // Writes the tree of every folder of `entries` (sorted by path) and gives
  // the root tree's id.
  TarnelResult<ObjectId> add_tree(std::span<const PathEntry> entries) const;
  // The same, giving every folder's tree.
  TarnelResult<FolderTree> add_trees(std::span<const PathEntry> entries) const;
  // The same where only the folders `changed` ("" for the root, else the
  // path and "/") differ from `old`: the others are taken from it unread.
  TarnelResult<FolderTree> add_trees(std::span<const PathEntry> entries, const FolderTree& old,
                                     const std::set<std::string>& changed) const;
  TarnelResult<ObjectId> add_commit(const CommitFields& fields) const;
  // Deletes every loose object that is neither in `keep` nor reachable as a
  // tree from one of `root_trees`, and gives every object it kept. Never
  // fails: what cannot be read or deleted stays.
  std::set<ObjectId> prune(const std::set<ObjectId>& keep, std::span<const ObjectId> root_trees) const;
  // Every object that git's own logs, refs and heads lead to, but for the
  // objects of `whole` (complete views, whose objects are all kept anyway),
  // which are not walked into. Loose objects only: one git packed leads
  // only to packed ones. Never fails: what cannot be read leads nowhere.
  std::set<ObjectId> named_by_git(const std::set<ObjectId>& whole) const;
  // Deletes the loose objects `ids` but those in `keep`. Never fails.
  void remove_objects(std::span<const ObjectId> ids, const std::set<ObjectId>& keep) const;

 private:
  explicit Layout(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path folder_;
};

// The files as a tree's entries.
std::vector<PathEntry> path_entries(std::span<const CodeFile> files);

// The blob map's key of a stored file: its content id in hexadecimal, "m"
// when that is a file map's root, and "r" with the recipe's id when the file
// is rebuilt from an unwrapped stream (the same stream may rebuild into
// different files).
std::string blob_key(const cas::FileSpec& spec);

}  // namespace tarnel::git_bridge
