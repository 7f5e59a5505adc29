#include "verbs/ossel/ship/ship.h"

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/try.h"
#include "project/config.h"
#include "project/describe.h"
#include "tolva_client/error.h"
#include "verbs/clash_error.h"
#include "verbs/locks/shared.h"
#include "verbs/looked_over.h"
#include "verbs/ossel/desk/changed_targets.h"
#include "verbs/ossel/desk/desk.h"
#include "verbs/ossel/desk/push.h"
#include "verbs/ossel/desk/record.h"
#include "verbs/ossel/locks/server_locks.h"
#include "verbs/ossel/save/catch_up_and_fill.h"
#include "verbs/ossel/save/save_and_say.h"
#include "verbs/ossel/save/work_to_save.h"
#include "verbs/ossel/ship/after_swap.h"
#include "verbs/ossel/ship/checks.h"
#include "verbs/ossel/ship/described.h"
#include "verbs/ossel/ship/machine_key.h"
#include "verbs/ossel/ship/retire_work.h"
#include "verbs/ossel/ship/stale_look.h"
#include "verbs/ossel/ship/swap_main.h"
#include "verbs/ossel/ship/tidy_formatting.h"
#include "verbs/ossel/who/mine.h"
#include "verbs/signing.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::ship {
namespace {

using desk::Desk;
using tolva_client::SwapOutcome;

constexpr std::string_view kUntouched = "Your work is saved, and main is untouched.";

// The server's state is what the ship asks next at each of these points;
// the folder's own work comes first, and the request runs meanwhile.
void send_state_ahead(context::Context& context, std::span<const cas::Hash32> nodes = {}) {
  if (!context.ossel) return;
  auto client = context.ossel->server();
  if (client && *client) (*client)->send_state_ahead(nodes);
}

// What the attempts share and what each learns.
struct Shipping {
  std::string work;
  text::Message parts;
  std::optional<std::string> agent;
  bool unchecked = false;
  bool looked = false;
  std::optional<cas::Hash32> looked_at;
  bool tidy = true;  // the next attempt runs the formatter
  int attempt = 1;
};

ShipOutcome not_shipped(const Shipping& shipping) { return ShipOutcome{.work = shipping.work}; }

TarnelError no_pull_requests() {
  return TarnelError("A game on Tarnel Ossel has no pull requests: what is shipped is part of the game at once.")
      .hint("Take \"ship\": \"pr\" out of tarnel.json, and ship without --pr.");
}

TarnelResult<Desk> reopen(context::Context& context, std::string_view work) {
  Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
  TARNEL_TRY(desk.back_to_work(work));
  return desk;
}

// The agent of the work: its own, else the calling agent's when it has
// changes here that are not saved yet.
std::optional<std::string> agent_of(const context::Context& context, const tarnel::ossel::Work& work,
                                    const who::MyWork& mine) {
  if (work.agent) return work.agent;
  if (context.agent && !mine.unsaved.empty()) return context.agent;
  return std::nullopt;
}

// The first stretch: the work chosen (started when needed) and, for
// agent-made work, the person's look. Nothing when the person said no.
TarnelResult<bool> before_attempts(context::Context& context, const ShipArgs& args, Shipping& shipping) {
  std::vector<std::string> files;
  {
    Desk desk = TARNEL_TRY(desk::open_hosted_game(context));
    TARNEL_TRY(signing_name(context));
    shipping.work = TARNEL_TRY(save::work_to_save(desk, args.message));
    // Asked for first by the catch-up, after the folder's own work, unless
    // a person may be asked to look at the work first. Not before the work
    // is chosen: starting one asks the server itself.
    if (shipping.looked || (!context.agent && !TARNEL_TRY(desk.work_named(shipping.work))->agent)) {
      desk.send_state_ahead();
    }
    TARNEL_TRY(desk.ossel.save_state(desk.local, desk.standing()));
    const who::MyWork mine = TARNEL_TRY(who::mine(desk));
    shipping.agent = agent_of(context, *TARNEL_TRY(desk.work_named(shipping.work)), mine);
    files = mine.files;
  }
  if (!shipping.agent || shipping.looked || files.empty()) return true;
  if (TARNEL_TRY(ask_looked_over(context, *shipping.agent, files)) == LookedOver::Declined) return false;
  shipping.looked = true;
  return true;
}

// How a stretch of an attempt ends: the attempt goes on, another attempt
// begins, or the ship is done with an outcome.
struct Next {
  enum class Kind : std::uint8_t { GoOn, Again, Done };
  Kind kind = Kind::GoOn;
  std::optional<ShipOutcome> outcome;
};

Next go_on() { return Next{}; }
Next done(ShipOutcome outcome) { return Next{Next::Kind::Done, std::move(outcome)}; }

// Another attempt, saying `line` first, unless this was the last: then
// `last` is the failure.
TarnelResult<Next> again_or(context::Context& context, Shipping& shipping, TarnelError last, bool tidy,
                            std::string_view line = {}) {
  if (shipping.attempt >= kShipAttempts) return std::unexpected(std::move(last));
  if (!line.empty()) context.out(line);
  shipping.tidy = tidy;
  return Next{Next::Kind::Again, std::nullopt};
}

constexpr std::string_view kTeammateShipped =
    "• A teammate shipped while the checks ran. Bringing that in and checking again.";

TarnelError nobody_looked_server(std::string_view agent, bool machine_key) {
  TarnelError error =
      TarnelError("Not shipped: " + std::string(agent) + " made this work, and nobody has looked it over yet.")
          .kind(ErrorKind::NeedsPerson);
  if (!machine_key) return error;
  return std::move(error).hint(
      "This computer asks with a build machine's key, which cannot say that a person looked. Somebody who is "
      "signed in ships it, with: tarnel ship --looked");
}

TarnelError not_backed_up() {
  return TarnelError("Not shipped: the work could not be backed up first.")
      .hint("Your work is saved on this computer, and main is untouched.");
}

TarnelResult<TarnelError> clashes_refusal(Desk& desk) {
  return hosted_clash_error(desk.context, TARNEL_TRY(desk::clashes_of_head(desk)), "Not shipped");
}

TarnelError held_refusal(std::vector<cas::LockSpec> locks) {
  std::vector<cas::LockSpec> distinct;
  for (cas::LockSpec& lock : locks) {
    if (!cas::LockSpec::slice_contains(distinct, lock)) distinct.push_back(std::move(lock));
  }
  return verbs::locks::locks_held_error(distinct, "Not shipped", kUntouched);
}

// Saved, main brought in, backed up, and no clash left.
TarnelResult<void> save_and_back_up(Desk& desk, std::string_view message, Shipping& shipping) {
  save::SaveAsked asked;
  asked.message = std::string(message);
  const desk::FolderSaved saved = TARNEL_TRY(save::save_and_say(desk, shipping.work, asked));
  const tarnel::ossel::Work* record = TARNEL_TRY(desk.work_named(shipping.work));
  if (record->agent) shipping.agent = record->agent;
  if (shipping.attempt == 1) {
    shipping.looked_at = record->head;
  } else if (saved.saved && shipping.agent) {
    shipping.looked = false;
  }
  TARNEL_TRY(save::catch_up_and_fill(desk, shipping.work, true));
  if (shipping.looked) {
    const std::optional<cas::Hash32> head = TARNEL_TRY(desk.work_named(shipping.work))->head;
    if (TARNEL_TRY(agent_saved_since(desk, shipping.looked_at, head))) shipping.looked = false;
  }
  // Unless the person is asked to look at the work first, the server's
  // state is what the ship asks next.
  const bool looks_next = shipping.agent && !shipping.looked;
  const desk::PushOutcome pushed = TARNEL_TRY(desk::push(desk, shipping.work, !looks_next));
  if (!TARNEL_TRY(desk::clashes_of_head(desk)).empty()) return std::unexpected(TARNEL_TRY(clashes_refusal(desk)));
  if (!pushed.sent) return std::unexpected(not_backed_up());
  return {};
}

// A person looks at agent-made work that no look covers yet. The Desk is dropped while they are asked. False: they said no.
TarnelResult<bool> look_again_if_needed(std::optional<Desk>& desk, Shipping& shipping) {
  context::Context& context = desk->context;
  const tarnel::ossel::Work* record = TARNEL_TRY(desk->work_named(shipping.work));
  if (!shipping.agent || shipping.looked || !record->head) return true;
  const std::vector<std::string> targets = TARNEL_TRY(desk::changed_targets(*desk, shipping.work)).modified;
  desk.reset();
  if (TARNEL_TRY(ask_looked_over(context, *shipping.agent, targets)) == LookedOver::Declined) return false;
  desk.emplace(TARNEL_TRY(reopen(context, shipping.work)));
  shipping.looked = true;
  shipping.looked_at = TARNEL_TRY(desk->work_named(shipping.work))->head;
  return true;
}

// Edits to the project file since the ship began count: its checks and
// formatter are read afresh, with the folder free.
TarnelResult<void> reload_project(context::Context& context) {
  context.config = TARNEL_TRY(project::load_config(context.folder));
  context.project = project::describe_project(context.folder, context.config);
  return {};
}

struct Versions {
  cas::Hash32 head;  // H
  cas::Hash32 main;  // B
};

// What would ship, when something would and nobody else holds it.
TarnelResult<Next> what_ships(Desk& desk, Shipping& shipping, Versions& versions) {
  if (shipping.tidy) TARNEL_TRY(tidy_formatting(desk, shipping.work));
  const tarnel::ossel::Work record = *TARNEL_TRY(desk.work_named(shipping.work));
  if (!record.head) {
    desk.context.out("• Nothing new to ship: main already has all of this.");
    return done(not_shipped(shipping));
  }
  versions = {*record.head, record.base};
  // A teammate shipped after the catch-up: bring that in first.
  if (record.base != desk.local.main) return again_or(desk.context, shipping, main_kept_changing(), false);
  const cas::Hash32 head_tree = TARNEL_TRY(desk.ossel.tree_root_of(versions.head));
  if (head_tree == TARNEL_TRY(desk.ossel.tree_root_of(versions.main))) {
    TARNEL_TRY(retire_work(desk, shipping.work, versions.main, versions.head));
    desk.context.out("• Nothing new to ship: main already has all of this.");
    return done(not_shipped(shipping));
  }
  const std::vector<std::string> targets = TARNEL_TRY(desk::changed_targets(desk, shipping.work)).modified;
  std::vector<cas::LockSpec> held = locks::in_the_way(desk.seen.locks, shipping.work, targets);
  if (!held.empty()) return std::unexpected(held_refusal(std::move(held)));
  return go_on();
}

// After the checks: nothing moved here, on main or in the work's backup.
TarnelResult<Next> nothing_moved(Desk& desk, Shipping& shipping, const Versions& versions) {
  context::Context& context = desk.context;
  const tarnel::ossel::Commit tip = TARNEL_TRY(desk.head_commit());
  const bool same_head = TARNEL_TRY(desk.work_named(shipping.work))->head == versions.head;
  if (!same_head || !TARNEL_TRY(desk.ossel.changes(desk.journal, tip.tree_root)).empty()) {
    return again_or(context, shipping,
                    TarnelError("Could not ship: more kept being saved here while the checks ran.")
                        .hint("Your work is saved, and main is untouched. Ship again once nothing else is saving "
                              "in this folder."),
                    true, "• More was changed here while the checks ran. Checking again with that in.");
  }
  TARNEL_TRY(desk.require_server());
  if (desk.local.main != versions.main) {
    return again_or(context, shipping, main_kept_changing(), false, kTeammateShipped);
  }
  const auto backup = desk.seen.works.find(shipping.work);
  if (backup != desk.seen.works.end() && backup->second != versions.head) {
    return again_or(context, shipping,
                    TarnelError("Could not ship: more kept being saved to this work from another folder.")
                        .hint("Your work is saved, and main is untouched. Try again in a moment."),
                    false);
  }
  return go_on();
}

TarnelResult<ShipCommit> ship_commit_for(Desk& desk, const Shipping& shipping, const Versions& versions) {
  ShipCommit ship;
  ship.work = shipping.work;
  ship.main = versions.main;
  ship.head = versions.head;
  ship.agent = shipping.agent;
  ship.looked = shipping.looked;
  ship.title = shipping.parts.subject.empty() ? TARNEL_TRY(desk.work_named(shipping.work))->title
                                              : shipping.parts.subject;
  const std::string description = TARNEL_TRY(described(desk, ship.title, shipping.parts.body, versions.head));
  std::string trailers;
  for (const std::string& line : shipping.parts.trailers) trailers += (trailers.empty() ? "" : "\n") + line;
  ship.message = join_parts({ship.title, description, trailers});
  return ship;
}

// Main moved to the ship commit, or why not.
TarnelResult<Next> move_main(Desk& desk, Shipping& shipping, const Versions& versions) {
  const ShipCommit ship = TARNEL_TRY(ship_commit_for(desk, shipping, versions));
  const MainSwap swap = TARNEL_TRY(swap_main(desk, ship));
  const auto& answer = swap.outcome.value;
  if (auto* swapped = std::get_if<SwapOutcome::Swapped>(&answer)) {
    return done(TARNEL_TRY(after_swap(desk, ship, swap, swapped->swept_locks)));
  }
  if (std::holds_alternative<SwapOutcome::Mismatch>(answer)) {
    return again_or(desk.context, shipping, main_kept_changing(), false, kTeammateShipped);
  }
  if (auto* conflict = std::get_if<SwapOutcome::LockConflict>(&answer)) {
    std::vector<cas::LockSpec> blocking;
    for (const tolva_client::Blocked& blocked : conflict->blocked) blocking.push_back(blocked.blocking_lock);
    return std::unexpected(held_refusal(std::move(blocking)));
  }
  if (auto* looked = std::get_if<SwapOutcome::LookedRequired>(&answer)) {
    return std::unexpected(nobody_looked_server(looked->agent, uses_machine_key(desk.ossel.tolva())));
  }
  if (std::holds_alternative<SwapOutcome::UnresolvedConflicts>(answer)) {
    return std::unexpected(TARNEL_TRY(clashes_refusal(desk)));
  }
  if (auto* missing = std::get_if<SwapOutcome::Missing>(&answer)) {
    return std::unexpected(TarnelError("Could not ship: the server lacks part of the work.")
                               .details(missing->message)
                               .hint("Your work is saved, and main is untouched. Save, then ship again."));
  }
  return std::unexpected(tolva_client::clearing_error());
}

TarnelResult<Next> one_attempt(context::Context& context, const ShipArgs& args, Shipping& shipping) {
  std::optional<Desk> desk;
  desk.emplace(TARNEL_TRY(reopen(context, shipping.work)));
  // Asked next by the catch-up, once the folder is saved.
  desk->send_state_ahead();
  TARNEL_TRY(save_and_back_up(*desk, args.message, shipping));
  if (!TARNEL_TRY(look_again_if_needed(desk, shipping))) return done(not_shipped(shipping));
  desk.reset();
  // Sent by the push already, unless the person was asked to look.
  send_state_ahead(context);
  TARNEL_TRY(reload_project(context));
  desk.emplace(TARNEL_TRY(reopen(context, shipping.work)));
  TARNEL_TRY(desk->server_state());

  Versions versions;
  if (Next next = TARNEL_TRY(what_ships(*desk, shipping, versions)); next.kind != Next::Kind::GoOn) return next;
  desk.reset();
  KeptChecks kept = TARNEL_TRY(run_checks(context, versions.head, versions.main, shipping.unchecked));
  // Asked once the folder is found unchanged since the checks began; then
  // the ship commit's tree is sent, asking first which of it the server
  // lacks, from its root.
  const cas::Hash32 head_tree = TARNEL_TRY(context.ossel->tree_root_of(versions.head));
  send_state_ahead(context, std::span(&head_tree, 1));
  desk.emplace(TARNEL_TRY(reopen(context, shipping.work)));
  if (Next next = TARNEL_TRY(nothing_moved(*desk, shipping, versions)); next.kind != Next::Kind::GoOn) return next;
  std::move(kept).keep();
  return move_main(*desk, shipping, versions);
}

}  // namespace

TarnelResult<ShipOutcome> ship(context::Context& context, const ShipArgs& args) {
  if (args.pr || context.config.ship == project::ShipBy::PullRequest) return std::unexpected(no_pull_requests());
  Shipping shipping;
  shipping.parts = message_parts(args);
  shipping.unchecked = args.unchecked;
  shipping.looked = args.looked;
  if (!TARNEL_TRY(before_attempts(context, args, shipping))) return not_shipped(shipping);
  for (;; ++shipping.attempt) {
    Next next = TARNEL_TRY(one_attempt(context, args, shipping));
    if (next.kind == Next::Kind::Done) return std::move(*next.outcome);
  }
}

}  // namespace tarnel::verbs::ossel::ship
