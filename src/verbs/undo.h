#pragma once
// Undo: one operation with two meanings, chosen by the state of the
// repository. While a clash is being sorted out it backs out of it (the
// merge is aborted and the folder returns to the work as last saved; the
// clash comes back at the next save). Otherwise it takes a ship back off
// main for everyone, keeping the work on its branch, unshipped, so that it
// can be fixed and shipped again.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/context.h"
#include "verbs/revert.h"

namespace tarnel::verbs {

struct UndoArgs {
  // Empty (the latest ship, or the clash while one is open), "clash", or a
  // ship by number or id prefix. Blanks around it are ignored; "clash" in
  // any letter case.
  std::string which;
  // Confirmed in advance (--yes, or an agent's confirm: true). It counts
  // only for something named exactly: "clash", or a ship named by id (by
  // the command line and the window also by number).
  bool confirm = false;
};

// Where a hosted game keeps the work of a ship taken back: the work's name,
// and the commit that holds it there unless keeping it failed.
struct KeptAside {
  std::string name;
  std::optional<std::string> commit;
  bool failed = false;
};

struct Undone {
  std::vector<std::string> clash_files;  // clash files already worked on, when backing out
  std::optional<std::vector<std::string>> ship_files;  // what the taken-back ship changed
  std::optional<Ship> ship;                            // the ship taken back or asked about
  std::optional<SetAside> aside;                       // where the undone work was kept
  std::optional<std::string> commit;                   // a hosted game's undo commit now on main
  std::optional<KeptAside> kept;                       // where a hosted game kept the undone work
  // At most one is true; none means the person answered no.
  bool taken_back = false;
  bool backed_out = false;
  bool needs_confirmation = false;
};

TarnelResult<Undone> undo(context::Context& context, const UndoArgs& args);

// Says that backing out throws away the work done on `files` to sort the
// clash out, naming each.
void say_clash_work_lost(context::Context& context, const std::vector<std::string>& files);
// What backing out of a clash gives when the person answered no, or when
// nobody was there to answer: nothing changed, and how to go on.
Undone back_out_not_agreed(context::Context& context, std::uint8_t answer, std::vector<std::string> clash_files);

}  // namespace tarnel::verbs
