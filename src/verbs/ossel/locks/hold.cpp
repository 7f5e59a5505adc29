/*
 * Takes locks for the current work in a hosted game. The desk carries the state that every step
 * shares: server_state brings desk.local and desk.seen up to date, so it runs before either is
 * read. The entries become targets, which are checked against other work's locks, split into new
 * ones and ones already held, and checked against main. Only the new ones are sent to the server.
 * Main is then looked at a second time, and the new locks are given back if it moved on one of
 * their files.
 */
#include "verbs/ossel/locks/hold.h"

#include <algorithm>
#include <variant>

#include "platform/try.h"
#include "text/text.h"
#include "verbs/locks/in_the_way.h"
#include "verbs/locks/naming.h"
#include "verbs/locks/shared.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/locks/behind_main.h"
#include "verbs/ossel/locks/entry_targets.h"
#include "verbs/signing.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::locks {
namespace {

using tolva_client::LockReply;
using verbs::locks::Locked;

constexpr std::string_view kNothingLocked = "Nothing was locked.";

// Every target the entries name, each once, in the order first named.
TarnelResult<std::vector<std::string>> wanted_targets(desk::Desk& desk, const std::vector<std::string>& entries) {
  const desk::Commit head = TARNEL_TRY(desk.head_commit());
  // Listed once, so that all entries are matched against the same files.
  const std::vector<std::string> files = TARNEL_TRY(desk.ossel.all_files(desk.journal, head.tree_root));
  std::vector<std::string> wanted;
  for (const std::string& entry : entries) {
    // A blank entry among real ones is skipped; a request with nothing but blanks was refused
    // before this.
    if (verbs::locks::is_blank(entry)) continue;
    for (std::string& target : TARNEL_TRY(entry_targets(desk, files, entry))) {
      // Entries may overlap: a folder "art" and the file "art/a.png" can both give "art/a.png",
      // which is kept at its first place. The first entry that fails ends the whole call, before
      // anything is asked of the server.
      if (std::ranges::find(wanted, target) == wanted.end()) wanted.push_back(std::move(target));
    }
  }
  return wanted;
}

std::vector<cas::LockSpec> in_the_way(const std::vector<cas::LockSpec>& locks, std::string_view work,
                                      const std::vector<std::string>& wanted) {
  std::vector<cas::LockSpec> found;
  for (const cas::LockSpec& lock : locks) {
    // A work is never blocked by its own locks; those are sorted out in split_by_own_locks.
    if (lock.work == work) continue;
    if (std::ranges::any_of(wanted, [&](const std::string& target) {
          return cas::lock_targets_overlap(lock.target, target);
        })) {
      found.push_back(lock);
    }
  }
  return found;
}

// Each wanted target lands in exactly one of the two lists, and both keep the wanted order.
struct Split {
  std::vector<std::string> fresh;
  std::vector<std::string> held_already;
};

Split split_by_own_locks(const std::vector<cas::LockSpec>& locks, std::string_view work,
                         const std::vector<std::string>& wanted) {
  Split split;
  for (const std::string& target : wanted) {
    bool covered = std::ranges::any_of(locks, [&](const cas::LockSpec& lock) {
      return lock.work == work && verbs::locks::same_lock_target(lock.target, target);
    });
    (covered ? split.held_already : split.fresh).push_back(target);
  }
  return split;
}

// Asks the server for the fresh targets: nothing once they are granted.
TarnelResult<void> ask_server(desk::Desk& desk, std::string_view work, std::string_view owner,
                              const std::vector<std::string>& fresh) {
  std::shared_ptr<const tolva_client::Tolva> client = TARNEL_TRY(desk.ossel.need_server());
  // There are two layers here: an error leaves through TARNEL_TRY, while an empty reply means the
  // server could not be reached and gets its own wording.
  auto reply = TARNEL_TRY(desk.ossel.offline_or_error(client->lock(work, owner, false, fresh)));
  if (!reply) return std::unexpected(unreachable_error("nothing was locked"));
  if (const auto* conflicts = std::get_if<LockReply::Conflicts>(&reply->value)) {
    return std::unexpected(verbs::locks::locks_held_error(verbs::locks::blocking_locks(conflicts->blocked),
                                                          "Not locked", kNothingLocked));
  }
  // Only a Locks reply counts as granted, so a reply of any further kind cannot pass for success.
  if (!std::holds_alternative<LockReply::Locks>(reply->value)) {
    return std::unexpected(TarnelError("Could not lock: Tarnel did not grant it.").hint(kNothingLocked));
  }
  return {};
}

// Main may have moved while the locks were granted; then a lock on a file
// it changed would hold a version this folder does not have, so every lock
// this call was granted is let go again.
TarnelResult<void> undo_if_main_moved(desk::Desk& desk, std::string_view work, const std::vector<std::string>& fresh,
                                      const cas::Hash32& noted) {
  // The locks stay when the server cannot be reached for this second look, or when main is still
  // the commit noted before the request.
  if (!TARNEL_TRY(desk.server_state()) || desk.local.main == noted) return {};
  std::vector<std::string> late = TARNEL_TRY(behind_main(desk, work, fresh));
  // Main moved, but not on the files of these targets, so the locks are still good.
  if (late.empty()) return {};
  std::vector<cas::LockSpec> granted;
  // Unlocking takes the server's own records, so they are picked from the refreshed view by work
  // and exact target. Locks the work held before this call are not in fresh and stay held.
  for (const cas::LockSpec& lock : desk.seen.locks) {
    if (lock.work == work && std::ranges::find(fresh, lock.target) != fresh.end()) granted.push_back(lock);
  }
  if (!granted.empty()) {
    // The refusal below is what matters; a server that cannot be reached
    // or answers otherwise leaves the locks to be let go by hand.
    std::shared_ptr<const tolva_client::Tolva> client = TARNEL_TRY(desk.ossel.need_server());
    TARNEL_TRY(desk.ossel.offline_or_error(client->unlock(work, granted, false)));
  }
  return std::unexpected(verbs::locks::newer_on_main_error(desk.context, late));
}

}  // namespace

