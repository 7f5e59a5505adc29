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
//
// Folders are walked on several threads at once; the answer is the same as
// on one. The journal's ignore test is then called from those threads, never
// from two at once.

#include <string>
#include <string_view>

#include "workspace/journal/journal.h"

namespace tarnel::workspace::journal {

// How many threads a scan walks with: one per processor this process may
// run on, up to a bound past which the threads mostly wait on each other.
unsigned default_scan_threads();

class Scanner {
 public:
  // The journal must outlive the scanner. At most `threads` threads walk at
  // once, the caller's among them; with 1 the caller's alone.
  explicit Scanner(const Journal& journal, unsigned threads = default_scan_threads())
      : journal_(journal), threads_(threads == 0 ? 1 : threads) {}

  // Walks the folder named by a game path (empty for the game folder) and
  // everything under it. A folder kept out of the game, by any part of its
  // path, is not walked and nothing is reported for it. An error that is
  // not an entry or folder vanishing meanwhile fails the walk: the one a
  // walk in name order meets first.
  WorkspaceResult<void> walk(std::string_view folder);
  // Reports every journal path that begins with the slash prefix deleted.
  void all_deleted(std::string_view slash_prefix);
  // Sorts the lists, drops repeats, and drops changed paths that are also
  // deleted.
  ScanResult finish() &&;

 private:
  bool kept_out(std::string_view name, std::string_view path) const;

  const Journal& journal_;
  unsigned threads_;
  ScanResult lists_;
};

}  // namespace tarnel::workspace::journal
