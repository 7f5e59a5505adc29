/*
 * Runs a list of checks in order and turns each into a CheckResult. run_checks_but makes one
 * temporary folder and one InspectionRun for the whole list, then sends each check to run_command,
 * which may skip it or take a kept pass before it starts a shell, or to run_inspection, which sets
 * the shipped version's problems against main's. result_lines and nothing_verified work on
 * finished results and run nothing.
 */
#include "project/checks.h"

#include <algorithm>

#include "inspect/inspect.h"
#include "platform/try.h"
#include "project/shell.h"
#include "project/tools.h"
#include "temp/temp.h"

namespace tarnel::project {
namespace {

constexpr std::string_view kTmp = "{tmp}";
constexpr std::size_t kShownProblems = 12;

// Copies the text between placeholders and puts the folder's path in place of each. The search
// goes on behind the placeholder in `run`, not in the line being built, so a path that itself held
// "{tmp}" would not be expanded again. With /tmp/x, "make OUT={tmp}/a" becomes "make
// OUT=/tmp/x/a".
std::string with_tmp(std::string_view run, const std::filesystem::path& tmp) {
  std::string line;
  std::size_t at = 0;
  for (std::size_t found; (found = run.find(kTmp, at)) != std::string_view::npos; at = found + kTmp.size()) {
    line.append(run.substr(at, found - at));
    line.append(tmp.native());
  }
  line.append(run.substr(at));
  return line;
}

CheckResult run_command(const Check& check, std::size_t position, const std::filesystem::path& game_folder,
                        const std::filesystem::path& tmp, const KnownPass& known) {
  CheckResult result{.name = check.name, .tool = std::nullopt};
  // Asked before the kept pass: a check whose tool is missing is skipped even when an earlier pass
  // is known.
  if (check.tool && !tool_available(*check.tool)) {
    result.tool = check.tool;
    result.outcome = Outcome::Skipped;
    return result;
  }
  // The outcome stays at its default, Passed, and `took` at zero. `position` counts inspections
  // too, as it is the index in the whole list of checks.
  if (auto note = known ? known(position) : std::nullopt) {
    result.note = std::move(note);
    result.known = true;
    return result;
  }
  auto started = std::chrono::steady_clock::now();
  ShellOutcome ran = run_shell(with_tmp(check.run, tmp), game_folder, kCheckLimit);
  result.took = std::chrono::steady_clock::now() - started;
  result.output = std::move(ran.text);
  result.outcome = ran.passed ? Outcome::Passed : Outcome::Failed;
  return result;
}

// Looks at the run's whole list rather than the inspection at hand: the file list is made once and
// shared, so one made without GUIDs for an earlier inspection would be reused by a later Unity
// one.
bool wants_guids(const InspectionRun& run) {
  return std::any_of(run.inspections.begin(), run.inspections.end(),
                     [](const inspect::Inspection& i) { return i.is_unity(); });
}

// The pointer goes into a std::map, whose elements stay in place when others are added, so the
// shipped version's list remains valid after main's is made. It must not outlive `run`. A listing
// that fails returns before the emplace, so no entry is kept for it.
TarnelResult<const inspect::Files*> files_of(InspectionRun& run, const std::string& version) {
  if (auto known = run.files.find(version); known != run.files.end()) return &known->second;
  const InspectSource& source = *run.source;
  inspect::Files made = TARNEL_TRY(source.files_of ? source.files_of(version, wants_guids(run))
                                                   : inspect::Files::of_commit(*source.git, version, run.inspections));
  return &run.files.emplace(version, std::move(made)).first->second;
}

TarnelResult<std::vector<inspect::Problem>> problems_in(InspectionRun& run, const std::string& version,
                                                        const inspect::Inspection& inspection) {
  return inspect::inspect(inspection, *TARNEL_TRY(files_of(run, version)));
}

// Shows at most 12 problems, then the hints: 15 problems give 12 lines and "And 3 more.". Hints
// are gathered from the unshown problems as well, each distinct one once, in the order first met.
// The views in `hints` point into `fresh`, which is not changed here.
std::string new_problems_output(const std::vector<inspect::Problem>& fresh) {
  std::string output;
  for (std::size_t i = 0; i < std::min(fresh.size(), kShownProblems); ++i) {
    output += fresh[i].text + "\n";
  }
  if (fresh.size() > kShownProblems) output += "And " + std::to_string(fresh.size() - kShownProblems) + " more.\n";
  std::vector<std::string_view> hints;
  for (const inspect::Problem& problem : fresh) {
    if (std::find(hints.begin(), hints.end(), problem.hint) == hints.end()) hints.push_back(problem.hint);
  }
  output += "\n";
  for (std::size_t i = 0; i < hints.size(); ++i) output += std::string(hints[i]) + (i + 1 < hints.size() ? "\n" : "");
  return output;
}

std::optional<std::string> old_problems_note(const std::vector<inspect::Problem>& old) {
  if (old.empty()) return std::nullopt;
  if (old.size() == 1) return "Main has this already, so it does not stop the ship: " + old[0].text;
  return "Main has " + std::to_string(old.size()) + " such problems already, so they do not stop the ship. One: " +
         old[0].text;
}

}  // namespace

TarnelResult<CheckResult> run_inspection(std::string_view name, const inspect::Inspection& inspection,
                                         InspectionRun& run) {
  auto started = std::chrono::steady_clock::now();
  std::vector<inspect::Problem> shipped = TARNEL_TRY(problems_in(run, run.source->version, inspection));
  std::vector<inspect::Problem> fresh, old;
  // Main is listed and inspected just when there is something to compare, so a version without
  // problems costs one inspection.
  if (!shipped.empty()) {
    std::vector<inspect::Problem> on_main = TARNEL_TRY(problems_in(run, run.source->main, inspection));
    // These are views into `on_main`, which must stay alive and unchanged until the loop below is
    // done; sorting them is what lets binary_search work.
    std::vector<std::string_view> main_keys;
    for (const inspect::Problem& problem : on_main) main_keys.push_back(problem.key);
    std::sort(main_keys.begin(), main_keys.end());
    for (inspect::Problem& problem : shipped) {
      // Looked up before the problem is moved away. If the shipped version has keys a and b and
      // main has b, then a is fresh and b is old. Presence counts, not number: two shipped
      // problems with key b are both old even if main has one.
      bool known = std::binary_search(main_keys.begin(), main_keys.end(), std::string_view(problem.key));
      (known ? old : fresh).push_back(std::move(problem));
    }
  }
  CheckResult result{.name = std::string(name), .tool = std::nullopt};
  if (!fresh.empty()) {
    result.outcome = Outcome::Failed;
    result.output = new_problems_output(fresh);
  } else {
    // Old problems are mentioned under a pass; when there are fresh ones, the output lists those
    // alone.
    result.note = old_problems_note(old);
  }
  result.took = std::chrono::steady_clock::now() - started;
  return result;
}

TarnelResult<std::vector<CheckResult>> run_checks_but(const std::filesystem::path& game_folder,
                                                      const std::vector<Check>& checks,
                                                      const InspectSource& source, const KnownPass& known,
                                                      const Report& report) {
  // Checks of a ship that was killed left their folder behind.
  temp::remove_dead_folders("tarnel-check-");
  // One folder serves the whole list, so a command can find what an earlier one left there.
  temp::TempDir tmp = TARNEL_TRY(temp::TempDir::create("tarnel-check-"));
  InspectionRun inspections{.source = &source};
  // Gathered before the first check runs, because a file list is made for the needs of every
  // inspection in the run, not just the first to ask for it.
  for (const Check& check : checks) {
    if (check.inspection) inspections.inspections.push_back(*check.inspection);
  }
  std::vector<CheckResult> results;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    const Check& check = checks[i];
    CheckResult result = check.inspection ? TARNEL_TRY(run_inspection(check.name, *check.inspection, inspections))
                                          : run_command(check, i, game_folder, tmp.path(), known);
    // Reported before the move below, which takes the result's contents.
    if (report) report(result);
    results.push_back(std::move(result));
  }
  return results;
}

