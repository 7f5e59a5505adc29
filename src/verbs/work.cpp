/*
 * Asks git about the work branch and the folder: whether the work has shipped, what it changes
 * compared with main and which agent made it. work_in_progress goes from the branch to the shipped
 * test, and my_work from the status entries to a tip commit and then to the changed paths. Some
 * overloads take facts the caller has already read, which spares git runs but relies on those
 * facts still being true.
 */
#include "verbs/work.h"

#include <algorithm>

#include "git/config_entries.h"
#include "git/memo.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/branch_settings.h"
#include "verbs/foresight.h"
#include "verbs/locks/lock.h"
#include "verbs/shortage.h"
#include "verbs/unsaved_commit.h"

namespace tarnel::verbs {
namespace {

// The first Tarnel-Agent trailer among the commits of `tip` that main lacks.
TarnelResult<std::string> agent_in_commits(context::Context& context, std::string_view tip,
                                           bool main_exists) {
  // Without main the whole history of `tip` is read, as git refuses a range naming a missing ref.
  std::string range = main_exists ? context.main_ref + ".." + std::string(tip) : std::string(tip);
  // git log lists newer commits first by default, so the latest agent wins. The comma is written
  // %x2C because a plain one would end the separator option.
  std::string out = TARNEL_TRY(context.git.out_with(
      {"log", "--format=%(trailers:key=Tarnel-Agent,valueonly,separator=%x2C)", range}));
  return first_agent_value(out);
}

}  // namespace

std::string first_agent_value(std::string_view trailers) {
  // A commit without the trailer gives an empty line. Blank pieces are passed over: the lines "",
  // " , ada" and "bob" give "ada".
  for (std::string_view line : text::split(trailers, '\n')) {
    for (std::string_view piece : text::split(line, ',')) {
      piece = text::trim(piece);
      if (!piece.empty()) return std::string(piece);
    }
  }
  return std::string();
}

TarnelResult<std::optional<std::string>> current_branch(const git::Git& git) {
  return git.try_some({"symbolic-ref", "-q", "--short", "HEAD"});
}

namespace {

// A fetch that reached the remote but could not keep what it brought (the
// disk is full, or git's folder takes no writes) is no matter of being
// offline, and saying "could not be reached" would send the person looking
// for a network fault.
std::optional<TarnelError> fetch_not_written(const git::Git& git, std::string_view complaint) {
  auto folder = git.try_({"rev-parse", "--absolute-git-dir"});
  std::vector<std::filesystem::path> folders = {folder && *folder ? std::filesystem::path(**folder)
                                                                  : git.folder()};
  // The folders are looked at only when the complaint itself shows no shortage. With neither,
  // fetch_remote answers false instead of an error.
  std::optional<Shortage> shortage = shortage_in(complaint);
  if (!shortage) shortage = shortage_at(folders);
  if (!shortage) return std::nullopt;
  return shortage_error(*shortage, folders, complaint);
}

}  // namespace

TarnelResult<bool> fetch_remote(context::Context& context) {
  if (!context.has_remote) return false;
  return fetch_remote(context.git, context.remote);
}

TarnelResult<bool> fetch_remote(const git::Git& git, const std::string& remote) {
  std::string prefix(locks::kLockRefPrefix);
  // Given with -c, the setting lasts for this run only and adds to the refspecs configured for the
  // remote; a refspec on the command line would be fetched in their place, leaving the branches
  // out. The "+" lets a lock ref move to an unrelated commit.
  std::string lock_refs = "remote." + remote + ".fetch=+" + prefix + "*:" + prefix + "*";
  git::Output fetched =
      TARNEL_TRY(git.run_net({"-c", lock_refs, "fetch", "--prune", "--quiet", remote}));
  if (fetched.ok) return true;
  if (auto unwritten = fetch_not_written(git, fetched.complaint()))
    return std::unexpected(std::move(*unwritten));
  return false;
}

TarnelResult<std::optional<std::string>> work_in_progress(context::Context& context) {
  auto branch = TARNEL_TRY(current_branch(context.git));
  // The order matters: the name is read only once there is one, and the shipped test, which runs
  // git, comes last.
  if (!branch || *branch == context.main || TARNEL_TRY(work_has_shipped(context, *branch))) {
    return std::optional<std::string>();
  }
  return branch;
}

TarnelResult<std::optional<std::string>> main_commit(const context::Context& context) {
  return context.git.try_some({"rev-parse", "-q", "--verify", context.main_ref});
}

TarnelResult<bool> work_has_shipped(context::Context& context, std::string_view work) {
  return work_has_shipped(context, work, TARNEL_TRY(context.git.busy()));
}

TarnelResult<bool> work_has_shipped(context::Context& context, std::string_view work,
                                    const std::optional<std::string>& busy) {
  if (busy) return false;
  if (!TARNEL_TRY(work_all_shipped(context, work))) return false;
  std::string remote_copy = "refs/remotes/" + context.remote + "/" + std::string(work);
  // A remote copy, such as refs/remotes/origin/door for the work "door", may hold commits that
  // HEAD lacks. It then stops the work from counting as shipped, unless already_in_main finds them
  // in main.
  if (!TARNEL_TRY(context.git.exists(remote_copy))) return true;
  if (TARNEL_TRY(context.git.is_ancestor(remote_copy, "HEAD"))) return true;
  return already_in_main(context, remote_copy);
}

TarnelResult<bool> work_has_shipped(context::Context& context, std::string_view work,
                                    const WorkRefs& refs) {
  // Nothing here asks whether git is busy, and a stale copy_exists of false would end the test
  // before the remote copy is looked at.
  if (!TARNEL_TRY(work_all_shipped(context, work, refs.main_exists, refs.head))) return false;
  if (!refs.copy_exists) return true;
  std::string remote_copy = "refs/remotes/" + context.remote + "/" + std::string(work);
  if (TARNEL_TRY(context.git.is_ancestor(remote_copy, "HEAD"))) return true;
  return already_in_main(context, remote_copy);
}

TarnelResult<MyWork> my_work(context::Context& context) {
  return my_work(context, TARNEL_TRY(context.git.status_entries()));
}

namespace {

// The commit of unsaved changes has HEAD for its first parent, so where the
// memo knows HEAD is not in main, neither is that commit: main is not
// asked again.
void learn_unsaved_not_in_main(const context::Context& context, const std::string& tip) {
  git::Memo* memo = context.git.memo();
  if (!memo || tip == "HEAD") return;
  std::optional<std::string> main = memo->commit_id(context.main_ref);
  // The fact is kept under main's commit id, not its ref, which can move. A known yes for HEAD
  // carries nothing over: main can hold HEAD and still lack the commit on top.
  if (main && memo->holds(context.main_ref, "HEAD") == false) memo->learn_holds(*main, tip, false);
}

}  // namespace

TarnelResult<MyWork> my_work(context::Context& context,
                             const std::vector<git::StatusEntry>& entries) {
  MyWork work{"HEAD", {}, {}, {}};
  if (!entries.empty() && !TARNEL_TRY(context.git.busy())) {
    work.tip = TARNEL_TRY(unsaved_commit(context.git, entries));
    learn_unsaved_not_in_main(context, work.tip);
  }
  auto changed = TARNEL_TRY(changes_against_main(context, work.tip));
  if (changed) work.changed = std::move(*changed);
  for (const git::StatusEntry& entry : entries) {
    work.unsaved.push_back(entry.path);
    if (!entry.untracked) continue;
    work.new_files.push_back(entry.path);
    // The tip lacks untracked files, so they are added here. One may be listed already: a file
    // main has, dropped from the index but kept on disk, is both changed and untracked.
    if (std::find(work.changed.begin(), work.changed.end(), entry.path) == work.changed.end()) {
      work.changed.push_back(entry.path);
    }
  }
  return work;
}

TarnelResult<std::string> trailer_value(const git::Git& git, std::string_view commit,
                                        std::string_view key) {
  std::string format = "--format=%(trailers:key=" + std::string(key) + ",valueonly)";
  std::string out = TARNEL_TRY(git.out_with({"log", "-1", format, std::string(commit)}));
  // With several trailers of the key the first counts: "a\nb" gives "a". Without a newline the
  // whole text is taken.
  return std::string(text::trim(out.substr(0, out.find('\n'))));
}

TarnelResult<std::string> agent_of(context::Context& context, std::string_view work,
                                   std::string_view tip) {
  // The setting wins over trailers, so main is asked about only when there is none.
  auto set =
      TARNEL_TRY(context.git.try_some({"config", "branch." + std::string(work) + ".tarnel-agent"}));
  if (set) return *set;
  return agent_in_commits(context, tip, TARNEL_TRY(context.git.exists(context.main_ref)));
}

AgentSettings agent_settings_of(const std::vector<git::ConfigEntry>& entries) {
  constexpr std::string_view kPrefix = "branch.", kSuffix = ".tarnel-agent";
  AgentSettings settings;
  for (const git::ConfigEntry& entry : entries) {
    std::string_view key = entry.key;
    // "branch.tarnel-agent" ends with the suffix too, through the prefix's dot.
    if (!entry.value || key.size() < kPrefix.size() + kSuffix.size() || !key.starts_with(kPrefix) ||
        !key.ends_with(kSuffix)) {
      continue;
    }
    // The length check above keeps this subtraction from wrapping: "branch.tarnel-agent" has 19
    // characters, prefix and suffix together 20. "branch.fix.door.tarnel-agent" gives "fix.door",
    // dots and all.
    std::string_view work =
        key.substr(kPrefix.size(), key.size() - kPrefix.size() - kSuffix.size());
    std::string value(text::trim_end(*entry.value));
    // Later entries override earlier ones, so `entries` must keep git's order: "ada" followed by
    // an empty value leaves no setting.
    if (value.empty()) {
      settings.erase(std::string(work));
    } else {
      settings.insert_or_assign(std::string(work), std::move(value));
    }
  }
  return settings;
}

TarnelResult<AgentSettings> agent_settings(const git::Git& git) {
  return agent_settings_of(TARNEL_TRY(git::config_entries(git, "^branch\\..*\\.tarnel-agent$")));
}

TarnelResult<std::string> agent_of(context::Context& context, std::string_view work,
                                   std::string_view tip, const AgentSettings& settings,
                                   bool main_exists) {
  auto set = settings.find(work);
  if (set != settings.end()) return set->second;
  return agent_in_commits(context, tip, main_exists);
}

}  // namespace tarnel::verbs
