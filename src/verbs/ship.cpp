#include "verbs/ship.h"

#include <algorithm>
#include <set>

#include "platform/try.h"
#include "project/config.h"
#include "project/describe.h"
#include "verbs/branch_settings.h"
#include "verbs/commit.h"
#include "verbs/connection.h"
#include "verbs/folder_hold.h"
#include "verbs/large/missing.h"
#include "verbs/large/upload.h"
#include "verbs/locks/claim.h"
#include "verbs/locks/drop.h"
#include "verbs/locks/in_the_way.h"
#include "verbs/locks/live.h"
#include "verbs/looked_over.h"
#include "verbs/ossel/ship/ship.h"
#include "verbs/pull_request.h"
#include "verbs/push.h"
#include "verbs/settle.h"
#include "verbs/ship_checks.h"
#include "verbs/shortage.h"
#include "verbs/start.h"
#include "verbs/wording.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

constexpr std::size_t kListedSaves = 20;

// What one pass works on and what the ship knows so far.
struct Shipping {
  std::string work;
  std::string title;
  text::Message parts;
  std::optional<std::string> agent;
  std::string base;  // main as last fetched
  std::string head;  // the work's commit that was checked
  int pass = 0;
};

// What a ship stopped by its caller before main moved leaves.
constexpr std::string_view kShipStopped =
    "Nothing was shipped: main is untouched, and what the ship saved stays saved on this computer.";

// Saves made so far reach the remote even when the ship stops, so that they
// are safe and teammates see them; whether the push went through does not
// change how the ship ends.
void back_up(context::Context& context, std::string_view work) {
  show_step(context, "Backing the work up to GitHub");
  (void)push_work(context, work);
  context.progress(std::nullopt);
}

// A failure the ship refuses with after backing the work up.
TarnelError backed_up(context::Context& context, std::string_view work, TarnelError error) {
  back_up(context, work);
  return error;
}

// Only refusals of this kind back the work up; any other failure stops the
// ship as it is.
TarnelError backed_up_if(context::Context& context, std::string_view work, TarnelError error, ErrorKind kind) {
  if (error.kind() != kind) return error;
  return backed_up(context, work, std::move(error));
}

// Files that other work holds refuse the ship, after a backup.
TarnelResult<void> refuse_held_files(context::Context& context, const Shipping& shipping) {
  auto held = locks::refuse_if_held(context, shipping.work, shipping.base, shipping.head);
  if (held) return {};
  return std::unexpected(backed_up_if(context, shipping.work, std::move(held.error()), ErrorKind::HeldByTeammate));
}

// What the merge road answers: the outcome, or another pass because a
// teammate shipped first.
using MergeAnswer = std::optional<ShipOutcome>;

TarnelError refused_main_push(context::Context& context, const git::Output& push) {
  return TarnelError("Could not ship to " + context.main + ".")
      .details(text::trim(push.stderr_text))
      .hint("Your work is saved and backed up.")
      .hint("If " + context.main + " is protected on GitHub, ship through a pull request instead: " +
            context.cmd("ship", "--pr", "pr: true"));
}

// The work's branch on the remote goes once everything on it shipped; a
// save that reached it from another folder meanwhile keeps it. Whether the
// rest went unshipped.
TarnelResult<bool> tidy_remote_branch(context::Context& context, const Shipping& shipping) {
  std::string remote_ref = "refs/remotes/" + context.remote + "/" + shipping.work;
  std::optional<std::string> tip =
      TARNEL_TRY(context.git.try_some({"rev-parse", "-q", "--verify", remote_ref + "^{commit}"}));
  if (!tip) return false;
  if (!TARNEL_TRY(context.git.is_ancestor(*tip, shipping.head))) return true;
  // The lease keeps a save that arrives after this look.
  TARNEL_TRY(context.git.run_net({"push", "--quiet", "--force-with-lease=refs/heads/" + shipping.work + ":" + *tip,
                                  context.remote, ":refs/heads/" + shipping.work}));
  return false;
}

