#include "verbs/save.h"

#include <utility>

#include "git/config_entries.h"
#include "git/git_paths.h"
#include "git/listed_settings.h"
#include "git/memo.h"
#include "git/named_objects.h"
#include "platform/file_io.h"
#include "platform/try.h"
#include "process/alongside.h"
#include "text/text.h"
#include "verbs/commit.h"
#include "verbs/folder_hold.h"
#include "verbs/foresight.h"
#include "verbs/large/missing.h"
#include "verbs/locks/claim.h"
#include "verbs/locks/live.h"
#include "verbs/locks/lock.h"
#include "verbs/locks/shared.h"
#include "verbs/merge_in.h"
#include "verbs/ossel/save/save.h"
#include "verbs/push.h"
#include "verbs/remote_host.h"
#include "verbs/settle.h"
#include "verbs/shortage.h"
#include "verbs/start.h"
#include "verbs/wording.h"
#include "verbs/work.h"

namespace tarnel::verbs {
namespace {

constexpr std::size_t kPushLines = 6;

RiskyMode risky_mode(const SaveArgs& args) {
  return args.force ? RiskyMode::force() : RiskyMode::accepting(args.accepted);
}

std::optional<std::string> keep_choice(const SaveArgs& args) {
  if (args.keep && args.keep->empty()) return std::nullopt;
  return args.keep;
}

// Settles and commits; a clash met while bringing the latest in still
// leaves the saves made so far backed up before it is returned.
TarnelResult<FinishedMerge> commit_work(context::Context& context, const std::optional<std::string>& busy,
                                        const std::string& branch, const SaveArgs& args, BegunStatus& status) {
  BegunFetch fetch;
  auto finished = finish_merge(context, busy, branch, args.message, keep_choice(args), args.files,
                               CommitOptions{risky_mode(args), true, &status, &fetch}, false);
  if (!finished && finished.error().kind() == ErrorKind::Clashing) (void)push_work(context, branch);
  return finished;
}

// Whether HEAD holds something the remote's main lacks.
TarnelResult<bool> ahead_of_main(context::Context& context, const BroughtIn& brought) {
  if (!TARNEL_TRY(main_exists(context, brought))) return true;
  return !TARNEL_TRY(context.git.is_ancestor("HEAD", context.main_ref));
}

// Whether the remote's copy of the work is missing or is not HEAD; both
// commits are read in one run.
TarnelResult<bool> remote_copy_behind(context::Context& context, const std::string& branch) {
  std::string copy = "refs/remotes/" + context.remote + "/" + branch;
  auto commits = TARNEL_TRY(git::named_objects(context.git, {copy + "^{commit}", "HEAD^{commit}"}));
  if (!commits[0]) return true;
  if (!commits[1]) return TARNEL_TRY(context.git.sha("HEAD")) != *commits[0];  // git's own words for a HEAD gone
  return *commits[0] != *commits[1];
}

// What HEAD changes against main and which of those files are lockable,
// worked out on a thread of its own while the push waits for the remote.
using LookingAtLocks = process::Alongside<TarnelResult<locks::ChangedLockable>>;

// The lock refs and the remote's branches, listed while the push waits for
// the remote: the work's own push moves no lock ref, and of the remote's
// branches only the work's own copy, which is never a teammate's.
struct ListedMeanwhile {
  process::Alongside<TarnelResult<std::vector<locks::Lock>>> locks;
  process::Alongside<RemoteRefLines> branches;
};

// A refused push usually means the work's other copy moved on: bring it in
// and try once more. What comes in is neither said nor reported. Bringing
// in moves HEAD and fetches, so what `looking` works out and what `listed`
// read are dropped first.
TarnelResult<Pushed> back_up(context::Context& context, const std::string& branch,
                             std::optional<LookingAtLocks>& looking, std::optional<ListedMeanwhile>& listed) {
  Pushed pushed = TARNEL_TRY(push_work(context, branch));
  if (pushed.pushed) return pushed;
  looking.reset();
  listed.reset();
  TARNEL_TRY(bring_in_latest(context, branch, false));
  return push_work(context, branch);
}

// The locks step's look at HEAD against main asks only about HEAD, main,
// the attributes and the files, none of which a push of the work moves;
// begun only when the work is not main itself, whose remote copy the push
// would move.
void look_at_locks_meanwhile(context::Context& context, const std::string& branch,
                             std::optional<LookingAtLocks>& looking, std::optional<ListedMeanwhile>& listed) {
  if (branch == context.main) return;
  looking.emplace([&context] { return locks::changed_lockable(context); });
  listed.emplace(ListedMeanwhile{
      process::Alongside<TarnelResult<std::vector<locks::Lock>>>([&context] { return locks::read_locks(context); }),
      process::Alongside<RemoteRefLines>([&context] { return remote_ref_lines(context); })});
}

struct Outcome {
  bool did = false;
  bool reached = false;
  bool backed_up = false;
  bool kept_large = false;
  std::string push_text;
};

// `place`: where the game is shared through, as remote_place_of says.
void say_status(context::Context& context, const Outcome& outcome, const std::string& place) {
  if (!context.has_remote) {
    context.out(outcome.did || outcome.kept_large
                    ? "• Saved on this computer only: the project is not connected to GitHub."
                    : "• Nothing new to save.");
  } else if (!outcome.reached) {
    context.out(
        "! Saved on this computer, but GitHub could not be reached. Save again when you are back "
        "online.");
  } else if (!outcome.backed_up) {
    context.out("! Saved on this computer, but it could not be backed up to " + place + ".");
    if (!outcome.push_text.empty()) context.out(text::indent(text::tail(outcome.push_text, kPushLines)));
  } else if (outcome.did || outcome.kept_large) {
    context.out("✓ Backed up to " + place + ".");
  } else {
    context.out("• Nothing new to save. You are up to date with " + context.main + ".");
  }
}

std::string files_words(const std::vector<std::string>& files) { return text::file_list(files, kNamedFiles); }
std::string it_or_them(const std::vector<std::string>& files) { return files.size() == 1 ? "it" : "them"; }

// What the locks step leaves for the teammates step: the locks that count;
// when it read them, the files HEAD changes against main with the lockable
// ones among them; and the remote's branches listed beside the push, while
// no lock ref written since could have moved a remote-tracking ref.
struct SettledLocks {
  std::vector<locks::Lock> live;
  std::optional<locks::ChangedLockable> changes;
  std::optional<RemoteRefLines> branches;
};

// Whether the remote's one fetch refspec is the usual one, so that pushing
// or fetching lock refs moves none of its remote-tracking refs: a refspec
// that fetches every ref would mirror the lock refs among them.
TarnelResult<bool> fetches_branches_only(context::Context& context) {
  auto entries = TARNEL_TRY(
      git::config_entries(context.git, "^remote\\." + git::literal_pattern(context.remote) + "\\.fetch$"));
  if (entries.size() != 1 || !entries.front().value) return false;
  std::string_view spec = *entries.front().value;
  if (spec.starts_with('+')) spec.remove_prefix(1);
  return spec == "refs/heads/*:refs/remotes/" + context.remote + "/*";
}

// Offline, the files that would need holding are named instead; locks are
// taken only once the work itself is safe on the remote.
TarnelResult<SettledLocks> settle_locks(context::Context& context, const std::string& branch, const Outcome& outcome,
                                        std::optional<LookingAtLocks>& looking,
                                        std::optional<ListedMeanwhile>& listed, Saved& saved) {
  if (!context.has_remote) return SettledLocks{TARNEL_TRY(locks::read_locks(context)), {}, {}};
  if (!outcome.reached) {
    std::vector<std::string> unheld = TARNEL_TRY(locks::unheld_changes(context));
    if (!unheld.empty()) {
      context.out("! " + files_words(unheld) + (unheld.size() == 1 ? " is" : " are") +
                  " not held for this work yet. The next save that reaches GitHub holds " + it_or_them(unheld) + ".");
    }
    return SettledLocks{TARNEL_TRY(locks::read_locks(context)), {}, {}};
  }
  // Lock refs are read again only after something changed them.
  std::optional<TarnelResult<std::vector<locks::Lock>>> read;
  if (listed) read = listed->locks.take();
  locks::LockView view = TARNEL_TRY(locks::kept_as_read(context, branch, std::move(read)));
  if (!outcome.backed_up) return SettledLocks{std::move(view.live), {}, {}};
  SettledLocks settled{{}, TARNEL_TRY(looking ? looking->take() : locks::changed_lockable(context)), {}};
  bool dropped = view.dropped;
  // A save may hold thousands of files it added: they reach the remote in
  // one push.
  locks::Holds holds = TARNEL_TRY(locks::hold_changed(context, branch, true, *settled.changes, std::move(view.all),
                                                      locks::NewLocks::Together));
  saved.held = std::move(holds.held);
  saved.let_go = std::move(holds.let_go);
  if (listed && ((!dropped && !holds.refs_changed) || TARNEL_TRY(fetches_branches_only(context)))) {
    settled.branches = listed->branches.take();
  }
  settled.live = holds.refs_changed ? TARNEL_TRY(locks::live_locks(context, branch)) : std::move(view.live);
  if (!saved.held.empty()) {
    context.out("✓ You now hold " + files_words(saved.held) + ": no other work can ship a change to " +
                it_or_them(saved.held) + " until this work ships.");
  }
  return settled;
}

// `clean`: the save's own reading of the status left nothing unsaved, so
// git's status need not be asked again, nor, when the locks step read them,
// what HEAD changes against main and which of those files are lockable.
TarnelResult<void> warn_of_teammates(context::Context& context, const std::string& branch,
                                     SettledLocks& settled, bool clean, Saved& saved) {
  MyWork mine;
  std::vector<TeamWork> team;
  if (clean && settled.changes) {
    mine = MyWork{"HEAD", settled.changes->changed, {}, {}};
    team = TARNEL_TRY(team_work(context, mine, *settled.changes, std::move(settled.branches)));
  } else {
    mine = TARNEL_TRY(clean ? my_work(context, {}) : my_work(context));
    team = TARNEL_TRY(team_work(context, mine, std::move(settled.branches)));
  }
  for (TeamWork& work : team) {
    if (!work.overlaps.empty()) saved.overlaps.push_back(std::move(work));
  }
  // The window shows overlaps in a panel of its own.
  if (context.mode != context::Mode::Window) {
    for (const TeamWork& work : saved.overlaps) {
      for (const std::string& line : overlap_lines(work)) context.out(line);
    }
  }
  for (const std::string& warning : locks::held_warnings(settled.live, branch, mine.changed)) {
    context.out("! " + warning);
  }
  return {};
}

// Whether HEAD's own file names a branch other than main: git's answer
// comes later, and this one only lets the status begin before it does.
bool head_file_names_work(const context::Context& context) {
  auto text = platform::read_file(context.git_folder / "HEAD");
  if (!text) return false;
  constexpr std::string_view kRef = "ref: refs/heads/";
  std::string_view line = text::trim_end(*text);
  if (!line.starts_with(kRef)) return false;
  std::string_view branch = line.substr(kRef.size());
  // The name a repository whose refs are kept in a table gives HEAD's file.
  return !branch.empty() && branch != context.main && branch != ".invalid";
}

// What the first steps ask of git once it knows who signs the save, each
// answer kept in the memo for the step that asks it: the operation heads
// with HEAD and main in one run, where the rebase folders and the hooks
// would be (unless opening the game asked already), and the branch HEAD
// names, side by side with the status when HEAD's file names a work.
// Nothing here writes but the status's refresh of the index.
struct FirstQuestions {
  using Objects = TarnelResult<std::vector<std::optional<std::string>>>;
  using Branch = TarnelResult<std::optional<std::string>>;

