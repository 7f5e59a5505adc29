/*
 * Turns the folder's changes, and any choice of side in a clash, into one save commit of the work.
 * save_folder checks the request, stores the changed files and then passes one Saving through the
 * settling steps: the user's edits first, a chosen side next, and last the clashes that the edits
 * made combinable. Its entries and remaining clashes then give the new tree, its stamps go to the
 * journal, and settled versions the folder lacks are written out. Only when the tree or the
 * clashes differ from the tip's is a commit recorded.
 */
#include "verbs/ossel/desk/save_folder.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

#include "git_bridge/hook.h"
#include "ossel/combine/folder_copy.h"
#include "ossel/combine/settle.h"
#include "ossel/content.h"
#include "ossel/lay/put_files.h"
#include "ossel/pick_side.h"
#include "platform/try.h"
#include "text/text.h"
#include "verbs/clash_error.h"
#include "verbs/commit.h"
#include "verbs/file_reads.h"
#include "verbs/ossel/desk/record.h"
#include "verbs/ossel/desk/unnamable.h"
#include "verbs/risky.h"
#include "verbs/settle.h"
#include "verbs/wording.h"

namespace tarnel::verbs::ossel::desk {
namespace {

using tarnel::ossel::LaidFile;
using Version = std::optional<cas::FileSpec>;

// Used when no message was given and no folder file changed, as when a save only picks a side.
constexpr std::string_view kSortOutMessage = "Sort out a clash";

// The working values of one save.
struct Saving {
  std::vector<Clash> open;                      // the tip's clashes, as settling goes on
  std::map<std::string, Version> entries;       // written into the new tree
  std::map<std::string, Version> in_folder;     // each changed path's file as stored
  std::map<std::string, std::optional<LaidFile>> stamps;  // recorded in the journal
  // by_edit also takes the clashes that combined on their own after an edit, where_clashed is the
  // part of by_side whose pick was merged, and left_alone holds clashes already begun that a
  // choice without file names passed over.
  std::vector<std::string> by_edit, by_side, where_clashed, left_alone;
  std::set<std::string> to_write;               // paths whose entry the folder must get
};

TarnelError which_side() {
  return TarnelError("Say which version to keep: \"mine\" or \"theirs\".");
}

TarnelError nothing_to_choose() {
  return TarnelError("There is no clash to settle right now, so there is nothing to choose between.");
}

// There are three good answers: nothing when no side was asked for, false for mine and true for
// theirs. Callers must test that a value is there before reading which side it is.
TarnelResult<std::optional<bool>> side_of(const std::optional<std::string>& keep) {
  if (!keep) return std::optional<bool>();
  if (*keep == "mine") return std::optional<bool>(false);
  if (*keep == "theirs") return std::optional<bool>(true);
  return std::unexpected(which_side());
}

bool is_new(const Change& change) { return !change.entry && change.file; }
bool is_removal(const Change& change) { return !change.file; }
// Only a file that is new counts, so a change to a file the tree already holds is never stopped
// for its name.
bool is_risky(const Change& change) { return is_new(change) && looks_like_secrets(text::basename(change.path)); }

TarnelResult<void> refuse_unlisted_risky(Desk& desk, const std::vector<Change>& changes, const RiskyFiles& risky) {
  const auto* allowed = std::get_if<risky_files::Allowed>(&risky);
  if (!allowed) return {};
  std::vector<RefusedFile> refused;
  bool unlisted = false;
  for (const Change& change : changes) {
    if (!is_risky(change)) continue;
    // Risky files that were allowed are gathered too: with A and B risky and only A allowed, the
    // error names both. When all of them are allowed, the list is dropped.
    refused.push_back({change.path, secrets_line(change.path)});
    unlisted = unlisted || std::ranges::find(allowed->paths, change.path) == allowed->paths.end();
  }
  if (!unlisted) return {};
  return std::unexpected(risky_files_error(desk.context, refused));
}

// The clashing paths that the named files mean, each once, in the order named.
TarnelResult<std::vector<std::string>> named_clashes(const Commit& head, const std::vector<std::string>& names) {
  std::vector<std::string> clashing;
  for (const Clash& clash : head.clashes) clashing.push_back(clash.path);
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    auto matched = match_name(clashing, name);
    // The hosted wording quotes the name as typed; the hint stays the same.
    if (!matched)
      return std::unexpected(TarnelError("\"" + name + "\" is not one of the clashing files.").hints(matched.error().hints()));
    std::string path = std::move(*matched);
    // Two names can lead to the same path, which must be settled once. With no names the result is
    // empty, which take_side reads as a choice for every clash not yet begun.
    if (std::ranges::find(paths, path) == paths.end()) paths.push_back(std::move(path));
  }
  return paths;
}

// Gives the end iterator when the path has no open clash. settle_as erases from the same vector,
// so an iterator from here must not be used after it.
std::vector<Clash>::iterator open_clash(Saving& saving, std::string_view path) {
  return std::ranges::find(saving.open, path, &Clash::path);
}

void store_changes(Saving& saving, const std::vector<Change>& changes,
                   std::vector<tarnel::ossel::content::StoredFile> stored) {
  // Every changed path first counts as having no file, and the stored ones then overwrite that, so
  // what stays empty is a removal. Unsteady files must already be gone from `changes`, or they
  // would be recorded as removed.
  for (const Change& change : changes) {
    saving.in_folder[change.path] = std::nullopt;
    saving.stamps[change.path] = std::nullopt;
  }
  for (auto& file : stored) {
    saving.in_folder[file.path] = file.spec;
    saving.stamps[file.path] = LaidFile{file.spec, file.stamp};
  }
}

// Stores the changed files; a file that was being written all the while it
// was read is left out of this save, said so, and stays unsaved: what was
// read of it may be no version it ever had.
TarnelResult<std::vector<tarnel::ossel::content::StoredFile>> stored_files(
    Desk& desk, std::vector<Change>& changes) {
  std::vector<std::string> paths;
  for (const Change& change : changes) {
    if (!is_removal(change)) paths.push_back(change.path);
  }
  std::vector<std::string> unsteady;
  auto stored = TARNEL_TRY(tarnel::ossel::content::store_files(desk.ossel, paths, &unsteady));
  if (unsteady.empty()) return stored;
  // The caller's list itself shrinks, so the later steps and the automatic message do not see
  // these files.
  std::erase_if(changes, [&](const Change& change) {
    return std::ranges::find(unsteady, change.path) != unsteady.end();
  });
  bool one = unsteady.size() == 1;
  desk.context.out("! " + text::file_list(unsteady, kNamedFiles) + (one ? " was" : " were") +
                   " changing while Tarnel read " + (one ? "it" : "them") + ", so " +
                   (one ? "it is" : "they are") + " left out of this save and " +
                   (one ? "stays" : "stay") + " unsaved. Save again once nothing is writing " +
                   (one ? "it." : "them."));
  return stored;
}

// Reads the folder's text of a text clash into `text`; false when the file
// is gone or does not count as text.
TarnelResult<bool> read_clash_text(Desk& desk, const Clash& clash, const Change& change, std::string& text) {
  // On false the caller settles the clash without text, even if `text` was filled before the check
  // below failed.
  if (clash.kind != ClashKind::SameLines || !change.file) return false;
  text = TARNEL_TRY(read_whole_file(desk.ossel.folder() / change.path));
  const auto* start = reinterpret_cast<const std::uint8_t*>(text.data());
  return tarnel::ossel::combine::looks_like_text(change.path, {start, text.size()});
}

void settle_as(Saving& saving, std::vector<Clash>::iterator clash, Version entry) {
  // Copied because the erase on the next line destroys the clash that owns the string.
  const std::string path = clash->path;
  saving.open.erase(clash);
  // A path that did not change in the folder has no value in in_folder and compares as having no
  // file. The entry is moved away below, so the comparison comes first.
  if (entry != saving.in_folder[path]) saving.to_write.insert(path);
  saving.entries[path] = std::move(entry);
}

// The user's edits: a clashing file changed in the folder settles its clash
// or keeps it open with new versions; any other change becomes its entry.
TarnelResult<void> take_edits(Desk& desk, Saving& saving, const std::vector<Change>& changes,
                              const std::set<std::string>& for_side) {
  for (const Change& change : changes) {
    auto clash = open_clash(saving, change.path);
    if (clash == saving.open.end()) {
      // An empty value here takes the path out of the new tree.
      saving.entries[change.path] = saving.in_folder[change.path];
      continue;
    }
    // For a named file the chosen side decides, and the edit in the folder must not settle the
    // clash first.
    if (for_side.contains(change.path)) continue;
    std::string text;
    std::optional<std::string_view> as_text;
    if (TARNEL_TRY(read_clash_text(desk, *clash, change, text))) as_text = text;
    auto settling = TARNEL_TRY(tarnel::ossel::combine::clash_from_folder(desk.ossel, *clash,
                                                                         saving.in_folder[change.path], as_text));
    if (auto* still = std::get_if<tarnel::ossel::combine::settling::StillClashing>(&settling)) {
      *clash = std::move(still->clash);
      // The clash keeps its place in the list with its new versions, and no entry is made for the
      // path. The new tree learns of it through changed_clashes.
      continue;
    }
    saving.by_edit.push_back(change.path);
    settle_as(saving, clash, std::move(std::get<tarnel::ossel::combine::settling::Settled>(settling).version));
  }
  return {};
}

TarnelResult<void> take_side(Desk& desk, Saving& saving, bool theirs, const std::vector<std::string>& named) {
  std::vector<std::string> paths;
  if (!named.empty()) {
    paths = named;
  } else {
    // The paths are gathered before any is settled, since settling erases from `open`. Clashes
    // already begun are taken only when named.
    for (const Clash& clash : saving.open) (clash.begun ? saving.left_alone : paths).push_back(clash.path);
  }
  for (const std::string& path : paths) {
    auto clash = open_clash(saving, path);
    if (clash == saving.open.end()) continue;
    tarnel::ossel::Picked picked = TARNEL_TRY(tarnel::ossel::pick_side(desk.ossel, *clash, theirs));
    saving.by_side.push_back(path);
    if (picked.merged) saving.where_clashed.push_back(path);
    settle_as(saving, clash, std::move(picked.entry));
    // settle_as misses one case: a side without the file, chosen for a path unchanged in the
    // folder, looks as if the folder held it already. Asking for the write here makes sure the
    // file is removed.
    saving.to_write.insert(path);
  }
  return {};
}

bool in_head(const Commit& head, const Clash& clash) {
  return std::ranges::any_of(head.clashes, [&](const Clash& old) { return tarnel::ossel::clash_eq(old, clash); });
}

// Clashes that edits changed may now combine on their own.
TarnelResult<void> settle_changed(Desk& desk, Saving& saving, const Commit& head) {
  // The index stays put after a settling because the next clash slides into its place: when B of
  // A, B, C settles at 1, C is next at 1. Clashes equal to the tip's are passed over, as no edit
  // altered them.
  for (std::size_t i = 0; i < saving.open.size();) {
    if (in_head(head, saving.open[i])) {
      ++i;
      continue;
    }
    auto settled = TARNEL_TRY(tarnel::ossel::combine::settle_entry(desk.ossel, saving.open[i]));
    if (!settled) {
      ++i;
      continue;
    }
    saving.by_edit.push_back(saving.open[i].path);
    settle_as(saving, saving.open.begin() + static_cast<std::ptrdiff_t>(i), std::move(*settled));
  }
  return {};
}

// With "mine" and a left-alone a.txt, the command's arguments read "--keep mine -- a.txt". Naming
// the file is what makes take_side decide it although it was begun.
void say_left_alone(Desk& desk, const Saving& saving, const std::string& side) {
  if (saving.left_alone.empty()) return;
  std::string quoted;
  for (const std::string& path : saving.left_alone) quoted += " " + quote_if_spaced(path);
  desk.context.out("! You had already begun on " + text::file_list(saving.left_alone, kNamedFiles) +
                   ", so that was left as it is.");
  // "--" keeps a teammate's file name that begins with "-" from reading as an option.
  desk.context.out("  To have it decided anyway: " +
                   desk.context.cmd("save", "--keep " + side + " --" + quoted, "keep: \"" + side + "\" and files"));
}

std::vector<Clash> changed_clashes(const Saving& saving, const Commit& head) {
  std::vector<Clash> changed;
  for (const Clash& clash : saving.open) {
    if (!in_head(head, clash)) changed.push_back(clash);
  }
  return changed;
}

// The order counts, and that is enough here: settling only erases clashes or replaces them in
// place, so an untouched list keeps the tip's order.
bool same_clashes(const std::vector<Clash>& a, const std::vector<Clash>& b) {
  return std::ranges::equal(a, b, tarnel::ossel::clash_eq);
}

// The folder gets the entry of every path whose settling it does not
// already hold: the chosen side, or a version combined anew.
TarnelResult<void> write_settled(Desk& desk, const Saving& saving) {
  for (const std::string& path : saving.to_write) {
    // The lookup cannot miss, since a path joins to_write only in settle_as or right after it, and
    // settle_as also gives the path its entry.
    TARNEL_TRY(tarnel::ossel::put_one_path(desk.ossel, desk.journal, path, saving.entries.at(path)));
  }
  return {};
}

std::optional<std::string> summary(const Saving& saving, const std::optional<std::string>& keep) {
  HostedSettling settling;
  settling.settled_any = !saving.by_side.empty() || !saving.by_edit.empty();
  settling.keep = keep;
  settling.kept = saving.by_side;
  settling.combined = saving.where_clashed;
  settling.left_alone = saving.by_edit;
  settling.still_clashing = saving.open.size();
  return hosted_clash_summary(settling);
}

std::string message_of(std::string_view given, const std::vector<Change>& changes) {
  std::string message(text::trim(given));
  if (!message.empty()) return message;
  if (changes.empty()) return std::string(kSortOutMessage);
  std::vector<verbs::desk::Change> named;
  for (const Change& change : changes) named.push_back({change.path, is_new(change), is_removal(change)});
  return verbs::desk::auto_message(named);
}

TarnelResult<void> record_save(Desk& desk, std::string_view work, const Saving& saving, const cas::Hash32& root,
                               const std::string& message) {
  // Set before record_combine, which copies the work's agent into the record. A save without an
  // agent keeps the work's earlier one, while saved_by stays empty.
  if (desk.context.agent) TARNEL_TRY(desk.work_named_mut(work))->agent = desk.context.agent;
  Commit record = TARNEL_TRY(record_combine(desk, work, CommitKind::Save, message));
  record.tree_root = root;
  record.parents = {desk.local.tip()};
  record.clashes = saving.open;
  record.saved_by = desk.context.agent;
  TARNEL_TRY(apply_differences(desk, work, std::move(record)));
  return desk.save_local_state("save");
}

}  // namespace

