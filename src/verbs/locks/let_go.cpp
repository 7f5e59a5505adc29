#include "verbs/locks/let_go.h"

#include <algorithm>
#include <charconv>

#include "context/shell_words.h"
#include "git/object_id.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/connection.h"
#include "verbs/locks/drop.h"
#include "verbs/locks/in_the_way.h"
#include "verbs/locks/naming.h"
#include "verbs/names.h"
#include "verbs/shared_steps.h"
#include "verbs/wording.h"
#include "verbs/work.h"

namespace tarnel::verbs::locks {
namespace {

TarnelError say_which_locks(const context::Context& context, const std::vector<Lock>& locks,
                            const std::optional<std::string>& work) {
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

// The one lock whose id begins with the entry, when the entry can be the
// beginning of an id.
const Lock* lock_by_id(const std::vector<Lock>& locks, std::string_view entry) {
  std::string id = text::ascii_lower(text::trim(entry));
  if (!git::could_be_abbreviated_id(id)) return nullptr;
  const Lock* found = nullptr;
  for (const Lock& lock : locks) {
    if (!lock.id.starts_with(id)) continue;
    if (found) return nullptr;
    found = &lock;
  }
  return found;
}

struct Chosen {
  std::vector<const Lock*> locks;
  bool others_named_by_id = true;  // no lock of other work was picked by a name
};

void choose(Chosen& chosen, const Lock& lock, bool by_id, const std::optional<std::string>& work) {
  if (!by_id && (!work || lock.work != *work)) chosen.others_named_by_id = false;
  if (std::ranges::find(chosen.locks, &lock) == chosen.locks.end()) chosen.locks.push_back(&lock);
}

TarnelResult<void> pick(const context::Context& context, const std::vector<Lock>& locks, std::string_view entry,
                        const std::optional<std::string>& work, Chosen& chosen) {
  std::vector<std::string> targets;
  for (const Lock& lock : locks) targets.push_back(lock.target);
  Named found = named(targets, typed_path(context, entry));
  if (found.kind == Named::Kind::Several) return std::unexpected(ambiguous_name_error(entry, found.paths));
  if (found.kind == Named::Kind::Nothing) {
    const Lock* lock = lock_by_id(locks, entry);
    if (!lock) {
      return std::unexpected(TarnelError("Nobody holds \"" + std::string(entry) + "\".")
                                 .hint("Nothing was changed. " + context.cmd("who") + " lists what is held."));
    }
    choose(chosen, *lock, true, work);
    return {};
  }
  for (const std::string& target : found.paths) {
    for (const Lock& lock : locks) {
      if (lock.target == target) choose(chosen, lock, false, work);
    }
  }
  return {};
}

// When the lock's work last reached the remote. The work's name is the
// teammate's text: only a name git takes as a branch goes into the
// revision, so that it cannot read as a range or any other expression.
TarnelResult<std::optional<std::int64_t>> last_saved(const context::Context& context, const Lock& lock) {
  if (!is_git_branch_name(lock.work)) return std::optional<std::int64_t>();
  auto time = TARNEL_TRY(context.git.try_some(
      {"log", "-1", "--format=%ct", "refs/remotes/" + context.remote + "/" + lock.work, "--"}));
  std::int64_t seconds = 0;
  if (!time) return std::optional<std::int64_t>();
  auto [end, error] = std::from_chars(time->data(), time->data() + time->size(), seconds);
  if (error != std::errc() || end != time->data() + time->size()) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(seconds);
}

TarnelResult<void> warn_of(context::Context& context, const std::vector<Lock>& others) {
  for (const Lock& lock : others) {
    context.out(held_line(lock) + ".");
    if (auto when = TARNEL_TRY(last_saved(context, lock))) {
      context.out("  That work was last saved " + text::ago(*when) + ".");
    } else {
      context.out("  That work is not on GitHub: it has shipped, or nothing was ever saved on it.");
    }
  }
  bool one = others.size() == 1;
  std::string it = one ? "it" : "them";
  context.out("Letting " + it + " go means anyone can change " + (one ? "the file" : "the files") +
              ". If that work is still changing " + it + ", somebody's changes will have to be redone.");
  return {};
}

// How to go ahead, naming each lock by its id so that the confirmation
// counts and nothing that changed hands meanwhile is let go.
void say_how_to_go_ahead(context::Context& context, const std::vector<const Lock*>& chosen) {
  std::string ids;
  std::string quoted_ids;
  for (const Lock* lock : chosen) {
    ids += context::shell_word(lock->short_id) + " ";
    quoted_ids += (quoted_ids.empty() ? "\"" : ", \"") + lock->short_id + "\"";
  }
  context.out("");
  context.out("Nothing was changed. To go ahead: " +
              context.cmd("unlock", ids + "--yes", "files: [" + quoted_ids + "], confirm: true"));
  if (context.mode == context::Mode::Agent) {
    context.out("  Ask the user first: this takes a file away from a teammate.");
    context.out("  An id names one exact lock, so nothing is let go if the file changes hands in the meantime.");
  }
}

void say_let_go(context::Context& context, const std::vector<const Lock*>& chosen,
                const std::optional<std::string>& work) {
  std::vector<std::string> own;
  for (const Lock* lock : chosen) {
    if (work && lock->work == *work) own.push_back(lock->target);
  }
  if (!own.empty()) {
    context.out("✓ Let go of " + text::file_list(own, kNamedFiles) + ". Other work can hold " +
                (own.size() == 1 ? "it" : "them") + " now.");
  }
  for (const Lock* lock : chosen) {
    if (work && lock->work == *work) continue;
    context.out("✓ " + lock->owner + " no longer holds " + lock->target + " for \"" + text::humanize(lock->work) +
                "\". Nobody holds it now.");
  }
}

}  // namespace

TarnelResult<Unlocked> unlock(context::Context& context, const UnlockArgs& args) {
  TARNEL_TRY(not_connected_error(context, "keep locks"));
  if (!TARNEL_TRY(fetch_remote(context))) return std::unexpected(offline_error("nothing was let go"));
  std::vector<Lock> locks = TARNEL_TRY(read_locks(context));
  std::optional<std::string> work = unless_main(context, TARNEL_TRY(current_branch(context.git)));
  if (all_blank(args.files)) return std::unexpected(say_which_locks(context, locks, work));

  Chosen chosen;
  for (const std::string& entry : args.files) {
    if (!is_blank(entry)) TARNEL_TRY(pick(context, locks, entry, work, chosen));
  }
  Unlocked unlocked;
  for (const Lock* lock : chosen.locks) {
    if (!work || lock->work != *work) unlocked.others.push_back(*lock);
  }
  if (!unlocked.others.empty() && !(args.confirm && chosen.others_named_by_id)) {
    TARNEL_TRY(warn_of(context, unlocked.others));
    std::uint8_t answer = context.confirm("Let go anyway?");
    if (answer == context::kNobodyToAsk) {
      say_how_to_go_ahead(context, chosen.locks);
      unlocked.needs_confirmation = true;
      return unlocked;
    }
    if (answer != context::kYes) {
      context.out("Nothing was changed.");
      return unlocked;
    }
  }

  std::vector<RefAndCommit> pairs;
  for (const Lock* lock : chosen.locks) pairs.push_back({lock->ref_name, lock->id});
  PushOutcome dropped = TARNEL_TRY(drop_locks(context, pairs));
  if (dropped.refused) {
    return std::unexpected(TarnelError("Could not let go: the locks changed a moment ago.")
                               .details(dropped.complaint)
                               .hint("Look again with " + context.cmd("who") + ", then try again."));
  }
  say_let_go(context, chosen.locks, work);
  for (const Lock* lock : chosen.locks) unlocked.let_go.push_back(lock->target);
  return unlocked;
}

}  // namespace tarnel::verbs::locks
