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

}  // namespace tarnel::git