bool tidy(Desk& desk, std::span<const Change> changes) {
  std::vector<std::string> paths;
  for (const Change& change : changes) {
    // A removed file has nothing on disk to tidy.
    if (!is_removal(change)) paths.push_back(change.path);
  }
  return tidy_files(desk.context, paths);
}

TarnelResult<FolderSaved> save_folder(Desk& desk, std::string_view work, const FolderSave& save) {
  const std::optional<bool> theirs = TARNEL_TRY(side_of(save.keep));
  const Commit head = TARNEL_TRY(desk.head_commit());
  if (theirs && head.clashes.empty()) return std::unexpected(nothing_to_choose());
  // The side, the clashes, the work and the names are all checked before any file is read or
  // stored, so a bad request leaves the folder alone.
  TARNEL_TRY(desk.back_to_work(work));
  const std::vector<std::string> named =
      theirs ? TARNEL_TRY(named_clashes(head, save.files)) : std::vector<std::string>();

  std::vector<Change> changes = TARNEL_TRY(desk.ossel.changes(desk.journal, head.tree_root));
  if (const std::string line = unnamable_line(desk.ossel.unnamable()); !line.empty())
    desk.context.out("! " + line);
  TARNEL_TRY(refuse_unlisted_risky(desk, changes, save.risky));
  // Tidying may rewrite files, so the changes are worked out again.
  if (save.tidy && tidy(desk, changes)) changes = TARNEL_TRY(desk.ossel.changes(desk.journal, head.tree_root));
  // This must follow the tidy step, because working out the changes again would bring the left-out
  // files back.
  if (std::holds_alternative<risky_files::LeftOut>(save.risky)) std::erase_if(changes, is_risky);

  Saving saving;
  saving.open = head.clashes;
  std::vector<tarnel::ossel::content::StoredFile> stored = TARNEL_TRY(stored_files(desk, changes));
  store_changes(saving, changes, std::move(stored));
  TARNEL_TRY(take_edits(desk, saving, changes, std::set<std::string>(named.begin(), named.end())));
  if (theirs) TARNEL_TRY(take_side(desk, saving, *theirs, named));
  TARNEL_TRY(settle_changed(desk, saving, head));
  say_left_alone(desk, saving, save.keep.value_or(""));

  const cas::Hash32 root = TARNEL_TRY(tarnel::ossel::content::write_entries(
      desk.ossel, head.tree_root, saving.entries, changed_clashes(saving, head)));
  // The stamps describe the files as the user left them. Recorded after write_settled, they would
  // put outdated stamps on the paths it had just written.
  TARNEL_TRY(tarnel::ossel::record_laid(desk.journal, saving.stamps));
  TARNEL_TRY(write_settled(desk, saving));
  desk.journal.set_base(root);

  FolderSaved saved;
  saved.line = summary(saving, save.keep);
  // Both must match: settling a clash to the version the tree already holds can leave the root
  // alone, but it shortens the list and is still worth a commit.
  if (root == head.tree_root && same_clashes(saving.open, head.clashes)) {
    if (auto kept = desk.journal.save(false); !kept) return std::unexpected(TarnelError::from(std::move(kept.error())));
    // No save, but the files the journal now vouches for let git trust
    // more of the gutter's index.
    git_bridge::bridge_hook(desk.ossel);
    return saved;
  }
  const std::string message = message_of(save.message, changes);
  TARNEL_TRY(record_save(desk, work, saving, root, message));
  // Only the first line becomes the title; without a line break the whole message does.
  saved.title = message.substr(0, message.find('\n'));
  // Either count can be the larger. Three changed files of which one still clashes give 3 changes
  // and 2 entries, so 3; choosing a side for two untouched files gives 0 changes and 2 entries, so
  // 2.
  saved.files = std::max(changes.size(), saving.entries.size());
  saved.saved = true;
  return saved;
}

}  // namespace tarnel::verbs::ossel::desk
