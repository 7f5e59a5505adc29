#include "verbs/commit.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "git/config_entries.h"
#include "git/git_paths.h"
#include "git/large_files.h"
#include "git/memo.h"
#include "git/named_objects.h"
#include "git/status_in_parts.h"
#include "platform/file_kind.h"
#include "platform/try.h"
#include "process/alongside.h"
#include "project/shell.h"
#include "text/text.h"
#include "verbs/game_names.h"
#include "verbs/wording.h"
#include "verbs/names.h"
#include "verbs/stage_changes.h"

namespace tarnel::verbs {
namespace {

constexpr std::size_t kFormatterTail = 8;

std::string message_of(std::string_view verb, const std::vector<std::string_view>& names, std::size_t count) {
  std::string message(verb);
  message += ' ';
  for (std::size_t i = 0; i < std::min<std::size_t>(2, names.size()); ++i) {
    if (i > 0) message += ", ";
    message += names[i];
  }
  if (count > 2) message += " and " + std::to_string(count - 2) + " more";
  return message;
}

// Stages everything; whether anything is staged.
TarnelResult<bool> stage_all(const git::Git& git) {
  TARNEL_TRY(git.out_with({"add", "-A"}));
  git::Output quiet = TARNEL_TRY(git.run({"diff", "--cached", "--quiet"}));
  return !quiet.ok;
}

TarnelResult<void> commit_staged(context::Context& context, const std::string& message) {
  git::Args args = {"commit", "--quiet", "-m", message};
  if (context.agent) {
    args.push_back("--trailer");
    args.push_back("Tarnel-Agent: " + *context.agent);
  }
  git::Output output = TARNEL_TRY(context.git.run(args));
  if (!output.ok) return std::unexpected(TarnelError("Could not save your changes.").details(output.complaint()));
  return {};
}

std::optional<std::string> asked(context::Context& context, std::string_view question) {
  std::optional<std::string> answer = context.ask(question);
  if (!answer) return std::nullopt;
  std::string trimmed(text::trim(*answer));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

TarnelError no_identity() {
  return TarnelError("Git does not know who you are yet, so it cannot sign your changes.")
      .hint("Run these two commands once, with your own name and the email on your GitHub account:")
      .hint("  git config --global user.name \"Your Name\"")
      .hint("  git config --global user.email \"you@example.com\"");
}

// user.name and user.email as "git config <key>" gives each, trailing
// white space dropped, empty counting as unset; in one run.
TarnelResult<std::pair<std::optional<std::string>, std::optional<std::string>>> identity_settings(
    const git::Git& git) {
  std::optional<std::string> name, email;
  for (const git::ConfigEntry& entry : TARNEL_TRY(git::config_entries(git, "^user\\.(name|email)$"))) {
    std::optional<std::string> value(text::trim_end(entry.value.value_or("")));
    if (value->empty()) value.reset();
    (entry.key == "user.name" ? name : email) = std::move(value);
  }
  return std::pair{std::move(name), std::move(email)};
}

// What is staged, from "diff --cached --name-status -z": each path as
// "--name-only" names it (a rename or copy by its new path), and how many
// were added and removed, as "--diff-filter=A" and "=D" would count them.
struct Staged {
  std::vector<std::string> paths;
  std::size_t added = 0;
  std::size_t removed = 0;
};

Staged read_staged(const std::vector<std::string>& fields) {
  Staged staged;
  for (std::size_t at = 0; at < fields.size();) {
    std::string_view status = fields[at++];
    if (status.starts_with('R') || status.starts_with('C')) ++at;  // the old path
    if (at >= fields.size()) break;
    staged.paths.push_back(fields[at++]);
    if (status == "A") ++staged.added;
    if (status == "D") ++staged.removed;
  }
  return staged;
}

std::string message_for(const Staged& staged) {
  std::size_t count = staged.paths.size();
  std::string_view verb = staged.added == count ? "Add" : staged.removed == count ? "Remove" : "Update";
  std::vector<std::string_view> names;
  for (const std::string& path : staged.paths) names.push_back(text::basename(path));
  return message_of(verb, names, count);
}

// Whether staging everything surely stages something, by the status read
// before: a file gone from the folder whose index entry is HEAD's, or a new
// file. (A changed file may stage to nothing once git normalises its line
// ends; a folder may be a submodule, whose changes inside stage nothing.)
bool surely_stages(const context::Context& context, const std::vector<git::StatusEntry>& entries) {
  for (const git::StatusEntry& entry : entries) {
    if (entry.code == " D") return true;
    if (entry.code != "??") continue;
    struct stat info {};
    if (::lstat((context.folder / entry.path).c_str(), &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode))) {
      return true;
    }
  }
  return false;
}

// Whether anything is staged against `head`: git stops at the first
// difference, where listing them all takes a while with thousands.
TarnelResult<bool> anything_staged(const git::Git& git, const std::string& head) {
  git::Output quiet = TARNEL_TRY(git.run({"diff", "--cached", "--quiet", head}));
  if (quiet.code == 0 || quiet.code == 1) return quiet.code == 1;
  return std::unexpected(git::Git::failure({"diff", "--cached", "--quiet", head}, quiet));
}

// Whether a hook is set in the settings ("hook.*"); when git cannot say,
// one is.
bool hooks_in_settings(const git::Git& git) {
  auto hooks = git::config_entries(git, "^hook\\.");
  return !hooks || !hooks->empty();
}

// Whether trying a commit when nothing is staged would run something
// first: git runs the pre-commit hook before it finds nothing to commit
// (the other commit hooks only after), and a hook set in the settings
// ("hook.*") may run as well. When git cannot say, it would.
bool hook_runs_first(const git::Git& git) {
  auto paths = git::git_paths(git);
  if (!paths) return true;
  struct stat info {};
  if (::lstat((paths->hooks / "pre-commit").c_str(), &info) == 0) return true;
  return hooks_in_settings(git);
}

// Whether committing may run anything besides git itself: a hook in the
// hooks folder (git's samples are not hooks), or one set in the settings.
// When git cannot say, it may.
bool commit_runs_hooks(const git::Git& git) {
  auto paths = git::git_paths(git);
  if (!paths) return true;
  std::error_code error;
  std::filesystem::directory_iterator entries(paths->hooks, error);
  if (error) return error != std::errc::no_such_file_or_directory;
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    if (!entries->path().filename().native().ends_with(".sample")) return true;
  }
  if (error) return true;
  return hooks_in_settings(git);
}

// The caller's fetch begun beside the commit: the commit moves only the
// work's branch and a fetch only what tracks the remote, so neither reads
// what the other writes. Not where a hook may run, which could read those
// refs or refuse the commit, leaving a fetch made that never was; nor where
// git may ask for a password, which would come before the commit's line.
void fetch_beside_commit(context::Context& context, const CommitOptions& options) {
  if (!options.fetch || !context.has_remote || context.git.prompting() || commit_runs_hooks(context.git)) return;
  options.fetch->begin(context);
}

// HEAD's commit when the memo knows it; listing what is staged against it
// gives what "diff --cached" gives, whatever HEAD becomes meanwhile.
std::optional<std::string> known_head(const context::Context& context) {
  git::Memo* memo = context.git.memo();
  return memo ? memo->commit_id("HEAD") : std::nullopt;
}

using Listing = TarnelResult<std::vector<std::string>>;

// Commits with the message given while what is staged is listed beside it
// (against `head`, HEAD before the commit); nothing committed when nothing
// was staged after all.
TarnelResult<std::optional<Staged>> commit_listing(context::Context& context, const std::string& text,
                                                   const std::string& head, const CommitOptions& options) {
  process::Alongside<Listing> listing(
      [git = context.git, head] { return git.zlist({"diff", "--cached", "--name-status", "-z", head}); });
  fetch_beside_commit(context, options);
  TarnelResult<void> committed = commit_staged(context, text);
  Listing listed = listing.take();
  if (!committed) {
    if (listed && read_staged(*listed).paths.empty()) return std::optional<Staged>();
    return std::unexpected(committed.error());
  }
  return std::optional<Staged>(read_staged(TARNEL_TRY(std::move(listed))));
}

// The answers a commit of everything keeps for its own steps when no
// operation around it keeps them: HEAD's commit, so that what is staged is
// listed beside the commit, HEAD's tree and the settings, so that the
// status reads the tracked files from the index and what it named is
// staged by path. They are asked side by side before the status, which
// waits for them; a failure leaves each step to ask git as before.
class OwnAnswers {
 public:
  explicit OwnAnswers(context::Context& context) {
    if (context.git.memo()) return;
    kept_.emplace(context.git);
    if (context.git_paths) git::keep_git_paths(context.git, *context.git_paths);
    named_.emplace([git = context.git] {
      (void)git::named_objects(git, {"HEAD^{commit}", "HEAD^{tree}"});
    });
    listed_.emplace([git = context.git] { (void)git.run({"config", "-z", "--list"}); });
  }
  // Whether the answers are this commit's own.
  bool own() const { return kept_.has_value(); }
  void wait() {
    if (named_) named_->take();
    if (listed_) listed_->take();
    named_.reset();
    listed_.reset();
  }

