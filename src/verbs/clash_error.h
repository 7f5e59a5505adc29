#pragma once
// A clash reported in the same words for git-kept and hosted games: one line
// per still-clashing file with how it clashes, and hints on how to go on,
// worded for the caller's mode.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/conflict_entry.h"

namespace tarnel::verbs {

// The clash error of a git-kept game (kind 1, the entries as data).
// `settling`: a save is settling the clash; else it has just arisen. `keep`:
// the side the user asked for, if any ("theirs" exactly, else "mine").
TarnelError conflict_error(context::Context& context, const std::vector<ConflictEntry>& entries, bool settling,
                           const std::optional<std::string>& keep);

// What an entry's stray divider lines are, for its line in conflict_error.
std::string divider_words(const std::vector<std::uint64_t>& dividers, std::uint64_t own);

// The hosted game's words for the same moments.

// The hints of a hosted clash for the caller's mode.
std::vector<std::string> hosted_clash_hints(context::Context& context, const std::vector<ConflictEntry>& entries);
// A hosted ship refused over a clash: "{lead}: your changes clash with ...".
TarnelError hosted_clash_error(context::Context& context, const std::vector<ConflictEntry>& entries,
                               std::string_view lead);
// Says the clashes of a hosted save with their scene parts and hints.
void say_clashes(context::Context& context, const std::vector<ConflictEntry>& entries);

struct HostedSettling {
  bool settled_any = false;
  std::optional<std::string> keep;  // "mine" or "theirs"
  std::vector<std::string> kept, combined, left_alone;
  std::size_t still_clashing = 0;
};
// The summary of a hosted settling, or nothing when nothing was settled.
std::optional<std::string> hosted_clash_summary(const HostedSettling& settling);

// The bytes when the file may be settled as text: no kind never combined
// and no NUL among its first 8000 bytes.
std::optional<std::string> text_for_settling(std::string_view path, std::string bytes);

}  // namespace tarnel::verbs
