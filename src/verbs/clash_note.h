#pragma once
// The clash note: when a merge that brings teammates' work in stops at
// clashing files, "tarnel-clash.json" in the git folder records, for that
// merge only, each clashing file's content then and the divider lines each
// holds of its own. Later steps tell from it which files the user has begun
// on and how many divider lines may stay in a settled file.
//
//   {"mergeHead":"<MERGE_HEAD's commit>",
//    "files":{"<path>":"<sha1 of the file's bytes, or empty>", ...},
//    "dividers":{"<path>":<own divider count>, ...}}
//
// A note whose mergeHead is not the merge git has in progress is stale and
// counts as no note.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/context.h"
#include "git/records.h"

namespace tarnel::verbs {

inline constexpr std::string_view kClashNoteName = "tarnel-clash.json";

struct ClashNote {
  // Each noted file with its content's SHA-1 when the note holds a text.
  std::vector<std::pair<std::string, std::optional<std::string>>> files;
  // The divider lines each file held of its own.
  std::vector<std::pair<std::string, std::int64_t>> dividers;

  // Present when the path is noted; then the recorded SHA-1, if any.
  std::optional<std::optional<std::string>> file(std::string_view path) const;
  std::optional<std::int64_t> own_dividers(std::string_view path) const;

  friend bool operator==(const ClashNote&, const ClashNote&) = default;
};

// The note's text read for the merge `merge_head`: nothing when it is not
// JSON, its "files" is not an object, or its "mergeHead" is another.
std::optional<ClashNote> parse_clash_note(std::string_view text, std::string_view merge_head);

// The note of the merge in progress, or nothing (no note, a stale or broken
// one, or no merge). Only git failing to run is an error.
TarnelResult<std::optional<ClashNote>> read_clash_note(context::Context& context);

// Writes the note for the clashing paths; every failure is dropped, and then
// no note exists.
void note_clash(context::Context& context, const std::vector<std::string>& paths);

// Removes the note; a missing one or a failure is ignored.
void remove_clash_note(context::Context& context);

// Whether the user has changed the file since the clash began: the note has
// the path, and its recorded SHA-1 is absent or differs from the file's
// (an unreadable file hashes as the empty text).
bool begun_since_clash(context::Context& context, const std::optional<ClashNote>& note, std::string_view path);

// Whether a noted file has been worked on: git no longer lists it as
// unmerged, or it was changed since the clash began.
bool clash_progress(context::Context& context, const std::optional<ClashNote>& note,
                    const git::Unmerged& unmerged, std::string_view path);

}  // namespace tarnel::verbs
