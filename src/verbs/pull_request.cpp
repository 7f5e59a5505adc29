/*
 * Ships a work by pushing its branch and then having gh open a pull request for it. The push comes
 * first because gh is told to use that branch as the head, which must be on the remote by then.
 * Each gh call goes through run_gh under a time limit, and its outcome has two layers: whether the
 * program started at all, and whether its run succeeded.
 */
#include "verbs/pull_request.h"

#include <chrono>

#include "json/json.h"
#include "platform/try.h"
#include "process/process.h"
#include "verbs/locks/claim.h"
#include "verbs/push.h"
#include "verbs/wording.h"

namespace tarnel::verbs {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kGh = "gh";
constexpr std::string_view kGhDownload = "https://cli.github.com";
// Asking gh for its version needs no answer from GitHub, so it gets less time than the calls that
// do.
constexpr auto kVersionLimit = 30s;
constexpr auto kGhLimit = 120s;

std::expected<process::Captured, std::error_code> run_gh(const context::Context& context,
                                                         std::vector<std::string> args, process::Duration limit) {
  process::Command command;
  command.program = std::string(kGh);
  command.args = std::move(args);
  // gh works out which repository is meant from the git folder it runs in.
  command.in_folder(context.folder);
  process::Limits limits;
  limits.total = limit;
  return process::capture_watched(command, std::nullopt, limits, {});
}

// A run stopped at its limit counts as failed, whatever exit code it carries.
bool succeeded(const process::Captured& run) { return !run.timed_out && run.exit_code == 0; }

std::string trimmed(std::string_view bytes) { return std::string(text::trim(text::utf8_lossy(bytes))); }

// A gh that is missing, fails or hangs gives the same error. Being signed in is not tested here; a
// gh that is not gets through and fails at the create step.
TarnelResult<void> need_gh(const context::Context& context) {
  auto version = run_gh(context, {"--version"}, kVersionLimit);
  if (version && succeeded(*version)) return {};
  return std::unexpected(TarnelError("Opening a pull request needs the GitHub command-line tool (gh).")
                             .hint("Install it from " + std::string(kGhDownload) + ", then run: gh auth login"));
}

// The address of the work's pull request while it is open; a failed view
// only means there is none yet.
std::optional<std::string> open_one(const context::Context& context, std::string_view work) {
  auto view = run_gh(context, {"pr", "view", "--json", "url,state", "--", std::string(work)}, kGhLimit);
  if (!view || !succeeded(*view)) return std::nullopt;
  auto answer = Json::parse(text::utf8_lossy(view->stdout_bytes));
  if (!answer) return std::nullopt;
  const Json* state = answer->get("state");
  // gh also finds a branch's closed or merged pull requests. Without this test a merged one would
  // be reported as still open, and no new one would be made.
  if (state == nullptr || state->as_str() != std::optional<std::string_view>("OPEN")) return std::nullopt;
  const Json* url = answer->get("url");
  std::optional<std::string_view> address = url == nullptr ? std::nullopt : url->as_str();
  // An open pull request whose address cannot be read gives an empty string, not nothing, so the
  // caller does not try to open a second one.
  return std::string(address.value_or(""));
}

// gh prints the new pull request's address as its last line of note; a
// notice may follow it.
std::string address_in(std::string_view output) {
  std::string text = text::utf8_lossy(output);
  std::optional<std::string> last;
  for (std::string_view line : text::split(text, '\n')) {
    std::string_view bare = text::trim(line);
    // Later matches replace earlier ones, so the last line that is an address wins, and a notice
    // after it is passed over. With no such line, the whole trimmed output is returned.
    if (bare.starts_with("http://") || bare.starts_with("https://")) last = std::string(bare);
  }
  return last.value_or(std::string(text::trim(text)));
}

}  // namespace

TarnelResult<PullRequest> open_pull_request(context::Context& context, std::string_view work, std::string_view title,
                                            std::string_view body) {
  TARNEL_TRY(need_gh(context));
  // gh refuses to create a second pull request for the same branch, so an open one is looked for
  // first. It is returned as it stands: the title and body given here are not applied to it.
  if (std::optional<std::string> address = open_one(context, work)) return PullRequest{*address, false};
  auto created = run_gh(context,
                        {"pr", "create", "--base=" + context.main, "--head=" + std::string(work),
                         "--title=" + std::string(title), "--body=" + std::string(body)},
                        kGhLimit);
  if (!created) return std::unexpected(program_not_started("The GitHub command-line tool", kGh, created.error()));
  if (!succeeded(*created)) {
    // gh writes its complaints to standard error; standard output is used only when that is blank.
    std::string words = trimmed(created->stderr_bytes);
    if (words.empty()) words = trimmed(created->stdout_bytes);
    return std::unexpected(TarnelError("Could not open the pull request.").details(words));
  }
  return PullRequest{address_in(created->stdout_bytes), true};
}

TarnelResult<ShipOutcome> ship_by_pull_request(context::Context& context, std::string_view work,
                                               std::string_view title, const text::Message& parts,
                                               std::string_view range) {
  show_step(context, "Sending the work to GitHub");
  auto sent = push_work(context, work);
  // Runs before the result is unwrapped, so that the progress is reset when the push fails too.
  context.progress(std::nullopt);
  Pushed pushed = TARNEL_TRY(std::move(sent));
  // A refused push comes back as a value, so TARNEL_TRY lets it through and it must be stopped
  // here. A context without a remote also ends here, with empty details.
  if (!pushed.pushed) return std::unexpected(TarnelError("Could not send the work to GitHub.").details(pushed.text));
  // The branch is on the remote now, so its changed lockable files can be
  // held as saved.
  TARNEL_TRY(locks::hold_changed(context, work, true));
  std::string description = TARNEL_TRY(ship_description(context, title, parts.body, range));
  // With no description to give, the title serves as the body too.
  PullRequest request =
      TARNEL_TRY(open_pull_request(context, work, title, description.empty() ? title : std::string_view(description)));
  // "Updated" refers to the push above, which added the new commits to the open pull request's
  // branch.
  context.out("✓ " + std::string(request.opened ? "Opened a pull request" : "Updated the open pull request") +
              " for \"" + std::string(title) + "\":");
  context.out("  " + request.address);
  context.out("  It joins " + context.main + " when it is merged there. After that, begin the next thing with " +
              context.cmd("start") + ".");
  ShipOutcome outcome;
  outcome.work = std::string(work);
  outcome.pull_request = request.address;
  return outcome;
}

}  // namespace tarnel::verbs
