#pragma once
// The checks a ship runs on exactly what it is about to ship. Nothing
// reaches main that the project's own checks did not pass on that state:
// checks that cannot run for want of a tool refuse the ship unless the
// caller says to go without them, a failed check refuses it, and a save
// made in the folder while the checks ran sends the ship round again so
// that the checks see it too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/context.h"
#include "error/error.h"
#include "project/checks.h"
#include "project/describe.h"

namespace tarnel::verbs {

struct ChecksVerdict {
  enum class Kind : std::uint8_t { GoOn, Again, Refused };
  Kind kind = Kind::GoOn;
  // With Refused: the ship backs the work up, then fails with this.
  std::optional<TarnelError> refusal;
};

// Runs the context's checks with `head` as the version shipped and `base`
// as main; `pass` counts the passes begun before this one. A failure to
// run the checks at all, or of git, is an error, and the ship ends with it
// as it is.
// A ship makes at most three passes: the first and two more, whatever
// sends it round again.
inline constexpr int kLastShipPass = 2;

// What the checks found on one version: every result, or the refusal
// (missing tools unless `unchecked`, or failed checks) the ship gives.
struct JudgedChecks {
  std::vector<project::CheckResult> results;
  std::optional<TarnelError> refusal;
};

// Runs the context's checks with `source` naming the versions inspections
// read and `known` the kept passes, showing progress and each result, and
// warns when nothing verified the game. Shared by both kinds of game.
TarnelResult<JudgedChecks> judge_checks(context::Context& context, const project::InspectSource& source,
                                        const project::KnownPass& known, bool unchecked);

TarnelResult<ChecksVerdict> run_ship_checks(context::Context& context, std::string_view head, std::string_view base,
                                            int pass, bool unchecked);

// The refusal (kind 4) of a ship whose checks cannot run because the tools
// they need are not installed; `checks` holds at least one.
TarnelError missing_tools_error(const context::Context& context, const std::vector<project::Check>& checks);

}  // namespace tarnel::verbs
