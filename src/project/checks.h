#pragma once
// Running a project's checks before a ship: each command through the shell
// in the game folder, each inspection over the version being shipped and
// main, passes kept from earlier runs taken instead of running again, and
// each result reported the moment it is known. The ship decides from the
// results; nothing here refuses a ship.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "git/git.h"
#include "inspect/files.h"
#include "inspect/inspection.h"
#include "project/describe.h"

namespace tarnel::project {

enum class Outcome : std::uint8_t { Passed = 0, Failed = 1, Skipped = 2 };

struct CheckResult {
  std::string name{};
  std::string output{};  // what the command said, or an inspection's new problems
  std::optional<std::string> note{};  // under a pass: a kept pass, or problems main has already
  std::chrono::nanoseconds took{0};
  std::optional<std::string> tool{};  // named when the check was skipped
  bool known = false;               // a kept pass: the command did not run
  Outcome outcome = Outcome::Passed;

  friend bool operator==(const CheckResult&, const CheckResult&) = default;
};

// Where inspections get the file list of a version.
struct InspectSource {
  const git::Git* git = nullptr;
  std::string version;  // the version being shipped
  std::string main;     // the version main has now
  // The hosted ship's lookup (version id, whether Unity GUIDs are wanted);
  // absent: the list comes from git.
  std::function<TarnelResult<inspect::Files>(std::string_view, bool)> files_of;
};

// One run's inspections share the file lists they read: each version's is
// made at most once, on first use.
struct InspectionRun {
  std::vector<inspect::Inspection> inspections{};
  const InspectSource* source = nullptr;
  std::map<std::string, inspect::Files, std::less<>> files{};
};

// Asked with a command check's position: the note of a kept pass, if any.
using KnownPass = std::function<std::optional<std::string>(std::size_t)>;
using Report = std::function<void(const CheckResult&)>;

// Commands run at most this long.
inline constexpr auto kCheckLimit = std::chrono::seconds(900);

// One result per check, in check order. Fails only when the temporary
// folder cannot be made or an inspection cannot list a version's files;
// the results made until then are dropped.
TarnelResult<std::vector<CheckResult>> run_checks_but(const std::filesystem::path& game_folder,
                                                      const std::vector<Check>& checks,
                                                      const InspectSource& source, const KnownPass& known,
                                                      const Report& report);

// One inspection over the shipped version, and over main when the shipped
// one has problems: only problems main lacks fail it.
TarnelResult<CheckResult> run_inspection(std::string_view name, const inspect::Inspection& inspection,
                                         InspectionRun& run);

// The lines a ship writes for one result.
std::vector<std::string> result_lines(const CheckResult& result);

// Whether no command check has a result other than skipped; the ship then
// says kNothingVerified and goes on.
bool nothing_verified(const std::vector<Check>& checks, const std::vector<CheckResult>& results);
inline constexpr std::string_view kNothingVerified =
    "! No checks ran, so nothing has verified that the game still builds.";

}  // namespace tarnel::project
