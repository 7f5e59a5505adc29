// Letting go in a hosted game: verbs::ossel::locks::unlock (declared in
// hold.h beside holding).

#include <algorithm>
#include <variant>

#include "platform/try.h"
#include "scene/graph/part_path.h"
#include "text/text.h"
#include "verbs/locks/letting_go.h"
#include "verbs/locks/naming.h"
#include "verbs/locks/shared.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/locks/hold.h"
#include "verbs/ossel/locks/server_locks.h"

namespace tarnel::verbs::ossel::locks {
namespace {

using tolva_client::LockReply;
using verbs::locks::Lock;
using verbs::locks::Unlocked;

constexpr std::string_view kNothingLetGo = "nothing was let go";

// "file#object.property" as the property's target; nothing for an entry
// of another shape.
std::optional<std::string> property_target(std::string_view path) {
  std::size_t hash = path.find('#');
  if (hash == std::string_view::npos || path.find('#', hash + 1) != std::string_view::npos) return std::nullopt;
  std::string_view part = path.substr(hash + 1);
  std::size_t dot = part.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == part.size()) return std::nullopt;
  return std::string(path.substr(0, hash + 1)) + std::string(part.substr(0, dot)) + "#" +
         scene::graph::encode_prop(part.substr(dot + 1));
}

// The locks on parts of scenes that the entry covers, and the property
// lock that "file#object.property" names.
std::vector<const Lock*> covered_by(const std::vector<Lock>& locks, std::string_view path) {
  std::optional<std::string> property = property_target(path);
  std::vector<const Lock*> covered;
  for (const Lock& lock : locks) {
    const bool on_a_part = cas::split_lock_detail(lock.target).part.has_value();
    if ((on_a_part && verbs::locks::same_lock_target(path, lock.target)) || lock.target == property) {
      covered.push_back(&lock);
    }
  }
  return covered;
}

// When the lock's work last saved: the time of its head commit on the
// server, as the state last received names it.
TarnelResult<std::string> last_saved_line(desk::Desk& desk, const Lock& lock) {
  auto head = desk.seen.works.find(lock.work);
  if (head != desk.seen.works.end()) {
    if (auto commit = desk.ossel.commit(head->second)) return "  That work was last saved " + text::ago(commit->when) + ".";
  }
  return std::string("  That work is not on the server: it has shipped, or nothing was ever saved on it.");
}

verbs::locks::LetGoRoad hosted_road(desk::Desk& desk, const std::vector<Lock>& locks) {
  verbs::locks::LetGoRoad road;
  road.covered_by = [&locks](std::string_view path) { return covered_by(locks, path); };
  road.last_saved_line = [&desk](const Lock& lock) { return last_saved_line(desk, lock); };
  // A lock may hold a part of a scene rather than a file.
  road.one_target = "it";
  road.targets = "them";
  road.agent_ask = "  Ask the user first: this takes something away from a teammate.";
  road.agent_id = "  An id names one exact lock, so nothing is let go if it changes hands in the meantime.";
  return road;
}

// Lets go of the chosen locks on the server; nothing once they are gone.
TarnelResult<void> release(desk::Desk& desk, const std::optional<std::string>& work,
                           const std::vector<const Lock*>& chosen) {
  std::vector<cas::LockSpec> specs;
  for (const Lock* lock : chosen) {
    auto spec = std::ranges::find(desk.seen.locks, lock->id, &cas::LockSpec::id);
    if (spec != desk.seen.locks.end()) specs.push_back(*spec);
  }
  std::shared_ptr<const tolva_client::Tolva> client = TARNEL_TRY(desk.ossel.need_server());
  auto reply = TARNEL_TRY(desk.ossel.offline_or_error(client->unlock(work.value_or(""), specs, true)));
  if (!reply) return std::unexpected(unreachable_error(kNothingLetGo));
  if (!std::holds_alternative<LockReply::Locks>(reply->value)) {
    return std::unexpected(verbs::locks::locks_changed_error(desk.context));
  }
  return {};
}

}  // namespace

TarnelResult<Unlocked> unlock(context::Context& context, const verbs::locks::UnlockArgs& args) {
  desk::Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  if (!TARNEL_TRY(desk.server_state())) return std::unexpected(unreachable_error(kNothingLetGo));
  const std::vector<Lock> locks = all(desk.seen.locks);
  std::optional<std::string> work;
  if (auto current = desk::current_work(desk.local)) work = current->name;
  if (verbs::locks::all_blank(args.files)) {
    return std::unexpected(verbs::locks::say_which_locks_error(context, locks, work));
  }

  verbs::locks::Choice choice =
      TARNEL_TRY(verbs::locks::choose_to_let_go(context, locks, work, args, hosted_road(desk, locks)));
  if (!choice.go_ahead) return choice.unlocked;
  TARNEL_TRY(release(desk, work, choice.locks));
  Unlocked unlocked = std::move(choice.unlocked);
  verbs::locks::say_let_go(context, choice, work, unlocked);
  // The folder's view shows the locks as they are now; the locks are let
  // go even when this fails.
  TARNEL_TRY(desk.server_state());
  return unlocked;
}

}  // namespace tarnel::verbs::ossel::locks
