/*
 * Finds file names that are not game paths and words the refusal that lists them. The save check
 * and the plain path filter use the same path rule, but only the save check lets deletions
 * through. Names travel as views into the caller's strings, which must outlive them.
 */
#include "verbs/game_names.h"

#include <algorithm>

#include "text/text.h"
#include "workspace/error.h"
#include "workspace/path_rules.h"

namespace tarnel::verbs {
namespace {

// A D anywhere in the status code counts, so both a staged and an unstaged deletion pass.
bool deleted(const git::StatusEntry& entry) {
  return entry.code.find('D') != std::string::npos;
}

}  // namespace

TarnelError unkeepable_names_error(std::string_view lead,
                                   const std::vector<std::string_view>& unkeepable,
                                   std::string_view next) {
  std::string message = std::string(lead) + ": " + text::plural(unkeepable.size(), "file") +
                        (unkeepable.size() == 1 ? " has a name" : " have names") +
                        " that a game cannot keep.";
  for (std::string_view path : unkeepable)
    message += "\n    " + workspace::quote_with_escapes(path);
  // One name that is not UTF-8 decides the hint for the whole list; otherwise the hint speaks of
  // backslashes and reserved folder names.
  const bool not_text =
      std::ranges::any_of(unkeepable, [](std::string_view path) { return !text::is_utf8(path); });
  std::string hint = unkeepable.size() == 1 ? "Rename it" : "Rename them";
  hint += not_text ? " with letters that are UTF-8 text"
                   : " without backslashes or folders named .git or .tarnel";
  return TarnelError(std::move(message)).hint(hint + ", then " + std::string(next) + ".");
}

std::vector<std::string_view> unkeepable_among(const std::vector<std::string>& paths) {
  std::vector<std::string_view> unkeepable;
  for (const std::string& path : paths) {
    if (!workspace::is_game_path(path)) unkeepable.push_back(path);
  }
  return unkeepable;
}

TarnelResult<void> refuse_unkeepable_names(const std::vector<git::StatusEntry>& entries) {
  std::vector<std::string_view> unkeepable;
  for (const git::StatusEntry& entry : entries) {
    if (!deleted(entry) && !workspace::is_game_path(entry.path)) unkeepable.push_back(entry.path);
  }
  if (unkeepable.empty()) return {};
  return std::unexpected(unkeepable_names_error("Not saved yet", unkeepable, "save again"));
}

}  // namespace tarnel::verbs
