#pragma once
// The status text that who says, for a git-kept and a hosted game alike:
// the same sections in the same words, from a Status and the few facts
// only the text needs. Each road gathers its facts; this says them.

#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "verbs/who.h"

namespace tarnel::verbs {

// A teammate editing, right now, files this folder has unsaved changes to.
struct EditingNow {
  std::string who;
  std::vector<std::string> files;
};

struct StatusWords {
  // "GitHub" or "Tarnel" when it could not be reached by this call.
  std::optional<std::string> unreachable;
  bool in_progress = false;         // a work in progress: the title and agent of the Status
  std::optional<std::string> work;  // the work whose holds and warnings count, shipped or not
  std::vector<std::string> warnings;     // other work holds what this work changes
  std::vector<std::string> clash_lines;  // each said as it is, after the unsaved line
  std::string no_team;                   // said when no teammate's work is listed
  std::vector<EditingNow> editing;
};

// Says the whole text: the server unreached, you and your work, what is
// unshipped and unsaved, clashes, holds and warnings, the team, who edits
// what right now, holds of work with nothing saved, and the recent ships.
void say_status(context::Context& context, const Status& status, const StatusWords& words);

}  // namespace tarnel::verbs
