#include "verbs/ossel/undo/back_out_clash.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ossel/lay/put_files.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/ossel/desk/record.h"
#include "verbs/ossel/desk/save_folder.h"
#include "verbs/ossel/undo/clash_start.h"
#include "verbs/ossel/undo/replay_own_saves.h"
#include "verbs/ossel/undo/working_file_state.h"

namespace tarnel::verbs::ossel::undo {
namespace {

using desk::Commit;
using desk::Desk;
using tarnel::ossel::Change;
using tarnel::ossel::Clash;

constexpr std::string_view kBackOutMessage = "Back out of a clash";

TarnelError sorted_meanwhile() {
  return TarnelError("The clash was sorted out in the meantime, so there is nothing to back out of.")
      .hint("Nothing was changed.");
}
TarnelError in_no_work() { return TarnelError("A clash is in no work.").kind(ErrorKind::Broken); }
TarnelError no_work_under() { return TarnelError("A clash has no work under it.").kind(ErrorKind::Broken); }

bool names(const std::vector<std::string>& paths, std::string_view path) {
  return std::ranges::find(paths, path) != paths.end();
}

// The clash files on which something was done towards sorting the clash
// out: settled since, edited in the folder, or begun.
TarnelResult<std::vector<std::string>> thrown_away(Desk& desk, const ClashStart& start) {
  const Commit tip = TARNEL_TRY(desk.head_commit());
  const std::vector<Change> changes = TARNEL_TRY(desk.ossel.changes(desk.journal, tip.tree_root));
  std::vector<std::string> list;
  for (const std::string& path : start.paths) {
    const auto record = std::ranges::find(tip.clashes, path, &Clash::path);
    const bool edited = std::ranges::find(changes, path, &Change::path) != changes.end();
    if (record == tip.clashes.end() || edited || record->begun) list.push_back(path);
  }
  return list;
}

// Tells what backing out throws away and, unless the clash was named with
// a yes, asks with the folder let go. Nothing when the person agreed and
// the clash is still there; else the outcome to give back.
TarnelResult<std::optional<Undone>> agree_to_throw_away(context::Context& context, std::optional<Desk>& desk,
                                                        const std::vector<std::string>& list,
                                                        std::string_view which, bool confirm) {
  say_clash_work_lost(context, list);
  if (confirm && which == "clash") return std::optional<Undone>();

  desk.reset();
  const std::uint8_t answer = context.confirm("Throw that away and back out?");
  auto reopened = desk::open_hosted_game(context);
  if (reopened) desk.emplace(std::move(*reopened));
  if (answer == context::kYes) {
    if (!desk) return std::unexpected(std::move(reopened.error()));
    if (TARNEL_TRY(desk->head_commit()).clashes.empty()) return std::unexpected(sorted_meanwhile());
    return std::optional<Undone>();
  }
  return back_out_not_agreed(context, answer, list);
}

// Takes the clash files as the folder now holds them for laid: the save
// that follows then leaves them out, and the lay replaces them without
// taking them for unsaved work in its way. A clash file the person deleted
// is forgotten, so that the lay puts it back.
TarnelResult<void> record_clash_files(Desk& desk, const std::vector<std::string>& paths) {
  std::map<std::string, std::optional<tarnel::ossel::LaidFile>> files;
  for (const std::string& path : paths) files[path] = TARNEL_TRY(working_file_state(desk.ossel, path));
  return tarnel::ossel::record_laid(desk.journal, files);
}

// The person's unsaved work outside the clash is kept as a save of the work
// before anything is laid over it.
TarnelResult<void> save_outside_clash(Desk& desk, std::string_view work, const ClashStart& start) {
  const Commit tip = TARNEL_TRY(desk.head_commit());
  const std::vector<Change> changes = TARNEL_TRY(desk.ossel.changes(desk.journal, tip.tree_root));
  const bool outside =
      std::ranges::any_of(changes, [&](const Change& change) { return !names(start.paths, change.path); });
  if (!outside) return {};
  TARNEL_TRY(desk::save_folder(desk, work, desk::FolderSave{}));
  return {};
}

// Points the work past the clash: at the beginning itself when no save of
// the person's changed anything, else at a new save on the beginning.
TarnelResult<void> set_work_head(Desk& desk, std::string_view work, const cas::Hash32& beginning_id,
                                 const Commit& beginning, const cas::Hash32& rebuilt) {
  if (rebuilt == beginning.tree_root) {
    tarnel::ossel::Work* record = TARNEL_TRY(desk.work_named_mut(work));
    record->head = beginning_id;
    record->base = *beginning.base;
    return {};
  }
  Commit commit = TARNEL_TRY(desk::record_combine(desk, work, tarnel::ossel::CommitKind::Save,
                                                  std::string(kBackOutMessage)));
  commit.parents = {beginning_id};
  commit.tree_root = rebuilt;
  commit.base = beginning.base;
  TARNEL_TRY(desk::apply_differences(desk, work, std::move(commit)));
  return {};
}

TarnelResult<Undone> back_out(Desk& desk) {
  const std::optional<desk::CurrentWork> current = desk::current_work(desk.local);
  if (!current) return std::unexpected(in_no_work());
  const std::string work = current->name;
  const ClashStart before = TARNEL_TRY(clash_start(desk));
  // Checked before anything is written, so that a history without work
  // under the clash leaves the folder as it was.
  const Commit beginning = TARNEL_TRY(desk.ossel.commit(before.beginning));
  if (!beginning.base) return std::unexpected(no_work_under());

  TARNEL_TRY(record_clash_files(desk, before.paths));
  TARNEL_TRY(save_outside_clash(desk, work, before));
  const ClashStart start = TARNEL_TRY(clash_start(desk));
  const cas::Hash32 rebuilt = TARNEL_TRY(replay_own_saves(start, desk));
  TARNEL_TRY(desk.lay_with_progress(rebuilt, {}));
  TARNEL_TRY(set_work_head(desk, work, start.beginning, beginning, rebuilt));
  TARNEL_TRY(desk.save_local_state("undo"));

  desk.context.out("✓ Backed out. Your own saved work is exactly as it was.");
  desk.context.out("  The clash is still there: it comes back the next time you save, so sort it out with "
                   "your teammate first.");
  Undone undone;
  undone.backed_out = true;
  return undone;
}

}  // namespace

TarnelResult<Undone> back_out_of_clash(context::Context& context, std::optional<desk::Desk>& desk,
                                       std::string_view which, bool confirm) {
  const ClashStart start = TARNEL_TRY(clash_start(*desk));
  const std::vector<std::string> list = TARNEL_TRY(thrown_away(*desk, start));
  if (!list.empty()) {
    std::optional<Undone> stopped = TARNEL_TRY(agree_to_throw_away(context, desk, list, which, confirm));
    if (stopped) return std::move(*stopped);
  }
  return back_out(*desk);
}

}  // namespace tarnel::verbs::ossel::undo
