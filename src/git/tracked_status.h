#pragma once
// What git's status says of the tracked files, read from the index and a
// look at each file where that is all the status itself would learn. On a
// large game the status spends most of its time looking at every tracked
// file on one thread; here the files are looked at side by side.
//
// git's status calls a file unchanged when every detail it keeps of it
// matches, changed when its size differs, and deleted when it is gone; any
// other difference makes git read the file. An entry written in the same
// second as the index cannot be trusted to match: git reads such a file
// too, and its status then writes the index, marking the entries it still
// cannot trust. So this answers only where no entry is marked (unchanged by
// hand, a merge's stage, extended flags), the index's cache of folder trees
// says it holds HEAD's tree (so nothing is staged), and every file is
// unchanged (its entry trusted), changed in size or gone, of the same kind
// as its entry, under real folders; and it tells whether the status would
// have written the index. Anywhere else git is to be asked, and answers in
// its own words.
//
// Only for an index that git::plain_index calls plain.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnel::git {

struct TrackedStatus {
  // As "git status --porcelain=v1 -z --untracked-files=no" writes them
  // (" M path", " D path"), in its order.
  std::vector<std::string> records;
  // git's status would have written the index: every entry it could not
  // trust is among the records.
  bool index_written = false;
};

// Nothing where git is to be asked. `top`: the work tree; `head_tree`: the
// id of HEAD's tree.
std::optional<TrackedStatus> tracked_status(const std::filesystem::path& top,
                                            const std::filesystem::path& index,
                                            std::string_view head_tree);

}  // namespace tarnel::git