 private:
  std::optional<git::AnswersKept> kept_;
  std::optional<process::Alongside<void>> named_;
  std::optional<process::Alongside<void>> listed_;
};

// The folder's status, with the tracked files read from the index where
// the settings and HEAD's tree that this commit keeps allow.
TarnelResult<git::ReadStatus> folder_status(const context::Context& context) {
  auto asked = [&]() -> TarnelResult<git::ReadStatus> {
    return git::ReadStatus{TARNEL_TRY(context.git.status_entries()), false};
  };
  git::Memo* memo = context.git.memo();
  auto listing = memo ? memo->answer({"config", "-z", "--list"}) : std::nullopt;
  if (!listing || listing->exit_code != 0 || context.git_folder.empty()) return asked();
  auto tree = git::named_objects(context.git, {"HEAD^{tree}"});
  if (!tree || !tree->front()) return asked();
  return git::status_in_parts(context.git, listing->stdout_bytes, context.git_folder / "index",
                              *tree->front());
}

// Where the status was read without the index write that git's own status
// would have made (git::ReadStatus), that write is still git's to make: its
// status runs before anything but the staging writes the folder, and on
// giving up before the staging. The staging writes anew every entry that
// the status would have written.
class IndexOwed {
 public:
  IndexOwed(const git::Git& git, bool owed) : git_(git), owed_(owed) {}
  ~IndexOwed() { pay(); }
  IndexOwed(const IndexOwed&) = delete;
  IndexOwed& operator=(const IndexOwed&) = delete;