// The phrase lands in mid-sentence, so it starts in lower case and has no full stop: "nothing was
// locked" gives "Could not reach Tarnel, so nothing was locked."
TarnelError unreachable_error(std::string_view phrase) {
  return TarnelError("Could not reach Tarnel, so " + std::string(phrase) + ".")
      .hint("Check your internet connection and try again.");
}

TarnelResult<Locked> lock(context::Context& context, const verbs::locks::LockArgs& args) {
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  const SigningName owner = TARNEL_TRY(signing_name(context));
  if (verbs::locks::all_blank(args.files)) return std::unexpected(verbs::locks::say_which_files_error(context));
  if (!TARNEL_TRY(desk.server_state())) return std::unexpected(unreachable_error("nothing was locked"));
  auto current = desk::current_work(desk.local);
  if (!current) return std::unexpected(verbs::locks::no_work_error(context));
  // Copied, because a later server_state call may change desk.local.
  const std::string work = current->name;

  const std::vector<std::string> wanted = TARNEL_TRY(wanted_targets(desk, args.files));
  std::vector<cas::LockSpec> blocking = in_the_way(desk.seen.locks, work, wanted);
  if (!blocking.empty()) {
    return std::unexpected(verbs::locks::locks_held_error(blocking, "Not locked", kNothingLocked));
  }
  Split split = split_by_own_locks(desk.seen.locks, work, wanted);
  std::vector<std::string> behind = TARNEL_TRY(behind_main(desk, work, split.fresh));
  if (!behind.empty()) return std::unexpected(verbs::locks::newer_on_main_error(context, behind));
  // Looked up before the request, so that a failure here comes while nothing new is locked.
  const std::string title = TARNEL_TRY(desk.work_named(work))->title;

  if (!split.fresh.empty()) {
    // This has to be a copy taken before the request: a reference would follow desk.local.main and
    // never differ from it.
    const cas::Hash32 noted = desk.local.main;
    TARNEL_TRY(ask_server(desk, work, owner.name, split.fresh));
    TARNEL_TRY(undo_if_main_moved(desk, work, split.fresh, noted));
    verbs::locks::say_held(context, title, split.fresh, "thing", "and its name");
  }
  if (!split.held_already.empty()) {
    context.out("• \"" + title + "\" already holds " + text::file_list(split.held_already, kNamedFiles) + ".");
  }
  // The lists are moved out only now, after the messages above have used them.
  return Locked{work, std::move(split.fresh), std::move(split.held_already)};
}

}  // namespace tarnel::verbs::ossel::locks
