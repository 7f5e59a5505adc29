#include "verbs/ossel/desk/ships.h"

#include <algorithm>
#include <optional>
#include <span>

#include "platform/try.h"
#include "verbs/ossel/desk/walks.h"
#include "verbs/shared_steps.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using tolva_client::ShipRecord;

// The recent ships newer than the one of `since`, when the server's list
// reaches back to it and begins at the main this folder knows; else
// nothing, and the caller walks main instead.
std::optional<std::span<const ShipRecord>> recent_ships_since(const Desk& desk,
                                                              const cas::Hash32& since) {
  const std::vector<ShipRecord>& ships = desk.seen.recent_ships;
  if (ships.empty() || ships.front().commit_id != desk.local.main) return std::nullopt;
  auto found = std::find_if(ships.begin(), ships.end(),
                            [&](const ShipRecord& ship) { return ship.commit_id == since; });
  if (found == ships.end()) return std::nullopt;
  return std::span<const ShipRecord>(ships.begin(), found);
}

Pulled pulled(std::string_view author, std::string_view message) {
  return Pulled{std::string(author), std::string(first_line(message))};
}

// A ship the server listed without its message is told by its commit's
// own title; one whose commit cannot be read now keeps the empty title.
Pulled pulled_ship(Desk& desk, const ShipRecord& ship) {
  if (!ship.message.empty()) return pulled(ship.author, ship.message);
  auto commit = desk.ossel.commit(ship.commit_id);
  return pulled(ship.author, commit ? std::string_view(commit->message) : std::string_view());
}

// Main is only ever moved forward, onto a ship or take-back of the main
// before it; one whose line does not pass the folder's version went back
// or elsewhere, and laying it would take away what the folder has.
TarnelError main_went_elsewhere() {
  return TarnelError("Main on Tarnel's server no longer holds the version this folder is on, so nothing was brought in.")
      .hint("Nothing in the folder was changed. Ask a teammate who looks after the game what happened to main.");
}

}  // namespace

TarnelResult<std::vector<Pulled>> ships_since(Desk& desk, const cas::Hash32& since) {
  std::vector<Pulled> ships;
  if (auto recent = recent_ships_since(desk, since)) {
    for (const ShipRecord& ship : *recent) ships.push_back(pulled_ship(desk, ship));
    return ships;
  }
  const std::vector<IdCommit> line = TARNEL_TRY(commits_since(desk, since));
  if (!line.empty() && line.size() < kMaxMainWalk && line.back().second.parents.empty()) {
    return std::unexpected(main_went_elsewhere());
  }
  for (const auto& [id, commit] : line) ships.push_back(pulled(commit.author, commit.message));
  return ships;
}

TarnelResult<bool> commit_ids_since(Desk& desk, const cas::Hash32& target) {
  for (const auto& [id, commit] : TARNEL_TRY(commits_since(desk, target))) {
    if (commit.kind == tarnel::ossel::CommitKind::Undo && commit.undoes == target) return true;
  }
  return false;
}

TarnelResult<std::vector<ShippedPair>> ships_of_work_since(Desk& desk, std::string_view name,
                                                           const cas::Hash32& since) {
  std::vector<ShippedPair> shipped;
  if (since == desk.local.main) return shipped;
  if (auto recent = recent_ships_since(desk, since)) {
    const bool names_work = std::any_of(recent->begin(), recent->end(),
                                        [&](const ShipRecord& ship) { return ship.work == name; });
    if (!names_work) return shipped;
  }
  for (const auto& [id, commit] : TARNEL_TRY(commits_since(desk, since))) {
    if (commit.kind == tarnel::ossel::CommitKind::Ship && commit.work == name &&
        commit.parents.size() >= 2)
      shipped.emplace_back(id, commit.parents[1]);
  }
  std::reverse(shipped.begin(), shipped.end());
  return shipped;
}

TarnelResult<bool> start_state(Desk& desk, std::string_view name, const cas::Hash32& head) {
  const std::optional<cas::Hash32> base = TARNEL_TRY(desk.ossel.commit(head)).base;
  if (!base) return false;
  for (const auto& [ship, shipped] : TARNEL_TRY(ships_of_work_since(desk, name, *base))) {
    if (TARNEL_TRY(is_ancestor(desk, head, shipped))) return true;
  }
  return false;
}

}  // namespace tarnel::verbs::ossel::desk
