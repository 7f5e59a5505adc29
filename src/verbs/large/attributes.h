#pragma once
// Which files git's attributes mark as large files (kept with Git LFS) or as
// never merged, whether a project keeps large files at all, and whether Git
// LFS is installed on this computer.
//
// The `Git` handle's skip_large_files flag is the project's "keeps large
// files" state: on once the project keeps large files with Git LFS and Git
// LFS is here, never back off while the handle lives.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "error/error.h"
#include "git/git.h"
#include "git/large_files.h"

namespace tarnel::verbs::large {

using git::lfs_installed;
using git::marks_large;

// Each path's value of the attribute as git reports it: "unspecified",
// "set", "unset" or the value written. A path git does not report is
// absent. No paths: no git run.
TarnelResult<std::unordered_map<std::string, std::string>> attribute(const git::Git& git, std::string_view name,
                                                                     const std::vector<std::string>& paths);

// Several attributes of each path, asked in one run: path, then attribute
// name, to its value as `attribute` gives it.
using AttributeValues = std::unordered_map<std::string, std::unordered_map<std::string, std::string>>;
TarnelResult<AttributeValues> attributes(const git::Git& git, const std::vector<std::string>& names,
                                         const std::vector<std::string>& paths);

// The same answer as a table, for the thousands of paths of a large save:
// no map a path, and nothing copied out of git's answer.
class AttributeTable {
 public:
  // The path's value of the name as `attribute` gives it, both by their
  // place in the lists asked; nothing when git did not report it.
  std::optional<std::string_view> value(std::size_t path, std::size_t name) const;

 private:
  friend TarnelResult<AttributeTable> attribute_table(const git::Git& git, const std::vector<std::string>& names,
                                                      const std::vector<std::string>& paths);
  struct Span {
    std::size_t at = 0, size = 0;
    bool reported = false;
  };
  std::string answer_;       // git's answer, which the spans point into
  std::vector<Span> spans_;  // one per path and name, path by path
  std::size_t names_ = 0;
};
TarnelResult<AttributeTable> attribute_table(const git::Git& git, const std::vector<std::string>& names,
                                             const std::vector<std::string>& paths);

// Whether the values mark a large file ("filter" is "lfs") or a file never
// merged ("merge" is "unset" or "binary"); `values` is one path's entry of
// AttributeValues, which must hold the attribute asked about.
bool marked_large(const std::unordered_map<std::string, std::string>& values);
bool marked_whole(const std::unordered_map<std::string, std::string>& values);
// The same from the value of "filter", and of "merge", where reported.
bool marked_large(std::optional<std::string_view> filter);
bool marked_whole(std::optional<std::string_view> merge);

// The paths whose "filter" is "lfs".
TarnelResult<std::set<std::string>> large_among(const git::Git& git, const std::vector<std::string>& paths);
// The paths whose "merge" is "unset" or "binary".
TarnelResult<std::set<std::string>> whole_among(const git::Git& git, const std::vector<std::string>& paths);

// Whether the path is kept as a large file; false while the project keeps
// none, and on any failure.
bool is_large_file(const git::Git& git, const std::string& path);
// Whether git is told never to merge the path; false on any failure.
bool is_kept_whole(const git::Git& git, const std::string& path);

}  // namespace tarnel::verbs::large