void say_shipped(context::Context& context, const Shipping& shipping, std::size_t files,
                 const std::optional<locks::Released>& released, bool more_elsewhere) {
  context.out("✓ Shipped \"" + shipping.title + "\" to " + context.main + " (" + text::plural(files, "file") + ").");
  context.out("  Teammates get it the next time they save. To take it back: " + context.cmd("undo"));
  if (released && released->refused) {
    context.out("! Could not let go of the files this work held. Let them go with " + context.cmd("unlock") + ".");
  } else if (released && !released->targets.empty()) {
    context.out("  Let go of " + text::file_list(released->targets, kNamedFiles) + ", which this work held.");
  }
  context.out("  Next piece of work: " + context.cmd("start", "\"what is next\"", "a name"));
  if (more_elsewhere) {
    context.out("• More was saved to this work from another folder while it was being checked. That part has not "
                "shipped.");
    context.out("  It is still on GitHub, and " + context.cmd("save") + " brings it in here.");
  }
}

// Everything after main moved: a step that cannot run ends the ship with
// its error, and main keeps the ship.
TarnelResult<ShipOutcome> after_main_moved(context::Context& context, const Shipping& shipping,
                                           const std::string& shipped) {
  git::Git& git = context.git;
  std::vector<std::string> files = TARNEL_TRY(git.zlist({"diff", "--name-only", "-z", shipping.base, shipped}));
  // The work moves up to main's new commit when git can; when it cannot,
  // the work is still whole in main.
  TARNEL_TRY(git.run({"merge", "--quiet", "--ff-only", shipped}));
  if (TARNEL_TRY(git.try_({"rev-parse", "--verify", "-q", context.main_ref})) != shipped) {
    TARNEL_TRY(git.run({"update-ref", context.main_ref, shipped}));
  }
  bool more_elsewhere = TARNEL_TRY(tidy_remote_branch(context, shipping));
  TARNEL_TRY(git.run({"branch", "--unset-upstream"}));
  TARNEL_TRY(mark_shipped_at(context, shipping.work, shipped));
  TARNEL_TRY(unmark_agent(context, shipping.work));
  // While the remote branch holds more, the work goes on and keeps its locks.
  std::optional<locks::Released> released;
  if (!more_elsewhere) released = TARNEL_TRY(locks::release_work(context, shipping.work));
  say_shipped(context, shipping, files.size(), released, more_elsewhere);
  ShipOutcome outcome;
  outcome.work = shipping.work;
  outcome.files = std::move(files);
  outcome.commit = shipped;
  outcome.title = shipping.title;
  outcome.shipped = true;
  outcome.more_elsewhere = more_elsewhere;
  return outcome;
}

TarnelResult<MergeAnswer> ship_by_merge(context::Context& context, const Shipping& shipping,
                                        std::string_view range) {
  const std::string& work = shipping.work;
  if (!TARNEL_TRY(fetch_remote(context))) return std::unexpected(backed_up(context, work, unreachable_error()));
  // Lock refs just fetched may name files that other work took meanwhile.
  TARNEL_TRY(refuse_held_files(context, shipping));
  if (std::optional<std::string> failure = TARNEL_TRY(large::upload(context, work))) {
    return std::unexpected(TarnelError("Could not ship: the large files could not be sent to GitHub.")
                               .details(*failure)
                               .hint("Your work is saved, and " + context.main + " is untouched. Try again in a moment."));
  }
  std::string text =
      TARNEL_TRY(ship_message(context, work, shipping.title, shipping.parts, range, shipping.agent));
  git::Args args = {"commit-tree", shipping.head + "^{tree}", "-p", shipping.base, "-p", shipping.head};
  for (std::string& flag : TARNEL_TRY(signing_flags(context.git))) args.push_back(std::move(flag));
  args.insert(args.end(), {"-F", "-"});
  git::RunOptions input;
  input.input = text;
  std::string shipped(text::trim(TARNEL_TRY(context.git.out_with(args, input))));
  // The last point where the ship can stop: once main's push is on its
  // way, the remote may take it whatever this end does.
  TARNEL_TRY(context.stop_if_cancelled(kShipStopped));

  // No lease and no force: the remote takes this only as a fast-forward of
  // the main the ship was built on.
  show_step(context, "Shipping to " + context.main + " on GitHub");
  auto pushed = context.git.run_net({"push", "--quiet", context.remote, shipped + ":refs/heads/" + context.main});
  context.progress(std::nullopt);
  git::Output push = TARNEL_TRY(std::move(pushed));
  if (!push.ok) {
    bool reached = TARNEL_TRY(fetch_remote(context));
    if (reached && TARNEL_TRY(context.git.sha(context.main_ref)) != shipping.base && shipping.pass < kLastShipPass) {
      context.out("• A teammate shipped while the checks ran. Bringing that in and checking again.");
      return MergeAnswer{};
    }
    return std::unexpected(backed_up(context, work, refused_main_push(context, push)));
  }
  return after_main_moved(context, shipping, shipped);
}

