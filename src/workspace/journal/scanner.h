#pragma once
// Scanner: one walk of a game folder against its journal. It opens no file
// and hashes nothing: a file whose status matches its entry is taken as
// unchanged. Names kept out of every game (.git, .tarnel and their other
// spellings), macOS metadata names, names that are not UTF-8 and paths the
// journal's ignore test leaves out are never reported as present.
//
// No symbolic link is followed: a link is reported like a file, and a folder
// is opened only through its parent's descriptor, refusing a link put in its
// place meanwhile. Journal::scan is the usual way in.

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_status.h"
#include "workspace/journal/journal.h"

namespace tarnel::workspace::journal {

class Scanner {
 public:
  // The journal must outlive the scanner.
  explicit Scanner(const Journal& journal) : journal_(journal) {}

  // Walks the folder named by a game path (empty for the game folder) and
  // everything under it. A folder kept out of the game, by any part of its
  // path, is not walked and nothing is reported for it. The first error
  // that is not an entry or folder vanishing meanwhile ends the walk.
  WorkspaceResult<void> walk(std::string_view folder);
  // Reports every journal path that begins with the slash prefix deleted.
  void all_deleted(std::string_view slash_prefix);
  // Sorts the lists, drops repeats, and drops changed paths that are also
  // deleted.
  ScanResult finish() &&;

 private:
  // A folder found by walking its parent, which already tested its name.
  WorkspaceResult<void> walk_found(const std::string& slash_prefix,
                                   std::expected<platform::FolderListing, std::error_code> opened);
  bool kept_out(std::string_view name, std::string_view path, bool is_folder) const;
  void report_missing(const std::string& slash_prefix, const std::vector<std::string>& files_seen,
                      const std::vector<std::string>& folders_seen);

  const Journal& journal_;
  ScanResult lists_;
};

}  // namespace tarnel::workspace::journal
