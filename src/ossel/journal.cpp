// The folder's journal, loaded with the folder's ignore rules as its scan
// filter.

#include <memory>

#include "ignore/ignored.h"
#include "ossel/ossel.h"

namespace tarnel::ossel {
namespace {

TarnelError damaged_folder() {
  return TarnelError("What Tarnel knows of this folder is damaged.")
      .hint("Join the game again in another folder. What was saved is on the server.")
      .kind(ErrorKind::Broken);
}

bool is_not_found(const workspace::WorkspaceError& error) {
  return error.kind == workspace::WorkspaceErrorKind::Io &&
         error.io == std::errc::no_such_file_or_directory;
}

}  // namespace

TarnelResult<Journal> Ossel::journal() {
  auto loaded = Journal::load(folder_);
  if (!loaded) {
    // Joining writes the journal: without it the folder's files cannot be
    // told from the game's, and an empty journal would call every file new.
    if (is_not_found(loaded.error())) return std::unexpected(damaged_folder());
    // A journal cut short or garbled is as good as missing: the same way
    // out, with the reader's own words for what is wrong kept.
    if (loaded.error().kind == workspace::WorkspaceErrorKind::Damaged) {
      TarnelError damaged = damaged_folder();
      return std::unexpected(
          std::move(damaged).details(TarnelError::from(std::move(loaded.error())).message()));
    }
    return std::unexpected(TarnelError::from(std::move(loaded.error())));
  }
  return with_ignored(std::move(*loaded));
}

Journal Ossel::with_ignored(Journal journal) const {
  // Shared by every copy of the scan filter; the scan calls it from one
  // thread at a time.
  auto ignored = std::make_shared<ignore::Ignored>(folder_);
  for (const auto& [path, entry] : journal.files()) {
    if (ignored->leaves_out(path, false)) ignored->keep_path(path);
  }
  journal.set_ignore([ignored](std::string_view path, bool is_folder) {
    return ignored->has(path, is_folder);
  });
  return journal;
}

}  // namespace tarnel::ossel