// One pass: save, bring main in, check. Without an outcome another pass is
// due, for the reason given.
struct PassAnswer {
  enum class Again : std::uint8_t { MainMoved, SavedHere, TeammateShipped };
  std::optional<ShipOutcome> outcome;
  Again again = Again::MainMoved;
};

TarnelResult<PassAnswer> one_pass(context::Context& context, const ShipArgs& args, Shipping& shipping,
                                  bool tidy) {
  const std::string& work = shipping.work;
  auto finished = finish_merge(context, work, args.message, std::nullopt, {}, CommitOptions{RiskyMode::check(), true},
                               true);
  if (!finished) return std::unexpected(backed_up_if(context, work, std::move(finished.error()), ErrorKind::Clashing));
  if (!finished->placed.missing.empty()) {
    return std::unexpected(backed_up(context, work, large::ship_refusal(context, finished->placed)));
  }
  if (!TARNEL_TRY(context.git.exists(context.main_ref))) {
    return std::unexpected(TarnelError("Could not find " + context.main + " on GitHub.")
                               .hint("If the finished work lives on a differently named branch, set \"main\" in "
                                     "tarnel.json."));
  }
  shipping.base = TARNEL_TRY(context.git.sha(context.main_ref));
  if (!TARNEL_TRY(context.git.is_ancestor(shipping.base, "HEAD"))) {
    if (shipping.pass >= kLastShipPass) {
      return std::unexpected(
          TarnelError("Could not ship: " + context.main + " kept changing while Tarnel was bringing it in.")
              .hint("Your work is saved, and " + context.main + " is untouched. Try again in a moment."));
    }
    return PassAnswer{};
  }
  // Edits to the project file between passes count: the checks and the way
  // of shipping are read afresh.
  context.config = TARNEL_TRY(project::load_config(context.folder));
  context.project = project::describe_project(context.folder, context.config);
  if (tidy) TARNEL_TRY(tidy_before_ship(context));
  shipping.head = TARNEL_TRY(context.git.sha("HEAD"));
  if (TARNEL_TRY(context.git.tree(shipping.head)) == TARNEL_TRY(context.git.tree(shipping.base))) {
    context.out("• Nothing new to ship: " + context.main + " already has all of this.");
    return PassAnswer{ShipOutcome{.work = work}};
  }
  TARNEL_TRY(locks::kept_as(context, work));
  TARNEL_TRY(locks::hold_changed(context, work, false));
  TARNEL_TRY(refuse_held_files(context, shipping));
  ChecksVerdict verdict = TARNEL_TRY(run_ship_checks(context, shipping.head, shipping.base, shipping.pass, args.unchecked));
  if (verdict.kind == ChecksVerdict::Kind::Refused) {
    return std::unexpected(backed_up(context, work, std::move(*verdict.refusal)));
  }
  if (verdict.kind == ChecksVerdict::Kind::Again) return PassAnswer{std::nullopt, PassAnswer::Again::SavedHere};

  TARNEL_TRY(context.stop_if_cancelled(kShipStopped));
  std::string range = shipping.base + ".." + shipping.head;
  if (context.config.ship == project::ShipBy::PullRequest || args.pr) {
    return PassAnswer{TARNEL_TRY(ship_by_pull_request(context, work, shipping.title, shipping.parts, range))};
  }
  MergeAnswer merged = TARNEL_TRY(ship_by_merge(context, shipping, range));
  if (!merged) return PassAnswer{std::nullopt, PassAnswer::Again::TeammateShipped};
  return PassAnswer{std::move(merged)};
}

}  // namespace

