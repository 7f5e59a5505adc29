#include "verbs/pick_ship.h"

#include <algorithm>
#include <string>
#include <utility>

#include "text/text.h"

namespace tarnel::verbs {
namespace {

// A number is at most two digits: a longer run of digits is the start of an
// id, since ids are hexadecimal.
std::optional<std::size_t> ship_number(std::string_view which) {
  if (which.empty() || which.size() > 2) return std::nullopt;
  std::size_t number = 0;
  for (char c : which) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<std::size_t>(c - '0');
  }
  return number;
}

}  // namespace

TarnelResult<Ship> pick_ship(const context::Context& context, std::vector<Ship> ships, std::string_view which) {
  if (ships.empty()) return std::unexpected(TarnelError("Nothing has been shipped to " + context.main + " yet."));
  if (which.empty()) return std::move(ships.front());
  std::string who = context.cmd("who");
  if (std::optional<std::size_t> number = ship_number(which)) {
    if (*number >= 1 && *number <= ships.size()) return std::move(ships[*number - 1]);
    return std::unexpected(TarnelError("There is no ship number " + std::string(which) + ". " + who + " lists the recent ones."));
  }
  // Fewer than four characters would name too many commits to be meant.
  std::string lower = text::ascii_lower(which);
  auto matches = [&](const Ship& ship) { return which.size() > 3 && ship.id.starts_with(lower); };
  if (std::ranges::count_if(ships, matches) == 1) return std::move(*std::ranges::find_if(ships, matches));
  return std::unexpected(TarnelError("Could not tell which ship \"" + std::string(which) + "\" means.")
                             .hint("Use its number from " + who + " (1 is the most recent)."));
}

}  // namespace tarnel::verbs
