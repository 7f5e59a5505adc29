/*
 * Picks paths, locks and targets out of lists, builds phrases for the user, and answers small
 * questions about choices and names. No function here keeps anything between calls; results come
 * from the arguments and, where one is passed, the context. Where there is no value to give, the
 * optional comes back empty, and callers must test it before use. Spoken lines go to the sink the
 * caller passes in.
 */
#include "verbs/shared_steps.h"

#include <algorithm>
#include <set>

#include "cas/types.h"
#include "text/text.h"

namespace tarnel::verbs {
namespace {

// The computer a build must be made for; the words name it.
#ifdef __APPLE__
constexpr std::string_view kPlatformName = "macOS";
#else
constexpr std::string_view kPlatformName = "Linux";
#endif

}  // namespace

namespace play {

// A null target is the failure case. A found one is copied out, so the result does not depend on
// how long the release lives.
TarnelResult<release::Target> no_target(const release::Target* target, std::string_view game,
                                        const release::Release& release) {
  if (target) return *target;
  TarnelError error("There is no build of " + std::string(game) + " for " + std::string(kPlatformName) + ".");
  // Without this return the hint would list no names at all.
  if (release.targets.empty()) return std::unexpected(std::move(error));
  std::vector<std::string> names;
  for (const auto& [name, one] : release.targets) names.push_back(name);
  return std::unexpected(std::move(error).hint("There is one for " + text::and_list(names) + "."));
}

}  // namespace play

std::vector<std::string> lock_paths(const std::vector<std::string>& targets) {
  std::vector<std::string> paths;
  std::set<std::string_view> seen;
  for (const std::string& target : targets) {
    std::string_view path = cas::split_lock_target(target).first;
    // The insert succeeds only at a path's first appearance, so two targets that split to the same
    // path give one entry and the order holds.
    if (seen.insert(path).second) paths.emplace_back(path);
  }
  return paths;
}

// Without a line feed, find gives npos and substr keeps the whole text. The result is a view, so
// the caller's text must outlive it.
std::string_view first_line(std::string_view text) { return text.substr(0, text.find('\n')); }

std::string the_team_words(std::string_view team, const std::optional<std::string>& game) {
  if (game) return std::string(team) + "/" + *game;
  return "the team " + std::string(team);
}

std::optional<std::string> made_with_words(const std::optional<std::string>& tool) {
  if (!tool) return std::nullopt;
  return ", made with " + *tool;
}

void indented_lines(std::string_view text, const LineSink& sink) {
  // Each line handed over is a temporary string, so a sink that keeps one must copy it.
  for (std::string_view line : text::split(text, '\n')) sink("    " + std::string(line));
}

void waiting_words(std::string_view game, const LineSink& sink) {
  sink("  " + std::string(game) + " is being brought up to date already. Waiting for that.");
}

std::optional<std::string> unless_main(const context::Context& context, const std::optional<std::string>& branch) {
  if (!branch || *branch == context.main) return std::nullopt;
  return branch;
}

std::optional<std::string> asked_text(context::Context& context, std::string_view question) {
  std::optional<std::string> answer = context.ask(question);
  if (!answer) return std::nullopt;
  std::string_view trimmed = text::trim(*answer);
  if (trimmed.empty()) return std::nullopt;
  // Copied because the answer it was trimmed from ends with this call.
  return std::string(trimmed);
}

// No choice gives false, while "Mine" gives true because case counts.
bool is_unknown_keep_choice(const std::optional<std::string>& choice) {
  return choice && *choice != "mine" && *choice != "theirs";
}

bool some_not_named(const std::vector<std::string>& named, const std::vector<std::string>& paths) {
  return std::any_of(named.begin(), named.end(), [&](const std::string& name) {
    return std::find(paths.begin(), paths.end(), name) == paths.end();
  });
}

std::optional<locks::Lock> lock_by_target(const std::vector<locks::Lock>& locks, std::string_view target) {
  std::string ref = locks::lock_ref(target);
  // Compares refs, not the target text stored in the lock.
  auto found = std::find_if(locks.begin(), locks.end(), [&](const locks::Lock& lock) { return lock.ref_name == ref; });
  if (found == locks.end()) return std::nullopt;
  return *found;
}

std::vector<std::string> held_targets(const std::vector<locks::Lock>& locks, std::string_view work) {
  std::vector<std::string> targets;
  for (const locks::Lock& lock : locks) {
    if (lock.work == work) targets.push_back(lock.target);
  }
  return targets;
}

std::optional<std::string> key_to_remember(const std::optional<std::string>& given,
                                           const std::optional<std::string>& kept,
                                           const std::optional<std::string>& fetched_with, bool fetched) {
  // Given "k2", kept "k1" and a release fetched with "k2", the result is "k2". Had it been fetched
  // with "k1", or not fetched at all, nothing would be remembered.
  if (!given || given == kept || given != fetched_with || !fetched) return std::nullopt;
  return given;
}

TarnelError hosted_not_yet() {
  return TarnelError("Games kept on Tarnel Ossel cannot do this here yet.")
      .hint("This build works on them, but cannot do this on them yet.");
}

}  // namespace tarnel::verbs
