/*
 * Decides whether a ship may go on by running the project's checks on the version about to be
 * shipped. run_ship_checks describes that version and hands it to judge_checks, which looks for
 * missing tools before it runs anything and turns failed results into a refusal. A refusal travels
 * as a value inside a successful result, while a failure to run the checks or git leaves early
 * through TARNEL_TRY. When no refusal comes back, HEAD is read once more, and the verdict is to go
 * on, go round again or refuse.
 */
#include "verbs/ship_checks.h"

#include <algorithm>

#include "platform/try.h"
#include "project/checks.h"
#include "project/tools.h"
#include "text/text.h"
#include "verbs/wording.h"

namespace tarnel::verbs {
namespace {

constexpr std::size_t kOutputTail = 25;

std::string check_words(std::string_view name) { return "the " + std::string(name) + " check"; }

// A check that names no tool never counts as missing, so it cannot cause this refusal.
std::vector<project::Check> checks_missing_tools(const std::vector<project::Check>& checks) {
  std::vector<project::Check> missing;
  for (const project::Check& check : checks) {
    if (check.tool && !project::tool_available(*check.tool)) missing.push_back(check);
  }
  return missing;
}

// Expects at least one failed result, or the sentence would name nothing. Failures of "lint" and
// "build" read "Not shipped: the lint check and the build check did not pass.", and the details
// get one headed section for each. The data carries the bare names, without the words around them.
TarnelError failed_checks_error(const context::Context& context, const std::vector<project::CheckResult>& failed) {
  std::string names;
  std::string details;
  error_data::FailedChecks data;
  for (const project::CheckResult& result : failed) {
    names += (names.empty() ? "" : " and ") + check_words(result.name);
    if (!details.empty()) details += "\n\n";
    details += "--- " + result.name + " ---\n" + text::tail(result.output, kOutputTail);
    data.names.push_back(result.name);
  }
  return TarnelError("Not shipped: " + names + " did not pass.")
      .details(details)
      .hint("Your work is saved, and " + context.main + " is untouched. Fix what the check found, then ship again.")
      .kind(ErrorKind::CheckFailed)
      .data(std::move(data));
}

ChecksVerdict refused(TarnelError error) { return {ChecksVerdict::Kind::Refused, std::move(error)}; }

}  // namespace

// Checks and tools are counted apart, since several checks may need the same tool. If "lint" and
// "build" both need npm, the message names two checks but says "npm is not installed", and the
// hints say "Install it" yet "those checks".
TarnelError missing_tools_error(const context::Context& context, const std::vector<project::Check>& checks) {
  std::vector<std::string> names;
  std::vector<std::string> tools;
  error_data::UnrunChecks data;
  for (const project::Check& check : checks) {
    names.push_back(check_words(check.name));
    std::string tool = check.tool.value_or("");
    if (!tool.empty() && std::find(tools.begin(), tools.end(), tool) == tools.end()) tools.push_back(tool);
    // The move leaves the tool's name unusable, so it has to come after the search and the copy
    // into the list above.
    data.checks.push_back({check.name, std::move(tool)});
  }
  std::string tool_list = text::and_list(tools);
  TarnelError refusal = TarnelError("Not shipped: " + text::and_list(names) + " could not run, because " + tool_list +
                                    (tools.size() == 1 ? " is" : " are") + " not installed on this computer.")
                            .hint("Your work is saved, and " + context.main + " is untouched.");
  if (std::optional<std::string> install = project::install_command(context.folder)) {
    refusal = std::move(refusal).hint("Install " + std::string(tools.size() == 1 ? "it" : "them") + " first: " + *install);
  } else {
    refusal = std::move(refusal).hint("Install " + tool_list + " first, then ship again.");
  }
  bool agent = context.mode == context::Mode::Agent;
  return std::move(refusal)
      .hint("To ship without " + std::string(checks.size() == 1 ? "that check" : "those checks") + ": " +
            context.cmd("ship", "--unchecked", "unchecked: true") +
            (agent ? ". Ask the user first: nothing will have verified the work." : ""))
      .kind(ErrorKind::ToolsMissing)
      .data(std::move(data));
}

TarnelResult<JudgedChecks> judge_checks(context::Context& context, const project::InspectSource& source,
                                        const project::KnownPass& known, bool unchecked) {
  // The whole list is run later, even with `unchecked`: that flag only skips the refusal here, and
  // the checks without a tool are still handed on.
  const std::vector<project::Check>& checks = context.project.checks;
  std::vector<project::Check> missing = checks_missing_tools(checks);
  if (!missing.empty() && !unchecked) return JudgedChecks{{}, missing_tools_error(context, missing)};

  std::size_t done = 0;
  // Reads the count by reference, so each call shows its present value. It is called once before
  // the run, to show 0 done, and then by the report callback, which has to raise the count first.
  auto running = [&] {
    show_step(context, "Running the checks: " + std::to_string(done) + " of " + std::to_string(checks.size()) + " done");
  };
  auto report = [&](const project::CheckResult& result) {
    say_check_result(context, result);
    ++done;
    running();
  };
  running();
  // The outcome is held back unopened until the progress display has ended. TARNEL_TRY returns at
  // once on an error, so opening it here would skip that step and leave the last progress text
  // standing.
  auto ran = project::run_checks_but(context.folder, checks, source, known, report);
  context.progress(std::nullopt);
  std::vector<project::CheckResult> results = TARNEL_TRY(std::move(ran));

  std::vector<project::CheckResult> failed;
  std::copy_if(results.begin(), results.end(), std::back_inserter(failed),
               [](const project::CheckResult& result) { return result.outcome == project::Outcome::Failed; });
  // The failed results are copies, so the full list can be moved out in the same expression that
  // builds the refusal from them.
  if (!failed.empty()) return JudgedChecks{std::move(results), failed_checks_error(context, failed)};
  if (project::nothing_verified(checks, results)) context.out(project::kNothingVerified);
  return JudgedChecks{std::move(results), std::nullopt};
}

TarnelResult<ChecksVerdict> run_ship_checks(context::Context& context, std::string_view head, std::string_view base,
                                            int pass, bool unchecked) {
  // Main's own problems must not stop a ship, so inspections compare the
  // shipped version with main; every command runs afresh on each pass.
  project::InspectSource source{&context.git, std::string(head), std::string(base), {}};
  auto no_earlier_pass = [](std::size_t) -> std::optional<std::string> { return std::nullopt; };
  JudgedChecks judged = TARNEL_TRY(judge_checks(context, source, no_earlier_pass, unchecked));
  if (judged.refusal) return refused(std::move(*judged.refusal));

  // Equal ids mean that what was checked is still what the folder holds. They are compared as
  // written, so `head` must come in the form that sha gives: a shortened id would look like a new
  // save.
  if (TARNEL_TRY(context.git.sha("HEAD")) == head) return ChecksVerdict{};
  // Passes count from 0. With a last pass of 2, a save during pass 0 or 1 sends the ship round
  // again, and one during pass 2 ends in the refusal below.
  if (pass < kLastShipPass) {
    context.out("• More was saved here while the checks ran. Checking again with that in.");
    return ChecksVerdict{ChecksVerdict::Kind::Again, std::nullopt};
  }
  return refused(TarnelError("Could not ship: more kept being saved here while the checks ran.")
                     .hint("Your work is saved, and " + context.main +
                           " is untouched. Ship again once nothing else is saving in this folder."));
}

}  // namespace tarnel::verbs
