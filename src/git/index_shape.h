#pragma once
// What git's index file holds beyond its paths, read straight from its
// bytes (versions 2 to 4, SHA-1 ids): whether any entry is a submodule, and
// the signatures of the extensions after the entries ("TREE", "UNTR",
// "link"...), in the file's order.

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

}  // namespace tarnel::git
