/*
 * Turns the folder into a hosted one after the server's side is done. The new state is worked out
 * in memory, leftovers of an earlier try are cleared, and journal and state are written before the
 * files are compared with the tree. The head comes next to last: until it is written a new run
 * redoes all of this, and afterwards only putting .git aside and removing the mark remain.
 */
#include "verbs/ossel/migrate/switch_folder.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "ossel/head.h"
#include "ossel/local.h"
#include "ossel/state_reset.h"
#include "platform/sync.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/ossel/migrate/migrating_mark.h"

namespace tarnel::verbs::ossel::migrate {
namespace {

namespace fs = std::filesystem;
using tarnel::ossel::Local;
using tarnel::ossel::Work;

TarnelResult<std::string> title_of(const context::Context& context, const std::string& branch) {
  auto description =
      TARNEL_TRY(context.git.try_some({"config", "branch." + branch + ".description"}));
  return description ? *description : text::humanize(branch);
}

// The local state: every moved work, and the piece of work the folder is on.
TarnelResult<Local> local_state(const context::Context& context, const Conversion& conversion,
                                const cas::Hash32& main_id, const Standing& standing) {
  Local local;
  local.main = main_id;
  for (const MovedWork& moved : conversion.works) {
    Work work;
    work.title = moved.commit.title;
    work.agent = moved.commit.agent;
    work.base = moved.commit.base.value_or(main_id);
    work.head = moved.id;
    // A work whose ref the server refused stays here, to be sent later.
    if (moved.sent) work.sent = moved.id;
    local.works[moved.name] = std::move(work);
  }
  const auto head = conversion.commits.find(standing.head);
  // HEAD may be on a commit that was not converted, such as a detached one that no moved tip
  // reaches; main's commit then stands in.
  const auto* head_made = head == conversion.commits.end() ? nullptr : &head->second;
  // With no work in progress the folder stands where git's HEAD was.
  local.at = head_made ? head_made->first : main_id;
  if (!standing.branch) return local;
  const std::string& branch = *standing.branch;
  if (local.works.contains(branch)) {
    local.work = branch;
  } else if (branch != context.main && branch.find('/') != std::string::npos) {
    Work work;
    work.title = TARNEL_TRY(title_of(context, branch));
    // Inside a work's history the base is that work's own; otherwise HEAD's converted commit is
    // the base.
    work.base = head_made ? head_made->second.base.value_or(head_made->first) : main_id;
    local.works[branch] = std::move(work);
    local.work = branch;
  }
  return local;
}

TarnelError git_folder_not_moved(const std::error_code& error) {
  return TarnelError(
             "The game is on Tarnel Ossel now, but git's own folder could not be moved aside.")
      .details(error.message())
      .hint("Nothing was lost. Move .git into .tarnel/git-before yourself when you can.");
}

// What a move cut short wrote of the folder's state goes, all but its mark:
// the state is written afresh from this move's history.
TarnelResult<void> clear_earlier_state(const fs::path& folder) {
  return tarnel::ossel::clear_state_but(folder, kMigratingMark);
}

}  // namespace

TarnelResult<void> move_git_aside(const fs::path& folder) {
  std::error_code error;
  // The entry leaves one folder and enters another, so both are synced. The mark goes only after
  // that, so a move cut short here can still be finished.
  fs::rename(folder / ".git", folder / ".tarnel" / kGitBefore, error);
  if (!error) error = platform::sync_folder(folder);
  if (!error) error = platform::sync_folder(folder / ".tarnel");
  if (error) return std::unexpected(git_folder_not_moved(error));
  return clear_migrating_mark(folder);
}

TarnelResult<std::vector<std::string>> switch_folder(
    context::Context& context, tarnel::ossel::Ossel& handle, const Conversion& conversion,
    const cas::Hash32& main_id, const Standing& standing, const tolva_client::State& seen) {
  const Local local = TARNEL_TRY(local_state(context, conversion, main_id, standing));
  TARNEL_TRY(clear_earlier_state(context.folder));
  std::error_code made;
  fs::create_directories(context.folder / ".tarnel", made);
  if (made) return std::unexpected(TarnelError::from(made));

  const cas::Hash32 root = TARNEL_TRY(handle.tree_root_of(local.tip()));
  TARNEL_TRY(workspace::journal::Journal(context.folder, root).save(true));
  TARNEL_TRY(handle.save_state(local, root));
  TARNEL_TRY(Local::write_seen(context.folder, seen));

  workspace::journal::Journal journal = TARNEL_TRY(handle.journal());
  // The files on disk stay as git left them. Whatever differs from the converted tree is listed
  // here and returned for migrate to report.
  const std::vector<tarnel::ossel::Change> changes = TARNEL_TRY(handle.changes(journal, root));
  std::vector<std::string> changed;
  for (const auto& change : changes) changed.push_back(change.path);
  TARNEL_TRY(journal.save(true));
  TARNEL_TRY(local.record(context.folder, "migrate", root));

  TARNEL_TRY(tarnel::ossel::write_head(context.folder, handle.game()));
  TARNEL_TRY(move_git_aside(context.folder));
  return changed;
}

}  // namespace tarnel::verbs::ossel::migrate
