#pragma once
// What git's index file holds beyond its paths, read straight from its
// bytes (versions 2 to 4, SHA-1 ids): whether any entry is a submodule, and
// the signatures of the extensions after the entries ("TREE", "UNTR",
// "link"...), in the file's order; and each entry with what git keeps of
// its file, beside the tree its cache of folder trees holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::git {

struct IndexShape {
  bool submodules = false;
  std::vector<std::string> extensions;
};

// Nothing when the bytes are not an index of that kind, or are cut short.
std::optional<IndexShape> index_shape(std::string_view bytes);

// The paths of the entries whose last part is `name`, in the index's order
// (an unmerged path once for each stage), as "git ls-files" lists them.
// Nothing as for index_shape, and for a split or sparse index, where not
// every path has an entry here.
std::optional<std::vector<std::string>> index_paths_named(std::string_view bytes,
                                                          std::string_view name);

// One entry of the index as git keeps it: its path, the file's details
// that git compares with a fresh look at the file (each cut to 32 bits, as
// git stores them), and its flags.
struct IndexEntry {
  std::string path;
  std::uint32_t ctime_seconds = 0;
  std::uint32_t ctime_nanoseconds = 0;
  std::uint32_t mtime_seconds = 0;
  std::uint32_t mtime_nanoseconds = 0;
  std::uint32_t device = 0;
  std::uint32_t inode = 0;
  std::uint32_t mode = 0;
  std::uint32_t user = 0;
  std::uint32_t group = 0;
  std::uint32_t size = 0;
  // Set for an entry marked unchanged by hand, of a merge's stage, or with
  // extended flags (an intent to add, a file outside a sparse checkout).
  bool marked = false;
};

struct IndexEntries {
  std::vector<IndexEntry> entries;
  // The id of the tree the entries make, where the index's cache of folder
  // trees holds it for every entry; nothing otherwise.
  std::optional<std::string> tree;
};

// The entries in the index's order. Nothing as for index_paths_named.
std::optional<IndexEntries> index_entries(std::string_view bytes);

}  // namespace tarnel::git
