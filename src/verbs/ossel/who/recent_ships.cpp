/*
 * Walks back from the desk's local main, one first parent at a time, and turns each commit into a
 * Ship until the limit, a root commit or an unreadable one ends the walk.
 */
#include "verbs/ossel/who/recent_ships.h"

#include <algorithm>

#include "verbs/shared_steps.h"

namespace tarnel::verbs::ossel::who {

using tarnel::ossel::Commit;
namespace {

Ship ship_of(const cas::Hash32& id, const Commit& commit, std::size_t number) {
  Ship ship;
  ship.id = id.to_hex();
  ship.short_id = ship.id.substr(0, 7);
  ship.author = commit.author;
  ship.email = commit.email;
  ship.time = commit.when;
  for (const cas::Hash32& parent : commit.parents) ship.parents.push_back(parent.to_hex());
  ship.agent = commit.agent;
  ship.subject = std::string(first_line(commit.message));
  ship.files = lock_paths(commit.modified_targets);
  std::ranges::sort(ship.files);
  // Cutting after the sort keeps the first names in order, however the commit lists them: of 301
  // files, the last in order is dropped.
  if (ship.files.size() > kMaxShipFiles) ship.files.resize(kMaxShipFiles);
  ship.number = number;
  ship.work = commit.work.value_or("");
  ship.is_undo = commit.kind == tarnel::ossel::CommitKind::Undo;
  return ship;
}

}  // namespace

std::vector<Ship> recent_ships(desk::Desk& desk, std::size_t limit) {
  std::vector<Ship> ships;
  cas::Hash32 at = desk.local.main;
  while (ships.size() < limit) {
    auto commit = desk.ossel.commit(at);
    if (!commit) break;
    ships.push_back(ship_of(at, *commit, ships.size() + 1));
    // The root commit has no parent, and front() on an empty list would be undefined.
    if (commit->parents.empty()) break;
    at = commit->parents.front();
  }
  return ships;
}

}  // namespace tarnel::verbs::ossel::who
