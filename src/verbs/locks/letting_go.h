#pragma once
// The steps of letting go that a game kept in git and a hosted game share:
// picking the locks the entries name, and warning and asking before a
// teammate's lock goes. Where the two kinds of game differ (how long a
// lock id may be, what else an entry may name, where a work was last
// saved, and a few words) the caller's Road says how.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "verbs/locks/let_go.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs::locks {

struct LetGoRoad {
  // The most hexadecimal digits an entry may give as the beginning of a
  // lock's id; none for no bound.
  std::optional<std::size_t> longest_id;
  // The locks an entry picks when it names no target, folder or path
  // ending, before it is tried as an id; `path` is the entry as typed_path
  // reads it. Absent: nothing more.
  std::function<std::vector<const Lock*>(std::string_view path)> covered_by;
  // The line said under a teammate's lock about when its work last saved.
  std::function<TarnelResult<std::string>(const Lock&)> last_saved_line;
  // What the warning calls one and several of the locks' targets.
  std::string_view one_target;
  std::string_view targets;
  // The two lines an agent is told when nobody can be asked.
  std::string_view agent_ask;
  std::string_view agent_id;
};

struct Choice {
  std::vector<const Lock*> locks;  // the chosen locks, in the order named
  Unlocked unlocked;               // the outcome when the caller stops here
  bool go_ahead = false;           // false: nothing may be let go
};

// "Say which files to let go." with what the work holds as its hint.
TarnelError say_which_locks_error(const context::Context& context, const std::vector<Lock>& locks,
                                  const std::optional<std::string>& work);

// Picks the locks the (not all blank) entries name among `locks`, and when
// some belong to other work and were not all named by id with the
// confirmation given, warns of them and asks. A refusal of an entry is
// returned; a no or nobody to ask ends with go_ahead false and what was said.
TarnelResult<Choice> choose_to_let_go(context::Context& context, const std::vector<Lock>& locks,
                                      const std::optional<std::string>& work, const UnlockArgs& args,
                                      const LetGoRoad& road);

// "Could not let go: the locks changed a moment ago." with the hint to look
// again.
TarnelError locks_changed_error(const context::Context& context);

// The lines that say which locks went, and fills `unlocked.let_go`.
void say_let_go(context::Context& context, const Choice& choice, const std::optional<std::string>& work,
                Unlocked& unlocked);

}  // namespace tarnel::verbs::locks
