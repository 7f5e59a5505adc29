#pragma once
// The three versions that bringing teammates' work in combines, and what it
// gives back.

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cas/hash32.h"
#include "ossel/commit.h"

namespace tarnel::ossel::combine {

// One version handed in, borrowed from the caller: its tree's root and the
// clash records its commit carries, one per path in clash in that tree.
struct Side {
  cas::Hash32 root;
  std::span<const Clash> clashes;
};

struct Combined {
  // Exactly one for every clash entry of the new tree, in its path order.
  std::vector<Clash> clashes;
  // The path of a file and of an entry inside it, when the new tree would
  // hold a file and a folder of one name.
  std::optional<std::pair<std::string, std::string>> collision;
  cas::Hash32 root;
};

}  // namespace tarnel::ossel::combine
