#pragma once
// Small steps that the operations share, so that every caller words and
// decides alike: lock targets' paths, a message's title line, words for a
// team, a tool and waiting, the branch of a piece of work, asked texts, and
// tests of a clash choice and of named files.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "release/record.h"
#include "verbs/locks/lock.h"

namespace tarnel::verbs {

using LineSink = std::function<void(std::string_view)>;

namespace play {

// The target, or "There is no build of {game} for {platform}." with a hint
// naming the targets the release does have.
TarnelResult<release::Target> no_target(const release::Target* target, std::string_view game,
                                        const release::Release& release);

}  // namespace play

// Each target's path once, in the order of first appearance.
std::vector<std::string> lock_paths(const std::vector<std::string>& targets);

// The text up to its first line feed.
std::string_view first_line(std::string_view text);

// "{team}/{game}", or "the team {team}" without a game.
std::string the_team_words(std::string_view team, const std::optional<std::string>& game);

// ", made with {tool}", or nothing without a tool.
std::optional<std::string> made_with_words(const std::optional<std::string>& tool);

// Each line of the text (a text ending in a line feed gives a last, empty
// one) to `sink`, after four spaces.
void indented_lines(std::string_view text, const LineSink& sink);

// Said while another process brings the same game's installation up to date.
void waiting_words(std::string_view game, const LineSink& sink);

// The branch, unless it is main: a folder on main has no piece of work.
std::optional<std::string> unless_main(const context::Context& context, const std::optional<std::string>& branch);

// The answer trimmed, or nothing for no answer or an empty one.
std::optional<std::string> asked_text(context::Context& context, std::string_view question);

// Whether a choice is given and is neither "mine" nor "theirs" exactly.
bool is_unknown_keep_choice(const std::optional<std::string>& choice);

// Whether some named file is not among the paths; false for no names.
bool some_not_named(const std::vector<std::string>& named, const std::vector<std::string>& paths);

// The first lock whose ref is the target's lock ref.
std::optional<locks::Lock> lock_by_target(const std::vector<locks::Lock>& locks, std::string_view target);

// The targets of the locks the work holds, in list order.
std::vector<std::string> held_targets(const std::vector<locks::Lock>& locks, std::string_view work);

// The key for a game to remember after a play fetched its release: the
// given key when it is new and the release was fetched with it.
std::optional<std::string> key_to_remember(const std::optional<std::string>& given,
                                           const std::optional<std::string>& kept,
                                           const std::optional<std::string>& fetched_with, bool fetched);

// The refusal of a step on a hosted game that this build cannot take yet.
TarnelError hosted_not_yet();

}  // namespace tarnel::verbs
