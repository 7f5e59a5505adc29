/*
 * Keeps a work's title, agent and marks in git's settings, and judges from the marks whether all
 * that HEAD holds has reached main. Writes go through set and unset, which pass on a git that
 * could not run but do not look at how git answered. marks_of reads both marks in one query, and
 * work_all_shipped weighs them against HEAD before it turns to main's history.
 */
#include "verbs/branch_settings.h"

#include <algorithm>

#include "git/config_entries.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/foresight.h"

namespace tarnel::verbs {
namespace {

std::string key(std::string_view work, std::string_view name) {
  return "branch." + std::string(work) + "." + std::string(name);
}

TarnelResult<void> set(context::Context& context, std::string_view work, std::string_view name,
                       std::string_view value) {
  TARNEL_TRY(context.git.run({"config", key(work, name), std::string(value)}));
  return {};
}

TarnelResult<void> unset(context::Context& context, std::string_view work, std::string_view name) {
  TARNEL_TRY(context.git.run({"config", "--unset", key(work, name)}));
  return {};
}

// The work's resumed and shipped marks as "git config <key>" gives each,
// trailing white space dropped; an empty shipped mark counts as none.
struct Marks {
  std::optional<std::string> resumed;
  std::optional<std::string> shipped;
};

// One git query fetches both marks. The pattern is anchored at both ends, so a longer key that
// merely contains one of these two does not match.
TarnelResult<Marks> marks_of(const git::Git& git, std::string_view work) {
  std::string resumed = key(work, "tarnel-resumed"), shipped = key(work, "tarnel-shipped");
  std::string pattern = "^(" + git::literal_pattern(resumed) + "|" + git::literal_pattern(shipped) + ")$";
  Marks marks;
  // When a key is listed more than once the last entry wins, and an empty last shipped entry
  // clears an earlier one.
  for (const git::ConfigEntry& entry : TARNEL_TRY(git::config_entries(git, pattern))) {
    std::string value(text::trim_end(entry.value.value_or("")));
    if (entry.key == resumed) marks.resumed = std::move(value);
    if (entry.key == shipped) marks.shipped = value.empty() ? std::nullopt : std::optional<std::string>(value);
  }
  return marks;
}

}  // namespace

TarnelResult<std::string> work_title(context::Context& context, std::string_view work) {
  auto description = TARNEL_TRY(context.git.try_some({"config", key(work, "description")}));
  if (description) return *description;
  return text::humanize(work);
}

TarnelResult<void> mark_agent(context::Context& context, std::string_view work) {
  if (!context.agent) return {};
  return set(context, work, "tarnel-agent", *context.agent);
}

TarnelResult<void> unmark_agent(context::Context& context, std::string_view work) {
  return unset(context, work, "tarnel-agent");
}

TarnelResult<void> set_title(context::Context& context, std::string_view work, std::string_view title) {
  return set(context, work, "description", title);
}

TarnelResult<void> mark_resumed(context::Context& context, std::string_view work) {
  // The shipped mark goes first: if HEAD then cannot be read, the work is at least no longer
  // marked as shipped.
  TARNEL_TRY(unset(context, work, "tarnel-shipped"));
  std::string head = TARNEL_TRY(context.git.sha("HEAD"));
  return set(context, work, "tarnel-resumed", head);
}

TarnelResult<void> mark_shipped(context::Context& context, std::string_view work) {
  std::string head = TARNEL_TRY(context.git.sha("HEAD"));
  return mark_shipped_at(context, work, head);
}

TarnelResult<void> mark_shipped_at(context::Context& context, std::string_view work, std::string_view commit) {
  return set(context, work, "tarnel-shipped", commit);
}

TarnelResult<bool> work_all_shipped(context::Context& context, std::string_view work) {
  if (!TARNEL_TRY(context.git.exists(context.main_ref))) return false;
  return work_all_shipped(context, work, true, TARNEL_TRY(context.git.sha("HEAD")));
}

TarnelResult<bool> work_all_shipped(context::Context& context, std::string_view work, bool main_exists,
                                    const std::string& head) {
  const git::Git& git = context.git;
  if (!main_exists) return false;
  Marks marks = TARNEL_TRY(marks_of(git, work));
  // This has to come before the shipped check, since a work that has not moved since it was picked
  // up again counts as unshipped even if main holds its HEAD.
  if (marks.resumed && *marks.resumed == head) return false;
  // Only the presence of the mark counts here; the commit it names is not compared with anything.
  if (marks.shipped && TARNEL_TRY(git.is_ancestor("HEAD", context.main_ref))) return true;
  // A work just started from main has main's own commit as its HEAD and nothing to ship yet, so it
  // must not pass for shipped. Only a HEAD off this first-parent line is left to already_in_main.
  std::vector<std::string> main_line = TARNEL_TRY(git.lines({"rev-list", "--first-parent", context.main_ref}));
  if (std::find(main_line.begin(), main_line.end(), head) != main_line.end()) return false;
  return already_in_main(context, "HEAD");
}

}  // namespace tarnel::verbs
