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

TarnelResult<void> put_back(Ossel& ossel, Journal& journal, const std::string& path,
                            const Candidate& old, const Candidate& now) {
  if (!old) return as_interrupted(remove_from_folder(ossel, journal, path));
  TARNEL_TRY(as_interrupted(ossel.bring_maps(std::span(&*old, 1), FetchProgress())));
  if (now) TARNEL_TRY(remove_if_present(ossel.folder() / path));
  journal.forget(path);
  const PathSpec file{path, *old};
  return as_interrupted(ossel.put_files(journal, std::span(&file, 1)));
}

TarnelResult<void> put_path_back(Ossel& ossel, Journal& journal, const std::string& path,
                                 const std::vector<Candidate>& candidates) {
  Candidate old;
  if (auto entry = journal.files().find(path); entry != journal.files().end())
    old = entry->second.spec;
  const Candidate now = TARNEL_TRY(file_now(ossel, path));
  if (old == now) return {};
  // Only what a lay put there is taken away.
  if (std::ranges::find(candidates, now) == candidates.end()) return {};
  return put_back(ossel, journal, path, old, now);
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
  for (const auto& [path, list] : candidates) TARNEL_TRY(put_path_back(*this, journal, path, list));
  auto saved = journal.save(true);
  if (!saved) return std::unexpected(TarnelError::from(std::move(saved.error())));
  Moving::clear(*this);
  return {};
}

}  // namespace tarnel::ossel
