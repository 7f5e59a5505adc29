#pragma once
// What this hosted folder's work changes: the files it changed since its
// base, saved or not, the lock targets of those changes, and the version it
// has of each such file. Reads only; writes neither the folder, its state
// nor the server.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cas/hash32.h"
#include "cas/types.h"
#include "error/error.h"
#include "verbs/ossel/desk/desk.h"

namespace tarnel::verbs::ossel::who {

struct MyWork {
  // Every path that differs between the base and the commit the folder
  // stands on, and every path with unsaved changes; sorted, each once.
  std::vector<std::string> files;
  // The modified targets of the commit the folder stands on when it is a
  // save of a work, then each unsaved change's lock targets not yet listed.
  std::vector<std::string> targets;
  std::vector<std::string> unsaved;        // in the order of the changes
  std::vector<std::string> unsaved_parts;  // unsaved targets naming a scene part, repeats kept
  cas::Hash32 base;  // the work's base, or where the folder stands with no work
  // The version this work has of each of `files`; none where it removed it.
  std::map<std::string, std::optional<cas::FileSpec>> versions;
  friend bool operator==(const MyWork&, const MyWork&) = default;
};

// A commit that cannot be read ends it with that commit's error.
TarnelResult<MyWork> mine(desk::Desk& desk);

}  // namespace tarnel::verbs::ossel::who
