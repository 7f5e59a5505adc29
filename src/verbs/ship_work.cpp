/*
 * Traces a ship on main back to the branch it came from. work_of_ship tries the commit's trailer
 * first, then the pull request title, and asks the remote branches only when the title gave
 * nothing. Names are screened before they are returned, and an origin that stays unknown comes
 * back as an empty string, while a failing git call comes back as an error.
 */
#include "verbs/ship_work.h"

#include <algorithm>
#include <vector>

#include "names/names.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/names.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

bool has_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    text::Utf8Char one = text::char_at(text, at);
    if (text::is_space(one.c)) return true;
    at += one.length;
  }
  return false;
}

bool usable_branch(std::string_view name) { return !name.empty() && checked_branch(name).has_value(); }

// The candidates of one rule, or nothing unless exactly one fits.
std::optional<std::string> only_one(std::vector<std::string> fitting) {
  if (fitting.size() != 1) return std::nullopt;
  return std::move(fitting.front());
}

}  // namespace

// Peels the title from the left. After the prefix, "12 from ana/fix/door" loses its digits and "
// from ", and the first slash splits the rest into the owner "ana" and the branch "fix/door", so a
// branch may hold slashes of its own.
std::optional<std::string> pull_request_title_branch(std::string_view title) {
  if (!names::begins_pull_request_number(title)) return std::nullopt;
  std::string_view rest = title.substr(names::kPullRequestPrefix.size());
  std::size_t digits = rest.find_first_not_of("0123456789");
  if (digits == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(digits);
  constexpr std::string_view kFrom = " from ";
  if (!rest.starts_with(kFrom)) return std::nullopt;
  rest.remove_prefix(kFrom.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view owner = rest.substr(0, slash);
  std::string_view branch = rest.substr(slash + 1);
  if (owner.empty() || branch.empty() || has_space(owner) || has_space(branch)) return std::nullopt;
  return std::string(branch);
}

TarnelResult<std::optional<std::string>> pull_request_branch(context::Context& context, std::string_view title) {
  std::optional<std::string> branch = pull_request_title_branch(title);
  if (!branch || *branch == context.main) return std::nullopt;
  if (!TARNEL_TRY(context.git.run({"check-ref-format", "--branch", *branch})).ok) return std::nullopt;
  return branch;
}

TarnelResult<std::optional<std::string>> branch_holding(context::Context& context, const Ship& ship) {
  if (ship.parents.size() < 2 || !context.has_remote) return std::nullopt;
  // A merge's first parent is main as it stood before, and its second is the tip that was merged
  // in.
  const std::string& tip = ship.parents[1];
  std::string prefix = "refs/remotes/" + context.remote + "/";
  std::vector<std::string> candidates;
  for (const std::string& ref :
       TARNEL_TRY(context.git.lines({"for-each-ref", "--format=%(refname)", "--contains", tip, prefix}))) {
    if (!ref.starts_with(prefix)) continue;
    std::string name = ref.substr(prefix.size());
    // The remote's HEAD only points at another branch, and main holds merged tips by its nature,
    // so neither tells where the work was done.
    if (name != "HEAD" && name != context.main) candidates.push_back(std::move(name));
  }
  std::vector<std::string> at_tip;
  for (const std::string& name : candidates) {
    if (TARNEL_TRY(context.git.sha(prefix + name)) == tip) at_tip.push_back(name);
  }
  // With no branch or several exactly at the tip, the search goes on over all candidates, not just
  // those at the tip.
  if (at_tip.size() == 1) return std::move(at_tip.front());
  std::vector<std::string> on_own_line;
  for (const std::string& name : candidates) {
    // Excluding the tip's parents ends the walk at the tip: a branch that added A and then B lists
    // B, A, tip. A branch that merged the tip in from the side has it behind a second parent,
    // which --first-parent does not follow, so that branch drops out.
    std::vector<std::string> line =
        TARNEL_TRY(context.git.lines({"rev-list", "--first-parent", prefix + name, "--not", tip + "^@"}));
    if (std::ranges::find(line, tip) != line.end()) on_own_line.push_back(name);
  }
  return only_one(std::move(on_own_line));
}

TarnelResult<std::string> work_of_ship(context::Context& context, const Ship& ship) {
  std::string named = TARNEL_TRY(trailer_value(context.git, ship.id, "Tarnel-Branch"));
  if (usable_branch(named)) return named;
  std::optional<std::string> found = TARNEL_TRY(pull_request_branch(context, ship.subject));
  if (!found) found = TARNEL_TRY(branch_holding(context, ship));
  if (found && usable_branch(*found)) return std::move(*found);
  return std::string();
}

}  // namespace tarnel::verbs