text::Message message_parts(const ShipArgs& args) {
  text::Message parts = text::split_message(args.message);
  text::Message extra = text::split_body(args.notes);
  parts.body = join_parts({parts.body, extra.body});
  for (std::string& line : extra.trailers) {
    if (std::find(parts.trailers.begin(), parts.trailers.end(), line) == parts.trailers.end()) {
      parts.trailers.push_back(std::move(line));
    }
  }
  return parts;
}

TarnelResult<ShipOutcome> ship_unworded(context::Context& context, const ShipArgs& args) {
  if (context.ossel) return ossel::ship::ship(context, args);
  FolderHold hold = TARNEL_TRY(FolderHold::take(context));
  TARNEL_TRY(ensure_git_identity(context));
  TARNEL_TRY(context.stop_if_cancelled());
  TARNEL_TRY(not_connected_error(context, "ship to"));
  Shipping shipping;
  shipping.work = TARNEL_TRY(work_for_message(context, args.message));
  std::string agent = TARNEL_TRY(agent_of(context, shipping.work, "HEAD"));
  if (!agent.empty()) shipping.agent = agent;
  if (shipping.agent && !args.looked) {
    if (TARNEL_TRY(check_looked_over(context, *shipping.agent)) == LookedOver::Declined) {
      return ShipOutcome{.work = shipping.work};
    }
  }
  shipping.parts = message_parts(args);
  shipping.title = shipping.parts.subject.empty() ? TARNEL_TRY(work_title(context, shipping.work))
                                                  : shipping.parts.subject;
  bool tidy = true;
  for (;; ++shipping.pass) {
    PassAnswer answer = TARNEL_TRY(one_pass(context, args, shipping, tidy));
    if (answer.outcome) return std::move(*answer.outcome);
    // What a teammate shipped is tidied already; more saved here is not.
    if (answer.again == PassAnswer::Again::TeammateShipped) tidy = false;
    if (answer.again == PassAnswer::Again::SavedHere) tidy = true;
  }
}

TarnelResult<std::string> ship_message(context::Context& context, std::string_view work, std::string_view title,
                                       const text::Message& parts, std::string_view range,
                                       const std::optional<std::string>& agent) {
  std::string description = TARNEL_TRY(ship_description(context, title, parts.body, range));
  std::string trailers;
  auto add = [&](std::string_view line) { trailers += (trailers.empty() ? "" : "\n") + std::string(line); };
  for (const std::string& line : parts.trailers) {
    std::string start = text::ascii_lower(line);
    bool own = start.starts_with("tarnel-branch:") || start.starts_with("tarnel-undo:") ||
               start.starts_with("tarnel-agent:");
    if (!own) add(line);
  }
  if (agent) add("Tarnel-Agent: " + *agent);
  add("Tarnel-Branch: " + std::string(work));
  return join_parts({std::string(title), description, trailers}) + "\n";
}

TarnelResult<std::string> ship_description(context::Context& context, std::string_view title, std::string_view body,
                                           std::string_view range) {
  std::vector<std::string> subjects =
      TARNEL_TRY(context.git.lines({"log", "--no-merges", "--reverse", "--format=%s", std::string(range)}));
  std::set<std::string, std::less<>> seen;
  std::string list;
  std::size_t listed = 0;
  for (const std::string& subject : subjects) {
    if (!seen.insert(subject).second || subject == title || subject == kTidySubject) continue;
    if (listed == kListedSaves) break;
    ++listed;
    list += (list.empty() ? "- " : "\n- ") + subject;
  }
  return join_parts({std::string(body), list});
}

TarnelResult<ShipOutcome> ship(context::Context& context, const ShipArgs& args) {
  return told_plainly(context, ship_unworded(context, args));
}

}  // namespace tarnel::verbs