  FirstQuestions(const context::Context& context, bool status_wanted)
      : early(status_wanted && head_file_names_work(context) ? BegunStatus::begin(context.git) : BegunStatus()),
        heads([git = context.git, main = context.main_ref] {
          return git::named_objects(git, {"MERGE_HEAD", "REVERT_HEAD", "CHERRY_PICK_HEAD", "HEAD^{commit}",
                                          main + "^{commit}", main + "^{tree}"});
        }),
        head_branch([git = context.git] { return current_branch(git); }) {
    if (context.git_paths) {
      git::keep_git_paths(context.git, *context.git_paths);
    } else {
      git_folders.emplace([git = context.git] { (void)git::git_paths(git); });
    }
  }

  // git's status, begun with these questions, or else as soon as git says
  // HEAD is on a work, so that it runs beside every question before the
  // commit; work_for_message drops it where it would not stand. A failure
  // here is met again, in its place, when the branch is asked once more.
  BegunStatus status_begun(const context::Context& context, bool wanted) {
    Branch head = head_branch.take();
    if (!wanted || !head || !*head || **head == context.main) {
      early.drop();
      return BegunStatus();
    }
    return early.begun() ? std::move(early) : BegunStatus::begin(context.git);
  }

  BegunStatus early;
  // These answers reach their steps through the memo; failures are met
  // again when the step asks.
  process::Alongside<Objects> heads;
  process::Alongside<Branch> head_branch;
  std::optional<process::Alongside<void>> git_folders;
};

}  // namespace

TarnelResult<Saved> save_unworded(context::Context& context, const SaveArgs& args) {
  if (context.ossel) return ossel::save::save(context, args);
  FolderHold hold = TARNEL_TRY(FolderHold::take(context));
  // Many steps ask the same of HEAD, main and the work's settings; the
  // memo forgets whatever a step writes, so each answer is git's own.
  git::AnswersKept kept(context.git);
  if (context.settings_listed) git::keep_listed_settings(context.git, *std::exchange(context.settings_listed, {}));
  // Who signs is settled first: the person may be asked, and a status
  // begun before the answer could miss what they changed meanwhile.
  TARNEL_TRY(ensure_git_identity(context));
  TARNEL_TRY(context.stop_if_cancelled());
  // Read with the settings listed as the game was opened, before any step
  // writes and the memo forgets them.
  const std::string place = context.has_remote ? remote_place_of(context) : std::string();
  // A choice of side with no clash to settle is refused before the status
  // would be read, so none is begun for it.
  bool wants_status = !keep_choice(args);
  FirstQuestions first(context, wants_status);
  BegunStatus status = first.status_begun(context, wants_status);
  TARNEL_TRY(first.heads.take());
  if (first.git_folders) first.git_folders->take();
  // Asked once for the whole save: nothing before finish_merge starts or
  // ends one of git's operations, and finish_merge refuses or concludes the
  // one in progress before anything after it runs.
  std::optional<std::string> busy = TARNEL_TRY(context.git.busy());
  Saved saved;
  saved.branch = TARNEL_TRY(work_for_message(context, args.message, busy, wants_status ? &status : nullptr));
  FinishedMerge finished = TARNEL_TRY(commit_work(context, busy, saved.branch, args, status));
  saved.committed = finished.committed.committed;
  saved.adding = std::move(finished.committed.adding);
  saved.pulled = std::move(finished.brought.pulled);
  saved.placed = std::move(finished.placed);

  Outcome outcome;
  outcome.did = saved.committed || !saved.pulled.empty() || finished.merge_finished;
  outcome.reached = finished.brought.reached;
  outcome.kept_large = finished.kept_large;
  bool need = context.has_remote && outcome.reached && TARNEL_TRY(ahead_of_main(context, finished.brought)) &&
              TARNEL_TRY(remote_copy_behind(context, saved.branch));
  std::optional<LookingAtLocks> looking;
  std::optional<ListedMeanwhile> listed;
  if (need) {
    look_at_locks_meanwhile(context, saved.branch, looking, listed);
    Pushed pushed = TARNEL_TRY(back_up(context, saved.branch, looking, listed));
    outcome.backed_up = pushed.pushed;
    outcome.push_text = std::move(pushed.text);
  } else {
    outcome.backed_up = context.has_remote && outcome.reached;
  }
  saved.backed_up = outcome.backed_up;

  large::need_git_lfs(context, saved.placed);
  say_status(context, outcome, place);
  SettledLocks settled = TARNEL_TRY(settle_locks(context, saved.branch, outcome, looking, listed, saved));
  if (!saved.let_go.empty()) {
    context.out("• Let go of " + files_words(saved.let_go) + ": this work no longer changes " +
                it_or_them(saved.let_go) + ".");
  }
  TARNEL_TRY(warn_of_teammates(context, saved.branch, settled, finished.left_clean, saved));
  return saved;
}

TarnelResult<Saved> save(context::Context& context, const SaveArgs& args) {
  return told_plainly(context, save_unworded(context, args));
}

}  // namespace tarnel::verbs
