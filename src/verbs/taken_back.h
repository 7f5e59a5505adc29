#pragma once
// A merge whose checkout stops half-way (the disk filled up, a large file's
// download did not fit) leaves neither a merge in progress nor a moved
// HEAD, yet keeps every file it had written: half of a teammate's file then
// looks like the person's own unsaved work, and the next save would keep
// it. What the folder held as unsaved work is noted before each merge, so
// that such a merge can be taken back to exactly the folder it found.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "context/context.h"
#include "git/records.h"

namespace tarnel::verbs {

struct BeforeMerge {
  // The paths git's status listed: the person's, and never touched here.
  std::set<std::string> unsaved;
};

TarnelResult<BeforeMerge> note_before_merge(context::Context& context);

// After a merge of `ref` that failed and left git merging nothing: every
// path that `ref` changes against HEAD and that held no unsaved work before
// is put back as HEAD has it, and the files the merge made are removed.
// Large files that the putting back turned into pointers are laid again.
TarnelResult<void> take_back_merge(context::Context& context, const BeforeMerge& before,
                                   std::string_view ref);

// The bytes that bringing `ref`'s files into the folder over HEAD's writes:
// each file it adds or changes, a large file at its own size and, when this
// computer lacks its content, once more for the download.
TarnelResult<std::uint64_t> room_to_bring_in(context::Context& context, std::string_view ref);

// For a merge of `ref` that failed and was taken back: the error that says
// the disk ran out of room or takes no writes, when that is why; `step`
// names what needed the room ("Bringing the latest in").
TarnelResult<std::optional<TarnelError>> merge_shortage(context::Context& context,
                                                        std::string_view ref,
                                                        std::string_view complaint,
                                                        std::string_view step);

}  // namespace tarnel::verbs