  void pay() {
    if (owed_) (void)git_.run({"status", "--porcelain=v1", "-z", "--untracked-files=no"});
    owed_ = false;
  }
  void staged() { owed_ = false; }

 private:
  const git::Git& git_;
  bool owed_;
};

}  // namespace

bool tidy_files(context::Context& context, const std::vector<std::string>& paths) {
  if (!context.project.format) return false;
  const std::vector<std::string>& extensions = context.project.format->format.extensions;
  std::vector<std::string> taken;
  for (const std::string& path : paths) {
    std::string ext = text::ascii_lower(text::extname(path));
    bool listed = std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
    if (listed && platform::has_entry(context.folder / path)) taken.push_back(path);
  }
  project::FormatOutcome outcome = project::format_paths(context.folder, context.project.format, taken);
  if (outcome.ran && !outcome.clean) {
    context.out(
        "! Some files could not be tidied, usually because of a typo in the code. Saved as they "
        "are.");
    if (!outcome.failures.empty()) context.out(text::indent(text::tail(outcome.failures, kFormatterTail)));
  }
  return outcome.ran;
}

TarnelResult<std::string> auto_message(const git::Git& git) {
  std::vector<std::string> changed = TARNEL_TRY(git.zlist({"diff", "--cached", "--name-only", "-z"}));
  std::vector<std::string> added =
      TARNEL_TRY(git.zlist({"diff", "--cached", "--name-only", "-z", "--diff-filter=A"}));
  std::vector<std::string> removed =
      TARNEL_TRY(git.zlist({"diff", "--cached", "--name-only", "-z", "--diff-filter=D"}));
  return message_for(Staged{std::move(changed), added.size(), removed.size()});
}

namespace desk {

std::string auto_message(const std::vector<Change>& changes) {
  auto all = [&](auto test) { return std::all_of(changes.begin(), changes.end(), test); };
  std::string_view verb = all([](const Change& c) { return c.added; })     ? "Add"
                          : all([](const Change& c) { return c.removed; }) ? "Remove"
                                                                            : "Update";
  std::vector<std::string_view> names;
  for (const Change& change : changes) names.push_back(text::basename(change.path));
  return message_of(verb, names, changes.size());
}

}  // namespace desk

TarnelResult<Committed> commit_all_with(context::Context& context, std::string_view message,
                                        const CommitOptions& options) {
  return TARNEL_TRY(commit_all_seeing(context, message, options)).committed;
}