std::vector<std::string> result_lines(const CheckResult& result) {
  switch (result.outcome) {
    case Outcome::Passed: {
      // Rounds to tenths by adding 50 ms before both divisions, so that a carry reaches the
      // seconds: 1960 ms gives 2010, shown as 2.0, and 1949 ms gives 1999, shown as 1.9.
      auto m = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(result.took).count());
      std::string took = std::to_string((m + 50) / 1000) + "." + std::to_string((m + 50) / 100 % 10);
      std::vector<std::string> lines = {"\u2713 " + result.name + " check passed (" + took + "s)"};
      if (result.note) lines.push_back("  ! " + *result.note);
      return lines;
    }
    case Outcome::Failed:
      return {"\u2717 " + result.name + " check failed"};
    case Outcome::Skipped:
      return {"! " + result.name + " check skipped: " + result.tool.value_or("") +
              " is not installed on this computer."};
  }
  return {};
}

// A failed command counts as a verdict and gives false; inspections are passed over. A list
// without command checks gives true, as does an empty one.
bool nothing_verified(const std::vector<Check>& checks, const std::vector<CheckResult>& results) {
  for (std::size_t i = 0; i < checks.size() && i < results.size(); ++i) {
    if (!checks[i].inspection && results[i].outcome != Outcome::Skipped) return false;
  }
  return true;
}

}  // namespace tarnel::project
