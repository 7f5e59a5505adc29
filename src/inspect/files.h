#pragma once
// inspect::Files: the file list of one version of a game, which the
// inspections judge instead of the folder on disk: every file path, every
// folder that holds one, and the GUIDs written in Unity's .meta files. It
// refers to nothing on disk; paths are game-relative, "/"-separated and
// compared byte for byte.

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "git/git.h"
#include "inspect/inspection.h"

namespace tarnel::inspect {

class Files {
 public:
  using PathSet = std::set<std::string, std::less<>>;

  // The paths of a version, in any order.
  static Files of_paths(std::vector<std::string> paths);
  // The same with its GUID map made of (.meta path, GUID) pairs; a later
  // pair for a path wins.
  Files with_guids_of(const std::vector<std::pair<std::string, std::string>>& guids) &&;
  // A commit's files from git, and the GUIDs of its .meta files when one of
  // `inspections` is Unity's. Submodules are left out; links count as files.
  static TarnelResult<Files> of_commit(const git::Git& git, std::string_view commit,
                                       std::span<const Inspection> inspections);

  // A walk, in byte order, over the paths under a folder ("" for all).
  struct Range {
    PathSet::const_iterator first;
    PathSet::const_iterator last;
    PathSet::const_iterator begin() const { return first; }
    PathSet::const_iterator end() const { return last; }
  };
  Range files_in(std::string_view folder) const;
  Range folders_in(std::string_view folder) const;

  bool has_file(std::string_view path) const { return files_.contains(path); }
  bool has_folder(std::string_view path) const { return folders_.contains(path); }
  const PathSet& files() const { return files_; }
  const PathSet& folders() const { return folders_; }
  const std::map<std::string, std::string, std::less<>>& guids() const { return guids_; }

 private:
  PathSet files_;
  PathSet folders_;  // every proper "/"-ended prefix of a file path
  std::map<std::string, std::string, std::less<>> guids_;
};

// The paths in "git ls-tree -r -z" records: the text after the first tab,
// submodules (" commit " before the tab) and records without a tab left out.
std::vector<std::string> paths_of_tree_records(std::vector<std::string> records);

// The (path, GUID) pairs in the output of "git grep -z -e '^guid: '" over
// `commit`: "commit:path", NUL, the matched line, for each line.
std::vector<std::pair<std::string, std::string>> guids_of_grep_output(std::string_view output,
                                                                      std::string_view commit);

}  // namespace tarnel::inspect