TarnelResult<CommittedAll> commit_all_seeing(context::Context& context, std::string_view message,
                                             const CommitOptions& options) {
  // A status begun ahead ends before moving large files over can write the
  // index, and stands only when that moved nothing.
  std::optional<TarnelResult<std::vector<git::StatusEntry>>> begun;
  if (options.status && options.status->begun()) begun = options.status->take(context.git);
  std::vector<std::string> whole = TARNEL_TRY(large::move_over(context));
  if (!whole.empty()) begun.reset();
  bool vouched = begun.has_value();
  OwnAnswers answers(context);
  answers.wait();
  git::ReadStatus read = begun ? git::ReadStatus{TARNEL_TRY(std::move(*begun)), false}
                         : answers.own()
                             ? TARNEL_TRY(folder_status(context))
                             : git::ReadStatus{TARNEL_TRY(context.git.status_entries()), false};
  IndexOwed owed(context.git, read.index_owed);
  std::vector<git::StatusEntry> entries = std::move(read.entries);
  if (entries.empty()) return CommittedAll{{}, true};
  // The paths are gathered only for a format setting to tidy them: a save
  // of thousands of files would copy them all for nothing.
  bool tidied = false;
  if (options.tidy && context.project.format) {
    owed.pay();
    std::vector<std::string> paths;
    for (const git::StatusEntry& entry : entries) paths.push_back(entry.path);
    tidied = tidy_files(context, paths);
  }
  std::vector<large::Adding> plan = TARNEL_TRY(large::plan(context, entries));
  TARNEL_TRY(refuse_unkeepable_names(entries));
  TARNEL_TRY(refuse_risky_files(context, entries, plan, options.risky));
  bool kept_large_before = context.git.skip_large_files();
  if (!plan.empty()) owed.pay();
  TARNEL_TRY(large::write_attributes(context, plan));
  // The formatter and the new attribute lines write the folder after the
  // status, which then no longer names every change.
  TARNEL_TRY(stage_changes(context, entries, !tidied && plan.empty()));
  owed.staged();
  // One listing of what is staged tells whether anything is, how many
  // files, and what the message says of them.
  std::string text(text::trim(message));
  Staged staged;
  // With a message of its own, the listing decides nothing before the
  // commit once something is known to be staged, so it runs beside it.
  // Where nothing runs before git finds nothing to commit, the commit
  // itself tells, and the listing beside it says nothing was staged.
  std::optional<std::string> head = text.empty() ? std::nullopt : known_head(context);
  if (head && !surely_stages(context, entries) && hook_runs_first(context.git) &&
      !TARNEL_TRY(anything_staged(context.git, *head))) {
    return CommittedAll{};
  }
  if (head) {
    std::optional<Staged> listed = TARNEL_TRY(commit_listing(context, text, *head, options));
    if (!listed) return CommittedAll{};
    staged = std::move(*listed);
  } else {
    staged = read_staged(TARNEL_TRY(context.git.zlist({"diff", "--cached", "--name-status", "-z"})));
    if (staged.paths.empty()) return CommittedAll{};
    if (text.empty()) text = message_for(staged);
    fetch_beside_commit(context, options);
    TARNEL_TRY(commit_staged(context, text));
  }
  large::say_added(context, plan, !kept_large_before);
  large::say_whole(context, whole);
  bool attributes_as_before = vouched && std::ranges::none_of(staged.paths, git::is_attributes_file);
  return CommittedAll{Committed{text.substr(0, text.find('\n')), std::move(plan), staged.paths.size(), true}, true,
                      attributes_as_before};
}

TarnelResult<std::string> ensure_git_identity(context::Context& context) {
  auto [name, email] = TARNEL_TRY(identity_settings(context.git));
  if (!name || !email) {
    if (!name) name = asked(context, "What name should your changes be signed with? ");
    if (!email && name) email = asked(context, "And your email (the one on your GitHub account)? ");
    if (!name || !email) return std::unexpected(no_identity());
    TARNEL_TRY(context.git.out_with({"config", "user.name", *name}));
    TARNEL_TRY(context.git.out_with({"config", "user.email", *email}));
  }
  return first_word_slug(*name).value_or("me");
}

TarnelResult<void> tidy_before_ship(context::Context& context) {
  if (!context.project.format) return {};
  const auto& folders = context.project.format->format.paths;
  if (!folders || folders->empty()) return {};
  project::FormatOutcome outcome = project::format_paths(context.folder, context.project.format, *folders);
  if (!outcome.ran) return {};
  if (TARNEL_TRY(context.git.status_entries()).empty()) return {};
  if (!TARNEL_TRY(stage_all(context.git))) return {};
  TARNEL_TRY(context.git.out_with({"commit", "--quiet", "-m", std::string(kTidySubject)}));
  context.out("✓ Tidied the code formatting.");
  return {};
}

TarnelResult<std::vector<std::string>> signing_flags(const git::Git& git) {
  std::optional<std::string> sign = TARNEL_TRY(git.try_({"config", "--bool", "commit.gpgsign"}));
  if (sign && *sign == "true") return std::vector<std::string>{"-S"};
  return std::vector<std::string>{};
}

}  // namespace tarnel::verbs
