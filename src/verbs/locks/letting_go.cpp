/*
 * Decides which locks a request may remove, without removing any itself. pick resolves each entry
 * to locks and notes in Picked whether another work's lock was reached by a name; choose_to_let_go
 * uses that to go ahead at once or to warn and ask. The caller does the deleting and then calls
 * say_let_go, which reports it and completes the outcome. Locks travel as pointers, so the lists
 * they point into must live until that last call.
 */
#include "verbs/locks/letting_go.h"

#include <algorithm>

#include "context/shell_words.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/locks/in_the_way.h"
#include "verbs/locks/naming.h"
#include "verbs/shared_steps.h"
#include "verbs/wording.h"

namespace tarnel::verbs::locks {
namespace {

constexpr std::size_t kShortestId = 4;

// Only lower case passes, so the caller lowers the text first. "face" could be an id, "abc" is too
// short, and "jar1" has letters that are no hexadecimal digits.
bool could_be_id(std::string_view text, std::optional<std::size_t> longest) {
  return text.size() >= kShortestId && (!longest || text.size() <= *longest) &&
         std::ranges::all_of(text, [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The one lock whose id begins with the entry, when the entry can be the
// beginning of an id.
const Lock* lock_by_id(const std::vector<Lock>& locks, std::string_view entry, std::optional<std::size_t> longest) {
  std::string id = text::ascii_lower(text::trim(entry));
  if (!could_be_id(id, longest)) return nullptr;
  const Lock* found = nullptr;
  for (const Lock& lock : locks) {
    if (!lock.id.starts_with(id)) continue;
    // A second match makes the entry ambiguous, which counts as no match. With ids starting 12ab3
    // and 12ab9, "12ab" finds nothing and "12ab3" finds the first.
    if (found) return nullptr;
    found = &lock;
  }
  return found;
}

struct Picked {
  std::vector<const Lock*> locks;
  bool others_named_by_id = true;  // no lock of other work was picked by a name
};

void choose(Picked& picked, const Lock& lock, bool by_id, const std::optional<std::string>& work) {
  // Runs before the check for repeats on purpose: a teammate's lock named once by id and once by
  // path still clears the flag, so the confirmation given in advance does not count. A work's own
  // locks never clear it.
  if (!by_id && (!work || lock.work != *work)) picked.others_named_by_id = false;
  if (std::ranges::find(picked.locks, &lock) == picked.locks.end()) picked.locks.push_back(&lock);
}

// Tries three readings of an entry and stops at the first that gives a lock: a held target's name,
// then what the road covers, then the beginning of an id. A name wins over an id, so a held file
// called "face" is found as a file. An entry that fits several names is refused at once and not
// tried further.
TarnelResult<void> pick(const context::Context& context, const std::vector<Lock>& locks, std::string_view entry,
                        const std::optional<std::string>& work, const LetGoRoad& road, Picked& picked) {
  std::vector<std::string> targets;
  // Names are looked up among the held targets and not the project's files, so a lock can be let
  // go even when its file no longer exists here.
  for (const Lock& lock : locks) targets.push_back(lock.target);
  std::string path = typed_path(context, entry);
  Named found = named(targets, path);
  if (found.kind == Named::Kind::Several) return std::unexpected(ambiguous_name_error(entry, found.paths));
  if (found.kind != Named::Kind::Nothing) {
    for (const std::string& target : found.paths) {
      for (const Lock& lock : locks) {
        if (lock.target == target) choose(picked, lock, false, work);
      }
    }
    return {};
  }
  // An unset function tests as false; calling it would throw.
  if (road.covered_by) {
    std::vector<const Lock*> covered = road.covered_by(path);
    for (const Lock* lock : covered) choose(picked, *lock, false, work);
    if (!covered.empty()) return {};
  }
  const Lock* lock = lock_by_id(locks, entry, road.longest_id);
  if (!lock) {
    return std::unexpected(TarnelError("Nobody holds \"" + std::string(entry) + "\".")
                               .hint("Nothing was changed. " + context.cmd("who") + " lists what is held."));
  }
  choose(picked, *lock, true, work);
  return {};
}

TarnelResult<void> warn_of(context::Context& context, const std::vector<Lock>& others, const LetGoRoad& road) {
  for (const Lock& lock : others) {
    context.out(held_line(lock) + ".");
    // Looking up the time can fail. The error then ends the call before the question is asked, so
    // no lock goes without an answer.
    context.out(TARNEL_TRY(road.last_saved_line(lock)));
  }
  bool one = others.size() == 1;
  std::string it = one ? "it" : "them";
  context.out("Letting " + it + " go means anyone can change " + std::string(one ? road.one_target : road.targets) +
              ". If that work is still changing " + it + ", somebody's changes will have to be redone.");
  return {};
}

// How to go ahead, naming each lock by its id so that the confirmation
// counts and nothing that changed hands meanwhile is let go.
void say_how_to_go_ahead(context::Context& context, const std::vector<const Lock*>& chosen, const LetGoRoad& road) {
  std::string ids;
  std::string quoted_ids;
  for (const Lock* lock : chosen) {
    // All chosen locks are listed, the work's own included, so the suggested command repeats the
    // whole request. Ids 1a2b and 3c4d give "1a2b 3c4d --yes" for the shell and "1a2b", "3c4d" in
    // quotes for the other form.
    ids += context::shell_word(lock->short_id) + " ";
    quoted_ids += (quoted_ids.empty() ? "\"" : ", \"") + lock->short_id + "\"";
  }
  context.out("");
  context.out("Nothing was changed. To go ahead: " +
              context.cmd("unlock", ids + "--yes", "files: [" + quoted_ids + "], confirm: true"));
  if (context.mode == context::Mode::Agent) {
    context.out(road.agent_ask);
    context.out(road.agent_id);
  }
}

}  // namespace

TarnelError say_which_locks_error(const context::Context& context, const std::vector<Lock>& locks,
                                  const std::optional<std::string>& work) {
  // Without a work in this folder the list stays empty, which leads to the hint that it holds
  // none.
  std::vector<std::string> held = work ? held_targets(locks, *work) : std::vector<std::string>();
  std::string hint;
  if (held.empty()) {
    hint = "The work in this folder holds none. " + context.cmd("who") + " lists what is held.";
  } else {
    hint = "The work in this folder holds: ";
    for (std::size_t i = 0; i < held.size(); ++i) hint += (i == 0 ? "" : ", ") + held[i];
  }
  return TarnelError("Say which files to let go.").hint(hint);
}

TarnelResult<Choice> choose_to_let_go(context::Context& context, const std::vector<Lock>& locks,
                                      const std::optional<std::string>& work, const UnlockArgs& args,
                                      const LetGoRoad& road) {
  Picked picked;
  for (const std::string& entry : args.files) {
    // An entry that fails ends the call before any warning is printed, even when earlier entries
    // picked locks.
    if (!is_blank(entry)) TARNEL_TRY(pick(context, locks, entry, work, road, picked));
  }
  Choice choice;
  choice.locks = picked.locks;
  for (const Lock* lock : picked.locks) {
    // These are copies, since the outcome goes back to callers who do not have the list of locks.
    if (!work || lock->work != *work) choice.unlocked.others.push_back(*lock);
  }
  // Own locks alone need no question. With confirm set, a teammate's lock named by id goes ahead,
  // even beside an own lock named by path; one teammate's lock named by path brings the question
  // back for the whole request.
  if (choice.unlocked.others.empty() || (args.confirm && picked.others_named_by_id)) {
    choice.go_ahead = true;
    return choice;
  }
  TARNEL_TRY(warn_of(context, choice.unlocked.others, road));
  std::uint8_t answer = context.confirm("Let go anyway?");
  if (answer == context::kNobodyToAsk) {
    say_how_to_go_ahead(context, choice.locks, road);
    // Tells this apart from a no, which returns the same outcome without the flag.
    choice.unlocked.needs_confirmation = true;
    return choice;
  }
  // Anything but a clear yes counts as a no.
  if (answer != context::kYes) {
    context.out("Nothing was changed.");
    return choice;
  }
  choice.go_ahead = true;
  return choice;
}

TarnelError locks_changed_error(const context::Context& context) {
  return TarnelError("Could not let go: the locks changed a moment ago.")
      .hint("Look again with " + context.cmd("who") + ", then try again.");
}

// To be called only once the locks are gone, since its lines state that as done. Own locks share
// one line, while each lock of other work gets a line with its owner. Without a work in this
// folder, all of them are told the second way.
void say_let_go(context::Context& context, const Choice& choice, const std::optional<std::string>& work,
                Unlocked& unlocked) {
  std::vector<std::string> own;
  for (const Lock* lock : choice.locks) {
    if (work && lock->work == *work) own.push_back(lock->target);
  }
  if (!own.empty()) {
    context.out("✓ Let go of " + text::file_list(own, kNamedFiles) + ". Other work can hold " +
                (own.size() == 1 ? "it" : "them") + " now.");
  }
  for (const Lock* lock : choice.locks) {
    if (work && lock->work == *work) continue;
    context.out("✓ " + lock->owner + " no longer holds " + lock->target + " for \"" + text::humanize(lock->work) +
                "\". Nobody holds it now.");
  }
  // The result keeps the order in which the locks were chosen, own and others mixed, unlike the
  // printed lines.
  for (const Lock* lock : choice.locks) unlocked.let_go.push_back(lock->target);
}

}  // namespace tarnel::verbs::locks
