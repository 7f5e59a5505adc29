#include "ossel/lay/roll_back.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ossel/folder_paths.h"
#include "ossel/lay/moving.h"
#include "ossel/lay/put_files.h"
#include "ossel/lay/remove.h"
#include "ossel/ossel.h"
#include "platform/try.h"

namespace tarnel::ossel {
namespace {

// What the lays may have left at a path: a file, or none.
using Candidate = std::optional<cas::FileSpec>;
using Candidates = std::map<std::string, std::vector<Candidate>>;

template <typename T>
TarnelResult<T> as_interrupted(TarnelResult<T> result) {
  if (!result) return std::unexpected(interrupted_lay(result.error()));
  return result;
}

// The journal as it was before the first lay of the record, when its copy
// is whole and stands where the record began.
void restore_journal_before(const Ossel& ossel, Journal& journal, const Moving& record) {
  auto before = Journal::load_file(ossel.folder(), journal_before_path(ossel));
  if (before && before->base() == record.from) journal = ossel.with_ignored(std::move(*before));
}

TarnelResult<Candidates> gather_candidates(Ossel& ossel, const Moving& record) {
  Candidates candidates;
  for (const cas::Hash32& root : record.to) {
    for (const Difference& difference :
         TARNEL_TRY(as_interrupted(ossel.differences(record.from, root)))) {
      std::vector<Candidate>& list = candidates[difference.path];
      auto laid = record.laid.find(difference.path);
      if (difference.after && difference.after->is_file()) {
        list.emplace_back(difference.after->as_file());
      } else if (difference.after && laid != record.laid.end()) {
        list.insert(list.end(), laid->second.begin(), laid->second.end());
      } else {
        list.emplace_back(std::nullopt);
      }
    }
  }
  return candidates;
}

TarnelResult<Candidate> file_now(Ossel& ossel, const std::string& path) {
  if (!under_real_folders(ossel.folder(), path) || !exists_as_spelled(ossel.folder(), path))
    return Candidate();
  return ossel.spec_of_file(path);
}

// A path that holds what a lay put there, and what it held before.
struct PutBack {
  std::string path;
  Candidate old;
  bool present = false;
};

// The paths to put back, in path order. A path holding anything no lay put
// there (the person's own edit since) is left alone.
TarnelResult<std::vector<PutBack>> paths_to_put_back(Ossel& ossel, const Journal& journal,
                                                     const Candidates& candidates) {
  std::vector<PutBack> found;
  for (const auto& [path, list] : candidates) {
    Candidate old;
    if (auto entry = journal.files().find(path); entry != journal.files().end())
      old = entry->second.spec;
    const Candidate now = TARNEL_TRY(file_now(ossel, path));
    if (old == now || std::ranges::find(list, now) == list.end()) continue;
    found.push_back({path, old, now.has_value()});
  }
  return found;
}

// Paths without an old file are removed; the others get their old file
// back, fetched together first so that nothing is taken away while its old
// content is not at hand.
TarnelResult<void> put_back(Ossel& ossel, Journal& journal, const std::vector<PutBack>& paths) {
  std::vector<cas::FileSpec> olds;
  std::vector<PathSpec> files;
  for (const PutBack& back : paths) {
    if (!back.old) continue;
    olds.push_back(*back.old);
    files.emplace_back(back.path, *back.old);
  }
  const MapChunks read = TARNEL_TRY(as_interrupted(ossel.bring_maps_read(olds, FetchProgress())));
  for (const PutBack& back : paths) {
    if (!back.old) {
      TARNEL_TRY(as_interrupted(remove_from_folder(ossel, journal, back.path)));
      continue;
    }
    if (back.present) TARNEL_TRY(remove_if_present(ossel.folder() / back.path));
    journal.forget(back.path);
  }
  return as_interrupted(put_files_watched(ossel, journal, files, LayWatch(), read));
}

}  // namespace

TarnelError interrupted_lay(const TarnelError& failed_step) {
  return TarnelError(
             "Tarnel was stopped while it was changing this folder's files, and they could not be "
             "put back yet.")
      .details(failed_step.message())
      .hint(
          "Make sure the folder can be written to and that no other program has its files open, "
          "then try again.");
}

TarnelResult<void> Ossel::roll_back(Journal& journal, const Moving& record) {
  restore_journal_before(*this, journal, record);
  const Candidates candidates = TARNEL_TRY(gather_candidates(*this, record));
  TARNEL_TRY(put_back(*this, journal, TARNEL_TRY(paths_to_put_back(*this, journal, candidates))));
  auto saved = journal.save(true);
  if (!saved) return std::unexpected(TarnelError::from(std::move(saved.error())));
  Moving::clear(*this);
  return {};
}

}  // namespace tarnel::ossel
