#pragma once
// One clashing file as an error carries it to its caller.

#include <string>

namespace tarnel {

struct ConflictEntry {
  std::string path;
  // How the file clashes, in the words of whoever found the clash (for
  // example "both changed" or "deleted on one side"); shown, never parsed.
  std::string kind;

  friend bool operator==(const ConflictEntry&, const ConflictEntry&) = default;
};

}  // namespace tarnel
