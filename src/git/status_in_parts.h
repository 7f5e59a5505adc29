#pragma once
// git's status of the folder, as Git::status_entries reads it, with the
// walk for untracked files shared among several gits. One status walks the
// whole folder on one thread once it has read the index, and on a large
// game that walk is most of its time. Here one git reads the status of the
// tracked files (refreshing the index as the status does) while a few
// others each list the untracked files under some of the folders, side by
// side; their answers are put together in the status's own order.
//
// Only where nothing the walk reads or keeps differs for part of the
// folder (git::plain_index, no pathspec settings from the environment),
// and the folder splits into several folders of its own. Anywhere else, or
// when any part fails, git's own status answers, in its own words.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "git/git.h"
#include "git/records.h"

namespace tarnel::git {

// The folder `top` cut into a few parts that git can walk side by side, as
// literal pathspecs: folders a few levels down, and the other entries
// beside them in the last part, between them every entry but git's own
// folder. Empty when the folder does not split into several folders, or
// cannot be read.
std::vector<std::vector<std::string>> untracked_parts(const std::filesystem::path& top);

// `listing`: every setting as "config -z --list" gives them; `index`: the
// index file.
TarnelResult<std::vector<StatusEntry>> status_in_parts(const Git& git, std::string_view listing,
                                                       const std::filesystem::path& index);

// A status whose tracked files' part may have been read from the index,
// and whether git's own status would have written the index meanwhile
// (git::tracked_status). Where it would, the caller has git's status run
// before anything but the staging of every path named writes the index or
// the folder, and before giving up, so that the index is left as git's
// own status would leave it.
struct ReadStatus {
  std::vector<StatusEntry> entries;
  bool index_owed = false;
};

// Likewise, with the tracked files' part read from the index and the
// folder where git::tracked_status can tell, and git's own status (one run)
// where it cannot. The untracked files are listed in one part where the
// folder does not split. `head_tree`: the id of HEAD's tree.
TarnelResult<ReadStatus> status_in_parts(const Git& git, std::string_view listing,
                                         const std::filesystem::path& index,
                                         std::string_view head_tree);

}  // namespace tarnel::git
