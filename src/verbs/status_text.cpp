/*
 * Writes the status text line by line to context.out from facts already gathered in Status and
 * StatusWords. say_status fixes the order of the sections, and each helper decides from its own
 * part of the facts whether there is anything to say. Sections that may be missing print their own
 * blank line and heading, so an empty one leaves no gap.
 */
#include "verbs/status_text.h"

#include <algorithm>

#include "text/text.h"
#include "verbs/locks/in_the_way.h"
#include "verbs/shared_steps.h"
#include "verbs/wording.h"

namespace tarnel::verbs {
namespace {

// The limit for files somebody is editing right now; the other file lists here use kNamedFiles.
constexpr std::size_t kNamedEditing = 4;

// The unshipped files and the unsaved count are told independently of a work in progress: changes
// made before any work was started are still listed. "No changes yet" is said only inside a work.
void say_you(context::Context& context, const Status& status, const StatusWords& words) {
  context.out("You (" + status.name + ")");
  if (!words.in_progress) {
    context.out("  Not working on anything yet. Begin with " + context.cmd("start", "\"a name\"", "a name") + ".");
  } else {
    context.out("  Working on \"" + status.title.value_or("") + "\"" + made_with_words(status.agent).value_or(""));
  }
  if (!status.changed.empty()) {
    context.out("  Not shipped yet: " + text::file_list(status.changed, kNamedFiles));
  } else if (words.in_progress) {
    context.out("  No changes yet.");
  }
  if (status.unsaved_count > 0) {
    // Without a work there is nothing to save onto, so the line tells where the changes will go
    // instead of offering the save command.
    std::string then =
        words.in_progress ? "Save with " + context.cmd("save") + "." : "They go to whatever you start next.";
    context.out("  " + text::plural_of(status.unsaved_count, "file has", "files have") +
                " changes that are not saved. " + then);
  }
}

void say_holds(context::Context& context, const Status& status, const StatusWords& words) {
  // Tests `work` and not `in_progress`, so the holds of a work that has shipped are still shown.
  // The warnings are printed either way.
  if (words.work) {
    std::vector<std::string> holding = held_targets(status.locks, *words.work);
    if (!holding.empty()) context.out("  Holding: " + text::file_list(holding, kNamedFiles));
  }
  for (const std::string& warning : words.warnings) context.out("  ! " + warning);
}

// With no team work the `no_team` line stands in for the whole section, heading included. Each
// teammate's holds are found by matching the locks against the branch of that work.
void say_team(context::Context& context, const Status& status, const StatusWords& words) {
  if (status.team.empty()) {
    context.out(words.no_team);
    return;
  }
  context.out("In progress");
  for (const TeamWork& work : status.team) {
    context.out("  " + work.author + ": \"" + work.title + "\"" + made_with_words(work.agent).value_or("") +
                ", saved " + text::ago(work.time));
    context.out("    " + text::file_list(work.files, kNamedFiles));
    std::vector<std::string> holding = held_targets(status.locks, work.branch);
    if (!holding.empty()) context.out("    Holding: " + text::file_list(holding, kNamedFiles));
    for (const std::string& line : overlap_lines(work)) context.out("    " + line);
  }
}

void say_editing(context::Context& context, const StatusWords& words) {
  for (const EditingNow& editing : words.editing) {
    context.out("  ! " + editing.who + " is editing " + text::file_list(editing.files, kNamedEditing) +
                " right now.");
  }
}

// Holds of work that is neither this folder's nor any listed teammate's.
void say_held_unsaved(context::Context& context, const Status& status, const StatusWords& words) {
  // Points into status.locks, which outlives this call, so no lock is copied.
  std::vector<const locks::Lock*> held;
  for (const locks::Lock& lock : status.locks) {
    bool listed = std::ranges::any_of(status.team, [&](const TeamWork& team) { return team.branch == lock.work; });
    // When `work` is unset it equals no lock's work, so every hold outside the listed team is
    // shown.
    if (lock.work != words.work && !listed) held.push_back(&lock);
  }
  if (held.empty()) return;
  context.out("");
  context.out("Held, with nothing saved yet");
  for (const locks::Lock* lock : held) {
    // No listed work supplies a title for this hold, so the words are made from the lock's work
    // name.
    context.out("  " + lock->owner + ": " + lock->target + " for \"" + text::humanize(lock->work) + "\"" +
                locks::taken_words(lock->acquired_unix_secs));
  }
}

void say_ships(context::Context& context, const std::vector<Ship>& ships) {
  if (ships.empty()) return;
  context.out("");
  context.out("Recently shipped");
  for (const Ship& ship : ships) {
    context.out("  " + std::to_string(ship.number) + ". " + ship.subject + " (" + ship.author + ", " +
                text::ago(ship.time) + ")");
  }
}

}  // namespace

void say_status(context::Context& context, const Status& status, const StatusWords& words) {
  if (words.unreachable) {
    context.out("! Could not reach " + *words.unreachable + ". This is what was known last time.");
    context.out("");
  }
  say_you(context, status, words);
  for (const std::string& line : words.clash_lines) context.out(line);
  say_holds(context, status, words);
  // Printed without a condition because say_team always writes at least one line after it.
  context.out("");
  say_team(context, status, words);
  say_editing(context, words);
  say_held_unsaved(context, status, words);
  say_ships(context, status.ships);
}

}  // namespace tarnel::verbs
