/*
 * Carries out one window action on a game folder and gathers what the window shows afterwards into
 * an `Outcome`. `run_with` opens a context, `perform` hands the action to the verb that does it,
 * and `look` then opens the folder again to read its state, so a failed action still comes back
 * with a fresh look. Claiming takes a shorter way and reports no problem. Core errors become
 * `Problem` values through `Problem::from`, and a problem of the action itself is not replaced by
 * one met while looking.
 */
#include "app/work/work.h"

#include <algorithm>

#include "app/messages/messages.h"
#include "git_bridge/set.h"
#include "pin/pin.h"
#include "text/text.h"
#include "tolva_client/keys.h"
#include "verbs/catch_up.h"
#include "verbs/fill_in_large_files.h"
#include "verbs/locks/hold.h"
#include "verbs/locks/let_go.h"
#include "verbs/ossel/release/channel_name.h"
#include "verbs/ossel/release/channels.h"
#include "verbs/ossel/release/release.h"
#include "verbs/ossel/release/take_back.h"
#include "verbs/save.h"
#include "verbs/ship.h"
#include "verbs/start.h"
#include "verbs/undo.h"
#include "verbs/versions/bring_back.h"

namespace tarnel::app::work {

namespace {

using messages::word;

// Indexed by the position of the action's type in the `Action` variant, so the order here has to
// follow the variant's. A type added in the middle without its word would shift every word after
// it. The words also end message keys: "saving" is looked up as "doing.saving".
constexpr const char* activity_words[] = {
    "looking", "getting_latest", "introducing", "starting", "saving", "sorting_clash",
    "shipping", "taking_back", "backing_out", "holding", "letting_go", "connecting",
    "looking", "bringing_back", "filling_in", "releasing", "putting_back", "bridging",
};

// Joins several lambdas into one callable for `std::visit`. As `perform` has no catch-all lambda,
// an action type without a case of its own does not compile.
template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

// Drops the verb's value and keeps its error. `std::visit` needs the same return type from each
// case, while the verbs return different ones.
TarnelResult<void> done(const auto& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// A hosted game has its person in the keys kept on this computer, so the name goes there through
// `note_who`, which trims it; a git game gets it in git's settings.
TarnelResult<void> introduce(context::Context& ctx, const Introducing& action) {
  if (ctx.ossel) return note_who(action.name, action.email);
  const std::string name(text::trim(action.name));
  const std::string email(text::trim(action.email));
  if (auto ran = ctx.git.run({"config", "user.name", name}); !ran) return std::unexpected(ran.error());
  if (auto ran = ctx.git.run({"config", "user.email", email}); !ran) return std::unexpected(ran.error());
  return {};
}

// The remote is added before the push because the push names it. Whether the address works is
// learnt only from the push, so a refused push has to take the remote away again.
TarnelResult<void> connect(context::Context& ctx, const Connecting& action) {
  const std::string address(text::trim(action.address));
  if (ctx.has_remote || ctx.ossel) return std::unexpected(TarnelError(word("game.already_connected")));
  // "--": a pasted address that begins with "-" is still an address.
  if (auto added = ctx.git.run({"remote", "add", "--", ctx.remote, address}); !added) {
    return std::unexpected(added.error());
  }
  // Both sides are spelled out, so exactly this branch is sent whatever git's push settings say:
  // for "main" it reads "refs/heads/main:refs/heads/main".
  const std::string refspec = "refs/heads/" + ctx.main + ":refs/heads/" + ctx.main;
  // Run raw, because the exit code and git's error text are both needed below.
  auto pushed = ctx.git.raw({"push", "--quiet", "--set-upstream", ctx.remote, refspec});
  if (!pushed) return std::unexpected(pushed.error());
  if (pushed->exit_code == 0) {
    ctx.out("\u2713 " + word("game.connected"));
    return {};
  }
  // If the remote stayed after a refused push, the next try would stop at the already-connected
  // check above.
  if (auto removed = ctx.git.run({"remote", "remove", ctx.remote}); !removed) return std::unexpected(removed.error());
  return std::unexpected(TarnelError(word("game.not_sent"))
                             .details(text::trim(pushed->stderr_bytes))
                             .hints({word("game.check_empty"), word("game.check_signed_in")}));
}

// Ships first when something is unshipped, then releases. The channel name and the project's
// release setting are checked before either, so a refusal there leaves the game unshipped and
// unchanged.
TarnelResult<void> release(context::Context& ctx, const Releasing& action) {
  namespace release = verbs::ossel::release;
  if (auto refused = release::not_a_channel_name(action.channel)) return std::unexpected(std::move(*refused));
  if (auto setting = release::setting(ctx); !setting) return std::unexpected(setting.error());
  // A build for players is checked afresh, never on passes recorded earlier.
  ctx.fresh_checks = true;
  auto unshipped = release::has_unshipped(ctx);
  if (!unshipped) return std::unexpected(unshipped.error());
  if (*unshipped) {
    verbs::ShipArgs args;
    args.message = action.message;
    args.unchecked = action.unchecked;
    args.looked = action.looked;
    if (auto shipped = verbs::ship(ctx, args); !shipped) {
      TarnelError failed = shipped.error();
      // The ship's private-looking names are not the build files a release
      // retry would let through.
      if (failed.data() && std::holds_alternative<error_data::RiskyFiles>(*failed.data())) {
        // Copies everything but the data. `Problem::from` takes its list of names from the data,
        // so without it `run_with` finds no names to mark as `ReleaseNames`.
        failed = TarnelError(failed.message()).hints(failed.hints()).details(failed.details()).kind(failed.kind());
      }
      return std::unexpected(std::move(failed));
    }
  } else {
    ctx.out("\u2022 " + word("release.nothing_to_ship"));
  }
  auto released = release::release(
      ctx, release::ReleaseArgs{.channel = action.channel, .looked = action.looked, .force = action.force});
  if (!released && released.error().kind() == ErrorKind::PrivateFiles) {
    const TarnelError& refused = released.error();
    // The refusal's own hints give way to the one about leaving files out. The data is carried
    // over on purpose, unlike in the ship above: its paths are the build files the window lists
    // for a release.
    TarnelError failed = TarnelError(refused.message()).hint(word("release.leave_out")).details(refused.details()).kind(refused.kind());
    if (refused.data()) failed = std::move(failed).data(*refused.data());
    return std::unexpected(std::move(failed));
  }
  return released;
}

// `clashes` is filled only by a save that went through; clashes of a failed action travel in the
// error's data and are picked up by `run_with`. Claiming has an empty case because `run_with`
// deals with it before coming here, yet the visit still needs every type covered.
TarnelResult<void> perform(context::Context& ctx, const Action& action, std::vector<ConflictEntry>& clashes) {
  return std::visit(
      Overloaded{
          [](const Looking&) -> TarnelResult<void> { return {}; },
          [&](const GettingLatest&) -> TarnelResult<void> { return done(verbs::catch_up(ctx)); },
          [&](const Introducing& a) { return introduce(ctx, a); },
          [&](const Starting& a) -> TarnelResult<void> { return done(verbs::start(ctx, a.work)); },
          [&](const Saving& a) -> TarnelResult<void> {
            verbs::SaveArgs args;
            args.message = a.message;
            args.accepted = a.allowed;
            auto saved = verbs::save(ctx, args);
            // A save can succeed and still report clashes, so they are taken from the result
            // before `done` drops it.
            if (saved) clashes = saved->clashes;
            return done(saved);
          },
          [&](const SortingClash& a) -> TarnelResult<void> {
            verbs::SaveArgs args;
            args.files = a.files;
            args.keep = a.theirs ? "theirs" : "mine";
            return done(verbs::save(ctx, args));
          },
          [&](const Shipping& a) -> TarnelResult<void> {
            verbs::ShipArgs args;
            args.message = a.message;
            args.notes = a.details;
            args.unchecked = a.unchecked;
            args.looked = a.looked;
            return done(verbs::ship(ctx, args));
          },
          [&](const TakingBack& a) -> TarnelResult<void> {
            return done(verbs::undo(ctx, verbs::UndoArgs{.which = a.ship, .confirm = true}));
          },
          [&](const BackingOut&) -> TarnelResult<void> {
            // Backing out of a clash is the same verb as taking back a ship; the word "clash"
            // stands where the ship would be named.
            return done(verbs::undo(ctx, verbs::UndoArgs{.which = "clash", .confirm = true}));
          },
          [&](const Holding& a) -> TarnelResult<void> {
            return done(verbs::locks::lock(ctx, verbs::locks::LockArgs{.files = a.targets}));
          },
          [&](const LettingGo& a) -> TarnelResult<void> {
            return done(verbs::locks::unlock(ctx, verbs::locks::UnlockArgs{.files = a.targets, .confirm = true}));
          },
          [&](const BringingBack& a) -> TarnelResult<void> {
            return done(verbs::versions::bring_back(
                ctx, verbs::versions::BringBack{.path = a.path, .version = a.version, .replace = a.replace}));
          },
          [&](const Connecting& a) { return connect(ctx, a); },
          [&](const FillingIn&) -> TarnelResult<void> {
            auto placed = verbs::fill_in_large_files(ctx);
            if (placed && !ctx.ossel) ctx.out("\u2713 " + word("game.every_large_file"));
            return done(placed);
          },
          [&](const Releasing& a) { return release(ctx, a); },
          [&](const PuttingBack& a) { return verbs::ossel::release::take_back(ctx, a.channel, true, true); },
          [&](const Bridging& a) -> TarnelResult<void> { return done(git_bridge::set(ctx, a.settings)); },
          [](const Claiming&) -> TarnelResult<void> { return {}; },
      },
      action);
}

// The first problem wins, so a failed action is not hidden by a look that fails after it. The flag
// tells the window that the action itself went through and only reading the state afterwards
// failed.
void record_look_problem(Outcome& outcome, const TarnelError& error) {
  if (outcome.problem) return;
  outcome.problem = Problem::from(error);
  outcome.problem_from_look = true;
}

// What the release panel and the dialogs read of a hosted game. Each
// piece that cannot be read is left out on its own: a project file that
// says nothing of releases, or channels whose records are not here yet,
// take nothing from the rest of the look.
void look_at_releases(context::Context& ctx, Outcome& outcome) {
  // Reads `ctx.ossel` without a test, so it may be called only for a hosted game, as `look` does.
  outcome.address = ctx.ossel->game();
  // The address goes on to the window without the game's key.
  outcome.address->key.reset();
  if (auto channels = verbs::ossel::release::channels(ctx)) outcome.channels = std::move(*channels);
  if (auto setting = verbs::ossel::release::setting(ctx)) {
    std::vector<std::string> targets;
    for (const auto& target : setting->targets) targets.push_back(target.name);
    outcome.targets = std::move(targets);
  }
  outcome.bridge = git_bridge::Bridge::load(ctx.folder);
}

// Entries the action reported join the status's clashing files: a known
// path only lends its parts to an entry that has none.
void merge_clashes(verbs::Status& status, const std::vector<ConflictEntry>& entries) {
  // If the status lists "a.txt" without parts and the action reported "a.txt" with two, the listed
  // entry takes those two. Parts the status already has are kept, and a path it does not list is
  // appended whole.
  for (const auto& entry : entries) {
    auto listed = std::find_if(status.clashes.begin(), status.clashes.end(),
                               [&](const ConflictEntry& known) { return known.path == entry.path; });
    if (listed == status.clashes.end()) {
      status.clashes.push_back(entry);
    } else if (listed->lines.empty()) {
      listed->lines = entry.lines;
    }
  }
}

}  // namespace

// Changes just these two fields inside the update, so the person id that `me` reads is not
// touched.
TarnelResult<void> note_who(std::string_view name, std::string_view email) {
  auto saved = tolva_client::Keys::update([&](tolva_client::Keys& keys) {
    keys.name = std::string(text::trim(name));
    keys.email = std::string(text::trim(email));
  });
  if (!saved) return std::unexpected(TarnelError::from(saved.error()));
  return {};
}

// Compared by `look` with a pin whose leading "v" has been cut off, and written by
// `write_version_file` with a "v" in front, so it must not begin with one itself.
std::string_view own_version() { return TARNEL_VERSION; }

std::string doing(const Action& action) { return word(std::string("doing.") + activity_words[action.index()]); }

std::string_view activity(const Action& action) { return activity_words[action.index()]; }

// The kind of list follows the error's data: unrun checks give pairs of name and tool,
// private-looking files give names, and other data leaves the list as it was made. Clashes are not
// copied here; `run_with` takes them from the error itself.
Problem Problem::from(const TarnelError& error) {
  Problem problem;
  if (const auto& data = error.data()) {
    if (const auto* unrun = std::get_if<error_data::UnrunChecks>(&*data)) {
      problem.list = List::Pairs;
      for (const auto& check : unrun->checks) problem.pairs.emplace_back(check.name, check.tool);
    } else if (const auto* risky = std::get_if<error_data::RiskyFiles>(&*data)) {
      problem.list = List::Names;
      problem.names = risky->paths;
    }
  }
  problem.message = error.message();
  problem.details = error.details();
  problem.hints = error.hints();
  problem.kind = static_cast<std::uint8_t>(error.kind());
  return problem;
}

TarnelResult<context::Context> window_context(const std::filesystem::path& folder, Said said, Follow progress,
                                               bool status_ahead) {
  context::ContextSetup setup;
  setup.status_ahead = status_ahead;
  setup.folder = folder;
  // The callback holds its own share of `said`, so the lines have somewhere to go for as long as
  // the context lives, and the caller can read them after it is gone.
  setup.out = [said](std::string_view line) { said->emplace_back(line); };
  setup.progress = std::move(progress);
  setup.mode = context::Mode::Window;
  return context::Context::open(std::move(setup));
}

// Claiming never makes a problem: the files stay unheld, and the next look
// or claim tries again.
std::optional<verbs::locks::Claim> claim(const std::filesystem::path& folder, const std::vector<std::string>& paths) {
  auto said = std::make_shared<std::vector<std::string>>();
  auto ctx = window_context(folder, said);
  if (!ctx) return std::nullopt;
  auto claimed = verbs::locks::claim_edited(*ctx, paths);
  if (!claimed) return std::nullopt;
  return std::move(*claimed);
}

Outcome run_with(const std::filesystem::path& folder, const Action& action, Follow progress) {
  Outcome outcome;
  if (const auto* claiming = std::get_if<Claiming>(&action)) {
    outcome.claimed = claim(folder, claiming->paths);
    // The folder is looked at again only when the claim took something; otherwise the outcome
    // comes back without a look.
    if (outcome.claimed && !outcome.claimed->taken.empty()) {
      look(folder, outcome);
      // `look` may have recorded a problem. It is cleared along with its flag, because claiming
      // runs without the person asking and must not raise one.
      outcome.problem.reset();
      outcome.problem_from_look = false;
    }
    return outcome;
  }
  auto said = std::make_shared<std::vector<std::string>>();
  std::vector<ConflictEntry> clashes;
  {
    // The block ends the context before its lines are moved out and before `look` opens one of its
    // own. A context that fails to open is treated like a failed action.
    auto ctx = window_context(folder, said, std::move(progress));
    TarnelResult<void> result = ctx ? perform(*ctx, action, clashes) : std::unexpected(ctx.error());
    if (!result) {
      if (const auto& data = result.error().data()) {
        // Clashes of a failed action arrive here, those of a successful save through `perform`;
        // from this point both are handled alike.
        if (const auto* found = std::get_if<error_data::Clashes>(&*data)) clashes = found->entries;
      }
      outcome.problem = Problem::from(result.error());
      // Names in a failed release are build files, not files of the person's work, so they get a
      // list kind of their own.
      if (std::holds_alternative<Releasing>(action) && outcome.problem->list == Problem::List::Names) {
        outcome.problem->list = Problem::List::ReleaseNames;
      }
    }
  }
  outcome.said = std::move(*said);
  // Bringing a version back changes the file, so it is claimed like any other edit. This comes
  // before the look so that the look already shows the claim, and is skipped when the action
  // failed.
  if (const auto* brought = std::get_if<BringingBack>(&action); brought && !outcome.problem) {
    outcome.claimed = claim(folder, {brought->path});
  }
  look(folder, outcome);
  // Has to follow `look`, which replaces the status as a whole and would wipe out anything merged
  // earlier.
  if (outcome.look) merge_clashes(*outcome.look, clashes);
  return outcome;
}

void look(const std::filesystem::path& folder, Outcome& outcome) {
  outcome.other_version.reset();
  // A pin that cannot be read and one that is not there both leave `other_version` empty, so
  // neither is reported.
  if (auto pin = pin::find_pin(folder); pin && *pin) {
    std::string_view version = (*pin)->version;
    while (version.starts_with('v')) version.remove_prefix(1);
    // A pin of "v1.4.0" is compared as "1.4.0", but the outcome keeps the pin's own spelling.
    // `version` is only a view into the pin, which lives until the end of this block.
    if (version != own_version()) outcome.other_version = (*pin)->version;
  }
  auto said = std::make_shared<std::vector<std::string>>();
  // Nothing before the look writes, so its status is begun with the opening.
  auto ctx = window_context(folder, said, {}, true);
  if (!ctx) return record_look_problem(outcome, ctx.error());
  if (!ctx->ossel) {
    auto name = ctx->git.try_some({"config", "user.name"});
    // When the name is missing, git is not asked for the e-mail: the name's failed or empty result
    // stands in for it, and the test below still comes out as unintroduced.
    auto email = name && *name ? ctx->git.try_some({"config", "user.email"}) : name;
    outcome.unintroduced = !name || !*name || !email || !*email;
    outcome.connected = ctx->has_remote;
    auto url = ctx->git.try_some({"config", "--get", "remote." + ctx->remote + ".url"});
    outcome.github_page = url && *url ? github_page(**url) : std::nullopt;
  } else {
    outcome.connected = true;
  }
  auto status = verbs::who(*ctx);
  if (status) {
    outcome.look = std::move(*status);
  } else {
    // Does not return, so a hosted game whose status cannot be read still gets its channels,
    // targets and bridge.
    record_look_problem(outcome, status.error());
  }
  if (ctx->ossel) look_at_releases(*ctx, outcome);
}

// Reads both forms git accepts, a scheme with "://" and the short "host:path", and builds the page
// only from the fixed host and the two path parts. A user name, password or port in the address
// therefore does not reach the result.
std::optional<std::string> github_page(std::string_view address) {
  std::string_view rest = text::trim(address);
  std::string_view host;
  std::string_view path;
  // Cuts at the last "@", so a password that contains one is removed whole.
  auto cut_user = [](std::string_view s) {
    auto at = s.rfind('@');
    return at == std::string_view::npos ? s : s.substr(at + 1);
  };
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    const std::string_view scheme = rest.substr(0, scheme_end);
    if (scheme != "https" && scheme != "http" && scheme != "ssh" && scheme != "git") return std::nullopt;
    rest = cut_user(rest.substr(scheme_end + 3));
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, slash);
    // Drops a port. Without a colon `find` gives `npos`, and `substr` then keeps the whole host.
    host = host.substr(0, host.find(':'));
    path = rest.substr(slash + 1);
  } else {
    rest = cut_user(rest);
    // The short form needs a colon, so a plain local path ends here with nothing.
    auto colon = rest.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    path = rest.substr(colon + 1);
  }
  if (!text::equal_ignoring_ascii_case(host, kGithubHost)) return std::nullopt;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // Slashes go first, so that "ada/jar.git/" becomes "ada/jar.git" and then "ada/jar"; the other
  // way round the ending would not be found.
  if (path.ends_with(".git")) path.remove_suffix(4);
  auto parts = text::split(path, '/');
  // Exactly an owner and a game: "ada" alone, "ada//jar" and "ada/jar/issues" all give nothing.
  if (parts.size() != 2 || parts[0].empty() || parts[1].empty()) return std::nullopt;
  return "https://" + std::string(kGithubHost) + "/" + std::string(parts[0]) + "/" + std::string(parts[1]);
}

}  // namespace tarnel::app::work
