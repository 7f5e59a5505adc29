#pragma once
// Who is doing what: where this game folder and the team stand. The user's
// own work and whether it has shipped, what is unshipped and unsaved, a
// clash waiting, the holds of this work and of others in its way,
// teammates' saved work with the files both sides change, holds of work
// that saved nothing yet, and the latest ships of main. Said as lines
// through the context and given back as a Status, from which the window
// draws its panels.

#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "error/conflict_entry.h"
#include "tolva_client/presence.h"
#include "verbs/foresight.h"
#include "verbs/locks/lock.h"
#include "verbs/revert.h"

namespace tarnel::verbs {

struct Status {
  std::string name;                  // the user's name as the status shows it
  std::vector<std::string> changed;  // what this folder's work changes that main lacks, saved or not
  std::vector<std::string> unsaved;  // paths with changes that are not saved
  std::optional<std::string> branch; // the current branch, main included; none when detached or unborn
  std::optional<std::string> title;  // of the work in progress; none when there is none or it shipped
  std::optional<std::string> agent;  // that made the work in progress
  std::size_t unsaved_count = 0;
  std::vector<TeamWork> team;   // newest first
  std::vector<Ship> ships;      // at most 5, most recent first
  std::vector<locks::Lock> locks;  // the holds that count
  std::vector<ConflictEntry> clashes;  // files still clashing while a clash is sorted out
  std::vector<Pulled> behind;  // updates main has that this folder lacks
  // What teammates are editing right now; only the hosted backend knows.
  std::vector<tolva_client::Presence> presence;
  bool online = false;  // the project has its remote and this call reached it
};

TarnelResult<Status> who(context::Context& context);

}  // namespace tarnel::verbs
