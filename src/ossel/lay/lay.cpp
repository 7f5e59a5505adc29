#include "ossel/lay/lay.h"

#include <algorithm>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "ossel/combine/folder_copy.h"
#include "ossel/combine/versions.h"
#include "ossel/lay/moving.h"
#include "ossel/lay/put_files.h"
#include "ossel/lay/remove.h"
#include "ossel/lay/unsaved_in_the_way.h"
#include "platform/file_status.h"
#include "platform/try.h"

namespace tarnel::ossel {
namespace {

// What the lay does to the folder, each list in path order.
struct Work {
  std::vector<std::string> paths;  // every path the lay changes
  std::vector<PathSpec> to_write;
  std::vector<std::string> to_remove;
  std::map<std::string, cas::FileSpec> clash_files;
};

// A folder that already holds the new file, as the journal vouches, is left
// alone: its file is neither read nor rewritten.
bool already_laid(const Ossel& ossel, const Journal& journal, const Difference& difference) {
  if (!difference.after || !difference.after->is_file()) return false;
  auto entry = journal.files().find(difference.path);
  if (entry == journal.files().end() || entry->second.spec != difference.after->as_file())
    return false;
  auto status = platform::status_no_follow(ossel.folder() / difference.path);
  return status && status->kind == platform::EntryKind::File;
}

TarnelResult<void> refuse_unsaved(Ossel& ossel, const Journal& journal, const Work& work) {
  const std::vector<std::string> unsaved = ossel.unsaved_among(journal, work.paths);
  if (unsaved.empty()) return {};
  return std::unexpected(unsaved_in_the_way(ossel, unsaved));
}

// What the folder shows for a path in clash: the combined file (stored now),
// one side's file, or nothing.
TarnelResult<void> decide_clash(Ossel& ossel, const Clash& record, Work& work) {
  const combine::FolderCopy copy = TARNEL_TRY(combine::clash_in_folder(ossel, record));
  if (const auto* bytes = std::get_if<combine::folder_copy::Bytes>(&copy)) {
    work.clash_files[record.path] =
        TARNEL_TRY(combine::store_bytes(ossel, record.path, bytes->bytes, bytes->mode));
  } else if (const auto* file = std::get_if<combine::folder_copy::File>(&copy)) {
    work.clash_files[record.path] = file->spec;
  } else {
    work.to_remove.push_back(record.path);
  }
  return {};
}

TarnelResult<Work> plan(Ossel& ossel, const Journal& journal,
                        const std::vector<Difference>& differences,
                        std::span<const Clash> clashes) {
  Work work;
  std::vector<const Difference*> kept;
  for (const Difference& difference : differences) {
    if (already_laid(ossel, journal, difference)) continue;
    kept.push_back(&difference);
    work.paths.push_back(difference.path);
  }
  TARNEL_TRY(refuse_unsaved(ossel, journal, work));
  std::map<std::string_view, const Clash*> records;
  for (const Clash& clash : clashes) records.emplace(clash.path, &clash);
  for (const Difference* difference : kept) {
    if (!difference->after) {
      work.to_remove.push_back(difference->path);
    } else if (difference->after->is_file()) {
      work.to_write.emplace_back(difference->path, difference->after->as_file());
    } else if (auto record = records.find(difference->path); record != records.end()) {
      TARNEL_TRY(decide_clash(ossel, *record->second, work));
    }
  }
  std::ranges::sort(work.to_remove);
  for (const auto& [path, spec] : work.clash_files) work.to_write.emplace_back(path, spec);
  return work;
}

// The record the lay adds itself to: a new one with the journal's copy, or
// the one a lay cut short left, which keeps its first tree and copy.
TarnelResult<Moving> begin_record(Ossel& ossel, const Journal& journal, const cas::Hash32& root,
                                  const LayWatch& watch) {
  if (std::optional<Moving> record = read_state_file(ossel)) {
    record->to.push_back(root);
    return std::move(*record);
  }
  TARNEL_TRY(write_journal_before(ossel, journal));
  if (watch) watch(LayStep::JournalCopied);
  return Moving{journal.base(), {root}, {}};
}

TarnelResult<void> change_folder(Ossel& ossel, Journal& journal, const cas::Hash32& root,
                                 const Work& work, const MapChunks& read, const LayWatch& watch) {
  Moving record = TARNEL_TRY(begin_record(ossel, journal, root, watch));
  for (const auto& [path, spec] : work.clash_files) record.laid[path].push_back(spec);
  TARNEL_TRY(record.write(ossel));
  if (watch) watch(LayStep::RecordWritten);
  for (const std::string& path : work.to_remove) {
    TARNEL_TRY(remove_from_folder(ossel, journal, path));
    if (watch) watch(LayStep::Removed);
  }
  return put_files_watched(ossel, journal, work.to_write, watch, read);
}

TarnelResult<void> lay_differences(Ossel& ossel, Journal& journal, const cas::Hash32& root,
                                   const std::vector<Difference>& differences,
                                   std::span<const Clash> clashes, const FetchProgress& progress,
                                   const LayWatch& watch) {
  const Work work = TARNEL_TRY(plan(ossel, journal, differences, clashes));
  std::vector<cas::FileSpec> specs;
  for (const PathSpec& file : work.to_write) specs.push_back(file.second);
  // Everything is fetched before the first file changes, so a network
  // failure leaves the folder as it was.
  const MapChunks read = TARNEL_TRY(ossel.bring_maps_read(specs, progress));
  TARNEL_TRY(refuse_unsaved(ossel, journal, work));
  if (!work.paths.empty()) TARNEL_TRY(change_folder(ossel, journal, root, work, read, watch));
  journal.set_base(root);
  auto saved = journal.save(false);
  if (!saved) return std::unexpected(TarnelError::from(std::move(saved.error())));
  return {};
}

// The journal in memory may hold files that were never written: the one on
// disk, saved before the folder changed, is taken instead.
TarnelResult<void> after_failure(Ossel& ossel, Journal& journal, TarnelError failure) {
  journal = TARNEL_TRY(ossel.journal());
  if (std::optional<Moving> record = read_state_file(ossel))
    TARNEL_TRY(ossel.roll_back(journal, *record));
  return std::unexpected(std::move(failure));
}

}  // namespace

TarnelResult<void> lay_watched(Ossel& ossel, Journal& journal, const cas::Hash32& root,
                               std::span<const Clash> clashes, const FetchProgress& progress,
                               const LayWatch& watch) {
  const std::vector<Difference> differences = TARNEL_TRY(ossel.differences(journal.base(), root));
  if (auto saved = journal.save(false); !saved)
    return std::unexpected(TarnelError::from(std::move(saved.error())));
  auto laid = lay_differences(ossel, journal, root, differences, clashes, progress, watch);
  if (laid) return {};
  return after_failure(ossel, journal, std::move(laid.error()));
}

TarnelResult<void> Ossel::lay(Journal& journal, const cas::Hash32& root,
                              std::span<const Clash> clashes, const FetchProgress& progress) {
  return lay_watched(*this, journal, root, clashes, progress, LayWatch());
}

}  // namespace tarnel::ossel
