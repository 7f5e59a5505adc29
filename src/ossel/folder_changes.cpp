// The folder's change list against a version, and the files it holds.

#include <algorithm>
#include <set>

#include "ossel/blocks.h"
#include "ossel/content.h"
#include "ossel/folder_paths.h"
#include "ossel/ossel.h"
#include "platform/file_status.h"
#include "platform/try.h"
#include "tree/prolly_lookups.h"
#include "tree/prolly_tree.h"
#include "workspace/path_rules.h"

namespace tarnel::ossel {
namespace {

using tree::conflict::EntryValue;
using workspace::journal::Stamp;

enum class Verdict : std::uint8_t { Unchanged, Forgotten, Changed };

// What one candidate path is, with the version's entry and the folder's file
// in hand.
Verdict verdict(const Journal& journal, const cas::Hash32& root, std::string_view path,
                const std::optional<EntryValue>& entry, const std::optional<cas::FileSpec>& file) {
  auto recorded = journal.files().find(path);
  const bool known = recorded != journal.files().end();
  if (!entry) return file ? Verdict::Changed : Verdict::Forgotten;
  if (entry->is_file()) {
    if (file) return *file == entry->as_file() ? Verdict::Unchanged : Verdict::Changed;
    // A file of the version that was never put in this folder is no removal.
    if (!known && journal.base() == root) return Verdict::Forgotten;
    return Verdict::Changed;
  }
  // A clash: the folder holds the version put there for it, if any.
  if (!known) return file ? Verdict::Changed : Verdict::Forgotten;
  if (file && *file == recorded->second.spec) return Verdict::Unchanged;
  return Verdict::Changed;
}

// The scan's paths and, when the version is not the journal's base, the
// paths where the two differ.
struct Candidates {
  std::set<std::string> paths;
  std::set<std::string, std::less<>> gone;
};

TarnelResult<Candidates> candidates(Ossel& handle, const Journal& journal,
                                    const cas::Hash32& root) {
  workspace::journal::ScanResult scan = TARNEL_TRY(journal.scan());
  Candidates found;
  found.gone.insert(scan.deleted.begin(), scan.deleted.end());
  for (auto* list : {&scan.changed, &scan.added, &scan.deleted})
    found.paths.insert(std::make_move_iterator(list->begin()),
                       std::make_move_iterator(list->end()));
  if (journal.base() != root) {
    for (Difference& difference : TARNEL_TRY(handle.differences(journal.base(), root)))
      found.paths.insert(std::move(difference.path));
  }
  return found;
}

TarnelResult<std::optional<EntryValue>> entry_in(tree::Lookups& entries, const cas::Hash32& root,
                                                 std::string_view path) {
  const std::optional<tree::Bytes> value = TARNEL_TRY(entries.get(root, tree::view_of(path)));
  if (!value) return std::optional<EntryValue>();
  return std::optional<EntryValue>(TARNEL_TRY(EntryValue::decode(*value)));
}

}  // namespace

TarnelResult<std::vector<Change>> Ossel::changes(Journal& journal, const cas::Hash32& root) {
  const Candidates found = TARNEL_TRY(candidates(*this, journal, root));
  std::vector<Change> changes;
  bool journal_changed = false;
  unnamable_.clear();
  // The paths come in order: one walk of the version's tree answers them.
  Blocks blocks(*this);
  tree::Lookups entries(blocks, tree::kTreeLayout);
  for (const std::string& path : found.paths) {
    if (!workspace::is_game_path(path)) {
      unnamable_.insert(path);
      continue;
    }
    auto status = platform::status_no_follow(folder_ / path);
    const bool known = journal.files().contains(path);
    // Folders and links that were never recorded are no changes.
    if (status && status->kind != platform::EntryKind::File && !known) continue;
    std::optional<EntryValue> entry = TARNEL_TRY(entry_in(entries, root, path));
    std::optional<cas::FileSpec> file;
    if (!found.gone.contains(path) && under_real_folders(folder_, path))
      file = TARNEL_TRY(spec_of_file(path));
    switch (verdict(journal, root, path, entry, file)) {
      case Verdict::Unchanged:
        // Without a stamp taken before hashing, the file is left for the
        // next comparison to look at again.
        if (!status) break;
        TARNEL_TRY(journal.record(path, *file, Stamp::of(*status)));
        journal_changed = true;
        break;
      case Verdict::Forgotten:
        if (journal.forget(path)) journal_changed = true;
        break;
      case Verdict::Changed:
        changes.push_back({path, std::move(file), std::move(entry)});
        break;
    }
  }
  if (journal_changed) TARNEL_TRY(journal.save(false));
  return changes;
}

TarnelResult<std::vector<std::string>> Ossel::all_files(Journal& journal, const cas::Hash32& root) {
  std::set<std::string> files;
  for (auto& [path, entry] : TARNEL_TRY(content::files_under(*this, root)))
    files.insert(std::move(path));
  for (Change& change : TARNEL_TRY(changes(journal, root))) {
    if (change.file)
      files.insert(std::move(change.path));
    else
      files.erase(change.path);
  }
  return std::vector<std::string>(std::make_move_iterator(files.begin()),
                                  std::make_move_iterator(files.end()));
}

}  // namespace tarnel::ossel
